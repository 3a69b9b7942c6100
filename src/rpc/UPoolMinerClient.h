// The miner's end of a pool-mining connection: jobs in, solutions out.
//
// TMinerValuesForWork: one unit of mining work, a plain value.
// TPoolMinerJobReader: turns a received message into work (the only reader of pool input on the
//   miner's side); stateless, any thread.
// TPoolMinerClient: a line-framed JSON-RPC client that keeps the current work, tells its owner
//   when new work arrives and sends found solutions. Owned (std::shared_ptr, like every TCP
//   client) by the pool-miner thread, which connects it and feeds it every received message on
//   its own thread; SubmitSolution and MinerValuesForWork may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/UBaseTypes.h"
#include "rpc/UJSONFunctions.h"
#include "rpc/UPoolMining.h"

// The port of the node's pool-mining server unless the parameters say otherwise, and the only
// host the built-in miner connects to.
inline constexpr uint16_t kDefaultMinerServerPort = 4009;
inline constexpr char kBuiltInMinerHost[] = "127.0.0.1";

struct TMinerValuesForWork {
  uint32_t block = 0;
  uint16_t version = 0;
  TRawBytes part1;
  // The payload a miner's payload must begin with.
  TRawBytes payload_start;
  TRawBytes part3;
  // Compact target.
  uint32_t target = 0;
  // The pool's time (Unix seconds); a miner's timestamps must lie above it.
  uint32_t timestamp = 0;
  // The 32-byte target a proof of work must not lie above.
  TRawBytes target_pow;
  // A pool's job identifier; nothing in this system fills it.
  std::string jobid;

  bool operator==(const TMinerValuesForWork&) const = default;
};

// What a received message holds for the miner.
struct TPoolMinerJobMessage {
  // The request's method, or for an answer the method of the request it answers.
  std::string method;
  // The message's "id" (null without one, or when it is not a scalar).
  TDNJSONScalar id;
  // True when the message answers one of the miner's requests.
  bool isAnswer = false;
  // True when the message carries a job object (then job and jobObject hold it).
  bool hasJob = false;
  // The compact text of the item (the answer's "result" or the request's "params"), empty when
  // the member is absent.
  std::string itemText;
  TMinerValuesForWork job;
  TDNJSONObject jobObject;
};

// How a job's two targets were reconciled.
enum class TMinerTargetCheck {
  tcGood,     // target_pow as received, target matching it (or raised to the compact form)
  tcMended,   // the two disagreed, or target_pow was unusable and was derived from target
  tcUnusable  // neither target is usable: the job is to be ignored
};

class TPoolMinerJobReader {
 public:
  TPoolMinerJobReader() = delete;

  // Reads a message taken by ProcessBuffer (answeredMethod: the method it answers, or empty).
  // The job object is the item when it is an object, or the item's first element when that is
  // an object; "block", "version", "target" and "timestamp" read as unsigned 32-bit numbers (0
  // when absent or not numbers), "part1", "payload_start", "part3" and "target_pow" as the bytes
  // of their hexadecimal texts (empty when not valid hex). Never changes message; result is to
  // be fresh.
  static void Read(const TDNJSONObject& message, const std::string& answeredMethod,
                   TPoolMinerJobMessage& result);

  // Makes the compact target and the 32-byte target of work agree; the miner hashes against
  // target_pow. A target_pow of 32 bytes is kept as received; a compact target below the
  // network's minimum, or one that disagrees with target_pow, becomes the compact form of its
  // own expansion. A target_pow of another length is derived from a compact target that is not
  // 0; with both unusable the work is not to be used.
  static TMinerTargetCheck ReconcileTargets(TMinerValuesForWork& work);
};

class TPoolMinerClient : public TJSONRPCTcpIpClient {
 public:
  using TMinerValuesChangedEvent = std::function<void(TPoolMinerClient& sender)>;

  TPoolMinerClient() = default;
  ~TPoolMinerClient() override;

  const char* ClassName() const override { return "TPoolMinerClient"; }

  // Handles one message taken by ProcessBuffer: logs it, answers a "miner-notify" request that
  // has an id with its job object, and takes the job of every "miner-notify" as new work.
  void ProcessReceivedJSON(const TDNJSONObject& message, const std::string& answeredMethod);

  // Reconciles the targets, stores the work and fires OnMinerValuesChanged; a work whose
  // targets are both unusable is logged and dropped (the previous work stays, nothing fires).
  void SetMinerValuesForWork(const TMinerValuesForWork& work);
  TMinerValuesForWork MinerValuesForWork() const;

  // Sends "miner-submit" with a new id and the parameters [{"payload": hex, "timestamp": u32,
  // "nonce": the nonce's bits as a signed 32-bit number}]. The answer is only logged later.
  void SubmitSolution(const TMinerValuesForWork& work, const TRawBytes& payload, uint32_t timestamp,
                      uint32_t nonce);

  // Set before the client is connected; runs on the thread that processes messages.
  void SetOnMinerValuesChanged(TMinerValuesChangedEvent handler);

 private:
  mutable std::mutex workMutex_;  // guards minerValuesForWork_ and the handler; a leaf
  TMinerValuesForWork minerValuesForWork_;
  TMinerValuesChangedEvent onMinerValuesChanged_;
};

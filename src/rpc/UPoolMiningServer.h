// The pool-mining server: outside miners connect over the line-framed JSON-RPC protocol
// (UPoolMining.h), receive jobs cut from a block filled with the node's pending operations, and
// submit solutions, which become the chain's next block.
//
// TPoolMiningNodeLink: what the server needs of the node (its chain, its pending pool, the
//   network-adjusted time and the door for a mined block). Shared by the server and its maker;
//   TNodePoolMiningLink is the one over the process's TNode.
// TPoolJob: one cached job (its own block, when it was cut, the lowest timestamp it takes).
// TPoolMiningServer: the server. Created and switched on by the main window after the chain is
//   restored; owns its job thread, its node observer, the miner block and the job cache.
//   SetActive, the setters and the node events run on the GUI thread; the job thread captures
//   jobs; one socket thread per miner answers its messages.
//   Locks, outermost first: "TPoolMiningServer_PoolJobs", the node's pending block, the miner
//   block, a job block. Sending a job to every miner holds the client list but no job lock; a
//   solved block goes to the node with no lock of the server held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperationsComp.h"
#include "core/UThread.h"
#include "net/UNodeNotifyEvents.h"
#include "net/UTCPIP.h"
#include "rpc/UPoolMining.h"

class TPoolMiningNodeLink {
 public:
  virtual ~TPoolMiningNodeLink() = default;
  virtual TDNBank& Bank() = 0;
  // The node's block under construction holding the pending operations (lock it to read).
  virtual TDNOperationsComp& PendingOperations() = 0;
  // Unix seconds of the network-adjusted clock.
  virtual uint32_t NetworkAdjustedTime() = 0;
  // Offers a mined block to the chain; false with the reason in errors when refused.
  virtual bool AddNewBlockChain(TDNOperationsComp& block, std::string& errors) = 0;
};

class TNode;

// The link over the process's node: its bank, its pending pool and the network-adjusted time.
// Until the node takes mined blocks itself, a block goes to the bank under the node's
// operations lock, with the network's future limit, and the node's pool follows the bank.
class TNodePoolMiningLink : public TPoolMiningNodeLink {
 public:
  explicit TNodePoolMiningLink(std::shared_ptr<TNode> node);
  TDNBank& Bank() override;
  TDNOperationsComp& PendingOperations() override;
  uint32_t NetworkAdjustedTime() override;
  bool AddNewBlockChain(TDNOperationsComp& block, std::string& errors) override;

 private:
  std::shared_ptr<TNode> node_;
};

struct TPoolJob {
  std::unique_ptr<TDNOperationsComp> block;
  TDateTime created = 0;
  uint32_t minimumTimestamp = 0;
};

class TPoolMiningServer;

// Wakes every 100 ms and captures a job every tenth time.
class TPoolMiningServerThread : public TDNThread {
 public:
  explicit TPoolMiningServerThread(TPoolMiningServer& server) : server_(server) {}
  ~TPoolMiningServerThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TPoolMiningServerThread"; }

 protected:
  void BCExecute() override;

 private:
  TPoolMiningServer& server_;
};

class TPoolMiningServer : public TNetTcpIpServer {
 public:
  static constexpr uint16_t kDefaultPort = 4009;
  static constexpr int kMaxMinerConnections = 1000;
  static constexpr size_t kMaxCachedJobs = 10;
  static constexpr double kChangedOperationsJobSeconds = 10;
  static constexpr double kUnchangedJobSeconds = 30;
  static constexpr int kMaxPayloadBytes = 255;

  using TMinerNewBlockFoundEvent = std::function<void(TPoolMiningServer& sender)>;
  using TClock = std::function<TDateTime()>;

  // Starts the job thread and follows the existing node's events (none is created). The port
  // is kDefaultPort until SetPort; the server starts switched off.
  explicit TPoolMiningServer(std::shared_ptr<TPoolMiningNodeLink> node);
  ~TPoolMiningServer() override;

  const char* ClassName() const override { return "TPoolMiningServer"; }

  // Off also waits until every miner is gone.
  void SetActive(bool active) override;

  TECDSA_Public MinerAccountKey() const;
  TRawBytes MinerPayload() const;
  void SetMinerAccountKey(const TECDSA_Public& key);
  void SetMinerPayload(const TRawBytes& payload);
  void SetKeyAndPayload(const TECDSA_Public& key, const TRawBytes& payload);

  void CaptureJobForMiners();
  void ClearJobs();
  void RefreshMinerOperations();
  void OnNodeBlocksChanged();
  void OnNodeOperationsChanged();

  int32_t BlocksFound() const { return blocksFound_.load(); }
  int32_t ClientsCount() const { return clientsCount_.load(); }
  void SetOnMinerNewBlockFound(TMinerNewBlockFoundEvent handler);

  int32_t MaxOperationsPerBlock() const { return maxOperationsPerBlock_.load(); }
  int32_t MaxZeroFeeOperationsPerBlock() const { return maxZeroFeeOperationsPerBlock_.load(); }
  void SetMaxOperationsPerBlock(int32_t value) { maxOperationsPerBlock_.store(value); }
  void SetMaxZeroFeeOperationsPerBlock(int32_t value) {
    maxZeroFeeOperationsPerBlock_.store(value);
  }

  // The clock of the jobs' ages (local date-times); tests give a fake one.
  void SetClock(TClock clock);
  // The headers of the cached jobs, oldest first.
  std::vector<TOperationBlock> JobHeaders();
  // The miner block's operations count and the hashes of its operations, in order.
  std::vector<TRawBytes> MinerOperationHashes();
  // The zero-fee operations the last refresh looked at.
  int32_t ZeroFeeOperationsLookedAt() const { return zeroFeeLookedAt_.load(); }

  // The text of a submitted proof of work check: part1 + payload + part3 + timestamp + nonce,
  // both little-endian.
  static TRawBytes WorkMessage(const TRawBytes& part1, const TRawBytes& payload,
                               const TRawBytes& part3, uint32_t timestamp, uint32_t nonce);
  static bool ValidPayload(const TRawBytes& payload);

  // What a "miner-submit" item asks (the parsed form; see MinerSubmit).
  struct TSubmission {
    std::string payloadHex;
    TRawBytes payload;
    uint32_t timestamp = 0;
    uint32_t nonce = 0;
  };
  static TSubmission ParseSubmission(TDNJSONObject& params);

 protected:
  void HandleNewConnection(TTcpIpSocketThread& socketThread,
                           const std::shared_ptr<TNetTcpIpClient>& client) override;

 private:
  std::unique_ptr<TPoolJob> NewJob();
  bool FollowsLastBlock(const TOperationBlock& header) const;
  uint32_t MinimumTimestamp();
  void SendJobToAll(const TOperationBlock& header, size_t jobCount);
  void SendCurrentJob(TJSONRPCTcpIpClient& client, bool asAnswer, const TDNJSONScalar& id,
                      const TDNOperationsComp* jobBlock);
  void FillJobObject(const TDNOperationsComp& block, TDNJSONObject& object);
  void FillStatusObject(TDNJSONObject& object);
  void HandleMinerMessage(TJSONRPCTcpIpClient& client, TDNJSONObject& message,
                          const std::string& answeredMethod);
  void MinerSubmit(TJSONRPCTcpIpClient& client, TDNJSONObject& params, const TDNJSONScalar& id);
  void SelectOperations(TDNOperationsComp& pending);
  TDateTime Now() const;

  std::shared_ptr<TPoolMiningNodeLink> node_;
  std::unique_ptr<TNodeNotifyEvents> nodeNotify_;
  mutable std::mutex settingsMutex_;
  TECDSA_Public minerAccountKey_;
  TRawBytes minerPayload_;
  TMinerNewBlockFoundEvent onMinerNewBlockFound_;
  TClock clock_;
  std::atomic<int32_t> blocksFound_{0};
  std::atomic<int32_t> clientsCount_{0};
  std::atomic<int32_t> maxOperationsPerBlock_{10000};
  std::atomic<int32_t> maxZeroFeeOperationsPerBlock_{2000};
  std::atomic<int32_t> zeroFeeLookedAt_{0};
  TDNThreadList<std::unique_ptr<TPoolJob>> jobs_{"TPoolMiningServer_PoolJobs"};
  std::unique_ptr<TDNOperationsComp> minerOperations_;
  std::unique_ptr<TPoolMiningServerThread> thread_;
};

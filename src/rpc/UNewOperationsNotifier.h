// The new-operation notices: every time the node's pending pool changes, each pending operation is
// posted as a small JSON object to the address that the user set in the ini file (section
// "Events", key "Transaction"); the receiver tells repeats by "ophash".
//
// TNewOperationNotice: what one notice needs of a pending operation (signer and summary), a value.
// TNewOperationsNotifier: the handler of the pool's change event. It is owned by the JSON-RPC
//   server; its OnOperationsChanged is called on the thread that delivers node events (the GUI
//   thread), and copies the pool there; the posts run on the notifier's own worker thread
//   (TNewOperationsPosterThread), so the event thread never waits for a network reply. Any
//   thread may call its members; the owner destroys it once no call runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/UOperationResume.h"
#include "core/UThread.h"

class TDNOperation;
class TDNOperationsComp;

struct TNewOperationNotice {
  uint32_t signerAccount = 0;
  // The summary for block 0 as the signer sees it.
  TOperationResume summary;

  static TNewOperationNotice Of(const TDNOperation& operation);
};

// The compact JSON text of one notice; every member a text, in this order: "from" ("n-c" of the
// signer), "to" (decimal text of the low 32 bits of the destination), "amount" and "fee" (money
// texts with "." and ",", negated so that what the signer pays is positive), "balance", "ophash"
// (upper-case hexadecimal), "payload" (the bytes when all lie in 32..254, else empty).
std::string NewOperationNoticeJSON(const TNewOperationNotice& notice);

// The value of key in section of an ini text (names compared without regard to case, blanks
// around names and values removed, ";" and "#" lines are comments); empty when missing.
std::string IniTextValue(const std::string& text, const std::string& section,
                         const std::string& key);
// IniTextValue of the file; empty when the file is missing, unreadable or larger than
// kMaxIniFileSize.
std::string IniFileValue(const std::string& fileName, const std::string& section,
                         const std::string& key);
constexpr size_t kMaxIniFileSize = 1 << 20;

// True for an http or https address whose host is "localhost" or lies in 127.0.0.0/8: this build
// contacts nothing else.
bool IsLoopbackNoticeAddress(const std::string& url);

// One HTTP/1.1 POST of body as "application/json" to url through libcurl (http and https only,
// no redirects, no signals, connect time-out 5 s, 10 s in all); the reply is read and dropped.
// True when the server answered with a status below 400. cancelled is polled during the transfer
// and aborts it when it gives true.
bool PostNotice(const std::string& url, const std::string& body,
                const std::function<bool()>& cancelled);

class TNewOperationsPosterThread;

class TNewOperationsNotifier {
 public:
  static constexpr const char* kSection = "Events";
  static constexpr const char* kKey = "Transaction";

  // iniFileName is read afresh at every event. The worker starts with the first round.
  explicit TNewOperationsNotifier(std::string iniFileName = "tavrok.ini");
  // Stops the worker: a running post is aborted, a waiting round dropped.
  ~TNewOperationsNotifier();
  TNewOperationsNotifier(const TNewOperationsNotifier&) = delete;
  TNewOperationsNotifier& operator=(const TNewOperationsNotifier&) = delete;

  void SetIniFileName(const std::string& fileName);
  std::string IniFileName() const;

  // The handler of the pool's change event: reads the address from the ini file; when one is
  // set, copies every pending operation's notice under the pool's lock, releases it and hands
  // the copy to the worker. Never waits for the network.
  void OnOperationsChanged(const TDNOperationsComp& pendingPool);
  // The same for notices already taken from the pool (in pool order).
  void OnOperationsChanged(std::vector<TNewOperationNotice> notices);

  // Rounds handed over so far, and rounds whose posts have all ended (a round replaced by a
  // newer one while waiting counts as ended unposted).
  uint64_t RoundsQueued() const;
  uint64_t RoundsEnded() const;
  // Waits up to timeoutMs until every round handed over has ended; for shutdown and tests.
  bool WaitUntilIdle(uint32_t timeoutMs) const;

 private:
  friend class TNewOperationsPosterThread;
  struct TRound {
    std::string url;
    std::vector<TNewOperationNotice> notices;
  };

  std::string NoticeAddress() const;
  void Hand(TRound round);
  // Worker side: waits for the next round; none once the worker is told to stop.
  std::optional<TRound> TakeRound(const TDNThread& worker);
  void RoundEnded();
  void WakeWorker();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string iniFileName_;
  std::optional<TRound> pending_;  // only the newest round waits
  uint64_t queued_ = 0;
  uint64_t ended_ = 0;
  std::once_flag workerStarted_;
  std::unique_ptr<TNewOperationsPosterThread> worker_;  // started by the first round
};

/*
 * Looks for more peers: picks known addresses worth a try, runs one thread for each, and moves on
 * to choosing a chain when they are through. DiscoverServers filters and shuffles the address list
 * and counts each thread in discoveryThreads_ before starting it. The thread tries its address;
 * TDiscoveryEnd then reports it done and queues OnDiscoveryThreadEnd on the main thread. That
 * method clears the discovering flag once the count is zero, and a count above zero also turns
 * away a new round.
 */
#include "net/UNetDiscovery.h"

#include <random>

#include "core/ULog.h"
#include "core/UMainThread.h"
#include "core/UTime.h"
#include "net/UNetClient.h"

namespace {

constexpr const char* kDataSender = "TNetData";
// Days of the local date-time.
constexpr TDateTime kRetryAfter = 3.0 / 1440.0;
// A day has 1440 minutes, so this is ten minutes and kRetryAfter is three.
constexpr TDateTime kRetryFailedAfter = 10.0 / 1440.0;
constexpr int32_t kFailedAttemptsBeforeSlowRetry = 2;

// Ends the count of running discovery threads and hands the end event to the main thread,
// however the body ends.
class TDiscoveryEnd {
 public:
  explicit TDiscoveryEnd(std::weak_ptr<TNetData> netData) : netData_(std::move(netData)) {}
  ~TDiscoveryEnd() {
    std::shared_ptr<TNetData> netData = netData_.lock();
    if (!netData) return;
    netData->NoteDiscoveryThreadDone();
    // The thread is reported done before the event is queued, so the event does not count its own
    // thread as running. The weak pointer keeps a queued event from prolonging the manager's life.
    TMainThread::Queue([weak = netData_] {
      if (std::shared_ptr<TNetData> owner = weak.lock()) owner->OnDiscoveryThreadEnd();
    });
  }
  TDiscoveryEnd(const TDiscoveryEnd&) = delete;
  TDiscoveryEnd& operator=(const TDiscoveryEnd&) = delete;

 private:
  std::weak_ptr<TNetData> netData_;
};

}  // namespace

// ---- The thread ----

void TThreadDiscoverConnection::BCExecute() {
  // Declared ahead of every return, so a thread terminated before its try is still counted out.
  TDiscoveryEnd end(netData_);
  std::shared_ptr<TNetData> netData = netData_.lock();
  if (!netData || Terminated()) return;
  TryAddress(*netData);
}

void TThreadDiscoverConnection::TryAddress(TNetData& netData) {
  const std::string target = address_.Ip + ":" + std::to_string(address_.Port);
  TLog::BroadcastLog(TLogType::ltinfo, ClassName(), "Starting discovery of connection " + target);
  SetDebugStep("Locking list");
  SetDebugStep("Searching net client");
  // Noted before the link is opened, so a try that fails or is cut off leaves its mark on the
  // address too.
  netData.NoteConnectAttempt(address_.Ip, address_.Port);
  SetDebugStep("Synchronizing notify");
  if (Terminated()) return;
  netData.NotifyNodeServersUpdated();
  SetDebugStep("Trying to connect");
  std::shared_ptr<TNetClient> link = TNetClient::Create(netData.shared_from_this());
  SetDebugStep("Connecting");
  bool connected = false;
  if (link->ConnectTo(address_.Ip, address_.Port) && !Terminated()) {
    // A link that ConnectTo reports as open may still drop at once, so the verdict is Connected()
    // after the wait.
    SleepUnlessTerminated(kConnectedCheckMs);
    SetDebugStep("Is connected now?");
    if (Terminated()) return;
    connected = link->Connected();
  }
  if (Terminated()) return;
  if (!connected) {
    SetDebugStep("Destroying non connected");
    link->FinalizeConnection();
  }
  SetDebugStep("Synchronizing notify final");
  netData.NotifyNodeServersUpdated();
}

// ---- The manager's side ----

int TNetData::DiscoveryTarget(const TNetStatistics& statistics) {
  // Without incoming connections five answered outgoing ones are wanted, otherwise three. No
  // incoming and two outgoing gives 3; one incoming and four outgoing gives -1, which
  // DiscoverServers takes as nothing to do.
  return (statistics.IncomingCount > 0 ? 3 : 5) - statistics.AnsweredOutgoingCount;
}

TNodeServerAddressArray TNetData::DiscoveryCandidates(
    const TNodeServerAddressArray& list, const TNodeServerAddressArray& fixedServers, TDateTime now,
    const std::function<bool(const TNodeServerAddress&)>& isBlacklisted) {
  TNodeServerAddressArray candidates;
  for (const TNodeServerAddress& entry : list) {
    if (entry.HasConnection() || entry.IsSelf || isBlacklisted(entry)) continue;
    // A LastAttempt of 0 means not tried yet and skips this wait.
    if (entry.LastAttempt != 0 && entry.LastAttempt + kRetryAfter >= now) continue;
    // With three failures and a last try five minutes ago, an entry passes the test above but is
    // held here; with two failures it would go through.
    if (entry.FailedAttempts > kFailedAttemptsBeforeSlowRetry &&
        entry.LastAttempt + kRetryFailedAfter >= now) {
      continue;
    }
    // When fixed servers are set, only entries matching one in both ip and port remain.
    if (!fixedServers.empty()) {
      bool fixed = false;
      for (const TNodeServerAddress& server : fixedServers) {
        fixed = fixed || (server.Ip == entry.Ip && server.Port == entry.Port);
      }
      if (!fixed) continue;
    }
    candidates.push_back(entry);
  }
  return candidates;
}

void TNetData::ShuffleList(TNodeServerAddressArray& list) {
  // An empty list would make size() - 1 wrap around, and a single entry has nothing to swap with.
  if (list.size() < 2) return;
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> index(0, list.size() - 1);
  // Four entries give 1, 4, 7 or 10 rounds; a round that draws the same index twice changes
  // nothing.
  const size_t rounds = index(random) * 3 + 1;
  for (size_t i = 0; i < rounds; ++i) {
    const size_t a = index(random);
    const size_t b = index(random);
    if (a != b) std::swap(list[a], list[b]);
  }
}

int TNetData::DiscoverServers() {
  if (!NetworkActive() || IsShuttingDown()) return 0;
  // Held for the whole round, so two callers cannot both find a count of zero and start threads.
  std::lock_guard guard(discoverMutex_);
  if (discoveryThreads_.load() > 0) {
    TLog::BroadcastLog(TLogType::ltinfo, kDataSender, "Already discovering servers...");
    return 0;
  }
  PurgeBlacklistedServers();
  int target = DiscoveryTarget(NetStatistics());
  if (target <= 0) return 0;
  TNodeServerAddressArray candidates;
  {
    // The list stays locked only while candidates are copied out. The blacklist test gets the list
    // already locked here instead of locking it itself.
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    candidates = DiscoveryCandidates(*list, fixedServers_, NowLocalDateTime(),
                                     [this, &list](const TNodeServerAddress& entry) {
                                       return IsBlackListedLocked(*list, entry.Ip, entry.Port);
                                     });
  }
  if (candidates.empty()) return 0;
  ShuffleList(candidates);
  const int count = static_cast<int>(candidates.size());
  // The start loop includes index target, so it starts up to target + 1 threads. Target 3 with ten
  // candidates starts four; with three candidates target becomes 2 and all three start.
  if (count <= target) target = count - 1;
  TLog::BroadcastLog(TLogType::ltdebug, kDataSender,
                     "Start discovering up to " + std::to_string(target + 1) +
                         " servers... (max:" + std::to_string(count) + ")");
  const std::weak_ptr<TNetData> self = weak_from_this();
  if (self.expired()) {
    TLog::BroadcastLog(TLogType::lterror, kDataSender,
                       "Discovery needs a network manager held by a shared pointer");
    return 0;
  }
  int started = 0;
  for (int i = 0; i <= target && i < count; ++i) {
    SetIsDiscoveringServers(true);
    // Counted before the start, since a quick thread may end before StartOwnedThread returns. If
    // the start fails, no body runs to count it out, so that is done by hand below.
    ++discoveryThreads_;
    auto thread =
        std::make_shared<TThreadDiscoverConnection>(self, candidates[static_cast<size_t>(i)]);
    if (!StartOwnedThread(thread)) {
      --discoveryThreads_;
      break;
    }
    ++started;
  }
  // With no thread started, no end event will come to clear the flag. If some did start, their end
  // events see to it.
  if (started == 0 && discoveryThreads_.load() == 0) SetIsDiscoveringServers(false);
  return started;
}

void TNetData::OnDiscoveryThreadEnd() {
  if (IsShuttingDown()) return;
  NotifyNodeServersUpdated();
  // Other threads are still trying, so the flag stays set and the chain chooser waits for a later
  // event.
  if (discoveryThreads_.load() > 0) return;
  SetIsDiscoveringServers(false);
  TLog::BroadcastLog(TLogType::ltdebug, kDataSender,
                     "Discovering servers finished. Now we have " +
                         std::to_string(ConnectionsCount(false)) + " active connections and " +
                         std::to_string(ConnectionsCount(true)) + " connections to other servers");
  StartChainChooser();
}

/*
 * Two loops work on the network manager's connection list. CheckConnections recounts the links
 * under the list lock, closes outgoing ones that never connected, and after unlocking may finalize
 * one incoming link and start discovery. The destroy loop gathers closed outgoing links under the
 * same lock, then removes them without holding it across the removals. It numbers its scans in two
 * atomics, from which WaitAllConnectionsTerminated learns that a sufficiently recent scan found
 * the list empty.
 */
#include "net/UNetThreads.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/ULog.h"
#include "core/UMainThread.h"
#include "core/UTime.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UTickCount.h"

namespace {

// "hh:nn:ss" of a date-time (days).
std::string ClockText(TDateTime value) {
  // Clamped first, because converting a negative double to an unsigned integer is undefined; a
  // negative span prints as 00:00:00.
  if (value < 0) value = 0;
  // Only the fraction of the day counts, rounded to the nearest second: 2.75 gives 64800 and
  // prints 18:00:00, so whole days vanish from a long working time. A fraction that rounds up to
  // 86400 wraps to 00:00:00 through the % 24 below.
  const auto seconds =
      static_cast<uint64_t>((value - static_cast<uint64_t>(value)) * 86400.0 + 0.5);
  char text[16];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600 % 24),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

}  // namespace

// ---- TThreadCheckConnections ----

void TThreadCheckConnections::BCExecute() {
  uint64_t lastCheck = TickCount64();
  while (!Terminated()) {
    // While discovery runs lastCheck stays put, so an overdue check happens on the first pass
    // after discovery ends.
    if (TickCount64() > lastCheck + kCheckEveryMs && !netData_.IsDiscoveringServers()) {
      lastCheck = TickCount64();
      CheckConnections();
    }
    SleepUnlessTerminated(kPauseMs);
  }
}

void TThreadCheckConnections::CheckConnections() {
  std::vector<std::shared_ptr<TNetConnection>>* list = nullptr;
  auto& connections = netData_.ConnectionList();
  // A list that stays busy for 100 ms skips this check and leaves the published counts as they
  // were. The loop has already moved lastCheck, so the next attempt comes about a second later.
  if (!connections.TryLockList(100, list)) return;
  int incoming = 0, outgoing = 0, answered = 0, kept = 0, removed = 0, incomingTotal = 0;
  std::shared_ptr<TNetConnection> oldest;
  const uint64_t now = netData_.TickNow();
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    const std::shared_ptr<TNetConnection>& link = *it;
    if (!link->IsIncoming()) {
      if (link->Connected()) {
        ++outgoing;
        if (link->HasReceivedData()) ++answered;
        // A link still connecting counts as kept but not as outgoing; it is closed only once its
        // age exceeds the limit, so at exactly 5000 ms it stays.
        ++kept;
      } else if (now > link->CreatedTick() + kUnconnectedLimitMs) {
        link->FinalizeConnection();
        ++removed;
      } else {
        ++kept;
      }
      continue;
    }
    if (link->Connected()) ++incoming;
    ++incomingTotal;
    // Links already being finalized are passed over, so a later check picks another one instead of
    // the same link again.
    if (!link->DoFinalizeConnection() && (!oldest || link->CreatedTick() < oldest->CreatedTick())) {
      oldest = link;
    }
  }
  netData_.SetLinkCounts(incoming + outgoing, incoming, outgoing, answered);
  // With 3 kept, 6 incoming and 1 removed the sum is 10, which trims when MaxConnections is 10 or
  // less. Five incoming links never trim, whatever the sum.
  const bool trim = incomingTotal > kMaxIncomingBeforeTrim && oldest &&
                    kept + incomingTotal + removed >= netData_.MaxConnections();
  connections.UnlockList();
  // The shared pointer in oldest keeps the link alive here although the list is already unlocked.
  // At most one incoming link goes per check.
  if (trim) {
    const TDateTime created = oldest->CreatedAt();
    TLog::BroadcastLog(TLogType::ltinfo, ClassName(),
                       "Sending FinalizeConnection to NodeConnection " +
                           oldest->RemoteAddressText() + " created on " + ClockText(created) +
                           " (working time " + ClockText(NowLocalDateTime() - created) +
                           ") - NetServerClients:" + std::to_string(incomingTotal) +
                           " Servers_active:" + std::to_string(kept) +
                           " Servers_deleted:" + std::to_string(removed));
    oldest->FinalizeConnection();
  }
  if (kept <= kDiscoverAtMostKept && !Terminated()) netData_.DiscoverServers();
}

// ---- TNetClientsDestroyThread ----

void TNetClientsDestroyThread::BCExecute() {
  while (!Terminated()) {
    // These shared pointers keep the chosen links alive between the scan and their removal, after
    // the list lock is released.
    std::vector<std::shared_ptr<TNetConnection>> finished;
    bool empty = false;
    {
      TDNListGuard<std::shared_ptr<TNetConnection>> list(netData_.ConnectionList());
      empty = list->empty();
      for (const auto& link : *list) {
        if (!link->IsIncoming() && !link->Connected() && link->DoFinalizeConnection() &&
            !link->IsConnecting()) {
          finished.push_back(link);
        }
      }
    }
    // Only this thread writes the counters, so load and store need no atomic increment. The empty
    // mark is stored first, so whoever sees the new scan count can also see its result.
    const uint64_t scan = scansDone_.load() + 1;
    if (empty) lastEmptyScan_.store(scan);
    scansDone_.store(scan);
    SleepUnlessTerminated(500);
    if (!finished.empty()) {
      TLog::BroadcastLog(TLogType::ltdebug, ClassName(),
                         "Destroying NetClients: " + std::to_string(finished.size()));
    }
    for (auto& link : finished) {
      // Taken before the try block, because the handler may run after link has been reset and
      // could no longer ask it.
      std::string identity = link->IdentityText();
      try {
        SetDebugStep("Destroying NetClient " + link->RemoteAddressText());
        netData_.RemoveConnection(link.get());
        link.reset();
      } catch (const std::exception& e) {
        TLog::BroadcastLog(TLogType::lterror, ClassName(),
                           "Exception destroying TNetConnection " + identity + ": (" +
                               ExceptionClassName(e) + ") " + e.what());
      }
    }
    finished.clear();
    SleepUnlessTerminated(100);
  }
}

bool TNetClientsDestroyThread::WaitAllConnectionsTerminated(uint32_t maxWaitMs) {
  // If 7 scans are done at the call, scan 8 may already be running, so only an empty scan numbered
  // 9 or higher ends the wait.
  const uint64_t after = scansDone_.load();
  const uint64_t deadline = TickCount64() + maxWaitMs;
  // A scan under way at the call may have looked before the links went: the next one counts.
  while (lastEmptyScan_.load() < after + 2) {
    // A finished thread makes no more scans, so waiting on would be pointless; the result is then
    // false even if the list is empty.
    if (Finished() || TickCount64() > deadline) return false;
    TLog::BroadcastLog(TLogType::ltdebug, ClassName(), "Waiting all connections terminated");
    if (TMainThread::IsMainThread()) {
      TMainThread::CheckSynchronize(100);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return true;
}

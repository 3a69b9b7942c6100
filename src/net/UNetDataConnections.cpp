// TNetData: the connection list, the clocks, the manager's threads and its shutdown.
#include <chrono>
#include <thread>

#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "core/UTime.h"
#include "net/UNetClient.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNetThreads.h"
#include "net/UTickCount.h"

namespace {

constexpr const char* kSender = "TNetData";
constexpr uint32_t kAllLinksGoneLimitMs = 30000;

// Waits for a thread that may be waiting on the main thread: the main thread keeps running the
// calls handed to it meanwhile.
void WaitFinished(const TDNThread& thread) {
  while (!thread.Finished()) {
    if (TMainThread::IsMainThread()) {
      TMainThread::CheckSynchronize(5);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

// ---- Clocks ----

uint64_t TNetData::TickNow() const {
  // The clock function runs while the mutex is held, and the mutex is not recursive, so a
  // replacement clock must not call TickNow or SetTickClock itself.
  std::lock_guard guard(tickClockMutex_);
  return tickClock_ ? tickClock_() : TickCount64();
}

void TNetData::SetTickClock(TTickClock clock) {
  std::lock_guard guard(tickClockMutex_);
  tickClock_ = std::move(clock);
}

// ---- Threads and shutdown ----

void TNetData::StartThreads() {
  std::lock_guard guard(threadsMutex_);
  // The checker pointer doubles as the mark that the threads are started. Shutdown resets that
  // pointer, so shutDown_ is tested as well; otherwise a late call would start both threads again.
  if (shutDown_ || checkConnectionsThread_) return;
  checkConnectionsThread_ = std::make_unique<TThreadCheckConnections>(*this);
  clientsDestroyThread_ = std::make_unique<TNetClientsDestroyThread>(*this);
  checkConnectionsThread_->Start();
  clientsDestroyThread_->Start();
}

bool TNetData::StartOwnedThread(const std::shared_ptr<TDNThread>& thread) {
  // Never blocks once Shutdown has begun: a link's handler that starts a thread holds the link's
  // lock, which a thread that Shutdown joins may be waiting for.
  while (!threadsMutex_.try_lock()) {
    if (shuttingDown_.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // try_lock already took the mutex, so the guard only adopts it and releases it on each way out.
  std::lock_guard guard(threadsMutex_, std::adopt_lock);
  // try_lock also succeeds once Shutdown has finished and released the mutex. Without this second
  // test a thread could then start with nobody left to join it.
  if (shuttingDown_.load()) return false;
  // The list holds weak references, so ended threads free themselves; their expired entries are
  // dropped here to keep the list from growing with each start.
  std::erase_if(ownedThreads_, [](const std::weak_ptr<TDNThread>& t) { return t.expired(); });
  // Listing and starting happen under one hold of the mutex, so Shutdown finds either no trace of
  // the thread or a listed one it can join.
  ownedThreads_.push_back(thread);
  TDNThread::StartFreeOnTerminate(thread);
  return true;
}

void TNetData::Shutdown() {
  // Raised before the mutex is taken, so that StartOwnedThread gives up rather than waits.
  shuttingDown_.store(true);
  std::lock_guard guard(threadsMutex_);
  // A second caller waits on the mutex until the first has finished, then returns here.
  if (shutDown_) return;
  // Detached first, so that no event handler is called while the threads and links below are being
  // taken down.
  events_->Detach();
  if (checkConnectionsThread_) {
    TLog::BroadcastLog(TLogType::ltinfo, kSender, "ThreadCheckConnections terminating...");
    checkConnectionsThread_->StopAndWait();
    checkConnectionsThread_.reset();
  }
  StopOwnedThreads();
  // StopOwnedThreads disconnects links only when it found a running thread. This pass covers the
  // other case, and also links that were listed while those threads were still finishing.
  DisconnectEveryLink();
  if (clientsDestroyThread_) {
    if (!clientsDestroyThread_->WaitAllConnectionsTerminated(kAllLinksGoneLimitMs)) {
      TLog::BroadcastLog(TLogType::lterror, kSender,
                         "Links still listed at shutdown: " + std::to_string(ListedConnections()));
    }
    clientsDestroyThread_->StopAndWait();
    clientsDestroyThread_.reset();
  }
  // What is left (links that no thread frees) leaves the list, outside its lock.
  std::vector<std::shared_ptr<TNetConnection>> left;
  {
    TDNListGuard<std::shared_ptr<TNetConnection>> list(netConnections_);
    left.swap(*list);
  }
  left.clear();
  shutDown_ = true;
}

// Runs with threadsMutex_ held by Shutdown. The strong references collected here keep the
// self-freeing threads alive until they have been waited for and their class names logged.
void TNetData::StopOwnedThreads() {
  std::vector<std::shared_ptr<TDNThread>> running;
  for (const std::weak_ptr<TDNThread>& weak : ownedThreads_) {
    if (auto thread = weak.lock()) running.push_back(std::move(thread));
  }
  ownedThreads_.clear();
  // All threads are told to stop before any is waited for, so they wind down side by side and the
  // wait is about that of the slowest, not the sum.
  for (const auto& thread : running) thread->Terminate();
  // A thread waiting on a link's answer (chain synchronisation waits up to 30 s) stops waiting
  // once the link is down.
  if (!running.empty()) DisconnectEveryLink();
  for (const auto& thread : running) {
    WaitFinished(*thread);
    TLog::BroadcastLog(TLogType::ltinfo, kSender, std::string(thread->ClassName()) + " finished");
  }
}

void TNetData::DisconnectEveryLink() {
  // Loops over a snapshot, so no list lock is held during these calls and links may be unlisted
  // meanwhile.
  for (const std::shared_ptr<TNetConnection>& link : Connections()) {
    link->SetConnected(false);
    link->FinalizeConnection();
  }
}

// ---- The connection list ----

void TNetData::AddConnection(const std::shared_ptr<TNetConnection>& connection) {
  netConnections_.Add(connection);
  NotifyNetConnectionsUpdated();
}

bool TNetData::RemoveConnection(const TNetConnection* connection) {
  std::shared_ptr<TNetConnection> removed;
  {
    TDNListGuard<std::shared_ptr<TNetConnection>> list(netConnections_);
    for (auto it = list->begin(); it != list->end(); ++it) {
      // Matches by address only and never dereferences the argument, so nullptr or an unlisted
      // link simply ends in false with no event raised.
      if (it->get() != connection) continue;
      // The reference moves to a variable declared outside the locked block, so erase destroys
      // only an empty pointer.
      removed = std::move(*it);
      list->erase(it);
      break;
    }
  }
  if (!removed) return false;
  NotifyNetConnectionsUpdated();
  return true;
}

std::vector<std::shared_ptr<TNetConnection>> TNetData::Connections() const {
  TDNListGuard<std::shared_ptr<TNetConnection>> guard(netConnections_);
  // The copy is made before the guard releases the lock. Its shared references keep each link
  // alive for the caller, even if it is unlisted a moment later.
  return *guard;
}

std::shared_ptr<TNetConnection> TNetData::GetConnection(int index) const {
  std::shared_ptr<TNetConnection> connection;
  if (!TryGetConnection(index, connection)) throw Exception("Index out of range");
  return connection;
}

bool TNetData::TryGetConnection(int index, std::shared_ptr<TNetConnection>& connection) const {
  // Done before the lock is taken, since the caller's old reference may be the last one to its
  // link. It also leaves the result empty on failure: with 3 links, indexes 0 to 2 succeed, while
  // -1 and 3 give false.
  connection.reset();
  TDNListGuard<std::shared_ptr<TNetConnection>> guard(netConnections_);
  if (index < 0 || static_cast<size_t>(index) >= guard->size()) return false;
  connection = (*guard)[static_cast<size_t>(index)];
  return true;
}

int TNetData::ListedConnections() const {
  return static_cast<int>(Connections().size());
}

int TNetData::ConnectionsCount(bool outgoingOnly) const {
  return outgoingOnly ? OutgoingConnectionsCount() : ListedConnections();
}

int TNetData::OutgoingConnectionsCount() const {
  int count = 0;
  // Each count takes its own snapshot, so outgoing and incoming counts read one after the other
  // need not add up to ListedConnections while links come and go.
  for (const auto& link : Connections()) count += link->IsIncoming() ? 0 : 1;
  return count;
}

int TNetData::IncomingConnectionsCount() const {
  int count = 0;
  for (const auto& link : Connections()) count += link->IsIncoming() ? 1 : 0;
  return count;
}

bool TNetData::ConnectionExists(const TNetConnection* connection) const {
  for (const auto& link : Connections()) {
    if (link.get() == connection) return true;
  }
  return false;
}

bool TNetData::IsLiveConnection(const TNetConnection* connection) const {
  // The list test comes first, so nullptr is never dereferenced.
  return ConnectionExists(connection) && connection->Connected();
}

std::shared_ptr<TNetConnection> TNetData::FindConnectionByNodeKey(
    const TNetConnection& connection) const {
  const TECDSA_Public key = connection.PeerNodeKey();
  for (const auto& link : Connections()) {
    // The link itself carries the same key and would otherwise be found as its own duplicate.
    if (link.get() == &connection) continue;
    if (link->PeerNodeKey() == key) return link;
  }
  return nullptr;
}

bool TNetData::ConnectionLock(const void* sender, const TNetConnection& connection,
                              uint32_t maxWaitMs) {
  // This reference keeps the link alive during the wait for its lock, even if another thread
  // unlists it meanwhile.
  std::shared_ptr<TNetConnection> listed;
  for (const auto& link : Connections()) {
    if (link.get() == &connection) listed = link;
  }
  // The list lock is no longer held here.
  if (!listed || listed->DoFinalizeConnection() || !listed->Connected()) return false;
  return TDNThread::TryLockCriticalSection(sender, maxWaitMs, listed->NetLock());
}

void TNetData::ConnectionUnlock(TNetConnection& connection) {
  // Looked up while the link's lock is still held; the result only decides whether the debug line
  // is written, and the lock is released either way.
  const bool listed = ConnectionExists(&connection);
  connection.NetLock().Release();
  if (!listed) {
    TLog::BroadcastLog(TLogType::ltdebug, kSender,
                       "Unlocked a NetLock object out of connections list");
  }
}

void TNetData::DisconnectClients() {
  const auto links = Connections();
  // Goes from the newest link to the oldest, over a snapshot taken before the first disconnect.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if ((*it)->IsIncoming()) continue;
    (*it)->SetConnected(false);
    (*it)->FinalizeConnection();
  }
}

void TNetData::SetNetworkActive(bool active) {
  // Stored before either branch: DiscoverServers does nothing while the flag is down, and when
  // switching off, the lowered flag keeps new discovery from starting while the links are
  // disconnected.
  networkActive_.store(active);
  if (active) {
    DiscoverServers();
  } else {
    DisconnectClients();
  }
}

/*
 * Runs worker threads on pthreads and provides the named re-entrant locks they share. Start
 * creates the pthread, which enters Execute: it lists the thread in the global registry, runs the
 * body with its exceptions caught, takes the thread off the list and sets finished_ last. WaitFor
 * joins the thread, except for one that owns itself, which detaches instead. stateMutex_ guards
 * the debug step and the stored exception, which other threads may read while the body runs. With
 * TAVROK_LOCK_ORDER_CHECK defined, each lock operation also reports to a checker that aborts on an
 * inverted order.
 */
#include "core/UThread.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "core/ULog.h"
#include "core/UExceptions.h"
#include "core/UMainThread.h"

namespace {

#ifdef TAVROK_LOCK_ORDER_CHECK
// Records, per thread, the named locks it holds, and process-wide every pair (outer, inner)
// ever taken with a blocking acquire. Taking inner-then-outer afterwards is an inversion that
// can deadlock, and aborts with both names.
class TLockOrderChecker {
 public:
  // Never destroyed, and the per-thread record has no destructor either: locks with static
  // lifetime are still taken while the process exits.
  static TLockOrderChecker& Instance() {
    static auto* checker = new TLockOrderChecker();
    return *checker;
  }

  // Runs before the lock is taken, so that an inversion aborts with a message instead of hanging.
  // If a thread once took B while holding A, the pair (A, B) is stored; a thread that holds B and
  // asks for A then finds it.
  void BeforeBlockingAcquire(const TDNCriticalSection* lock) {
    // A thread cannot block on a lock it already holds, so re-entry sets no new order.
    if (HeldIndex(lock) >= 0) return;  // re-entry
    std::lock_guard guard(mutex_);
    for (size_t i = 0; i < heldCount_; ++i) {
      const TDNCriticalSection* outer = held_[i];
      if (pairs_.count({lock, outer}) != 0) {
        std::fprintf(stderr, "Lock order inversion: acquiring \"%s\" while holding \"%s\"; "
                     "the opposite order was used before\n", lock->Name().c_str(), outer->Name().c_str());
        std::abort();
      }
      pairs_.insert({outer, lock});
    }
  }
  // Re-entries are pushed as well, one entry for each acquisition, so that each Released call has
  // its own entry to remove.
  void Acquired(const TDNCriticalSection* lock) {
    if (heldCount_ == kMaxHeld) {
      std::fprintf(stderr, "Lock order check: more than %zu locks held by one thread\n", kMaxHeld);
      std::abort();
    }
    held_[heldCount_++] = lock;
  }
  void Released(const TDNCriticalSection* lock) {
    const int index = HeldIndex(lock);
    if (index < 0) return;
    // Locks may be released in another order than they were taken, so the later entries move down
    // to close the gap.
    for (size_t i = static_cast<size_t>(index) + 1; i < heldCount_; ++i) held_[i - 1] = held_[i];
    --heldCount_;
  }
  // Pairs are keyed by address. Without this, a new lock created at the same address would inherit
  // the order of the old one.
  void Destroyed(const TDNCriticalSection* lock) {
    std::lock_guard guard(mutex_);
    for (auto it = pairs_.begin(); it != pairs_.end();) {
      it = (it->first == lock || it->second == lock) ? pairs_.erase(it) : std::next(it);
    }
  }

 private:
  static constexpr size_t kMaxHeld = 64;
  // The last acquisition of lock held by this thread, or -1.
  static int HeldIndex(const TDNCriticalSection* lock) {
    for (size_t i = heldCount_; i-- > 0;) {
      if (held_[i] == lock) return static_cast<int>(i);
    }
    return -1;
  }
  // Each thread touches only its own record, so these need no mutex; mutex_ guards the shared
  // pairs.
  static thread_local const TDNCriticalSection* held_[kMaxHeld];
  static thread_local size_t heldCount_;
  std::mutex mutex_;
  std::set<std::pair<const TDNCriticalSection*, const TDNCriticalSection*>> pairs_;
};

thread_local const TDNCriticalSection* TLockOrderChecker::held_[TLockOrderChecker::kMaxHeld];
thread_local size_t TLockOrderChecker::heldCount_ = 0;
#endif

std::string FormatThreadLine(size_t index, size_t count, const TDNThread& thread, uint32_t nowTick) {
  const uint32_t ms = TDNThread::TicksElapsed(thread.StartTickCount(), nowTick);
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%u.%03u", ms / 1000, ms % 1000);
  char head[64];
  std::snprintf(head, sizeof(head), "%.2zu/%.2zu", index + 1, count);
  return std::string(head) + " <" + thread.ClassName() + "> Time:" + seconds + " sec - Step: " +
         thread.DebugStep();
}

}  // namespace

TDNCriticalSection::TDNCriticalSection(std::string name) : name_(std::move(name)) {}

TDNCriticalSection::~TDNCriticalSection() {
#ifdef TAVROK_LOCK_ORDER_CHECK
  TLockOrderChecker::Instance().Destroyed(this);
#endif
}

void TDNCriticalSection::Acquire() {
#ifdef TAVROK_LOCK_ORDER_CHECK
  TLockOrderChecker::Instance().BeforeBlockingAcquire(this);
#endif
  mutex_.lock();
#ifdef TAVROK_LOCK_ORDER_CHECK
  TLockOrderChecker::Instance().Acquired(this);
#endif
}

void TDNCriticalSection::Release() {
#ifdef TAVROK_LOCK_ORDER_CHECK
  TLockOrderChecker::Instance().Released(this);
#endif
  mutex_.unlock();
}

bool TDNCriticalSection::TryEnter() {
  if (!mutex_.try_lock()) return false;
#ifdef TAVROK_LOCK_ORDER_CHECK
  // A try cannot deadlock, so no order is checked or stored for it, but the lock still counts as
  // held for later blocking acquires.
  TLockOrderChecker::Instance().Acquired(this);
#endif
  return true;
}

TDNLockGuard::TDNLockGuard(TDNCriticalSection& lock) : lock_(lock) {
  TDNThread::LockCriticalSection(nullptr, lock_);
}

TDNThreadList<TDNThread*>& GlobalThreads() {
  // Never destroyed: threads may still leave the registry while the process exits.
  static auto* registry = new TDNThreadList<TDNThread*>("GLOBAL_THREADS");
  return *registry;
}

TDNThread::TDNThread() = default;

TDNThread::~TDNThread() {
  // joined_ is also set by a thread that owns itself when it detaches, so the destructor does not
  // try to join it.
  if (started_ && !joined_) {
    if (pthread_equal(handle_, pthread_self())) {
      pthread_detach(handle_);  // the last owner was the thread itself
    } else {
      StopAndWait();
    }
  }
}

void TDNThread::Start() {
  if (started_) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw Exception("Cannot create thread attributes");
  pthread_attr_setstacksize(&attributes, kStackSize);
  const int result = pthread_create(&handle_, &attributes, &TDNThread::ThreadRoutine, this);
  pthread_attr_destroy(&attributes);
  // started_ is still false here, so WaitFor and the destructor will not touch a handle that was
  // never created.
  if (result != 0) throw Exception(std::string("Cannot create thread: ") + ClassName());
  started_ = true;
}

void TDNThread::StartFreeOnTerminate(std::shared_ptr<TDNThread> thread) {
  TDNThread& self = *thread;
  // Must precede Start, because the new thread takes self_ over in Execute.
  self.self_ = std::move(thread);
  try {
    self.Start();
  } catch (...) {
    // No thread will run to release the reference, and an object that holds itself would never be
    // freed.
    self.self_.reset();
    throw;
  }
}

void TDNThread::WaitFor() {
  if (!started_ || joined_) return;
  // A thread cannot join itself, so a call from its own body returns without waiting.
  if (pthread_equal(handle_, pthread_self())) return;
  if (TMainThread::IsMainThread()) {
    while (!finished_.load()) TMainThread::CheckSynchronize(5);
  }
  pthread_join(handle_, nullptr);
  joined_ = true;
}

std::string TDNThread::DebugStep() const {
  std::lock_guard guard(stateMutex_);
  return debugStep_;
}

void TDNThread::SetDebugStep(std::string step) {
  std::lock_guard guard(stateMutex_);
  debugStep_ = std::move(step);
}

std::exception_ptr TDNThread::FatalException() const {
  std::lock_guard guard(stateMutex_);
  return fatalException_;
}

void* TDNThread::ThreadRoutine(void* self) {
  static_cast<TDNThread*>(self)->Execute();
  return nullptr;
}

void TDNThread::Execute() {
  // Set before the thread is listed, so that DescribeThreads finds a valid start time for each
  // entry.
  startTickCount_.store(GetTickCount());
  SetDebugStep(std::string());
  GlobalThreads().Add(this);
  RunBodyLoggingExceptions();
  // Leaves the registry before the object can be freed below, so that the list does not keep a
  // dangling pointer.
  GlobalThreads().Remove(this);
  // Whoever owns a self-freeing thread last may be this thread: keep the object alive until
  // the flag is set, then let it go.
  std::shared_ptr<TDNThread> keepAlive = std::move(self_);
  if (keepAlive) {
    // Nobody joins a thread that owns itself; detaching lets the system reclaim it when it ends.
    joined_ = true;
    pthread_detach(handle_);
  }
  // The last access to a member: when keepAlive goes out of scope after this, the object may be
  // freed.
  finished_.store(true);
}

// An exception leaving the pthread routine would end the process, so it is caught, logged and kept
// for FatalException. The debug step is left as the body last set it, which lets the log tell
// where the failure happened.
void TDNThread::RunBodyLoggingExceptions() {
  std::exception_ptr error;
  try {
    BCExecute();
    SetDebugStep("Finalized BCExecute");
  } catch (const Exception& e) {
    error = std::current_exception();
    LogEscapedException(e.ClassName(), e.Message());
  } catch (const std::exception& e) {
    error = std::current_exception();
    LogEscapedException(ExceptionClassName(e), e.what());
  } catch (...) {
    error = std::current_exception();
    LogEscapedException("unknown", std::string());
  }
  // Set after a normal return too, so Terminated() is true for a thread whose body has ended.
  Terminate();
  if (error) {
    std::lock_guard guard(stateMutex_);
    fatalException_ = error;
  }
}

void TDNThread::LogEscapedException(const std::string& className, const std::string& message) {
  try {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       "Exception inside a Thread at step: " + DebugStep() + " (" + className + "): " + message);
  } catch (...) {
    // A failing log handler must not end the process.
  }
}

int TDNThread::ThreadCount() {
  TDNListGuard<TDNThread*> threads(GlobalThreads());
  return static_cast<int>(threads->size());
}

TDNThread* TDNThread::GetThread(int index) {
  TDNListGuard<TDNThread*> threads(GlobalThreads());
  if (index < 0 || index >= static_cast<int>(threads->size())) return nullptr;
  return (*threads)[static_cast<size_t>(index)];
}

void TDNThread::DescribeThreads(std::vector<std::string>& lines) {
  TDNListGuard<TDNThread*> threads(GlobalThreads());
  lines.clear();
  // Read once the list is locked, so no listed thread has a start tick later than now, which would
  // show as a huge elapsed time.
  const uint32_t now = GetTickCount();
  for (size_t i = 0; i < threads->size(); ++i) {
    lines.push_back(FormatThreadLine(i, threads->size(), *(*threads)[i], now));
  }
}

void TDNThread::LockCriticalSection(const void* /*sender*/, TDNCriticalSection& lock) { lock.Acquire(); }

bool TDNThread::TryLockCriticalSection(const void* /*sender*/, uint32_t maxWaitMs,
                                       TDNCriticalSection& lock) {
  const uint32_t wait = CappedLockWait(maxWaitMs);
  const uint32_t start = GetTickCount();
  while (true) {
    // Trying before looking at the clock lets a wait of 0 still take a free lock.
    if (lock.TryEnter()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (TicksElapsed(start, GetTickCount()) > wait) return false;
  }
}

uint32_t TDNThread::GetTickCount() {
  timespec now{};
  // The monotonic clock is not moved by changes to the system time, so waits keep their length.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits. Differences survive the wrap: from 4294967290 to 4 is 10 ms.
  return static_cast<uint32_t>(ms);
}

bool TDNThread::Synchronize(const std::function<void()>& call) {
  return TMainThread::Synchronize(call, &terminated_);
}

void TDNThread::SleepUnlessTerminated(uint32_t ms) const {
  const uint32_t start = GetTickCount();
  while (!Terminated()) {
    const uint32_t elapsed = TicksElapsed(start, GetTickCount());
    if (elapsed >= ms) return;
    // Sleeps in slices of at most 10 ms to notice Terminate soon: 25 ms becomes about 10, 10 and
    // 5. Measuring from start keeps oversleeping from adding up.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms - elapsed, 10)));
  }
}

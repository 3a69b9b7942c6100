/*
 * Passes calls through one first-in, first-out queue to the main thread. Synchronize and Queue
 * wrap a call in a shared TPendingCall and push it; CheckSynchronize pops it, runs it with the
 * queue unlocked, then marks it done and wakes the waiting callers. Shared ownership keeps the
 * record alive whichever side lets go first. mutex_ guards the queue, the started and done flags
 * and the hook.
 */
#include "core/UMainThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct TPendingCall {
  std::function<void()> call;
  bool waited = false;  // a Synchronize caller waits for it
  bool started = false;
  bool done = false;
  std::exception_ptr error;
};

class TMainThreadQueue {
 public:
  static TMainThreadQueue& Instance() {
    // Built on first use, and mainThread_ starts as the thread that made that use, which is why
    // SetMainThread belongs at the very start of a program.
    static TMainThreadQueue queue;
    return queue;
  }

  void SetMainThread() { mainThread_.store(std::this_thread::get_id()); }
  bool IsMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

  bool Synchronize(const std::function<void()>& call, const std::atomic<bool>* abandon) {
    // Queueing here would block the main thread on a call that only it can run.
    if (IsMainThread()) {
      call();
      return true;
    }
    auto pending = std::make_shared<TPendingCall>();
    pending->call = call;
    pending->waited = true;
    Push(pending);
    std::unique_lock lock(mutex_);
    // The call may have finished before the lock was taken. Testing done before waiting means that
    // a signal sent too early is not missed.
    while (!pending->done) {
      // Once started, the call may be using the caller's local variables, so only an unstarted one
      // can be abandoned. Setting abandon signals nothing here, hence the wait in steps of 10 ms.
      if (abandon != nullptr && abandon->load() && !pending->started) {
        Drop(pending);
        return false;
      }
      doneSignal_.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (pending->error) std::rethrow_exception(pending->error);
    return true;
  }

  void Queue(std::function<void()> call) {
    auto pending = std::make_shared<TPendingCall>();
    pending->call = std::move(call);
    Push(pending);
  }

  bool CheckSynchronize(uint32_t timeoutMs) {
    bool ranAny = false;
    std::unique_lock lock(mutex_);
    if (calls_.empty() && timeoutMs > 0) {
      callSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !calls_.empty(); });
    }
    while (!calls_.empty()) {
      std::shared_ptr<TPendingCall> pending = calls_.front();
      calls_.pop_front();
      // Set under the same lock as the removal from the queue, so a caller that sees started as
      // false can still drop the call.
      pending->started = true;
      lock.unlock();
      try {
        pending->call();
      } catch (...) {
        if (pending->waited) pending->error = std::current_exception();
      }
      // The call's captures go before the queue is locked again: dropping one may free an object
      // whose teardown waits for a thread and so runs this queue again.
      pending->call = nullptr;
      ranAny = true;
      lock.lock();
      // Set last, after the error is stored, because the waiting caller reads error as soon as it
      // sees done.
      pending->done = true;
      doneSignal_.notify_all();
    }
    return ranAny;
  }

  void SetWakeUpHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    wakeUpHook_ = std::move(hook);
  }

 private:
  void Push(const std::shared_ptr<TPendingCall>& pending) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(pending);
      // Copied so that the hook runs outside the lock and may use the queue itself; by then the
      // call is already in place.
      hook = wakeUpHook_;
    }
    callSignal_.notify_all();
    if (hook) hook();
  }

  // Caller holds mutex_.
  void Drop(const std::shared_ptr<TPendingCall>& pending) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (*it == pending) {
        calls_.erase(it);
        return;
      }
    }
  }

  std::atomic<std::thread::id> mainThread_{std::this_thread::get_id()};
  std::mutex mutex_;
  std::condition_variable callSignal_;
  std::condition_variable doneSignal_;
  std::deque<std::shared_ptr<TPendingCall>> calls_;
  std::function<void()> wakeUpHook_;
};

}  // namespace

void TMainThread::SetMainThread() { TMainThreadQueue::Instance().SetMainThread(); }
bool TMainThread::IsMainThread() { return TMainThreadQueue::Instance().IsMainThread(); }
bool TMainThread::Synchronize(const std::function<void()>& call, const std::atomic<bool>* abandon) {
  return TMainThreadQueue::Instance().Synchronize(call, abandon);
}
void TMainThread::Queue(std::function<void()> call) { TMainThreadQueue::Instance().Queue(std::move(call)); }
bool TMainThread::CheckSynchronize(uint32_t timeoutMs) {
  return TMainThreadQueue::Instance().CheckSynchronize(timeoutMs);
}
void TMainThread::SetWakeUpHook(std::function<void()> hook) {
  TMainThreadQueue::Instance().SetWakeUpHook(std::move(hook));
}

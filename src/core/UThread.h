// The worker-thread base of the whole system, its named locks and lock-guarded lists.
// Every worker derives from TDNThread; while its body runs it is listed in the process-wide
// registry "GLOBAL_THREADS". All class functions may be called from any thread.
//
// Lock order, outermost first (a build with TAVROK_LOCK_ORDER_CHECK aborts on an inversion):
//   a peer connection's lock
//   the node's operations lock
//   "TDNBank_BANKLOCK"
//   "TDNSafeBox_Lock" (re-entrant), "TDNOperationsComp_OPERATIONSLOCK"
//   "TWalletKeys_Lock" (the wallet's key-to-accounts index reads the account state first)
//   "TFileStorage_StorageLock" (taken inside the bank lock)
//   "TSharedSignatureChecks_Pool" (a block's signatures are checked inside the bank lock and
//   the block's lock)
//   "TParallelSignatureVerifier_Batch"
//   "TVerifiedSignatureCache_Lock"
//   list locks ("GLOBAL_THREADS" and every other TDNThreadList)
// TCP layer: a peer connection's lock, then a server's "TNetTcpIpServer_NetClients" (walking its
// clients), then a TCP client's "TNetTcpIpClient_Lock" (its connect event runs inside it), then
// its "TNetTcpIpClient_SendBufferLock" or its "TBufferedNetTcpIpClient_Critical", then the other
// list locks.
// JSON-RPC line client: "TJSONRPCTcpIpClient_LockProcessBuffer", then the TCP client's locks,
// "TJSONRPCTcpIpClient_LockReceivedBuffer" (the id counter) or
// "TJSONRPCTcpIpClient_PendingResponseMessages" (so FireOnConnect, which runs under
// "TNetTcpIpClient_Lock", never takes messages).
// Pool mining: "TPoolMiningServer_PoolJobs", the node's pending block, the miner block.
// Built-in miner: the pool client's "TNetTcpIpClient_Lock" (its connect event), then
// "TPoolMinerThread_DevicesList", "TCPUDeviceThread_CPUsThreads", one hashing thread's
// "TCPUOpenSSLMinerThread_Lock", a device's "TCustomMinerDeviceThread_LastStats"; a device's
// "TCustomMinerDeviceThread_Work" is a leaf. A hit is re-checked and submitted holding none of
// them.
// "TNonceSearch_Result" is a leaf: nothing is taken inside it.
// "TSearchThread_Request" (the account search's start and stop requests) is a leaf as well.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A re-entrant lock with a name (as "TDNBank_BANKLOCK").
class TDNCriticalSection {
 public:
  explicit TDNCriticalSection(std::string name);
  ~TDNCriticalSection();
  TDNCriticalSection(const TDNCriticalSection&) = delete;
  TDNCriticalSection& operator=(const TDNCriticalSection&) = delete;

  void Acquire();
  void Release();
  bool TryEnter();
  const std::string& Name() const { return name_; }

 private:
  std::recursive_mutex mutex_;
  std::string name_;
};

// Holds a TDNCriticalSection for the life of the guard.
class TDNLockGuard {
 public:
  explicit TDNLockGuard(TDNCriticalSection& lock);
  ~TDNLockGuard() { lock_.Release(); }
  TDNLockGuard(const TDNLockGuard&) = delete;
  TDNLockGuard& operator=(const TDNLockGuard&) = delete;

 private:
  TDNCriticalSection& lock_;
};

class TDNThread {
 public:
  // The thread is created suspended: Start runs it, on a stack of 4194304 bytes.
  TDNThread();
  // Tells a running thread to terminate and waits for it (a thread that frees itself is never
  // destroyed while it runs). A subclass whose body reads the subclass's own members calls
  // StopAndWait() in its own destructor, before those members go.
  virtual ~TDNThread();
  TDNThread(const TDNThread&) = delete;
  TDNThread& operator=(const TDNThread&) = delete;

  // The system's class name of the thread, as log texts print it.
  virtual const char* ClassName() const = 0;

  void Start();
  // Starts a thread that owns itself: the object is freed when its body has ended.
  static void StartFreeOnTerminate(std::shared_ptr<TDNThread> thread);
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // True once the body has ended and the thread has left the registry.
  bool Finished() const { return finished_.load(); }
  // Waits for the thread to end. On the main thread, calls handed to the main thread keep
  // running meanwhile, so that a thread that waits on the main thread can end.
  void WaitFor();
  // Terminate() and WaitFor().
  void StopAndWait() {
    Terminate();
    WaitFor();
  }

  std::string DebugStep() const;
  void SetDebugStep(std::string step);
  uint32_t StartTickCount() const { return startTickCount_.load(); }
  // The exception that ended the body, if one did.
  std::exception_ptr FatalException() const;

  static int ThreadCount();
  // The registered thread at index, or nullptr when index < 0 or index >= count. The pointer
  // is a snapshot: the thread may end at any moment afterwards.
  static TDNThread* GetThread(int index);
  template <typename T>
  static T* FirstThreadOfClass(const TDNThread* excluded);
  template <typename T>
  static int IndexOfThreadClass(const TDNThread* excluded);
  // One line per registered thread: "01/02 <TClass> Time:1.234 sec - Step: Reading".
  static void DescribeThreads(std::vector<std::string>& lines);

  static void LockCriticalSection(const void* sender, TDNCriticalSection& lock);
  // Polls every 1 ms for at most maxWaitMs (capped at 60000 ms); true when acquired.
  static bool TryLockCriticalSection(const void* sender, uint32_t maxWaitMs, TDNCriticalSection& lock);

  static constexpr uint32_t kMaxLockWaitMs = 60000;
  static constexpr size_t kStackSize = 4194304;
  // The unsigned 32-bit millisecond tick counter; it wraps after about 49 days.
  static uint32_t GetTickCount();
  static uint32_t CappedLockWait(uint32_t maxWaitMs) { return std::min(maxWaitMs, kMaxLockWaitMs); }
  // Milliseconds between two ticks, correct across one wrap of the counter.
  static uint32_t TicksElapsed(uint32_t startTick, uint32_t nowTick) { return nowTick - startTick; }

 protected:
  // The body: the subclass's work loop, which polls Terminated().
  virtual void BCExecute() = 0;
  // Runs call on the main thread and waits; gives false when the thread was told to terminate
  // before the main thread took the call.
  bool Synchronize(const std::function<void()>& call);
  // Sleeps up to ms, waking early when the thread is told to terminate.
  void SleepUnlessTerminated(uint32_t ms) const;

 private:
  static void* ThreadRoutine(void* self);
  void Execute();
  void RunBodyLoggingExceptions();
  void LogEscapedException(const std::string& className, const std::string& message);

  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> startTickCount_{0};
  mutable std::mutex stateMutex_;
  std::string debugStep_;
  std::exception_ptr fatalException_;
  std::shared_ptr<TDNThread> self_;  // set only for threads that free themselves
};

// A list guarded by its own named lock.
template <typename T>
class TDNThreadList {
 public:
  explicit TDNThreadList(std::string name) : lock_(std::move(name)) {}

  int Add(T item) {
    TDNLockGuard guard(lock_);
    list_.push_back(std::move(item));
    return static_cast<int>(list_.size()) - 1;
  }
  void Remove(const T& item) {
    TDNLockGuard guard(lock_);
    auto it = std::find(list_.begin(), list_.end(), item);
    if (it != list_.end()) list_.erase(it);
  }
  void Clear() {
    TDNLockGuard guard(lock_);
    list_.clear();
  }
  std::vector<T>& LockList() {
    TDNThread::LockCriticalSection(this, lock_);
    return list_;
  }
  // Hands out the list in every case; use it (and unlock) only when the result is true.
  bool TryLockList(uint32_t maxWaitMs, std::vector<T>*& list) {
    list = &list_;
    return TDNThread::TryLockCriticalSection(this, maxWaitMs, lock_);
  }
  void UnlockList() { lock_.Release(); }
  const std::string& Name() const { return lock_.Name(); }

 private:
  TDNCriticalSection lock_;
  std::vector<T> list_;
};

// Holds a TDNThreadList locked for the life of the guard.
template <typename T>
class TDNListGuard {
 public:
  explicit TDNListGuard(TDNThreadList<T>& list) : owner_(list), list_(list.LockList()) {}
  ~TDNListGuard() { owner_.UnlockList(); }
  TDNListGuard(const TDNListGuard&) = delete;
  TDNListGuard& operator=(const TDNListGuard&) = delete;
  std::vector<T>& operator*() const { return list_; }
  std::vector<T>* operator->() const { return &list_; }

 private:
  TDNThreadList<T>& owner_;
  std::vector<T>& list_;
};

// The process-wide registry of running threads.
TDNThreadList<TDNThread*>& GlobalThreads();

template <typename T>
T* TDNThread::FirstThreadOfClass(const TDNThread* excluded) {
  TDNListGuard<TDNThread*> threads(GlobalThreads());
  for (TDNThread* thread : *threads) {
    if (thread == excluded) continue;
    if (auto* match = dynamic_cast<T*>(thread)) return match;
  }
  return nullptr;
}

template <typename T>
int TDNThread::IndexOfThreadClass(const TDNThread* excluded) {
  TDNListGuard<TDNThread*> threads(GlobalThreads());
  for (size_t i = 0; i < threads->size(); ++i) {
    TDNThread* thread = (*threads)[i];
    if (thread != excluded && dynamic_cast<T*>(thread) != nullptr) return static_cast<int>(i);
  }
  return -1;
}

#include "chain/USignatureChecks.h"

#include <memory>

#include "core/UThread.h"

namespace {

// The pool and its settings. Never destroyed (a late caller at exit finds it still there); the
// pool itself is joined at exit by TJoinPoolAtExit.
struct TPoolState {
  TDNCriticalSection lock{"TSharedSignatureChecks_Pool"};
  const unsigned defaultThreads = TParallelSignatureVerifier::DefaultThreadCount();
  unsigned requestedThreads = 0;  // 0: the default
  bool exited = false;            // the process is exiting: no new pool
  // Checks batches on the calling thread alone; it has no workers, so callers need no turns.
  std::unique_ptr<TParallelSignatureVerifier> onCaller;
  std::unique_ptr<TParallelSignatureVerifier> pool;
};

TPoolState& State() {
  static auto* state = [] {
    auto* made = new TPoolState;
    made->onCaller =
        std::make_unique<TParallelSignatureVerifier>(1, &TSharedSignatureChecks::Cache());
    return made;
  }();
  return *state;
}

unsigned ThreadCountLocked(const TPoolState& state) {
  return state.requestedThreads == 0 ? state.defaultThreads : state.requestedThreads;
}

// Made with the first pool, so that it is destroyed (at exit) before anything made earlier.
struct TJoinPoolAtExit {
  ~TJoinPoolAtExit() {
    TPoolState& state = State();
    TDNLockGuard guard(state.lock);
    state.exited = true;
    state.pool.reset();
  }
};

// The verifier a batch of that many checks runs on: the pool (made or remade to the thread
// count set) when the batch is spread over threads, else the caller alone. The caller holds
// the state's lock.
TParallelSignatureVerifier& VerifierLocked(TPoolState& state, size_t checkCount) {
  const unsigned threads = ThreadCountLocked(state);
  if (state.exited || threads <= 1 || checkCount < TParallelSignatureVerifier::kMinParallelBatch)
    return *state.onCaller;
  if (state.pool && state.pool->ThreadCount() != threads) state.pool.reset();
  if (!state.pool) {
    static TJoinPoolAtExit joinAtExit;
    state.pool =
        std::make_unique<TParallelSignatureVerifier>(threads, &TSharedSignatureChecks::Cache());
  }
  return *state.pool;
}

}  // namespace

TVerifiedSignatureCache& TSharedSignatureChecks::Cache() {
  static auto* cache = new TVerifiedSignatureCache();
  return *cache;
}

unsigned TSharedSignatureChecks::ThreadCount() {
  TPoolState& state = State();
  TDNLockGuard guard(state.lock);
  return ThreadCountLocked(state);
}

void TSharedSignatureChecks::SetThreadCount(unsigned threadCount) {
  TPoolState& state = State();
  TDNLockGuard guard(state.lock);
  state.requestedThreads = threadCount;
}

bool TSharedSignatureChecks::RunsInParallel(size_t checkCount) {
  return checkCount >= TParallelSignatureVerifier::kMinParallelBatch && ThreadCount() > 1;
}

std::vector<TSignatureCheckResult> TSharedSignatureChecks::VerifyAll(
    const std::vector<TSignatureCheck>& checks) {
  TPoolState& state = State();
  if (!RunsInParallel(checks.size())) return state.onCaller->VerifyAll(checks);
  TDNLockGuard guard(state.lock);
  return VerifierLocked(state, checks.size()).VerifyAll(checks);
}

TSharedSignatureChecks::TRunningChecks::~TRunningChecks() = default;

std::unique_ptr<TSharedSignatureChecks::TRunningChecks> TSharedSignatureChecks::Start(
    TSignatureCheckSource& source) {
  TPoolState& state = State();
  const size_t count = source.Count();
  std::unique_ptr<TRunningChecks> running(new TRunningChecks());
  if (!RunsInParallel(count)) {
    running->batch_ = state.onCaller->Start(source);
    return running;
  }
  running->poolTurn_ = std::make_unique<TDNLockGuard>(state.lock);
  running->batch_ = VerifierLocked(state, count).Start(source);
  return running;
}

void TSharedSignatureChecks::Shutdown() {
  TPoolState& state = State();
  TDNLockGuard guard(state.lock);
  state.pool.reset();
}

bool TSharedSignatureChecks::PoolRunning() {
  TPoolState& state = State();
  TDNLockGuard guard(state.lock);
  return state.pool != nullptr;
}

#include "core/USignatureVerifier.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/USignatureCache.h"

struct TParallelSignatureVerifier::TBatch {
  TBatch(const std::vector<TSignatureCheck>& checks, std::vector<TSignatureCheckResult>& results)
      : checks(checks), results(results), done(new std::atomic<bool>[checks.size()]) {
    for (size_t i = 0; i < checks.size(); ++i) done[i].store(false, std::memory_order_relaxed);
  }

  const std::vector<TSignatureCheck>& checks;
  std::vector<TSignatureCheckResult>& results;
  std::atomic<size_t> next{0};
  // done[i] once results[i] is written.
  std::unique_ptr<std::atomic<bool>[]> done;
};

// One pool thread; its body belongs to the verifier that owns it.
class TParallelSignatureVerifier::TWorker : public TDNThread {
 public:
  explicit TWorker(TParallelSignatureVerifier& owner) : owner_(owner) {}
  ~TWorker() override { StopAndWait(); }
  const char* ClassName() const override { return "TSignatureVerifierThread"; }

 protected:
  void BCExecute() override { owner_.ServeBatches(*this); }

 private:
  TParallelSignatureVerifier& owner_;
};

bool TSignatureCheckResult::Outcome() const {
  if (verdict == TSignatureCheckVerdict::Failed && error) std::rethrow_exception(error);
  return verdict == TSignatureCheckVerdict::Valid;
}

unsigned TParallelSignatureVerifier::DefaultThreadCount() {
  int cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(cores - 1, 1));
}

TParallelSignatureVerifier::TParallelSignatureVerifier(unsigned threadCount,
                                                       TVerifiedSignatureCache* cache)
    : threadCount_(threadCount == 0 ? DefaultThreadCount() : threadCount), cache_(cache) {
  workers_.reserve(threadCount_ - 1);
  try {
    for (unsigned i = 1; i < threadCount_; ++i) {
      workers_.push_back(std::make_unique<TWorker>(*this));
      workers_.back()->Start();
    }
  } catch (...) {
    {
      std::lock_guard guard(handOverMutex_);
      stopping_ = true;
    }
    batchPosted_.notify_all();
    workers_.clear();
    throw;
  }
}

TParallelSignatureVerifier::~TParallelSignatureVerifier() {
  {
    std::lock_guard guard(handOverMutex_);
    stopping_ = true;
  }
  batchPosted_.notify_all();
  for (auto& worker : workers_) worker->StopAndWait();
}

TSignatureCheckResult TParallelSignatureVerifier::CheckOne(const TSignatureCheck& check) const {
  TSignatureCheckResult result;
  try {
    const bool valid = cache_ != nullptr
                           ? cache_->Verify(check.publicKey, check.message, check.signature)
                           : TCrypto::ECDSAVerify(check.publicKey, check.message, check.signature);
    result.verdict = valid ? TSignatureCheckVerdict::Valid : TSignatureCheckVerdict::Invalid;
  } catch (...) {
    result.verdict = TSignatureCheckVerdict::Failed;
    result.error = std::current_exception();
  }
  return result;
}

bool TParallelSignatureVerifier::CheckNext(TBatch& batch) const {
  const size_t index = batch.next.fetch_add(1, std::memory_order_relaxed);
  if (index >= batch.checks.size()) return false;
  batch.results[index] = CheckOne(batch.checks[index]);
  batch.done[index].store(true, std::memory_order_release);
  batch.done[index].notify_all();
  return true;
}

void TParallelSignatureVerifier::WorkOn(TBatch& batch) const {
  while (CheckNext(batch)) {
  }
}

void TParallelSignatureVerifier::ServeBatches(const TDNThread& worker) {
  uint64_t served = 0;
  std::unique_lock lock(handOverMutex_);
  for (;;) {
    batchPosted_.wait(lock, [&] { return stopping_ || batchNumber_ != served; });
    if (batchNumber_ != served) {
      // Every worker takes part in every batch, so the caller knows when none still reads it.
      served = batchNumber_;
      TBatch* batch = batch_;
      lock.unlock();
      WorkOn(*batch);
      lock.lock();
      if (--workersBusy_ == 0) workersReturned_.notify_one();
      continue;
    }
    if (stopping_ || worker.Terminated()) return;
  }
}

std::vector<TSignatureCheckResult> TParallelSignatureVerifier::VerifyAll(
    const std::vector<TSignatureCheck>& checks) {
  std::vector<TSignatureCheckResult> results(checks.size());
  TBatch batch{checks, results};
  if (workers_.empty() || checks.size() < kMinParallelBatch) {
    WorkOn(batch);
    return results;
  }
  TDNLockGuard turn(batchLock_);
  Post(batch);
  WorkOn(batch);
  AwaitWorkers();
  return results;
}

void TParallelSignatureVerifier::Post(TBatch& batch) {
  {
    std::lock_guard guard(handOverMutex_);
    batch_ = &batch;
    workersBusy_ = static_cast<unsigned>(workers_.size());
    ++batchNumber_;
  }
  batchPosted_.notify_all();
}

void TParallelSignatureVerifier::AwaitWorkers() {
  std::unique_lock lock(handOverMutex_);
  workersReturned_.wait(lock, [&] { return workersBusy_ == 0; });
  batch_ = nullptr;
}

std::unique_ptr<TParallelSignatureVerifier::TRunningBatch> TParallelSignatureVerifier::Start(
    const std::vector<TSignatureCheck>& checks) {
  return std::unique_ptr<TRunningBatch>(new TRunningBatch(*this, checks));
}

TParallelSignatureVerifier::TRunningBatch::TRunningBatch(TParallelSignatureVerifier& owner,
                                                         const std::vector<TSignatureCheck>& checks)
    : owner_(owner) {
  results_.resize(checks.size());
  batch_ = std::make_unique<TBatch>(checks, results_);
  if (owner_.workers_.empty() || checks.size() < kMinParallelBatch) return;
  turn_ = std::make_unique<TDNLockGuard>(owner_.batchLock_);
  owner_.Post(*batch_);
}

TParallelSignatureVerifier::TRunningBatch::~TRunningBatch() {
  if (!turn_) return;
  // No check is handed out any more; the workers finish the ones they hold and leave.
  batch_->next.store(batch_->checks.size(), std::memory_order_relaxed);
  owner_.AwaitWorkers();
}

const TSignatureCheckResult& TParallelSignatureVerifier::TRunningBatch::Result(size_t index) {
  std::atomic<bool>& done = batch_->done[index];
  while (!done.load(std::memory_order_acquire)) {
    // Rather than wait, check the next check not taken yet (the one asked for, or one that a
    // worker would take later): a worker that the machine holds up delays only its own check.
    if (owner_.CheckNext(*batch_)) continue;
    done.wait(false, std::memory_order_acquire);
  }
  return batch_->results[index];
}

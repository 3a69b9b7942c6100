#include "core/USignatureVerifier.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/USignatureCache.h"

namespace {

// A batch of checks made beforehand.
class TCheckList : public TSignatureCheckSource {
 public:
  explicit TCheckList(const std::vector<TSignatureCheck>& checks) : checks_(checks) {}
  size_t Count() const override { return checks_.size(); }
  const TSignatureCheck* CheckAt(size_t index) override { return &checks_[index]; }

 private:
  const std::vector<TSignatureCheck>& checks_;
};

}  // namespace

// The checks of a batch are handed out in index order from one counter; each is made from the
// source by the thread that takes it, which publishes it before verifying it, so that another
// thread may verify the same check when the one holding it is held up.
struct TParallelSignatureVerifier::TBatch {
  TBatch(TSignatureCheckSource& source, std::vector<TSignatureCheckResult>& results)
      : source(source),
        count(source.Count()),
        results(results),
        done(new std::atomic<bool>[count]),
        made(new std::atomic<const TSignatureCheck*>[count]),
        reader(new std::atomic<uint8_t>[count]) {
    results.resize(count);
    for (size_t i = 0; i < count; ++i) {
      done[i].store(false, std::memory_order_relaxed);
      made[i].store(nullptr, std::memory_order_relaxed);
      reader[i].store(kMaker, std::memory_order_relaxed);
    }
  }

  // Whether the maker of check index, done verifying it, is the last to have read it.
  bool MakerReadLast(size_t index) {
    uint8_t maker = kMaker;
    return reader[index].compare_exchange_strong(maker, kMakerDone, std::memory_order_acq_rel);
  }
  // Whether this thread may read the check still being verified by its maker.
  bool TakeOver(size_t index) {
    uint8_t maker = kMaker;
    return reader[index].compare_exchange_strong(maker, kTakenOver, std::memory_order_acq_rel);
  }

  TSignatureCheckSource& source;
  const size_t count;
  std::vector<TSignatureCheckResult>& results;
  // done[i] once results[i] is written.
  std::unique_ptr<std::atomic<bool>[]> done;
  // The check made for index i, once it is made (it does not change after).
  std::unique_ptr<std::atomic<const TSignatureCheck*>[]> made;
  // Who reads made[i] last: the thread that made it, unless another one takes the check over
  // while it is verified; set once (see CheckOne and TRunningBatch::Result).
  enum TReader : uint8_t { kMaker, kMakerDone, kTakenOver };
  std::unique_ptr<std::atomic<uint8_t>[]> reader;
  // The next index to take; count once every check is taken or the batch is closed.
  std::atomic<size_t> next{0};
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
    SignalStop();
    workers_.clear();
    throw;
  }
}

TParallelSignatureVerifier::~TParallelSignatureVerifier() {
  SignalStop();
  for (auto& worker : workers_) worker->StopAndWait();
}

void TParallelSignatureVerifier::SignalStop() {
  stopping_.store(true, std::memory_order_relaxed);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_all();
}

TSignatureCheckResult TParallelSignatureVerifier::CheckOne(TBatch& batch, size_t index) const {
  const TSignatureCheck* made = nullptr;
  try {
    made = batch.source.CheckAt(index);
  } catch (...) {
    return FailedResult();
  }
  if (made == nullptr) {
    TSignatureCheckResult result;
    result.verdict = TSignatureCheckVerdict::Absent;
    return result;
  }
  batch.made[index].store(made, std::memory_order_release);
  TSignatureCheckResult result = Verify(*made);
  if (batch.MakerReadLast(index)) batch.source.Verified(index);
  return result;
}

TSignatureCheckResult TParallelSignatureVerifier::Verify(const TSignatureCheck& check) const {
  TSignatureCheckResult result;
  try {
    const bool valid = cache_ != nullptr
                           ? cache_->Verify(check.publicKey, check.message, check.signature)
                           : TCrypto::ECDSAVerify(check.publicKey, check.message, check.signature);
    result.verdict = valid ? TSignatureCheckVerdict::Valid : TSignatureCheckVerdict::Invalid;
  } catch (...) {
    return FailedResult();
  }
  return result;
}

TSignatureCheckResult TParallelSignatureVerifier::FailedResult() {
  TSignatureCheckResult result;
  result.verdict = TSignatureCheckVerdict::Failed;
  result.error = std::current_exception();
  return result;
}

bool TParallelSignatureVerifier::CheckNext(TBatch& batch) const {
  size_t index = batch.next.load(std::memory_order_relaxed);
  do {
    if (index >= batch.count) return false;
  } while (!batch.next.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
  batch.results[index] = CheckOne(batch, index);
  batch.done[index].store(true, std::memory_order_release);
  batch.done[index].notify_all();
  return true;
}

void TParallelSignatureVerifier::WorkOn(TBatch& batch) const {
  while (CheckNext(batch)) {
  }
}

void TParallelSignatureVerifier::ServeBatches(const TDNThread& worker) {
  uint32_t seen = 0;
  for (;;) {
    signal_.wait(seen, std::memory_order_acquire);
    seen = signal_.load(std::memory_order_acquire);
    TakePart();
    if (stopping_.load(std::memory_order_relaxed) || worker.Terminated()) return;
  }
}

void TParallelSignatureVerifier::TakePart() {
  // Counted in before batch_ is read (both sequentially consistent): either the caller sees
  // this worker inside, or this worker sees the batch closed.
  workersInside_.fetch_add(1);
  if (TBatch* batch = batch_.load(); batch != nullptr) WorkOn(*batch);
  if (workersInside_.fetch_sub(1) == 1) workersInside_.notify_all();
}

std::vector<TSignatureCheckResult> TParallelSignatureVerifier::VerifyAll(
    const std::vector<TSignatureCheck>& checks) {
  TCheckList source(checks);
  return VerifyAll(source);
}

std::vector<TSignatureCheckResult> TParallelSignatureVerifier::VerifyAll(
    TSignatureCheckSource& source) {
  std::vector<TSignatureCheckResult> results;
  TBatch batch{source, results};
  if (workers_.empty() || batch.count < kMinParallelBatch) {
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
  batch_.store(&batch);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_all();
}

void TParallelSignatureVerifier::AwaitWorkers() {
  batch_.store(nullptr);
  // A worker inside has claimed its checks already or claims none: once none is inside, every
  // claimed check is done and its result visible here.
  for (unsigned inside = workersInside_.load(); inside != 0; inside = workersInside_.load()) {
    workersInside_.wait(inside);
  }
}

std::unique_ptr<TParallelSignatureVerifier::TRunningBatch> TParallelSignatureVerifier::Start(
    const std::vector<TSignatureCheck>& checks) {
  auto source = std::make_unique<TCheckList>(checks);
  TSignatureCheckSource& list = *source;
  return std::unique_ptr<TRunningBatch>(new TRunningBatch(*this, list, std::move(source)));
}

std::unique_ptr<TParallelSignatureVerifier::TRunningBatch> TParallelSignatureVerifier::Start(
    TSignatureCheckSource& source) {
  return std::unique_ptr<TRunningBatch>(new TRunningBatch(*this, source, nullptr));
}

TParallelSignatureVerifier::TRunningBatch::TRunningBatch(
    TParallelSignatureVerifier& owner, TSignatureCheckSource& source,
    std::unique_ptr<TSignatureCheckSource> ownedSource)
    : owner_(owner), ownedSource_(std::move(ownedSource)) {
  batch_ = std::make_unique<TBatch>(source, results_);
  ownResults_.resize(batch_->count);
  ownDone_.assign(batch_->count, 0);
  if (owner_.workers_.empty() || batch_->count < kMinParallelBatch) return;
  turn_ = std::make_unique<TDNLockGuard>(owner_.batchLock_);
  owner_.Post(*batch_);
}

TParallelSignatureVerifier::TRunningBatch::~TRunningBatch() {
  if (!turn_) return;
  // No check is handed out any more; the workers finish the ones they hold and leave.
  batch_->next.store(batch_->count, std::memory_order_relaxed);
  owner_.AwaitWorkers();
}

const TSignatureCheckResult& TParallelSignatureVerifier::TRunningBatch::Result(size_t index) {
  if (ownDone_[index] != 0) return ownResults_[index];
  std::atomic<bool>& done = batch_->done[index];
  while (!done.load(std::memory_order_acquire)) {
    // Rather than wait, check the next check not taken yet (the one asked for, or one that a
    // worker would take later): a worker that the machine holds up delays only its own check.
    if (owner_.CheckNext(*batch_)) continue;
    // A worker holds the check. Should the machine have paused it, this thread verifies the
    // same check itself once it is made: the verdict is the same whoever gives it, and the
    // first one is taken.
    if (AwaitBriefly(done)) break;
    const TSignatureCheck* made = batch_->made[index].load(std::memory_order_acquire);
    // Not made yet, or verified and let go of: the result is coming.
    if (made == nullptr || !batch_->TakeOver(index)) continue;
    ownResults_[index] = owner_.Verify(*made);
    ownDone_[index] = 1;
    return ownResults_[index];
  }
  return batch_->results[index];
}

bool TParallelSignatureVerifier::TRunningBatch::AwaitBriefly(const std::atomic<bool>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + kHeldCheckWait;
  while (!done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// Checks a batch of ECDSA signatures on several threads at once and gives each one's outcome,
// exactly what TCrypto::ECDSAVerify would have given for it, in batch order. Owned by one
// subsystem (the block chain keeps one for its validations); any thread may call VerifyAll,
// callers take turns. The pool's workers are stopped and joined when the verifier goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UCrypto.h"
#include "core/UThread.h"

class TVerifiedSignatureCache;

// One signature to check: the signer's key as it stands, the signed bytes, the signature.
struct TSignatureCheck {
  TECDSA_Public publicKey;
  TRawBytes message;
  TECDSA_SIG signature;
};

// Absent: the batch's source had nothing to check at that index.
enum class TSignatureCheckVerdict : uint8_t { Valid, Invalid, Failed, Absent };

// The outcome of one check: Failed when the verification raised, with what it raised.
struct TSignatureCheckResult {
  TSignatureCheckVerdict verdict = TSignatureCheckVerdict::Invalid;
  std::exception_ptr error;

  // What TCrypto::ECDSAVerify returned for the check; raises again what it raised. False when
  // Absent.
  bool Outcome() const;
};

// Where the checks of a batch come from, so that whatever it takes to make a check (say the
// signed bytes of an operation) is done on the batch's threads too. Owned by the caller of the
// batch and outliving it.
class TSignatureCheckSource {
 public:
  virtual ~TSignatureCheckSource() = default;
  // The number of checks in the batch.
  virtual size_t Count() const = 0;
  // The check at index (below Count), or nullptr when there is none there (its result is
  // Absent). Called once per index, on any thread of the batch; calls for different indexes
  // run at once. What it raises is the check's outcome, as a raising verification's is.
  virtual const TSignatureCheck* CheckAt(size_t index) = 0;
  // The batch reads the check made at index no more: called once its verification ended, on the
  // thread that made it, unless another thread of the batch verifies the same check too. The
  // source may let go of what only the verification needed (memory is best freed on the thread
  // that allocated it).
  virtual void Verified(size_t /*index*/) {}
};

class TParallelSignatureVerifier {
  class TWorker;
  struct TBatch;

 public:
  // Batches shorter than this are checked on the calling thread alone.
  static constexpr size_t kMinParallelBatch = 16;

  // All cores of the process's CPU set but one, at least 1.
  static unsigned DefaultThreadCount();

  // threadCount threads check each batch (the calling thread and threadCount - 1 workers;
  // 0 means DefaultThreadCount()). With a cache, known triples are not checked again and newly
  // verified ones are remembered; the cache must outlive the verifier. Raises Exception when a
  // worker cannot be started.
  explicit TParallelSignatureVerifier(unsigned threadCount = 0,
                                      TVerifiedSignatureCache* cache = nullptr);
  ~TParallelSignatureVerifier();
  TParallelSignatureVerifier(const TParallelSignatureVerifier&) = delete;
  TParallelSignatureVerifier& operator=(const TParallelSignatureVerifier&) = delete;

  unsigned ThreadCount() const { return threadCount_; }

  // One result per check, in the order of checks. Never raises for a check: its exception is
  // in its result.
  std::vector<TSignatureCheckResult> VerifyAll(const std::vector<TSignatureCheck>& checks);
  std::vector<TSignatureCheckResult> VerifyAll(TSignatureCheckSource& source);

  // A batch being checked on the pool while its caller goes on and takes the results in order,
  // so that the caller's own work overlaps the checks. It holds the pool's turn until it is
  // destroyed, which stops handing out checks and waits for the workers; it is used and
  // destroyed on the thread that started it, and the checks must outlive it.
  class TRunningBatch {
   public:
    ~TRunningBatch();
    TRunningBatch(const TRunningBatch&) = delete;
    TRunningBatch& operator=(const TRunningBatch&) = delete;

    // The result of check index (below the number of checks), once it is there. Until then
    // the caller checks the next checks that no worker has taken yet, and then the one asked
    // for itself when the worker holding it has made it but not given its result within
    // kHeldCheckWait.
    const TSignatureCheckResult& Result(size_t index);

   private:
    friend class TParallelSignatureVerifier;
    TRunningBatch(TParallelSignatureVerifier& owner, TSignatureCheckSource& source,
                  std::unique_ptr<TSignatureCheckSource> ownedSource);

    // Whether done is set within kHeldCheckWait.
    static bool AwaitBriefly(const std::atomic<bool>& done);

    TParallelSignatureVerifier& owner_;
    std::unique_ptr<TSignatureCheckSource> ownedSource_;  // when made from a list of checks
    std::vector<TSignatureCheckResult> results_;
    // Results of checks a worker held too long, checked again by the caller.
    std::vector<TSignatureCheckResult> ownResults_;
    std::vector<char> ownDone_;
    std::unique_ptr<TBatch> batch_;
    std::unique_ptr<TDNLockGuard> turn_;  // set while the workers take part
  };
  // How long the caller of a running batch waits for a check a worker holds before it checks
  // it itself: several verifications' time, far below the time the machine pauses a thread.
  static constexpr std::chrono::microseconds kHeldCheckWait{200};

  // Starts the checks; a batch shorter than kMinParallelBatch, or a verifier without workers,
  // is checked on the caller as Result asks. The workers make the checks, look each up in the
  // cache if there is one, and verify the others.
  std::unique_ptr<TRunningBatch> Start(const std::vector<TSignatureCheck>& checks);
  // The same with the checks made on the batch's threads as they are taken; the source must
  // outlive the running batch.
  std::unique_ptr<TRunningBatch> Start(TSignatureCheckSource& source);

 private:
  // Checks items of the batch until none is left.
  void WorkOn(TBatch& batch) const;
  // Claims the next item of the batch and checks it; false when none is left.
  bool CheckNext(TBatch& batch) const;
  // Opens the batch to the workers and wakes them.
  void Post(TBatch& batch);
  // Closes the batch posted last and waits until no worker is inside it.
  void AwaitWorkers();
  // A worker's part in the batch open now, if any.
  void TakePart();
  // Tells the workers to stop.
  void SignalStop();
  // Makes the check at index from the batch's source, publishes it and verifies it.
  TSignatureCheckResult CheckOne(TBatch& batch, size_t index) const;
  // Verifies a check made already, through the cache if there is one.
  TSignatureCheckResult Verify(const TSignatureCheck& check) const;
  // Failed with the exception being handled.
  static TSignatureCheckResult FailedResult();
  // The body of a worker: waits for batches and works on them until told to terminate.
  void ServeBatches(const TDNThread& worker);

  const unsigned threadCount_;
  TVerifiedSignatureCache* const cache_;
  // Callers take turns: one batch at a time runs on the pool.
  TDNCriticalSection batchLock_{"TParallelSignatureVerifier_Batch"};
  // The hand-over of a batch, lock-free so that the workers wake at once, not one by one:
  // signal_ moves on for each batch posted and for the stop. batch_ is the batch open to the
  // workers (set before the signal, nullptr once closed); a worker counts itself in
  // workersInside_ before it looks at batch_, so that the caller, having closed the batch,
  // waits only for the workers inside it, never for one the machine has not run yet.
  std::atomic<uint32_t> signal_{0};
  std::atomic<TBatch*> batch_{nullptr};
  std::atomic<unsigned> workersInside_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<TWorker>> workers_;  // last member: joined before the rest goes
};

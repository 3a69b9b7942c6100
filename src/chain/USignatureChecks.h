// TSharedSignatureChecks: the process's signature checking, shared by every subsystem. It holds
// one bounded cache of verified (key, message, signature) triples, which every operation's
// signature check consults and fills (so an operation verified when it entered the pending pool
// is not verified again inside a block), and one pool of verifier threads on which a block's
// signatures are checked together. The cache lives as long as the process; the pool is made on
// the first batch that needs it and joined by Shutdown (the node calls it when it stops) or at
// exit. Class-level only; every member may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/USignatureCache.h"
#include "core/USignatureVerifier.h"
#include "core/UThread.h"

class TSharedSignatureChecks {
 public:
  TSharedSignatureChecks() = delete;

  // The process's cache of verified triples; never destroyed, so that a thread may still verify
  // while the process exits.
  static TVerifiedSignatureCache& Cache();

  // The threads that check one batch: as set, else
  // TParallelSignatureVerifier::DefaultThreadCount().
  static unsigned ThreadCount();
  // 0 restores the default. A pool of another size is joined and replaced at the next batch.
  static void SetThreadCount(unsigned threadCount);

  // Whether a batch of that many checks is spread over threads (more than one thread set and
  // at least TParallelSignatureVerifier::kMinParallelBatch checks); smaller ones stay on the
  // calling thread.
  static bool RunsInParallel(size_t checkCount);

  // One result per check, in order, each what TCrypto::ECDSAVerify gives (or raises) for it,
  // through the cache. Batches that do not run in parallel are checked on the calling thread
  // without a pool. Callers take turns on the pool.
  static std::vector<TSignatureCheckResult> VerifyAll(const std::vector<TSignatureCheck>& checks);

  // A batch checked on the shared pool while its caller takes the results in order, so that
  // the caller's own work overlaps the checks (see TParallelSignatureVerifier::TRunningBatch).
  // It keeps the pool to itself until it is destroyed, on the thread that started it; batches
  // that do not run in parallel are checked on the caller as Result asks.
  class TRunningChecks {
   public:
    TRunningChecks(const TRunningChecks&) = delete;
    TRunningChecks& operator=(const TRunningChecks&) = delete;
    ~TRunningChecks();

    // The result of check index, once it is there.
    const TSignatureCheckResult& Result(size_t index) { return batch_->Result(index); }

   private:
    friend class TSharedSignatureChecks;
    TRunningChecks() = default;

    std::unique_ptr<TDNLockGuard> poolTurn_;  // held while the batch runs on the pool
    std::unique_ptr<TParallelSignatureVerifier::TRunningBatch> batch_;  // goes first
  };
  // Starts checking, the checks made on the batch's threads as they are taken (see
  // TSignatureCheckSource); the source must outlive the running batch.
  static std::unique_ptr<TRunningChecks> Start(TSignatureCheckSource& source);

  // Stops and joins the pool's threads (after the batch in progress); a later batch makes a new
  // pool. Called by the node when it stops, and at exit.
  static void Shutdown();
  // Whether the pool's threads are running.
  static bool PoolRunning();
};

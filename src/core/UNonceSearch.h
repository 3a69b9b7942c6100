// TNonceSearch: finds a nonce whose proof of work meets a target, on several hashing threads
// with the widened hashing of USha256Nonces. The threads take slices of the nonce range in
// order, so the answer is the lowest nonce of the range that meets the target, whatever the
// thread count. Owned by its caller; one Run at a time, which blocks the calling thread; Stop
// and Hashes may be called from any thread meanwhile. The hashing threads are joined before Run
// returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/USha256Nonces.h"
#include "core/UThread.h"

// The processors this process may run on (its affinity mask), at least 1.
int AffinityProcessorCount();

struct TNonceSearchResult {
  uint32_t nonce = 0;
  // The 32-byte double SHA-256 of the digest with that nonce.
  TRawBytes proofOfWork;
  // Nonces hashed by all threads together.
  uint64_t hashes = 0;
};

class TNonceSearch {
 public:
  // The proof-of-work digest part1 + payload + part3 (as TTavrokProtocol builds the parts),
  // followed by the timestamp and the nonce; target: 32 bytes, big-endian.
  TNonceSearch(const TRawBytes& part1, const TRawBytes& payload, const TRawBytes& part3,
               uint32_t timestamp, TRawBytes target);
  // The digest of a header and the target of its compact target.
  static TNonceSearch ForHeader(const TOperationBlock& header);

  // 0 (the default) for every processor of AffinityProcessorCount.
  void SetThreads(int threads) { threads_ = threads; }
  // The nonces first..last, both included (the default is every nonce).
  void SetNonceRange(uint32_t first, uint32_t last);
  // nullptr (the default) for Sha256DefaultNonceKernel.
  void SetKernel(const TSha256NonceKernel* kernel) { kernel_ = kernel; }

  // Searches until the lowest nonce of the range that meets the target is known, the range is
  // exhausted or Stop is called. True with the nonce and its proof of work when found; false
  // with an empty error when none meets the target or the search was stopped, or with the
  // error's text when the input is unusable or a hashing thread failed.
  bool Run(TNonceSearchResult& result, std::string& error);
  // Ends a running search soon (between slices) and makes every later Run return false at once.
  void Stop() { stopped_.store(true); }
  bool Stopped() const { return stopped_.load(); }
  // Nonces hashed so far by the running or last search.
  uint64_t Hashes() const { return hashes_.load(); }

  // Mines a header on threads (0: every processor): searches every nonce at the header's
  // timestamp, moving on to the next timestamp when none meets the target (at the easiest
  // production target a whole range misses with a chance of about e^-128); sets nonce,
  // timestamp and proof_of_work. False with the error's text when the search fails.
  static bool MineHeader(TOperationBlock& header, int threads, std::string& error);

 private:
  friend class TNonceSearchThread;
  // What one hashing thread does: slices until none is left that could still hold the answer.
  void SearchSlices(const TSha256NonceHasher& hasher, const TDNThread& worker);
  bool Ending(const TDNThread& worker) const {
    return stopped_.load() || failed_.load() || worker.Terminated();
  }

  TRawBytes message_;
  TRawBytes target_;
  int threads_ = 0;
  uint32_t first_ = 0;
  uint64_t count_ = uint64_t{1} << 32;
  const TSha256NonceKernel* kernel_ = nullptr;
  TSha256HashState targetWords_{};

  std::atomic<bool> stopped_{false};
  // A hashing thread failed during this run.
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> hashes_{0};
  std::atomic<uint64_t> nextSlice_{0};
  // The lowest slice known to hold a hit; slices above it are not searched.
  std::atomic<uint64_t> hitSlice_{UINT64_MAX};
  // Guards the four fields below; nothing else is locked inside it.
  TDNCriticalSection resultLock_{"TNonceSearch_Result"};
  bool found_ = false;
  uint32_t foundNonce_ = 0;
  TSha256HashState foundProof_{};
  std::string threadError_;
};

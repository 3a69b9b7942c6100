/*
 * Splits a nonce range into slices that several threads take from a shared counter. Run resets the
 * shared state, starts the threads, joins them and only then reads the result; each thread spends
 * its life in SearchSlices, which records a hit under resultLock_ and lowers hitSlice_ so that
 * later slices are skipped. MineHeader repeats this with a new search for each timestamp.
 */
#include "core/UNonceSearch.h"

#include <sched.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "core/UTavrokProtocol.h"

namespace {

// Nonces per slice: a few milliseconds of one thread, so that a stop or a hit ends the others
// soon while taking a slice stays rare.
constexpr uint64_t kSliceNonces = uint64_t{1} << 16;

}  // namespace

// One hashing thread of a search; it reads the search, which outlives it (Run joins it).
class TNonceSearchThread : public TDNThread {
 public:
  TNonceSearchThread(TNonceSearch& search, const TSha256NonceHasher& hasher)
      : search_(search), hasher_(hasher) {}
  // Waits here, while hasher_ still exists, because BCExecute uses it.
  ~TNonceSearchThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TNonceSearchThread"; }

 protected:
  void BCExecute() override {
    SetDebugStep("Hashing");
    search_.SearchSlices(hasher_, *this);
  }

 private:
  TNonceSearch& search_;
  const TSha256NonceHasher hasher_;
};

int AffinityProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  // The call fails when the system's mask does not fit cpu_set_t; the hardware count then stands
  // in, and that may itself be 0 when unknown.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return count > 0 ? count : 1;
}

TNonceSearch::TNonceSearch(const TRawBytes& part1, const TRawBytes& payload, const TRawBytes& part3,
                           uint32_t timestamp, TRawBytes target)
    : message_(part1 + payload + part3), target_(std::move(target)) {
  AppendUInt32(message_, timestamp);
  // Holds the place of the nonce, the last four bytes of the digest.
  AppendUInt32(message_, 0);
}

TNonceSearch TNonceSearch::ForHeader(const TOperationBlock& header) {
  return TNonceSearch(TTavrokProtocol::PowDigestPart1(header), header.block_payload,
                      TTavrokProtocol::PowDigestPart3(header), header.timestamp,
                      TTavrokProtocol::TargetFromCompact(header.compact_target));
}

void TNonceSearch::SetNonceRange(uint32_t first, uint32_t last) {
  first_ = first;
  // Counted in 64 bits because the full range has 2^32 nonces, one more than 32 bits can hold.
  // 10..19 gives 10; a reversed range gives 0, and Run then finds nothing.
  count_ = first <= last ? uint64_t{last} - first + 1 : 0;
}

bool TNonceSearch::Run(TNonceSearchResult& result, std::string& error) {
  error.clear();
  result = TNonceSearchResult();
  if (target_.size() != 32) {
    error = "The target has " + std::to_string(target_.size()) + " bytes, not 32";
    return false;
  }
  targetWords_ = Sha256WordsFromRaw(target_);
  hashes_.store(0);
  nextSlice_.store(0);
  hitSlice_.store(UINT64_MAX);
  failed_.store(false);
  found_ = false;
  threadError_.clear();
  // stopped_ is not among the values reset above, so a Stop made before Run still counts.
  if (stopped_.load() || count_ == 0) return false;

  const TSha256NonceHasher hasher(message_, kernel_);
  // Rounded up: 65537 nonces make two slices, the second with a single nonce.
  const uint64_t slices = (count_ + kSliceNonces - 1) / kSliceNonces;
  const uint64_t wanted = threads_ > 0 ? static_cast<uint64_t>(threads_)
                                       : static_cast<uint64_t>(AffinityProcessorCount());
  std::vector<std::unique_ptr<TNonceSearchThread>> threads;
  try {
    for (uint64_t i = 0; i < wanted && i < slices; ++i) {
      threads.push_back(std::make_unique<TNonceSearchThread>(*this, hasher));
      threads.back()->Start();
    }
  } catch (...) {
    // The threads already running end at their next slice and are joined on the way out.
    failed_.store(true);
    throw;
  }
  for (const auto& thread : threads) thread->WaitFor();

  result.hashes = hashes_.load();
  TDNLockGuard guard(resultLock_);
  if (failed_.load()) {
    error = threadError_;
    return false;
  }
  // A hit is discarded after a stop, since lower slices may not have been searched to their end
  // and it might not be the lowest.
  if (stopped_.load() || !found_) return false;
  result.nonce = foundNonce_;
  result.proofOfWork = Sha256ToRaw(foundProof_);
  return true;
}

void TNonceSearch::SearchSlices(const TSha256NonceHasher& hasher, const TDNThread& worker) {
  try {
    const uint64_t slices = (count_ + kSliceNonces - 1) / kSliceNonces;
    while (!Ending(worker)) {
      const uint64_t slice = nextSlice_.fetch_add(1);
      // Slices are taken in order: once one above a hit is taken, every lower one is taken.
      if (slice >= slices || slice > hitSlice_.load()) break;
      const uint64_t offset = slice * kSliceNonces;
      const uint64_t count = std::min(kSliceNonces, count_ - offset);
      // The offset stays below 2^32, so the cast loses nothing. With first_ 100, slice 2 starts at
      // 100 + 131072 = 131172.
      const uint32_t start = first_ + static_cast<uint32_t>(offset);
      uint32_t nonce = 0;
      TSha256HashState proof;
      if (!hasher.FindNonce(start, count, targetWords_, nonce, proof)) {
        hashes_.fetch_add(count);
        continue;
      }
      hashes_.fetch_add(uint64_t{nonce - start} + 1);
      TDNLockGuard guard(resultLock_);
      // Threads can hit out of order: after a hit in slice 5, one still working on slice 3 may
      // replace it, but a hit in slice 6 is ignored.
      if (!found_ || slice < hitSlice_.load()) {
        found_ = true;
        foundNonce_ = nonce;
        foundProof_ = proof;
        hitSlice_.store(slice);
      }
      // Any slice this thread could take next lies above its own hit.
      break;
    }
  } catch (const std::exception& e) {
    TDNLockGuard guard(resultLock_);
    threadError_ = std::string("Nonce search failed: ") + e.what();
    // Set after the text is stored; the other threads see it before their next slice and end.
    failed_.store(true);
  } catch (...) {
    TDNLockGuard guard(resultLock_);
    threadError_ = "Nonce search failed";
    failed_.store(true);
  }
}

bool TNonceSearch::MineHeader(TOperationBlock& header, int threads, std::string& error) {
  for (;;) {
    TNonceSearch search = ForHeader(header);
    search.SetThreads(threads);
    TNonceSearchResult result;
    if (search.Run(result, error)) {
      header.nonce = result.nonce;
      header.proof_of_work = result.proofOfWork;
      return true;
    }
    // Nobody else can stop this local search, so an empty error means that no nonce met the
    // target. On a failure the header may already carry a later timestamp, but its nonce and proof
    // are unchanged.
    if (!error.empty()) return false;
    ++header.timestamp;
  }
}

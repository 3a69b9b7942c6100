// Validating a block of 1000 transfers with its signatures checked on the shared pool, each
// figure a ratio taken in one run: one thread next to 1000 direct libsecp256k1 verifications of
// the same sign buffers, and N threads next to one thread. Beside each N-thread ratio stands the
// machine's ceiling measured in the same passes (the same verifications on N plain threads that
// share nothing, against one plain thread) and the block's ratio as a share of that ceiling: what
// the code can still win on this machine. Passes alternate so that other work on the machine
// weighs on both sides alike; the best pass of each side is compared (and the mean too). Every
// validation starts with an empty signature cache, but for the warm figure, where every signature
// was verified before (as when the operations came through the pending pool). Each validation is
// of the block as a node receives it, loaded afresh from its network form. On the easy test
// network, so the block is mined in a few tries.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain/UBankBase.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "chain/USignatureChecks.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr uint32_t kOperations = 1000;
// Enough blocks that accounts 0 .. 5 x kOperations are old enough to operate.
constexpr uint32_t kBlocks = kOperations + 20;

class TBenchBank : public TDNBankBase {
 public:
  ~TBenchBank() override { DetachBlocks(); }
  TDNSafeBox& SafeBox() override { return safeBox_; }
  const TDNSafeBox& SafeBox() const override { return safeBox_; }

 private:
  TDNSafeBox safeBox_;
};

void PutPadded(const TRawBytes& bytes, uint8_t* out) {
  std::copy(bytes.begin(), bytes.end(), out + 32 - bytes.size());
}

struct TFixture {
  TBenchBank bank;
  TECPrivateKey key;
  std::unique_ptr<TDNOperationsComp> block;
  // The same signatures as a caller of libsecp256k1 holds them.
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::array<uint8_t, 65> uncompressedKey{};
  std::vector<std::array<uint8_t, 64>> compactSignatures;
  std::vector<std::array<uint8_t, 32>> digests;
  // The block's signatures as the pool checks them.
  std::vector<TSignatureCheck> checks;
  TRawBytes networkForm;

  TFixture() {
    TNetworkProfile::Select(TNetworkProfile::Test());
    RegisterOperationTypes();
    key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
    TDNSafeBox& safeBox = bank.SafeBox();
    for (uint32_t b = 0; b < kBlocks; ++b) {
      TOperationBlock h;
      h.block = safeBox.BlocksCount();
      h.account_key = key.GetPublicKey();
      h.reward = TTavrokProtocol::BlockReward(h.block);
      h.protocol_version = 1;
      h.protocol_available = 2;
      h.timestamp = 1796083200 + h.block * TargetBlockSeconds;
      h.compact_target = safeBox.NextBlockCompactTarget(false);
      h.initial_safe_box_hash = safeBox.SafeBoxHash();
      h.operations_hash = TCrypto::Sha256(TRawBytes());
      h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
      safeBox.AddBlock(h);
    }
    const TECDSA_Public publicKey = key.GetPublicKey();
    uncompressedKey[0] = 0x04;
    PutPadded(publicKey.x, uncompressedKey.data() + 1);
    PutPadded(publicKey.y, uncompressedKey.data() + 33);
    block = std::make_unique<TDNOperationsComp>(&bank);
    block->SetAccountKey(publicKey);
    TOperationsHashTree tree;
    for (uint32_t i = 0; i < kOperations; ++i) {
      TOpTransaction transfer(5 * i, 1, 5 * i + 1, key, 1000, 1, "bench payload");
      tree.AddOperation(transfer);
      TOperationSignatureInputs inputs;
      transfer.SignatureInputs(inputs);
      checks.push_back({publicKey, inputs.signBuffer, inputs.signature});
      std::array<uint8_t, 64> compact{};
      PutPadded(inputs.signature.r, compact.data());
      PutPadded(inputs.signature.s, compact.data() + 32);
      compactSignatures.push_back(compact);
      // ECDSA reads the first 32 bytes of the sign buffer as the digest.
      std::array<uint8_t, 32> digest{};
      const TRawBytes head = inputs.signBuffer.substr(0, 32);
      PutPadded(head, digest.data());
      digests.push_back(digest);
    }
    std::string errors;
    if (block->AddOperations(tree, errors) != static_cast<int>(kOperations))
      throw std::runtime_error(errors);
    const TRawBytes target =
        TTavrokProtocol::TargetFromCompact(block->OperationBlock().compact_target);
    uint32_t nonce = 0;
    do {
      block->SetNOnce(nonce++);
    } while (block->OperationBlock().proof_of_work > target);
    if (!block->ValidateBlock(errors)) throw std::runtime_error(errors);
    if (!VerifyDirectly()) throw std::runtime_error("a signature did not verify directly");
    TMemoryStream stream;
    block->SaveNetworkForm(false, stream);
    networkForm = stream.Bytes();
  }

  // The block as a node receives it from a peer: loaded, its operations not applied yet.
  std::unique_ptr<TDNOperationsComp> Received() {
    auto received = std::make_unique<TDNOperationsComp>(&bank);
    TMemoryStream stream(networkForm);
    std::string errors;
    if (!received->LoadNetworkForm(stream, errors)) throw std::runtime_error(errors);
    return received;
  }
  ~TFixture() { secp256k1_context_destroy(context); }

  // What any caller holding key and signature as bytes does: parse, normalise s, verify.
  bool VerifyDirectly() const { return VerifyDirectly(context, 0, kOperations); }
  // The verifications begin .. end on the context given.
  bool VerifyDirectly(const secp256k1_context* on, size_t begin, size_t end) const {
    bool all = true;
    for (size_t i = begin; i < end; ++i) {
      secp256k1_pubkey parsedKey;
      secp256k1_ecdsa_signature signature;
      all &= secp256k1_ec_pubkey_parse(on, &parsedKey, uncompressedKey.data(), 65) == 1 &&
             secp256k1_ecdsa_signature_parse_compact(on, &signature, compactSignatures[i].data()) ==
                 1 &&
             (secp256k1_ecdsa_signature_normalize(on, &signature, &signature), true) &&
             secp256k1_ecdsa_verify(on, &signature, digests[i].data(), &parsedKey) == 1;
    }
    return all;
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// The block's verifications on threads plain threads sharing nothing: each has its own context
// and its own contiguous share, and they are running (spinning) before the clock starts, so
// that the time is the machine's alone: neither thread start nor wake-up is in it.
class TPlainThreads {
 public:
  explicit TPlainThreads(unsigned threads) : threads_(threads) {}

  // Seconds from the start signal until the last thread is done; false in ok when a
  // verification failed.
  double Run(bool& ok) {
    TFixture& f = Fixture();
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::chrono::steady_clock::time_point> ends(threads_);
    std::vector<char> valid(threads_, 0);
    std::vector<std::thread> pool;
    pool.reserve(threads_);
    for (unsigned t = 0; t < threads_; ++t) {
      pool.emplace_back([&, t] {
        secp256k1_context* own = secp256k1_context_clone(f.context);
        const size_t begin = kOperations * t / threads_;
        const size_t end = kOperations * (t + 1) / threads_;
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        valid[t] = f.VerifyDirectly(own, begin, end) ? 1 : 0;
        ends[t] = std::chrono::steady_clock::now();
        secp256k1_context_destroy(own);
      });
    }
    while (ready.load() != threads_) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (auto& thread : pool) thread.join();
    ok = std::all_of(valid.begin(), valid.end(), [](char v) { return v == 1; });
    return std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) - start)
        .count();
  }

 private:
  const unsigned threads_;
};

// The best and the total time of one side's passes.
struct TSide {
  double best = std::numeric_limits<double>::max();
  double total = 0;
  size_t passes = 0;

  bool Time(const std::function<bool()>& pass) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = pass();
    Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return ok;
  }
  void Add(double seconds) {
    best = std::min(best, seconds);
    total += seconds;
    ++passes;
  }
  double Mean() const { return passes == 0 ? 0 : total / double(passes); }
};

// Validation of the block as received on threads threads, the cache emptied first unless warm
// (untimed, as are loading the block and freeing it).
bool ValidateOn(unsigned threads, bool warm, TSide& side) {
  TFixture& f = Fixture();
  TSharedSignatureChecks::SetThreadCount(threads);
  if (!warm) TSharedSignatureChecks::Cache().Clear();
  const std::unique_ptr<TDNOperationsComp> block = f.Received();
  return side.Time([&] {
    std::string errors;
    return block->ValidateBlock(errors);
  });
}

// The block's signatures alone on the shared pool of threads threads, the cache emptied first.
bool VerifySignaturesOn(unsigned threads, TSide& side) {
  TFixture& f = Fixture();
  TSharedSignatureChecks::SetThreadCount(threads);
  TSharedSignatureChecks::Cache().Clear();
  return side.Time([&] {
    bool all = true;
    for (const TSignatureCheckResult& result : TSharedSignatureChecks::VerifyAll(f.checks))
      all &= result.verdict == TSignatureCheckVerdict::Valid;
    return all;
  });
}

// The same verifications on threads plain threads (see TPlainThreads), timed as one pass.
bool VerifyOnPlainThreads(unsigned threads, TSide& side) {
  bool ok = false;
  side.Add(TPlainThreads(threads).Run(ok));
  return ok;
}

struct TRatio {
  std::string label;
  double bestA = 0;  // seconds per pass of the measured side
  double bestB = 0;  // of the side it is compared with
  double meanA = 0;
  double meanB = 0;
  double target = 0;
  // For a ratio of N threads to one: the plain threads' ratio of the same passes (0: none).
  double ceilingBest = 0;
  double ceilingMean = 0;
};
std::vector<TRatio>& Ratios() {
  static std::vector<TRatio> ratios;
  return ratios;
}

void Record(const std::string& label, const TSide& a, const TSide& b, double target,
            benchmark::State& state) {
  Ratios().push_back({label, a.best, b.best, a.Mean(), b.Mean(), target});
  state.counters["best_ms"] = a.best * 1e3;
  state.counters["other_best_ms"] = b.best * 1e3;
  state.counters["ratio_best"] = b.best / a.best;
  state.counters["ratio_mean"] = b.Mean() / a.Mean();
}

void Fail(benchmark::State& state) {
  state.SkipWithError("the block did not validate");
}

// One thread (or a warm cache) next to 1000 direct verifications.
void ValidateVsDirect(benchmark::State& state, bool warm) {
  TFixture& f = Fixture();
  TSide validate;
  TSide direct;
  if (warm) {
    TSide warmUp;
    ValidateOn(1, false, warmUp);
  }
  size_t pass = 0;
  for (auto _ : state) {
    const bool validateFirst = pass++ % 2 == 0;
    bool ok = true;
    if (validateFirst) ok &= ValidateOn(1, warm, validate);
    ok &= direct.Time([&] { return f.VerifyDirectly(); });
    if (!validateFirst) ok &= ValidateOn(1, warm, validate);
    if (!ok) return Fail(state);
  }
  Record(warm ? "warm cache, 1 thread / 1000 direct verifications"
              : "1 thread / 1000 direct libsecp256k1 verifications",
         validate, direct, warm ? 0 : 0.8, state);
}

void OneThreadVsDirect(benchmark::State& state) {
  ValidateVsDirect(state, false);
}
void WarmCacheVsDirect(benchmark::State& state) {
  ValidateVsDirect(state, true);
}

void NThreadsVsOne(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  TSide many;
  TSide one;
  // The same signatures without the block, in the same passes: what the pool gives now.
  TSide signaturesOnMany;
  TSide signaturesOnOne;
  // And on plain threads: what the machine gives now.
  TSide plainMany;
  TSide plainOne;
  // The block once every signature is known (the checks just made filled the cache), on N
  // threads and on one: what is not verification, which more threads must not make slower.
  TSide knownMany;
  TSide knownOne;
  size_t pass = 0;
  for (auto _ : state) {
    const bool manyFirst = pass++ % 2 == 0;
    bool ok = true;
    if (manyFirst) ok &= ValidateOn(threads, false, many);
    ok &= ValidateOn(1, false, one);
    if (!manyFirst) ok &= ValidateOn(threads, false, many);
    ok &= VerifySignaturesOn(threads, signaturesOnMany);
    ok &= VerifySignaturesOn(1, signaturesOnOne);
    if (manyFirst) ok &= ValidateOn(threads, true, knownMany);
    ok &= ValidateOn(1, true, knownOne);
    if (!manyFirst) ok &= ValidateOn(threads, true, knownMany);
    ok &= VerifyOnPlainThreads(threads, plainMany);
    ok &= VerifyOnPlainThreads(1, plainOne);
    if (!ok) return Fail(state);
  }
  const double ceilingBest = plainOne.best / plainMany.best;
  const double ceilingMean = plainOne.Mean() / plainMany.Mean();
  const std::string n = std::to_string(threads);
  Record(n + " threads / 1 thread", many, one, 0.7 * threads, state);
  Ratios().back().ceilingBest = ceilingBest;
  Ratios().back().ceilingMean = ceilingMean;
  state.counters["ceiling_best"] = ceilingBest;
  state.counters["of_ceiling_best"] = one.best / many.best / ceilingBest;
  Ratios().push_back({"  the signatures alone, " + n + " threads / 1 thread", signaturesOnMany.best,
                      signaturesOnOne.best, signaturesOnMany.Mean(), signaturesOnOne.Mean(), 0,
                      ceilingBest, ceilingMean});
  Ratios().push_back({"  the ceiling: " + n + " plain threads / 1 plain thread", plainMany.best,
                      plainOne.best, plainMany.Mean(), plainOne.Mean(), 0});
  Ratios().push_back({"  every signature known, " + n + " threads / 1 thread", knownMany.best,
                      knownOne.best, knownMany.Mean(), knownOne.Mean(), 0});
}

std::vector<int> ThreadCounts() {
  const int cores = static_cast<int>(TParallelSignatureVerifier::DefaultThreadCount()) + 1;
  std::vector<int> counts;
  for (int n = 2; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores - 1);
  counts.push_back(cores);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

void PrintRatios() {
  std::printf(
      "\nbest passes (mean passes), ratio = other side's time / this side's time;\n"
      "of ceiling = the ratio / the plain threads' ratio of the same passes\n");
  for (const TRatio& r : Ratios()) {
    std::printf("  %-54s %7.2f ms vs %7.2f ms: %6.3f (mean %6.3f)", r.label.c_str(), r.bestA * 1e3,
                r.bestB * 1e3, r.bestB / r.bestA, r.meanB / r.meanA);
    if (r.target > 0) std::printf("  target %.2f", r.target);
    if (r.ceilingBest > 0) {
      std::printf("  of ceiling %.2f (mean %.2f)", r.bestB / r.bestA / r.ceilingBest,
                  r.meanB / r.meanA / r.ceilingMean);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Fixture();
  benchmark::RegisterBenchmark("OneThreadVsDirect", OneThreadVsDirect)
      ->Iterations(30)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("WarmCacheVsDirect", WarmCacheVsDirect)
      ->Iterations(30)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  auto* parallel = benchmark::RegisterBenchmark("NThreadsVsOne", NThreadsVsOne);
  for (const int n : ThreadCounts()) parallel->Arg(n);
  parallel->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  TSharedSignatureChecks::Shutdown();
  benchmark::Shutdown();
  return 0;
}

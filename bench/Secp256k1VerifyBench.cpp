// secp256k1 signature verification: TCrypto::ECDSAVerify next to libsecp256k1 called directly
// and to libcrypto's own verification, and a 1000-signature batch on N threads next to one
// thread (and next to as many plain threads calling libsecp256k1). The summary at the end gives
// each ratio.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/UCrypto.h"
#include "core/USignatureVerifier.h"

namespace {

// Times different ways of verifying one fixed set of signed messages and turns the timings into
// ratios. The set is built once, on the first call to Signatures(), and only read afterwards, so
// benchmarks and plain threads share it without locks. The single-call benchmarks verify one
// signature per iteration and report a rate, while the paired and parallel ones time whole passes
// themselves and leave results in named counters. The reporter collects rates and counters by name
// during the run, and main prints the ratios once the run has ended.
constexpr size_t kSignatures = 1000;

// kSignatures signatures, each by its own key, with the same triples ready for libsecp256k1.
struct TSignatureSet {
  // The vectors run in parallel: index i is the same key, message and signature in each of them,
  // so they must be filled together and never reordered singly.
  std::vector<TSignatureCheck> checks;
  std::vector<std::array<uint8_t, 65>> uncompressedKeys;
  std::vector<std::array<uint8_t, 64>> compactSignatures;
  std::vector<std::array<uint8_t, 32>> digests;
  std::vector<secp256k1_pubkey> parsedKeys;
  std::vector<secp256k1_ecdsa_signature> parsedSignatures;
  // Owned by the set and destroyed with it. The benchmarks take the set by reference, so there is
  // a single owner.
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);

  TSignatureSet() {
    for (size_t i = 0; i < kSignatures; ++i) {
      TECPrivateKey key;
      key.GenerateRandomPrivateKey(714);
      TSignatureCheck check;
      check.publicKey = key.GetPublicKey();
      check.message = TCrypto::Sha256(TRawBytes("operation " + std::to_string(i)));
      check.signature = TCrypto::ECDSASign(key, check.message);
      // Layout the parser expects: the prefix byte 0x04, x in bytes 1 to 32 and y in bytes 33 to
      // 64.
      std::array<uint8_t, 65> uncompressed{};
      uncompressed[0] = 0x04;
      PutPadded(check.publicKey.x, uncompressed.data() + 1);
      PutPadded(check.publicKey.y, uncompressed.data() + 33);
      std::array<uint8_t, 64> compact{};
      PutPadded(check.signature.r, compact.data());
      PutPadded(check.signature.s, compact.data() + 32);
      std::array<uint8_t, 32> digest{};
      PutPadded(check.message, digest.data());
      secp256k1_pubkey parsedKey;
      secp256k1_ecdsa_signature parsedSignature;
      // Both parsers return 1 on success. A refusal ends the program, because the ratios mean
      // nothing unless both libraries work on the same signatures.
      if (secp256k1_ec_pubkey_parse(context, &parsedKey, uncompressed.data(), 65) != 1 ||
          secp256k1_ecdsa_signature_parse_compact(context, &parsedSignature, compact.data()) != 1) {
        std::fprintf(stderr, "libsecp256k1 refused a key or signature of libcrypto\n");
        std::abort();
      }
      // libsecp256k1 verifies only signatures whose s is in the lower half of the group order, and
      // the signer may give either half. This replaces a high s by its equally valid negative. The
      // bytes in compactSignatures keep the s as signed, so whoever parses them has to normalise
      // again.
      secp256k1_ecdsa_signature_normalize(context, &parsedSignature, &parsedSignature);
      // The move comes last, as the conversions above still read from check.
      checks.push_back(std::move(check));
      uncompressedKeys.push_back(uncompressed);
      compactSignatures.push_back(compact);
      digests.push_back(digest);
      parsedKeys.push_back(parsedKey);
      parsedSignatures.push_back(parsedSignature);
    }
  }
  ~TSignatureSet() { secp256k1_context_destroy(context); }

  // Right-aligns a big-endian number in a 32-byte field: 31 bytes land at out + 1 and leave out[0]
  // alone. The field must therefore be zeroed beforehand, which the {} initialisers do, and the
  // input must not exceed 32 bytes.
  static void PutPadded(const TRawBytes& bytes, uint8_t* out) {
    std::copy(bytes.begin(), bytes.end(), out + 32 - bytes.size());
  }
};

TSignatureSet& Signatures() {
  static TSignatureSet set;
  return set;
}

// Marks the run as failed, which makes the reporter ignore its figures. It does not leave the
// benchmark loop, so callers return right after it.
void Fail(benchmark::State& state) {
  state.SkipWithError("a valid signature did not verify");
}

void TCrypto_ECDSAVerify(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  size_t i = 0;
  for (auto _ : state) {
    const TSignatureCheck& c = set.checks[i];
    if (!TCrypto::ECDSAVerify(c.publicKey, c.message, c.signature)) return Fail(state);
    // Wraps from 999 back to 0, so the library may choose any number of iterations.
    i = (i + 1) % kSignatures;
  }
  // Yields the items_per_second counter from which the reporter takes the rate.
  state.SetItemsProcessed(state.iterations());
}

// What any caller holding key and signature as bytes does: parse, normalise s, verify.
void Direct_Secp256k1(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  size_t i = 0;
  for (auto _ : state) {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature signature;
    // The && chain stops at the first failure, so nothing unparsed reaches the verification.
    // Normalising returns 0 when s was already low, which is no error, hence the comma and true
    // that discard its result.
    const bool valid =
        secp256k1_ec_pubkey_parse(set.context, &key, set.uncompressedKeys[i].data(), 65) == 1 &&
        secp256k1_ecdsa_signature_parse_compact(set.context, &signature,
                                                set.compactSignatures[i].data()) == 1 &&
        (secp256k1_ecdsa_signature_normalize(set.context, &signature, &signature), true) &&
        secp256k1_ecdsa_verify(set.context, &signature, set.digests[i].data(), &key) == 1;
    if (!valid) return Fail(state);
    i = (i + 1) % kSignatures;
  }
  state.SetItemsProcessed(state.iterations());
}

// The verification alone, on keys and signatures parsed beforehand.
void Direct_Secp256k1_VerifyOnly(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  size_t i = 0;
  for (auto _ : state) {
    // These signatures were normalised when the set was built, so neither parsing nor normalising
    // is timed here.
    if (secp256k1_ecdsa_verify(set.context, &set.parsedSignatures[i], set.digests[i].data(),
                               &set.parsedKeys[i]) != 1) {
      return Fail(state);
    }
    i = (i + 1) % kSignatures;
  }
  state.SetItemsProcessed(state.iterations());
}

void Libcrypto_ECDSAVerify(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  size_t i = 0;
  for (auto _ : state) {
    const TSignatureCheck& c = set.checks[i];
    if (!TCrypto::ECDSAVerifyLibcrypto(c.publicKey, c.message, c.signature)) return Fail(state);
    i = (i + 1) % kSignatures;
  }
  state.SetItemsProcessed(state.iterations());
}

// A refusal: the signature of the next message, so that nothing verifies.
template <bool (*Verify)(const TECDSA_Public&, const TRawBytes&, const TECDSA_SIG&)>
void Refused(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  size_t i = 0;
  for (auto _ : state) {
    const TSignatureCheck& c = set.checks[i];
    // The index wraps, so message 999 is paired with signature 0. Here a true result is the
    // failure.
    if (Verify(c.publicKey, c.message, set.checks[(i + 1) % kSignatures].signature)) {
      return Fail(state);
    }
    i = (i + 1) % kSignatures;
  }
  state.SetItemsProcessed(state.iterations());
}

// One pass of both over all signatures, timed; which goes first alternates between passes.
bool VerifyAllNew(const TSignatureSet& set) {
  bool all = true;
  for (const TSignatureCheck& c : set.checks) {
    // Unlike &&, &= still makes the call after a failure, so a pass always covers the whole set.
    all &= TCrypto::ECDSAVerify(c.publicKey, c.message, c.signature);
  }
  return all;
}

// Starts from the bytes, as Direct_Secp256k1 does, so that parsing and normalising count in the
// paired comparison too.
bool VerifyAllDirect(const TSignatureSet& set) {
  bool all = true;
  for (size_t i = 0; i < kSignatures; ++i) {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature signature;
    all &= secp256k1_ec_pubkey_parse(set.context, &key, set.uncompressedKeys[i].data(), 65) == 1 &&
           secp256k1_ecdsa_signature_parse_compact(set.context, &signature,
                                                   set.compactSignatures[i].data()) == 1 &&
           (secp256k1_ecdsa_signature_normalize(set.context, &signature, &signature), true) &&
           secp256k1_ecdsa_verify(set.context, &signature, set.digests[i].data(), &key) == 1;
  }
  return all;
}

// The new verify and the direct libsecp256k1 calls in alternating passes over the same
// signatures, so that a machine shared with other work slows both alike.
void Paired_NewVsDirect(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  double newSeconds = 0;
  double directSeconds = 0;
  size_t pass = 0;
  // Adds the elapsed time of one call to the given total and hands the call's result through.
  const auto timed = [](auto&& call, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const bool all = call();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return all;
  };
  for (auto _ : state) {
    // Even passes start with the new verify, odd ones with the direct calls. The increment also
    // leaves pass equal to the number of passes done, which the rates below rely on.
    const bool newFirst = pass++ % 2 == 0;
    bool all = true;
    if (newFirst) all &= timed([&] { return VerifyAllNew(set); }, newSeconds);
    all &= timed([&] { return VerifyAllDirect(set); }, directSeconds);
    if (!newFirst) all &= timed([&] { return VerifyAllNew(set); }, newSeconds);
    if (!all) return Fail(state);
  }
  state.counters["new_per_s"] = double(pass * kSignatures) / newSeconds;
  state.counters["direct_per_s"] = double(pass * kSignatures) / directSeconds;
  // Time ratio turned into a speed ratio: 2.0 s direct against 1.6 s new gives 1.25, the new
  // verify being 1.25 times as fast.
  state.counters["new_over_direct"] = directSeconds / newSeconds;
}

// The verifier is passed in so that one object serves all rounds and its construction stays
// outside the timing.
bool VerifyOnPool(TParallelSignatureVerifier& verifier, const TSignatureSet& set) {
  bool all = true;
  for (const TSignatureCheckResult& result : verifier.VerifyAll(set.checks)) {
    all &= result.verdict == TSignatureCheckVerdict::Valid;
  }
  return all;
}

// The machine's ceiling: N plain threads, each verifying its share with libsecp256k1 directly.
bool VerifyOnPlainThreads(size_t threads, const TSignatureSet& set) {
  std::atomic<bool> all{true};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it. The references stay valid since
    // the threads are joined before the function returns.
    pool.emplace_back([&, t] {
      // Strides through the set without overlap: with 4 threads, thread 1 takes 1, 5, 9 up to 997,
      // which is 250 signatures.
      for (size_t i = t; i < kSignatures; i += threads) {
        secp256k1_pubkey key;
        secp256k1_ecdsa_signature signature;
        const bool valid =
            secp256k1_ec_pubkey_parse(set.context, &key, set.uncompressedKeys[i].data(), 65) == 1 &&
            secp256k1_ecdsa_signature_parse_compact(set.context, &signature,
                                                    set.compactSignatures[i].data()) == 1 &&
            (secp256k1_ecdsa_signature_normalize(set.context, &signature, &signature), true) &&
            secp256k1_ecdsa_verify(set.context, &signature, set.digests[i].data(), &key) == 1;
        // Threads only ever change the flag from true to false, so the order of their writes does
        // not matter.
        if (!valid) all = false;
      }
    });
  }
  for (auto& thread : pool) thread.join();
  return all;
}

// 1000 signatures on a verifier of N threads, on one of a single thread and on N plain threads,
// in rotating order within each iteration, so that other work on the machine weighs on all
// three alike.
void Parallel_VerifyAll(benchmark::State& state) {
  const TSignatureSet& set = Signatures();
  const auto threads = static_cast<unsigned>(state.range(0));
  TParallelSignatureVerifier single(1);
  TParallelSignatureVerifier parallel(threads);
  // Totals by variant: 0 is the single-thread verifier, 1 the one with N threads, 2 the plain
  // threads.
  std::array<double, 3> seconds{};
  size_t round = 0;
  for (auto _ : state) {
    bool all = true;
    for (size_t k = 0; k < 3; ++k) {
      // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so over three rounds
      // each variant has held each position once.
      const size_t which = (round + k) % 3;
      const auto start = std::chrono::steady_clock::now();
      all &= which == 0   ? VerifyOnPool(single, set)
             : which == 1 ? VerifyOnPool(parallel, set)
                          : VerifyOnPlainThreads(threads, set);
      seconds[which] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ++round;
    if (!all) return Fail(state);
  }
  const double signatures = double(round * kSignatures);
  state.counters["one_per_s"] = signatures / seconds[0];
  state.counters["n_per_s"] = signatures / seconds[1];
  state.counters["plain_per_s"] = signatures / seconds[2];
  state.counters["speedup"] = seconds[0] / seconds[1];
  // Share of the plain threads' speed that the verifier reaches: 0.9 s plain against 1.0 s on the
  // verifier gives 0.90.
  state.counters["of_plain"] = seconds[2] / seconds[1];
}

// Powers of two below the top count, then the default count and one more. A default of 7 gives 1,
// 2, 4, 7, 8; a default of 4 gives 1, 2, 4, 4, 5, whose double is dropped. The list has to be
// ascending because std::unique removes only neighbouring duplicates.
std::vector<int> ThreadCounts() {
  const int cores = static_cast<int>(TParallelSignatureVerifier::DefaultThreadCount()) + 1;
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores - 1);
  counts.push_back(cores);
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

// Prints the console table as usual and keeps, from runs without error, the figures that
// PrintRatios needs afterwards.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (!run.error_occurred && rate != run.counters.end())
        rates_[run.benchmark_name()] = rate->second;
      if (!run.error_occurred && run.counters.count("speedup") != 0) {
        // Keyed by the argument text alone, such as "4", because the full benchmark name also
        // carries the iteration and real-time suffixes. PrintRatios looks it up with
        // std::to_string.
        scaling_[run.run_name.args] = {run.counters.at("speedup"), run.counters.at("of_plain")};
      }
      if (!run.error_occurred && run.counters.count("new_over_direct") != 0) {
        paired_ = {run.counters.at("new_per_s"), run.counters.at("direct_per_s"),
                   run.counters.at("new_over_direct")};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // May be called only after the run. Benchmarks that were filtered out or failed show as zeros,
  // and thread counts without a result are skipped.
  void PrintRatios(const std::vector<int>& threadCounts) const {
    std::printf("\nsignatures per second and ratios\n");
    std::printf("  %-55s %8.0f / %8.0f = %.3f\n",
                "paired passes: new verify / libsecp256k1 (parse + verify)", paired_[0], paired_[1],
                paired_[2]);
    Ratio("TCrypto_ECDSAVerify", "Direct_Secp256k1", "new verify / libsecp256k1 (parse + verify)");
    Ratio("TCrypto_ECDSAVerify", "Direct_Secp256k1_VerifyOnly",
          "new verify / libsecp256k1 (verify of parsed objects)");
    Ratio("TCrypto_ECDSAVerify", "Libcrypto_ECDSAVerify", "new verify / libcrypto verify");
    Ratio("TCrypto_ECDSAVerify_Refused", "Libcrypto_ECDSAVerify_Refused",
          "refusals: new verify / libcrypto verify");
    for (const int n : threadCounts) {
      const auto found = scaling_.find(std::to_string(n));
      if (found == scaling_.end()) continue;
      // Speedup divided by n is the efficiency: 6.00 on 8 threads prints as 0.75 x N.
      std::printf("  %2d threads / 1 thread: %6.2f  (%.2f x N); against %2d plain threads: %.2f\n",
                  n, found->second[0], found->second[0] / n, n, found->second[1]);
    }
  }

 private:
  double RateOf(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : double(found->second);
  }
  void Ratio(const std::string& a, const std::string& b, const char* label) const {
    // A rate of 0 stands for no result, so the division is guarded and the ratio printed as 0.
    std::printf("  %-55s %8.0f / %8.0f = %.3f\n", label, RateOf(a), RateOf(b),
                RateOf(b) > 0 ? RateOf(a) / RateOf(b) : 0.0);
  }

  std::map<std::string, benchmark::Counter> rates_;
  // New rate, direct rate and their ratio, in the order PrintRatios prints them.
  std::array<double, 3> paired_{};
  std::map<std::string, std::array<double, 2>> scaling_;
};

}  // namespace

int main(int argc, char** argv) {
  InitCrypto();
  // Builds the set up front, so that generating keys and signing do not fall into the first
  // benchmark's run.
  Signatures();
  // PrintRatios finds the rates by these exact names, so a name changed here must change there
  // too.
  benchmark::RegisterBenchmark("TCrypto_ECDSAVerify", TCrypto_ECDSAVerify);
  benchmark::RegisterBenchmark("Direct_Secp256k1", Direct_Secp256k1);
  benchmark::RegisterBenchmark("Direct_Secp256k1_VerifyOnly", Direct_Secp256k1_VerifyOnly);
  benchmark::RegisterBenchmark("Libcrypto_ECDSAVerify", Libcrypto_ECDSAVerify);
  benchmark::RegisterBenchmark("TCrypto_ECDSAVerify_Refused", Refused<&TCrypto::ECDSAVerify>);
  benchmark::RegisterBenchmark("Libcrypto_ECDSAVerify_Refused",
                               Refused<&TCrypto::ECDSAVerifyLibcrypto>);
  benchmark::RegisterBenchmark("Paired_NewVsDirect", Paired_NewVsDirect)
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  const std::vector<int> threadCounts = ThreadCounts();
  auto* parallel = benchmark::RegisterBenchmark("Parallel_VerifyAll", Parallel_VerifyAll);
  for (const int n : threadCounts) parallel->Arg(n);
  // Real time, because the work happens on other threads and the main thread's CPU time would not
  // show it. 30 rounds are a multiple of 3, so each starting order occurs 10 times.
  parallel->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv; anything left over ends the program
  // before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(threadCounts);
  benchmark::Shutdown();
  return 0;
}

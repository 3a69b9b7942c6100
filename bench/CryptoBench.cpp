// Throughput of the TCrypto hashes and signatures next to the same libcrypto calls made
// directly: the one-shot calls and, for the hashes, the low-level SHA256_Init/Update/Final calls.
// Every benchmark runs five times; the summary gives each wrapper/direct ratio of the best runs,
// and the target is met against the faster of the two references.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/UCrypto.h"

namespace {

TRawBytes Input(int64_t size) {
  return TCrypto::RandomBytes(static_cast<size_t>(size));
}

// The wrapper and direct benchmarks share one key and one digest, so both sides of a ratio do the
// same work.
struct TSignFixture {
  TECPrivateKey key;
  TECDSA_Public publicKey;
  TRawBytes digest;
  TECDSA_SIG signature;
  TECDSA_SIGPtr nativeSignature;

  TSignFixture() {
    key.GenerateRandomPrivateKey(714);
    publicKey = key.GetPublicKey();
    // Signing takes this 32-byte digest, not a message, so no hashing of input enters the
    // signature timings.
    digest = TCrypto::Sha256(TRawBytes("benchmark digest"));
    signature = TCrypto::ECDSASign(key, digest);
    // A second signature over the same digest in libcrypto's own form, so that the direct
    // verification converts nothing inside its loop. The smart pointer owns it, and the cast is
    // there because ECDSA_do_sign takes a non-const key.
    nativeSignature.reset(ECDSA_do_sign(RawData(digest), static_cast<int>(digest.size()),
                                        const_cast<EC_KEY*>(key.PrivateKey())));
  }
};

// The first call generates the key and both signatures. Callers make it before their loop, which
// keeps that work out of the timing, and main has run InitCrypto by then.
TSignFixture& Fixture() {
  static TSignFixture fixture;
  return fixture;
}

void Wrapper_Sha256(benchmark::State& state) {
  const TRawBytes data = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(TCrypto::Sha256(data));
  // Bytes are passes times input size: a million passes over 80 bytes count as 80 MB.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Direct_Sha256(benchmark::State& state) {
  const TRawBytes data = Input(state.range(0));
  unsigned char md[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    // SHA256 returns the pointer md, so keeping that value alone does not keep the digest bytes;
    // ClobberMemory makes the compiler treat the written memory as used.
    benchmark::DoNotOptimize(SHA256(RawData(data), data.size(), md));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Wrapper_DoubleSha256(benchmark::State& state) {
  const TRawBytes data = Input(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        TCrypto::DoubleSha256(data.data(), static_cast<uint32_t>(data.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Direct_DoubleSha256(benchmark::State& state) {
  const TRawBytes data = Input(state.range(0));
  unsigned char first[SHA256_DIGEST_LENGTH];
  unsigned char md[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(RawData(data), data.size(), first);
    // The second hash covers 32 bytes and costs one compression for any input. With padding, 80
    // bytes take 2 compressions and 200 take 4, so the double hash takes 3 and 5.
    benchmark::DoNotOptimize(SHA256(first, sizeof(first), md));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The one-shot SHA256() of libcrypto 3 fetches the digest by name on every call; these are the
// low-level calls that TCrypto makes, for a second, stricter comparison.
void DirectCtx_Sha256(benchmark::State& state) {
  const TRawBytes data = Input(state.range(0));
  unsigned char md[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    // The context is set up anew in every pass, so its initialisation is part of the measured
    // cost.
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data.data(), data.size());
    SHA256_Final(md, &ctx);
    benchmark::DoNotOptimize(md);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void DirectCtx_DoubleSha256(benchmark::State& state) {
  const TRawBytes data = Input(state.range(0));
  unsigned char first[SHA256_DIGEST_LENGTH];
  unsigned char md[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data.data(), data.size());
    SHA256_Final(first, &ctx);
    // A finished context cannot take more data, so it is initialised again before the second hash.
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, first, sizeof(first));
    SHA256_Final(md, &ctx);
    benchmark::DoNotOptimize(md);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Wrapper_ECDSASign(benchmark::State& state) {
  TSignFixture& f = Fixture();
  for (auto _ : state) benchmark::DoNotOptimize(TCrypto::ECDSASign(f.key, f.digest));
}

void Direct_ECDSASign(benchmark::State& state) {
  TSignFixture& f = Fixture();
  EC_KEY* key = const_cast<EC_KEY*>(f.key.PrivateKey());
  for (auto _ : state) {
    // The signature is freed at the end of each pass, so its allocation and release count towards
    // the direct time.
    TECDSA_SIGPtr sig(ECDSA_do_sign(RawData(f.digest), static_cast<int>(f.digest.size()), key));
    benchmark::DoNotOptimize(sig.get());
  }
}

void Wrapper_ECDSAVerify(benchmark::State& state) {
  TSignFixture& f = Fixture();
  for (auto _ : state) {
    // A failed check marks the run as an error, and TRatioReporter then leaves it out of the
    // ratios.
    if (!TCrypto::ECDSAVerify(f.publicKey, f.digest, f.signature)) state.SkipWithError("failed");
  }
}

void Direct_ECDSAVerify(benchmark::State& state) {
  TSignFixture& f = Fixture();
  EC_KEY* key = const_cast<EC_KEY*>(f.key.PrivateKey());
  for (auto _ : state) {
    // The call returns 1 for a valid signature, 0 for a wrong one and -1 on an error, so anything
    // but 1 counts as failed.
    if (ECDSA_do_verify(RawData(f.digest), static_cast<int>(f.digest.size()),
                        f.nativeSignature.get(), key) != 1) {
      state.SkipWithError("failed");
    }
  }
}

constexpr int kRepetitions = 5;

// Wrapper and direct runs alternate, so that a slow moment of the machine hits both sides.
void RegisterPairs() {
  // The prefixes Wrapper_, Direct_ and DirectCtx_ are what PrintRatios pairs by. The rest of the
  // name and the size must be equal within a group, or the row loses its reference.
  for (int64_t size : {80, 200}) {
    benchmark::RegisterBenchmark("Wrapper_Sha256", Wrapper_Sha256)
        ->Arg(size)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("Direct_Sha256", Direct_Sha256)
        ->Arg(size)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("DirectCtx_Sha256", DirectCtx_Sha256)
        ->Arg(size)
        ->Repetitions(kRepetitions);
  }
  for (int64_t size : {80, 200}) {
    benchmark::RegisterBenchmark("Wrapper_DoubleSha256", Wrapper_DoubleSha256)
        ->Arg(size)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("Direct_DoubleSha256", Direct_DoubleSha256)
        ->Arg(size)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("DirectCtx_DoubleSha256", DirectCtx_DoubleSha256)
        ->Arg(size)
        ->Repetitions(kRepetitions);
  }
  // Signatures have no DirectCtx_ variant, so their rows in the summary end after the first ratio.
  benchmark::RegisterBenchmark("Wrapper_ECDSASign", Wrapper_ECDSASign)->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("Direct_ECDSASign", Direct_ECDSASign)->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("Wrapper_ECDSAVerify", Wrapper_ECDSAVerify)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("Direct_ECDSAVerify", Direct_ECDSAVerify)->Repetitions(kRepetitions);
}

// Prints the usual console table and keeps the time per iteration of every run.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Repetitions also produce aggregate rows such as mean and median; only real, successful
      // runs may compete for the best time.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      // Gives keys like "Wrapper_Sha256/80". The repetition count is not part of the key, so all
      // five runs of a benchmark meet in one entry.
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double time = run.GetAdjustedRealTime();
      const auto found = times_.find(name);
      // Keeps the smallest time: runs of 210, 195 and 202 ns leave 195.
      if (found == times_.end() || time < found->second) times_[name] = time;
    }
  }

  void PrintRatios() const {
    std::printf("\nwrapper/direct throughput (target >= 0.90)\n");
    std::printf("  %-22s %12s %12s %7s %12s %7s\n", "", "wrapper ns", "direct ns", "ratio",
                "low-level ns", "ratio");
    bool allMet = true;
    for (const auto& [name, wrapperTime] : times_) {
      // Each row starts from a wrapper entry. A time of zero is skipped because it is the divisor
      // below.
      if (name.rfind("Wrapper_", 0) != 0 || wrapperTime <= 0) continue;
      // Drops the 8 characters of "Wrapper_", so "Wrapper_Sha256/80" leads to "Direct_Sha256/80"
      // and "DirectCtx_Sha256/80".
      const std::string suffix = name.substr(8);
      const auto direct = times_.find("Direct_" + suffix);
      // The direct run can be absent, for instance when a filter on the command line selected only
      // the wrapper.
      if (direct == times_.end()) continue;
      // Throughput is the inverse of time, so direct time goes on top: 190 ns direct against 200
      // ns wrapped is 0.95.
      const double ratio = direct->second / wrapperTime;
      std::printf("  %-22s %12.1f %12.1f %7.2f", suffix.c_str(), wrapperTime, direct->second,
                  ratio);
      // Holds the smaller of the two ratios, the one against the faster reference. If the
      // low-level calls take 170 ns in that example, it falls to 0.85 and the target is missed.
      double strongest = ratio;
      const auto lowLevel = times_.find("DirectCtx_" + suffix);
      if (lowLevel != times_.end()) {
        const double lowRatio = lowLevel->second / wrapperTime;
        strongest = std::min(strongest, lowRatio);
        std::printf(" %12.1f %7.2f", lowLevel->second, lowRatio);
      }
      allMet = allMet && strongest >= 0.9;
      std::printf("\n");
    }
    std::printf("%s\n", allMet ? "every ratio meets the target" : "SOME RATIO BELOW TARGET");
  }

 private:
  // Best time per benchmark name; filled by ReportRuns while the benchmarks run and read by
  // PrintRatios afterwards.
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  InitCrypto();
  RegisterPairs();
  // Repetitions of the benchmarks interleave, so that a slow moment of the shared machine
  // hits both sides of a ratio alike (a flag given on the command line still wins).
  std::vector<char*> args(argv, argv + argc);
  // A writable array, because Initialize takes char** and not constant strings.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Goes right after the program name and ahead of the user's flags, since the later of two equal
  // flags is the one that counts.
  args.insert(args.begin() + 1, interleave);
  // Initialize removes the flags it knows and lowers count, so whatever is left besides the
  // program name is unknown and ends the program with 1.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

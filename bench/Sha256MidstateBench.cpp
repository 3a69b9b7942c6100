// How fast the miner's mid-state double SHA-256 runs on one thread, against libcrypto's own
// SHA-256 compression rate: one nonce costs two compressions, so a ratio of 0.5 nonces per
// libcrypto compression is parity.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/USha256.h"

namespace {

constexpr size_t kBufferBytes = 16 * 1024;
// 256 message blocks plus one block of padding per call.
constexpr double kCompressionsPerCall = kBufferBytes / 64 + 1;

void OpenSslCompressions(benchmark::State& state) {
  const std::vector<unsigned char> buffer(kBufferBytes, 0x5A);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  state.counters["compressions/s"] = benchmark::Counter(
      kCompressionsPerCall * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void MidstateNonces(benchmark::State& state, bool portable) {
  Sha256ForcePortable(portable);
  if (!portable && !Sha256UsesHardware()) {
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  // A 200-byte digest: three blocks hashed once, the nonce in the fourth.
  const TRawBytes message(200, 'T');
  int position = 0;
  NonceFitsLastChunk(message.size(), position);
  TSha256HashState midstate;
  TSha256Chunk lastChunk;
  ComputeMidstate(message, midstate, lastChunk);
  uint32_t nonce = 0;
  for (auto _ : state) {
    TSha256HashState hash =
        MidstateDoubleSha256Words(midstate, lastChunk, position, nonce++, 1700000000u);
    benchmark::DoNotOptimize(hash);
  }
  state.counters["nonces/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Sha256ForcePortable(false);
}

void HardwareNonces(benchmark::State& state) {
  MidstateNonces(state, false);
}
void PortableNonces(benchmark::State& state) {
  MidstateNonces(state, true);
}

// Other work on the machine only ever slows a run down: the repetitions of the three are
// interleaved (see main) and the summary takes each one's best repetition.
BENCHMARK(OpenSslCompressions)->MinTime(0.2)->Repetitions(10);
BENCHMARK(HardwareNonces)->MinTime(0.2)->Repetitions(10);
BENCHMARK(PortableNonces)->MinTime(0.2)->Repetitions(10);

// The console report, keeping each benchmark's best rate for the summary.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      double& best = rates_[name.substr(0, name.find('/'))];
      for (const auto& entry : run.counters) best = std::max(best, entry.second.value);
    }
  }
  double Rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found != rates_.end() ? found->second : 0;
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaving is the default here; a later flag on the command line overrides it.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double openssl = reporter.Rate("OpenSslCompressions");
  const double hardware = reporter.Rate("HardwareNonces");
  const double portable = reporter.Rate("PortableNonces");
  std::printf("\n(a) libcrypto SHA-256 compressions/s: %.0f\n", openssl);
  std::printf("(b) mid-state nonces/s, hardware:     %.0f\n", hardware);
  std::printf("(c) mid-state nonces/s, portable:     %.0f\n", portable);
  if (openssl > 0) std::printf("(b) / (a) = %.3f (target at least 0.45)\n", hardware / openssl);
  benchmark::Shutdown();
  return 0;
}

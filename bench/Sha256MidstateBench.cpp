// How fast the miner hashes, against libcrypto's own SHA-256 compression rate on the same core:
// one nonce costs two compressions, so a single stream tops out near 0.5 nonces per libcrypto
// compression; the nonce kernels finish several nonces at once to go past that. Also the rate
// per hashing thread of the nonce search at 1 to all processors.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/UNonceSearch.h"
#include "core/USha256.h"
#include "core/USha256Nonces.h"

namespace {

constexpr size_t kBufferBytes = 1024 * 1024;

// libcrypto's bulk rate: its bytes per second over a large buffer, divided by 64.
void OpenSslCompressions(benchmark::State& state) {
  const std::vector<unsigned char> buffer(kBufferBytes, 0x5A);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  state.counters["compressions/s"] = benchmark::Counter(
      static_cast<double>(kBufferBytes / 64) * state.iterations(), benchmark::Counter::kIsRate);
}

// libcrypto hashing 64 bytes in one call (two compressions: the block and its padding).
void OpenSslOneShot64(benchmark::State& state) {
  unsigned char block[64] = {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(block, sizeof(block), digest);
    block[0] = digest[0];
    benchmark::DoNotOptimize(digest);
  }
  state.counters["hashes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr uint64_t kNoncesPerIteration = 4096;

// One kernel searching for a nonce that never comes, on a message of the given length (200:
// the nonce is word 1 of the last block, nothing to skip; 236: word 10).
void KernelNonces(benchmark::State& state, const TSha256NonceKernel* kernel, size_t length) {
  const TSha256NonceHasher hasher(TRawBytes(length, 'T'), kernel);
  const TSha256HashState impossible = {};
  uint32_t first = 0;
  for (auto _ : state) {
    uint32_t nonce = 0;
    TSha256HashState proof;
    benchmark::DoNotOptimize(
        hasher.FindNonce(first, kNoncesPerIteration, impossible, nonce, proof));
    first += kNoncesPerIteration;
  }
  state.counters["nonces/s"] = benchmark::Counter(
      static_cast<double>(kNoncesPerIteration) * state.iterations(), benchmark::Counter::kIsRate);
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
BENCHMARK(OpenSslOneShot64)->MinTime(0.2)->Repetitions(10);
BENCHMARK(HardwareNonces)->MinTime(0.2)->Repetitions(10);
BENCHMARK(PortableNonces)->MinTime(0.2)->Repetitions(10);

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The nonce search on threads hashing threads, each searching 2^22 nonces (64 slices, so that
// the threads end within about 2% of each other) per iteration for a target that nothing meets.
// Two rates per hashing thread: over the elapsed time, and over the processor time the process
// got (which leaves out the time other programs held the processors).
void SearchThreads(benchmark::State& state, int threads) {
  const uint64_t perThread = uint64_t{1} << 22;
  uint64_t hashes = 0;
  uint32_t first = 0;
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    TNonceSearch search(TRawBytes(90, 'a'), TRawBytes(34, 'p'), TRawBytes(68, 'c'), 1700000000u,
                        TRawBytes(32, '\0'));
    search.SetThreads(threads);
    const uint64_t count = perThread * static_cast<uint64_t>(threads);
    search.SetNonceRange(first, first + static_cast<uint32_t>(count - 1));
    first += static_cast<uint32_t>(count);
    TNonceSearchResult result;
    std::string error;
    search.Run(result, error);
    hashes += result.hashes;
  }
  const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
  state.counters["nonces/s/thread"] =
      benchmark::Counter(static_cast<double>(hashes) / threads, benchmark::Counter::kIsRate);
  state.counters["nonces/cpu-s"] =
      benchmark::Counter(cpuSeconds > 0 ? static_cast<double>(hashes) / cpuSeconds : 0);
}

std::string SearchName(int threads) {
  return "Search threads " + std::to_string(threads);
}

void RegisterKernelBenchmarks() {
  for (int threads = 1; threads <= AffinityProcessorCount(); ++threads) {
    benchmark::RegisterBenchmark(SearchName(threads).c_str(), SearchThreads, threads)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(5);
  }
  for (const TSha256NonceKernel& kernel : Sha256NonceKernels()) {
    for (size_t length : {200, 236}) {
      const std::string name =
          std::string("Kernel ") + kernel.Name + " len " + std::to_string(length);
      benchmark::RegisterBenchmark(name.c_str(), KernelNonces, &kernel, length)
          ->MinTime(0.2)
          ->Repetitions(10);
    }
  }
}

// The console report, keeping each benchmark's best rate for the summary.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      for (const auto& entry : run.counters) {
        double& best = rates_[name.substr(0, name.find('/')) + " " + entry.first];
        best = std::max(best, entry.second.value);
      }
    }
  }
  // The best value of one counter of a benchmark.
  double Rate(const std::string& name, const std::string& counter) const {
    const auto found = rates_.find(name + " " + counter);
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
  RegisterKernelBenchmarks();
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double openssl = reporter.Rate("OpenSslCompressions", "compressions/s");
  const double hardware = reporter.Rate("HardwareNonces", "nonces/s");
  const double portable = reporter.Rate("PortableNonces", "nonces/s");
  std::printf("\n(a) libcrypto SHA-256 compressions/s, bulk (bytes/s / 64): %.0f\n", openssl);
  std::printf("    libcrypto one-shot 64-byte hashes/s:                 %.0f\n",
              reporter.Rate("OpenSslOneShot64", "hashes/s"));
  std::printf("    single-stream mid-state nonces/s, hardware:          %.0f\n", hardware);
  std::printf("    single-stream mid-state nonces/s, portable:          %.0f\n", portable);
  for (const TSha256NonceKernel& kernel : Sha256NonceKernels()) {
    for (size_t length : {200, 236}) {
      const double rate = reporter.Rate(
          std::string("Kernel ") + kernel.Name + " len " + std::to_string(length), "nonces/s");
      std::printf("    kernel %-20s len %zu nonces/s: %12.0f  / (a) = %.3f\n", kernel.Name, length,
                  rate, openssl > 0 ? rate / openssl : 0.0);
    }
  }
  const TSha256NonceKernel& chosen = Sha256DefaultNonceKernel();
  const double chosenRate =
      reporter.Rate(std::string("Kernel ") + chosen.Name + " len 200", "nonces/s");
  if (openssl > 0) {
    std::printf("(b) default kernel %s, nonces/s per thread / (a) = %.3f (target at least 0.8)\n",
                chosen.Name, chosenRate / openssl);
  }
  const double single = reporter.Rate(SearchName(1), "nonces/s/thread");
  const double singleCpu = reporter.Rate(SearchName(1), "nonces/cpu-s");
  for (int threads = 1; threads <= AffinityProcessorCount(); ++threads) {
    const double rate = reporter.Rate(SearchName(threads), "nonces/s/thread");
    const double cpuRate = reporter.Rate(SearchName(threads), "nonces/cpu-s");
    if (rate == 0) continue;
    std::printf(
        "(c) search on %2d threads: %11.0f nonces/s per thread, %.3f x one thread; "
        "%11.0f per processor-second, %.3f x one thread\n",
        threads, rate, single > 0 ? rate / single : 0.0, cpuRate,
        singleCpu > 0 ? cpuRate / singleCpu : 0.0);
  }
  std::printf("    target at the processor count (%d): at least 0.85 x one thread\n",
              AffinityProcessorCount());
  // Other programs' threads share the processors: the load shows how many.
  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    char text[128] = {};
    if (std::fgets(text, sizeof(text), load) != nullptr) std::printf("    load average: %s", text);
    std::fclose(load);
  }
  benchmark::Shutdown();
  return 0;
}

// How fast the built-in CPU miner hashes per hashing thread, measured through the whole miner
// (pool connection, batches of 10000, statistics) against libcrypto's bulk SHA-256 compressions
// per second on one core; and whether the per-thread rate holds from one thread to every
// processor. The pool is a small loopback one that hands out a job no hash can meet.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/UCrypto.h"
#include "core/UNonceSearch.h"
#include "net/UTCPIP.h"
#include "rpc/UPoolMinerThreads.h"
#include "rpc/UPoolMining.h"

namespace {

// Sums the CPU time of all threads in the process: two threads hashing flat out for 0.5 s add
// about 1 s.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// libcrypto's bulk rate on this core: bytes per second over a 1 MiB buffer, divided by 64.
double OpenSslCompressionsPerSecond() {
  static const double rate = [] {
    const std::vector<unsigned char> buffer(1024 * 1024, 0x5A);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // The clock is read once per MiB, and the last round may run past 500 ms, so the rate uses the
    // elapsed time measured after the loop.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
      SHA256(buffer.data(), buffer.size(), digest);
      benchmark::DoNotOptimize(digest);
      ++rounds;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One buffer is 1048576 / 64 = 16384 compressions, so 1000 rounds in 0.5 s give about 32.8
    // million per second. The padding block of each hash is left out.
    return rounds * (buffer.size() / 64.0) / seconds;
  }();
  return rate;
}

// Sends one job at connection and answers "miner-notify" with it.
class TBenchPool : public TNetTcpIpServer {
 public:
  TBenchPool() {
    SetClientClass(&NetTcpIpClientClassOf<TJSONRPCTcpIpClient>);
    SetBindAddress("127.0.0.1");
    // Port 0 lets the system pick a free port; the miner learns it from BoundPort().
    SetPort(0);
    SetActive(true);
  }
  // Stops the server while this class's part of the object still exists, because a connection
  // thread may be inside HandleNewConnection.
  ~TBenchPool() override { SetActive(false); }

 protected:
  void HandleNewConnection(TTcpIpSocketThread& thread,
                           const std::shared_ptr<TNetTcpIpClient>& client) override {
    auto rpc = std::dynamic_pointer_cast<TJSONRPCTcpIpClient>(client);
    if (!rpc) return;
    TDNJSONObject job;
    job.ValueByName("block").SetValue(1);
    job.ValueByName("version").SetValue(2);
    // The parts travel as hex text: 90 bytes become 180 digits here, and the 68 bytes of part3
    // become 136.
    job.ValueByName("part1").SetValue(TCrypto::ToHexaString(TRawBytes(90, 'a')));
    job.ValueByName("payload_start").SetValue("6263");
    job.ValueByName("part3").SetValue(TCrypto::ToHexaString(TRawBytes(68, 'c')));
    job.ValueByName("target").SetValue(0xE7FFFFFFu);
    // These 64 digits are a 32-byte zero, so the search does not end on a find and the hashing
    // goes on through the measurement.
    job.ValueByName("target_pow").SetValue(std::string(64, '0'));
    job.ValueByName("timestamp").SetValue(1700000000u);
    rpc->SendRequest("miner-notify", &job, TDNJSONScalar());
    while (!thread.Terminated() && rpc->Connected() && Active()) {
      TDNJSONObject message;
      std::string method;
      if (!rpc->ProcessBuffer(nullptr, 20, false, method, message)) continue;
      if (message.AsString("method", "") == "miner-notify") {
        // The reply repeats the id of the request, which lets the caller match it; the job is the
        // one already sent.
        rpc->SendReply(&job, message.ValueByName("id").Value());
      }
    }
  }
};

void MinerNoncesPerThread(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  // Declared first, so the pool outlives the miner and device handles that are released before it.
  TBenchPool pool;
  auto miner = TPoolMinerThread::Create("127.0.0.1", pool.BoundPort(), 20);
  auto device = TCPUDeviceThread::Create(miner, TMinerValuesForWork{});
  device->SetCPUs(threads);
  device->SetPaused(false);
  // The rate is divided by the requested thread count, so measuring waits until exactly that many
  // are hashing.
  while (device->HashingThreadCount() != threads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the first batches
  uint64_t hashed = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    // The counter has been running since the start, so only the difference over the window counts
    // and the warm-up stays out.
    const uint64_t before = device->TotalStats().rounds;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t after = device->TotalStats().rounds;
    cpuSeconds += ProcessCpuSeconds() - cpuStart;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    hashed += after - before;
    seconds += elapsed;
  }
  device->Terminate();
  miner->Terminate();
  miner->WaitFor();
  // For example, 12 million nonces in four windows of 0.5 s on 3 threads give 2 million per
  // thread.
  const double perThread = hashed / seconds / threads;
  state.counters["nonces/s/thread"] = perThread;
  // A value of 0.5 means that one nonce takes as long as two bulk compressions.
  state.counters["vs_openssl_bulk"] = perThread / OpenSslCompressionsPerSecond();
  state.counters["openssl_compr/s"] = OpenSslCompressionsPerSecond();
  // Dividing by CPU time leaves out moments when the hashing threads were not scheduled, so it
  // depends less on other load than the wall-clock rate.
  state.counters["nonces/cpu-s"] = hashed / cpuSeconds;
}

// The conditions avoid repeated counts: 8 processors give 1, 4 and 8, while 2 give 1 and 2, and a
// single one gives just 1.
void ThreadCounts(benchmark::internal::Benchmark* bench) {
  const int processors = AffinityProcessorCount();
  bench->Arg(1);
  if (processors / 2 > 1) bench->Arg(processors / 2);
  if (processors > 1) bench->Arg(processors);
}

// Manual time makes the library use the value from SetIterationTime instead of its own clock.
BENCHMARK(MinerNoncesPerThread)
    ->Apply(ThreadCounts)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

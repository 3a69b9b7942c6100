// The account state at chain scale: 200000 blocks (1000000 accounts) mined by 1000 keys. Prints
// the resident memory per account next to the packed form's size and the size of an account in
// the snapshot stream, then times AddBlock on the full state, the worst and the median AddBlock
// while a fresh state grows to 300000 blocks, a commit that writes back 1000 accounts, the move
// to protocol 2, and registering a wallet of 100 keys (a TOrderedAccountKeysList over the state).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UOrderedLists.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr uint32_t kBlocks = 200000;
constexpr uint32_t kKeys = 1000;
constexpr int kWalletKeys = 100;

// Keys with 32-byte coordinates; the state does not test that they lie on the curve.
TECDSA_Public FakeKey(uint32_t index) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = 714;
  const TRawBytes seed(reinterpret_cast<const char*>(&index), sizeof(index));
  key.x = TCrypto::Sha256(seed + "x");
  key.y = TCrypto::Sha256(seed + "y");
  return key;
}

const std::vector<TECDSA_Public>& Keys() {
  static const std::vector<TECDSA_Public> keys = [] {
    std::vector<TECDSA_Public> all;
    for (uint32_t i = 0; i < kKeys; ++i) all.push_back(FakeKey(i));
    return all;
  }();
  return keys;
}

TOperationBlock NextHeader(const TDNSafeBox& safeBox, uint64_t fee = 0) {
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = Keys()[h.block % kKeys];
  h.reward = TTavrokProtocol::BlockReward(h.block);
  h.fee = fee;
  h.protocol_version = 1;
  h.protocol_available = 2;
  h.timestamp = 1500000000 + h.block * TargetBlockSeconds;
  h.compact_target = TNetworkProfile::Current().MinimumCompactTarget;
  h.block_payload = "bench miner";
  h.initial_safe_box_hash = safeBox.SafeBoxHash();
  h.operations_hash = TCrypto::Sha256(TRawBytes("operations"));
  h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
  return h;
}

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TDNSafeBox& State() {
  static TDNSafeBox* const state = [] {
    Keys();
    const int64_t before = ResidentBytes();
    auto* safeBox = new TDNSafeBox();
    for (uint32_t b = 0; b < kBlocks; ++b) safeBox->AddBlock(NextHeader(*safeBox));
    const int64_t after = ResidentBytes();
    // The packed form: the fixed record plus its variable parts, and 32 bytes in the hash buffer.
    // An account without a name whose raw info is the miner's raw key shares the header's bytes.
    const TBlockAccount sample = safeBox->Block(1);
    const TRawBytes minerKey =
        TAccountComp::AccountKeyToRawString(sample.blockchainInfo.account_key);
    size_t variable = minerKey.size() + sample.blockchainInfo.block_payload.size();
    for (const TAccount& a : sample.accounts) {
      const TRawBytes rawInfo = TAccountComp::AccountInfoToRawString(a.accountInfo);
      if (a.name.empty() && rawInfo == minerKey) continue;
      variable += rawInfo.size() + a.name.size();
    }
    const double packedPerAccount =
        static_cast<double>(sizeof(TMemBlockAccount) + variable + 32) / AccountsPerBlock;
    const double accounts = static_cast<double>(safeBox->AccountsCount());
    std::printf("State: %u blocks, %u accounts\n", safeBox->BlocksCount(),
                safeBox->AccountsCount());
    TMemoryStream stream;
    safeBox->SaveToStream(stream, 0, safeBox->BlocksCount() - 1);
    std::printf("Snapshot stream per account: %.1f bytes\n",
                static_cast<double>(stream.Size()) / accounts);
    std::printf(
        "Resident memory per account: %.1f bytes (packed form %.1f bytes: %zu fixed + %zu "
        "variable per block + 32 hash, / 5); ratio %.2f\n",
        static_cast<double>(after - before) / accounts, packedPerAccount, sizeof(TMemBlockAccount),
        variable, static_cast<double>(after - before) / accounts / packedPerAccount);
    return safeBox;
  }();
  return *state;
}

void BM_AddBlock(benchmark::State& state) {
  TDNSafeBox& safeBox = State();
  for (auto _ : state) {
    state.PauseTiming();
    const TOperationBlock h = NextHeader(safeBox);
    state.ResumeTiming();
    benchmark::DoNotOptimize(safeBox.AddBlock(h));
  }
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The processor time of the calling thread, in microseconds: what a call itself costs (its
// page faults included), without the moments in which the shared machine ran something else.
double ThreadMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Fresh states grown to 300000 blocks, every AddBlock timed (wall clock and thread processor
// time): growth must never stall a block. Each block's time is the best of three states, so
// that a stall of the shared machine, which hits one state only, does not count while a stall
// of the state's own growth, which comes at the same block every time, does.
void BM_AddBlockWorstOf300000(benchmark::State& state) {
  constexpr uint32_t kGrowBlocks = 300000;
  constexpr int kStates = 3;
  for (auto _ : state) {
    std::vector<double> wall(kGrowBlocks, 1e300);
    std::vector<double> cpu(kGrowBlocks, 1e300);
    for (int run = 0; run < kStates; ++run) {
      TDNSafeBox safeBox;
      for (uint32_t b = 0; b < kGrowBlocks; ++b) {
        const TOperationBlock h = NextHeader(safeBox);
        const double cpuStart = ThreadMicros();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(safeBox.AddBlock(h));
        const double wallMicros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        wall[b] = std::min(wall[b], wallMicros);
        cpu[b] = std::min(cpu[b], ThreadMicros() - cpuStart);
      }
    }
    // The worst, the five worst blocks and the 99.99th percentile.
    auto report = [&state](const std::vector<double>& micros, const std::string& prefix) {
      std::vector<uint32_t> order(micros.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&micros](uint32_t a, uint32_t b) { return micros[a] > micros[b]; });
      std::vector<double> sorted(micros);
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted[sorted.size() / 2];
      const double worst = sorted.back();
      state.counters[prefix + "median_us"] = median;
      state.counters[prefix + "p99.99_us"] = sorted[sorted.size() - sorted.size() / 10000];
      state.counters[prefix + "worst_us"] = worst;
      state.counters[prefix + "worst/median"] = worst / median;
      std::printf("%sworst AddBlock:", prefix.c_str());
      for (size_t i = 0; i < 5; ++i) std::printf(" block %u %.0f us;", order[i], micros[order[i]]);
      std::printf("\n");
    };
    report(wall, "wall_");
    report(cpu, "cpu_");
  }
}

// 500 transfers from the first account of a random old block to a random other account: 1000
// distinct accounts spread over the whole chain.
void BM_Commit1000Accounts(benchmark::State& state) {
  TDNSafeBox& safeBox = State();
  std::mt19937 random(7);
  for (auto _ : state) {
    state.PauseTiming();
    TDNSafeBoxTransaction tx(safeBox);
    const uint32_t usable = (safeBox.BlocksCount() - 1000) * AccountsPerBlock;
    uint64_t fees = 0;
    std::string errors;
    while (tx.ModifiedCount() < 1000) {
      const uint32_t sender = (random() % (usable / AccountsPerBlock)) * AccountsPerBlock;
      const uint32_t target = static_cast<uint32_t>(random() % usable);
      const TAccount s = tx.Account(sender);
      if (s.balance < 11 || sender == target) continue;
      if (tx.TransferAmount(sender, target, s.n_operation + 1, 10, 1, errors)) ++fees;
    }
    const TOperationBlock h = NextHeader(safeBox, fees);
    state.ResumeTiming();
    if (!tx.Commit(h, errors)) state.SkipWithError(errors.c_str());
  }
}

void BM_UpgradeToProtocol2(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<TDNSafeBox>();
    copy->CopyFrom(State());
    state.ResumeTiming();
    if (!copy->UpgradeToProtocol2()) state.SkipWithError("no upgrade");
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
}

std::vector<TECDSA_Public> WalletKeys() {
  std::vector<TECDSA_Public> keys;
  for (int i = 0; i < kWalletKeys; ++i) keys.push_back(Keys()[static_cast<size_t>(i) * 7]);
  return keys;
}

// The wallet's registration: a list attached to the state, all keys added at once (one pass
// over the accounts for all of them).
void BM_RegisterWalletKeys(benchmark::State& state) {
  TDNSafeBox& safeBox = State();
  const std::vector<TECDSA_Public> keys = WalletKeys();
  for (auto _ : state) {
    safeBox.Lock();
    TOrderedAccountKeysList list(&safeBox, false);
    list.AddAccountKeys(keys);
    safeBox.Unlock();
    benchmark::DoNotOptimize(list.Count());
    const uint32_t blocksOfFirstKey = (safeBox.BlocksCount() - 1) / kKeys + 1;
    if (list.AccountKeyList(list.IndexOfAccountKey(keys[0])).Count() !=
        static_cast<int>(blocksOfFirstKey * AccountsPerBlock)) {
      state.SkipWithError("wrong account count");
    }
  }
}

BENCHMARK(BM_AddBlock)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_AddBlockWorstOf300000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Commit1000Accounts)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpgradeToProtocol2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RegisterWalletKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  TNetworkProfile::Select(TNetworkProfile::Test());
  State();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

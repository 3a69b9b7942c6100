// The accounts grid over a chain of 1000000 accounts (200000 blocks): the time from binding the
// grid in all-accounts mode to its first painted frame, a scroll to the middle of the state and
// its repaint, and the resident memory the grid adds next to the memory of the state itself.
// The grid reads only the accounts its visible rows show, so neither figure grows with the state.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app/UGridUtils.h"
#include "chain/UBlockChain.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr uint32_t kBlocks = 200000;

TECDSA_Public FakeKey(uint32_t index) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = 714;
  const TRawBytes seed(reinterpret_cast<const char*>(&index), sizeof(index));
  key.x = TCrypto::Sha256(seed + "x");
  key.y = TCrypto::Sha256(seed + "y");
  return key;
}

TOperationBlock NextHeader(const TDNSafeBox& safeBox, const TECDSA_Public& key) {
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = key;
  h.reward = TTavrokProtocol::BlockReward(h.block);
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

QApplication& Application() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* made = new QApplication(argc, argv);
    // Fonts and the platform plugin load with the first painted view, not with the grid.
    QTableView warmUp;
    warmUp.resize(800, 600);
    warmUp.show();
    warmUp.grab();
    return made;
  }();
  return *application;
}

TDNBank& Chain() {
  static TDNBank* const bank = [] {
    const int64_t before = ResidentBytes();
    auto* made = new TDNBank();
    std::vector<TECDSA_Public> keys;
    for (uint32_t i = 0; i < 1000; ++i) keys.push_back(FakeKey(i));
    for (uint32_t b = 0; b < kBlocks; ++b) {
      made->SafeBox().AddBlock(NextHeader(made->SafeBox(), keys[b % keys.size()]));
    }
    std::printf("State: %u accounts, resident memory %.1f MB\n", made->AccountsCount(),
                static_cast<double>(ResidentBytes() - before) / 1e6);
    return made;
  }();
  return *bank;
}

// Binding and first paint of an 800 x 600 view.
void BM_AccountsGridFirstPaint(benchmark::State& state) {
  Application();
  TDNBank& bank = Chain();
  int64_t added = 0;
  for (auto _ : state) {
    const int64_t before = ResidentBytes();
    QTableView view;
    view.resize(800, 600);
    TAccountsGrid grid;
    grid.SetBank(&bank);
    grid.SetListAllAccounts(true);
    grid.SetDrawGrid(&view);
    view.show();
    const QPixmap frame = view.grab();
    benchmark::DoNotOptimize(frame.cacheKey());
    added = std::max(added, ResidentBytes() - before);
    if (view.model()->rowCount() != static_cast<int>(bank.AccountsCount())) {
      state.SkipWithError("rows do not match the accounts");
    }
  }
  // The largest of the iterations.
  state.counters["grid_added_MB"] = static_cast<double>(added) / 1e6;
}

// A jump to the middle of the state and its repaint.
void BM_AccountsGridScrollToMiddle(benchmark::State& state) {
  Application();
  TDNBank& bank = Chain();
  QTableView view;
  view.resize(800, 600);
  TAccountsGrid grid;
  grid.SetBank(&bank);
  grid.SetListAllAccounts(true);
  grid.SetDrawGrid(&view);
  view.show();
  view.grab();
  uint32_t target = bank.AccountsCount() / 2;
  for (auto _ : state) {
    grid.SelectAccountRow(target);
    view.scrollTo(view.currentIndex());
    const QPixmap frame = view.grab();
    benchmark::DoNotOptimize(frame.cacheKey());
    target = (target + 7919) % bank.AccountsCount();
  }
}

BENCHMARK(BM_AccountsGridFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AccountsGridScrollToMiddle)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();

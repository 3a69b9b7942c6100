// Chain synchronisation over loopback next to restoring the same chain from disk, in one run.
//   BM_CatchUpOverLoopback/<blocks>: a test node process serves the first <blocks> blocks of the
//     pre-mined main chain on 127.0.0.2; each iteration starts a fresh test node process on
//     127.0.0.3 that dials it, and times from its "READY" line to the moment its chain (block
//     count, work, account-state hash and last proof of work) equals the server's. 250 blocks
//     come block by block from block 0; 350 come as the account state of 200 blocks, then 150
//     blocks. Counters split the time at the first growth of the chain past block 0: the wait
//     for the link and the choice of the peer, then the transfer itself.
//   BM_RestoreFromDisk/<blocks>/<checkpoints>: TDNBank::RestoreFromDisk of a file storage holding
//     the same blocks, with its account-state checkpoints (as a node starts) or without them
//     (every block replayed).
// Items are blocks, so the rate is in blocks per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#define TAVROK_TEST_DATA_DIR TAVROK_SOURCE_DIR "/tests/data"
#include "../tests/chain/PreminedChains.h"
#include "BenchSupport.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UConst.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

using benchsupport::BenchFolder;

#ifdef TAVROK_TEST_NODE_PROGRAM
// One tavrok_test_node process; its "state" line is the whole chain line after "STATE ". The
// destructor closes its input (it stops at the end of it) and waits for it.
class TNodeProcess {
 public:
  TNodeProcess(const std::string& home, const std::string& address, uint32_t blocks,
               const std::string& fixed) {
    fs::create_directories(home);
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string errors = home + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments = {
        TAVROK_TEST_NODE_PROGRAM, "--home",  home, "--address", address, "--blocks",
        std::to_string(blocks),   "--fixed", fixed};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HOME=" + home, "LANG=C"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  ~TNodeProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      for (int i = 0; i < 1000 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 999) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
        }
      }
    }
    if (output_ >= 0) close(output_);
  }
  TNodeProcess(const TNodeProcess&) = delete;
  TNodeProcess& operator=(const TNodeProcess&) = delete;

  // The port of its "READY port=<p>" line; 0 when none comes within 30 s.
  uint16_t WaitReady() {
    const std::string line = ReadLine("READY port=", 30000);
    return line.empty() ? 0 : static_cast<uint16_t>(std::stoul(line.substr(11)));
  }
  // The chain as "blocks=... work=... safebox=... last=..." (without the syncing flag).
  std::string Chain() {
    const std::string ask = "state\n";
    if (write(input_, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size())) return "";
    const std::string line = ReadLine("STATE ", 15000);
    const size_t syncing = line.find(" syncing=");
    return line.substr(0, syncing).substr(line.empty() ? 0 : 6);
  }

 private:
  std::string ReadLine(const std::string& prefix, int limitMs) {
    const auto end = TClock::now() + std::chrono::milliseconds(limitMs);
    while (TClock::now() < end) {
      size_t newline = 0;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      pollfd watched{output_, POLLIN, 0};
      if (poll(&watched, 1, 20) > 0) {
        char buffer[512];
        const ssize_t count = read(output_, buffer, sizeof(buffer));
        if (count <= 0) return "";
        pending_.append(buffer, static_cast<size_t>(count));
      }
    }
    return "";
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

void BM_CatchUpOverLoopback(benchmark::State& state) {
  const auto blocks = static_cast<uint32_t>(state.range(0));
  TNodeProcess server(BenchFolder() + "/server" + std::to_string(blocks), "127.0.0.2", blocks, "");
  const uint16_t port = server.WaitReady();
  if (port == 0) {
    state.SkipWithError("the serving node did not start");
    return;
  }
  const std::string wanted = server.Chain();
  int run = 0;
  // Until the chain first grows past the shipped block 0 (dialling, HELLO, the choice of the
  // peer), and from then on.
  double firstTotal = 0;
  double afterFirstTotal = 0;
  for (auto _ : state) {
    const std::string home =
        BenchFolder() + "/fresh" + std::to_string(blocks) + "-" + std::to_string(run++);
    TNodeProcess fresh(home, "127.0.0.3", 0, "127.0.0.2:" + std::to_string(port));
    if (fresh.WaitReady() == 0) {
      state.SkipWithError("the fresh node did not start");
      break;
    }
    const auto start = TClock::now();
    bool caughtUp = false;
    double firstSeconds = -1;
    while (!caughtUp && TClock::now() - start < std::chrono::seconds(120)) {
      const std::string chain = fresh.Chain();
      caughtUp = chain == wanted;
      if (firstSeconds < 0 && chain.rfind("blocks=1 ", 0) != 0) {
        firstSeconds = std::chrono::duration<double>(TClock::now() - start).count();
      }
      if (!caughtUp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::chrono::duration<double> elapsed = TClock::now() - start;
    if (!caughtUp) {
      state.SkipWithError("the fresh node did not catch up within 120 s");
      break;
    }
    firstTotal += firstSeconds;
    afterFirstTotal += elapsed.count() - firstSeconds;
    state.SetIterationTime(elapsed.count());
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
  if (state.iterations() > 0 && afterFirstTotal > 0) {
    state.counters["until_first_ms"] = 1000 * firstTotal / static_cast<double>(state.iterations());
    state.counters["blocks_per_s_after_first"] =
        static_cast<double>(blocks) * static_cast<double>(state.iterations()) / afterFirstTotal;
  }
  state.SetLabel(wanted.substr(0, wanted.find(' ')));
}
BENCHMARK(BM_CatchUpOverLoopback)
    ->Arg(250)
    ->Arg(premined::kMainBlocks)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

// The first blocks of the main chain stored once in a folder of their own, with checkpoints or
// without.
const std::string& StoredChainFolder(uint32_t blocks, bool checkpoints) {
  static std::map<std::pair<uint32_t, bool>, std::string> folders;
  std::string& folder = folders[{blocks, checkpoints}];
  if (!folder.empty()) return folder;
  folder = BenchFolder() + "/chain" + std::to_string(blocks) + (checkpoints ? "c" : "");
  TDNBank bank;
  bank.SetStorageClass(&TFileStorage::CreateStorage);
  dynamic_cast<TFileStorage&>(bank.Storage()).SetDatabaseFolder(folder);
  bank.Storage().Initialize();
  premined::AddBlocks(bank, premined::MainChain(), blocks);
  if (!checkpoints) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".safebox") fs::remove(entry.path());
    }
  }
  return folder;
}

void BM_RestoreFromDisk(benchmark::State& state) {
  RegisterOperationTypes();
  const auto blocks = static_cast<uint32_t>(state.range(0));
  const bool checkpoints = state.range(1) != 0;
  std::string folder;
  try {
    folder = StoredChainFolder(blocks, checkpoints);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    TDNBank bank;
    bank.SetStorageClass(&TFileStorage::CreateStorage);
    auto& storage = dynamic_cast<TFileStorage&>(bank.Storage());
    storage.SetDatabaseFolder(folder);
    storage.SetReadOnly(true);
    bank.RestoreFromDisk(MaxBlockNumber);
    if (bank.BlocksCount() != blocks) state.SkipWithError("restore incomplete");
  }
  state.SetItemsProcessed(state.iterations() * blocks);
  state.SetLabel(checkpoints ? "with checkpoints" : "every block replayed");
}
BENCHMARK(BM_RestoreFromDisk)
    ->Args({250, 1})
    ->Args({250, 0})
    ->Args({premined::kMainBlocks, 1})
    ->Args({premined::kMainBlocks, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

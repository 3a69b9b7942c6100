// A child process stores blocks and is killed with SIGKILL at random moments, again and again.
// After every kill the storage opens without help, holds every block that the child had reported
// saved, leaves no half-written checkpoint, and the chain restores from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chain/FileStorageCrashSupport.h"
#include "core/USafeBox.h"
#include "support/TestSupport.h"

namespace {

using namespace storagetest;
namespace fs = std::filesystem;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

constexpr uint32_t kChainBlocks = 4000;
constexpr int kKills = 150;

// A running child whose standard output is read through a pipe.
class TChild {
 public:
  TChild(const std::string& folder, uint32_t blocks) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      const std::string count = std::to_string(blocks);
      ::execl(TAVROK_CRASH_CHILD, TAVROK_CRASH_CHILD, folder.c_str(), count.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~TChild() {
    if (pid_ > 0) Kill();
    if (out_ >= 0) ::close(out_);
  }
  // Reads what the child printed for up to ms milliseconds (or until it ends).
  void ReadFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ended_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) ReadSome();
    }
  }
  // SIGKILL, then every line that reached the pipe before it; gives the exit status.
  int Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    while (!ended_) ReadSome();
    return status;
  }
  bool Ended() const { return ended_; }
  // The highest block number the child reported saved, or -1.
  int64_t LastReported() const { return lastReported_; }

 private:
  void ReadSome() {
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof(buffer));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return;
      ended_ = true;
      return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      lastReported_ = std::stoll(pending_.substr(0, newline));
      pending_.erase(0, newline + 1);
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string pending_;
  int64_t lastReported_ = -1;
};

// Every checkpoint in the folder reads whole and matches the chain at its count.
void ExpectWholeCheckpoints(const std::string& folder, const std::vector<TRawBytes>& hashAt) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " stays after the storage opened";
    if (entry.path().extension() != ".safebox") continue;
    TRawBytes bytes;
    ASSERT_TRUE(TFileUtil::ReadWholeFile(entry.path(), bytes));
    TMemoryStream stream(bytes);
    TDNSafeBox safeBox;
    TBlockAccount last;
    std::string errors;
    // Read to its final hash (the blocks are not mined, so the full check does not apply).
    ASSERT_TRUE(safeBox.LoadFromStream(stream, false, last, errors)) << name << ": " << errors;
    ASSERT_LT(safeBox.BlocksCount(), hashAt.size()) << name;
    EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(hashAt[safeBox.BlocksCount()])) << name;
  }
}

TEST(TFileStorageCrashTest, KilledWritersLeaveAStorageThatOpensWithEveryReportedBlock) {
  // The hash of the chain's state at every count, as the child builds it.
  std::vector<TRawBytes> hashAt;
  {
    TGrowingBank reference;
    for (uint32_t n = 0; n <= kChainBlocks; ++n) {
      hashAt.push_back(reference.SafeBox().SafeBoxHash());
      if (n < kChainBlocks) reference.SafeBox().AddBlock(reference.NextHeader());
    }
  }
  TTemporaryFolder temp;
  const std::string folder = temp.Path() + "/Data";
  std::mt19937 random(20261226);
  int64_t reported = -1;
  int kills = 0;
  int recoveries = 0;
  bool finished = false;
  for (int round = 0; round < 2 * kKills && !finished; ++round) {
    TChild child(folder, kChainBlocks);
    child.ReadFor(5 + static_cast<int>(random() % 60));
    if (child.Ended()) {
      finished = true;
    } else {
      ++kills;
    }
    const int status = child.Kill();
    if (finished) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    reported = std::max(reported, child.LastReported());

    TCollectingLog log;
    TGrowingBank bank;
    TFileStorage storage;
    storage.SetDatabaseFolder(folder);
    storage.SetBank(&bank);
    std::string errors;
    ASSERT_TRUE(RestoreGrowingChain(storage, bank, errors)) << "round " << round << ": " << errors;
    ASSERT_GE(storage.GetLastBlockNumber(), reported) << "round " << round;
    EXPECT_EQ(storage.GetFirstBlockNumber(), 0);
    EXPECT_EQ(int64_t{bank.SafeBox().BlocksCount()}, storage.GetLastBlockNumber() + 1);
    EXPECT_EQ(HexOf(bank.SafeBox().SafeBoxHash()), HexOf(hashAt[bank.SafeBox().BlocksCount()]));
    ExpectWholeCheckpoints(folder, hashAt);
    for (const auto& entry : log.Entries(TLogType::lterror)) {
      if (entry.text.find(" recovered: ") != std::string::npos) ++recoveries;
    }
    if (kills >= kKills) break;
  }
  std::printf("%d kills, %d recoveries of the block file, %lld blocks reported saved\n", kills,
              recoveries, static_cast<long long>(reported));
  EXPECT_GE(kills, 10) << "the child was killed too rarely to show anything";
  EXPECT_GT(reported, 100) << "the child stored too few blocks to reach a checkpoint";
}

}  // namespace

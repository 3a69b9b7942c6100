// The file storage in one run: restoring the pre-mined chain of tests/data from disk (every block
// read back and replayed through the chain, no checkpoint) next to adding the same blocks to a
// chain that keeps them in memory; then what one stored block costs with its fdatasync, and the
// fdatasync of a small write alone on the same file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#define TAVROK_TEST_DATA_DIR TAVROK_SOURCE_DIR "/tests/data"
#include "../tests/chain/PreminedChains.h"
#include "BenchSupport.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"

namespace {

namespace fs = std::filesystem;

// Keeps every stored block in memory.
class TMemoryBlocks final : public TStorage {
 public:
  bool BlockExists(uint32_t n) override { return n < blocks_.size(); }
  int64_t GetFirstBlockNumber() override { return 0; }
  int64_t GetLastBlockNumber() override { return static_cast<int64_t>(blocks_.size()) - 1; }
  bool HasVersion2Files() override { return true; }

 protected:
  bool DoLoadBlockChain(TDNOperationsComp& block, uint32_t n) override {
    TMemoryStream stream(blocks_.at(n));
    std::string errors;
    return block.LoadStorageForm(stream, errors);
  }
  bool DoSaveBlockChain(TDNOperationsComp& block) override {
    TMemoryStream stream;
    block.SaveStorageForm(stream);
    blocks_.resize(block.OperationBlock().block);
    blocks_.push_back(stream.Bytes());
    return true;
  }
  bool DoMoveBlockChain(uint32_t, const std::string&, TStorage*) override { return false; }
  bool DoSaveBank() override { return true; }
  bool DoRestoreBank(uint32_t) override { return false; }
  void DoDeleteBlocks(uint32_t n) override {
    if (n < blocks_.size()) blocks_.resize(n);
  }
  bool DoInitialize() override { return true; }
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t) override { return nullptr; }
  void DoEraseStorage() override { blocks_.clear(); }
  void DoDeleteVersion1Files() override {}

 private:
  std::vector<TRawBytes> blocks_;
};

std::unique_ptr<TStorage> CreateMemoryBlocks(TDNBank&) {
  return std::make_unique<TMemoryBlocks>();
}

using benchsupport::BenchFolder;

TFileStorage& FileStorageOf(TDNBank& bank) {
  return dynamic_cast<TFileStorage&>(bank.Storage());
}

// The main chain stored once in the folder "chain", without checkpoints.
const std::string& StoredChainFolder() {
  static const std::string folder = [] {
    const std::string path = BenchFolder() + "/chain";
    TDNBank bank;
    bank.SetStorageClass(&TFileStorage::CreateStorage);
    FileStorageOf(bank).SetDatabaseFolder(path);
    bank.Storage().Initialize();
    premined::AddBlocks(bank, premined::MainChain(), premined::kMainBlocks);
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.path().extension() == ".safebox") fs::remove(entry.path());
    }
    return path;
  }();
  return folder;
}

bool ChainFilesPresent(benchmark::State& state) {
  try {
    premined::MainChain();
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
}

void BM_RestoreFromDisk(benchmark::State& state) {
  RegisterOperationTypes();
  if (!ChainFilesPresent(state)) return;
  const std::string folder = StoredChainFolder();
  for (auto _ : state) {
    TDNBank bank;
    bank.SetStorageClass(&TFileStorage::CreateStorage);
    FileStorageOf(bank).SetDatabaseFolder(folder);
    FileStorageOf(bank).SetReadOnly(true);
    bank.RestoreFromDisk(0xFFFFFFFF);
    if (bank.BlocksCount() != premined::kMainBlocks) state.SkipWithError("restore incomplete");
  }
  state.SetItemsProcessed(state.iterations() * premined::kMainBlocks);
  state.SetLabel("blocks");
}
BENCHMARK(BM_RestoreFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddBlocksInMemory(benchmark::State& state) {
  RegisterOperationTypes();
  if (!ChainFilesPresent(state)) return;
  for (auto _ : state) {
    TDNBank bank;
    bank.SetStorageClass(&CreateMemoryBlocks);
    premined::AddBlocks(bank, premined::MainChain(), premined::kMainBlocks);
  }
  state.SetItemsProcessed(state.iterations() * premined::kMainBlocks);
  state.SetLabel("blocks");
}
BENCHMARK(BM_AddBlocksInMemory)->Unit(benchmark::kMillisecond);

// One stored block of the main chain (its entry, its data and the fdatasync), block after block.
void BM_SaveBlockWithSync(benchmark::State& state) {
  RegisterOperationTypes();
  if (!ChainFilesPresent(state)) return;
  std::vector<std::unique_ptr<TDNOperationsComp>> blocks;
  for (const TRawBytes& stream : premined::MainChain()) {
    blocks.push_back(std::make_unique<TDNOperationsComp>());
    premined::ReadBlock(stream, *blocks.back());
  }
  TFileStorage storage;
  storage.SetDatabaseFolder(BenchFolder() + "/saves");
  storage.Initialize();
  size_t next = 0;
  for (auto _ : state) {
    if (!storage.SaveBlock(*blocks[next])) state.SkipWithError("not saved");
    next = (next + 1) % blocks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveBlockWithSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The sync alone: a write of 300 bytes at the end of a file, then fdatasync.
void BM_FdatasyncOfASmallWrite(benchmark::State& state) {
  const std::string path = BenchFolder() + "/sync";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  const std::string bytes(300, 'x');
  off_t at = 0;
  for (auto _ : state) {
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("write or sync failed");
      break;
    }
    at += static_cast<off_t>(bytes.size());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FdatasyncOfASmallWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

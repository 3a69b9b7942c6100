// A storage for chain tests that keeps its blocks in a TMemoryDisk, which several chains may
// share (a chain restores what another stored), and that can be told to fail its saves. Used on
// the test's thread only (and by the chain under its lock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperationsComp.h"
#include "chain/UStorage.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"

namespace chaintest {

struct TMemoryDisk {
  // Storage-form block streams by number.
  std::map<uint32_t, TRawBytes> blocks;
  bool version2 = true;
  int saves = 0;
  std::vector<std::string> calls;
};

class TMemoryBlockStorage final : public TStorage {
 public:
  enum class TSaveFailure { none, refuse, raise };

  const char* ClassName() const override { return "TMemoryBlockStorage"; }

  std::shared_ptr<TMemoryDisk> disk = std::make_shared<TMemoryDisk>();
  TSaveFailure saveFailure = TSaveFailure::none;
  // Called at every block read, with the number (to look at the chain during a restore).
  std::function<void(uint32_t)> onLoad;

  bool BlockExists(uint32_t number) override { return disk->blocks.count(number) != 0; }
  int64_t GetFirstBlockNumber() override {
    return disk->blocks.empty() ? -1 : disk->blocks.begin()->first;
  }
  int64_t GetLastBlockNumber() override {
    return disk->blocks.empty() ? -1 : disk->blocks.rbegin()->first;
  }
  bool HasVersion2Files() override { return disk->version2; }

 protected:
  bool DoLoadBlockChain(TDNOperationsComp& block, uint32_t number) override {
    if (onLoad) onLoad(number);
    auto found = disk->blocks.find(number);
    if (found == disk->blocks.end()) return false;
    TMemoryStream stream(found->second);
    std::string errors;
    return block.LoadStorageForm(stream, errors);
  }
  bool DoSaveBlockChain(TDNOperationsComp& block) override {
    if (saveFailure == TSaveFailure::refuse) return false;
    if (saveFailure == TSaveFailure::raise) throw Exception("Disk full");
    TMemoryStream stream;
    block.SaveStorageForm(stream);
    disk->blocks[block.OperationBlock().block] = stream.Bytes();
    ++disk->saves;
    return true;
  }
  bool DoMoveBlockChain(uint32_t, const std::string&, TStorage*) override { return false; }
  bool DoSaveBank() override {
    disk->calls.push_back("save bank");
    return true;
  }
  bool DoRestoreBank(uint32_t max) override {
    disk->calls.push_back("restore bank " + std::to_string(max));
    return true;
  }
  void DoDeleteBlocks(uint32_t start) override {
    disk->calls.push_back("delete from " + std::to_string(start));
    disk->blocks.erase(disk->blocks.lower_bound(start), disk->blocks.end());
  }
  bool DoInitialize() override { return true; }
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t) override { return nullptr; }
  void DoEraseStorage() override { disk->blocks.clear(); }
  void DoDeleteVersion1Files() override { disk->calls.push_back("delete version 1"); }
};

inline std::unique_ptr<TStorage> CreateMemoryStorage(TDNBank&) {
  return std::make_unique<TMemoryBlockStorage>();
}

// The chain's storage, made a memory storage first.
inline TMemoryBlockStorage& MemoryStorageOf(TDNBank& bank) {
  bank.SetStorageClass(&CreateMemoryStorage);
  return static_cast<TMemoryBlockStorage&>(bank.Storage());
}

}  // namespace chaintest

// What the crash test and its child agree on: the blocks that the child stores (each starts from
// the safebox hash of the state before it, on a TGrowingBank), and how a chain of them is
// restored from a storage: the best checkpoint, then every stored block above it in order.
#pragma once

#include <string>

#include "chain/FileStorageTestSupport.h"
#include "chain/UFileStorage.h"

namespace storagetest {

// Payloads of 1 to 200 bytes, so blocks differ in size.
inline std::string CrashPayload(uint32_t n) {
  return std::string(1 + (n * 37) % 200, static_cast<char>('a' + n % 26));
}

// Adds the bank's next block to the bank and stores it; false when the storage does not save it.
inline bool StoreNextCrashBlock(TStorage& storage, TGrowingBank& bank) {
  const TOperationBlock h = bank.NextHeader();
  TDNOperationsComp block;
  LoadBlockForm(block, BlockForm(h.block, CrashPayload(h.block), h.initial_safe_box_hash));
  bank.SafeBox().AddBlock(h);
  return storage.SaveBlock(block);
}

// Opens the storage, loads its best checkpoint into the empty bank and replays the stored blocks
// above it; every block must carry its number's payload and start from the state's hash.
inline bool RestoreGrowingChain(TStorage& storage, TGrowingBank& bank, std::string& errors) {
  storage.Initialize();
  const int64_t last = storage.GetLastBlockNumber();
  if (last >= 0) storage.RestoreBank(static_cast<uint32_t>(last));
  for (int64_t n = bank.SafeBox().BlocksCount(); n <= last; ++n) {
    TDNOperationsComp block;
    if (!storage.LoadBlock(block, static_cast<uint32_t>(n))) {
      errors = "block " + std::to_string(n) + " does not load";
      return false;
    }
    const TOperationBlock h = bank.NextHeader();
    if (block.GetBlockPayload() != CrashPayload(h.block) ||
        block.OperationBlock().initial_safe_box_hash != h.initial_safe_box_hash) {
      errors = "block " + std::to_string(n) + " is not the block stored under its number";
      return false;
    }
    bank.SafeBox().AddBlock(h);
  }
  return true;
}

}  // namespace storagetest

// The pre-mined chains on disk: a data folder's file storage filled with the first blocks of a
// chain, so that a node or the desktop program started on that folder restores them as at every
// start. For test programs and test helpers; the caller's thread only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "chain/PreminedChains.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "core/UConst.h"

namespace premined {

// Gives bank the file storage of folder; raises when it cannot be opened.
inline void UseFileStorage(TDNBank& bank, const std::string& folder) {
  bank.SetStorageClass(&TFileStorage::CreateStorage);
  auto& storage = dynamic_cast<TFileStorage&>(bank.Storage());
  storage.SetDatabaseFolder(folder);
  if (!storage.Initialize()) throw std::runtime_error("cannot open the storage in " + folder);
}

// Stores blocks [stored count, blocks) of chain in the file storage of folder (the "Data" folder
// of a data folder), through a chain of its own that is freed again.
inline void StoreChain(const std::string& folder, const std::vector<TRawBytes>& chain,
                       uint32_t blocks) {
  if (blocks == 0) return;
  if (blocks > chain.size()) throw std::invalid_argument("more blocks than the chain has");
  TDNBank importer;
  UseFileStorage(importer, folder);
  importer.RestoreFromDisk(MaxBlockNumber);
  AddBlocks(importer, chain, blocks);
}

}  // namespace premined

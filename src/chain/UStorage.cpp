/*
 * Puts the checks that do not depend on the kind of store in front of a concrete storage's Do...
 * operations. Loading is held to the stored block range, and writing is refused or skipped when
 * the read-only flag is set. The two saves also log whatever is raised inside them before passing
 * it on, while moving, deleting and erasing raise without an error line.
 */
#include "chain/UStorage.h"

#include <exception>

#include "chain/UBankBase.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/USafeBox.h"

void TStorage::CopySettingsFrom(const TStorage& other) {
  SetOrphan(other.Orphan());
}

bool TStorage::LoadBlock(TDNOperationsComp& block, uint32_t blockNumber) {
  // Both bounds are signed 64-bit, so blockNumber is widened before comparing: with nothing stored
  // the last block is -1, and even block 0 is refused.
  if (blockNumber < GetFirstBlockNumber() || blockNumber > GetLastBlockNumber()) return false;
  return DoLoadBlockChain(block, blockNumber);
}

bool TStorage::SaveBlock(TDNOperationsComp& block) {
  try {
    // Raised inside the try, so that the refusal is logged like a failed write.
    if (readOnly_) throw Exception("Cannot save because is ReadOnly");
    return DoSaveBlockChain(block);
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       std::string("Error saving block chain: ") + e.what());
    throw;
  }
}

bool TStorage::MoveBlocks(uint32_t start, const std::string& destinationOrphan,
                          TStorage* destination) {
  if (destination != nullptr && destination->ReadOnly()) {
    throw Exception("Cannot move blocks because is ReadOnly");
  }
  // The own flag counts only without a destination; a read-only storage may still be the source of
  // a move into another one.
  if (destination == nullptr && readOnly_) {
    throw Exception("Cannot move blocks from myself because is ReadOnly");
  }
  return DoMoveBlockChain(start, destinationOrphan, destination);
}

void TStorage::DeleteBlocks(uint32_t start) {
  if (readOnly_) throw Exception("Cannot delete blocks because is ReadOnly");
  DoDeleteBlocks(start);
}

bool TStorage::SaveBank() {
  // A chain restored through a read-only storage must never overwrite the node's checkpoints.
  if (readOnly_) return true;
  try {
    if (bank_ == nullptr) throw Exception("Storage without a bank");
    TDNSafeBox& safeBox = bank_->SafeBox();
    if (!TDNSafeBox::SnapshotDue(safeBox.BlocksCount())) return true;
    const bool saved = DoSaveBank();
    // Runs even when DoSaveBank gave false, but not when it raised.
    safeBox.CheckMemory();
    return saved;
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       std::string("Error saving Bank: ") + e.what());
    throw;
  }
}

void TStorage::EraseStorage() {
  if (readOnly_) throw Exception("Cannot erase storage because is ReadOnly");
  TLog::BroadcastLog(TLogType::ltinfo, ClassName(), "Executing EraseStorage");
  DoEraseStorage();
}

void TStorage::DeleteVersion1Files() {
  if (readOnly_) return;
  DoDeleteVersion1Files();
}

// TStorage: the persistence of one chain (TDNBank): blocks by number, account-state checkpoints,
// the restore of the chain's account state from them, and moving a run of blocks to another
// named copy of the chain (an "orphan"). A concrete storage implements the protected Do...
// operations; the chain and the network layer use the public ones, which refuse every write on a
// read-only storage (temporary chains of the synchronisation never touch the node's own files)
// and log failures. Owned by its chain, which creates it through a TStorageClass. No lock of its
// own: callers hold the chain's lock "TDNBank_BANKLOCK", and a concrete storage may add its own
// lock inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/UStreams.h"

class TDNBank;
class TDNBankBase;
class TDNOperationsComp;

class TStorage {
 public:
  static constexpr const char* kClassName = "TStorage";

  // No orphan, writable, no bank yet.
  TStorage() = default;
  virtual ~TStorage() = default;
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  // The class name of the concrete storage, the sender of its log lines.
  virtual const char* ClassName() const { return kClassName; }

  const std::string& Orphan() const { return orphan_; }
  virtual void SetOrphan(const std::string& orphan) { orphan_ = orphan; }
  bool ReadOnly() const { return readOnly_; }
  virtual void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // The chain whose blocks and account state this storage keeps.
  TDNBankBase* Bank() const { return bank_; }
  void SetBank(TDNBankBase* bank) { bank_ = bank; }
  // Takes the other storage's settings (the base: its orphan).
  virtual void CopySettingsFrom(const TStorage& other);

  // ---- Guarded operations ----

  bool Initialize() { return DoInitialize(); }
  // False, without touching the store, for a number outside the stored range.
  bool LoadBlock(TDNOperationsComp& block, uint32_t blockNumber);
  // Stores the block under its number. Raises "Cannot save because is ReadOnly"; every exception
  // is logged as "Error saving block chain: <text>" and raised again.
  bool SaveBlock(TDNOperationsComp& block);
  // Copies the blocks from start on to the destination storage (or to destinationOrphan of this
  // store when none is given). Raises "Cannot move blocks because is ReadOnly" for a read-only
  // destination and "Cannot move blocks from myself because is ReadOnly" without one.
  bool MoveBlocks(uint32_t start, const std::string& destinationOrphan, TStorage* destination);
  // Forgets the stored blocks from start on. Raises "Cannot delete blocks because is ReadOnly".
  void DeleteBlocks(uint32_t start);
  // Writes a checkpoint when one is due for the chain's block count (a multiple of 100), then
  // checks the account state's memory; true without writing when none is due or the storage is
  // read-only. Exceptions are logged as "Error saving Bank: <text>" and raised again.
  bool SaveBank();
  // Loads into the chain the best checkpoint not above maxBlock.
  bool RestoreBank(uint32_t maxBlock) { return DoRestoreBank(maxBlock); }
  // A readable stream of the checkpoint for that block count, or nullptr.
  std::unique_ptr<TStream> CreateSafeBoxStream(uint32_t blocksCount) {
    return DoCreateSafeBoxStream(blocksCount);
  }
  // Removes every stored block. Raises "Cannot erase storage because is ReadOnly".
  void EraseStorage();
  // Removes the checkpoints of the older format; skipped on a read-only storage.
  void DeleteVersion1Files();

  // ---- Queries of the concrete store ----

  virtual bool BlockExists(uint32_t blockNumber) = 0;
  virtual int64_t GetFirstBlockNumber() = 0;
  // -1 when nothing is stored.
  virtual int64_t GetLastBlockNumber() = 0;
  // True when the store holds checkpoints of the current format.
  virtual bool HasVersion2Files() = 0;

 protected:
  virtual bool DoLoadBlockChain(TDNOperationsComp& block, uint32_t blockNumber) = 0;
  virtual bool DoSaveBlockChain(TDNOperationsComp& block) = 0;
  virtual bool DoMoveBlockChain(uint32_t start, const std::string& destinationOrphan,
                                TStorage* destination) = 0;
  virtual bool DoSaveBank() = 0;
  virtual bool DoRestoreBank(uint32_t maxBlock) = 0;
  virtual void DoDeleteBlocks(uint32_t start) = 0;
  virtual bool DoInitialize() = 0;
  virtual std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t blocksCount) = 0;
  virtual void DoEraseStorage() = 0;
  virtual void DoDeleteVersion1Files() = 0;

 private:
  std::string orphan_;
  TDNBankBase* bank_ = nullptr;
  bool readOnly_ = false;
};

// How a chain creates its storage: the concrete class's constructor with the chain as owner.
// nullptr while none is chosen.
using TStorageClass = std::unique_ptr<TStorage> (*)(TDNBank& owner);

// TFileStorage: the storage of a chain on files in one folder: the blocks in the block file
// "BlockChainStream.blocks", ten rotating account-state checkpoints "checkpoint<d>.safebox"
// beside it, orphan copies of the chain in subfolders. TFolderHelper names the user's home
// folder and the program's data folder.
//
// Owned by its chain (TDNBank), which calls it while it holds "TDNBank_BANKLOCK"; chain
// synchronisation owns further, read-only instances on the same folders. Every operation on the
// block file runs under the storage's own lock "TFileStorage_StorageLock", so any thread may call
// it; checkpoints are written and read outside that lock.
//
// Crash safety: a writable storage holds an exclusive flock on its block file (one writer per
// file, also across processes). A block is written in the order cut the file at the block's data,
// clear the later entries of its table (synced first when that cut off stored blocks), write its
// entry, write its data, fdatasync, so a write interrupted at any point leaves a file whose last
// entries point at or beyond its end. Opening drops such entries, and a damaged tail behind a sound
// prefix is copied aside and cut off; a read-only open changes nothing. Checkpoints are written to
// a ".tmp" file, synced and renamed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/UStorage.h"
#include "core/ULog.h"
#include "core/USafeBoxStream.h"
#include "core/UStreams.h"
#include "core/UThread.h"

// What the program knows of its own file version. Nothing in the system reads it; every text is
// empty and every flag false.
struct TFileVersionInfo {
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTrademarks;
  std::string OriginalFilename;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
  bool HasInfo = false;
  bool Debug = false;
  bool PreRelease = false;
  bool Patched = false;
  bool PrivateBuild = false;
  bool SpecialBuild = false;
};

// The user's folders. Class functions; any thread.
class TFolderHelper {
 public:
  // $HOME; when it is empty or unset, the home folder of the user in the password database.
  // Raises Exception "Cannot find the home folder of the user: ..." when there is neither, so a
  // data folder is never made at the root of the file system.
  static std::string GetHomeFolder();
  // GetHomeFolder() + "/Tavrok" (not created here).
  static std::string GetDataFolder();
  static TFileVersionInfo GetFileVersionInfo() { return TFileVersionInfo{}; }
};

// One entry of a header table: 16 bytes on disk.
struct TBlockHeader {
  uint32_t BlockNumber = 0;
  int64_t RelStartPos = 0;
  uint32_t BlockSize = 0;
  bool operator==(const TBlockHeader&) const = default;
};

class TFileStorage : public TStorage {
 public:
  static constexpr const char* kClassName = "TFileStorage";
  static constexpr const char* kBlockFileName = "BlockChainStream.blocks";
  // The block file is a run of segments: a table of kEntriesPerTable entries, then the data of
  // the blocks it lists.
  //
  //   entry (16 bytes):  | BlockNumber u32 | RelStartPos i64 | BlockSize u32 |
  //   block data:        | length L u32 | L bytes of the block's storage form |   BlockSize = L + 4
  //
  // RelStartPos counts from the end of the table; an all-zero entry is empty (but the file's
  // first entry, which holds the file's first block); segment s+1 starts right after the data
  // of the last stored block of segment s (after table s when it stores none).
  static constexpr int64_t kEntryBytes = 16;
  static constexpr uint32_t kEntriesPerTable = 1000;
  static constexpr int64_t kTableBytes = kEntryBytes * kEntriesPerTable;

  TFileStorage();
  ~TFileStorage() override;

  // The TStorageClass of the system: a file storage for the chain (which then sets itself as its
  // bank and the node points it at its folder with SetDatabaseFolder).
  static std::unique_ptr<TStorage> CreateStorage(TDNBank& owner);

  const char* ClassName() const override { return kClassName; }

  void SetOrphan(const std::string& orphan) override;
  void SetReadOnly(bool readOnly) override;
  // The orphan and, from another file storage, its database folder.
  void CopySettingsFrom(const TStorage& other) override;

  std::string DatabaseFolder() const;
  // Closes the block file when the folder changes.
  void SetDatabaseFolder(const std::string& folder);
  // An explicit path of the block file (empty: the default name in the storage folder).
  void SetBlockChainFile(const std::string& path);
  // The database folder, with "/" + orphan when orphan is not empty; created with its parents.
  // Raises "No Database Folder" and "Cannot create database folder: <path>".
  std::string GetFolder(const std::string& orphan) const;

  bool BlockExists(uint32_t blockNumber) override;
  int64_t GetFirstBlockNumber() override;
  int64_t GetLastBlockNumber() override;
  bool HasVersion2Files() override;

  // folder + "/checkpoint<(count div 100) mod 10>.safebox"; the folder is created; empty when
  // that fails.
  static std::string CheckpointFileName(const std::string& folder, uint32_t blocksCount);
  // The snapshot header of a checkpoint file (its hash included); false when it does not read.
  static bool ReadSafeBoxFileHeader(const std::string& fileName, TDNSafeBoxHeader& header);
  // Copies source over destination through "<destination>.tmp", synced and renamed. Raises
  // "Source file not found: <source>" and the file errors of the platform.
  static void CopyFile(const std::string& source, const std::string& destination);

 protected:
  bool DoLoadBlockChain(TDNOperationsComp& block, uint32_t blockNumber) override;
  bool DoSaveBlockChain(TDNOperationsComp& block) override;
  // Stops at the first block that the destination does not save and then gives false.
  bool DoMoveBlockChain(uint32_t start, const std::string& destinationOrphan,
                        TStorage* destination) override;
  bool DoSaveBank() override;
  // True when a checkpoint was loaded.
  bool DoRestoreBank(uint32_t maxBlock) override;
  void DoDeleteBlocks(uint32_t start) override;
  bool DoInitialize() override;
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t blocksCount) override;
  void DoEraseStorage() override;
  void DoDeleteVersion1Files() override;

 private:
  struct TWalk;
  struct TFoundEntry {
    uint32_t segment = 0;
    uint32_t index = 0;
    TBlockHeader entry;
  };
  class TStreamGuard;

  // Takes the storage lock and opens and checks the block file when it is closed; the lock is
  // left again when that raises.
  TFileStream& LockStream();
  void UnlockStream() { storageLock_.Release(); }
  void OpenStream();
  // Closes the block file and forgets what was read from it.
  void ClearStream();
  // Walks the tables, sets first and last block and the segment starts; a writable storage cuts
  // off what an interrupted write or damage left behind the last sound block.
  bool CheckStream(TFileStream& stream, std::string& errors);
  void RecoverTail(TFileStream& stream, const TWalk& walk);

  bool GetBlockHeaderSegment(TFileStream& stream, uint32_t blockNumber, bool mayExtend,
                             uint32_t& segment, uint32_t& segmentFirstBlock);
  // The entry of blockNumber, or with searchBackwards the nearest stored one before it.
  bool FindEntry(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                 uint32_t blockNumber, bool searchBackwards, TFoundEntry& found);
  bool ReadBlockHeader(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                       uint32_t blockNumber, bool searchBackwards, TBlockHeader& header);
  // The storage-form bytes of the block.
  bool ReadBlockBytes(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                      uint32_t blockNumber, TRawBytes& bytes);
  bool WriteBlock(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                  uint32_t blockNumber, const TRawBytes& bytes);
  // Reads the stored block into bytes under the lock; false when it is not there.
  bool LoadBlockBytes(uint32_t blockNumber, TRawBytes& bytes);
  // The number of the last stored block before blockNumber, or -1.
  int64_t LastStoredBefore(TFileStream& stream, uint32_t blockNumber);
  // Forgets the starts of segments after segment (their position depended on what was cut).
  void DropSegmentsAfter(uint32_t segment);
  void Sync(TFileStream& stream);

  // Checkpoints.
  void WriteCheckpoint(const std::string& fileName, const TRawBytes& bytes);
  // Loads a checkpoint's snapshot into the owning chain.
  bool LoadIntoBank(TStream& snapshot, std::string& errors);
  // Whether stored block blocksCount, when present, starts from safeBoxHash.
  bool CheckpointFitsStoredBlocks(uint32_t blocksCount, const TRawBytes& safeBoxHash);
  void RemoveStaleTemporaryFiles(const std::string& folder) const;
  void DeleteCheckpoints(const std::string& folder) const;

  void Log(TLogType type, const std::string& text) const;

  mutable TDNCriticalSection storageLock_{"TFileStorage_StorageLock"};
  std::unique_ptr<TFileStream> stream_;
  int64_t firstBlock_ = 0;
  int64_t lastBlock_ = -1;
  std::vector<int64_t> segmentStarts_;
  std::string databaseFolder_;
  std::string blockChainFile_;
  // Set on a destination while blocks are moved into it: it writes no checkpoint then.
  bool moving_ = false;
};

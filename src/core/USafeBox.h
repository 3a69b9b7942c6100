// TDNSafeBox: the account state of a chain: one packed block-account (header and five accounts)
// per accepted block, with the totals, block hashes, safebox hash, name index and registered
// account-key lists that follow it. The chain owns one; downloads and memory checks own scratch
// copies. Changes come from one thread at a time holding Lock() ("TDNSafeBox_Lock"); readers
// (Account, Block, counters, totals, hashes, name lookups) may run on any thread without it and
// get copies. A caller that needs one consistent view of several values takes Lock() itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UOrderedLists.h"
#include "core/USafeBoxStream.h"
#include "core/USha256.h"
#include "core/UThread.h"

class TStream;

class TDNSafeBox {
 public:
  static constexpr const char* kClassName = "TDNSafeBox";

  // An empty state at protocol 1 (see Clear).
  TDNSafeBox();
  // Clears the state and detaches every registered key list (their account state becomes none).
  ~TDNSafeBox();
  TDNSafeBox(const TDNSafeBox&) = delete;
  TDNSafeBox& operator=(const TDNSafeBox&) = delete;

  // "TDNSafeBox_Lock", re-entrant. Taken by every changing function; taken by a caller that needs
  // several reads to agree.
  void Lock();
  void Unlock();

  // ---- Reading (any thread) ----

  uint32_t BlocksCount() const;
  // 5 x BlocksCount().
  uint32_t AccountsCount() const;
  // The unpacked account. A number whose block does not exist raises Exception
  // "Invalid account: <number>".
  TAccount Account(uint32_t account) const;
  // The unpacked block-account. A number not below BlocksCount() raises Exception
  // "Invalid block number: <number>".
  TBlockAccount Block(uint32_t block) const;
  // Sum of every account balance.
  int64_t TotalBalance() const { return totalBalance_.load(); }
  // Fees taken from balances by the transaction being committed and not yet given to its block;
  // 0 between blocks.
  int64_t TotalFee() const { return totalFee_.load(); }
  // 32 bytes: SHA-256 of the block-hash buffer, or of the profile's GenesisText with no blocks.
  // Recomputed when a block is appended.
  TRawBytes SafeBoxHash() const;
  // Sum of the compact targets of all blocks.
  uint64_t WorkSum() const { return workSum_.load(); }
  // 1 or 2.
  int32_t CurrentProtocol() const { return currentProtocol_.load(); }
  // The account number of the name (folded to lower case), or -1.
  int32_t AccountNumberOfName(const TRawBytes& name) const;

  // ---- Blocks ----

  // Appends the block-account of a new block (the five accounts take the header's key; account 0
  // gets reward + fee) and returns it. A header whose block is not BlocksCount() raises
  // "ERROR DEV 20170427-2"; one whose fee is not TotalFee() raises "ERROR DEV 20170427-3"; either
  // leaves the state unchanged. Takes the lock.
  TBlockAccount AddBlock(const TOperationBlock& header);
  // Writes one account back (info, name, type, balance, n_operation), moving its updated_block to
  // the block being added, and recomputes its block's hash. The safebox hash is left for AddBlock.
  // Name-index faults are logged ("ERROR DEV 20170606-1"/"-2") and skipped. Takes the lock.
  void UpdateAccount(uint32_t account, const TAccountInfo& newAccountInfo, const TRawBytes& newName,
                     uint16_t newType, uint64_t newBalance, uint32_t newN_operation);
  // The thirteen checks of a header that is to become the next block; the first failure sets
  // errors and gives false. The safebox-hash check runs only with checkSafeBoxHash.
  bool IsValidNewBlock(const TOperationBlock& newOperationBlock, bool checkSafeBoxHash,
                       std::string& errors) const;
  // 32-byte target that the next block must meet, in the protocol-1 or protocol-2 rule.
  TRawBytes NextBlockTarget(bool protocol2) const;
  uint32_t NextBlockCompactTarget(bool protocol2) const;
  // SHA-256 of the block's hash form (protocol 1 or protocol 2; see USafeBox.cpp).
  static TRawBytes ComputeBlockHash(const TBlockAccount& block, bool protocol2);
  // The safebox hash computed now from the block-hash buffer.
  TRawBytes ComputeSafeBoxHash() const;
  // Estimated network hash rate over the window of blocks ending at block, in kilo-hashes per
  // second. Raises "Invalid block number: <block>" and "Dev error 20161016-1" (window 0).
  int64_t HashRate(uint32_t block, uint32_t window) const;
  // "Block:<n> Timestamp:<t> BlockHash:<HEX>".
  static std::string BlockAccountToText(const TBlockAccount& block);

  // ---- Protocol ----

  // Protocol 1 with at least 100 blocks.
  bool CanUpgradeProtocol() const;
  // Recomputes every block hash in the protocol-2 form and moves to protocol 2; false (nothing
  // logged) when CanUpgradeProtocol() is false. Takes the lock.
  bool UpgradeToProtocol2();

  // ---- Names ----

  // 3 to 64 characters; the first a-z or one of !#$%^&*()-+{}[]\_:|<>,.?/~@" ; later ones also
  // 0-9. Gives false with the English reason.
  static bool ValidAccountName(const TRawBytes& name, std::string& errors);

  // ---- Whole state ----

  // No blocks, totals 0, protocol 1, safebox hash of GenesisText; registered key lists keep
  // their keys and lose their accounts. Takes the lock.
  void Clear();
  // Makes this state equal to other (nothing when other is this state). Takes this lock, then
  // other's.
  void CopyFrom(TDNSafeBox& other);
  // Rebuilds the packed blocks in fresh memory through a scratch copy; logs the time taken.
  void CheckMemory();

  // ---- Registered key lists (called by TOrderedAccountKeysList; they take the lock) ----

  // The list is told of every account added to or removed from this state. Not owned; a list
  // still registered when the state goes away is detached.
  void RegisterKeyList(TOrderedAccountKeysList* keyList);
  void UnregisterKeyList(TOrderedAccountKeysList* keyList);
  // Gives every key already in keyList the numbers of the accounts of this state that it owns,
  // in one pass over the accounts (one lookup per account). Call under the lock.
  void AddAccountsOfListedKeys(TOrderedAccountKeysList& keyList) const;
  // The same for the listed keys whose raw forms are given only.
  void AddAccountsOfListedKeys(TOrderedAccountKeysList& keyList,
                               std::span<const TRawBytes> rawAccountKeys) const;

  // Snapshot stream (USafeBoxStream.cpp).
  static void WriteStreamHeader(TStream& stream, uint16_t protocol, uint32_t startBlock,
                                uint32_t endBlock, uint32_t blocksCount);
  static bool ReadStreamHeader(TStream& stream, TDNSafeBoxHeader& header);
  void WriteBlockToStream(TStream& stream, uint32_t blockNumber) const;
  void SaveToStream(TStream& stream, uint32_t fromBlock, uint32_t toBlock);
  bool LoadFromStream(TStream& stream, bool checkAll, TBlockAccount& lastReadBlock,
                      std::string& errors);
  static bool CopySafeBoxStream(TStream& source, TStream& dest, uint32_t fromBlock,
                                uint32_t toBlock, std::string& errors);
  static bool ConcatSafeBoxStreams(TStream& source1, TStream& source2, TStream& dest,
                                   std::string& errors);
  static bool SnapshotDue(uint32_t blocksCount);

 private:
  friend class TDNSafeBoxTransaction;

  // Used by the snapshot stream reader and writer.
  // Each takes the data lock itself; the caller holds Lock() for the whole read or write.
  //
  // Room for count blocks and their hashes (a hint; appending works without it).
  void ReserveBlocks(uint32_t count);
  // Packs the block-account (already checked by the caller) and appends it, and its 32-byte
  // block_hash to the block-hash buffer. Names, key lists, totals, work sum and the safebox hash
  // are left to the helpers below. A block whose number is not BlocksCount() raises
  // "ERROR DEV 20170427-2".
  void AppendBlockAccount(const TBlockAccount& blockAccount);
  // True when the name (exactly as given) is in the name index.
  bool NameIndexed(const TRawBytes& name) const;
  // Adds the name with the account number to the name index (the tag of a present name moves).
  void IndexName(const TRawBytes& name, uint32_t account);
  // Every registered key list: AddAccounts(accountKey, accounts).
  void NotifyAccountsAdded(const TECDSA_Public& accountKey, std::span<const uint32_t> accounts);
  void SetTotals(int64_t totalBalance, int64_t totalFee);
  void SetWorkSum(uint64_t workSum) { workSum_.store(workSum); }
  void SetCurrentProtocol(int32_t protocol) { currentProtocol_.store(protocol); }
  void SetSafeBoxHash(const TRawBytes& safeBoxHash);
  // The steps of LoadFromStream (USafeBoxStream.cpp): every block record, one record, one
  // account of it, and the final hash with the totals and the name index. Records are read
  // straight into their packed form. Each gives false with the reader's error text.
  struct TStreamLoad;
  bool LoadStreamBlocks(TStreamLoad& load, std::string& errors);
  class TBlockList;
  bool LoadStreamBlock(TStreamLoad& load, TBlockList& batch, std::string& errors);
  bool LoadStreamAccount(TStreamLoad& load, uint32_t index, TMemAccount& packed, TAccount* checked,
                         bool& unpackable, std::string& errors);
  bool FinishStreamLoad(TStreamLoad& load, std::string& errors);
  // Appends the loaded blocks (one exclusive lock for all of them) and tells the key lists.
  void AppendLoadedBlocks(TBlockList& batch);

  // Used by the transaction commit.
  //
  // Writes the accounts back (info, name, type, balance, n_operation; as UpdateAccount does for
  // one) and appends the block of header, as one step: the checks of AddBlock (against the total
  // fee that the write-back leaves) and every packing run before anything changes, so a refusal
  // raises with the state untouched. Every old name leaves the name index before any new name
  // enters it, so a name may change hands inside one block. afterWriteBack runs between the
  // write-back and the append. Takes the lock.
  TBlockAccount CommitAccounts(std::span<const TAccount* const> accounts,
                               const TOperationBlock& header,
                               const std::function<void()>& afterWriteBack);

  // Internal steps of AddBlock, UpdateAccount and CommitAccounts (USafeBox.cpp).
  struct TPreparedBlock;
  struct TAccountWrites;
  TPreparedBlock PrepareBlock(const TOperationBlock& header, int64_t expectedTotalFee) const;
  void AppendPreparedBlock(TPreparedBlock&& block);
  TAccountWrites PrepareAccountWrites(std::span<const TAccount* const> accounts) const;
  void ApplyAccountWrites(TAccountWrites&& writes);

  // A shared mutex that lets a waiting writer in ahead of the readers that come after it (the
  // platform's shared mutex prefers readers, so a steady stream of reads would hold a commit
  // back). Not recursive: a thread must not take it again while it holds it.
  class TWriterFirstMutex {
   public:
    void lock() {
      std::lock_guard gate(gate_);
      mutex_.lock();
    }
    void unlock() { mutex_.unlock(); }
    void lock_shared() {
      std::lock_guard gate(gate_);
      mutex_.lock_shared();
    }
    void unlock_shared() { mutex_.unlock_shared(); }

   private:
    std::mutex gate_;
    std::shared_mutex mutex_;
  };

  // The packed blocks in segments of kSegmentBlocks that never move once allocated, so that
  // appending a block never copies the blocks before it (the exclusive lock stays short).
  // Used under dataLock_ like a vector.
  class TBlockList {
   public:
    static constexpr size_t kSegmentBlocks = 256;

    TBlockList() = default;
    ~TBlockList() { clear(); }
    TBlockList(const TBlockList&) = delete;
    TBlockList& operator=(const TBlockList&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TMemBlockAccount& operator[](size_t index) {
      return segments_[index / kSegmentBlocks].get()[index % kSegmentBlocks];
    }
    const TMemBlockAccount& operator[](size_t index) const {
      return segments_[index / kSegmentBlocks].get()[index % kSegmentBlocks];
    }
    TMemBlockAccount& back() { return (*this)[size_ - 1]; }
    void push_back(TMemBlockAccount&& block);
    void push_back(const TMemBlockAccount& block) { push_back(TMemBlockAccount(block)); }
    // A new empty record at the end, to be filled in place.
    TMemBlockAccount& emplace_back();
    void pop_back();
    // Appends every record of other, which is left empty, by moving its segments: this list
    // must end at a segment's end (its size a multiple of kSegmentBlocks).
    void splice(TBlockList& other);
    // Room in the segment table for count blocks (the segments come as blocks are added).
    void reserve(size_t count) { segments_.reserve(count / kSegmentBlocks + 1); }
    void clear();
    void swap(TBlockList& other) noexcept {
      segments_.swap(other.segments_);
      std::swap(size_, other.size_);
    }

   private:
    void AddSegment();

    struct TSegmentFree {
      void operator()(TMemBlockAccount* segment) const {
        std::allocator<TMemBlockAccount>().deallocate(segment, kSegmentBlocks);
      }
    };
    std::vector<std::unique_ptr<TMemBlockAccount, TSegmentFree>> segments_;
    size_t size_ = 0;
  };

  // The SHA-256 of the block-hash buffer, resumed from the hash state kept after every
  // kCheckpointBytes of it that have not changed since, so that appending a block costs one
  // chunk of hashing and a change deep in the chain costs the hashing from there on.
  class TPrefixHashCache {
   public:
    static constexpr size_t kCheckpointBytes = 2048;
    // Bytes from offset on have changed (or the buffer was replaced, offset 0).
    void Invalidate(size_t offset);
    // The buffer is the blocks' block_hash fields one after the other.
    TRawBytes Hash(const TBlockList& blocks);

   private:
    std::mutex mutex_;
    // checkpoints_[i]: the hash state after the first i x kCheckpointBytes bytes. A deque, so
    // that growing never moves the states already there.
    std::deque<TSha256HashState> checkpoints_;
    size_t validCheckpoints_ = 0;
  };

  uint32_t BlocksCountLocked() const { return static_cast<uint32_t>(blocks_.size()); }
  TRawBytes HashOfBufferLocked() const;
  void NotifyKeyLists(bool added, const TECDSA_Public& accountKey,
                      std::span<const uint32_t> accounts);

  mutable TDNCriticalSection lock_{"TDNSafeBox_Lock"};
  // Guards the containers below against readers on other threads: shared for reads, exclusive
  // for every change. Never held while a key list, the log or another state is called.
  mutable TWriterFirstMutex dataLock_;
  // The block-hash buffer is the block_hash of every block in block order: it is read from
  // the blocks themselves.
  TBlockList blocks_;
  TOrderedRawList nameIndex_;
  TRawBytes safeBoxHash_;
  mutable TPrefixHashCache hashCache_;

  // Used under lock_.
  std::vector<TOrderedAccountKeysList*> keyLists_;

  std::atomic<int64_t> totalBalance_{0};
  std::atomic<int64_t> totalFee_{0};
  std::atomic<uint64_t> workSum_{0};
  std::atomic<int32_t> currentProtocol_{1};
};

// Holds an account state's lock ("TDNSafeBox_Lock") for the life of the guard.
class TSafeBoxLock {
 public:
  explicit TSafeBoxLock(TDNSafeBox& safeBox) : safeBox_(safeBox) { safeBox_.Lock(); }
  ~TSafeBoxLock() { safeBox_.Unlock(); }
  TSafeBoxLock(const TSafeBoxLock&) = delete;
  TSafeBoxLock& operator=(const TSafeBoxLock&) = delete;

 private:
  TDNSafeBox& safeBox_;
};

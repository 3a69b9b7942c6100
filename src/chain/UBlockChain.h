// TDNBank: the block chain of a node. It owns the account state that results from every accepted
// block, the header of the last accepted block, a copy of that block, and the storage that keeps
// the blocks. Blocks enter the chain only through AddNewBlock (validate, commit, log, store,
// announce); RestoreFromDisk rebuilds the chain from its storage; LoadFromSafeBoxStream replaces
// the account state with a downloaded one.
// Owned by the node (one per process), or by chain synchronisation for temporary chains.
// Threads: every changing call takes the bank lock "TDNBank_BANKLOCK" (re-entrant) before the
// account state's "TDNSafeBox_Lock" and the block's lock. A caller that needs several calls under
// one lock takes it with LockBank/UnlockBank (or TDNBankLock): the bank keeps the announcements
// of blocks accepted meanwhile and makes them when the outermost hold ends, so subscribers never
// run under the bank lock. Readers on any thread use Snapshot() (block count, last header and
// total work as one consistent value) without taking the lock.
//
// TDNBankNotify: one subscriber to a chain's accepted blocks. Owned by whoever hears (the node, a
// window); SetBank and destruction may happen on any thread, and destruction waits for a call of
// its handler that runs on another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain/UBankBase.h"
#include "chain/UStorage.h"
#include "core/UAccounts.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/UThread.h"

class TDNBank;
class TDNOperationsComp;
class TStream;

class TDNBankNotify {
 public:
  static constexpr const char* kClassName = "TDNBankNotify";
  using TNewBlockEvent = std::function<void(TDNBank& sender)>;

  TDNBankNotify() = default;
  // Leaves its bank (SetBank(nullptr)).
  ~TDNBankNotify();
  TDNBankNotify(const TDNBankNotify&) = delete;
  TDNBankNotify& operator=(const TDNBankNotify&) = delete;

  TDNBank* Bank() const;
  // Leaves the current bank's subscriber list, then joins the new one's (at its end).
  void SetBank(TDNBank* bank);
  // Set before joining a bank; called with the bank as sender.
  void SetOnNewBlock(TNewBlockEvent handler) { onNewBlock_ = std::move(handler); }
  // Calls the handler with the bank, when both are set.
  void NotifyNewBlock();

 private:
  friend class TDNBank;
  TDNBank* bank_ = nullptr;
  TNewBlockEvent onNewBlock_;
  // Calls of the handler running now (guarded by the bank's subscriber-list mutex).
  int running_ = 0;
};

// What other threads read of a chain, taken at one moment.
struct TDNBankSnapshot {
  uint32_t blocksCount = 0;
  // The header of the last accepted block; the empty genesis-style header without blocks.
  TOperationBlock lastOperationBlock;
  // The chain's accumulated work (sum of the compact targets of its blocks).
  uint64_t workSum = 0;
};

using TDNBankLogEvent = std::function<void(TDNBank& sender, const TDNOperationsComp* block,
                                           TLogType logType, const std::string& logText)>;

class TDNBank final : public TDNBankBase {
 public:
  static constexpr const char* kClassName = "TDNBank";

  // No storage and no storage class; an empty chain (Clear).
  TDNBank();
  // Detaches the blocks still attached, tells the subscribers that the bank is gone, and frees
  // the cache, the account state and the storage in named steps; a failing step is logged
  // ("Error destroying Bank step: ...").
  ~TDNBank() override;

  TDNSafeBox& SafeBox() override { return *safeBox_; }
  const TDNSafeBox& SafeBox() const override { return *safeBox_; }

  // ---- Lock ----

  // The bank lock, re-entrant, also for callers that chain several calls (the node, chain
  // synchronisation). Blocks accepted while it is held are announced when the outermost
  // UnlockBank releases it.
  void LockBank();
  // Polls every 1 ms for at most maxWaitMs; true when held.
  bool TryLockBank(uint32_t maxWaitMs);
  void UnlockBank();

  // ---- Chain ----

  // Empties the account state; the last header becomes the empty genesis-style header, the last
  // block cache is cleared; logs "Clear Bank".
  void Clear();
  // Makes destination an equal chain: account state, last header, restoring flag and last block
  // cache. Takes this bank's lock, then the destination's. Nothing when destination is this bank.
  void AssignTo(TDNBank& destination);

  uint32_t BlocksCount() const { return safeBox_->BlocksCount(); }
  uint32_t AccountsCount() const { return safeBox_->AccountsCount(); }
  // Block count, last header and total work as one value; any thread, no bank lock.
  std::shared_ptr<const TDNBankSnapshot> Snapshot() const;
  // The header of the last accepted block (from the snapshot).
  TOperationBlock LastOperationBlock() const { return Snapshot()->lastOperationBlock; }

  // ---- Blocks ----

  // Validates block as the chain's next block, refuses a timestamp above maxAllowedTimestamp
  // (not checked when it is 0, nor for block 0), commits it, logs it, stores it (unless
  // restoring), keeps a copy as the last block cache and clears block on top of the new end.
  // True when accepted, newBlock then holding the new block of accounts. On a refusal errors
  // holds the reason, logged as "Invalid new block <n>: <errors>". When an accepted block could
  // not be stored, the result is still true, errors holds "Error saving block chain: <text>"
  // (logged as an error) and StorageError() keeps it until a later save succeeds. Subscribers
  // are told after the bank lock is released. An exception before the commit passes on with
  // the chain unchanged.
  bool AddNewBlock(TDNOperationsComp& block, uint32_t maxAllowedTimestamp, TBlockAccount& newBlock,
                   std::string& errors);
  // Puts the network's genesis block (TNetworkProfile::GenesisBlock) through AddNewBlock when
  // the chain has no block: a step of the node's start-up, after RestoreFromDisk. True when the
  // chain has blocks afterwards; errors tells why not.
  bool AdoptGenesisBlock(std::string& errors);
  // The block of that number: the last block cache when it holds it (never for block 0), else
  // the storage. Under the bank lock.
  bool LoadBlock(TDNOperationsComp& block, uint32_t blockNumber);
  // The copy of the last accepted block; read it holding the bank lock.
  const TDNOperationsComp& LastBlockCache() const { return *lastBlockCache_; }
  // Empty after every successful save; the text of the last failed one otherwise.
  std::string StorageError() const;

  // ---- Restore and download ----

  // Rebuilds the chain from its storage up to maxBlock (MaxBlockNumber for all): the best
  // checkpoint, then every stored block after it through AddNewBlock. The first stored block
  // that does not load or apply is deleted from storage with everything after it. Raises
  // "Is restoring!" while a restore runs. Subscribers are told once after the restore when
  // blocks were added.
  void RestoreFromDisk(int64_t maxBlock);
  // Replaces the account state by the snapshot stream. With checkFirst the stream is read with
  // the full check into a scratch state first and a failure changes nothing; without, the state
  // reads it directly and a failure leaves an empty chain. On success the last header follows
  // the new state, the last block cache is cleared and the subscribers are told.
  bool LoadFromSafeBoxStream(TStream& stream, bool checkFirst, std::string& errors);

  // ---- Queries ----

  // Mean seconds per block over the last n intervals (all blocks when fewer).
  double AverageBlockSeconds(uint32_t n) const;
  // The same for the blocks before end (end = BlocksCount() included); 0 when end is beyond.
  double AverageBlockSecondsAt(uint32_t end, uint32_t n) const;
  // True with an empty text unless a restore runs ("Migrating to version 2 format" or
  // "Restoring from file").
  bool IsReady(std::string& text) const;
  bool IsRestoring() const { return restoring_.load(); }

  // ---- Storage ----

  // Created on first use from the storage class; raises "StorageClass not defined" without one.
  TStorage& Storage();
  TStorageClass StorageClass() const { return storageClass_; }
  // Frees the current storage object when the class changes.
  void SetStorageClass(TStorageClass storageClass);

  // ---- Log ----

  // TLog::BroadcastLog with the block's class name (or the bank's) as sender, then OnLog.
  void WriteLog(const TDNOperationsComp* block, TLogType logType, const std::string& text);
  void SetOnLog(TDNBankLogEvent handler) { onLog_ = std::move(handler); }

 private:
  friend class TDNBankNotify;

  void AddSubscriber(TDNBankNotify& notify);
  void RemoveSubscriber(TDNBankNotify& notify);
  void NotifySubscribers(uint32_t times);
  bool AcceptBlock(TDNOperationsComp& block, uint32_t maxAllowedTimestamp, TBlockAccount& newBlock,
                   std::string& errors);
  void SaveAcceptedBlock(TDNOperationsComp& block, std::string& errors);
  void LogNewBlock(const TDNOperationsComp& block);
  void ClearLocked();
  void RestoreBlocks(int64_t maxBlock);
  void PublishSnapshot();
  // The last header for the account state as it stands.
  void TakeLastHeaderFromSafeBox();
  void RunDestroyStep(const char* step, const std::function<void()>& action);

  TDNCriticalSection lock_{"TDNBank_BANKLOCK"};
  // Depth of the bank lock's holds (read and written by its holder), to know when the outermost
  // hold ends.
  int lockDepth_ = 0;
  // Accepted blocks not yet announced (under the bank lock).
  uint32_t pendingNotifications_ = 0;

  std::unique_ptr<TDNSafeBox> safeBox_;
  std::unique_ptr<TStorage> storage_;
  TStorageClass storageClass_ = nullptr;
  std::unique_ptr<TDNOperationsComp> lastBlockCache_;
  TOperationBlock lastOperationBlock_;
  std::atomic<bool> restoring_{false};
  std::atomic<bool> migrating_{false};
  TDNBankLogEvent onLog_;
  std::string storageError_;

  mutable std::mutex snapshotLock_;
  std::shared_ptr<const TDNBankSnapshot> snapshot_;

  // Subscribers in joining order; a leaf lock, never held while a handler runs.
  mutable std::mutex notifyLock_;
  std::condition_variable notifyDone_;
  std::vector<TDNBankNotify*> notifyList_;
};

// Holds a bank's lock for the life of the guard (announcing on release as UnlockBank does).
class TDNBankLock {
 public:
  explicit TDNBankLock(TDNBank& bank) : bank_(bank) { bank_.LockBank(); }
  ~TDNBankLock() { bank_.UnlockBank(); }
  TDNBankLock(const TDNBankLock&) = delete;
  TDNBankLock& operator=(const TDNBankLock&) = delete;

 private:
  TDNBank& bank_;
};

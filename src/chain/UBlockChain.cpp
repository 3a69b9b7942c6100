/*
 * Keeps the chain state, the account state with its last header and cached last block, in step
 * under one re-entrant bank lock. A new block is validated, committed to the account state,
 * published, saved unless a restore is running, and then cached. A restore replays stored blocks
 * along the same path. Readers without the bank lock use an immutable snapshot that is replaced
 * after each change. Announcements are counted while the lock is held and delivered by the
 * releasing thread after the outermost release, so handlers run without that hold.
 */
#include "chain/UBlockChain.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "chain/UOperationsComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

namespace {

// The subscriber whose handler this thread is running, so that a handler that leaves its bank
// does not wait for itself.
thread_local const TDNBankNotify* runningSubscriber = nullptr;

std::string Num(int64_t value) {
  return std::to_string(value);
}

std::string Hexa(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

// The header of a chain without blocks: every field empty but the safebox hash of the genesis
// text.
TOperationBlock EmptyChainHeader() {
  TOperationBlock header = TDNOperationsComp::EmptyBlockHeader();
  header.initial_safe_box_hash = TCrypto::Sha256(TRawBytes(TNetworkProfile::Current().GenesisText));
  return header;
}

}  // namespace

// ---- TDNBankNotify ----

TDNBankNotify::~TDNBankNotify() {
  // Leaves the bank, so that its list keeps no pointer to a destroyed subscriber.
  SetBank(nullptr);
}

TDNBank* TDNBankNotify::Bank() const {
  return bank_;
}

void TDNBankNotify::SetBank(TDNBank* bank) {
  if (bank == bank_) return;
  // Leaving comes first and may block until a handler running on another thread has returned;
  // bank_ stays set until then because that handler's call is still using it.
  if (bank_ != nullptr) bank_->RemoveSubscriber(*this);
  bank_ = nullptr;
  if (bank != nullptr) {
    bank_ = bank;
    bank->AddSubscriber(*this);
  }
}

void TDNBankNotify::NotifyNewBlock() {
  if (bank_ != nullptr && onNewBlock_) onNewBlock_(*bank_);
}

// ---- TDNBank: creation and destruction ----

TDNBank::TDNBank()
    : safeBox_(std::make_unique<TDNSafeBox>()),
      lastBlockCache_(std::make_unique<TDNOperationsComp>()),
      lastOperationBlock_(EmptyChainHeader()) {
  // Publishes the first snapshot, so Snapshot() has something to return as soon as the bank is
  // constructed.
  Clear();
}

TDNBank::~TDNBank() {
  DetachBlocks();
  {
    std::lock_guard guard(notifyLock_);
    // Subscribers may outlive the bank. With bank_ set to null, their later SetBank or destructor
    // does not call RemoveSubscriber on a bank that is gone.
    for (TDNBankNotify* notify : notifyList_) notify->bank_ = nullptr;
    notifyList_.clear();
  }
  // Clear works on the account state and the block cache, so it has to run before the steps that
  // destroy them. Each step is guarded separately: a failing one is logged and the following ones
  // still run, and no standard exception leaves the destructor.
  RunDestroyStep("Clear", [this] { Clear(); });
  RunDestroyStep("Destroying LastBlockCache", [this] { lastBlockCache_.reset(); });
  RunDestroyStep("Destroying SafeBox", [this] { safeBox_.reset(); });
  RunDestroyStep("Destroying Storage", [this] { storage_.reset(); });
}

void TDNBank::RunDestroyStep(const char* step, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    TLog::BroadcastLog(TLogType::lterror, kClassName,
                       std::string("Error destroying Bank step: ") + step + " Errors (" +
                           (own != nullptr ? own->ClassName() : "Exception") + "): " + e.what());
  }
}

// ---- Lock ----

void TDNBank::LockBank() {
  TDNThread::LockCriticalSection(this, lock_);
  // The depth is changed only while lock_ is held, so it needs no protection of its own. It counts
  // nested holds by the same thread.
  ++lockDepth_;
}

bool TDNBank::TryLockBank(uint32_t maxWaitMs) {
  // On a timeout nothing is held and the depth is unchanged, so the caller must not call
  // UnlockBank.
  if (!TDNThread::TryLockCriticalSection(this, maxWaitMs, lock_)) return false;
  ++lockDepth_;
  return true;
}

void TDNBank::UnlockBank() {
  uint32_t announce = 0;
  // Only the outermost release takes the pending count. When AdoptGenesisBlock calls AddNewBlock
  // the depth is 2: the inner release brings it to 1 and announces nothing, the outer one brings
  // it to 0 and announces the block.
  if (--lockDepth_ == 0) {
    announce = pendingNotifications_;
    pendingNotifications_ = 0;
  }
  // The count was taken over before this release because the next holder may change it at once.
  // Notifying after it lets a handler wait for another thread that needs the bank.
  lock_.Release();
  if (announce > 0) NotifySubscribers(announce);
}

// ---- Chain ----

void TDNBank::Clear() {
  TDNBankLock hold(*this);
  ClearLocked();
  WriteLog(nullptr, TLogType::ltupdate, "Clear Bank");
}

// The caller holds the bank lock. The snapshot comes last because it is built from the account
// state and header reset just above.
void TDNBank::ClearLocked() {
  safeBox_->Clear();
  lastOperationBlock_ = EmptyChainHeader();
  lastBlockCache_->Clear(true);
  PublishSnapshot();
}

// Copies the account state, last header, restoring flag and cached block. The destination keeps
// its own storage, subscribers and pending announcements, and no announcement is queued for the
// change.
void TDNBank::AssignTo(TDNBank& destination) {
  if (&destination == this) return;
  TDNBankLock hold(*this);
  TDNBankLock destinationHold(destination);
  destination.safeBox_->CopyFrom(*safeBox_);
  destination.lastOperationBlock_ = lastOperationBlock_;
  destination.restoring_.store(restoring_.load());
  destination.lastBlockCache_->CopyFrom(*lastBlockCache_);
  destination.PublishSnapshot();
}

std::shared_ptr<const TDNBankSnapshot> TDNBank::Snapshot() const {
  // The lock covers just the copy of the pointer. A reader may keep its snapshot as long as it
  // likes: a later publication replaces the pointer and leaves the old object unchanged.
  std::lock_guard guard(snapshotLock_);
  return snapshot_;
}

// Call it with the bank lock held and after both the account state and lastOperationBlock_ are up
// to date, otherwise readers get a count and a header of different chains. The object is filled
// before snapshotLock_ is taken, which keeps readers' waits short.
void TDNBank::PublishSnapshot() {
  auto snapshot = std::make_shared<TDNBankSnapshot>();
  snapshot->blocksCount = safeBox_->BlocksCount();
  snapshot->lastOperationBlock = lastOperationBlock_;
  snapshot->workSum = safeBox_->WorkSum();
  std::lock_guard guard(snapshotLock_);
  snapshot_ = std::move(snapshot);
}

void TDNBank::TakeLastHeaderFromSafeBox() {
  const uint32_t count = safeBox_->BlocksCount();
  // The empty chain is handled apart because count - 1 would wrap around for an unsigned 0.
  lastOperationBlock_ = count == 0 ? EmptyChainHeader() : safeBox_->Block(count - 1).blockchainInfo;
}

// ---- Blocks ----

bool TDNBank::AddNewBlock(TDNOperationsComp& block, uint32_t maxAllowedTimestamp,
                          TBlockAccount& newBlock, std::string& errors) {
  TDNBankLock hold(*this);
  errors.clear();
  bool accepted = false;
  try {
    accepted = AcceptBlock(block, maxAllowedTimestamp, newBlock, errors);
  } catch (...) {
    WriteLog(&block, TLogType::lterror,
             "Invalid new block " + Num(block.OperationBlock().block) + ": " + errors);
    throw;
  }
  if (!accepted) {
    WriteLog(&block, TLogType::lterror,
             "Invalid new block " + Num(block.OperationBlock().block) + ": " + errors);
    return false;
  }
  // Announced when the outermost hold of the bank lock ends (the end of this call, unless the
  // caller holds the lock itself).
  ++pendingNotifications_;
  return true;
}

bool TDNBank::AcceptBlock(TDNOperationsComp& block, uint32_t maxAllowedTimestamp,
                          TBlockAccount& newBlock, std::string& errors) {
  if (block.Bank() != nullptr && block.Bank() != this) {
    errors = "ERROR DEV 20170523-2 Block of another bank";
    return false;
  }
  if (!block.ValidateBlock(errors)) return false;
  const TOperationBlock header = block.OperationBlock();
  // A limit of 0 switches the check off, as the restore and the genesis block do, and block 0 is
  // exempt. With a limit of 1000, a timestamp of 1000 passes and 1001 is refused.
  if (header.block != 0 && maxAllowedTimestamp != 0 && maxAllowedTimestamp < header.timestamp) {
    errors = "Invalid timestamp (Future time: New timestamp " + Num(header.timestamp) +
             " > max allowed " + Num(maxAllowedTimestamp) + ")";
    return false;
  }
  // The last step that can refuse the block. The refusals above it leave the chain's header,
  // snapshot and cache as they were.
  if (!block.SafeBoxTransaction()->Commit(header, errors)) return false;
  // The account state holds the block from here on: the acceptance runs to its end.
  newBlock = safeBox_->Block(safeBox_->BlocksCount() - 1);
  lastOperationBlock_ = header;
  PublishSnapshot();
  LogNewBlock(block);
  // During a restore the block has just been read from the storage, so it is not written back.
  if (!restoring_.load()) SaveAcceptedBlock(block, errors);
  // The caller's block is emptied in the next step, so logging, saving and caching must all come
  // before that.
  lastBlockCache_->CopyFrom(block);
  block.Clear(true);
  return true;
}

// A failed save does not undo the acceptance: AddNewBlock still returns true, with the failure in
// errors. A later successful save empties the remembered text again.
void TDNBank::SaveAcceptedBlock(TDNOperationsComp& block, std::string& errors) {
  std::string failure;
  try {
    if (!Storage().SaveBlock(block)) {
      failure = "Error saving block chain: storage did not store block " +
                Num(block.OperationBlock().block);
      WriteLog(&block, TLogType::lterror, failure);
    }
  } catch (const std::exception& e) {
    // TStorage::SaveBlock has logged it with the storage as sender.
    failure = std::string("Error saving block chain: ") + e.what();
  }
  errors = failure;
  // Guarded by the snapshot lock so that StorageError can be read without waiting for the bank
  // lock.
  std::lock_guard guard(snapshotLock_);
  storageError_ = failure;
}

std::string TDNBank::StorageError() const {
  std::lock_guard guard(snapshotLock_);
  return storageError_;
}

// Needs the block after its commit and before it is emptied: it prints the chain's balance beside
// that of the block's transaction, and the account state hash that results from the block.
void TDNBank::LogNewBlock(const TDNOperationsComp& block) {
  const TOperationBlock& h = block.OperationBlock();
  WriteLog(&block, TLogType::ltupdate,
           "New block height:" + Num(h.block) + " nOnce:" + Num(h.nonce) +
               " timestamp:" + Num(h.timestamp) + " Operations:" + Num(block.Count()) +
               " Fee:" + Num(static_cast<int64_t>(h.fee)) +
               " SafeBoxBalance:" + Num(safeBox_->TotalBalance()) + "=" +
               Num(block.SafeBoxTransaction()->TotalBalance()) + " PoW:" + Hexa(h.proof_of_work) +
               " Operations previous Safe Box hash:" + Hexa(h.initial_safe_box_hash) +
               " Future old Safe Box hash for next block:" + Hexa(safeBox_->SafeBoxHash()));
}

bool TDNBank::AdoptGenesisBlock(std::string& errors) {
  errors.clear();
  TDNBankLock hold(*this);
  // Makes the call repeatable: a chain that already has blocks counts as success and is left
  // alone.
  if (BlocksCount() > 0) return true;
  const char* genesis = TNetworkProfile::Current().GenesisBlock;
  if (genesis == nullptr) {
    errors = "The network has no genesis block";
    return false;
  }
  TDNOperationsComp block(this);
  TMemoryStream stream(TCrypto::HexaToRaw(genesis));
  if (!block.LoadNetworkForm(stream, errors)) return false;
  TBlockAccount newBlock;
  if (!AddNewBlock(block, 0, newBlock, errors)) return false;
  // A failed save leaves its text in errors, but the chain holds the block.
  return BlocksCount() > 0;
}

bool TDNBank::LoadBlock(TDNOperationsComp& block, uint32_t blockNumber) {
  TDNBankLock hold(*this);
  // Block 0 is read from the storage even when cached; a zero in the cached header is not taken as
  // proof of a cached block.
  if (blockNumber != 0 && blockNumber == lastBlockCache_->OperationBlock().block) {
    block.CopyFrom(*lastBlockCache_);
    return true;
  }
  return Storage().LoadBlock(block, blockNumber);
}

// ---- Restore and download ----

void TDNBank::RestoreFromDisk(int64_t maxBlock) {
  // Read before the lock is taken, so that a call made during a restore fails at once instead of
  // waiting for it to end.
  if (restoring_.load()) {
    TLog::BroadcastLog(TLogType::lterror, kClassName, "Is Restoring!!!");
    throw Exception("Is restoring!");
  }
  TDNBankLock hold(*this);
  if (restoring_.load()) {
    TLog::BroadcastLog(TLogType::lterror, kClassName, "Is Restoring!!!");
    throw Exception("Is restoring!");
  }
  // Set before restoring_, and reset after it, because IsReady reads this flag once it has seen
  // restoring_ set and must then find the right text.
  migrating_.store(!Storage().HasVersion2Files());
  restoring_.store(true);
  // With 2 announcements pending before and 500 blocks replayed, the count of 502 is cut back to
  // 3.
  const uint32_t announcedBefore = pendingNotifications_;
  try {
    RestoreBlocks(maxBlock);
  } catch (...) {
    restoring_.store(false);
    migrating_.store(false);
    throw;
  }
  restoring_.store(false);
  migrating_.store(false);
  // Every replayed block was queued for an announcement; the subscribers hear once, when the
  // lock is released, that the chain has changed.
  if (pendingNotifications_ > announcedBefore) pendingNotifications_ = announcedBefore + 1;
}

// Works in two stages: the storage first brings back a saved account state, then the blocks above
// it are replayed one by one. Runs under the bank lock with restoring_ set, which keeps
// AcceptBlock from saving what it replays.
void TDNBank::RestoreBlocks(int64_t maxBlock) {
  Clear();
  TStorage& storage = Storage();
  storage.Initialize();
  const int64_t restoreTo = std::min(maxBlock, storage.GetLastBlockNumber());
  // A negative number is raised to 0 before the cast, since -1 would become 4294967295.
  storage.RestoreBank(static_cast<uint32_t>(std::max<int64_t>(restoreTo, 0)));
  if (BlocksCount() > 0 && safeBox_->CurrentProtocol() == 1 &&
      !storage.LoadBlock(*lastBlockCache_, BlocksCount() - 1)) {
    WriteLog(nullptr, TLogType::lterror,
             "Cannot find blockchain " + Num(BlocksCount() - 1) +
                 " so cannot accept bank current block " + Num(BlocksCount()));
    // Without its last block, a protocol 1 state cannot be continued; the emptied chain makes the
    // loop below start at block 0.
    Clear();
  }
  WriteLog(nullptr, TLogType::ltinfo,
           "Start restoring from disk operations (Max " + Num(maxBlock) +
               ") BlockCount: " + Num(BlocksCount()) + " Orphan: " + storage.Orphan());
  TDNOperationsComp scratch(this);
  // Blocks are numbered from 0, so the count is also the next number, and maxBlock is included:
  // with maxBlock 10, a count of 10 still loads block 10 and a count of 11 ends the loop.
  while (BlocksCount() <= maxBlock) {
    const uint32_t number = BlocksCount();
    // A block that is absent or unreadable ends the replay quietly; the chain keeps what it has.
    if (!storage.BlockExists(number) || !storage.LoadBlock(scratch, number)) break;
    std::string errors;
    TBlockAccount newBlock;
    if (!AddNewBlock(scratch, 0, newBlock, errors)) {
      WriteLog(&scratch, TLogType::lterror,
               "Error restoring block: " + Num(number) + " Errors: " + errors);
      storage.DeleteBlocks(number);
      break;
    }
    // Asks for a checkpoint as the count reaches 1000, 2000 and so on, so a later restore has
    // fewer blocks to replay.
    if (BlocksCount() % 1000 == 0) storage.SaveBank();
  }
  // Reached after the replay has ended; an exception before this point leaves the old files in
  // place.
  if (migrating_.load()) storage.DeleteVersion1Files();
  WriteLog(nullptr, TLogType::ltinfo,
           "End restoring from disk operations (Max " + Num(maxBlock) +
               ") Orphan: " + storage.Orphan() + " Restored " + Num(BlocksCount()) + " blocks");
}

bool TDNBank::LoadFromSafeBoxStream(TStream& stream, bool checkFirst, std::string& errors) {
  errors.clear();
  std::unique_ptr<TDNSafeBox> scratch;
  TBlockAccount lastRead;
  // With checkFirst the stream is read and verified in a separate account state, without the bank
  // lock, and a bad stream leaves the chain untouched. Without it the stream goes straight into
  // the live state, so a failure costs the chain its content.
  if (checkFirst) {
    scratch = std::make_unique<TDNSafeBox>();
    if (!scratch->LoadFromStream(stream, true, lastRead, errors)) return false;
  }
  TDNBankLock hold(*this);
  bool loaded = true;
  {
    TSafeBoxLock safeBoxHold(*safeBox_);
    if (scratch) {
      safeBox_->CopyFrom(*scratch);
    } else {
      loaded = safeBox_->LoadFromStream(stream, false, lastRead, errors);
    }
  }
  if (!loaded) {
    // The reader left the account state empty; the rest of the chain follows it.
    ClearLocked();
    return false;
  }
  // Must precede PublishSnapshot, which copies this header.
  TakeLastHeaderFromSafeBox();
  // The cached block belongs to the chain that was replaced.
  lastBlockCache_->Clear(true);
  PublishSnapshot();
  ++pendingNotifications_;
  // A downloaded state goes to a checkpoint at once: the storage was erased for it and holds no
  // block below it, so nothing else could rebuild it after a restart. A restore loads its state
  // from a checkpoint and writes none.
  if (!restoring_.load() && storage_ && !storage_->ReadOnly()) {
    try {
      storage_->SaveBank();
    } catch (const std::exception&) {
      // Logged by the storage; the state is loaded all the same.
    }
  }
  return true;
}

// ---- Queries ----

double TDNBank::AverageBlockSeconds(uint32_t n) const {
  return AverageBlockSecondsAt(BlocksCount(), n);
}

double TDNBank::AverageBlockSecondsAt(uint32_t end, uint32_t n) const {
  const uint32_t count = BlocksCount();
  // One block has no interval to measure, hence 0 for an end of 0 or 1, as for an end beyond the
  // chain.
  if (end > count || end <= 1 || n == 0) return 0;
  auto timestamp = [this](uint32_t block) {
    // Signed 64-bit values keep the difference right when a later block carries an earlier
    // timestamp.
    return static_cast<int64_t>(safeBox_->Block(block).blockchainInfo.timestamp);
  };
  // With end 10 and n 3 the result is (t9 - t6) / 3. With end 3 and n 5 there are too few blocks,
  // and it is (t2 - t0) / 2 over the intervals that exist.
  if (end > n) {
    return static_cast<double>(timestamp(end - 1) - timestamp(end - n - 1)) / n;
  }
  return static_cast<double>(timestamp(end - 1) - timestamp(0)) / (end - 1);
}

bool TDNBank::IsReady(std::string& text) const {
  text.clear();
  if (!restoring_.load()) return true;
  text = migrating_.load() ? "Migrating to version 2 format" : "Restoring from file";
  return false;
}

// ---- Storage ----

TStorage& TDNBank::Storage() {
  TDNBankLock hold(*this);
  // Created on first use, so SetStorageClass must come before anything that needs the storage;
  // otherwise this throws.
  if (!storage_) {
    if (storageClass_ == nullptr) throw Exception("StorageClass not defined");
    storage_ = storageClass_(*this);
    storage_->SetBank(this);
  }
  return *storage_;
}

void TDNBank::SetStorageClass(TStorageClass storageClass) {
  TDNBankLock hold(*this);
  if (storageClass == storageClass_) return;
  storageClass_ = storageClass;
  // The next Storage() call creates one of the new class. References obtained earlier from
  // Storage() are dangling after this.
  storage_.reset();
}

// ---- Log ----

void TDNBank::WriteLog(const TDNOperationsComp* block, TLogType logType, const std::string& text) {
  TLog::BroadcastLog(logType, block != nullptr ? TDNOperationsComp::kClassName : kClassName, text);
  // The calls in this class reach the handler with the bank lock held and on the calling thread,
  // so a slow handler delays everyone waiting for the bank.
  if (onLog_) onLog_(*this, block, logType, text);
}

// ---- Subscribers ----

void TDNBank::AddSubscriber(TDNBankNotify& notify) {
  std::lock_guard guard(notifyLock_);
  notifyList_.push_back(&notify);
}

void TDNBank::RemoveSubscriber(TDNBankNotify& notify) {
  std::unique_lock guard(notifyLock_);
  // Erased before the wait, so that no round can start another call while this one waits for the
  // current call to finish. The caller must not hold a lock that the running handler needs.
  std::erase(notifyList_, &notify);
  // A handler running on another thread finishes before its subscriber may go.
  if (runningSubscriber != &notify) {
    notifyDone_.wait(guard, [&notify] { return notify.running_ == 0; });
  }
}

void TDNBank::NotifySubscribers(uint32_t times) {
  for (uint32_t round = 0; round < times; ++round) {
    std::vector<TDNBankNotify*> list;
    {
      std::lock_guard guard(notifyLock_);
      // A copy, so that handlers may add or remove subscribers during the round; notifyLock_ is
      // not held while they run.
      list = notifyList_;
    }
    for (TDNBankNotify* notify : list) {
      {
        std::lock_guard guard(notifyLock_);
        // It may have left meanwhile; then it is no longer ours to call.
        if (std::find(notifyList_.begin(), notifyList_.end(), notify) == notifyList_.end()) {
          continue;
        }
        // Raised under the same hold of the lock as the membership test. RemoveSubscriber
        // therefore either erases the entry before the test or sees the count and waits.
        ++notify->running_;
      }
      // A handler may itself change the chain and start a nested announcement on this thread, so
      // the previous value is kept and restored.
      const TDNBankNotify* outer = runningSubscriber;
      runningSubscriber = notify;
      try {
        notify->NotifyNewBlock();
      } catch (const std::exception& e) {
        TLog::BroadcastLog(TLogType::lterror, kClassName,
                           std::string("Error notifying a new block: ") + e.what());
      }
      runningSubscriber = outer;
      {
        std::lock_guard guard(notifyLock_);
        --notify->running_;
      }
      // The condition is shared by threads waiting for different subscribers, so all are woken.
      // The subscriber may be destroyed once its count is back to 0, so it is not touched after
      // the decrement.
      notifyDone_.notify_all();
    }
  }
}

/*
 * Holds the account state built up block by block: packed accounts, an index of names, running
 * totals and one hash over all block hashes. Committing, appending and upgrading take lock_ first
 * and prepare their results, then take dataLock_ exclusively just to put them in place, while
 * readers need only dataLock_ in shared mode. In CommitAccounts the changed accounts and the new
 * block are both prepared before either is stored, so bad input raises with the state untouched.
 * Registered key lists are told after dataLock_ is released, because their handlers may read the
 * state. A prefix cache keeps the overall hash cheap, provided that every changed block hash is
 * reported to it.
 */
#include "core/USafeBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/UAccountComp.h"
#include "core/UBigNum.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr size_t kHashSize = 32;

std::string Hex(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%.8X", value);
  return text;
}

// Stands for the hash of a state without blocks, both after Clear and when the hash is computed
// over an empty list.
TRawBytes GenesisHash() {
  return TCrypto::Sha256(TRawBytes(TNetworkProfile::Current().GenesisText));
}

void LogLine(TLogType type, const std::string& text) {
  TLog::BroadcastLog(type, TDNSafeBox::kClassName, text);
}

// The raw account key inside a raw account info without decoding the info: the whole raw info
// in state as_Normal, the bytes after the 16-bit marker 1000 for an account for sale. Empty
// when the raw info is cut short.
TRawBytes RawKeyOfRawAccountInfo(const TRawBytes& rawInfo) {
  auto u16At = [&rawInfo](size_t at) {
    return static_cast<uint16_t>(RawData(rawInfo)[at] | (RawData(rawInfo)[at + 1] << 8));
  };
  if (rawInfo.size() < 2) return {};
  const size_t start = u16At(0) == 1000 ? 2 : 0;
  size_t at = start + 2;  // past the curve identifier
  // Each coordinate is a 16-bit little-endian length followed by its bytes. With two 32-byte
  // coordinates in a normal account, at goes from 2 to 36 to 70, so the key is the first 70 bytes;
  // for an account for sale the same 70 bytes start at offset 2.
  for (int coordinate = 0; coordinate < 2; ++coordinate) {
    if (at + 2 > rawInfo.size()) return {};
    at += 2 + u16At(at);
  }
  if (at > rawInfo.size()) return {};
  return rawInfo.substr(start, at - start);
}

TECDSA_Public AccountKeyOf(const TMemAccount& account) {
  TAccountInfo info;
  TAccountComp::RawToAccountInfo(account.RawAccountInfo(), info);
  return info.accountKey;
}

// The updated-block rule: an account written in the block being added keeps the number of the
// block in which it last changed before.
void MoveUpdatedBlock(TAccount& account, uint32_t blocksCount) {
  // A second write within the same block must leave both fields alone. With blocksCount 50, an
  // account last updated in block 12 gets previous 12 and updated 50; without this return the next
  // write would set previous to 50 and lose the 12.
  if (account.updated_block == blocksCount) return;
  account.previous_updated_block = account.updated_block;
  account.updated_block = blocksCount;
}

bool IsNameSymbol(char c) {
  static constexpr char kSymbols[] = "!#$%^&*()-+{}[]\\_:|<>,.?/~@\"";
  // strchr also matches the terminating zero of kSymbols, so a zero byte has to be ruled out
  // first.
  return c != '\0' && std::strchr(kSymbols, c) != nullptr;
}
bool IsNameFirstChar(char c) {
  return (c >= 'a' && c <= 'z') || IsNameSymbol(c);
}
bool IsNameChar(char c) {
  return IsNameFirstChar(c) || (c >= '0' && c <= '9');
}

// Folds only A to Z, independent of the locale; every other byte stays as it is.
TRawBytes LowerCaseAscii(TRawBytes text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// ---- Internal records ----

struct TDNSafeBox::TPreparedBlock {
  TBlockAccount blockAccount;
  // Packed in advance, so that a packing fault raises before the state changes and the append only
  // has to move the record in.
  TMemBlockAccount packed;
};

// One account as it will be stored, with what its write changes in the name index and the key
// lists.
struct TAccountWrite {
  uint32_t account = 0;
  TMemAccount packed;
  int64_t balanceDelta = 0;  // new balance - old balance
  // The old and new keys below are filled only when this is true, and the names only when
  // nameChanged is.
  bool keyChanged = false;
  TECDSA_Public oldKey;
  TECDSA_Public newKey;
  bool nameChanged = false;
  TRawBytes oldName;
  TRawBytes newName;
};

struct TDNSafeBox::TAccountWrites {
  std::vector<TAccountWrite> accounts;
  // The recomputed hash of every block that holds a written account.
  std::vector<std::pair<uint32_t, T32Bytes>> blockHashes;
  int64_t balanceDelta = 0;
};

// ---- Life ----

TDNSafeBox::TDNSafeBox() {
  Clear();
}

// Clear empties the registered lists while they are still attached. Detaching them afterwards
// keeps their own destructors from calling UnregisterKeyList on an object that is gone.
TDNSafeBox::~TDNSafeBox() {
  Clear();
  TDNLockGuard guard(lock_);
  for (TOrderedAccountKeysList* keyList : keyLists_) keyList->DetachAccountList();
  keyLists_.clear();
}

// Pairs with Unlock and lets a caller keep several calls together. The methods here take lock_
// again while already holding it, as CopyFrom does by calling Clear, so the lock has to be
// re-entrant.
void TDNSafeBox::Lock() {
  TDNThread::LockCriticalSection(this, lock_);
}

void TDNSafeBox::Unlock() {
  lock_.Release();
}

// ---- Reading ----

uint32_t TDNSafeBox::BlocksCount() const {
  std::shared_lock guard(dataLock_);
  return BlocksCountLocked();
}

uint32_t TDNSafeBox::AccountsCount() const {
  return BlocksCount() * AccountsPerBlock;
}

// Gives an unpacked copy, so changing it does not change the state. With five accounts per block,
// account 27 is slot 2 of block 5.
TAccount TDNSafeBox::Account(uint32_t account) const {
  TAccount result;
  std::shared_lock guard(dataLock_);
  const uint32_t block = account / AccountsPerBlock;
  if (block >= blocks_.size()) throw Exception("Invalid account: " + std::to_string(account));
  MemAccountToAccount(blocks_[block].accounts[account % AccountsPerBlock], account, result);
  return result;
}

TBlockAccount TDNSafeBox::Block(uint32_t block) const {
  TBlockAccount result;
  std::shared_lock guard(dataLock_);
  if (block >= blocks_.size()) throw Exception("Invalid block number: " + std::to_string(block));
  MemBlockAccountToBlockAccount(blocks_[block], block, result);
  return result;
}

TRawBytes TDNSafeBox::SafeBoxHash() const {
  std::shared_lock guard(dataLock_);
  return safeBoxHash_;
}

// Only the query is folded to lower case, so the lookup ignores case as long as the indexed names
// hold no capitals; ValidAccountName accepts none. An unknown name gives -1.
int32_t TDNSafeBox::AccountNumberOfName(const TRawBytes& name) const {
  const TRawBytes folded = LowerCaseAscii(name);
  std::shared_lock guard(dataLock_);
  const int index = nameIndex_.IndexOf(folded);
  return index < 0 ? -1 : nameIndex_.GetTag(index);
}

// ---- Block hash ----

// Protocol 1 (integers little-endian):
//   | block u32 |
//   five times: | account u32 | raw account info, no length | balance u64 | updated_block u32 |
//               | n_operation u32 |
//   | timestamp u32 |
// Protocol 2:
//   | the header's stream form (TAccountComp::SaveOperationBlock) |
//   five times: | account u32 | raw account info, no length | balance u64 | updated_block u32 |
//               | n_operation u32 | name bytes, no length | account_type u16 |
//   | accumulatedWork u64 |
// previous_updated_block is in neither.
TRawBytes TDNSafeBox::ComputeBlockHash(const TBlockAccount& block, bool protocol2) {
  TMemoryStream stream;
  if (protocol2) {
    TAccountComp::SaveOperationBlock(stream, block.blockchainInfo);
  } else {
    stream.WriteUInt32(block.blockchainInfo.block);
  }
  // The fields are hashed without separators, so their order and widths are the format itself: any
  // change here gives other block hashes and makes this state disagree with stored ones.
  for (const TAccount& account : block.accounts) {
    stream.WriteUInt32(account.account);
    stream.WriteRaw(TAccountComp::AccountInfoToRawString(account.accountInfo));
    stream.WriteUInt64(account.balance);
    stream.WriteUInt32(account.updated_block);
    stream.WriteUInt32(account.n_operation);
    if (protocol2) {
      stream.WriteRaw(account.name);
      stream.WriteUInt16(account.account_type);
    }
  }
  if (protocol2) {
    stream.WriteUInt64(block.accumulatedWork);
  } else {
    stream.WriteUInt32(block.blockchainInfo.timestamp);
  }
  return TCrypto::Sha256(stream.Bytes());
}

// Works from the current block hashes, whereas SafeBoxHash returns the value stored last. The two
// can differ after accounts are written back, because ApplyAccountWrites changes block hashes
// without storing a new overall hash.
TRawBytes TDNSafeBox::ComputeSafeBoxHash() const {
  std::shared_lock guard(dataLock_);
  return HashOfBufferLocked();
}

// The caller holds dataLock_, shared or exclusive. Shared holders may get here at the same time,
// which is why the cache has a mutex of its own.
TRawBytes TDNSafeBox::HashOfBufferLocked() const {
  if (blocks_.empty()) return GenesisHash();
  return hashCache_.Hash(blocks_);
}

std::string TDNSafeBox::BlockAccountToText(const TBlockAccount& block) {
  return FormatText("Block:%d Timestamp:%d BlockHash:%s",
                    {std::to_string(block.blockchainInfo.block),
                     std::to_string(block.blockchainInfo.timestamp), Hex(block.block_hash)});
}

// ---- Appending a block ----

TBlockAccount TDNSafeBox::AddBlock(const TOperationBlock& header) {
  TDNLockGuard guard(lock_);
  TPreparedBlock block = PrepareBlock(header, TotalFee());
  TBlockAccount result = block.blockAccount;
  AppendPreparedBlock(std::move(block));
  return result;
}

// Builds the new block without changing the state; the caller holds lock_ so that the block count
// and work sum read here still apply at the append. The header must carry the next block number
// and exactly the fees collected so far, which brings the fee total to 0 once the block is
// appended.
TDNSafeBox::TPreparedBlock TDNSafeBox::PrepareBlock(const TOperationBlock& header,
                                                    int64_t expectedTotalFee) const {
  const uint32_t blocksCount = BlocksCount();
  if (header.block != blocksCount) throw Exception("ERROR DEV 20170427-2");
  if (static_cast<int64_t>(header.fee) != expectedTotalFee) {
    throw Exception("ERROR DEV 20170427-3");
  }
  TPreparedBlock prepared;
  TBlockAccount& r = prepared.blockAccount;
  r.blockchainInfo = header;
  // With five accounts per block, block 12 creates accounts 60 to 64. Account 60 receives the
  // whole reward and fee, the others start at 0, and all of them belong to the header's key.
  for (uint32_t i = 0; i < AccountsPerBlock; ++i) {
    TAccount& account = r.accounts[i];
    account.account = blocksCount * AccountsPerBlock + i;
    account.accountInfo.state = TAccountState::as_Normal;
    account.accountInfo.accountKey = header.account_key;
    account.updated_block = blocksCount;
    account.balance = i == 0 ? header.reward + header.fee : 0;
  }
  // Set before the hash is computed, because the protocol 2 hash covers the accumulated work.
  r.accumulatedWork = WorkSum() + header.compact_target;
  r.block_hash = ComputeBlockHash(r, CurrentProtocol() > 1);
  BlockAccountToMemBlockAccount(r, prepared.packed);
  return prepared;
}

void TDNSafeBox::AppendPreparedBlock(TPreparedBlock&& block) {
  const TOperationBlock& header = block.blockAccount.blockchainInfo;
  {
    std::unique_lock guard(dataLock_);
    // Checked again under the exclusive lock: a record stored at any other position would give its
    // accounts the wrong numbers, since numbers follow from the position.
    if (header.block != BlocksCountLocked()) throw Exception("ERROR DEV 20170427-2");
    // Moves only the packed form; header refers into blockAccount and is still read below.
    blocks_.push_back(std::move(block.packed));
    workSum_.store(block.blockAccount.accumulatedWork);
    // The sums go through uint64_t because unsigned arithmetic wraps in a defined way, while
    // signed overflow is undefined.
    totalBalance_.store(static_cast<int64_t>(static_cast<uint64_t>(totalBalance_.load()) +
                                             header.reward + header.fee));
    totalFee_.store(static_cast<int64_t>(static_cast<uint64_t>(totalFee_.load()) - header.fee));
    // Needs no Invalidate, since an appended hash lies behind every checkpoint taken before and
    // leaves them valid.
    safeBoxHash_ = HashOfBufferLocked();
  }
  std::array<uint32_t, kAccountsPerBlock> numbers{};
  for (uint32_t i = 0; i < AccountsPerBlock; ++i) numbers[i] = header.block * AccountsPerBlock + i;
  NotifyKeyLists(true, header.account_key, numbers);
}

// ---- Writing accounts back ----

void TDNSafeBox::UpdateAccount(uint32_t account, const TAccountInfo& newAccountInfo,
                               const TRawBytes& newName, uint16_t newType, uint64_t newBalance,
                               uint32_t newN_operation) {
  TAccount values;
  values.account = account;
  values.accountInfo = newAccountInfo;
  values.name = newName;
  values.account_type = newType;
  values.balance = newBalance;
  values.n_operation = newN_operation;
  const TAccount* const one[] = {&values};
  TDNLockGuard guard(lock_);
  ApplyAccountWrites(PrepareAccountWrites(one));
}

TBlockAccount TDNSafeBox::CommitAccounts(std::span<const TAccount* const> accounts,
                                         const TOperationBlock& header,
                                         const std::function<void()>& afterWriteBack) {
  TDNLockGuard guard(lock_);
  TAccountWrites writes = PrepareAccountWrites(accounts);
  // What the accounts lose in total becomes fee. If the written balances add up to 3 less than the
  // stored ones, balanceDelta is -3 and a fee total of 0 becomes 3, which the header has to match.
  // It is worked out in advance so that a wrong header is refused before any account is written.
  const int64_t feeAfterWriteBack =
      static_cast<int64_t>(static_cast<uint64_t>(TotalFee()) - writes.balanceDelta);
  TPreparedBlock block = PrepareBlock(header, feeAfterWriteBack);
  TBlockAccount result = block.blockAccount;
  ApplyAccountWrites(std::move(writes));
  // Runs under lock_ but without dataLock_: the callback can read the state and sees the written
  // accounts, but not yet the new block. It should not raise, because the accounts are already
  // stored at this point.
  if (afterWriteBack) afterWriteBack();
  AppendPreparedBlock(std::move(block));
  return result;
}

// Reads every stored account, builds and packs its new form and recomputes the hash of each
// touched block; raises (Account's text, packing faults) before anything has changed.
TDNSafeBox::TAccountWrites TDNSafeBox::PrepareAccountWrites(
    std::span<const TAccount* const> accounts) const {
  // Sorting brings the accounts of one block together, so each touched block is unpacked and
  // hashed once. The sort is stable, so if an account is given twice the later values are applied
  // last.
  std::vector<const TAccount*> ordered(accounts.begin(), accounts.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TAccount* a, const TAccount* b) { return a->account < b->account; });
  TAccountWrites writes;
  writes.accounts.reserve(ordered.size());
  std::shared_lock guard(dataLock_);
  const uint32_t blocksCount = BlocksCountLocked();
  const bool protocol2 = CurrentProtocol() > 1;
  size_t next = 0;
  while (next < ordered.size()) {
    const uint32_t blockNumber = ordered[next]->account / AccountsPerBlock;
    if (blockNumber >= blocksCount) {
      throw Exception("Invalid account: " + std::to_string(ordered[next]->account));
    }
    TBlockAccount block;
    // The whole block is unpacked, since its hash also covers the accounts that are not written.
    MemBlockAccountToBlockAccount(blocks_[blockNumber], blockNumber, block);
    for (; next < ordered.size() && ordered[next]->account / AccountsPerBlock == blockNumber;
         ++next) {
      const TAccount& values = *ordered[next];
      // Refers into the unpacked working copy, not into blocks_. A second write of the same
      // account is therefore compared with the first: balances 100, 90, 70 give the deltas -10 and
      // -20, and their sum is right.
      TAccount& stored = block.accounts[values.account % AccountsPerBlock];
      TAccountWrite write;
      write.account = values.account;
      write.keyChanged = !TAccountComp::SameAccountKey(values.accountInfo.accountKey,
                                                       stored.accountInfo.accountKey);
      if (write.keyChanged) {
        write.oldKey = stored.accountInfo.accountKey;
        write.newKey = values.accountInfo.accountKey;
      }
      write.nameChanged = values.name != stored.name;
      if (write.nameChanged) {
        write.oldName = stored.name;
        write.newName = values.name;
      }
      // The unsigned difference wraps and the cast turns it back into a signed one: 70 - 100
      // becomes -30.
      write.balanceDelta = static_cast<int64_t>(values.balance - stored.balance);
      stored.accountInfo = values.accountInfo;
      stored.name = values.name;
      stored.account_type = values.account_type;
      stored.balance = values.balance;
      // Has to run before packing and hashing, as both take in updated_block.
      MoveUpdatedBlock(stored, blocksCount);
      stored.n_operation = values.n_operation;
      AccountToMemAccount(stored, write.packed);
      writes.balanceDelta =
          static_cast<int64_t>(static_cast<uint64_t>(writes.balanceDelta) + write.balanceDelta);
      writes.accounts.push_back(std::move(write));
    }
    writes.blockHashes.emplace_back(
        blockNumber, TBaseType::RawStringToBytes32(ComputeBlockHash(block, protocol2)));
  }
  return writes;
}

// Stores what PrepareAccountWrites made. The caller must hold lock_ across both calls, otherwise
// the packed accounts and hashes could be older than the blocks they replace.
void TDNSafeBox::ApplyAccountWrites(TAccountWrites&& writes) {
  std::vector<std::string> faults;
  {
    std::unique_lock guard(dataLock_);
    for (TAccountWrite& write : writes.accounts) {
      blocks_[write.account / AccountsPerBlock].accounts[write.account % AccountsPerBlock] =
          std::move(write.packed);
    }
    // Starts at the end of the hash buffer and drops to the lowest offset touched. Changes in
    // blocks 40 and 7 give 7 * 32 = 224, and the cache keeps only what lies before that.
    size_t firstChanged = blocks_.size() * kHashSize;
    for (const auto& [blockNumber, hash] : writes.blockHashes) {
      blocks_[blockNumber].block_hash = hash;
      firstChanged = std::min(firstChanged, size_t{blockNumber} * kHashSize);
    }
    hashCache_.Invalidate(firstChanged);
    // All old names leave the index before any new one enters, so a name can pass from one account
    // to another within a single commit. In one combined pass, the receiving account could come
    // first and find the name still taken.
    for (const TAccountWrite& write : writes.accounts) {
      if (!write.nameChanged || write.oldName.empty()) continue;
      const int index = nameIndex_.IndexOf(write.oldName);
      if (index < 0) {
        // A mismatch in the index does not stop the write; the text is kept and logged once
        // dataLock_ is released.
        faults.push_back("ERROR DEV 20170606-1");
      } else {
        nameIndex_.Delete(index);
      }
    }
    for (const TAccountWrite& write : writes.accounts) {
      if (!write.nameChanged || write.newName.empty()) continue;
      if (nameIndex_.IndexOf(write.newName) >= 0) {
        faults.push_back("ERROR DEV 20170606-2");
      } else {
        nameIndex_.Add(write.newName, static_cast<int32_t>(write.account));
      }
    }
    totalBalance_.store(static_cast<int64_t>(static_cast<uint64_t>(totalBalance_.load()) +
                                             static_cast<uint64_t>(writes.balanceDelta)));
    totalFee_.store(static_cast<int64_t>(static_cast<uint64_t>(totalFee_.load()) -
                                         static_cast<uint64_t>(writes.balanceDelta)));
  }
  for (const std::string& fault : faults) LogLine(TLogType::lterror, fault);
  // The old owner's entry loses the number before the new owner's entry gains it, so a key list
  // does not show the account under both keys in between.
  for (const TAccountWrite& write : writes.accounts) {
    if (!write.keyChanged) continue;
    const uint32_t number[] = {write.account};
    NotifyKeyLists(false, write.oldKey, number);
    NotifyKeyLists(true, write.newKey, number);
  }
}

// ---- Checking a new block header ----

bool TDNSafeBox::IsValidNewBlock(const TOperationBlock& newOperationBlock, bool checkSafeBoxHash,
                                 std::string& errors) const {
  const TOperationBlock& h = newOperationBlock;
  errors.clear();
  const uint32_t blocksCount = BlocksCount();
  const TOperationBlock last =
      blocksCount > 0 ? Block(blocksCount - 1).blockchainInfo : CT_OperationBlock_NUL;
  if (h.block != blocksCount) {
    errors = "block (" + std::to_string(h.block) + ") is not new position (" +
             std::to_string(blocksCount) + ")";
    return false;
  }
  if (!TAccountComp::IsValidAccountKey(h.account_key, errors)) return false;
  if (h.reward != TTavrokProtocol::BlockReward(h.block)) {
    errors = "Invalid reward";
    return false;
  }
  if (h.block == 0) {
    const std::string expected = TNetworkProfile::Current().GenesisProofOfWork;
    if (Hex(h.proof_of_work) != expected) {
      errors =
          "Zero block not valid, Proof of Work invalid: " + Hex(h.proof_of_work) + "<>" + expected;
      return false;
    }
  } else {
    // A header with the current version passes if that is 1 or 2. Any other version must not be
    // lower than the last block's, and a change to 2 needs block number Protocol2MinimumBlocks or
    // higher. So with the last block at version 2 and the state at protocol 2, version 1 is
    // refused.
    const int32_t current = CurrentProtocol();
    const uint16_t version = h.protocol_version;
    if (version == current) {
      if (version != 1 && version != 2) {
        errors = "Invalid protocol version " + std::to_string(version);
        return false;
      }
    } else if (version < last.protocol_version) {
      errors = "Invalid Tavrok protocol version: " + std::to_string(version) +
               " Current: " + std::to_string(current) +
               " Previous:" + std::to_string(last.protocol_version);
      return false;
    } else if (version == 1) {
      // accepted
    } else if (version != 2) {
      errors = "Invalid protocol version change to " + std::to_string(version);
      return false;
    } else if (h.block < Protocol2MinimumBlocks) {
      errors = "Upgrade to protocol version 2 available at block: " +
               std::to_string(Protocol2MinimumBlocks);
      return false;
    }
    // An equal timestamp is accepted; only going back in time is refused.
    if (h.timestamp < last.timestamp) {
      errors = "Invalid timestamp (Back timestamp: New timestamp:" + std::to_string(h.timestamp) +
               " < last timestamp (" + std::to_string(blocksCount - 1) +
               "):" + std::to_string(last.timestamp) + ")";
      return false;
    }
  }
  // Computed by the rules of the header's own version, which may be 2 while the state is still at
  // protocol 1. It is compared in compact form, the form that the header carries.
  const TRawBytes target = NextBlockTarget(h.protocol_version == 2);
  const uint32_t expectedCompact = TTavrokProtocol::TargetToCompact(target);
  if (expectedCompact != h.compact_target) {
    errors = "Invalid target found:" + Hex8(h.compact_target) + " actual:" + Hex8(expectedCompact);
    return false;
  }
  if (h.block_payload.size() > MaxBlockPayloadLength) {
    errors = "Invalid Miner Payload length: " + std::to_string(h.block_payload.size());
    return false;
  }
  for (size_t i = 0; i < h.block_payload.size(); ++i) {
    const uint8_t byte = RawData(h.block_payload)[i];
    if (byte < MinBlockPayloadByte || byte > MaxBlockPayloadByte) {
      errors = "Invalid Miner Payload character at pos " + std::to_string(i + 1) +
               " value:" + std::to_string(byte);
      return false;
    }
  }
  if (checkSafeBoxHash) {
    // Computed from the block hashes rather than taken from the stored value, so accounts written
    // since the last append are included.
    const TRawBytes computed = ComputeSafeBoxHash();
    if (h.initial_safe_box_hash != computed) {
      errors = "BlockChain Safe box hash invalid: " + Hex(h.initial_safe_box_hash) +
               " var: " + Hex(SafeBoxHash()) + " Calculated:" + Hex(computed);
      return false;
    }
  }
  if (h.operations_hash.size() != kHashSize) {
    errors = "Invalid Operations hash value: " + Hex(h.operations_hash) +
             " length=" + std::to_string(h.operations_hash.size());
    return false;
  }
  // Recomputed from the header's fields, so a proof that belongs to other contents is refused even
  // if it is low enough.
  const TRawBytes proofOfWork = TTavrokProtocol::ComputeProofOfWork(h);
  if (proofOfWork != h.proof_of_work) {
    errors =
        "Proof of work is bad calculated " + Hex(h.proof_of_work) + " <> Good: " + Hex(proofOfWork);
    return false;
  }
  // Compares the strings byte by byte, which agrees with the numeric order for big-endian values
  // of equal length.
  if (h.proof_of_work > target) {
    errors = "Proof of work is higher than target " + Hex(h.proof_of_work) + " > " + Hex(target);
    return false;
  }
  return true;
}

// ---- Next target and hash rate ----

TRawBytes TDNSafeBox::NextBlockTarget(bool protocol2) const {
  uint32_t lastTimestamp = 0;
  uint32_t lastCompact = 0;
  uint32_t longStart = 0;
  uint32_t shortStart = 0;
  uint32_t n = 0;
  uint32_t m = 0;
  {
    std::shared_lock guard(dataLock_);
    const uint32_t count = BlocksCountLocked();
    // A single block gives no time span to measure, so the minimum target applies.
    if (count < 2) {
      return TTavrokProtocol::TargetFromCompact(TNetworkProfile::Current().MinimumCompactTarget);
    }
    // Here n is the number of block intervals in the long window and m that in the short one, a
    // tenth of it but at least 1. With 31 blocks and a window limit above 30, n is 30 and m is 3,
    // so the spans start at blocks 0 and 27 and end at block 30. As n is at most count - 1, no
    // index falls below 0.
    n = count > DifficultyWindowBlocks ? DifficultyWindowBlocks : count - 1;
    m = std::max<uint32_t>(n / 10, 1);
    const TMemOperationBlock& last = blocks_[count - 1].blockchainInfo;
    lastTimestamp = last.timestamp;
    lastCompact = last.compact_target;
    longStart = blocks_[count - n - 1].blockchainInfo.timestamp;
    shortStart = blocks_[count - m - 1].blockchainInfo.timestamp;
  }
  const TRawBytes target = TTavrokProtocol::TargetFromCompact(lastCompact);
  const int64_t actual = int64_t{lastTimestamp} - int64_t{longStart};
  const int64_t wanted = int64_t{n} * TargetBlockSeconds;
  auto retarget = [&] {
    return TTavrokProtocol::NextTarget(static_cast<uint32_t>(wanted), static_cast<uint32_t>(actual),
                                       target);
  };
  if (!protocol2) return retarget();
  const int64_t actualShort = int64_t{lastTimestamp} - int64_t{shortStart};
  const int64_t wantedShort = int64_t{m} * TargetBlockSeconds;
  // Protocol 2 moves the target only when both windows agree. If the long window ran too fast but
  // the last few blocks were slow, the difficulty is already correcting itself, and the last
  // target stays.
  const bool bothFast = actual < wanted && actualShort < wantedShort;
  const bool bothSlow = actual > wanted && actualShort > wantedShort;
  return bothFast || bothSlow ? retarget() : target;
}

uint32_t TDNSafeBox::NextBlockCompactTarget(bool protocol2) const {
  return TTavrokProtocol::TargetToCompact(NextBlockTarget(protocol2));
}

// Averages the work over the window ending at block, then divides by the average block time in
// seconds and by 1024. Block 0 has no predecessor to measure from and gives 1, even when the state
// is empty.
int64_t TDNSafeBox::HashRate(uint32_t block, uint32_t window) const {
  TDNLockGuard guard(lock_);
  if (block == 0) return 1;
  if (block >= BlocksCount()) throw Exception("Invalid block number: " + std::to_string(block));
  if (window == 0) throw Exception("Dev error 20161016-1");
  // Keeps i - 1 in the loop at 0 or above. Block 10 with window 4 reads blocks 7 to 10 and
  // measures the time from block 6; block 3 with window 50 uses blocks 1 to 3.
  if (block < window) window = block;
  TBigNum work;
  double seconds = 0;
  {
    std::shared_lock data(dataLock_);
    for (uint32_t i = block - window + 1; i <= block; ++i) {
      const TMemOperationBlock& header = blocks_[i].blockchainInfo;
      work.Add(*TBigNum::CreateFromCompactTarget(header.compact_target));
      seconds += static_cast<double>(int64_t{header.timestamp} -
                                     int64_t{blocks_[i - 1].blockchainInfo.timestamp});
    }
  }
  work.Divide(int64_t{window});
  const double average = std::nearbyint(seconds / window);
  // The average is 0 when the blocks lie less than about a second apart; the division is then left
  // out.
  if (average != 0) work.Divide(static_cast<int64_t>(average));
  work.Divide(int64_t{1024});
  return work.GetValue();
}

// ---- Protocol ----

bool TDNSafeBox::CanUpgradeProtocol() const {
  return CurrentProtocol() == 1 && BlocksCount() >= Protocol2MinimumBlocks;
}

// Rehashes every block in the protocol 2 form. The slow part runs under the shared lock, so
// readers can go on, and lock_ keeps commits and appends out until the new hashes are in place.
// Returns false and changes nothing when the upgrade is not due.
bool TDNSafeBox::UpgradeToProtocol2() {
  TDNLockGuard guard(lock_);
  if (!CanUpgradeProtocol()) return false;
  LogLine(TLogType::ltinfo, "Start Upgrade to protocol 2 - Old Safeboxhash:" + Hex(SafeBoxHash()) +
                                " calculated: " + Hex(ComputeSafeBoxHash()) +
                                " Blocks: " + std::to_string(BlocksCount()));
  std::vector<T32Bytes> hashes;
  {
    std::shared_lock data(dataLock_);
    hashes.reserve(blocks_.size());
    TBlockAccount block;
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
      MemBlockAccountToBlockAccount(blocks_[i], i, block);
      hashes.push_back(TBaseType::RawStringToBytes32(ComputeBlockHash(block, true)));
    }
  }
  TRawBytes newHash;
  {
    std::unique_lock data(dataLock_);
    // Block hashes, overall hash and protocol number change within one exclusive section, so a
    // reader that holds dataLock_ does not meet new hashes together with the old protocol.
    for (size_t i = 0; i < blocks_.size(); ++i) blocks_[i].block_hash = hashes[i];
    hashCache_.Invalidate(0);
    safeBoxHash_ = HashOfBufferLocked();
    newHash = safeBoxHash_;
    currentProtocol_.store(2);
  }
  LogLine(TLogType::ltinfo, "End Upgraded to protocol 2 - New safeboxhash:" + Hex(newHash));
  return true;
}

// ---- Names ----

bool TDNSafeBox::ValidAccountName(const TRawBytes& name, std::string& errors) {
  errors.clear();
  if (name.size() < MinAccountNameLength || name.size() > MaxAccountNameLength) {
    errors = "Invalid length:" + std::to_string(name.size()) + " (valid from " +
             std::to_string(MinAccountNameLength) + " to " + std::to_string(MaxAccountNameLength) +
             ")";
    return false;
  }
  if (!IsNameFirstChar(name[0])) {
    errors = "Invalid char " + name.substr(0, 1) + " at first pos";
    return false;
  }
  for (size_t i = 1; i < name.size(); ++i) {
    if (!IsNameChar(name[i])) {
      errors = "Invalid char " + name.substr(i, 1) + " at pos " + std::to_string(i + 1);
      return false;
    }
  }
  return true;
}

// ---- Whole state ----

void TDNSafeBox::Clear() {
  TDNLockGuard guard(lock_);
  {
    std::unique_lock data(dataLock_);
    blocks_.clear();
    nameIndex_.Clear();
    safeBoxHash_ = GenesisHash();
    hashCache_.Invalidate(0);
    totalBalance_.store(0);
    totalFee_.store(0);
    workSum_.store(0);
    currentProtocol_.store(1);
  }
  // Keeps the keys and drops only their numbers, so that lists following chosen keys can be filled
  // again, as CopyFrom does.
  for (TOrderedAccountKeysList* keyList : keyLists_) keyList->ClearAccounts(false);
}

void TDNSafeBox::CopyFrom(TDNSafeBox& other) {
  TDNLockGuard mine(lock_);
  // Must come before Clear, which would otherwise empty the source as well.
  if (&other == this) return;
  TDNLockGuard theirs(other.lock_);
  Clear();
  // The data is first copied into locals under the other state's dataLock_ and then put in place
  // under this one's, so the two data locks are not held together.
  TBlockList blocks;
  TOrderedRawList names;
  TRawBytes safeBoxHash;
  {
    std::shared_lock data(other.dataLock_);
    blocks.reserve(other.blocks_.size());
    for (size_t i = 0; i < other.blocks_.size(); ++i) blocks.push_back(other.blocks_[i]);
    names = other.nameIndex_;
    safeBoxHash = other.safeBoxHash_;
  }
  {
    std::unique_lock data(dataLock_);
    blocks_.swap(blocks);
    nameIndex_ = std::move(names);
    safeBoxHash_ = std::move(safeBoxHash);
    hashCache_.Invalidate(0);
    totalBalance_.store(other.TotalBalance());
    totalFee_.store(other.TotalFee());
    workSum_.store(other.WorkSum());
    currentProtocol_.store(other.CurrentProtocol());
  }
  if (keyLists_.empty()) return;
  // Runs of accounts with one key (a new block's five, as a rule) are told in one call.
  std::vector<uint32_t> run;
  TECDSA_Public runKey;
  const uint32_t count = AccountsCount();
  // With accounts 0 to 9 owned by one key and 10 to 14 by another, the lists get two calls, one
  // with ten numbers and one with five. Account takes dataLock_ for each read, so no data lock is
  // held while the lists are told.
  for (uint32_t number = 0; number < count; ++number) {
    TECDSA_Public key = Account(number).accountInfo.accountKey;
    if (!run.empty() && !(key == runKey)) {
      NotifyKeyLists(true, runKey, run);
      run.clear();
    }
    if (run.empty()) runKey = std::move(key);
    run.push_back(number);
  }
  if (!run.empty()) NotifyKeyLists(true, runKey, run);
}

// Builds the whole storage anew by copying it out, clearing it and copying it back. The scratch
// state has no registered lists, so its copy skips the notices; this state's lists are emptied by
// Clear and filled again by the second CopyFrom.
void TDNSafeBox::CheckMemory() {
  TDNLockGuard guard(lock_);
  const uint32_t start = TDNThread::GetTickCount();
  {
    TDNSafeBox scratch;
    scratch.CopyFrom(*this);
    Clear();
    CopyFrom(scratch);
  }
  const uint32_t elapsed = TDNThread::TicksElapsed(start, TDNThread::GetTickCount());
  LogLine(TLogType::ltdebug, "Checked memory " + std::to_string(elapsed) + " miliseonds");
}

// ---- Registered key lists ----

void TDNSafeBox::RegisterKeyList(TOrderedAccountKeysList* keyList) {
  TDNLockGuard guard(lock_);
  if (std::find(keyLists_.begin(), keyLists_.end(), keyList) == keyLists_.end()) {
    keyLists_.push_back(keyList);
  }
}

void TDNSafeBox::UnregisterKeyList(TOrderedAccountKeysList* keyList) {
  TDNLockGuard guard(lock_);
  std::erase(keyLists_, keyList);
}

// The caller holds lock_, which protects keyLists_. A handler reached from here must not register
// or unregister a list, since that would change the vector during this loop.
void TDNSafeBox::NotifyKeyLists(bool added, const TECDSA_Public& accountKey,
                                std::span<const uint32_t> accounts) {
  for (TOrderedAccountKeysList* keyList : keyLists_) {
    if (added) {
      keyList->AddAccounts(accountKey, accounts);
    } else {
      keyList->RemoveAccounts(accountKey, accounts);
    }
  }
}

void TDNSafeBox::AddAccountsOfListedKeys(TOrderedAccountKeysList& keyList) const {
  std::vector<TRawBytes> rawAccountKeys;
  rawAccountKeys.reserve(static_cast<size_t>(keyList.Count()));
  for (int i = 0; i < keyList.Count(); ++i) rawAccountKeys.push_back(keyList.RawAccountKey(i));
  AddAccountsOfListedKeys(keyList, rawAccountKeys);
}

void TDNSafeBox::AddAccountsOfListedKeys(TOrderedAccountKeysList& keyList,
                                         std::span<const TRawBytes> rawAccountKeys) const {
  // The raw keys that the list holds, sorted for the lookups, each with its entry index.
  std::vector<std::pair<TRawBytes, int>> keys;
  keys.reserve(rawAccountKeys.size());
  for (const TRawBytes& raw : rawAccountKeys) {
    // These positions stay valid to the end, because adding numbers to an entry does not move the
    // entries. Keys that the list does not hold are skipped.
    const int index = keyList.IndexOfRawAccountKey(raw);
    if (index >= 0) keys.emplace_back(raw, index);
  }
  std::sort(keys.begin(), keys.end());
  // Runs parallel to keys: found[k] collects the accounts of keys[k], in ascending order because
  // the blocks are scanned in order.
  std::vector<std::vector<uint32_t>> found(keys.size());
  if (keys.empty()) return;
  {
    std::shared_lock data(dataLock_);
    for (uint32_t block = 0; block < blocks_.size(); ++block) {
      for (uint32_t i = 0; i < AccountsPerBlock; ++i) {
        const TMemAccount& account = blocks_[block].accounts[i];
        // Slicing the key out of the packed bytes saves decoding each account; only when the slice
        // comes back empty is the info decoded in full.
        TRawBytes raw = RawKeyOfRawAccountInfo(account.RawAccountInfo());
        if (raw.empty()) raw = TAccountComp::AccountKeyToRawString(AccountKeyOf(account));
        auto it = std::lower_bound(keys.begin(), keys.end(), raw,
                                   [](const std::pair<TRawBytes, int>& entry,
                                      const TRawBytes& key) { return entry.first < key; });
        if (it != keys.end() && it->first == raw) {
          found[static_cast<size_t>(it - keys.begin())].push_back(block * AccountsPerBlock + i);
        }
      }
    }
  }
  // Done after dataLock_ is released, as adding a number can call a handler that reads the state.
  // Disable and Enable reduce the notices to one per key.
  for (size_t k = 0; k < keys.size(); ++k) {
    if (found[k].empty()) continue;
    TOrderedCardinalList& numbers = keyList.AccountKeyList(keys[k].second);
    numbers.Disable();
    for (uint32_t number : found[k]) numbers.Add(number);
    numbers.Enable();
  }
}

// ---- Used by the snapshot stream reader and writer ----

void TDNSafeBox::ReserveBlocks(uint32_t count) {
  std::unique_lock data(dataLock_);
  blocks_.reserve(count);
}

// Stores only the record, given in ascending block order. Totals, overall hash, name index and key
// lists stay as they are; the loader sets them through the functions below.
void TDNSafeBox::AppendBlockAccount(const TBlockAccount& blockAccount) {
  TMemBlockAccount packed;
  BlockAccountToMemBlockAccount(blockAccount, packed);
  std::unique_lock data(dataLock_);
  if (blockAccount.blockchainInfo.block != BlocksCountLocked()) {
    throw Exception("ERROR DEV 20170427-2");
  }
  blocks_.push_back(std::move(packed));
}

bool TDNSafeBox::NameIndexed(const TRawBytes& name) const {
  std::shared_lock data(dataLock_);
  return nameIndex_.IndexOf(name) >= 0;
}

// An indexed name is silently given the new account number, so a loader that must refuse
// duplicates asks NameIndexed first.
void TDNSafeBox::IndexName(const TRawBytes& name, uint32_t account) {
  std::unique_lock data(dataLock_);
  nameIndex_.Add(name, static_cast<int32_t>(account));
}

void TDNSafeBox::NotifyAccountsAdded(const TECDSA_Public& accountKey,
                                     std::span<const uint32_t> accounts) {
  NotifyKeyLists(true, accountKey, accounts);
}

void TDNSafeBox::SetTotals(int64_t totalBalance, int64_t totalFee) {
  totalBalance_.store(totalBalance);
  totalFee_.store(totalFee);
}

void TDNSafeBox::SetSafeBoxHash(const TRawBytes& safeBoxHash) {
  std::unique_lock data(dataLock_);
  safeBoxHash_ = safeBoxHash;
}

// ---- Prefix hash cache ----

void TDNSafeBox::TPrefixHashCache::Invalidate(size_t offset) {
  std::lock_guard guard(mutex_);
  validCheckpoints_ = std::min(validCheckpoints_, offset / kCheckpointBytes + 1);
}

// Computes SHA-256 over all block hashes in a row, resuming from the last valid checkpoint instead
// of from the start. The caller holds dataLock_ so that the blocks stand still. kCheckpointBytes
// must be a multiple of 64, because a state can be saved only between whole message chunks.
TRawBytes TDNSafeBox::TPrefixHashCache::Hash(const TBlockList& blocks) {
  std::lock_guard guard(mutex_);
  if (checkpoints_.empty()) checkpoints_.push_back(Sha256InitialState());
  validCheckpoints_ = std::clamp<size_t>(validCheckpoints_, 1, checkpoints_.size());
  const size_t bufferSize = blocks.size() * kHashSize;
  // The 64-byte message block at byte offset at: two consecutive block hashes.
  constexpr size_t kHashesPerChunk = 64 / kHashSize;
  auto compressAt = [&blocks](TSha256HashState& state, size_t at) {
    uint8_t chunk[64];
    const size_t first = at / kHashSize;
    for (size_t h = 0; h < kHashesPerChunk; ++h) {
      std::memcpy(chunk + h * kHashSize, blocks[first + h].block_hash.data(), kHashSize);
    }
    const TSha256HashState work = Sha256Compress(state, chunk);
    // Adds the previous state to the result of the rounds, the step that closes each SHA-256
    // compression.
    for (size_t w = 0; w < state.size(); ++w) state[w] += work[w];
  };
  const size_t wholeCheckpoints = bufferSize / kCheckpointBytes;
  // Also limited by the present length, since the list may be shorter than at the last call. With
  // checkpoints 0 to 4 valid but only three full segments present, it resumes at 3 and drops
  // checkpoint 4.
  size_t resumeAt = std::min(validCheckpoints_ - 1, wholeCheckpoints);
  checkpoints_.resize(resumeAt + 1);
  TSha256HashState state = checkpoints_[resumeAt];
  for (; resumeAt < wholeCheckpoints; ++resumeAt) {
    const size_t segment = resumeAt * kCheckpointBytes;
    for (size_t at = 0; at < kCheckpointBytes; at += 64) compressAt(state, segment + at);
    checkpoints_.push_back(state);
  }
  validCheckpoints_ = checkpoints_.size();
  // The tail after the last checkpoint, then the padding: 0x80, zeros, the bit length.
  size_t at = wholeCheckpoints * kCheckpointBytes;
  for (; at + 64 <= bufferSize; at += 64) compressAt(state, at);
  uint8_t last[128] = {};
  // Hashes are 32 bytes long, so 0 or 32 bytes remain. Three blocks make 96 bytes: one chunk is
  // compressed above, 32 bytes are copied, and 0x80 goes to last[32].
  const size_t rest = bufferSize - at;
  for (size_t h = 0; h < rest / kHashSize; ++h) {
    std::memcpy(last + h * kHashSize, blocks[at / kHashSize + h].block_hash.data(), kHashSize);
  }
  last[rest] = 0x80;
  const size_t lastSize = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t{bufferSize} * 8;
  // The length is stored big-endian in the last eight bytes. For 96 bytes it is 768 bits, or
  // 0x0300, so last[62] is 3 and last[63] is 0.
  for (int i = 0; i < 8; ++i) last[lastSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  auto compressLast = [&state](const uint8_t* chunk) {
    const TSha256HashState work = Sha256Compress(state, chunk);
    for (size_t w = 0; w < state.size(); ++w) state[w] += work[w];
  };
  compressLast(last);
  if (lastSize == 128) compressLast(last + 64);
  return Sha256ToRaw(state);
}

// ---- Block list ----

void TDNSafeBox::TBlockList::AddSegment() {
  // Raw storage: each record is constructed as it is added, so a new segment costs no
  // initialisation of records that do not exist yet.
  std::unique_ptr<TMemBlockAccount, TSegmentFree> segment(
      std::allocator<TMemBlockAccount>().allocate(kSegmentBlocks));
  segments_.push_back(std::move(segment));
}

void TDNSafeBox::TBlockList::push_back(TMemBlockAccount&& block) {
  if (size_ == segments_.size() * kSegmentBlocks) AddSegment();
  // Constructs the record in raw storage, and size_ grows only afterwards, so a constructor that
  // raises leaves no half-built record counted. Adding a segment does not move earlier records, so
  // references to them stay valid.
  new (&(*this)[size_]) TMemBlockAccount(std::move(block));
  ++size_;
}

TMemBlockAccount& TDNSafeBox::TBlockList::emplace_back() {
  if (size_ == segments_.size() * kSegmentBlocks) AddSegment();
  TMemBlockAccount* const block = new (&(*this)[size_]) TMemBlockAccount();
  ++size_;
  return *block;
}

// The list must not be empty, or size_ would wrap. The segment is kept even when its last record
// goes, and the next push_back uses it again.
void TDNSafeBox::TBlockList::pop_back() {
  back().~TMemBlockAccount();
  --size_;
}

// Takes over the other list's segments whole, without moving a record, and leaves the other list
// empty. This list must end on a segment boundary, because positions are computed from a fixed
// segment size and a gap would shift all later blocks.
void TDNSafeBox::TBlockList::splice(TBlockList& other) {
  if (size_ % kSegmentBlocks != 0) throw Exception("ERROR DEV block list spliced inside a segment");
  // Room first, so that nothing moves unless everything can.
  const size_t needed = segments_.size() + other.segments_.size();
  // Reserving at least double the capacity keeps repeated small splices from reallocating each
  // time; after it the push_back calls below cannot fail for lack of room.
  if (segments_.capacity() < needed) segments_.reserve(std::max(needed, 2 * segments_.capacity()));
  for (auto& segment : other.segments_) segments_.push_back(std::move(segment));
  size_ += other.size_;
  other.segments_.clear();
  other.size_ = 0;
}

void TDNSafeBox::TBlockList::clear() {
  // The segments are raw storage, so each record's destructor is called by hand before the memory
  // is given back.
  for (size_t i = 0; i < size_; ++i) (*this)[i].~TMemBlockAccount();
  size_ = 0;
  segments_.clear();
}

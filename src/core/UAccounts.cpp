/*
 * Turns account keys, accounts and block headers into compact forms and back. The stream functions
 * write and read byte strings with a 16-bit length, and keys built from them. In memory, the
 * variable-length bytes of a record lie back to back behind one pointer, which either owns its
 * buffer or views one held elsewhere. A packed block keeps a single buffer for its header and
 * accounts, and equal bytes of nameless accounts are stored there once. Packing fills the variable
 * parts first and the fixed fields after them; unpacking takes block and account numbers from the
 * caller, because the packed records do not carry them.
 */
#include "core/UAccounts.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/UAccountComp.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UStreams.h"

namespace {

// Logs and raises the refusal of a string too long for its 16-bit length.
void CheckStreamStringSize(size_t size) {
  // A size equal to the limit still passes.
  if (size <= TStreamOp::kMaxStreamString) return;
  const std::string text = "Invalid stream size! " + std::to_string(size);
  TLog::BroadcastLog(TLogType::lterror, "TStreamOp", text);
  throw Exception(text);
}

}  // namespace

// Returns the bytes written, length field included: a 3-byte value gives 5, an empty one 2. The
// size check comes before the first write, so a refused value leaves the stream as it was.
int TStreamOp::WriteString(TStream& stream, const TRawBytes& value) {
  CheckStreamStringSize(value.size());
  stream.WriteUInt16(static_cast<uint16_t>(value.size()));
  if (!value.empty()) stream.WriteRaw(value);
  return static_cast<int>(value.size()) + 2;
}

// Returns the bytes consumed, so an empty string gives 2 and only a negative result means failure.
// value is empty after any failure.
int TStreamOp::ReadString(TStream& stream, TRawBytes& value) {
  value.clear();
  if (stream.Remaining() < 2) return -1;
  uint16_t length = 0;
  stream.ReadUInt16(length);
  // Checked against what is left before anything is reserved.
  if (stream.Remaining() < length) {
    // Steps back over the length, so that a string cut short leaves the position where it was
    // before the call.
    stream.Seek(-2, TSeekOrigin::soCurrent);
    return -1;
  }
  if (length > 0 && !stream.ReadRaw(value, length)) {
    value.clear();
    return -1;
  }
  return length + 2;
}

// Returns the total size: a key with two 32-byte coordinates gives 2 + 34 + 34 = 70, the empty key
// 6.
int TStreamOp::WriteAccountKey(TStream& stream, const TECDSA_Public& value) {
  // Both coordinates are checked first so that a refused key leaves nothing behind.
  CheckStreamStringSize(value.x.size());
  CheckStreamStringSize(value.y.size());
  stream.WriteUInt16(value.EC_OpenSSL_NID);
  return 2 + WriteString(stream, value.x) + WriteString(stream, value.y);
}

// Returns the curve id, not a byte count as ReadString does. The empty key gives 0, which is a
// success, so callers must test for a negative result. The id is not checked against the supported
// curves. After a failure the stream may already stand behind the curve id.
int TStreamOp::ReadAccountKey(TStream& stream, TECDSA_Public& value) {
  value = CT_TECDSA_Public_Nul;
  if (stream.Remaining() < 2) return -1;
  uint16_t curveId = 0;
  stream.ReadUInt16(curveId);
  if (ReadString(stream, value.x) < 0 || ReadString(stream, value.y) < 0) {
    value = CT_TECDSA_Public_Nul;
    return -1;
  }
  // Set only once both coordinates are read, so a key is either complete or empty.
  value.EC_OpenSSL_NID = curveId;
  return curveId;
}

// ---- Variable parts ----

namespace {

// The result points into raw and is valid only while raw lives unchanged; never pass it a
// temporary whose span outlives the statement.
std::span<const uint8_t> SpanOf(const TRawBytes& raw) {
  return {RawData(raw), raw.size()};
}

TRawBytes RawOf(std::span<const uint8_t> bytes) {
  return bytes.empty() ? TRawBytes() : RawFromBuffer(bytes.data(), bytes.size());
}

// The empty test keeps null pointers away from memcmp, which does not allow them even for length
// 0.
bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Sizes are kept in 31 bits (the high bit marks owned bytes); no stream carries more.
uint32_t CheckedPartsSize(size_t size) {
  if (size >= 0x80000000u) {
    throw Exception("DEVELOP ERROR packed record of " + std::to_string(size) + " bytes");
  }
  return static_cast<uint32_t>(size);
}

// An empty part may come with a null pointer, at either end, which memcpy does not allow.
void CopyInto(uint8_t* at, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
}

}  // namespace

// A copy owns its bytes even when other is only a view, so it may outlive the buffer that other
// looks into.
TVariableParts::TVariableParts(const TVariableParts& other) {
  Store(other.First(), other.Second());
}

TVariableParts& TVariableParts::operator=(const TVariableParts& other) {
  if (this != &other) Store(other.First(), other.Second());
  return *this;
}

// Owned bytes change hands, but a view is copied, because its buffer belongs to another object
// that may go first. That copy allocates and can throw, so this move is not noexcept.
TVariableParts::TVariableParts(TVariableParts&& other) {
  if (other.sizeAndOwned_ & kOwned) {
    TakeAsIs(other);
  } else {
    Store(other.First(), other.Second());
  }
}

TVariableParts& TVariableParts::operator=(TVariableParts&& other) {
  if (this == &other) return *this;
  if (other.sizeAndOwned_ & kOwned) {
    TakeAsIs(other);
  } else {
    Store(other.First(), other.Second());
  }
  return *this;
}

// Replaces both parts with an owned copy, first directly followed by second. The size check and
// the allocation come before any change, so an exception leaves the old parts in place.
void TVariableParts::Store(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  const uint32_t size = CheckedPartsSize(first.size() + second.size());
  std::unique_ptr<uint8_t[]> bytes;
  if (size > 0) {
    // Not zero-filled: every byte is written below.
    bytes.reset(new uint8_t[size]);
    CopyInto(bytes.get(), first);
    CopyInto(bytes.get() + first.size(), second);
  }
  // Must stay behind the copying: the inputs may point into the very buffer freed here, as when a
  // record gets a new name but keeps its own account info.
  Free();
  data_ = bytes.release();
  firstSize_ = static_cast<uint32_t>(first.size());
  // Two empty parts own nothing: data_ is null and the high bit stays clear.
  sizeAndOwned_ = size > 0 ? size | kOwned : 0;
}

// Looks at bytes without owning them; the caller keeps them alive. size covers both parts, so
// firstSize 70 with size 80 leaves 10 bytes for the second. It must stay below 0x80000000, or
// Free() would take the view for owned bytes.
void TVariableParts::View(const uint8_t* data, uint32_t firstSize, uint32_t size) noexcept {
  Free();
  data_ = size > 0 ? data : nullptr;
  firstSize_ = firstSize;
  sizeAndOwned_ = size;
}

// Moves the pointer with its ownership bit, so a view stays a view. That is right only when the
// viewed buffer moves along, as in TMemBlockAccount::TakeFrom. other ends up empty and will not
// free the bytes.
void TVariableParts::TakeAsIs(TVariableParts& other) noexcept {
  if (this == &other) return;
  Free();
  data_ = std::exchange(other.data_, nullptr);
  firstSize_ = std::exchange(other.firstSize_, 0);
  sizeAndOwned_ = std::exchange(other.sizeAndOwned_, 0);
}

void TVariableParts::Free() noexcept {
  if (sizeAndOwned_ & kOwned) delete[] data_;
  data_ = nullptr;
  firstSize_ = 0;
  sizeAndOwned_ = 0;
}

// Compares contents, not ownership: a view equals an owned copy. The split counts too, so the same
// four bytes divided 3 + 1 and 2 + 2 are different.
bool TVariableParts::operator==(const TVariableParts& other) const {
  return firstSize_ == other.firstSize_ && SameBytes(First(), other.First()) &&
         SameBytes(Second(), other.Second());
}

// Gives the record its own buffer. An account inside a packed block thereby stops viewing the
// shared one, while other accounts that viewed the same bytes keep them.
void TMemAccount::SetVariableParts(std::span<const uint8_t> rawAccountInfo,
                                   std::span<const uint8_t> name) {
  variableParts_.Store(rawAccountInfo, name);
}

void TMemAccount::SetVariableParts(const TRawBytes& rawAccountInfo, const TRawBytes& name) {
  variableParts_.Store(SpanOf(rawAccountInfo), SpanOf(name));
}

TRawBytes TMemAccount::RawAccountInfo() const {
  return RawOf(RawAccountInfoBytes());
}

TRawBytes TMemAccount::Name() const {
  return RawOf(NameBytes());
}

// Leaves out variableParts_, which callers must set or take separately.
void TMemAccount::CopyFixedFields(const TMemAccount& other) {
  balance = other.balance;
  updated_block = other.updated_block;
  n_operation = other.n_operation;
  previous_updated_block = other.previous_updated_block;
  account_type = other.account_type;
}

void TMemOperationBlock::SetVariableParts(std::span<const uint8_t> rawAccountKey,
                                          std::span<const uint8_t> blockPayload) {
  variableParts_.Store(rawAccountKey, blockPayload);
}

void TMemOperationBlock::SetVariableParts(const TRawBytes& rawAccountKey,
                                          const TRawBytes& blockPayload) {
  variableParts_.Store(SpanOf(rawAccountKey), SpanOf(blockPayload));
}

TRawBytes TMemOperationBlock::RawAccountKey() const {
  return RawOf(RawAccountKeyBytes());
}

TRawBytes TMemOperationBlock::BlockPayload() const {
  return RawOf(BlockPayloadBytes());
}

void TMemOperationBlock::CopyFixedFields(const TMemOperationBlock& other) {
  reward = other.reward;
  fee = other.fee;
  protocol_version = other.protocol_version;
  protocol_available = other.protocol_available;
  timestamp = other.timestamp;
  compact_target = other.compact_target;
  nonce = other.nonce;
  initial_safe_box_hash = other.initial_safe_box_hash;
  operations_hash = other.operations_hash;
  proof_of_work = other.proof_of_work;
}

// A field added to a packed record must also be added to its CopyFixedFields.
static_assert(sizeof(TMemAccount) == 40 && sizeof(TMemOperationBlock) == 144,
              "CopyFixedFields lists every fixed field");

// ---- Packed block ----

TMemBlockAccount::TMemBlockAccount(const TMemBlockAccount& other) {
  *this = other;
}

// Gathers the parts of other into one new buffer, including those of accounts that had come to own
// their bytes. This step can throw, so it runs before the fixed fields and a failure leaves the
// target unchanged.
TMemBlockAccount& TMemBlockAccount::operator=(const TMemBlockAccount& other) {
  if (this == &other) return *this;
  TAccountParts infos;
  TAccountParts names;
  for (size_t i = 0; i < accounts.size(); ++i) {
    infos[i] = other.accounts[i].RawAccountInfoBytes();
    names[i] = other.accounts[i].NameBytes();
  }
  SetVariableParts(other.blockchainInfo.RawAccountKeyBytes(),
                   other.blockchainInfo.BlockPayloadBytes(), infos, names);
  CopyFixedFields(other);
  return *this;
}

// Can be noexcept, unlike the move of a single record, because the views are taken over and
// nothing is allocated.
TMemBlockAccount::TMemBlockAccount(TMemBlockAccount&& other) noexcept {
  TakeFrom(other);
}

TMemBlockAccount& TMemBlockAccount::operator=(TMemBlockAccount&& other) noexcept {
  if (this != &other) TakeFrom(other);
  return *this;
}

void TMemBlockAccount::CopyFixedFields(const TMemBlockAccount& other) {
  blockchainInfo.CopyFixedFields(other.blockchainInfo);
  for (size_t i = 0; i < accounts.size(); ++i) accounts[i].CopyFixedFields(other.accounts[i]);
  block_hash = other.block_hash;
  accumulatedWork = other.accumulatedWork;
}

// Afterwards other has empty variable parts but still holds its fixed fields.
void TMemBlockAccount::TakeFrom(TMemBlockAccount& other) noexcept {
  // The views of other's buffer stay valid: the buffer itself changes hands, not its bytes.
  blockchainInfo.variableParts_.TakeAsIs(other.blockchainInfo.variableParts_);
  for (size_t i = 0; i < accounts.size(); ++i) {
    accounts[i].variableParts_.TakeAsIs(other.accounts[i].variableParts_);
  }
  // Comes after the loop, when no record here views the old buffer that this assignment drops.
  sharedParts_ = std::move(other.sharedParts_);
  CopyFixedFields(other);
}

// Lays out one buffer: key, payload, then info and name of each account that needs its own bytes.
// With a 70-byte key, a 10-byte payload and nameless accounts, those whose info equals the key get
// offset 0. If accounts 1 and 3 share another 70-byte info, both get offset 80 and the total is
// 150.
void TMemBlockAccount::SetVariableParts(std::span<const uint8_t> rawAccountKey,
                                        std::span<const uint8_t> blockPayload,
                                        const TAccountParts& rawAccountInfos,
                                        const TAccountParts& names) {
  // Where each account's bytes start in the new buffer, and whether they are its own there.
  std::array<size_t, kAccountsPerBlock> at{};
  std::array<bool, kAccountsPerBlock> own{};
  size_t size = rawAccountKey.size() + blockPayload.size();
  for (size_t i = 0; i < accounts.size(); ++i) {
    own[i] = true;
    // Only nameless accounts can share: a record needs its name directly behind its info, and the
    // bytes behind a shared info belong to something else.
    if (names[i].empty()) {
      if (SameBytes(rawAccountInfos[i], rawAccountKey)) {
        at[i] = 0;
        own[i] = false;
      }
      // Offsets of earlier accounts are already final, so at[j] can be taken over; the loop ends
      // at the first match.
      for (size_t j = 0; own[i] && j < i; ++j) {
        if (names[j].empty() && SameBytes(rawAccountInfos[i], rawAccountInfos[j])) {
          at[i] = at[j];
          own[i] = false;
        }
      }
    }
    if (!own[i]) continue;
    at[i] = size;
    size += rawAccountInfos[i].size() + names[i].size();
  }
  // Also covers the casts to uint32_t below, since no single record's parts are longer than the
  // whole buffer.
  CheckedPartsSize(size);
  // Every byte is copied before any record lets go of the bytes that the inputs may be.
  std::unique_ptr<uint8_t[]> shared(size > 0 ? new uint8_t[size] : nullptr);
  uint8_t* const base = shared.get();
  CopyInto(base, rawAccountKey);
  CopyInto(base + rawAccountKey.size(), blockPayload);
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (!own[i]) continue;
    CopyInto(base + at[i], rawAccountInfos[i]);
    CopyInto(base + at[i] + rawAccountInfos[i].size(), names[i]);
  }
  // From here on nothing throws, so the block changes completely or not at all.
  blockchainInfo.variableParts_.View(
      base, static_cast<uint32_t>(rawAccountKey.size()),
      static_cast<uint32_t>(rawAccountKey.size() + blockPayload.size()));
  for (size_t i = 0; i < accounts.size(); ++i) {
    accounts[i].variableParts_.View(
        base + at[i], static_cast<uint32_t>(rawAccountInfos[i].size()),
        static_cast<uint32_t>(rawAccountInfos[i].size() + names[i].size()));
  }
  // The old buffer goes last, after every record has been pointed at the new one.
  sharedParts_ = std::move(shared);
}

bool TMemBlockAccount::operator==(const TMemBlockAccount& other) const {
  return blockchainInfo == other.blockchainInfo && accounts == other.accounts &&
         block_hash == other.block_hash && accumulatedWork == other.accumulatedWork;
}

// ---- Packing and unpacking ----

namespace {

// The fields that are not variable parts.
void AccountFixedToMem(const TAccount& source, TMemAccount& dest) {
  dest.balance = source.balance;
  dest.updated_block = source.updated_block;
  dest.n_operation = source.n_operation;
  dest.account_type = source.account_type;
  dest.previous_updated_block = source.previous_updated_block;
}

}  // namespace

// The account number is not stored; MemAccountToAccount gets it back from its caller. Encoding
// raises for an unknown state before dest is touched.
void AccountToMemAccount(const TAccount& source, TMemAccount& dest) {
  dest.SetVariableParts(TAccountComp::AccountInfoToRawString(source.accountInfo), source.name);
  AccountFixedToMem(source, dest);
}

void MemAccountToAccount(const TMemAccount& source, uint32_t accountNumber, TAccount& dest) {
  dest.account = accountNumber;
  // Raises for bytes that are no account info; dest then already carries the new account number.
  TAccountComp::RawToAccountInfo(source.RawAccountInfoBytes(), dest.accountInfo);
  dest.balance = source.balance;
  dest.updated_block = source.updated_block;
  dest.n_operation = source.n_operation;
  dest.name = source.Name();
  dest.account_type = source.account_type;
  dest.previous_updated_block = source.previous_updated_block;
}

namespace {

// The fields that are not variable parts.
void OperationBlockFixedToMem(const TOperationBlock& source, TMemOperationBlock& dest) {
  dest.reward = source.reward;
  dest.fee = source.fee;
  dest.protocol_version = source.protocol_version;
  dest.protocol_available = source.protocol_available;
  dest.timestamp = source.timestamp;
  dest.compact_target = source.compact_target;
  dest.nonce = source.nonce;
  dest.initial_safe_box_hash = TBaseType::RawStringToBytes32(source.initial_safe_box_hash);
  dest.operations_hash = TBaseType::RawStringToBytes32(source.operations_hash);
  dest.proof_of_work = TBaseType::RawStringToBytes32(source.proof_of_work);
}

void MemToOperationBlock(const TMemOperationBlock& source, uint32_t blockNumber,
                         TOperationBlock& dest) {
  dest.block = blockNumber;
  // A raw key that cannot be read becomes the empty key here, without an error.
  TAccountComp::RawToAccountKey(source.RawAccountKey(), dest.account_key);
  dest.reward = source.reward;
  dest.fee = source.fee;
  dest.protocol_version = source.protocol_version;
  dest.protocol_available = source.protocol_available;
  dest.timestamp = source.timestamp;
  dest.compact_target = source.compact_target;
  dest.nonce = source.nonce;
  dest.block_payload = source.BlockPayload();
  dest.initial_safe_box_hash = TBaseType::Bytes32ToRawString(source.initial_safe_box_hash);
  dest.operations_hash = TBaseType::Bytes32ToRawString(source.operations_hash);
  dest.proof_of_work = TBaseType::Bytes32ToRawString(source.proof_of_work);
}

}  // namespace

// Encodes every key and info first, then packs them together so that equal bytes can be shared;
// setting the parts record by record would give each its own buffer.
void BlockAccountToMemBlockAccount(const TBlockAccount& source, TMemBlockAccount& dest) {
  const TOperationBlock& header = source.blockchainInfo;
  const TRawBytes rawKey = TAccountComp::AccountKeyToRawString(header.account_key);
  // Keeps the encoded infos alive, since infos holds only views of them until SetVariableParts has
  // copied the bytes. The names are viewed directly in source.
  std::array<TRawBytes, kAccountsPerBlock> rawInfos;
  TMemBlockAccount::TAccountParts infos;
  TMemBlockAccount::TAccountParts names;
  for (size_t i = 0; i < source.accounts.size(); ++i) {
    rawInfos[i] = TAccountComp::AccountInfoToRawString(source.accounts[i].accountInfo);
    infos[i] = SpanOf(rawInfos[i]);
    names[i] = SpanOf(source.accounts[i].name);
  }
  dest.SetVariableParts(SpanOf(rawKey), SpanOf(header.block_payload), infos, names);
  OperationBlockFixedToMem(header, dest.blockchainInfo);
  for (size_t i = 0; i < source.accounts.size(); ++i) {
    AccountFixedToMem(source.accounts[i], dest.accounts[i]);
  }
  dest.block_hash = TBaseType::RawStringToBytes32(source.block_hash);
  dest.accumulatedWork = source.accumulatedWork;
}

// Account numbers follow from the position: with 5 accounts per block, index 2 of block 3 is
// account 3 x 5 + 2 = 17, and AccountBlock(17) gives 3 again. A wrong blockNumber therefore
// misnumbers the header and all its accounts.
void MemBlockAccountToBlockAccount(const TMemBlockAccount& source, uint32_t blockNumber,
                                   TBlockAccount& dest) {
  MemToOperationBlock(source.blockchainInfo, blockNumber, dest.blockchainInfo);
  for (size_t i = 0; i < source.accounts.size(); ++i) {
    MemAccountToAccount(source.accounts[i],
                        blockNumber * uint32_t{kAccountsPerBlock} + static_cast<uint32_t>(i),
                        dest.accounts[i]);
  }
  dest.block_hash = TBaseType::Bytes32ToRawString(source.block_hash);
  dest.accumulatedWork = source.accumulatedWork;
}

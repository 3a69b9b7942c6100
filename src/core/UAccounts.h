// The records that every subsystem passes around (account keys, account infos, accounts, block
// headers, block-accounts), their compact in-memory forms, and the string and key forms on
// binary streams (TStreamOp). Plain values and stateless functions: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/UBaseTypes.h"

class TStream;

// A public key: the curve identifier (libcrypto's curve number; 714 secp256k1, 715 secp384r1,
// 716 secp521r1, 729 secp283k1; 0 in the empty key) and the affine coordinates as minimal
// big-endian byte strings. An account key is the same record.
struct TECDSA_Public {
  uint16_t EC_OpenSSL_NID = 0;
  TRawBytes x;
  TRawBytes y;

  bool operator==(const TECDSA_Public&) const = default;
};

enum class TAccountState : uint8_t { as_Unknown = 0, as_Normal = 1, as_ForSale = 2 };

// Who controls an account and whether it is for sale.
struct TAccountInfo {
  TAccountState state = TAccountState::as_Unknown;
  TECDSA_Public accountKey;
  uint32_t locked_until_block = 0;
  uint64_t price = 0;
  uint32_t account_to_pay = 0;
  TECDSA_Public new_publicKey;

  bool operator==(const TAccountInfo&) const = default;
};

struct TAccount {
  uint32_t account = 0;
  TAccountInfo accountInfo;
  uint64_t balance = 0;
  uint32_t updated_block = 0;
  uint32_t n_operation = 0;
  TRawBytes name;
  uint16_t account_type = 0;
  uint32_t previous_updated_block = 0;

  bool operator==(const TAccount&) const = default;
};

// A block header.
struct TOperationBlock {
  uint32_t block = 0;
  TECDSA_Public account_key;
  uint64_t reward = 0;
  uint64_t fee = 0;
  uint16_t protocol_version = 0;
  uint16_t protocol_available = 0;
  uint32_t timestamp = 0;
  uint32_t compact_target = 0;
  uint32_t nonce = 0;
  TRawBytes block_payload;
  TRawBytes initial_safe_box_hash;
  TRawBytes operations_hash;
  TRawBytes proof_of_work;

  bool operator==(const TOperationBlock&) const = default;
};

constexpr int kAccountsPerBlock = 5;

// One block of the account state: its header, its five accounts (numbers 5 x block to
// 5 x block + 4), its block hash and the accumulated work up to and including it.
struct TBlockAccount {
  TOperationBlock blockchainInfo;
  std::array<TAccount, kAccountsPerBlock> accounts;
  TRawBytes block_hash;
  uint64_t accumulatedWork = 0;

  bool operator==(const TBlockAccount&) const = default;
};

// The empty values: every number 0, every string empty, keys empty, state as_Unknown.
inline const TECDSA_Public CT_TECDSA_Public_Nul{};
inline const TAccountInfo CT_AccountInfo_NUL{};
inline const TAccount CT_Account_NUL{};
inline const TOperationBlock CT_OperationBlock_NUL{};
inline const TBlockAccount CT_BlockAccount_NUL{};

// Strings and account keys on binary streams (little-endian).
class TStreamOp {
 public:
  // Largest string a stream may carry: its length travels as 16 bits.
  static constexpr size_t kMaxStreamString = 65535;

  // | length u16 | bytes |. Gives length + 2. A string longer than 65535 bytes is refused
  // before anything is written: an error-level log line, then Exception
  // "Invalid stream size! <length>".
  static int WriteString(TStream& stream, const TRawBytes& value);
  // Gives length + 2. When fewer than 2 bytes are left: -1, position unchanged. When fewer
  // bytes than the length are left: -1 with the position back before the length field. The
  // value is empty on failure.
  static int ReadString(TStream& stream, TRawBytes& value);
  // | curve id u16 | x as WriteString | y as WriteString |. Gives the byte count.
  static int WriteAccountKey(TStream& stream, const TECDSA_Public& value);
  // Gives the curve identifier (0 for the empty key), or -1 with the empty key when data is
  // missing; on a missing x or y the position is left where the failed read put it.
  static int ReadAccountKey(TStream& stream, TECDSA_Public& value);
};

// Compact in-memory forms, held only inside the account state. Account and block numbers are
// implied by the record's position and are not stored.

// The variable bytes of a packed record: two byte strings one after the other. Either an own
// exactly sized copy (one allocation), or a view of bytes that the enclosing block record keeps
// for all of its records at once (see TMemBlockAccount). A copy always owns its bytes; moving
// takes owned bytes over and copies a view's, so a record taken out of its block never points
// into it. Plain value: any thread, one writer.
class TVariableParts {
 public:
  TVariableParts() = default;
  ~TVariableParts() { Free(); }
  TVariableParts(const TVariableParts& other);
  TVariableParts& operator=(const TVariableParts& other);
  TVariableParts(TVariableParts&& other);
  TVariableParts& operator=(TVariableParts&& other);

  std::span<const uint8_t> First() const { return {data_, firstSize_}; }
  std::span<const uint8_t> Second() const { return {data_ + firstSize_, Size() - firstSize_}; }
  size_t Size() const { return sizeAndOwned_ & ~kOwned; }
  // Replaces the parts with an own copy of first and then second. The inputs may be the parts'
  // own bytes.
  void Store(std::span<const uint8_t> first, std::span<const uint8_t> second);

  bool operator==(const TVariableParts& other) const;

 private:
  friend struct TMemBlockAccount;
  // Replaces the parts with a view of size bytes at data, the first firstSize of them the first
  // part; the caller keeps those bytes alive and unchanged while the view exists.
  void View(const uint8_t* data, uint32_t firstSize, uint32_t size) noexcept;
  // Takes other's parts as they are (a view stays a view); other is left empty.
  void TakeAsIs(TVariableParts& other) noexcept;
  void Free() noexcept;

  // The high bit of the size marks bytes owned by this record.
  static constexpr uint32_t kOwned = 0x80000000u;
  const uint8_t* data_ = nullptr;
  uint32_t firstSize_ = 0;
  uint32_t sizeAndOwned_ = 0;
};

// An account without its number: the raw account info followed by the name.
struct TMemAccount {
  uint64_t balance = 0;
  uint32_t updated_block = 0;
  uint32_t n_operation = 0;
  uint32_t previous_updated_block = 0;
  uint16_t account_type = 0;

  // The raw account info (TAccountComp::AccountInfoToRaw) and the name, in one own allocation.
  void SetVariableParts(const TRawBytes& rawAccountInfo, const TRawBytes& name);
  void SetVariableParts(std::span<const uint8_t> rawAccountInfo, std::span<const uint8_t> name);
  TRawBytes RawAccountInfo() const;
  TRawBytes Name() const;
  // The same bytes in place, valid until the record changes.
  std::span<const uint8_t> RawAccountInfoBytes() const { return variableParts_.First(); }
  std::span<const uint8_t> NameBytes() const { return variableParts_.Second(); }

  bool operator==(const TMemAccount&) const = default;

 private:
  friend struct TMemBlockAccount;
  // Every field but the variable parts.
  void CopyFixedFields(const TMemAccount& other);

  TVariableParts variableParts_;
};

// A block header without its number: the miner's raw account key followed by the payload, the
// three hashes packed.
struct TMemOperationBlock {
  uint64_t reward = 0;
  uint64_t fee = 0;
  uint16_t protocol_version = 0;
  uint16_t protocol_available = 0;
  uint32_t timestamp = 0;
  uint32_t compact_target = 0;
  uint32_t nonce = 0;
  T32Bytes initial_safe_box_hash{};
  T32Bytes operations_hash{};
  T32Bytes proof_of_work{};

  // The miner's raw account key (TAccountComp::AccountKeyToRaw) and the block payload, in one
  // own allocation.
  void SetVariableParts(const TRawBytes& rawAccountKey, const TRawBytes& blockPayload);
  void SetVariableParts(std::span<const uint8_t> rawAccountKey,
                        std::span<const uint8_t> blockPayload);
  TRawBytes RawAccountKey() const;
  TRawBytes BlockPayload() const;
  // The same bytes in place, valid until the record changes.
  std::span<const uint8_t> RawAccountKeyBytes() const { return variableParts_.First(); }
  std::span<const uint8_t> BlockPayloadBytes() const { return variableParts_.Second(); }

  bool operator==(const TMemOperationBlock&) const = default;

 private:
  friend struct TMemBlockAccount;
  // Every field but the variable parts.
  void CopyFixedFields(const TMemOperationBlock& other);

  TVariableParts variableParts_;
};

// A packed block: its header and five accounts, whose variable parts live together in one
// buffer of the block (one allocation per block). An account whose raw info equals bytes already
// there (a new block's accounts hold the miner's key) shares them. A record written back later
// gets bytes of its own; the block's buffer stays until the block is repacked or goes. Copies
// hold one buffer of their own with every part; moving leaves the bytes where they are.
struct TMemBlockAccount {
 private:
  // Declared first: the records that view it go before it.
  std::unique_ptr<uint8_t[]> sharedParts_;

 public:
  TMemOperationBlock blockchainInfo;
  std::array<TMemAccount, kAccountsPerBlock> accounts;
  T32Bytes block_hash{};
  uint64_t accumulatedWork = 0;

  using TAccountParts = std::array<std::span<const uint8_t>, kAccountsPerBlock>;

  TMemBlockAccount() = default;
  ~TMemBlockAccount() = default;
  TMemBlockAccount(const TMemBlockAccount& other);
  TMemBlockAccount& operator=(const TMemBlockAccount& other);
  TMemBlockAccount(TMemBlockAccount&& other) noexcept;
  TMemBlockAccount& operator=(TMemBlockAccount&& other) noexcept;

  // Replaces the variable parts of the header and of every account with one buffer holding
  // them all (rawAccountInfos[i] and names[i] are account i's). The inputs may be the block's
  // own bytes.
  void SetVariableParts(std::span<const uint8_t> rawAccountKey,
                        std::span<const uint8_t> blockPayload, const TAccountParts& rawAccountInfos,
                        const TAccountParts& names);

  bool operator==(const TMemBlockAccount& other) const;

 private:
  // Every field but the variable parts.
  void CopyFixedFields(const TMemBlockAccount& other);
  // The fields of other, its variable parts as they are; other's parts are left empty.
  void TakeFrom(TMemBlockAccount& other) noexcept;
};

// Packing and unpacking. Hashes are kept as 32 bytes (shorter ones padded with zeros, longer
// ones cut), so only 32-byte hashes survive the round trip. Packing raises for an account info
// in state as_Unknown ("DEVELOP ERROR 20170214-1"); unpacking raises for a raw account info
// that starts with an unsupported curve identifier ("DEVELOP ERROR 20170214-2").
void AccountToMemAccount(const TAccount& source, TMemAccount& dest);
// Gives the account the number accountNumber.
void MemAccountToAccount(const TMemAccount& source, uint32_t accountNumber, TAccount& dest);
void BlockAccountToMemBlockAccount(const TBlockAccount& source, TMemBlockAccount& dest);
// Gives the header the number blockNumber and account i the number 5 x blockNumber + i.
void MemBlockAccountToBlockAccount(const TMemBlockAccount& source, uint32_t blockNumber,
                                   TBlockAccount& dest);

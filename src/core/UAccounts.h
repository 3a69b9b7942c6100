// The records that every subsystem passes around (account keys, account infos, accounts, block
// headers, block-accounts), their compact in-memory forms, and the string and key forms on
// binary streams (TStreamOp). Plain values and stateless functions: any thread.
#pragma once

#include <array>
#include <cstdint>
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

// Compact in-memory forms, held only inside the account state. Each record keeps its variable
// parts in one byte array (one allocation per record); account and block numbers are implied
// by the record's position and are not stored.

// An account without its number: the raw account info followed by the name in one array.
struct TMemAccount {
  uint64_t balance = 0;
  uint32_t updated_block = 0;
  uint32_t n_operation = 0;
  uint32_t previous_updated_block = 0;
  uint16_t account_type = 0;

  // The raw account info (TAccountComp::AccountInfoToRaw) and the name.
  void SetVariableParts(const TRawBytes& rawAccountInfo, const TRawBytes& name);
  void SetVariableParts(std::span<const uint8_t> rawAccountInfo, std::span<const uint8_t> name);
  TRawBytes RawAccountInfo() const;
  TRawBytes Name() const;
  // The same bytes in place, valid until the record changes.
  std::span<const uint8_t> RawAccountInfoBytes() const {
    return {variableParts_.data(), accountInfoLength_};
  }
  std::span<const uint8_t> NameBytes() const {
    return std::span<const uint8_t>(variableParts_).subspan(accountInfoLength_);
  }

  bool operator==(const TMemAccount&) const = default;

 private:
  uint32_t accountInfoLength_ = 0;
  TDynRawBytes variableParts_;
};

// A block header without its number: the miner's raw account key followed by the payload in
// one array, the three hashes packed.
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

  // The miner's raw account key (TAccountComp::AccountKeyToRaw) and the block payload.
  void SetVariableParts(const TRawBytes& rawAccountKey, const TRawBytes& blockPayload);
  void SetVariableParts(std::span<const uint8_t> rawAccountKey,
                        std::span<const uint8_t> blockPayload);
  TRawBytes RawAccountKey() const;
  TRawBytes BlockPayload() const;
  // The same bytes in place, valid until the record changes.
  std::span<const uint8_t> RawAccountKeyBytes() const {
    return {variableParts_.data(), accountKeyLength_};
  }
  std::span<const uint8_t> BlockPayloadBytes() const {
    return std::span<const uint8_t>(variableParts_).subspan(accountKeyLength_);
  }

  bool operator==(const TMemOperationBlock&) const = default;

 private:
  uint32_t accountKeyLength_ = 0;
  TDynRawBytes variableParts_;
};

struct TMemBlockAccount {
  TMemOperationBlock blockchainInfo;
  std::array<TMemAccount, kAccountsPerBlock> accounts;
  T32Bytes block_hash{};
  uint64_t accumulatedWork = 0;

  bool operator==(const TMemBlockAccount&) const = default;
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

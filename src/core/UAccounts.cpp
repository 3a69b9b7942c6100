#include "core/UAccounts.h"

#include <string>
#include <utility>

#include "core/UAccountComp.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UStreams.h"

namespace {

// Logs and raises the refusal of a string too long for its 16-bit length.
void CheckStreamStringSize(size_t size) {
  if (size <= TStreamOp::kMaxStreamString) return;
  const std::string text = "Invalid stream size! " + std::to_string(size);
  TLog::BroadcastLog(TLogType::lterror, "TStreamOp", text);
  throw Exception(text);
}

}  // namespace

int TStreamOp::WriteString(TStream& stream, const TRawBytes& value) {
  CheckStreamStringSize(value.size());
  stream.WriteUInt16(static_cast<uint16_t>(value.size()));
  if (!value.empty()) stream.WriteRaw(value);
  return static_cast<int>(value.size()) + 2;
}

int TStreamOp::ReadString(TStream& stream, TRawBytes& value) {
  value.clear();
  if (stream.Remaining() < 2) return -1;
  uint16_t length = 0;
  stream.ReadUInt16(length);
  // Checked against what is left before anything is reserved.
  if (stream.Remaining() < length) {
    stream.Seek(-2, TSeekOrigin::soCurrent);
    return -1;
  }
  if (length > 0 && !stream.ReadRaw(value, length)) {
    value.clear();
    return -1;
  }
  return length + 2;
}

int TStreamOp::WriteAccountKey(TStream& stream, const TECDSA_Public& value) {
  // Both coordinates are checked first so that a refused key leaves nothing behind.
  CheckStreamStringSize(value.x.size());
  CheckStreamStringSize(value.y.size());
  stream.WriteUInt16(value.EC_OpenSSL_NID);
  return 2 + WriteString(stream, value.x) + WriteString(stream, value.y);
}

int TStreamOp::ReadAccountKey(TStream& stream, TECDSA_Public& value) {
  value = CT_TECDSA_Public_Nul;
  if (stream.Remaining() < 2) return -1;
  uint16_t curveId = 0;
  stream.ReadUInt16(curveId);
  if (ReadString(stream, value.x) < 0 || ReadString(stream, value.y) < 0) {
    value = CT_TECDSA_Public_Nul;
    return -1;
  }
  value.EC_OpenSSL_NID = curveId;
  return curveId;
}

namespace {

TRawBytes JoinedPart(const TDynRawBytes& parts, size_t start, size_t length) {
  if (length == 0) return TRawBytes();
  return RawFromBuffer(parts.data() + start, length);
}

// One exactly sized allocation holding first and then second.
void StoreJoined(const TRawBytes& first, const TRawBytes& second, TDynRawBytes& parts) {
  TDynRawBytes joined;
  joined.reserve(first.size() + second.size());
  joined.insert(joined.end(), first.begin(), first.end());
  joined.insert(joined.end(), second.begin(), second.end());
  parts = std::move(joined);
}

void StoreJoined(std::span<const uint8_t> first, std::span<const uint8_t> second,
                 TDynRawBytes& parts) {
  TDynRawBytes joined;
  joined.reserve(first.size() + second.size());
  joined.insert(joined.end(), first.begin(), first.end());
  joined.insert(joined.end(), second.begin(), second.end());
  parts = std::move(joined);
}

}  // namespace

void TMemAccount::SetVariableParts(std::span<const uint8_t> rawAccountInfo,
                                   std::span<const uint8_t> name) {
  StoreJoined(rawAccountInfo, name, variableParts_);
  accountInfoLength_ = static_cast<uint32_t>(rawAccountInfo.size());
}

void TMemOperationBlock::SetVariableParts(std::span<const uint8_t> rawAccountKey,
                                          std::span<const uint8_t> blockPayload) {
  StoreJoined(rawAccountKey, blockPayload, variableParts_);
  accountKeyLength_ = static_cast<uint32_t>(rawAccountKey.size());
}

void TMemAccount::SetVariableParts(const TRawBytes& rawAccountInfo, const TRawBytes& name) {
  StoreJoined(rawAccountInfo, name, variableParts_);
  accountInfoLength_ = static_cast<uint32_t>(rawAccountInfo.size());
}

TRawBytes TMemAccount::RawAccountInfo() const {
  return JoinedPart(variableParts_, 0, accountInfoLength_);
}

TRawBytes TMemAccount::Name() const {
  return JoinedPart(variableParts_, accountInfoLength_, variableParts_.size() - accountInfoLength_);
}

void TMemOperationBlock::SetVariableParts(const TRawBytes& rawAccountKey,
                                          const TRawBytes& blockPayload) {
  StoreJoined(rawAccountKey, blockPayload, variableParts_);
  accountKeyLength_ = static_cast<uint32_t>(rawAccountKey.size());
}

TRawBytes TMemOperationBlock::RawAccountKey() const {
  return JoinedPart(variableParts_, 0, accountKeyLength_);
}

TRawBytes TMemOperationBlock::BlockPayload() const {
  return JoinedPart(variableParts_, accountKeyLength_, variableParts_.size() - accountKeyLength_);
}

void AccountToMemAccount(const TAccount& source, TMemAccount& dest) {
  dest.SetVariableParts(TAccountComp::AccountInfoToRawString(source.accountInfo), source.name);
  dest.balance = source.balance;
  dest.updated_block = source.updated_block;
  dest.n_operation = source.n_operation;
  dest.account_type = source.account_type;
  dest.previous_updated_block = source.previous_updated_block;
}

void MemAccountToAccount(const TMemAccount& source, uint32_t accountNumber, TAccount& dest) {
  dest.account = accountNumber;
  TAccountComp::RawToAccountInfo(source.RawAccountInfoBytes(), dest.accountInfo);
  dest.balance = source.balance;
  dest.updated_block = source.updated_block;
  dest.n_operation = source.n_operation;
  dest.name = source.Name();
  dest.account_type = source.account_type;
  dest.previous_updated_block = source.previous_updated_block;
}

namespace {

void OperationBlockToMem(const TOperationBlock& source, TMemOperationBlock& dest) {
  dest.SetVariableParts(TAccountComp::AccountKeyToRawString(source.account_key),
                        source.block_payload);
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

void BlockAccountToMemBlockAccount(const TBlockAccount& source, TMemBlockAccount& dest) {
  OperationBlockToMem(source.blockchainInfo, dest.blockchainInfo);
  for (size_t i = 0; i < source.accounts.size(); ++i) {
    AccountToMemAccount(source.accounts[i], dest.accounts[i]);
  }
  dest.block_hash = TBaseType::RawStringToBytes32(source.block_hash);
  dest.accumulatedWork = source.accumulatedWork;
}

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

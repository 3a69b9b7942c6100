/*
 * Builds, signs, serializes and applies the operations that put an account on sale or take it off.
 * Both kinds share one record, and IsDelist selects which fields and checks count. A new operation
 * is filled and signed in its constructor; a received one starts blank and is filled by
 * LoadFromStream, which commits the record after the whole body has been read. DoApply then tests
 * the record against the safe box, with the signature as the last test, and hands the resulting
 * account info to the transaction.
 */
#include "chain/UOpListAccount.h"

#include <exception>

#include "chain/UOperationSupport.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

using namespace opsupport;

namespace {

// account_signer, account_target, operation type and n_operation.
constexpr int64_t kFixedHeadLength = 14;
// Type numbers as they stand in the body. They differ from the enum values, 1 and 2, so
// SaveToStream and LoadFromStream translate between the two instead of casting.
constexpr uint16_t kStreamListForSale = 4;
constexpr uint16_t kStreamDelist = 5;

std::unique_ptr<TDNOperation> NewBlankListForSale() {
  return std::make_unique<TOpListAccountForSale>();
}
std::unique_ptr<TDNOperation> NewBlankDelist() {
  return std::make_unique<TOpDelistAccountForSale>();
}

}  // namespace

// ---- TOpListAccount ----

void TOpListAccount::InitializeData() {
  TDNOperation::InitializeData();
  data_ = TOpListAccountData{};
}

// Curve identifier 0 means that no buyer key is reserved. A delisting is never private, whatever
// new_public_key holds, so DoApply can call this for both kinds.
bool TOpListAccount::IsPrivateSale() const {
  return !IsDelist() && data_.new_public_key.EC_OpenSSL_NID != 0;
}

TOpListAccountOperationType TOpListAccount::OwnOperationType() const {
  return IsDelist() ? TOpListAccountOperationType::lat_DelistAccount
                    : TOpListAccountOperationType::lat_ListForSale;
}

void TOpListAccount::SignNew(const TECPrivateKey& key, const char* failureText) {
  const bool signedOk = SignData(key, data_);
  SetSignatureValid(signedOk);
  if (!signedOk) TLog::BroadcastLog(TLogType::lterror, ClassName(), failureText);
}

// A delisting takes the same path as a listing: price, account_to_pay, both keys and
// locked_until_block go in with their defaults although its body does not carry them. This works
// because LoadFromStream starts from a fresh record, so a reader rebuilds the same bytes that the
// delisting constructor signed. A change of order or width here makes existing signatures fail.
TRawBytes TOpListAccount::BuildSignBuffer(const TOpListAccountData& data) {
  TRawBytes buffer;
  AppendUInt32(buffer, data.account_signer);
  AppendUInt32(buffer, data.account_target);
  AppendUInt32(buffer, data.n_operation);
  AppendUInt64(buffer, data.price);
  AppendUInt32(buffer, data.account_to_pay);
  AppendUInt64(buffer, data.fee);
  buffer += data.payload;
  AppendKeyBytes(buffer, data.public_key);
  buffer += TAccountComp::AccountKeyToRawString(data.new_public_key);
  AppendUInt32(buffer, data.locked_until_block);
  return buffer;
}

bool TOpListAccount::SignData(const TECPrivateKey& key, TOpListAccountData& data) {
  try {
    data.sign = TCrypto::ECDSASign(key, BuildSignBuffer(data));
    return true;
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, "TOpListAccount",
                       std::string("Error signing Account for sale operation: ") + e.what());
    return false;
  }
}

// ---- Body ----

bool TOpListAccount::SaveToStream(TStream& stream, bool /*extended*/) const {
  // The type is translated before the first write, so a record of unknown type raises with the
  // stream still untouched.
  uint16_t streamType = 0;
  switch (data_.operation_type) {
    case TOpListAccountOperationType::lat_ListForSale:
      streamType = kStreamListForSale;
      break;
    case TOpListAccountOperationType::lat_DelistAccount:
      streamType = kStreamDelist;
      break;
    default:
      throw Exception("ERROR DEV 20170412-1");
  }
  stream.WriteUInt32(data_.account_signer);
  stream.WriteUInt32(data_.account_target);
  stream.WriteUInt16(streamType);
  stream.WriteUInt32(data_.n_operation);
  // These five fields exist in the body of a listing alone. A delisting goes from its 14-byte head
  // straight to the fee, and LoadFromStream has to branch in the same place.
  if (data_.operation_type == TOpListAccountOperationType::lat_ListForSale) {
    stream.WriteUInt64(data_.price);
    stream.WriteUInt32(data_.account_to_pay);
    TStreamOp::WriteAccountKey(stream, data_.public_key);
    WriteRawKeyString(stream, data_.new_public_key);
    stream.WriteUInt32(data_.locked_until_block);
  }
  stream.WriteUInt64(data_.fee);
  TStreamOp::WriteString(stream, data_.payload);
  TStreamOp::WriteString(stream, data_.sign.r);
  TStreamOp::WriteString(stream, data_.sign.s);
  return true;
}

bool TOpListAccount::LoadFromStream(TStream& stream, bool /*extended*/) {
  // The cached hash belongs to the old content and is dropped first, even when the read then
  // fails.
  ClearSha256Cache();
  // This one length test covers the four fixed reads below, 4 + 4 + 2 + 4 bytes, which is why
  // their results are not looked at. Later fields are tested one by one.
  if (stream.Remaining() < kFixedHeadLength) return false;
  TOpListAccountData data;
  uint16_t streamType = 0;
  stream.ReadUInt32(data.account_signer);
  stream.ReadUInt32(data.account_target);
  stream.ReadUInt16(streamType);
  stream.ReadUInt32(data.n_operation);
  if (streamType == kStreamListForSale) {
    data.operation_type = TOpListAccountOperationType::lat_ListForSale;
  } else if (streamType == kStreamDelist) {
    data.operation_type = TOpListAccountOperationType::lat_DelistAccount;
  } else {
    return false;
  }
  // A delisting read as a listing (or the other way round) would skip the checks of what its
  // record does.
  if (data.operation_type != OwnOperationType()) return false;
  if (data.operation_type == TOpListAccountOperationType::lat_ListForSale) {
    if (!stream.ReadUInt64(data.price) || !stream.ReadUInt32(data.account_to_pay)) return false;
    if (TStreamOp::ReadAccountKey(stream, data.public_key) < 0) return false;
    if (!ReadRawKeyString(stream, data.new_public_key)) return false;
    if (!stream.ReadUInt32(data.locked_until_block)) return false;
  }
  if (!stream.ReadUInt64(data.fee)) return false;
  if (TStreamOp::ReadString(stream, data.payload) < 0) return false;
  if (TStreamOp::ReadString(stream, data.sign.r) < 0) return false;
  if (TStreamOp::ReadString(stream, data.sign.s) < 0) return false;
  // The record is replaced in one step at the end, so a truncated or refused body leaves the
  // previous one as it was.
  data_ = std::move(data);
  return true;
}

TRawBytes TOpListAccount::GetHashBuffer(bool /*protocol2*/) const {
  return NetworkBody();
}

// ---- Accessors and text ----

int64_t TOpListAccount::SellerAccount() const {
  return data_.operation_type == TOpListAccountOperationType::lat_ListForSale
             ? int64_t{data_.account_to_pay}
             : -1;
}

void TOpListAccount::AddAffectedAccounts(TCardinalsArray& accounts) const {
  accounts.push_back(data_.account_signer);
  // When an account signs for itself it is entered once: signer 7 with target 7 gives one entry,
  // signer 7 with target 9 gives two.
  if (data_.account_target != data_.account_signer) accounts.push_back(data_.account_target);
}

std::string TOpListAccount::ToString() const {
  const std::string payloadSize = DecimalText(data_.payload.size());
  switch (data_.operation_type) {
    case TOpListAccountOperationType::lat_ListForSale:
      if (data_.new_public_key.EC_OpenSSL_NID == 0) {
        return FormatText(
            "List account %s for sale price %s locked until block:%d fee:%s (n_op:%d) payload "
            "size:%d",
            {AccountText(data_.account_target), MoneyText(data_.price),
             DecimalText(data_.locked_until_block), MoneyText(data_.fee),
             DecimalText(data_.n_operation), payloadSize});
      }
      return FormatText(
          "List account %s for private sale price %s reserved for %s locked until block:%d "
          "fee:%s (n_op:%d) payload size:%d",
          {AccountText(data_.account_target), MoneyText(data_.price),
           TAccountComp::CurveName(data_.new_public_key.EC_OpenSSL_NID),
           DecimalText(data_.locked_until_block), MoneyText(data_.fee),
           DecimalText(data_.n_operation), payloadSize});
    case TOpListAccountOperationType::lat_DelistAccount:
      return FormatText("Delist account %s for sale fee:%s (n_op:%d) payload size:%d",
                        {AccountText(data_.account_target), MoneyText(data_.fee),
                         DecimalText(data_.n_operation), payloadSize});
    default:
      return "ERROR DEV 20170414-2";
  }
}

bool TOpListAccount::SignatureInputs(TOperationSignatureInputs& inputs) const {
  inputs.signerAccount = data_.account_signer;
  inputs.signBuffer = BuildSignBuffer(data_);
  inputs.signature = data_.sign;
  return true;
}

// ---- Apply ----

bool TOpListAccount::CheckListing(const TDNSafeBox& safeBox, std::string& errors) const {
  const uint32_t blocksCount = safeBox.BlocksCount();
  if (data_.account_to_pay >= safeBox.AccountsCount()) {
    errors = "Invalid account to pay number";
    return false;
  }
  if (data_.account_to_pay == data_.account_target) {
    errors = "Account to pay is itself";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(data_.account_to_pay, blocksCount)) {
    errors = "Account to pay is blocked for protocol";
    return false;
  }
  if (data_.price == 0) {
    errors = "Account for sale price must be > 0";
    return false;
  }
  // Both sides are widened to 64 bits so the sum cannot wrap. With 200000 blocks the highest lock
  // accepted is 200000 + 105120 = 305120, and 305121 is refused. There is no lower limit: 0 or a
  // block already passed is accepted.
  if (uint64_t{data_.locked_until_block} > uint64_t{blocksCount} + kMaxLockBlocks) {
    errors = "Invalid locked block: Current block " + DecimalText(blocksCount) +
             " cannot lock to block " + DecimalText(data_.locked_until_block);
    return false;
  }
  if (IsPrivateSale()) {
    std::string keyErrors;
    if (!TAccountComp::IsValidAccountKey(data_.new_public_key, keyErrors)) {
      errors = "Invalid new public key: " + keyErrors;
      return false;
    }
  }
  return true;
}

bool TOpListAccount::DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
                             const TSignatureVerdict* verdict) {
  errors.clear();
  const TDNSafeBox& safeBox = transaction.FreezedSafeBox();
  const uint32_t accountsCount = safeBox.AccountsCount();
  const uint32_t blocksCount = safeBox.BlocksCount();
  if (safeBox.CurrentProtocol() < 2) {
    errors = "List/Delist Account is not allowed on Protocol 1";
    return false;
  }
  // Both numbers are tested against the account count before transaction.Account is called with
  // them, because that call raises an exception for a number beyond the state.
  if (data_.account_signer >= accountsCount) {
    errors = "Invalid signer account number";
    return false;
  }
  if (data_.account_target >= accountsCount) {
    errors = "Invalid target account number";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(data_.account_signer, blocksCount)) {
    errors = "Signer account is blocked for protocol";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(data_.account_target, blocksCount)) {
    errors = "Target account is blocked for protocol";
    return false;
  }
  if (!IsDelist() && !CheckListing(safeBox, errors)) return false;
  if (data_.fee > MaxOperationFee) {
    errors = "Invalid fee: " + DecimalText(data_.fee);
    return false;
  }
  const TAccount signer = transaction.Account(data_.account_signer);
  const TAccount target = transaction.Account(data_.account_target);
  // One account may sign for another when both hold the same key, which lets a different account
  // with that key pay the fee.
  if (data_.account_signer != data_.account_target &&
      !TAccountComp::SameAccountKey(signer.accountInfo.accountKey, target.accountInfo.accountKey)) {
    errors = "Signer and affected accounts have different public key";
    return false;
  }
  // The operation must carry the signer's next number: after 7 comes 8. The sum is taken in 64
  // bits, so a counter at 4294967295 gives 4294967296, which no 32-bit field can equal, instead of
  // wrapping to 0.
  if (uint64_t{signer.n_operation} + 1 != data_.n_operation) {
    errors = "Invalid n_operation";
    return false;
  }
  if (signer.balance < data_.fee) {
    errors = "Insuficient founds";
    return false;
  }
  if (data_.payload.size() > kMaxPayloadLength) {
    errors = PayloadSizeText(data_.payload.size());
    return false;
  }
  if (TAccountComp::IsAccountLocked(signer.accountInfo, blocksCount)) {
    errors = "Signer account is currently locked";
    return false;
  }
  // A listing's own lock counts here too: while it runs, the account can be neither listed again
  // nor taken off sale.
  if (TAccountComp::IsAccountLocked(target.accountInfo, blocksCount)) {
    errors = "Target account is currently locked";
    return false;
  }
  if (IsPrivateSale() &&
      TAccountComp::SameAccountKey(data_.new_public_key, target.accountInfo.accountKey)) {
    errors = "New public key for private sale is the same public key";
    return false;
  }
  if (!CheckCarriedPublicKey(data_.public_key, data_.account_signer, signer.accountInfo.accountKey,
                             errors)) {
    return false;
  }
  // The signature is tested against the key the state holds for the signer, not against a key
  // carried in the record. The verdict is passed on unchanged.
  if (!CheckSignature(signer.accountInfo.accountKey, verdict)) {
    errors = "Invalid sign";
    return false;
  }
  SetPreviousSignerUpdatedBlock(signer.updated_block);
  SetPreviousDestinationUpdatedBlock(target.updated_block);
  // The info starts blank and takes over the present key alone, so the owner stays the same while
  // price, payee, reserved key and lock of an earlier listing are dropped. A delisting relies on
  // this, as it sets nothing but the state.
  TAccountInfo info;
  info.accountKey = target.accountInfo.accountKey;
  if (IsDelist()) {
    info.state = TAccountState::as_Normal;
  } else {
    info.state = TAccountState::as_ForSale;
    info.locked_until_block = data_.locked_until_block;
    info.price = data_.price;
    info.account_to_pay = data_.account_to_pay;
    info.new_publicKey = data_.new_public_key;
  }
  // Name and account type are passed back as read, so that the update leaves them alone. The
  // result of this call is the result of the whole operation.
  return transaction.UpdateAccountInfo(data_.account_signer, data_.n_operation,
                                       data_.account_target, info, target.name, target.account_type,
                                       data_.fee, errors);
}

// ---- TOpListAccountForSale ----

const TOperationClass& TOpListAccountForSale::Class() {
  static const TOperationClass operationClass{kOpType, "TOpListAccountForSale",
                                              &NewBlankListForSale};
  return operationClass;
}

// The record type stays lat_Unknown here; LoadFromStream sets it, and SaveToStream raises until
// then.
TOpListAccountForSale::TOpListAccountForSale() {
  TOpListAccount::InitializeData();
}

TOpListAccountForSale::TOpListAccountForSale(uint32_t signer, uint32_t nOperation, uint32_t target,
                                             uint64_t price, uint64_t fee, uint32_t accountToPay,
                                             const TECDSA_Public& newPublicKey,
                                             uint32_t lockedUntilBlock, const TECPrivateKey& key,
                                             const TRawBytes& payload) {
  TOpListAccount::InitializeData();
  data_.account_signer = signer;
  data_.account_target = target;
  data_.operation_type = TOpListAccountOperationType::lat_ListForSale;
  data_.n_operation = nOperation;
  data_.price = price;
  data_.account_to_pay = accountToPay;
  data_.fee = fee;
  data_.payload = payload;
  data_.new_public_key = newPublicKey;
  data_.locked_until_block = lockedUntilBlock;
  // Signing comes after the last assignment because the sign buffer covers the fields above; a
  // later change would spoil the signature. public_key is left empty, so the record names no
  // signer key.
  SignNew(key, "Error signing a new list account for sale operation");
}

// ---- TOpDelistAccountForSale ----

const TOperationClass& TOpDelistAccountForSale::Class() {
  static const TOperationClass operationClass{kOpType, "TOpDelistAccountForSale", &NewBlankDelist};
  return operationClass;
}

TOpDelistAccountForSale::TOpDelistAccountForSale() {
  TOpListAccount::InitializeData();
}

TOpDelistAccountForSale::TOpDelistAccountForSale(uint32_t signer, uint32_t nOperation,
                                                 uint32_t target, uint64_t fee,
                                                 const TECPrivateKey& key,
                                                 const TRawBytes& payload) {
  TOpListAccount::InitializeData();
  data_.account_signer = signer;
  data_.account_target = target;
  data_.operation_type = TOpListAccountOperationType::lat_DelistAccount;
  data_.n_operation = nOperation;
  data_.fee = fee;
  data_.payload = payload;
  // The listing fields were left at their defaults, and the signature covers them in that state.
  SignNew(key, "Error signing a delist account operation");
}

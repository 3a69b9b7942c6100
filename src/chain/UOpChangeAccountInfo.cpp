/*
 * Builds, signs, reads, writes, checks and applies an operation that changes an account's key,
 * name or type. A new operation is filled and signed in its constructor, while a received one
 * starts blank and is filled by LoadFromStream. WriteSignedFields fixes the field order for both
 * the body and the sign buffer, so the signature covers the body up to r and s. DoApply checks the
 * record against the accounts in the safe box, with the signature last, then passes the merged
 * values to the transaction.
 */
#include "chain/UOpChangeAccountInfo.h"

#include <exception>

#include "chain/UOperationSupport.h"
#include "core/UAccountComp.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

using namespace opsupport;

namespace {

// account_signer, account_target, n_operation and fee.
constexpr int64_t kFixedHeadLength = 20;

std::unique_ptr<TDNOperation> NewBlankChangeAccountInfo() {
  return std::make_unique<TOpChangeAccountInfo>();
}

}  // namespace

const TOperationClass& TOpChangeAccountInfo::Class() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const TOperationClass operationClass{kOpType, "TOpChangeAccountInfo",
                                              &NewBlankChangeAccountInfo};
  return operationClass;
}

TOpChangeAccountInfo::TOpChangeAccountInfo() {
  TOpChangeAccountInfo::InitializeData();
}

TOpChangeAccountInfo::TOpChangeAccountInfo(uint32_t signer, uint32_t nOperation, uint32_t target,
                                           const TECPrivateKey& key, bool changeKey,
                                           const TECDSA_Public& newKey, bool changeName,
                                           const TRawBytes& newName, bool changeType,
                                           uint16_t newType, uint64_t fee,
                                           const TRawBytes& payload) {
  TOpChangeAccountInfo::InitializeData();
  data_.account_signer = signer;
  data_.account_target = target;
  data_.n_operation = nOperation;
  data_.fee = fee;
  data_.payload = payload;
  // A value is copied only along with its flag. CheckChanges refuses a filled new_name without the
  // account_name flag, so copying newName regardless would create an operation that cannot be
  // applied.
  if (changeKey) {
    data_.changes.Include(TOpChangeAccountInfoType::public_key);
    data_.new_account_key = newKey;
  }
  if (changeName) {
    data_.changes.Include(TOpChangeAccountInfoType::account_name);
    data_.new_name = newName;
  }
  if (changeType) {
    data_.changes.Include(TOpChangeAccountInfoType::account_type);
    data_.new_type = newType;
  }
  // Signing has to come after the last field is set, because the change flags and the new values
  // are part of the signed bytes. public_key stays empty here and is signed in that form.
  const bool signedOk = SignData(key, data_);
  SetSignatureValid(signedOk);
  if (!signedOk) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(), "Error signing a new Change Info operation");
  }
}

void TOpChangeAccountInfo::InitializeData() {
  TDNOperation::InitializeData();
  data_ = TOpChangeAccountInfoData{};
}

void TOpChangeAccountInfo::WriteSignedFields(TStream& stream,
                                             const TOpChangeAccountInfoData& data) {
  stream.WriteUInt32(data.account_signer);
  stream.WriteUInt32(data.account_target);
  stream.WriteUInt32(data.n_operation);
  stream.WriteUInt64(data.fee);
  TStreamOp::WriteString(stream, data.payload);
  TStreamOp::WriteAccountKey(stream, data.public_key);
  // The three new values are written whether or not their flags are set, which keeps the layout
  // fixed. Changing only the name to "abc" gives a flags byte of 2, an empty key, length 3 with
  // its three bytes, and type 0.
  stream.WriteUInt8(data.changes.Bits());
  TStreamOp::WriteAccountKey(stream, data.new_account_key);
  TStreamOp::WriteString(stream, data.new_name);
  stream.WriteUInt16(data.new_type);
}

TRawBytes TOpChangeAccountInfo::BuildSignBuffer(const TOpChangeAccountInfoData& data) {
  TMemoryStream stream;
  WriteSignedFields(stream, data);
  return stream.Bytes();
}

bool TOpChangeAccountInfo::SignData(const TECPrivateKey& key, TOpChangeAccountInfoData& data) {
  // Both failure paths clear the signature, so a record that could not be signed does not keep one
  // made for earlier contents.
  if (!key.HasKey()) {
    data.sign = TECDSA_SIG{};
    return false;
  }
  try {
    data.sign = TCrypto::ECDSASign(key, BuildSignBuffer(data));
    return true;
  } catch (const std::exception&) {
    data.sign = TECDSA_SIG{};
    return false;
  }
}

// ---- Body ----

bool TOpChangeAccountInfo::SaveToStream(TStream& stream, bool /*extended*/) const {
  WriteSignedFields(stream, data_);
  TStreamOp::WriteString(stream, data_.sign.r);
  TStreamOp::WriteString(stream, data_.sign.s);
  return true;
}

bool TOpChangeAccountInfo::LoadFromStream(TStream& stream, bool /*extended*/) {
  ClearSha256Cache();
  // The four reads below take 4 + 4 + 4 + 8 = 20 bytes, so after this test they cannot run short
  // and their results need no check.
  if (stream.Remaining() < kFixedHeadLength) return false;
  // Reading goes into a local record that replaces data_ only once the last field has arrived; a
  // body cut off halfway leaves the old record whole.
  TOpChangeAccountInfoData data;
  stream.ReadUInt32(data.account_signer);
  stream.ReadUInt32(data.account_target);
  stream.ReadUInt32(data.n_operation);
  stream.ReadUInt64(data.fee);
  if (TStreamOp::ReadString(stream, data.payload) < 0) return false;
  if (TStreamOp::ReadAccountKey(stream, data.public_key) < 0) return false;
  uint8_t changes = 0;
  // The range test must come before FromBits, which drops unknown bits. A byte of 9 would become 9
  // & 7 = 1, and the record would then be written and signed with a different byte from the one
  // received.
  if (!stream.ReadUInt8(changes) || changes > TOpChangeAccountInfoTypes::kAllBits) return false;
  data.changes = TOpChangeAccountInfoTypes::FromBits(changes);
  if (TStreamOp::ReadAccountKey(stream, data.new_account_key) < 0) return false;
  if (TStreamOp::ReadString(stream, data.new_name) < 0) return false;
  if (!stream.ReadUInt16(data.new_type)) return false;
  if (TStreamOp::ReadString(stream, data.sign.r) < 0) return false;
  if (TStreamOp::ReadString(stream, data.sign.s) < 0) return false;
  data_ = std::move(data);
  return true;
}

TRawBytes TOpChangeAccountInfo::GetHashBuffer(bool /*protocol2*/) const {
  // The signature is part of these bytes, unlike in the sign buffer.
  return NetworkBody();
}

// ---- Accessors and text ----

void TOpChangeAccountInfo::AddAffectedAccounts(TCardinalsArray& accounts) const {
  accounts.push_back(data_.account_signer);
  if (data_.account_target != data_.account_signer) accounts.push_back(data_.account_target);
}

std::string TOpChangeAccountInfo::ToString() const {
  std::string changes;
  // Puts a comma between items but not before the first: a new name bob and a new type 5 give: new
  // name to "bob", new type to 5.
  auto add = [&changes](const std::string& item) {
    if (!changes.empty()) changes += ", ";
    changes += item;
  };
  if (data_.changes.Contains(TOpChangeAccountInfoType::public_key)) {
    add("new public key " + TAccountComp::CurveName(data_.new_account_key.EC_OpenSSL_NID));
  }
  if (data_.changes.Contains(TOpChangeAccountInfoType::account_name)) {
    add("new name to \"" + data_.new_name + "\"");
  }
  if (data_.changes.Contains(TOpChangeAccountInfoType::account_type)) {
    add("new type to " + DecimalText(data_.new_type));
  }
  return FormatText("Change account %s info: %s fee:%s (n_op:%d) payload size:%d",
                    {AccountText(data_.account_target), changes, MoneyText(data_.fee),
                     DecimalText(data_.n_operation), DecimalText(data_.payload.size())});
}

bool TOpChangeAccountInfo::SignatureInputs(TOperationSignatureInputs& inputs) const {
  inputs.signerAccount = data_.account_signer;
  // Rebuilt from the record on each call, so it follows the current fields.
  inputs.signBuffer = BuildSignBuffer(data_);
  inputs.signature = data_.sign;
  return true;
}

// ---- Apply ----

bool TOpChangeAccountInfo::CheckChanges(std::string& errors) const {
  // The new key is examined only when its flag is set, and DoApply uses it only then.
  if (data_.changes.Contains(TOpChangeAccountInfoType::public_key) &&
      !TAccountComp::IsValidAccountKey(data_.new_account_key, errors)) {
    return false;
  }
  if (data_.changes.Contains(TOpChangeAccountInfoType::account_name)) {
    // An empty name removes the account's name.
    if (!data_.new_name.empty() && !TDNSafeBox::ValidAccountName(data_.new_name, errors)) {
      return false;
    }
  } else if (!data_.new_name.empty()) {
    errors = "Invalid data in new_name field";
    return false;
  }
  // Tested last, so a record with no flags but a filled new_name reports the name error instead of
  // this one.
  if (data_.changes.Empty()) {
    errors = "No change";
    return false;
  }
  return true;
}

bool TOpChangeAccountInfo::DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
                                   const TSignatureVerdict* verdict) {
  errors.clear();
  const TDNSafeBox& safeBox = transaction.FreezedSafeBox();
  TAccount signer;
  TAccount target;
  const TSignerTargetRequest request{data_.account_signer, data_.account_target, data_.n_operation,
                                     data_.fee, data_.payload.size()};
  // Fills signer and target, which the checks and the merge below read.
  if (!CheckSignerAndTarget(transaction, request, signer, target, errors)) return false;
  if (safeBox.CurrentProtocol() < 2) {
    errors = "NOT ALLOWED ON PROTOCOL 1";
    return false;
  }
  if (!CheckChanges(errors)) return false;
  if (!CheckCarriedPublicKey(data_.public_key, data_.account_signer, signer.accountInfo.accountKey,
                             errors)) {
    return false;
  }
  // These checks concern a second account only. Equal keys are what let the signer's signature
  // speak for the target as well.
  if (data_.account_target != data_.account_signer) {
    if (TAccountComp::IsAccountLocked(target.accountInfo, safeBox.BlocksCount())) {
      errors = "Account target is currently locked";
      return false;
    }
    if (!TAccountComp::SameAccountKey(signer.accountInfo.accountKey,
                                      target.accountInfo.accountKey)) {
      errors = "Signer and target accounts have different public key";
      return false;
    }
  }
  // Verified against the key the signer's account holds, not the public_key carried in the record.
  if (!CheckSignature(signer.accountInfo.accountKey, verdict)) {
    errors = "Invalid sign";
    return false;
  }
  SetPreviousSignerUpdatedBlock(signer.updated_block);
  SetPreviousDestinationUpdatedBlock(target.updated_block);
  // Starting from a copy of the target's info keeps what is not being changed, such as a sale;
  // TOpChangeKey starts from a blank one instead.
  TAccountInfo info = target.accountInfo;
  if (data_.changes.Contains(TOpChangeAccountInfoType::public_key)) {
    info.accountKey = data_.new_account_key;
  }
  // UpdateAccountInfo takes a full set of values, so the current name or type is passed where the
  // flag is off. With flags 4 and new_type 5, the name stays target.name and the type becomes 5;
  // with flag 2 and an empty new_name, the name is removed.
  const TRawBytes& name =
      data_.changes.Contains(TOpChangeAccountInfoType::account_name) ? data_.new_name : target.name;
  const uint16_t type = data_.changes.Contains(TOpChangeAccountInfoType::account_type)
                            ? data_.new_type
                            : target.account_type;
  return transaction.UpdateAccountInfo(data_.account_signer, data_.n_operation,
                                       data_.account_target, info, name, type, data_.fee, errors);
}

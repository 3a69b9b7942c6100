/*
 * Implements two key-changing operations with one set of methods, one for the signer's own account
 * and one that can name another account holding the same key. The derived class adds only its
 * constructors and its class entry. Filling, reading and writing ask OpType() which of the two
 * they serve, while signing and applying just compare target with signer. The body and the sign
 * buffer are built separately and differ in layout, so a new field has to be added to both.
 * DoApply makes its checks before it hands the new key to the transaction.
 */
#include "chain/UOpChangeKey.h"

#include <exception>

#include "chain/UOperationSupport.h"
#include "core/UAccountComp.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

using namespace opsupport;

namespace {

// account_signer, n_operation and fee: what both bodies start with.
constexpr int64_t kFixedHeadLength = 16;

std::unique_ptr<TDNOperation> NewBlankChangeKey() {
  return std::make_unique<TOpChangeKey>();
}
std::unique_ptr<TDNOperation> NewBlankChangeKeySigned() {
  return std::make_unique<TOpChangeKeySigned>();
}

}  // namespace

// ---- TOpChangeKey ----

const TOperationClass& TOpChangeKey::Class() {
  static const TOperationClass operationClass{kOpType, "TOpChangeKey", &NewBlankChangeKey};
  return operationClass;
}

TOpChangeKey::TOpChangeKey() {
  // The qualified name shows which version runs: while this constructor is active, a virtual call
  // would not reach a derived class.
  TOpChangeKey::InitializeData();
}

TOpChangeKey::TOpChangeKey(uint32_t signer, uint32_t nOperation, uint32_t target,
                           const TECPrivateKey& key, const TECDSA_Public& newAccountKey,
                           uint64_t fee, const TRawBytes& payload) {
  TOpChangeKey::InitializeData();
  FillAndSign(signer, nOperation, target, key, newAccountKey, fee, payload);
}

void TOpChangeKey::InitializeData() {
  TDNOperation::InitializeData();
  data_ = TOpChangeKeyData{};
}

void TOpChangeKey::FillAndSign(uint32_t signer, uint32_t nOperation, uint32_t target,
                               const TECPrivateKey& key, const TECDSA_Public& newAccountKey,
                               uint64_t fee, const TRawBytes& payload) {
  // The type is checked before any field is set, so an exception leaves the record empty. Signer
  // 10 with target 20 is refused for type 2 and accepted for type 7.
  if (OpType() == TOpChangeKey::kOpType) {
    if (target != signer) throw Exception("ERROR DEV 20170530-4");
  } else if (OpType() != TOpChangeKeySigned::kOpType) {
    throw Exception("ERROR DEV 20170530-5");
  }
  data_.account_signer = signer;
  data_.account_target = target;
  data_.n_operation = nOperation;
  data_.fee = fee;
  data_.payload = payload;
  data_.new_account_key = newAccountKey;
  // Signs last, since the buffer is made from the fields set above. public_key is not filled here
  // and is signed as an empty key.
  const bool signedOk = SignData(key, data_);
  SetSignatureValid(signedOk);
  // SignData has already logged the cause, so a failure leaves two log lines.
  if (!signedOk)
    TLog::BroadcastLog(TLogType::lterror, ClassName(), "Error signing a new Change key");
}

TRawBytes TOpChangeKey::BuildSignBuffer(const TOpChangeKeyData& data) {
  TRawBytes buffer;
  AppendUInt32(buffer, data.account_signer);
  // With signer 10 and target 20 the integers take 4 + 4 + 4 + 8 = 20 bytes; with both 10 the
  // target is left out and they take 16.
  if (data.account_target != data.account_signer) AppendUInt32(buffer, data.account_target);
  AppendUInt32(buffer, data.n_operation);
  AppendUInt64(buffer, data.fee);
  // The payload goes in without a length, unlike in the body. A change to the order or form of
  // these bytes would make signatures already made fail their check.
  buffer += data.payload;
  AppendKeyBytes(buffer, data.public_key);
  buffer += TAccountComp::AccountKeyToRawString(data.new_account_key);
  return buffer;
}

bool TOpChangeKey::SignData(const TECPrivateKey& key, TOpChangeKeyData& data) {
  try {
    // The assignment happens only if building and signing both succeed; an exception from either
    // skips it.
    data.sign = TCrypto::ECDSASign(key, BuildSignBuffer(data));
    return true;
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, "TOpChangeKey",
                       std::string("Error signing ChangeKey operation: ") + e.what());
    return false;
  }
}

// ---- Body ----

bool TOpChangeKey::BodyCarriesTarget(const char* errorCode) const {
  // Both types are named outright, so a further derived class raises an exception instead of
  // silently getting one of the two layouts.
  if (OpType() == TOpChangeKey::kOpType) return false;
  if (OpType() == TOpChangeKeySigned::kOpType) return true;
  throw Exception(errorCode);
}

bool TOpChangeKey::SaveToStream(TStream& stream, bool /*extended*/) const {
  const bool carriesTarget = BodyCarriesTarget("ERROR DEV 20170530-3");
  // A type-2 body has no room for the target: signer 10 with target 20 would be read back as 10
  // changing its own key. Both this test and the type test run before the first write, so no
  // partial body is left in the stream.
  if (!carriesTarget && data_.account_target != data_.account_signer) {
    throw Exception("ERROR DEV 20170530-2");
  }
  stream.WriteUInt32(data_.account_signer);
  if (carriesTarget) stream.WriteUInt32(data_.account_target);
  stream.WriteUInt32(data_.n_operation);
  stream.WriteUInt64(data_.fee);
  TStreamOp::WriteString(stream, data_.payload);
  TStreamOp::WriteAccountKey(stream, data_.public_key);
  WriteRawKeyString(stream, data_.new_account_key);
  TStreamOp::WriteString(stream, data_.sign.r);
  TStreamOp::WriteString(stream, data_.sign.s);
  return true;
}

bool TOpChangeKey::LoadFromStream(TStream& stream, bool /*extended*/) {
  ClearSha256Cache();
  const bool carriesTarget = BodyCarriesTarget("ERROR DEV 20170530-1");
  // Covers type 2 in full: 4 + 4 + 8 = 16 bytes. Type 7 needs 20, which is why the reads after the
  // first one check their results.
  if (stream.Remaining() < kFixedHeadLength) return false;
  TOpChangeKeyData data;
  stream.ReadUInt32(data.account_signer);
  if (carriesTarget) {
    if (!stream.ReadUInt32(data.account_target)) return false;
  } else {
    // Filling in the target lets the rest of the code compare it with the signer without asking
    // for the type.
    data.account_target = data.account_signer;
  }
  if (!stream.ReadUInt32(data.n_operation) || !stream.ReadUInt64(data.fee)) return false;
  if (TStreamOp::ReadString(stream, data.payload) < 0) return false;
  if (TStreamOp::ReadAccountKey(stream, data.public_key) < 0) return false;
  if (!ReadRawKeyString(stream, data.new_account_key)) return false;
  if (TStreamOp::ReadString(stream, data.sign.r) < 0) return false;
  if (TStreamOp::ReadString(stream, data.sign.s) < 0) return false;
  // Reached only after a complete read; each earlier return leaves the previous record in place.
  data_ = std::move(data);
  return true;
}

TRawBytes TOpChangeKey::GetHashBuffer(bool protocol2) const {
  if (protocol2) return TDNOperation::GetHashBuffer(true);
  TRawBytes buffer;
  // This form has no target and no length prefixes, and it ends with the signature, so it is not
  // interchangeable with the sign buffer even when signer and target are equal.
  AppendUInt32(buffer, data_.account_signer);
  AppendUInt32(buffer, data_.n_operation);
  AppendUInt64(buffer, data_.fee);
  buffer += data_.payload;
  AppendKeyBytes(buffer, data_.public_key);
  buffer += TAccountComp::AccountKeyToRawString(data_.new_account_key);
  buffer += data_.sign.r;
  buffer += data_.sign.s;
  return buffer;
}

// ---- Accessors and text ----

void TOpChangeKey::AddAffectedAccounts(TCardinalsArray& accounts) const {
  accounts.push_back(data_.account_signer);
  if (data_.account_target != data_.account_signer) accounts.push_back(data_.account_target);
}

std::string TOpChangeKey::ToString() const {
  // The text gives the curve of the new key, not the key itself.
  return FormatText(
      "Change key of %s to new key: %s fee:%s (n_op:%d) payload size:%d",
      {AccountText(data_.account_target),
       TAccountComp::CurveName(data_.new_account_key.EC_OpenSSL_NID), MoneyText(data_.fee),
       DecimalText(data_.n_operation), DecimalText(data_.payload.size())});
}

bool TOpChangeKey::SignatureInputs(TOperationSignatureInputs& inputs) const {
  inputs.signerAccount = data_.account_signer;
  inputs.signBuffer = BuildSignBuffer(data_);
  inputs.signature = data_.sign;
  return true;
}

// ---- Apply ----

bool TOpChangeKey::DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
                           const TSignatureVerdict* verdict) {
  errors.clear();
  const TDNSafeBox& safeBox = transaction.FreezedSafeBox();
  const uint32_t blocksCount = safeBox.BlocksCount();
  const int32_t protocol = safeBox.CurrentProtocol();
  // Decided by the accounts, not the type, so a type-7 operation whose target is its signer passes
  // the same checks as type 2.
  const bool foreignTarget = data_.account_target != data_.account_signer;

  TAccount signer;
  TAccount target;
  const TSignerTargetRequest request{data_.account_signer, data_.account_target, data_.n_operation,
                                     data_.fee, data_.payload.size()};
  if (!CheckSignerAndTarget(transaction, request, signer, target, errors)) return false;
  if (!TAccountComp::IsValidAccountKey(data_.new_account_key, errors)) return false;
  // Under protocol 1 an operation that sets the key the account already has is let through; from
  // protocol 2 on it is refused.
  if (protocol >= 2 &&
      TAccountComp::SameAccountKey(data_.new_account_key, target.accountInfo.accountKey)) {
    errors = "New public key is the same public key";
    return false;
  }
  if (!CheckCarriedPublicKey(data_.public_key, data_.account_signer, signer.accountInfo.accountKey,
                             errors)) {
    return false;
  }
  if (foreignTarget) {
    if (TAccountComp::IsAccountLocked(target.accountInfo, blocksCount)) {
      errors = "Account target is currently locked";
      return false;
    }
    if (!TAccountComp::SameAccountKey(signer.accountInfo.accountKey,
                                      target.accountInfo.accountKey)) {
      errors = "Signer and target accounts have different public key";
      return false;
    }
    // The order decides which error is reported: under protocol 1, a target with a different key
    // gives the key error above, not this one.
    if (protocol < 2) {
      errors = "NOT ALLOWED ON PROTOCOL 1";
      return false;
    }
  }
  // Checked against the key the account holds now; the new key plays no part except as signed
  // data.
  if (!CheckSignature(signer.accountInfo.accountKey, verdict)) {
    errors = "Invalid sign";
    return false;
  }
  SetPreviousSignerUpdatedBlock(signer.updated_block);
  SetPreviousDestinationUpdatedBlock(target.updated_block);
  // A new key ends any sale.
  TAccountInfo info;
  // info starts blank, not as a copy of the target's, so whatever else the old info held is
  // dropped. The name and type are kept outside it and are passed on unchanged below.
  info.state = TAccountState::as_Normal;
  info.accountKey = data_.new_account_key;
  return transaction.UpdateAccountInfo(data_.account_signer, data_.n_operation,
                                       data_.account_target, info, target.name, target.account_type,
                                       data_.fee, errors);
}

// ---- TOpChangeKeySigned ----

const TOperationClass& TOpChangeKeySigned::Class() {
  // Inside this class kOpType is 7 and hides the inherited 2, so shared code in the base writes
  // the class name in front when it compares.
  static const TOperationClass operationClass{kOpType, "TOpChangeKeySigned",
                                              &NewBlankChangeKeySigned};
  return operationClass;
}

// The base default constructor has already emptied the record, which lives in the base.
TOpChangeKeySigned::TOpChangeKeySigned() = default;

TOpChangeKeySigned::TOpChangeKeySigned(uint32_t signer, uint32_t nOperation, uint32_t target,
                                       const TECPrivateKey& key, const TECDSA_Public& newAccountKey,
                                       uint64_t fee, const TRawBytes& payload) {
  // The base is built through its default constructor and signing waits until here. Passing the
  // arguments to the base constructor would run FillAndSign while OpType() is still 2, and signer
  // 10 with target 20 would raise an exception.
  FillAndSign(signer, nOperation, target, key, newAccountKey, fee, payload);
}

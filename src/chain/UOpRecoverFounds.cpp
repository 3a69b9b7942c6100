/*
 * Reads, writes and applies the unsigned operation that takes coins as a fee from an account left
 * idle for a long time. A blank object is filled by LoadFromStream, and DoApply then weighs the
 * record against the safe box. With no signature to test, the age checks, the operation number,
 * the fee limits and the balance decide. A success ends as a transfer of amount 0 from the account
 * to itself, so the fee is all that moves.
 */
#include "chain/UOpRecoverFounds.h"

#include "chain/UOperationSupport.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

using namespace opsupport;

namespace {

constexpr int64_t kBodyLength = 16;

std::unique_ptr<TDNOperation> NewBlankRecoverFounds() {
  return std::make_unique<TOpRecoverFounds>();
}

}  // namespace

const TOperationClass& TOpRecoverFounds::Class() {
  static const TOperationClass operationClass{kOpType, "TOpRecoverFounds", &NewBlankRecoverFounds};
  return operationClass;
}

TOpRecoverFounds::TOpRecoverFounds() {
  TOpRecoverFounds::InitializeData();
}

void TOpRecoverFounds::InitializeData() {
  TDNOperation::InitializeData();
  data_ = TOpRecoverFoundsData{};
}

bool TOpRecoverFounds::SaveToStream(TStream& stream, bool /*extended*/) const {
  stream.WriteUInt32(data_.account);
  stream.WriteUInt32(data_.n_operation);
  stream.WriteUInt64(data_.fee);
  return true;
}

bool TOpRecoverFounds::LoadFromStream(TStream& stream, bool /*extended*/) {
  ClearSha256Cache();
  // The 16 bytes are two 4-byte fields and one 8-byte field, so this test covers all three reads.
  // A short body leaves the old record in place, though the cached hash is already gone.
  if (stream.Remaining() < kBodyLength) return false;
  TOpRecoverFoundsData data;
  stream.ReadUInt32(data.account);
  stream.ReadUInt32(data.n_operation);
  stream.ReadUInt64(data.fee);
  data_ = data;
  return true;
}

TRawBytes TOpRecoverFounds::GetHashBuffer(bool /*protocol2*/) const {
  return NetworkBody();
}

const TRawBytes& TOpRecoverFounds::Payload() const {
  // The return type is a reference, so an empty object that outlives the call is needed.
  static const TRawBytes none;
  return none;
}

void TOpRecoverFounds::AddAffectedAccounts(TCardinalsArray& accounts) const {
  accounts.push_back(data_.account);
}

std::string TOpRecoverFounds::ToString() const {
  return FormatText(
      "Recover founds of account %s fee:%s (n_op:%d)",
      {AccountText(data_.account), MoneyText(data_.fee), DecimalText(data_.n_operation)});
}

bool TOpRecoverFounds::SignatureInputs(TOperationSignatureInputs& /*inputs*/) const {
  return false;
}

bool TOpRecoverFounds::DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
                               const TSignatureVerdict* /*verdict*/) {
  errors.clear();
  const uint32_t blocksCount = transaction.FreezedSafeBox().BlocksCount();
  // Also refuses every number beyond the last account.
  if (TAccountComp::IsNewAccountLocked(data_.account, blocksCount)) {
    errors = "account is blocked for protocol";
    return false;
  }
  const TAccount account = transaction.Account(data_.account);
  // The sum is 64-bit and cannot wrap. An account last updated in block 100000 is refused up to a
  // count of 100000 + 420480 = 520480 and accepted from 520481.
  if (uint64_t{account.updated_block} + kInactiveBlocks >= blocksCount) {
    errors = FormatText(
        "Account is active to recover founds! Account %d Updated %d + %d >= BlockCount : %d",
        {DecimalText(data_.account), DecimalText(account.updated_block),
         DecimalText(kInactiveBlocks), DecimalText(blocksCount)});
    return false;
  }
  const uint32_t accountBlock = TAccountComp::AccountBlock(data_.account);
  if (uint64_t{accountBlock} + kInactiveBlocks >= blocksCount) {
    errors = FormatText(
        "AccountBlock is active to recover founds! AccountBlock %d + %d >= "
        "BlockCount : %d",
        {DecimalText(accountBlock), DecimalText(kInactiveBlocks), DecimalText(blocksCount)});
    return false;
  }
  if (uint64_t{account.n_operation} + 1 != data_.n_operation) {
    errors = "Invalid n_operation";
    return false;
  }
  // A zero fee is refused here, since without a fee the operation would move nothing.
  if (data_.fee == 0 || data_.fee > MaxOperationFee) {
    errors = "Invalid fee " + DecimalText(data_.fee);
    return false;
  }
  if (account.balance < data_.fee) {
    errors = "Insuficient founds";
    return false;
  }
  SetPreviousSignerUpdatedBlock(account.updated_block);
  // The account pays the fee to the block alone; its n_operation and updated_block advance.
  return transaction.TransferAmount(data_.account, data_.account, data_.n_operation, 0, data_.fee,
                                    errors);
}

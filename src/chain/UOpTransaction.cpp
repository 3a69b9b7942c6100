/*
 * Carries out transfers between accounts and purchases of accounts on sale, with one record and
 * one DoApply for both. New operations are filled and signed in their constructors, received ones
 * are filled by LoadFromStream. The style in the record decides whether price, seller and new key
 * belong to it. DoApply runs the common checks first, then takes the purchase path for an explicit
 * purchase or for a transfer that pays for an account on sale. In the second case it rewrites the
 * record itself, in fields that the signature of a transfer does not cover.
 */
#include "chain/UOpTransaction.h"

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

namespace {

// Fields 1 to 5 of the body: sender, n_operation, target, amount, fee.
constexpr int64_t kFixedHeadLength = 28;
constexpr uint64_t kMaxTransactionAmount = 1000000000000;
constexpr size_t kMaxPayloadLength = 255;

std::unique_ptr<TDNOperation> NewBlankTransaction() {
  return std::make_unique<TOpTransaction>();
}
std::unique_ptr<TDNOperation> NewBlankBuyAccount() {
  return std::make_unique<TOpBuyAccount>();
}

using opsupport::AccountText;
using opsupport::AppendKeyBytes;
using opsupport::RawKeyHexa;

bool IsPurchaseStyle(TOpTransactionStyle style) {
  return style == TOpTransactionStyle::transaction_with_auto_buy_account ||
         style == TOpTransactionStyle::buy_account;
}

// The account through the transaction; a number beyond the state is a refusal with the text the
// state gives ("Invalid account: <n>"), never an exception out of Apply.
bool ReadAccount(const TDNSafeBoxTransaction& transaction, uint32_t number, TAccount& account,
                 std::string& errors) {
  // Sender and target are range-checked in DoApply, but the seller number comes from the record or
  // the listing and goes through here. On failure account keeps its former value.
  try {
    account = transaction.Account(number);
    return true;
  } catch (const Exception& e) {
    errors = e.Message();
    return false;
  }
}

}  // namespace

// ---- TOpTransaction ----

const TOperationClass& TOpTransaction::Class() {
  static const TOperationClass operationClass{kOpType, "TOpTransaction", &NewBlankTransaction};
  return operationClass;
}

TOpTransaction::TOpTransaction() {
  TOpTransaction::InitializeData();
}

TOpTransaction::TOpTransaction(uint32_t sender, uint32_t nOperation, uint32_t target,
                               const TECPrivateKey& key, uint64_t amount, uint64_t fee,
                               const TRawBytes& payload) {
  TOpTransaction::InitializeData();
  data_.sender = sender;
  data_.n_operation = nOperation;
  data_.target = target;
  data_.amount = amount;
  data_.fee = fee;
  data_.payload = payload;
  SignNew(key, "Error signing a new Transaction");
}

void TOpTransaction::InitializeData() {
  TDNOperation::InitializeData();
  data_ = TOpTransactionData{};
}

// Works on the finished record. A failure does not throw: the object is still built, with an empty
// signature and marked as not validly signed, and is logged here because SignData of this class
// stays silent.
void TOpTransaction::SignNew(const TECPrivateKey& key, const char* failureText) {
  const bool signedOk = SignData(key, data_);
  SetSignatureValid(signedOk);
  if (!signedOk) TLog::BroadcastLog(TLogType::lterror, ClassName(), failureText);
}

TRawBytes TOpTransaction::BuildSignBuffer(const TOpTransactionData& data) {
  TRawBytes buffer;
  AppendUInt32(buffer, data.sender);
  AppendUInt32(buffer, data.n_operation);
  AppendUInt32(buffer, data.target);
  AppendUInt64(buffer, data.amount);
  AppendUInt64(buffer, data.fee);
  buffer += data.payload;
  AppendKeyBytes(buffer, data.public_key);
  // An explicit purchase commits the buyer to price, seller and new key. For a transfer with
  // automatic purchase they are left out: DoApply fills them in after the sender has signed, and
  // including them would make the signature fail when it is tested again.
  if (data.style == TOpTransactionStyle::buy_account) {
    AppendUInt64(buffer, data.price);
    AppendUInt32(buffer, data.seller_account);
    AppendKeyBytes(buffer, data.new_account_key);
  }
  return buffer;
}

// Either kind of failure, no key or an exception while signing, ends with an empty signature, so a
// stale one from an earlier call cannot remain in the record.
bool TOpTransaction::SignData(const TECPrivateKey& key, TOpTransactionData& data) {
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

bool TOpTransaction::AcceptsStyle(uint8_t style) const {
  // The two purchase styles exclude each other through IsExplicitPurchase: a transfer may have
  // become a purchase, an explicit purchase was one from the start. A byte that names no style
  // matches no case and falls through to the final false.
  switch (static_cast<TOpTransactionStyle>(style)) {
    case TOpTransactionStyle::transaction:
      return true;
    case TOpTransactionStyle::transaction_with_auto_buy_account:
      return !IsExplicitPurchase();
    case TOpTransactionStyle::buy_account:
      return IsExplicitPurchase();
  }
  return false;
}

bool TOpTransaction::SaveToStream(TStream& stream, bool extended) const {
  stream.WriteUInt32(data_.sender);
  stream.WriteUInt32(data_.n_operation);
  stream.WriteUInt32(data_.target);
  stream.WriteUInt64(data_.amount);
  stream.WriteUInt64(data_.fee);
  TStreamOp::WriteString(stream, data_.payload);
  TStreamOp::WriteAccountKey(stream, data_.public_key);
  // A transfer in the plain form has no style byte, so its body goes from the public key straight
  // to the signature. An explicit purchase writes the byte in both forms. LoadFromStream tests the
  // same condition, and the two must change together.
  if (extended || IsExplicitPurchase()) {
    switch (data_.style) {
      case TOpTransactionStyle::transaction:
      case TOpTransactionStyle::transaction_with_auto_buy_account:
      case TOpTransactionStyle::buy_account:
        break;
      default:
        throw Exception("ERROR DEV 20170424-1");
    }
    stream.WriteUInt8(static_cast<uint8_t>(data_.style));
    if (IsPurchaseStyle(data_.style)) {
      stream.WriteUInt64(data_.price);
      stream.WriteUInt32(data_.seller_account);
      TStreamOp::WriteAccountKey(stream, data_.new_account_key);
    }
  }
  TStreamOp::WriteString(stream, data_.sign.r);
  TStreamOp::WriteString(stream, data_.sign.s);
  return true;
}

bool TOpTransaction::LoadFromStream(TStream& stream, bool extended) {
  ClearSha256Cache();
  TOpTransactionData data;
  if (stream.Remaining() < kFixedHeadLength) return false;
  stream.ReadUInt32(data.sender);
  stream.ReadUInt32(data.n_operation);
  stream.ReadUInt32(data.target);
  stream.ReadUInt64(data.amount);
  stream.ReadUInt64(data.fee);
  if (TStreamOp::ReadString(stream, data.payload) < 0) return false;
  if (TStreamOp::ReadAccountKey(stream, data.public_key) < 0) return false;
  if (extended || IsExplicitPurchase()) {
    uint8_t style = 0;
    // The style is checked before it is stored, because it decides whether the purchase fields
    // follow. In the plain form of a transfer this block is skipped and the record keeps its
    // default style.
    if (!stream.ReadUInt8(style) || !AcceptsStyle(style)) return false;
    data.style = static_cast<TOpTransactionStyle>(style);
    if (IsPurchaseStyle(data.style)) {
      if (!stream.ReadUInt64(data.price) || !stream.ReadUInt32(data.seller_account) ||
          TStreamOp::ReadAccountKey(stream, data.new_account_key) < 0) {
        return false;
      }
    }
  }
  if (TStreamOp::ReadString(stream, data.sign.r) < 0) return false;
  if (TStreamOp::ReadString(stream, data.sign.s) < 0) return false;
  data_ = std::move(data);
  return true;
}

TRawBytes TOpTransaction::GetHashBuffer(bool protocol2) const {
  if (protocol2) return TDNOperation::GetHashBuffer(true);
  // The protocol 1 form joins the raw values, payload and signature parts with no length fields,
  // and has neither style nor purchase fields. A transfer that DoApply turned into a purchase
  // therefore keeps its hash.
  TRawBytes buffer;
  AppendUInt32(buffer, data_.sender);
  AppendUInt32(buffer, data_.n_operation);
  AppendUInt32(buffer, data_.target);
  AppendUInt64(buffer, data_.amount);
  AppendUInt64(buffer, data_.fee);
  buffer += data_.payload;
  AppendKeyBytes(buffer, data_.public_key);
  buffer += data_.sign.r;
  buffer += data_.sign.s;
  return buffer;
}

// ---- Accessors and text ----

int64_t TOpTransaction::SellerAccount() const {
  return IsPurchaseStyle(data_.style) ? int64_t{data_.seller_account} : -1;
}

void TOpTransaction::AddAffectedAccounts(TCardinalsArray& accounts) const {
  accounts.push_back(data_.sender);
  accounts.push_back(data_.target);
  if (IsPurchaseStyle(data_.style)) accounts.push_back(data_.seller_account);
}

std::string TOpTransaction::ToString() const {
  const std::string payloadSize = opsupport::DecimalText(data_.payload.size());
  switch (data_.style) {
    case TOpTransactionStyle::transaction:
      return FormatText("Transaction from %s to %s amount:%s fee:%s (n_op:%d) payload size:%d",
                        {AccountText(data_.sender), AccountText(data_.target),
                         opsupport::MoneyText(data_.amount), opsupport::MoneyText(data_.fee),
                         opsupport::DecimalText(data_.n_operation), payloadSize});
    case TOpTransactionStyle::transaction_with_auto_buy_account:
      return FormatText(
          "Transaction/Buy account %s by %s paying %s to %s amount:%s fee:%s (n_op:%d) payload "
          "size:%d",
          {AccountText(data_.target), AccountText(data_.sender), opsupport::MoneyText(data_.price),
           AccountText(data_.seller_account), opsupport::MoneyText(data_.amount),
           opsupport::MoneyText(data_.fee), opsupport::DecimalText(data_.n_operation),
           payloadSize});
    case TOpTransactionStyle::buy_account:
      return FormatText(
          "Buy account %s by %s paying %s to %s amount:%s fee:%s (n_op:%d) payload size:%d",
          {AccountText(data_.target), AccountText(data_.sender), opsupport::MoneyText(data_.price),
           AccountText(data_.seller_account), opsupport::MoneyText(data_.amount),
           opsupport::MoneyText(data_.fee), opsupport::DecimalText(data_.n_operation),
           payloadSize});
  }
  throw Exception("ERROR DEV 20170424-2");
}

bool TOpTransaction::SignatureInputs(TOperationSignatureInputs& inputs) const {
  inputs.signerAccount = data_.sender;
  inputs.signBuffer = BuildSignBuffer(data_);
  inputs.signature = data_.sign;
  return true;
}

// ---- Apply ----

bool TOpTransaction::DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
                             const TSignatureVerdict* verdict) {
  errors.clear();
  const TDNSafeBox& safeBox = transaction.FreezedSafeBox();
  const uint32_t accountsCount = safeBox.AccountsCount();
  const uint32_t blocksCount = safeBox.BlocksCount();
  const int32_t protocol = safeBox.CurrentProtocol();

  if (data_.sender >= accountsCount) {
    errors = FormatText("Invalid sender %d", {opsupport::DecimalText(data_.sender)});
    return false;
  }
  if (data_.target >= accountsCount) {
    errors = FormatText("Invalid target %d", {opsupport::DecimalText(data_.target)});
    return false;
  }
  if (data_.sender == data_.target) {
    errors = FormatText("Sender=Target %d", {opsupport::DecimalText(data_.sender)});
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(data_.sender, blocksCount)) {
    errors =
        FormatText("sender (%d) is blocked for protocol", {opsupport::DecimalText(data_.sender)});
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(data_.target, blocksCount)) {
    errors =
        FormatText("target (%d) is blocked for protocol", {opsupport::DecimalText(data_.target)});
    return false;
  }
  if (data_.amount == 0 || data_.amount > kMaxTransactionAmount) {
    errors = FormatText(
        "Invalid amount %d (0 or max: %d)",
        {opsupport::DecimalText(data_.amount), opsupport::DecimalText(kMaxTransactionAmount)});
    return false;
  }
  if (data_.fee > MaxOperationFee) {
    errors = FormatText("Invalid fee %d (max %d)", {opsupport::DecimalText(data_.fee),
                                                    opsupport::DecimalText(MaxOperationFee)});
    return false;
  }
  if (data_.payload.size() > kMaxPayloadLength) {
    // Under protocol 1 this text stays in errors while the method goes on and may still succeed,
    // so the return value tells the outcome, not an empty errors.
    errors = "Invalid Payload size:" + opsupport::DecimalText(data_.payload.size()) +
             " (Max: " + opsupport::DecimalText(kMaxPayloadLength) + ")";
    // Protocol 1 tolerated long payloads; the later checks still run.
    if (protocol >= 2) return false;
  }
  const TAccount sender = transaction.Account(data_.sender);
  const TAccount target = transaction.Account(data_.target);
  if (uint64_t{sender.n_operation} + 1 != data_.n_operation) {
    errors = FormatText("Invalid n_operation %d (expected %d)",
                        {opsupport::DecimalText(data_.n_operation),
                         opsupport::DecimalText(uint64_t{sender.n_operation} + 1)});
    return false;
  }
  // Both are bounded above (amount, fee), so neither sum wraps.
  if (sender.balance < data_.amount + data_.fee) {
    errors = FormatText(
        "Insuficient founds %d < (%d + %d = %d)",
        {opsupport::DecimalText(sender.balance), opsupport::DecimalText(data_.amount),
         opsupport::DecimalText(data_.fee), opsupport::DecimalText(data_.amount + data_.fee)});
    return false;
  }
  // This applies to purchases as well, since it runs before the style is looked at. A target that
  // ends exactly at the maximum is accepted.
  if (data_.amount + target.balance > MaxAccountBalance) {
    errors =
        FormatText("Target cannot accept this transaction due to max amount %d+%d=%d > %d",
                   {opsupport::DecimalText(target.balance), opsupport::DecimalText(data_.amount),
                    opsupport::DecimalText(target.balance + data_.amount),
                    opsupport::DecimalText(MaxAccountBalance)});
    return false;
  }
  if (TAccountComp::IsAccountLocked(sender.accountInfo, blocksCount)) {
    errors = "Sender Account is currently locked";
    return false;
  }
  // Curve identifier 0 means that the record names no key, and the comparison is left out. A key
  // that is given must equal the one in the state.
  if (data_.public_key.EC_OpenSSL_NID != 0 &&
      !TAccountComp::SameAccountKey(data_.public_key, sender.accountInfo.accountKey)) {
    errors = FormatText(
        "Invalid sender public key for account %d. Distinct from SafeBox public key! %s <> %s",
        {opsupport::DecimalText(data_.sender), RawKeyHexa(data_.public_key),
         RawKeyHexa(sender.accountInfo.accountKey)});
    return false;
  }
  if (!CheckSignature(sender.accountInfo.accountKey, verdict)) {
    errors = "Invalid sign";
    return false;
  }
  // Taken from copies read before the change, as the transfer or purchase below moves
  // updated_block on. The seller's block is added later, for purchases alone.
  SetPreviousSignerUpdatedBlock(sender.updated_block);
  SetPreviousDestinationUpdatedBlock(target.updated_block);

  bool isPurchase = false;
  TAccount seller;
  if (data_.style == TOpTransactionStyle::buy_account) {
    if (protocol < 2) {
      errors = "Buy account is not allowed on Protocol 1";
      return false;
    }
    if (!ReadAccount(transaction, data_.seller_account, seller, errors)) return false;
    const TAccountInfo& sale = target.accountInfo;
    if (!TAccountComp::IsAccountForSale(sale)) {
      errors = FormatText("%d is not for sale", {opsupport::DecimalText(data_.target)});
      return false;
    }
    // The buyer signed a seller number, and it must still be the account that the current listing
    // pays.
    if (sale.account_to_pay != data_.seller_account) {
      errors = FormatText("Seller account %d is not expected account %d",
                          {opsupport::DecimalText(data_.seller_account),
                           opsupport::DecimalText(sale.account_to_pay)});
      return false;
    }
    // The balance already in the target counts towards the price. With a price of 100 and a
    // balance of 30, an amount of 70 is enough and 69 is refused.
    if (target.balance + data_.amount < sale.price) {
      errors =
          FormatText("Account %d balance (%d) + amount (%d) < price (%d)",
                     {opsupport::DecimalText(data_.target), opsupport::DecimalText(target.balance),
                      opsupport::DecimalText(data_.amount), opsupport::DecimalText(sale.price)});
      return false;
    }
    // Equality is required, not just a sufficient amount: a listing whose price changed after the
    // buyer signed, up or down, no longer matches.
    if (data_.price != sale.price) {
      errors =
          FormatText("Signed price (%d) is not the same of account price (%d)",
                     {opsupport::DecimalText(data_.price), opsupport::DecimalText(sale.price)});
      return false;
    }
    if (!TAccountComp::IsValidAccountKey(data_.new_account_key, errors)) return false;
    SetPreviousSellerUpdatedBlock(seller.updated_block);
    isPurchase = true;
  } else if (!IsExplicitPurchase() &&
             (data_.style == TOpTransactionStyle::transaction_with_auto_buy_account ||
              (protocol >= 2 && data_.style == TOpTransactionStyle::transaction &&
               TAccountComp::IsForSaleWithValidKey(target.accountInfo) &&
               data_.amount + target.balance >= target.accountInfo.price))) {
    // Two cases lead here: a stored body already marked as an automatic purchase, and a plain
    // transfer under protocol 2 or later to an account on sale with a valid key, when it reaches
    // the price. With price 100 and balance 20, an amount of 80 buys the account while 79 stays a
    // transfer. The protocol test matters for the first case, as the second has it in its
    // condition.
    if (protocol < 2) {
      errors = "Tx-Buy account is not allowed on Protocol 1";
      return false;
    }
    // The transfer becomes the purchase it pays for. Only the storage body carries these fields,
    // so the network body and every hash over it stay as they were.
    data_.style = TOpTransactionStyle::transaction_with_auto_buy_account;
    // These values come from the listing as it stands now and overwrite what a stored body brought
    // along, so applying it again follows the current state.
    data_.price = target.accountInfo.price;
    data_.seller_account = target.accountInfo.account_to_pay;
    if (!ReadAccount(transaction, data_.seller_account, seller, errors)) return false;
    SetPreviousSellerUpdatedBlock(seller.updated_block);
    // The sender named no key, so the account goes to the one its listing reserved.
    data_.new_account_key = target.accountInfo.new_publicKey;
    if (!TAccountComp::IsValidAccountKey(data_.new_account_key, errors)) return false;
    isPurchase = true;
  }

  if (isPurchase) {
    if (protocol < 2) {
      errors = "NOT ALLOWED ON PROTOCOL 1";
      return false;
    }
    // The price is read from the state in both cases; for an explicit purchase it has been found
    // equal to the signed one. The whole amount goes along with it, as it may exceed what the
    // price still needed.
    return transaction.BuyAccount(data_.sender, data_.target, data_.seller_account,
                                  data_.n_operation, data_.amount, target.accountInfo.price,
                                  data_.fee, data_.new_account_key, errors);
  }
  // A plain transfer to an account on sale that does not reach the price also ends here, as an
  // ordinary payment.
  return transaction.TransferAmount(data_.sender, data_.target, data_.n_operation, data_.amount,
                                    data_.fee, errors);
}

// ---- TOpBuyAccount ----

const TOperationClass& TOpBuyAccount::Class() {
  static const TOperationClass operationClass{kOpType, "TOpBuyAccount", &NewBlankBuyAccount};
  return operationClass;
}

TOpBuyAccount::TOpBuyAccount() {
  // The base constructor has already reset the record, but during construction it runs its own
  // InitializeData and not this one, so the purchase style has to be set here.
  TOpBuyAccount::InitializeData();
}

TOpBuyAccount::TOpBuyAccount(uint32_t buyer, uint32_t nOperation, uint32_t accountToBuy,
                             uint32_t sellerAccount, uint64_t price, uint64_t amount, uint64_t fee,
                             const TECDSA_Public& newAccountKey, const TECPrivateKey& key,
                             const TRawBytes& payload) {
  TOpBuyAccount::InitializeData();
  data_.sender = buyer;
  data_.n_operation = nOperation;
  data_.target = accountToBuy;
  data_.amount = amount;
  data_.fee = fee;
  data_.payload = payload;
  data_.price = price;
  data_.seller_account = sellerAccount;
  data_.new_account_key = newAccountKey;
  // The style was set by InitializeData, so the signature covers price, seller and new key, and
  // those must be assigned before this call.
  SignNew(key, "Error signing a new Buy operation");
}

void TOpBuyAccount::InitializeData() {
  TOpTransaction::InitializeData();
  // Must follow the base reset, which replaces the whole record and with it the style.
  data_.style = TOpTransactionStyle::buy_account;
}

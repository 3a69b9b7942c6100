#include "rpc/URPCOperationMethods.h"

#include <memory>
#include <string>
#include <vector>

#include "chain/UOperation.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccountComp.h"
#include "core/UWalletKeys.h"
#include "net/UNode.h"
#include "rpc/UOperationSigning.h"
#include "rpc/URPCContext.h"
#include "rpc/URPCObjects.h"
#include "rpc/URPCWalletMethods.h"

namespace {

using namespace rpc_errors;

constexpr uint32_t kNodeLockWaitMs = 4000;
// Sale, purchase and account-info readers take account numbers as signed 32-bit values; a value
// that, taken as unsigned, is not below this one (absent or negative) is refused.
constexpr int32_t kSignedAccountLimit = 2147483647;

TPayloadRequest ReadPayload(TRPCCall& call) {
  TPayloadRequest request;
  request.bytes = SecretBytesParam(call, "payload");
  request.method = call.TextParam("payload_method", "dest");
  request.password = call.TextParam("pwd", std::string());
  return request;
}

bool FailWith(TRPCCall& call, const TSigningFailure& failure) {
  return call.Fail(failure.number, failure.text);
}

bool ReadSignedAccount(TRPCCall& call, const std::string& name, uint32_t& account) {
  account = static_cast<uint32_t>(call.IntegerParam(name, kSignedAccountLimit));
  return account < static_cast<uint32_t>(kSignedAccountLimit);
}

bool HasKeyParam(TRPCCall& call, const std::string& prefix) {
  return call.HasParam(prefix + "b58_pubkey") || call.HasParam(prefix + "enc_pubkey");
}

// The key of prefix when given, else the empty key; false with error 1005 for a bad one.
bool ReadOptionalKey(TRPCCall& call, const std::string& prefix, TECDSA_Public& key) {
  key = TECDSA_Public();
  if (!HasKeyParam(call, prefix)) return true;
  std::string errors;
  if (!call.ReadKeyParam(prefix, key, errors)) return call.Fail(kInvalidPubKey, errors);
  return true;
}

TOperationSigner SignerOf(TRPCCall& call) { return TOperationSigner(*call.WalletKeys()); }

bool AddSigned(TRPCCall& call, std::unique_ptr<TDNOperation> operation,
               const TSigningFailure& failure, TOperationsHashTree& tree) {
  if (!operation) return FailWith(call, failure);
  tree.AddOperation(*operation);
  return true;
}

// ---- Readers: check their parameters in order, sign, add a copy to the tree ----

bool ReadListForSale(TRPCCall& call, TOperationsHashTree& tree, const TECDSA_Public& signerKey,
                     uint32_t nOperation) {
  uint32_t signer = 0, target = 0, seller = 0, lockedUntil = 0;
  if (!ReadSignedAccount(call, "account_signer", signer))
    return call.Fail(kInvalidAccount, "Invalid \"account_signer\" account");
  if (!ReadSignedAccount(call, "account_target", target))
    return call.Fail(kInvalidAccount, "Invalid \"account_target\" account");
  if (!ReadSignedAccount(call, "seller_account", seller))
    return call.Fail(kInvalidAccount, "Invalid \"seller_account\" to pay");
  if (!ReadSignedAccount(call, "locked_until_block", lockedUntil))
    return call.Fail(kInvalidData, "Invalid \"locked_until_block\" value");
  const int64_t price = call.MoneyParam("price");
  if (price == 0) return call.Fail(kInvalidData, "Invalid price value");
  const int64_t fee = call.MoneyParam("fee");
  if (fee < 0) return call.Fail(kInvalidData, "Invalid fee value");
  TECDSA_Public newKey;
  if (!ReadOptionalKey(call, "new_", newKey)) return false;
  if (call.WalletKeys() == nullptr)
    return call.Fail(kWalletPasswordProtected, "Wallet is password protected");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeListForSale(
      signer, nOperation, signerKey, target, static_cast<uint64_t>(price),
      static_cast<uint64_t>(fee), seller, newKey, lockedUntil, ReadPayload(call), failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

bool ReadDelist(TRPCCall& call, TOperationsHashTree& tree, const TECDSA_Public& signerKey,
                uint32_t nOperation) {
  uint32_t signer = 0, target = 0;
  if (!ReadSignedAccount(call, "account_signer", signer))
    return call.Fail(kInvalidAccount, "Invalid \"account_signer\" account");
  if (!ReadSignedAccount(call, "account_target", target))
    return call.Fail(kInvalidAccount, "Invalid \"account_target\" account");
  const int64_t fee = call.MoneyParam("fee");
  if (fee < 0) return call.Fail(kInvalidData, "Invalid fee value");
  if (call.WalletKeys() == nullptr)
    return call.Fail(kWalletPasswordProtected, "Wallet is password protected");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeDelist(signer, nOperation, signerKey, target,
                                             static_cast<uint64_t>(fee), ReadPayload(call),
                                             failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

bool ReadBuyAccount(TRPCCall& call, TOperationsHashTree& tree, const TECDSA_Public& signerKey,
                    uint32_t nOperation) {
  uint32_t buyer = 0, accountToBuy = 0, seller = 0;
  if (!ReadSignedAccount(call, "buyer_account", buyer))
    return call.Fail(kInvalidAccount, "Invalid buyer account");
  if (!ReadSignedAccount(call, "account_to_purchase", accountToBuy))
    return call.Fail(kInvalidAccount, "Invalid account to purchase");
  if (!ReadSignedAccount(call, "seller_account", seller))
    return call.Fail(kInvalidAccount, "Invalid seller account");
  const int64_t price = call.MoneyParam("price");
  if (price < 0) return call.Fail(kInvalidData, "Invalid price value");
  const int64_t amount = call.MoneyParam("amount");
  if (amount < 0) return call.Fail(kInvalidData, "Invalid amount value");
  const int64_t fee = call.MoneyParam("fee");
  if (fee < 0) return call.Fail(kInvalidData, "Invalid fee value");
  TECDSA_Public newKey;
  if (!ReadOptionalKey(call, "new_", newKey)) return false;
  if (call.WalletKeys() == nullptr)
    return call.Fail(kWalletPasswordProtected, "Wallet is password protected");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeBuyAccount(
      buyer, nOperation, signerKey, accountToBuy, seller, static_cast<uint64_t>(price),
      static_cast<uint64_t>(amount), static_cast<uint64_t>(fee), newKey, ReadPayload(call),
      failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

bool ReadChangeInfo(TRPCCall& call, TOperationsHashTree& tree, const TECDSA_Public& signerKey,
                    uint32_t nOperation) {
  uint32_t signer = 0, target = 0;
  if (!ReadSignedAccount(call, "account_signer", signer))
    return call.Fail(kInvalidAccount, "Invalid \"account_signer\" account");
  if (!ReadSignedAccount(call, "account_target", target))
    return call.Fail(kInvalidAccount, "Invalid \"account_target\" account");
  const int64_t fee = call.MoneyParam("fee");
  if (fee < 0) return call.Fail(kInvalidData, "Invalid fee value");
  TOperationSigner::TInfoChange change;
  if (HasKeyParam(call, "new_")) {
    change.changeKey = true;
    if (!ReadOptionalKey(call, "new_", change.newKey)) return false;
  }
  if (call.HasParam("new_name")) {
    change.changeName = true;
    change.newName = call.TextParam("new_name", std::string());
  }
  if (call.HasParam("new_type")) {
    change.changeType = true;
    const int32_t type = call.IntegerParam("new_type", -1);
    if (type < 0 || type > 65535)
      return call.Fail(kInvalidData, "Invalid new type value " + std::to_string(type));
    change.newType = static_cast<uint16_t>(type);
  }
  if (call.WalletKeys() == nullptr)
    return call.Fail(kWalletPasswordProtected, "Wallet is password protected");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeChangeInfo(signer, nOperation, signerKey, target, change,
                                                 static_cast<uint64_t>(fee), ReadPayload(call),
                                                 failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

using TReader = bool (*)(TRPCCall&, TOperationsHashTree&, const TECDSA_Public&, uint32_t);

// ---- Cold methods ----

bool DecodeRawOperations(TRPCCall& call, const std::string& failurePrefix,
                         std::unique_ptr<TOperationsHashTree>& tree) {
  std::string errors;
  if (!HexTextToHashTree(call.TextParam("rawoperations", std::string()), tree, errors))
    return call.Fail(kInvalidData, failurePrefix + errors);
  return true;
}

constexpr const char* kRawOperationsText = "Error decoding param \"rawoperations\": ";
constexpr const char* kPreviousOperationsText =
    "Error decoding param previous operations hash tree raw value: ";

bool ReadKeyOrFail(TRPCCall& call, const std::string& prefix, TECDSA_Public& key) {
  std::string errors;
  if (!call.ReadKeyParam(prefix, key, errors)) return call.Fail(kInvalidPubKey, errors);
  return true;
}

bool SignSendTo(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  TECDSA_Public senderKey, targetKey;
  if (!ReadKeyOrFail(call, "sender_", senderKey)) return false;
  if (!ReadKeyOrFail(call, "target_", targetKey)) return false;
  std::unique_ptr<TOperationsHashTree> tree;
  if (!DecodeRawOperations(call, kRawOperationsText, tree)) return false;
  const int64_t amount = call.MoneyParam("amount");
  const int64_t fee = call.MoneyParam("fee");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeTransaction(
      call.AccountParam("sender"), call.CardinalParam("last_n_operation", 0), senderKey,
      call.AccountParam("target"), targetKey, static_cast<uint64_t>(amount),
      static_cast<uint64_t>(fee), ReadPayload(call), failure);
  if (!AddSigned(call, std::move(operation), failure, *tree)) return false;
  WriteOperationsJSON(*tree, call.ResultAsObject());
  return true;
}

bool SignChangeKey(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  if (!call.HasParam("account")) return call.Fail(kInvalidAccount, "Need \"account\" param");
  TECDSA_Public oldKey, newKey;
  if (!ReadKeyOrFail(call, "old_", oldKey)) return false;
  if (!ReadKeyOrFail(call, "new_", newKey)) return false;
  std::unique_ptr<TOperationsHashTree> tree;
  if (!DecodeRawOperations(call, kRawOperationsText, tree)) return false;
  const uint32_t account = call.AccountParam("account");
  const uint32_t signer =
      call.HasParam("account_signer") ? call.AccountParam("account_signer") : account;
  const int64_t fee = call.MoneyParam("fee");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeChangeKey(
      signer, call.CardinalParam("last_n_operation", 0), oldKey, account, newKey,
      static_cast<uint64_t>(fee), ReadPayload(call), failure);
  if (!AddSigned(call, std::move(operation), failure, *tree)) return false;
  WriteOperationsJSON(*tree, call.ResultAsObject());
  return true;
}

// "signlistaccountforsale", "signdelistaccountforsale", "signbuyaccount",
// "signchangeaccountinfo".
bool SignWithReader(TRPCCall& call, TReader reader) {
  std::unique_ptr<TOperationsHashTree> tree;
  if (!DecodeRawOperations(call, kPreviousOperationsText, tree)) return false;
  TECDSA_Public signerKey;
  std::string errors;
  if (!call.ReadKeyParam("signer_", signerKey, errors)) {
    return call.Fail(kInvalidPubKey,
                     "Params \"signer_b58_pubkey\" or \"signer_enc_pubkey\" not found");
  }
  if (!reader(call, *tree, signerKey, call.CardinalParam("last_n_operation", 0))) return false;
  WriteOperationsJSON(*tree, call.ResultAsObject());
  return true;
}

bool OperationsInfo(TRPCCall& call) {
  TDNJSONArray& result = call.ResultAsArray();
  std::unique_ptr<TOperationsHashTree> tree;
  if (!DecodeRawOperations(call, kRawOperationsText, tree)) return false;
  for (int i = 0; i < tree->OperationsCount(); ++i) {
    const TDNOperation& operation = tree->GetOperation(i);
    TOperationResume resume;
    if (TOperationResume::BuildOperationResume(0, operation, operation.SignerAccount(), resume)) {
      resume.opblock = i;
      resume.balance = -1;
    } else {
      resume = CT_TOperationResume_NUL;
    }
    WriteOperationJSON(resume, 0, result.ObjectAt(i));
  }
  return true;
}

}  // namespace

void RegisterOperationMethods(TRPCContext& context) {
  context.RegisterMethod("signsendto", SignSendTo);
  context.RegisterMethod("signchangekey", SignChangeKey);
  context.RegisterMethod("signlistaccountforsale",
                         [](TRPCCall& call) { return SignWithReader(call, ReadListForSale); });
  context.RegisterMethod("signdelistaccountforsale",
                         [](TRPCCall& call) { return SignWithReader(call, ReadDelist); });
  context.RegisterMethod("signbuyaccount",
                         [](TRPCCall& call) { return SignWithReader(call, ReadBuyAccount); });
  context.RegisterMethod("signchangeaccountinfo",
                         [](TRPCCall& call) { return SignWithReader(call, ReadChangeInfo); });
  context.RegisterMethod("operationsinfo", OperationsInfo);
}

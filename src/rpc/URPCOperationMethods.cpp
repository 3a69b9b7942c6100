/*
 * Turns JSON-RPC parameters into signed operations by two routes. The cold methods work from
 * parameters alone and answer with a hexadecimal operations list or a description of one. The hot
 * methods that sign take the signer's key and operation number from the node's pending state and
 * submit the result, while "executeoperations" submits a list that is already signed. Four readers
 * serve both routes: each checks its parameters, signs with the wallet's keys and adds one
 * operation to the tree it is given. A signing hot method takes the node's operations lock before
 * it reads the pending state and keeps it until the answer is written.
 */
#include "rpc/URPCOperationMethods.h"

#include <memory>
#include <string>
#include <vector>

#include "chain/UOperation.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccountComp.h"
#include "core/USafeBoxTransaction.h"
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

// Does not fail the call itself: the request goes on to TOperationSigner, whose methods report
// trouble through TSigningFailure. Without "payload_method" the method is "dest", and without
// "pwd" the password is empty.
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

// The cast lets one comparison refuse both bad cases: -1 becomes 4294967295 and an absent
// parameter becomes 2147483647, neither of which is below the limit. Account 0 passes. On failure
// the output still holds the refused value, and the caller sets the error, since its text differs
// by parameter.
bool ReadSignedAccount(TRPCCall& call, const std::string& name, uint32_t& account) {
  account = static_cast<uint32_t>(call.IntegerParam(name, kSignedAccountLimit));
  return account < static_cast<uint32_t>(kSignedAccountLimit);
}

// The signer and the target of an operation signed by one account for another.
bool ReadSignerAndTarget(TRPCCall& call, uint32_t& signer, uint32_t& target) {
  if (!ReadSignedAccount(call, "account_signer", signer))
    return call.Fail(kInvalidAccount, "Invalid \"account_signer\" account");
  if (!ReadSignedAccount(call, "account_target", target))
    return call.Fail(kInvalidAccount, "Invalid \"account_target\" account");
  return true;
}

// The readers cast the fee to an unsigned 64-bit value afterwards, so a negative one must stop
// here: -1 unit would turn into 18446744073709551615. A fee of zero is accepted.
bool ReadFee(TRPCCall& call, int64_t& fee) {
  fee = call.MoneyParam("fee");
  if (fee < 0) return call.Fail(kInvalidData, "Invalid fee value");
  return true;
}

// The readers call this after their parameter checks, so a bad parameter is reported before a
// locked wallet. It must pass before SignerOf is called.
bool HasWalletKeys(TRPCCall& call) {
  if (call.WalletKeys() == nullptr)
    return call.Fail(kWalletPasswordProtected, "Wallet is password protected");
  return true;
}

// Tells whether a key was given in either form, without checking that it is readable. The prefix
// "new_" looks for "new_b58_pubkey" and "new_enc_pubkey".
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

// Dereferences the wallet keys without a test, so the caller must already have passed
// HasWalletKeys or RequireUnlockedWallet.
TOperationSigner SignerOf(TRPCCall& call) {
  return TOperationSigner(*call.WalletKeys());
}

// A null operation means that signing failed and that failure holds the number and text to report.
// Otherwise the tree keeps its own copy and the operation passed in is freed on return, so callers
// go on with the tree's element.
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
  if (!ReadSignerAndTarget(call, signer, target)) return false;
  if (!ReadSignedAccount(call, "seller_account", seller))
    return call.Fail(kInvalidAccount, "Invalid \"seller_account\" to pay");
  if (!ReadSignedAccount(call, "locked_until_block", lockedUntil))
    return call.Fail(kInvalidData, "Invalid \"locked_until_block\" value");
  const int64_t price = call.MoneyParam("price");
  if (price == 0) return call.Fail(kInvalidData, "Invalid price value");
  int64_t fee = 0;
  if (!ReadFee(call, fee)) return false;
  TECDSA_Public newKey;
  if (!ReadOptionalKey(call, "new_", newKey)) return false;
  if (!HasWalletKeys(call)) return false;
  TSigningFailure failure;
  // The signer works with the key and operation number handed in by the caller: parameters on the
  // cold route, the pending account on the hot one. Without a "new_" key it receives the empty
  // key.
  auto operation = SignerOf(call).MakeListForSale(
      signer, nOperation, signerKey, target, static_cast<uint64_t>(price),
      static_cast<uint64_t>(fee), seller, newKey, lockedUntil, ReadPayload(call), failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

bool ReadDelist(TRPCCall& call, TOperationsHashTree& tree, const TECDSA_Public& signerKey,
                uint32_t nOperation) {
  uint32_t signer = 0, target = 0;
  if (!ReadSignerAndTarget(call, signer, target)) return false;
  int64_t fee = 0;
  if (!ReadFee(call, fee)) return false;
  if (!HasWalletKeys(call)) return false;
  TSigningFailure failure;
  auto operation =
      SignerOf(call).MakeDelist(signer, nOperation, signerKey, target, static_cast<uint64_t>(fee),
                                ReadPayload(call), failure);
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
  // Price and amount may both be zero here; only negative values are refused, before the casts to
  // unsigned below.
  const int64_t price = call.MoneyParam("price");
  if (price < 0) return call.Fail(kInvalidData, "Invalid price value");
  const int64_t amount = call.MoneyParam("amount");
  if (amount < 0) return call.Fail(kInvalidData, "Invalid amount value");
  int64_t fee = 0;
  if (!ReadFee(call, fee)) return false;
  TECDSA_Public newKey;
  if (!ReadOptionalKey(call, "new_", newKey)) return false;
  if (!HasWalletKeys(call)) return false;
  TSigningFailure failure;
  auto operation =
      SignerOf(call).MakeBuyAccount(buyer, nOperation, signerKey, accountToBuy, seller,
                                    static_cast<uint64_t>(price), static_cast<uint64_t>(amount),
                                    static_cast<uint64_t>(fee), newKey, ReadPayload(call), failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

bool ReadChangeInfo(TRPCCall& call, TOperationsHashTree& tree, const TECDSA_Public& signerKey,
                    uint32_t nOperation) {
  uint32_t signer = 0, target = 0;
  if (!ReadSignerAndTarget(call, signer, target)) return false;
  int64_t fee = 0;
  if (!ReadFee(call, fee)) return false;
  // Each part of the change has its own flag, set by the parameter's presence and not by its
  // value. An empty "new_name" is thus passed on as a change of name, while an absent one leaves
  // that flag unset.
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
    // The default of -1 lies outside the range, and the check keeps the 16-bit cast exact: 65535
    // passes, while 65536 would wrap to 0.
    const int32_t type = call.IntegerParam("new_type", -1);
    if (type < 0 || type > 65535)
      return call.Fail(kInvalidData, "Invalid new type value " + std::to_string(type));
    change.newType = static_cast<uint16_t>(type);
  }
  if (!HasWalletKeys(call)) return false;
  TSigningFailure failure;
  auto operation =
      SignerOf(call).MakeChangeInfo(signer, nOperation, signerKey, target, change,
                                    static_cast<uint64_t>(fee), ReadPayload(call), failure);
  return AddSigned(call, std::move(operation), failure, tree);
}

using TReader = bool (*)(TRPCCall&, TOperationsHashTree&, const TECDSA_Public&, uint32_t);

// ---- Cold methods ----

bool DecodeRawOperations(TRPCCall& call, const std::string& failurePrefix,
                         std::unique_ptr<TOperationsHashTree>& tree) {
  // An absent "rawoperations" is read as an empty text and gives an empty tree, so the first
  // signing call of a chain can leave it out.
  std::string errors;
  if (!HexTextToHashTree(call.TextParam("rawoperations", std::string()), tree, errors))
    return call.Fail(kInvalidData, failurePrefix + errors);
  return true;
}

// The same parameter is reported under two texts: SignWithReader uses the second and the other
// methods that decode it use the first. Clients may match on these words.
constexpr const char* kRawOperationsText = "Error decoding param \"rawoperations\": ";
constexpr const char* kPreviousOperationsText =
    "Error decoding param previous operations hash tree raw value: ";

// Unlike ReadOptionalKey, this treats a missing key as an error, with the text that ReadKeyParam
// gives.
bool ReadKeyOrFail(TRPCCall& call, const std::string& prefix, TECDSA_Public& key) {
  std::string errors;
  if (!call.ReadKeyParam(prefix, key, errors)) return call.Fail(kInvalidPubKey, errors);
  return true;
}

// Nothing is looked up in the node: both keys and the sender's last operation number come from the
// caller. The answer's "rawoperations" holds the given list plus the new operation, ready to be
// passed to the next signing call or to "executeoperations".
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
  // Without "account_signer" the account signs its own key change. When it is given, old_ is the
  // key handed over for the signer, while new_ is meant for the account.
  const uint32_t signer =
      call.HasParam("account_signer") ? call.AccountParam("account_signer") : account;
  const int64_t fee = call.MoneyParam("fee");
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeChangeKey(signer, call.CardinalParam("last_n_operation", 0),
                                                oldKey, account, newKey, static_cast<uint64_t>(fee),
                                                ReadPayload(call), failure);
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
  // One fixed text answers for a key that is absent and for one that cannot be read; the detail in
  // errors is not passed on.
  if (!call.ReadKeyParam("signer_", signerKey, errors)) {
    return call.Fail(kInvalidPubKey,
                     "Params \"signer_b58_pubkey\" or \"signer_enc_pubkey\" not found");
  }
  if (!reader(call, *tree, signerKey, call.CardinalParam("last_n_operation", 0))) return false;
  WriteOperationsJSON(*tree, call.ResultAsObject());
  return true;
}

bool OperationsInfo(TRPCCall& call) {
  // The result is made an array before anything is decoded, so an empty list answers with an empty
  // array.
  TDNJSONArray& result = call.ResultAsArray();
  std::unique_ptr<TOperationsHashTree> tree;
  if (!DecodeRawOperations(call, kRawOperationsText, tree)) return false;
  for (int i = 0; i < tree->OperationsCount(); ++i) {
    const TDNOperation& operation = tree->GetOperation(i);
    TOperationResume resume;
    if (TOperationResume::BuildOperationResume(0, operation, operation.SignerAccount(), resume)) {
      // The position in the list stands in for a position in a block. The balance of -1 makes
      // WriteOperationJSON leave that member out, as no account state is consulted here, and the
      // blocksCount of 0 makes its maturation null.
      resume.opblock = i;
      resume.balance = -1;
    } else {
      // An operation that cannot be summarised still takes its slot, so element i of the answer
      // always matches operation i of the list.
      resume = CT_TOperationResume_NUL;
    }
    WriteOperationJSON(resume, 0, result.ObjectAt(i));
  }
  return true;
}

// ---- Hot methods: they read the pending state and hand their operation to the node ----

// The node's operations lock, held for a hot method's whole run: tried once for 4000 ms and
// released on every path.
class TNodeOperationsHold {
 public:
  explicit TNodeOperationsHold(TNode& node) : node_(node) {}
  ~TNodeOperationsHold() {
    // Only a lock that was really taken is released: a hold whose Acquire failed or was never
    // called has nothing to undo.
    if (held_) node_.UnlockNodeOperations();
  }
  // A copy would release the same lock a second time.
  TNodeOperationsHold(const TNodeOperationsHold&) = delete;
  TNodeOperationsHold& operator=(const TNodeOperationsHold&) = delete;

  bool Acquire(TRPCCall& call) {
    std::string errors;
    held_ = node_.TryLockNodeOperations(kNodeLockWaitMs, "Cannot lock node operations", errors);
    if (!held_) return call.Fail(kInternalError, "Cannot lock node operations");
    return true;
  }

 private:
  TNode& node_;
  bool held_ = false;
};

// The pending state's account count and accounts, read under the pool's own lock.
uint32_t PendingAccountsCount(TNode& node) {
  TDNOperationsComp& pool = node.Operations();
  pool.Lock();
  const TDNSafeBoxTransaction* transaction = pool.SafeBoxTransaction();
  // Without a transaction the count is 0, so the callers' test of account >= count refuses every
  // number and they do not go on to PendingAccount, which uses the transaction without a null
  // test.
  const uint32_t count = transaction == nullptr ? 0 : transaction->FreezedSafeBox().AccountsCount();
  pool.Unlock();
  return count;
}

// The caller must have checked the number against PendingAccountsCount. The account is copied
// while the pool is locked, so the result stays usable after the unlock.
TAccount PendingAccount(TNode& node, uint32_t account) {
  TDNOperationsComp& pool = node.Operations();
  pool.Lock();
  try {
    TAccount result = pool.SafeBoxTransaction()->Account(account);
    pool.Unlock();
    return result;
  } catch (...) {
    pool.Unlock();
    throw;
  }
}

// The node and its operations lock; false with the error set when there is no node or the lock
// is not free within 4000 ms.
bool HoldNode(TRPCCall& call, std::unique_ptr<TNodeOperationsHold>& hold) {
  if (call.Node() == nullptr) return call.Fail(kInternalError, "Cannot lock node operations");
  hold = std::make_unique<TNodeOperationsHold>(*call.Node());
  return hold->Acquire(call);
}

// The summary that a hot method answers with: the accepted operation as account sees it, its
// position in the pool and account's pending balance.
void WriteAcceptedOperation(TRPCCall& call, const TDNOperation& operation, uint32_t account) {
  TNode& node = *call.Node();
  TOperationResume resume;
  if (TOperationResume::BuildOperationResume(0, operation, account, resume)) {
    TDNOperationsComp& pool = node.Operations();
    pool.Lock();
    // The operation just accepted is taken to be the last in the pool: with 3 operations its
    // position is 2. This relies on the caller still holding the node's operations lock, so that
    // no other operation has come in since.
    resume.opblock = pool.Count() - 1;
    // Read after acceptance, so the balance already reflects this operation.
    resume.balance = static_cast<int64_t>(pool.SafeBoxTransaction()->Account(account).balance);
    pool.Unlock();
  } else {
    resume = CT_TOperationResume_NUL;
  }
  WriteOperationJSON(resume, 0, call.ResultAsObject());
}

// Hands one operation to the node. Refused: false with error number and refusalPrefix + the
// node's text.
bool AddToNode(TRPCCall& call, TDNOperation& operation, uint32_t account, int32_t refusalNumber,
               const std::string& refusalPrefix) {
  std::string errors;
  if (!call.Node()->AddOperation(nullptr, operation, errors))
    return call.Fail(refusalNumber, refusalPrefix + errors);
  WriteAcceptedOperation(call, operation, account);
  return true;
}

// Hands a list to the node and answers with one object per summary: accepted and refused
// operations alike (known ones have none).
bool AddListToNode(TRPCCall& call, TOperationsHashTree& tree) {
  TOperationsResumeList summaries;
  std::string errors;
  const int32_t accepted = call.Node()->AddOperations(nullptr, tree, &summaries, errors);
  // Only a negative count is a failure of the call. With 0 accepted the method still succeeds, and
  // the reasons stand in the single summaries.
  if (accepted < 0) return call.Fail(kInternalError, errors);
  TDNJSONArray& result = call.ResultAsArray();
  result.Clear();
  for (int i = 0; i < summaries.Count(); ++i)
    WriteOperationJSON(summaries.GetOperationResume(i), 0, result.ObjectAt(i));
  return true;
}

bool SendTo(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  std::unique_ptr<TNodeOperationsHold> hold;
  if (!HoldNode(call, hold)) return false;
  TNode& node = *call.Node();
  const uint32_t count = PendingAccountsCount(node);
  // These two flags only choose the wording. The refusal comes from the number being at or above
  // count: with 500 accounts, 499 passes and 500 does not.
  const bool hasSender = call.HasParam("sender");
  const bool hasTarget = call.HasParam("target");
  const uint32_t sender = call.AccountParam("sender");
  const uint32_t target = call.AccountParam("target");
  if (sender >= count) {
    return call.Fail(kInvalidAccount, hasSender ? "Invalid sender account " + std::to_string(sender)
                                                : std::string("Need sender"));
  }
  if (target >= count) {
    return call.Fail(kInvalidAccount, hasTarget ? "Invalid target account " + std::to_string(target)
                                                : std::string("Need target"));
  }
  // Key and operation number come from the pending state and not from the last block, so a second
  // send made before the next block continues from the number the first one left.
  const TAccount senderAccount = PendingAccount(node, sender);
  const TAccount targetAccount = PendingAccount(node, target);
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeTransaction(
      sender, senderAccount.n_operation, senderAccount.accountInfo.accountKey, target,
      targetAccount.accountInfo.accountKey, static_cast<uint64_t>(call.MoneyParam("amount")),
      static_cast<uint64_t>(call.MoneyParam("fee")), ReadPayload(call), failure);
  if (!operation) return FailWith(call, failure);
  return AddToNode(call, *operation, sender, kInvalidOperation, "Error adding operation: ");
}

bool ChangeKey(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  if (!call.HasParam("account")) return call.Fail(kInvalidAccount, "Need \"account\" param");
  // The key and the account parameters are read before HoldNode, so a bad key is reported without
  // waiting for the node's lock.
  TECDSA_Public newKey;
  if (!ReadKeyOrFail(call, "new_", newKey)) return false;
  const uint32_t account = call.AccountParam("account");
  const uint32_t signer =
      call.HasParam("account_signer") ? call.AccountParam("account_signer") : account;
  std::unique_ptr<TNodeOperationsHold> hold;
  if (!HoldNode(call, hold)) return false;
  TNode& node = *call.Node();
  if (signer >= PendingAccountsCount(node))
    return call.Fail(kInvalidAccount, "Invalid account " + std::to_string(signer));
  const TAccount signerAccount = PendingAccount(node, signer);
  TSigningFailure failure;
  auto operation = SignerOf(call).MakeChangeKey(
      signer, signerAccount.n_operation, signerAccount.accountInfo.accountKey, account, newKey,
      static_cast<uint64_t>(call.MoneyParam("fee")), ReadPayload(call), failure);
  if (!operation) return FailWith(call, failure);
  return AddToNode(call, *operation, signer, kInvalidOperation, "Error adding operation: ");
}

bool ChangeKeys(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  if (!call.HasParam("accounts")) return call.Fail(kInvalidAccount, "Need \"accounts\" param");
  TECDSA_Public newKey;
  if (!ReadKeyOrFail(call, "new_", newKey)) return false;
  std::vector<uint32_t> accounts;
  std::string errors;
  if (!ParseAccountListText(call.TextParam("accounts", std::string()), accounts, errors))
    return call.Fail(kInvalidAccount, "Error in accounts: " + errors);
  // Fee and payload request are read once and used for every account in the list.
  const uint64_t fee = static_cast<uint64_t>(call.MoneyParam("fee"));
  const TPayloadRequest payload = ReadPayload(call);
  std::unique_ptr<TNodeOperationsHold> hold;
  if (!HoldNode(call, hold)) return false;
  TNode& node = *call.Node();
  const uint32_t count = PendingAccountsCount(node);
  const TOperationSigner signer = SignerOf(call);
  TOperationsHashTree tree;
  // Each account signs its own key change with its own pending key and number. The operations
  // gather in a local tree, so one bad account or failed signature ends the call before the node
  // has received any. Once the list is handed over, the node may accept some operations and refuse
  // others.
  for (uint32_t account : accounts) {
    if (account >= count)
      return call.Fail(kInvalidAccount, "Invalid account " + std::to_string(account));
    const TAccount pending = PendingAccount(node, account);
    TSigningFailure failure;
    auto operation =
        signer.MakeChangeKey(account, pending.n_operation, pending.accountInfo.accountKey, account,
                             newKey, fee, payload, failure);
    if (!AddSigned(call, std::move(operation), failure, tree)) return false;
  }
  return AddListToNode(call, tree);
}

// "listaccountforsale", "delistaccountforsale", "changeaccountinfo".
bool SignerAndTarget(TRPCCall& call, TReader reader) {
  std::unique_ptr<TNodeOperationsHold> hold;
  if (!call.HasParam("account_signer"))
    return call.Fail(kInvalidAccount, "Need account_signer param");
  if (!HoldNode(call, hold)) return false;
  TNode& node = *call.Node();
  const uint32_t count = PendingAccountsCount(node);
  // The default of 0 cannot come into play, because the parameter's presence was checked above.
  // The error text below repeats what the client sent, not the converted number.
  const uint32_t signer = call.CardinalParam("account_signer", 0);
  if (signer >= count) {
    return call.Fail(kInvalidAccount,
                     "Invalid account_signer " + call.TextParam("account_signer", ""));
  }
  if (!call.HasParam("account_target"))
    return call.Fail(kInvalidAccount, "Need account_target param");
  const uint32_t target = call.CardinalParam("account_target", 0);
  if (target >= count) {
    return call.Fail(kInvalidAccount,
                     "Invalid account_target " + call.TextParam("account_target", ""));
  }
  const TAccount signerAccount = PendingAccount(node, signer);
  const TAccount targetAccount = PendingAccount(node, target);
  // One signature has to serve for both accounts, so they must share a key in the pending state.
  // Testing it here gives a clear reason before anything is signed.
  if (!TAccountComp::SameAccountKey(signerAccount.accountInfo.accountKey,
                                    targetAccount.accountInfo.accountKey)) {
    return call.Fail(kInvalidAccount,
                     "account_signer and account_target have distinct keys. Cannot sign");
  }
  TOperationsHashTree tree;
  // The reader takes both account numbers from the call again and applies its own signed 32-bit
  // limit. It also makes the wallet check, which this method leaves to it.
  if (!reader(call, tree, signerAccount.accountInfo.accountKey, signerAccount.n_operation))
    return false;
  // The tree started empty and a successful reader adds exactly one operation, so index 0 is the
  // new one. The answer shows the target's view and balance, and a refusal carries the node's text
  // with no prefix.
  return AddToNode(call, tree.GetOperation(0), target, kInternalError, std::string());
}

bool BuyAccount(TRPCCall& call) {
  if (!call.HasParam("buyer_account"))
    return call.Fail(kInvalidAccount, "Need buyer_account param");
  std::unique_ptr<TNodeOperationsHold> hold;
  if (!HoldNode(call, hold)) return false;
  TNode& node = *call.Node();
  const uint32_t buyer = call.CardinalParam("buyer_account", 0);
  if (buyer >= PendingAccountsCount(node))
    return call.Fail(kInvalidAccount, "Invalid account " + call.TextParam("buyer_account", ""));
  // The buyer is the signer, so its pending key and number go to the reader. The answer is also
  // written from the buyer's side, where SignerAndTarget uses the target's.
  const TAccount buyerAccount = PendingAccount(node, buyer);
  TOperationsHashTree tree;
  if (!ReadBuyAccount(call, tree, buyerAccount.accountInfo.accountKey, buyerAccount.n_operation))
    return false;
  return AddToNode(call, tree.GetOperation(0), buyer, kInternalError, std::string());
}

// Needs no wallet, since the operations arrive already signed. The text is decoded before the node
// is looked for, so a malformed list is reported as such even when there is no node.
bool ExecuteOperations(TRPCCall& call) {
  std::unique_ptr<TOperationsHashTree> tree;
  if (!DecodeRawOperations(call, kRawOperationsText, tree)) return false;
  if (call.Node() == nullptr) return call.Fail(kInternalError, "Cannot lock node operations");
  return AddListToNode(call, *tree);
}

}  // namespace

// Each of the four readers is bound twice, once for the hot name and once for the "sign" name, so
// a change to a reader's parameters or checks alters both methods. The lambdas only supply the
// reader; "buyaccount" has its own function because its signer is the buyer.
void RegisterOperationMethods(TRPCContext& context) {
  // The methods read and write operations lists with or without a node.
  RegisterOperationTypes();
  context.RegisterMethod("sendto", SendTo);
  context.RegisterMethod("changekey", ChangeKey);
  context.RegisterMethod("changekeys", ChangeKeys);
  context.RegisterMethod("listaccountforsale",
                         [](TRPCCall& call) { return SignerAndTarget(call, ReadListForSale); });
  context.RegisterMethod("delistaccountforsale",
                         [](TRPCCall& call) { return SignerAndTarget(call, ReadDelist); });
  context.RegisterMethod("changeaccountinfo",
                         [](TRPCCall& call) { return SignerAndTarget(call, ReadChangeInfo); });
  context.RegisterMethod("buyaccount", BuyAccount);
  context.RegisterMethod("executeoperations", ExecuteOperations);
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

/*
 * Answers read-only JSON-RPC queries by turning the state of the node, the wallet and the network
 * layer into JSON. A handler checks its parameters against the current counts, reads the data and
 * writes it to the call's reply; it returns true with a result set, or false once Fail has
 * recorded the error. Account data comes from the pending pool's view through PendingAccount,
 * which locks the pool for one account, while stored blocks are loaded into local objects. Wallet
 * queries copy the key index first and work on the copy. A reply built from several reads can
 * therefore span a change of the chain or the pool.
 */
#include "rpc/URPCQueryMethods.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperation.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UOrderedLists.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UTCPIP.h"
#include "rpc/URPCContext.h"
#include "rpc/URPCObjects.h"

namespace {

// Used three ways in GetBlocks: it cuts "last" down (5000 becomes 1000), it is the largest "max"
// that is honoured, and it stops the writing loop when a start/end range is wider.
constexpr uint32_t kMaxBlocksPerCall = 1000;

// Replaces the reply's "result" with one scalar. Handlers that answer with an object or a list use
// ResultAsObject or ResultAsArray instead.
void SetResult(TRPCCall& call, TDNJSONScalar value) {
  call.Reply().ValueByName("result").SetValue(std::move(value));
}

// The node of a call; a call without one (the server shutting down) fails.
TNode* NodeOrFail(TRPCCall& call) {
  // Fail has already recorded the error when null comes back, so a caller only has to return false
  // and must not touch the node.
  TNode* node = call.Node();
  if (node == nullptr) call.Fail(rpc_errors::kInternalError, "No node");
  return node;
}

// The account as the pending pool sees it; the caller has checked the number.
TAccount PendingAccountLocked(TNode& node, uint32_t account) {
  // The pool's lock must be held here, since the transaction belongs to the pool. Without a
  // transaction the account is taken from the safe box, that is, without any pending changes.
  const TDNSafeBoxTransaction* transaction = node.Operations().SafeBoxTransaction();
  return transaction != nullptr ? transaction->Account(account)
                                : node.Bank().SafeBox().Account(account);
}

// Returns a copy, so the lock is released before the caller writes JSON. Code that already holds
// the pool's lock calls PendingAccountLocked directly.
TAccount PendingAccount(TNode& node, uint32_t account) {
  TBlockLock read(node.Operations());
  return PendingAccountLocked(node, account);
}

uint32_t AccountsCount(TNode& node) {
  return node.Bank().SafeBox().AccountsCount();
}

uint32_t BlocksCount(TNode& node) {
  return node.Bank().BlocksCount();
}

// ---- Accounts ----

bool GetAccount(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  const uint32_t account = call.AccountParam("account");
  // MaxAccountNumber stands for a parameter that gave no account. It is tested before the range
  // check so that the caller is told the parameter is needed rather than that an account was not
  // found.
  if (account == MaxAccountNumber)
    return call.Fail(rpc_errors::kInvalidAccount, "Need \"account\" param");
  // Numbers run from 0 to the count less one, so with 500 accounts 499 is the last that passes.
  // PendingAccountLocked relies on this check and does none itself.
  if (account >= AccountsCount(*node)) {
    return call.Fail(rpc_errors::kInvalidAccount, "Account not found: " + std::to_string(account));
  }
  WriteAccountJSON(PendingAccount(*node, account), call.ResultAsObject());
  return true;
}

// Changes only the letters A to Z and does not depend on the locale; bytes outside that range,
// such as those of UTF-8 sequences, pass unchanged.
std::string LowerCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Searches in one of two ways. A name leads to at most one account by direct lookup, and "start",
// "status" and the key then play no part. Without a name the accounts are scanned upwards from
// "start" until "max" matches are written or the accounts run out, so a narrow filter can read the
// whole range.
bool FindAccounts(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  const std::string name = LowerCaseAscii(call.TextParam("name", std::string()));
  const int32_t type = call.IntegerParam("type", -1);
  const int32_t start = call.IntegerParam("start", 0);
  const int32_t max = call.IntegerParam("max", 100);
  const uint8_t status = static_cast<uint8_t>(call.IntegerParam("status", 1) & 0xFF);
  TECDSA_Public key;
  std::string keyErrors;
  // The key is optional here, so a failed read just leaves the key filter off and its error text
  // is not reported.
  const bool hasKey = call.ReadKeyParam("", key, keyErrors);
  std::string errors;
  if (!name.empty() && !TDNSafeBox::ValidAccountName(TRawBytes(name), errors))
    return call.Fail(rpc_errors::kInvalidAccountName, errors);
  if (max <= 0)
    return call.Fail(rpc_errors::kInvalidData, "\"max\" param must be greater than zero");

  // Made before the search so that a search without matches still answers with an empty array.
  TDNJSONArray& result = call.ResultAsArray();
  const auto typeMatches = [type](const TAccount& account) {
    return type == -1 || static_cast<int32_t>(account.account_type) == type;
  };
  if (!name.empty()) {
    // The lookup gives a negative number for an unknown name. The number comes from the safe box,
    // but the account written is the pending one, and a "type" filter can still leave it out.
    const int32_t found = node->Bank().SafeBox().AccountNumberOfName(TRawBytes(name));
    if (found >= 0) {
      const TAccount account = PendingAccount(*node, static_cast<uint32_t>(found));
      if (typeMatches(account)) WriteAccountJSON(account, result.ObjectAt(result.Count()));
    }
    return true;
  }
  // The filters are not combined: status 2 selects accounts for sale and ignores key and type, a
  // key comes next and ignores the type, and the type counts only when neither applies.
  const auto keep = [&](const TAccount& account) {
    if (status == 2) return account.accountInfo.state == TAccountState::as_ForSale;
    if (hasKey) return TAccountComp::SameAccountKey(account.accountInfo.accountKey, key);
    return typeMatches(account);
  };
  const uint32_t count = AccountsCount(*node);
  // The limit counts matches, not accounts looked at. A negative start turns into a very large
  // unsigned number, for example -1 into 4294967295, so the loop ends at once with an empty list.
  for (uint32_t i = static_cast<uint32_t>(start); i < count && result.Count() < max; ++i) {
    const TAccount account = PendingAccount(*node, i);
    if (keep(account)) WriteAccountJSON(account, result.ObjectAt(result.Count()));
  }
  return true;
}

// ---- The wallet's accounts ----

// One key of the wallet's ordered account index with its account numbers, ascending.
struct TKeyAccounts {
  TECDSA_Public key;
  std::vector<uint32_t> accounts;
};

// A copy of the wallet's ordered account index, taken under the account state's lock so that
// no account is read while it is held.
std::vector<TKeyAccounts> WalletIndex(TWalletKeysExt* wallet) {
  // A missing wallet, safe box or key list gives an empty index instead of an error. List queries
  // then answer with nothing, and a query for a given key fails as not found.
  std::vector<TKeyAccounts> index;
  if (wallet == nullptr) return index;
  TDNSafeBox* safeBox = wallet->GetSafeBox();
  if (safeBox == nullptr) return index;
  // The wallet's index is read under the account state's lock.
  TSafeBoxLock read(*safeBox);
  const TOrderedAccountKeysList* list = wallet->AccountsKeyList();
  if (list == nullptr) return index;
  for (int i = 0; i < list->Count(); ++i) {
    // Key and numbers are copied into the entry because the references into the wallet's list may
    // be used only while the lock is held.
    TKeyAccounts entry{list->AccountKey(i), {}};
    const TOrderedCardinalList& numbers = list->AccountKeyList(i);
    for (int j = 0; j < numbers.Count(); ++j) entry.accounts.push_back(numbers.Get(j));
    index.push_back(std::move(entry));
  }
  return index;
}

// Must be asked before ReadKeyParam runs on the same call, because reading a parameter can add it
// to the request and it would then look present.
bool HasKeyParams(const TRPCCall& call) {
  return call.HasParam("enc_pubkey") || call.HasParam("b58_pubkey");
}

// The accounts of the key given as parameter; false with 1005 or 1010.
bool KeyAccountsParam(TRPCCall& call, const std::vector<TKeyAccounts>& index,
                      const TKeyAccounts*& found) {
  TECDSA_Public key;
  std::string errors;
  if (!call.ReadKeyParam("", key, errors)) return call.Fail(rpc_errors::kInvalidPubKey, errors);
  const auto entry = std::find_if(index.begin(), index.end(), [&key](const TKeyAccounts& e) {
    return TAccountComp::SameAccountKey(e.key, key);
  });
  if (entry == index.end())
    return call.Fail(rpc_errors::kNotFound, "Public key not found in wallet");
  // The pointer leads into the caller's index, so that vector must outlive its use and must not be
  // changed meanwhile.
  found = &*entry;
  return true;
}

// Lists the wallet's accounts page by page, either across all keys in index order or for the one
// key given. In both cases "start" is a position in that sequence, not an account number, and a
// "max" of zero or less means no limit.
bool GetWalletAccounts(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  // Presence first: reading the key would create the members.
  const bool withKey = HasKeyParams(call);
  const std::vector<TKeyAccounts> index = WalletIndex(call.WalletKeys());
  const TKeyAccounts* keyAccounts = nullptr;
  if (withKey && !KeyAccountsParam(call, index, keyAccounts)) return false;
  const int64_t max = call.IntegerParam("max", 100);
  const int64_t start = call.IntegerParam("start", 0);
  TDNJSONArray& result = call.ResultAsArray();
  const auto add = [&](uint32_t account) {
    WriteAccountJSON(PendingAccount(*node, account), result.ObjectAt(result.Count()));
  };
  if (!withKey) {
    // The counter runs on across keys, so a page may begin in one key's accounts and end in
    // another's. With start 1 and max 2, position 0 is skipped, 1 and 2 are written, and the
    // counter reaching 3 ends the call.
    int64_t c = 0;
    for (const TKeyAccounts& entry : index) {
      for (const uint32_t account : entry.accounts) {
        if (c >= start) add(account);
        ++c;
        if (max > 0 && c >= start + max) return true;
      }
    }
    return true;
  }
  for (size_t i = 0; i < keyAccounts->accounts.size(); ++i) {
    const int64_t position = static_cast<int64_t>(i);
    if (position >= start) add(keyAccounts->accounts[i]);
    // The same page rule as above with the end tested after the entry: for start 1 and max 2 the
    // loop breaks at position 2, since 2 + 1 reaches 3. The sums are 64-bit, so large parameters
    // do not overflow.
    if (max > 0 && position + 1 >= start + max) break;
  }
  return true;
}

// Needs no node, because the counts come from the copied index alone and no account is read.
bool GetWalletAccountsCount(TRPCCall& call) {
  const bool withKey = HasKeyParams(call);
  const std::vector<TKeyAccounts> index = WalletIndex(call.WalletKeys());
  if (withKey) {
    const TKeyAccounts* keyAccounts = nullptr;
    if (!KeyAccountsParam(call, index, keyAccounts)) return false;
    SetResult(call, static_cast<int32_t>(keyAccounts->accounts.size()));
    return true;
  }
  uint32_t total = 0;
  for (const TKeyAccounts& entry : index) total += static_cast<uint32_t>(entry.accounts.size());
  SetResult(call, total);
  return true;
}

bool GetWalletCoins(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  const bool withKey = HasKeyParams(call);
  const std::vector<TKeyAccounts> index = WalletIndex(call.WalletKeys());
  std::vector<uint32_t> accounts;
  if (withKey) {
    const TKeyAccounts* keyAccounts = nullptr;
    if (!KeyAccountsParam(call, index, keyAccounts)) return false;
    accounts = keyAccounts->accounts;
  } else {
    for (const TKeyAccounts& entry : index)
      accounts.insert(accounts.end(), entry.accounts.begin(), entry.accounts.end());
  }
  // Balances are added as integers and converted once at the end, so no conversion of a single
  // account enters the total. Each balance is read under its own lock, so the sum is not a
  // snapshot of one moment.
  int64_t money = 0;
  for (const uint32_t account : accounts)
    money += static_cast<int64_t>(PendingAccount(*node, account).balance);
  SetResult(call, MoneyToCoins(money));
  return true;
}

bool GetWalletPubKeys(TRPCCall& call) {
  const int64_t max = call.IntegerParam("max", 100);
  const int64_t start = call.IntegerParam("start", 0);
  // The array is created before the wallet is tested, so a call without a wallet succeeds with an
  // empty list.
  TDNJSONArray& result = call.ResultAsArray();
  TWalletKeysExt* wallet = call.WalletKeys();
  if (wallet == nullptr) return true;
  const std::vector<TWalletKey> keys = wallet->GetKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const int64_t position = static_cast<int64_t>(i);
    if (position >= start) {
      TDNJSONObject& item = result.ObjectAt(result.Count());
      item.ValueByName("name").SetValue(std::string(keys[i].Name));
      // Tells whether the entry has an encrypted private key stored. It does not tell whether the
      // wallet is unlocked at the moment.
      item.ValueByName("can_use").SetValue(!keys[i].EncryptedKey.empty());
      WritePublicKeyJSON(keys[i].AccountKey, item);
    }
    if (max > 0 && position + 1 >= start + max) break;
  }
  return true;
}

// Finds the key through the account index and not through GetKeys, and answers with the index's
// own copy of it.
bool GetWalletPubKey(TRPCCall& call) {
  const std::vector<TKeyAccounts> index = WalletIndex(call.WalletKeys());
  const TKeyAccounts* keyAccounts = nullptr;
  if (!KeyAccountsParam(call, index, keyAccounts)) return false;
  WritePublicKeyJSON(keyAccounts->key, call.ResultAsObject());
  return true;
}

// ---- Blocks ----

// The block number parameter "block", checked against the chain; false with 1003.
bool ExistingBlockParam(TRPCCall& call, TNode& node, uint32_t& block) {
  // The output is written even when the check fails, so it may be used only after a true return.
  block = call.BlockParam("block");
  if (block == MaxBlockNumber) return call.Fail(rpc_errors::kInvalidBlock, "Need block param");
  if (block >= BlocksCount(node))
    return call.Fail(rpc_errors::kInvalidBlock, "Block not found: " + std::to_string(block));
  return true;
}

// Passes on the number and text that WriteBlockJSON reports. The target may be the whole result or
// one item of a list that is being built.
bool WriteBlock(TRPCCall& call, TNode& node, uint32_t block, TDNJSONObject& target) {
  int32_t errorNumber = 0;
  std::string errorText;
  if (WriteBlockJSON(node.Bank().SafeBox(), block, std::nullopt, target, errorNumber, errorText))
    return true;
  return call.Fail(errorNumber, errorText);
}

bool GetBlock(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  uint32_t block = 0;
  if (!ExistingBlockParam(call, *node, block)) return false;
  return WriteBlock(call, *node, block, call.ResultAsObject());
}

bool GetBlocks(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  const uint32_t n = BlocksCount(*node);
  uint32_t last = call.CardinalParam("last", 0);
  uint32_t start = MaxBlockNumber;
  uint32_t end = MaxBlockNumber;
  // A positive "last" takes precedence over "start", "end" and "max". With 100 blocks and last 10
  // the range is 90 to 99; with last 200 it starts at 0, because the subtraction would wrap below
  // zero.
  if (last > 0) {
    last = std::min(last, kMaxBlocksPerCall);
    end = n - 1;
    start = n < last ? 0 : n - last;
  } else {
    start = call.BlockParam("start");
    end = call.BlockParam("end");
    const int32_t max = call.IntegerParam("max", 0);
    // The sign is tested before the cast, as a negative "max" would become a huge unsigned number.
    // A "max" outside 1 to 1000 is ignored and the "end" parameter stands.
    if (start < n && max > 0 && static_cast<uint32_t>(max) <= kMaxBlocksPerCall) {
      const uint32_t reach = start + static_cast<uint32_t>(max);
      end = reach < n ? reach : n - 1;
    }
  }
  if (start < n && start <= end && end < n) {
    TDNJSONArray& result = call.ResultAsArray();
    // Blocks are written from the highest down, so a range that is too wide loses its oldest
    // blocks: 0 to 4999 gives 4999 down to 4000.
    for (uint32_t block = end; block >= start && result.Count() < int(kMaxBlocksPerCall); --block) {
      if (!WriteBlock(call, *node, block, result.ObjectAt(result.Count()))) return false;
      // Block 0 must end the loop here. With a start of 0 the loop condition holds for every
      // unsigned number, and the decrement would wrap to the highest one.
      if (block == 0) break;
    }
    return true;
  }
  if (start > end) return call.Fail(rpc_errors::kInvalidBlock, "Block start > block end");
  if (start == MaxBlockNumber || end == MaxBlockNumber) {
    return call.Fail(rpc_errors::kInvalidBlock,
                     "Need param \"last\" or \"start\" and \"end\"/\"max\"");
  }
  if (end >= n) {
    return call.Fail(rpc_errors::kInvalidBlock,
                     "Block higher or equal to getblockccount: " + std::to_string(end));
  }
  return call.Fail(rpc_errors::kInvalidBlock, "Block not found: " + std::to_string(start));
}

bool GetBlockCount(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  SetResult(call, BlocksCount(*node));
  return true;
}

// A stored block's operation as its signer sees it, at its position with the block's time and
// no balance; false when the summary cannot be built.
bool StoredOperationResume(const TDNOperationsComp& block, int index, TOperationResume& resume) {
  const TDNOperation& operation = block.GetOperation(index);
  // Reads the operation from its signer's side, so for an operation that touches several accounts
  // the summary is the signer's and not that of the others.
  if (!TOperationResume::BuildOperationResume(block.OperationBlock().block, operation,
                                              operation.SignerAccount(), resume))
    return false;
  resume.opblock = index;
  resume.time = block.OperationBlock().timestamp;
  resume.balance = -1;
  return true;
}

bool LoadStoredBlock(TRPCCall& call, TNode& node, uint32_t number, TDNOperationsComp& block) {
  if (node.Bank().LoadBlock(block, number)) return true;
  return call.Fail(rpc_errors::kInternalError, "Cannot load Block: " + std::to_string(number));
}

bool GetBlockOperation(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  uint32_t number = 0;
  if (!ExistingBlockParam(call, *node, number)) return false;
  const int32_t opblock = call.IntegerParam("opblock", 0);
  // A local object receives the stored block, so the pending pool is left alone and its lock is
  // not needed.
  TDNOperationsComp block(nullptr);
  if (!LoadStoredBlock(call, *node, number, block)) return false;
  // Can be tested only after loading, since the number of operations is known from the block
  // itself. Positions start at 0, so a block without operations rejects each one.
  if (opblock < 0 || opblock >= block.Count()) {
    return call.Fail(rpc_errors::kInvalidOperation,
                     "Block/Operation not found: " + std::to_string(number) + "/" +
                         std::to_string(opblock) +
                         " BlockOperations:" + std::to_string(block.Count()));
  }
  TOperationResume resume;
  if (!StoredOperationResume(block, opblock, resume)) {
    // A success needs a result: an operation without a summary answers null.
    SetResult(call, nullptr);
    return true;
  }
  WriteOperationJSON(resume, BlocksCount(*node), call.ResultAsObject());
  return true;
}

bool GetBlockOperations(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  uint32_t number = 0;
  if (!ExistingBlockParam(call, *node, number)) return false;
  const int64_t max = call.IntegerParam("max", 100);
  const int64_t start = call.IntegerParam("start", 0);
  TDNOperationsComp block(nullptr);
  if (!LoadStoredBlock(call, *node, number, block)) return false;
  const uint32_t blocksCount = BlocksCount(*node);
  TDNJSONArray& result = call.ResultAsArray();
  for (int i = 0; i < block.Count(); ++i) {
    TOperationResume resume;
    // An operation without a summary is left out but still uses up its position, so a page can
    // hold fewer than "max" items although more follow.
    if (i >= start && StoredOperationResume(block, i, resume))
      WriteOperationJSON(resume, blocksCount, result.ObjectAt(result.Count()));
    if (max > 0 && i + 1 >= start + max) break;
  }
  return true;
}

// ---- Operations of an account, of the pending pool, one by its hash ----

bool GetAccountOperations(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  const uint32_t account = call.AccountParam("account");
  if (account == MaxAccountNumber)
    return call.Fail(rpc_errors::kInvalidAccount, "Need account param");
  if (account >= AccountsCount(*node)) {
    return call.Fail(rpc_errors::kInvalidAccount, "Account not found: " + std::to_string(account));
  }
  // Presence first: reading "depth" would create it.
  const int32_t depth =
      call.HasParam("depth") ? call.IntegerParam("depth", 100) : call.IntegerParam("deep", 100);
  const int32_t max = call.IntegerParam("max", 100);
  int32_t start = call.IntegerParam("start", 0);
  // Rejecting a "max" below 1 also ensures that the last position computed further down is not
  // before the start.
  if (start < -1 || max <= 0)
    return call.Fail(rpc_errors::kInvalidData, "Invalid start or max value");

  std::vector<TOperationResume> kept;
  int32_t i = 0;
  if (start == -1) {
    // One read of the pool: the account's operations, their summaries and its balance.
    TDNOperationsComp& pool = node->Operations();
    TBlockLock read(pool);
    std::vector<int> positions;
    pool.OperationsHashTree().FindOperationsOfAccount(account, positions);
    // Uses the variant that expects the lock to be held already. This one balance is given to each
    // pending summary, as it is the account's balance after the whole pool and not after the
    // single operation.
    const int64_t balance = static_cast<int64_t>(PendingAccountLocked(*node, account).balance);
    // Walks the found positions backwards, so the last one found comes first in the answer.
    for (int found = static_cast<int>(positions.size()) - 1; found >= 0; --found) {
      TOperationResume resume;
      if (!TOperationResume::BuildOperationResume(0, pool.GetOperation(positions[found]), account,
                                                  resume))
        continue;
      resume.block = pool.OperationBlock().block;
      resume.opblock = found;
      resume.balance = balance;
      if (i < max) kept.push_back(std::move(resume));
      ++i;
    }
  }
  // The history is read only if the pending operations did not fill the limit, and by now the
  // pool's lock has been released. The -1 that asked for pending operations becomes 0, the first
  // history position.
  if (i < max) {
    start = std::max(start, 0);
    // The last position in 64 bits: start + max - 1 may pass the 32-bit range.
    const int64_t last = std::min<int64_t>(int64_t{start} + max - 1, INT32_MAX);
    TOperationsResumeList history;
    node->AccountOperationsHistory(history, account, depth, start, static_cast<int32_t>(last));
    for (int h = 0; h < history.Count(); ++h) kept.push_back(history.GetOperationResume(h));
  }
  const uint32_t blocksCount = BlocksCount(*node);
  TDNJSONArray& result = call.ResultAsArray();
  for (const TOperationResume& resume : kept)
    WriteOperationJSON(resume, blocksCount, result.ObjectAt(result.Count()));
  return true;
}

// The pool's operation at index as its signer sees it, read under the pool's lock; false when
// the pool no longer holds it or no summary can be built.
bool PendingOperationResume(TNode& node, int index, TOperationResume& resume) {
  TDNOperationsComp& pool = node.Operations();
  TBlockLock read(pool);
  // The index comes from a count taken under an earlier lock, so it has to be tested again. The
  // operation is a reference into the pool and may be used only inside this function.
  if (index >= pool.Count()) return false;
  const TDNOperation& operation = pool.GetOperation(index);
  const uint32_t signer = operation.SignerAccount();
  if (!TOperationResume::BuildOperationResume(0, operation, signer, resume)) return false;
  resume.opblock = index;
  resume.balance = static_cast<int64_t>(PendingAccountLocked(node, signer).balance);
  return true;
}

bool GetPendings(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  int count = 0;
  {
    // The lock covers just the count. Operations that join the pool later are not listed, and if
    // the pool shrinks below an index before it is read, the whole call fails instead of giving a
    // partial list.
    TBlockLock read(node->Operations());
    count = node->Operations().Count();
  }
  const uint32_t blocksCount = BlocksCount(*node);
  TDNJSONArray& result = call.ResultAsArray();
  for (int index = count - 1; index >= 0; --index) {
    TOperationResume resume;
    if (!PendingOperationResume(*node, index, resume))
      return call.Fail(rpc_errors::kInternalError, "Error converting data");
    WriteOperationJSON(resume, blocksCount, result.ObjectAt(result.Count()));
  }
  return true;
}

bool FindOperationMethod(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  // The text is kept beside the decoded bytes only to quote it in the error messages. An absent
  // and an undecodable hash both arrive as empty bytes and get the same answer.
  const std::string text = call.TextParam("ophash", std::string());
  const TRawBytes hash = call.BytesParam("ophash");
  if (hash.empty()) {
    return call.Fail(rpc_errors::kNotFound,
                     "param ophash not found or invalid value \"" + text + "\"");
  }
  TDNOperationsComp block(nullptr);
  uint32_t number = 0;
  int32_t position = -1;
  // The position is checked against the block's count as well as the search result, because
  // GetOperation below needs a valid index.
  if (!node->FindOperation(block, hash, number, position) || position < 0 ||
      position >= block.Count())
    return call.Fail(rpc_errors::kNotFound, "ophash not found: \"" + text + "\"");
  const TDNOperation& operation = block.GetOperation(position);
  TOperationResume resume;
  if (!TOperationResume::BuildOperationResume(number, operation, operation.SignerAccount(), resume))
    return call.Fail(rpc_errors::kInternalError, "Error 20161026-1");
  resume.opblock = position;
  resume.time = block.OperationBlock().timestamp;
  resume.balance = -1;
  WriteOperationJSON(resume, BlocksCount(*node), call.ResultAsObject());
  return true;
}

// ---- The node ----

void Put(TDNJSONObject& target, const std::string& name, TDNJSONScalar value) {
  target.ValueByName(name).SetValue(std::move(value));
}

// The names take the caller's side: "clients" are incoming connections, "servers" the outgoing
// ones that answered, and "servers_t" all outgoing ones. The "t" members are the running totals
// that the statistics keep.
void WriteNetStatistics(const TNetStatistics& statistics, TDNJSONObject& target) {
  Put(target, "active", statistics.ActiveCount);
  Put(target, "clients", statistics.IncomingCount);
  Put(target, "servers", statistics.AnsweredOutgoingCount);
  Put(target, "servers_t", statistics.OutgoingCount);
  Put(target, "total", statistics.TotalCount);
  Put(target, "tclients", statistics.TotalIncomingCount);
  Put(target, "tservers", statistics.TotalOutgoingCount);
  Put(target, "breceived", statistics.BytesIn);
  Put(target, "bsend", statistics.BytesOut);
}

bool NodeStatus(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  TNetData& netData = *node->NetData();
  // Read once, so the test for active connections and the "netstats" member show the same figures.
  const TNetStatistics statistics = netData.NetStatistics();
  TDNJSONObject& result = call.ResultAsObject();
  // Starts as false and turns true only if the node reports ready and has at least one active
  // connection. "status_s" is written in that case alone; otherwise "ready_s" tells the reason.
  Put(result, "ready", false);
  std::string reason;
  const bool ready = node->IsReady(reason);
  Put(result, "ready_s", reason);
  if (ready) {
    if (statistics.ActiveCount > 0) {
      Put(result, "ready", true);
      // The first condition that holds decides, so a node that is both discovering servers and
      // fetching a blockchain reports the discovery.
      const char* status = netData.IsDiscoveringServers()               ? "Discovering servers"
                           : netData.IsGettingNewBlockChainFromClient() ? "Obtaining new blockchain"
                                                                        : "Running";
      Put(result, "status_s", status);
    } else {
      Put(result, "ready_s", "Alone in the world...");
    }
  }
  Put(result, "port", node->NetServer().Port());
  const TWalletKeysExt* wallet = call.WalletKeys();
  // No wallet counts as locked, and testing for it first keeps the null pointer from being used.
  Put(result, "locked", wallet == nullptr || !wallet->IsValidPassword());
  Put(result, "timestamp", static_cast<int32_t>(UnivDateTimeToUnix()));
  Put(result, "version", AppVersionText);
  TDNJSONObject& protocol = result.ObjectByName("netprotocol");
  Put(protocol, "ver", NetProtocolVersion);
  Put(protocol, "ver_a", NetProtocolAvailable);
  // Block count, safe box hash and proof of work come from one snapshot, so they belong together
  // even if a block arrives during the call.
  const auto snapshot = node->Bank().Snapshot();
  Put(result, "blocks", snapshot->blocksCount);
  Put(result, "sbh", TCrypto::ToHexaString(snapshot->lastOperationBlock.initial_safe_box_hash));
  Put(result, "pow", TCrypto::ToHexaString(snapshot->lastOperationBlock.proof_of_work));
  WriteNetStatistics(statistics, result.ObjectByName("netstats"));
  TNodeServerAddressArray servers;
  netData.GetNodeServersAddresses(servers, true, 20);
  // The member is left out altogether when no server is known, so a client must not expect an
  // empty array.
  if (!servers.empty()) {
    TDNJSONArray& list = result.ArrayByName("nodeservers");
    for (const TNodeServerAddress& server : servers) {
      TDNJSONObject& item = list.ObjectAt(list.Count());
      Put(item, "ip", server.Ip);
      Put(item, "port", server.Port);
      Put(item, "lastcon", server.LastSeen);
      Put(item, "attempts", server.FailedAttempts);
    }
  }
  return true;
}

bool GetConnections(TRPCCall& call) {
  TNode* node = NodeOrFail(call);
  if (node == nullptr) return false;
  // The list is copied under its lock and written after: reading a link's TCP client inside the
  // list lock would take a link's lock inside a list lock.
  const std::vector<std::shared_ptr<TNetConnection>> connections = node->NetData()->Connections();
  TDNJSONArray& result = call.ResultAsArray();
  // One clock reading serves all rows, so their ages in seconds can be compared with each other.
  const int64_t now = DateTimeToUnixSeconds(NowLocalDateTime());
  for (const std::shared_ptr<TNetConnection>& connection : connections) {
    TDNJSONObject& item = result.ObjectAt(result.Count());
    // True when this node opened the connection, that is, when the peer is the server side.
    Put(item, "server", !connection->IsIncoming());
    const std::shared_ptr<TBufferedNetTcpIpClient> client = connection->TcpIpClient();
    Put(item, "ip", client->RemoteHost());
    Put(item, "port", client->RemotePort());
    Put(item, "secs", now - int64_t{DateTimeToUnixSeconds(connection->CreatedAt())});
    Put(item, "sent", client->BytesSent());
    Put(item, "recv", client->BytesReceived());
    Put(item, "appver", connection->PeerVersionText());
    const TNetProtocolVersion protocol = connection->PeerProtocol();
    Put(item, "netver", protocol.protocol_version);
    Put(item, "netver_a", protocol.protocol_available);
    Put(item, "timediff", connection->ClockOffset());
  }
  return true;
}

}  // namespace

// The bound names are what clients send, so changing one breaks them. A new handler must keep the
// same contract: set a result and return true, or return the false that comes with a recorded
// Fail.
void RegisterQueryMethods(TRPCContext& context) {
  context.RegisterMethod("getaccount", GetAccount);
  context.RegisterMethod("findaccounts", FindAccounts);
  context.RegisterMethod("getwalletaccounts", GetWalletAccounts);
  context.RegisterMethod("getwalletaccountscount", GetWalletAccountsCount);
  context.RegisterMethod("getwalletcoins", GetWalletCoins);
  context.RegisterMethod("getwalletpubkeys", GetWalletPubKeys);
  context.RegisterMethod("getwalletpubkey", GetWalletPubKey);
  context.RegisterMethod("getblock", GetBlock);
  context.RegisterMethod("getblocks", GetBlocks);
  context.RegisterMethod("getblockcount", GetBlockCount);
  context.RegisterMethod("getblockoperation", GetBlockOperation);
  context.RegisterMethod("getblockoperations", GetBlockOperations);
  context.RegisterMethod("getaccountoperations", GetAccountOperations);
  context.RegisterMethod("getpendings", GetPendings);
  context.RegisterMethod("findoperation", FindOperationMethod);
  context.RegisterMethod("nodestatus", NodeStatus);
  context.RegisterMethod("getconnections", GetConnections);
}

/*
 * Stages the account changes of one block as private copies over a shared account state, then
 * writes them back together. A lookup prefers the staged copy and falls back to the state, so
 * later operations in the block see the results of earlier ones. Transfers and purchases, like the
 * commit, first compare the state's hash with the one remembered at the last reset. Fees leave the
 * staged balances and gather in a running total, which the commit compares with what the new
 * block's first account received. Resetting drops the copies and name lists and takes a fresh hash
 * and balance, so it must follow any change of the state.
 */
#include "core/USafeBoxTransaction.h"

#include <algorithm>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"

namespace {

constexpr char kIntegrityError[] = "Invalid integrity in accounts transaction";

// The updated-block rule: a copy changed in the block being built remembers the block of its
// previous change.
void MoveUpdatedBlock(TAccount& account, uint32_t blocksCount) {
  // A second change in the same block must not shift the history again. With blocksCount 120 and
  // updated_block 90, the first call leaves previous 90 and updated 120; without this return, a
  // second call would overwrite the 90 with 120.
  if (account.updated_block == blocksCount) return;
  account.previous_updated_block = account.updated_block;
  account.updated_block = blocksCount;
}

// The given n_operation is the one that follows the account's counter. Counted in 64 bits: a
// counter at its 32-bit end has no successor and does not start again at 0.
bool IsNextOperation(uint32_t counter, uint32_t given) {
  return uint64_t{counter} + 1 == given;
}

// a + b > limit without wrapping around.
bool SumAbove(uint64_t a, uint64_t b, uint64_t limit) {
  // The subtraction runs only when a <= limit, so it cannot go below zero. For a 5, b 3 and limit
  // 7, the room left is 2 and 3 > 2 gives true.
  return a > limit || b > limit - a;
}

std::string Quoted(const TRawBytes& name) {
  return "\"" + name + "\"";
}

void LogError(const std::string& text) {
  TLog::BroadcastLog(TLogType::lterror, TDNSafeBoxTransaction::kClassName, text);
}

}  // namespace

TDNSafeBoxTransaction::TDNSafeBoxTransaction(TDNSafeBox& safeBox) : safeBox_(safeBox) {
  ResetChanges();
}

// ---- Reading ----

size_t TDNSafeBoxTransaction::LowerBound(uint32_t account) const {
  // Binary search over copies kept in ascending account number. With copies of 3, 7 and 9, account
  // 7 gives index 1, 8 gives 2 and 10 gives 3, which is the end.
  auto it = std::lower_bound(accounts_.begin(), accounts_.end(), account,
                             [](const std::unique_ptr<TAccount>& copy, uint32_t number) {
                               return copy->account < number;
                             });
  return static_cast<size_t>(it - accounts_.begin());
}

const TAccount* TDNSafeBoxTransaction::FindCopy(uint32_t account) const {
  const size_t index = LowerBound(account);
  // The index is also given for an absent account, as its insertion place, so both the bound and
  // the number must be tested before the copy is used.
  if (index < accounts_.size() && accounts_[index]->account == account) {
    return accounts_[index].get();
  }
  return nullptr;
}

TAccount TDNSafeBoxTransaction::Account(uint32_t account) const {
  // The result is a value, so changing it stages nothing; changes have to go through
  // ModifiableAccount.
  if (const TAccount* copy = FindCopy(account)) return *copy;
  return safeBox_.Account(account);
}

TAccount& TDNSafeBoxTransaction::ModifiableAccount(uint32_t account) {
  const size_t index = LowerBound(account);
  if (index < accounts_.size() && accounts_[index]->account == account) return *accounts_[index];
  // The state's account is read before the list is touched, so an exception for an unknown number
  // leaves the staged copies as they were.
  auto copy = std::make_unique<TAccount>(safeBox_.Account(account));
  TAccount& result = *copy;
  // Inserting at the index found above keeps the ascending order that the binary search and the
  // commit list rely on.
  accounts_.insert(accounts_.begin() + static_cast<std::ptrdiff_t>(index), std::move(copy));
  return result;
}

const TAccount& TDNSafeBoxTransaction::ModifiedAccount(int index) const {
  // The checked access throws std::out_of_range for an index past the end, and also for a negative
  // one, which becomes a huge size_t.
  return *accounts_.at(static_cast<size_t>(index));
}

bool TDNSafeBoxTransaction::CheckIntegrity() const {
  return oldSafeBoxHash_ == safeBox_.SafeBoxHash();
}

void TDNSafeBoxTransaction::CollectFee(uint64_t fee) {
  // The arithmetic is done unsigned because signed overflow is undefined. A fee of 3 turns a total
  // balance of 1000 into 997 and adds 3 to the fees, so the sum of both totals stays the same.
  totalBalance_ = static_cast<int64_t>(static_cast<uint64_t>(totalBalance_) - fee);
  totalFee_ = static_cast<int64_t>(static_cast<uint64_t>(totalFee_) + fee);
}

// ---- Transfer ----

bool TDNSafeBoxTransaction::TransferAmount(uint32_t sender, uint32_t target, uint32_t nOperation,
                                           uint64_t amount, uint64_t fee, std::string& errors) {
  errors.clear();
  if (!CheckIntegrity()) {
    errors = kIntegrityError;
    return false;
  }
  const uint32_t accountsCount = safeBox_.AccountsCount();
  const uint32_t blocksCount = safeBox_.BlocksCount();
  if (sender >= accountsCount || target >= accountsCount) {
    errors = "Invalid sender or target on transfer";
    return false;
  }
  // The protocol lock depends on the account number and the block count alone, so it is tested
  // before any copy is made.
  if (TAccountComp::IsNewAccountLocked(sender, blocksCount)) {
    errors = "Sender account is blocked for protocol";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(target, blocksCount)) {
    errors = "Target account is blocked for protocol";
    return false;
  }
  // When sender and target are the same account, both references name one copy. The steps below
  // still work: the second MoveUpdatedBlock does nothing, and the debit and credit apply in turn
  // to one balance.
  TAccount& s = ModifiableAccount(sender);
  TAccount& t = ModifiableAccount(target);
  if (!IsNextOperation(s.n_operation, nOperation)) {
    errors = "Incorrect n_operation";
    return false;
  }
  // Passing this check also proves that amount + fee does not wrap, which the plain subtraction
  // further down depends on.
  if (SumAbove(amount, fee, s.balance)) {
    errors = "Insuficient founds";
    return false;
  }
  // The target's balance is taken before any debit, so a transfer to oneself is measured against
  // the limit with the full balance still in place.
  if (SumAbove(t.balance, amount, MaxAccountBalance)) {
    errors = "Max account balance";
    return false;
  }
  if (fee > MaxOperationFee) {
    errors = "Max fee";
    return false;
  }
  if (TAccountComp::IsAccountLocked(s.accountInfo, blocksCount)) {
    errors =
        "Sender account is locked until block " + std::to_string(s.accountInfo.locked_until_block);
    return false;
  }
  // Writing starts only here, after the last check that can refuse; a new check belongs above this
  // line, or a refused transfer would leave a half-changed copy.
  MoveUpdatedBlock(s, blocksCount);
  MoveUpdatedBlock(t, blocksCount);
  s.n_operation = nOperation;
  s.balance -= amount + fee;
  t.balance += amount;
  CollectFee(fee);
  return true;
}

// ---- Purchase ----

bool TDNSafeBoxTransaction::BuyAccount(uint32_t buyer, uint32_t accountToBuy, uint32_t seller,
                                       uint32_t nOperation, uint64_t amount, uint64_t /*price*/,
                                       uint64_t fee, const TECDSA_Public& newAccountKey,
                                       std::string& errors) {
  errors.clear();
  if (!CheckIntegrity()) {
    errors = kIntegrityError;
    return false;
  }
  const uint32_t accountsCount = safeBox_.AccountsCount();
  const uint32_t blocksCount = safeBox_.BlocksCount();
  if (buyer >= accountsCount || accountToBuy >= accountsCount || seller >= accountsCount) {
    errors = "Invalid account number on buy";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(buyer, blocksCount)) {
    errors = "Buyer account is blocked for protocol";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(accountToBuy, blocksCount)) {
    errors = "Account to buy is blocked for protocol";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(seller, blocksCount)) {
    errors = "Seller account is blocked for protocol";
    return false;
  }
  // These references may name the same copy, for example when the buyer is also the seller, so the
  // balance updates below are applied one after another and not from saved values.
  TAccount& b = ModifiableAccount(buyer);
  TAccount& a = ModifiableAccount(accountToBuy);
  TAccount& p = ModifiableAccount(seller);
  if (!IsNextOperation(b.n_operation, nOperation)) {
    errors = "Incorrect n_operation";
    return false;
  }
  if (SumAbove(amount, fee, b.balance)) {
    errors = "Insuficient founds";
    return false;
  }
  if (fee > MaxOperationFee) {
    errors = "Max fee";
    return false;
  }
  if (TAccountComp::IsAccountLocked(b.accountInfo, blocksCount)) {
    errors =
        "Buyer account is locked until block " + std::to_string(b.accountInfo.locked_until_block);
    return false;
  }
  if (!TAccountComp::IsAccountForSale(a.accountInfo)) {
    errors = "Account is not for sale";
    return false;
  }
  // A new_publicKey with curve number 0 leaves the offer open to any key. Otherwise the account is
  // reserved, and the key given by the buyer must match the stored one.
  if (a.accountInfo.new_publicKey.EC_OpenSSL_NID != 0 &&
      !TAccountComp::SameAccountKey(a.accountInfo.new_publicKey, newAccountKey)) {
    errors = "New public key is not equal to allowed new public key for account";
    return false;
  }
  // Kept in a local because the account info that holds the price is wiped before the function
  // ends.
  const uint64_t accountPrice = a.accountInfo.price;
  // Money already in the account counts towards its price. With price 100 and balance 30, an
  // amount of 70 passes and 69 is refused; the first comparison keeps the subtraction from going
  // below zero.
  if (accountPrice > a.balance && amount < accountPrice - a.balance) {
    errors = "Account price " + TAccountComp::FormatMoney(static_cast<int64_t>(accountPrice)) +
             " < balance " + TAccountComp::FormatMoney(static_cast<int64_t>(a.balance)) +
             " + amount " + TAccountComp::FormatMoney(static_cast<int64_t>(amount));
    return false;
  }
  MoveUpdatedBlock(b, blocksCount);
  MoveUpdatedBlock(a, blocksCount);
  MoveUpdatedBlock(p, blocksCount);
  b.n_operation = nOperation;
  b.balance -= amount + fee;
  // What exceeds the price stays with the bought account: balance 30, amount 80 and price 100
  // leave 10 here, while the seller receives the 100.
  a.balance = a.balance + amount - accountPrice;
  p.balance += accountPrice;
  // Resetting the whole record first removes the sale terms, such as the price and the reserved
  // key, so the account is no longer on offer under its new key.
  a.accountInfo = CT_AccountInfo_NUL;
  a.accountInfo.state = TAccountState::as_Normal;
  a.accountInfo.accountKey = newAccountKey;
  CollectFee(fee);
  return true;
}

// ---- Change of info, name and type ----

bool TDNSafeBoxTransaction::UpdateAccountInfo(uint32_t signerAccount, uint32_t signerN_operation,
                                              uint32_t targetAccount,
                                              const TAccountInfo& accountInfo,
                                              const TRawBytes& newName, uint16_t newType,
                                              uint64_t fee, std::string& errors) {
  errors.clear();
  const uint32_t accountsCount = safeBox_.AccountsCount();
  const uint32_t blocksCount = safeBox_.BlocksCount();
  if (signerAccount >= accountsCount || targetAccount >= accountsCount) {
    errors = "Invalid account";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(signerAccount, blocksCount) ||
      TAccountComp::IsNewAccountLocked(targetAccount, blocksCount)) {
    errors = "account is blocked for protocol";
    return false;
  }
  // An account may sign for itself, in which case g and t are the same copy and the fee is taken
  // from the account being changed.
  TAccount& g = ModifiableAccount(signerAccount);
  TAccount& t = ModifiableAccount(targetAccount);
  if (!IsNextOperation(g.n_operation, signerN_operation)) {
    errors = "Incorrect n_operation";
    return false;
  }
  if (g.balance < fee) {
    errors = "Insuficient founds";
    return false;
  }
  if (TAccountComp::IsAccountLocked(g.accountInfo, blocksCount)) {
    errors =
        "Signer account is locked until block " + std::to_string(g.accountInfo.locked_until_block);
    return false;
  }
  if (TAccountComp::IsAccountLocked(t.accountInfo, blocksCount)) {
    errors =
        "Target account is locked until block " + std::to_string(t.accountInfo.locked_until_block);
    return false;
  }
  MoveUpdatedBlock(g, blocksCount);
  if (targetAccount != signerAccount) MoveUpdatedBlock(t, blocksCount);
  if (!TAccountComp::SameAccountKey(g.accountInfo.accountKey, t.accountInfo.accountKey)) {
    errors = "Signer and target have diff key";
    return false;
  }
  // Keeping the current name skips the name checks, which would otherwise find that name in use by
  // this very account.
  const bool nameChanges = newName != t.name;
  if (nameChanges && !newName.empty()) {
    std::string nameErrors;
    if (!TDNSafeBox::ValidAccountName(newName, nameErrors)) {
      errors = "Invalid account name " + Quoted(newName) +
               " length:" + std::to_string(newName.size()) + ": " + nameErrors;
      return false;
    }
    // A name held in the state may still be given if this transaction has freed it. If account 5
    // drops a name, account 9 can take it in the same block; a third account asking for it then
    // passes this test but is stopped by the next one.
    if (safeBox_.AccountNumberOfName(newName) >= 0 && namesFreed_.IndexOf(newName) < 0) {
      errors = "Account name " + Quoted(newName) + " is in current use";
      return false;
    }
    if (namesTaken_.IndexOf(newName) >= 0) {
      errors = "Account name " + Quoted(newName) + " is in same transaction";
      return false;
    }
  }
  // The lists change only after the last refusal, and before t.name is overwritten, since the old
  // name is needed for the freed list. An empty name is never recorded in either list.
  if (nameChanges) {
    const auto tag = static_cast<int32_t>(targetAccount);
    if (!t.name.empty()) namesFreed_.Add(t.name, tag);
    if (!newName.empty()) namesTaken_.Add(newName, tag);
  }
  g.n_operation = signerN_operation;
  t.accountInfo = accountInfo;
  t.name = newName;
  t.account_type = newType;
  g.balance -= fee;
  CollectFee(fee);
  return true;
}

// ---- Commit, reset, copy ----

bool TDNSafeBoxTransaction::Commit(const TOperationBlock& operationBlock, std::string& errors) {
  errors.clear();
  // Held until the function returns, so the state cannot change between the hash comparison and
  // the writing of the copies.
  TSafeBoxLock hold(safeBox_);
  if (!CheckIntegrity()) {
    errors = "Invalid integrity in accounts transaction on commit";
    return false;
  }
  // These pointers only borrow the copies; accounts_ still owns them and must not be cleared until
  // CommitAccounts has returned.
  std::vector<const TAccount*> copies;
  copies.reserve(accounts_.size());
  for (const auto& copy : accounts_) copies.push_back(copy.get());
  // The callback compares the totals kept here with those of the state. A difference is logged and
  // does not stop the commit.
  const TBlockAccount block = safeBox_.CommitAccounts(copies, operationBlock, [this] {
    if (safeBox_.TotalBalance() != totalBalance_) {
      LogError(
          FormatText("Invalid integrity balance! StrongBox:%d Transaction:%d",
                     {std::to_string(safeBox_.TotalBalance()), std::to_string(totalBalance_)}));
    }
    if (safeBox_.TotalFee() != totalFee_) {
      LogError(FormatText("Invalid integrity fee! StrongBox:%d Transaction:%d",
                          {std::to_string(safeBox_.TotalFee()), std::to_string(totalFee_)}));
    }
  });
  // The block's first account should hold exactly the reward plus the fees: reward 1000000 and
  // fees 30 give 1000030. This must run before ResetChanges, which sets totalFee_ to 0; a mismatch
  // is only logged.
  const TAccount miner = safeBox_.Account(block.accounts[0].account);
  const uint64_t rewardAndFee = operationBlock.reward + static_cast<uint64_t>(totalFee_);
  if (rewardAndFee != miner.balance) {
    LogError(FormatText(
        "Invalid integrity reward! Account:%d Balance:%d  Reward:%d Fee:%d (Reward+Fee:%d)",
        {std::to_string(miner.account), std::to_string(miner.balance),
         std::to_string(operationBlock.reward), std::to_string(totalFee_),
         std::to_string(rewardAndFee)}));
  }
  // The appended block changed the state's hash, so the old one must be replaced before this
  // transaction can stage anything further.
  ResetChanges();
  if (safeBox_.CurrentProtocol() == 1 && operationBlock.protocol_version == 2 &&
      safeBox_.CanUpgradeProtocol()) {
    TLog::BroadcastLog(TLogType::ltinfo, kClassName, "Protocol upgrade to v2");
    // The block is already part of the state when this throws, and the staged changes are already
    // gone, so the exception does not mean that the commit was undone.
    if (!safeBox_.UpgradeToProtocol2()) throw Exception("Cannot upgrade to protocol v2 !");
    // The upgrade changed the safebox hash: start clean over the upgraded state.
    ResetChanges();
  }
  return true;
}

void TDNSafeBoxTransaction::ResetChanges() {
  accounts_.clear();
  namesFreed_.Clear();
  namesTaken_.Clear();
  // Hash and balance are taken together as the new baseline: the first detects later changes of
  // the state, the second is what fees are subtracted from.
  oldSafeBoxHash_ = safeBox_.SafeBoxHash();
  totalBalance_ = safeBox_.TotalBalance();
  totalFee_ = 0;
}

void TDNSafeBoxTransaction::CopyFrom(const TDNSafeBoxTransaction& other) {
  // Without this return, the reset below would empty the very lists that are about to be copied.
  if (&other == this) return;
  // Tested before the reset, so a refused copy leaves this transaction unchanged.
  if (&other.safeBox_ != &safeBox_) throw Exception("Invalid Freezed accounts to copy");
  ResetChanges();
  accounts_.reserve(other.accounts_.size());
  // Each account is duplicated into a new node, so later changes in one transaction do not show in
  // the other.
  for (const auto& copy : other.accounts_) accounts_.push_back(std::make_unique<TAccount>(*copy));
  // Other's hash replaces the one just taken by the reset. If the state has moved since other was
  // cleaned, the copy therefore fails the integrity check just as other does.
  oldSafeBoxHash_ = other.oldSafeBoxHash_;
  totalBalance_ = other.totalBalance_;
  totalFee_ = other.totalFee_;
  namesFreed_ = other.namesFreed_;
  namesTaken_ = other.namesTaken_;
}

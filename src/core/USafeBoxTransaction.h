// TDNSafeBoxTransaction: the account changes of one block staged on top of an account state
// without touching it, with the checks of transfers, purchases and info changes, and the commit
// that writes them back and appends the block. Owned by a block under construction, which guards
// it with its own lock: one thread at a time. Commit takes the state's "TDNSafeBox_Lock".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UOrderedLists.h"

class TDNSafeBox;

class TDNSafeBoxTransaction {
 public:
  static constexpr const char* kClassName = "TDNSafeBoxTransaction";

  // Clean over the state: old safebox hash and total balance taken from it, total fee 0. The
  // state must outlive the transaction.
  explicit TDNSafeBoxTransaction(TDNSafeBox& safeBox);
  TDNSafeBoxTransaction(const TDNSafeBoxTransaction&) = delete;
  TDNSafeBoxTransaction& operator=(const TDNSafeBoxTransaction&) = delete;

  TDNSafeBox& FreezedSafeBox() const { return safeBox_; }
  // What the state's total balance will be after the commit and before the block is added.
  int64_t TotalBalance() const { return totalBalance_; }
  // Fees collected so far.
  int64_t TotalFee() const { return totalFee_; }
  // The state's safebox hash when the transaction was created or last cleaned.
  const TRawBytes& OldSafeBoxHash() const { return oldSafeBoxHash_; }

  // The transaction's copy of the account, else the state's account (which raises
  // "Invalid account: <number>" for a number beyond the state).
  TAccount Account(uint32_t account) const;
  // The transaction's own copy, made from the state's account on first use. The reference stays
  // valid until the transaction is cleaned (ResetChanges, Rollback, Commit, CopyFrom), also when
  // further copies are added.
  TAccount& ModifiableAccount(uint32_t account);
  // The number of copies and the copy at index (ascending account number).
  int ModifiedCount() const { return static_cast<int>(accounts_.size()); }
  const TAccount& ModifiedAccount(int index) const;

  // The state's safebox hash is still the old one.
  bool CheckIntegrity() const;

  // Each changing function gives false with an English text and leaves totals and balances
  // untouched when a check fails; it may already have copied the accounts it looked at.
  bool TransferAmount(uint32_t sender, uint32_t target, uint32_t nOperation, uint64_t amount,
                      uint64_t fee, std::string& errors);
  // The price argument is not consulted: the checks and the payment use the price stored in the
  // account to buy.
  bool BuyAccount(uint32_t buyer, uint32_t accountToBuy, uint32_t seller, uint32_t nOperation,
                  uint64_t amount, uint64_t price, uint64_t fee, const TECDSA_Public& newAccountKey,
                  std::string& errors);
  bool UpdateAccountInfo(uint32_t signerAccount, uint32_t signerN_operation, uint32_t targetAccount,
                         const TAccountInfo& accountInfo, const TRawBytes& newName,
                         uint16_t newType, uint64_t fee, std::string& errors);

  // Writes every copy back and appends the block of operationBlock; afterwards the transaction is
  // clean over the grown state, moved to protocol 2 when this is the first protocol-2 block at
  // 100 blocks or more. False with "Invalid integrity in accounts transaction on commit" when the
  // state changed meanwhile. A header with the wrong block number or fee raises AddBlock's
  // exception with the state and the transaction unchanged.
  bool Commit(const TOperationBlock& operationBlock, std::string& errors);
  // Forgets every copy and both name lists; takes the old safebox hash and the total balance
  // from the state again; total fee 0.
  void ResetChanges();
  void Rollback() { ResetChanges(); }
  // Makes this transaction a copy of other (copies, totals, old safebox hash, names freed and
  // taken). Other must work on the same state, else Exception "Invalid Freezed accounts to copy".
  void CopyFrom(const TDNSafeBoxTransaction& other);

 private:
  // Index of the copy of account, or where it would be inserted.
  size_t LowerBound(uint32_t account) const;
  const TAccount* FindCopy(uint32_t account) const;
  void CollectFee(uint64_t fee);

  TDNSafeBox& safeBox_;
  // One copy per touched account, ascending; each copy lives in its own node so that references
  // to it survive insertions.
  std::vector<std::unique_ptr<TAccount>> accounts_;
  int64_t totalBalance_ = 0;
  int64_t totalFee_ = 0;
  TRawBytes oldSafeBoxHash_;
  // Names given up and names given in this transaction, tagged with the account number.
  TOrderedRawList namesFreed_;
  TOrderedRawList namesTaken_;
};

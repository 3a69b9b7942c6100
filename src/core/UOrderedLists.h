// Sorted containers shared by the account state and its users: account copies by number, sets
// of account numbers with a change event, account keys with the accounts each owns, and raw
// strings with a tag. None is locked: each list is used under the lock of its owner (the
// safebox lock for the lists that follow an account state).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/UAccounts.h"

class TDNSafeBox;

using TCardinalsArray = std::vector<uint32_t>;

// Copies of accounts in ascending account number, at most one per number. The safebox
// transaction keeps its changed accounts in one.
class TOrderedAccountList {
 public:
  // Replaces the copy with the same number or inserts a new one; gives its index.
  int Add(const TAccount& account);
  // True when found; index is the match or the place where the number would be inserted.
  bool Find(uint32_t accountNumber, int& index) const;
  TAccount Get(int index) const { return accounts_.at(static_cast<size_t>(index)); }
  // The stored copy, to change in place; valid until the next insertion or Clear. A changed
  // copy must keep its account number.
  TAccount& GetPointer(int index) { return accounts_.at(static_cast<size_t>(index)); }
  int Count() const { return static_cast<int>(accounts_.size()); }
  void Clear() { accounts_.clear(); }

 private:
  std::vector<TAccount> accounts_;
};

// A sorted set of unsigned 32-bit numbers (account numbers) that tells its OnListChanged
// handler of every change, synchronously on the changing thread. Changes bracketed by
// Disable/Enable are told once, at the outermost Enable.
class TOrderedCardinalList {
 public:
  using TListChangedEvent = std::function<void(TOrderedCardinalList& sender)>;

  TOrderedCardinalList() = default;
  TOrderedCardinalList(const TOrderedCardinalList&) = delete;
  TOrderedCardinalList& operator=(const TOrderedCardinalList&) = delete;

  // Inserts the value when absent and notifies; gives its index (no notice when present).
  int Add(uint32_t value);
  // Deletes the value when present and then notifies.
  void Remove(uint32_t value);
  // Empties the list and notifies, also when it was empty.
  void Clear();
  // Makes this list a copy of source with at most one notice; nothing when source is this list.
  void CopyFrom(const TOrderedCardinalList& source);
  bool Find(uint32_t value, int& index) const;
  uint32_t Get(int index) const { return values_.at(static_cast<size_t>(index)); }
  int Count() const { return static_cast<int>(values_.size()); }
  TCardinalsArray ToArray() const { return values_; }

  void Disable() { ++disabledCounter_; }
  // Raises Exception "Dev error. Invalid disabled counter" without a matching Disable.
  void Enable();
  // Calls the handler now, or marks the change for the outermost Enable.
  void NotifyChanged();

  const TListChangedEvent& OnListChanged() const { return onListChanged_; }
  void SetOnListChanged(TListChangedEvent handler) { onListChanged_ = std::move(handler); }

 private:
  TCardinalsArray values_;
  int32_t disabledCounter_ = 0;
  bool changedWhileDisabled_ = false;
  TListChangedEvent onListChanged_;
};

// For each account key (ordered by its raw account key, plain byte order), the sorted numbers
// of the accounts that it owns. A list attached to an account state is registered there and
// kept up to date through AddAccounts/RemoveAccounts on every account change. Without the
// add-all flag a list follows only the keys added to it (the wallet's keys); with it, every key,
// dropping a key when its last account leaves it.
class TOrderedAccountKeysList {
 public:
  // Registers itself with the account state (when given) and, in add-all mode, indexes every
  // account of it. Call under the account state's lock.
  TOrderedAccountKeysList(TDNSafeBox* accountList, bool addAllAccounts);
  // Unregisters itself from the account state it is still attached to.
  ~TOrderedAccountKeysList();
  TOrderedAccountKeysList(const TOrderedAccountKeysList&) = delete;
  TOrderedAccountKeysList& operator=(const TOrderedAccountKeysList&) = delete;

  // Nothing when present; otherwise adds the key with the numbers of every account of the
  // attached account state that it owns.
  void AddAccountKey(const TECDSA_Public& accountKey);
  // The same for several keys, with one pass over the attached account state for all of them.
  void AddAccountKeys(std::span<const TECDSA_Public> accountKeys);
  // Adds the numbers to the key's entry; a missing entry is created only in add-all mode.
  void AddAccounts(const TECDSA_Public& accountKey, std::span<const uint32_t> accounts);
  // As above with the numbers 0 .. lastIndex of accounts (bounded by its size).
  void AddAccounts(const TECDSA_Public& accountKey, std::span<const uint32_t> accounts,
                   int lastIndex);
  // Removes the numbers from the key's entry; in add-all mode an emptied entry is deleted.
  void RemoveAccounts(const TECDSA_Public& accountKey, std::span<const uint32_t> accounts);
  void RemoveAccounts(const TECDSA_Public& accountKey, std::span<const uint32_t> accounts,
                      int lastIndex);
  void RemoveAccountKey(const TECDSA_Public& accountKey);
  // With true deletes every entry; with false empties every entry's numbers, keeping the keys.
  void ClearAccounts(bool removeAccountList);
  void Clear() { ClearAccounts(true); }

  bool Find(const TECDSA_Public& accountKey, int& index) const;
  int IndexOfAccountKey(const TECDSA_Public& accountKey) const;
  int IndexOfRawAccountKey(const TRawBytes& rawAccountKey) const;
  TECDSA_Public AccountKey(int index) const;
  TRawBytes RawAccountKey(int index) const { return Entry(index).rawAccountKey; }
  // The entry's numbers; the reference stays valid until the entry is deleted.
  TOrderedCardinalList& AccountKeyList(int index) { return *Entry(index).accounts; }
  const TOrderedCardinalList& AccountKeyList(int index) const { return *Entry(index).accounts; }
  int Count() const { return static_cast<int>(entries_.size()); }

  bool AddAllAccounts() const { return addAllAccounts_; }
  TDNSafeBox* AccountList() const { return accountList_; }
  // Called by the account state when it goes away first; the list then keeps its entries and
  // behaves as a list without an account state.
  void DetachAccountList() { accountList_ = nullptr; }

 private:
  struct TOrderedAccountKeyList {
    TRawBytes rawAccountKey;
    std::unique_ptr<TOrderedCardinalList> accounts;
  };

  bool FindRaw(const TRawBytes& rawAccountKey, int& index) const;
  TOrderedAccountKeyList& InsertEntry(int index, TRawBytes rawAccountKey);
  // Adds an empty entry for each key (sorted, none present yet) in one pass.
  void MergeNewEntries(const std::vector<TRawBytes>& sortedNewKeys);
  const TOrderedAccountKeyList& Entry(int index) const {
    return entries_.at(static_cast<size_t>(index));
  }
  void IndexAllAccounts();
  void LogAddedKey(const TRawBytes& rawAccountKey, int accountsFound) const;

  bool addAllAccounts_;
  TDNSafeBox* accountList_;
  std::vector<TOrderedAccountKeyList> entries_;
};

// Raw strings ordered by CompareRawStrings (shorter first, then bytes), no duplicates, each with
// a signed 32-bit tag. Indexes account names and the node's buffer of sent operations.
class TOrderedRawList {
 public:
  // Sets the tag of an existing entry or inserts a new one; gives its index.
  int Add(const TRawBytes& raw, int32_t tag = 0);
  void Delete(int index);
  bool Find(const TRawBytes& raw, int& index) const;
  int IndexOf(const TRawBytes& raw) const;
  const TRawBytes& Get(int index) const { return entries_.at(static_cast<size_t>(index)).raw; }
  int32_t GetTag(int index) const { return entries_.at(static_cast<size_t>(index)).tag; }
  // The tag, or 0 when absent (0 is also a valid tag: test presence with IndexOf).
  int32_t GetTagByRaw(const TRawBytes& raw) const;
  int Count() const { return static_cast<int>(entries_.size()); }
  void Clear() { entries_.clear(); }
  // Replaces every entry by these, given in any order, with one sort; of equal raws the one
  // given last keeps its tag, as adding them one by one would.
  void Assign(std::vector<std::pair<TRawBytes, int32_t>> entries);

 private:
  struct TEntry {
    TRawBytes raw;
    int32_t tag = 0;
  };
  std::vector<TEntry> entries_;
};

/*
 * Keeps vectors sorted and free of duplicates by sending lookups through one binary search, which
 * gives either the match or the place to insert. A key list registers with its account state when
 * built and unregisters when destroyed; in between the state reports ownership changes to it
 * through AddAccounts and RemoveAccounts. Every key entry holds its own number list, and a handler
 * set on that number list hears of the changes. Keys added later are first merged in as empty
 * entries, and the account state then fills them in one pass, so the merge has to come before the
 * fill.
 */
#include "core/UOrderedLists.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/UAccountComp.h"
#include "core/UConst.h"  // BooleanTexts
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"

namespace {

// The search of every ordered list: lo is the index of the match, or the place where the key
// would be inserted. compareAt(i) orders entry i against the key (<0, 0, >0).
template <typename TCompareAt>
bool OrderedSearch(int count, TCompareAt compareAt, int& index) {
  // With the keys 10, 20, 30, a search for 20 matches at mid 1 and ends with index 1. A search for
  // 25 moves lo to 2, finds 30 too large, and ends with index 2, the place between 20 and 30. An
  // empty list skips the loop and gives 0.
  int lo = 0;
  int hi = count - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int order = compareAt(mid);
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (order == 0) {
        found = true;
        // As hi is already mid - 1, setting lo to mid ends the loop and leaves the match in lo.
        lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

// Compares instead of subtracting, because a difference of unsigned numbers wraps: 1 - 2 would
// give 4294967295 and look greater.
template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Plain byte order: byte by byte over the shorter length, then the shorter first.
int LexicographicOrder(const TRawBytes& a, const TRawBytes& b) {
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The cast comes before the + 1, so the largest int does not overflow. Of five numbers, lastIndex
// 2 gives three, lastIndex 9 gives all five, and a negative lastIndex gives none.
std::span<const uint32_t> FirstNumbers(std::span<const uint32_t> accounts, int lastIndex) {
  if (lastIndex < 0) return {};
  return accounts.first(std::min(accounts.size(), static_cast<size_t>(lastIndex) + 1));
}

}  // namespace

// ---- TOrderedAccountList ----

int TOrderedAccountList::Add(const TAccount& account) {
  int index = 0;
  if (Find(account.account, index)) {
    accounts_[static_cast<size_t>(index)] = account;
  } else {
    accounts_.insert(accounts_.begin() + index, account);
  }
  return index;
}

bool TOrderedAccountList::Find(uint32_t accountNumber, int& index) const {
  return OrderedSearch(
      Count(),
      [&](int i) { return Order(accounts_[static_cast<size_t>(i)].account, accountNumber); },
      index);
}

// ---- TOrderedCardinalList ----

int TOrderedCardinalList::Add(uint32_t value) {
  int index = 0;
  if (Find(value, index)) return index;
  values_.insert(values_.begin() + index, value);
  NotifyChanged();
  return index;
}

void TOrderedCardinalList::Remove(uint32_t value) {
  int index = 0;
  if (!Find(value, index)) return;
  values_.erase(values_.begin() + index);
  NotifyChanged();
}

void TOrderedCardinalList::Clear() {
  values_.clear();
  NotifyChanged();
}

// Clear and the assignment both only mark a change while the list is disabled, so the closing
// Enable tells the handler once, or leaves it to an outer Enable when the caller had already
// disabled the list.
void TOrderedCardinalList::CopyFrom(const TOrderedCardinalList& source) {
  if (&source == this) return;
  Disable();
  try {
    Clear();
    values_ = source.values_;  // already sorted and without duplicates
    NotifyChanged();
  } catch (...) {
    // Balances the Disable also on failure; the handler then learns that the list was emptied.
    Enable();
    throw;
  }
  // Stands outside the try block: if the handler raises here, the catch branch must not call
  // Enable a second time for one Disable.
  Enable();
}

bool TOrderedCardinalList::Find(uint32_t value, int& index) const {
  return OrderedSearch(
      Count(), [&](int i) { return Order(values_[static_cast<size_t>(i)], value); }, index);
}

void TOrderedCardinalList::Enable() {
  if (disabledCounter_ < 1) throw Exception("Dev error. Invalid disabled counter");
  // Lowered before the notice, because NotifyChanged only marks the change while the counter is 1
  // or more.
  --disabledCounter_;
  if (disabledCounter_ == 0 && changedWhileDisabled_) NotifyChanged();
}

void TOrderedCardinalList::NotifyChanged() {
  if (disabledCounter_ >= 1) {
    changedWhileDisabled_ = true;
    return;
  }
  // Reset before the handler runs. Otherwise a Disable/Enable pair inside the handler would find
  // the old mark and call the handler again without a new change.
  changedWhileDisabled_ = false;
  if (onListChanged_) onListChanged_(*this);
}

// ---- TOrderedAccountKeysList ----

TOrderedAccountKeysList::TOrderedAccountKeysList(TDNSafeBox* accountList, bool addAllAccounts)
    : addAllAccounts_(addAllAccounts), accountList_(accountList) {
  TLog::BroadcastLog(TLogType::ltdebug, "TOrderedAccountKeysList",
                     std::string("Creating an Ordered Account Keys List adding all:") +
                         BooleanTexts[addAllAccounts_]);
  if (accountList_ == nullptr) return;
  // Registration comes before the indexing, and accountList_ is not owned: the account state
  // either outlives the list or calls DetachAccountList when it goes.
  accountList_->RegisterKeyList(this);
  if (!addAllAccounts_) return;
  try {
    IndexAllAccounts();
  } catch (...) {
    // No destructor runs for a list that failed to build: leave no pointer to it behind.
    accountList_->UnregisterKeyList(this);
    throw;
  }
}

TOrderedAccountKeysList::~TOrderedAccountKeysList() {
  TLog::BroadcastLog(TLogType::ltdebug, "TOrderedAccountKeysList",
                     std::string("Destroying an Ordered Account Keys List adding all:") +
                         BooleanTexts[addAllAccounts_]);
  if (accountList_ != nullptr) accountList_->UnregisterKeyList(this);
}

// One pass over the accounts gives every key its numbers in ascending order: the same entries
// as adding each account's key in turn, without scanning all accounts once per key.
void TOrderedAccountKeysList::IndexAllAccounts() {
  const uint32_t count = accountList_->AccountsCount();
  for (uint32_t number = 0; number < count; ++number) {
    TRawBytes raw =
        TAccountComp::AccountKeyToRawString(accountList_->Account(number).accountInfo.accountKey);
    int index = 0;
    // Points into entries_, so it is good only until the next insertion; that is why it is looked
    // up anew for every account.
    TOrderedAccountKeyList* entry = nullptr;
    if (FindRaw(raw, index)) {
      entry = &entries_[static_cast<size_t>(index)];
    } else {
      entry = &InsertEntry(index, std::move(raw));
    }
    entry->accounts->Add(number);
  }
  for (const TOrderedAccountKeyList& entry : entries_) {
    LogAddedKey(entry.rawAccountKey, entry.accounts->Count());
  }
}

void TOrderedAccountKeysList::AddAccountKey(const TECDSA_Public& accountKey) {
  AddAccountKeys(std::span<const TECDSA_Public>(&accountKey, 1));
}

void TOrderedAccountKeysList::AddAccountKeys(std::span<const TECDSA_Public> accountKeys) {
  // The new keys are sorted once and merged into the entries in one pass, so that adding many
  // keys (a wallet being loaded) costs a sort rather than one insertion each.
  std::vector<TRawBytes> added;
  added.reserve(accountKeys.size());
  for (const TECDSA_Public& accountKey : accountKeys) {
    TRawBytes raw = TAccountComp::AccountKeyToRawString(accountKey);
    int index = 0;
    // Keys already listed are left out here, since their numbers are complete. With B and D
    // listed, the input C, A, C, B leaves C, A, C, which sorting and unique turn into A, C; the
    // merge then gives A, B, C, D.
    if (!FindRaw(raw, index)) added.push_back(std::move(raw));
  }
  if (added.empty()) return;
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  // The entries must exist before the account state is asked for numbers, because
  // AddAccountsOfListedKeys skips a key that the list does not hold.
  MergeNewEntries(added);
  if (accountList_ == nullptr) {
    for (const TRawBytes& raw : added) {
      TLog::BroadcastLog(TLogType::ltdebug, "TOrderedAccountKeysList",
                         "Adding account key (no Account List) " + TCrypto::ToHexaString(raw));
    }
    return;
  }
  // One pass over the state for the new keys only; the keys listed before hold their numbers.
  accountList_->AddAccountsOfListedKeys(*this, added);
  for (const TRawBytes& raw : added) {
    int index = 0;
    // Searched again by key, since the merge has shifted the positions.
    if (FindRaw(raw, index)) LogAddedKey(raw, AccountKeyList(index).Count());
  }
}

// Needs an attached account state, whose account count it prints; AddAccountKeys returns before
// this call when there is none.
void TOrderedAccountKeysList::LogAddedKey(const TRawBytes& rawAccountKey, int accountsFound) const {
  TLog::BroadcastLog(
      TLogType::ltdebug, "TOrderedAccountKeysList",
      FormatText("Adding account key (%d of %d) %s",
                 {std::to_string(accountsFound), std::to_string(accountList_->AccountsCount()),
                  TCrypto::ToHexaString(rawAccountKey)}));
}

void TOrderedAccountKeysList::AddAccounts(const TECDSA_Public& accountKey,
                                          std::span<const uint32_t> accounts) {
  TRawBytes raw = TAccountComp::AccountKeyToRawString(accountKey);
  int index = 0;
  TOrderedAccountKeyList* entry = nullptr;
  if (FindRaw(raw, index)) {
    entry = &entries_[static_cast<size_t>(index)];
  } else if (addAllAccounts_) {
    entry = &InsertEntry(index, std::move(raw));
  } else {
    // A list that follows chosen keys ignores the accounts of any other key.
    return;
  }
  for (uint32_t number : accounts) entry->accounts->Add(number);
}

void TOrderedAccountKeysList::AddAccounts(const TECDSA_Public& accountKey,
                                          std::span<const uint32_t> accounts, int lastIndex) {
  AddAccounts(accountKey, FirstNumbers(accounts, lastIndex));
}

void TOrderedAccountKeysList::RemoveAccounts(const TECDSA_Public& accountKey,
                                             std::span<const uint32_t> accounts) {
  int index = 0;
  if (!FindRaw(TAccountComp::AccountKeyToRawString(accountKey), index)) return;
  TOrderedCardinalList& numbers = *entries_[static_cast<size_t>(index)].accounts;
  for (uint32_t number : accounts) numbers.Remove(number);
  // Erasing the entry destroys the list behind numbers, so this must stay the last use of it. A
  // list that follows chosen keys keeps the empty entry, so that later accounts of the key are
  // still recorded.
  if (addAllAccounts_ && numbers.Count() == 0) entries_.erase(entries_.begin() + index);
}

void TOrderedAccountKeysList::RemoveAccounts(const TECDSA_Public& accountKey,
                                             std::span<const uint32_t> accounts, int lastIndex) {
  RemoveAccounts(accountKey, FirstNumbers(accounts, lastIndex));
}

void TOrderedAccountKeysList::RemoveAccountKey(const TECDSA_Public& accountKey) {
  int index = 0;
  if (Find(accountKey, index)) entries_.erase(entries_.begin() + index);
}

// Emptying the numbers notifies the handler of each number list, while deleting the entries
// destroys those lists without a notice.
void TOrderedAccountKeysList::ClearAccounts(bool removeAccountList) {
  if (removeAccountList) {
    entries_.clear();
    return;
  }
  for (TOrderedAccountKeyList& entry : entries_) entry.accounts->Clear();
}

bool TOrderedAccountKeysList::Find(const TECDSA_Public& accountKey, int& index) const {
  return FindRaw(TAccountComp::AccountKeyToRawString(accountKey), index);
}

int TOrderedAccountKeysList::IndexOfAccountKey(const TECDSA_Public& accountKey) const {
  int index = 0;
  return Find(accountKey, index) ? index : -1;
}

int TOrderedAccountKeysList::IndexOfRawAccountKey(const TRawBytes& rawAccountKey) const {
  int index = 0;
  return FindRaw(rawAccountKey, index) ? index : -1;
}

// Only the raw form is stored, so the key is decoded on each call; an index out of range raises
// std::out_of_range.
TECDSA_Public TOrderedAccountKeysList::AccountKey(int index) const {
  return TAccountComp::RawStringToAccountKey(Entry(index).rawAccountKey);
}

bool TOrderedAccountKeysList::FindRaw(const TRawBytes& rawAccountKey, int& index) const {
  return OrderedSearch(
      Count(),
      [&](int i) {
        return LexicographicOrder(entries_[static_cast<size_t>(i)].rawAccountKey, rawAccountKey);
      },
      index);
}

// Merges two sorted runs, which works only if sortedNewKeys is in the same byte order as entries_
// and shares no key with it. Entries are moved, but their number lists stay at the same address
// behind the unique_ptr, so references from AccountKeyList survive the merge.
void TOrderedAccountKeysList::MergeNewEntries(const std::vector<TRawBytes>& sortedNewKeys) {
  std::vector<TOrderedAccountKeyList> merged;
  merged.reserve(entries_.size() + sortedNewKeys.size());
  auto old = entries_.begin();
  for (const TRawBytes& raw : sortedNewKeys) {
    while (old != entries_.end() && old->rawAccountKey < raw) merged.push_back(std::move(*old++));
    merged.push_back({raw, std::make_unique<TOrderedCardinalList>()});
  }
  while (old != entries_.end()) merged.push_back(std::move(*old++));
  entries_ = std::move(merged);
}

// The index must be the one that a failed FindRaw gave, or the order breaks. The returned
// reference holds until entries_ next changes.
TOrderedAccountKeysList::TOrderedAccountKeyList& TOrderedAccountKeysList::InsertEntry(
    int index, TRawBytes rawAccountKey) {
  TOrderedAccountKeyList entry{std::move(rawAccountKey), std::make_unique<TOrderedCardinalList>()};
  return *entries_.insert(entries_.begin() + index, std::move(entry));
}

// ---- TOrderedRawList ----

int TOrderedRawList::Add(const TRawBytes& raw, int32_t tag) {
  int index = 0;
  if (Find(raw, index)) {
    entries_[static_cast<size_t>(index)].tag = tag;
  } else {
    entries_.insert(entries_.begin() + index, TEntry{raw, tag});
  }
  return index;
}

void TOrderedRawList::Assign(std::vector<std::pair<TRawBytes, int32_t>> entries) {
  // Has to be a stable sort: equal raws keep the order in which they were given, so the last tag
  // wins below. For example (a,1), (b,2), (a,3) becomes a with tag 3 and b with tag 2.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareRawStrings(a.first, b.first) < 0;
  });
  entries_.clear();
  entries_.reserve(entries.size());
  for (auto& [raw, tag] : entries) {
    if (!entries_.empty() && entries_.back().raw == raw) {
      entries_.back().tag = tag;
    } else {
      entries_.push_back(TEntry{std::move(raw), tag});
    }
  }
}

void TOrderedRawList::Delete(int index) {
  // Checked by hand, because erasing past the end of a vector is undefined behaviour rather than
  // an exception.
  if (index < 0 || index >= Count()) throw std::out_of_range("TOrderedRawList index out of range");
  entries_.erase(entries_.begin() + index);
}

bool TOrderedRawList::Find(const TRawBytes& raw, int& index) const {
  return OrderedSearch(
      Count(), [&](int i) { return CompareRawStrings(entries_[static_cast<size_t>(i)].raw, raw); },
      index);
}

int TOrderedRawList::IndexOf(const TRawBytes& raw) const {
  int index = 0;
  return Find(raw, index) ? index : -1;
}

int32_t TOrderedRawList::GetTagByRaw(const TRawBytes& raw) const {
  int index = 0;
  return Find(raw, index) ? entries_[static_cast<size_t>(index)].tag : 0;
}

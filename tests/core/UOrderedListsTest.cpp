/*
 * Checks sorted containers for accounts, numbers, raw strings and account keys, mainly by adding
 * values out of order and reading them back by index. Find tells whether a value is present and
 * reports its index, or the place where it would be inserted. The keys list maps each key to a
 * number list and is tested both with a null account state, where numbers come from explicit
 * calls, and attached to a TDNSafeBox, whose new blocks and account updates flow into it. Its
 * second constructor argument decides whether unknown keys are taken up and emptied ones dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UExceptions.h"
#include "core/UOrderedLists.h"
#include "core/USafeBox.h"
#include "support/TestSupport.h"

namespace {

std::vector<uint32_t> ValuesOf(const TOrderedCardinalList& list) {
  return list.ToArray();
}

// ---- TOrderedAccountList ----

TAccount AccountOf(uint32_t number, uint64_t balance) {
  // The remaining fields keep their defaults, so two accounts made from the same arguments compare
  // equal.
  TAccount account;
  account.account = number;
  account.balance = balance;
  return account;
}

std::vector<uint32_t> NumbersOf(const TOrderedAccountList& list) {
  std::vector<uint32_t> numbers;
  for (int i = 0; i < list.Count(); ++i) numbers.push_back(list.Get(i).account);
  return numbers;
}

TEST(TOrderedAccountList, KeepsOneCopyPerNumberInOrder) {
  TOrderedAccountList list;
  // Add returns the index at the time of the call: 10 goes before 50 at 0, then 30 goes between
  // them at 1.
  EXPECT_EQ(list.Add(AccountOf(50, 1)), 0);
  EXPECT_EQ(list.Add(AccountOf(10, 2)), 0);
  EXPECT_EQ(list.Add(AccountOf(30, 3)), 1);
  // This number is above 2^31, so a signed comparison would wrongly put it first.
  EXPECT_EQ(list.Add(AccountOf(4000000000u, 4)), 3);
  EXPECT_EQ(NumbersOf(list), (std::vector<uint32_t>{10, 30, 50, 4000000000u}));
  // The same number replaces the copy in place.
  EXPECT_EQ(list.Add(AccountOf(30, 99)), 1);
  EXPECT_EQ(list.Count(), 4);
  // The whole account is compared, which shows that the balance was replaced along with the entry.
  EXPECT_EQ(list.Get(1), AccountOf(30, 99));
}

TEST(TOrderedAccountList, FindGivesMatchOrInsertionPlace) {
  TOrderedAccountList list;
  for (uint32_t number : {10u, 20u, 30u}) list.Add(AccountOf(number, 0));
  // For an absent number the index is the count of smaller ones: 15 has one below it, and 31 has
  // three, which is one past the end.
  const std::tuple<uint32_t, bool, int> cases[] = {
      {0, false, 0}, {10, true, 0}, {15, false, 1}, {30, true, 2}, {31, false, 3}};
  for (const auto& [number, found, index] : cases) {
    // Find never yields -5, so the check also proves that it sets the index when nothing matches.
    int at = -5;
    EXPECT_EQ(list.Find(number, at), found) << number;
    EXPECT_EQ(at, index) << number;
  }
  int at = -5;
  EXPECT_FALSE(TOrderedAccountList().Find(7, at));
  EXPECT_EQ(at, 0);
}

TEST(TOrderedAccountList, StoredCopyChangesInPlace) {
  TOrderedAccountList list;
  list.Add(AccountOf(10, 1));
  list.Add(AccountOf(20, 2));
  // The order rests on the account number alone, so changing the balance through the reference
  // leaves the entry where it is.
  list.GetPointer(1).balance = 77;
  EXPECT_EQ(list.Get(1), AccountOf(20, 77));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // An index outside the list throws, and after Clear that includes 0.
  EXPECT_THROW(list.Get(0), std::out_of_range);
}

// ---- TOrderedCardinalList ----

class TOrderedCardinalListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test in this fixture counts change events here, and each event must name the list that
    // changed.
    list_.SetOnListChanged([this](TOrderedCardinalList& sender) {
      EXPECT_EQ(&sender, &list_);
      ++events_;
    });
  }
  TOrderedCardinalList list_;
  int events_ = 0;
};

TEST_F(TOrderedCardinalListTest, AddKeepsSortedSetAndNotifiesNewValues) {
  EXPECT_EQ(list_.Add(5), 0);
  EXPECT_EQ(list_.Add(1), 0);
  // The largest 32-bit value must come last; read as signed it would be -1 and come first.
  EXPECT_EQ(list_.Add(4294967295u), 2);
  EXPECT_EQ(list_.Add(3), 1);
  EXPECT_EQ(events_, 4);
  // Present already: its index, no event.
  EXPECT_EQ(list_.Add(3), 1);
  EXPECT_EQ(events_, 4);
  EXPECT_EQ(ValuesOf(list_), (std::vector<uint32_t>{1, 3, 5, 4294967295u}));
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(list_.Get(2), 5u);
}

TEST_F(TOrderedCardinalListTest, FindGivesMatchOrInsertionPlace) {
  for (uint32_t v : {2u, 4u, 6u}) list_.Add(v);
  // 5 falls between 4 at index 1 and 6 at index 2, so its place is 2.
  const std::tuple<uint32_t, bool, int> cases[] = {
      {1, false, 0}, {2, true, 0}, {5, false, 2}, {6, true, 2}, {7, false, 3}};
  for (const auto& [value, found, index] : cases) {
    int at = -5;
    EXPECT_EQ(list_.Find(value, at), found) << value;
    EXPECT_EQ(at, index) << value;
  }
}

TEST_F(TOrderedCardinalListTest, RemoveNotifiesOnlyWhenPresent) {
  list_.Add(1);
  list_.Add(2);
  // Resetting the counter leaves only the events of the removals to be counted.
  events_ = 0;
  list_.Remove(3);
  EXPECT_EQ(events_, 0);
  list_.Remove(1);
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(ValuesOf(list_), (std::vector<uint32_t>{2}));
}

TEST_F(TOrderedCardinalListTest, ClearNotifiesEvenWhenEmpty) {
  list_.Clear();
  EXPECT_EQ(events_, 1);
  list_.Add(1);
  list_.Clear();
  // One event came from the first Clear, one from Add and one from the second Clear.
  EXPECT_EQ(events_, 3);
  EXPECT_EQ(list_.Count(), 0);
}

// Disable and Enable nest by a counter. Changes made meanwhile take effect at once, but their
// event waits until the counter is back at zero.
TEST_F(TOrderedCardinalListTest, DisabledChangesNotifyOnceAtOutermostEnable) {
  list_.Disable();
  list_.Add(1);
  list_.Disable();
  list_.Add(2);
  list_.Remove(1);
  // This closes only the inner pair, so the two additions and the removal are still unannounced.
  list_.Enable();
  EXPECT_EQ(events_, 0);
  list_.Enable();
  EXPECT_EQ(events_, 1);
  // A bracket without changes fires nothing.
  list_.Disable();
  // 2 is still in the list from the first bracket, so this Add changes nothing.
  list_.Add(2);
  list_.Enable();
  EXPECT_EQ(events_, 1);
}

TEST_F(TOrderedCardinalListTest, EnableWithoutDisableRaises) {
  // The message is checked as well as the throw, so the exception is caught by hand.
  try {
    list_.Enable();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Dev error. Invalid disabled counter");
  }
  list_.Disable();
  list_.Enable();
  // A balanced pair brings the counter back to zero, where one more Enable raises again.
  EXPECT_THROW(list_.Enable(), Exception);
}

TEST_F(TOrderedCardinalListTest, CopyFromGivesOneEvent) {
  TOrderedCardinalList other;
  for (uint32_t v : {9u, 3u, 7u}) other.Add(v);
  // This value must disappear, since copying replaces the contents and does not merge them.
  list_.Add(100);
  events_ = 0;
  list_.CopyFrom(other);
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(ValuesOf(list_), (std::vector<uint32_t>{3, 7, 9}));

  TOrderedCardinalList empty;
  // An empty source empties the list and still gives one event for the change from three values to
  // none.
  list_.CopyFrom(empty);
  EXPECT_EQ(events_, 2);
  EXPECT_EQ(list_.Count(), 0);
}

TEST_F(TOrderedCardinalListTest, CopyFromItselfDoesNothing) {
  list_.Add(1);
  events_ = 0;
  // Clearing the target before reading the source would lose the value here, as both are the same
  // list.
  list_.CopyFrom(list_);
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(ValuesOf(list_), (std::vector<uint32_t>{1}));
}

// ---- TOrderedAccountKeysList without an account state ----

TECDSA_Public KeyOf(uint16_t curveId, const std::string& x, const std::string& y) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = curveId;
  key.x = x;
  key.y = y;
  return key;
}

// The numbers are out of order on purpose: tests that pass a last index or a shorter span depend
// on this sequence, while the stored lists come out sorted.
const uint32_t kNumbers[] = {40, 10, 30, 20};

TEST(TOrderedAccountKeysList, KeysInPlainByteOrderOfTheirRawForm) {
  TOrderedAccountKeysList list(nullptr, false);
  // Raw forms CB02..., CA02... (longer), CA02... with a smaller x: byte order, not length.
  const TECDSA_Public shortKey = KeyOf(715, "\x01", "\x01");
  const TECDSA_Public longKey = KeyOf(714, std::string(32, '\x05'), std::string(32, '\x06'));
  // The length stands before x, low byte first: 20 00 for 32 bytes and 21 00 for 33. So this key
  // sorts after longKey although its own bytes are zeros.
  const TECDSA_Public longerX = KeyOf(714, std::string(33, '\x00'), "");
  list.AddAccountKey(shortKey);
  list.AddAccountKey(longKey);
  list.AddAccountKey(longerX);
  // Adding a key twice leaves one entry, hence a count of three after four calls.
  list.AddAccountKey(longKey);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.AccountKey(0), longKey);
  EXPECT_EQ(list.AccountKey(1), longerX);
  EXPECT_EQ(list.AccountKey(2), shortKey);
  // The curve number is written low byte first, 715 = 0x02CB giving CB02. Then x and y follow,
  // each as a two-byte length 0100 and the byte 01.
  EXPECT_EQ(HexOf(list.RawAccountKey(2)), "CB02010001010001");
  EXPECT_EQ(list.IndexOfAccountKey(longerX), 1);
  EXPECT_EQ(list.IndexOfAccountKey(KeyOf(716, "", "")), -1);
}

TEST(TOrderedAccountKeysList, LogsCreationAndAddedKeys) {
  // The log must exist before the list is built, or the creation entry would be missed.
  TCollectingLog log;
  {
    // The inner scope destroys the list while the log still listens, so the closing entry is
    // collected too.
    TOrderedAccountKeysList list(nullptr, true);
    list.AddAccountKey(KeyOf(714, "\xAB", ""));
  }
  std::vector<std::string> texts;
  for (const auto& entry : log.Entries(TLogType::ltdebug)) {
    EXPECT_EQ(entry.sender, "TOrderedAccountKeysList");
    texts.push_back(entry.text);
  }
  // An empty y leaves just its length in the raw form: CA02, 0100 AB, 0000.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Creating an Ordered Account Keys List adding all:TRUE",
                                      "Adding account key (no Account List) CA020100AB0000",
                                      "Destroying an Ordered Account Keys List adding all:TRUE"}));
}

TEST(TOrderedAccountKeysList, WithoutAddAllOnlyKnownKeysFollow) {
  TOrderedAccountKeysList list(nullptr, false);
  const TECDSA_Public known = KeyOf(714, "k", "k");
  list.AddAccountKey(known);
  // This key was not added before, so its accounts are ignored without an error.
  list.AddAccounts(KeyOf(714, "u", "u"), kNumbers);
  EXPECT_EQ(list.Count(), 1);
  list.AddAccounts(known, kNumbers);
  EXPECT_EQ(ValuesOf(list.AccountKeyList(0)), (std::vector<uint32_t>{10, 20, 30, 40}));
  // The last account leaving keeps the key.
  list.RemoveAccounts(known, kNumbers);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.AccountKeyList(0).Count(), 0);
}

TEST(TOrderedAccountKeysList, AddAllFollowsEveryKeyAndDropsEmptiedOnes) {
  TOrderedAccountKeysList list(nullptr, true);
  const TECDSA_Public key = KeyOf(714, "u", "u");
  list.AddAccounts(key, kNumbers);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(ValuesOf(list.AccountKeyList(0)), (std::vector<uint32_t>{10, 20, 30, 40}));
  // The first three are 40, 10 and 30, which leaves 20.
  list.RemoveAccounts(key, std::span<const uint32_t>(kNumbers).first(3));
  EXPECT_EQ(ValuesOf(list.AccountKeyList(0)), (std::vector<uint32_t>{20}));
  // Only 20 is still stored; the other numbers are passed over. With its last number gone, the key
  // leaves the list as well.
  list.RemoveAccounts(key, kNumbers);
  EXPECT_EQ(list.Count(), 0);
  // Removing from an absent key changes nothing.
  list.RemoveAccounts(key, kNumbers);
  EXPECT_EQ(list.Count(), 0);
}

TEST(TOrderedAccountKeysList, LastIndexBoundsTheNumbers) {
  TOrderedAccountKeysList list(nullptr, true);
  const TECDSA_Public key = KeyOf(714, "u", "u");
  // The last index is inclusive and refers to the given sequence: 1 takes 40 and 10.
  list.AddAccounts(key, kNumbers, 1);
  EXPECT_EQ(ValuesOf(list.AccountKeyList(0)), (std::vector<uint32_t>{10, 40}));
  // An index beyond the end takes all four numbers, and the two already stored are not doubled.
  list.AddAccounts(key, kNumbers, 99);
  EXPECT_EQ(ValuesOf(list.AccountKeyList(0)), (std::vector<uint32_t>{10, 20, 30, 40}));
  // Index 0 covers just 40, the first number given and not the smallest one stored.
  list.RemoveAccounts(key, kNumbers, 0);
  EXPECT_EQ(ValuesOf(list.AccountKeyList(0)), (std::vector<uint32_t>{10, 20, 30}));
  // With -1 no number is covered, so nothing is removed.
  list.RemoveAccounts(key, kNumbers, -1);
  EXPECT_EQ(list.AccountKeyList(0).Count(), 3);
}

TEST(TOrderedAccountKeysList, ClearingAndRemovingKeys) {
  TOrderedAccountKeysList list(nullptr, false);
  const TECDSA_Public a = KeyOf(714, "a", "a");
  const TECDSA_Public b = KeyOf(714, "b", "b");
  list.AddAccountKey(a);
  list.AddAccountKey(b);
  list.AddAccounts(a, kNumbers);
  list.AddAccounts(b, kNumbers);
  // With false the keys stay listed and only their numbers go.
  list.ClearAccounts(false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.AccountKeyList(0).Count() + list.AccountKeyList(1).Count(), 0);
  list.RemoveAccountKey(a);
  // Removing a key that is no longer listed has no effect, so b remains.
  list.RemoveAccountKey(a);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.AccountKey(0), b);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Views hold a key's number list and hear its changes; other keys coming and going must not
// move it.
TEST(TOrderedAccountKeysList, NumberListOfAKeyStaysPut) {
  TOrderedAccountKeysList list(nullptr, true);
  const TECDSA_Public watched = KeyOf(714, "m", "m");
  list.AddAccountKey(watched);
  // The reference is kept while keys are inserted on both sides of this one, so the number list
  // must not be stored where such insertions relocate it.
  TOrderedCardinalList& numbers = list.AccountKeyList(0);
  int events = 0;
  numbers.SetOnListChanged([&](TOrderedCardinalList&) { ++events; });
  // The key with x "m" has y "y" here and so differs from the watched one; none of these 26 keys
  // may raise its event.
  for (char c = 'a'; c <= 'z'; ++c) list.AddAccounts(KeyOf(714, std::string(1, c), "y"), kNumbers);
  // Last index 0 adds just 40, which accounts for the single event.
  list.AddAccounts(watched, kNumbers, 0);
  // Comparing addresses shows that it is the same object, not an equal copy at a new place.
  EXPECT_EQ(&list.AccountKeyList(list.IndexOfAccountKey(watched)), &numbers);
  EXPECT_EQ(ValuesOf(numbers), (std::vector<uint32_t>{40}));
  EXPECT_EQ(events, 1);
}

// ---- TOrderedAccountKeysList following an account state ----

class TAttachedKeysListTest : public ::testing::Test {
 protected:
  // Blocks 0..2 with the keys A, B, A: A owns 0..4 and 10..14, B owns 5..9.
  void SetUp() override {
    for (const TECDSA_Public* key : {&keyA_, &keyB_, &keyA_}) AddBlock(*key);
  }
  void AddBlock(const TECDSA_Public& key) {
    TOperationBlock header;
    // The block count is also the next block's number. Block n gives its key the accounts 5n to 5n
    // + 4, so a fourth block, number 3, brings 15 to 19.
    header.block = safeBox_.BlocksCount();
    header.account_key = key;
    header.reward = 10000;
    safeBox_.AddBlock(header);
  }
  void ChangeKey(uint32_t account, const TECDSA_Public& key) {
    // The other values are read first and handed back unchanged, so the update alters the key
    // alone.
    TAccount current = safeBox_.Account(account);
    TAccountInfo info = current.accountInfo;
    info.accountKey = key;
    safeBox_.UpdateAccount(account, info, current.name, current.account_type, current.balance,
                           current.n_operation);
  }
  static std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> numbers;
    for (uint32_t n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
  }
  // Nothing is sorted here. Callers pass the parts in ascending order, because the result is
  // compared with a sorted list.
  static std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  std::vector<uint32_t> NumbersOfKey(const TOrderedAccountKeysList& list,
                                     const TECDSA_Public& key) const {
    const int index = list.IndexOfAccountKey(key);
    // This marker matches no expected result and so tells an absent key from a listed key without
    // accounts, which gives an empty vector.
    if (index < 0) return {99999};
    return list.AccountKeyList(index).ToArray();
  }

  // Raw forms CA02 0100 'a' ... < CA02 0100 'b' ... < CA02 0100 'c' ...
  const TECDSA_Public keyA_ = KeyOf(714, "a", "1");
  const TECDSA_Public keyB_ = KeyOf(714, "b", "2");
  const TECDSA_Public keyC_ = KeyOf(714, "c", "3");
  // Lists declared in a test body are destroyed before this member, so the state outlives them
  // unless a test makes its own.
  TDNSafeBox safeBox_;
};

TEST_F(TAttachedKeysListTest, AddedKeyCollectsItsAccounts) {
  TCollectingLog log;
  TOrderedAccountKeysList list(&safeBox_, false);
  EXPECT_EQ(list.AccountList(), &safeBox_);
  list.AddAccountKey(keyA_);
  ASSERT_EQ(list.Count(), 1);
  // The accounts existed before the key was added, so they must have been read from the state at
  // that moment.
  EXPECT_EQ(NumbersOfKey(list, keyA_), Join(Range(0, 4), Range(10, 14)));
  std::vector<std::string> texts;
  for (const auto& entry : log.Entries(TLogType::ltdebug)) {
    // Other senders may log debug entries while the test runs, so only those of the list are kept.
    if (entry.sender == "TOrderedAccountKeysList") texts.push_back(entry.text);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Creating an Ordered Account Keys List adding all:FALSE",
                                      "Adding account key (10 of 15) CA02010061010031"}));
}

TEST_F(TAttachedKeysListTest, KeysAddedTogetherCollectTheSameAccountsAsOneByOne) {
  TOrderedAccountKeysList oneByOne(&safeBox_, false);
  oneByOne.AddAccountKey(keyB_);
  oneByOne.AddAccountKey(keyA_);
  TOrderedAccountKeysList together(&safeBox_, false);
  // One key is listed beforehand and the other appears twice in the batch, so neither may be
  // entered or filled a second time.
  together.AddAccountKey(keyA_);
  const std::vector<TECDSA_Public> keys{keyB_, keyA_, keyB_};
  together.AddAccountKeys(keys);
  ASSERT_EQ(together.Count(), 2);
  EXPECT_EQ(NumbersOfKey(together, keyB_), Range(5, 9));
  for (const TECDSA_Public& key : {keyA_, keyB_}) {
    EXPECT_EQ(NumbersOfKey(together, key), NumbersOfKey(oneByOne, key));
  }
}

TEST_F(TAttachedKeysListTest, FollowsOnlyItsKeysWithoutAddAll) {
  TOrderedAccountKeysList list(&safeBox_, false);
  list.AddAccountKey(keyB_);
  // Block 3 gives B the accounts 15 to 19. Block 4 goes to C, which is not followed. Then account
  // 0 joins B and 5 leaves it, giving 0, 6 to 9 and 15 to 19.
  AddBlock(keyB_);
  AddBlock(keyC_);
  ChangeKey(0, keyB_);
  ChangeKey(5, keyA_);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(NumbersOfKey(list, keyB_), Join({0}, Join(Range(6, 9), Range(15, 19))));
  // The last account leaving keeps the key.
  for (uint32_t n : Join({0}, Join(Range(6, 9), Range(15, 19)))) ChangeKey(n, keyA_);
  ASSERT_EQ(list.Count(), 1);
  // An empty vector, not the marker for an absent key, shows that B is still listed.
  EXPECT_EQ(NumbersOfKey(list, keyB_), std::vector<uint32_t>{});
}

TEST_F(TAttachedKeysListTest, AddAllIndexesEveryKeyAndDropsEmptiedOnes) {
  TOrderedAccountKeysList list(&safeBox_, true);
  // With adding all switched on, the constructor indexes the existing accounts without any key
  // being named.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.AccountKey(0), keyA_);
  EXPECT_EQ(list.AccountKey(1), keyB_);
  EXPECT_EQ(NumbersOfKey(list, keyA_), Join(Range(0, 4), Range(10, 14)));
  EXPECT_EQ(NumbersOfKey(list, keyB_), Range(5, 9));

  AddBlock(keyC_);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(NumbersOfKey(list, keyC_), Range(15, 19));

  // B loses its last account in this loop and is dropped, while C receives 5 to 9 ahead of its 15
  // to 19.
  for (uint32_t n : Range(5, 9)) ChangeKey(n, keyC_);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOfAccountKey(keyB_), -1);
  EXPECT_EQ(NumbersOfKey(list, keyC_), Join(Range(5, 9), Range(15, 19)));
}

TEST_F(TAttachedKeysListTest, ListGoneFirstIsNoLongerTold) {
  auto list = std::make_unique<TOrderedAccountKeysList>(&safeBox_, true);
  TOrderedAccountKeysList survivor(&safeBox_, true);
  // Both lists were attached to the state. The next block must reach the survivor without a call
  // into the destroyed one.
  list.reset();
  AddBlock(keyC_);
  EXPECT_EQ(NumbersOfKey(survivor, keyC_), Range(15, 19));
}

TEST_F(TAttachedKeysListTest, StateGoneFirstDetachesTheList) {
  auto safeBox = std::make_unique<TDNSafeBox>();
  TOrderedAccountKeysList list(safeBox.get(), false);
  list.AddAccountKey(keyA_);
  // Destroying the state has to clear the list's pointer to it, or the AddAccountKey below would
  // use a dead object.
  safeBox.reset();
  EXPECT_EQ(list.AccountList(), nullptr);
  // Created this late, the log holds the entry for keyB_ first, and its text shows that no state
  // was consulted.
  TCollectingLog log;
  list.AddAccountKey(keyB_);
  EXPECT_EQ(list.Count(), 2);
  ASSERT_FALSE(log.Entries(TLogType::ltdebug).empty());
  EXPECT_EQ(log.Entries(TLogType::ltdebug)[0].text,
            "Adding account key (no Account List) CA02010062010032");
}

// ---- TOrderedRawList ----

TEST(TOrderedRawList, LengthBeforeBytes) {
  TOrderedRawList list;
  list.Add("aaaa", 1);
  list.Add("zzz", 2);
  list.Add("b", 3);
  list.Add("", 4);
  list.Add("aaab", 5);
  std::vector<std::string> order;
  for (int i = 0; i < list.Count(); ++i) order.push_back(list.Get(i));
  // Shorter strings come first and bytes decide only between equal lengths. Plain byte order would
  // put "zzz" last.
  EXPECT_EQ(order, (std::vector<std::string>{"", "b", "zzz", "aaaa", "aaab"}));
  // Tags move with their strings: index 2 holds "zzz", which was added with 2.
  EXPECT_EQ(list.GetTag(2), 2);
}

TEST(TOrderedRawList, AssignGivesTheListOfAddingOneByOne) {
  // Any order, one string twice (its later tag wins), the empty string.
  const std::vector<std::pair<TRawBytes, int32_t>> entries = {{"aaab", 5}, {"zzz", 2},  {"", 4},
                                                              {"b", 3},    {"aaaa", 1}, {"zzz", 9}};
  TOrderedRawList added;
  for (const auto& [raw, tag] : entries) added.Add(raw, tag);
  TOrderedRawList assigned;
  // This entry must vanish, since Assign replaces what the list held.
  assigned.Add("gone", 7);
  assigned.Assign(entries);
  auto text = [](const TOrderedRawList& list) {
    std::string all;
    for (int i = 0; i < list.Count(); ++i) {
      all += "[" + list.Get(i) + "]=" + std::to_string(list.GetTag(i)) + " ";
    }
    return all;
  };
  // The tag 9 shows that the later of the two "zzz" entries won, although sorting brings them
  // together.
  EXPECT_EQ(text(assigned), "[]=4 [b]=3 [zzz]=9 [aaaa]=1 [aaab]=5 ");
  EXPECT_EQ(text(assigned), text(added));
}

TEST(TOrderedAccountKeysList, KeysAddedTogetherMergeWithTheListedOnes) {
  // Keys added in one call (unsorted, one twice, one already listed) land where adding them
  // one by one puts them.
  const TECDSA_Public keys[] = {KeyOf(715, "\x01", "\x01"), KeyOf(714, "\x07", "\x01"),
                                KeyOf(714, "\x03", "\x01"), KeyOf(729, "", ""),
                                KeyOf(714, "\x03", "\x01"), KeyOf(714, "\x05", "\x01")};
  TOrderedAccountKeysList oneByOne(nullptr, false);
  for (const TECDSA_Public& key : keys) oneByOne.AddAccountKey(key);
  TOrderedAccountKeysList together(nullptr, false);
  together.AddAccountKey(keys[5]);
  // A number on the key already listed makes it visible if the merge replaced that entry with a
  // fresh one.
  together.AccountKeyList(0).Add(42);
  together.AddAccountKeys(keys);
  auto text = [](const TOrderedAccountKeysList& list) {
    std::string all;
    for (int i = 0; i < list.Count(); ++i) all += HexOf(list.RawAccountKey(i)) + " ";
    return all;
  };
  EXPECT_EQ(text(together), text(oneByOne));
  // Six keys with one given twice leave five; the one listed beforehand is among them and not
  // counted again.
  EXPECT_EQ(together.Count(), 5);
  // The key listed before keeps its numbers.
  EXPECT_EQ(together.AccountKeyList(together.IndexOfAccountKey(keys[5])).Count(), 1);
}

TEST(TOrderedRawList, AddOfPresentStringOnlyChangesTheTag) {
  TOrderedRawList list;
  list.Add("abc", 1);
  list.Add("xyz", 2);
  // The result is the index of the present string, and the negative tag is stored as given.
  EXPECT_EQ(list.Add("abc", -7), 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetTag(0), -7);
  EXPECT_EQ(list.GetTagByRaw("abc"), -7);
}

TEST(TOrderedRawList, AbsentStringHasTagZero) {
  TOrderedRawList list;
  list.Add("zero", 0);
  EXPECT_EQ(list.GetTagByRaw("zero"), 0);
  // Tag 0 means either stored as zero or absent; only IndexOf or Find tells the two apart.
  EXPECT_EQ(list.GetTagByRaw("none"), 0);
  EXPECT_EQ(list.IndexOf("zero"), 0);
  EXPECT_EQ(list.IndexOf("none"), -1);
  int at = -5;
  EXPECT_FALSE(list.Find("zeros", at));
  // "zeros" is longer than "zero" and so belongs after it, at index 1.
  EXPECT_EQ(at, 1);
}

TEST(TOrderedRawList, DeleteAndClear) {
  TOrderedRawList list;
  for (const char* name : {"one", "two", "three"}) list.Add(name, 1);
  // Delete takes an index, so the string is looked up first.
  list.Delete(list.IndexOf("two"));
  EXPECT_EQ(list.IndexOf("two"), -1);
  EXPECT_EQ(list.Count(), 2);
  // Two entries are left, so index 5 is out of range and throws.
  EXPECT_THROW(list.Delete(5), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace

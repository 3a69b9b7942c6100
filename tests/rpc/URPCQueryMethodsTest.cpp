// The read-only JSON-RPC methods against a node holding the pre-mined main chain and a wallet
// with the fixture keys, over a real loopback server: each method's paths and errors as tables,
// expected values built from the chain's own records, whole replies compared as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "chain/UOpTransaction.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UTime.h"
#include "rpc/RPCNodeHarness.h"

using namespace rpctest;

namespace {

// Five accounts per block: the 350 blocks that the tests below rely on give 1750 accounts,
// numbered 0 to 1749. Number 1750 is therefore the first one that must be reported as not found.
constexpr uint32_t kAccounts = premined::kMainBlocks * 5;

// Builds the enc_pubkey text: curve number, length of x, x, length of y, y, with both lengths as
// 16-bit values ahead of their bytes. The tests also use this text to compare keys for equality
// and to sort them, so a change here shifts the expected wallet order as well as the expected
// members.
std::string KeyHex(const TECDSA_Public& key) {
  return HexOf(U16(key.EC_OpenSSL_NID) + U16(static_cast<uint16_t>(key.x.size())) + key.x +
               U16(static_cast<uint16_t>(key.y.size())) + key.y);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string LowerHex(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Money is kept as whole units with four decimal places, so 4764 units become 0.4764. Sums should
// be made on the integers and converted once, as the wallet coin test does, to keep rounding out
// of them.
double Coins(int64_t money) {
  return static_cast<double>(money) / 10000.0;
}

// The account object, member by member.
ojson AccountJSON(const TAccount& account) {
  ojson object = {{"account", account.account},
                  {"enc_pubkey", KeyHex(account.accountInfo.accountKey)},
                  {"balance", Coins(static_cast<int64_t>(account.balance))},
                  {"n_operation", account.n_operation},
                  {"updated_b", account.updated_block}};
  // The sale members exist only for a listed account. An account in any other state gets just the
  // state text "normal", so a reply that carried a price for it would fail the comparison.
  if (account.accountInfo.state == TAccountState::as_ForSale) {
    // A sale counts as private when a new owner's key is recorded, which is read from its x part
    // being non-empty. Only then is new_enc_pubkey expected.
    const bool privateSale = !account.accountInfo.new_publicKey.x.empty();
    object["state"] = "listed";
    object["locked_until_block"] = account.accountInfo.locked_until_block;
    object["price"] = account.accountInfo.price;
    object["seller_account"] = account.accountInfo.account_to_pay;
    object["private_sale"] = privateSale;
    if (privateSale) object["new_enc_pubkey"] = KeyHex(account.accountInfo.new_publicKey);
  } else {
    object["state"] = "normal";
  }
  object["name"] = std::string(account.name);
  object["type"] = account.account_type;
  return object;
}

// The "account" members of an array of accounts, or the error of a failed call.
ojson Numbers(const ojson& outcome, const char* member = "account") {
  // A failed call gives an error object instead of an array. Passing it through untouched lets one
  // table hold both number lists and E::Error values under the same view.
  if (!outcome.is_array()) return outcome;
  ojson numbers = ojson::array();
  // The item is const, so the lookup cannot add a missing member: the items must all carry the one
  // asked for, such as "block" or "opblock".
  for (const ojson& item : outcome) numbers.push_back(item[member]);
  return numbers;
}

// Starting from an explicit array matters for an empty input: the result is then [] and equals an
// empty reply, where a default JSON value would stay null and differ.
ojson List(std::vector<uint32_t> values) {
  ojson list = ojson::array();
  for (uint32_t value : values) list.push_back(value);
  return list;
}

// The tests of this fixture share one node, wallet and server. Whatever a test changes in them
// must be undone before the next one runs: pending operations are cleared in TearDown, other
// settings by the test itself.
class RPCQueryMethodsTest : public testing::Test {
 protected:
  // Built once for the suite and not per test, so the chain is loaded a single time for the tests
  // that only read it.
  static void SetUpTestSuite() { harness_ = new TRPCNodeHarness(); }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  // Runs after a test even when one of its assertions failed, so the pool is cleared before the
  // next test. PendingsNewestFirst depends on this, since it first expects an empty list.
  void TearDown() override { harness_->ClearPending(); }

  // Valid only between SetUpTestSuite and TearDownTestSuite, as the pointer is null outside them.
  static TRPCNodeHarness& H() { return *harness_; }
  static TAccount Account(uint32_t n) { return H().Bank().SafeBox().Account(n); }
  // Accounts of the chain that match, in number order, from start, at most max.
  template <typename F>
  static std::vector<uint32_t> Scan(F&& match, uint32_t start = 0, size_t max = 1000000) {
    // The size is checked before an account is looked at, so max 0 gives an empty list, as does a
    // start at or past kAccounts. This mirrors the start and max of findaccounts: start 406 with
    // max 2 gives the first two matches numbered 406 or higher.
    std::vector<uint32_t> found;
    for (uint32_t n = start; n < kAccounts && found.size() < max; ++n)
      if (match(Account(n))) found.push_back(n);
    return found;
  }
  // The wallet's accounts in the index's order: keys by raw form, then numbers ascending.
  static std::vector<uint32_t> WalletOrder(const TECDSA_Public* only = nullptr) {
    // Works out the order independently of the wallet index: the keys are copied, sorted by their
    // hexadecimal form, and the chain is scanned once per key. Account numbers ascend within one
    // key but not across the whole list.
    std::vector<TECDSA_Public> keys;
    for (const TWalletKey& key : H().Wallet().GetKeys()) keys.push_back(key.AccountKey);
    // Comparing the hexadecimal text gives the same order as comparing the raw bytes, because two
    // digits stand for one byte and the digits sort by value. The curve number and the length of x
    // come first and so weigh more than the coordinates.
    std::sort(keys.begin(), keys.end(),
              [](const TECDSA_Public& a, const TECDSA_Public& b) { return KeyHex(a) < KeyHex(b); });
    std::vector<uint32_t> order;
    for (const TECDSA_Public& key : keys) {
      // With a key given, the other keys are skipped, and a key the wallet lacks leaves the list
      // empty.
      if (only != nullptr && KeyHex(*only) != KeyHex(key)) continue;
      for (uint32_t n :
           Scan([&](const TAccount& a) { return KeyHex(a.accountInfo.accountKey) == KeyHex(key); }))
        order.push_back(n);
    }
    return order;
  }
  // The index is the wallet's own position, not the place of the key in the sorted order of
  // WalletOrder.
  static TECDSA_Public WalletKey(int i) { return H().Wallet().GetKey(i).AccountKey; }
  static std::string B58(const TECDSA_Public& key) { return TAccountComp::ExportPublicKey(key); }

  // One row of a table: the name appears only in the failure message, and expected is what the
  // outcome must equal after the view has been applied, not necessarily the full reply.
  struct TCase {
    const char* name;
    ojson params;
    ojson expected;
  };
  // Each case's outcome, seen through view, against its expected value.
  static void RunCases(const char* method, const std::vector<TCase>& cases,
                       const std::function<ojson(const ojson&)>& view = {}) {
    for (const TCase& c : cases) {
      // Outcome yields either the result or the error of the call, so success and failure rows go
      // through the same comparison.
      const ojson outcome = H().Outcome(method, c.params);
      // An empty view means the whole outcome is compared. EXPECT keeps the loop going after a
      // mismatch, so one run shows all the failing rows of a table.
      EXPECT_EQ(view ? view(outcome) : outcome, c.expected) << method << ": " << c.name;
    }
  }

  // The summary object of the pool's pending transfer at poolIndex (1470 to 5, 1000 to 9999 units),
  // member by member from the operation's own record.
  static ojson PendingTransferJSON(int poolIndex, uint32_t block, int opblock, int64_t balance) {
    TDNOperationsComp& pool = H().Pool();
    const TDNOperation& operation = pool.GetOperation(poolIndex);
    // The cast to a reference throws std::bad_cast when the operation at this index is not a
    // transfer, so a wrong poolIndex of another type cannot pass unnoticed.
    const auto& data = dynamic_cast<const TOpTransaction&>(operation).Data();
    // The optxt member is why the amount has a range: the digits are put straight after "0.", so
    // 1000 gives "0.1000", while 500 would give "0.500" instead of 0.0500. The account texts are
    // fixed too, so the helper fits no other pair of accounts. Amount and fee are negative because
    // the entry is seen from the sender.
    ojson object = {
        {"block", block},
        {"time", 0},
        {"opblock", opblock},
        {"maturation", nullptr},
        {"optype", 1},
        {"subtype", 11},
        {"account", data.sender},
        {"signer_account", data.sender},
        {"optxt", "Tx-Out 0." + std::to_string(data.amount) + " TVR from 1470-28 to 5-70"},
        {"amount", -Coins(static_cast<int64_t>(data.amount))},
        {"fee", -Coins(static_cast<int64_t>(data.fee))},
        {"balance", Coins(balance)},
        {"payload", HexOf(data.payload)},
        {"sender_account", data.sender},
        {"dest_account", data.target},
        {"ophash", HexOf(TDNOperation::OperationHash(operation, 0))}};
    // The older hash is expected only with block 0, as in the replies of getpendings and
    // findoperation. When getaccountoperations lists the same transfer under block 350, the member
    // must be absent.
    if (block == 0) object["old_ophash"] = HexOf(TDNOperation::OldOperationHash(operation, 0));
    return object;
  }
  static int64_t PendingBalance(uint32_t account) {
    // The pool's working state is read under its lock. It already includes the pending operations,
    // so the value is the balance after the last of them, and entries for several pending
    // transfers of one account all show that same balance.
    H().Pool().Lock();
    const int64_t balance =
        static_cast<int64_t>(H().Pool().SafeBoxTransaction()->Account(account).balance);
    // The balance has been copied into a local by now, so nothing refers to the pool's state once
    // the lock is released.
    H().Pool().Unlock();
    return balance;
  }

  // Static because SetUpTestSuite runs without a test object, while gtest makes a new fixture
  // object for each test.
  static TRPCNodeHarness* harness_;
};

TRPCNodeHarness* RPCQueryMethodsTest::harness_ = nullptr;

}  // namespace

using E = TRPCNodeHarness;

TEST_F(RPCQueryMethodsTest, GetAccountReadsTheLow32BitsAndNamesWhatIsMissing) {
  // The key is the one part of the text below that comes from the chain. The rest is spelled out,
  // which also fixes the order of the members and the number format: 100, not 100.0.
  const std::string key0 = KeyHex(Account(0).accountInfo.accountKey);
  // The whole reply of one call, as text.
  EXPECT_EQ(H().CallText("getaccount", {{"account", 0}}),
            "{\"result\":{\"account\":0,\"enc_pubkey\":\"" + key0 +
                "\",\"balance\":100,\"n_operation\":0,\"updated_b\":0,\"state\":\"normal\","
                "\"name\":\"\",\"type\":0},\"id\":1,\"jsonrpc\":\"2.0\"}");
  // Worked numbers: 4294967301 is 4294967296 + 5, so its low 32 bits name account 5. The values -1
  // and "abc" give the same message as an absent parameter, whereas 1750 is a well-formed number
  // and gets the "not found" message instead.
  RunCases("getaccount",
           {{"listed account", {{"account", 234}}, AccountJSON(Account(234))},
            {"named account", {{"account", 7}}, AccountJSON(Account(7))},
            {"number as text", {{"account", "416"}}, AccountJSON(Account(416))},
            {"low 32 bits of 2^32 + 5", {{"account", 4294967301LL}}, AccountJSON(Account(5))},
            {"absent", ojson::object(), E::Error(1002, "Need \"account\" param")},
            {"not a number", {{"account", "abc"}}, E::Error(1002, "Need \"account\" param")},
            {"-1 is not given", {{"account", -1}}, E::Error(1002, "Need \"account\" param")},
            {"the number of accounts",
             {{"account", kAccounts}},
             E::Error(1002, "Account not found: 1750")}});
}

TEST_F(RPCQueryMethodsTest, FindAccountsModes) {
  // The filter the test pairs with status 2 in the table below.
  const auto forSale = [](const TAccount& a) {
    return a.accountInfo.state == TAccountState::as_ForSale;
  };
  const TECDSA_Public key = WalletKey(1);
  const auto ofKey = [&](const TAccount& a) {
    return KeyHex(a.accountInfo.accountKey) == KeyHex(key);
  };
  // The first row asks for account 7 with start 900 and still finds it, which shows that a search
  // by name ignores start. Status 258 is 256 + 2, so its low byte is 2, for sale. Start -5 read as
  // unsigned 32-bit is 4294967291, past the 1750 accounts, hence an empty list. The bad name has
  // its space at position 2 counted from 1, and the message holds that space between two others.
  RunCases(
      "findaccounts",
      {{"name lower-cased, start and max unused",
        {{"name", "TVR7-143"}, {"start", 900}, {"max", 1}},
        List({7})},
       {"name with its type", {{"name", "tvr7-143"}, {"type", 330}}, List({7})},
       {"name with another type", {{"name", "tvr7-143"}, {"type", 0}}, ojson::array()},
       {"unknown name", {{"name", "nobody"}}, ojson::array()},
       {"for sale", {{"status", 2}}, List(Scan(forSale))},
       {"for sale from 406, two",
        {{"status", 2}, {"start", 406}, {"max", 2}},
        List(Scan(forSale, 406, 2))},
       {"status: only its low byte", {{"status", 258}, {"max", 3}}, List(Scan(forSale, 0, 3))},
       {"by key", {{"b58_pubkey", B58(key)}, {"max", 4}}, List(Scan(ofKey, 0, 4))},
       {"bad key: no filter", {{"b58_pubkey", "zz"}, {"start", 10}, {"max", 2}}, List({10, 11})},
       {"by type", {{"type", 822}}, List({19})},
       {"start beyond the accounts", {{"start", kAccounts}}, ojson::array()},
       {"negative start is a large number", {{"start", -5}}, ojson::array()},
       {"max 0", {{"max", 0}}, E::Error(1016, "\"max\" param must be greater than zero")},
       {"bad name", {{"name", "a b"}}, E::Error(1006, "Invalid char   at pos 2")}},
      [](const ojson& o) { return Numbers(o); });
  // The table compares numbers only, so this call checks that a found account comes back as the
  // full object.
  EXPECT_EQ(H().Outcome("findaccounts", {{"name", "tvr1170-299"}}),
            ojson::array({AccountJSON(Account(1170))}));
}

TEST_F(RPCQueryMethodsTest, WalletAccountsPagingAndKeys) {
  const std::vector<uint32_t> all = WalletOrder();
  // Five of the 1750 accounts belong to keys outside the wallet. The paging rows below count on
  // this size, and ASSERT stops here before a different one would make them misleading.
  ASSERT_EQ(all.size(), 1745u);
  // Both ends are limited to the size, so a slice reaching past the end is cut short: from 1740
  // with count 10 in 1745 entries gives the last five, and a from beyond the end gives an empty
  // list.
  const auto slice = [](const std::vector<uint32_t>& v, size_t from, size_t count) {
    return List(
        std::vector<uint32_t>(v.begin() + static_cast<long>(std::min(from, v.size())),
                              v.begin() + static_cast<long>(std::min(from + count, v.size()))));
  };
  const TECDSA_Public key = WalletKey(2);
  const std::vector<uint32_t> ofKey = WalletOrder(&key);
  // A well-formed key that the wallet does not hold, so the calls get past key parsing and reach
  // the wallet lookup. That separates error 1010 from error 1005, which is for keys that cannot be
  // read.
  TECPrivateKey stranger;
  stranger.LoadFromHexa(TECPrivateKey::kDefaultCurve,
                        "1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F809");
  const std::string strangerB58 = B58(stranger.GetPublicKey());
  // Here start is a position in the wallet order, not an account number, unlike in findaccounts:
  // "from 2" begins with the account at position 2. Also unlike findaccounts, max 0 means no limit
  // instead of an error. A null enc_pubkey counts as given, so it ends in a key error and not in
  // the unfiltered list.
  RunCases("getwalletaccounts",
           {{"first three", {{"max", 3}}, slice(all, 0, 3)},
            {"from 2, three", {{"start", 2}, {"max", 3}}, slice(all, 2, 3)},
            {"default max 100", ojson::object(), slice(all, 0, 100)},
            {"max 0: all from 1740", {{"max", 0}, {"start", 1740}}, slice(all, 1740, 10)},
            {"start beyond", {{"start", 5000}}, ojson::array()},
            {"key, from 1, two",
             {{"b58_pubkey", B58(key)}, {"start", 1}, {"max", 2}},
             slice(ofKey, 1, 2)},
            {"key as enc_pubkey", {{"enc_pubkey", KeyHex(key)}, {"max", 2}}, slice(ofKey, 0, 2)},
            {"key not in wallet",
             {{"b58_pubkey", strangerB58}},
             E::Error(1010, "Public key not found in wallet")},
            {"present but null: the key is read",
             {{"enc_pubkey", nullptr}},
             E::Error(1005,
                      "Invalid public key: Invalid AccountKey type:0 (Unknown type) - "
                      "Length x:0 y:0")},
            {"bad b58",
             {{"b58_pubkey", "3Ghhbo"}},
             E::Error(1005, "Invalid value of param \"b58_pubkey\": Invalid length")}},
           [](const ojson& o) { return Numbers(o); });
  EXPECT_EQ(H().Outcome("getwalletaccounts", {{"max", 1}, {"start", 7}}),
            ojson::array({AccountJSON(Account(all[7]))}));

  // The balances are added as whole units and turned into coins once at the end, so the expected
  // double carries a single conversion and can be compared exactly.
  int64_t money = 0;
  for (uint32_t n : all) money += static_cast<int64_t>(Account(n).balance);
  int64_t keyMoney = 0;
  for (uint32_t n : ofKey) keyMoney += static_cast<int64_t>(Account(n).balance);
  RunCases("getwalletaccountscount", {{"all", ojson::object(), all.size()},
                                      {"one key", {{"b58_pubkey", B58(key)}}, ofKey.size()},
                                      {"stranger",
                                       {{"b58_pubkey", strangerB58}},
                                       E::Error(1010, "Public key not found in wallet")}});
  // Without a key the sum covers the accounts of all wallet keys. A key outside the wallet is an
  // error and not a sum of 0.
  RunCases("getwalletcoins", {{"all", ojson::object(), Coins(money)},
                              {"one key", {{"enc_pubkey", KeyHex(key)}}, Coins(keyMoney)},
                              {"stranger",
                               {{"b58_pubkey", strangerB58}},
                               E::Error(1010, "Public key not found in wallet")}});
}

TEST_F(RPCQueryMethodsTest, WalletPublicKeys) {
  // Reads the key by wallet position, and getwalletpubkeys is expected to list the keys in that
  // order, not in the sorted order of getwalletaccounts.
  const auto keyObject = [](int i) {
    const TWalletKey key = H().Wallet().GetKey(i);
    return ojson{{"name", std::string(key.Name)},
                 {"can_use", true},
                 {"ec_nid", key.AccountKey.EC_OpenSSL_NID},
                 {"x", HexOf(key.AccountKey.x)},
                 {"y", HexOf(key.AccountKey.y)},
                 {"enc_pubkey", KeyHex(key.AccountKey)},
                 {"b58_pubkey", B58(key.AccountKey)}};
  };
  ojson all = ojson::array();
  for (int i = 0; i < premined::kKeyCount; ++i) all.push_back(keyObject(i));
  // The keys have positions 0 to 5: start 5 with max 0, meaning no limit, gives the last one, and
  // start 6 gives an empty array without an error.
  RunCases("getwalletpubkeys",
           {{"all", ojson::object(), all},
            {"from 1, two", {{"start", 1}, {"max", 2}}, ojson::array({keyObject(1), keyObject(2)})},
            {"from 5, max 0", {{"start", 5}, {"max", 0}}, ojson::array({keyObject(5)})},
            {"start beyond", {{"start", 6}}, ojson::array()}});
  // The reply for a single key has the same members except name and can_use, so they are taken out
  // of the shared object instead of building a second one.
  ojson one = keyObject(3);
  one.erase("name");
  one.erase("can_use");
  RunCases("getwalletpubkey", {{"by b58", {{"b58_pubkey", B58(WalletKey(3))}}, one},
                               {"none given", ojson::object(),
                                E::Error(1005, "Need param \"enc_pubkey\" or \"b58_pubkey\"")}});
}

TEST_F(RPCQueryMethodsTest, GetBlocksRulesWithUnsignedNumbers) {
  // With start and max the end is start + max inclusive: 0 and 2 give blocks 0 to 2, three in all,
  // and 347 + 10 = 357 is cut to the last block, 349. An end given by the caller is not cut: 350
  // is refused. In the last row the error names 500, the given end, and not 400 + 2 = 402.
  RunCases("getblocks",
           {{"last 5", {{"last", 5}}, List({349, 348, 347, 346, 345})},
            {"last -1 is 2^32-1, capped",
             {{"last", -1}},
             Numbers(H().Outcome("getblocks", {{"start", 0}, {"end", 349}}), "block")},
            {"start 0 max 2 gives three", {{"start", 0}, {"max", 2}}, List({2, 1, 0})},
            {"start and end", {{"start", 10}, {"end", 12}}, List({12, 11, 10})},
            {"max beyond the chain", {{"start", 347}, {"max", 10}}, List({349, 348, 347})},
            {"max above 1000 ignored", {{"start", 3}, {"end", 4}, {"max", 1001}}, List({4, 3})},
            {"start > end", {{"start", 5}, {"end", 3}}, E::Error(1003, "Block start > block end")},
            {"nothing", ojson::object(),
             E::Error(1003, "Need param \"last\" or \"start\" and \"end\"/\"max\"")},
            {"start only",
             {{"start", 5}},
             E::Error(1003, "Need param \"last\" or \"start\" and \"end\"/\"max\"")},
            {"end at the count",
             {{"start", 0}, {"end", 350}},
             E::Error(1003, "Block higher or equal to getblockccount: 350")},
            {"start beyond with max",
             {{"start", 400}, {"end", 500}, {"max", 2}},
             E::Error(1003, "Block higher or equal to getblockccount: 500")}},
           [](const ojson& o) { return Numbers(o, "block"); });
  // Asking for more blocks than exist gives the whole chain, so 2000 yields 350 entries and no
  // error.
  EXPECT_EQ(H().Outcome("getblocks", {{"last", 2000}}).size(), 350u);
  // A block object whole, next to the same block from getblock.
  const ojson block = H().Outcome("getblock", {{"block", 348}});
  EXPECT_EQ(H().Outcome("getblocks", {{"start", 348}, {"end", 348}}), ojson::array({block}));
  // The expected values come from the header stored in the safe box, a different path from the
  // reply being checked.
  const TOperationBlock header = H().Bank().SafeBox().Block(348).blockchainInfo;
  // Most members come from the header, but hashratekhs is copied from the reply, so the comparison
  // only proves that it is present. Maturation is the number of blocks on top: 349 - 348 = 1.
  const ojson expected = {{"block", 348},
                          {"enc_pubkey", KeyHex(header.account_key)},
                          {"reward", Coins(static_cast<int64_t>(header.reward))},
                          {"fee", Coins(static_cast<int64_t>(header.fee))},
                          {"ver", header.protocol_version},
                          {"ver_a", header.protocol_available},
                          {"timestamp", header.timestamp},
                          {"target", header.compact_target},
                          {"nonce", header.nonce},
                          {"payload", std::string(header.block_payload)},
                          {"sbh", HexOf(header.initial_safe_box_hash)},
                          {"oph", HexOf(header.operations_hash)},
                          {"pow", HexOf(header.proof_of_work)},
                          {"hashratekhs", block["hashratekhs"]},
                          {"maturation", 1}};
  EXPECT_EQ(block, expected);
  RunCases("getblock", {{"absent", ojson::object(), E::Error(1003, "Need block param")},
                        {"the count", {{"block", 350}}, E::Error(1003, "Block not found: 350")}});
  EXPECT_EQ(H().CallText("getblockcount"), "{\"result\":350,\"id\":1,\"jsonrpc\":\"2.0\"}");
}

TEST(RPCQueryShortChainTest, GetBlocksOnShortAndEmptyChains) {
  {
    // The inner scope destroys this node before the next one is built, so the two do not exist
    // side by side.
    TRPCNodeHarness three(3);
    EXPECT_EQ(Numbers(three.Outcome("getblocks", {{"last", 5}}), "block"), List({2, 1, 0}));
  }
  // Without blocks there is no last block to count back from, so "last" is answered as though no
  // usable parameter had been given, while getblockcount still succeeds with 0.
  TRPCNodeHarness empty(0);
  EXPECT_EQ(empty.Outcome("getblocks", {{"last", 5}}),
            E::Error(1003, "Need param \"last\" or \"start\" and \"end\"/\"max\""));
  EXPECT_EQ(empty.Outcome("getblockcount"), 0);
}

TEST_F(RPCQueryMethodsTest, BlockOperations) {
  TDNOperationsComp block(nullptr);
  ASSERT_TRUE(H().Bank().LoadBlock(block, 340));
  // The rows below depend on this count: operations run from 0 to 40, so 41 is the first index
  // that must fail.
  ASSERT_EQ(block.Count(), 41);
  // This is a reference into block, so block has to stay alive and unchanged while transfer is
  // used.
  const auto& transfer = dynamic_cast<const TOpTransaction&>(block.GetOperation(0)).Data();
  // Maturation is 349 - 340 = 9. Unlike a pending transfer's entry, a stored one carries the
  // block's timestamp and has neither balance nor old_ophash.
  const ojson first = {{"block", 340},
                       {"time", block.OperationBlock().timestamp},
                       {"opblock", 0},
                       {"maturation", 9},
                       {"optype", 1},
                       {"subtype", 11},
                       {"account", transfer.sender},
                       {"signer_account", transfer.sender},
                       {"optxt", "Tx-Out 0.4764 TVR from 1470-28 to 427-61"},
                       {"amount", -Coins(static_cast<int64_t>(transfer.amount))},
                       {"fee", -Coins(static_cast<int64_t>(transfer.fee))},
                       {"payload", HexOf(transfer.payload)},
                       {"sender_account", transfer.sender},
                       {"dest_account", transfer.target},
                       {"ophash", HexOf(TDNOperation::OperationHash(block.GetOperation(0), 340))}};
  // With opblock left out, the first operation of the block is returned.
  EXPECT_EQ(H().Outcome("getblockoperation", {{"block", 340}}), first);
  // The message prints the index as a signed number, so -1 appears as -1 and not as a large
  // unsigned value.
  RunCases("getblockoperation",
           {{"opblock 41",
             {{"block", 340}, {"opblock", 41}},
             E::Error(1004, "Block/Operation not found: 340/41 BlockOperations:41")},
            {"opblock -1",
             {{"block", 340}, {"opblock", -1}},
             E::Error(1004, "Block/Operation not found: 340/-1 BlockOperations:41")},
            {"no block", ojson::object(), E::Error(1003, "Need block param")},
            {"block 350", {{"block", 350}}, E::Error(1003, "Block not found: 350")}});
  // Start 39 with max 5 gives only 39 and 40, as the range is cut at the last operation. A block
  // without operations gives an empty array, while a block that does not exist gives an error.
  RunCases("getblockoperations",
           {{"from 39", {{"block", 340}, {"start", 39}, {"max", 5}}, List({39, 40})},
            {"first two", {{"block", 340}, {"max", 2}}, List({0, 1})},
            {"max 0: all", {{"block", 340}, {"max", 0}, {"start", 38}}, List({38, 39, 40})},
            {"a block without operations", {{"block", 0}}, ojson::array()},
            {"no block", ojson::object(), E::Error(1003, "Need block param")},
            {"block 350", {{"block", 350}}, E::Error(1003, "Block not found: 350")}},
           [](const ojson& o) { return Numbers(o, "opblock"); });
  EXPECT_EQ(H().Outcome("getblockoperations", {{"block", 340}, {"max", 1}}), ojson::array({first}));
}

TEST_F(RPCQueryMethodsTest, AccountOperationsWithPendingOperations) {
  // Taken before anything is pending, so it can serve as the expected stored part of the later
  // replies.
  const ojson stored = H().Outcome("getaccountoperations", {{"account", 1470}, {"max", 2}});
  ASSERT_EQ(Numbers(stored, "block"), List({340, 323}));
  // One pending: it comes first, then the stored history from position 0 to max - 1.
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 1000, 1), "");
  // The pending entry shows block 350, the number the next block would get. One pending entry plus
  // two stored ones makes three, so with max 2 the pending entry does not use up a place of the
  // stored history.
  ojson expected = ojson::array({PendingTransferJSON(0, 350, 0, PendingBalance(1470))});
  for (const ojson& item : stored) expected.push_back(item);
  EXPECT_EQ(H().Outcome("getaccountoperations", {{"account", 1470}, {"start", -1}, {"max", 2}}),
            expected);
  // Three pending: the two newest only, last found first, no stored operation.
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 2000, 1), "");
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 3000, 1), "");
  // Read after the third transfer was added, because both expected entries show the balance after
  // all the pending operations, not the balance after their own transfer.
  const int64_t balance = PendingBalance(1470);
  EXPECT_EQ(H().Outcome("getaccountoperations", {{"account", 1470}, {"start", -1}, {"max", 2}}),
            ojson::array({PendingTransferJSON(2, 350, 2, balance),
                          PendingTransferJSON(1, 350, 1, balance)}));
  // Without start -1 the pending operations are left out.
  EXPECT_EQ(H().Outcome("getaccountoperations", {{"account", 1470}, {"max", 2}}), stored);
  // The three pending transfers are still in the pool, yet no row asks for start -1, so only
  // stored history shows. Depth wins when both names are given. The largest start and max add up
  // to 4294967294, which does not fit in a signed 32-bit number, and must still give an empty
  // list. Max 0 is an error here, not "no limit" as in getblockoperations.
  RunCases(
      "getaccountoperations",
      {{"deep when depth is absent", {{"account", 1470}, {"deep", 1}}, List({340})},
       {"depth before deep",
        {{"account", 1470}, {"depth", 2}, {"deep", 1}},
        Numbers(H().Outcome("getaccountoperations", {{"account", 1470}, {"depth", 2}}), "block")},
       {"from 1, one", {{"account", 1470}, {"start", 1}, {"max", 1}}, List({323})},
       {"largest start and max",
        {{"account", 1470}, {"start", INT32_MAX}, {"max", INT32_MAX}},
        ojson::array()},
       {"no account", ojson::object(), E::Error(1002, "Need account param")},
       {"account count", {{"account", kAccounts}}, E::Error(1002, "Account not found: 1750")},
       {"start -2",
        {{"account", 1470}, {"start", -2}},
        E::Error(1016, "Invalid start or max value")},
       {"max 0", {{"account", 1470}, {"max", 0}}, E::Error(1016, "Invalid start or max value")}},
      [](const ojson& o) { return Numbers(o, "block"); });
}

TEST_F(RPCQueryMethodsTest, PendingsNewestFirst) {
  // Checked as text to fix that an empty pool gives [] and not null.
  EXPECT_EQ(H().CallText("getpendings"), "{\"result\":[],\"id\":1,\"jsonrpc\":\"2.0\"}");
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 1000, 1), "");
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 2000, 2), "");
  // One value serves both entries, since each shows the sender's balance after the two transfers.
  const int64_t balance = PendingBalance(1470);
  // Block 0 makes the helper expect old_ophash in both entries. The opblock is the position in the
  // pool, so the list counts down from 1 to 0.
  EXPECT_EQ(H().Outcome("getpendings"), ojson::array({PendingTransferJSON(1, 0, 1, balance),
                                                      PendingTransferJSON(0, 0, 0, balance)}));
}

TEST_F(RPCQueryMethodsTest, FindOperationByHash) {
  // Uses an operation other than the first of its block, so a search that always returned position
  // 0 would be caught.
  const ojson stored = H().Outcome("getblockoperation", {{"block", 340}, {"opblock", 3}});
  const std::string storedHash = stored["ophash"];
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 1000, 1), "");
  // The hash is computed with block 0, matching the block shown for an operation that is still
  // pending.
  const std::string pendingHash = HexOf(TDNOperation::OperationHash(H().Pool().GetOperation(0), 0));
  // The balance passed in is a dummy, as findoperation gives no balance and the member is removed
  // on the next line. The time is the pool block's timestamp here, where the lists of pending
  // operations show 0.
  ojson pending = PendingTransferJSON(0, 0, 0, 0);
  pending.erase("balance");
  pending["time"] = H().Pool().OperationBlock().timestamp;
  // Same block, account and n_operation as the stored one, another digest.
  const std::string unknown = storedHash.substr(0, 24) + std::string(40, '0');
  // Two errors are told apart: text that is not whole bytes of hexadecimal is an invalid value,
  // and readable bytes that match nothing are "not found". "ABC" has an odd number of digits and
  // is the first kind; "ABCD" is two readable bytes and is the second. The unknown hash keeps 24
  // digits, 12 bytes, of the stored one, so the lookup has to compare the rest too.
  RunCases(
      "findoperation",
      {{"stored", {{"ophash", storedHash}}, stored},
       {"lower-case hexadecimal", {{"ophash", LowerHex(storedHash)}}, stored},
       {"pending", {{"ophash", pendingHash}}, pending},
       {"unknown", {{"ophash", unknown}}, E::Error(1010, "ophash not found: \"" + unknown + "\"")},
       {"not hexadecimal",
        {{"ophash", "xyz"}},
        E::Error(1010, "param ophash not found or invalid value \"xyz\"")},
       {"odd length",
        {{"ophash", "ABC"}},
        E::Error(1010, "param ophash not found or invalid value \"ABC\"")},
       {"absent", ojson::object(), E::Error(1010, "param ophash not found or invalid value \"\"")},
       {"too short for a hash",
        {{"ophash", "ABCD"}},
        E::Error(1010, "ophash not found: \"ABCD\"")}});
}

TEST_F(RPCQueryMethodsTest, NodeStatusShapes) {
  // Held for the whole test, because the lambda below captures by reference and reads the last
  // block's hashes from it.
  const auto snapshot = H().Bank().Snapshot();
  // The timestamp is copied from the reply, so this comparison cannot check it; the first reply
  // has its own range check further down. The remaining members are fixed values or come from the
  // snapshot.
  const auto expected = [&](const char* readyText, uint16_t port, const ojson& reply) {
    return ojson{{"ready", false},
                 {"ready_s", readyText},
                 {"port", port},
                 {"locked", false},
                 {"timestamp", reply["timestamp"]},
                 {"version", "1.1.2"},
                 {"netprotocol", {{"ver", 6}, {"ver_a", 6}}},
                 {"blocks", 350},
                 {"sbh", HexOf(snapshot->lastOperationBlock.initial_safe_box_hash)},
                 {"pow", HexOf(snapshot->lastOperationBlock.proof_of_work)},
                 {"netstats",
                  {{"active", 0},
                   {"clients", 0},
                   {"servers", 0},
                   {"servers_t", 0},
                   {"total", 0},
                   {"tclients", 0},
                   {"tservers", 0},
                   {"breceived", 0},
                   {"bsend", 0}}}};
  };
  const int64_t before = UnivDateTimeToUnix();
  const ojson stopped = H().Outcome("nodestatus");
  EXPECT_EQ(stopped, expected("Server not active", H().Node().NetServer().Port(), stopped));
  // Together with the next check this bounds the node's clock: not before the call, and at most 60
  // seconds later, which leaves room for a slow machine.
  EXPECT_GE(stopped["timestamp"].get<int64_t>(), before);
  EXPECT_LE(stopped["timestamp"].get<int64_t>(), before + 60);

  TNetServer& server = H().Node().NetServer();
  // Kept so that the shared node can be given back its configured port at the end.
  const uint16_t oldPort = server.Port();
  server.SetBindAddress("127.0.0.1");
  // Port 0 lets the system pick a free port, so the test cannot clash with another listener. The
  // status then shows the configured 0, and the real port has to be asked from BoundPort.
  server.SetPort(0);
  server.SetActive(true);
  const ojson alone = H().Outcome("nodestatus");
  EXPECT_EQ(alone, expected("Alone in the world...", 0, alone));
  EXPECT_EQ(H().CallText("getconnections"), "{\"result\":[],\"id\":1,\"jsonrpc\":\"2.0\"}");
  {
    // A peer that connects and says nothing: an incoming link of no known version.
    TTCPBlockSocket peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.BoundPort()));
    // The server takes in the link separately from the peer's Connect, so the list may still be
    // empty when Connect returns. Asking at once would make the test depend on timing.
    ASSERT_TRUE(WaitUntil([] { return H().Node().NetData()->ListedConnections() == 1; }));
    const ojson connections = H().Outcome("getconnections");
    // ASSERT, not EXPECT, because the next line reads the first element.
    ASSERT_EQ(connections.size(), 1u);
    const ojson secs = connections[0]["secs"];
    // Seen from the node the port is the peer's own local port, not the listening one. The secs
    // value is copied from the reply because it depends on timing, and gets a bound of its own
    // below.
    EXPECT_EQ(connections, ojson::array({{{"server", false},
                                          {"ip", "127.0.0.1"},
                                          {"port", peer.GetLocalSinPort()},
                                          {"secs", secs},
                                          {"sent", 0},
                                          {"recv", 0},
                                          {"appver", ""},
                                          {"netver", 0},
                                          {"netver_a", 0},
                                          {"timediff", 0}}}));
    EXPECT_LE(secs.get<int64_t>(), 60);
  }
  // Stops the server before the old port is put back, leaving the shared node inactive as it was
  // when this test began.
  server.SetActive(false);
  server.SetPort(oldPort);
}

namespace {

// The output of a shell command, or nullopt when it could not run or failed.
std::optional<std::string> CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char chunk[4096];
  size_t count = 0;
  while ((count = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, count);
  // The pclose result is the command's exit status, so output from a command that failed is
  // dropped. A command that succeeds silently gives an empty string, which is still different from
  // nullopt.
  return pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

// The lookup prints nothing because its output is redirected, so the answer lies in has_value and
// not in the text.
bool HasProgram(const std::string& name) {
  return CommandOutput("command -v " + name + " >/dev/null 2>&1").has_value();
}

// The stream is closed when the function returns, which flushes the text before a client process
// opens the file. An existing file is replaced, and binary mode keeps line ends as they are.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// A reply without what changes from one call to the next (the node's clock).
ojson Steady(ojson reply) {
  // The check for an object spares results that are arrays or plain numbers. The member is removed
  // from any result object that has it, so the timestamp of a getblock reply is left out of the
  // comparison too. The argument is a copy, so the caller's reply keeps it.
  if (reply.contains("result") && reply["result"].is_object()) reply["result"].erase("timestamp");
  return reply;
}

// Sends one request per input line and prints one answer per line, so replies are matched to
// requests by position. The empty ProxyHandler keeps proxy settings of the environment away from
// the loopback calls. An HTTP error or a timeout raises an exception, which ends the script with a
// failing status.
constexpr const char* kPythonClient = R"(import json, sys, urllib.request
port = int(sys.argv[1])
for line in open(sys.argv[2]):
    request = urllib.request.Request("http://127.0.0.1:%d/" % port, data=line.strip().encode(),
                                     headers={"Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=20) as answer:
        print(answer.read().decode())
)";

}  // namespace

TEST_F(RPCQueryMethodsTest, RealClientsCallEveryMethod) {
  // Gives getpendings and the getaccountoperations call with start -1 an entry to return, so their
  // replies are not compared merely as empty or stored lists.
  ASSERT_EQ(H().AddPendingTransfer(1470, 5, 1000, 1), "");
  const std::string storedHash =
      H().Outcome("getblockoperation", {{"block", 340}})["ophash"].get<std::string>();
  const std::vector<std::pair<std::string, ojson>> calls = {
      {"getaccount", {{"account", 7}}},
      {"findaccounts", {{"status", 2}}},
      {"getwalletaccounts", {{"max", 2}}},
      {"getwalletaccountscount", ojson::object()},
      {"getwalletcoins", ojson::object()},
      {"getwalletpubkeys", {{"max", 1}}},
      {"getwalletpubkey", {{"b58_pubkey", B58(WalletKey(0))}}},
      {"getblock", {{"block", 5}}},
      {"getblocks", {{"last", 2}}},
      {"getblockcount", ojson::object()},
      {"getblockoperation", {{"block", 340}, {"opblock", 1}}},
      {"getblockoperations", {{"block", 340}, {"max", 2}}},
      {"getaccountoperations", {{"account", 1470}, {"start", -1}, {"max", 2}}},
      {"getpendings", ojson::object()},
      {"findoperation", {{"ophash", storedHash}}},
      {"nodestatus", ojson::object()},
      {"getconnections", ojson::object()}};
  std::string lines;
  std::vector<ojson> expected;
  for (size_t i = 0; i < calls.size(); ++i) {
    // The id is the position in the list, so a reply matched to the wrong request differs at least
    // in its id.
    const ojson request = {
        {"jsonrpc", "2.0"}, {"id", i}, {"method", calls[i].first}, {"params", calls[i].second}};
    // Called without an indent, dump writes no line breaks and escapes those inside strings, so a
    // request takes exactly one line. Both clients' input depends on that.
    lines += request.dump() + "\n";
    // The harness's own HTTP call gives the reference reply. The outside clients must then receive
    // the same content, so this test compares transports and leaves the values themselves to the
    // tests above.
    const ojson reply = ojson::parse(Post(H().Port(), request.dump()).body, nullptr, false);
    EXPECT_FALSE(reply.contains("error")) << calls[i].first << ": " << reply.dump();
    // Added even after a failed check, so that expected[i] keeps belonging to calls[i].
    expected.push_back(Steady(reply));
  }
  const std::string port = std::to_string(H().Port());
  bool ran = false;
  if (HasProgram("curl")) {
    ran = true;
    std::istringstream requests(lines);
    std::string line;
    for (size_t i = 0; std::getline(requests, line); ++i) {
      const std::string file = H().Home() + "/request.json";
      WriteText(file, line);
      // The noproxy option keeps the call on the loopback address whatever the environment sets,
      // and data-binary sends the file unchanged.
      const auto output = CommandOutput(
          "curl -sS --noproxy '*' -H 'Content-Type: application/json' --data-binary @" + file +
          " http://127.0.0.1:" + port + "/");
      ASSERT_TRUE(output.has_value()) << calls[i].first;
      EXPECT_EQ(Steady(ojson::parse(*output, nullptr, false)), expected[i])
          << "curl " << calls[i].first;
    }
  }
  if (HasProgram("python3")) {
    ran = true;
    WriteText(H().Home() + "/client.py", kPythonClient);
    WriteText(H().Home() + "/requests.txt", lines);
    // One process handles all the requests, unlike the curl part, which starts a new process for
    // each.
    const auto output = CommandOutput("python3 " + H().Home() + "/client.py " + port + " " +
                                      H().Home() + "/requests.txt");
    ASSERT_TRUE(output.has_value());
    std::istringstream replies(*output);
    std::string line;
    size_t i = 0;
    // The second condition keeps expected[i] in range if the client prints more lines than there
    // were calls.
    for (; std::getline(replies, line) && i < calls.size(); ++i) {
      EXPECT_EQ(Steady(ojson::parse(line, nullptr, false)), expected[i])
          << "python3 " << calls[i].first;
    }
    // Catches output that ends early: with fewer lines than calls, the loop above would otherwise
    // finish without a mismatch.
    EXPECT_EQ(i, calls.size());
  }
  // Skipping happens only when neither program was found, so a machine with just one of them still
  // counts the test as run.
  if (!ran) GTEST_SKIP() << "neither curl nor python3 is installed";
}

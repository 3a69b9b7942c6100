// The operation methods against a harness node on the pre-mined chain with the fixture wallet:
// each hot method adds its operation to the pending pool, the sign methods' list is accepted by
// executeoperations on a second node, the operations lock and the wallet lock come first, and
// refused operations come back as invalid objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/UAccountComp.h"
#include "rpc/RPCNodeHarness.h"

using namespace rpctest;

namespace {

std::string B58(const TECDSA_Public& key) {
  return TAccountComp::ExportPublicKey(key);
}

// Starts each test with a fresh node, so its pool is empty and nothing pending leaks between
// tests. The harness is held by pointer because one test replaces it halfway.
class RPCOperationNodeTest : public testing::Test {
 protected:
  void SetUp() override { harness_ = std::make_unique<TRPCNodeHarness>(); }
  void TearDown() override { harness_.reset(); }

  // Gives the current harness. References obtained through it end with that harness, so they must
  // not be kept across a reset.
  TRPCNodeHarness& H() { return *harness_; }

  // count accounts of one wallet key that can sign now: normal state, old enough, at least
  // one coin; the first key with enough of them.
  std::vector<uint32_t> Signers(size_t count, size_t skipKeys = 0) {
    // This is the bank's own state, which pending operations do not change. Accounts, keys and
    // counts read from it stay as they were before a test filled the pool.
    const TDNSafeBox& box = H().Bank().SafeBox();
    const uint32_t blocks = box.BlocksCount();
    for (int k = 0; k < H().Wallet().Count(); ++k) {
      // Skips wallet keys by index: Signers(1, 1) starts looking at the second key and so gives an
      // account of another key than one found under the first.
      if (static_cast<size_t>(k) < skipKeys) continue;
      const TECDSA_Public key = H().Wallet().GetKey(k).AccountKey;
      std::vector<uint32_t> found;
      for (uint32_t a = 0; a < box.AccountsCount() && found.size() < count; ++a) {
        const TAccount account = box.Account(a);
        if (!TAccountComp::SameAccountKey(account.accountInfo.accountKey, key)) continue;
        if (account.accountInfo.state != TAccountState::as_Normal) continue;
        // Balances are in units of a ten-thousandth of a coin, so 10000 is the one coin that
        // leaves room for the small amounts and fees used here.
        if (TAccountComp::IsNewAccountLocked(a, blocks) || account.balance < 10000) continue;
        found.push_back(a);
      }
      // The accounts must all belong to one key, so a key with too few is dropped whole and the
      // search starts again with the next one. Account numbers come out ascending, because the
      // scan runs upwards.
      if (found.size() == count) return found;
    }
    // FAIL and the ASSERT macros cannot be used in a function that returns a value. The failure is
    // recorded, and zeros of the wanted length keep the callers' indexing in range.
    ADD_FAILURE() << "no key with " << count << " usable accounts";
    return std::vector<uint32_t>(count, 0);
  }
  // Reads the key from the bank's state, so it still gives the old key after a key change that is
  // only pending.
  std::string KeyOf(uint32_t account) {
    return B58(H().Bank().SafeBox().Account(account).accountInfo.accountKey);
  }
  // The last operation number in the bank's state; the account's next operation must carry this
  // value plus one. Pending operations are not counted.
  uint32_t NOperation(uint32_t account) {
    return H().Bank().SafeBox().Account(account).n_operation;
  }
  // The optype of the pool's last operation, -1 for an empty pool.
  int LastPoolType() {
    TDNOperationsComp& pool = H().Pool();
    pool.Lock();
    // The count and the access to the last element happen under one lock, so the index cannot go
    // stale in between.
    const int type = pool.Count() == 0 ? -1 : pool.GetOperation(pool.Count() - 1).OpType();
    pool.Unlock();
    return type;
  }
  int PoolCount() {
    TDNOperationsComp& pool = H().Pool();
    pool.Lock();
    const int count = pool.Count();
    pool.Unlock();
    return count;
  }

  std::unique_ptr<TRPCNodeHarness> harness_;
};

TEST_F(RPCOperationNodeTest, EachHotMethodAddsToThePool) {
  // All four accounts share one key, which lets a[0] sign for a[2] and act as seller for the
  // others.
  const auto a = Signers(4);
  const auto b = Signers(1, 1);  // an account of another key
  // The purchase and the key changes below need a key that really differs; with equal keys they
  // would not test a change of owner.
  ASSERT_FALSE(
      TAccountComp::SameAccountKey(H().Bank().SafeBox().Account(a[0]).accountInfo.accountKey,
                                   H().Bank().SafeBox().Account(b[0]).accountInfo.accountKey));
  const std::string keyA = KeyOf(a[0]);
  const std::string keyB = KeyOf(b[0]);
  // The order of the rows matters, as each runs on the pending result of those before it. a[1] is
  // offered at 0.3 before b[0] buys it for 0.3, a[2] is offered before it is delisted, and a[3]
  // changes its type before it gives its key away.
  const struct {
    std::string method;
    ojson params;
    int type;
    // The account expected in the answer is the signer. In the last row that is a[0], although the
    // key being changed belongs to a[2].
    uint32_t account;  // of the answer
  } cases[] = {
      {"sendto", {{"sender", a[0]}, {"target", b[0]}, {"amount", 0.5}, {"fee", 0.0001}}, 1, a[0]},
      // A second one of the same sender: the count comes from the pending state.
      {"sendto", {{"sender", a[0]}, {"target", b[0]}, {"amount", 0.25}, {"fee", 0.0001}}, 1, a[0]},
      {"listaccountforsale",
       {{"account_signer", a[1]},
        {"account_target", a[1]},
        {"seller_account", a[0]},
        {"price", 0.3},
        {"fee", 0.0001},
        {"locked_until_block", 0}},
       4,
       a[1]},
      {"buyaccount",
       {{"buyer_account", b[0]},
        {"account_to_purchase", a[1]},
        {"seller_account", a[0]},
        {"price", 0.3},
        {"amount", 0.3},
        {"fee", 0.0001},
        {"new_b58_pubkey", keyB}},
       6,
       b[0]},
      {"listaccountforsale",
       {{"account_signer", a[2]},
        {"account_target", a[2]},
        {"seller_account", a[0]},
        {"price", 1},
        {"fee", 0.0001},
        {"locked_until_block", 0}},
       4,
       a[2]},
      {"delistaccountforsale",
       {{"account_signer", a[2]}, {"account_target", a[2]}, {"fee", 0.0001}},
       5,
       a[2]},
      {"changeaccountinfo",
       {{"account_signer", a[3]}, {"account_target", a[3]}, {"fee", 0.0001}, {"new_type", 77}},
       8,
       a[3]},
      {"changekey", {{"account", a[3]}, {"new_b58_pubkey", keyB}, {"fee", 0.0001}}, 2, a[3]},
      {"changekey",
       {{"account", a[2]}, {"account_signer", a[0]}, {"new_b58_pubkey", keyB}, {"fee", 0.0001}},
       7,
       a[0]},
  };
  for (const auto& c : cases) {
    const int before = PoolCount();
    const ojson result = H().Outcome(c.method, c.params);
    // Stops at the first refused row, because the rows after it build on its effect. An error
    // answer has no "optype" and so reads as -1.
    ASSERT_EQ(result.value("optype", -1), c.type) << c.method << ": " << result.dump();
    EXPECT_EQ(result["account"], c.account) << c.method;
    // The operation is only pending and belongs to no block yet, so the number is 0.
    EXPECT_EQ(result["block"], 0) << c.method;
    EXPECT_EQ(PoolCount(), before + 1) << c.method;
    EXPECT_EQ(LastPoolType(), c.type) << c.method;
  }
  // The pending state is what the hot methods read: the second transfer counted on the first.
  TDNOperationsComp& pool = H().Pool();
  pool.Lock();
  // a[0] signed three operations: the two transfers and the key change of a[2]. Being named as the
  // seller does not count. NOperation gives the bank's number, which is still the one from before
  // the test.
  EXPECT_EQ(pool.SafeBoxTransaction()->Account(a[0]).n_operation, NOperation(a[0]) + 3);
  pool.Unlock();
}

TEST_F(RPCOperationNodeTest, ChangeKeysInAscendingOrderAndRefusalsAsInvalidObjects) {
  const auto a = Signers(2);
  const std::string newKey = KeyOf(Signers(1, 1)[0]);
  // With accounts 3 and 7 this gives "7,3;7": descending, with both separators and a duplicate.
  // The answer must still list 3 and then 7, once each.
  const std::string text =
      std::to_string(a[1]) + "," + std::to_string(a[0]) + ";" + std::to_string(a[1]);
  const ojson result =
      H().Outcome("changekeys", {{"accounts", text}, {"new_b58_pubkey", newKey}, {"fee", 0.0001}});
  ASSERT_TRUE(result.is_array()) << result.dump();
  ASSERT_EQ(result.size(), 2u) << result.dump();
  EXPECT_EQ(result[0]["account"], a[0]);
  EXPECT_EQ(result[1]["account"], a[1]);
  EXPECT_EQ(result[0]["optype"], 2);
  // The repeated account was changed once; a second change would have made three.
  EXPECT_EQ(PoolCount(), 2);

  // The text comes from the account-list parser, with "Error in accounts: " put in front of it.
  EXPECT_EQ(H().Outcome("changekeys", {{"accounts", "3,x"}, {"new_b58_pubkey", newKey}}),
            TRPCNodeHarness::Error(1002, "Error in accounts: Invalid char at pos 3: \"x\""));
  EXPECT_EQ(H().Outcome("changekeys", {{"accounts", " , ,"}, {"new_b58_pubkey", newKey}}),
            TRPCNodeHarness::Error(1002, "Error in accounts: No valid value"));

  // A list with one operation already known, one refused (its count is stale) and one new.
  const ojson first = H().Outcome("signsendto", {{"sender", a[0]},
                                                 {"target", a[1]},
                                                 {"sender_b58_pubkey", newKey},
                                                 {"target_b58_pubkey", newKey},
                                                 {"amount", 0.1},
                                                 {"fee", 0.0001},
                                                 {"last_n_operation", NOperation(a[0])}});
  ASSERT_EQ(first.value("operations", -1), 1) << first.dump();
  // Here the count is moved on by one, so the operation gets n + 2 and follows directly on the
  // pending key change of a[1].
  const ojson both = H().Outcome("signsendto", {{"sender", a[1]},
                                                {"target", a[0]},
                                                {"sender_b58_pubkey", newKey},
                                                {"target_b58_pubkey", newKey},
                                                {"amount", 0.1},
                                                {"fee", 0.0001},
                                                {"last_n_operation", NOperation(a[1]) + 1},
                                                {"rawoperations", first["rawoperations"]}});
  ASSERT_EQ(both.value("operations", -1), 2) << both.dump();
  const ojson executed =
      H().Outcome("executeoperations", {{"rawoperations", both["rawoperations"]}});
  ASSERT_TRUE(executed.is_array()) << executed.dump();
  ASSERT_EQ(executed.size(), 2u) << executed.dump();
  // a[0] already changed its key in the pool with n_operation + 1, so its transfer is stale;
  // a[1]'s counts on its key change and is signed with the new key.
  EXPECT_EQ(executed[0]["valid"], false) << executed.dump();
  EXPECT_TRUE(executed[0].contains("errors"));
  // The "valid" member is absent from an accepted operation, so its absence is what marks success.
  EXPECT_FALSE(executed[1].contains("valid")) << executed.dump();
  EXPECT_EQ(executed[1]["optype"], 1);
  // Offered again: both are known now and give no summary.
  EXPECT_EQ(H().Outcome("executeoperations", {{"rawoperations", both["rawoperations"]}}),
            ojson::array());
}

TEST_F(RPCOperationNodeTest, LockAndErrorPrecedence) {
  const auto a = Signers(1);
  const auto b = Signers(1, 1);
  // Accounts are numbered from 0, so the account count is itself the first number that does not
  // exist.
  const uint32_t beyond = H().Bank().SafeBox().AccountsCount();
  const struct {
    std::string method;
    ojson params;
    // Three forms are used: an error object must match exactly, a null asks for code 1005 with
    // whatever text, and a string asks for code 1004 with a text that starts with the adding
    // error.
    ojson expected;
  } cases[] = {
      {"sendto", {{"target", a[0]}}, TRPCNodeHarness::Error(1002, "Need sender")},
      {"sendto",
       {{"sender", beyond}, {"target", a[0]}},
       TRPCNodeHarness::Error(1002, "Invalid sender account " + std::to_string(beyond))},
      {"sendto", {{"sender", a[0]}}, TRPCNodeHarness::Error(1002, "Need target")},
      {"sendto",
       {{"sender", a[0]}, {"target", a[0]}, {"payload", "AA"}, {"payload_method", "xyz"}},
       TRPCNodeHarness::Error(1004, "Invalid encode payload method: xyz")},
      {"changekey",
       {{"new_b58_pubkey", KeyOf(a[0])}},
       TRPCNodeHarness::Error(1002, "Need \"account\" param")},
      {"changekey", {{"account", a[0]}, {"new_b58_pubkey", "nonsense"}}, ojson()},
      {"changekey",
       {{"account", beyond}, {"new_b58_pubkey", KeyOf(a[0])}},
       TRPCNodeHarness::Error(1002, "Invalid account " + std::to_string(beyond))},
      {"listaccountforsale",
       {{"account_target", a[0]}},
       TRPCNodeHarness::Error(1002, "Need account_signer param")},
      {"listaccountforsale",
       {{"account_signer", a[0]}, {"account_target", b[0]}},
       TRPCNodeHarness::Error(1002,
                              "account_signer and account_target have distinct keys. Cannot sign")},
      {"buyaccount",
       {{"account_to_purchase", a[0]}},
       TRPCNodeHarness::Error(1002, "Need buyer_account param")},
      // A transfer the pool refuses (more than the balance): the node's text after 1004.
      {"sendto", {{"sender", a[0]}, {"target", b[0]}, {"amount", 1e9}}, ojson("1004")},
  };
  for (const auto& c : cases) {
    const ojson outcome = H().Outcome(c.method, c.params);
    if (c.expected.is_null()) {
      EXPECT_EQ(outcome.value("error", 0), 1005) << c.method << " " << outcome.dump();
    } else if (c.expected.is_string()) {
      EXPECT_EQ(outcome.value("error", 0), 1004) << outcome.dump();
      // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
      // What follows is the node's own reason and is left open.
      EXPECT_EQ(outcome.value("message", std::string()).rfind("Error adding operation: ", 0), 0u)
          << outcome.dump();
    } else {
      EXPECT_EQ(outcome, c.expected) << c.method << " " << c.params.dump();
    }
  }
  // None of the refused calls, including the transfer that got as far as the pool, may leave an
  // operation behind.
  EXPECT_EQ(PoolCount(), 0);

  // The wallet's lock: before any parameter for the methods that test it, else from the signer.
  H().Wallet().SetPassword("pw");
  ASSERT_TRUE(H().Wallet().Lock());
  // With an unlocked wallet the empty request would fail for its missing sender, so this error
  // shows that the lock is tested first.
  EXPECT_EQ(H().Outcome("sendto", ojson::object()),
            TRPCNodeHarness::Error(1015, "Wallet is password protected. Unlock first"));
  EXPECT_EQ(H().Outcome("changekeys", ojson::object()),
            TRPCNodeHarness::Error(1015, "Wallet is password protected. Unlock first"));
  // This method meets the lock only at signing, after its parameter checks. The request is
  // therefore complete, as a missing parameter would be reported instead.
  EXPECT_EQ(H().Outcome("listaccountforsale", {{"account_signer", a[0]},
                                               {"account_target", a[0]},
                                               {"seller_account", a[0]},
                                               {"price", 1},
                                               {"locked_until_block", 0}}),
            TRPCNodeHarness::Error(1015, "Wallet is password protected"));
  // The calls below must get past the wallet, so that the operations lock alone decides their
  // outcome.
  ASSERT_TRUE(H().Wallet().UnlockWithPassword("pw"));

  // The node's operations lock held elsewhere: a hot method gives up after its wait.
  std::atomic<bool> held{false}, release{false};
  // The lock is taken on a thread of its own and kept until the main thread has seen the refusal.
  // The two flags are atomic because each is written on one thread and read on the other.
  std::thread holder([&] {
    std::string errors;
    held = H().Node().TryLockNodeOperations(1000, "test hold", errors);
    while (held && !release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (held) H().Node().UnlockNodeOperations();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The accounts are valid and the wallet is open, so the held lock is the reason for the refusal.
  EXPECT_EQ(H().Outcome("sendto", {{"sender", a[0]}, {"target", b[0]}, {"amount", 0.1}}),
            TRPCNodeHarness::Error(100, "Cannot lock node operations"));
  // Must be set before the join: the holder loops until it sees this flag, and join would
  // otherwise wait forever.
  release = true;
  holder.join();
  // Once the lock is free a transfer between the same accounts goes through, so the refusal left
  // nothing locked.
  EXPECT_EQ(
      H().Outcome("sendto", {{"sender", a[0]}, {"target", b[0]}, {"amount", 0.1}, {"fee", 0.0001}})
          .value("optype", -1),
      1);
}

// Builds one list of eight operations with the sign methods, which leave the node alone, and then
// runs it on a fresh node. As no pool counts along, the test must itself give each signer's next
// number and put the operations in an order that works.
TEST_F(RPCOperationNodeTest, SignedListIsAcceptedBySecondNode) {
  const auto a = Signers(5);
  const std::string key = KeyOf(a[0]);
  const uint32_t buyer = Signers(1, 1)[0];
  const std::string otherKey = KeyOf(buyer);
  // The bank's number does not move while signing, so a signer's second operation in the list has
  // to add 1 by hand.
  const auto n = [&](int i) { return NOperation(a[i]); };
  ojson raw = "";
  // Sends the list built so far and keeps the longer one from the answer, so the order of the
  // calls is the order of execution. ASSERT_TRUE leaves only this lambda, not the test: after a
  // failure raw stays as it was and the later calls still run.
  const auto Sign = [&](const std::string& method, ojson params) {
    params["rawoperations"] = raw;
    const ojson result = H().Outcome(method, params);
    ASSERT_TRUE(result.contains("rawoperations")) << method << ": " << result.dump();
    raw = result["rawoperations"];
  };
  Sign("signsendto", {{"sender", a[0]},
                      {"target", a[1]},
                      {"sender_b58_pubkey", key},
                      {"target_b58_pubkey", key},
                      {"amount", 0.2},
                      {"fee", 0.0001},
                      {"last_n_operation", n(0)}});
  Sign("signlistaccountforsale", {{"signer_b58_pubkey", key},
                                  {"account_signer", a[1]},
                                  {"account_target", a[1]},
                                  {"seller_account", a[0]},
                                  {"price", 1},
                                  {"fee", 0.0001},
                                  {"locked_until_block", 0},
                                  {"last_n_operation", n(1)}});
  // The offer just above used n(1) + 1 for this account, so the delisting is told n(1) + 1 and
  // signs with n(1) + 2.
  Sign("signdelistaccountforsale", {{"signer_b58_pubkey", key},
                                    {"account_signer", a[1]},
                                    {"account_target", a[1]},
                                    {"fee", 0.0001},
                                    {"last_n_operation", n(1) + 1}});
  // This has to come before the key change of a[2] further down, as it is signed with the old key.
  Sign("signchangeaccountinfo", {{"signer_b58_pubkey", key},
                                 {"account_signer", a[2]},
                                 {"account_target", a[2]},
                                 {"fee", 0.0001},
                                 {"new_name", "cold-signed"},
                                 {"last_n_operation", n(2)}});
  // The account signs for itself, which gives type 2 even though the signer is named.
  Sign("signchangekey", {{"account", a[3]},
                         {"account_signer", a[3]},
                         {"old_b58_pubkey", key},
                         {"new_b58_pubkey", otherKey},
                         {"fee", 0.0001},
                         {"last_n_operation", n(3)}});
  // Here a[0] signs for a[2], which gives type 7. The number counts on a[0], whose transfer opened
  // the list, and not on a[2].
  Sign("signchangekey", {{"account", a[2]},
                         {"account_signer", a[0]},
                         {"old_b58_pubkey", key},
                         {"new_b58_pubkey", otherKey},
                         {"fee", 0.0001},
                         {"last_n_operation", n(0) + 1}});
  Sign("signlistaccountforsale", {{"signer_b58_pubkey", key},
                                  {"account_signer", a[4]},
                                  {"account_target", a[4]},
                                  {"seller_account", a[0]},
                                  {"price", 0.3},
                                  {"fee", 0.0001},
                                  {"locked_until_block", 0},
                                  {"last_n_operation", n(4)}});
  // Signed with the buyer's key, so the list now holds operations of two keys. It must follow the
  // offer of a[4], whose price and seller it repeats.
  Sign("signbuyaccount", {{"signer_b58_pubkey", otherKey},
                          {"buyer_account", buyer},
                          {"account_to_purchase", a[4]},
                          {"seller_account", a[0]},
                          {"price", 0.3},
                          {"amount", 0.3},
                          {"fee", 0.0001},
                          {"new_b58_pubkey", otherKey},
                          {"last_n_operation", NOperation(buyer)}});
  EXPECT_EQ(PoolCount(), 0);  // signing touched no node

  // A second node on the same chain takes the whole list.
  harness_.reset();
  // The first harness is gone before this one is built. The list, the account numbers and the keys
  // are plain values and survive it, and they still fit because the new node has the same chain.
  harness_ = std::make_unique<TRPCNodeHarness>();
  const ojson executed = H().Outcome("executeoperations", {{"rawoperations", raw}});
  ASSERT_TRUE(executed.is_array()) << executed.dump();
  // Must stop the test on a mismatch, since the loop below indexes eight entries.
  ASSERT_EQ(executed.size(), 8u) << executed.dump();
  // The order of signing: transfer, offer, delisting, info change, own key change, key change by
  // another signer, offer, purchase.
  const int types[] = {1, 4, 5, 8, 2, 7, 4, 6};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(executed[i].contains("valid")) << executed[i].dump();
    EXPECT_EQ(executed[i]["optype"], types[i]) << i;
  }
  // All eight were accepted, including those that depend on earlier ones in the same list, such as
  // the purchase of the account offered just before it.
  EXPECT_EQ(PoolCount(), 8);
  const ojson info = H().Outcome("operationsinfo", {{"rawoperations", raw}});
  ASSERT_EQ(info.size(), 8u);
  EXPECT_EQ(info[5]["optype"], 7);
  // Position 5, counted from 0, is the key change that a[0] signed for a[2].
  EXPECT_EQ(info[5]["opblock"], 5);
  // For a purchase the reported account is the buyer, who signs, and not the account being bought.
  EXPECT_EQ(info[7]["account"], buyer);
}

}  // namespace

/*
 * Checks how a transaction gathers transfers, purchases and info changes over a state, then writes
 * them back with a new block. Operations work on private copies of accounts, so the state stays as
 * it was until the commit, and a refused operation reports its reason in a string. The fixture
 * builds one prepared state for each test. Table-driven tests go through the refusals and the
 * values at the limits, and others follow balances, counters, names and hashes through to the
 * commit. A transaction fits only the state it was opened on: a block added by another route makes
 * transfers, purchases and the commit fail until it is rolled back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UTavrokProtocol.h"
#include "support/TestSupport.h"

namespace {

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// The key is built on the first call, which comes from inside a running test and so after the
// global environment has been set up. A namespace-scope constant would be built earlier.
const TECDSA_Public& KeyA() {
  static const TECDSA_Public key = PublicKeyOf("0A");
  return key;
}
const TECDSA_Public& KeyB() {
  static const TECDSA_Public key = PublicKeyOf("0B");
  return key;
}

// Builds a header that fits directly on top of the state as it is now. Block number, target and
// hash are read from the state, so a header must be made after the last block was added and goes
// stale with the next one. For a commit, the fee must equal what the transaction's operations
// cost.
TOperationBlock NextHeader(const TDNSafeBox& safeBox, const TECDSA_Public& key, uint64_t fee = 0,
                           uint16_t protocol = 1) {
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = key;
  h.reward = TTavrokProtocol::BlockReward(h.block);
  h.fee = fee;
  h.protocol_version = protocol;
  h.protocol_available = 2;
  // Timestamps depend on the block number alone, so successive blocks are exactly
  // TargetBlockSeconds apart and each run gives the same state.
  h.timestamp = 1500000000 + h.block * TargetBlockSeconds;
  h.compact_target = safeBox.NextBlockCompactTarget(protocol == 2);
  h.initial_safe_box_hash = safeBox.SafeBoxHash();
  h.operations_hash = TCrypto::Sha256(TRawBytes("operations"));
  // A fixed hash stands in for real work: AddBlock and Commit take the header without mining.
  h.proof_of_work = TCrypto::Sha256(TRawBytes("not mined"));
  return h;
}

// Returns a fixed text when nothing is thrown, so a missing exception shows up as a readable
// mismatch. Only Exception is caught; another type goes on to GoogleTest and fails the test there.
std::string ExceptionText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// With the null key as newKey the sale is public. With a real key it is private, and a purchase
// must name that same key as the new owner.
TAccountInfo ForSale(uint32_t lockedUntil, uint64_t price, uint32_t accountToPay,
                     const TECDSA_Public& newKey = CT_TECDSA_Public_Nul) {
  TAccountInfo info;
  info.state = TAccountState::as_ForSale;
  info.accountKey = KeyA();
  info.locked_until_block = lockedUntil;
  info.price = price;
  info.account_to_pay = accountToPay;
  info.new_publicKey = newKey;
  return info;
}

// The sale fields keep their defaults, so comparing a whole accountInfo with this value also
// proves that price, lock and payee were cleared.
TAccountInfo Normal(const TECDSA_Public& key) {
  TAccountInfo info;
  info.state = TAccountState::as_Normal;
  info.accountKey = key;
  return info;
}

constexpr uint64_t kBigBalance = 1000000000;             // account 5
constexpr uint64_t kNearMax = MaxAccountBalance - 1000;  // account 10
// A block makes five accounts, so account 49 belongs to block 9 and account 50 to block 10. With
// 20 blocks, accounts of the ten newest, 10 to 19, are still refused as too new. Changing this
// number moves that border and breaks the cases that use 49 and 50.
constexpr uint32_t kBlocks = 20;                         // accounts 0..49 may operate

// 20 blocks of key A but block 3 (accounts 15..19, key B). The first account of each block holds
// its reward (1000000), account 5 a big balance, account 10 nearly the largest a transfer may
// reach. Account 20 is for sale and locked until block 1000, 21 is in private sale to key B, 22 and
// 23 are in public sale (price 5000, paying to 25 and to 0); accounts 1 and 2 are "alpha" and
// "beta"; account 6 has used up its operation counter (n_operation 0xFFFFFFFF).
class TDNSafeBoxTransactionTest : public testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      // The header has to be built on each pass, because it carries the number and hash of the
      // state that the previous AddBlock left.
      TOperationBlock h = NextHeader(safeBox_, b == 3 ? KeyB() : KeyA());
      // The reward goes to the first account of the block, so overriding it for block 1 fills
      // account 5 (1 * 5) and for block 2 account 10.
      if (b == 1) h.reward = kBigBalance;
      if (b == 2) h.reward = kNearMax;
      safeBox_.AddBlock(h);
      // Accounts 20 to 24 come into being with block 4, so this is the first pass on which they
      // can be changed.
      if (b == 4) {
        // UpdateAccount takes the full new balance, not a difference. Account 20 holds its block's
        // reward, and passing 0 would take that money out of the state; the other accounts changed
        // here hold 0 already.
        const uint64_t reward = safeBox_.Account(20).balance;
        safeBox_.UpdateAccount(20, ForSale(1000, 5000, 25), "", 0, reward, 0);
        safeBox_.UpdateAccount(21, ForSale(0, 5000, 26, KeyB()), "", 0, 0, 0);
        safeBox_.UpdateAccount(22, ForSale(0, 5000, 25), "", 0, 0, 0);
        safeBox_.UpdateAccount(23, ForSale(0, 5000, 0), "", 0, 0, 0);
        safeBox_.UpdateAccount(1, Normal(KeyA()), "alpha", 0, 0, 0);
        safeBox_.UpdateAccount(2, Normal(KeyA()), "beta", 0, 0, 0);
        safeBox_.UpdateAccount(6, Normal(KeyA()), "", 0, 0, UINT32_MAX);
      }
    }
  }

  // The stored account as a failed operation leaves its copy: unchanged.
  void ExpectUntouched(const TDNSafeBoxTransaction& tx, uint32_t account) {
    // Tables also name accounts past the end, for which reading would throw, so they are skipped.
    if (account < safeBox_.AccountsCount()) {
      EXPECT_EQ(tx.Account(account), safeBox_.Account(account)) << account;
    }
  }
  void ExpectCleanTotals(const TDNSafeBoxTransaction& tx) {
    EXPECT_EQ(tx.TotalFee(), 0);
    EXPECT_EQ(tx.TotalBalance(), safeBox_.TotalBalance());
  }

  // Transactions are opened on this object and follow its changes, so adding a block here directly
  // makes an open transaction stale.
  TDNSafeBox safeBox_;
};

// ---- Reading and copies ----

TEST_F(TDNSafeBoxTransactionTest, ReadsThroughToTheState) {
  TDNSafeBoxTransaction tx(safeBox_);
  EXPECT_EQ(tx.Account(7), safeBox_.Account(7));
  EXPECT_EQ(tx.ModifiedCount(), 0);
  EXPECT_EQ(ExceptionText([&] { tx.Account(100); }), "Invalid account: 100");
  EXPECT_EQ(ExceptionText([&] { tx.ModifiableAccount(100); }), "Invalid account: 100");
  EXPECT_EQ(HexOf(tx.OldSafeBoxHash()), HexOf(safeBox_.SafeBoxHash()));
  EXPECT_TRUE(tx.CheckIntegrity());
}

TEST_F(TDNSafeBoxTransactionTest, CopyReferencesSurviveFurtherCopies) {
  TDNSafeBoxTransaction tx(safeBox_);
  TAccount& first = tx.ModifiableAccount(31);
  // Runs from 49 down to 0 and so meets account 31 again: 50 copies result, not 51. The descending
  // order matters for the later check that the copies are listed by ascending account number.
  for (uint32_t n = 0; n < 50; ++n) tx.ModifiableAccount(49 - n);
  // Written through a reference taken before the other copies existed. If storing them moved
  // earlier ones in memory, this would write to a dead object.
  first.balance = 777;
  EXPECT_EQ(&tx.ModifiableAccount(31), &first);
  EXPECT_EQ(tx.Account(31).balance, 777u);
  ASSERT_EQ(tx.ModifiedCount(), 50);
  for (int i = 0; i < tx.ModifiedCount(); ++i) {
    EXPECT_EQ(tx.ModifiedAccount(i).account, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(safeBox_.Account(31).balance, 0u);
}

// ---- Transfer ----

struct TTransferCase {
  const char* name;
  uint32_t sender;
  uint32_t target;
  uint32_t nOperation;
  uint64_t amount;
  uint64_t fee;
  std::string expected;  // empty: success
};

TEST_F(TDNSafeBoxTransactionTest, TransferChecksInOrder) {
  const uint64_t zeroBalance = safeBox_.Account(0).balance;
  // Several rows break more than one rule, which fixes the order of the checks: account 50 is too
  // new and also has no funds, and must report the first. UINT64_MAX + 2 wraps to 1, which account
  // 0 could pay, so the sum must not be trusted. Account 6 would need 0xFFFFFFFF + 1, which wraps
  // to 0, and 0 is refused. Account 10 stands 1000 below the maximum, so 1000 passes and 1001 does
  // not. The fee rows use account 5, whose balance covers the largest fee.
  const TTransferCase cases[] = {
      {"sender beyond", 100, 1, 1, 1, 0, "Invalid sender or target on transfer"},
      {"target beyond", 0, 100, 1, 1, 0, "Invalid sender or target on transfer"},
      {"sender new", 50, 1, 1, 1, 0, "Sender account is blocked for protocol"},
      {"target new", 0, 99, 1, 1, 0, "Target account is blocked for protocol"},
      {"n_operation 0", 0, 1, 0, 1, 0, "Incorrect n_operation"},
      {"n_operation 2", 0, 1, 2, 1, 0, "Incorrect n_operation"},
      {"counter at its end", 6, 1, 0, 0, 0, "Incorrect n_operation"},
      {"one unit short", 0, 1, 1, zeroBalance, 1, "Insuficient founds"},
      {"wrapping sum", 0, 1, 1, UINT64_MAX, 2, "Insuficient founds"},
      {"target over max", 0, 10, 1, 1001, 0, "Max account balance"},
      {"fee over max", 5, 1, 1, 0, MaxOperationFee + 1, "Max fee"},
      {"sender locked", 20, 1, 1, 0, 0, "Sender account is locked until block 1000"},
      {"oldest new-account limit", 49, 1, 1, 0, 0, ""},
      {"whole balance", 0, 1, 1, zeroBalance - 1, 1, ""},
      {"target to max", 0, 10, 1, 1000, 0, ""},
      {"fee at max", 5, 1, 1, 0, MaxOperationFee, ""},
  };
  for (const TTransferCase& c : cases) {
    TDNSafeBoxTransaction tx(safeBox_);
    // Starts with old text, so a success also has to clear the string.
    std::string errors = "stale";
    const bool done = tx.TransferAmount(c.sender, c.target, c.nOperation, c.amount, c.fee, errors);
    EXPECT_EQ(errors, c.expected) << c.name;
    EXPECT_EQ(done, c.expected.empty()) << c.name;
    if (!done) {
      ExpectUntouched(tx, c.sender);
      ExpectUntouched(tx, c.target);
      ExpectCleanTotals(tx);
    }
  }
}

TEST_F(TDNSafeBoxTransactionTest, TransferMovesAmountAndFee) {
  const TAccount sender = safeBox_.Account(5);
  const TAccount target = safeBox_.Account(1);
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.TransferAmount(5, 1, 1, 300, 7, errors)) << errors;
  const TAccount s = tx.Account(5);
  const TAccount t = tx.Account(1);
  EXPECT_EQ(s.balance, sender.balance - 307);
  EXPECT_EQ(s.n_operation, 1u);
  EXPECT_EQ(s.updated_block, kBlocks);
  EXPECT_EQ(s.previous_updated_block, sender.updated_block);
  EXPECT_EQ(t.balance, target.balance + 300);
  // Receiving does not use up an operation number; only the sender's counter moves.
  EXPECT_EQ(t.n_operation, target.n_operation);
  EXPECT_EQ(t.updated_block, kBlocks);
  EXPECT_EQ(tx.TotalFee(), 7);
  // The amount only changes hands, so the transaction's total falls by the fee of 7 alone until a
  // block pays that fee out.
  EXPECT_EQ(tx.TotalBalance(), safeBox_.TotalBalance() - 7);
  // The copy's counter moved: the next transfer must carry n_operation 2.
  EXPECT_FALSE(tx.TransferAmount(5, 1, 1, 1, 0, errors));
  EXPECT_EQ(errors, "Incorrect n_operation");
  EXPECT_TRUE(tx.TransferAmount(5, 1, 2, 1, 0, errors)) << errors;
  EXPECT_EQ(safeBox_.Account(5), sender);  // the state is untouched until the commit
}

TEST_F(TDNSafeBoxTransactionTest, TransferToOneselfCostsOnlyTheFee) {
  const TAccount before = safeBox_.Account(5);
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.TransferAmount(5, 5, 1, 1000, 3, errors)) << errors;
  // Sender and target must share one copy. With two, the one written last would win, leaving the
  // account 1000 too rich or 1003 too poor instead of 3 poorer.
  EXPECT_EQ(tx.ModifiedCount(), 1);
  EXPECT_EQ(tx.Account(5).balance, before.balance - 3);
  EXPECT_EQ(tx.Account(5).n_operation, 1u);
  ASSERT_TRUE(tx.Commit(NextHeader(safeBox_, KeyA(), 3), errors)) << errors;
  EXPECT_EQ(safeBox_.Account(5).balance, before.balance - 3);
}

TEST_F(TDNSafeBoxTransactionTest, IntegrityIsCheckedFirst) {
  TDNSafeBoxTransaction tx(safeBox_);
  // The added block changes the state's hash, which no longer matches the one the transaction took
  // when it was opened.
  safeBox_.AddBlock(NextHeader(safeBox_, KeyA()));
  std::string errors;
  // Account 100 exists by now but is far too new, and 0 is a wrong operation number. Getting the
  // integrity message shows that this test comes before those.
  EXPECT_FALSE(tx.TransferAmount(100, 100, 0, 0, 0, errors));
  EXPECT_EQ(errors, "Invalid integrity in accounts transaction");
  EXPECT_FALSE(tx.BuyAccount(100, 100, 100, 0, 0, 0, 0, KeyA(), errors));
  EXPECT_EQ(errors, "Invalid integrity in accounts transaction");
  // The change of info does not test integrity.
  EXPECT_FALSE(tx.UpdateAccountInfo(200, 1, 0, Normal(KeyA()), "", 0, 0, errors));
  EXPECT_EQ(errors, "Invalid account");
  tx.ModifiableAccount(5).balance -= 1;  // a change that the refused commit must drop
  const TAccount five = safeBox_.Account(5);
  const TRawBytes hash = safeBox_.SafeBoxHash();
  // The header fits the current state, so the stale transaction is the only reason for refusal.
  // This case returns false with a message, while a header that does not fit throws.
  EXPECT_FALSE(tx.Commit(NextHeader(safeBox_, KeyA()), errors));
  EXPECT_EQ(errors, "Invalid integrity in accounts transaction on commit");
  EXPECT_EQ(safeBox_.BlocksCount(), kBlocks + 1);
  EXPECT_EQ(safeBox_.Account(5), five);
  EXPECT_EQ(HexOf(safeBox_.SafeBoxHash()), HexOf(hash));
  // Rolling back ties the transaction to the state as it now is, so account 0 can operate again
  // with its unused counter.
  tx.Rollback();
  EXPECT_TRUE(tx.TransferAmount(0, 1, 1, 1, 0, errors)) << errors;
}

// ---- Purchase ----

struct TBuyCase {
  const char* name;
  uint32_t buyer;
  uint32_t account;
  uint32_t seller;
  uint32_t nOperation;
  uint64_t amount;
  uint64_t fee;
  TECDSA_Public newKey;
  std::string expected;
};

TEST_F(TDNSafeBoxTransactionTest, BuyChecksInOrder) {
  // Account 20 offers 0 for a price of 5000, yet the lock is reported, so the lock is checked
  // before the price. Account 21 may go only to key B, so key A is refused and key B accepted. The
  // price is met by the account's own balance plus the amount: 0 + 4999 falls short of 5000, shown
  // with four decimals as 0.5000, and 0 + 5000 is enough.
  const TBuyCase cases[] = {
      {"buyer beyond", 100, 22, 25, 1, 5000, 0, KeyB(), "Invalid account number on buy"},
      {"account beyond", 0, 100, 25, 1, 5000, 0, KeyB(), "Invalid account number on buy"},
      {"seller beyond", 0, 22, 100, 1, 5000, 0, KeyB(), "Invalid account number on buy"},
      {"buyer new", 50, 22, 25, 1, 5000, 0, KeyB(), "Buyer account is blocked for protocol"},
      {"account new", 0, 50, 25, 1, 5000, 0, KeyB(), "Account to buy is blocked for protocol"},
      {"seller new", 0, 22, 50, 1, 5000, 0, KeyB(), "Seller account is blocked for protocol"},
      {"n_operation", 0, 22, 25, 2, 5000, 0, KeyB(), "Incorrect n_operation"},
      {"counter at its end", 6, 22, 25, 0, 0, 0, KeyB(), "Incorrect n_operation"},
      {"funds", 0, 22, 25, 1, 1000000, 1, KeyB(), "Insuficient founds"},
      {"fee", 5, 22, 25, 1, 5000, MaxOperationFee + 1, KeyB(), "Max fee"},
      {"buyer locked", 20, 22, 25, 1, 0, 0, KeyB(), "Buyer account is locked until block 1000"},
      {"not for sale", 0, 3, 25, 1, 5000, 0, KeyB(), "Account is not for sale"},
      {"private sale", 0, 21, 26, 1, 5000, 0, KeyA(),
       "New public key is not equal to allowed new public key for account"},
      {"price", 0, 22, 25, 1, 4999, 0, KeyB(),
       "Account price 0.5000 < balance 0.0000 + amount 0.4999"},
      {"price reached", 0, 22, 25, 1, 5000, 0, KeyB(), ""},
      {"fee at max", 5, 22, 25, 1, 5000, MaxOperationFee, KeyB(), ""},
      {"private sale key", 0, 21, 26, 1, 5000, 0, KeyB(), ""},
  };
  for (const TBuyCase& c : cases) {
    TDNSafeBoxTransaction tx(safeBox_);
    std::string errors = "stale";
    // The 123 is the price stated by the caller. It differs from the stored 5000 and changes no
    // outcome: 4999 is refused although it is well above 123.
    const bool done = tx.BuyAccount(c.buyer, c.account, c.seller, c.nOperation, c.amount, 123,
                                    c.fee, c.newKey, errors);
    EXPECT_EQ(errors, c.expected) << c.name;
    EXPECT_EQ(done, c.expected.empty()) << c.name;
    if (!done) {
      for (uint32_t n : {c.buyer, c.account, c.seller}) ExpectUntouched(tx, n);
      ExpectCleanTotals(tx);
    }
  }
}

TEST_F(TDNSafeBoxTransactionTest, BuyPaysTheStoredPriceAndHandsTheAccountOver) {
  const TAccount buyer = safeBox_.Account(0);
  const TAccount seller = safeBox_.Account(25);
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.BuyAccount(0, 22, 25, 1, 6000, 1, 10, KeyB(), errors)) << errors;
  EXPECT_EQ(tx.Account(0).balance, buyer.balance - 6010);
  EXPECT_EQ(tx.Account(0).n_operation, 1u);
  // The amount of 6000 goes to the bought account, which then pays the stored price to the seller:
  // 0 + 6000 - 5000 = 1000. The buyer loses 6000 + 10, so only the fee leaves the total.
  EXPECT_EQ(tx.Account(22).balance, 1000u);
  EXPECT_EQ(tx.Account(22).accountInfo, Normal(KeyB()));
  EXPECT_EQ(tx.Account(25).balance, seller.balance + 5000);
  for (uint32_t n : {0u, 22u, 25u}) EXPECT_EQ(tx.Account(n).updated_block, kBlocks) << n;
  EXPECT_EQ(tx.TotalFee(), 10);
  EXPECT_EQ(tx.TotalBalance(), safeBox_.TotalBalance() - 10);
}

TEST_F(TDNSafeBoxTransactionTest, BuyerWhoIsAlsoTheSeller) {
  const TAccount buyer = safeBox_.Account(0);
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.BuyAccount(0, 23, 0, 1, 6000, 0, 10, KeyB(), errors)) << errors;
  // Buyer and seller are one account and must share one copy, or the payment of 5000 and the
  // charge of 6010 would overwrite each other. Together they cost account 0 a net 1010.
  EXPECT_EQ(tx.ModifiedCount(), 2);
  EXPECT_EQ(tx.Account(0).balance, buyer.balance - 6010 + 5000);
  EXPECT_EQ(tx.Account(23).balance, 1000u);
  ASSERT_TRUE(tx.Commit(NextHeader(safeBox_, KeyA(), 10), errors)) << errors;
  EXPECT_EQ(safeBox_.Account(0).balance, buyer.balance - 1010);
  EXPECT_EQ(safeBox_.Account(23).accountInfo, Normal(KeyB()));
}

// ---- Change of info ----

struct TInfoCase {
  const char* name;
  uint32_t signer;
  uint32_t target;
  uint32_t nOperation;
  TRawBytes newName;
  uint64_t fee;
  std::string expected;
};

TEST_F(TDNSafeBoxTransactionTest, UpdateAccountInfoChecksInOrder) {
  // Account 15 belongs to key B and account 0 to key A, hence the refusal for different keys. An
  // account may keep its own name, although that name is in use. The transfer fee limit does not
  // apply here: MaxOperationFee + 1 passes, and a fee may take the whole balance of 1000000, while
  // 1000001 is too much.
  const TInfoCase cases[] = {
      {"signer beyond", 100, 3, 1, "", 0, "Invalid account"},
      {"target beyond", 0, 100, 1, "", 0, "Invalid account"},
      {"signer new", 50, 3, 1, "", 0, "account is blocked for protocol"},
      {"target new", 0, 50, 1, "", 0, "account is blocked for protocol"},
      {"n_operation", 0, 3, 2, "", 0, "Incorrect n_operation"},
      {"counter at its end", 6, 3, 0, "", 0, "Incorrect n_operation"},
      {"funds", 0, 3, 1, "", 1000001, "Insuficient founds"},
      {"signer locked", 20, 3, 1, "", 0, "Signer account is locked until block 1000"},
      {"target locked", 0, 20, 1, "", 0, "Target account is locked until block 1000"},
      {"diff key", 0, 15, 1, "", 0, "Signer and target have diff key"},
      {"bad name", 0, 3, 1, "Ab", 0,
       "Invalid account name \"Ab\" length:2: Invalid length:2 (valid from 3 to 64)"},
      {"name in use", 0, 3, 1, "alpha", 0, "Account name \"alpha\" is in current use"},
      {"same name kept", 0, 1, 1, "alpha", 0, ""},
      {"fee above transfer limit", 5, 3, 1, "", MaxOperationFee + 1, ""},
      {"whole balance as fee", 0, 3, 1, "gamma", 1000000, ""},
  };
  for (const TInfoCase& c : cases) {
    TDNSafeBoxTransaction tx(safeBox_);
    std::string errors = "stale";
    // The operation number comes before the target in this call, unlike in the table's columns;
    // both are uint32_t, so the compiler would not notice a swap.
    const bool done = tx.UpdateAccountInfo(c.signer, c.nOperation, c.target, Normal(KeyA()),
                                           c.newName, 5, c.fee, errors);
    EXPECT_EQ(errors, c.expected) << c.name;
    EXPECT_EQ(done, c.expected.empty()) << c.name;
    // Only the totals are compared, since a refused info change may already have altered the
    // update blocks of its copies.
    if (!done) ExpectCleanTotals(tx);
  }
}

TEST_F(TDNSafeBoxTransactionTest, FailedInfoChangeHasAlreadyMovedUpdatedBlock) {
  const TAccount signer = safeBox_.Account(0);
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  // The key check refuses this after both copies have been marked as updated in block 20. Balance,
  // counter and the other fields must still be as stored.
  EXPECT_FALSE(tx.UpdateAccountInfo(0, 1, 15, Normal(KeyA()), "", 0, 0, errors));
  TAccount expected = signer;
  expected.previous_updated_block = signer.updated_block;
  expected.updated_block = kBlocks;
  EXPECT_EQ(tx.Account(0), expected);
  EXPECT_EQ(tx.Account(15).updated_block, kBlocks);
}

TEST_F(TDNSafeBoxTransactionTest, NamesFreedAndTakenInOneTransaction) {
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.UpdateAccountInfo(3, 1, 3, Normal(KeyA()), "gamma", 0, 0, errors)) << errors;
  EXPECT_FALSE(tx.UpdateAccountInfo(4, 1, 4, Normal(KeyA()), "gamma", 0, 0, errors));
  EXPECT_EQ(errors, "Account name \"gamma\" is in same transaction");
  // A name given up in the transaction may be taken by another account.
  ASSERT_TRUE(tx.UpdateAccountInfo(1, 1, 1, Normal(KeyA()), "", 0, 0, errors)) << errors;
  // Account 4 uses operation number 1 again, because its refused attempt did not advance the
  // counter.
  ASSERT_TRUE(tx.UpdateAccountInfo(4, 1, 4, Normal(KeyA()), "alpha", 0, 0, errors)) << errors;
  ASSERT_TRUE(tx.Commit(NextHeader(safeBox_, KeyA()), errors)) << errors;
  EXPECT_EQ(safeBox_.AccountNumberOfName("alpha"), 4);
  EXPECT_EQ(safeBox_.AccountNumberOfName("gamma"), 3);
  EXPECT_EQ(safeBox_.Account(1).name, "");
}

// A lower-numbered account takes the name that a higher-numbered one gives up: the index must
// keep the name in use by its new owner.
TEST_F(TDNSafeBoxTransactionTest, NameChangesHandsInOneBlock) {
  TCollectingLog log;
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.UpdateAccountInfo(2, 1, 2, Normal(KeyA()), "delta", 0, 0, errors)) << errors;
  // "beta" still belongs to account 2 in the state, but the rename above has freed it within this
  // transaction. If account 1 is written first at the commit, the later write of account 2 must
  // not remove the index entry that now points to account 1.
  ASSERT_TRUE(tx.UpdateAccountInfo(1, 1, 1, Normal(KeyA()), "beta", 0, 0, errors)) << errors;
  ASSERT_TRUE(tx.Commit(NextHeader(safeBox_, KeyA()), errors)) << errors;
  EXPECT_EQ(safeBox_.AccountNumberOfName("beta"), 1);
  EXPECT_EQ(safeBox_.AccountNumberOfName("delta"), 2);
  EXPECT_EQ(safeBox_.AccountNumberOfName("alpha"), -1);
  EXPECT_EQ(log.Entries(TLogType::lterror).size(), 0u);
  // A new transaction has no name changes of its own, so the refusal must come from the state's
  // index.
  TDNSafeBoxTransaction next(safeBox_);
  EXPECT_FALSE(next.UpdateAccountInfo(3, 1, 3, Normal(KeyA()), "beta", 0, 0, errors));
  EXPECT_EQ(errors, "Account name \"beta\" is in current use");
}

// ---- Commit ----

TEST_F(TDNSafeBoxTransactionTest, CommitWritesBackAndAppends) {
  const int64_t total = safeBox_.TotalBalance();
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.TransferAmount(5, 7, 1, 1000, 20, errors)) << errors;
  // A failed transfer that only looked at its accounts.
  EXPECT_FALSE(tx.TransferAmount(8, 9, 1, 1, 0, errors));
  const TAccount eight = safeBox_.Account(8);
  const TOperationBlock h = NextHeader(safeBox_, KeyB(), 20);
  ASSERT_TRUE(tx.Commit(h, errors)) << errors;
  EXPECT_EQ(errors, "");
  ASSERT_EQ(safeBox_.BlocksCount(), kBlocks + 1);
  EXPECT_EQ(safeBox_.Account(7).balance, 1000u);
  // Account 100 (5 * 20) is the first of the new block and receives the reward plus the collected
  // fee of 20.
  EXPECT_EQ(safeBox_.Account(5 * kBlocks).balance, h.reward + 20);
  // The fee left the state with the transfer and came back with the block, so the total grows by
  // the reward only.
  EXPECT_EQ(safeBox_.TotalBalance(), total + static_cast<int64_t>(h.reward));
  EXPECT_EQ(safeBox_.TotalFee(), 0);
  TAccount expectedEight = eight;
  expectedEight.previous_updated_block = eight.updated_block;
  // The refused transfer made a copy of account 8, and the commit writes back each copy it holds.
  // That marks the account as updated in block 20 although no money moved.
  expectedEight.updated_block = kBlocks;
  EXPECT_EQ(safeBox_.Account(8), expectedEight);
  // Block 1 holds the changed accounts 5 to 9 and block 20 is new, so both need a hash that
  // matches their present content.
  for (uint32_t b : {1u, kBlocks}) {
    const TBlockAccount block = safeBox_.Block(b);
    EXPECT_EQ(HexOf(block.block_hash), HexOf(TDNSafeBox::ComputeBlockHash(block, false))) << b;
  }
  // Clean over the grown state.
  EXPECT_EQ(tx.ModifiedCount(), 0);
  EXPECT_EQ(tx.TotalFee(), 0);
  EXPECT_EQ(HexOf(tx.OldSafeBoxHash()), HexOf(safeBox_.SafeBoxHash()));
  EXPECT_TRUE(tx.TransferAmount(5, 7, 2, 1, 0, errors)) << errors;
}

TEST_F(TDNSafeBoxTransactionTest, RefusedCommitChangesNothing) {
  TDNSafeBoxTransaction tx(safeBox_);
  std::string errors;
  ASSERT_TRUE(tx.TransferAmount(5, 7, 1, 1000, 20, errors)) << errors;
  ASSERT_TRUE(tx.UpdateAccountInfo(3, 1, 3, Normal(KeyB()), "gamma", 0, 0, errors)) << errors;
  const TRawBytes hash = safeBox_.SafeBoxHash();
  const int64_t total = safeBox_.TotalBalance();
  std::vector<TBlockAccount> before;
  for (uint32_t b = 0; b < kBlocks; ++b) before.push_back(safeBox_.Block(b));
  // This key list is attached to the state and follows its changes, so it would reveal an owner
  // change left behind by a refused commit.
  TOrderedAccountKeysList keys(&safeBox_, true);

  struct Case {
    uint32_t block;
    uint64_t fee;
    const char* expected;
  };
  // Two headers have a block number one too high or too low, two have a fee other than the 20
  // collected. Each must throw and leave blocks, totals, names and key list as they were.
  const Case cases[] = {{kBlocks + 1, 20, "ERROR DEV 20170427-2"},
                        {kBlocks - 1, 20, "ERROR DEV 20170427-2"},
                        {kBlocks, 19, "ERROR DEV 20170427-3"},
                        {kBlocks, 0, "ERROR DEV 20170427-3"}};
  for (const Case& c : cases) {
    TOperationBlock h = NextHeader(safeBox_, KeyA(), c.fee);
    h.block = c.block;
    EXPECT_EQ(ExceptionText([&] { tx.Commit(h, errors); }), c.expected);
    ASSERT_EQ(safeBox_.BlocksCount(), kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) ASSERT_EQ(safeBox_.Block(b), before[b]) << b;
    EXPECT_EQ(HexOf(safeBox_.SafeBoxHash()), HexOf(hash));
    EXPECT_EQ(safeBox_.TotalBalance(), total);
    EXPECT_EQ(safeBox_.TotalFee(), 0);
    EXPECT_EQ(safeBox_.AccountNumberOfName("gamma"), -1);
    EXPECT_EQ(keys.AccountKeyList(keys.IndexOfAccountKey(KeyB())).Count(), 5);
  }
  // The lock was released on the way out and the transaction still holds its changes.
  ASSERT_TRUE(tx.Commit(NextHeader(safeBox_, KeyA(), 20), errors)) << errors;
  EXPECT_EQ(safeBox_.AccountNumberOfName("gamma"), 3);
  // Account 3 was given to key B in the transaction and now joins accounts 15 to 19 of block 3.
  EXPECT_EQ(keys.AccountKeyList(keys.IndexOfAccountKey(KeyB())).ToArray(),
            (TCardinalsArray{3, 15, 16, 17, 18, 19}));
}

// A copy changed behind the transaction's back: the commit logs each total that disagrees and
// goes on.
TEST_F(TDNSafeBoxTransactionTest, CommitLogsTotalsThatDisagree) {
  TCollectingLog log;
  const int64_t total = safeBox_.TotalBalance();
  TDNSafeBoxTransaction tx(safeBox_);
  tx.ModifiableAccount(5).balance -= 1;  // one unit leaves without a fee being counted
  // The header's fee is held against what the write-back took out of the state, not against the
  // transaction's own fee total. One unit vanished from account 5, so a fee of 1 is accepted
  // although the transaction counted 0.
  const TOperationBlock h = NextHeader(safeBox_, KeyA(), 1);
  std::string errors;
  ASSERT_TRUE(tx.Commit(h, errors)) << errors;
  EXPECT_EQ(safeBox_.Account(5 * kBlocks).balance, h.reward + 1);
  const std::string reward = std::to_string(h.reward);
  // The balance line compares the state after the write-back, total - 1, with the transaction's
  // unchanged total. The reward line appears because the new account got the header's fee of 1,
  // while the transaction expected the reward alone. The order of the entries is part of the
  // check.
  const std::vector<std::string> expected = {
      "Invalid integrity balance! StrongBox:" + std::to_string(total - 1) +
          " Transaction:" + std::to_string(total),
      "Invalid integrity fee! StrongBox:1 Transaction:0",
      "Invalid integrity reward! Account:" + std::to_string(5 * kBlocks) +
          " Balance:" + std::to_string(h.reward + 1) + "  Reward:" + reward +
          " Fee:0 (Reward+Fee:" + reward + ")"};
  std::vector<std::string> logged;
  for (const auto& entry : log.Entries(TLogType::lterror)) {
    EXPECT_EQ(entry.sender, "TDNSafeBoxTransaction");
    logged.push_back(entry.text);
  }
  EXPECT_EQ(logged, expected);
}

TEST(TDNSafeBoxTransactionUpgrade, FirstProtocol2BlockUpgradesTheState) {
  TCollectingLog log;
  TDNSafeBox safeBox;
  for (int i = 0; i < 100; ++i) safeBox.AddBlock(NextHeader(safeBox, KeyA()));
  TDNSafeBoxTransaction tx(safeBox);
  std::string errors;
  ASSERT_TRUE(tx.TransferAmount(0, 1, 1, 10, 1, errors)) << errors;
  // The last argument makes this a protocol 2 header, which starts the upgrade during the commit.
  ASSERT_TRUE(tx.Commit(NextHeader(safeBox, KeyA(), 1, 2), errors)) << errors;
  EXPECT_EQ(safeBox.CurrentProtocol(), 2);
  std::string all;
  for (uint32_t b = 0; b < safeBox.BlocksCount(); ++b) {
    const TBlockAccount block = safeBox.Block(b);
    // The true flag selects the protocol 2 form of the block hash. Blocks that no operation
    // touched must be rehashed as well, or the state would mix both forms.
    ASSERT_EQ(HexOf(block.block_hash), HexOf(TDNSafeBox::ComputeBlockHash(block, true))) << b;
    all += block.block_hash;
  }
  // The state's hash is the SHA-256 of the block hashes joined in block order, so it has to be
  // recomputed after the upgrade.
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(TCrypto::Sha256(all)));
  bool logged = false;
  for (const auto& entry : log.Entries(TLogType::ltinfo)) {
    if (entry.sender == "TDNSafeBoxTransaction" && entry.text == "Protocol upgrade to v2") {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  // The transaction must remember the hash as it is after the upgrade; keeping an earlier one
  // would make it stale at once.
  EXPECT_TRUE(tx.CheckIntegrity());
}

// ---- Copy ----

TEST_F(TDNSafeBoxTransactionTest, CopyFromCarriesCopiesTotalsAndNames) {
  TDNSafeBoxTransaction source(safeBox_);
  std::string errors;
  ASSERT_TRUE(source.TransferAmount(5, 7, 1, 1000, 20, errors)) << errors;
  ASSERT_TRUE(source.UpdateAccountInfo(3, 1, 3, Normal(KeyA()), "gamma", 0, 0, errors));
  ASSERT_TRUE(source.UpdateAccountInfo(1, 1, 1, Normal(KeyA()), "", 0, 0, errors));
  TDNSafeBoxTransaction copy(safeBox_);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.ModifiedCount(), source.ModifiedCount());
  for (int i = 0; i < copy.ModifiedCount(); ++i) {
    EXPECT_EQ(copy.ModifiedAccount(i), source.ModifiedAccount(i));
  }
  EXPECT_EQ(copy.TotalFee(), 20);
  EXPECT_EQ(copy.TotalBalance(), source.TotalBalance());
  EXPECT_FALSE(copy.UpdateAccountInfo(4, 1, 4, Normal(KeyA()), "gamma", 0, 0, errors));
  EXPECT_EQ(errors, "Account name \"gamma\" is in same transaction");
  // "alpha" is still in use in the state. This passes only if the copy also took over the record
  // that account 1 gave the name up.
  EXPECT_TRUE(copy.UpdateAccountInfo(4, 1, 4, Normal(KeyA()), "alpha", 0, 0, errors)) << errors;
  // The copies are the copy's own.
  copy.ModifiableAccount(7).balance = 1;
  EXPECT_EQ(source.Account(7).balance, 1000u);
  // Copying from itself must not clear the copies before reading them.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.Account(7).balance, 1u);

  TDNSafeBox other;
  // Belongs to a different state, so the source's account copies have no meaning there and the
  // copy is refused with an exception.
  TDNSafeBoxTransaction foreign(other);
  EXPECT_EQ(ExceptionText([&] { foreign.CopyFrom(source); }), "Invalid Freezed accounts to copy");
}

}  // namespace

/*
 * Checks how TOperationResume::BuildOperationResume summarises one operation as seen from one
 * account, and how TOperationsResumeList stores those summaries. Operations are built by
 * constructor or parsed from hand-made bytes, then passed with a block number and an account; the
 * same operation yields a different subtype, text, amount and fee for its sender, target or
 * seller. The main test drives a table of such views, and later ones cover payload rendering, the
 * older hash format, wrap-around of 64-bit values and list access. Key pairs, byte builders and
 * the reader come from the shared test support.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/OperationTestSupport.h"
#include "chain/UOpChangeAccountInfo.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpListAccount.h"
#include "chain/UOpRecoverFounds.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationResume.h"

namespace {

using namespace optest;

// Registered during static initialisation, so the environment's SetUp runs before the first test
// body. GoogleTest takes ownership of the object, so it must not be deleted here.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// "n-c" with c = (n x 101) mod 89 + 10.
std::string Acc(uint32_t n) {
  // The product is taken in 64 bits because n x 101 would wrap in 32 bits for n above 42524428 and
  // give another checksum. For n = 5: 505 mod 89 = 60, plus 10 gives "5-70". The suffix lies
  // between 10 and 98, so it needs no zero padding.
  return std::to_string(n) + "-" + std::to_string((uint64_t{n} * 101) % 89 + 10);
}

// A type-1 or type-6 record in its storage body (style byte and purchase fields).
template <typename T>
std::unique_ptr<TDNOperation> Purchase(uint32_t sender, uint32_t target, uint64_t amount,
                                       uint64_t fee, TOpTransactionStyle style, uint64_t price,
                                       uint32_t seller) {
  // The fields are joined in the order the reader consumes them, so moving one shifts the meaning
  // of those after it. The style byte comes last because it decides whether purchase fields
  // follow.
  std::string body = U32(sender) + U32(1) + U32(target) + U64(amount) + U64(fee) + Str("") +
                     U16(0) + Str("") + Str("") + std::string(1, static_cast<char>(style));
  // With the plain transaction style, price and seller are left out of the bytes, so whatever the
  // caller passes for them has no effect. Otherwise the new key is fixed to key C.
  if (style != TOpTransactionStyle::transaction) {
    body += U64(price) + U32(seller) + KeyString(KeyC().GetPublicKey());
  }
  // The result can be null when the bytes are rejected, which is why callers assert on it before
  // dereferencing.
  return Read<T>(body + Str("r") + Str("s"), true);
}

// One expected view of an operation. The op pointer does not own its target, so the operations
// must outlive the table. In dest and seller, -1 stands for no account, since 0 is a real account
// number and is used as a seller below.
struct TCase {
  const char* name;
  const TDNOperation* op;
  uint32_t account;
  bool valid;
  uint16_t subtype;
  std::string optxt;
  int64_t amount;
  int64_t fee;
  int64_t dest;
  int64_t seller;
  TECDSA_Public newKey;
};

TEST(TOperationResumeTest, EachTypeFromEachAccountsSide) {
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  const TECDSA_Public keyC = KeyC().GetPublicKey();
  using S = TOpTransactionStyle;
  const TOpTransaction transfer(10, 1, 20, KeyA(), 12345, 10, "hi");
  // Amount equals price here, so the buyer shows -300000, the bought account keeps 300000 - 300000
  // = 0 and seller 25 receives 300000.
  const auto bought =
      Purchase<TOpTransaction>(5, 21, 300000, 4, S::transaction_with_auto_buy_account, 300000, 25);
  // Account 5 is both buyer and seller, so a single summary has to net the two sides: -7 + 5 = -2,
  // with the fee of 4 still reported separately.
  const auto boughtFromItself =
      Purchase<TOpTransaction>(5, 21, 7, 4, S::transaction_with_auto_buy_account, 5, 5);
  // Amount 6000 exceeds price 5000, which tells the sides apart: buyer -6000, bought account 6000
  // - 5000 = 1000, seller 5000. The seller is account 0, so a valid seller must not be mistaken
  // for an absent one.
  const TOpBuyAccount purchase(5, 1, 22, 0, 5000, 6000, 3, keyB, KeyA(), "");
  const TOpBuyAccount purchaseFromItself(5, 1, 24, 5, 5000, 6000, 3, keyB, KeyA(), "");
  // A type-6 record whose style says plain transaction carries no seller. Asking for account 0
  // must therefore give an invalid summary rather than treat 0 as the seller.
  const auto purchaseAsTransfer = Purchase<TOpBuyAccount>(5, 21, 7, 4, S::transaction, 0, 0);
  // Signer and target are both 5 here. The table also asks for the unrelated account 9 and expects
  // a valid summary with no fee, unlike transfers and purchases, where a stranger gets an invalid
  // one.
  const TOpChangeKey changeKey(5, 1, 5, KeyA(), keyB, 10, "");
  const TOpChangeKeySigned changeOther(5, 1, 6, KeyA(), keyC, 10, "");
  const auto recovery = Read<TOpRecoverFounds>(U32(21) + U32(2) + U64(5));
  // This listing differs from the next only in its empty key. That gives subtype 41 and no new
  // key, while key C gives 42 and is reported as the new key.
  const TOpListAccountForSale publicSale(5, 1, 6, 5000, 2, 7, {}, 0, KeyA(), "");
  const TOpListAccountForSale privateSale(5, 1, 6, 5000, 2, 7, keyC, 0, KeyA(), "");
  const TOpDelistAccountForSale delisting(5, 1, 6, 2, KeyA(), "");
  const TOpChangeAccountInfo changeInfo(5, 1, 6, KeyA(), true, keyB, false, "", true, 3, 1, "");
  // With each change flag false, the list of changed parts is empty, which leaves two spaces in
  // the expected "Changed  of account".
  const TOpChangeAccountInfo noChange(5, 1, 5, KeyA(), false, {}, false, "", false, 0, 1, "");
  ASSERT_NE(bought, nullptr);
  ASSERT_NE(boughtFromItself, nullptr);
  ASSERT_NE(purchaseAsTransfer, nullptr);
  ASSERT_NE(recovery, nullptr);

  const std::string plain = "1.2345 TVR from " + Acc(10) + " to " + Acc(20);
  const std::string auto21 = "(VOXA " + Acc(21) + " Purchase) ";
  // The text quotes the price, 5000 units shown as 0.5000 with four decimals, not the 6000 that
  // was sent.
  const std::string by5 = " by " + Acc(5) + " for 0.5000 TVR";
  const std::string list6 = "List account " + Acc(6);
  // Amounts and fees are signed from the account's point of view: outgoing values are negative,
  // and the fee is charged only to the signer's side, so other sides expect 0.
  const std::vector<TCase> cases = {
      {"transfer, sender", &transfer, 10, true, 11, "Tx-Out " + plain, -12345, -10, 20, -1, {}},
      {"transfer, target", &transfer, 20, true, 12, "Tx-In " + plain, 12345, 0, 20, -1, {}},
      {"transfer, stranger", &transfer, 30, false, 0, "", 0, 0, -1, -1, {}},
      {"automatic purchase, buyer",
       bought.get(),
       5,
       true,
       13,
       "Tx-Out " + auto21 + "30.0000 TVR from " + Acc(5) + " to " + Acc(21),
       -300000,
       -4,
       21,
       -1,
       {}},
      {"automatic purchase, bought",
       bought.get(),
       21,
       true,
       14,
       "Tx-In " + auto21 + "30.0000 TVR from " + Acc(5) + " to " + Acc(21),
       0,
       0,
       21,
       -1,
       {}},
      {"automatic purchase, seller",
       bought.get(),
       25,
       true,
       15,
       "Tx-In Sold account " + Acc(21) + " price 30.0000 TVR",
       300000,
       0,
       21,
       -1,
       {}},
      {"automatic purchase, stranger", bought.get(), 6, false, 0, "", 0, 0, 21, -1, {}},
      {"automatic purchase from itself",
       boughtFromItself.get(),
       5,
       true,
       13,
       "Tx-Out " + auto21 + "0.0007 TVR from " + Acc(5) + " to " + Acc(21),
       -2,
       -4,
       21,
       -1,
       {}},
      {"purchase, buyer",
       &purchase,
       5,
       true,
       61,
       "Buy account " + Acc(22) + " for 0.5000 TVR",
       -6000,
       -3,
       22,
       -1,
       {}},
      {"purchase, bought",
       &purchase,
       22,
       true,
       62,
       "Purchased account " + Acc(22) + by5,
       1000,
       0,
       22,
       -1,
       {}},
      {"purchase, seller",
       &purchase,
       0,
       true,
       63,
       "Sold account " + Acc(22) + by5,
       5000,
       0,
       22,
       -1,
       {}},
      {"purchase, stranger", &purchase, 6, false, 0, "", 0, 0, 22, -1, {}},
      {"purchase from itself",
       &purchaseFromItself,
       5,
       true,
       61,
       "Buy account " + Acc(24) + " for 0.5000 TVR",
       -1000,
       -3,
       24,
       -1,
       {}},
      {"type 6 without a purchase, account 0",
       purchaseAsTransfer.get(),
       0,
       false,
       0,
       "",
       0,
       0,
       21,
       -1,
       {}},
      {"change key, signer", &changeKey, 5, true, 21, "Change Key to secp256k1", 0, -10, 5, -1,
       keyB},
      {"change key, another account", &changeKey, 9, true, 21, "Change Key to secp256k1", 0, 0, 5,
       -1, keyB},
      {"change another key, signer", &changeOther, 5, true, 71,
       "Change " + Acc(6) + " account key to secp256k1", 0, -10, 6, -1, keyC},
      {"change another key, target", &changeOther, 6, true, 71,
       "Change " + Acc(6) + " account key to secp256k1", 0, 0, 6, -1, keyC},
      {"recovery", recovery.get(), 21, true, 31, "Recover founds", 0, -5, -1, -1, {}},
      {"public listing, signer",
       &publicSale,
       5,
       true,
       41,
       list6 + " for sale price 0.5000 TVR pay to " + Acc(7),
       0,
       -2,
       -1,
       7,
       {}},
      {"public listing, target",
       &publicSale,
       6,
       true,
       41,
       list6 + " for sale price 0.5000 TVR pay to " + Acc(7),
       0,
       0,
       -1,
       7,
       {}},
      {"private listing, signer", &privateSale, 5, true, 42,
       list6 + " for private sale price 0.5000 TVR pay to " + Acc(7), 0, -2, -1, 7, keyC},
      {"private listing, target", &privateSale, 6, true, 42,
       list6 + " for private sale price 0.5000 TVR pay to " + Acc(7), 0, 0, -1, 7, keyC},
      {"delisting, signer",
       &delisting,
       5,
       true,
       51,
       "Delist account " + Acc(6) + " for sale",
       0,
       -2,
       -1,
       -1,
       {}},
      {"delisting, target",
       &delisting,
       6,
       true,
       51,
       "Delist account " + Acc(6) + " for sale",
       0,
       0,
       -1,
       -1,
       {}},
      {"change info, signer",
       &changeInfo,
       5,
       true,
       81,
       "Changed key,type of account " + Acc(6),
       0,
       -1,
       6,
       -1,
       {}},
      {"change info, target",
       &changeInfo,
       6,
       true,
       81,
       "Changed key,type of account " + Acc(6),
       0,
       0,
       6,
       -1,
       {}},
      {"change of nothing",
       &noChange,
       5,
       true,
       81,
       "Changed  of account " + Acc(5),
       0,
       -1,
       5,
       -1,
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOperationResume r;
    // Stale text is planted so that valid rows prove the builder overwrites the text of a reused
    // summary.
    r.optxt = "left over";
    EXPECT_EQ(TOperationResume::BuildOperationResume(120, *c.op, c.account, r), c.valid);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.block, 120u);
    EXPECT_EQ(r.account, c.account);
    EXPECT_EQ(r.optype, c.op->OpType());
    EXPECT_EQ(r.signer_account, c.op->SignerAccount());
    EXPECT_EQ(r.opblock, -1);
    // The checks above hold even for an account that is not involved. Rows with valid false end
    // here, so their remaining table columns are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(r.subtype, c.subtype);
    EXPECT_EQ(r.optxt, c.optxt);
    EXPECT_EQ(r.amount, c.amount);
    EXPECT_EQ(r.fee, c.fee);
    EXPECT_EQ(r.dest_account, c.dest);
    EXPECT_EQ(r.seller_account, c.seller);
    EXPECT_EQ(r.new_key, c.newKey);
    // The builder receives only the block, the operation and the account, so time and balance are
    // expected to be zero.
    EXPECT_EQ(r.time, 0u);
    EXPECT_EQ(r.balance, 0);
    // The hash is built from the signer and its operation number, not from the account asked
    // about, so all views of one operation share it.
    EXPECT_EQ(HexOf(r.ophash),
              HexOf(U32(120) + U32(c.op->SignerAccount()) + U32(c.op->NOperation()) +
                    TCrypto::RipeMD160(c.op->NetworkBody())));
    // Block 120 lies past the range that gets an old hash; the next test pins that limit.
    EXPECT_EQ(r.old_ophash, "");
  }
}

TEST(TOperationResumeTest, PayloadsAndOldHashes) {
  // Local type that hides the wider TCase inside this test.
  struct TCase {
    const char* payload;
    uint32_t block;
    std::string printable;
    bool oldHash;
  };
  // Blocks 99 and 100 sit on either side of the limit: the old hash is present up to 99 and empty
  // from 100. The payload with a newline is not printable as a whole, so each of its bytes becomes
  // two hex digits, "\n" giving 0A.
  const std::vector<TCase> cases = {
      {"hi there", 99, "hi there", true},
      {"line\n", 100, "6C696E650A", false},
      {"", 0, "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.payload);
    const TOpTransaction op(10, 3, 20, KeyA(), 1, 0, c.payload);
    TOperationResume r;
    ASSERT_TRUE(TOperationResume::BuildOperationResume(c.block, op, 20, r));
    EXPECT_EQ(r.payload, c.payload);
    EXPECT_EQ(r.printable_payload, c.printable);
    // The old format keeps the first 20 characters of the digest's hex text, not the 20 raw digest
    // bytes. It names sender 10 and operation 3 although the summary is requested for account 20.
    const std::string oldHash =
        c.oldHash ? U32(c.block) + U32(10) + U32(3) +
                        TCrypto::RipeMD160Hexa(op.GetHashBuffer(false)).substr(0, 20)
                  : "";
    EXPECT_EQ(HexOf(r.old_ophash), HexOf(oldHash));
  }
}

// Records read from outside may carry any 64-bit fee, amount or price; their summaries wrap in
// two's complement instead of overflowing.
TEST(TOperationResumeTest, NumbersOfAnyRecordWrap) {
  // As a signed 64-bit value this is -1, so negating it as a fee gives the expected 1.
  const uint64_t top = 0xFFFFFFFFFFFFFFFF;
  const auto recovery = Read<TOpRecoverFounds>(U32(21) + U32(2) + U64(top));
  // The amount is 2^63, whose negation wraps to itself, so the buyer expects INT64_MIN. The bought
  // account gets 2^63 - 1, the price being 1, which is INT64_MAX.
  const auto huge = Purchase<TOpBuyAccount>(5, 22, 0x8000000000000000, top,
                                            TOpTransactionStyle::buy_account, 1, 0);
  ASSERT_NE(recovery, nullptr);
  ASSERT_NE(huge, nullptr);
  struct TCase {
    const char* name;
    const TDNOperation* op;
    uint32_t account;
    int64_t amount;
    int64_t fee;
  };
  const std::vector<TCase> cases = {
      {"recovery", recovery.get(), 21, 0, 1},
      {"buyer", huge.get(), 5, INT64_MIN, 1},
      {"bought", huge.get(), 22, INT64_MAX, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOperationResume r;
    ASSERT_TRUE(TOperationResume::BuildOperationResume(1, *c.op, c.account, r));
    EXPECT_EQ(r.amount, c.amount);
    EXPECT_EQ(r.fee, c.fee);
  }
}

TEST(TOperationResumeTest, ListHandsOutCopiesAndTheEmptySummaryOutside) {
  TOperationsResumeList list;
  const TOpTransaction op(10, 1, 20, KeyA(), 1, 0, "");
  TOperationResume out;
  TOperationResume in;
  ASSERT_TRUE(TOperationResume::BuildOperationResume(7, op, 10, out));
  ASSERT_TRUE(TOperationResume::BuildOperationResume(7, op, 20, in));
  list.Add(out);
  list.Add(in);
  // Editing the caller's object after Add must not reach the list; the text comparison below would
  // fail if the list kept a reference.
  out.optxt = "changed after adding";
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetOperationResume(1), in);
  EXPECT_EQ(list.GetOperationResume(0).subtype, 11);
  EXPECT_EQ(list.GetOperationResume(0).optxt,
            "Tx-Out 0.0001 TVR from " + Acc(10) + " to " + Acc(20));
  // Index 2 equals the count, just past the end, and -1 lies before the start. Both must return a
  // default summary instead of reading outside the list.
  for (int outside : {2, -1}) {
    const TOperationResume none = list.GetOperationResume(outside);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.opblock, -1);
    EXPECT_EQ(none.signer_account, -1);
    EXPECT_EQ(none.dest_account, -1);
    EXPECT_EQ(none.seller_account, -1);
    EXPECT_EQ(none, TOperationResume{});
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // After Clear, index 0 is outside too, so an entry that was valid before must no longer be
  // returned.
  EXPECT_FALSE(list.GetOperationResume(0).valid);
}

}  // namespace

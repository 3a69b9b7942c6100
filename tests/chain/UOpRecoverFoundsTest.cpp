/*
 * Checks the operation that takes a fee from an account left unchanged for a long time. It needs
 * no signature, so age is what protects an account: its last update plus 420480 must be below the
 * block count. The byte tests pin a fixed 16-byte body. The apply tests need a chain longer than
 * the limit, which LongChain builds once and shares, so they depend on how far it has grown. The
 * last test uses the short prepared chains, where no account qualifies.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/OperationTestSupport.h"
#include "chain/UOpRecoverFounds.h"

namespace {

using namespace optest;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// The whole body is 4 + 4 + 8 = 16 bytes, with no payload, public key or signature.
std::string Body(uint32_t account, uint32_t nOperation, uint64_t fee) {
  return U32(account) + U32(nOperation) + U64(fee);
}

// The operation is built by reading bytes, so there is no signing key to pass. The result would be
// null if the reader refused them.
std::unique_ptr<TOpRecoverFounds> Recovery(uint32_t account, uint32_t nOperation, uint64_t fee) {
  return Read<TOpRecoverFounds>(Body(account, nOperation, fee));
}

// ---- Bytes ----

TEST(TOpRecoverFoundsTest, BodyHashBuffersAndText) {
  auto op = Recovery(21, 2, 12345);
  ASSERT_NE(op, nullptr);
  const std::string body = Body(21, 2, 12345);
  EXPECT_EQ(HexOf(op->NetworkBody()), HexOf(body));
  EXPECT_EQ(HexOf(StorageForm(*op)), HexOf(body + U32(0) + U32(0) + U32(0)));
  EXPECT_EQ(HexOf(op->GetHashBuffer(true)), HexOf(body));
  EXPECT_EQ(HexOf(op->GetHashBuffer(false)), HexOf(body));
  EXPECT_EQ(op->ToString(), "Recover founds of account 21-84 fee:1.2345 (n_op:2)");
  EXPECT_EQ(op->OpType(), 3);
  EXPECT_EQ(op->SignerAccount(), 21u);
  EXPECT_EQ(op->DestinationAccount(), -1);
  EXPECT_EQ(op->SellerAccount(), -1);
  EXPECT_EQ(op->Amount(), 0);
  EXPECT_EQ(op->Payload(), "");
  // SignatureInputs returns false because there is nothing to verify. A caller that collects
  // signatures has to skip such an operation and must not take the false as a bad signature.
  TOperationSignatureInputs inputs;
  EXPECT_FALSE(op->SignatureInputs(inputs));
  TCardinalsArray affected;
  op->AddAffectedAccounts(affected);
  EXPECT_EQ(affected, (TCardinalsArray{21}));
  ExpectRoundTrips(*op);

  // One byte short of the 16 cuts into the fee, and the read fails.
  EXPECT_EQ(Read<TOpRecoverFounds>(body.substr(0, 15)), nullptr);
  // Loading straight from a stream shows that the reader stops after its own 16 bytes, even with
  // the extended flag set, and leaves the 4 bytes of "more" for whoever reads next.
  TOpRecoverFounds extended;
  TMemoryStream stream(body + "more");
  ASSERT_TRUE(extended.LoadFromStream(stream, true));
  EXPECT_EQ(stream.Remaining(), 4);
}

// ---- Apply ----

// A chain long enough for accounts to be recovered: blocks 0 to 420479 without operations, the
// all mined to key A, only the first with a reward (account 0 holds 1000000). Built once, grown by
// one block in the test that needs it.
class TLongChain {
 public:
  TLongChain() {
    // Exactly kInactiveBlocks blocks leave account 0 one block short of being recoverable, which
    // lets the test look at both sides of the limit.
    for (uint32_t b = 0; b < TOpRecoverFounds::kInactiveBlocks; ++b) AddBlock();
  }
  void AddBlock() {
    TOperationBlock header;
    // The number of the next block equals the current block count, so blocks must be added in
    // order.
    header.block = safeBox_.BlocksCount();
    header.account_key = KeyA().GetPublicKey();
    if (header.block == 0) header.reward = 1000000;
    safeBox_.AddBlock(header);
  }
  TDNSafeBox& SafeBox() { return safeBox_; }

 private:
  TDNSafeBox safeBox_;
};

TLongChain& LongChain() {
  // The chain is built on the first call and then lives until the program ends. Growth and the
  // protocol upgrade done by one test therefore stay visible to the tests that follow in the same
  // run.
  static TLongChain chain;
  return chain;
}

TEST(TOpRecoverFoundsTest, ApplyChecksInOrder) {
  TDNSafeBox& safeBox = LongChain().SafeBox();
  // The chain can only grow, so this test has to reach it before the other test that adds a block.
  // The order of definition in the file provides that.
  ASSERT_EQ(safeBox.BlocksCount(), 420480u);
  struct TCase {
    const char* name;
    uint32_t account;
    uint32_t nOperation;
    uint64_t fee;
    bool ok;
    std::string errors;
  };
  auto run = [&safeBox](const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(safeBox.BlocksCount()) +
                   " blocks, protocol " + std::to_string(safeBox.CurrentProtocol()));
      auto op = Recovery(c.account, c.nOperation, c.fee);
      // A new transaction for each case keeps the accepted ones apart: fee 1 and the whole balance
      // of 1000000 both start from the full account. The text put into errors beforehand shows
      // that a successful Apply empties it.
      TDNSafeBoxTransaction transaction(safeBox);
      std::string errors = "left over";
      EXPECT_EQ(op->Apply(transaction, errors), c.ok);
      EXPECT_EQ(errors, c.errors);
    }
  };
  // With 420480 blocks the test 0 + 420480 >= 420480 still holds, so the account counts as active.
  run({
      {"updated 420480 blocks ago", 0, 1, 1, false,
       "Account is active to recover founds! Account 0 Updated 0 + 420480 >= BlockCount : 420480"},
  });
  // One more block gives 0 + 420480 < 420481, and account 0 becomes recoverable. Account 5 was
  // created in block 1, so 1 + 420480 = 420481 still keeps it active.
  LongChain().AddBlock();
  const uint32_t lastOld = (420481 - 100) * 5 - 1;
  const std::vector<TCase> cases = {
      {"new account", lastOld + 1, 1, 1, false, "account is blocked for protocol"},
      {"account beyond", 420481 * 5, 1, 1, false, "account is blocked for protocol"},
      {"updated 420480 blocks ago", 5, 1, 1, false,
       "Account is active to recover founds! Account 5 Updated 1 + 420480 >= BlockCount : 420481"},
      {"last old account", lastOld, 1, 1, false,
       "Account is active to recover founds! Account " + std::to_string(lastOld) + " Updated " +
           std::to_string(lastOld / 5) + " + 420480 >= BlockCount : 420481"},
      {"n_operation", 0, 2, 1, false, "Invalid n_operation"},
      {"fee 0", 0, 1, 0, false, "Invalid fee 0"},
      {"fee above max", 0, 1, 100000001, false, "Invalid fee 100000001"},
      {"balance short", 0, 1, 1000001, false, "Insuficient founds"},
      {"empty account", 1, 1, 1, false, "Insuficient founds"},
      {"fee 1", 0, 1, 1, true, ""},
      {"whole balance", 0, 1, 1000000, true, ""},
  };
  run(cases);
  // The same cases must give the same answers under both protocols. The upgrade changes the shared
  // chain for good.
  ASSERT_TRUE(safeBox.UpgradeToProtocol2());
  run(cases);
}

TEST(TOpRecoverFoundsTest, ARecoveryMakesTheAccountActive) {
  TDNSafeBox& safeBox = LongChain().SafeBox();
  // When this test runs alone, account 0 is still one block too young. After the test above, the
  // chain has already grown and must not grow again, since the numbers below expect 420481.
  if (safeBox.BlocksCount() == 420480) LongChain().AddBlock();
  TDNSafeBoxTransaction transaction(safeBox);
  auto op = Recovery(0, 1, 400);
  std::string errors;
  ASSERT_TRUE(op->Apply(transaction, errors)) << errors;
  // The operation remembers update block 0, while the account moves on to 420481, the number of
  // the block that would come next.
  EXPECT_EQ(op->PreviousSignerUpdatedBlock(), 0u);
  const TAccount account = transaction.Account(0);
  EXPECT_EQ(account.balance, 1000000u - 400);
  EXPECT_EQ(account.n_operation, 1u);
  EXPECT_EQ(account.updated_block, 420481u);
  EXPECT_EQ(transaction.TotalFee(), 400);
  EXPECT_EQ(transaction.TotalBalance(), safeBox.TotalBalance() - 400);
  // The second try uses the same transaction, so it sees the first one's changes and needs
  // n_operation 2. It fails on age, since the recovery itself counted as an update.
  auto again = Recovery(0, 2, 400);
  EXPECT_FALSE(again->Apply(transaction, errors));
  EXPECT_EQ(errors,
            "Account is active to recover founds! Account 0 Updated 420481 + 420480 >= "
            "BlockCount : 420481");
}

// On the prepared chains nothing is old enough.
TEST(TOpRecoverFoundsTest, NothingRecoversOnAShortChain) {
  // Account 510 is refused for being new and not for its age, so the check for new accounts comes
  // first.
  const std::vector<TApplyCase> cases = {
      {"old account", 1, [] { return Recovery(5, 1, 1); }, false,
       "Account is active to recover founds! Account 5 Updated 1 + 420480 >= BlockCount : 112"},
      {"old account", 2, [] { return Recovery(5, 1, 1); }, false,
       "Account is active to recover founds! Account 5 Updated 1 + 420480 >= BlockCount : 112"},
      {"sold account", 2, [] { return Recovery(20, 2, 1); }, false,
       "Account is active to recover founds! Account 20 Updated 15 + 420480 >= BlockCount : 112"},
      {"new account", 2, [] { return Recovery(510, 1, 1); }, false,
       "account is blocked for protocol"},
  };
  RunApplyCases(cases);
}

}  // namespace

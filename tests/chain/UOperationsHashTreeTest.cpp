/*
 * Checks a block's list of operations: its chained hash, totals, indexes, change notices, stream
 * forms, and copying or moving between trees, also from two threads. The fixture builds three
 * operations anew for each test, and ChainOf works out the expected hash from their network bodies
 * without asking the tree. The tests compare a tree's answers with ChainOf, with bytes assembled
 * by hand, or with sums of the fixture's amounts and fees. Several tests carry one tree through a
 * run of steps, so an expectation there depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/ChainTestSupport.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationsHashTree.h"
#include "core/UStreams.h"

namespace {

using namespace chaintest;

// Registered during static initialization, before the tests run. GoogleTest owns the object and
// deletes it, so it must not be deleted here; the pointer just gives the call a place to run.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// Expected both from a tree that has held nothing and from one emptied by Clear or
// TakeOperationsOf.
const std::string kEmptyHash = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

class TOperationsHashTreeTest : public testing::Test {
 protected:
  // Runs before each test, so the registration has to bear being repeated within one process.
  void SetUp() override { RegisterOperationTypes(); }

  // The chained hash over operations, computed here from their network bodies.
  static std::string ChainOf(const std::vector<const TDNOperation*>& operations) {
    // The seed is the hash of an empty string, and each step hashes the raw previous digest
    // followed by the raw digest of the body. For two operations that is H(H(H("") + H(a)) +
    // H(b)), so order matters. Hex is applied to the final digest alone; chaining hex text would
    // give another value.
    std::string hash = TCrypto::Sha256(std::string());
    for (const TDNOperation* op : operations) {
      hash = TCrypto::Sha256(hash + TCrypto::Sha256(op->NetworkBody()));
    }
    return HexOf(hash);
  }
  static std::string Stream(const TOperationsHashTree& tree, bool forStorage) {
    TMemoryStream stream;
    tree.SaveToStream(stream, forStorage);
    return stream.Bytes();
  }

  // Amounts 100, 200 and 5000 and fees 1, 0 and 3 are what the totals below add up. Changing an
  // account, amount or fee here also changes the lookup table and the expected sums.
  TOpTransaction a_{5, 1, 6, KeyA(), 100, 1, "a"};
  TOpTransaction b_{6, 1, 7, KeyA(), 200, 0, "b"};
  TOpBuyAccount c_{5, 2, 22, 0, 5000, 5000, 3, KeyB().GetPublicKey(), KeyA(), ""};
};

TEST_F(TOperationsHashTreeTest, EmptyTree) {
  TOperationsHashTree tree;
  EXPECT_EQ(HexOf(tree.HashTree()), kEmptyHash);
  // Both forms of an empty list are just the four-byte count, zero.
  EXPECT_EQ(HexOf(Stream(tree, false)), "00000000");
  EXPECT_EQ(HexOf(Stream(tree, true)), "00000000");
  EXPECT_EQ(tree.OperationsCount(), 0);
  EXPECT_EQ(tree.TotalAmount(), 0);
  EXPECT_EQ(tree.TotalFee(), 0u);
}

TEST_F(TOperationsHashTreeTest, ChainedHashAfterAddsDeletesAndCopies) {
  const std::string ab = ChainOf({&a_, &b_});
  TOperationsHashTree tree;
  tree.AddOperation(a_);
  EXPECT_EQ(HexOf(tree.HashTree()), ChainOf({&a_}));
  tree.AddOperation(b_);
  EXPECT_EQ(HexOf(tree.HashTree()), ab);
  tree.AddOperation(c_);
  EXPECT_EQ(HexOf(tree.HashTree()), ChainOf({&a_, &b_, &c_}));
  // 100 + 200 + 5000 = 5300, and the fees are 1 + 0 + 3 = 4.
  EXPECT_EQ(tree.TotalAmount(), 5300);
  EXPECT_EQ(tree.TotalFee(), 4u);

  tree.Delete(2);
  EXPECT_EQ(HexOf(tree.HashTree()), ab);
  // Removing the first operation changes the input of every later link, so the chain has to be
  // rebuilt from the seed; the old digest cannot be trimmed.
  tree.Delete(0);
  EXPECT_EQ(HexOf(tree.HashTree()), ChainOf({&b_}));
  // b_ was at index 1 and must be renumbered to 0, or its stored index would disagree with its
  // position.
  EXPECT_EQ(tree.GetOperation(0).TreeIndex(), 0u);
  EXPECT_EQ(tree.GetOperation(0).SignerAccount(), 6u);
  EXPECT_EQ(tree.TotalAmount(), 200);
  EXPECT_EQ(tree.TotalFee(), 0u);
  tree.AddOperation(a_);
  EXPECT_EQ(HexOf(tree.HashTree()), ChainOf({&b_, &a_}));
  EXPECT_EQ(tree.GetOperation(1).TreeIndex(), 1u);

  TOperationsHashTree source;
  source.AddOperation(a_);
  source.AddOperation(b_);
  TOperationsHashTree copy;
  // Given an operation beforehand so that the copy is seen to replace the contents: appending
  // would leave three operations and an amount of 5300.
  copy.AddOperation(c_);
  copy.CopyFrom(source);
  EXPECT_EQ(HexOf(copy.HashTree()), ab);
  EXPECT_EQ(copy.OperationsCount(), 2);
  EXPECT_EQ(copy.TotalAmount(), 300);
  // Copying clears the target first, so a self-copy needs its own handling or it would empty its
  // own source.
  copy.CopyFrom(copy);
  EXPECT_EQ(HexOf(copy.HashTree()), ab);

  tree.Clear();
  EXPECT_EQ(HexOf(tree.HashTree()), kEmptyHash);
  EXPECT_EQ(tree.TotalAmount(), 0);
  EXPECT_THROW(tree.Delete(0), Exception);
  EXPECT_THROW(tree.GetOperation(0), Exception);
}

TEST_F(TOperationsHashTreeTest, HoldsPrivateCopies) {
  TOperationsHashTree tree;
  tree.AddOperation(a_);
  const TDNOperation& held = tree.GetOperation(0);
  EXPECT_NE(&held, &a_);
  EXPECT_TRUE(a_.SignatureValid());
  // The copy has the same network body but not the original's verified state, so a held operation
  // counts as unchecked even when the one passed in was valid.
  EXPECT_FALSE(held.SignatureValid());
  EXPECT_EQ(HexOf(held.NetworkBody()), HexOf(a_.NetworkBody()));
  // The held object has another address, so the search must compare something other than pointers;
  // -1 means not found.
  EXPECT_EQ(tree.IndexOfOperation(a_), 0);
  EXPECT_EQ(tree.IndexOfOperation(b_), -1);
}

TEST_F(TOperationsHashTreeTest, LookUpsByAccount) {
  TOperationsHashTree tree;
  tree.AddOperation(a_);  // 5 -> 6, fee 1
  tree.AddOperation(b_);  // 6 -> 7, fee 0
  tree.AddOperation(c_);  // 5 buys 22 from 0
  struct TCase {
    uint32_t account;
    std::vector<int> positions;
    int zeroFee;
  };
  // Positions cover any part an account plays: 5 signs at 0 and 2, 6 receives at 0 and signs at 1,
  // and 22 and 0 are the bought account and the seller at 2. The zero-fee count looks at signers
  // alone, so 6 gets 1 for b_, and a_ adds nothing to it.
  for (const TCase& c : {TCase{5, {0, 2}, 0}, TCase{6, {0, 1}, 1}, TCase{0, {2}, 0},
                         TCase{22, {2}, 0}, TCase{9, {}, 0}}) {
    SCOPED_TRACE(c.account);
    // The leftover 42 must vanish, even for account 9 with no matches: results replace the
    // vector's contents.
    std::vector<int> positions = {42};
    EXPECT_EQ(tree.FindOperationsOfAccount(c.account, positions),
              static_cast<int>(c.positions.size()));
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(tree.CountZeroFeeOperationsOfSigner(c.account), c.zeroFee);
  }
}

TEST_F(TOperationsHashTreeTest, OnChangedFiresOncePerChange) {
  TOperationsHashTree tree;
  int calls = 0;
  tree.SetOnChanged([&](TOperationsHashTree& sender) {
    EXPECT_EQ(&sender, &tree);
    ++calls;
  });
  tree.AddOperation(a_);
  EXPECT_EQ(calls, 1);
  tree.Delete(0);
  EXPECT_EQ(calls, 2);
  // Delete(0) has already emptied the tree, yet Clear still reports a change.
  tree.Clear();
  EXPECT_EQ(calls, 3);

  TOperationsHashTree source;
  source.AddOperation(a_);
  source.AddOperation(b_);
  tree.CopyFrom(source);  // the clear, then the copies as one change
  EXPECT_EQ(calls, 5);

  // Two operations are loaded but the handler runs once, for the whole list.
  TMemoryStream good(Stream(source, false));
  std::string errors;
  ASSERT_TRUE(tree.LoadFromStream(good, false, false, errors)) << errors;
  EXPECT_EQ(calls, 6);
  // One operation of the unknown type 9. The refused load reports nothing, and the add after it
  // must still report once, so a failure may not leave notices held back.
  TMemoryStream bad(U32(1) + U32(9));
  EXPECT_FALSE(tree.LoadFromStream(bad, false, false, errors));
  EXPECT_EQ(calls, 6);
  tree.AddOperation(c_);
  EXPECT_EQ(calls, 7);

  // Taking another tree's operations is one change of this tree, none of the other's.
  int sourceCalls = 0;
  // Set after the source was filled, so its own adds are not counted.
  source.SetOnChanged([&](TOperationsHashTree&) { ++sourceCalls; });
  const TDNOperation* held = &source.GetOperation(1);
  // What the tree held before is dropped: the hash below covers a_ and b_ alone. The address kept
  // in held shows that the object itself changed owner, and a reference into the source stays
  // valid through the move.
  tree.TakeOperationsOf(source);
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(sourceCalls, 0);
  EXPECT_EQ(&tree.GetOperation(1), held);  // moved, not copied
  EXPECT_EQ(HexOf(tree.HashTree()), ChainOf({&a_, &b_}));
  EXPECT_EQ(tree.TotalAmount(), 300);
  EXPECT_EQ(source.OperationsCount(), 0);
  EXPECT_EQ(HexOf(source.HashTree()), kEmptyHash);
  EXPECT_EQ(source.TotalFee(), 0u);
  // Taking from itself must not lose the two operations.
  tree.TakeOperationsOf(tree);
  EXPECT_EQ(tree.OperationsCount(), 2);
}

TEST_F(TOperationsHashTreeTest, ListStreamBytesAndRoundTrips) {
  TOperationsHashTree tree;
  tree.AddOperation(a_);
  tree.AddOperation(c_);
  // The count comes first, then for each operation a 32-bit type number (1 for the transfer, 6 for
  // the purchase) and its network body.
  const std::string network = U32(2) + U32(1) + a_.NetworkBody() + U32(6) + c_.NetworkBody();
  EXPECT_EQ(HexOf(Stream(tree, false)), HexOf(network));

  // A storage form carries the extended bodies and the previous-update numbers.
  TDNSafeBoxTransaction transaction(Protocol2State().SafeBox());
  TOpTransaction applied(5, 1, 21, KeyA(), 300000, 0, "");
  std::string errors;
  ASSERT_TRUE(applied.Apply(transaction, errors)) << errors;
  // Added after Apply because the tree keeps a copy; applying later would not reach it. Applying
  // filled in the seller, 25, which the storage form brings back below while the network form
  // yields -1.
  tree.AddOperation(applied);
  TMemoryStream expected;
  expected.WriteUInt32(3);
  for (const TDNOperation* op : std::vector<const TDNOperation*>{&a_, &c_, &applied}) {
    expected.WriteUInt32(op->OpType());
    op->SaveStorageForm(expected);
  }
  EXPECT_EQ(HexOf(Stream(tree, true)), HexOf(expected.Bytes()));

  for (bool storage : {false, true}) {
    SCOPED_TRACE(storage ? "storage" : "network");
    TMemoryStream stream(Stream(tree, storage));
    TOperationsHashTree back;
    ASSERT_TRUE(back.LoadFromStream(stream, storage, true, errors)) << errors;
    EXPECT_EQ(stream.Remaining(), 0);
    // Equal for both forms, since the chain is built from network bodies and leaves the storage
    // extras out.
    EXPECT_EQ(HexOf(back.HashTree()), HexOf(tree.HashTree()));
    EXPECT_EQ(HexOf(Stream(back, storage)), HexOf(Stream(tree, storage)));
    EXPECT_EQ(back.TotalAmount(), tree.TotalAmount());
    EXPECT_EQ(back.TotalFee(), tree.TotalFee());
    EXPECT_EQ(back.GetOperation(2).SellerAccount(), storage ? 25 : -1);
  }
}

TEST_F(TOperationsHashTreeTest, BadListStreamsAreRefused) {
  const std::string opA = U32(1) + a_.NetworkBody();
  const std::string opB = U32(1) + b_.NetworkBody();
  // a_'s body with style 1 and purchase fields after its key (28 fixed bytes, payload, key).
  const std::string body = a_.NetworkBody();
  // The cut at 37 fits a one-letter payload; a longer payload in a_ would move the end of the key
  // and the inserted fields would land in the wrong place.
  const std::string styleOne =
      body.substr(0, 37) + '\1' + U64(5) + U32(0) + U16(0) + Str("") + Str("") + body.substr(37);
  struct TCase {
    const char* name;
    std::string bytes;
    std::string errors;
    // Operations still in the tree after the refusal.
    int kept;
  };
  // "no count" has three bytes where four are needed. Type 0x101 has the low byte of a valid type,
  // so the number must be compared at full width and not cut to 8 bits. The huge count must fail
  // at operation 2, when the data runs out, and print as unsigned 4294967295. Positions in the
  // messages count from 1.
  const std::vector<TCase> cases = {
      {"no count", U16(0) + std::string(1, '\0'), "Cannot read operations count", 0},
      {"count 3 of 2", U32(3) + opA + opB, "Invalid operation structure 3/3", 2},
      {"type 9", U32(1) + U32(9) + a_.NetworkBody(),
       "Invalid operation structure 1/1 optype not valid:0009", 0},
      {"type 0x101", U32(1) + U32(0x101) + a_.NetworkBody(),
       "Invalid operation structure 1/1 optype not valid:0101", 0},
      {"type 0", U32(2) + opA + U32(0), "Invalid operation structure 2/2 optype not valid:0000", 1},
      {"short type", U32(1) + U16(1), "Invalid operation structure 1/1", 0},
      {"short body", U32(1) + opA.substr(0, opA.size() - 1),
       "Invalid operation load from stream 1/1 Class:TOpTransaction", 0},
      {"type 6 with style 1", U32(1) + U32(6) + styleOne,
       "Invalid operation load from stream 1/1 Class:TOpBuyAccount", 0},
      {"huge count", U32(0xFFFFFFFF) + opA, "Invalid operation structure 2/4294967295", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOperationsHashTree tree;
    TMemoryStream stream(c.bytes);
    std::string errors;
    EXPECT_FALSE(tree.LoadFromStream(stream, false, false, errors));
    EXPECT_EQ(errors, c.errors);
    // A refused load can leave the tree partly filled: with a count of 3 and two good operations,
    // those two remain. Callers must not take false to mean an empty tree.
    EXPECT_EQ(tree.OperationsCount(), c.kept);
  }
}

TEST_F(TOperationsHashTreeTest, StorageBodiesWithoutTheExtendedTail) {
  // Older stored blocks: the body without the style byte and two previous-update numbers.
  std::string body = a_.NetworkBody();
  TMemoryStream stream(U32(1) + U32(1) + body + U32(3) + U32(4));
  TOperationsHashTree tree;
  std::string errors;
  ASSERT_TRUE(tree.LoadFromStream(stream, true, false, errors)) << errors;
  EXPECT_EQ(tree.GetOperation(0).PreviousSignerUpdatedBlock(), 3u);
  EXPECT_EQ(tree.GetOperation(0).PreviousDestinationUpdatedBlock(), 4u);
  // The two update numbers do not enter the hash.
  EXPECT_EQ(HexOf(tree.HashTree()), ChainOf({&a_}));
  // The second number has three of its four bytes, so the operation is refused, not loaded with a
  // partial value.
  TMemoryStream shortTail(U32(1) + U32(1) + body + U32(3) + U16(4) + std::string(1, '\0'));
  TOperationsHashTree refused;
  EXPECT_FALSE(refused.LoadFromStream(shortTail, true, false, errors));
  EXPECT_EQ(errors, "Invalid operation load from stream 1/1 Class:TOpTransaction");
}

TEST_F(TOperationsHashTreeTest, TreesCopiedIntoEachOtherFromTwoThreads) {
  TOperationsHashTree first, second;
  first.AddOperation(a_);
  second.AddOperation(b_);
  second.AddOperation(c_);
  // The two threads copy in opposite directions. If each copy locked its own tree and then the
  // other, both could wait forever and the joins below would hang.
  std::thread one([&] {
    for (int i = 0; i < 200; ++i) first.CopyFrom(second);
  });
  std::thread two([&] {
    for (int i = 0; i < 200; ++i) second.CopyFrom(first);
  });
  one.join();
  two.join();
  // Which contents win depends on scheduling, so the trees are compared with each other and not
  // with a fixed chain. Whichever copy finishes last leaves both equal, provided a copy is not
  // seen half done.
  EXPECT_EQ(HexOf(first.HashTree()), HexOf(second.HashTree()));
}

}  // namespace

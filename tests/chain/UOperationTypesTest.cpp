/*
 * Checks that RegisterOperationTypes fills the registry with eight classes numbered 1 to 8 without
 * gaps, and that a stream holding one operation of each type reads back into those same types. The
 * first test goes from number to class to blank object and back again. The second sends one mixed
 * list through the network and storage forms and compares the hash trees. Both tests register the
 * types themselves, so neither depends on the other having run.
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
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"

namespace {

using namespace optest;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

TEST(RegisterOperationTypesTest, EveryTypeNumberMakesBlanksOfItsClass) {
  RegisterOperationTypes();
  const std::vector<const TOperationClass*> expected = {
      &TOpTransaction::Class(),          &TOpChangeKey::Class(),
      &TOpRecoverFounds::Class(),        &TOpListAccountForSale::Class(),
      &TOpDelistAccountForSale::Class(), &TOpBuyAccount::Class(),
      &TOpChangeKeySigned::Class(),      &TOpChangeAccountInfo::Class(),
  };
  ASSERT_EQ(TDNOperationsComp::RegisteredOperationClassCount(), 8);
  for (uint32_t type = 1; type <= 8; ++type) {
    SCOPED_TRACE(type);
    const TOperationClass* c = TDNOperationsComp::OperationClassOfType(type);
    // A mismatch has to end the test here, because a null class would be dereferenced by
    // createBlank below.
    ASSERT_EQ(c, expected[type - 1]);
    EXPECT_EQ(TDNOperationsComp::IndexOfOpType(type), static_cast<int>(type) - 1);
    std::unique_ptr<TDNOperation> blank = c->createBlank();
    EXPECT_EQ(blank->OpType(), type);
    EXPECT_EQ(&blank->OperationClass(), c);
  }
}

// One operation of every type in one operations list: each comes back as its own class, in
// every form of the list.
TEST(RegisterOperationTypesTest, ListsOfEveryTypeReadBack) {
  RegisterOperationTypes();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  // Unlike the other seven operations, this one is parsed from hand-written bytes. A failed read
  // gives null, so the assertion guards the dereference further down.
  auto recovery = Read<TOpRecoverFounds>(U32(21) + U32(2) + U64(5));
  ASSERT_NE(recovery, nullptr);
  TOperationsHashTree tree;
  tree.AddOperation(TOpTransaction(5, 1, 6, KeyA(), 1, 0, "a"));
  tree.AddOperation(TOpChangeKey(5, 2, 5, KeyA(), keyB, 0, "b"));
  tree.AddOperation(*recovery);
  tree.AddOperation(TOpListAccountForSale(5, 3, 6, 10, 0, 7, keyB, 9, KeyA(), "c"));
  tree.AddOperation(TOpDelistAccountForSale(5, 4, 6, 0, KeyA(), "d"));
  tree.AddOperation(TOpBuyAccount(5, 5, 22, 0, 5000, 5000, 0, keyB, KeyA(), "e"));
  tree.AddOperation(TOpChangeKeySigned(5, 6, 7, KeyA(), keyB, 0, "f"));
  tree.AddOperation(TOpChangeAccountInfo(5, 7, 6, KeyA(), false, {}, true, "abc", false, 0, 0, ""));
  for (bool storage : {false, true}) {
    SCOPED_TRACE(storage ? "storage" : "network");
    TMemoryStream stream;
    tree.SaveToStream(stream, storage);
    stream.SetPosition(0);
    TOperationsHashTree back;
    std::string errors;
    ASSERT_TRUE(back.LoadFromStream(stream, storage, storage, errors)) << errors;
    EXPECT_EQ(stream.Remaining(), 0);
    ASSERT_EQ(back.OperationsCount(), 8);
    // The operations were added in type order, so index i must hold type i + 1.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(back.GetOperation(i).OpType(), i + 1);
    EXPECT_EQ(HexOf(back.HashTree()), HexOf(tree.HashTree()));
  }
}

}  // namespace

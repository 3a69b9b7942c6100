// What the grids read of the node: account histories by window, and operations found in the
// pending pool (shown with no timestamp) or in a stored block.
#include <gtest/gtest.h>

#include "app/UNodeGridSource.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationsComp.h"
#include "net/UNode.h"
#include "rpc/RPCNodeHarness.h"

namespace {

std::vector<TOperationResume> Summaries(TOperationsResumeList& list) {
  std::vector<TOperationResume> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.GetOperationResume(i));
  return out;
}

TEST(TNodeGridSourceTest, HistoryWindowsAndFoundOperations) {
  rpctest::TRPCNodeHarness harness;
  TNodeGridSource source(TNode::GlobalNode());
  ASSERT_EQ(source.PendingOperations(), &harness.Node().Operations());

  // The window of the grid (skip start, keep maxCount) is the node's first..last.
  TOperationsResumeList all, window;
  source.AccountOperationsHistory(1470, 100, 0, 5000, all);
  source.AccountOperationsHistory(1470, 100, 1, 2, window);
  const auto whole = Summaries(all);
  const auto part = Summaries(window);
  ASSERT_GE(whole.size(), 3u);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(TCrypto::ToHexaString(part[0].ophash), TCrypto::ToHexaString(whole[1].ophash));
  EXPECT_EQ(TCrypto::ToHexaString(part[1].ophash), TCrypto::ToHexaString(whole[2].ophash));

  // A stored operation comes back in its block, with that block's timestamp.
  const TOperationResume stored = whole.front();
  TDNOperationsComp block(nullptr);
  int position = -1;
  ASSERT_TRUE(source.FindOperation(stored.ophash, block, position));
  EXPECT_EQ(block.OperationBlock().block, stored.block);
  EXPECT_NE(block.GetTimestamp(), 0u);
  EXPECT_EQ(position, stored.opblock);

  // A pending one comes back in a copy of the pool whose timestamp is 0.
  ASSERT_EQ(harness.AddPendingTransfer(1470, 5, 1000, 1), "");
  const TDNOperation& operation = harness.Pool().GetOperation(0);
  const TRawBytes hash = TDNOperation::OperationHash(operation, 0);
  TDNOperationsComp copy(nullptr);
  ASSERT_TRUE(source.FindOperation(hash, copy, position));
  EXPECT_EQ(copy.GetTimestamp(), 0u);
  EXPECT_EQ(position, 0);
  harness.ClearPending();
}

}  // namespace

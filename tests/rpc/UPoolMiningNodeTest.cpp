// The pool-mining server over the process's node: a solved job goes through the node's door for
// blocks into its chain, and the node's notice of the new block reaches the server on the main
// thread, which sends the next job to every miner.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chain/MemoryStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UAccountComp.h"
#include "core/UMainThread.h"
#include "net/UNode.h"
#include "rpc/LineMiner.h"
#include "rpc/UPoolMiningServer.h"
#include "support/TestSupport.h"

namespace {

using namespace pooltest;

TEST(TNodePoolMiningLink, ASolvedJobEntersTheNodesChainAndEveryMinerGetsTheNextJob) {
  TScopedNetworkProfile profile(TNetworkProfile::Test());
  RegisterOperationTypes();
  std::shared_ptr<TNode> node = TNode::GlobalNode();
  chaintest::MemoryStorageOf(node->Bank());
  std::string errors;
  ASSERT_TRUE(node->AdoptGenesisBlock(errors)) << errors;

  auto server = std::make_unique<TPoolMiningServer>(std::make_shared<TNodePoolMiningLink>(node));
  server->SetBindAddress("127.0.0.1");
  server->SetPort(0);
  server->SetKeyAndPayload(MinerKey("0A").GetPublicKey(), TRawBytes("node"));
  server->SetActive(true);
  TLineMiner first(server->BoundPort());
  ASSERT_TRUE(WaitFor([&] { return server->ClientsCount() == 1; }));
  TLineMiner second(server->BoundPort());
  ASSERT_TRUE(WaitFor([&] { return server->ClientsCount() == 2; }));
  auto firstJob = first.NextJob();
  ASSERT_TRUE(firstJob);
  ASSERT_TRUE(second.NextJob());
  const TJob job = ReadJob(*firstJob);
  EXPECT_EQ(job.block, 1u);

  const TRawBytes payload("node:first");
  const uint32_t nonce = Solve(job, payload, job.timestamp);
  first.Send(SubmitLine(2, Hex(payload), job.timestamp, static_cast<int32_t>(nonce)));
  auto reply = first.NextMessage();
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->IsNull("error")) << reply->ToCompactJSON();
  EXPECT_EQ(reply->ObjectByName("result").AsCardinal("block", 0), 1u);
  EXPECT_EQ(node->Bank().BlocksCount(), 2u);
  const TOperationBlock last = node->Bank().LastOperationBlock();
  EXPECT_EQ(last.block_payload, payload);
  EXPECT_EQ(Hex(TAccountComp::AccountKeyToRawString(last.account_key)),
            Hex(TAccountComp::AccountKeyToRawString(MinerKey("0A").GetPublicKey())));
  EXPECT_EQ(server->BlocksFound(), 1);

  // The node's notice runs on this (the main) thread: the cache is cut afresh for block 2.
  EXPECT_TRUE(WaitFor([&] {
    TMainThread::CheckSynchronize(5);
    const auto headers = server->JobHeaders();
    return headers.size() == 1 && headers[0].block == 2;
  }));
  for (TLineMiner* miner : {&first, &second}) {
    auto next = miner->NextJob();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->AsCardinal("block", 0), 2u);
  }
  server.reset();
  node.reset();
  TNode::FreeNode();
}

}  // namespace

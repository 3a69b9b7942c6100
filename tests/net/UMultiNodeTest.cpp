// Test nodes in processes of their own, each on its own loopback address, talking to each other
// and to a raw frame client over real sockets: the HELLO exchange and what each learns of the
// other, an address relayed to a third node, a bad peer refused when it comes back, and each
// node's clean stop while its links are busy.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/NodeProcessHarness.h"

namespace {

using namespace nodetest;

TEST(UMultiNodeTest, TwoNodesExchangeHelloAndLearnEachOthersAddress) {
  TTestNodeProcess first({.address = "127.0.0.2", .blocks = 30});
  ASSERT_TRUE(first.WaitReady());
  TTestNodeProcess second({.address = "127.0.0.3", .blocks = 20, .fixed = first.Endpoint()});
  ASSERT_TRUE(second.WaitReady());
  // The second dials the first; each HELLO names the sender's listening port, each side lists
  // the other with the port it serves on, seen from the address it connects from.
  EXPECT_TRUE(WaitForListedAddress(first, "127.0.0.3", second.Port()));
  EXPECT_TRUE(WaitForListedAddress(second, "127.0.0.2", first.Port()));
  EXPECT_TRUE(second.WaitForLog("Received HELLO with height: 29"));
  EXPECT_TRUE(first.WaitForLog("Received HELLO with height: 19"));
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
}

TEST(UMultiNodeTest, AnAddressIsRelayedToAThirdNode) {
  TTestNodeProcess first({.address = "127.0.0.2"});
  ASSERT_TRUE(first.WaitReady());
  TTestNodeProcess second({.address = "127.0.0.3", .fixed = first.Endpoint()});
  ASSERT_TRUE(second.WaitReady());
  ASSERT_TRUE(WaitForListedAddress(second, "127.0.0.2", first.Port()));
  // The third knows only the second; it learns the first from the second's HELLO and dials it.
  TTestNodeProcess third({.address = "127.0.0.4", .peers = second.Endpoint()});
  ASSERT_TRUE(third.WaitReady());
  EXPECT_TRUE(WaitForListedAddress(first, "127.0.0.4", third.Port()));
  EXPECT_TRUE(WaitForListedAddress(third, "127.0.0.2", first.Port()));
  EXPECT_EQ(third.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(first.Stop(), 0);
}

TEST(UMultiNodeTest, ABlacklistedPeerIsRefusedWhenItComesBack) {
  TTestNodeProcess node({.address = "127.0.0.2", .blocks = 10});
  ASSERT_TRUE(node.WaitReady());
  // A peer on 127.0.0.6 asks for blocks 10 down to 5: a bad peer, closed and blacklisted.
  auto bad = TRawFrameClient::Connect(node.Address(), node.Port(), "127.0.0.6");
  ASSERT_TRUE(bad);
  ASSERT_TRUE(bad->Send(kRequest, kOpGetBlocks, 0, 7, U32(10) + U32(5)));
  EXPECT_TRUE(bad->SeesClose());
  EXPECT_TRUE(node.WaitForLog("Invalid structure start or end: 10 5"));
  // Back again: one ERROR frame with code 2, then the close.
  auto again = TRawFrameClient::Connect(node.Address(), node.Port(), "127.0.0.6");
  ASSERT_TRUE(again);
  TRawFrame frame;
  ASSERT_TRUE(again->Read(frame));
  EXPECT_EQ(frame.kind, kAutosend);
  EXPECT_EQ(frame.operation, kOpError);
  EXPECT_EQ(frame.errorCode, 2);
  const std::string text =
      "Your IP is blacklisted:127.0.0.6:" + std::to_string(again->Socket().GetLocalSinPort());
  EXPECT_EQ(HexOf(frame.data), HexOf(Str(text)));
  EXPECT_TRUE(again->SeesClose());
  // A local client is served as before.
  auto local = TRawFrameClient::Connect(node.Address(), node.Port());
  ASSERT_TRUE(local);
  ASSERT_TRUE(local->Send(kRequest, kOpGetBlocks, 0, 8, U32(0) + U32(2)));
  ASSERT_TRUE(local->ReadOperation(kOpGetBlocks, kResponse, frame));
  EXPECT_EQ(frame.requestId, 8u);
  EXPECT_EQ(U32At(frame.data, 0), 3u);
  EXPECT_EQ(node.Stop(), 0);
}

// Keeps asking a node for blocks, and reading the answers, until stopped or closed.
class TBusyClient {
 public:
  TBusyClient(const TTestNodeProcess& node, uint32_t lastBlock)
      : client_(TRawFrameClient::Connect(node.Address(), node.Port())),
        thread_([this, lastBlock] { Run(lastBlock); }) {}
  ~TBusyClient() {
    stop_.store(true);
    thread_.join();
  }
  int Answers() const { return answers_.load(); }

 private:
  void Run(uint32_t lastBlock) {
    if (!client_) return;
    for (uint32_t id = 1; !stop_.load(); ++id) {
      if (!client_->Send(kRequest, kOpGetBlocks, 0, id, U32(0) + U32(lastBlock))) return;
      TRawFrame frame;
      if (!client_->ReadOperation(kOpGetBlocks, kResponse, frame)) return;
      ++answers_;
    }
  }

  std::unique_ptr<TRawFrameClient> client_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
  std::thread thread_;
};

TEST(UMultiNodeTest, EachNodeStopsCleanlyWhileItsLinksAreBusy) {
  TTestNodeProcess first({.address = "127.0.0.2", .blocks = 200});
  ASSERT_TRUE(first.WaitReady());
  TTestNodeProcess second({.address = "127.0.0.3", .blocks = 200, .fixed = first.Endpoint()});
  ASSERT_TRUE(second.WaitReady());
  ASSERT_TRUE(WaitForListedAddress(first, "127.0.0.3", second.Port()));
  {
    TBusyClient toFirst(first, 199);
    TBusyClient toSecond(second, 199);
    ASSERT_TRUE(WaitUntil([&] { return toFirst.Answers() > 2 && toSecond.Answers() > 2; }));
    EXPECT_EQ(first.Stop(), 0);
    const int before = toSecond.Answers();
    ASSERT_TRUE(WaitUntil([&] { return toSecond.Answers() > before + 2; }));
    // The end of the input stops a node as a signal does.
    EXPECT_EQ(second.CloseInput(), 0);
  }
  EXPECT_TRUE(first.LogText().find("Destroying form - END") != std::string::npos);
  EXPECT_TRUE(second.LogText().find("Destroying form - END") != std::string::npos);
}

TEST(UMultiNodeTest, SigintStopsANodeThatServesALink) {
  TTestNodeProcess node({.address = "127.0.0.5", .blocks = 5});
  ASSERT_TRUE(node.WaitReady());
  auto client = TRawFrameClient::Connect(node.Address(), node.Port());
  ASSERT_TRUE(client);
  THelloSeen seen;
  ASSERT_TRUE(client->Hello(PublicKeyOf("0C"), 3, seen));
  EXPECT_EQ(seen.port, node.Port());
  EXPECT_EQ(seen.blockNumber, 4u);
  EXPECT_EQ(node.Stop(SIGINT), 0);
  EXPECT_TRUE(client->SeesClose());
}

}  // namespace

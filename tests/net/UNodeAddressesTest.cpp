// The node's peer-address texts: the addresses of a text and of the peer cache reach the network
// manager's list, and discovery starts on them.
#include <gtest/gtest.h>

#include <string>

#include "net/LoopbackSupport.h"
#include "net/UMainThreadLoop.h"
#include "net/UNetData.h"
#include "net/UNode.h"

namespace {

TEST(UNodeAddressesTest, AddServersFromTextTakesTheTextAndThePeerCacheAndStartsDiscovery) {
  {
    std::shared_ptr<TNode> node = TNode::GlobalNode();
    const uint16_t closedA = ClosedLoopbackPort();
    const uint16_t closedB = ClosedLoopbackPort();
    node->SetPeerCache("127.0.0.9:" + std::to_string(closedB) + "; 8.8.8.8:4004");
    node->AddServersFromText(" ;127.0.0.8:" + std::to_string(closedA) + ";;127.0.0.7:0");
    // 8.8.8.8 is never learnt: this build talks to loopback only.
    TNodeServerAddressArray listed = node->NetData()->NodeServersAddresses();
    EXPECT_EQ(TNode::NodeServerAddressesToText(listed),
              "127.0.0.7:4004;127.0.0.8:" + std::to_string(closedA) +
                  ";127.0.0.9:" + std::to_string(closedB));
    // With no link yet the node aims at 5, and tries all three.
    EXPECT_TRUE(node->NetData()->IsDiscoveringServers());
    EXPECT_TRUE(
        TMainThreadLoop::RunUntil([&] { return !node->NetData()->IsDiscoveringServers(); }, 15000));
    int tried = 0;
    for (const auto& entry : node->NetData()->NodeServersAddresses()) tried += entry.FailedAttempts;
    EXPECT_EQ(tried, 3);
  }
  TNode::FreeNode();
  TNetData::FreeInstance();
}

TEST(UNodeAddressesTest, ParseAndTextAreTheSharedAddressText) {
  const TNodeServerAddressArray parsed =
      TNode::ParseNodeServerAddresses("  ;;host1:4005;host2;;host3:0");
  EXPECT_EQ(TNode::NodeServerAddressesToText(parsed), "host1:4005;host2:4004;host3:4004");
}

}  // namespace

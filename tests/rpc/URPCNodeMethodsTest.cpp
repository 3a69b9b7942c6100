// The methods that reach the node's networking, over a real loopback JSON-RPC server and the
// process's node on the pre-mined chain: addnode's count and the peer list it feeds (loopback
// only), stopnode/startnode seen on the node's peer port, and the node's notice of a new pending
// operation posted once to an HTTP recorder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "core/UMainThread.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UNodeServerAddressText.h"
#include "rpc/HTTPRecorder.h"
#include "rpc/RPCTestSupport.h"

using namespace rpctest;
using json = nlohmann::ordered_json;

namespace {

// True when a TCP connect to 127.0.0.1:port is accepted.
bool CanConnect(uint16_t port) {
  // The socket is closed on both outcomes; a refused connect simply gives false.
  const int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(handle);
  return connected;
}

// The node and the network profile are static and serve the whole suite, so the blocks and the
// peer list carry over from one test to the next. The RPC server is a member and new for each
// test.
class RPCNodeMethodsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // libcurl takes proxy settings from the environment; "*" makes it connect directly, or a proxy
    // set on the machine would get the loopback requests.
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    RegisterOperationTypes();
    profile_ = new TScopedNetworkProfile(TNetworkProfile::Production());
    node_ = TNode::GlobalNode();
    premined::AddBlocks(node_->Bank(), premined::MainChain(), premined::kMainBlocks);
    chaintest::MemoryStorageOf(node_->Bank());
    node_->Operations().SanitizeOperations();
  }
  static void TearDownTestSuite() {
    // The suite's own reference goes first, since a shared_ptr still held here would keep the node
    // alive past FreeNode. The profile was made before the node and goes last.
    node_.reset();
    TNode::FreeNode();
    TNetData::FreeInstance();
    delete profile_;
  }
  void SetUp() override {
    server_.Server().SetNode(node_.get());
    server_.Start();
  }
  void TearDown() override { server_.Server().SetActive(false); }

  json Outcome(const std::string& method, const json& params = json::object()) {
    const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    const THTTPAnswer answer = Post(server_.Port(), request.dump());
    EXPECT_EQ(answer.code, CURLE_OK);
    const json reply = json::parse(answer.body, nullptr, false);
    // A non-null error wins over the result, so a failing method shows up in the comparison as its
    // error object.
    if (reply.contains("error") && !reply["error"].is_null()) return reply["error"];
    return reply["result"];
  }

  static TScopedNetworkProfile* profile_;
  static std::shared_ptr<TNode> node_;
  TTestServer server_;
};

TScopedNetworkProfile* RPCNodeMethodsTest::profile_ = nullptr;
std::shared_ptr<TNode> RPCNodeMethodsTest::node_;

// The items of the node's peer list, as ip:port texts.
std::vector<std::string> PeerTexts(TNetData& netData) {
  TNodeServerAddressArray addresses;
  netData.GetNodeServersAddresses(addresses, false, 0);
  std::vector<std::string> texts;
  for (const TNodeServerAddress& address : addresses) {
    texts.push_back(address.Ip + ":" + std::to_string(address.Port));
  }
  return texts;
}

TEST_F(RPCNodeMethodsTest, AddNodeCountsEveryParsedAddressAndKeepsLoopbackOnes) {
  TNetData& netData = *node_->NetData();
  struct TCase {
    const char* nodes;
    int64_t count;
    std::vector<std::string> added;  // new entries of the peer list, in list order
  } cases[] = {
      {"", 0, {}},
      {";;  ; !!", 0, {}},
      {"127.0.0.2:4101;10.1.2.3:4004;localhost", 3, {"127.0.0.2:4101", "localhost:4004"}},
      // A port beyond 65535 drops its item; ":99" is the host "99", kept by no one.
      {"192.168.1.9;127.0.0.3:70000;:99;127.0.0.4:0", 3, {"127.0.0.4:4004"}},
      {"example.com:4004; 127.0.0.5:4102 ", 2, {"127.0.0.5:4102"}},
  };
  for (const TCase& c : cases) {
    // The peer list is shared and keeps growing, so each case compares it with a copy taken just
    // before its call. An address used by two cases would not show as new the second time.
    const std::vector<std::string> before = PeerTexts(netData);
    EXPECT_EQ(Outcome("addnode", {{"nodes", c.nodes}}), json(c.count)) << c.nodes;
    std::vector<std::string> added;
    for (const std::string& text : PeerTexts(netData)) {
      if (std::find(before.begin(), before.end(), text) == before.end()) added.push_back(text);
    }
    EXPECT_EQ(added, c.added) << c.nodes;
  }
  EXPECT_EQ(Outcome("addnode"), json(0));
}

TEST_F(RPCNodeMethodsTest, StopNodeAndStartNodeSwitchThePeerPort) {
  TNetServer& peers = node_->NetServer();
  peers.SetBindAddress("127.0.0.1");
  // Port 0 lets the system pick a free port. The picked number is then set as the fixed one, or
  // startnode could listen elsewhere and the last checks would try the wrong port.
  peers.SetPort(0);
  peers.SetActive(true);
  ASSERT_NE(peers.BoundPort(), 0);
  const uint16_t port = peers.BoundPort();
  peers.SetPort(port);  // the same port once the server listens again
  EXPECT_TRUE(CanConnect(port));

  EXPECT_EQ(Outcome("stopnode"), json(true));
  EXPECT_FALSE(peers.Active());
  EXPECT_FALSE(CanConnect(port));
  // Stopping a stopped node, like starting a running one below, also answers true.
  EXPECT_EQ(Outcome("stopnode"), json(true));
  EXPECT_FALSE(CanConnect(port));

  EXPECT_EQ(Outcome("startnode"), json(true));
  EXPECT_TRUE(peers.Active());
  EXPECT_TRUE(CanConnect(port));
  EXPECT_EQ(Outcome("startnode"), json(true));
  EXPECT_TRUE(CanConnect(port));
  // The node outlives this test, so its peer server is switched off again.
  peers.SetActive(false);
}

TEST_F(RPCNodeMethodsTest, AnOperationEnteringThePoolIsPostedOnce) {
  TTemporaryFolder folder;
  THTTPRecorder recorder;
  const std::string ini = folder.File("tavrok.ini");
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before its name is passed on.
  std::ofstream(ini) << "[Events]\nTransaction=" << recorder.Url("/new") << "\n";
  server_.Server().SetIniFileName(ini);

  TECPrivateKey key;
  premined::LoadKey(key, 1);
  const TECDSA_Public publicKey = key.GetPublicKey();
  TAccount sender;
  bool found = false;
  // Looks for an account of this key with at least 100000 units, enough for the 25000 sent plus
  // the fee of 3. The loop stops on the match, so sender keeps that account.
  for (uint32_t n = 0; n < node_->Bank().AccountsCount() && !found; ++n) {
    sender = node_->Bank().SafeBox().Account(n);
    found = sender.accountInfo.accountKey == publicKey && sender.balance >= 100000;
  }
  ASSERT_TRUE(found);
  TOpTransaction transfer(sender.account, sender.n_operation + 1, 0, key, 25000, 3, TRawBytes());
  std::string errors;
  ASSERT_TRUE(node_->AddOperation(nullptr, transfer, errors)) << errors;

  // The notice reaches the server on this (the main) thread, then one post per pending operation.
  EXPECT_TRUE(WaitUntil([&] {
    TMainThread::CheckSynchronize(5);
    return recorder.Count() >= 1;
  }));
  ASSERT_TRUE(server_.Server().Notifier().WaitUntilIdle(20000));
  // These extra rounds on the main thread give a second notice the chance to be posted, so the
  // count of 1 below means once and not merely the first.
  for (int i = 0; i < 30; ++i) TMainThread::CheckSynchronize(5);
  ASSERT_TRUE(server_.Server().Notifier().WaitUntilIdle(20000));
  const std::vector<THTTPRecorder::TRequest> requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "POST /new HTTP/1.1");
  const json notice = json::parse(requests[0].body, nullptr, false);
  EXPECT_EQ(notice.value("to", ""), "0");
  // Money is sent as text with four decimals: 25000 units are 2.5000 and 3 units 0.0003.
  EXPECT_EQ(notice.value("amount", ""), "2.5000");
  EXPECT_EQ(notice.value("fee", ""), "0.0003");
  EXPECT_EQ(notice.value("ophash", ""), HexOf(TDNOperation::OperationHash(transfer, 0)));
}

}  // namespace

// Peer links against a raw peer that speaks the wire format built here by hand (22-byte
// little-endian header: magic, kind, operation, error code, request id, protocol version and
// available, data length), over real loopback sockets, with the node, its server and the
// network manager's threads running. Idle and keep-alive times run on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/UOpTransaction.h"
#include "core/UECIES.h"
#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "net/LoopbackSupport.h"
#include "net/NetTestSupport.h"
#include "net/RawPeerSupport.h"
#include "net/UMainThreadLoop.h"
#include "net/UNetClient.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UNodeNotifyEvents.h"

namespace {

using rawpeer::HelloBytes;
using rawpeer::kAutosend;
using rawpeer::kRequest;
using rawpeer::kResponse;
using rawpeer::RawFrame;
using rawpeer::TRawFrame;
using rawpeer::TRawPeer;
using rawpeer::U16At;

// A thread that stands for the self-freeing threads (relays, discovery) until it is stopped.
class TSleeperThread : public TDNThread {
 public:
  const char* ClassName() const override { return "TSleeperThread"; }

 protected:
  // Ends when the thread is asked to terminate and at no other time, so it leaves the registry
  // because a shutdown stopped it, not because its work ran out.
  void BCExecute() override {
    while (!Terminated()) SleepUnlessTerminated(60000);
  }
};

// One description per line, printed by TearDown when the thread count does not return to its
// starting value.
std::string ThreadsText() {
  std::vector<std::string> lines;
  TDNThread::DescribeThreads(lines);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Registered threads other than the logs' own (which come and go with the collecting log).
int NetworkThreadCount() {
  std::vector<std::string> lines;
  TDNThread::DescribeThreads(lines);
  int count = 0;
  // The comparison adds 0 or 1. It looks for the class name in angle brackets inside the
  // description text, so a change to that text format would let the logs' threads into the count.
  for (const auto& line : lines) count += line.find("<TThreadSafeLogEvent>") == std::string::npos;
  return count;
}

// Gives each test a node and network manager with the server listening on loopback, plus a tick
// count that moves when the test calls Advance. The node and the manager are global instances, so
// TearDown has to free both before the next test asks for them.
class TLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the node and its server start, so that their threads are not part of the
    // baseline TearDown waits to see again.
    threadsBefore_ = NetworkThreadCount();
    node_ = TNode::GlobalNode();
    netData_ = node_->NetData();
    // Set before the server is switched on, so links take their idle times from tick_ from the
    // start. The function captures the fixture, and tick_ is atomic because other threads read it
    // while the test moves it.
    netData_->SetTickClock([this] { return tick_.load(); });
    node_->NetServer().SetBindAddress("127.0.0.1");
    // Port 0 lets the system pick a free port; the real number can be read from BoundPort once the
    // server is active.
    node_->NetServer().SetPort(0);
    node_->NetServer().SetActive(true);
    port_ = node_->NetServer().BoundPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The fixture's own references go first, then the node is freed, then the network manager. The
    // shutdown test has already run these steps itself, so they must also work when nothing is
    // left to free.
    netData_.reset();
    node_.reset();
    TNode::FreeNode();
    TNetData::FreeInstance();
    // Polled instead of checked once, because self-freeing threads may leave the registry a little
    // after the calls above return.
    EXPECT_TRUE(WaitUntil([&] { return NetworkThreadCount() == threadsBefore_; })) << ThreadsText();
  }
  void Advance(uint64_t ms) { tick_ += ms; }
  // The first listed link of a kind.
  std::shared_ptr<TNetConnection> ListedLink(bool incoming) {
    for (const auto& link : netData_->Connections()) {
      if (link->IsIncoming() == incoming) return link;
    }
    return nullptr;
  }
  // The hello carries the manager's own UTC time, so the peer's clock agrees with the node's, and
  // a fixed sample header for block 40 that tests can compare with RemoteHeader.
  std::string PeerHello(const TECDSA_Public& key, const std::string& version = "2.0.0x",
                        uint64_t work = 0) {
    return HelloBytes(key, netData_->UtcNow(), SampleHeader(40), version, work);
  }

  TCollectingLog log_;
  std::shared_ptr<TNode> node_;
  std::shared_ptr<TNetData> netData_;
  std::atomic<uint64_t> tick_{1000000};
  uint16_t port_ = 0;
  int threadsBefore_ = 0;
};

// A clock sample belongs to a link, not to a hello. The incoming link gets two hellos and the
// outgoing one an answer and a request, four in all, yet the total ends at 2.
TEST_F(TLinkFixture, HelloBothWaysAddsTheClockSampleOncePerLink) {
  // Incoming: the peer asks twice, the node answers each with its own hello.
  auto peer = TRawPeer::ConnectTo(port_);
  // The answer to 5 is read before 6 is sent, so each answer can be matched to its own request id.
  for (uint32_t id : {5u, 6u}) {
    peer->Send(RawFrame(kRequest, 1, 0, id, PeerHello(PublicKeyOf("0B"))));
    TRawFrame answer;
    ASSERT_TRUE(peer->ReadOperation(1, answer));
    EXPECT_EQ(answer.kind, kResponse);
    EXPECT_EQ(answer.requestId, id);
    EXPECT_EQ(U16At(answer.data, 0), port_);
    // After the two port bytes comes the node's public key as a string with a two-byte length,
    // hence the slice from offset 2 that is two bytes longer than the key.
    EXPECT_EQ(HexOf(answer.data.substr(2, 2 + RawKeyBytes(netData_->NodePublicKey()).size())),
              HexOf(Str(RawKeyBytes(netData_->NodePublicKey()))));
  }
  auto incoming = ListedLink(true);
  ASSERT_TRUE(incoming);
  EXPECT_TRUE(WaitUntil([&] { return incoming->PeerVersionText() == "2.0.0x"; }));
  EXPECT_EQ(incoming->RemoteHeader(), SampleHeader(40));
  EXPECT_EQ(incoming->ClockSampleIp(), "127.0.0.1");
  // The handler may add the sample just after its answer went out.
  EXPECT_TRUE(
      WaitUntil([&] { return netData_->NetworkAdjustedTime().ReferencesOf("127.0.0.1") == 1; }));
  // The wait ends the moment the count is 1; reading it again would show a second sample added
  // since.
  EXPECT_EQ(netData_->NetworkAdjustedTime().ReferencesOf("127.0.0.1"), 1);

  // Outgoing: the node asks, the peer answers, then asks itself.
  TLoopbackListener listener;
  auto outgoing = TNetClient::Create(netData_);
  // Connecting runs on its own thread so this one can accept in the meantime; the join makes sure
  // ConnectTo has returned before the test goes on.
  std::thread connecting([&] { EXPECT_TRUE(outgoing->ConnectTo("127.0.0.1", listener.Port())); });
  TRawPeer served(listener.Accept());
  connecting.join();
  TRawFrame request;
  ASSERT_TRUE(served.ReadOperation(1, request));
  EXPECT_EQ(request.kind, kRequest);
  std::string pending;
  // The hello sent on connecting is the one pending request. It leaves the list when a response
  // with the same request id arrives, which is why the answer below reuses request.requestId.
  EXPECT_EQ(netData_->PendingRequest(outgoing.get(), pending), 1);
  served.Send(
      RawFrame(kResponse, 1, 0, request.requestId, PeerHello(PublicKeyOf("0C"), "2.0.1y", 77)));
  EXPECT_TRUE(WaitUntil([&] { return netData_->PendingRequest(outgoing.get(), pending) == 0; }));
  // Now the peer asks on the same link. This is its second hello there, so it must be answered but
  // must not add a clock sample.
  served.Send(RawFrame(kRequest, 1, 0, 9, PeerHello(PublicKeyOf("0C"), "2.0.1y", 77)));
  TRawFrame answer;
  ASSERT_TRUE(served.ReadOperation(1, answer));
  EXPECT_EQ(answer.kind, kResponse);
  EXPECT_EQ(answer.requestId, 9u);
  EXPECT_TRUE(WaitUntil([&] { return outgoing->RemoteWork() == 77u; }));
  EXPECT_EQ(outgoing->PeerVersionText(), "2.0.1y");
  EXPECT_TRUE(WaitUntil([&] { return netData_->NetworkAdjustedTime().SampleTotal() == 2; }));
  // Two links, two samples of the one IP; the second hello of each link added none.
  EXPECT_EQ(netData_->NetworkAdjustedTime().ReferencesOf("127.0.0.1"), 2);
  EXPECT_EQ(netData_->NetworkAdjustedTime().SampleTotal(), 2);
}

TEST_F(TLinkFixture, FramesThatCannotBeAcceptedCloseTheLinkWithTheirReason) {
  struct TCase {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // A header written by hand with a valid magic and a data length of 64 MiB + 1, or 67108865. No
  // data follows it, so the refusal must come from the header alone, and the logged size is its 22
  // bytes.
  const std::string oversized = U32(0x0A043580) + U16(kAutosend) + U16(3) + U16(0) + U32(0) +
                                U16(6) + U16(6) + U32(64u * 1024 * 1024 + 1);
  // Each reason is the text to look for in the error log. The byte counts are what was sent, and
  // operation 99 appears in hexadecimal as 0063. In the last case the frame's own protocol version
  // is 7, not just the available one.
  const std::vector<TCase> cases = {
      {"garbage", std::string(30, 'x'), "Invalid data received in buffer (30 bytes)"},
      {"oversized length", oversized, "Invalid data received in buffer (22 bytes)"},
      {"unknown operation", RawFrame(kAutosend, 99, 0, 0, ""),
       "Invalid operation: Autosend Operation:UNKNOWN OPERATION 0063"},
      {"error frame", RawFrame(kAutosend, 2, 0, 0, ""),
       "Invalid operation: Autosend Operation:ERROR"},
      {"higher protocol", RawFrame(kAutosend, 1, 0, 0, "", 7, 7),
       "Invalid Net protocol version found: 7 available: 7"},
  };
  for (const TCase& c : cases) {
    auto peer = TRawPeer::ConnectTo(port_);
    peer->Send(c.bytes);
    EXPECT_TRUE(peer->SeesClose()) << c.name;
    // The peer can see the close before the log line is collected, so the log is polled.
    EXPECT_TRUE(WaitUntil([&] { return !LogTextsWith(log_, TLogType::lterror, c.reason).empty(); }))
        << c.name;
  }
  // Local peers are never blacklisted.
  EXPECT_FALSE(netData_->IsBlackListed("127.0.0.1", 0));
}

TEST_F(TLinkFixture, APeerThatMisbehavedGetsTheBlacklistErrorFrameWhenItComesBack) {
  TScopedSourceAddress source("127.0.0.3");
  auto first = TRawPeer::ConnectTo(port_);
  // Twelve bytes are fewer than the 22 of a header, and still the link is closed instead of
  // waiting for the rest.
  first->Send(std::string(12, 'z'));
  ASSERT_TRUE(first->SeesClose());
  // The second connect must not start until the entry is in place, or the node could take it as an
  // ordinary peer.
  ASSERT_TRUE(WaitUntil([&] { return netData_->IsBlackListed("127.0.0.3", 0); }));

  auto again = TRawPeer::ConnectTo(port_);
  TRawFrame frame;
  ASSERT_TRUE(again->Read(frame));
  EXPECT_EQ(frame.kind, kAutosend);
  EXPECT_EQ(frame.operation, 2);
  EXPECT_EQ(frame.errorCode, 2);
  EXPECT_EQ(frame.requestId, 0u);
  // The text names the port of the second connection, not of the one that misbehaved.
  EXPECT_EQ(HexOf(frame.data),
            HexOf(Str("Your IP is blacklisted:127.0.0.3:" + std::to_string(again->LocalPort()))));
}

TEST_F(TLinkFixture, AResponseOfAnotherOperationWithTheAwaitedIdIsNotTheAnswer) {
  TLoopbackListener listener;
  auto link = TNetClient::Create(netData_);
  std::thread connecting([&] { EXPECT_TRUE(link->ConnectTo("127.0.0.1", listener.Port())); });
  TRawPeer peer(listener.Accept());
  connecting.join();
  TRawFrame hello;
  ASSERT_TRUE(peer.ReadOperation(1, hello));

  bool answered = false;
  TNetHeaderData header;
  TMemoryStream received;
  // The call blocks until its answer arrives, so it needs a thread of its own while this one plays
  // the peer. It fills answered, header and received, which may be read here once the thread is
  // joined.
  std::thread asking([&] {
    TMemoryStream request(U32(3) + U32(4));
    answered = link->DoSendAndWaitForResponse(16, 777, &request, received, 10000, header);
  });
  TRawFrame asked;
  ASSERT_TRUE(peer.ReadOperation(16, asked));
  EXPECT_EQ(asked.kind, kRequest);
  EXPECT_EQ(asked.requestId, 777u);
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(3) + U32(4)));
  // Same request id 777 but operation 1, sent ahead of the real answer: a match on the id alone
  // would end the wait with this hello instead of "ABCD".
  peer.Send(RawFrame(kResponse, 1, 0, 777, PeerHello(PublicKeyOf("0D"), "3.3.3z")));
  peer.Send(RawFrame(kResponse, 16, 0, 777, "ABCD"));
  asking.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(header.operation, 16);
  EXPECT_EQ(HexOf(received.Bytes()), HexOf("ABCD"));
  // The hello went to its handler.
  EXPECT_EQ(link->PeerVersionText(), "3.3.3z");
}

TEST_F(TLinkFixture, ASilentIncomingLinkIsClosedAfterAMinute) {
  auto peer = TRawPeer::ConnectTo(port_);
  // The link must exist before the clock moves, or its idle time would start from the later tick
  // and the steps below would not add up to a minute.
  ASSERT_TRUE(WaitUntil([&] { return ListedLink(true) != nullptr; }));
  // At 59 s of silence the link is still up; 2 s more make 61 s and pass the limit.
  Advance(59000);
  EXPECT_TRUE(ListedLink(true)->Connected());
  Advance(2000);
  EXPECT_TRUE(peer->SeesClose());
  EXPECT_FALSE(LogTextsWith(log_, TLogType::ltdebug, "Disconnecting client without data").empty());
}

TEST_F(TLinkFixture, ASilentOutgoingLinkGetsAKeepAliveThenClosesWithTwoUnanswered) {
  TLoopbackListener listener;
  auto link = TNetClient::Create(netData_);
  std::thread connecting([&] { EXPECT_TRUE(link->ConnectTo("127.0.0.1", listener.Port())); });
  TRawPeer peer(listener.Accept());
  connecting.join();
  TRawFrame first;
  // Read but left unanswered on purpose: this hello is the first of the two pending requests that
  // close the link later.
  ASSERT_TRUE(peer.ReadOperation(1, first));
  Advance(80000);  // within every keep-alive time
  Advance(70000);  // beyond every keep-alive time (at most 149 s)
  TRawFrame keepAlive;
  ASSERT_TRUE(peer.ReadOperation(1, keepAlive));
  EXPECT_EQ(keepAlive.kind, kRequest);
  // A new id shows that the keep-alive is a fresh hello request and not the first one sent again.
  EXPECT_NE(keepAlive.requestId, first.requestId);
  std::string pending;
  // The hello sent on connecting and the keep-alive are both unanswered. Two pending requests
  // alone do not close the link; another silent period has to pass.
  EXPECT_EQ(netData_->PendingRequest(link.get(), pending), 2);
  EXPECT_TRUE(link->Connected());
  Advance(150000);
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_FALSE(LogTextsWith(log_, TLogType::ltdebug, "Pending requests without response... closing")
                   .empty());
}

TEST_F(TLinkFixture, AMessageIsDecryptedLoggedAndQueuedForTheListener) {
  TNodeNotifyEvents listener;
  std::vector<std::string> messages;
  std::vector<bool> fromIncomingLink;
  listener.SetOnNodeMessageEvent(
      [&](const std::shared_ptr<TNetConnection>& connection, const std::string& text) {
        // No lock is needed: the callback runs inside RunUntil on the test's thread, not on the
        // link's.
        messages.push_back(text);
        fromIncomingLink.push_back(connection && connection->IsIncoming());
      });
  auto peer = TRawPeer::ConnectTo(port_);
  // Encrypted to the node's public key, so the node can open it with its private key. The frame
  // carries the envelope as a length-prefixed string.
  const std::string envelope = EciesEncrypt(netData_->NodePublicKey(), "hello node");
  peer->Send(RawFrame(kAutosend, 3, 0, 0, Str(envelope)));
  ASSERT_TRUE(TMainThreadLoop::RunUntil([&] { return !messages.empty(); }, 10000));
  EXPECT_EQ(messages, std::vector<std::string>{"hello node"});
  EXPECT_EQ(fromIncomingLink, std::vector<bool>{true});
  const std::string logged =
      "Received new message from 127.0.0.1:" + std::to_string(peer->LocalPort()) +
      " Message (10 bytes): hello node";
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltinfo, logged).size(), 1u);

  // A message not made for this node's key closes the link.
  peer->Send(RawFrame(kAutosend, 3, 0, 0, Str(EciesEncrypt(PublicKeyOf("0E"), "not yours"))));
  EXPECT_TRUE(peer->SeesClose());
  EXPECT_FALSE(LogTextsWith(log_, TLogType::lterror, "Error on decrypting message > ").empty());
}

TEST_F(TLinkFixture, NotificationsComeOncePerBurstAndMessagesWithoutListenerAreDropped) {
  TNodeNotifyEvents component;
  EXPECT_EQ(component.Node(), node_);
  int blocksCalls = 0;
  std::vector<std::string> messages;
  component.SetOnBlocksChanged([&](TNodeNotifyEvents&) { ++blocksCalls; });
  component.SetOnNodeMessageEvent([&](const std::shared_ptr<TNetConnection>&,
                                      const std::string& text) { messages.push_back(text); });
  // Three notifications arrive before the main thread loop runs, so they fold into one pending
  // delivery and the callback is called once.
  for (int i = 0; i < 3; ++i) node_->NotifyBlocksChanged();
  node_->QueueNodeMessage(nullptr, "first");
  ASSERT_TRUE(TMainThreadLoop::RunUntil([&] { return !messages.empty(); }, 10000));
  EXPECT_EQ(blocksCalls, 1);
  EXPECT_EQ(messages, std::vector<std::string>{"first"});

  // Queued while a listener was set, dropped because none is set at delivery.
  node_->QueueNodeMessage(nullptr, "second");
  component.SetOnNodeMessageEvent(nullptr);
  // Delivers by hand on this thread, without running the loop. The queued text is thrown away and
  // nothing stays pending.
  component.DeliverNotifications();
  EXPECT_FALSE(component.HasPendingDelivery());
  // Not queued at all without a listener.
  node_->QueueNodeMessage(nullptr, "third");
  EXPECT_FALSE(component.HasPendingDelivery());
  EXPECT_EQ(messages, std::vector<std::string>{"first"});
}

TEST_F(TLinkFixture, ShutdownWithLinksAndThreadsRunningJoinsEverything) {
  auto incomingPeer = TRawPeer::ConnectTo(port_);
  incomingPeer->Send(RawFrame(kRequest, 1, 0, 1, PeerHello(PublicKeyOf("0B"))));
  TRawFrame answer;
  ASSERT_TRUE(incomingPeer->ReadOperation(1, answer));

  TLoopbackListener listener;
  // Weak references let the test see whether the shutdown really destroys the objects without
  // keeping them alive itself.
  std::weak_ptr<TNetConnection> outgoing;
  {
    // The inner scope drops the test's strong reference, so afterwards the link lives on through
    // the network side alone.
    auto link = TNetClient::Create(netData_);
    outgoing = link;
    std::thread connecting([&] { EXPECT_TRUE(link->ConnectTo("127.0.0.1", listener.Port())); });
    auto served = listener.Accept();
    connecting.join();
    ASSERT_TRUE(served);
  }
  auto sleeper = std::make_shared<TSleeperThread>();
  std::weak_ptr<TDNThread> sleeperAlive = sleeper;
  ASSERT_TRUE(netData_->StartOwnedThread(sleeper));
  // With the test's reference gone, the thread object can go away as soon as the shutdown has
  // stopped the thread.
  sleeper.reset();
  // Stays alive through the freeing of the node with a notification raised, and is destroyed last,
  // when the node it was attached to is gone.
  auto notify = std::make_unique<TNodeNotifyEvents>();
  node_->NotifyBlocksChanged();

  std::weak_ptr<TNetConnection> incoming = ListedLink(true);
  ASSERT_FALSE(incoming.expired());
  TNode::FreeNode();
  node_.reset();
  EXPECT_FALSE(TNode::ExistingNode());
  netData_.reset();
  TNetData::FreeInstance();
  // The two links are checked at once, because they must be gone when FreeInstance returns. The
  // sleeper frees itself, so it gets time.
  EXPECT_TRUE(outgoing.expired());
  EXPECT_TRUE(incoming.expired());
  EXPECT_TRUE(WaitUntil([&] { return sleeperAlive.expired(); }));
  notify.reset();
  EXPECT_TRUE(incomingPeer->SeesClose());
}

TEST_F(TLinkFixture, AHelloTeachesAddressesUnderTheLoopbackRule) {
  const uint32_t now = netData_->UtcNow();
  // 12 addresses: the reader keeps the first 10; those with a time and a loopback host count.
  std::string list = U32(12);
  for (int i = 0; i < 12; ++i) {
    // Of the twelve, number 3 is not a loopback host, number 5 has no time, and 10 and 11 lie past
    // the first ten. That leaves 0, 1, 2, 4, 6, 7, 8 and 9.
    const std::string ip = i == 3 ? "192.0.2.1" : "127.0.1." + std::to_string(i);
    list += Str(ip) + U16(5000) + U32(i == 5 ? 0 : now);
  }
  // Built by hand because the address list sits in the middle: port, key, time, block header,
  // list, version text, work.
  const std::string hello = U16(4555) + Str(RawKeyBytes(PublicKeyOf("0B"))) + U32(now) +
                            HeaderFormBytes(SampleHeader(3)) + list + Str("2.0.0x") + U64(0);
  {
    TScopedSourceAddress source("127.0.0.2");
    auto peer = TRawPeer::ConnectTo(port_);
    peer->Send(RawFrame(kRequest, 1, 0, 1, hello));
    TRawFrame answer;
    ASSERT_TRUE(peer->ReadOperation(1, answer));
  }
  std::vector<std::string> learnt;
  for (const TNodeServerAddress& a : netData_->NodeServersAddresses()) {
    learnt.push_back(a.Ip + ":" + std::to_string(a.Port));
  }
  // The first entry is the sender itself: the address it connected from with the port its hello
  // names, 4555. The comparison also fixes the order of the list.
  EXPECT_EQ(learnt,
            (std::vector<std::string>{"127.0.0.2:4555", "127.0.1.0:5000", "127.0.1.1:5000",
                                      "127.0.1.2:5000", "127.0.1.4:5000", "127.0.1.6:5000",
                                      "127.0.1.7:5000", "127.0.1.8:5000", "127.0.1.9:5000"}));
  // A local host teaches nothing about itself.
  auto local = TRawPeer::ConnectTo(port_);
  // This hello stops after the block header, with no address list, version text or work, and the
  // node still answers it.
  local->Send(RawFrame(kRequest, 1, 0, 1,
                       U16(4556) + Str(RawKeyBytes(PublicKeyOf("0C"))) + U32(now) +
                           HeaderFormBytes(SampleHeader(3))));
  TRawFrame answer;
  ASSERT_TRUE(local->ReadOperation(1, answer));
  EXPECT_EQ(TNetData::IndexOfNodeServer(netData_->NodeServersAddresses(), "127.0.0.1", 0, 0), -1);
}

TEST_F(TLinkFixture, AHelloWithThisNodesKeyOrADuplicateKeyClosesTheLink) {
  struct TCase {
    const char* name;
    const char* source;
    bool sameKeyAsNode;
    std::string reason;
  };
  // This link holds key 0B and must stay open through the loop, since the third case is a
  // duplicate of it.
  auto first = TRawPeer::ConnectTo(port_);
  first->Send(RawFrame(kRequest, 1, 0, 1, PeerHello(PublicKeyOf("0B"))));
  TRawFrame answer;
  ASSERT_TRUE(first->ReadOperation(1, answer));
  // The third reason ends at the colon because the port that follows changes from run to run.
  const std::vector<TCase> cases = {
      {"this node, local", "127.0.0.1", true, "MySelf disconnecting..."},
      {"this node, other host", "127.0.0.4", true, "MySelf disconnecting..."},
      {"second link of a peer", "127.0.0.1", false, "Duplicate connection with 127.0.0.1:"},
  };
  for (const TCase& c : cases) {
    TScopedSourceAddress source(c.source);
    auto peer = TRawPeer::ConnectTo(port_);
    const TECDSA_Public key = c.sameKeyAsNode ? netData_->NodePublicKey() : PublicKeyOf("0B");
    peer->Send(RawFrame(kRequest, 1, 0, 2, PeerHello(key)));
    // The answer may or may not leave before the link closes.
    EXPECT_TRUE(peer->SeesClose()) << c.name;
    EXPECT_FALSE(LogTextsWith(log_, TLogType::ltinfo,
                              "Disconecting myself " + std::string(c.source) + ":" +
                                  std::to_string(peer->LocalPort()) + " > " + c.reason)
                     .empty())
        << c.name;
    // Marked as this node, never counted as blacklisted.
    EXPECT_FALSE(netData_->IsBlackListed(c.source, 0)) << c.name;
  }
  auto addresses = netData_->NodeServersAddresses();
  const int marked = TNetData::IndexOfNodeServer(addresses, "127.0.0.4", 0, 0);
  // Stops here on -1, which would turn into a huge index in the cast below.
  ASSERT_GE(marked, 0);
  EXPECT_TRUE(addresses[static_cast<size_t>(marked)].IsSelf);
}

TEST_F(TLinkFixture, ConnectionLockTakesOnlyLiveLinksAndTheServerOffClosesOutgoingOnes) {
  TLoopbackListener listener;
  auto link = TNetClient::Create(netData_);
  auto never = TNetClient::Create(netData_);
  // No helper thread is needed here: the listening socket completes the connection and holds it
  // until Accept is called.
  ASSERT_TRUE(link->ConnectTo("127.0.0.1", listener.Port()));
  TRawPeer peer(listener.Accept());
  auto incomingPeer = TRawPeer::ConnectTo(port_);
  ASSERT_TRUE(WaitUntil([&] { return ListedLink(true) != nullptr; }));

  EXPECT_TRUE(netData_->ConnectionLock(this, *link, 500));
  netData_->ConnectionUnlock(*link);
  // This link is in the manager's care but has not connected, so it cannot be locked.
  EXPECT_FALSE(netData_->ConnectionLock(this, *never, 500));

  // An outgoing link that has not connected 5 s after its creation is closed and freed.
  std::weak_ptr<TNetConnection> neverAlive = never;
  // The test lets go of its reference, so the object can be destroyed once the manager drops it.
  never.reset();
  // 6 s is past the 5 s limit for connecting but far below the minute of silence that would close
  // the incoming link.
  Advance(6000);
  EXPECT_TRUE(WaitUntil([&] { return neverAlive.expired(); }));

  node_->NetServer().SetActive(false);
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_TRUE(link->DoFinalizeConnection());
  // The test still holds the object, yet a closed link can no longer be locked.
  EXPECT_FALSE(netData_->ConnectionLock(this, *link, 500));
  EXPECT_TRUE(incomingPeer->SeesClose());
}

TEST_F(TLinkFixture, ANewerProtocolAvailableIsNoticedOncePerLinkAndTheLinkKept) {
  TNetConnection::SetDownloadPageAddress("the download page");
  TNodeNotifyEvents listener;
  std::vector<std::string> notices;
  listener.SetOnNodeMessageEvent(
      [&](const std::shared_ptr<TNetConnection>& connection, const std::string& text) {
        EXPECT_FALSE(connection);
        notices.push_back(text);
      });
  auto peer = TRawPeer::ConnectTo(port_);
  for (uint32_t id : {1u, 2u}) {
    // Version 6 with 7 available is accepted and noted, whereas a frame whose own version is 7
    // closes the link, as the refused frames above show.
    peer->Send(RawFrame(kRequest, 1, 0, id, PeerHello(PublicKeyOf("0B")), 6, 7));
    TRawFrame answer;
    ASSERT_TRUE(peer->ReadOperation(1, answer));
    EXPECT_EQ(answer.requestId, id);
  }
  ASSERT_TRUE(TMainThreadLoop::RunUntil([&] { return !notices.empty(); }, 10000));
  // Runs the loop for 300 ms more, so that a second notice caused by the second hello would have
  // time to arrive.
  TMainThreadLoop::RunUntil([] { return false; }, 300);
  EXPECT_EQ(notices, std::vector<std::string>{
                         "Detected a new Net protocol version at 127.0.0.1:" +
                         std::to_string(peer->LocalPort()) +
                         " (v 6 7) ... Visit official download website for possible updates: the "
                         "download page"});
  EXPECT_TRUE(ListedLink(true)->Connected());
  // The address is shared by all links, not held by this one, so it is cleared for the tests that
  // follow.
  TNetConnection::SetDownloadPageAddress("");
}

TEST_F(TLinkFixture, QueuedOperationsGoOutInOneAddOperationsFrame) {
  TECPrivateKey key;
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
  const TOpTransaction a(5, 1, 6, key, 100, 1, "a");
  const TOpTransaction b(6, 1, 7, key, 200, 0, "b");
  TLoopbackListener listener;
  auto link = TNetClient::Create(netData_);
  ASSERT_TRUE(link->ConnectTo("127.0.0.1", listener.Port()));
  TRawPeer peer(listener.Accept());
  TOperationsHashTree first;
  first.AddOperation(a);
  // Operation a is now queued. Sending both afterwards must add b alone, so the frame holds two
  // operations and not three.
  EXPECT_EQ(link->AddOperationsToBufferForSend(first), 1);
  TOperationsHashTree both;
  both.AddOperation(a);
  both.AddOperation(b);
  EXPECT_TRUE(link->SendAddOperations(&both));
  TRawFrame frame;
  // The node's hello from connecting is on the wire ahead of this frame, so the read asks for
  // operation 32 by number.
  ASSERT_TRUE(peer.ReadOperation(32, frame));
  EXPECT_EQ(frame.kind, kAutosend);
  TMemoryStream bodyA;
  TMemoryStream bodyB;
  a.SaveNetworkForm(bodyA);
  b.SaveNetworkForm(bodyB);
  // | count u32 | per operation: type u8, body |
  EXPECT_EQ(HexOf(frame.data), HexOf(U32(2) + std::string("\x01", 1) + bodyA.Bytes() +
                                     std::string("\x01", 1) + bodyB.Bytes()));
  EXPECT_EQ(link->OperationsToSendCount(), 0);
  // Both operations are known to this peer by now, so nothing goes out. That still counts as
  // success and leaves a debug line.
  EXPECT_TRUE(link->SendAddOperations(&both));
  EXPECT_FALSE(LogTextsWith(log_, TLogType::ltdebug, "Not sending any operations to").empty());
}

TEST(UNodeTest, EnableWithoutDisableIsADevError) {
  auto node = TNode::GlobalNode();
  // The disable count is zero here, so there is nothing to undo and the call raises. Below, two
  // disables and one enable leave a count of 1.
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { node->EnableNewBlocks(); }),
            "Dev error 20160924-1");
  node->DisableNewBlocks();
  node->DisableNewBlocks();
  node->EnableNewBlocks();
  EXPECT_EQ(node->DisableCount(), 1);
  node.reset();
  TNode::FreeNode();
  TNetData::FreeInstance();
}

}  // namespace

namespace {

TEST(UNodeTest, ABusyOperationsLockGivesItsLoggedTextAsTheError) {
  TCollectingLog log;
  auto node = TNode::GlobalNode();
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::string errors;
    EXPECT_TRUE(node->TryLockNodeOperations(1000, "unused", errors));
    // Set after the lock is taken, so both attempts below are sure to find it busy. The holder
    // keeps it until release is set, then unlocks on the same thread that locked.
    held.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    node->UnlockNodeOperations();
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  std::string errors;
  // Off the main thread a failed lock returns false and hands the text back through errors; the
  // main thread gets an exception instead.
  std::thread worker([&] {
    EXPECT_FALSE(node->TryLockNodeOperations(
        20, "Cannot AddOperations due blocking lock operations node", errors));
  });
  worker.join();
  EXPECT_EQ(errors, "Cannot AddOperations due blocking lock operations node");
  EXPECT_EQ(LogTextsWith(log, TLogType::lterror, "Cannot AddOperations due blocking").size(), 1u);
  // On the main thread the same text is raised.
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] {
              std::string ignored;
              node->TryLockNodeOperations(
                  20, "Cannot Send node message due blocking lock operations node", ignored);
            }),
            "Cannot Send node message due blocking lock operations node");
  // Must come before the join, because the holder loops until it sees this flag.
  release.store(true);
  holder.join();
  node.reset();
  TNode::FreeNode();
  TNetData::FreeInstance();
}

}  // namespace

namespace {

TEST(TNetConnectionBuffersTest, OperationsAreQueuedOncePerPeer) {
  TECPrivateKey key;
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
  const TOpTransaction a(5, 1, 6, key, 100, 1, "a");
  const TOpTransaction b(6, 1, 7, key, 200, 0, "b");
  const TOpTransaction c(7, 1, 8, key, 300, 0, "c");
  // A manager of its own, not the global instance. The link is never connected, since the queue
  // can be filled without a socket.
  auto netData = std::make_shared<TNetData>();
  auto link = TNetServerClient::Create(netData);
  TOperationsHashTree first;
  first.AddOperation(a);
  first.AddOperation(b);
  TOperationsHashTree second;
  second.AddOperation(a);
  second.AddOperation(b);
  second.AddOperation(c);
  EXPECT_EQ(link->AddOperationsToBufferForSend(first), 2);
  // The second set repeats a and b, so c alone is new: the calls return 2, then 1, then 0. Nothing
  // is sent, so the known and the waiting operations both stand at 3.
  EXPECT_EQ(link->AddOperationsToBufferForSend(second), 1);
  EXPECT_EQ(link->AddOperationsToBufferForSend(second), 0);
  EXPECT_EQ(link->KnownOperationsCount(), 3);
  EXPECT_EQ(link->OperationsToSendCount(), 3);
  EXPECT_TRUE(link->IsKnownOperation(c.Sha256()));
  // The manager forgets the link while the test still holds the object, so the lookup by pointer
  // below is made with a live address.
  EXPECT_TRUE(netData->RemoveConnection(link.get()));
  EXPECT_FALSE(netData->ConnectionExists(link.get()));
}

}  // namespace

namespace {

TEST(TMainThreadLoopTest, RunsHandedOverCallsUntilStopped) {
  TMainThreadLoop loop;
  std::vector<int> ran;
  std::thread worker([&] {
    // Synchronize waits until the call has run on the main thread, which keeps the order 1, 2, 3.
    // The counter is copied into each call, and the vector needs no lock because this test's
    // thread alone touches it.
    for (int i = 1; i <= 3; ++i) TMainThread::Synchronize([&ran, i] { ran.push_back(i); });
    // Queued after the three calls, so Run returns when they are done.
    TMainThread::Queue([&loop] { loop.Stop(); });
  });
  loop.Run();
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace

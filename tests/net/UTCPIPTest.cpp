/*
 * Runs the TCP client, its buffered form and the server against real loopback sockets and checks
 * what an owner can observe: return values, events, log texts and byte counters. A client test
 * opens a listener, connects, accepts the other end as the peer and then drives either side. The
 * buffered client moves its bytes on a thread of its own, so those tests poll with WaitUntil and
 * touch the receive buffer between LockReceivedData and UnlockReceivedData. The server tests
 * derive servers whose handlers loop until the thread, the connection or the server ends.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "net/LoopbackSupport.h"
#include "net/UTCPIP.h"

namespace {

// Counts a client's events.
struct TEventCounter {
  // Atomic because events can fire outside the test's thread: from the two racing threads of the
  // disconnect test or from a buffered client's own thread.
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  // The handlers keep a pointer to this counter, so it must stay in place while the client can
  // still fire events.
  void Hook(TNetTcpIpClient& client) {
    client.SetOnConnect([this](TNetTcpIpClient&) { ++connects; });
    client.SetOnDisconnect([this](TNetTcpIpClient&) { ++disconnects; });
  }
};

// Everything the owner's thread could not read yet, taken out of the receive buffer.
std::string TakeReceived(TBufferedNetTcpIpClient& client) {
  // Copying and clearing happen under one lock. With two separate locks, bytes that arrived
  // between them would be cleared without having been copied. Bytes() gives the whole buffer,
  // whatever the read position is.
  TMemoryStream& buffer = client.LockReceivedData();
  std::string bytes = buffer.Bytes();
  buffer.Clear();
  client.UnlockReceivedData();
  return bytes;
}

int64_t ReceivedSize(TBufferedNetTcpIpClient& client) {
  // Size counts the whole buffer, including bytes the owner has already read: after 4 bytes, a
  // read of 2 and 4 more bytes it is 8.
  const int64_t size = client.LockReceivedData().Size();
  client.UnlockReceivedData();
  return size;
}

std::string ReceiveAtLeast(TBufferedNetTcpIpClient& client, size_t count) {
  std::string bytes;
  // The condition does the collecting: each poll moves what has arrived into bytes, since TCP may
  // deliver one message in many pieces. The result of the wait is dropped; after a timeout the
  // caller gets the shorter text and its comparison fails. The text can also be longer than count.
  WaitUntil([&] {
    bytes += TakeReceived(client);
    return bytes.size() >= count;
  });
  return bytes;
}

TEST(TNetTcpIpClientTest, FailedConnectsLogTheReasonAndFireNoEvent) {
  struct TCase {
    std::string host;
    uint16_t port;
    std::string reason;
  };
  const uint16_t closedPort = ClosedLoopbackPort();
  // The first case gets as far as the system, which refuses it. The others fail on the host text
  // alone: two numeric addresses outside the loopback range and a name that is not looked up.
  const TCase cases[] = {
      {"127.0.0.1", closedPort, "Connection refused"},
      {"10.0.0.1", 4004,
       "10.0.0.1 is outside 127.0.0.0/8 (only loopback addresses may be contacted)"},
      {"93.184.216.34", 4004,
       "93.184.216.34 is outside 127.0.0.0/8 (only loopback addresses may be contacted)"},
      {"node.example.com", 4004,
       "\"node.example.com\" is not a numeric IPv4 address nor localhost (names are not resolved)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.host);
    TCollectingLog log;
    TEventCounter events;
    {
      // This block ends the client before the log and the counters are checked, so whatever its
      // destructor logs or fires is covered too.
      TNetTcpIpClient client;
      events.Hook(client);
      client.SetRemoteHost(c.host);
      client.SetRemotePort(c.port);
      EXPECT_FALSE(client.Connect());
      EXPECT_FALSE(client.Connected());
      EXPECT_EQ(c.host, client.RemoteHost());
    }
    const std::string expected = "Cannot connect to a server at: " + c.host + ":" +
                                 std::to_string(c.port) + " Reason: " + c.reason;
    EXPECT_EQ(std::vector<std::string>{expected},
              LogTextsWith(log, TLogType::ltdebug, "Cannot connect"));
    EXPECT_EQ(0, events.connects.load());
    EXPECT_EQ(0, events.disconnects.load());
    EXPECT_EQ(std::vector<std::string>{},
              LogTextsWith(log, TLogType::lterror, "OnDisconnect is nil"));
  }
}

TEST(TNetTcpIpClientTest, ConnectTakesThePeerAddressAndDisconnectFiresOnceUnderRacingThreads) {
  TLoopbackListener listener;
  // The outcome of a race depends on timing, so it is repeated with a fresh client to give a
  // double event more chances to show.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TNetTcpIpClient client;
    TEventCounter events;
    events.Hook(client);
    client.SetRemoteHost("localhost");
    client.SetRemotePort(listener.Port());
    ASSERT_TRUE(client.Connect());
    auto accepted = listener.Accept();
    ASSERT_NE(nullptr, accepted);
    // The host was set as "localhost", yet the text holds the numeric address of the connected
    // peer.
    EXPECT_EQ("127.0.0.1:" + std::to_string(listener.Port()), client.RemoteAddressText());
    EXPECT_EQ(1, events.connects.load());

    // The barrier lets both threads go only when both have arrived, so that their calls overlap
    // instead of running one after the other.
    std::barrier start(2);
    auto disconnect = [&] {
      start.arrive_and_wait();
      client.Discconnect();
    };
    std::thread first(disconnect);
    std::thread second(disconnect);
    first.join();
    second.join();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(1, events.disconnects.load());
    // Disconnecting a client that is already disconnected must stay without effect; the count
    // remains 1.
    client.Discconnect();
    EXPECT_EQ(1, events.disconnects.load());
    // The peer sees the end of the connection.
    char byte;
    // The end of a connection makes a socket readable, and the read then returns 0. Waiting first
    // keeps a missing close from blocking the test for good.
    ASSERT_TRUE(accepted->CanRead(10000));
    EXPECT_EQ(0, accepted->RecvBuffer(&byte, 1));
  }
}

TEST(TNetTcpIpClientTest, ReconnectingStartsAFreshConnection) {
  TLoopbackListener listener;
  TNetTcpIpClient client;
  TEventCounter events;
  events.Hook(client);
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto first = listener.Accept();
  // Connecting while still connected ends the old link first, which accounts for 2 connects but 1
  // disconnect below.
  ASSERT_TRUE(client.Connect());
  auto second = listener.Accept();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2, events.connects.load());
  EXPECT_EQ(1, events.disconnects.load());
  TMemoryStream stream(std::string("ping"));
  EXPECT_EQ(4, client.SendStream(stream));
  EXPECT_EQ("ping", ReadExactly(*second, 4));
  EXPECT_EQ(4u, client.BytesSent());
}

TEST(TNetTcpIpClientTest, EndOfFileDisconnects) {
  TCollectingLog log;
  TLoopbackListener listener;
  TNetTcpIpClient client;
  TEventCounter events;
  events.Hook(client);
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto accepted = listener.Accept();
  ASSERT_NE(nullptr, accepted);
  // The two bytes travel ahead of the close, so the first read returns 2 and only the next one
  // meets the end of the stream.
  accepted->SendBuffer("hi", 2);
  accepted.reset();

  char buffer[8];
  ASSERT_TRUE(client.HasData(10000));
  EXPECT_EQ(2, client.ReceiveBytes(buffer, sizeof(buffer)));
  EXPECT_EQ(2u, client.BytesReceived());
  EXPECT_NE(0, client.LastCommunicationTime());
  // The end of the stream counts as data here: a reader learns of it by calling ReceiveBytes and
  // getting 0.
  ASSERT_TRUE(client.HasData(10000));
  // This read performs the disconnect itself, so the state, the event and the error can be checked
  // at once, without waiting.
  EXPECT_EQ(0, client.ReceiveBytes(buffer, sizeof(buffer)));
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(1, events.disconnects.load());
  EXPECT_EQ(TTCPBlockSocket::kErrorClosedByPeer, client.LastSocketError());
  const std::string address = "127.0.0.1:" + std::to_string(listener.Port());
  // Both lines carry the same error, once in decimal and once as eight hexadecimal digits: 20003
  // is 4E23.
  EXPECT_EQ((std::vector<std::string>{"Closing connection from " + address +
                                          " (Receiving error): 20003 Connection closed by peer",
                                      "Error 00004E23 with connection to " + address}),
            LogTextsWith(log, TLogType::ltdebug, address));
  // Once disconnected, reading and polling return 0 and false and do not fire the event again.
  EXPECT_EQ(0, client.ReceiveBytes(buffer, sizeof(buffer)));
  EXPECT_FALSE(client.HasData(0));
  EXPECT_EQ(1, events.disconnects.load());
}

TEST(TNetTcpIpClientTest, SendToAPeerThatDoesNotReadTimesOutAndDisconnects) {
  TCollectingLog log;
  TLoopbackListener listener;
  TNetTcpIpClient client;
  TEventCounter events;
  events.Hook(client);
  // A short timeout keeps the test quick; it has to be set before the send that stalls.
  client.SetSendStallTimeout(200);
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto accepted = listener.Accept();
  ASSERT_NE(nullptr, accepted);

  // 64 << 20 is 67108864 bytes, far more than the socket buffers of both ends take, so the send
  // must stall while the peer does not read.
  TMemoryStream stream(std::string(64 << 20, 'x'));
  EXPECT_EQ(-1, client.SendStream(stream));
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(ETIMEDOUT, client.LastSocketError());
  EXPECT_EQ(1, events.disconnects.load());
  // The result is -1 although part of the data went out. The stream's position and BytesSent agree
  // on how much that was.
  EXPECT_EQ(static_cast<uint64_t>(stream.Position()), client.BytesSent());
  EXPECT_EQ(
      1u, LogTextsWith(log, TLogType::ltdebug, "(Sending error): 110 Connection timed out").size());
}

TEST(TBufferedNetTcpIpClientTest, QueuedBytesGoOutInOrderAndReceivedBytesKeepTheReadPosition) {
  TLoopbackListener listener;
  TBufferedNetTcpIpClient client;
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto peer = listener.Accept();
  ASSERT_NE(nullptr, peer);

  TMemoryStream first(std::string("first-"));
  first.SetPosition(3);  // the whole stream goes, and its position is left alone
  client.QueueForSending(first);
  EXPECT_EQ(3, first.Position());
  client.QueueForSending(std::string("second-"));
  TMemoryStream third(std::string("third"));
  // The position is at the end of the 5 bytes, yet all of them are sent. The peer therefore reads
  // 6 + 7 + 5 = 18 bytes.
  third.SetPosition(5);
  client.QueueForSending(third);
  EXPECT_EQ("first-second-third", ReadExactly(*peer, 18));

  EXPECT_FALSE(client.HasData(0));
  peer->SendBuffer("abcd", 4);
  // The client's thread fills the buffer on its own schedule. Without this wait the read of 2
  // bytes below could find fewer.
  ASSERT_TRUE(WaitUntil([&] { return ReceivedSize(client) == 4; }));
  {
    TMemoryStream& received = client.LockReceivedData();
    char two[2];
    EXPECT_EQ(2, received.Read(two, 2));  // the owner has read half
    client.UnlockReceivedData();
  }
  peer->SendBuffer("efgh", 4);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedSize(client) == 8; }));
  TMemoryStream& received = client.LockReceivedData();
  // New bytes are appended behind the old ones and the read position stays at 2, so the owner's
  // next read begins at "c".
  EXPECT_EQ(2, received.Position());
  EXPECT_EQ("abcdefgh", received.Bytes());
  client.UnlockReceivedData();
  // Bytes in the buffer answer at once, whatever the socket does.
  EXPECT_TRUE(client.HasData(60000));
  // The counters follow the socket and not the owner: 4 + 4 bytes came in, though the owner has
  // read just 2 of them.
  EXPECT_EQ(8u, client.BytesReceived());
  EXPECT_EQ(18u, client.BytesSent());
}

TEST(TBufferedNetTcpIpClientTest, PeerClosingDisconnectsOnceAndTheThreadIdles) {
  TCollectingLog log;
  TLoopbackListener listener;
  TBufferedNetTcpIpClient client;
  TEventCounter events;
  events.Hook(client);
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto peer = listener.Accept();
  ASSERT_NE(nullptr, peer);
  peer->SendBuffer("bye", 3);
  peer.reset();
  // The test makes no receive call here; the client's own thread finds the end of the connection
  // and fires the event.
  ASSERT_TRUE(WaitUntil([&] { return events.disconnects.load() == 1; }));
  EXPECT_FALSE(client.Connected());
  // A disconnect leaves the buffer alone, so bytes that came before the end can still be taken.
  EXPECT_EQ("bye", TakeReceived(client));
  EXPECT_EQ(
      1u, LogTextsWith(log, TLogType::ltdebug, "(Receiving error): 20003 Connection closed by peer")
              .size());
  // Disconnected, the thread keeps the receive tick current.
  const uint64_t tick = client.LastReceivedTick();
  EXPECT_TRUE(WaitUntil([&] { return client.LastReceivedTick() > tick; }));
  EXPECT_EQ(1, events.disconnects.load());
}

TEST(TBufferedNetTcpIpClientTest, StalledPeerTimesTheSendOutWithoutSigpipe) {
  TLoopbackListener listener;
  TBufferedNetTcpIpClient client;
  TEventCounter events;
  events.Hook(client);
  client.SetSendStallTimeout(200);
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto peer = listener.Accept();
  ASSERT_NE(nullptr, peer);
  // 32 MiB is below the cap on unsent bytes, so it is the stall timeout that must end this link
  // and not a full queue.
  client.QueueForSending(std::string(32 << 20, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return !client.Connected(); }, 20000));
  EXPECT_EQ(ETIMEDOUT, client.LastSocketError());
  EXPECT_EQ(1, events.disconnects.load());
}

TEST(TBufferedNetTcpIpClientTest, SendQueueCapClosesTheLink) {
  TCollectingLog log;
  TLoopbackListener listener;
  TBufferedNetTcpIpClient client;
  TEventCounter events;
  events.Hook(client);
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(listener.Port());
  ASSERT_TRUE(client.Connect());
  auto peer = listener.Accept();  // never reads
  ASSERT_NE(nullptr, peer);

  // The cap is 67108864 bytes. The first text fills it exactly; a second one of equal size goes
  // beyond it, because the peer takes nothing.
  const std::string atCap(TBufferedNetTcpIpClient::kMaxUnsentBytes, 'x');
  client.QueueForSending(atCap);
  EXPECT_TRUE(client.Connected()) << "exactly the cap is accepted";
  // The kernel takes a few MiB at most; the rest stays unsent.
  client.QueueForSending(atCap);
  // Checked without waiting: the call that goes beyond the cap closes the link before it returns.
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(1, events.disconnects.load());
  const auto lines = LogTextsWith(log, TLogType::lterror, "Closing connection to 127.0.0.1:");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("more than 67108864")) << lines[0];
  // What was still queued is dropped after the link closes. This may happen a moment later, hence
  // the polling.
  EXPECT_TRUE(WaitUntil([&] { return client.UnsentBytes() == 0; }));
}

// Serves every connection until it is released (one release lets one handler go), the
// connection ends or the server stops.
class THoldingServer : public TNetTcpIpServer {
 public:
  // Switched off here because running handlers use this class's members and its
  // HandleNewConnection, and both are gone once the base class destructor runs.
  ~THoldingServer() override { SetActive(false); }
  std::atomic<int> served{0};
  std::atomic<int> releases{0};
  std::mutex hostsMutex;
  std::vector<std::string> remoteHosts;

 protected:
  void HandleNewConnection(TTcpIpSocketThread& thread,
                           const std::shared_ptr<TNetTcpIpClient>& client) override {
    {
      // Handlers run on several threads, so the list needs the lock. The block ends it before the
      // long wait below.
      std::lock_guard guard(hostsMutex);
      remoteHosts.push_back(client->RemoteHost());
    }
    // Counted after the host is stored, so a test that sees served at 101 also finds 101 hosts in
    // the list.
    ++served;
    while (!thread.Terminated() && client->Connected() && Active()) {
      int available = releases.load();
      // Takes one release atomically. With releases at 1 and 100 handlers polling, one of them
      // changes 1 to 0 and returns; the exchange fails for a handler that read the same 1, and it
      // keeps looping.
      if (available > 0 && releases.compare_exchange_strong(available, available - 1)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

size_t ClientListSize(TNetTcpIpServer& server) {
  const size_t size = server.LockClientList().size();
  server.UnlockClientList();
  return size;
}

TEST(TNetTcpIpServerTest, ConnectionsBeyondTheLimitWaitUntilOneEnds) {
  // Taken before the server exists and compared after its block, to show that no thread outlives
  // it.
  const int threadsBefore = TDNThread::ThreadCount();
  {
    THoldingServer server;
    EXPECT_EQ(100, server.MaxConnections());
    server.SetBindAddress("127.0.0.1");
    // Port 0 lets the system choose a free port; BoundPort tells which one.
    server.SetPort(0);
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    const uint16_t port = server.BoundPort();
    ASSERT_NE(0, port);

    std::vector<std::unique_ptr<TTCPBlockSocket>> peers;
    // One more than the limit of 100. Its connect succeeds as well, because the system completes
    // connections in the backlog before the server accepts them.
    for (int i = 0; i < 101; ++i) {
      peers.push_back(std::make_unique<TTCPBlockSocket>());
      ASSERT_TRUE(peers.back()->Connect("127.0.0.1", port))
          << i << ": " << peers.back()->LastErrorDesc();
    }
    ASSERT_TRUE(WaitUntil([&] { return server.served.load() == 100; }));
    // The 101st waits in the backlog: give the listener ample passes to (wrongly) take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(100, server.served.load());
    EXPECT_EQ(100u, ClientListSize(server));

    server.releases.store(1);
    ASSERT_TRUE(WaitUntil([&] { return server.served.load() == 101; }));
    // Polled, because the new connection being served does not tell when the ended one has left
    // the list.
    EXPECT_TRUE(WaitUntil([&] { return ClientListSize(server) == 100; }));
    {
      std::lock_guard guard(server.hostsMutex);
      EXPECT_EQ(std::vector<std::string>(101, "127.0.0.1"), server.remoteHosts);
    }

    // Switching off with 100 handlers running stops and joins every socket thread.
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(0u, ClientListSize(server));
    EXPECT_EQ(0, server.BoundPort());
    server.WaitForAllClientsGone();
    // This covers all 101 peers, including the one whose handler was released earlier.
    for (auto& peer : peers) {
      char byte;
      ASSERT_TRUE(peer->CanRead(10000));
      EXPECT_EQ(0, peer->RecvBuffer(&byte, 1)) << "every served connection was ended";
    }
  }
  EXPECT_EQ(threadsBefore, TDNThread::ThreadCount());
}

TEST(TNetTcpIpServerTest, SecondServerOnAPortInUseLogsCannotBindPort) {
  TCollectingLog log;
  TNetTcpIpServer first;
  first.SetPort(0);
  first.SetActive(true);
  const uint16_t port = first.BoundPort();
  ASSERT_NE(0, port);

  TNetTcpIpServer second;
  second.SetPort(port);
  second.SetActive(true);
  EXPECT_TRUE(second.Active()) << "a server whose listener failed stays marked on";
  // Since Active stays true after a failed bind, the bound port of 0 is what tells the failure.
  EXPECT_EQ(0, second.BoundPort());
  // Read without waiting, so the attempt to bind must be finished when SetActive returns.
  EXPECT_EQ(std::vector<std::string>{"Cannot bind port " + std::to_string(port) +
                                     ": Address already in use"},
            LogTextsWith(log, TLogType::lterror, "Cannot bind port"));
  second.SetActive(false);
  EXPECT_FALSE(second.Active());

  // Switched off and on again, the first server takes a port at once.
  first.SetActive(false);
  // The number is now given explicitly instead of 0, so the same port has to be bound again.
  first.SetPort(port);
  first.SetActive(true);
  EXPECT_EQ(port, first.BoundPort());
}

// Echoes what each buffered connection receives.
class TEchoServer : public TNetTcpIpServer {
 public:
  // Chooses the class of the clients made for accepted connections. The cast in
  // HandleNewConnection relies on it.
  TEchoServer() { SetClientClass(&NetTcpIpClientClassOf<TBufferedNetTcpIpClient>); }
  ~TEchoServer() override { SetActive(false); }

 protected:
  void HandleNewConnection(TTcpIpSocketThread& thread,
                           const std::shared_ptr<TNetTcpIpClient>& client) override {
    auto& buffered = static_cast<TBufferedNetTcpIpClient&>(*client);
    while (!thread.Terminated() && buffered.Connected() && Active()) {
      // The short wait brings the loop back to its exit conditions even when the peer is silent.
      if (!buffered.HasData(10)) continue;
      // Taking the bytes also clears the buffer, so nothing is echoed twice.
      buffered.QueueForSending(TakeReceived(buffered));
    }
  }
};

TEST(TNetTcpIpServerTest, BufferedClientsTalkThroughTheServerFromAChosenSourceAddress) {
  const int threadsBefore = TDNThread::ThreadCount();
  // Declared outside the block because it is hooked to the client and read again after the client
  // and the server are gone.
  TEventCounter events;
  {
    TEchoServer server;
    server.SetBindAddress("127.0.0.3");
    server.SetPort(0);
    server.SetActive(true);
    ASSERT_NE(0, server.BoundPort());

    TScopedSourceAddress source("127.0.0.2");
    auto client = std::make_shared<TBufferedNetTcpIpClient>();
    events.Hook(*client);
    client->SetRemoteHost("127.0.0.3");
    client->SetRemotePort(server.BoundPort());
    ASSERT_TRUE(client->Connect());

    std::string message;
    // The numbers 0 to 19999 with their commas make 108890 bytes, enough to need many reads, and a
    // lost or swapped piece shows in the comparison.
    for (int i = 0; i < 20000; ++i) message += std::to_string(i) + ",";
    client->QueueForSending(message);
    EXPECT_EQ(HexOf(message), HexOf(ReceiveAtLeast(*client, message.size())));
    {
      auto& served = server.LockClientList();
      ASSERT_EQ(1u, served.size());
      EXPECT_EQ("127.0.0.2", served[0]->RemoteHost());
      EXPECT_STREQ("TBufferedNetTcpIpClient", served[0]->ClassName());
      server.UnlockClientList();
    }
    // Nothing listens on 127.0.0.1 at that port.
    TNetTcpIpClient other;
    other.SetRemoteHost("127.0.0.1");
    other.SetRemotePort(server.BoundPort());
    EXPECT_FALSE(other.Connect());

    server.SetActive(false);
    // The client's thread notices the server's close on its own, some time after SetActive
    // returns.
    EXPECT_TRUE(WaitUntil([&] { return events.disconnects.load() == 1; }));
    EXPECT_FALSE(client->Connected());
  }
  EXPECT_EQ(1, events.connects.load());
  EXPECT_EQ(threadsBefore, TDNThread::ThreadCount());
}

}  // namespace

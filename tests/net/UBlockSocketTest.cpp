/*
 * Drives TTCPBlockSocket over loopback and checks which addresses it agrees to dial or bind, how
 * its sends, receives and waits end, and what error it keeps afterwards. Tests that need a live
 * peer connect to a TLoopbackListener and take the other end from Accept. Failures are read back
 * through LastError and LastErrorDesc, which carry both system errno values and the class's own
 * kError codes. The outgoing source address is static state of the class, so a test that changes
 * it has to leave it empty again.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

#include "net/LoopbackSupport.h"
#include "net/UBlockSocket.h"

namespace {

TEST(TTCPBlockSocketTest, ConnectGuardAllowsOnlyLoopbackAndNeverResolvesNames) {
  struct TCase {
    const char* host;
    int expectedError;  // 0: allowed by the guard
    const char* reasonFragment;
  };
  const TCase cases[] = {
      {"127.0.0.1", 0, ""},
      {"127.255.255.254", 0, ""},
      {"localhost", 0, ""},
      {"10.0.0.1", TTCPBlockSocket::kErrorAddressRefused, "10.0.0.1 is outside 127.0.0.0/8"},
      {"93.184.216.34", TTCPBlockSocket::kErrorAddressRefused,
       "93.184.216.34 is outside 127.0.0.0/8"},
      {"128.0.0.1", TTCPBlockSocket::kErrorAddressRefused, "is outside 127.0.0.0/8"},
      {"0.0.0.0", TTCPBlockSocket::kErrorAddressRefused, "is outside 127.0.0.0/8"},
      {"example.com", TTCPBlockSocket::kErrorBadAddress,
       "\"example.com\" is not a numeric IPv4 address"},
      {"localhost.example.com", TTCPBlockSocket::kErrorBadAddress, "is not a numeric IPv4 address"},
      {"127.1", TTCPBlockSocket::kErrorBadAddress, "is not a numeric IPv4 address"},
      {" 127.0.0.1", TTCPBlockSocket::kErrorBadAddress, "is not a numeric IPv4 address"},
      {"", TTCPBlockSocket::kErrorBadAddress, "is not a numeric IPv4 address"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string refusal = TTCPBlockSocket::ConnectRefusal(c.host);
    // Allowed hosts are not dialled, because this test has no listener on port 4004.
    if (c.expectedError == 0) {
      EXPECT_EQ("", refusal);
      continue;
    }
    EXPECT_NE(std::string::npos, refusal.find(c.reasonFragment)) << refusal;
    TTCPBlockSocket socket;
    EXPECT_FALSE(socket.Connect(c.host, 4004));
    EXPECT_EQ(c.expectedError, socket.LastError());
    EXPECT_EQ(refusal, socket.LastErrorDesc());
    EXPECT_EQ(-1, socket.Handle()) << "no socket is even created for a refused host";
  }
}

TEST(TTCPBlockSocketTest, ConnectToClosedPortFailsWithTheSystemReason) {
  TTCPBlockSocket socket;
  EXPECT_FALSE(socket.Connect("127.0.0.1", ClosedLoopbackPort()));
  EXPECT_EQ(ECONNREFUSED, socket.LastError());
  EXPECT_EQ("Connection refused", socket.LastErrorDesc());
}

TEST(TTCPBlockSocketTest, PortZeroBindsAFreePortThatASecondBindCannotTake) {
  TTCPBlockSocket first;
  ASSERT_TRUE(first.CreateSocket());
  ASSERT_TRUE(first.SetReuseAddress());
  ASSERT_TRUE(first.Bind("0.0.0.0", 0));
  // With address reuse set on both sockets, Linux lets two binds share a port until one of them
  // listens, so the conflict below depends on this call.
  ASSERT_TRUE(first.Listen());
  const uint16_t port = first.GetLocalSinPort();
  ASSERT_NE(0, port);

  TTCPBlockSocket second;
  ASSERT_TRUE(second.CreateSocket());
  ASSERT_TRUE(second.SetReuseAddress());
  EXPECT_FALSE(second.Bind("0.0.0.0", port));
  EXPECT_EQ(EADDRINUSE, second.LastError());
  EXPECT_EQ("Address already in use", second.LastErrorDesc());

  EXPECT_FALSE(second.Bind("example.com", 0));
  EXPECT_EQ(TTCPBlockSocket::kErrorBadAddress, second.LastError());
}

TEST(TTCPBlockSocketTest, OutgoingSourceAddressIsTheAddressThePeerSees) {
  TLoopbackListener listener;
  {
    // Applies only inside this block: the client after it must again be seen as coming from
    // 127.0.0.1.
    TScopedSourceAddress source("127.0.0.2");
    TTCPBlockSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port())) << client.LastErrorDesc();
    auto accepted = listener.Accept();
    ASSERT_NE(nullptr, accepted);
    EXPECT_EQ("127.0.0.2", accepted->GetRemoteSinIP());
  }
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("localhost", listener.Port()));
  auto accepted = listener.Accept();
  ASSERT_NE(nullptr, accepted);
  EXPECT_EQ("127.0.0.1", accepted->GetRemoteSinIP());
  EXPECT_EQ(client.GetLocalSinPort(), accepted->GetRemoteSinPort());
  EXPECT_EQ("127.0.0.1", client.GetRemoteSinIP());
  EXPECT_EQ(listener.Port(), client.GetRemoteSinPort());

  for (const char* refused : {"10.0.0.1", "192.168.1.2", "example.com"}) {
    std::string errors;
    EXPECT_FALSE(TTCPBlockSocket::SetOutgoingSourceAddress(refused, errors)) << refused;
    EXPECT_EQ(TTCPBlockSocket::ConnectRefusal(refused), errors);
  }
  // Holds only if the scope above restored the empty address and none of the three refused values
  // was stored.
  EXPECT_EQ("", TTCPBlockSocket::OutgoingSourceAddress());
}

TEST(TTCPBlockSocketTest, EndOfConnectionIsReadableAndReadsAsClosedByPeer) {
  TLoopbackListener listener;
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  auto accepted = listener.Accept();
  ASSERT_NE(nullptr, accepted);
  EXPECT_EQ(3, accepted->SendBuffer("abc", 3));
  // Closing this end does not discard the three bytes already sent: TCP delivers them first, then
  // the end of the stream.
  accepted.reset();

  char buffer[16];
  ASSERT_TRUE(client.CanRead(10000));
  EXPECT_EQ(3, client.RecvBuffer(buffer, sizeof(buffer)));
  EXPECT_EQ("abc", std::string(buffer, 3));
  // End of stream counts as readable, so a zero-byte read together with LastError is what tells it
  // from data.
  ASSERT_TRUE(client.CanRead(10000));
  EXPECT_EQ(0, client.RecvBuffer(buffer, sizeof(buffer)));
  EXPECT_EQ(TTCPBlockSocket::kErrorClosedByPeer, client.LastError());
  EXPECT_EQ("Connection closed by peer", client.LastErrorDesc());
}

TEST(TTCPBlockSocketTest, ShutdownFromAnotherThreadEndsAWait) {
  TLoopbackListener listener;
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  auto accepted = listener.Accept();
  ASSERT_NE(nullptr, accepted);
  // Up to the join only EXPECT checks are used: a failing ASSERT would return and destroy a
  // joinable thread, which terminates the program.
  std::thread closer([&client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Shutdown();
  });
  // Without the shutdown this wait would take the whole minute.
  EXPECT_TRUE(client.CanRead(60000));
  closer.join();
  char buffer[4];
  EXPECT_EQ(0, client.RecvBuffer(buffer, sizeof(buffer)));
  EXPECT_NE(-1, client.Handle()) << "the descriptor stays until it is closed";
}

TEST(TTCPBlockSocketTest, SendsFailWithoutSigpipe) {
  struct TCase {
    const char* name;
    bool peerCloses;  // else the peer stays but never reads
  };
  for (const TCase& c : {TCase{"peer never reads", false}, TCase{"peer closed", true}}) {
    SCOPED_TRACE(c.name);
    TLoopbackListener listener;
    TTCPBlockSocket client;
    // Keeps the case of the peer that never reads short, as its send ends only when this limit
    // expires.
    client.SetSendStallTimeout(200);
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
    auto accepted = listener.Accept();
    ASSERT_NE(nullptr, accepted);
    if (c.peerCloses) accepted.reset();

    // Up to 256 blocks of 1 MiB are offered, 256 MiB in all, to outgrow the socket buffers; the
    // loop stops at the first error.
    const std::string block(1 << 20, 'x');
    int64_t sent = 0;
    for (int i = 0; i < 256 && client.LastError() == 0; ++i) {
      sent = client.SendBuffer(block.data(), static_cast<int64_t>(block.size()));
      // A send to a closed peer can still succeed until its reset arrives, so the pause gives the
      // reset time to come in.
      if (c.peerCloses) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A SIGPIPE would have ended the test program before this line.
    if (c.peerCloses) {
      // Timing decides which one appears: a pending reset is reported as ECONNRESET, a write after
      // that as EPIPE.
      EXPECT_TRUE(client.LastError() == EPIPE || client.LastError() == ECONNRESET)
          << client.LastErrorDesc();
    } else {
      EXPECT_EQ(ETIMEDOUT, client.LastError()) << client.LastErrorDesc();
      EXPECT_EQ("Connection timed out", client.LastErrorDesc());
      EXPECT_LT(sent, static_cast<int64_t>(block.size()));
    }
  }
}

TEST(TTCPBlockSocketTest, SendStreamAdvancesThePositionBySentBytes) {
  TLoopbackListener listener;
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  auto accepted = listener.Accept();
  ASSERT_NE(nullptr, accepted);
  TMemoryStream stream(std::string("0123456789"));
  // From position 4 of 10 bytes, six remain: "456789" goes out and the position ends at 10.
  stream.SetPosition(4);
  client.SendStream(stream);
  EXPECT_EQ(0, client.LastError());
  EXPECT_EQ(10, stream.Position());
  EXPECT_EQ("456789", ReadExactly(*accepted, 6));
}

}  // namespace

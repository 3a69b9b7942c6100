/*
 * Checks how a byte stream is cut into JSON-RPC messages and how a client exchanges them with a
 * peer. The first tests feed the message buffer by hand; the others connect a client to a raw
 * loopback socket, write exact bytes from the peer's side and read what ProcessBuffer gives back.
 * Sending a request leaves an entry that ties a later answer to its method, and a settable clock
 * ages these entries without real waiting. Dropped and refused input is checked through the log,
 * so a TCollectingLog has to exist before the traffic it should see.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/UTime.h"
#include "net/LoopbackSupport.h"
#include "rpc/UPoolMining.h"
#include "support/TestSupport.h"

using namespace std::string_literals;

namespace {

// ---- The line framing alone ----

TEST(TJSONRPCMessageBuffer, CutsMessagesAtEveryByteBelow32) {
  struct Case {
    std::vector<std::string> chunks;    // appended one after the other, cutting after each
    std::vector<std::string> messages;  // every message cut, in order
    size_t left;                        // bytes left in the buffer at the end
  };
  // The first chunk needs its explicit length, 2 + 33 + 2 + 1 = 38, since a plain literal would
  // end at the NUL. A tab (9) ends a message while a space (32) belongs to it. The literal with
  // \x1F is split before "d", which would otherwise be read as one more hex digit.
  const Case cases[] = {
      {{std::string("\r\n{\"id\":5,\"result\":{},\"error\":null}\r\n\0", 38)},
       {"{\"id\":5,\"result\":{},\"error\":null}"},
       0},
      {{"{\"a\":1}\r\n{\"b\":2}\r\n"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
      {{"{\"a\"", ":1}", "\n"}, {"{\"a\":1}"}, 0},
      {{"{\"a\":1}"}, {}, 7},  // no end yet: kept whole
      {{"\r\n\r\n"}, {}, 4},   // separators only: kept as they are
      {{"\r\nab",
        "c\x01\x02\x1F"
        "d"},
       {"abc"},
       1},                                              // the run after the end goes with it
      {{"x\ty z\x7F\xFF\n"}, {"x", "y z\x7F\xFF"}, 0},  // 127 and above are message bytes
  };
  for (const Case& c : cases) {
    TJSONRPCMessageBuffer buffer;
    std::vector<std::string> messages;
    for (const std::string& chunk : c.chunks) {
      buffer.Append(chunk);
      std::string message;
      // Drained after each chunk, since one chunk may finish several messages or none.
      while (buffer.CutNextMessage(message) == TJSONRPCMessageBuffer::TCutResult::crMessage)
        messages.push_back(message);
    }
    EXPECT_EQ(messages, c.messages) << HexOf(c.chunks.front());
    EXPECT_EQ(buffer.Size(), c.left) << HexOf(c.chunks.front());
  }
}

// The cap counts the message without its separator: 1048576 bytes and a newline pass, one byte
// more overflows even though its end has come. Without an end, the overflow shows as soon as the
// byte past the cap is appended.
TEST(TJSONRPCMessageBuffer, MessagesUpTo1MiBAreTakenLongerOnesOverflow) {
  const size_t limit = TJSONRPCMessageBuffer::kMaxMessageBytes;
  std::string message;
  TJSONRPCMessageBuffer fits;
  fits.Append(std::string(limit, 'a') + "\n");
  EXPECT_EQ(fits.CutNextMessage(message), TJSONRPCMessageBuffer::TCutResult::crMessage);
  EXPECT_EQ(message.size(), limit);

  TJSONRPCMessageBuffer finished;
  finished.Append(std::string(limit + 1, 'a') + "\n");
  EXPECT_EQ(finished.CutNextMessage(message), TJSONRPCMessageBuffer::TCutResult::crOverflow);

  TJSONRPCMessageBuffer growing;
  growing.Append(std::string(limit, 'a'));
  EXPECT_EQ(growing.CutNextMessage(message), TJSONRPCMessageBuffer::TCutResult::crNone);
  growing.Append("a");
  EXPECT_EQ(growing.CutNextMessage(message), TJSONRPCMessageBuffer::TCutResult::crOverflow);
}

// Bytes below 32 become '#' and two hex digits, and '#' itself is doubled so that it can be told
// from an escape: "a#\n" gives a, ## and #0A.
TEST(TJSONRPCTcpIpClient, BufferToPrintable) {
  EXPECT_EQ(TJSONRPCTcpIpClient::BufferToPrintable("a#\n"), "a###0A");
  EXPECT_EQ(TJSONRPCTcpIpClient::BufferToPrintable(std::string("\0\x1F {\xFF", 5)), "#00#1F {\xFF");
}

// ---- Over loopback ----

// A client connected to a raw loopback peer, with a fake clock for the pending requests.
class TJSONRPCLink : public testing::Test {
 protected:
  // Connect can return before Accept is called because the system completes the handshake for a
  // listening socket, so one thread can do both. A failed ASSERT here keeps the test body from
  // running without a peer.
  void SetUp() override {
    client_ = std::make_shared<TJSONRPCTcpIpClient>();
    client_->SetClock([this] { return clock_.load(); });
    client_->SetRemoteHost("127.0.0.1");
    client_->SetRemotePort(listener_.Port());
    client_->SetOnDisconnect([](TNetTcpIpClient&) {});
    ASSERT_TRUE(client_->Connect());
    peer_ = listener_.Accept();
    ASSERT_NE(peer_, nullptr);
  }

  void PeerSends(const std::string& bytes) {
    // A short send fails the test, but the ASSERT leaves this helper and not the test that called
    // it.
    ASSERT_EQ(peer_->SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
  }
  // The next CR LF line the peer receives, without its CR LF.
  std::string PeerReadsLine() {
    std::string line;
    // Reads one byte at a time, so that nothing of the following line is taken from the socket.
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
      const std::string byte = ReadExactly(*peer_, 1);
      if (byte.empty()) return "(nothing: " + line + ")";
      line += byte;
    }
    return line.substr(0, line.size() - 2);
  }
  // One ProcessBuffer call: the message's text, or "" when none came.
  std::string Next(uint32_t waitMs, bool drop, std::string* method = nullptr) {
    TDNJSONObject message;
    std::string answered;
    // An object's text has at least its braces, so "" cannot be mistaken for a message.
    if (!client_->ProcessBuffer(nullptr, waitMs, drop, answered, message)) return "";
    if (method != nullptr) *method = answered;
    return message.ToCompactJSON();
  }

  TLoopbackListener listener_;
  std::shared_ptr<TJSONRPCTcpIpClient> client_;
  std::unique_ptr<TTCPBlockSocket> peer_;
  std::atomic<TDateTime> clock_{45000.5};
};

TEST_F(TJSONRPCLink, TwoMessagesInOneReadComeOutInOrder) {
  // The s suffix keeps the NUL and the second message behind it.
  PeerSends("\r\n{\"id\":5,\"result\":{},\"error\":null}\r\n\0{\"method\":\"x\",\"id\":null}\r\n"s);
  EXPECT_EQ(Next(5000, false), R"({"id":5,"result":{},"error":null})");
  EXPECT_EQ(Next(5000, false), R"({"method":"x","id":null})");
  EXPECT_EQ(Next(20, true), "");
}

TEST_F(TJSONRPCLink, OneMessageSplitOverReadsIsKeptUntilWhole) {
  TCollectingLog log;
  PeerSends("{\"method\":\"miner-");
  EXPECT_EQ(Next(50, false), "");  // the first half stays
  PeerSends("notify\",\"params\":[]}\r\n");
  EXPECT_EQ(Next(5000, false), R"({"method":"miner-notify","params":[]})");

  PeerSends("{\"half\":");
  // The half must have arrived, or the next call might find nothing to drop.
  ASSERT_TRUE(WaitUntil([&] { return client_->HasData(0); }));
  EXPECT_EQ(Next(20, true), "");  // asked to drop leftovers: the half goes, logged
  // The one entry is for this half, {"half": with 1 + 6 + 1 = 8 bytes; the earlier call without
  // the drop flag logged none.
  EXPECT_EQ(LogTextsWith(log, TLogType::lterror, "Deleting ").size(), 1u);
  EXPECT_EQ(LogTextsWith(log, TLogType::lterror,
                         "Deleting 8 bytes from buffer after waiting 20 "
                         "milis: {\"half\":")
                .size(),
            1u);
  PeerSends("{\"whole\":1}\n");
  EXPECT_EQ(Next(5000, false), R"({"whole":1})");
}

// A single ProcessBuffer call passes over three bad lines and returns the fourth. The array parses
// but is logged by its class; the plain text and the object whose name holds a space count as no
// valid JSON.
TEST_F(TJSONRPCLink, LinesThatAreNotObjectsAreLoggedAndSkipped) {
  TCollectingLog log;
  PeerSends("[1,2]\r\nnot json\r\n{\"a b\":1}\r\n{\"ok\":true}\r\n");
  EXPECT_EQ(Next(5000, false), R"({"ok":true})");
  EXPECT_EQ(
      LogTextsWith(log, TLogType::lterror, "Invalid JSON class: TDNJSONArray json: [1,2]").size(),
      1u);
  const auto bad = LogTextsWith(log, TLogType::lterror, " bytes but no valid JSON inside: ");
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_NE(bad[0].find("no valid JSON inside: not json"), std::string::npos) << bad[0];
  EXPECT_NE(bad[1].find("no valid JSON inside: {\"a b\":1}"), std::string::npos) << bad[1];
  EXPECT_TRUE(client_->Connected());
}

// An object as params is wrapped in an array, an array goes as it is, and nullptr leaves the
// member out, whereas a reply without a result writes null. NewRequestId gives 2 and then 3, since
// sending with the caller's own id uses up no number.
TEST_F(TJSONRPCLink, MessagesWrittenInTheirShapes) {
  TDNJSONObject object;
  object.ValueByName("a").SetValue(1);
  TDNJSONArray array;
  array.ValueAt(0).SetValue("p");
  array.ValueAt(1).SetValue(2);
  EXPECT_EQ(client_->NewRequestId(), 2);
  client_->SendRequest("m", &object, TDNJSONScalar(3));
  client_->SendRequest("n", nullptr, TDNJSONScalar());
  client_->SendRequest("o", &array, TDNJSONScalar("s"));
  client_->SendReply(&object, TDNJSONScalar(4));
  client_->SendReply(nullptr, TDNJSONScalar("x"));
  client_->SendErrorReply(TDNJSONScalar(5), "bad/one");
  EXPECT_EQ(PeerReadsLine(), R"({"id":3,"method":"m","params":[{"a":1}]})");
  EXPECT_EQ(PeerReadsLine(), R"({"id":null,"method":"n"})");
  EXPECT_EQ(PeerReadsLine(), R"({"id":"s","method":"o","params":["p",2]})");
  EXPECT_EQ(PeerReadsLine(), R"({"result":{"a":1},"error":null,"id":4})");
  EXPECT_EQ(PeerReadsLine(), R"({"result":null,"error":null,"id":"x"})");
  // Read by count because a NUL follows the CR LF of the error reply: 41 + 2 + 1 = 44 bytes.
  EXPECT_EQ(HexOf(ReadExactly(*peer_, 44)),
            HexOf(std::string(R"({"result":null,"error":"bad\/one","id":5})") + "\r\n" +
                  std::string(1, '\0')));
  EXPECT_EQ(client_->NewRequestId(), 3);
}

// Sending stores the method under the id, and the first answer with that id takes the entry away.
TEST_F(TJSONRPCLink, AnswersNameTheirRequestsMethodOnce) {
  client_->SendRequest("miner-submit", nullptr, TDNJSONScalar(7));
  PeerReadsLine();
  PeerSends(
      "{\"result\":true,\"error\":null,\"id\":7}\r\n{\"result\":true,\"id\":7}\r\n"
      "{\"method\":\"status\",\"id\":7}\r\n");
  std::string method = "?";
  EXPECT_EQ(Next(5000, false, &method), R"({"result":true,"error":null,"id":7})");
  EXPECT_EQ(method, "miner-submit");
  EXPECT_EQ(Next(5000, false, &method), R"({"result":true,"id":7})");
  EXPECT_EQ(method, "");  // its request was answered already
  EXPECT_EQ(Next(5000, false, &method), R"({"method":"status","id":7})");
  EXPECT_EQ(method, "");  // a request of the peer, not an answer
}

// Expiry happens inside ProcessBuffer, even when no message came. It goes from the newest entry to
// the oldest, so id 10 is logged before id 9.
TEST_F(TJSONRPCLink, PendingRequestsExpireThirtySecondsAfterSending) {
  TCollectingLog log;
  const TDateTime sent = clock_.load();
  client_->SendRequest("miner-notify", nullptr, TDNJSONScalar(9));
  client_->SendRequest("other", nullptr, TDNJSONScalar(10));
  clock_.store(sent + 29.9 / kSecondsPerDay);
  EXPECT_EQ(Next(5, true), "");
  EXPECT_EQ(LogTextsWith(log, TLogType::lterror, "Deleting a Pending").size(), 0u);
  clock_.store(sent + 30.1 / kSecondsPerDay);
  EXPECT_EQ(Next(5, true), "");
  const auto deleted = LogTextsWith(log, TLogType::lterror, "Deleting a Pending");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0], "Deleting a Pending response message id:10 method:other");
  EXPECT_EQ(deleted[1], "Deleting a Pending response message id:9 method:miner-notify");
  // A late answer is still delivered, without a method.
  PeerSends("{\"result\":1,\"id\":9}\n");
  std::string method = "?";
  EXPECT_EQ(Next(5000, false, &method), R"({"result":1,"id":9})");
  EXPECT_EQ(method, "");
}

TEST_F(TJSONRPCLink, SendAndWaitResponseHandsOtherMessagesToTheHandler) {
  // The peer needs its own thread because SendAndWaitResponse blocks until the answer is there.
  // The notification goes first, so the wait has to step over a message that is not its own.
  std::thread peer([this] {
    const std::string request = PeerReadsLine();
    EXPECT_EQ(request, R"({"id":2,"method":"status","params":[{"q":1}]})");
    PeerSends(
        "{\"id\":null,\"method\":\"miner-notify\",\"params\":[{\"block\":3}]}\r\n"
        "{\"result\":{\"ok\":true},\"error\":null,\"id\":2}\r\n");
  });
  TDNJSONObject params;
  params.ValueByName("q").SetValue(1);
  TDNJSONObject result;
  std::vector<std::string> handled;
  const bool answered = client_->SendAndWaitResponse(
      "status", &params, 10000, result, [&](TDNJSONObject& message, const std::string& method) {
        handled.push_back(message.ToCompactJSON() + " method:" + method);
      });
  peer.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(result.ToCompactJSON(), R"({"result":{"ok":true},"error":null,"id":2})");
  EXPECT_EQ(handled, std::vector<std::string>{
                         R"({"id":null,"method":"miner-notify","params":[{"block":3}]} method:)"});
}

// With no handler given, a message with another id is logged as lost: 77 is not the 2 that this
// request got. The result stays empty.
TEST_F(TJSONRPCLink, SendAndWaitResponseGivesUpWhenNoAnswerComes) {
  TCollectingLog log;
  TDNJSONObject result;
  PeerSends("{\"id\":77,\"result\":0}\r\n");
  ASSERT_TRUE(WaitUntil([&] { return client_->HasData(0); }));  // there before the wait starts
  EXPECT_FALSE(client_->SendAndWaitResponse("status", nullptr, 100, result, nullptr));
  EXPECT_EQ(result.ToCompactJSON(), "{}");
  EXPECT_EQ(
      LogTextsWith(log, TLogType::lterror, "Lost JSON message! {\"id\":77,\"result\":0}").size(),
      1u);
  EXPECT_EQ(
      LogTextsWith(log, TLogType::lterror, "Not received a JSON response Id:2 for method:status")
          .size(),
      1u);
}

// Bytes received before the close outlive the connection and can still be cut into messages; the
// part without an end yields nothing.
TEST_F(TJSONRPCLink, MessagesThatCameBeforeThePeerClosedAreStillTaken) {
  PeerSends("{\"last\":1}\r\n{\"cut\":");
  peer_->CloseSocket();
  ASSERT_TRUE(WaitUntil([&] { return !client_->Connected(); }));
  EXPECT_EQ(Next(1000, true), R"({"last":1})");
  EXPECT_EQ(Next(1000, true), "");
}

TEST_F(TJSONRPCLink, AMessageBeyondTheCapDropsTheBufferAndClosesTheLink) {
  TCollectingLog log;
  const size_t limit = TJSONRPCMessageBuffer::kMaxMessageBytes;
  // Just inside: a whole message of exactly the cap.
  const std::string inside = "{\"a\":\"" + std::string(limit - 8, 'x') + "\"}";
  ASSERT_EQ(inside.size(), limit);
  // A message of 1 MiB may not fit the socket buffers; sent from the test's own thread, it could
  // then block before the client starts to read.
  std::thread sender([&] { PeerSends(inside + "\r\n"); });
  TDNJSONObject message;
  std::string method;
  EXPECT_TRUE(client_->ProcessBuffer(nullptr, 10000, false, method, message));
  sender.join();
  EXPECT_EQ(message.AsString("a", "").size(), limit - 8);
  // Just outside: one byte more, no end in sight.
  std::thread flooder([&] { PeerSends(std::string(limit + 1, 'y')); });
  TDNJSONObject none;
  EXPECT_FALSE(client_->ProcessBuffer(nullptr, 10000, false, method, none));
  flooder.join();
  EXPECT_FALSE(client_->Connected());
  const auto dropped = LogTextsWith(log, TLogType::lterror, " bytes from buffer after waiting ");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(
      dropped[0].rfind("Deleting 1048577 bytes from buffer after waiting 10000 milis: yyy", 0), 0u);
}

}  // namespace

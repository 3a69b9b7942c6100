// The JSON-RPC server over loopback: the envelope through a real HTTP client, malformed and
// oversized requests through a raw socket, the caller checks, the request-thread cap and the
// shutdown of running requests.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/UExceptions.h"
#include "core/UWalletKeys.h"
#include "rpc/RPCTestSupport.h"
#include "rpc/URPC.h"
#include "rpc/URPCHTTP.h"

using namespace rpctest;

namespace {

// The methods the tests register next to the standard names.
void RegisterTestMethods(TRPCServer& server) {
  // The result becomes a copy of the parameters, so a reply shows what the server parsed.
  // Parameters that are absent or not an object, such as [1,2] or 5, come back as {}.
  server.RegisterMethod("echo", [](TRPCCall& call) {
    call.ResultAsObject().Assign(call.Params());
    return true;
  });
  // The three failing methods cover the ways a call can go wrong: a code and text set through
  // Fail, a bare false, and an exception. For the last two the server has to supply the code
  // itself, and the tests expect 100.
  server.RegisterMethod("fail", [](TRPCCall& call) { return call.Fail(1234, "bad thing"); });
  server.RegisterMethod("failsilently", [](TRPCCall&) { return false; });
  server.RegisterMethod("throws", [](TRPCCall&) -> bool { throw Exception("boom"); });
  // The result is already filled when the call fails, so this method shows that a reply can carry
  // "result" and "error" side by side.
  server.RegisterMethod("partial", [](TRPCCall& call) {
    call.ResultAsObject().ValueByName("x").SetValue(1);
    return call.Fail(1016, "half done");
  });
}

// Each test gets its own running server on a loopback port. The log is declared before the server,
// so it is built first and destroyed last and still exists while the server shuts down.
class RPCServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The methods are registered before the start, so no request can arrive while a name is still
    // unknown.
    RegisterTestMethods(server_.Server());
    server_.Start();
  }
  uint16_t Port() const { return server_.Port(); }
  std::string Raw(const std::string& request) { return RawExchange(Port(), request); }
  // A POST with a correct Content-Length.
  static std::string PostRequest(const std::string& body, const std::string& extraHeaders = "") {
    // Extra headers go in front of Content-Length and must each bring their own CR LF. The length
    // counts bytes, not characters, which matters for a body with non-ASCII text.
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  TCollectingLog log_;
  TTestServer server_;
};

// Replies are compared as whole texts, so the member order is fixed too: result, error, id,
// jsonrpc. An id that is an object or array comes back as null, as does a missing one. If the body
// gives no JSON object at all, the reply holds only the error, without id and jsonrpc.
TEST_F(RPCServerTest, EnvelopeCases) {
  struct TCase {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"echo","params":{"a":1,"b":"x"},"id":7})",
       R"({"result":{"a":1,"b":"x"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"method":"echo","params":{}})", R"({"result":{},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"echo","id":"abc"})", R"({"result":{},"id":"abc","jsonrpc":"2.0"})"},
      {R"({"method":"echo","id":{"x":1}})", R"({"result":{},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"echo","id":[1]})", R"({"result":{},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"echo","params":[1,2],"id":1})", R"({"result":{},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":"echo","params":5,"id":1})", R"({"result":{},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":"nosuch","id":1})",
       R"({"error":{"code":1001,"message":"Method not found: \"nosuch\""},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":"Echo","id":1})",
       R"({"error":{"code":1001,"message":"Method not found: \"Echo\""},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1})",
       R"({"error":{"code":1001,"message":"Method not found: \"\""},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":"fail","id":2})",
       R"({"error":{"code":1234,"message":"bad thing"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"method":"failsilently","id":2})",
       R"({"error":{"code":100,"message":"Unknown error processing method"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"method":"throws","id":3})",
       R"({"error":{"code":100,"message":"boom"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"method":"partial","id":4})",
       R"({"result":{"x":1},"error":{"code":1016,"message":"half done"},"id":4,"jsonrpc":"2.0"})"},
      {R"([{"method":"echo","id":1}])", R"({"error":{"code":100,"message":"No data"}})"},
      {R"("echo")", R"({"error":{"code":100,"message":"No data"}})"},
      {R"(not json)", R"({"error":{"code":100,"message":"No data"}})"},
      {"", R"({"error":{"code":100,"message":"No data"}})"},
      {R"({"a$":1})",
       R"({"error":{"code":100,"message":"Error decoding JSON: Invalid char $ at pos 2\/2"}})"},
      // Raw non-ASCII reaches the method as "?", escaped characters are kept.
      {"{\"method\":\"echo\",\"params\":{\"t\":\"\xC3\xA9\\u00e9\"},\"id\":5}",
       R"({"result":{"t":"?\u00E9"},"id":5,"jsonrpc":"2.0"})"},
  };
  for (const TCase& c : cases) {
    const THTTPAnswer answer = Post(Port(), c.body);
    // Stops the test on a transport failure, since the checks below would only compare empty
    // fields.
    ASSERT_EQ(answer.code, CURLE_OK) << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.body;
    // The HTTP status stays 200 for failed calls as well; a client learns of the failure from
    // "error" in the body. The line carries no reason phrase.
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200") << c.body;
    // The length must match the bytes received, because a client may stop reading at that count.
    EXPECT_EQ(answer.Header("Content-length"), std::to_string(answer.body.size())) << c.body;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json;charset=utf-8") << c.body;
    EXPECT_EQ(answer.Header("Connection"), "close") << c.body;
    EXPECT_EQ(answer.Header("Server"), "Tavrok HTTP JSON-RPC Server") << c.body;
    // The text "(none)" stands for a header that the reply does not contain. With no allowed
    // origin set, the server must not send this one.
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "(none)") << c.body;
    EXPECT_NE(answer.Header("Date"), "(none)") << c.body;
  }
}

// Uses the raw socket because the order and the exact spelling of the header lines are compared,
// such as the lower-case "l" in "Content-length".
TEST_F(RPCServerTest, HeaderOrderOfTheReply) {
  const std::string answer = Raw(PostRequest(R"({"method":"echo","id":1})"));
  const std::string body = R"({"result":{},"id":1,"jsonrpc":"2.0"})";
  // The comparison ends where the Date header begins, since its value changes from run to run. The
  // expected body has 36 bytes, so the text before it must contain "Content-length: 36".
  const std::string head = answer.substr(0, answer.find("Date: "));
  EXPECT_EQ(head,
            "HTTP/1.1 200\r\nServer: Tavrok HTTP JSON-RPC Server\r\n"
            "Content-Type: application/json;charset=utf-8\r\nContent-length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n");
  EXPECT_EQ(BodyOf(answer), body);
}

// These requests are written byte by byte, as an HTTP client would not send most of them. The
// status line repeats the protocol word of the request: "POST / FOO" is answered with "FOO 200".
// When no protocol word was read, the part before the blank is empty and the line is " 200".
TEST_F(RPCServerTest, MalformedRequests) {
  const std::string noData = R"({"error":{"code":100,"message":"No data"}})";
  const std::string echoed = R"({"result":{},"id":1,"jsonrpc":"2.0"})";
  const std::string call = R"({"method":"echo","id":1})";
  struct TCase {
    std::string request;
    std::string statusLine;
    std::string body;
  } cases[] = {
      {"POST / HTTP/1.0\r\n\r\n" + call, "HTTP/1.0 200",
       R"({"error":{"code":100,"message":"Invalid protocol HTTP\/1.0"}})"},
      {"POST / FOO\r\n\r\n", "FOO 200",
       R"({"error":{"code":100,"message":"Invalid protocol FOO"}})"},
      {"\r\n", " 200", noData},
      {"POST\r\n", " 200", noData},
      {"POST /\r\n\r\n", " 200", noData},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200", noData},
      // Any path and method word; a header name in any case.
      {"GET /any/path HTTP/1.1\r\ncontent-length: " + std::to_string(call.size()) + "\r\n\r\n" +
           call,
       "HTTP/1.1 200", echoed},
      // Without a blank after the colon the length is unusable: no body is read.
      {"POST / HTTP/1.1\r\nContent-Length:" + std::to_string(call.size()) + "\r\n\r\n" + call,
       "HTTP/1.1 200", noData},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n" + call, "HTTP/1.1 200", noData},
      {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n" + call, "HTTP/1.1 200", noData},
      // Bytes beyond the announced length are not read.
      {PostRequest(call) + std::string(100000, 'x'), "HTTP/1.1 200", echoed},
  };
  for (const TCase& c : cases) {
    const std::string answer = Raw(c.request);
    // Only the first 60 characters label a failure, because one of the requests carries 100000
    // bytes of filler.
    EXPECT_EQ(StatusLineOf(answer), c.statusLine) << c.request.substr(0, 60);
    // A leading blank in the expected line marks the cases without a protocol. Every expected line
    // has at least one character, so front() always has something to read.
    if (c.statusLine.front() == ' ') {
      // No protocol: the status line is followed by the JSON text without headers.
      EXPECT_EQ(answer, c.statusLine + "\r\n" + c.body) << c.request.substr(0, 60);
    } else {
      // Replies with a protocol contain a changing Date header, so only the status line and the
      // body are compared.
      EXPECT_EQ(BodyOf(answer), c.body) << c.request.substr(0, 60);
    }
  }
}

// Probes each limit from both sides: a body of 16 MiB, 8192 bytes in a line, 100 header lines and
// 100 request lines. The value at the limit must still be served and one more must give "Request
// too large". A request line that is itself too long yields no protocol, hence the status line "
// 200".
TEST_F(RPCServerTest, SizeAndHeaderCaps) {
  const std::string tooLarge = R"({"error":{"code":100,"message":"Request too large"}})";
  const std::string echoed = R"({"result":{},"id":1,"jsonrpc":"2.0"})";
  const std::string call = R"({"method":"echo","id":1})";
  // Numbers the fillers so that each header has a different name. With the two headers PostRequest
  // adds itself, 98 fillers make 100 headers and 99 make 101.
  auto headers = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-Filler-" + std::to_string(i) + ": 1\r\n";
    return text;
  };
  // Builds request lines that lack the protocol word. The server reads on past such lines, so they
  // need a limit of their own or a client could keep a request going without end.
  auto lines = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "POST /\r\n";
    return text;
  };
  const std::string noData = R"({"error":{"code":100,"message":"No data"}})";
  // A header line of exactly the cap and one byte more (CR LF not counted).
  const std::string longHeader = "X-Long: " + std::string(8192 - 8, 'a') + "\r\n";
  // "X-Long: " takes 8 bytes, so 8192 - 7 letters give a line of 8193 bytes, while the line above
  // comes to exactly 8192.
  const std::string tooLongHeader = "X-Long: " + std::string(8192 - 7, 'a') + "\r\n";
  std::string callAtCap = call;
  // Blanks after the closing brace keep the text valid JSON, so the full 16777216 bytes can be
  // sent and the call still answered as usual.
  callAtCap.resize(16 * 1024 * 1024, ' ');
  // Three lengths over the limit catch different mistakes. 16777217 is one byte too many,
  // 4294967297 would turn into 1 if cut to 32 bits, and 99999999999999999999 does not fit into 64
  // bits. None of these requests sends a body, so the refusal has to come from the header alone.
  struct TCase {
    std::string name;
    std::string request;
    std::string statusLine;
    std::string body;
  } cases[] = {
      {"length over the cap, body never sent",
       "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", "HTTP/1.1 200", tooLarge},
      {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "HTTP/1.1 200", tooLarge},
      {"length beyond 32 bits", "POST / HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n",
       "HTTP/1.1 200", tooLarge},
      {"body of exactly 16 MiB", PostRequest(callAtCap), "HTTP/1.1 200", echoed},
      // PostRequest sends "Host" and "Content-Length" besides the fillers.
      {"100 headers", PostRequest(call, headers(98)), "HTTP/1.1 200", echoed},
      {"101 headers", PostRequest(call, headers(99)), "HTTP/1.1 200", tooLarge},
      {"header line at the cap", PostRequest(call, longHeader), "HTTP/1.1 200", echoed},
      {"header line over the cap", PostRequest(call, tooLongHeader), "HTTP/1.1 200", tooLarge},
      {"request line over the cap", "POST /" + std::string(8192, 'p') + " HTTP/1.1\r\n\r\n", " 200",
       tooLarge},
      {"endless request line", "POST /" + std::string(100000, 'p'), " 200", tooLarge},
      {"100 request lines without a protocol", lines(100) + "\r\n", " 200", noData},
      {"101 request lines without a protocol", lines(101) + "\r\n", " 200", tooLarge},
  };
  for (const TCase& c : cases) {
    const std::string answer = Raw(c.request);
    EXPECT_EQ(StatusLineOf(answer), c.statusLine) << c.name;
    if (c.statusLine.front() == ' ') {
      // Compares the complete answer, which proves that no header line slips in between the status
      // line and the JSON text.
      EXPECT_EQ(answer, c.statusLine + "\r\n" + c.body) << c.name;
    } else {
      EXPECT_EQ(BodyOf(answer), c.body) << c.name;
    }
  }
}

TEST_F(RPCServerTest, ClientStillSendingARefusedBodyReadsItsReply) {
  // The reply comes before the body is read; closing with the body unread would reset the
  // connection under the client's feet.
  std::string body = R"({"method":"echo","id":1})";
  // One byte over the limit, 16777217 in all, so the server refuses on the announced length while
  // the client has a whole body to send.
  body.resize(16 * 1024 * 1024 + 1, ' ');
  // An empty "Expect:" stops libcurl from asking for permission before a large body. Without it
  // the client might hold the body back, and the test would no longer cover a client in the middle
  // of sending.
  const THTTPAnswer answer = Post(Port(), body, {"Expect:"});
  // The transfer has to end cleanly; a connection reset would show up here as a send or receive
  // error.
  EXPECT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.body, R"({"error":{"code":100,"message":"Request too large"}})");
}

TEST_F(RPCServerTest, NonJSONBodyIsLoggedWithItsLengthOnly) {
  // Both closing braces are missing, so the text cannot be parsed although it looks like a real
  // unlock call with its password.
  const std::string secret = R"({"method":"unlock","params":{"pwd":"hunter2-secret")";
  Raw(PostRequest(secret));
  // The log entry may arrive after the reply has been read, so the test waits for it instead of
  // looking once.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& entry : log_.Entries()) {
      if (entry.text.find("Received data is not a JSON") != std::string::npos) return true;
    }
    return false;
  }));
  bool found = false;
  for (const auto& entry : log_.Entries()) {
    // Applies to all collected entries, not just the parse error, as the password must not appear
    // through any other message either.
    EXPECT_EQ(entry.text.find("hunter2"), std::string::npos) << entry.sender << ": " << entry.text;
    // The body has 51 bytes, so the entry must end with "(length 51 bytes)". What stands before
    // that ending is left open.
    if (entry.type == TLogType::lterror && entry.sender == "TRPCProcess" &&
        entry.text.size() > 10 &&
        entry.text.ends_with(" Received data is not a JSON (length " +
                             std::to_string(secret.size()) + " bytes)")) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(RPCServerTest, OriginRefusal) {
  const std::string call = R"({"method":"echo","id":1})";
  const std::string echoed = R"({"result":{},"id":1,"jsonrpc":"2.0"})";
  struct TCase {
    const char* allowed;
    const char* origin;  // nullptr: no Origin header
    bool served;
    const char* allowHeader;
  } cases[] = {
      {"", nullptr, true, "(none)"},
      {"", "http://evil.example", false, ""},
      {"", "null", false, ""},
      {"http://wallet.example", "http://wallet.example", true, "http://wallet.example"},
      {"http://wallet.example", "http://evil.example", false, ""},
      {"http://wallet.example", "http://wallet.example.evil", false, ""},
      {"http://wallet.example", nullptr, true, "http://wallet.example"},
  };
  for (const TCase& c : cases) {
    // The setting is changed while the server runs and must already count for the next request, so
    // the cases need no restart.
    server_.Server().SetAllowedOrigin(c.allowed);
    std::vector<std::string> extra;
    // A null pointer leaves the header out altogether, which is a different case from sending one
    // with some value.
    if (c.origin != nullptr) extra.push_back(std::string("Origin: ") + c.origin);
    const THTTPAnswer answer = Post(Port(), call, extra);
    const std::string label = std::string(c.allowed) + " / " + (c.origin ? c.origin : "-");
    if (c.served) {
      EXPECT_EQ(answer.code, CURLE_OK) << label;
      EXPECT_EQ(answer.body, echoed) << label;
      // The header names the allowed origin even when the request had none of its own; with
      // nothing allowed it is missing.
      EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), c.allowHeader) << label;
    } else {
      // A refused client gets no bytes at all. Whether it sees an empty answer or a reset depends
      // on whether its request was still unread at the close, so both results are accepted.
      EXPECT_TRUE(answer.code == CURLE_GOT_NOTHING || answer.code == CURLE_RECV_ERROR)
          << label << " " << answer.code;
      EXPECT_EQ(answer.statusLine, "") << label;
    }
  }
}

TEST_F(RPCServerTest, CallerAddressCheck) {
  const std::string call = R"({"method":"echo","id":1})";
  struct TCase {
    const char* validIPs;
    bool served;
  } cases[] = {
      {"127.0.0.1;localhost", true}, {"", true},          {"10.0.0.1; 127.0.0.1 ", true},
      {"127.0.0.10", false},         {"127.0.0.", false}, {"localhost", false},
  };
  for (const TCase& c : cases) {
    // The list can be replaced while the server runs, and each case depends on the new one being
    // in force for the next connection.
    server_.Server().SetValidIPs(c.validIPs);
    const THTTPAnswer answer = Post(Port(), call);
    // A refused caller gets no reply: the connection closes (or resets, its request unread).
    if (c.served) {
      EXPECT_EQ(answer.code, CURLE_OK) << c.validIPs;
    } else {
      EXPECT_TRUE(answer.code == CURLE_GOT_NOTHING || answer.code == CURLE_RECV_ERROR)
          << c.validIPs << " " << answer.code;
      EXPECT_EQ(answer.statusLine, "") << c.validIPs;
    }
  }
  bool logged = false;
  // The refusal leaves a trace for the operator: the client's address and port, followed by the
  // reason. The port changes with each connection, so only the start and the end of the text are
  // compared.
  for (const auto& entry : log_.Entries(TLogType::lterror)) {
    if (entry.sender == "TRPCProcess" && entry.text.starts_with("127.0.0.1:") &&
        entry.text.ends_with(" INVALID IP")) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// Calls the comparison directly, which allows addresses that a loopback client cannot have. A
// completely empty list admits all callers, but ";;" is not empty: it holds only empty entries,
// and these do not match a real address. Blanks around an entry are ignored.
TEST(RPCValidIPs, WholeEntryComparison) {
  struct TCase {
    const char* list;
    const char* address;
    bool valid;
  } cases[] = {
      {"", "1.2.3.4", true},
      {"192.168.1.10", "192.168.1.1", false},
      {"10.0.0.1; 192.168.1.1", "192.168.1.1", true},
      {"10.0.0.1;192.168.1.1", "10.0.0.1", true},
      {" 127.0.0.1 ;localhost", "127.0.0.1", true},
      {"127.0.0.1;localhost", "localhost", true},
      {"127.0.0.1;", "", true},  // an empty entry matches only an empty address
      {"127.0.0.1", "127.0.0.1:4003", false},
      {";;", "127.0.0.1", false},
  };
  for (const TCase& c : cases) {
    // The quotes around the list make blanks at its ends visible in a failure message.
    EXPECT_EQ(TRPCContext::IsValidClientIP(c.list, c.address), c.valid)
        << "\"" << c.list << "\" " << c.address;
  }
}

TEST_F(RPCServerTest, SlowClientsMeetTheDeadline) {
  // The first value limits a single wait for data to 300 ms, the second the whole exchange to 800
  // ms.
  server_.Server().SetTimeouts(300, 800);
  // Silent: the first receive ends the exchange without a reply.
  EXPECT_EQ(Raw(""), "");
  // A client that keeps sending one byte at a time never reaches the 300 ms receive limit, so
  // only the deadline of the whole exchange ends it.
  TTCPBlockSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", Port()));
  const std::string request = PostRequest(R"({"method":"echo","id":1})");
  bool closedEarly = false;
  // With up to 20 ms per round the loop can run for about 6 seconds, far beyond the 800 ms
  // deadline, yet it ends if the server never closes.
  for (size_t i = 0; i < 300 && !closedEarly; ++i) {
    // Repeats the first ten bytes, "POST / HTT", which contain no line end. The request line
    // therefore never completes, and 300 bytes stay well below the line limit, so neither of these
    // can end the exchange in place of the deadline.
    const char byte = request[i % 10];
    if (socket.SendBuffer(&byte, 1) != 1) closedEarly = true;
    // This wait also sets the pace of the sending. A readable socket from which 0 bytes are
    // received means that the server closed the connection without a reply.
    if (socket.CanRead(20)) {
      char answer[64];
      EXPECT_EQ(socket.RecvBuffer(answer, sizeof(answer)), 0);
      closedEarly = true;
    }
  }
  EXPECT_TRUE(closedEarly) << "300 bytes trickled over more than the deadline without a close";
}

TEST_F(RPCServerTest, PartialBodyAfterTheDataStops) {
  // The deadline of 5000 ms is kept far away so that the 300 ms receive limit is what ends the
  // wait for the missing bytes.
  server_.Server().SetTimeouts(300, 5000);
  const std::string call = R"({"method":"echo","id":1})";
  // 1000 bytes are announced but only the 24 of the call arrive. Once the data stops, the server
  // works with what it has, and as this is complete JSON the call is answered.
  const std::string answer = Raw("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + call);
  EXPECT_EQ(BodyOf(answer), R"({"result":{},"id":1,"jsonrpc":"2.0"})");
}

// The same number travels in the parameters and in the id, so a reply that reached the wrong
// client or mixed two requests would not match.
TEST_F(RPCServerTest, ManyClientsAtOnce) {
  constexpr int kClients = 32;
  constexpr int kCallsEach = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        // Gives each call its own number as long as a client makes fewer than 1000 calls: call 7
        // of client 3 sends 3007.
        const int id = c * 1000 + i;
        const std::string expected = R"({"result":{"n":)" + std::to_string(id) + R"(},"id":)" +
                                     std::to_string(id) + R"(,"jsonrpc":"2.0"})";
        const THTTPAnswer answer =
            Post(Port(), R"({"method":"echo","params":{"n":)" + std::to_string(id) + R"(},"id":)" +
                             std::to_string(id) + "}");
        // The threads only count, and the check follows after all are joined: 32 clients with 10
        // calls each must give 320.
        if (answer.code == CURLE_OK && answer.body == expected) ++good;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(good.load(), kClients * kCallsEach);
}

// A gate that methods wait at until the test opens it.
class TGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    // The condition covers a gate opened before the wait began as well as spurious wakeups. The
    // limit of 20 seconds lets the request threads end even if a failing test never opens the
    // gate.
    opened_.wait_for(guard, std::chrono::seconds(20), [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex, so a thread between its test and its sleep cannot miss the opening. The
    // gate stays open, and methods that arrive later pass straight through.
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Six more clients than request threads call a method that blocks. Only as many as the cap may be
// inside at once, and the remaining six must wait without being refused.
TEST_F(RPCServerTest, ListenerPausesAtTheThreadCapAndServesTheRestLater) {
  TGate gate;
  std::atomic<int> inside{0};
  // Registered while the server is already running. The method refers to locals of this test, so
  // all its calls must have ended before the test returns; the joins and the final wait see to
  // that.
  server_.Server().RegisterMethod("wait", [&](TRPCCall& call) {
    ++inside;
    gate.Wait();
    // Creates an empty result object, which gives the "result":{} that the clients compare with.
    call.ResultAsObject();
    return true;
  });
  constexpr int kClients = TRPCContext::kMaxRequestThreads + 6;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const std::string answer = Raw(PostRequest(R"({"method":"wait","id":9})"));
      if (BodyOf(answer) == R"({"result":{},"id":9,"jsonrpc":"2.0"})") ++answered;
    });
  }
  const auto& context = server_.Server().Context();
  ASSERT_TRUE(WaitUntil([&] { return inside.load() == TRPCContext::kMaxRequestThreads; }, 20000));
  // Reaching the cap is not enough: the extra clients get 200 ms in which they could wrongly
  // enter, and the counts must still be the same afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(inside.load(), TRPCContext::kMaxRequestThreads);
  EXPECT_EQ(context->RunningRequests(), TRPCContext::kMaxRequestThreads);
  gate.Open();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients);
  // A client can have its whole reply before the request thread has finished, so the count may
  // need a moment to fall to zero.
  EXPECT_TRUE(WaitUntil([&] { return context->RunningRequests() == 0; }));
}

// Destroying the server has to do two things before it returns: end a request that is stuck
// reading and let a running method finish with its wallet still in place.
TEST(RPCServerLifecycle, DestroyWakesReadersAndWaitsForRunningMethods) {
  TCollectingLog log;
  // Sharing the context keeps it alive after the server is gone, so its counters can still be read
  // at the end.
  std::shared_ptr<TRPCContext> context;
  std::atomic<bool> methodEnded{false};
  std::atomic<bool> sawWallet{false};
  TWalletKeysExt wallet;
  TWalletKeysExt* const walletOfServer = &wallet;
  std::atomic<bool> entered{false};
  std::unique_ptr<TTestServer> server = std::make_unique<TTestServer>();
  server->Server().SetWalletKeys(walletOfServer);
  server->Server().RegisterMethod("slow", [&](TRPCCall& call) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read after the sleep, when the shutdown is normally under way. The wallet pointer must not
    // be withdrawn while a method can still use it.
    sawWallet = call.WalletKeys() == walletOfServer;
    methodEnded = true;
    return true;
  });
  server->Start();
  context = server->Server().Context();
  const uint16_t port = server->Port();
  // A silent client (its read would wait 5 s) and a client inside a method.
  TTCPBlockSocket silent;
  ASSERT_TRUE(silent.Connect("127.0.0.1", port));
  std::thread caller([port] {
    // The 17 announced bytes are exactly the length of {"method":"slow"}, so the call starts
    // without waiting for more data.
    RawExchange(port, "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n{\"method\":\"slow\"}");
  });
  // Waits until both requests are counted, the silent one and the one inside the method; otherwise
  // the shutdown might meet only one of them.
  ASSERT_TRUE(WaitUntil([&] { return entered.load() && context->RunningRequests() == 2; }));
  // Blocks until both requests have ended, which is why the checks below need no waiting of their
  // own.
  server.reset();
  EXPECT_TRUE(methodEnded.load());
  EXPECT_TRUE(sawWallet.load());
  EXPECT_EQ(context->RunningRequests(), 0);
  // The context outlives the server here, so it must not keep a pointer to a wallet whose owner
  // may destroy it next.
  EXPECT_EQ(context->WalletKeys(), nullptr);
  caller.join();
}

TEST(RPCServerLifecycle, FailedBindAndOpenListAreLoggedAsErrors) {
  TCollectingLog log;
  TTCPBlockSocket holder;
  ASSERT_TRUE(holder.CreateSocket());
  // Port 0 lets the system pick a free port. The socket then holds it, so the server's own bind to
  // that port must fail.
  ASSERT_TRUE(holder.Bind("127.0.0.1", 0));
  ASSERT_TRUE(holder.Listen());
  const uint16_t taken = holder.GetLocalSinPort();
  {
    // The inner block destroys the server before the log is read, because the last expected entry,
    // "Active=FALSE", comes from its shutdown.
    TRPCServer server;
    server.SetBindAddress("127.0.0.1");
    server.SetPort(taken);
    server.SetValidIPs("");
    server.SetActive(true);
    // A failed bind does not switch the server off: it still counts as active, and only the bound
    // port of 0 tells that nothing is listening.
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);
  }
  std::vector<std::string> errors;
  for (const auto& entry : log.Entries(TLogType::lterror)) errors.push_back(entry.text);
  const std::string bindError = "Cannot bind port " + std::to_string(taken) + ": ";
  bool bindLogged = false;
  for (const std::string& text : errors) {
    // The text has to go on after the colon, so that the reason for the failure is logged and not
    // just the port.
    if (text.starts_with(bindError) && text.size() > bindError.size()) bindLogged = true;
  }
  EXPECT_TRUE(bindLogged);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "JSON-RPC server open to every address"),
            errors.end());
  std::vector<std::string> updates;
  for (const auto& entry : log.Entries(TLogType::ltupdate)) updates.push_back(entry.text);
  // The complete list is compared, so both the order of these updates and the absence of any
  // others at this level are fixed.
  EXPECT_EQ(updates, (std::vector<std::string>{"Updated RPC Server valid IPs to ALL",
                                               "Updated RPC Server to Active=TRUE",
                                               "Updated RPC Server to Active=FALSE"}));
}

// The first server claims the instance and a second one leaves it alone, both when it is created
// and when it is destroyed. The opening check needs all servers of earlier tests to be gone.
TEST(RPCServerLifecycle, FirstServerIsTheInstance) {
  EXPECT_EQ(TRPCServer::Instance(), nullptr);
  {
    TRPCServer first;
    {
      TRPCServer second;
      EXPECT_EQ(TRPCServer::Instance(), &first);
    }
    EXPECT_EQ(TRPCServer::Instance(), &first);
  }
  EXPECT_EQ(TRPCServer::Instance(), nullptr);
}

TEST(RPCDateHeader, RFC822FormInTheLocalZone) {
  const char* previous = std::getenv("TZ");
  // Copied before the first setenv, which may change the memory that getenv pointed to. Afterwards
  // the old pointer only tells whether the variable was set.
  const std::string saved = previous ? previous : "";
  // POSIX zone texts count westwards, so "XXX-5:30" lies east of UTC. From 01:46:40 it gives
  // 07:16:40 +0530, while "XXX3" goes back three hours to 22:46:40 of the day before. The day of
  // the month has no leading zero.
  struct TCase {
    const char* zone;
    std::time_t time;
    const char* text;
  } cases[] = {
      {"UTC0", 0, "Thu, 1 Jan 1970 00:00:00 +0000"},
      {"UTC0", 1000000000, "Sun, 9 Sep 2001 01:46:40 +0000"},
      {"XXX-5:30", 1000000000, "Sun, 9 Sep 2001 07:16:40 +0530"},
      {"XXX3", 1000000000, "Sat, 8 Sep 2001 22:46:40 -0300"},
  };
  for (const TCase& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library take over the changed variable; local time functions need not look at it
    // again by themselves.
    tzset();
    EXPECT_EQ(TRPCExchange::RFC822DateTime(c.time), c.text) << c.zone;
  }
  // An unset variable is restored by removing it, since an empty TZ has a different meaning. Later
  // tests in the same process then see the zone they started with.
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace

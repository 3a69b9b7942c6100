// The new-operation notices, posted to an HTTP recorder on loopback written here: the ini file
// read at every event, one POST per pending operation and change with its money texts, failed
// and redirected posts, only the newest waiting pool, and the JSON-RPC server's handler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "chain/UOpTransaction.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "rpc/HTTPRecorder.h"
#include "rpc/RPCTestSupport.h"
#include "rpc/UNewOperationsNotifier.h"

using namespace rpctest;

namespace {

// 64 hexadecimal digits, so 32 bytes. The key is fixed, so the transfers of a test are built from
// the same key in each run.
constexpr const char* kKeyHexa = "1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F809";

// Replaces the whole file, so nothing of an earlier address is left behind. Binary mode keeps
// "\r\n" and "\n" as given, and the stream closes on return, before the caller raises the next
// event.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// gtest builds a new fixture for each test, so a test starts with its own folder and without an
// ini file until it writes one.
class NewOperationsNotifierTest : public testing::Test {
 protected:
  // Runs once, before the first test of this fixture, so the environment is set before these tests
  // create a notifier.
  static void SetUpTestSuite() {
    // Nothing in the environment may send the posts through a proxy.
    setenv("NO_PROXY", "*", 1);
    // Both spellings are set because programs differ in which of the two they read.
    setenv("no_proxy", "*", 1);
  }
  void SetUp() override { key_.LoadFromHexa(714, kKeyHexa); }

  std::string Ini() const { return folder_.File("tavrok.ini"); }
  void SetAddress(const std::string& url) {
    // The address is the only setting written. Calling this again between two events is how a test
    // moves the notifier to another path.
    WriteFile(Ini(), "[Events]\nTransaction=" + url + "\n");
  }
  // Amount and fee are in the smallest unit, 10000 to a coin: 15000 appears in the notice as
  // "1.5000" and a fee of 1 as "0.0001".
  std::unique_ptr<TOpTransaction> Transfer(uint32_t sender, uint32_t target, uint64_t amount,
                                           uint64_t fee, const TRawBytes& payload = TRawBytes()) {
    return std::make_unique<TOpTransaction>(sender, 1, target, key_, amount, fee, payload);
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the pool's own error
  // text is printed with the failure.
  void AddToPool(TDNOperationsComp& pool, TDNOperation& operation) {
    std::string errors;
    ASSERT_TRUE(pool.AddOperation(false, operation, errors)) << errors;
  }
  // The notice text of a transfer, written by hand.
  static std::string Expected(const std::string& from, uint32_t to, const std::string& amount,
                              const std::string& fee, const TDNOperation& operation,
                              const std::string& payload) {
    // Built without the notifier's JSON code, so a changed field order or number format shows up
    // as a difference. The payload is pasted in as it stands: callers pass it already escaped for
    // JSON, or empty where the notice drops it.
    return R"({"from":")" + from + R"(","to":")" + std::to_string(to) + R"(","amount":")" + amount +
           R"(","fee":")" + fee + R"(","balance":"0.0000","ophash":")" +
           HexOf(TDNOperation::OperationHash(operation, 0)) + R"(","payload":")" + payload +
           R"("})";
  }

  TTemporaryFolder folder_;
  TECPrivateKey key_;
};

// Section and key match in either case, blanks around key and value are dropped, and the value
// starts after the first "=", so "a=b" survives whole. A line starting with ";" or "#" is skipped,
// a header without "]" opens no section, and the last line needs no line break. A missing key and
// an empty value both give "".
TEST(IniText, ValueOfSectionAndKey) {
  struct TCase {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[Events]\nTransaction=http://127.0.0.1/a\n", "http://127.0.0.1/a"},
      {"[events]\r\n  transaction = http://x/ \r\n", "http://x/"},
      {"[Other]\nTransaction=no\n[Events]\nOther=no\nTransaction=yes", "yes"},
      {"[Events]\n;Transaction=commented\n#Transaction=commented\n", ""},
      {"[Other]\nTransaction=no\n", ""},
      {"Transaction=outside any section\n", ""},
      {"[Events]\nTransaction=\n", ""},
      {"[Events]\nTransaction=a=b\n", "a=b"},
      {"[Events\nTransaction=broken header\n", ""},
      {"", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IniTextValue(c.text, "Events", "Transaction"), c.expected) << c.text;
}

// The whole host has to be loopback, not just its beginning: "127.0.0.1.example.com" is refused
// although it starts like a good address. Other addresses in 127.x.x.x pass, as does a scheme in
// capitals, while the IPv6 form "[::1]" is refused.
TEST(NoticeAddress, OnlyHttpOnThisMachine) {
  struct TCase {
    const char* url;
    bool expected;
  } cases[] = {
      {"http://127.0.0.1:8080/notify", true},
      {"https://localhost/notify", true},
      {"HTTP://127.1.2.3/", true},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"gopher://127.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://192.168.1.1/", false},
      {"http://example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://[::1]/", false},
      {"not a url", false},
      {"", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsLoopbackNoticeAddress(c.url), c.expected) << c.url;
}

TEST_F(NewOperationsNotifierTest, NoticeTextsWhateverTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the text setlocale returns may be overwritten by the next setlocale
  // call.
  const std::string saved = previous != nullptr ? previous : "C";
  // Where a locale with "," as decimal separator is installed, it is in force for this test.
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // setlocale returns null and changes nothing when a locale is not installed, so the loop stops
    // at the first one that took effect. With only "C.UTF-8" present the same texts are still
    // expected.
    if (std::setlocale(LC_ALL, locale) != nullptr) break;
  }
  const auto transfer = Transfer(15, 20, 15000, 1, "hello");
  // The largest 32-bit target account, an amount that needs a thousands separator, and byte 31,
  // the highest one that still empties the payload. The check digits follow the same rule as
  // below: 7 x 101 = 707, 707 mod 89 = 84, plus 10 gives 94.
  const auto large = Transfer(7, 4294967295u, 123456789, 12345, "a\x1f");
  const auto highBytes = Transfer(100, 5, 1, 0, "caf\xe9");
  struct TCase {
    const TDNOperation& operation;
    std::string expected;
  } cases[] = {
      // ((15 x 101) mod 89) + 10 = 12; 1.5 coins and a fee of 1 unit, as the signer pays them.
      {*transfer, Expected("15-12", 20, "1.5000", "0.0001", *transfer, "hello")},
      // A payload with a byte below 32 is posted empty.
      {*large, Expected("7-94", 4294967295u, "12,345.6789", "1.2345", *large, "")},
      {*highBytes, Expected("100-53", 5, "0.0001", "0.0000", *highBytes, "caf\\u00E9")},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(NewOperationNoticeJSON(TNewOperationNotice::Of(c.operation)), c.expected);
  }
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which do not return early, so this line is reached even after a mismatch.
  std::setlocale(LC_ALL, saved.c_str());
}

// The address is judged before a round is queued, so RoundsQueued staying at 0 is enough to show
// that nothing will be posted later.
TEST_F(NewOperationsNotifierTest, NothingWithoutAnAddress) {
  THTTPRecorder recorder;
  TDNOperationsComp pool;
  const auto transfer = Transfer(15, 20, 15000, 1);
  AddToPool(pool, *transfer);
  TNewOperationsNotifier notifier(Ini());
  struct TCase {
    const char* iniText;  // nullptr: no file
  } cases[] = {
      {nullptr}, {"[Events]\n"}, {"[Events]\nTransaction=\n"}, {"[Other]\nTransaction=URL\n"}};
  for (const TCase& c : cases) {
    // Removed first, so that the nullptr case meets no file and the others meet only their own
    // text.
    std::remove(Ini().c_str());
    if (c.iniText != nullptr) {
      std::string text = c.iniText;
      // The "[Other]" case gets the recorder's live address. If the section were ignored, a real
      // post would arrive and be counted.
      const size_t at = text.find("URL");
      if (at != std::string::npos) text.replace(at, 3, recorder.Url("/"));
      WriteFile(Ini(), text);
    }
    notifier.OnOperationsChanged(pool);
    EXPECT_EQ(notifier.RoundsQueued(), 0u) << (c.iniText ? c.iniText : "(no file)");
  }
  // A file too large to be a settings file is not read.
  WriteFile(Ini(), "[Events]\nTransaction=" + recorder.Url("/") + "\n" +
                       std::string(kMaxIniFileSize, ';'));
  notifier.OnOperationsChanged(pool);
  // An address elsewhere is refused.
  SetAddress("http://192.0.2.1/notify");
  notifier.OnOperationsChanged(pool);
  // Both counts run from the start of the test, so these zeros cover the table, the large file and
  // the refused address together.
  EXPECT_EQ(notifier.RoundsQueued(), 0u);
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(NewOperationsNotifierTest, EveryChangePostsThePoolOnceInOrder) {
  THTTPRecorder recorder;
  SetAddress(recorder.Url("/notify"));
  TDNOperationsComp pool;
  std::vector<std::unique_ptr<TOpTransaction>> transfers;
  for (uint32_t sender : {15u, 16u, 17u, 18u})
    transfers.push_back(Transfer(sender, 20, 15000, 1, "p"));
  std::vector<std::string> expected;
  for (const auto& transfer : transfers) {
    expected.push_back(Expected(TAccountComp::AccountNumberToText(transfer->SignerAccount()), 20,
                                "1.5000", "0.0001", *transfer, "p"));
  }
  // The fourth transfer is held back for the second event.
  for (int i = 0; i < 3; ++i) AddToPool(pool, *transfers[static_cast<size_t>(i)]);

  TNewOperationsNotifier notifier(Ini());
  notifier.OnOperationsChanged(pool);
  ASSERT_TRUE(notifier.WaitUntilIdle(20000));
  EXPECT_EQ(recorder.Bodies(), std::vector<std::string>(expected.begin(), expected.begin() + 3));

  AddToPool(pool, *transfers[3]);
  notifier.OnOperationsChanged(pool);
  ASSERT_TRUE(notifier.WaitUntilIdle(20000));
  // A change posts the whole pool again, not just what was added: 3 bodies from the first event
  // and 4 from the second make 7, in pool order each time.
  std::vector<std::string> both(expected.begin(), expected.begin() + 3);
  both.insert(both.end(), expected.begin(), expected.end());
  EXPECT_EQ(recorder.Bodies(), both);
  for (const THTTPRecorder::TRequest& request : recorder.Requests()) {
    EXPECT_EQ(request.requestLine, "POST /notify HTTP/1.1");
    EXPECT_EQ(request.contentType, "application/json");
  }
}

TEST_F(NewOperationsNotifierTest, FailedAndRedirectedPostsGoOnWithTheNext) {
  struct TCase {
    const char* reply;
  } cases[] = {
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n"},
      {"garbage\r\n\r\n"},
  };
  TDNOperationsComp pool;
  const auto first = Transfer(15, 20, 1, 0);
  const auto second = Transfer(16, 20, 2, 0);
  AddToPool(pool, *first);
  AddToPool(pool, *second);
  for (const TCase& c : cases) {
    // Declared before the notifier, so it is destroyed after it and still listens while the
    // notifier shuts down. A new recorder also starts its count at 0 for each reply.
    THTTPRecorder recorder(c.reply);
    SetAddress(recorder.Url("/n"));
    TNewOperationsNotifier notifier(Ini());
    notifier.OnOperationsChanged(pool);
    ASSERT_TRUE(notifier.WaitUntilIdle(30000));
    // One request per notice: a redirect is never followed.
    ASSERT_EQ(recorder.Count(), 2u) << c.reply;
    EXPECT_EQ(recorder.Requests()[1].requestLine, "POST /n HTTP/1.1");
  }
  // Nobody listening: both posts fail at once and the round still ends.
  SetAddress("http://127.0.0.1:1/n");
  TNewOperationsNotifier notifier(Ini());
  notifier.OnOperationsChanged(pool);
  EXPECT_TRUE(notifier.WaitUntilIdle(30000));
}

TEST_F(NewOperationsNotifierTest, OnlyTheNewestWaitingPoolIsPosted) {
  THTTPRecorder recorder;
  SetAddress(recorder.Url("/n"));
  const auto a = Transfer(15, 20, 1, 0);
  const auto b = Transfer(16, 20, 2, 0);
  const auto c = Transfer(17, 20, 3, 0);
  TNewOperationsNotifier notifier(Ini());
  // Held before the first event, so the reply to the first post cannot slip out and end that round
  // early.
  recorder.Hold();
  notifier.OnOperationsChanged({TNewOperationNotice::Of(*a)});
  // Once the recorder has the request, the round of a is running and no longer waiting. Without
  // this wait, b or c could replace a and the expected bodies would differ.
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 1; }));
  // The first round waits on the network, on the notifier's thread; these calls return at once.
  notifier.OnOperationsChanged({TNewOperationNotice::Of(*b)});
  notifier.OnOperationsChanged({TNewOperationNotice::Of(*c)});
  // Replaced rounds are counted as queued too: three events give 3, although only two are posted.
  EXPECT_EQ(notifier.RoundsQueued(), 3u);
  recorder.Release();
  ASSERT_TRUE(notifier.WaitUntilIdle(20000));
  EXPECT_EQ(recorder.Bodies(),
            (std::vector<std::string>{NewOperationNoticeJSON(TNewOperationNotice::Of(*a)),
                                      NewOperationNoticeJSON(TNewOperationNotice::Of(*c))}));
  // The round of b was replaced by c without a post, yet it counts as ended, so the two counters
  // meet again.
  EXPECT_EQ(notifier.RoundsEnded(), 3u);
}

// One notifier lives through all the steps, so an address remembered from an earlier event would
// show as a wrong path, or as a fourth request after the file is removed.
TEST_F(NewOperationsNotifierTest, TheFileIsReadAtEveryEvent) {
  THTTPRecorder recorder;
  const auto transfer = Transfer(15, 20, 1, 0);
  TNewOperationsNotifier notifier(Ini());
  struct TStep {
    const char* path;  // nullptr: the file is removed
    const char* expectedLine;
  } steps[] = {
      {"/first", "POST /first HTTP/1.1"},
      {"/second", "POST /second HTTP/1.1"},
      {nullptr, nullptr},
      {"/third", "POST /third HTTP/1.1"},
  };
  std::vector<std::string> expected;
  for (const TStep& step : steps) {
    if (step.path != nullptr) {
      SetAddress(recorder.Url(step.path));
      expected.push_back(step.expectedLine);
    } else {
      std::remove(Ini().c_str());
    }
    notifier.OnOperationsChanged({TNewOperationNotice::Of(*transfer)});
    // Waiting after each step keeps a step from replacing the one before it in the queue.
    ASSERT_TRUE(notifier.WaitUntilIdle(20000));
  }
  std::vector<std::string> lines;
  for (const THTTPRecorder::TRequest& request : recorder.Requests())
    lines.push_back(request.requestLine);
  EXPECT_EQ(lines, expected);
}

TEST_F(NewOperationsNotifierTest, TheServersHandlerPostsWhetherActiveOrNot) {
  THTTPRecorder recorder;
  SetAddress(recorder.Url("/rpc"));
  TDNOperationsComp pool;
  const auto transfer = Transfer(15, 20, 15000, 1);
  AddToPool(pool, *transfer);
  // The server is not started here. PostNewOperations needs only the ini file name, and the
  // notices go out while Active is false.
  TRPCServer server;
  server.SetIniFileName(Ini());
  EXPECT_EQ(server.IniFileName(), Ini());
  EXPECT_FALSE(server.Active());
  server.PostNewOperations(pool);
  ASSERT_TRUE(server.Notifier().WaitUntilIdle(20000));
  EXPECT_EQ(recorder.Bodies(),
            (std::vector<std::string>{Expected("15-12", 20, "1.5000", "0.0001", *transfer, "")}));
}

}  // namespace

/*
 * Checks how a pool's JSON messages become mining work and how solutions are written back. The
 * first tests call the job reader alone, on parsed messages and on pairs of targets. The later
 * ones connect a real client to a plain loopback socket that plays the pool, and take messages one
 * at a time on the test's own thread, so no miner thread is involved. One sample job, kept both as
 * JSON and as the text of the work it should give, is shared by both groups.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UTavrokProtocol.h"
#include "net/LoopbackSupport.h"
#include "rpc/UPoolMinerClient.h"
#include "support/TestSupport.h"

namespace {

// Every field of a work record, so that a failure names what differs.
std::string WorkText(const TMinerValuesForWork& work) {
  // With every number at ten digits and the target at eight, the text is 72 characters long, so it
  // fits with its closing zero.
  char numbers[96];
  std::snprintf(numbers, sizeof(numbers), "block=%u version=%u target=%08X timestamp=%u",
                work.block, work.version, work.target, work.timestamp);
  return std::string(numbers) + " part1=" + HexOf(work.part1) +
         " payload=" + HexOf(work.payload_start) + " part3=" + HexOf(work.part3) +
         " target_pow=" + HexOf(work.target_pow);
}

// The caller owns the result, which is not null: text that is no JSON object is recorded as a
// failure and replaced by an empty object, so the test can go on.
std::unique_ptr<TDNJSONObject> ParseObject(const std::string& text) {
  auto parsed = TDNJSONData::ParseBytes(text);
  auto* object = dynamic_cast<TDNJSONObject*>(parsed.get());
  EXPECT_NE(object, nullptr) << text;
  if (object == nullptr) return std::make_unique<TDNJSONObject>();
  // Released only after the cast has succeeded. Until then parsed still owns the data and frees it
  // on the early return.
  parsed.release();
  return std::unique_ptr<TDNJSONObject>(object);
}

const std::string kPow(64, 'F');
// The hex digits are in mixed case on purpose, and 419430400 is 0x19000000 written in decimal, as
// the field is a JSON number.
const std::string kJob = R"({"block":12,"version":2,"part1":"0a0B","payload_start":"6869",)"
                         R"("part3":"C0DE","target":419430400,"target_pow":")" +
                         std::string("00000000") + std::string(56, 'F') +
                         R"(","timestamp":1700000000})";
// The same job after reading. HexOf writes capitals, so "0a0B" appears as 0A0B.
const char kJobWork[] =
    "block=12 version=2 target=19000000 timestamp=1700000000 part1=0A0B payload=6869 "
    "part3=C0DE target_pow=00000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

// An answer carries no method, so the reader is told which request it answers. The job is the
// object itself or the first element of a list: "[5,{}]" has no job although an object follows.
// The reader does not judge the method, so "status" with "[{}]" yields a job of zeros. The version
// keeps 16 bits: 65537 becomes 1.
TEST(TPoolMinerJobReader, FindsTheJobInNotificationsAndAnswers) {
  struct Case {
    std::string message;
    std::string answered;
    std::string method;
    bool hasJob;
    std::string item;
    std::string work;  // when hasJob
  };
  const Case cases[] = {
      {R"({"id":null,"method":"miner-notify","params":[)" + kJob + "]}", "", "miner-notify", true,
       "[" + kJob + "]", kJobWork},
      {R"({"result":)" + kJob + R"(,"error":null,"id":2})", "miner-notify", "miner-notify", true,
       kJob, kJobWork},
      {R"({"id":3,"method":"miner-notify","params":)" + kJob + "}", "", "miner-notify", true, kJob,
       kJobWork},
      {R"({"id":3,"method":"miner-notify","params":[]})", "", "miner-notify", false, "[]", ""},
      {R"({"id":3,"method":"miner-notify","params":[5,{}]})", "", "miner-notify", false, "[5,{}]",
       ""},
      {R"({"id":3,"method":"miner-notify"})", "", "miner-notify", false, "", ""},
      {R"({"method":"status","params":[{}]})", "", "status", true, "[{}]",
       "block=0 version=0 target=00000000 timestamp=0 part1= payload= part3= target_pow="},
      // Hard compact targets lie above 2^31; bad hex and texts in number fields give empty or 0.
      {R"({"method":"miner-notify","params":[{"block":"x","version":65537,"part1":"0G",)"
       R"("payload_start":"abc","part3":null,"target":3892314111,"target_pow":7,)"
       R"("timestamp":-1}]})",
       "", "miner-notify", true, "",
       "block=0 version=1 target=E7FFFFFF timestamp=4294967295 part1= payload= part3= "
       "target_pow="},
  };
  for (const Case& c : cases) {
    auto message = ParseObject(c.message);
    // Taken before reading, so the last check of the loop can show that Read left the message as
    // it was.
    const std::string before = message->ToCompactJSON();
    TPoolMinerJobMessage read;
    TPoolMinerJobReader::Read(*message, c.answered, read);
    EXPECT_EQ(read.method, c.method) << c.message;
    EXPECT_EQ(read.isAnswer, !c.answered.empty()) << c.message;
    EXPECT_EQ(read.hasJob, c.hasJob) << c.message;
    // An empty item means "not compared", as in the case without params and the one with bad
    // fields.
    if (!c.item.empty()) {
      EXPECT_EQ(read.itemText, c.item) << c.message;
    }
    if (c.hasJob) {
      EXPECT_EQ(WorkText(read.job), c.work) << c.message;
    }
    EXPECT_EQ(message->ToCompactJSON(), before) << "the message was changed";
  }
}

// A target_pow of 32 bytes is kept, and one of another length is computed from the compact target.
// A compact target below 0x19000000 is lifted to it first: 0x01000000 with 33 bytes ends as
// 0x19000000 and its expansion. When target is 0 and the length is wrong too, nothing is left to
// compute from and both stay untouched.
TEST(TPoolMinerJobReader, ReconcilesTheTwoTargets) {
  TScopedNetworkProfile production(TNetworkProfile::Production());
  const TRawBytes easiest = TTavrokProtocol::TargetFromCompact(0x19000000);
  const TRawBytes harder = TTavrokProtocol::TargetFromCompact(0x1A800000);
  // 32 leading zero bits, which is neither of the two expansions above, yet 32 bytes long and so
  // usable by itself.
  const TRawBytes received = BytesOfHex("00000000" + std::string(56, 'F'));
  struct Case {
    const char* name;
    uint32_t target;
    TRawBytes targetPow;
    TMinerTargetCheck check;
    uint32_t targetAfter;
    TRawBytes targetPowAfter;
  };
  const Case cases[] = {
      {"agreeing", 0x1A800000, harder, TMinerTargetCheck::tcGood, 0x1A800000, harder},
      {"below the minimum", 0x10000000, received, TMinerTargetCheck::tcGood, 0x19000000, received},
      {"disagreeing", 0x1A800000, received, TMinerTargetCheck::tcMended, 0x1A800000, received},
      {"no target_pow", 0x1A800000, "", TMinerTargetCheck::tcMended, 0x1A800000, harder},
      {"31 bytes", 0x1A800000, harder.substr(1), TMinerTargetCheck::tcMended, 0x1A800000, harder},
      {"33 bytes, low target", 0x01000000, harder + "x", TMinerTargetCheck::tcMended, 0x19000000,
       easiest},
      {"neither", 0, received.substr(2), TMinerTargetCheck::tcUnusable, 0, received.substr(2)},
  };
  for (const Case& c : cases) {
    TMinerValuesForWork work;
    work.target = c.target;
    work.target_pow = c.targetPow;
    EXPECT_EQ(TPoolMinerJobReader::ReconcileTargets(work), c.check) << c.name;
    EXPECT_EQ(work.target, c.targetAfter) << c.name;
    // Compared as hex so that a failure prints readable text instead of raw bytes.
    EXPECT_EQ(HexOf(work.target_pow), HexOf(c.targetPowAfter)) << c.name;
  }
}

// A pool-miner client connected to a raw loopback peer that plays the pool.
class TPoolMinerLink : public testing::Test {
 protected:
  void SetUp() override {
    client_ = std::make_shared<TPoolMinerClient>();
    client_->SetRemoteHost("127.0.0.1");
    client_->SetRemotePort(listener_.Port());
    // Set before connecting, so a change that follows the connection at once is counted as well.
    client_->SetOnMinerValuesChanged([this](TPoolMinerClient&) { ++changes_; });
    ASSERT_TRUE(client_->Connect());
    // Connect can finish before Accept is called because the system completes the handshake for a
    // listening socket. That lets one thread play both sides.
    peer_ = listener_.Accept();
    ASSERT_NE(peer_, nullptr);
  }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(peer_->SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
  }
  // Reads byte by byte, so that bytes after the line stay in the socket for the next call. If
  // nothing more comes, the part read so far is returned in a text that matches no expected line.
  std::string PeerReadsLine() {
    std::string line;
    // The size is tested first: with fewer than two bytes, size() - 2 would wrap round to a huge
    // position and compare would throw.
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
      const std::string byte = ReadExactly(*peer_, 1);
      if (byte.empty()) return "(nothing: " + line + ")";
      line += byte;
    }
    return line.substr(0, line.size() - 2);
  }
  // Takes the next message and hands it to the client, as the pool-miner thread does.
  bool ProcessNext() {
    TDNJSONObject message;
    std::string method;
    // False means no message came in time. Otherwise both the message and the method filled in
    // here are needed for the next call.
    if (!client_->ProcessBuffer(nullptr, 5000, false, method, message)) return false;
    client_->ProcessReceivedJSON(message, method);
    return true;
  }

  TLoopbackListener listener_;
  std::shared_ptr<TPoolMinerClient> client_;
  std::unique_ptr<TTCPBlockSocket> peer_;
  std::atomic<int> changes_{0};
};

TEST_F(TPoolMinerLink, ANotifyRequestIsAnsweredWithItsJobAndBecomesTheWork) {
  TScopedNetworkProfile production(TNetworkProfile::Production());
  TCollectingLog log;
  // target 0x19000000 expands to 25 zero bits, not the 32 of this target_pow.
  PeerSends(R"({"id":9,"method":"miner-notify","params":[)" + kJob + "]}\r\n");
  ASSERT_TRUE(ProcessNext());
  // The result is the job object itself, without the list around it, under the id of the request.
  EXPECT_EQ(PeerReadsLine(), R"({"result":)" + kJob + R"(,"error":null,"id":9})");
  EXPECT_EQ(WorkText(client_->MinerValuesForWork()), kJobWork);
  // The disagreement is logged as an error, yet the job is taken over and the change is reported
  // once.
  EXPECT_EQ(changes_.load(), 1);
  EXPECT_EQ(
      LogTextsWith(log, TLogType::lterror, "Received bad values for target and target_pow!").size(),
      1u);

  // Without a job object the previous work stays and nothing fires.
  PeerSends("{\"id\":null,\"method\":\"miner-notify\",\"params\":[]}\r\n");
  // The message still counts as processed; it only brings no work.
  ASSERT_TRUE(ProcessNext());
  EXPECT_EQ(WorkText(client_->MinerValuesForWork()), kJobWork);
  EXPECT_EQ(changes_.load(), 1);
  EXPECT_EQ(
      LogTextsWith(log, TLogType::lterror, "method miner-notify without JSON object []").size(),
      1u);
  // Nor does a job whose targets are both unusable.
  PeerSends(R"({"id":null,"method":"miner-notify","params":[{"block":13,"part1":"01"}]})"
            "\r\n");
  ASSERT_TRUE(ProcessNext());
  // Still block 12: the rejected job with block 13 has not replaced any single field.
  EXPECT_EQ(WorkText(client_->MinerValuesForWork()), kJobWork);
  EXPECT_EQ(changes_.load(), 1);
}

// A nonce from 2^31 upwards is written as nonce - 2^32: 0x80000001 = 2147483649 becomes
// -2147483647.
TEST_F(TPoolMinerLink, SolutionsCarryTheNonceAsASigned32BitNumber) {
  struct Case {
    uint32_t nonce;
    const char* written;
  };
  const Case cases[] = {
      {5, "5"},
      {0x7FFFFFFF, "2147483647"},
      {0x80000001, "-2147483647"},
      {0xFFFFFFFF, "-1"},
  };
  // The first submission on this connection is expected to have id 2, and each later one the next
  // number.
  int id = 2;
  for (const Case& c : cases) {
    // The work passed is empty. The line is built from the other three arguments, with "ab-"
    // written as the hex digits 61622D.
    client_->SubmitSolution(TMinerValuesForWork{}, "ab-", 1700000001, c.nonce);
    const std::string line = PeerReadsLine();
    EXPECT_EQ(line, "{\"id\":" + std::to_string(id++) +
                        R"(,"method":"miner-submit","params":[{"payload":"61622D",)"
                        R"("timestamp":1700000001,"nonce":)" +
                        c.written + "}]}");
    // The pool reads the nonce as a 64-bit number and keeps its low 32 bits.
    auto parsed = ParseObject(line);
    const int64_t sent = parsed->ArrayByName("params").ObjectAt(0).AsInt64("nonce", 0);
    // The conversion to uint32_t works modulo 2^32, so -1 comes back as 0xFFFFFFFF.
    EXPECT_EQ(static_cast<uint32_t>(sent), c.nonce) << c.written;
  }
}

}  // namespace

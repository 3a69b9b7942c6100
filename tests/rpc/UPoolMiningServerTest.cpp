/*
 * Tests a pool-mining server from both of its sides: raw loopback sockets play the miners, and an
 * in-memory chain with a settable network time plays the node. A job travels from the server to a
 * miner as a JSON line, the test recomputes or searches its proof of work from the job's texts
 * alone, and the submitted line comes back as an answer and, when accepted, as a block in the
 * chain. Each fixture test starts with a chain holding the genesis block and an active server.
 * Time moves only when a test moves it, through the server's clock and the node's network time,
 * which are two separate values. The test node sends no notice of a new block, so a test that
 * wants the next job calls the server's notice method itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UNonceSearch.h"
#include "core/UTavrokProtocol.h"
#include "core/UTime.h"
#include "net/UBlockSocket.h"
#include "rpc/UPoolMinerThreads.h"
#include "rpc/UPoolMiningServer.h"
#include "support/TestSupport.h"

namespace {

// Two keys are kept for the whole run: "0A" selects the first and every other text the second. The
// second is loaded only once, so the first text other than "0A" decides its value and a third text
// would get that same key back. Callers therefore keep to "0A" and "0B".
const TECPrivateKey& MinerKey(const char* hexa) {
  static TECPrivateKey a, b;
  TECPrivateKey& key = std::string(hexa) == "0A" ? a : b;
  if (!key.HasKey()) key.LoadFromHexa(TECPrivateKey::kDefaultCurve, hexa);
  return key;
}

std::string Hex(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

// Polls about every 2 ms and checks the condition before the clock, so it is evaluated at least
// once even with a limit of 0. The condition runs many times and on the caller's thread, so it has
// to tolerate repetition.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A chain on the easy test network with its genesis block, a pending block over it, a network
// time the test sets, and blocks offered by the server added to the chain directly.
class TTestNode : public TPoolMiningNodeLink {
 public:
  // The order matters: the operation types and the memory storage are set up before the genesis
  // block is adopted, and the pending block is made only after that, over a bank that already has
  // its first block. A failure throws, because a constructor cannot use the ASSERT macros.
  TTestNode() {
    RegisterOperationTypes();
    chaintest::MemoryStorageOf(bank_);
    std::string errors;
    if (!bank_.AdoptGenesisBlock(errors)) throw std::runtime_error(errors);
    pending_ = std::make_unique<TDNOperationsComp>(&bank_);
    // Taking the later of the present time and the genesis timestamp plus one keeps the network
    // time past the last block, even on a machine whose clock is behind.
    adjustedTime.store(std::max(UnivDateTimeToUnix(), bank_.LastOperationBlock().timestamp + 1));
  }
  // The pending block was built with a pointer to bank_, so it goes first. The member order, with
  // bank_ declared before pending_, gives the same sequence.
  ~TTestNode() override { pending_.reset(); }

  TDNBank& Bank() override { return bank_; }
  TDNOperationsComp& PendingOperations() override { return *pending_; }
  uint32_t NetworkAdjustedTime() override { return adjustedTime.load(); }
  // The bank gets the network time plus 15 seconds as its time argument, and the test that submits
  // a timestamp 3600 seconds ahead counts on a refusal here. Neither the pending block nor the
  // server is told of the new block: tests do that with Clear(true) and OnNodeBlocksChanged().
  bool AddNewBlockChain(TDNOperationsComp& block, std::string& errors) override {
    TBlockAccount added;
    const bool accepted = bank_.AddNewBlock(block, adjustedTime.load() + 15, added, errors);
    if (accepted) ++blocksAdded;
    return accepted;
  }

  std::atomic<uint32_t> adjustedTime{0};
  std::atomic<int> blocksAdded{0};

 private:
  TDNBank bank_;
  std::unique_ptr<TDNOperationsComp> pending_;
};

// A miner written from the line protocol: one raw loopback socket, lines out, lines in.
class TLineMiner {
 public:
  // EXPECT is used since ASSERT returns from the function and does not compile in a constructor. A
  // failed connection thus shows up as a test failure here and again as missing messages later.
  explicit TLineMiner(uint16_t port) {
    EXPECT_TRUE(socket_.CreateSocket());
    EXPECT_TRUE(socket_.Connect("127.0.0.1", port)) << socket_.LastErrorDesc();
  }
  void Send(const std::string& line) {
    const std::string bytes = line + "\n";
    socket_.SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // The next line as received (without the LF), or "(none)" after waitMs.
  std::string NextRawLine(uint32_t waitMs = 10000) {
    // One read may bring half a line or several lines, so received_ keeps the remainder between
    // calls. The buffer is searched before the deadline is checked, so a line that has already
    // been read is returned even when the wait is over.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const size_t lf = received_.find('\n');
      if (lf != std::string::npos) {
        std::string line = received_.substr(0, lf);
        received_.erase(0, lf + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > end) return "(none)";
      // Waiting in slices of 20 ms brings the loop back to the deadline check when the server
      // stays silent.
      if (!socket_.CanRead(20)) continue;
      char chunk[4096];
      const int64_t read = socket_.RecvBuffer(chunk, sizeof chunk);
      // A closed or failed connection gives the same "(none)" as a timeout, so a caller cannot
      // tell them apart by the text.
      if (read <= 0) return "(none)";
      received_.append(chunk, static_cast<size_t>(read));
    }
  }
  // The next message as an object (leading zero bytes and CR dropped).
  std::unique_ptr<TDNJSONObject> NextMessage(uint32_t waitMs = 10000) {
    // An answer ends with CR, LF and a zero byte. Splitting at the LF leaves the CR at the end of
    // this line and the zero byte at the front of the next one, which is why both ends are trimmed
    // before parsing.
    std::string line = NextRawLine(waitMs);
    while (!line.empty() && (line.front() == '\0')) line.erase(0, 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::unique_ptr<TDNJSONData> data = TDNJSONData::ParseText(line);
    auto* object = dynamic_cast<TDNJSONObject*>(data.get());
    if (object == nullptr) return nullptr;
    // Ownership moves only after the cast has succeeded. A parsed value of another kind stays with
    // data and is freed on the null return above.
    data.release();
    return std::unique_ptr<TDNJSONObject>(object);
  }
  // The params object of the next notification (skipping nothing: it must be one).
  std::unique_ptr<TDNJSONObject> NextJob() {
    // The message is consumed even when it is not a notification, so a null result also means that
    // one answer has been taken off the stream.
    auto message = NextMessage();
    if (!message || message->AsString("method", "") != "miner-notify") return nullptr;
    // The params object belongs to message, which is destroyed on return, so the caller gets an
    // object of its own.
    auto job = std::make_unique<TDNJSONObject>();
    job->Assign(message->ArrayByName("params").ObjectAt(0));
    return job;
  }

 private:
  TTCPBlockSocket socket_;
  std::string received_;
};

// The nonce is a signed 64-bit value so that tests can send either form of an unsigned 32-bit
// nonce: 4294967295 may go out as itself or as -1. The payload text is inserted unchecked, which
// lets a test send something that is not hexadecimal.
std::string SubmitLine(int id, const std::string& payloadHex, uint32_t timestamp, int64_t nonce) {
  return "{\"id\":" + std::to_string(id) +
         ",\"method\":\"miner-submit\",\"params\":[{\"payload\":\"" + payloadHex +
         "\",\"timestamp\":" + std::to_string(timestamp) + ",\"nonce\":" + std::to_string(nonce) +
         "}]}";
}

// The pieces a miner needs to rebuild the hashed message. The payload that is finally hashed
// replaces payloadStart between part1 and part3 and must begin with it; the timestamp is the
// lowest one the tests submit with success.
struct TJob {
  TRawBytes part1, payloadStart, part3, targetPow;
  uint32_t block = 0, timestamp = 0;
};

TJob ReadJob(TDNJSONObject& object) {
  TJob job;
  job.block = object.AsCardinal("block", 0);
  job.part1 = TCrypto::HexaToRaw(object.AsString("part1", ""));
  job.payloadStart = TCrypto::HexaToRaw(object.AsString("payload_start", ""));
  job.part3 = TCrypto::HexaToRaw(object.AsString("part3", ""));
  job.targetPow = TCrypto::HexaToRaw(object.AsString("target_pow", ""));
  job.timestamp = object.AsCardinal("timestamp", 0);
  return job;
}

// The proof of work as a miner computes it, from the job's texts alone.
TRawBytes PowOf(const TJob& job, const TRawBytes& payload, uint32_t timestamp, uint32_t nonce) {
  TRawBytes message = job.part1 + payload + job.part3;
  // Timestamp and nonce follow the three parts as four bytes each, lowest byte first: a nonce of
  // 258 (0x0102) is appended as 02 01 00 00.
  for (uint32_t v : {timestamp, nonce})
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return TCrypto::DoubleSha256(message);
}

// A nonce meeting the job's target, searched on every processor.
uint32_t Solve(const TJob& job, const TRawBytes& payload, uint32_t timestamp) {
  // The timestamp is passed apart from the job, so a test can solve the same parts for an older or
  // a future time. The payload is the full one, not only what the miner appends.
  TNonceSearch search(job.part1, payload, job.part3, timestamp, job.targetPow);
  TNonceSearchResult result;
  std::string error;
  EXPECT_TRUE(search.Run(result, error)) << error;
  return result.nonce;
}

// Counts up from 0 to the first nonce whose hash is above the target. A hash equal to the target
// still counts as a solution, hence the strict comparison in the loop.
uint32_t FailingNonce(const TJob& job, const TRawBytes& payload, uint32_t timestamp) {
  for (uint32_t nonce = 0;; ++nonce)
    if (PowOf(job, payload, timestamp, nonce) > job.targetPow) return nonce;
}

// Gives every test its own chain, server and log. Since server_ is declared last, the profile,
// log, node and clock exist before the constructor body creates it, and the destructor drops it
// while they are all still there; the clock callback reads clock_ through this and depends on
// that.
class PoolMiningServerTest : public testing::Test {
 protected:
  PoolMiningServerTest() {
    server_ = std::make_unique<TPoolMiningServer>(node_);
    server_->SetBindAddress("127.0.0.1");
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // is known only after SetActive(true) and is read through BoundPort().
    server_->SetPort(0);
    server_->SetClock([this] { return clock_.load(); });
    server_->SetKeyAndPayload(MinerKey("0A").GetPublicKey(), TRawBytes("abc"));
    server_->SetActive(true);
  }
  ~PoolMiningServerTest() override { server_.reset(); }

  std::unique_ptr<TLineMiner> Connect() {
    auto miner = std::make_unique<TLineMiner>(server_->BoundPort());
    const int32_t before = server_->ClientsCount();
    EXPECT_TRUE(WaitFor([&] { return server_->ClientsCount() > before; }));
    return miner;
  }
  // The clock counts in days, so 31 seconds add 31/86400, about 0.00036. The network time in node_
  // does not move with it.
  void AdvanceSeconds(double seconds) { clock_.store(clock_.load() + seconds / 86400); }
  size_t Jobs() { return server_->JobHeaders().size(); }
  std::vector<std::string> LogTextsContaining(const std::string& fragment) const {
    std::vector<std::string> texts;
    for (const auto& entry : log_.Entries())
      if (entry.text.find(fragment) != std::string::npos) texts.push_back(entry.text);
    return texts;
  }

  // Declared first so that the test network is in force before node_ builds its chain and stays so
  // until the other members are gone.
  TScopedNetworkProfile profile_{TNetworkProfile::Test()};
  TCollectingLog log_;
  std::shared_ptr<TTestNode> node_ = std::make_shared<TTestNode>();
  std::atomic<TDateTime> clock_{45000.0};
  std::unique_ptr<TPoolMiningServer> server_;
};

TEST_F(PoolMiningServerTest, NoJobIsBuiltWithoutAMinerAndTheFirstGoesOutAsANotification) {
  server_->CaptureJobForMiners();
  EXPECT_EQ(Jobs(), 0u);
  EXPECT_TRUE(LogTextsContaining("New miner operations:").empty());

  auto miner = Connect();
  auto message = miner->NextMessage();
  ASSERT_TRUE(message);
  const std::string expectedStart = "{\"id\":null,\"method\":\"miner-notify\",\"params\":[{";
  EXPECT_EQ(message->ToCompactJSON().substr(0, expectedStart.size()), expectedStart);
  TDNJSONObject& job = message->ArrayByName("params").ObjectAt(0);
  // The names are compared as an ordered list, so a member that is added, missing or moved fails
  // the test.
  std::vector<std::string> names;
  for (int i = 0; i < job.Count(); ++i) names.push_back(job.Member(i).Name());
  EXPECT_EQ(names, (std::vector<std::string>{"block", "version", "part1", "payload_start", "part3",
                                             "target", "target_pow", "timestamp"}));
  EXPECT_EQ(job.AsCardinal("block", 0), 1u);
  // 616263 is "abc" in hexadecimal, the payload set in the fixture.
  EXPECT_EQ(job.AsString("payload_start", ""), "616263");
  const uint32_t target = job.AsCardinal("target", 0);
  EXPECT_EQ(job.AsString("target_pow", ""), Hex(TTavrokProtocol::TargetFromCompact(target)));
  EXPECT_EQ(job.AsCardinal("timestamp", 0), node_->adjustedTime.load());
  EXPECT_EQ(Jobs(), 1u);
}

TEST_F(PoolMiningServerTest, TheMethodTable) {
  auto miner = Connect();
  ASSERT_TRUE(miner->NextJob());

  // An unknown method with an id: the error answer, CR LF and a zero byte.
  miner->Send("{\"id\":3,\"method\":\"mine-more\"}");
  // Read as a raw line to pin the exact bytes, member order included. The CR is still there
  // because only the LF is cut off.
  EXPECT_EQ(miner->NextRawLine(),
            "{\"result\":null,\"error\":\"method not found: mine-more\",\"id\":3}\r");
  // Without an id: nothing; a submit whose params is an object: nothing, and a log line. The
  // status asked next is the next message.
  miner->Send("{\"method\":\"mine-more\"}");
  miner->Send("{\"id\":4,\"method\":\"miner-submit\",\"params\":{\"payload\":\"616263\"}}");
  miner->Send("{\"method\":\"status\"}");
  auto status = miner->NextMessage();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->IsNull("id"));
  TDNJSONObject& result = status->ObjectByName("result");
  const TOperationBlock last = node_->Bank().LastOperationBlock();
  // The default of 99 separates a missing member from the real answer, 0, which is the number of
  // the genesis block.
  EXPECT_EQ(result.AsCardinal("block", 99), 0u);
  EXPECT_EQ(result.AsString("pow", ""), Hex(last.proof_of_work));
  EXPECT_EQ(result.AsString("account_key", ""),
            Hex(TAccountComp::AccountKeyToRawString(last.account_key)));
  EXPECT_EQ(result.AsString("operations_hash", ""), Hex(last.operations_hash));
  EXPECT_EQ(LogTextsContaining("Invalid params array of method miner-submit").size(), 1u);

  // A notify request is answered with the newest job and its id.
  miner->Send("{\"id\":5,\"method\":\"miner-notify\"}");
  auto answer = miner->NextMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->AsInteger("id", 0), 5);
  EXPECT_EQ(answer->ObjectByName("result").AsString("payload_start", ""), "616263");

  struct TCase {
    std::string payloadHex;
    uint32_t timestamp;
    std::string error;
  };
  // One second before the job's timestamp, so no cached job can fit. The last case, whose payload
  // is acceptable, thus ends in the "no valid job" answer without any nonce having to be searched.
  const uint32_t early = node_->adjustedTime.load() - 1;
  // The first three payloads fail the prefix check: "abd" differs in its last letter, "AB" is in
  // the wrong case and too short, and "zz" is no hexadecimal and is reported as it was sent.
  // "abcd" passes the check and reaches the job lookup.
  const std::vector<TCase> cases = {
      {"616264", early, "Invalid payload (abd). Need start with: abc"},
      {"4142", early, "Invalid payload (AB). Need start with: abc"},
      {"zz", early, "Invalid payload (zz). Need start with: abc"},
      {"61626364", early,
       "Error: No valid job found with these values! (Perhaps prior block job or old job) "
       "payload:abcd timestamp:" +
           std::to_string(early) + " nonce:4294967295"},
  };
  int id = 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.payloadHex);
    // The nonce goes out as -1 and the expected text shows it as 4294967295, so this also covers
    // the reading of negative nonces as unsigned.
    miner->Send(SubmitLine(id, c.payloadHex, c.timestamp, -1));
    auto reply = miner->NextMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->AsString("error", ""), c.error);
    EXPECT_EQ(reply->AsInteger("id", 0), id);
    ++id;
  }
}

TEST_F(PoolMiningServerTest, TheJobCacheFollowsTheTimeRulesAndKeepsTheTenNewest) {
  auto miner = Connect();
  ASSERT_TRUE(miner->NextJob());
  ASSERT_EQ(Jobs(), 1u);

  struct TStep {
    const char* what;
    double seconds;
    bool changeOperations;
    size_t jobs;
  };
  // The seconds add up from step to step. With an unchanged pool the job is 29.5 s old and kept,
  // then 30.5 s old and a second is cut; from there a changed pool gives 9.5 s and no job, then
  // 10.5 s and a third. The limits thus lie near 30 and 10 seconds.
  const std::vector<TStep> steps = {
      {"unchanged pool, 29.5 s", 29.5, false, 1},
      {"unchanged pool, 30.5 s", 1, false, 2},
      {"changed pool, 9.5 s", 9.5, true, 2},
      {"changed pool, 10.5 s", 1, true, 3},
  };
  uint32_t pendingSender = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.changeOperations) {
      // Each change uses a new sender, 0 and then 1, so the second operation does not depend on
      // the first.
      TOpTransaction op(pendingSender++, 1, 9, MinerKey("0B"), 1, 0, TRawBytes());
      std::string errors;
      ASSERT_TRUE(node_->PendingOperations().AddOperation(false, op, errors)) << errors;
    }
    AdvanceSeconds(step.seconds);
    server_->CaptureJobForMiners();
    EXPECT_EQ(Jobs(), step.jobs);
  }
  // Reads away the jobs sent during the steps, until 200 ms pass in silence. Otherwise the loop
  // below would compare an old job with its first expected timestamp.
  while (miner->NextRawLine(200) != "(none)") {
  }

  // Twelve more captures, each with a later network time: the ten newest stay, each sent.
  node_->PendingOperations().Clear(true);
  const uint32_t t0 = node_->adjustedTime.load();
  for (uint32_t i = 1; i <= 12; ++i) {
    node_->adjustedTime.store(t0 + i);
    // 31 seconds is past the longer of the two limits, so every round cuts a job whether or not
    // the pool counts as changed.
    AdvanceSeconds(31);
    server_->CaptureJobForMiners();
    auto job = miner->NextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->AsCardinal("timestamp", 0), t0 + i);
  }
  // Three jobs from the steps and twelve from the loop make fifteen. Keeping ten drops the first
  // three and those of t0 + 1 and t0 + 2, which leaves t0 + 3 as the oldest at the front.
  const std::vector<TOperationBlock> headers = server_->JobHeaders();
  ASSERT_EQ(headers.size(), 10u);
  EXPECT_EQ(headers.front().timestamp, t0 + 3);
  EXPECT_EQ(headers.back().timestamp, t0 + 12);

  // The job cut at t0 + 2 is gone: its solution finds no job. The oldest kept one takes its own.
  miner->Send("{\"id\":7,\"method\":\"miner-notify\"}");
  auto answer = miner->NextMessage();
  ASSERT_TRUE(answer);
  // The newest job's parts serve for both searches below, since the kept jobs were cut over the
  // same block with an empty pool and the timestamp is hashed after the parts, not inside them.
  const TJob job = ReadJob(answer->ObjectByName("result"));
  const TRawBytes payload("abc-old");
  const uint32_t dropped = Solve(job, payload, t0 + 2);
  miner->Send(SubmitLine(8, Hex(payload), t0 + 2, dropped));
  auto refused = miner->NextMessage();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->AsString("error", ""),
            "Error: No valid job found with these values! (Perhaps prior block job or old job) "
            "payload:abc-old timestamp:" +
                std::to_string(t0 + 2) + " nonce:" + std::to_string(dropped));
  // A job fits a submitted timestamp that is not before its own. t0 + 2 is before all ten, while
  // t0 + 3 fits the oldest alone, which is why the log names job 1 of 10.
  const uint32_t kept = Solve(job, payload, t0 + 3);
  miner->Send(SubmitLine(9, Hex(payload), t0 + 3, kept));
  auto accepted = miner->NextMessage();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->IsNull("error")) << accepted->ToCompactJSON();
  EXPECT_EQ(LogTextsContaining("Miner job 1/10 - Found a solution for block 1").size(), 1u);
}

TEST_F(PoolMiningServerTest, ASolvedJobBecomesTheChainsBlockAndEveryMinerGetsTheNextJob) {
  int heard = 0;
  server_->SetOnMinerNewBlockFound([&](TPoolMiningServer&) { ++heard; });
  auto first = Connect();
  auto second = Connect();
  auto firstJob = first->NextJob();
  ASSERT_TRUE(second->NextJob());
  ASSERT_TRUE(firstJob);
  const TJob job = ReadJob(*firstJob);

  // The key changes after the job was cut: the job's own key still gets the block.
  server_->SetMinerAccountKey(MinerKey("0B").GetPublicKey());
  const TRawBytes payload("abc/first");
  const uint32_t nonce = Solve(job, payload, job.timestamp);
  // A nonce of 2147483648 or more goes out as a negative number here, yet the reply is expected to
  // carry the unsigned value.
  first->Send(SubmitLine(21, Hex(payload), job.timestamp, static_cast<int32_t>(nonce)));
  auto reply = first->NextMessage();
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->IsNull("error")) << reply->ToCompactJSON();
  TDNJSONObject& result = reply->ObjectByName("result");
  const TOperationBlock last = node_->Bank().LastOperationBlock();
  EXPECT_EQ(node_->Bank().BlocksCount(), 2u);
  EXPECT_EQ(result.AsCardinal("block", 0), 1u);
  EXPECT_EQ(result.AsString("pow", ""), Hex(PowOf(job, payload, job.timestamp, nonce)));
  EXPECT_EQ(result.AsString("payload", ""), "abc/first");
  EXPECT_EQ(result.AsCardinal("timestamp", 0), job.timestamp);
  EXPECT_EQ(result.AsCardinal("nonce", 0), nonce);
  // The server's key is already 0B at this point, so finding 0A in the block shows that the key
  // was taken from the job.
  EXPECT_EQ(Hex(TAccountComp::AccountKeyToRawString(last.account_key)),
            Hex(TAccountComp::AccountKeyToRawString(MinerKey("0A").GetPublicKey())));
  EXPECT_EQ(server_->BlocksFound(), 1);
  EXPECT_EQ(heard, 1);

  // The node tells of the new block: both miners get a job for block 2 with the new key.
  node_->PendingOperations().Clear(true);
  // Stands in for the node's notice. The single cached job checked below shows that the job for
  // block 1 was dropped, not just followed by a new one.
  server_->OnNodeBlocksChanged();
  for (TLineMiner* miner : {first.get(), second.get()}) {
    auto next = miner->NextJob();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->AsCardinal("block", 0), 2u);
  }
  ASSERT_EQ(Jobs(), 1u);
  EXPECT_EQ(Hex(TAccountComp::AccountKeyToRawString(server_->JobHeaders()[0].account_key)),
            Hex(TAccountComp::AccountKeyToRawString(MinerKey("0B").GetPublicKey())));
}

TEST_F(PoolMiningServerTest, AnotherMinersPayloadNeverReachesTheCachedJobs) {
  auto first = Connect();
  auto second = Connect();
  auto firstJob = first->NextJob();
  auto secondJob = second->NextJob();
  ASSERT_TRUE(firstJob && secondJob);
  const TJob job = ReadJob(*secondJob);

  // The second miner's bad solution, and a good one refused by the chain (timestamp too far
  // ahead), each leave the job as it was cut.
  const TRawBytes secondPayload("abcSECOND");
  // The nonce is known to miss the target, so this submission ends at the server's own
  // proof-of-work check and never reaches the chain.
  const uint32_t bad = FailingNonce(job, secondPayload, job.timestamp);
  second->Send(SubmitLine(31, Hex(secondPayload), job.timestamp, bad));
  auto reply = second->NextMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->AsString("error", ""),
            "Error: Pow NOT OK! payload:abcSECOND timestamp:" + std::to_string(job.timestamp) +
                " nonce:" + std::to_string(bad));
  // An hour ahead is well past the 15 seconds the test node adds. The nonce is a real solution for
  // that time, so the server lets it through and the refusal comes from the chain, with the job
  // named in the error text.
  const uint32_t future = job.timestamp + 3600;
  second->Send(SubmitLine(32, Hex(secondPayload), future, Solve(job, secondPayload, future)));
  auto refused = second->NextMessage();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->AsString("error", "").rfind("Error: ", 0), 0u) << refused->ToCompactJSON();
  EXPECT_NE(refused->AsString("error", "").find(" executing Miner job 1/1 payload:abcSECOND"),
            std::string::npos);
  EXPECT_EQ(node_->blocksAdded.load(), 0);

  // Both submissions were tried on the cached job. Its payload must still be the bare "abc", its
  // timestamp the one it was cut with and its nonce 0, or the second miner's text would go out to
  // the others.
  const std::vector<TOperationBlock> headers = server_->JobHeaders();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].block_payload, TRawBytes("abc"));
  EXPECT_EQ(headers[0].timestamp, job.timestamp);
  EXPECT_EQ(headers[0].nonce, 0u);
  first->Send("{\"id\":33,\"method\":\"miner-notify\"}");
  auto answer = first->NextMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ObjectByName("result").AsString("payload_start", ""), "616263");

  // The first miner's own solution still makes the block, with its own payload.
  const TRawBytes firstPayload("abcFIRST");
  // Solved from the job the second miner received: both miners were sent the same one, so its
  // parts hold for the first miner too.
  first->Send(
      SubmitLine(34, Hex(firstPayload), job.timestamp, Solve(job, firstPayload, job.timestamp)));
  auto accepted = first->NextMessage();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->IsNull("error")) << accepted->ToCompactJSON();
  EXPECT_EQ(node_->Bank().LastOperationBlock().block_payload, firstPayload);
}

TEST_F(PoolMiningServerTest, TheMinerBlockTakesFeesFirstAndLooksAtALimitedNumberOfFreeOnes) {
  struct TCase {
    int withFee;
    int zeroFee;
    int duplicatedZeroFee;  // the first ones again, later in the pool
    size_t selected;
    int32_t zeroFeeLookedAt;
  };
  // With limits of 100 in total and 20 free ones: 120 paying fill all 100 places and no free one
  // is looked at; 30 free stop at 20; 95 paying leave 5 places, so 5 free ones are looked at. In
  // the last case all 5 free ones are looked at, but the 2 repeated ones are not selected, giving
  // 5 + 3 = 8.
  const std::vector<TCase> cases = {
      {120, 0, 0, 100, 0},
      {0, 30, 0, 20, 20},
      {95, 30, 0, 100, 5},
      {5, 3, 2, 8, 5},
  };
  EXPECT_EQ(server_->MaxOperationsPerBlock(), 10000);
  EXPECT_EQ(server_->MaxZeroFeeOperationsPerBlock(), 2000);
  server_->SetMaxOperationsPerBlock(100);
  server_->SetMaxZeroFeeOperationsPerBlock(20);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.withFee) + "/" + std::to_string(c.zeroFee));
    TDNOperationsComp& pending = node_->PendingOperations();
    pending.Clear(true);
    std::string errors;
    for (int i = 0; i < c.withFee; ++i) {
      // Paying and free operations have separate sender ranges, from 2000000 and 3000000, so only
      // the deliberate repeats below are duplicates.
      TOpTransaction op(2000000 + i, 1, 9, MinerKey("0B"), 1, 1, TRawBytes());
      ASSERT_TRUE(pending.AddOperation(false, op, errors));
    }
    std::vector<std::unique_ptr<TOpTransaction>> zeroFee;
    for (int i = 0; i < c.zeroFee; ++i) {
      zeroFee.push_back(
          std::make_unique<TOpTransaction>(3000000 + i, 1, 9, MinerKey("0B"), 1, 0, TRawBytes()));
      ASSERT_TRUE(pending.AddOperation(false, *zeroFee.back(), errors));
    }
    for (int i = 0; i < c.duplicatedZeroFee; ++i)
      ASSERT_TRUE(pending.AddOperation(false, *zeroFee[i], errors));
    server_->RefreshMinerOperations();
    const std::string expected = "Cannot add all operations! Master:" +
                                 std::to_string(c.withFee + c.zeroFee + c.duplicatedZeroFee) +
                                 " Selected:" + std::to_string(c.selected) + " Added:0";
    // The log keeps growing over the cases, but their Master totals are 120, 30, 125 and 10, so
    // each expected text can occur only once.
    EXPECT_EQ(LogTextsContaining(expected).size(), 1u)
        << expected << "\n"
        << testing::PrintToString(LogTextsContaining("Cannot add all"));
    EXPECT_EQ(server_->ZeroFeeOperationsLookedAt(), c.zeroFeeLookedAt);
  }
}

TEST_F(PoolMiningServerTest, TheBuiltInMinerMinesABlockThroughTheServerIntoTheChain) {
  // Declared before the miner and the device so that the folder is removed after both handles are
  // gone.
  TTemporaryFolder folder;
  auto miner = TPoolMinerThread::CreateBuiltIn(server_->BoundPort());
  auto device = TCPUDeviceThread::Create(miner, TMinerValuesForWork{});
  device->SetHeaderFilePath(folder.File("header"));
  device->SetCPUs(2);
  // Work is released only after the header path and the processor count are set.
  device->SetPaused(false);
  EXPECT_TRUE(WaitFor([&] { return server_->BlocksFound() == 1; }, 60000));
  // The device goes first because it was created on top of the miner connection; then the miner is
  // told to stop and waited for, before the chain is examined.
  device->Terminate();
  miner->Terminate();
  miner->WaitFor();

  ASSERT_EQ(node_->Bank().BlocksCount(), 2u);
  const TOperationBlock last = node_->Bank().LastOperationBlock();
  EXPECT_EQ(last.block, 1u);
  EXPECT_EQ(last.block_payload.substr(0, 3), "abc");
  EXPECT_EQ(Hex(TAccountComp::AccountKeyToRawString(last.account_key)),
            Hex(TAccountComp::AccountKeyToRawString(MinerKey("0A").GetPublicKey())));
  // A hash equal to the target is valid, the same bound that FailingNonce uses.
  EXPECT_LE(last.proof_of_work, TTavrokProtocol::TargetFromCompact(last.compact_target));
  EXPECT_EQ(server_->BlocksFound(), 1);
}

}  // namespace

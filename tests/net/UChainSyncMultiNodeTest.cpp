// Chain synchronisation between test nodes in processes of their own, on the pre-mined chains:
// a fresh node catching up with a young chain (every block fetched) and with one of 350 blocks
// (the account state downloaded first), a node that adopts a fork of more work and keeps its
// replaced blocks in an orphan folder, and lying peers (this process, speaking raw frames from
// 127.0.0.6) that must neither make a node loop nor make it adopt less work. Every node's final
// chain is compared with the one this process builds from the same blocks in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UCrypto.h"
#include "net/NodeProcessHarness.h"
#include "net/UNetPayloads.h"
#include "net/UNetServing.h"

namespace {

using namespace nodetest;

constexpr int kCatchUpLimitMs = 60000;
constexpr const char* kLiarAddress = "127.0.0.6";

// A chain of this process holding the first count blocks of a pre-mined chain, in memory.
class TReferenceChain {
 public:
  TReferenceChain(const std::vector<TRawBytes>& blocks, uint32_t count) {
    chaintest::MemoryStorageOf(bank_);
    premined::AddBlocks(bank_, blocks, count);
  }
  TDNBank& Bank() { return bank_; }
  TOperationBlock Header(uint32_t number) const {
    return bank_.SafeBox().Block(number).blockchainInfo;
  }
  uint64_t Work() const { return bank_.SafeBox().WorkSum(); }
  // The state line a node on this chain gives.
  TTestNodeState State() const {
    TTestNodeState state;
    state.valid = true;
    state.blocks = bank_.BlocksCount();
    state.work = bank_.SafeBox().WorkSum();
    state.safebox = TCrypto::ToHexaString(bank_.SafeBox().SafeBoxHash());
    state.last = TCrypto::ToHexaString(bank_.LastOperationBlock().proof_of_work);
    return state;
  }
  // | count u32 | blocks first..last in network form |, for the numbers given.
  std::string BlocksAnswer(const std::vector<uint32_t>& numbers) {
    TMemoryStream answer;
    answer.WriteUInt32(static_cast<uint32_t>(numbers.size()));
    for (uint32_t number : numbers) {
      TDNOperationsComp block;
      if (!bank_.LoadBlock(block, number))
        throw std::runtime_error("no block " + std::to_string(number));
      block.SaveNetworkForm(false, answer);
    }
    return answer.Bytes();
  }

 private:
  TDNBank bank_;
};

// The reference chains, built once per program (the liars' threads use them too).
TReferenceChain& Main(uint32_t count) {
  static std::mutex mutex;
  static std::map<uint32_t, std::unique_ptr<TReferenceChain>> chains;
  std::lock_guard guard(mutex);
  auto& chain = chains[count];
  if (!chain) chain = std::make_unique<TReferenceChain>(premined::MainChain(), count);
  return *chain;
}
TReferenceChain& Fork() {
  static TReferenceChain chain(premined::ForkChain(), premined::kForkStart + premined::kForkBlocks);
  return chain;
}

// | count u32 | headers in the header-only form |
std::string HeadersAnswer(const std::vector<TOperationBlock>& headers) {
  std::string answer = U32(static_cast<uint32_t>(headers.size()));
  for (const TOperationBlock& header : headers) answer += HeaderFormBytes(header);
  return answer;
}

// A header that differs from the real one only in its nonce and proof of work.
TOperationBlock Altered(TOperationBlock header) {
  header.nonce ^= 1;
  header.proof_of_work = std::string(32, '\x5A');
  return header;
}

// The subfolders of a node's data folder ("<home>/Tavrok/Data").
std::vector<std::string> OrphanFolders(const TTestNodeProcess& node) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(node.Home() + "/Tavrok/Data", error)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The proofs of work of the blocks first..last stored in an orphan folder of a node (HEX, one a
// line; "missing <n>" for a block that does not load).
std::string OrphanProofs(const TTestNodeProcess& node, const std::string& orphan, uint32_t first,
                         uint32_t last) {
  TDNBank reader;
  reader.SetStorageClass(&TFileStorage::CreateStorage);
  auto& storage = dynamic_cast<TFileStorage&>(reader.Storage());
  storage.SetDatabaseFolder(node.Home() + "/Tavrok/Data");
  storage.SetOrphan(orphan);
  storage.SetReadOnly(true);
  try {
    storage.Initialize();
  } catch (const std::exception& e) {
    return std::string("no block file: ") + e.what();
  }
  std::string proofs;
  for (uint32_t n = first; n <= last; ++n) {
    TDNOperationsComp block;
    proofs += storage.LoadBlock(block, n)
                  ? TCrypto::ToHexaString(block.OperationBlock().proof_of_work) + "\n"
                  : "missing " + std::to_string(n) + "\n";
  }
  return proofs;
}

// Every file under a folder with its size, one a line.
std::string FolderListing(const std::string& folder) {
  std::string listing;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    listing += entry.path().string().substr(folder.size());
    if (entry.is_regular_file()) listing += " " + std::to_string(entry.file_size());
    listing += "\n";
  }
  return listing;
}

std::string ReferenceProofs(TReferenceChain& chain, uint32_t first, uint32_t last) {
  std::string proofs;
  for (uint32_t n = first; n <= last; ++n) {
    proofs += TCrypto::ToHexaString(chain.Header(n).proof_of_work) + "\n";
  }
  return proofs;
}

// Waits until the node's chain is the expected one; the last state read is kept in seen.
bool WaitForChain(TTestNodeProcess& node, const TTestNodeState& expected, TTestNodeState& seen) {
  return node.WaitForState([&](const TTestNodeState& state) { return state.SameChainAs(expected); },
                           kCatchUpLimitMs, seen);
}

// A peer played by this process: it dials a node from 127.0.0.6, says HELLO with the header and
// the work it chooses, and answers the node's requests through a policy (no answer when the
// policy gives none; honest, or lying). It counts the requests per operation and notes when the
// node closes.
class TScriptedPeer {
 public:
  using TPolicy = std::function<std::optional<std::string>(const TRawFrame& request)>;

  // afterHello: raw frames sent once the node has answered the HELLO.
  TScriptedPeer(const TTestNodeProcess& node, TOperationBlock announced, uint64_t work,
                TPolicy policy, std::string afterHello = "")
      : announced_(std::move(announced)),
        work_(work),
        policy_(std::move(policy)),
        afterHello_(std::move(afterHello)) {
    client_ = TRawFrameClient::Connect(node.Address(), node.Port(), kLiarAddress);
    if (!client_) return;
    localPort_ = client_->Socket().GetLocalSinPort();
    reader_ = std::thread([this] { Serve(); });
  }
  ~TScriptedPeer() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
  }
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  bool Connected() const { return client_ != nullptr; }
  // "127.0.0.6:<port>" as the node names this peer.
  std::string NodeSideName() const {
    return std::string(kLiarAddress) + ":" + std::to_string(localPort_);
  }
  bool WaitClosed(int limitMs = kCatchUpLimitMs) const {
    return WaitUntil([&] { return closed_.load(); }, limitMs);
  }
  bool Closed() const { return closed_.load(); }
  int Requests(uint16_t operation) const {
    std::lock_guard guard(mutex_);
    const auto found = requests_.find(operation);
    return found == requests_.end() ? 0 : found->second;
  }
  // Every request seen, one a line: operation, id and the data in HEX.
  std::string RequestLog() const {
    std::lock_guard guard(mutex_);
    return requestLog_;
  }

 private:
  std::string HelloBytes() const {
    return U16(0) + Str(RawKeyBytes(PublicKeyOf("0C"))) + U32(TRawFrameClient::UnixNow()) +
           HeaderFormBytes(announced_) + U32(0) + Str("2.0.0x") + U64(work_);
  }

  void Serve() {
    if (!client_->Send(kRequest, kOpHello, 0, 1, HelloBytes())) {
      closed_.store(true);
      return;
    }
    while (!stop_.load()) {
      if (!client_->Socket().CanRead(100)) continue;
      TRawFrame frame;
      if (!client_->Read(frame)) {
        closed_.store(true);
        return;
      }
      if (frame.kind == kResponse && frame.operation == kOpHello && !afterHello_.empty()) {
        client_->SendRaw(afterHello_);
        afterHello_.clear();
      }
      if (frame.kind != kRequest) continue;
      Note(frame);
      std::optional<std::string> answer;
      if (frame.operation == kOpHello) {
        answer = HelloBytes();
      } else {
        answer = policy_(frame);
      }
      if (answer) client_->Send(kResponse, frame.operation, 0, frame.requestId, *answer);
    }
  }

  void Note(const TRawFrame& frame) {
    std::lock_guard guard(mutex_);
    ++requests_[frame.operation];
    if (requestLog_.size() < 20000) {
      requestLog_ += std::to_string(frame.operation) + " id:" + std::to_string(frame.requestId) +
                     " " + HexOf(frame.data.substr(0, 64)) + "\n";
    }
  }

  const TOperationBlock announced_;
  const uint64_t work_;
  const TPolicy policy_;
  std::string afterHello_;
  std::unique_ptr<TRawFrameClient> client_;
  uint16_t localPort_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex mutex_;
  std::map<uint16_t, int> requests_;
  std::string requestLog_;
};

// The first and last block of a GET OPERATIONS BLOCK or GET BLOCKS request.
struct TRange {
  uint32_t first = 0;
  uint32_t last = 0;
};
TRange RangeOf(const TRawFrame& request) {
  if (request.data.size() < 8) return {};
  return {U32At(request.data, 0), U32At(request.data, 4)};
}

// A stopped node, started again on its own files with no peer, holds the expected chain (what
// it restored from disk before it served).
void ExpectRestartsOn(const TTestNodeProcess& stopped, const TTestNodeState& expected) {
  TTestNodeProcess again({.address = stopped.Address(), .home = stopped.Home()});
  ASSERT_TRUE(again.WaitReady());
  const TTestNodeState state = again.QueryState();
  EXPECT_TRUE(state.SameChainAs(expected))
      << "restarted " << state.Text() << "\nexpected  " << expected.Text();
  EXPECT_EQ(again.Stop(), 0);
}

class ChainSyncMultiNodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterOperationTypes(); }

  TScopedNetworkProfile production_{TNetworkProfile::Production()};
};

// ---- A fresh node catches up ----

// A fresh node dials a node on the main chain's first blocks and ends on that chain, as does
// the server; both stop cleanly, and the fresh node restarts on its own files on it. Gives the
// fresh node's log.
std::string CatchUpWithMain(uint32_t blocks) {
  TTestNodeProcess server({.address = "127.0.0.2", .blocks = blocks});
  if (!server.WaitReady()) return "";
  TTestNodeProcess fresh({.address = "127.0.0.3", .fixed = server.Endpoint()});
  if (!fresh.WaitReady()) return "";
  const TTestNodeState expected = Main(blocks).State();
  TTestNodeState seen;
  EXPECT_TRUE(WaitForChain(fresh, expected, seen))
      << "expected " << expected.Text() << "\nseen     " << seen.Text();
  EXPECT_TRUE(server.QueryState().SameChainAs(expected));
  EXPECT_EQ(fresh.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
  ExpectRestartsOn(fresh, expected);
  return fresh.LogText();
}

TEST_F(ChainSyncMultiNodeTest, AFreshNodeFetchesAYoungChainBlockByBlockFromBlockZero) {
  const std::string log = CatchUpWithMain(250);
  // The peer's last block is 249: a snapshot would start at block 100, below 200, so the whole
  // chain comes by GET BLOCKS from block 0 and no account state is asked for.
  EXPECT_NE(LinesOf(log, "I have no blocks"), "");
  // The first request asks ten blocks from the chain's start (block 0, or block 1 after the
  // shipped block 0 that every node holds).
  const std::string requests = LinesOf(log, "Send GET BLOCKS start:");
  const std::string first = requests.substr(0, requests.find('\n'));
  EXPECT_TRUE(first.find("Send GET BLOCKS start:0 quantity:10 (from:0 to 10)") !=
                  std::string::npos ||
              first.find("Send GET BLOCKS start:1 quantity:10 (from:1 to 11)") != std::string::npos)
      << requests;
  EXPECT_EQ(LinesOf(log, "operation:GET SAFEBOX"), "");
  EXPECT_EQ(LinesOf(log, "Received new safebox!"), "");
  EXPECT_EQ(LinesOf(log, "Disconecting 127."), "");
}

TEST_F(ChainSyncMultiNodeTest, AFreshNodeDownloadsTheAccountStateAtBlock200ThenTheRestOf350) {
  const std::string log = CatchUpWithMain(premined::kMainBlocks);
  // Last block 349: S = 300 - 100 = 200 blocks of account state, in one chunk, then the blocks
  // from 200 on.
  EXPECT_NE(LinesOf(log, "I have no blocks"), "");
  EXPECT_NE(LinesOf(log, "Call to GetSafeBox from blocks 0 to 199 of 200"), "");
  EXPECT_NE(LinesOf(log, "Received new safebox!"), "");
  EXPECT_NE(LinesOf(log, "Send GET BLOCKS start:200 quantity:100"), "");
  EXPECT_EQ(LinesOf(log, "Send GET BLOCKS start:0 "), "");
  EXPECT_EQ(LinesOf(log, "Disconecting 127."), "");
}

TEST_F(ChainSyncMultiNodeTest, ANodeThatCaughtUpByAccountStateServesTheNextFreshNode) {
  const TTestNodeState expected = Main(premined::kMainBlocks).State();
  TTestNodeProcess origin({.address = "127.0.0.2", .blocks = premined::kMainBlocks});
  ASSERT_TRUE(origin.WaitReady());
  TTestNodeProcess middle({.address = "127.0.0.3", .fixed = origin.Endpoint()});
  ASSERT_TRUE(middle.WaitReady());
  TTestNodeState seen;
  ASSERT_TRUE(WaitForChain(middle, expected, seen)) << seen.Text();
  EXPECT_TRUE(origin.QueryState().SameChainAs(expected));
  // Only the middle node is left to learn from: it holds blocks 200..349 and the account state
  // it downloaded, and must serve both.
  EXPECT_EQ(origin.Stop(), 0);
  TTestNodeProcess last({.address = "127.0.0.4", .fixed = middle.Endpoint()});
  ASSERT_TRUE(last.WaitReady());
  EXPECT_TRUE(WaitForChain(last, expected, seen))
      << "expected " << expected.Text() << "\nseen     " << seen.Text();
  EXPECT_TRUE(middle.QueryState().SameChainAs(expected));
  EXPECT_NE(LinesOf(last.LogText(), "Received new safebox!"), "");
  EXPECT_EQ(LinesOf(last.LogText(), "Disconecting 127."), "");
  EXPECT_EQ(last.Stop(), 0);
  EXPECT_EQ(middle.Stop(), 0);
}

// ---- A fork of more work replaces the node's own blocks ----

TEST_F(ChainSyncMultiNodeTest, ANodeAdoptsAForkOfMoreWorkAndKeepsItsReplacedBlocksAsOrphans) {
  // Both chains share blocks 0..299; main then has 50 blocks of its own, the fork 80.
  TReferenceChain& main = Main(premined::kMainBlocks);
  TReferenceChain& fork = Fork();
  ASSERT_EQ(HexOf(main.Header(299).proof_of_work), HexOf(fork.Header(299).proof_of_work));
  ASSERT_NE(HexOf(main.Header(300).proof_of_work), HexOf(fork.Header(300).proof_of_work));
  ASSERT_GT(fork.Work(), main.Work());
  // The operations of the main chain's own blocks, offered again after the switch.
  int replacedOperations = 0;
  for (uint32_t n = premined::kForkStart; n < premined::kMainBlocks; ++n) {
    TDNOperationsComp block;
    ASSERT_TRUE(main.Bank().LoadBlock(block, n));
    replacedOperations += block.Count();
  }
  ASSERT_GT(replacedOperations, 0);

  TTestNodeProcess own({.address = "127.0.0.2", .blocks = premined::kMainBlocks});
  ASSERT_TRUE(own.WaitReady());
  ASSERT_TRUE(own.QueryState().SameChainAs(main.State()));
  const std::vector<std::string> foldersBefore = OrphanFolders(own);
  TTestNodeProcess better({.address = "127.0.0.3",
                           .blocks = premined::kForkStart + premined::kForkBlocks,
                           .chain = "fork",
                           .fixed = own.Endpoint()});
  ASSERT_TRUE(better.WaitReady());
  const TTestNodeState expected = fork.State();
  TTestNodeState seen;
  EXPECT_TRUE(WaitForChain(own, expected, seen))
      << "expected " << expected.Text() << "\nseen     " << seen.Text();
  EXPECT_TRUE(better.QueryState().SameChainAs(expected));
  ASSERT_TRUE(own.WaitForLog("Executed ", kCatchUpLimitMs));

  const std::string log = own.LogText();
  EXPECT_NE(LinesOf(log, "My blockchain is not equal... received: "), "");
  EXPECT_NE(LinesOf(log, "Found base new block: Block:299 "), "");
  EXPECT_NE(LinesOf(log, "GetNewBank(new_start_block:300)"), "");
  EXPECT_NE(LinesOf(log, "New valid blockchain found. My block count=350 work: " +
                             std::to_string(main.Work()) + " found count=380 work: " +
                             std::to_string(fork.Work()) + " starting at block 300"),
            "");
  EXPECT_NE(LinesOf(log, "Recovered "), "");
  EXPECT_NE(LinesOf(log, "Executing " + std::to_string(replacedOperations) +
                             " operations from block 300 to 349"),
            "")
      << LinesOf(log, "Executing ");
  EXPECT_NE(
      LinesOf(log, "/" + std::to_string(replacedOperations) + " operations. Returned errors: "), "")
      << LinesOf(log, "Executed ");
  EXPECT_EQ(LinesOf(log, "Disconecting 127."), "");

  // The replaced blocks sit in "300_<UTC time>", the downloaded ones were first kept in
  // "<UTC time>"; both stay.
  std::vector<std::string> replaced;
  std::vector<std::string> downloaded;
  for (const std::string& name : OrphanFolders(own)) {
    if (std::regex_match(name, std::regex("300_[0-9]{14}"))) replaced.push_back(name);
    if (std::regex_match(name, std::regex("[0-9]{14}"))) downloaded.push_back(name);
  }
  EXPECT_EQ(foldersBefore, std::vector<std::string>{});
  ASSERT_EQ(replaced.size(), 1u) << testing::PrintToString(OrphanFolders(own));
  EXPECT_EQ(downloaded.size(), 1u) << testing::PrintToString(OrphanFolders(own));
  EXPECT_EQ(OrphanProofs(own, replaced[0], 300, 349), ReferenceProofs(main, 300, 349))
      << FolderListing(own.Home() + "/Tavrok/Data");
  EXPECT_EQ(OrphanProofs(own, replaced[0], 350, 350), "missing 350\n");

  EXPECT_EQ(own.Stop(), 0);
  EXPECT_EQ(better.Stop(), 0);
  ExpectRestartsOn(own, expected);
}

// ---- A NEW BLOCK of more work from a peer ----

TEST_F(ChainSyncMultiNodeTest, ANewBlockOfMoreWorkFromAPeerBringsTheBlocksBeforeIt) {
  TReferenceChain& served = Main(300);
  TTestNodeProcess node({.address = "127.0.0.2", .blocks = 250});
  ASSERT_TRUE(node.WaitReady());
  // The peer says HELLO level with the node (no reason to synchronise), then announces block
  // 299 with its work; it serves its chain honestly.
  TMemoryStream blockForm;
  {
    TDNOperationsComp block;
    ASSERT_TRUE(served.Bank().LoadBlock(block, 299));
    block.SaveNetworkForm(false, blockForm);
  }
  TMemoryStream newBlock;
  TNetNewBlockPayload::Write(newBlock, blockForm.Bytes(), served.Work());
  std::mutex servedMutex;
  TScriptedPeer peer(
      node, Main(250).Header(249), Main(250).Work(),
      [&](const TRawFrame& request) -> std::optional<std::string> {
        std::lock_guard guard(servedMutex);
        TMemoryStream asked(request.data);
        TNetServeReply reply;
        if (request.operation == kOpGetOperationsBlock) {
          reply = TNetChainServing::GetOperationsBlock(served.Bank(), asked);
        } else if (request.operation == kOpGetBlocks) {
          reply = TNetChainServing::GetBlocks(served.Bank(), asked);
        }
        if (reply.kind != TNetServeReply::TKind::rkAnswer) return std::nullopt;
        return std::string(reply.data);
      },
      TRawFrameClient::Frame(kAutosend, kOpNewBlock, 0, 0, newBlock.Bytes()));
  ASSERT_TRUE(peer.Connected());
  const TTestNodeState expected = served.State();
  TTestNodeState seen;
  EXPECT_TRUE(WaitForChain(node, expected, seen))
      << "expected " << expected.Text() << "\nseen     " << seen.Text() << "\n"
      << peer.RequestLog();
  const std::string log = node.LogText();
  EXPECT_NE(LinesOf(log,
                    "Starting receiving: Higher Work and distinct blocks count. Need to "
                    "download BlocksCount:300  my BlocksCount:250"),
            "");
  EXPECT_NE(LinesOf(log, "My blockchain is ok! Need to download new blocks starting at 250"), "");
  EXPECT_EQ(LinesOf(log, "Disconecting 127."), "");
  EXPECT_FALSE(peer.Closed());
  EXPECT_EQ(node.Stop(), 0);
}

// ---- Lying peers ----

// A node on the main chain's first 250 blocks, and a liar that announces block 299 with twice
// the work of the main chain's 300 blocks.
class LyingPeerTest : public ChainSyncMultiNodeTest {
 protected:
  void SetUp() override {
    node_ =
        std::make_unique<TTestNodeProcess>(TTestNodeOptions{.address = "127.0.0.2", .blocks = 250});
    ASSERT_TRUE(node_->WaitReady());
    before_ = node_->QueryState();
    ASSERT_TRUE(before_.SameChainAs(Main(250).State())) << before_.Text();
  }
  void TearDown() override {
    liar_.reset();
    if (node_) {
      EXPECT_EQ(node_->Stop(), 0);
    }
  }

  void StartLiar(TScriptedPeer::TPolicy policy) {
    liar_ = std::make_unique<TScriptedPeer>(*node_, Main(300).Header(299), 2 * Main(300).Work(),
                                            std::move(policy));
    ASSERT_TRUE(liar_->Connected());
  }

  // The real headers of a range of the main chain, sampled (first, middle, last), with block 249
  // replaced by an altered one: the liar's chain leaves the node's at block 249.
  static std::vector<TOperationBlock> SampledHeaders(TRange range) {
    std::vector<TOperationBlock> headers;
    const uint32_t last = std::min<uint32_t>(range.last, 299);
    if (range.first > last) return headers;
    for (uint32_t n : {range.first, (range.first + last) / 2, last}) {
      if (!headers.empty() && headers.back().block >= n) continue;
      headers.push_back(n >= 249 ? Altered(Main(300).Header(n)) : Main(300).Header(n));
    }
    return headers;
  }
  // The answer of a liar whose headers are SampledHeaders.
  static std::string DivergingHeaders(const TRawFrame& request) {
    return HeadersAnswer(SampledHeaders(RangeOf(request)));
  }

  // The node disconnected and blacklisted the liar with that reason, and kept its chain.
  void ExpectBadPeer(const std::string& reason) {
    EXPECT_TRUE(liar_->WaitClosed()) << liar_->RequestLog();
    EXPECT_TRUE(node_->WaitForLog("Disconecting " + liar_->NodeSideName() + " > " + reason,
                                  kCatchUpLimitMs))
        << LinesOf(node_->LogText(), "Disconecting") << liar_->RequestLog();
    ExpectChainKept();
    // Back again from the same host: refused.
    auto again = TRawFrameClient::Connect(node_->Address(), node_->Port(), kLiarAddress);
    ASSERT_TRUE(again);
    TRawFrame frame;
    ASSERT_TRUE(again->Read(frame));
    EXPECT_EQ(frame.operation, kOpError);
    EXPECT_EQ(frame.errorCode, 2);
  }
  void ExpectChainKept() {
    TTestNodeState now;
    EXPECT_TRUE(node_->WaitForState([](const TTestNodeState& s) { return !s.syncing; },
                                    kCatchUpLimitMs, now));
    EXPECT_TRUE(now.SameChainAs(before_)) << now.Text() << "\n" << before_.Text();
  }

  std::unique_ptr<TTestNodeProcess> node_;
  TTestNodeState before_;
  std::unique_ptr<TScriptedPeer> liar_;
};

TEST_F(LyingPeerTest, ARepeatedHeaderNumberMakesABadPeer) {
  StartLiar([](const TRawFrame& request) -> std::optional<std::string> {
    if (request.operation != kOpGetOperationsBlock) return std::nullopt;
    const TRange range = RangeOf(request);
    if (range.first == range.last) return HeadersAnswer({Altered(Main(300).Header(range.first))});
    return HeadersAnswer({Main(300).Header(10), Main(300).Header(10)});
  });
  ExpectBadPeer("Invalid response... 0<10<249 ant:10");
  EXPECT_EQ(liar_->Requests(kOpGetBlocks), 0);
}

TEST_F(LyingPeerTest, AHeaderOutsideTheAskedRangeMakesABadPeer) {
  StartLiar([](const TRawFrame& request) -> std::optional<std::string> {
    if (request.operation != kOpGetOperationsBlock) return std::nullopt;
    const TRange range = RangeOf(request);
    if (range.first == range.last) return HeadersAnswer({Altered(Main(300).Header(range.first))});
    TOperationBlock beyond = Main(300).Header(299);
    beyond.block = 400;
    return HeadersAnswer({Main(300).Header(0), beyond});
  });
  ExpectBadPeer("Invalid response... 0<400<249 ant:0");
  EXPECT_EQ(liar_->Requests(kOpGetBlocks), 0);
}

TEST_F(LyingPeerTest, APeerThatDeliversNoBlocksForItsWorkIsAScammer) {
  const uint64_t commonWork = Main(249).Work();
  StartLiar([](const TRawFrame& request) -> std::optional<std::string> {
    if (request.operation == kOpGetOperationsBlock) return DivergingHeaders(request);
    if (request.operation == kOpGetBlocks) return U32(0);
    return std::nullopt;
  });
  // The last common block is 248; the temporary chain gets nothing past it.
  ExpectBadPeer("Possible scammer! Says blocks:300 Work:" + std::to_string(2 * Main(300).Work()) +
                " - Obtained blocks:249 work:" + std::to_string(commonWork));
  EXPECT_NE(LinesOf(node_->LogText(), "Found base new block: Block:248 "), "");
  EXPECT_GE(liar_->Requests(kOpGetBlocks), 1);
  EXPECT_LE(liar_->Requests(kOpGetBlocks), 3) << liar_->RequestLog();
}

TEST_F(LyingPeerTest, BlocksThatDoNotFollowTheCommonBlockMakeABadPeer) {
  StartLiar([](const TRawFrame& request) -> std::optional<std::string> {
    if (request.operation == kOpGetOperationsBlock) return DivergingHeaders(request);
    // Blocks 100 and 101 of the main chain, for a request that starts at 249.
    if (request.operation == kOpGetBlocks) return Main(300).BlocksAnswer({100, 101});
    return std::nullopt;
  });
  ExpectBadPeer("Invalid BlockChain on Block Block:100 ");
}

TEST_F(LyingPeerTest, APeerThatAnswersGetBlocksWithNothingIsNotAskedAgainAndAgain) {
  // The liar's header at the node's last block is the node's own: the node asks for the blocks
  // after it, gets none, and must not repeat the request in a loop.
  StartLiar([](const TRawFrame& request) -> std::optional<std::string> {
    const TRange range = RangeOf(request);
    if (request.operation == kOpGetOperationsBlock) {
      return HeadersAnswer({Main(300).Header(std::min<uint32_t>(range.first, 299))});
    }
    if (request.operation == kOpGetBlocks) return U32(0);
    return std::nullopt;
  });
  EXPECT_TRUE(node_->WaitForLog("My blockchain is ok! Need to download new blocks starting at 250",
                                kCatchUpLimitMs))
      << liar_->RequestLog();
  EXPECT_TRUE(WaitUntil([&] { return liar_->Requests(kOpGetBlocks) >= 1; }, kCatchUpLimitMs));
  // Ten seconds of watching: a node that re-asks on every empty answer sends hundreds.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  EXPECT_LE(liar_->Requests(kOpGetBlocks), 20) << liar_->RequestLog();
  EXPECT_LE(liar_->Requests(kOpGetOperationsBlock), 20) << liar_->RequestLog();
  ExpectChainKept();
}

TEST_F(LyingPeerTest, ASilentPeerEndsTheStepWithoutHarm) {
  StartLiar([](const TRawFrame&) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_TRUE(
      node_->WaitForLog("No received response after waiting 5000 request id ", kCatchUpLimitMs))
      << liar_->RequestLog();
  EXPECT_TRUE(
      node_->WaitForLog("Cannot receive information about my block (249)...", kCatchUpLimitMs));
  ExpectChainKept();
  EXPECT_FALSE(liar_->Closed());
  EXPECT_EQ(liar_->Requests(kOpGetBlocks), 0);
  EXPECT_LE(liar_->Requests(kOpGetOperationsBlock), 3) << liar_->RequestLog();
}

// A node on the main chain's 350 blocks, and a peer that announces the fork's 380 blocks and
// its work, answers the fork's own headers, and then delivers only the fork's blocks 300..320:
// real blocks, but less work than the node holds.
TEST_F(ChainSyncMultiNodeTest, APeerThatStopsHalfWayThroughItsForkIsNotAdopted) {
  constexpr uint32_t kDelivered = 321;
  TReferenceChain& fork = Fork();
  const TReferenceChain delivered(premined::ForkChain(), kDelivered);
  ASSERT_LT(delivered.Work(), Main(premined::kMainBlocks).Work());
  TTestNodeProcess node({.address = "127.0.0.2", .blocks = premined::kMainBlocks});
  ASSERT_TRUE(node.WaitReady());
  const TTestNodeState before = node.QueryState();
  ASSERT_TRUE(before.SameChainAs(Main(premined::kMainBlocks).State()));
  std::mutex forkMutex;
  TScriptedPeer liar(node, fork.Header(379), fork.Work(),
                     [&](const TRawFrame& request) -> std::optional<std::string> {
                       std::lock_guard guard(forkMutex);
                       const TRange range = RangeOf(request);
                       if (request.operation == kOpGetOperationsBlock) {
                         std::vector<TOperationBlock> headers;
                         const uint32_t last = std::min<uint32_t>(range.last, 379);
                         for (uint32_t n = range.first; n <= last;
                              n += std::max<uint32_t>(1, (last - range.first) / 8)) {
                           headers.push_back(fork.Header(n));
                         }
                         if (headers.empty() || headers.back().block != last)
                           headers.push_back(fork.Header(last));
                         return HeadersAnswer(headers);
                       }
                       if (request.operation == kOpGetBlocks) {
                         std::vector<uint32_t> numbers;
                         for (uint32_t n = range.first; n <= range.last && n < kDelivered; ++n)
                           numbers.push_back(n);
                         return fork.BlocksAnswer(numbers);
                       }
                       return std::nullopt;
                     });
  ASSERT_TRUE(liar.Connected());
  EXPECT_TRUE(liar.WaitClosed()) << liar.RequestLog();
  EXPECT_TRUE(node.WaitForLog(
      "Disconecting " + liar.NodeSideName() + " > Possible scammer! Says blocks:380 Work:" +
          std::to_string(fork.Work()) + " - Obtained blocks:" + std::to_string(kDelivered) +
          " work:" + std::to_string(delivered.Work()),
      kCatchUpLimitMs))
      << LinesOf(node.LogText(), "Disconecting") << LinesOf(node.LogText(), "Found base");
  EXPECT_NE(LinesOf(node.LogText(), "Found base new block: Block:299 "), "");
  EXPECT_EQ(LinesOf(node.LogText(), "New valid blockchain found"), "");
  TTestNodeState now;
  EXPECT_TRUE(
      node.WaitForState([](const TTestNodeState& s) { return !s.syncing; }, kCatchUpLimitMs, now));
  EXPECT_TRUE(now.SameChainAs(before)) << now.Text();
  EXPECT_EQ(node.Stop(), 0);
}

TEST(ChainSyncFreshNodeLiarTest, APeerWithoutTheHeaderOfItsSnapshotIsABadPeer) {
  RegisterOperationTypes();
  TScopedNetworkProfile production(TNetworkProfile::Production());
  TTestNodeProcess fresh({.address = "127.0.0.2"});
  ASSERT_TRUE(fresh.WaitReady());
  const TTestNodeState before = fresh.QueryState();
  ASSERT_EQ(before.blocks, 1u);
  TScriptedPeer liar(fresh, Main(premined::kMainBlocks).Header(349),
                     Main(premined::kMainBlocks).Work(),
                     [](const TRawFrame& request) -> std::optional<std::string> {
                       if (request.operation == kOpGetOperationsBlock) return U32(0);
                       return std::nullopt;
                     });
  ASSERT_TRUE(liar.Connected());
  EXPECT_TRUE(liar.WaitClosed()) << liar.RequestLog();
  EXPECT_TRUE(fresh.WaitForLog("Disconecting " + liar.NodeSideName() +
                                   " > Cannot obtain operation block 200 for downloading safebox",
                               kCatchUpLimitMs))
      << LinesOf(fresh.LogText(), "Disconecting");
  EXPECT_EQ(liar.Requests(kOpGetSafeBox), 0);
  EXPECT_TRUE(fresh.QueryState().SameChainAs(before));
  EXPECT_EQ(fresh.Stop(), 0);
}

// The main chain's 350 blocks on files of this process, with the checkpoints that a node
// serves its account state from.
class TStoredMainChain {
 public:
  TStoredMainChain() {
    bank_.SetStorageClass(&TFileStorage::CreateStorage);
    dynamic_cast<TFileStorage&>(bank_.Storage()).SetDatabaseFolder(folder_.Path() + "/Data");
    bank_.Storage().Initialize();
    premined::AddBlocks(bank_, premined::MainChain(), premined::kMainBlocks);
  }
  // This chain's answer to a GET SAFEBOX request.
  TNetServeReply SafeBox(const std::string& request) {
    TMemoryStream stream(request);
    return TNetChainServing::GetSafeBox(bank_, stream);
  }

 private:
  TTemporaryFolder folder_;
  TDNBank bank_;
};

TEST(ChainSyncFreshNodeLiarTest, AChunkOfAnotherRangeThanAskedIsABadPeer) {
  RegisterOperationTypes();
  TScopedNetworkProfile production(TNetworkProfile::Production());
  TStoredMainChain stored;
  TTestNodeProcess fresh({.address = "127.0.0.2"});
  ASSERT_TRUE(fresh.WaitReady());
  const TTestNodeState before = fresh.QueryState();
  TReferenceChain& main = Main(premined::kMainBlocks);
  std::string asked;
  std::mutex askedMutex;
  TScriptedPeer liar(fresh, main.Header(349), main.Work(),
                     [&](const TRawFrame& request) -> std::optional<std::string> {
                       if (request.operation == kOpGetOperationsBlock) {
                         return HeadersAnswer({main.Header(RangeOf(request).first)});
                       }
                       if (request.operation != kOpGetSafeBox || request.data.size() < 8) {
                         return std::nullopt;
                       }
                       std::lock_guard guard(askedMutex);
                       asked = HexOf(request.data);
                       // A true chunk of the asked snapshot, but of blocks 0..99 only.
                       const TNetServeReply reply = stored.SafeBox(
                           request.data.substr(0, request.data.size() - 4) + U32(99));
                       if (reply.kind != TNetServeReply::TKind::rkAnswer) return std::nullopt;
                       return std::string(reply.data);
                     });
  ASSERT_TRUE(liar.Connected());
  EXPECT_TRUE(liar.WaitClosed()) << liar.RequestLog();
  // | count 200 | hash of the snapshot (block 200's initial hash) | first 0 | last 199 |
  const std::string hash = main.Header(200).initial_safe_box_hash;
  {
    std::lock_guard guard(askedMutex);
    EXPECT_EQ(asked, HexOf(U32(200) + Str(hash) + U32(0) + U32(199)));
  }
  EXPECT_TRUE(fresh.WaitForLog(
      "Disconecting " + liar.NodeSideName() +
          " > Invalid received chunk: Invalid received chunk based on call: Blockscount:200 200 "
          "- from:0 0 to 99 199 - SafeboxHash:" +
          HexOf(hash) + " " + HexOf(hash),
      kCatchUpLimitMs))
      << LinesOf(fresh.LogText(), "Disconecting");
  EXPECT_EQ(LinesOf(fresh.LogText(), "Received new safebox!"), "");
  EXPECT_TRUE(fresh.QueryState().SameChainAs(before));
  EXPECT_EQ(fresh.Stop(), 0);
}

TEST_F(LyingPeerTest, ANodeStopsAtOnceWhileItWaitsForBlocksThatNeverCome) {
  // The liar leads the node to the download of its fork (a wait of 30 s per request) and then
  // stays silent; the node must stop within the harness's 10 s.
  StartLiar([](const TRawFrame& request) -> std::optional<std::string> {
    if (request.operation == kOpGetOperationsBlock) return DivergingHeaders(request);
    return std::nullopt;
  });
  ASSERT_TRUE(WaitUntil([&] { return liar_->Requests(kOpGetBlocks) >= 1; }, kCatchUpLimitMs))
      << liar_->RequestLog();
  EXPECT_EQ(node_->Stop(), 0);
  node_.reset();
}

}  // namespace

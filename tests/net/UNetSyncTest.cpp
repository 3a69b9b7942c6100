// Chain synchronisation: its decisions without a peer (the snapshot start and chunks, the chunk
// check, the search of the last shared block against fake peers), then its steps over a real
// loopback link to a raw peer that speaks frames built here by hand, with the node on the
// pre-mined main chain in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UChunk.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "net/RawPeerSupport.h"
#include "net/UNetClient.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNetSync.h"
#include "net/UNode.h"

namespace {

using rawpeer::HelloBytes;
using rawpeer::kRequest;
using rawpeer::kResponse;
using rawpeer::RawFrame;
using rawpeer::TRawFrame;
using rawpeer::TRawPeer;

// ---- The snapshot start and its chunks ----

TEST(ChainSyncPlanTest, TheSnapshotStartAndItsChunksFollowThePeersLastBlock) {
  struct TCase {
    uint32_t peerLast;
    // Signed, because the count of a very short chain falls below zero: a last block of 42 gives
    // -100.
    int64_t count;
    bool wholeChain;
    std::vector<TSafeBoxChunkRange> chunks;
  };
  // The count is the last block rounded down to a hundred, less another hundred: 12345 gives 12300
  // - 100 = 12200, and 20099 gives 20000 - 100 = 19900. It is then cut into ranges of 10000
  // blocks, the last one ending at count - 1. A last block of 299 still gives 100, yet the chain
  // is taken whole, so wholeChain must be looked at before the count is used.
  const std::vector<TCase> cases = {
      {12345, 12200, false, {{0, 9999}, {10000, 12199}}},
      {5000, 4900, false, {{0, 4899}}},
      {20150, 20000, false, {{0, 9999}, {10000, 19999}}},
      {20099, 19900, false, {{0, 9999}, {10000, 19899}}},
      {300, 200, false, {{0, 199}}},
      // A young chain comes whole: no peer below block 300 is asked for a snapshot.
      {299, 100, true, {}},
      {150, 0, true, {}},
      {42, -100, true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.peerLast);
    const TSafeBoxDownloadPlan plan = TChainSyncPlan::SafeBoxDownload(c.peerLast);
    EXPECT_EQ(plan.safeBoxCount, c.count);
    EXPECT_EQ(plan.wholeChain, c.wholeChain);
    EXPECT_EQ(plan.chunks, c.chunks);
  }
}

TEST(ChainSyncPlanTest, AChunkRequestIsLoweredToTheSnapshot) {
  uint32_t last = 0;
  // A snapshot of 12200 blocks ends at block 12199, so the asked end 19999 comes down to that. An
  // end already inside the snapshot stays as it is.
  EXPECT_TRUE(TChainSyncPlan::ChunkRange(12200, 10000, 19999, last));
  EXPECT_EQ(last, 12199u);
  EXPECT_TRUE(TChainSyncPlan::ChunkRange(12200, 0, 9999, last));
  EXPECT_EQ(last, 9999u);
  // A snapshot of 200 blocks holds 0 to 199, so a start of 200 lies just outside it. The next call
  // has its end before its start, and the last asks an empty snapshot, for which count - 1 has no
  // valid value.
  EXPECT_FALSE(TChainSyncPlan::ChunkRange(200, 200, 299, last));
  EXPECT_FALSE(TChainSyncPlan::ChunkRange(200, 150, 100, last));
  EXPECT_FALSE(TChainSyncPlan::ChunkRange(0, 0, 0, last));
}

// ---- The chunk check ----

// A snapshot stream of blocks 0..count-1 (24 bytes of filler each) with its hash at the end:
// | header | count + 1 offsets | blocks | hash string |.
std::string SnapshotBytes(uint32_t count, const std::string& hash, uint16_t protocol = 2) {
  TMemoryStream stream;
  // count must be at least 1, because the last block number count - 1 would wrap for 0.
  TDNSafeBox::WriteStreamHeader(stream, protocol, 0, count - 1, count);
  // Offsets are counted from the start of the offset table, so the first block begins right behind
  // the table. With 200 blocks the first offset is 4 * 201 = 804, the next is 828 and the closing
  // one is 804 + 200 * 24 = 5604.
  uint32_t offset = 4 * (count + 1);
  for (uint32_t b = 0; b < count; ++b) {
    stream.WriteUInt32(offset);
    offset += 24;
  }
  // The extra offset marks the end of the last block, so that the length of a block is the
  // difference of two neighbouring offsets for the last one too.
  stream.WriteUInt32(offset);
  for (uint32_t b = 0; b < count; ++b) {
    stream.WriteRaw(std::string(24, static_cast<char>('a' + b % 26)));
  }
  TStreamOp::WriteString(stream, hash);
  return stream.Bytes();
}

std::string ChunkBytes(const std::string& snapshot, uint32_t first, uint32_t last) {
  TMemoryStream source(snapshot);
  TMemoryStream chunk;
  std::string errors;
  // A function that returns a value cannot use ASSERT_TRUE, which returns without one, so a failed
  // save is recorded and the bytes written so far are handed back.
  EXPECT_TRUE(TDNChunk::SaveChunk(source, chunk, first, last, errors)) << errors;
  return chunk.Bytes();
}

TEST(ChainSyncPlanTest, AChunkThatDoesNotMatchTheRequestMakesABadPeer) {
  const std::string hash(32, '\x5A');
  const std::string hashHex = TCrypto::ToHexaString(hash);
  const std::string snapshot = SnapshotBytes(12200, hash);
  const TNetSafeBoxRequest asked{12200, hash, 0, 9999};
  struct TCase {
    const char* name;
    std::string answer;
    TChainSyncPlan::TChunkCheck check;
    std::string badPeerReason;  // exact; "*" for any text beginning "Invalid received chunk: "
  };
  // The reason lists each item as received and then as asked, hence "to 9998 9999" for the chunk
  // that is one block short. The other snapshot has the same count and range and differs in its
  // hash alone. The protocol 1 chunk matches the request and still gets a result of its own, with
  // no reason, since the peer is not to blame for it.
  const std::vector<TCase> cases = {
      {"the asked range", ChunkBytes(snapshot, 0, 9999), TChainSyncPlan::TChunkCheck::ckGood, ""},
      {"one block short", ChunkBytes(snapshot, 0, 9998), TChainSyncPlan::TChunkCheck::ckBadPeer,
       "Invalid received chunk: Invalid received chunk based on call: Blockscount:12200 12200 - "
       "from:0 0 to 9998 9999 - SafeboxHash:" +
           hashHex + " " + hashHex},
      {"another snapshot", ChunkBytes(SnapshotBytes(12200, std::string(32, '\x01')), 0, 9999),
       TChainSyncPlan::TChunkCheck::ckBadPeer, "*"},
      {"not a chunk", std::string(40, 'x'), TChainSyncPlan::TChunkCheck::ckBadPeer, "*"},
      {"protocol 1", ChunkBytes(SnapshotBytes(12200, hash, 1), 0, 9999),
       TChainSyncPlan::TChunkCheck::ckProtocol1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream answer(c.answer);
    TMemoryStream chunk;
    TDNSafeBoxHeader header;
    std::string errors;
    std::string reason;
    EXPECT_EQ(TChainSyncPlan::CheckChunk(answer, asked, chunk, header, errors, reason), c.check);
    if (c.badPeerReason == "*") {
      // Searching backwards from position 0 can match at position 0 only, so this tests how the
      // reason begins. The next check wants some detail after the prefix.
      EXPECT_EQ(reason.rfind("Invalid received chunk: ", 0), 0u) << reason;
      EXPECT_GT(reason.size(), std::string("Invalid received chunk: ").size());
    } else {
      EXPECT_EQ(reason, c.badPeerReason);
    }
    if (c.check == TChainSyncPlan::TChunkCheck::ckGood) {
      EXPECT_EQ(header.startBlock, 0u);
      EXPECT_EQ(header.endBlock, 9999u);
      EXPECT_GT(chunk.Size(), 0);
    }
  }
}

// ---- The last shared block, against fake peers ----

// A header of block n; chains that differ from a block on carry another proof of work there.
TOperationBlock ChainHeader(uint32_t n, char variant) {
  // Static, so the sample is built once and copied for the many headers made here. Headers of one
  // number and variant are therefore equal, as the search's comparison needs.
  static const TOperationBlock sample = SampleHeader(0);
  TOperationBlock header = sample;
  header.block = n;
  header.proof_of_work = std::string(32, variant) + std::to_string(n);
  return header;
}

std::vector<TOperationBlock> Chain(uint32_t count, uint32_t forkAt = 0xFFFFFFFF) {
  std::vector<TOperationBlock> chain;
  // Blocks below forkAt are the shared ones, marked 'm', and those from it on are marked 'f'.
  // Chain(380, 300) shares blocks 0 to 299 with Chain(350) and has 80 of its own; the default
  // forkAt is beyond the chains made here, so nothing forks.
  for (uint32_t n = 0; n < count; ++n) chain.push_back(ChainHeader(n, n < forkAt ? 'm' : 'f'));
  return chain;
}

// A peer that answers a range as a node does: the sampled headers of its chain, the range's end
// lowered to its last block. answer may replace the answer of a round.
struct TFakePeer {
  std::vector<TOperationBlock> chain;
  std::function<bool(int round, uint32_t low, uint32_t high, std::vector<TOperationBlock>&)> answer;
  int rounds = 0;
  // The ranges in the order they were asked, written "low-high", so a test can check the path of
  // the search and not its result alone.
  std::vector<std::string> asked;

  using TAnswer =
      std::function<bool(int round, uint32_t low, uint32_t high, std::vector<TOperationBlock>&)>;
  static TFakePeer Of(std::vector<TOperationBlock> chain, TAnswer answer = nullptr) {
    TFakePeer peer;
    peer.chain = std::move(chain);
    peer.answer = std::move(answer);
    return peer;
  }

  bool Ask(uint32_t low, uint32_t high, std::vector<TOperationBlock>& headers) {
    asked.push_back(std::to_string(low) + "-" + std::to_string(high));
    // A search that would never end is cut off here and fails the test.
    if (++rounds > 40) return false;
    // A replacement takes over all rounds once it is set. The range has been noted and the round
    // counted by then, so those checks work for replaced answers as well.
    if (answer) return answer(rounds, low, high, headers);
    // The chain must not be empty here, since its size less one would wrap. The cases that give an
    // empty chain bring an answer of their own and do not get this far.
    const uint32_t last = std::min<uint32_t>(high, static_cast<uint32_t>(chain.size()) - 1);
    // Uses the sampling of the real answer, so the fake peer leaves the same gaps between headers
    // that the search meets with a node.
    for (uint32_t n : TNetOperationsBlockAnswer::SampleBlockNumbers(low, last)) {
      headers.push_back(chain[n]);
    }
    return true;
  }
};

TEST(CommonBlockSearchTest, TheSearchNarrowsToTheLastSharedBlockAndEnds) {
  using TResult = TCommonBlockSearch::TResult;
  struct TCase {
    const char* name;
    std::vector<TOperationBlock> own;
    TFakePeer peer;
    TResult result;
    int64_t foundBlock;  // -1: none
    std::string badPeerReason;
    std::vector<std::string> asked;  // empty: not checked
  };
  const auto repeated = [](int, uint32_t, uint32_t, std::vector<TOperationBlock>& headers) {
    headers = {ChainHeader(0, 'm'), ChainHeader(35, 'm'), ChainHeader(35, 'm')};
    return true;
  };
  const auto outOfRange = [](int, uint32_t, uint32_t, std::vector<TOperationBlock>& headers) {
    // Block 400 is above the asked end of 349. It is the first header of the answer, so the reason
    // gives the preceding number as -1.
    headers = {ChainHeader(400, 'm')};
    return true;
  };
  const auto empty = [](int, uint32_t, uint32_t, std::vector<TOperationBlock>&) { return true; };
  const auto emptyAfterAMatch = [](int round, uint32_t, uint32_t,
                                   std::vector<TOperationBlock>& headers) {
    // Blocks 0 and 200 match and 300 does not, so the search goes on with 200-299. That round
    // stays empty, and block 200 must be kept as the result instead of being lost.
    if (round == 1) headers = {ChainHeader(0, 'm'), ChainHeader(200, 'm'), ChainHeader(300, 'x')};
    return true;
  };
  const auto silent = [](int, uint32_t, uint32_t, std::vector<TOperationBlock>&) { return false; };
  // The fork case, traced: 0-349 is sampled every 35 blocks, where 280 matches and 315 does not,
  // so 280-314 comes next. That is sampled every 4, where 296 matches and 300 does not, which
  // leaves 296-299. There the samples are consecutive and the last one, 299, matches, so the
  // search ends.
  std::vector<TCase> cases = {
      {"match everywhere", Chain(350), TFakePeer::Of(Chain(350)), TResult::crFound, 349, "", {}},
      {"fork after block 299",
       Chain(350),
       TFakePeer::Of(Chain(380, 300)),
       TResult::crFound,
       299,
       "",
       {"0-349", "280-314", "296-299"}},
      // The peer's chain is shorter than the range: its match is still found.
      {"more work on fewer blocks",
       Chain(350, 330),
       TFakePeer::Of(Chain(320)),
       TResult::crFound,
       319,
       "",
       {}},
      {"mismatch at block 0",
       Chain(350),
       TFakePeer::Of(Chain(380, 0)),
       TResult::crNotFound,
       -1,
       "",
       {"0-349"}},
      {"a repeated number",
       Chain(350),
       TFakePeer::Of({}, repeated),
       TResult::crBadPeer,
       -1,
       "Invalid response... 0<35<349 ant:35",
       {}},
      {"out of the range",
       Chain(350),
       TFakePeer::Of({}, outOfRange),
       TResult::crBadPeer,
       -1,
       "Invalid response... 0<400<349 ant:-1",
       {}},
      {"an empty answer",
       Chain(350),
       TFakePeer::Of({}, empty),
       TResult::crNotFound,
       -1,
       "",
       {"0-349"}},
      {"an empty answer after a match",
       Chain(350, 250),
       TFakePeer::Of({}, emptyAfterAMatch),
       TResult::crFound,
       200,
       "",
       {"0-349", "200-299"}},
      {"no answer", Chain(350), TFakePeer::Of({}, silent), TResult::crFailed, -1, "", {"0-349"}},
  };
  // Taken by non-const reference because asking changes the peer's list of ranges and its round
  // counter.
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto own = [&c](uint32_t n, TOperationBlock& header) {
      // Returning false says that the node has no such block, which is a different matter from
      // having one that differs.
      if (n >= c.own.size()) return false;
      header = c.own[n];
      return true;
    };
    TOperationBlock found;
    std::string reason;
    const auto ask = [&c](uint32_t low, uint32_t high, std::vector<TOperationBlock>& headers) {
      return c.peer.Ask(low, high, headers);
    };
    EXPECT_EQ(TCommonBlockSearch::Run(0, 349, ask, own, found, reason), c.result);
    // The fake peer stops answering after 40 rounds, so a search that did not narrow its range
    // would show up here instead of hanging the test.
    EXPECT_LE(c.peer.rounds, 40);
    if (c.foundBlock >= 0) {
      // The found block must be the shared variant 'm'. In the other branch the output has to
      // equal a default header, so no half-made result gets out.
      EXPECT_EQ(found, ChainHeader(static_cast<uint32_t>(c.foundBlock), 'm'));
    } else {
      EXPECT_EQ(found, TOperationBlock{});
    }
    EXPECT_EQ(reason, c.badPeerReason);
    if (!c.asked.empty()) {
      EXPECT_EQ(c.peer.asked, c.asked);
    }
  }
}

TEST(CommonBlockSearchTest, AStopBeforeARequestEndsTheSearchWithoutAResult) {
  TFakePeer peer = TFakePeer::Of(Chain(350));
  int asks = 0;
  TOperationBlock found;
  std::string reason;
  const auto result = TCommonBlockSearch::Run(
      0, 349,
      [&](uint32_t low, uint32_t high, std::vector<TOperationBlock>& headers) {
        return peer.Ask(low, high, headers);
      },
      [](uint32_t n, TOperationBlock& header) {
        header = ChainHeader(n, 'm');
        return true;
      },
      found, reason, [&] { return ++asks > 1; });
  // The stop function lets the first request through and says stop at the second. The first round
  // did find matches, but a search that was cut short must not pass off the best block so far as
  // the shared one.
  EXPECT_EQ(result, TCommonBlockSearch::TResult::crFailed);
  EXPECT_EQ(peer.rounds, 1);
}

// ---- Over a link ----

std::string BlockNetworkForm(uint32_t n,
                             const std::vector<TRawBytes>& chain = premined::MainChain()) {
  // Reading a block needs the operation types registered; the fixture below does that once before
  // its tests.
  TDNOperationsComp block;
  premined::ReadBlock(chain[n], block);
  TMemoryStream stream;
  block.SaveNetworkForm(false, stream);
  return stream.Bytes();
}

TOperationBlock MainHeader(uint32_t n) {
  TDNOperationsComp block;
  premined::ReadBlock(premined::MainChain()[n], block);
  return block.OperationBlock();
}

// | count u32 | blocks first..last in network form |
std::string BlocksAnswer(uint32_t first, uint32_t last,
                         const std::vector<TRawBytes>& chain = premined::MainChain()) {
  // The count is taken from the range, so first must not be above last, or it would wrap.
  std::string data = U32(last - first + 1);
  for (uint32_t n = first; n <= last; ++n) data += BlockNetworkForm(n, chain);
  return data;
}

// Runs a real node with its network manager against a raw peer over loopback. SetUp gives the node
// its chain, Connect makes the link and completes the hello, and the test then plays the peer by
// hand with NextRequest and Send. Calls that wait for the peer's answer run on a thread of their
// own, because the test's thread has to supply that answer.
class ChainSyncLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterOperationTypes(); }

  void SetUp() override {
    // The profile is in force before the node is created and is released last in TearDown, so the
    // node lives entirely under one set of network settings.
    profile_ = std::make_unique<TScopedNetworkProfile>(TNetworkProfile::Production());
    node_ = TNode::GlobalNode();
    netData_ = node_->NetData();
    // A virtual call from SetUp reaches the derived fixture's override, which a call from the
    // constructor would not. The storage has to be chosen before blocks are added.
    UseStorage(node_->Bank());
    premined::AddBlocks(node_->Bank(), premined::MainChain(), chainBlocks_);
    // The peer's hello would start the chooser, which must not ask the raw peer anything here.
    netData_->SetIsDiscoveringServers(true);
  }
  void TearDown() override {
    // The ends of the link go first, then this fixture's references to the manager and the node,
    // and only after those the global instances, so that the next test starts with new ones.
    peer_.reset();
    link_.reset();
    netData_.reset();
    node_.reset();
    TNode::FreeNode();
    TNetData::FreeInstance();
    profile_.reset();
  }

  // The node's storage: memory unless a fixture keeps files.
  virtual void UseStorage(TDNBank& bank) { chaintest::MemoryStorageOf(bank); }

  void MarkRestored() {
    std::string errors;
    // Until the genesis block is adopted the node counts as still restoring its chain and refuses
    // to synchronise. The assertion leaves only this helper, so a test goes on after a failure
    // here.
    ASSERT_TRUE(node_->AdoptGenesisBlock(errors)) << errors;
  }

  // An outgoing link to a raw peer that answered its hello with the header of main block
  // peerLast (of that protocol) and work.
  void Connect(uint32_t peerLast, uint64_t work = 0, uint16_t protocol = 2) {
    TOperationBlock header = MainHeader(peerLast);
    header.protocol_version = protocol;
    ConnectWith(header, work);
  }
  void ConnectWith(const TOperationBlock& header, uint64_t work) {
    const uint32_t peerLast = header.block;
    // The greetings are counted beforehand because a test may connect more than once; waiting for
    // more than this number cannot be satisfied by an earlier link's line.
    const size_t hellos = LogTextsWith(log_, TLogType::ltdebug, "Hello received: ").size();
    link_ = TNetClient::Create(netData_);
    // ConnectTo runs on a second thread so that this one can accept the connection. Joining it
    // before the hello is read makes sure that the attempt is over.
    std::thread connecting([&] { EXPECT_TRUE(link_->ConnectTo("127.0.0.1", listener_.Port())); });
    peer_ = std::make_unique<TRawPeer>(listener_.Accept());
    connecting.join();
    TRawFrame hello;
    // The node's own hello has to be read first, since the answer must carry its request id.
    ASSERT_TRUE(peer_->ReadOperation(1, hello));
    peer_->Send(
        RawFrame(kResponse, 1, 0, hello.requestId,
                 HelloBytes(PublicKeyOf("0B"), netData_->UtcNow(), header, "2.0.0x", work)));
    // The answer is handled on another thread, so the remote header is waited for. Without these
    // waits a test could act on a link whose peer is still at its default header, or with a
    // chooser still running.
    ASSERT_TRUE(WaitUntil([&] { return link_->RemoteHeader().block == peerLast; }));
    // The hello started the chooser, which found discovery running and ended.
    ASSERT_TRUE(WaitUntil(
        [&] { return LogTextsWith(log_, TLogType::ltdebug, "Hello received: ").size() > hellos; }));
    ASSERT_TRUE(WaitUntil([&] { return !netData_->ChainChooserRunning(); }));
  }

  // Reads the next request of an operation; its range when it carries one.
  TRawFrame NextRequest(uint16_t operation) {
    TRawFrame frame;
    EXPECT_TRUE(peer_->ReadOperation(operation, frame));
    // If nothing could be read, the frame keeps its defaults and its data is empty; a caller that
    // takes numbers out of the data has to check its size first.
    EXPECT_EQ(frame.kind, kRequest);
    return frame;
  }

  // Sends a HELLO request and reads up to its answer; fails on a GET BLOCKS request before it.
  void ExpectNoGetBlocksBeforeHello() {
    // The hello answer serves as an end mark: requests that the node sent before it are read on
    // the way, so no fixed waiting time is needed to show that none came.
    peer_->Send(
        RawFrame(kRequest, 1, 0, 999,
                 HelloBytes(PublicKeyOf("0B"), netData_->UtcNow(), MainHeader(149), "2.0.0x", 0)));
    TRawFrame frame;
    while (peer_->Read(frame)) {
      EXPECT_NE(frame.operation, CT_NetOp_GetBlocks) << "an unexpected GET BLOCKS request";
      if (frame.operation == 1 && frame.kind == kResponse) return;
    }
    ADD_FAILURE() << "no hello answer";
  }

  // The peer's part of an account-state download by a fresh node, from a peer at block 349:
  // its header of block 200 and the one chunk of its snapshot of 200 blocks.
  void ServeTheSafeBoxOf200Blocks() {
    TDNBank serving;
    chaintest::MemoryStorageOf(serving);
    premined::AddBlocks(serving, premined::MainChain(), 200);
    TMemoryStream snapshot;
    // The snapshot comes from a second bank that holds exactly 200 blocks, because the node's own
    // bank in these tests is still at block 0.
    serving.SafeBox().SaveToStream(snapshot, 0, 199);
    TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
    // A peer at block 349 gives a snapshot of 300 - 100 = 200 blocks. The header of block 200 is
    // asked first because it names the hash of the state left by blocks 0 to 199, and the snapshot
    // request needs that hash.
    EXPECT_EQ(HexOf(asked.data), HexOf(U32(200) + U32(200)));
    peer_->Send(RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
                         U32(1) + HeaderFormBytes(MainHeader(200))));
    asked = NextRequest(CT_NetOp_GetSafeBox);
    const std::string hash = MainHeader(200).initial_safe_box_hash;
    EXPECT_EQ(HexOf(asked.data), HexOf(U32(200) + Str(hash) + U32(0) + U32(199)));
    peer_->Send(RawFrame(kResponse, CT_NetOp_GetSafeBox, 0, asked.requestId,
                         ChunkBytes(snapshot.Bytes(), 0, 199)));
  }

  // Declared first, so it is constructed before the node and destroyed after the other members,
  // and can take log lines over their whole life.
  TCollectingLog log_;
  std::unique_ptr<TScopedNetworkProfile> profile_;
  std::shared_ptr<TNode> node_;
  std::shared_ptr<TNetData> netData_;
  // The main chain's first blocks that the node holds.
  uint32_t chainBlocks_ = 100;
  TLoopbackListener listener_;
  std::shared_ptr<TNetConnection> link_;
  std::unique_ptr<TRawPeer> peer_;
};

TEST_F(ChainSyncLinkTest, NoSynchronisationStartsBeforeTheChainIsRestoredNorTwoAtOnce) {
  Connect(149);
  netData_->SetIsDiscoveringServers(false);
  netData_->GetNewBlockChainFromClient(link_, "first");
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "Is restoring the blockchain...").size(), 1u);
  MarkRestored();

  netData_->SetIsDiscoveringServers(true);
  // Connecting already made a chooser log this line, so the test compares growth and not a total.
  const size_t discovering =
      LogTextsWith(log_, TLogType::ltdebug, "Is discovering servers...").size();
  netData_->GetNewBlockChainFromClient(link_, "second");
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "Is discovering servers...").size(),
            discovering + 1);
  netData_->SetIsDiscoveringServers(false);

  // One runs (it waits for the peer's header of block 99); a second is refused meanwhile and
  // leaves the flag to the first.
  std::thread first([&] { netData_->GetNewBlockChainFromClient(link_, "third"); });
  const TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
  // The node holds 100 blocks, so it asks for the peer's block 99 to see whether both chains agree
  // at that point.
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(99) + U32(99)));
  netData_->GetNewBlockChainFromClient(link_, "fourth");
  EXPECT_EQ(
      LogTextsWith(log_, TLogType::ltdebug, "Is getting new blockchain from client...").size(), 1u);
  EXPECT_TRUE(netData_->IsGettingNewBlockChainFromClient());
  // The same last block: only GET BLOCKS from the next block follows.
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
                       U32(1) + HeaderFormBytes(MainHeader(99))));
  const TRawFrame getBlocks = NextRequest(CT_NetOp_GetBlocks);
  // The request covers 100 blocks from the next one on, although the peer's last block is 149; the
  // answering side lowers the end.
  EXPECT_EQ(HexOf(getBlocks.data), HexOf(U32(100) + U32(199)));
  // The GET BLOCKS request has had no answer, so this join shows that synchronising returns once
  // it is sent and leaves the blocks to the link's own handling.
  first.join();
  EXPECT_FALSE(netData_->IsGettingNewBlockChainFromClient());
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltinfo,
                         "My blockchain is ok! Need to download new blocks starting at 100")
                .size(),
            1u);
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "Starting receiving: third").size(), 1u);
  // Four calls were made and one ran. The refused ones must not reach the closing step, which
  // would clear the flag of the one still running.
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "Finalizing").size(), 1u);
}

TEST_F(ChainSyncLinkTest, GetBlocksAnswersAddTheirBlocksAndAskForMoreOnlyWhenTheyAddedSome) {
  MarkRestored();
  Connect(149);
  uint32_t requestId = 0;
  // The arguments are a first block and a count: 100 blocks from 100 on become the range 100 to
  // 199.
  ASSERT_TRUE(link_->SendGetBlocks(100, 100, requestId));
  EXPECT_TRUE(link_->IsDownloadingBlocks());
  TRawFrame asked = NextRequest(CT_NetOp_GetBlocks);
  EXPECT_EQ(asked.requestId, requestId);
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(100) + U32(199)));
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId, BlocksAnswer(100, 109)));
  // Ten blocks added: the next ones are asked for.
  asked = NextRequest(CT_NetOp_GetBlocks);
  // Only ten of the hundred blocks came, so the next request starts at 110, right after the last
  // block added, and not after the end of the earlier range.
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(110) + U32(209)));
  EXPECT_EQ(node_->Bank().BlocksCount(), 110u);
  EXPECT_EQ(node_->Bank().LastOperationBlock(), MainHeader(109));
  // An answer without blocks asks for nothing more.
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId, U32(0)));
  ExpectNoGetBlocksBeforeHello();
  EXPECT_FALSE(link_->IsDownloadingBlocks());

  // An error answer ends the download without closing the link.
  ASSERT_TRUE(link_->SendGetBlocks(110, 100, requestId));
  asked = NextRequest(CT_NetOp_GetBlocks);
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 17, asked.requestId,
                       Str("Operations of block:110 not found")));
  EXPECT_TRUE(WaitUntil([&] { return !link_->IsDownloadingBlocks(); }));
  EXPECT_TRUE(link_->Connected());

  // While new blocks are disabled nothing is added and the download ends.
  node_->DisableNewBlocks();
  ASSERT_TRUE(link_->SendGetBlocks(110, 100, requestId));
  asked = NextRequest(CT_NetOp_GetBlocks);
  // Blocks 110 to 112 are valid and the next in line, so only the disabled state can keep them
  // out.
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId, BlocksAnswer(110, 112)));
  ExpectNoGetBlocksBeforeHello();
  EXPECT_FALSE(link_->IsDownloadingBlocks());
  EXPECT_EQ(node_->Bank().BlocksCount(), 110u);
  // Enables again what was disabled above; the case that follows must fail because of its block
  // number and not because of this state.
  node_->EnableNewBlocks();

  // A block that is not the next one ends the download.
  ASSERT_TRUE(link_->SendGetBlocks(110, 100, requestId));
  asked = NextRequest(CT_NetOp_GetBlocks);
  // The bank expects block 110, so an answer that starts with 111 leaves a gap and nothing of it
  // may be added.
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId, BlocksAnswer(111, 111)));
  ExpectNoGetBlocksBeforeHello();
  EXPECT_EQ(node_->Bank().BlocksCount(), 110u);
  EXPECT_EQ(LogTextsWith(log_, TLogType::lterror, "Received a distinct block, finalizing: ").size(),
            1u);
}

TEST_F(ChainSyncLinkTest, ARequestIsLoweredToThePeersLastBlockAndNothingIsAskedBeyondIt) {
  Connect(120);
  std::vector<std::unique_ptr<TDNOperationsComp>> blocks;
  bool answered = false;
  // The request waits for its answer, so it runs beside the test. The flag and the list are read
  // after the join, when the thread no longer writes them.
  std::thread asking([&] {
    answered = netData_->RequestOperationsBlocks(*link_, nullptr, 100, 200, 10000, true, blocks);
  });
  const TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
  // The peer announced block 120, so the asked end of 200 is lowered to it.
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(100) + U32(120)));
  peer_->Send(
      RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
               U32(2) + HeaderFormBytes(MainHeader(100)) + HeaderFormBytes(MainHeader(110))));
  asking.join();
  EXPECT_TRUE(answered);
  // Two headers are a valid answer to a range of 21 blocks, because an answer holds samples and
  // not the whole range.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1]->OperationBlock(), MainHeader(110));

  // Block 130 is beyond the peer's last, so the call returns false without sending anything, and
  // the two blocks of the earlier call are cleared from the list.
  EXPECT_FALSE(netData_->RequestOperationsBlocks(*link_, nullptr, 130, 140, 10000, true, blocks));
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(LogTextsWith(log_, TLogType::ltdebug, "from block 130").empty());
  EXPECT_TRUE(link_->Connected());
}

TEST_F(ChainSyncLinkTest, APeerThatRepeatsAHeaderNumberIsABadPeer) {
  Connect(149);
  TOperationBlock found;
  // Starts at a value the test does not expect, so a search that failed to report would not pass
  // by chance.
  TCommonBlockSearch::TResult result = TCommonBlockSearch::TResult::crFound;
  std::thread searching([&] { result = netData_->FindCommonBlock(*link_, 0, 99, found); });
  const TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(0) + U32(99)));
  // Numbers within an answer must rise. The second 10 is inside the range but no higher than the
  // one before it, which the log states as "0<10<99 ant:10".
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
                       U32(3) + HeaderFormBytes(MainHeader(0)) + HeaderFormBytes(MainHeader(10)) +
                           HeaderFormBytes(MainHeader(10))));
  searching.join();
  EXPECT_EQ(result, TCommonBlockSearch::TResult::crBadPeer);
  EXPECT_TRUE(peer_->SeesClose());
  EXPECT_EQ(LogTextsWith(log_, TLogType::lterror, "> Invalid response... 0<10<99 ant:10").size(),
            1u);
}

TEST_F(ChainSyncLinkTest, AChunkOfAnotherRangeDisconnectsThePeerWithTheComparison) {
  Connect(149);
  const std::string hash(32, '\x5A');
  const std::string snapshot = SnapshotBytes(200, hash);
  TMemoryStream chunk;
  TDNSafeBoxHeader header;
  std::string errors;
  // Both flags start as true, so the later checks for false show that the results were really
  // written.
  bool protocol1 = true;
  bool loaded = true;
  std::thread downloading([&] {
    loaded =
        netData_->DownloadSafeBoxChunk(*link_, 200, hash, 0, 250, chunk, header, errors, protocol1);
  });
  const TRawFrame asked = NextRequest(CT_NetOp_GetSafeBox);
  // The call asked for blocks up to 250, but a snapshot of 200 blocks ends at 199, so the range is
  // lowered before it is sent. The chunk sent back stops at 198 and fails against the lowered end.
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(200) + Str(hash) + U32(0) + U32(199)));
  peer_->Send(
      RawFrame(kResponse, CT_NetOp_GetSafeBox, 0, asked.requestId, ChunkBytes(snapshot, 0, 198)));
  downloading.join();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(protocol1);
  const std::string comparison =
      "Invalid received chunk based on call: Blockscount:200 200 - from:0 0 to 198 199 - "
      "SafeboxHash:" +
      TCrypto::ToHexaString(hash) + " " + TCrypto::ToHexaString(hash);
  // The caller gets the bare comparison, while the log line puts "Invalid received chunk: " in
  // front of it.
  EXPECT_EQ(errors, comparison);
  EXPECT_TRUE(peer_->SeesClose());
  EXPECT_EQ(LogTextsWith(log_, TLogType::lterror, "> Invalid received chunk: " + comparison).size(),
            1u);
}

// The chooser's stand-in: a self-freeing thread of the network manager that synchronises.
class TSyncThread : public TDNThread {
 public:
  TSyncThread(std::shared_ptr<TNetData> netData, std::shared_ptr<TNetConnection> link)
      : netData_(std::move(netData)), link_(std::move(link)) {}
  // The thread has to be stopped here and not in the base destructor, because by then this class's
  // members and its BCExecute would be gone while the thread might still use them.
  ~TSyncThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TSyncThread"; }
  std::atomic<bool> done{false};

 protected:
  void BCExecute() override {
    netData_->GetNewBlockChainFromClient(link_, "test", this);
    // The references are dropped before done is set. The test keeps the thread object, which must
    // not hold the link or the manager alive during shutdown.
    link_.reset();
    netData_.reset();
    done.store(true);
  }

 private:
  std::shared_ptr<TNetData> netData_;
  std::shared_ptr<TNetConnection> link_;
};

TEST_F(ChainSyncLinkTest, ShutdownDoesNotWaitOutARequestOfTheSynchronisation) {
  MarkRestored();
  Connect(149);
  netData_->SetIsDiscoveringServers(false);
  auto thread = std::make_shared<TSyncThread>(netData_, link_);
  ASSERT_TRUE(netData_->StartOwnedThread(thread));
  // A diverging block 99; the samples then find block 98 shared, and the fork is asked for
  // with a 30 s wait that the peer never answers.
  TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
  TOperationBlock other = MainHeader(99);
  // Flipping the lowest bit of the nonce makes a header of the same number that differs from the
  // node's own, so block 99 no longer counts as shared.
  other.nonce ^= 1;
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
                       U32(1) + HeaderFormBytes(other)));
  // Two rounds are enough: over about a hundred blocks the samples lie ten apart, and over the
  // stretch that remains they are consecutive, which reaches block 98.
  for (int round = 0; round < 2; ++round) {
    asked = NextRequest(CT_NetOp_GetOperationsBlock);
    // The request's data is two 32-bit numbers, so the end of the range starts at byte 4.
    const uint32_t low = U32At(asked.data, 0);
    const uint32_t high = U32At(asked.data, 4);
    std::string answer;
    uint32_t count = 0;
    for (uint32_t n : TNetOperationsBlockAnswer::SampleBlockNumbers(low, high)) {
      answer += HeaderFormBytes(n == 99 ? other : MainHeader(n));
      // The count stands in front of the headers on the wire, so they are collected first and the
      // count is written when it is known.
      ++count;
    }
    peer_->Send(
        RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId, U32(count) + answer));
  }
  asked = NextRequest(CT_NetOp_GetBlocks);
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltinfo, "Found base new block: ").size(), 1u);
  std::atomic<bool> shutDown{false};
  // Shutdown runs on a thread of its own so that the test can measure how long it takes.
  std::thread stopping([&] {
    netData_->Shutdown();
    shutDown.store(true);
  });
  // Well inside the request's 30 s.
  EXPECT_TRUE(WaitUntil([&] { return shutDown.load(); }, 15000));
  stopping.join();
  // Shutdown must have ended the synchronising thread and not merely left it behind, so its flag
  // is set by now.
  EXPECT_TRUE(thread->done.load());
  EXPECT_FALSE(netData_->IsGettingNewBlockChainFromClient());
  // The temporary chain was not adopted and the peer not called a scammer.
  EXPECT_EQ(node_->Bank().BlocksCount(), 100u);
  EXPECT_TRUE(LogTextsWith(log_, TLogType::lterror, "Possible scammer!").empty());
}

}  // namespace

namespace {

TEST_F(ChainSyncLinkTest, APeerThatDeliversLessThanItAnnouncedIsAPossibleScammer) {
  MarkRestored();
  // The peer claims far more work than any answer here delivers, so that the obtained chain falls
  // short of what it announced.
  Connect(149, 999999999999999);
  std::thread building([&] { netData_->GetNewBank(*link_, 100); });
  // The temporary chain's own storage (memory) holds nothing: it starts at block 0.
  const TRawFrame asked = NextRequest(CT_NetOp_GetBlocks);
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(0) + U32(50)));
  // No block at all: the download ends instead of asking again.
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId, U32(0)));
  building.join();
  EXPECT_TRUE(peer_->SeesClose());
  // The announced number of blocks is the peer's last block plus one, 149 + 1 = 150, set against
  // the 0 blocks that arrived.
  EXPECT_EQ(LogTextsWith(log_, TLogType::lterror,
                         "> Possible scammer! Says blocks:150 Work:999999999999999 - Obtained "
                         "blocks:0 work:0")
                .size(),
            1u);
  EXPECT_EQ(node_->Bank().BlocksCount(), 100u);
}

// A node that holds only block 0, as every node does from its start.
class ChainSyncFreshNodeTest : public ChainSyncLinkTest {
 protected:
  // Set in the constructor because SetUp, which runs after it, reads the number when it fills the
  // bank.
  ChainSyncFreshNodeTest() { chainBlocks_ = 1; }
};

TEST_F(ChainSyncFreshNodeTest, AYoungChainOrAChainOfProtocol1ComesWholeFromBlock1) {
  MarkRestored();
  struct TCase {
    const char* name;
    uint32_t peerLast;
    uint16_t protocol;
  };
  // Each case has one reason for a whole chain: a last block of 249 is below the limit of 300,
  // while 349 would be enough for a snapshot if its protocol were not 1.
  for (const TCase& c : {TCase{"young chain", 249, 2}, TCase{"protocol 1", 349, 1}}) {
    SCOPED_TRACE(c.name);
    // Switched on again before the second connection, so that the chooser started by its hello
    // ends without asking the peer anything. It is switched off for the call under test.
    netData_->SetIsDiscoveringServers(true);
    Connect(c.peerLast, 0, c.protocol);
    netData_->SetIsDiscoveringServers(false);
    netData_->GetNewBlockChainFromClient(link_, c.name);
    const TRawFrame asked = NextRequest(CT_NetOp_GetBlocks);
    // The first request of a whole chain is a short one, blocks 1 to 10, since block 0 is there
    // from the start.
    EXPECT_EQ(HexOf(asked.data), HexOf(U32(1) + U32(10)));
    EXPECT_TRUE(link_->Connected());
  }
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "I have no blocks").size(), 2u);
}

TEST_F(ChainSyncFreshNodeTest, TheAccountStateComesInAChunkThenTheBlocksAfterIt) {
  MarkRestored();
  Connect(349);
  netData_->SetIsDiscoveringServers(false);
  std::thread syncing([&] { netData_->GetNewBlockChainFromClient(link_, "fresh"); });
  ServeTheSafeBoxOf200Blocks();
  TRawFrame asked;
  // The blocks after the state are asked once new blocks are accepted again: an answer at once
  // is added.
  asked = NextRequest(CT_NetOp_GetBlocks);
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(200) + U32(299)));
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId, BlocksAnswer(200, 204)));
  asked = NextRequest(CT_NetOp_GetBlocks);
  // Five blocks, 200 to 204, were added on top of the downloaded state, so the next hundred begins
  // at 205.
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(205) + U32(304)));
  syncing.join();
  EXPECT_EQ(node_->Bank().LastOperationBlock(), MainHeader(204));
  // New blocks are disabled while the state is replaced; a count of 0 shows that each disabling
  // was undone.
  EXPECT_EQ(node_->DisableCount(), 0);
  const auto received = log_.Entries(TLogType::ltinfo);
  int safeboxes = 0;
  for (const auto& entry : received) {
    // The comparison is a bool that adds 1 for a matching line and 0 for another.
    safeboxes += entry.text == "Received new safebox!" && entry.sender == "TNetData";
  }
  EXPECT_EQ(safeboxes, 1);
}

}  // namespace

namespace {

TEST_F(ChainSyncLinkTest, OneChooserAtATimePicksThePeerAheadOfTheNode) {
  MarkRestored();
  Connect(149);
  // The peer's hello, ahead of the node, started a chooser, which found discovery running.
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "Is discovering servers...").size(), 1u);
  netData_->SetIsDiscoveringServers(false);
  // With discovery off the chooser gets past the check that ended the earlier one. It stays busy
  // as long as the peer's header is outstanding, which gives the second start something to collide
  // with.
  ASSERT_TRUE(netData_->StartChainChooser());
  // Its synchronisation asks the peer for its header of block 99 and waits.
  const TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
  EXPECT_TRUE(netData_->ChainChooserRunning());
  EXPECT_FALSE(netData_->StartChainChooser());
  EXPECT_EQ(netData_->BestRemoteHeader().block, 149u);
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
                       U32(1) + HeaderFormBytes(MainHeader(99))));
  EXPECT_EQ(HexOf(NextRequest(CT_NetOp_GetBlocks).data), HexOf(U32(100) + U32(199)));
  EXPECT_TRUE(WaitUntil([&] { return !netData_->ChainChooserRunning(); }));
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltdebug, "Starting receiving: Candidate block: 149 sum: 0")
                .size(),
            1u);
}

TEST_F(ChainSyncLinkTest, AForkOfMoreWorkIsNotAdoptedWhenTheReplacedBlocksCannotBeSetAside) {
  // Raises the chain that SetUp began with 100 blocks to the full main chain, so the node has
  // blocks after the fork that would have to be moved.
  premined::AddBlocks(node_->Bank(), premined::MainChain(), premined::kMainBlocks);
  MarkRestored();
  TDNOperationsComp forkEnd;
  premined::ReadBlock(premined::ForkChain().back(), forkEnd);
  ConnectWith(forkEnd.OperationBlock(), 0);
  std::thread building([&] { netData_->GetNewBank(*link_, premined::kForkStart); });
  const uint32_t forkLast = forkEnd.OperationBlock().block;
  // Answers whatever ranges the node asks for until one ends at the fork's last block, so the test
  // does not depend on how the download is divided.
  for (uint32_t last = 0; last != forkLast;) {
    const TRawFrame asked = NextRequest(CT_NetOp_GetBlocks);
    // A failed read leaves the data empty. Leaving the loop then keeps the two numbers from being
    // read out of nothing and the loop from running on.
    if (asked.data.size() != 8) break;
    const uint32_t first = U32At(asked.data, 0);
    last = U32At(asked.data, 4);
    peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId,
                         BlocksAnswer(first, last, premined::ForkChain())));
  }
  building.join();
  EXPECT_EQ(
      LogTextsWith(log_, TLogType::ltinfo, "New valid blockchain found. My block count=350").size(),
      1u);
  // The memory storage moves nothing: the node keeps its own chain.
  EXPECT_EQ(LogTextsWith(log_, TLogType::lterror, "Cannot move my blocks from ").size(), 1u);
  // The fork was complete and valid, but the old blocks could not be put aside first, so the
  // switch is given up with the chain, its last block and the enabled state as before.
  EXPECT_EQ(node_->Bank().BlocksCount(), premined::kMainBlocks);
  EXPECT_EQ(node_->Bank().LastOperationBlock(), MainHeader(premined::kMainBlocks - 1));
  EXPECT_EQ(node_->DisableCount(), 0);
  EXPECT_TRUE(LogTextsWith(log_, TLogType::ltinfo, "Executing ").empty());
}

}  // namespace

namespace {

// The node's chain in file storage in a folder of its own, as the program keeps it.
class ChainSyncFileNodeTest : public ChainSyncLinkTest {
 protected:
  void UseStorage(TDNBank& bank) override {
    bank.SetStorageClass(&TFileStorage::CreateStorage);
    // The storage class is set just before, so the cast holds; another class would throw
    // std::bad_cast.
    auto& storage = dynamic_cast<TFileStorage&>(bank.Storage());
    storage.SetDatabaseFolder(folder_.Path());
    ASSERT_TRUE(storage.Initialize());
  }
  // The subfolders of the storage folder.
  std::vector<std::string> Orphans() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    // A directory listing has no defined order, so the names are sorted to let a test address them
    // by index.
    std::sort(names.begin(), names.end());
    return names;
  }

  // As a member of the derived fixture it is destroyed before the base's members, but TearDown has
  // released the node that uses the folder by then.
  TTemporaryFolder folder_;
};

class ChainSyncFreshFileNodeTest : public ChainSyncFileNodeTest {
 protected:
  ChainSyncFreshFileNodeTest() { chainBlocks_ = 1; }
};

TEST_F(ChainSyncFreshFileNodeTest, ADownloadedAccountStateKeepsItsCheckpointOnDisk) {
  MarkRestored();
  Connect(349);
  netData_->SetIsDiscoveringServers(false);
  std::thread syncing([&] { netData_->GetNewBlockChainFromClient(link_, "fresh"); });
  ServeTheSafeBoxOf200Blocks();
  const TRawFrame asked = NextRequest(CT_NetOp_GetBlocks);
  // The GET BLOCKS request is deliberately left unanswered, so the storage holds no block after
  // the state when the files are looked at.
  syncing.join();
  EXPECT_EQ(HexOf(asked.data), HexOf(U32(200) + U32(299)));
  // Erasing the block file for the new state did not take the state's checkpoint with it: a
  // restart finds it.
  TDNSafeBoxHeader header;
  // The header is read from the file itself and not through the running node, whose memory could
  // hide a missing file.
  ASSERT_TRUE(TFileStorage::ReadSafeBoxFileHeader(
      TFileStorage::CheckpointFileName(folder_.Path(), 200), header));
  EXPECT_EQ(header.blocksCount, 200u);
  EXPECT_EQ(header.safeBoxHash, MainHeader(200).initial_safe_box_hash);
  // -1 stands for a storage without blocks: the old block 0 was erased and nothing has come after
  // the new state.
  EXPECT_EQ(node_->Bank().Storage().GetLastBlockNumber(), -1);
}

class ChainSyncMainFileNodeTest : public ChainSyncFileNodeTest {
 protected:
  ChainSyncMainFileNodeTest() { chainBlocks_ = premined::kMainBlocks; }
};

TEST_F(ChainSyncMainFileNodeTest, AForkOfMoreWorkReplacesTheBlocksAfterTheSharedOne) {
  MarkRestored();
  TDNOperationsComp forkEnd;
  premined::ReadBlock(premined::ForkChain().back(), forkEnd);
  ConnectWith(forkEnd.OperationBlock(), 0);
  std::thread building([&] { netData_->GetNewBank(*link_, premined::kForkStart); });
  // The temporary chain restores blocks 0..299 from the node's own files and asks for the rest.
  std::vector<std::string> ranges;
  for (uint32_t last = 0; last != forkEnd.OperationBlock().block;) {
    const TRawFrame asked = NextRequest(CT_NetOp_GetBlocks);
    if (asked.data.size() != 8) break;
    const uint32_t first = U32At(asked.data, 0);
    last = U32At(asked.data, 4);
    ranges.push_back(std::to_string(first) + "-" + std::to_string(last));
    peer_->Send(RawFrame(kResponse, CT_NetOp_GetBlocks, 0, asked.requestId,
                         BlocksAnswer(first, last, premined::ForkChain())));
  }
  building.join();
  // Block 299 is the last shared one, so no earlier block is asked for. The ranges cover 51 and 29
  // blocks, together the fork's 80.
  EXPECT_EQ(ranges, (std::vector<std::string>{"300-350", "351-379"}));
  EXPECT_EQ(node_->Bank().BlocksCount(), premined::kForkStart + premined::kForkBlocks);
  EXPECT_EQ(node_->Bank().LastOperationBlock(), forkEnd.OperationBlock());
  EXPECT_EQ(node_->DisableCount(), 0);
  // The temporary chain's folder and the replaced blocks' folder stay on disk.
  const std::vector<std::string> orphans = Orphans();
  ASSERT_EQ(orphans.size(), 2u);
  // Sorting puts the name that begins with "20" before the one that begins with "300_", so index 1
  // is the folder of the replaced blocks.
  EXPECT_EQ(orphans[0].rfind("20", 0), 0u);
  EXPECT_EQ(orphans[0].size(), 14u);
  EXPECT_EQ(orphans[1].rfind("300_", 0), 0u);
  // A second storage object opens that folder read-only, which shows that the replaced blocks 300
  // to 349 can still be read from disk and leaves the files unchanged.
  TFileStorage replaced;
  replaced.SetDatabaseFolder(folder_.Path());
  replaced.SetOrphan(orphans[1]);
  replaced.SetReadOnly(true);
  ASSERT_TRUE(replaced.Initialize());
  EXPECT_EQ(replaced.GetFirstBlockNumber(), 300);
  EXPECT_EQ(replaced.GetLastBlockNumber(), 349);
  // The replaced blocks' operations were offered to the pool again.
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltinfo, "operations from block 300 to 349").size(), 1u);
  EXPECT_EQ(LogTextsWith(log_, TLogType::ltinfo, "Executed ").size(), 1u);
  EXPECT_GT(node_->Operations().Count(), 0);
}

}  // namespace

namespace {

TEST_F(ChainSyncFreshNodeTest, AnAccountStateThatDoesNotLoadDisconnectsThePeerAndChangesNothing) {
  MarkRestored();
  Connect(349);
  netData_->SetIsDiscoveringServers(false);
  std::thread syncing([&] { netData_->GetNewBlockChainFromClient(link_, "fresh"); });
  TRawFrame asked = NextRequest(CT_NetOp_GetOperationsBlock);
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetOperationsBlock, 0, asked.requestId,
                       U32(1) + HeaderFormBytes(MainHeader(200))));
  asked = NextRequest(CT_NetOp_GetSafeBox);
  // The chunk answers the request, but its blocks are filler.
  const std::string hash = MainHeader(200).initial_safe_box_hash;
  // The chunk carries the right count, range and hash, so it passes the comparison with the
  // request. The fault shows only when the account state is built from its filler blocks.
  peer_->Send(RawFrame(kResponse, CT_NetOp_GetSafeBox, 0, asked.requestId,
                       ChunkBytes(SnapshotBytes(200, hash), 0, 199)));
  syncing.join();
  EXPECT_TRUE(peer_->SeesClose());
  EXPECT_EQ(LogTextsWith(log_, TLogType::lterror, "> Cannot load from stream! ").size(), 1u);
  // The node must still have its single block, with new blocks enabled again, so that it can
  // synchronise with another peer.
  EXPECT_EQ(node_->Bank().BlocksCount(), 1u);
  EXPECT_EQ(node_->DisableCount(), 0);
}

}  // namespace

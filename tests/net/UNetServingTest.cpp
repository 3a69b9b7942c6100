// The node's answers to GET BLOCKS, GET OPERATIONS BLOCK and GET SAFEBOX over the pre-mined main
// chain (350 blocks) kept in file storage, with its checkpoints at 100, 200 and 300 blocks.
// Expected answers are built from the pre-mined block streams and the wire tables by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/PreminedChains.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UChunk.h"
#include "core/UConst.h"
#include "core/USafeBox.h"
#include "net/NetTestSupport.h"
#include "net/UNetServing.h"

namespace {

using TKind = TNetServeReply::TKind;

// One chain for the whole program: importing it is the slow part.
class TServedChain {
 public:
  // The order matters: operation types are registered before blocks are read, the storage class is
  // chosen before the storage is configured, and the folder is set before Initialize. Blocks are
  // added last, when the storage can take them.
  TServedChain() {
    RegisterOperationTypes();
    bank.SetStorageClass(&TFileStorage::CreateStorage);
    // The cast is to a reference, so a storage of another class throws std::bad_cast here instead
    // of giving a null pointer.
    dynamic_cast<TFileStorage&>(bank.Storage()).SetDatabaseFolder(folder.File("Data"));
    EXPECT_TRUE(bank.Storage().Initialize());
    premined::AddBlocks(bank, premined::MainChain(), premined::kMainBlocks);
  }
  // Declared before bank, so it is constructed first and would be destroyed last, after the
  // storage whose files it holds.
  TTemporaryFolder folder;
  TDNBank bank;
};

TDNBank& Bank() {
  // Built on the first call and not deleted, so the chain lives until the program ends. The tests
  // share it and therefore must only read from it, or their results would depend on the order they
  // run in.
  static auto* chain = new TServedChain();
  return chain->bank;
}

TOperationBlock PreminedHeader(uint32_t number) {
  // Registered here too, because a test may ask for a header before the shared chain exists, as
  // the GET SAFEBOX tests do.
  RegisterOperationTypes();
  TDNOperationsComp block;
  premined::ReadBlock(premined::MainChain().at(number), block);
  return block.OperationBlock();
}

std::string NetworkFormOf(uint32_t number) {
  RegisterOperationTypes();
  TDNOperationsComp block;
  // Reads from the pre-mined data and not from the served bank, so an expected answer does not
  // depend on the storage under test. A number past the end makes at() throw.
  premined::ReadBlock(premined::MainChain().at(number), block);
  TMemoryStream stream;
  EXPECT_TRUE(block.SaveNetworkForm(false, stream));
  return stream.Bytes();
}

// The three serving functions share one signature, so a pointer selects the one to call. No
// connection is involved: the request bytes go in and the reply object comes out.
TNetServeReply Serve(TNetServeReply (*serve)(TDNBank&, TStream&), const std::string& request) {
  // The braces are needed: with parentheses this line would declare a function that takes a
  // TRawBytes named request.
  TMemoryStream data{TRawBytes(request)};
  return serve(Bank(), data);
}

std::string Range(uint32_t first, uint32_t last) {
  return U32(first) + U32(last);
}

TEST(UNetServingTest, GetBlocksAnswersTheBlocksItHasFromTheFirstAsked) {
  struct TCase {
    uint32_t first, last;
    uint32_t answeredFirst, answeredCount;
  };
  // In the first case the end 1000 is lowered to 349, which leaves 349 - 5 + 1 = 345 blocks. For
  // 350..400 the same sum with a lowered end would drop to 0 or below, hence the cases that expect
  // a plain count of 0.
  const TCase cases[] = {
      {5, 1000, 5, 345},   // the last is clamped to the chain's last block
      {0, 0, 0, 1},        //
      {349, 349, 349, 1},  //
      {100, 102, 100, 3},  //
      {350, 400, 0, 0},    // nothing of it here: count 0, not a wrapped count
      {4000000000u, 4000000001u, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    const TNetServeReply reply = Serve(&TNetChainServing::GetBlocks, Range(c.first, c.last));
    ASSERT_EQ(reply.kind, TKind::rkAnswer) << reply.text;
    std::string expected = U32(c.answeredCount);
    for (uint32_t i = 0; i < c.answeredCount; ++i) expected += NetworkFormOf(c.answeredFirst + i);
    // The sizes are compared first, and the contents through EXPECT_TRUE with a 64-byte extract,
    // so that a failure does not print hundreds of blocks.
    ASSERT_EQ(reply.data.size(), expected.size());
    EXPECT_TRUE(reply.data == expected) << HexOf(reply.data.substr(0, 64));
  }
}

TEST(UNetServingTest, GetBlocksRefusesABadRange) {
  struct TCase {
    std::string request;
    std::string text;
  };
  // A reversed range is reported with both of its numbers. A request of 4 bytes holds a start but
  // no end, so it fails as a structure before any range can be compared.
  const TCase cases[] = {
      {Range(10, 5), "Invalid structure start or end: 10 5"},
      {U32(3), "Invalid structure"},
      {"", "Invalid structure"},
  };
  for (const TCase& c : cases) {
    const TNetServeReply reply = Serve(&TNetChainServing::GetBlocks, c.request);
    EXPECT_EQ(reply.kind, TKind::rkBadPeer);
    EXPECT_EQ(reply.text, c.text);
  }
}

TEST(UNetServingTest, GetOperationsBlockAnswersTheSampledHeaders) {
  struct TCase {
    uint32_t first, last;
    std::vector<uint32_t> sampled;
  };
  // Samples start at the first number and go up by a fixed step that keeps them to ten here: 350
  // blocks give a step of 35, and 21 blocks a step of 3, since a step of 2 would give 11. The
  // range's last block need not be among them: 349 and 120 are left out. The end 1000 is first
  // lowered to 349.
  const TCase cases[] = {
      {0, 349, {0, 35, 70, 105, 140, 175, 210, 245, 280, 315}},
      {100, 120, {100, 103, 106, 109, 112, 115, 118}},
      {340, 1000, {340, 341, 342, 343, 344, 345, 346, 347, 348, 349}},
      {7, 7, {7}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    const TNetServeReply reply =
        Serve(&TNetChainServing::GetOperationsBlock, Range(c.first, c.last));
    ASSERT_EQ(reply.kind, TKind::rkAnswer) << reply.text;
    std::string expected = U32(static_cast<uint32_t>(c.sampled.size()));
    for (uint32_t number : c.sampled) expected += HeaderFormBytes(PreminedHeader(number));
    EXPECT_EQ(HexOf(reply.data), HexOf(expected));
  }
}

TEST(UNetServingTest, GetOperationsBlockRefusesARangeOutsideTheChain) {
  struct TCase {
    std::string request;
    std::string text;
  };
  // This is stricter than GET BLOCKS: a start beyond the chain, 350 with 350 blocks, makes a bad
  // peer instead of an empty answer. The third request has five bytes, too few for two numbers.
  const TCase cases[] = {
      {Range(350, 360), "Invalid start (350) or end (360) of count (350)"},
      {Range(20, 10), "Invalid start (20) or end (10) of count (350)"},
      {U32(1) + "\x01", "Invalid structure"},
  };
  for (const TCase& c : cases) {
    const TNetServeReply reply = Serve(&TNetChainServing::GetOperationsBlock, c.request);
    EXPECT_EQ(reply.kind, TKind::rkBadPeer);
    EXPECT_EQ(reply.text, c.text);
  }
}

std::string SafeBoxRequest(uint32_t blocksCount, const std::string& hash, uint32_t first,
                           uint32_t last) {
  return U32(blocksCount) + Str(hash) + U32(first) + U32(last);
}

TEST(UNetServingTest, GetSafeBoxSendsAChunkOfTheCheckpointAsked) {
  // The account state of 300 blocks is what block 300 was built on.
  const std::string hash = PreminedHeader(300).initial_safe_box_hash;
  struct TCase {
    uint32_t first, last;
  };
  // One chunk holds the whole state and the other a part from its middle; both must carry the
  // count and hash of the full snapshot and differ in their block range alone.
  for (const TCase& c : {TCase{0, 299}, TCase{100, 199}}) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    const TNetServeReply reply =
        Serve(&TNetChainServing::GetSafeBox, SafeBoxRequest(300, hash, c.first, c.last));
    ASSERT_EQ(reply.kind, TKind::rkAnswer) << reply.text;
    TMemoryStream chunk{TRawBytes(reply.data)};
    TMemoryStream snapshot;
    TDNSafeBoxHeader header;
    std::string errors;
    ASSERT_TRUE(TDNChunk::LoadChunk(chunk, snapshot, header, errors)) << errors;
    EXPECT_EQ(header.blocksCount, 300u);
    EXPECT_EQ(header.startBlock, c.first);
    EXPECT_EQ(header.endBlock, c.last);
    EXPECT_EQ(HexOf(header.safeBoxHash), HexOf(hash));
    // Loading needs the state from block 0 on, so the chunk of blocks 100 to 199 is checked by its
    // header only.
    if (c.first == 0) {
      // The whole state loads, with the hash that was asked for.
      TDNSafeBox loaded;
      TBlockAccount last;
      // LoadChunk has just written the snapshot stream, so it is rewound before the state is read
      // from it.
      snapshot.SetPosition(0);
      ASSERT_TRUE(loaded.LoadFromStream(snapshot, true, last, errors)) << errors;
      EXPECT_EQ(loaded.BlocksCount(), 300u);
      EXPECT_EQ(HexOf(loaded.SafeBoxHash()), HexOf(hash));
      EXPECT_EQ(last.blockchainInfo, PreminedHeader(299));
    }
  }
}

TEST(UNetServingTest, GetSafeBoxServesOnlyACheckpointOfExactlyTheCountAsked) {
  // The hash belongs to the checkpoint of 300 blocks, so the refusals in the loop come from the
  // count and not from an invented hash.
  const std::string hash = PreminedHeader(300).initial_safe_box_hash;
  // 1300 shares its rotating slot with the checkpoint of 300 blocks; 400 has none.
  for (uint32_t count : {1300u, 400u, 0u}) {
    const TNetServeReply reply =
        Serve(&TNetChainServing::GetSafeBox, SafeBoxRequest(count, hash, 0, 99));
    EXPECT_EQ(reply.kind, TKind::rkError);
    EXPECT_EQ(reply.errorCode, 32);
    EXPECT_EQ(reply.text, "Safebox for block " + std::to_string(count) + " not found");
  }
  // Now the count exists and the range is valid, so only the hash can fail. This ends as a bad
  // peer, whereas a missing checkpoint is an ordinary error answer with code 32.
  const std::string wrong(32, '\x5A');
  const TNetServeReply reply =
      Serve(&TNetChainServing::GetSafeBox, SafeBoxRequest(300, wrong, 0, 99));
  EXPECT_EQ(reply.kind, TKind::rkBadPeerPlain);
  EXPECT_EQ(reply.text, "Invalid safeboxhash on GetSafeBox request (Real:" + HexOf(hash) +
                            " > Requested:" + HexOf(wrong) + ")");
}

}  // namespace

// Chain synchronisation: the decisions it makes without a peer, and the thread that picks the
// peer to synchronise with. The network manager's own steps (TNetData::GetNewBlockChainFromClient
// and the requests it makes of one link) live in UNetSync.cpp beside these.
//
// TChainSyncPlan and TCommonBlockSearch are stateless class functions: any thread, each call
// touching only its arguments. TThreadGetNewBlockChainFromClient is a self-freeing thread that
// the network manager starts (TNetData::StartChainChooser, at most one at a time) and whose
// Shutdown terminates and joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UThread.h"
#include "net/UNetPayloads.h"

class TNetData;

// One safebox chunk asked of a peer: blocks firstBlock..lastBlock of its snapshot.
struct TSafeBoxChunkRange {
  uint32_t firstBlock = 0;
  uint32_t lastBlock = 0;

  bool operator==(const TSafeBoxChunkRange&) const = default;
};

// How a node without a usable chain gets the peer's account state.
struct TSafeBoxDownloadPlan {
  // The snapshot's block count: (peer's last block div 100) x 100 - 100; negative for a peer
  // below block 100.
  int64_t safeBoxCount = 0;
  // The chain is too young for a snapshot worth having: it comes whole, by GET BLOCKS.
  bool wholeChain = false;
  // The chunks in order, each of at most kChunkBlocks blocks; empty for a whole chain.
  std::vector<TSafeBoxChunkRange> chunks;

  bool operator==(const TSafeBoxDownloadPlan&) const = default;
};

class TChainSyncPlan {
 public:
  TChainSyncPlan() = delete;
  static constexpr uint32_t kChunkBlocks = 10000;
  // Snapshots of fewer blocks are not downloaded (the peer's last block is then below 300).
  static constexpr int64_t kMinSafeBoxBlocks = 200;

  static TSafeBoxDownloadPlan SafeBoxDownload(uint32_t peerLastBlock);
  // The range a chunk request may ask of a snapshot of count blocks: last is lowered to
  // count - 1; false when nothing of first..last lies in the snapshot.
  static bool ChunkRange(uint32_t count, uint32_t first, uint32_t last, uint32_t& askedLast);

  enum class TChunkCheck : uint8_t {
    // The chunk holds what was asked: its snapshot is in chunk.
    ckGood,
    // The chunk does not read or does not match: the peer is a bad peer, for badPeerReason.
    ckBadPeer,
    // A chunk of protocol 1: the peer's chain must come whole (the peer is not at fault).
    ckProtocol1,
  };
  // Reads a GET SAFEBOX answer and checks it against the request. errors holds the reader's or
  // the comparison's text; badPeerReason is "Invalid received chunk: " + errors.
  static TChunkCheck CheckChunk(TStream& answer, const TNetSafeBoxRequest& asked, TStream& chunk,
                                TDNSafeBoxHeader& chunkHeader, std::string& errors,
                                std::string& badPeerReason);
};

// The search for the last block that this node and a peer share, narrowing a range with the
// headers that the peer samples from it.
class TCommonBlockSearch {
 public:
  TCommonBlockSearch() = delete;

  enum class TResult : uint8_t {
    // A shared block was found (the highest one seen).
    crFound,
    // The peer shares no block of the range with this node.
    crNotFound,
    // A request went unanswered (or the search was told to stop): nothing is known.
    crFailed,
    // The peer answered headers out of the range or repeated one; badPeerReason says which.
    crBadPeer,
  };

  // Asks the peer for its sampled headers of low..high, ascending; false when it did not answer.
  using TAskHeaders =
      std::function<bool(uint32_t low, uint32_t high, std::vector<TOperationBlock>& headers)>;
  // This node's own header of a block; false when it has no such block.
  using TOwnHeader = std::function<bool(uint32_t block, TOperationBlock& header)>;

  // Repeats rounds until high <= low, or a round brings no header or does not narrow the range.
  // found is the highest shared header (empty unless crFound). stop (optional) is asked before
  // every request.
  static TResult Run(uint32_t low, uint32_t high, const TAskHeaders& ask, const TOwnHeader& own,
                     TOperationBlock& found, std::string& badPeerReason,
                     const std::function<bool()>& stop = nullptr);
};

// Picks, once, the link whose peer announced the most work above this node's, and starts chain
// synchronisation with it. Frees itself; the network manager (which it holds weakly) terminates
// and joins it at shutdown.
class TThreadGetNewBlockChainFromClient : public TDNThread {
 public:
  explicit TThreadGetNewBlockChainFromClient(std::weak_ptr<TNetData> netData)
      : netData_(std::move(netData)) {}
  ~TThreadGetNewBlockChainFromClient() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadGetNewBlockChainFromClient"; }

 protected:
  void BCExecute() override;

 private:
  std::weak_ptr<TNetData> netData_;
};

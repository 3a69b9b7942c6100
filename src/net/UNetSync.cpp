// Chain synchronisation: the network manager's steps that bring the node's chain level with a
// peer, the GET BLOCKS request and its answer on a link, and the thread that picks the peer.
#include "net/UNetSync.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"
#include "core/UConst.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNetPayloads.h"
#include "net/UNode.h"

namespace {

constexpr const char* kSender = "GetNewBlockChainFromClient";
// Longest waits for one answer, in milliseconds: 5 seconds for a header request, 30 seconds for a
// request of whole blocks or of a checkpoint chunk. The synchronising thread blocks for that long
// on a silent peer, and StopRequested is only looked at between requests, so a larger value also
// delays the end of the thread.
constexpr uint32_t kHeadersWaitMs = 5000;
constexpr uint32_t kBlocksWaitMs = 30000;
constexpr uint32_t kChunkWaitMs = 30000;
// Blocks of a diverging chain asked per request, and after a matching last block.
constexpr uint32_t kNewBankBlocksPerRequest = 51;
// Also the size of the request that follows a loaded account state, and of each further request
// that the GET BLOCKS answer handler sends.
constexpr uint32_t kBlocksAfterMatch = 100;
// The first request of a chain that comes whole.
constexpr uint32_t kFirstBlocksOfWholeChain = 10;

// The thread that runs the synchronisation of this thread, when it is a TDNThread that may be
// told to terminate (the chooser).
thread_local const TDNThread* tlSyncCaller = nullptr;

void Log(TLogType type, const std::string& text) {
  TLog::BroadcastLog(type, kSender, text);
}

std::string Decimal(int64_t value) {
  return std::to_string(value);
}

std::string UDecimal(uint64_t value) {
  return std::to_string(value);
}

std::string HeaderText(const TOperationBlock& header) {
  return TDNOperationsComp::BlockHeaderToText(header);
}

// The current UTC time as "yyyymmddhhnnss".
std::string UtcStamp() {
  const time_t now = static_cast<time_t>(UnivDateTimeToUnix());
  // gmtime_r fills a local tm, so two threads that make a stamp at once do not share the library's
  // static one.
  tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// An orphan name not yet used in the storage's folder: base, or base + "_" + n when two
// synchronisations fall in one second (a second one must not write into the first one's copy).
std::string FreeOrphanName(TStorage& storage, const std::string& base) {
  // Only a file storage has a folder in which a name can be taken already. Another storage kind,
  // or an empty folder path, gets base unchanged.
  auto* file = dynamic_cast<TFileStorage*>(&storage);
  if (file == nullptr) return base;
  const std::string folder = file->DatabaseFolder();
  std::string name = base;
  // With an error code exists() does not throw. A folder that cannot be queried counts as a free
  // name and ends the loop.
  std::error_code ignored;
  // If base exists, base_1 is tried, then base_2, and so on. The suffix is put on base each time,
  // not on the last name tried.
  for (int n = 1; !folder.empty() && std::filesystem::exists(folder + "/" + name, ignored); ++n) {
    name = base + "_" + std::to_string(n);
  }
  return name;
}

// Keeps the node's new blocks and operations out for the life of the guard.
class TNewBlocksDisabled {
 public:
  // Disabling in the constructor and enabling in the destructor pairs the two calls on each way
  // out, such as the early return in GetNewBank when the blocks could not be replaced.
  explicit TNewBlocksDisabled(TNode& node) : node_(node) { node_.DisableNewBlocks(); }
  ~TNewBlocksDisabled() { node_.EnableNewBlocks(); }
  // A copy would enable new blocks a second time for a single disable, so copying is ruled out.
  TNewBlocksDisabled(const TNewBlocksDisabled&) = delete;
  TNewBlocksDisabled& operator=(const TNewBlocksDisabled&) = delete;

 private:
  TNode& node_;
};

// One synchronisation's hold of the flag and of the calling thread's record; both are given back
// on every way out.
class TSyncRun {
 public:
  // Does not take the flag itself: TryBeginGettingNewBlockChain must have returned true just
  // before, since the destructor clears the flag without a check and would otherwise end another
  // thread's hold. The former tlSyncCaller is kept and put back, so the thread's record does not
  // outlive the run.
  TSyncRun(TNetData& netData, const TDNThread* caller) : netData_(netData), before_(tlSyncCaller) {
    tlSyncCaller = caller;
  }
  ~TSyncRun() {
    tlSyncCaller = before_;
    netData_.SetIsGettingNewBlockChainFromClient(false);
  }
  TSyncRun(const TSyncRun&) = delete;
  TSyncRun& operator=(const TSyncRun&) = delete;

 private:
  TNetData& netData_;
  const TDNThread* before_;
};

// Whether the synchronisation must end before its next request.
bool StopRequested(const TNetData& netData, const TNetConnection& connection) {
  // When no caller thread was given, tlSyncCaller is null and only the shutdown and the link
  // count. The loops ask this before each request, so a stop takes effect at the latest after the
  // wait already under way.
  return netData.IsShuttingDown() || !connection.Connected() ||
         (tlSyncCaller != nullptr && tlSyncCaller->Terminated());
}

// A chain that holds at most block 0 (which every node holds from its start) has nothing to
// compare with a peer.
bool HoldsNoBlocks(const TDNBank& bank) {
  return bank.BlocksCount() <= 1;
}

}  // namespace

// ---- The decisions ----

TSafeBoxDownloadPlan TChainSyncPlan::SafeBoxDownload(uint32_t peerLastBlock) {
  TSafeBoxDownloadPlan plan;
  // Rounds the peer's last block down to a full hundred and goes one hundred further back: 12345
  // gives 12300 - 100 = 12200. The signed 64-bit type matters for a short chain, where a last
  // block of 57 gives -100 and not a huge unsigned count, and so falls into the whole-chain case
  // below.
  plan.safeBoxCount = int64_t{peerLastBlock / 100} * 100 - 100;
  if (plan.safeBoxCount < kMinSafeBoxBlocks) {
    plan.wholeChain = true;
    return plan;
  }
  const uint64_t count = static_cast<uint64_t>(plan.safeBoxCount);
  // Covers blocks 0 to count-1 without gap or overlap, with a shorter last chunk where needed.
  // Were kChunkBlocks 5000, a count of 12200 would give 0-4999, 5000-9999 and 10000-12199. The
  // 64-bit counter cannot wrap when the last step passes the 32-bit range.
  for (uint64_t first = 0; first < count; first += kChunkBlocks) {
    const uint64_t last = std::min(count - 1, first + kChunkBlocks - 1);
    plan.chunks.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
  }
  return plan;
}

// Clamps the end of a chunk to the state's last block and says whether anything is left to ask.
// With count 12200, the range 10000-14999 becomes 10000-12199, while a range that starts at 12200
// is refused because the clamped end lies below its start. A count of 0 is refused before count -
// 1 could wrap. askedLast is written even when the result is false.
bool TChainSyncPlan::ChunkRange(uint32_t count, uint32_t first, uint32_t last,
                                uint32_t& askedLast) {
  askedLast = last;
  if (count == 0) return false;
  if (askedLast >= count) askedLast = count - 1;
  return askedLast >= first;
}

// Sorts an answer into three outcomes. A chunk of protocol 1 is no fault of the peer: it makes the
// caller fall back to the whole chain. Any other failed read is blamed on the peer, with the
// reader's error text in badPeerReason.
TChainSyncPlan::TChunkCheck TChainSyncPlan::CheckChunk(
    TStream& answer, const TNetSafeBoxRequest& asked, TStream& chunk, TDNSafeBoxHeader& chunkHeader,
    std::string& errors, std::string& badPeerReason) {
  badPeerReason.clear();
  bool chunkRead = false;
  if (TNetSafeBoxAnswer::Read(answer, asked, chunk, chunkHeader, errors, &chunkRead)) {
    return TChunkCheck::ckGood;
  }
  // chunkRead must be tested first: without it chunkHeader may hold nothing that came from the
  // answer, and its protocol would mean nothing.
  if (chunkRead && chunkHeader.protocol == 1) return TChunkCheck::ckProtocol1;
  badPeerReason = "Invalid received chunk: " + errors;
  return TChunkCheck::ckBadPeer;
}

// Finds the highest block both chains share by asking for sampled headers over an ever smaller
// range. A matching sample raises the low end to its number, a differing one lowers the high end
// to just below it. Say the chains part after block 600 and the samples of 0-1000 are 0, 250, 500,
// 750 and 1000: 500 still matches and 750 differs, so the next round asks 500-749, until the ends
// meet or a round changes nothing.
TCommonBlockSearch::TResult TCommonBlockSearch::Run(uint32_t low, uint32_t high,
                                                    const TAskHeaders& ask, const TOwnHeader& own,
                                                    TOperationBlock& found,
                                                    std::string& badPeerReason,
                                                    const std::function<bool()>& stop) {
  found = TOperationBlock{};
  badPeerReason.clear();
  bool matched = false;
  // Signed 64-bit ends, because a mismatch at block 0 sets the high end to -1. The loop condition
  // then stops the search before that value could be cast back to an unsigned block number.
  int64_t rangeLow = low;
  int64_t rangeHigh = high;
  while (true) {
    std::vector<TOperationBlock> headers;
    // A stop or a missing answer drops a match found in earlier rounds too. That match may lie
    // well below the real fork point, and the caller would replace more blocks than needed.
    if ((stop && stop()) ||
        !ask(static_cast<uint32_t>(rangeLow), static_cast<uint32_t>(rangeHigh), headers)) {
      found = TOperationBlock{};
      return TResult::crFailed;
    }
    int64_t newLow = rangeLow;
    int64_t newHigh = rangeHigh;
    int64_t previous = -1;
    for (const TOperationBlock& header : headers) {
      const int64_t number = header.block;
      // A header outside the asked range, or the same number twice in a row, cannot come from a
      // correct answer and would spoil the narrowing. previous starts at -1 so that block 0 is not
      // taken for a repeat.
      if (number < rangeLow || number > rangeHigh || number == previous) {
        badPeerReason = "Invalid response... " + Decimal(rangeLow) + "<" + Decimal(number) + "<" +
                        Decimal(rangeHigh) + " ant:" + Decimal(previous);
        found = TOperationBlock{};
        return TResult::crBadPeer;
      }
      previous = number;
      TOperationBlock mine;
      // A block that this node does not have counts as a mismatch, so the search moves below the
      // node's own end.
      if (own(header.block, mine) && TDNOperationsComp::SameBlockHeader(header, mine)) {
        newLow = number;
        found = header;
        // The high end only ever goes down: after a mismatch at 750 has set it to 749, a mismatch
        // at 1000 in the same answer leaves it there.
        matched = true;
      } else if (newHigh >= number) {
        newHigh = number - 1;
      }
    }
    // Both ends can only move inwards, so going on only after a change makes the loop finite
    // whatever the peer sends.
    const bool narrowed = newLow != rangeLow || newHigh != rangeHigh;
    rangeLow = newLow;
    rangeHigh = newHigh;
    if (headers.empty() || !narrowed || rangeHigh <= rangeLow) break;
  }
  return matched ? TResult::crFound : TResult::crNotFound;
}

// ---- The flag and the chooser ----

bool TNetData::TryBeginGettingNewBlockChain() {
  bool expected = false;
  // Test and set in one atomic step: of two threads that try at once, one gets true. The winner
  // must hand the flag to a TSyncRun, which gives it back.
  return isGettingNewBlockChain_.compare_exchange_strong(expected, true);
}

bool TNetData::StartChainChooser() {
  if (IsShuttingDown()) return false;
  // Held over the check and the start together, so two callers cannot both see no running chooser
  // and start two.
  std::lock_guard guard(chooserMutex_);
  // chooser_ is a weak reference, so a thread that was already released counts as not running,
  // just as a finished one does.
  if (const std::shared_ptr<TDNThread> running = chooser_.lock(); running && !running->Finished()) {
    return false;
  }
  // The thread gets a weak reference and does not keep the manager alive. If no shared owner
  // exists there is nothing to refer to, and no thread is started.
  const std::weak_ptr<TNetData> self = weak_from_this();
  if (self.expired()) return false;
  auto thread = std::make_shared<TThreadGetNewBlockChainFromClient>(self);
  if (!StartOwnedThread(thread)) return false;
  chooser_ = thread;
  return true;
}

bool TNetData::ChainChooserRunning() const {
  std::lock_guard guard(chooserMutex_);
  const std::shared_ptr<TDNThread> running = chooser_.lock();
  return running && !running->Finished();
}

// One pass of the chooser: collects the connected peers, prefers those that announce the most work
// above this node's own, falls back to the longest chain when no peer announces more work, and
// synchronises with one of the candidates. With own work 500 and peers at 480, 620 and 620, the
// last two are candidates and one is drawn at random.
void TThreadGetNewBlockChainFromClient::BCExecute() {
  const std::shared_ptr<TNetData> netData = netData_.lock();
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!netData || !node || Terminated()) return;
  // Clears the result of an earlier pass, so that one which ends early does not leave an outdated
  // best header behind.
  netData->SetBestRemoteHeader(TOperationBlock{});
  const uint64_t ownWork = node->Bank().SafeBox().WorkSum();
  uint64_t mostWork = 0;
  std::vector<std::shared_ptr<TNetConnection>> links;
  std::shared_ptr<TNetConnection> link;
  for (int i = 0; netData->TryGetConnection(i, link); ++i) {
    // A download under way: no synchronisation this time.
    if (link->IsDownloadingBlocks()) return;
    if (!link->Connected()) continue;
    const uint64_t work = link->RemoteWork();
    // mostWork stays 0 unless some peer is above this node, and so doubles as the sign for the
    // fallback by height.
    if (work > ownWork && work > mostWork) mostWork = work;
    links.push_back(link);
  }
  std::vector<std::shared_ptr<TNetConnection>> candidates;
  TOperationBlock best;
  if (mostWork > 0) {
    for (const auto& candidate : links) {
      // The work is read again here and may have changed since the first loop. Testing for less,
      // rather than for unequal, keeps a peer whose work has grown in the meantime.
      if (candidate->RemoteWork() < mostWork) continue;
      candidates.push_back(candidate);
      best = candidate->RemoteHeader();
    }
  }
  // Choice by height. A peer is of interest when its last block number is at least the node's
  // count: with 100 blocks (0 to 99), a peer at 99 has nothing new and one at 100 has. A
  // best.block still at 0 means that no such peer was found.
  if (candidates.empty()) {
    const uint32_t ownCount = node->Bank().BlocksCount();
    for (const auto& candidate : links) {
      const TOperationBlock header = candidate->RemoteHeader();
      if (header.block >= ownCount && header.block > best.block) best = header;
    }
    if (best.block != 0) {
      for (const auto& candidate : links) {
        if (candidate->RemoteHeader().block >= best.block) candidates.push_back(candidate);
      }
    }
  }
  netData->SetBestRemoteHeader(best);
  if (candidates.empty() || Terminated()) return;
  size_t pick = 0;
  if (candidates.size() > 1) {
    // Seeded once per thread and then reused. The random draw spreads nodes that see the same best
    // peers over those peers.
    thread_local std::mt19937 random{std::random_device{}()};
    pick = std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random);
  }
  const std::shared_ptr<TNetConnection>& chosen = candidates[pick];
  // Runs in this thread and returns when the synchronisation is over. Passing this lets
  // StopRequested see that the chooser was told to terminate.
  netData->GetNewBlockChainFromClient(chosen,
                                      "Candidate block: " + UDecimal(chosen->RemoteHeader().block) +
                                          " sum: " + UDecimal(chosen->RemoteWork()),
                                      this);
}

// ---- The entry ----

namespace {

// The three cases of a synchronisation that holds the flag.
void RunSynchronisation(TNetData& netData, TNode& node, TNetConnection& connection,
                        const std::string& reason) {
  Log(TLogType::ltdebug, "Starting receiving: " + reason);
  const TOperationBlock peer = connection.RemoteHeader();
  netData.SetBestRemoteHeader(peer);
  TDNBank& bank = node.Bank();
  // Nothing of its own to protect, so the node takes an account state if the peer can give one.
  // DownloadWholeSafeBox sets wholeChain when the peer's chain is too short or its state is of
  // protocol 1, and blocks are then asked from the node's count on. A plain failure leaves
  // wholeChain false and ends the run.
  if (HoldsNoBlocks(bank)) {
    Log(TLogType::ltdebug, "I have no blocks");
    bool wholeChain = peer.protocol_version < 2;
    if (!wholeChain) netData.DownloadWholeSafeBox(connection, wholeChain);
    if (wholeChain && !StopRequested(netData, connection)) {
      uint32_t requestId = 0;
      // Only sends. The answer is handled later by DoProcess_GetBlocks_Response, which goes on
      // asking while blocks are added, so the flag is given back long before the chain is
      // complete.
      connection.SendGetBlocks(bank.BlocksCount(), kFirstBlocksOfWholeChain, requestId);
    }
    return;
  }
  const TOperationBlock own = bank.LastOperationBlock();
  Log(TLogType::ltdebug,
      "Starting GetNewBlockChainFromClient at client:" + connection.RemoteAddressText() +
          " with OperationBlock:" + HeaderText(peer) + " (My block: " + HeaderText(own) + ")");
  // Stays a default header when the peer's chain is shorter. It then does not match the own last
  // block, and the run goes on to the search for a common block.
  TOperationBlock peerAtMine;
  // A peer whose chain ends below this node's last block has no header there to compare.
  if (peer.block >= own.block &&
      !netData.GetPeerOperationBlock(connection, own.block, kHeadersWaitMs, peerAtMine)) {
    Log(TLogType::lterror,
        "Cannot receive information about my block (" + UDecimal(own.block) + ")...");
    return;
  }
  // The same header at the node's last block means that the peer's chain continues this one, so
  // new blocks can be added directly and no temporary chain is needed.
  if (TDNOperationsComp::SameBlockHeader(peerAtMine, own)) {
    Log(TLogType::ltinfo, "My blockchain is ok! Need to download new blocks starting at " +
                              UDecimal(uint64_t{own.block} + 1));
    uint32_t requestId = 0;
    connection.SendGetBlocks(own.block + 1, kBlocksAfterMatch, requestId);
    return;
  }
  Log(TLogType::ltinfo, "My blockchain is not equal... received: " + HeaderText(peerAtMine) +
                            " My: " + HeaderText(own));
  TOperationBlock common;
  // The upper end may lie past the peer's last block, because RequestOperationsBlocks clamps it.
  // If the peer has blocks up to 80 and all of them match, the low end rises to 80, the next round
  // changes nothing and 80 is the common block.
  switch (netData.FindCommonBlock(connection, 0, own.block, common)) {
    case TCommonBlockSearch::TResult::crFound:
      Log(TLogType::ltinfo, "Found base new block: " + HeaderText(common));
      if (!StopRequested(netData, connection))
        netData.GetNewBank(connection, int64_t{common.block} + 1);
      return;
    case TCommonBlockSearch::TResult::crNotFound: {
      Log(TLogType::ltinfo, "No found base block to start process... Receiving ALL");
      bool wholeChain = peer.protocol_version < 2;
      if (!wholeChain) netData.DownloadWholeSafeBox(connection, wholeChain);
      // A start of -1 means that no own block is kept: the temporary chain is built from block 0.
      if (wholeChain && !StopRequested(netData, connection)) netData.GetNewBank(connection, -1);
      return;
    }
    // Nothing is left to do here: a bad peer was already disconnected by FindCommonBlock, and a
    // failed search may be tried again in a later run.
    case TCommonBlockSearch::TResult::crFailed:
    case TCommonBlockSearch::TResult::crBadPeer:
      return;
  }
}

}  // namespace

void TNetData::GetNewBlockChainFromClient(const std::shared_ptr<TNetConnection>& connection,
                                          const std::string& reason, const TDNThread* caller) {
  if (!connection) return;
  // These refusals come before the flag is taken, so their returns have nothing to give back.
  if (IsDiscoveringServers()) {
    Log(TLogType::ltdebug, "Is discovering servers...");
    return;
  }
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node || !node->ChainRestored()) {
    Log(TLogType::ltdebug, "Is restoring the blockchain...");
    return;
  }
  // The last condition, directly followed by the TSyncRun that releases the flag. A return or a
  // throwing call placed between the two would leave the flag set and block later
  // synchronisations.
  if (!TryBeginGettingNewBlockChain()) {
    Log(TLogType::ltdebug, "Is getting new blockchain from client...");
    return;
  }
  {
    TSyncRun run(*this, caller);
    // The try lies inside the life of run, so the flag is given back after an exception as well.
    // The exception ends here as a log line and does not reach the calling thread.
    try {
      RunSynchronisation(*this, *node, *connection, reason);
    } catch (const std::exception& e) {
      Log(TLogType::lterror, std::string("Error getting new blockchain from client: (") +
                                 ExceptionClassName(e) + ") " + e.what());
    }
    Log(TLogType::ltdebug, "Finalizing");
  }
}

// ---- Requests ----

bool TNetData::RequestOperationsBlocks(TNetConnection& connection, TDNBank* bank, uint32_t first,
                                       uint32_t last, uint32_t waitMs, bool headersOnly,
                                       std::vector<std::unique_ptr<TDNOperationsComp>>& blocks) {
  // Asks the peer for a range and waits for the answer. False means nothing to ask, no answer in
  // time, an error frame or an unreadable answer. True does not promise the full range: the peer
  // may send fewer blocks, and header answers are samples. Blocks decoded before a failing one
  // stay in the list, so callers go by what the list holds.
  blocks.clear();
  const uint32_t peerLast = connection.RemoteHeader().block;
  // Clamps the end to what the peer announced: 80-130 with a peer at block 99 becomes 80-99. A
  // range that starts at 100 would then be empty and is not sent.
  if (last > peerLast) last = peerLast;
  // Nothing of the range lies in the peer's chain: asking would only make it refuse us.
  if (last < first) return false;
  const uint16_t operation = headersOnly ? CT_NetOp_GetOperationsBlock : CT_NetOp_GetBlocks;
  const std::string operationName = OperationToText(operation);
  Log(TLogType::ltdebug, "Sending " + operationName + " from block " + UDecimal(first) + " to " +
                             UDecimal(last) + " (Total: " + UDecimal(uint64_t{last} - first + 1) +
                             ")");
  TMemoryStream request;
  TNetBlockRangePayload::Write(request, TNetBlockRange{first, last});
  const uint32_t requestId = NewRequestId();
  TMemoryStream received;
  TNetHeaderData header;
  if (!connection.DoSendAndWaitForResponse(operation, requestId, &request, received, waitMs,
                                           header)) {
    Log(TLogType::lterror, "No received response after waiting " + UDecimal(waitMs) +
                               " request id " + UDecimal(requestId) + " operation " +
                               operationName);
    return false;
  }
  if (header.is_error) return false;
  // The answer is read from its start, wherever the receiving side left the position.
  received.SetPosition(0);
  uint32_t count = 0;
  return TNetGetBlocksAnswer::Read(
      received, count, [&](TStream& stream, uint32_t index, uint32_t announced) {
        auto block = std::make_unique<TDNOperationsComp>(bank);
        std::string errors;
        if (!block->LoadNetworkForm(stream, errors)) {
          Log(TLogType::lterror, "Error reading OperationBlock from received stream " +
                                     UDecimal(index) + "/" + UDecimal(announced) + ": " + errors);
          return false;
        }
        blocks.push_back(std::move(block));
        return true;
      });
}

bool TNetData::GetPeerOperationBlock(TNetConnection& connection, uint32_t block, uint32_t waitMs,
                                     TOperationBlock& header) {
  // The result only says whether the peer answered. If the answer does not hold exactly one
  // header, header stays at its default although true is returned, so a caller that needs the
  // block must compare its number, as DownloadWholeSafeBox does.
  header = TOperationBlock{};
  std::vector<std::unique_ptr<TDNOperationsComp>> blocks;
  const bool answered =
      RequestOperationsBlocks(connection, nullptr, block, block, waitMs, true, blocks);
  if (answered && blocks.size() == 1) header = blocks.front()->OperationBlock();
  return answered;
}

TCommonBlockSearch::TResult TNetData::FindCommonBlock(TNetConnection& connection, uint32_t low,
                                                      uint32_t high, TOperationBlock& header) {
  header = TOperationBlock{};
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) return TCommonBlockSearch::TResult::crFailed;
  TDNBank& bank = node->Bank();
  const auto ask = [&](uint32_t from, uint32_t to, std::vector<TOperationBlock>& headers) {
    std::vector<std::unique_ptr<TDNOperationsComp>> blocks;
    if (!RequestOperationsBlocks(connection, nullptr, from, to, kHeadersWaitMs, true, blocks)) {
      return false;
    }
    for (const auto& block : blocks) headers.push_back(block->OperationBlock());
    return true;
  };
  // Takes the own headers from the account state, not from the block storage, so the comparison
  // also works for blocks that the storage does not hold after a downloaded state. Numbers past
  // the chain's end are refused before the lookup.
  const auto own = [&bank](uint32_t number, TOperationBlock& mine) {
    if (number >= bank.BlocksCount()) return false;
    mine = bank.SafeBox().Block(number).blockchainInfo;
    return true;
  };
  std::string reason;
  const TCommonBlockSearch::TResult result = TCommonBlockSearch::Run(
      low, high, ask, own, header, reason, [&] { return StopRequested(*this, connection); });
  // The disconnect for a faulty answer happens here, so callers must not repeat it. A search that
  // merely failed leaves the link as it is.
  if (result == TCommonBlockSearch::TResult::crBadPeer) connection.DisconnectBadPeer(false, reason);
  return result;
}

// ---- A fork of more work ----

namespace {

// The operations of the node's blocks from first on, before they are replaced.
void RecoverOperations(TDNBank& bank, uint32_t first, TOperationsHashTree& recovered) {
  // A block that cannot be read is logged and skipped: its operations are not recovered, but those
  // of the blocks after it still are.
  for (uint32_t number = first; number < bank.BlocksCount(); ++number) {
    TDNOperationsComp block;
    if (!bank.LoadBlock(block, number)) {
      Log(TLogType::lterror, "Fatal error: Cannot read block " + UDecimal(number));
      continue;
    }
    for (int i = 0; i < block.Count(); ++i) recovered.AddOperation(block.GetOperation(i));
    Log(TLogType::ltinfo,
        "Recovered " + Decimal(block.Count()) + " operations from block " + UDecimal(number));
  }
}

// Replaces the node's blocks from first on by those of the temporary chain; false (the node's
// chain untouched) when its own blocks could not be set aside first.
bool ReplaceBlocks(TNode& node, TDNBank& temporary, uint32_t first, uint32_t ownCount,
                   TOperationsHashTree& recovered) {
  TDNBank& bank = node.Bank();
  // Held from the recovery to the end of the restore, so that no other holder of the lock meets a
  // chain whose storage is already exchanged while its state in memory is still the old one.
  TDNBankLock hold(bank);
  TStorage& storage = bank.Storage();
  // Skipped when the node has no block at or after first. With ownCount 121 and first 118, blocks
  // 118, 119 and 120 are set aside under a name that begins with 118_. The operations must be
  // collected before the move, while the blocks can still be loaded from the node's storage.
  if (ownCount > first) {
    RecoverOperations(bank, first, recovered);
    const std::string orphan = FreeOrphanName(storage, UDecimal(first) + "_" + UtcStamp());
    bool moved = false;
    try {
      moved = storage.MoveBlocks(first, orphan, nullptr);
    } catch (const std::exception& e) {
      Log(TLogType::lterror,
          std::string("Error moving blocks aside: (") + ExceptionClassName(e) + ") " + e.what());
    }
    if (!moved) {
      Log(TLogType::lterror, "Cannot move my blocks from " + UDecimal(first) + " to orphan " +
                                 orphan + ": the new blockchain is not adopted");
      // The blocks stay in the chain, so their operations must not be taken as freed ones.
      recovered.Clear();
      return false;
    }
  }
  if (!temporary.Storage().MoveBlocks(first, storage.Orphan(), &storage)) {
    Log(TLogType::lterror, "Cannot move all new blocks from block " + UDecimal(first));
  }
  // Rebuilds the chain in memory from what the storage now holds. It runs even after a failed move
  // of the new blocks, so that memory and disk agree.
  bank.RestoreFromDisk(MaxBlockNumber);
  return true;
}

}  // namespace

namespace {

// Readies the temporary chain: the node's own blocks before start (read-only, from the node's
// files), then a fresh orphan folder of its own. Gives the block its download starts at.
uint32_t PrepareTemporaryChain(TDNBank& bank, TDNBank& temporary, int64_t start) {
  // The order matters. The storage points at the node's own files while it is read-only, and turns
  // to a new folder before writing is allowed. Enabling writes first would let downloaded blocks
  // land among the node's own.
  temporary.SetStorageClass(bank.StorageClass());
  TStorage& storage = temporary.Storage();
  storage.SetOrphan(bank.Storage().Orphan());
  storage.SetReadOnly(true);
  storage.CopySettingsFrom(bank.Storage());
  uint32_t first = 0;
  // For start 118 the blocks up to 117 are restored, the count is then 118, and the download
  // begins there. With a start of 0 or -1 nothing is restored and it begins at 0.
  if (start > 0) {
    temporary.RestoreFromDisk(start - 1);
    // The node's storage may hold fewer blocks than its chain (a downloaded account state has no
    // blocks below it): the temporary chain starts where its restore ended.
    first = temporary.BlocksCount();
  }
  storage.SetOrphan(FreeOrphanName(storage, UtcStamp()));
  storage.SetReadOnly(false);
  return first;
}

// A received block, read anew as a block of the temporary chain and added to it.
bool AddReceivedBlock(TDNBank& temporary, const TDNOperationsComp& received, uint32_t maxTimestamp,
                      std::string& errors) {
  // The block goes through memory in network form and is loaded into a new object tied to the
  // temporary chain. The position is reset because writing leaves it at the end. AddNewBlock runs
  // only if the load succeeded, and in both cases errors holds the reason for a refusal.
  TMemoryStream form;
  received.SaveNetworkForm(false, form);
  form.SetPosition(0);
  TDNOperationsComp block(&temporary);
  TBlockAccount newBlock;
  return block.LoadNetworkForm(form, errors) &&
         temporary.AddNewBlock(block, maxTimestamp, newBlock, errors);
}

enum class TDownloadEnd : uint8_t {
  // The peer's last block was reached, or a request brought nothing (more).
  deEnded,
  // A block was refused: the peer was disconnected as a bad peer.
  deInvalid,
  // Shutdown, a closed link, a terminated thread or a block not stored.
  deStopped,
};

// Fetches the peer's blocks from first on into the temporary chain, 51 a request.
TDownloadEnd DownloadNewChain(TNetData& netData, TNetConnection& connection, TDNBank& temporary,
                              uint32_t first) {
  uint32_t next = first;
  while (true) {
    if (StopRequested(netData, connection)) return TDownloadEnd::deStopped;
    // The peer's last block is read anew each round, so blocks it announces during the download
    // are fetched too. For a last block of 120 the loop ends at a count of 121; the 64-bit sum
    // keeps the largest block number from wrapping to 0.
    if (uint64_t{temporary.BlocksCount()} >= uint64_t{connection.RemoteHeader().block} + 1) break;
    std::vector<std::unique_ptr<TDNOperationsComp>> blocks;
    // Asks 51 blocks: next 118 gives 118 to 168, cut to the peer's last block by the callee. A
    // failed request only ends the loop, since what was fetched so far may already carry more work
    // than the node's chain.
    if (!netData.RequestOperationsBlocks(connection, &temporary, next,
                                         next + (kNewBankBlocksPerRequest - 1), kBlocksWaitMs,
                                         false, blocks)) {
      break;
    }
    const uint32_t before = temporary.BlocksCount();
    for (const auto& received : blocks) {
      std::string errors;
      if (!AddReceivedBlock(temporary, *received,
                            netData.NetworkAdjustedTime().MaxTimestampForNewBlock(), errors)) {
        const std::string text = HeaderText(received->OperationBlock());
        Log(TLogType::lterror,
            "Error creating new bank with client Operations. Block:" + text + " Error:" + errors);
        connection.DisconnectBadPeer(
            false, "Invalid BlockChain on Block " + text + " with errors:" + errors);
        return TDownloadEnd::deInvalid;
      }
      // A block that is not on disk could not be adopted from there.
      if (!temporary.StorageError().empty()) return TDownloadEnd::deStopped;
    }
    // A round that adds nothing ends the download as a failed request does.
    if (temporary.BlocksCount() == before) break;
    // Taken from the chain's count rather than from the number of blocks received, so the next
    // request starts at the block that the temporary chain needs next.
    next = temporary.BlocksCount();
  }
  // A request can fail because the link closed or the node is shutting down. Asking again here
  // keeps a chain cut short in that way from being adopted.
  return StopRequested(netData, connection) ? TDownloadEnd::deStopped : TDownloadEnd::deEnded;
}

// Offers the operations of the replaced blocks first..ownCount-1 to the pool again.
void OfferRecoveredOperations(TNode& node, const TOperationsHashTree& recovered, uint32_t first,
                              uint32_t ownCount) {
  // The signed type prints -1 as the end of the range when ownCount is 0, where an unsigned
  // subtraction would wrap.
  const std::string range = UDecimal(first) + " to " + Decimal(int64_t{ownCount} - 1);
  if (recovered.OperationsCount() == 0) {
    Log(TLogType::ltinfo, "No operations from block " + range);
    return;
  }
  Log(TLogType::ltinfo,
      "Executing " + Decimal(recovered.OperationsCount()) + " operations from block " + range);
  TOperationsResumeList resumes;
  std::string errors;
  const int32_t accepted = node.AddOperations(nullptr, recovered, &resumes, errors);
  Log(TLogType::ltinfo, "Executed " + Decimal(accepted) + "/" +
                            Decimal(recovered.OperationsCount()) +
                            " operations. Returned errors: " + errors);
}

}  // namespace

// Builds the peer's chain beside the node's, starting from the common blocks, and adopts it only
// if it holds more work. The node's own chain stays in use during the whole download. A stopped or
// refused download returns without any change to it.
void TNetData::GetNewBank(TNetConnection& connection, int64_t start) {
  Log(TLogType::ltdebug, "GetNewBank(new_start_block:" + Decimal(start) + ")");
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) return;
  TDNBank& bank = node->Bank();
  TDNBank temporary;
  const uint32_t first = PrepareTemporaryChain(bank, temporary, start);
  const TDownloadEnd end = DownloadNewChain(*this, connection, temporary, first);
  if (end != TDownloadEnd::deEnded) return;

  // Read after the download, because the node may have added blocks of its own while it ran. The
  // comparison must be with the chain that would be replaced now.
  const uint32_t ownCount = bank.BlocksCount();
  const uint64_t ownWork = bank.SafeBox().WorkSum();
  const uint32_t newCount = temporary.BlocksCount();
  const uint64_t newWork = temporary.SafeBox().WorkSum();
  // Strictly more: at equal work the node keeps its own chain, so two nodes with equal forks do
  // not keep exchanging them. The work decides, not the count, so a shorter chain can win.
  if (newWork > ownWork) {
    TOperationsHashTree recovered;
    {
      // The inner block ends the guard before the recovered operations are offered, since
      // operations are kept out as long as it lives.
      TNewBlocksDisabled disabled(*node);
      Log(TLogType::ltinfo,
          "New valid blockchain found. My block count=" + UDecimal(ownCount) +
              " work: " + UDecimal(ownWork) + " found count=" + UDecimal(newCount) +
              " work: " + UDecimal(newWork) + " starting at block " + UDecimal(first));
      if (!ReplaceBlocks(*node, temporary, first, ownCount, recovered)) return;
    }
    node->NotifyBlocksChanged();
    OfferRecoveredOperations(*node, recovered, first, ownCount);
    return;
  }
  // The obtained chain is not better although the peer announces more work than this node has.
  // With own work 500, announced 620 and obtained 480, the claim was not borne out and the peer is
  // disconnected. A peer that claims no more than the node's own work is left connected.
  if (connection.RemoteWork() > ownWork) {
    connection.DisconnectBadPeer(
        false,
        "Possible scammer! Says blocks:" + UDecimal(uint64_t{connection.RemoteHeader().block} + 1) +
            " Work:" + UDecimal(connection.RemoteWork()) +
            " - Obtained blocks:" + UDecimal(newCount) + " work:" + UDecimal(newWork));
  }
}

// ---- The account state ----

bool TNetData::DownloadSafeBoxChunk(TNetConnection& connection, uint32_t count,
                                    const TRawBytes& hash, uint32_t first, uint32_t last,
                                    TStream& chunk, TDNSafeBoxHeader& chunkHeader,
                                    std::string& errors, bool& protocol1) {
  // Fetches one chunk into chunk. On false, protocol1 tells the caller to fall back to blocks;
  // otherwise errors holds the reason. The outputs are reset first, so nothing of an earlier chunk
  // can be mistaken for this one's result.
  errors.clear();
  protocol1 = false;
  chunkHeader = TDNSafeBoxHeader{};
  uint32_t askedLast = 0;
  if (!TChainSyncPlan::ChunkRange(count, first, last, askedLast)) {
    errors = "ERROR DEV 20170727-1";
    return false;
  }
  Log(TLogType::ltdebug, "Call to GetSafeBox from blocks " + UDecimal(first) + " to " +
                             UDecimal(askedLast) + " of " + UDecimal(count));
  // The count and the hash name one exact state. The answer is checked against this same record,
  // so a chunk that does not fit the request is not accepted.
  const TNetSafeBoxRequest asked{count, hash, first, askedLast};
  TMemoryStream request;
  TNetSafeBoxRequestPayload::Write(request, asked);
  TMemoryStream received;
  TNetHeaderData header;
  if (!connection.DoSendAndWaitForResponse(CT_NetOp_GetSafeBox, NewRequestId(), &request, received,
                                           kChunkWaitMs, header)) {
    errors = "No response on DownloadSafeBoxChunk";
    return false;
  }
  // An error frame is a valid refusal: the download ends, but the link stays open.
  if (header.is_error) {
    errors = header.error_text;
    return false;
  }
  received.SetPosition(0);
  std::string badPeerReason;
  switch (TChainSyncPlan::CheckChunk(received, asked, chunk, chunkHeader, errors, badPeerReason)) {
    case TChainSyncPlan::TChunkCheck::ckGood:
      return true;
    case TChainSyncPlan::TChunkCheck::ckProtocol1:
      protocol1 = true;
      return false;
    case TChainSyncPlan::TChunkCheck::ckBadPeer:
      connection.DisconnectBadPeer(false, badPeerReason);
      return false;
  }
  return false;
}

namespace {

// Joins the chunks in order into one snapshot stream; false with the joiner's text.
bool JoinChunks(std::vector<std::unique_ptr<TMemoryStream>>& chunks,
                std::unique_ptr<TMemoryStream>& joined, std::string& errors) {
  // Needs at least one chunk. The first is moved out of the list, so its entry is null afterwards
  // and the list must not be used again as a set of chunks.
  joined = std::move(chunks.front());
  for (size_t i = 1; i < chunks.size(); ++i) {
    auto next = std::make_unique<TMemoryStream>();
    // Both inputs stand wherever their last write or read left them, so they are rewound before
    // each joining. Each step writes a new stream that replaces the former one: three chunks take
    // two steps, (1+2) and then (12+3).
    joined->SetPosition(0);
    chunks[i]->SetPosition(0);
    try {
      if (!TDNSafeBox::ConcatSafeBoxStreams(*joined, *chunks[i], *next, errors)) return false;
    } catch (const std::exception& e) {
      errors = e.what();
      return false;
    }
    joined = std::move(next);
  }
  joined->SetPosition(0);
  return true;
}

// Puts the downloaded state in place of the node's while new blocks are refused. False when the
// node's own blocks could not be set aside, or when the state does not load (refusal then names
// the peer's fault).
bool LoadDownloadedSafeBox(TNode& node, TStream& snapshot, std::string& refusal) {
  // An empty refusal on a false return means that the cause lies with this node and the peer must
  // not be disconnected for it.
  refusal.clear();
  TDNBank& bank = node.Bank();
  // Declared before the bank lock, so it is destroyed after it: the lock is released first, and
  // only then are new blocks let in again.
  TNewBlocksDisabled disabled(node);
  // The bank lock before the account state's lock, as every other path takes them.
  TDNBankLock hold(bank);
  TStorage& storage = bank.Storage();
  // A chain with at most block 0 has nothing worth setting aside.
  if (bank.BlocksCount() > 1) {
    // The node's own blocks are replaced: they go aside first, as an adopted fork's do.
    const int64_t firstStored = std::max<int64_t>(storage.GetFirstBlockNumber(), 0);
    const std::string orphan = FreeOrphanName(storage, Decimal(firstStored) + "_" + UtcStamp());
    // If the own blocks cannot be set aside, the state is not loaded: the erasing further down
    // would lose them for good.
    if (!storage.MoveBlocks(static_cast<uint32_t>(firstStored), orphan, nullptr)) {
      Log(TLogType::lterror,
          "Cannot move my blocks to orphan " + orphan + ": the safebox is not loaded");
      return false;
    }
  }
  std::string errors;
  if (!bank.LoadFromSafeBoxStream(snapshot, true, errors)) {
    refusal = "Cannot load from stream! " + errors;
    return false;
  }
  TLog::BroadcastLog(TLogType::ltinfo, "TNetData", "Received new safebox!");
  storage.EraseStorage();
  // Erasing took the checkpoint of the loaded state with it; nothing else could rebuild the state
  // after a restart.
  storage.SaveBank();
  return true;
}

}  // namespace

// Replaces the node's chain by a checkpoint of the peer. For a peer at block 12345 it asks the
// header of block 12200, takes from it the hash of the state before that block, fetches all chunks
// under that hash, joins and loads them, and then asks for the blocks that follow. wholeChain is
// true only where the caller should take blocks instead.
bool TNetData::DownloadWholeSafeBox(TNetConnection& connection, bool& wholeChain) {
  wholeChain = false;
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) return false;
  const TSafeBoxDownloadPlan plan =
      TChainSyncPlan::SafeBoxDownload(connection.RemoteHeader().block);
  if (plan.wholeChain) {
    Log(TLogType::ltinfo, "The blockchain of the peer is too short for a safebox (" +
                              Decimal(plan.safeBoxCount) + " blocks): receiving the whole chain");
    wholeChain = true;
    return false;
  }
  // The cast holds because a negative count has already left through the whole-chain case.
  const auto count = static_cast<uint32_t>(plan.safeBoxCount);
  TOperationBlock atCount;
  // The number is compared too, because GetPeerOperationBlock returns true with a default header
  // when the answer did not hold exactly one.
  if (!GetPeerOperationBlock(connection, count, kHeadersWaitMs, atCount) ||
      atCount.block != count) {
    // A request that failed through a shutdown or a closed link is not the peer's fault.
    if (!StopRequested(*this, connection)) {
      connection.DisconnectBadPeer(
          false, "Cannot obtain operation block " + UDecimal(count) + " for downloading safebox");
    }
    return false;
  }
  std::vector<std::unique_ptr<TMemoryStream>> chunks;
  for (const TSafeBoxChunkRange& range : plan.chunks) {
    if (StopRequested(*this, connection)) return false;
    auto chunk = std::make_unique<TMemoryStream>();
    TDNSafeBoxHeader chunkHeader;
    std::string errors;
    bool protocol1 = false;
    // Each chunk is asked with the same count and hash, so all the parts belong to one state even
    // if the peer's chain grows during the download.
    if (!DownloadSafeBoxChunk(connection, count, atCount.initial_safe_box_hash, range.firstBlock,
                              range.lastBlock, *chunk, chunkHeader, errors, protocol1)) {
      if (protocol1) {
        Log(TLogType::ltinfo,
            "The safebox of the peer is of protocol 1: receiving the whole chain");
        wholeChain = true;
      } else {
        Log(TLogType::lterror, errors);
      }
      return false;
    }
    chunks.push_back(std::move(chunk));
  }
  std::unique_ptr<TMemoryStream> joined;
  std::string errors;
  if (!JoinChunks(chunks, joined, errors)) {
    Log(TLogType::lterror, errors);
    return false;
  }
  // Frees the single chunks before the load, so that they and the joined stream do not take up
  // memory together.
  chunks.clear();
  std::string refusal;
  if (!LoadDownloadedSafeBox(*node, *joined, refusal)) {
    // The link is closed outside the bank lock.
    if (!refusal.empty()) connection.DisconnectBadPeer(false, refusal);
    return false;
  }
  uint32_t requestId = 0;
  // The count is now that of the loaded state, so this asks for the first block the state does not
  // cover. The answer comes in on the link, like any other GET BLOCKS answer.
  connection.SendGetBlocks(node->Bank().BlocksCount(), kBlocksAfterMatch, requestId);
  return true;
}

// ---- GET BLOCKS on a link ----

bool TNetConnection::SendGetBlocks(uint32_t firstBlock, uint32_t quantity, uint32_t& requestId) {
  requestId = 0;
  const uint32_t ownCount = Chain()->BlocksCount();
  const TOperationBlock remote = RemoteHeader();
  // With 100 own blocks (0 to 99) a peer at block 99 has nothing to give, and one at 100 has. A
  // remote block of 0 is treated as nothing to ask for.
  if (remote.block < ownCount || remote.block == 0 || !Connected()) return false;
  const uint32_t from = ownCount > 0 ? firstBlock : 0;
  uint32_t to = remote.block;
  // From 100 with quantity 100 the last block is 199. The sum is made in 64 bits and capped, so it
  // cannot wrap to a low number. An end past the peer's last block is allowed, since the answering
  // side clamps it. A quantity of 0 asks up to the peer's last block.
  if (quantity != 0) {
    to = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{from} + quantity - 1, 0xFFFFFFFFu));
  }
  const std::string version = PeerVersionText();
  // Peers of an unknown version or up to 1.0.5 are asked for a single block. The versions are
  // compared as text, which is only right for equal lengths: without the length test 1.0.10 would
  // sort below 1.0.5.
  if (version.empty() || (version.size() == 5 && version <= "1.0.5")) to = from;
  TMemoryStream data;
  TNetBlockRangePayload::Write(data, TNetBlockRange{from, to});
  requestId = netData_->NewRequestId();
  // Registered before the frame goes out, so that a quick answer already finds its request.
  netData_->RegisterRequest(this, RemoteAddressText(), CT_NetOp_GetBlocks, requestId);
  Log(TLogType::ltdebug, "Send GET BLOCKS start:" + UDecimal(firstBlock) +
                             " quantity:" + UDecimal(quantity) + " (from:" + UDecimal(firstBlock) +
                             " to " + UDecimal(uint64_t{firstBlock} + quantity) + ")");
  // Set before the sending, because the answer may be handled on another thread: set afterwards,
  // it could undo the clearing done there. While it is set on some link, the chooser starts no
  // synchronisation.
  isDownloadingBlocks_.store(quantity > 1);
  SendFrame(TNetTransferType::ntp_request, CT_NetOp_GetBlocks, 0, requestId, &data);
  return Connected();
}

void TNetConnection::DoProcess_GetBlocks_Response(const TNetHeaderData& header, TStream& data) {
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) {
    DoProcess_NeedsChain(header, data);
    return;
  }
  // The text for a frame that is no response: accepted then stays false and the peer is
  // disconnected at the end with this reason.
  std::string errors = "Not response";
  bool accepted = false;
  if (header.header_type == TNetTransferType::ntp_response) {
    // An error answer ends this download; the next synchronisation may ask again.
    if (header.is_error) {
      isDownloadingBlocks_.store(false);
      return;
    }
    // The chain is being replaced: nothing is added to it, and the download ends here.
    if (node->DisableCount() > 0) {
      Log(TLogType::ltdebug,
          "Adding blocks is disabled: GET BLOCKS answer of " + RemoteAddressText() + " ignored");
      isDownloadingBlocks_.store(false);
      return;
    }
    TDNBank& bank = node->Bank();
    // One time limit, taken once, for all blocks of this answer.
    const uint32_t maxTimestamp = netData_->NetworkAdjustedTime().MaxTimestampForNewBlock();
    uint32_t added = 0;
    bool decodeFailed = false;
    bool distinct = false;
    data.SetPosition(0);
    uint32_t count = 0;
    const bool read =
        TNetGetBlocksAnswer::Read(data, count, [&](TStream& stream, uint32_t index, uint32_t n) {
          TDNOperationsComp block(&bank);
          std::string readErrors;
          if (!block.LoadNetworkForm(stream, readErrors)) {
            errors = "Error decoding block " + UDecimal(index) + "/" + UDecimal(n) +
                     " Errors:" + readErrors;
            decodeFailed = true;
            return false;
          }
          const TOperationBlock blockHeader = block.OperationBlock();
          // Only the chain's next block can be added: at a count of 200 that is block 200. Another
          // number ends the reading but is not held against the peer, since the chain may have
          // grown by other means since the request was sent.
          if (blockHeader.block != bank.BlocksCount()) {
            Log(TLogType::lterror,
                "Received a distinct block, finalizing: " + HeaderText(blockHeader) +
                    " (My block: " + HeaderText(bank.LastOperationBlock()) + ")");
            isDownloadingBlocks_.store(false);
            distinct = true;
            return false;
          }
          TBlockAccount newBlock;
          std::string addErrors;
          // A refused block does not stop the reading. If block 200 is refused the count stays at
          // 200, so a block 201 after it fails the number test above and ends the answer there.
          if (bank.AddNewBlock(block, maxTimestamp, newBlock, addErrors)) {
            ++added;
          } else {
            Log(TLogType::ltinfo,
                "Distinct operation block found! My:" + HeaderText(bank.LastOperationBlock()) +
                    " remote:" + HeaderText(blockHeader) + " Errors: " + addErrors);
          }
          return true;
        });
    if (!read) {
      errors = "DoProcess_GetBlocks_Response invalid format: Invalid structure";
    } else if (!decodeFailed) {
      accepted = true;
      if (!distinct) {
        // Cleared before the next request, which sets it again if it is sent. When the peer has no
        // more blocks it stays cleared, and the chooser can run.
        isDownloadingBlocks_.store(false);
        // Only an answer that added blocks asks for more: a peer that sends nothing new cannot
        // keep this node asking.
        uint32_t requestId = 0;
        // After 100 to 199 were added and with the peer at 350, this asks 200 to 299. Each answer
        // triggers the next request, so the download carries itself on without a thread of its
        // own.
        if (added > 0 && RemoteHeader().block >= bank.BlocksCount()) {
          SendGetBlocks(bank.BlocksCount(), kBlocksAfterMatch, requestId);
        }
      }
    }
    // Blocks added before a decoding error remain in the chain, so the change is announced even
    // when the answer as a whole is rejected.
    if (added > 0 || accepted) node->NotifyBlocksChanged();
  }
  // Reached by a frame that is no response, a broken structure or a block that cannot be decoded.
  // errors holds the text of that case, and the frame's header and size are added to it.
  if (!accepted) {
    DisconnectBadPeer(false, errors + " > " + TNetFrameCodec::HeaderDataToText(header) +
                                 " BuffSize: " + UDecimal(data.Size()));
  }
}

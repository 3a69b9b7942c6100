/*
 * Works out the replies to three kinds of chain request: blocks, sampled block headers and part of
 * a safebox snapshot. Each method reads its request from the stream, checks it against what the
 * bank holds and writes the answer into a memory stream whose bytes become the reply. Nothing is
 * sent or disconnected here: the outcome goes back as a reply kind with its data or text, for the
 * caller to act on.
 */
#include "net/UNetServing.h"

#include <charconv>
#include <memory>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperationsComp.h"
#include "core/UCrypto.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "net/UNetPayloads.h"
#include "net/UNetProtocol.h"

namespace {

template <typename T>
std::string Decimal(T value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

void Debug(const std::string& text) {
  TLog::BroadcastLog(TLogType::ltdebug, TNetChainServing::kSender, text);
}

TNetServeReply BadPeer(std::string text) {
  TNetServeReply reply;
  reply.kind = TNetServeReply::TKind::rkBadPeer;
  reply.text = std::move(text);
  return reply;
}

// For a well-formed request that cannot be met from what is held here, whereas BadPeer marks the
// request itself as unacceptable.
TNetServeReply ErrorFrame(uint16_t errorCode, std::string text) {
  TNetServeReply reply;
  reply.kind = TNetServeReply::TKind::rkError;
  reply.errorCode = errorCode;
  reply.text = std::move(text);
  return reply;
}

TNetServeReply Answer(const TMemoryStream& data) {
  TNetServeReply reply;
  reply.kind = TNetServeReply::TKind::rkAnswer;
  reply.data = data.Bytes();
  return reply;
}

}  // namespace

TNetServeReply TNetChainServing::GetBlocks(TDNBank& bank, TStream& request) {
  TNetBlockRange range;
  if (!TNetBlockRangePayload::Read(request, range)) return BadPeer("Invalid structure");
  // Both ends are inclusive, so equal numbers ask for one block and only a reversed range is
  // refused.
  if (range.lastBlock < range.firstBlock) {
    return BadPeer("Invalid structure start or end: " + Decimal(range.firstBlock) + " " +
                   Decimal(range.lastBlock));
  }
  const uint32_t count = bank.BlocksCount();
  TMemoryStream answer;
  // A start beyond the chain gets a normal, empty answer here, while GetOperationsBlock treats it
  // as a bad request.
  if (range.firstBlock >= count) {
    // Nothing this node has: count 0 (the range would otherwise wrap to a huge count).
    answer.WriteUInt32(0);
    Debug("Sending no operations from block " + Decimal(range.firstBlock) + " (blocks count " +
          Decimal(count) + ")");
    return Answer(answer);
  }
  // The check above ensures count is at least 1, so the subtraction cannot wrap. With 100 blocks,
  // a request for 95 to 200 becomes 95 to 99.
  const uint32_t last = std::min(range.lastBlock, count - 1);
  TDNOperationsComp block;
  // Reuses one block object for the whole range. A block that fails to load is not saved, and
  // either failure returns false to the answer writer.
  const TNetBlockWriter writer = [&bank, &block](uint32_t number, TStream& stream) {
    return bank.LoadBlock(block, number) && block.SaveNetworkForm(false, stream);
  };
  uint32_t written = 0;
  uint32_t failed = 0;
  // On failure the partly filled answer is dropped, and the peer is told which block failed.
  if (!TNetGetBlocksAnswer::Write(answer, range.firstBlock, last, writer, written, failed)) {
    return ErrorFrame(CT_NetError_BlockNotFound,
                      TNetErrorPayload::BlockOperationsNotFoundText(failed));
  }
  Debug("Sending operations from block " + Decimal(range.firstBlock) + " to " + Decimal(last));
  return Answer(answer);
}

TNetServeReply TNetChainServing::GetOperationsBlock(TDNBank& bank, TStream& request) {
  TNetBlockRange range;
  if (!TNetBlockRangePayload::Read(request, range)) return BadPeer("Invalid structure");
  const uint32_t count = bank.BlocksCount();
  uint32_t first = range.firstBlock;
  uint32_t last = range.lastBlock;
  // A start at or past the count is refused, which also covers an empty chain and keeps count - 1
  // from wrapping further down.
  if (last < first || first >= count) {
    return BadPeer("Invalid start (" + Decimal(first) + ") or end (" + Decimal(last) +
                   ") of count (" + Decimal(count) + ")");
  }
  const int64_t storageFirst = bank.Storage().GetFirstBlockNumber();
  // The signed comparison lets a negative first number leave the start alone. If storage begins at
  // 50, a request for 10 to 80 becomes 50 to 80, while 10 to 40 has nothing left and gets an error
  // naming block 40.
  if (storageFirst > static_cast<int64_t>(first)) {
    first = static_cast<uint32_t>(storageFirst);
    if (last < first) {
      return ErrorFrame(CT_NetError_BlockNotFound, TNetErrorPayload::BlockNotFoundText(last));
    }
  }
  last = std::min(last, count - 1);
  const std::vector<uint32_t> numbers = TNetOperationsBlockAnswer::SampleBlockNumbers(first, last);
  TMemoryStream answer;
  // The count precedes the headers and must equal the number that follow, so a single header that
  // cannot be written abandons the whole answer.
  answer.WriteUInt32(static_cast<uint32_t>(numbers.size()));
  std::string sampled;
  for (uint32_t number : numbers) {
    const TOperationBlock header = bank.SafeBox().Block(number).blockchainInfo;
    if (!TDNOperationsComp::SaveBlockHeaderToStream(header, answer)) {
      return ErrorFrame(CT_NetError_BlockNotFound,
                        TNetErrorPayload::BlockHeaderNotWrittenText(number));
    }
    sampled += Decimal(number) + ",";
  }
  Debug("Sending " + Decimal(numbers.size()) + " operations block from block " + Decimal(first) +
        " to " + Decimal(last) + " " + sampled);
  return Answer(answer);
}

TNetServeReply TNetChainServing::GetSafeBox(TDNBank& bank, TStream& request) {
  TNetSafeBoxRequest asked;
  if (!TNetSafeBoxRequestPayload::Read(request, asked)) return BadPeer("Invalid structure");
  // Prepared once because a missing snapshot and one with an unreadable or different header get
  // the same reply.
  const TNetServeReply notFound = ErrorFrame(
      CT_NetError_SafeboxNotFound, TNetErrorPayload::SafeboxNotFoundText(asked.blocksCount));
  std::unique_ptr<TStream> snapshot = bank.Storage().CreateSafeBoxStream(asked.blocksCount);
  if (!snapshot) return notFound;
  TDNSafeBoxHeader header;
  snapshot->SetPosition(0);
  // A rotating checkpoint slot may hold another block count than the one asked.
  if (!TDNSafeBox::ReadStreamHeader(*snapshot, header) || header.blocksCount != asked.blocksCount) {
    return notFound;
  }
  // The block count matches but the hash does not, so the peer wants another state than the one
  // stored. The text shows both hashes.
  if (header.safeBoxHash != asked.safeBoxHash) {
    TNetServeReply reply;
    reply.kind = TNetServeReply::TKind::rkBadPeerPlain;
    reply.text = "Invalid safeboxhash on GetSafeBox request (Real:" +
                 TCrypto::ToHexaString(header.safeBoxHash) +
                 " > Requested:" + TCrypto::ToHexaString(asked.safeBoxHash) + ")";
    return reply;
  }
  // Reading the header moved the position, so the snapshot is rewound before the chunk is written
  // from it.
  snapshot->SetPosition(0);
  TMemoryStream answer;
  std::string errors;
  if (!TNetSafeBoxAnswer::Write(answer, *snapshot, asked.firstBlock, asked.lastBlock, errors)) {
    TLog::BroadcastLog(TLogType::lterror, kSender, "Error saving chunk: " + errors);
    // The reason stays in the local log: the reply goes back with its default values, without the
    // partly written answer.
    return TNetServeReply{};
  }
  return Answer(answer);
}

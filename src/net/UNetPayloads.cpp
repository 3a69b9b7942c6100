/*
 * Turns the data parts of peer messages into bytes and back. Fields carry no tags, so each reader
 * must take them in exactly the order its writer put them. HELLO and the sampled block answer
 * share the header-only block form, and ReadHeader lets a caller swap in another header reader.
 * Whole blocks and operations pass through callbacks, which must leave the stream right behind
 * what they read, because the next field starts there. Safebox chunks and message encryption are
 * handed to TDNChunk and the ECIES functions.
 */
#include "net/UNetPayloads.h"

#include <algorithm>
#include <charconv>

#include "core/UAccountComp.h"
#include "core/UChunk.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UStreams.h"

namespace {

template <typename T>
std::string Decimal(T value) {
  // A 64-bit integer needs at most 20 characters, so 24 are enough. to_chars writes no terminating
  // zero, hence the string is built from the two pointers.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

constexpr uint8_t kHeaderOnlyOlderFormat = 1;
constexpr uint8_t kHeaderOnlyFormat = 3;
constexpr const char* kInvalidStructureText =
    "Invalid protocol structure. Check application version!";

bool ReadString(TStream& stream, std::string& value) {
  // A negative result means the string could not be read; an empty string gives 0 and counts as
  // read.
  return TStreamOp::ReadString(stream, value) >= 0;
}

bool ReadHeader(const TNetHeaderReader& readHeader, TStream& stream, TOperationBlock& header,
                std::string& errors) {
  // An empty std::function tests false, which selects the header-only form.
  if (readHeader) return readHeader(stream, header, errors);
  return TNetBlockHeaderForm::Read(stream, header, errors);
}

}  // namespace

// ---- TNetBlockHeaderForm ----

void TNetBlockHeaderForm::Write(TStream& stream, const TOperationBlock& header) {
  stream.WriteUInt8(kHeaderOnlyFormat);
  stream.WriteUInt16(header.protocol_version);
  stream.WriteUInt16(header.protocol_available);
  stream.WriteUInt32(header.block);
  TStreamOp::WriteString(stream, TAccountComp::AccountKeyToRawString(header.account_key));
  stream.WriteUInt64(header.reward);
  stream.WriteUInt64(header.fee);
  stream.WriteUInt32(header.timestamp);
  stream.WriteUInt32(header.compact_target);
  stream.WriteUInt32(header.nonce);
  TStreamOp::WriteString(stream, header.block_payload);
  TStreamOp::WriteString(stream, header.initial_safe_box_hash);
  TStreamOp::WriteString(stream, header.operations_hash);
  TStreamOp::WriteString(stream, header.proof_of_work);
}

// Fields go into a local header that is moved out only when all are there, so a failed read leaves
// the caller's header reset, not half filled.
bool TNetBlockHeaderForm::Read(TStream& stream, TOperationBlock& header, std::string& errors) {
  header = TOperationBlock{};
  // Set in advance so that each plain return false below carries this text; only a full read
  // clears it.
  errors = kInvalidStructureText;
  // Both formats have at least 5 bytes here: format 3 has the format byte and two 16-bit protocol
  // numbers, format 1 the format byte and the 32-bit block.
  if (stream.Remaining() < 5) return false;
  uint8_t format = 0;
  stream.ReadUInt8(format);
  if (format != kHeaderOnlyFormat && format != kHeaderOnlyOlderFormat) {
    errors = "Invalid value in protocol header! Found:" + Decimal(format) +
             " - Check if your application version is Ok";
    return false;
  }
  TOperationBlock read;
  // In format 1 the block number follows the format byte directly, so the protocol numbers are
  // filled in instead of read.
  if (format == kHeaderOnlyOlderFormat) {
    read.protocol_version = 1;
    read.protocol_available = 0;
  } else if (!stream.ReadUInt16(read.protocol_version) ||
             !stream.ReadUInt16(read.protocol_available)) {
    return false;
  }
  TRawBytes rawKey;
  // && works from left to right and stops at the first missing field, so the order of the operands
  // is the order of the fields in the stream. Moving one would read the wrong bytes.
  const bool complete =
      stream.ReadUInt32(read.block) && TStreamOp::ReadString(stream, rawKey) >= 0 &&
      stream.ReadUInt64(read.reward) && stream.ReadUInt64(read.fee) &&
      stream.ReadUInt32(read.timestamp) && stream.ReadUInt32(read.compact_target) &&
      stream.ReadUInt32(read.nonce) && TStreamOp::ReadString(stream, read.block_payload) >= 0 &&
      TStreamOp::ReadString(stream, read.initial_safe_box_hash) >= 0 &&
      TStreamOp::ReadString(stream, read.operations_hash) >= 0 &&
      TStreamOp::ReadString(stream, read.proof_of_work) >= 0;
  if (!complete) return false;
  read.account_key = TAccountComp::RawStringToAccountKey(rawKey);
  header = std::move(read);
  errors.clear();
  return true;
}

// ---- TNetErrorPayload ----

void TNetErrorPayload::Write(TStream& stream, const std::string& errorText) {
  TStreamOp::WriteString(stream, errorText);
}

bool TNetErrorPayload::Read(TStream& stream, std::string& errorText) {
  return ReadString(stream, errorText);
}

std::string TNetErrorPayload::BlacklistedText(const std::string& addressText) {
  return "Your IP is blacklisted:" + addressText;
}

std::string TNetErrorPayload::BlockOperationsNotFoundText(uint32_t block) {
  return "Operations of block:" + Decimal(block) + " not found";
}

std::string TNetErrorPayload::BlockNotFoundText(uint32_t block) {
  return "Block:" + Decimal(block) + " not found";
}

std::string TNetErrorPayload::BlockHeaderNotWrittenText(uint32_t block) {
  return "ERROR DEV 20170522-1 block:" + Decimal(block);
}

std::string TNetErrorPayload::SafeboxNotFoundText(uint32_t blocksCount) {
  return "Safebox for block " + Decimal(blocksCount) + " not found";
}

// ---- TNetHelloPayload ----

std::string TNetHelloPayload::ClientVersionText() {
  return std::string(AppVersionText) + "lL";
}

// The has... flags of the data are not looked at: address list, version and work are written in
// any case. The flags only tell what a reader found.
void TNetHelloPayload::Write(TStream& stream, const TNetHelloData& hello) {
  stream.WriteUInt16(hello.listeningPort);
  TStreamOp::WriteString(stream, TAccountComp::AccountKeyToRawString(hello.nodeKey));
  stream.WriteUInt32(hello.time);
  TNetBlockHeaderForm::Write(stream, hello.lastBlockHeader);
  // Settled before the loop because the count goes out ahead of the entries. Twelve addresses are
  // sent as a count of 10 and the first ten.
  const size_t count = std::min(hello.addresses.size(), kHelloAddressesKept);
  stream.WriteUInt32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const TNetHelloAddress& address = hello.addresses[i];
    TStreamOp::WriteString(stream, address.ip);
    stream.WriteUInt16(address.port);
    stream.WriteUInt32(address.lastSeen);
  }
  TStreamOp::WriteString(stream, hello.versionText);
  stream.WriteUInt64(hello.work);
}

// hrComplete means only that the fields up to the block header were read. What follows may be
// absent, so callers must check hasAddressList, hasVersionText and hasWork before using those
// fields.
TNetHelloRead TNetHelloPayload::Read(TStream& stream, TNetHelloData& hello,
                                     std::string& headerErrors,
                                     const TNetHeaderReader& readHeader) {
  hello = TNetHelloData{};
  headerErrors.clear();
  if (!stream.ReadUInt16(hello.listeningPort)) return TNetHelloRead::hrNoPort;
  TRawBytes rawKey;
  if (TStreamOp::ReadString(stream, rawKey) < 0) return TNetHelloRead::hrNoNodeKey;
  hello.nodeKey = TAccountComp::RawStringToAccountKey(rawKey);
  if (!stream.ReadUInt32(hello.time)) return TNetHelloRead::hrNoTime;
  if (!ReadHeader(readHeader, stream, hello.lastBlockHeader, headerErrors)) {
    return TNetHelloRead::hrBadHeader;
  }
  if (stream.Remaining() < 4) return TNetHelloRead::hrComplete;
  hello.hasAddressList = true;
  stream.ReadUInt32(hello.addressCount);
  // The count is the peer's claim and only bounds the loop. A count of a million followed by two
  // whole addresses ends at the third with addressesRead 2.
  for (uint32_t i = 0; i < hello.addressCount; ++i) {
    TNetHelloAddress address;
    if (!ReadString(stream, address.ip) || !stream.ReadUInt16(address.port) ||
        !stream.ReadUInt32(address.lastSeen)) {
      return TNetHelloRead::hrComplete;
    }
    ++hello.addressesRead;
    // Addresses past the tenth are still read, since the version text starts only behind the last
    // one. Twelve sent gives addressesRead 12 and ten kept.
    if (hello.addresses.size() < kHelloAddressesKept) hello.addresses.push_back(std::move(address));
  }
  if (!ReadString(stream, hello.versionText)) return TNetHelloRead::hrComplete;
  hello.hasVersionText = true;
  // Tested first so that hasWork is set only along with a real value; a work of 0 alone does not
  // tell whether the peer sent one.
  if (stream.Remaining() >= 8) {
    stream.ReadUInt64(hello.work);
    hello.hasWork = true;
  }
  return TNetHelloRead::hrComplete;
}

// ---- TNetBlockRangePayload ----

void TNetBlockRangePayload::Write(TStream& stream, const TNetBlockRange& range) {
  stream.WriteUInt32(range.firstBlock);
  stream.WriteUInt32(range.lastBlock);
}

bool TNetBlockRangePayload::Read(TStream& stream, TNetBlockRange& range) {
  // A failed read leaves 0 to 0, which looks like a request for block 0, so the caller must go by
  // the result.
  range = TNetBlockRange{};
  // With 8 bytes known to be there, both reads below succeed and their results need no check.
  if (stream.Remaining() < 8) return false;
  stream.ReadUInt32(range.firstBlock);
  stream.ReadUInt32(range.lastBlock);
  return true;
}

// ---- TNetOperationsBlockAnswer ----

std::vector<uint32_t> TNetOperationsBlockAnswer::SampleBlockNumbers(uint32_t firstBlock,
                                                                    uint32_t lastBlock) {
  std::vector<uint32_t> numbers;
  if (lastBlock < firstBlock) return numbers;
  // This step yields at most ten numbers. Blocks 0 to 99 give step 10 and 0, 10, ... 90; 0 to 100
  // give step 11 and 0, 11, ... 99; 5 to 8 give step 1 and all four. The last block itself is
  // often not among them.
  const uint64_t step = (static_cast<uint64_t>(lastBlock) - firstBlock) / 10 + 1;
  // The counter is 64 bits wide because a 32-bit one could wrap past the highest block number and
  // never exceed lastBlock.
  for (uint64_t block = firstBlock; block <= lastBlock; block += step) {
    numbers.push_back(static_cast<uint32_t>(block));
  }
  return numbers;
}

void TNetOperationsBlockAnswer::Write(TStream& stream,
                                      const std::vector<TOperationBlock>& headers) {
  stream.WriteUInt32(static_cast<uint32_t>(headers.size()));
  for (const TOperationBlock& header : headers) TNetBlockHeaderForm::Write(stream, header);
}

bool TNetOperationsBlockAnswer::Read(TStream& stream, std::vector<TOperationBlock>& headers,
                                     std::string& errors, const TNetHeaderReader& readHeader) {
  headers.clear();
  errors.clear();
  uint32_t count = 0;
  if (stream.Remaining() < 4) return false;
  stream.ReadUInt32(count);
  for (uint32_t i = 1; i <= count; ++i) {
    TOperationBlock header;
    std::string headerErrors;
    // A bad third header of five gives "3/5" in the text and leaves two headers. As the result is
    // still true, a caller has to look at errors to notice the short list.
    if (!ReadHeader(readHeader, stream, header, headerErrors)) {
      errors = "Error reading OperationBlock from received stream " + Decimal(i) + "/" +
               Decimal(count) + ": " + headerErrors;
      break;
    }
    headers.push_back(std::move(header));
  }
  return true;
}

// ---- TNetGetBlocksAnswer ----

bool TNetGetBlocksAnswer::Write(TStream& stream, uint32_t firstBlock, uint32_t lastBlock,
                                const TNetBlockWriter& writeBlock, uint32_t& blocksWritten,
                                uint32_t& failedBlock) {
  blocksWritten = 0;
  failedBlock = 0;
  // The count comes before the blocks but is final only after them, so its place is kept.
  // Measuring from here also leaves out whatever the stream held before this answer.
  const int64_t countAt = stream.Position();
  // Blocks 10 to 14 announce 5. A range with last below first announces 0, skips the loop and
  // gives a valid empty answer.
  const uint32_t announced = lastBlock >= firstBlock ? lastBlock - firstBlock + 1 : 0;
  stream.WriteUInt32(announced);
  for (uint64_t block = firstBlock; blocksWritten < announced; ++block) {
    // On failure the count in the stream is still the announced one, not the number of blocks
    // written.
    if (!writeBlock(static_cast<uint32_t>(block), stream)) {
      failedBlock = static_cast<uint32_t>(block);
      return false;
    }
    ++blocksWritten;
    // Tested after each block, so at least one block goes out however large it is. The four bytes
    // of the count are part of the size.
    if (stream.Position() - countAt > kMaxAnswerSize) break;
  }
  // Stopped by size: the count is overwritten in place, for example 100 by 40. The position then
  // returns to the end so that later writes append instead of overwriting the first block.
  if (blocksWritten != announced) {
    const int64_t end = stream.Position();
    stream.SetPosition(countAt);
    stream.WriteUInt32(blocksWritten);
    stream.SetPosition(end);
  }
  return true;
}

bool TNetGetBlocksAnswer::Read(
    TStream& stream, uint32_t& count,
    const std::function<bool(TStream& stream, uint32_t index, uint32_t count)>& readBlock) {
  count = 0;
  if (stream.Remaining() < 4) return false;
  stream.ReadUInt32(count);
  for (uint32_t i = 1; i <= count; ++i) {
    // Stopping early still returns true and leaves count as announced, so a caller that needs the
    // number of blocks taken must keep it in the callback.
    if (!readBlock(stream, i, count)) break;
  }
  return true;
}

// ---- TNetNewBlockPayload ----

void TNetNewBlockPayload::Write(TStream& stream, const TRawBytes& blockNetworkForm, uint64_t work) {
  // No length goes before the block; the receiver finds its end only by parsing it.
  stream.WriteRaw(blockNetworkForm);
  stream.WriteUInt64(work);
}

bool TNetNewBlockPayload::Read(TStream& stream, const TNetBlockReader& readBlock, uint64_t& work,
                               bool& hasWork, std::string& errors) {
  work = 0;
  hasWork = false;
  errors.clear();
  // The block reader must consume the block exactly, because the next 8 bytes are taken as the
  // work.
  if (!readBlock(stream, errors)) return false;
  if (stream.Remaining() >= 8) {
    stream.ReadUInt64(work);
    hasWork = true;
  }
  return true;
}

// ---- TNetAddOperationsPayload ----

void TNetAddOperationsPayload::Write(TStream& stream,
                                     const std::vector<TNetOperationForm>& operations) {
  stream.WriteUInt32(static_cast<uint32_t>(operations.size()));
  for (const TNetOperationForm& operation : operations) {
    stream.WriteUInt8(operation.type);
    // The body has no length either, so a reader has to know the operation type to find where the
    // next one begins.
    stream.WriteRaw(operation.body);
  }
}

bool TNetAddOperationsPayload::Read(TStream& stream, const TNetOperationReader& readOperation,
                                    uint32_t& count, std::string& errors) {
  count = 0;
  errors.clear();
  if (stream.Remaining() < 4) {
    errors = "Invalid databuffer size";
    return false;
  }
  stream.ReadUInt32(count);
  for (uint32_t i = 1; i <= count; ++i) {
    uint8_t type = 0;
    // The first refusal ends the reading, as the start of the next operation is then unknown.
    // Operations before it have already been handed to the callback, so a false result does not
    // mean that none were taken.
    if (!stream.ReadUInt8(type) || !readOperation(type, stream)) {
      errors = "Invalid operation " + Decimal(i) + "/" + Decimal(count);
      return false;
    }
  }
  return true;
}

// ---- TNetSafeBoxRequestPayload ----

void TNetSafeBoxRequestPayload::Write(TStream& stream, const TNetSafeBoxRequest& request) {
  stream.WriteUInt32(request.blocksCount);
  TStreamOp::WriteString(stream, request.safeBoxHash);
  stream.WriteUInt32(request.firstBlock);
  stream.WriteUInt32(request.lastBlock);
}

bool TNetSafeBoxRequestPayload::Read(TStream& stream, TNetSafeBoxRequest& request) {
  request = TNetSafeBoxRequest{};
  // Read into a local so that a request cut short leaves the caller's one reset, not partly
  // filled.
  TNetSafeBoxRequest read;
  if (!stream.ReadUInt32(read.blocksCount) || TStreamOp::ReadString(stream, read.safeBoxHash) < 0 ||
      !stream.ReadUInt32(read.firstBlock) || !stream.ReadUInt32(read.lastBlock)) {
    return false;
  }
  request = std::move(read);
  return true;
}

// ---- TNetSafeBoxAnswer ----

bool TNetSafeBoxAnswer::Write(TStream& stream, TStream& snapshot, uint32_t firstBlock,
                              uint32_t lastBlock, std::string& errors) {
  // The source stream comes first and the target second, here as in LoadChunk below; swapped
  // streams would still compile.
  return TDNChunk::SaveChunk(snapshot, stream, firstBlock, lastBlock, errors);
}

bool TNetSafeBoxAnswer::Read(TStream& stream, const TNetSafeBoxRequest& asked, TStream& snapshot,
                             TDNSafeBoxHeader& header, std::string& errors, bool* chunkRead) {
  header = TDNSafeBoxHeader{};
  errors.clear();
  if (chunkRead != nullptr) *chunkRead = false;
  if (!TDNChunk::LoadChunk(stream, snapshot, header, errors)) return false;
  // From here on a false result means a readable chunk that is not the one asked for, which the
  // caller can tell from a broken one by this flag.
  if (chunkRead != nullptr) *chunkRead = true;
  // The header comes from the peer, so each value is held against the request. The snapshot stream
  // has been filled by now, even on a mismatch, so its contents count only when the result is
  // true.
  const bool matches =
      header.safeBoxHash == asked.safeBoxHash && header.startBlock == asked.firstBlock &&
      header.endBlock == asked.lastBlock && header.blocksCount == asked.blocksCount &&
      header.protocol >= 2 && header.protocol <= CurrentProtocol;
  if (matches) return true;
  errors = "Invalid received chunk based on call: Blockscount:" + Decimal(header.blocksCount) +
           " " + Decimal(asked.blocksCount) + " - from:" + Decimal(header.startBlock) + " " +
           Decimal(asked.firstBlock) + " to " + Decimal(header.endBlock) + " " +
           Decimal(asked.lastBlock) +
           " - SafeboxHash:" + TCrypto::ToHexaString(header.safeBoxHash) + " " +
           TCrypto::ToHexaString(asked.safeBoxHash);
  return false;
}

// ---- TNetMessagePayload ----

bool TNetMessagePayload::Write(TStream& stream, const TECDSA_Public& receiverKey,
                               const TRawBytes& message) {
  const TRawBytes envelope = EciesEncrypt(receiverKey, message);
  // An empty envelope is the sign that encryption failed. Testing it before the write keeps the
  // stream untouched.
  if (envelope.empty()) return false;
  TStreamOp::WriteString(stream, envelope);
  return true;
}

bool TNetMessagePayload::Read(TStream& stream, const TECPrivateKey& nodeKey, TRawBytes& message,
                              std::string& errors) {
  message.clear();
  errors.clear();
  TRawBytes envelope;
  if (TStreamOp::ReadString(stream, envelope) < 0) {
    errors = "Invalid message data";
    return false;
  }
  // An envelope of length 0 passes the string read above, so it is up to the decryption to turn it
  // down.
  if (!EciesDecrypt(nodeKey, false, envelope, message)) {
    errors = "Error on decrypting message";
    return false;
  }
  return true;
}

// The safebox snapshot stream: the one binary form of an account state or of a range of its
// blocks, shared by the checkpoint files on disk and the chunks that nodes exchange.
#include "core/USafeBoxStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"

// Stream layout (integers little-endian; "string" is | length u16 | bytes |):
//
//   | field            | width                | content                                      |
//   |------------------|----------------------|----------------------------------------------|
//   | magic            | string (2 + 6)       | SafeBoxStreamMagic "Tavrok"                  |
//   | protocol         | u16                  | 1 or 2                                       |
//   | version          | u16                  | SafeBoxStreamVersion (3)                     |
//   | blocksCount      | u32                  | blocks of the whole state, 1..600000000      |
//   | startBlock       | u32                  | first block held                             |
//   | endBlock         | u32                  | last block held, startBlock <= endBlock      |
//   | offsets          | (k + 1) x u32        | k = endBlock - startBlock + 1; offset i is   |
//   |                  |                      | where the record of block startBlock + i     |
//   |                  |                      | starts, offset k where the final hash starts,|
//   |                  |                      | all counted from the first byte of the table |
//   | block records    | k x record           | in block order, see WriteBlockRecord         |
//   | final hash       | string (2 + 32)      | the safebox hash of the whole state          |
//
// So offset 0 is always 4 x (k + 1), and consecutive offsets differ by one record's size.

namespace {

using TOffsets = std::vector<uint32_t>;

constexpr size_t kOffsetBytes = 4;
// Bytes buffered before a run of block records goes to the destination stream.
constexpr int64_t kWriteBatchBytes = 1 << 16;
// The read window used for streams that are not in memory.
constexpr int64_t kReadWindowBytes = 1 << 16;

std::string Num(uint64_t value) {
  return std::to_string(value);
}

std::string Hex(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

void LogInfo(const std::string& text) {
  TLog::BroadcastLog(TLogType::ltinfo, TDNSafeBox::kClassName, text);
}

// Bytes of an offsets table for the records of count blocks: count + 1 entries.
uint64_t TableBytes(uint64_t count) {
  return kOffsetBytes * (count + 1);
}

uint64_t BlocksHeld(const TDNSafeBoxHeader& header) {
  return uint64_t{header.endBlock} - header.startBlock + 1;
}

// Holds the state's lock for the life of the guard.
class TSafeBoxLockGuard {
 public:
  explicit TSafeBoxLockGuard(TDNSafeBox& safeBox) : safeBox_(safeBox) { safeBox_.Lock(); }
  ~TSafeBoxLockGuard() { safeBox_.Unlock(); }
  TSafeBoxLockGuard(const TSafeBoxLockGuard&) = delete;
  TSafeBoxLockGuard& operator=(const TSafeBoxLockGuard&) = delete;

 private:
  TDNSafeBox& safeBox_;
};

// Puts a stream back at the position it had when the keeper was made.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~TPositionKeeper() { stream_.SetPosition(position_); }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TStream& stream_;
  int64_t position_;
};

// A read-only view of a stream through a window of kReadWindowBytes, so that reading a snapshot
// field by field costs one read of the source per window. When the view goes away the source's
// position is where the view's reading ended.
class TWindowedReader final : public TStream {
 public:
  explicit TWindowedReader(TStream& source)
      : source_(source), size_(source.Size()), position_(source.Position()) {}
  ~TWindowedReader() override { source_.SetPosition(position_); }
  TWindowedReader(const TWindowedReader&) = delete;
  TWindowedReader& operator=(const TWindowedReader&) = delete;

  int64_t Size() const override { return size_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = std::max<int64_t>(0, position); }
  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count && position_ < size_) {
      if (!InWindow(position_) && !Fill()) break;
      const int64_t at = position_ - windowStart_;
      const int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(window_.size()) - at);
      std::memcpy(out + done, window_.data() + at, static_cast<size_t>(n));
      done += n;
      position_ += n;
    }
    return done;
  }
  void Write(const void*, int64_t) override {
    throw EStreamError("Stream write error: a snapshot reader is read only");
  }
  void SetSize(int64_t) override {
    throw EStreamError("Stream write error: a snapshot reader is read only");
  }

 private:
  bool InWindow(int64_t position) const {
    return position >= windowStart_ &&
           position < windowStart_ + static_cast<int64_t>(window_.size());
  }
  bool Fill() {
    window_.resize(static_cast<size_t>(std::min(kReadWindowBytes, size_ - position_)));
    source_.SetPosition(position_);
    const int64_t got = source_.Read(window_.data(), static_cast<int64_t>(window_.size()));
    window_.resize(static_cast<size_t>(std::max<int64_t>(0, got)));
    windowStart_ = position_;
    return got > 0;
  }

  TStream& source_;
  const int64_t size_;
  int64_t position_;
  int64_t windowStart_ = 0;
  TRawBytes window_;
};

// The stream to parse: the source itself when it is in memory, else a window over it.
class TReadSource {
 public:
  explicit TReadSource(TStream& source) {
    if (dynamic_cast<TMemoryStream*>(&source) == nullptr) {
      window_ = std::make_unique<TWindowedReader>(source);
    }
    stream_ = window_ ? window_.get() : &source;
  }
  TStream& Stream() { return *stream_; }

 private:
  std::unique_ptr<TWindowedReader> window_;
  TStream* stream_ = nullptr;
};

// Gathers small writes in memory and hands them to the destination in batches.
class TBatchedWriter {
 public:
  explicit TBatchedWriter(TStream& dest) : dest_(dest) {}
  TStream& Stream() { return batch_; }
  // The destination position that the next byte written to Stream() will get.
  int64_t Position() const { return dest_.Position() + batch_.Size(); }
  void FlushWhenFull() {
    if (batch_.Size() >= kWriteBatchBytes) Flush();
  }
  void Flush() {
    dest_.Write(batch_.Bytes().data(), batch_.Size());
    batch_.SetSize(0);
  }

 private:
  TStream& dest_;
  TMemoryStream batch_;
};

// ---- Header ----

// Reads the fields of a non-empty stream's header and checks them against the stream's extent;
// see TDNSafeBox::ReadStreamHeader. Leaves the position at the start of the offsets table.
bool ReadHeaderFields(TStream& stream, TDNSafeBoxHeader& header) {
  TRawBytes magic;
  if (TStreamOp::ReadString(stream, magic) < 0 || magic != SafeBoxStreamMagic) return false;
  if (stream.Size() < 8) return false;
  uint16_t version = 0;
  if (!stream.ReadUInt16(header.protocol) || !stream.ReadUInt16(version)) return false;
  if ((header.protocol != 1 && header.protocol != 2) || version != SafeBoxStreamVersion) {
    return false;
  }
  if (!stream.ReadUInt32(header.blocksCount) || !stream.ReadUInt32(header.startBlock) ||
      !stream.ReadUInt32(header.endBlock)) {
    return false;
  }
  if (header.blocksCount == 0 || header.blocksCount > SafeBoxStreamMaxBlocksCount) return false;
  if (header.startBlock > header.endBlock || header.endBlock >= header.blocksCount) return false;
  // Sizes are 64-bit: the table of a peer's stream is checked against the bytes really there.
  const int64_t tableStart = stream.Position();
  const uint64_t tableBytes = TableBytes(BlocksHeld(header));
  if (static_cast<uint64_t>(stream.Size() - tableStart) < tableBytes) return false;
  stream.SetPosition(tableStart + static_cast<int64_t>(tableBytes - kOffsetBytes));
  uint32_t finalOffset = 0;
  if (!stream.ReadUInt32(finalOffset) || finalOffset < tableBytes) return false;
  if (stream.Size() - tableStart < int64_t{finalOffset}) return false;
  stream.SetPosition(tableStart + finalOffset);
  if (TStreamOp::ReadString(stream, header.safeBoxHash) < 0) return false;
  stream.SetPosition(tableStart);
  return true;
}

// A stream that holds blocks: ReadStreamHeader without its pass for an empty stream.
bool ReadFilledHeader(TStream& stream, TDNSafeBoxHeader& header) {
  return stream.Size() > 0 && TDNSafeBox::ReadStreamHeader(stream, header);
}

// ---- Offsets table ----

void WriteOffsets(TStream& stream, const TOffsets& offsets) {
  TRawBytes bytes(offsets.size() * kOffsetBytes, '\0');
  for (size_t i = 0; i < offsets.size(); ++i) {
    for (size_t b = 0; b < kOffsetBytes; ++b) {
      bytes[i * kOffsetBytes + b] = static_cast<char>(offsets[i] >> (8 * b));
    }
  }
  stream.WriteRaw(bytes);
}

// Reads count entries of the table that starts at tableStart, from entry first on.
bool ReadOffsets(TStream& stream, int64_t tableStart, uint64_t first, uint64_t count,
                 TOffsets& offsets) {
  TRawBytes bytes;
  stream.SetPosition(tableStart + static_cast<int64_t>(first * kOffsetBytes));
  if (!stream.ReadRaw(bytes, static_cast<int64_t>(count * kOffsetBytes))) return false;
  offsets.assign(count, 0);
  const uint8_t* data = RawData(bytes);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + i * kOffsetBytes;
    offsets[i] = uint32_t{entry[0]} | uint32_t{entry[1]} << 8 | uint32_t{entry[2]} << 16 |
                 uint32_t{entry[3]} << 24;
  }
  return true;
}

// The records of blocks first..last of one stream, as found through its offsets table.
struct TRecordRun {
  TStream* source = nullptr;
  // Offsets of blocks first..last, then of what follows last: the next record or the final hash.
  TOffsets offsets;
  int64_t tableStart = 0;

  int64_t ByteStart() const { return tableStart + offsets.front(); }
  int64_t ByteCount() const { return int64_t{offsets.back()} - offsets.front(); }
};

// Reads and checks the offsets of blocks first..last of a stream whose header was read and whose
// offsets table starts at tableStart: every record lies after the table, is not empty, and ends
// inside the stream. On a failure badBlock names the first block whose record is unusable.
bool ReadRecordRun(TStream& stream, const TDNSafeBoxHeader& header, int64_t tableStart,
                   uint32_t first, uint32_t last, TRecordRun& run, uint32_t& badBlock) {
  run.source = &stream;
  run.tableStart = tableStart;
  badBlock = first;
  const uint64_t count = uint64_t{last} - first + 2;
  if (!ReadOffsets(stream, run.tableStart, first - header.startBlock, count, run.offsets)) {
    return false;
  }
  if (run.offsets.front() < TableBytes(BlocksHeld(header))) return false;
  for (size_t i = 0; i + 1 < run.offsets.size(); ++i) {
    badBlock = first + static_cast<uint32_t>(i);
    if (run.offsets[i + 1] <= run.offsets[i]) return false;
    if (run.tableStart + int64_t{run.offsets[i + 1]} > stream.Size()) return false;
  }
  return true;
}

// Appends the offsets that the run's records get in a stream whose table entry for the run's
// first block is start; gives the entry that follows the run.
uint64_t AppendRunOffsets(const TRecordRun& run, uint64_t start, std::vector<uint64_t>& offsets) {
  for (size_t i = 0; i + 1 < run.offsets.size(); ++i) {
    offsets.push_back(start + (run.offsets[i] - run.offsets.front()));
  }
  return start + static_cast<uint64_t>(run.ByteCount());
}

bool CopyRun(const TRecordRun& run, TStream& dest) {
  run.source->SetPosition(run.ByteStart());
  return dest.CopyFrom(*run.source, run.ByteCount()) == run.ByteCount();
}

// The offsets as table entries; false when one does not fit 32 bits.
bool NarrowOffsets(const std::vector<uint64_t>& wide, TOffsets& offsets) {
  offsets.clear();
  offsets.reserve(wide.size());
  for (uint64_t offset : wide) {
    if (offset > std::numeric_limits<uint32_t>::max()) return false;
    offsets.push_back(static_cast<uint32_t>(offset));
  }
  return true;
}

// Writes a stream made of the header fields, the runs' records in order and the final hash.
bool WriteJoinedStream(TStream& dest, const TDNSafeBoxHeader& header,
                       const std::vector<const TRecordRun*>& runs) {
  std::vector<uint64_t> wide;
  uint64_t next = TableBytes(BlocksHeld(header));
  for (const TRecordRun* run : runs) next = AppendRunOffsets(*run, next, wide);
  wide.push_back(next);
  TOffsets offsets;
  if (!NarrowOffsets(wide, offsets)) return false;
  TDNSafeBox::WriteStreamHeader(dest, header.protocol, header.startBlock, header.endBlock,
                                header.blocksCount);
  WriteOffsets(dest, offsets);
  for (const TRecordRun* run : runs) {
    if (!CopyRun(*run, dest)) return false;
  }
  TStreamOp::WriteString(dest, header.safeBoxHash);
  return true;
}

// ---- Block record ----

// Block record (integers little-endian; "string" is | length u16 | bytes |):
//
//   | field                  | width              | note                                  |
//   |------------------------|--------------------|---------------------------------------|
//   | header                 | stream form        | TAccountComp::SaveOperationBlock      |
//   | five times:            |                    |                                       |
//   |   account              | u32                |                                       |
//   |   raw account info     | string             | with its length, unlike the hash form |
//   |   balance              | u64                |                                       |
//   |   updated_block        | u32                |                                       |
//   |   n_operation          | u32                |                                       |
//   |   name                 | string             | protocol 2 only                       |
//   |   account_type         | u16                | protocol 2 only                       |
//   |   previous_updated_block | u32              |                                       |
//   | block_hash             | string (2 + 32)    |                                       |
//   | accumulatedWork        | u64                |                                       |

// The smallest record: empty key and strings everywhere. Bounds the blocks a stream can hold.
constexpr uint64_t kMinHeaderBytes = 4 + 6 + 8 + 8 + 2 + 2 + 4 + 4 + 4 + 4 * 2;
constexpr uint64_t kMinAccountBytes = 4 + 2 + 8 + 4 + 4 + 4;
constexpr uint64_t kMinAccountBytesProtocol2 = kMinAccountBytes + 2 + 2;
constexpr uint64_t kMinTrailerBytes = 2 + 8;

uint64_t MinBlockRecordBytes(bool protocol2) {
  const uint64_t account = protocol2 ? kMinAccountBytesProtocol2 : kMinAccountBytes;
  return kMinHeaderBytes + kAccountsPerBlock * account + kMinTrailerBytes;
}

void WriteBlockRecord(TStream& stream, const TBlockAccount& block, bool protocol2) {
  TAccountComp::SaveOperationBlock(stream, block.blockchainInfo);
  for (const TAccount& account : block.accounts) {
    stream.WriteUInt32(account.account);
    TStreamOp::WriteString(stream, TAccountComp::AccountInfoToRawString(account.accountInfo));
    stream.WriteUInt64(account.balance);
    stream.WriteUInt32(account.updated_block);
    stream.WriteUInt32(account.n_operation);
    if (protocol2) {
      TStreamOp::WriteString(stream, account.name);
      stream.WriteUInt16(account.account_type);
    }
    stream.WriteUInt32(account.previous_updated_block);
  }
  TStreamOp::WriteString(stream, block.block_hash);
  stream.WriteUInt64(block.accumulatedWork);
}

// The record is read in three steps, header (TAccountComp::LoadOperationBlock), accounts and
// trailer, so that the reader can check each account as it comes. A raw account info that
// names an unknown curve raises RawToAccountInfo's exception.
bool ReadRecordAccount(TStream& stream, bool protocol2, TAccount& account) {
  account = CT_Account_NUL;
  TRawBytes rawAccountInfo;
  if (!stream.ReadUInt32(account.account) || TStreamOp::ReadString(stream, rawAccountInfo) < 0 ||
      !stream.ReadUInt64(account.balance) || !stream.ReadUInt32(account.updated_block) ||
      !stream.ReadUInt32(account.n_operation)) {
    return false;
  }
  if (protocol2 && (TStreamOp::ReadString(stream, account.name) < 0 ||
                    !stream.ReadUInt16(account.account_type))) {
    return false;
  }
  if (!stream.ReadUInt32(account.previous_updated_block)) return false;
  TAccountComp::RawToAccountInfo(rawAccountInfo, account.accountInfo);
  return true;
}

bool ReadRecordTrailer(TStream& stream, TBlockAccount& block) {
  return TStreamOp::ReadString(stream, block.block_hash) >= 0 &&
         stream.ReadUInt64(block.accumulatedWork);
}

}  // namespace

// ---- Header ----

void TDNSafeBox::WriteStreamHeader(TStream& stream, uint16_t protocol, uint32_t startBlock,
                                   uint32_t endBlock, uint32_t blocksCount) {
  TStreamOp::WriteString(stream, SafeBoxStreamMagic);
  stream.WriteUInt16(protocol);
  stream.WriteUInt16(SafeBoxStreamVersion);
  stream.WriteUInt32(blocksCount);
  stream.WriteUInt32(startBlock);
  stream.WriteUInt32(endBlock);
}

bool TDNSafeBox::ReadStreamHeader(TStream& stream, TDNSafeBoxHeader& header) {
  if (stream.Size() == 0) return true;
  const int64_t start = stream.Position();
  header = TDNSafeBoxHeader{};
  TDNSafeBoxHeader read;
  if (!ReadHeaderFields(stream, read)) {
    stream.SetPosition(start);
    return false;
  }
  header = std::move(read);
  return true;
}

bool TDNSafeBox::SnapshotDue(uint32_t blocksCount) {
  return blocksCount % SafeBoxSnapshotBlocks == 0;
}

// ---- Writing ----

void TDNSafeBox::WriteBlockToStream(TStream& stream, uint32_t blockNumber) const {
  TMemoryStream record;
  WriteBlockRecord(record, Block(blockNumber), CurrentProtocol() > 1);
  stream.Write(record.Bytes().data(), record.Size());
}

void TDNSafeBox::SaveToStream(TStream& stream, uint32_t fromBlock, uint32_t toBlock) {
  TSafeBoxLockGuard guard(*this);
  const uint32_t blocksCount = BlocksCount();
  if (toBlock < fromBlock || toBlock >= blocksCount) {
    throw Exception(FormatText("Cannot save SafeBox from %d to %d (currently %d blocks)",
                               {Num(fromBlock), Num(toBlock), Num(blocksCount)}));
  }
  const int32_t protocol = CurrentProtocol();
  WriteStreamHeader(stream, static_cast<uint16_t>(protocol), fromBlock, toBlock, blocksCount);
  const int64_t tableStart = stream.Position();
  const uint64_t count = uint64_t{toBlock} - fromBlock + 1;
  std::vector<uint64_t> wide(count + 1, 0);
  WriteOffsets(stream, TOffsets(count + 1, 0));
  TBatchedWriter writer(stream);
  for (uint64_t i = 0; i < count; ++i) {
    wide[i] = static_cast<uint64_t>(writer.Position() - tableStart);
    WriteBlockRecord(writer.Stream(), Block(fromBlock + static_cast<uint32_t>(i)), protocol > 1);
    writer.FlushWhenFull();
  }
  writer.Flush();
  wide[count] = static_cast<uint64_t>(stream.Position() - tableStart);
  TOffsets offsets;
  if (!NarrowOffsets(wide, offsets)) {
    throw Exception(FormatText("Cannot save SafeBox from %d to %d: more than 4 GiB of blocks",
                               {Num(fromBlock), Num(toBlock)}));
  }
  const int64_t end = stream.Position();
  stream.SetPosition(tableStart);
  WriteOffsets(stream, offsets);
  stream.SetPosition(end);
  // The state's own hash also for a range that ends before the last block, as a cut of the
  // whole stream carries it: the ranges of one state then join.
  TStreamOp::WriteString(stream, SafeBoxHash());
}

// ---- Reading ----

// What a snapshot read has learnt so far.
struct TDNSafeBox::TStreamLoad {
  bool checkAll = false;
  TDNSafeBoxHeader header;
  bool protocol2 = false;
  int64_t tableStart = 0;
  // The whole table, read only with checkAll.
  TOffsets offsets;
  uint32_t nextBlock = 0;
  // Unsigned: a sum that a crafted stream makes overflow wraps instead of being undefined.
  uint64_t totalBalance = 0;
  uint64_t workSum = 0;
  TBlockAccount* lastRead = nullptr;
};

namespace {

// Steps 1 to 5 of a load: the header, a whole state, the offsets table and a stream long enough
// for the records that it declares.
bool StartStreamLoad(TStream& stream, TDNSafeBoxHeader& header, bool checkAll, int64_t& tableStart,
                     TOffsets& offsets, std::string& errors) {
  if (!TDNSafeBox::ReadStreamHeader(stream, header)) {
    errors = "Invalid stream. Invalid header/version";
    return false;
  }
  errors = "Invalid version or corrupted stream";
  if (header.blocksCount == 0 || header.startBlock != 0 ||
      uint64_t{header.endBlock} + 1 != header.blocksCount) {
    errors = FormatText("Safebox Stream contains blocks from %d to %d (of %d blocks). Not valid",
                        {Num(header.startBlock), Num(header.endBlock), Num(header.blocksCount)});
    return false;
  }
  const uint64_t count = BlocksHeld(header);
  tableStart = stream.Position();
  const uint64_t smallest =
      TableBytes(count) + count * MinBlockRecordBytes(header.protocol == 2) + 2;
  if (static_cast<uint64_t>(stream.Size() - tableStart) < smallest) return false;
  if (checkAll) return ReadOffsets(stream, tableStart, 0, count + 1, offsets);
  stream.SetPosition(tableStart + static_cast<int64_t>(TableBytes(count)));
  return true;
}

// The full checks of one block read from a stream, against the state holding the blocks before.
bool CheckStreamBlock(const TDNSafeBox& safeBox, const TBlockAccount& block,
                      const TBlockAccount* previous, uint32_t blocksCount, std::string& errors) {
  const std::string position =
      Num(uint64_t{block.blockchainInfo.block} + 1) + "/" + Num(blocksCount);
  std::string blockErrors;
  if (!safeBox.IsValidNewBlock(block.blockchainInfo, false, blockErrors)) {
    errors += " > " + blockErrors;
    return false;
  }
  if (TDNSafeBox::ComputeBlockHash(block, safeBox.CurrentProtocol() > 1) != block.block_hash) {
    errors += " > Invalid block hash " + position;
    return false;
  }
  if (previous != nullptr &&
      previous->accumulatedWork + block.blockchainInfo.compact_target != block.accumulatedWork) {
    errors += " > Invalid accumulatedWork";
    return false;
  }
  return true;
}

}  // namespace

bool TDNSafeBox::LoadFromStream(TStream& stream, bool checkAll, TBlockAccount& lastReadBlock,
                                std::string& errors) {
  TSafeBoxLockGuard guard(*this);
  Clear();
  lastReadBlock = CT_BlockAccount_NUL;
  TStreamLoad load;
  load.checkAll = checkAll;
  load.lastRead = &lastReadBlock;
  bool loaded = false;
  try {
    TReadSource source(stream);
    TStream& in = source.Stream();
    loaded = StartStreamLoad(in, load.header, checkAll, load.tableStart, load.offsets, errors);
    if (loaded) {
      SetCurrentProtocol(load.header.protocol);
      load.protocol2 = load.header.protocol == 2;
      errors = "Corrupted stream";
      ReserveBlocks(load.header.blocksCount);
      while (loaded && load.nextBlock < load.header.blocksCount) {
        loaded = LoadStreamBlock(in, load, errors);
      }
      loaded = loaded && FinishStreamLoad(in, load, errors);
    }
  } catch (const std::exception& e) {
    // Damaged data that the record forms refuse (an account info of an unknown curve, an
    // account info that cannot be packed), a failing read of the stream or memory running out
    // while the state is rebuilt: the stream is refused like any other and the state cleared.
    errors += std::string(" > ") + e.what();
    loaded = false;
  }
  if (!loaded) {
    Clear();
    return false;
  }
  errors.clear();
  return true;
}

bool TDNSafeBox::LoadStreamBlock(TStream& stream, TStreamLoad& load, std::string& errors) {
  const uint32_t i = load.nextBlock;
  const uint32_t blocksCount = load.header.blocksCount;
  errors =
      "Corrupted stream reading block blockchain " + Num(uint64_t{i} + 1) + "/" + Num(blocksCount);
  if (load.checkAll) {
    const int64_t relative = stream.Position() - load.tableStart;
    if (int64_t{load.offsets[i]} != relative) {
      errors += FormatText(" - offset[%d]:%d <> %d Position:%d offset:%d",
                           {Num(i), Num(load.offsets[i]), std::to_string(relative),
                            std::to_string(stream.Position()), std::to_string(load.tableStart)});
      return false;
    }
  }
  TBlockAccount block;
  if (!TAccountComp::LoadOperationBlock(stream, block.blockchainInfo) ||
      block.blockchainInfo.block != i) {
    return false;
  }
  for (uint32_t j = 0; j < AccountsPerBlock; ++j) {
    if (!LoadStreamAccount(stream, load, j, block.accounts[j], errors)) return false;
  }
  errors = "Corrupted stream reading block " + Num(uint64_t{i} + 1) + "/" + Num(blocksCount);
  if (!ReadRecordTrailer(stream, block)) return false;
  if (load.checkAll &&
      !CheckStreamBlock(*this, block, i > 0 ? load.lastRead : nullptr, blocksCount, errors)) {
    return false;
  }
  AppendBlockAccount(block);
  for (const TAccount& account : block.accounts) {
    const uint32_t number[] = {account.account};
    NotifyAccountsAdded(account.accountInfo.accountKey, number);
  }
  load.workSum += block.blockchainInfo.compact_target;
  SetWorkSum(load.workSum);
  *load.lastRead = std::move(block);
  ++load.nextBlock;
  return true;
}

bool TDNSafeBox::LoadStreamAccount(TStream& stream, TStreamLoad& load, uint32_t index,
                                   TAccount& account, std::string& errors) {
  const uint32_t i = load.nextBlock;
  errors = "Corrupted stream reading account " + Num(index + 1) + "/" + Num(AccountsPerBlock) +
           " of block " + Num(uint64_t{i} + 1) + "/" + Num(load.header.blocksCount);
  if (!ReadRecordAccount(stream, load.protocol2, account)) return false;
  // The packed state implies account numbers by position: a record that names another number
  // would be renumbered silently.
  const uint64_t expected = uint64_t{i} * AccountsPerBlock + index;
  if (account.account != expected) {
    errors += " > Invalid account number " + Num(account.account) + " <> " + Num(expected);
    return false;
  }
  if (!account.name.empty()) {
    if (NameIndexed(account.name)) {
      errors += " Duplicate name \"" + account.name + "\"";
      return false;
    }
    std::string nameErrors;
    if (!ValidAccountName(account.name, nameErrors)) {
      errors += " > Invalid name \"" + account.name + "\": " + nameErrors;
      return false;
    }
    IndexName(account.name, account.account);
  }
  if (load.checkAll) {
    std::string infoErrors;
    if (!TAccountComp::IsValidAccountInfo(account.accountInfo, infoErrors)) {
      errors += " > " + infoErrors;
      return false;
    }
  }
  load.totalBalance += account.balance;
  return true;
}

bool TDNSafeBox::FinishStreamLoad(TStream& stream, TStreamLoad& load, std::string& errors) {
  const uint64_t count = BlocksHeld(load.header);
  if (load.checkAll && load.offsets[count] != 0) {
    const int64_t relative = stream.Position() - load.tableStart;
    if (int64_t{load.offsets[count]} != relative) {
      errors += FormatText(" - Final offset[%d]=%d <> Eof Position:%d offset:%d",
                           {Num(count), Num(load.offsets[count]), std::to_string(relative),
                            std::to_string(load.tableStart)});
      return false;
    }
  }
  TRawBytes streamHash;
  if (TStreamOp::ReadString(stream, streamHash) < 0) {
    errors = "No SafeBoxHash value";
    return false;
  }
  if (load.lastRead->accumulatedWork != load.workSum) {
    errors = "Invalid WorkSum value";
    return false;
  }
  SetTotals(static_cast<int64_t>(load.totalBalance), 0);
  const TRawBytes computed = ComputeSafeBoxHash();
  SetSafeBoxHash(computed);
  if (computed != streamHash) {
    errors = "Invalid SafeBoxHash value in stream " + Hex(computed) + "<>" + Hex(streamHash) +
             " Last block:" + Num(load.lastRead->blockchainInfo.block);
    return false;
  }
  return true;
}

// ---- Cutting and joining ----

bool TDNSafeBox::CopySafeBoxStream(TStream& source, TStream& dest, uint32_t fromBlock,
                                   uint32_t toBlock, std::string& errors) {
  errors.clear();
  TPositionKeeper keepSource(source);
  if (toBlock < fromBlock) {
    errors =
        FormatText("Invalid CopySafeBoxStream(from %d, to %d)", {Num(fromBlock), Num(toBlock)});
    return false;
  }
  TDNSafeBoxHeader header;
  if (!ReadFilledHeader(source, header)) {
    errors = "Invalid stream. Invalid header/version";
    return false;
  }
  if (fromBlock < header.startBlock || toBlock > header.endBlock) {
    errors = FormatText("Stream contain blocks from %d to %d (of %d). Need between %d and %d !",
                        {Num(header.startBlock), Num(header.endBlock), Num(header.blocksCount),
                         Num(fromBlock), Num(toBlock)});
    return false;
  }
  LogInfo(FormatText(
      "CopySafeBoxStream from safebox with %d to %d (of %d sbh:%s) to safebox with %d and %d",
      {Num(header.startBlock), Num(header.endBlock), Num(header.blocksCount),
       Hex(header.safeBoxHash), Num(fromBlock), Num(toBlock)}));
  TRecordRun run;
  uint32_t badBlock = 0;
  if (!ReadRecordRun(source, header, source.Position(), fromBlock, toBlock, run, badBlock)) {
    errors = "Invalid stream. Invalid offsets of block " + Num(badBlock);
    return false;
  }
  LogInfo(
      FormatText("Copying Safebox Stream from source Position %d (size:%d) to dest %d bytes - "
                 "OffsetSource[%d] - OffsetSource[%d]",
                 {std::to_string(run.ByteStart()), std::to_string(source.Size()),
                  std::to_string(run.ByteCount()), Num(uint64_t{toBlock} - header.startBlock + 1),
                  Num(fromBlock - header.startBlock)}));
  TDNSafeBoxHeader cut = header;
  cut.startBlock = fromBlock;
  cut.endBlock = toBlock;
  if (!WriteJoinedStream(dest, cut, {&run})) {
    errors = "Invalid stream. Cannot copy blocks " + Num(fromBlock) + " to " + Num(toBlock);
    return false;
  }
  return true;
}

bool TDNSafeBox::ConcatSafeBoxStreams(TStream& source1, TStream& source2, TStream& dest,
                                      std::string& errors) {
  errors.clear();
  TPositionKeeper keepSource1(source1);
  TPositionKeeper keepSource2(source2);
  TDNSafeBoxHeader first;
  TDNSafeBoxHeader second;
  if (!ReadFilledHeader(source1, first)) {
    errors = "Invalid source 1 stream. Invalid header/version";
    return false;
  }
  if (!ReadFilledHeader(source2, second)) {
    errors = "Invalid source 2 stream. Invalid header/version";
    return false;
  }
  if (first.safeBoxHash != second.safeBoxHash || first.blocksCount != second.blocksCount ||
      first.protocol != second.protocol) {
    errors = FormatText(
        "Source1 and Source2 have diff safebox. Source 1 %d %s (protocol %d) Source 2 %d %s "
        "(protocol %d)",
        {Num(first.blocksCount), Hex(first.safeBoxHash), Num(first.protocol),
         Num(second.blocksCount), Hex(second.safeBoxHash), Num(second.protocol)});
    return false;
  }
  // A gap between the two ranges is the caller's fault; it is refused before anything is written.
  if (std::max(first.startBlock, second.startBlock) >
      uint64_t{std::min(first.endBlock, second.endBlock)} + 1) {
    throw Exception("ERROR DEV 20170518-1");
  }
  // The first source's records, and the second source's before and after them.
  const int64_t table1 = source1.Position();
  const int64_t table2 = source2.Position();
  struct TPart {
    TStream* stream;
    const TDNSafeBoxHeader* header;
    int64_t tableStart;
    uint32_t from;
    uint32_t to;
    const char* name;
  };
  std::vector<TPart> parts;
  if (second.startBlock < first.startBlock) {
    parts.push_back({&source2, &second, table2, second.startBlock, first.startBlock - 1, "2"});
  }
  parts.push_back({&source1, &first, table1, first.startBlock, first.endBlock, "1"});
  if (second.endBlock > first.endBlock) {
    parts.push_back({&source2, &second, table2, first.endBlock + 1, second.endBlock, "2"});
  }
  std::vector<TRecordRun> runs(parts.size());
  std::vector<const TRecordRun*> ordered;
  for (size_t p = 0; p < parts.size(); ++p) {
    const TPart& part = parts[p];
    uint32_t badBlock = 0;
    if (!ReadRecordRun(*part.stream, *part.header, part.tableStart, part.from, part.to, runs[p],
                       badBlock)) {
      errors = FormatText("Invalid source %s stream. Invalid offsets of block %d",
                          {part.name, Num(badBlock)});
      return false;
    }
    ordered.push_back(&runs[p]);
  }
  TDNSafeBoxHeader joined = first;
  joined.startBlock = std::min(first.startBlock, second.startBlock);
  joined.endBlock = std::max(first.endBlock, second.endBlock);
  if (!WriteJoinedStream(dest, joined, ordered)) {
    errors = FormatText("Invalid source streams. Cannot join blocks %d to %d",
                        {Num(joined.startBlock), Num(joined.endBlock)});
    return false;
  }
  return true;
}

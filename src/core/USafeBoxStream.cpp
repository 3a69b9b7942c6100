// The safebox snapshot stream: the one binary form of an account state or of a range of its
// blocks, shared by the checkpoint files on disk and the chunks that nodes exchange.
#include "core/USafeBoxStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <typeinfo>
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
// The first u16 of a for-sale raw account info.
constexpr uint16_t kRawAccountInfoForSaleMarker = 1000;
// Bytes gathered before a run of block records goes to the destination stream.
constexpr size_t kWriteBatchBytes = 1 << 16;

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

// Fields read from a snapshot, little-endian, each bounded by what is there: in place from a
// run of bytes in memory, or through a stream's reads into scratch room big enough for one
// whole record (so the spans handed out stay valid for the record). A failed string read
// leaves the reader before its length. The field reads are inlined: a snapshot load makes about
// a hundred of them per block.
class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size) : begin_(data), at_(data), end_(data + size) {}
  TByteReader(TStream& stream, TRawBytes& scratch)
      : stream_(&stream), scratch_(&scratch), start_(stream.Position()) {}

  size_t Consumed() const {
    return stream_ != nullptr ? static_cast<size_t>(stream_->Position() - start_)
                              : static_cast<size_t>(at_ - begin_);
  }

  template <typename T>
  [[gnu::always_inline]] bool Int(T& value) {
    const uint8_t* bytes = at_;
    if (stream_ == nullptr) [[likely]] {
      if (static_cast<size_t>(end_ - at_) < sizeof(T)) return false;
      at_ += sizeof(T);
    } else if ((bytes = TakeFromStream(sizeof(T))) == nullptr) {
      return false;
    }
    uint64_t result = 0;
    for (size_t i = sizeof(T); i-- > 0;) result = (result << 8) | bytes[i];
    value = static_cast<T>(result);
    return true;
  }
  // | length u16 | bytes |
  [[gnu::always_inline]] bool String(std::span<const uint8_t>& bytes) {
    uint16_t length = 0;
    if (!Int(length)) return false;
    if (stream_ == nullptr) [[likely]] {
      if (static_cast<size_t>(end_ - at_) < length) {
        at_ -= 2;
        return false;
      }
      bytes = std::span<const uint8_t>(at_, length);
      at_ += length;
      return true;
    }
    if (static_cast<size_t>(std::max<int64_t>(0, stream_->Remaining())) < length) {
      stream_->SetPosition(stream_->Position() - 2);
      used_ -= 2;
      return false;
    }
    const uint8_t* data = TakeFromStream(length);
    if (data == nullptr) return false;
    bytes = std::span<const uint8_t>(data, length);
    return true;
  }
  // | curve u16 | x as a string | y as a string |: the raw account key, as it is in memory.
  bool RawKey(std::span<const uint8_t>& bytes) {
    uint16_t curve = 0;
    std::span<const uint8_t> x;
    std::span<const uint8_t> y;
    if (!Int(curve) || !String(x) || !String(y)) return false;
    if (stream_ == nullptr) {
      const uint8_t* start = x.data() - 4;
      bytes = std::span<const uint8_t>(start, static_cast<size_t>(at_ - start));
      return true;
    }
    // Through a stream the parts are apart: they are joined behind them.
    key_.clear();
    AppendUInt16(key_, curve);
    AppendUInt16(key_, static_cast<uint16_t>(x.size()));
    key_.append(reinterpret_cast<const char*>(x.data()), x.size());
    AppendUInt16(key_, static_cast<uint16_t>(y.size()));
    key_.append(reinterpret_cast<const char*>(y.data()), y.size());
    bytes = std::span<const uint8_t>(RawData(key_), key_.size());
    return true;
  }

 private:
  // The next count bytes read from the stream into the scratch room; none when they are not all
  // there.
  const uint8_t* TakeFromStream(size_t count) {
    if (static_cast<size_t>(std::max<int64_t>(0, stream_->Remaining())) < count) return nullptr;
    if (used_ + count > scratch_->size()) return nullptr;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(scratch_->data()) + used_;
    if (count > 0 &&
        stream_->Read(bytes, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) {
      return nullptr;
    }
    used_ += count;
    return bytes;
  }

  const uint8_t* begin_ = nullptr;
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  TStream* stream_ = nullptr;
  TRawBytes* scratch_ = nullptr;
  int64_t start_ = 0;
  size_t used_ = 0;
  TRawBytes key_;
};

// Fields written in place into room already made for them, little-endian.
class TByteWriter {
 public:
  explicit TByteWriter(uint8_t* at) : at_(at) {}
  template <typename T>
  void Int(T value) {
    for (size_t i = 0; i < sizeof(T); ++i) *at_++ = static_cast<uint8_t>(value >> (8 * i));
  }
  void Bytes(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  void String(std::span<const uint8_t> bytes) {
    Int(static_cast<uint16_t>(bytes.size()));
    Bytes(bytes);
  }

 private:
  uint8_t* at_;
};

std::span<const uint8_t> Span32(const T32Bytes& bytes) {
  return std::span<const uint8_t>(bytes.data(), bytes.size());
}

T32Bytes Bytes32(std::span<const uint8_t> bytes) {
  T32Bytes result{};
  std::memcpy(result.data(), bytes.data(), std::min(bytes.size(), result.size()));
  return result;
}

TRawBytes RawOf(std::span<const uint8_t> bytes) {
  return bytes.empty() ? TRawBytes() : RawFromBuffer(bytes.data(), bytes.size());
}

// Largest block record that a stream can carry: every string at 65535 bytes. A reader that
// holds this many bytes (or the rest of the stream) holds a whole record.
constexpr size_t kStringMax = 2 + 65535;
constexpr size_t kMaxRecordBytes =
    (4 + 2 + 2 * kStringMax + 8 + 8 + 2 + 2 + 4 + 4 + 4 + 4 * kStringMax) +
    kAccountsPerBlock * (4 + kStringMax + 8 + 4 + 4 + kStringMax + 2 + 4) + (kStringMax + 8);
constexpr int64_t kStreamWindowBytes = 1 << 16;

// A read-only view of a stream through a window of kStreamWindowBytes, so that reading a snapshot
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
    window_.resize(static_cast<size_t>(std::min(kStreamWindowBytes, size_ - position_)));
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

// The bytes of a snapshot from the stream's position on: the memory of a plain memory stream
// itself, else the stream's own reads (through a window for streams that are not in memory).
// When the input goes away the stream's position is where reading ended.
class TSnapshotInput {
 public:
  explicit TSnapshotInput(TStream& stream) : stream_(stream), start_(stream.Position()) {
    if (typeid(stream) == typeid(TMemoryStream)) {
      const auto& memory = static_cast<const TMemoryStream&>(stream);
      size_ = static_cast<size_t>(std::max<int64_t>(0, memory.Size() - start_));
      data_ = size_ > 0 ? RawData(memory.Bytes()) + start_ : nullptr;
      inMemory_ = true;
      return;
    }
    if (dynamic_cast<TMemoryStream*>(&stream) == nullptr) {
      window_ = std::make_unique<TWindowedReader>(stream);
    }
    reading_ = window_ ? static_cast<TStream*>(window_.get()) : &stream;
    scratch_.resize(kMaxRecordBytes);
  }
  ~TSnapshotInput() {
    window_.reset();
    stream_.SetPosition(Position());
  }
  TSnapshotInput(const TSnapshotInput&) = delete;
  TSnapshotInput& operator=(const TSnapshotInput&) = delete;

  // A reader over the bytes from the current position on.
  TByteReader Next() {
    if (inMemory_) return TByteReader(data_ + cursor_, size_ - cursor_);
    reading_->SetPosition(Position());
    return TByteReader(*reading_, scratch_);
  }
  void Advance(size_t count) { cursor_ += count; }
  int64_t Position() const { return start_ + static_cast<int64_t>(cursor_); }

 private:
  TStream& stream_;
  const int64_t start_;
  bool inMemory_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t cursor_ = 0;
  std::unique_ptr<TWindowedReader> window_;
  TStream* reading_ = nullptr;
  TRawBytes scratch_;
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

namespace {

// The bytes of one block record of a packed block (see the record layout above).
uint64_t PackedRecordBytes(const TMemBlockAccount& block, bool protocol2) {
  const TMemOperationBlock& header = block.blockchainInfo;
  uint64_t bytes = 4 + header.RawAccountKeyBytes().size() + 8 + 8 + 2 + 2 + 4 + 4 + 4 + 2 +
                   header.BlockPayloadBytes().size() + 3 * (2 + 32);
  for (const TMemAccount& account : block.accounts) {
    bytes += 4 + 2 + account.RawAccountInfoBytes().size() + 8 + 4 + 4 + 4;
    if (protocol2) bytes += 2 + account.NameBytes().size() + 2;
  }
  return bytes + 2 + 32 + 8;
}

// Writes the record of a packed block straight from its packed form: the raw account key and
// the raw account infos are kept exactly as the record carries them.
void WritePackedRecord(TByteWriter& out, const TMemBlockAccount& block, uint32_t blockNumber,
                       bool protocol2) {
  const TMemOperationBlock& header = block.blockchainInfo;
  out.Int(blockNumber);
  out.Bytes(header.RawAccountKeyBytes());
  out.Int(header.reward);
  out.Int(header.fee);
  out.Int(header.protocol_version);
  out.Int(header.protocol_available);
  out.Int(header.timestamp);
  out.Int(header.compact_target);
  out.Int(header.nonce);
  out.String(header.BlockPayloadBytes());
  out.String(Span32(header.initial_safe_box_hash));
  out.String(Span32(header.operations_hash));
  out.String(Span32(header.proof_of_work));
  for (uint32_t i = 0; i < kAccountsPerBlock; ++i) {
    const TMemAccount& account = block.accounts[i];
    out.Int(blockNumber * uint32_t{kAccountsPerBlock} + i);
    out.String(account.RawAccountInfoBytes());
    out.Int(account.balance);
    out.Int(account.updated_block);
    out.Int(account.n_operation);
    if (protocol2) {
      out.String(account.NameBytes());
      out.Int(account.account_type);
    }
    out.Int(account.previous_updated_block);
  }
  out.String(Span32(block.block_hash));
  out.Int(block.accumulatedWork);
}

}  // namespace

void TDNSafeBox::SaveToStream(TStream& stream, uint32_t fromBlock, uint32_t toBlock) {
  TSafeBoxLock guard(*this);
  const uint32_t blocksCount = BlocksCount();
  if (toBlock < fromBlock || toBlock >= blocksCount) {
    throw Exception(FormatText("Cannot save SafeBox from %d to %d (currently %d blocks)",
                               {Num(fromBlock), Num(toBlock), Num(blocksCount)}));
  }
  const int32_t protocol = CurrentProtocol();
  const bool protocol2 = protocol > 1;
  const uint64_t count = uint64_t{toBlock} - fromBlock + 1;
  // Changes take the state's lock, held here: the blocks stay as they are while the data lock
  // is shared with readers.
  std::shared_lock data(dataLock_);
  // The offsets come from the packed sizes, so that the table is written once, in order.
  std::vector<uint64_t> wide;
  wide.reserve(count + 1);
  uint64_t next = TableBytes(count);
  for (uint64_t i = 0; i < count; ++i) {
    wide.push_back(next);
    next += PackedRecordBytes(blocks_[fromBlock + i], protocol2);
  }
  wide.push_back(next);
  TOffsets offsets;
  if (!NarrowOffsets(wide, offsets)) {
    throw Exception(FormatText("Cannot save SafeBox from %d to %d: more than 4 GiB of blocks",
                               {Num(fromBlock), Num(toBlock)}));
  }
  const TRawBytes safeBoxHash = safeBoxHash_;
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  if (memory != nullptr && memory->Position() == memory->Size()) {
    // The stream's memory grows once, to the size of the whole snapshot.
    memory->Reserve(memory->Size() + 24 + static_cast<int64_t>(next) + 2 +
                    static_cast<int64_t>(safeBoxHash.size()));
  }
  WriteStreamHeader(stream, static_cast<uint16_t>(protocol), fromBlock, toBlock, blocksCount);
  WriteOffsets(stream, offsets);
  TRawBytes batch;
  batch.reserve(kWriteBatchBytes + kMaxRecordBytes);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = batch.size();
    batch.resize(at + (offsets[i + 1] - offsets[i]));
    TByteWriter out(reinterpret_cast<uint8_t*>(batch.data()) + at);
    WritePackedRecord(out, blocks_[fromBlock + i], fromBlock + static_cast<uint32_t>(i), protocol2);
    if (batch.size() >= kWriteBatchBytes) {
      stream.WriteRaw(batch);
      batch.clear();
    }
  }
  stream.WriteRaw(batch);
  data.unlock();
  // The state's own hash also for a range that ends before the last block, as a cut of the
  // whole stream carries it: the ranges of one state then join.
  TStreamOp::WriteString(stream, safeBoxHash);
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
  std::unique_ptr<TSnapshotInput> input;
  // The reader over the record being read, and the part of it being read: kStageHeader, an
  // account index or kStageTrailer (the error text of a read that raises).
  TByteReader* record = nullptr;
  bool inRecord = false;
  int stage = 0;
  uint32_t nextBlock = 0;
  // Unsigned: a sum that a crafted stream makes overflow wraps instead of being undefined.
  uint64_t totalBalance = 0;
  uint64_t workSum = 0;
  // accumulatedWork of the last block read.
  uint64_t lastWork = 0;
  // Every non-empty name with its account, in stream order; indexed with one sort at the end.
  std::vector<std::pair<TRawBytes, int32_t>> names;
  // With checkAll: the last block read, as the stream has it.
  TBlockAccount checkedLast;
  // The variable parts of the record being read, in place in the input.
  std::span<const uint8_t> rawKey;
  std::span<const uint8_t> payload;
  TMemBlockAccount::TAccountParts rawInfos;
  TMemBlockAccount::TAccountParts accountNames;
};

namespace {

constexpr int kStageHeader = -1;
constexpr int kStageTrailer = kAccountsPerBlock;

std::string BlockText(uint32_t block, uint32_t blocksCount) {
  return "Corrupted stream reading block blockchain " + Num(uint64_t{block} + 1) + "/" +
         Num(blocksCount);
}
std::string AccountText(uint32_t index, uint32_t block, uint32_t blocksCount) {
  return "Corrupted stream reading account " + Num(index + 1) + "/" + Num(AccountsPerBlock) +
         " of block " + Num(uint64_t{block} + 1) + "/" + Num(blocksCount);
}
std::string TrailerText(uint32_t block, uint32_t blocksCount) {
  return "Corrupted stream reading block " + Num(uint64_t{block} + 1) + "/" + Num(blocksCount);
}

// The text of the first account, in stream order, whose name an earlier account already has;
// false when no two accounts share one.
bool FirstDuplicateName(const std::vector<std::pair<TRawBytes, int32_t>>& names,
                        uint32_t blocksCount, std::string& errors) {
  std::vector<const std::pair<TRawBytes, int32_t>*> sorted;
  sorted.reserve(names.size());
  for (const auto& entry : names) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->first != b->first ? a->first < b->first : a->second < b->second;
  });
  const std::pair<TRawBytes, int32_t>* first = nullptr;
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->first != sorted[i - 1]->first) continue;
    if (first == nullptr ||
        static_cast<uint32_t>(sorted[i]->second) < static_cast<uint32_t>(first->second)) {
      first = sorted[i];
    }
  }
  if (first == nullptr) return false;
  const uint32_t account = static_cast<uint32_t>(first->second);
  errors = AccountText(account % AccountsPerBlock, account / AccountsPerBlock, blocksCount) +
           " Duplicate name \"" + first->first + "\"";
  return true;
}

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

// The header of a record: into its packed form but for the raw key and the payload, which are
// given in place, and with checkAll also as the stream has it.
bool ReadRecordHeader(TByteReader& in, uint32_t& blockNumber, TMemOperationBlock& packed,
                      std::span<const uint8_t>& rawKey, std::span<const uint8_t>& payload,
                      TOperationBlock* checked) {
  std::span<const uint8_t> hashes[3];
  TMemOperationBlock& h = packed;
  if (!in.Int(blockNumber) || !in.RawKey(rawKey) || !in.Int(h.reward) || !in.Int(h.fee) ||
      !in.Int(h.protocol_version) || !in.Int(h.protocol_available) || !in.Int(h.timestamp) ||
      !in.Int(h.compact_target) || !in.Int(h.nonce) || !in.String(payload) ||
      !in.String(hashes[0]) || !in.String(hashes[1]) || !in.String(hashes[2])) {
    return false;
  }
  h.initial_safe_box_hash = Bytes32(hashes[0]);
  h.operations_hash = Bytes32(hashes[1]);
  h.proof_of_work = Bytes32(hashes[2]);
  if (checked != nullptr) {
    TOperationBlock& c = *checked;
    c.block = blockNumber;
    TAccountComp::RawToAccountKey(RawOf(rawKey), c.account_key);
    c.reward = h.reward;
    c.fee = h.fee;
    c.protocol_version = h.protocol_version;
    c.protocol_available = h.protocol_available;
    c.timestamp = h.timestamp;
    c.compact_target = h.compact_target;
    c.nonce = h.nonce;
    c.block_payload = RawOf(payload);
    c.initial_safe_box_hash = RawOf(hashes[0]);
    c.operations_hash = RawOf(hashes[1]);
    c.proof_of_work = RawOf(hashes[2]);
  }
  return true;
}

}  // namespace

bool TDNSafeBox::LoadFromStream(TStream& stream, bool checkAll, TBlockAccount& lastReadBlock,
                                std::string& errors) {
  TSafeBoxLock guard(*this);
  Clear();
  lastReadBlock = CT_BlockAccount_NUL;
  TStreamLoad load;
  load.checkAll = checkAll;
  bool loaded = false;
  try {
    loaded = StartStreamLoad(stream, load.header, checkAll, load.tableStart, load.offsets, errors);
    if (loaded) {
      SetCurrentProtocol(load.header.protocol);
      load.protocol2 = load.header.protocol == 2;
      errors = "Corrupted stream";
      ReserveBlocks(load.header.blocksCount);
      load.input = std::make_unique<TSnapshotInput>(stream);
      loaded = LoadStreamBlocks(load, errors) && FinishStreamLoad(load, errors);
    }
  } catch (const std::exception& e) {
    if (load.inRecord) {
      const uint32_t block = load.nextBlock;
      const uint32_t count = load.header.blocksCount;
      errors = load.stage == kStageHeader ? BlockText(block, count)
               : load.stage == kStageTrailer
                   ? TrailerText(block, count)
                   : AccountText(static_cast<uint32_t>(load.stage), block, count);
    }
    // Damaged data that the record forms refuse, a failing read of the stream or memory
    // running out while the state is rebuilt: the stream is refused like any other and the
    // state cleared.
    errors += std::string(" > ") + e.what();
    loaded = false;
  }
  load.input.reset();
  if (checkAll) {
    lastReadBlock = load.checkedLast;
  } else if (const uint32_t kept = BlocksCount(); kept > 0) {
    lastReadBlock = Block(kept - 1);
  }
  if (!loaded) {
    Clear();
    return false;
  }
  errors.clear();
  return true;
}

bool TDNSafeBox::LoadStreamBlocks(TStreamLoad& load, std::string& errors) {
  // Records are read straight into their places in segments of this list, which join the
  // state's list whole (one exclusive lock per segment, no record moved). With the full checks
  // every block is appended at once: it is checked against the state holding the ones before.
  TBlockList batch;
  const size_t batchBlocks = load.checkAll ? 1 : TBlockList::kSegmentBlocks;
  while (load.nextBlock < load.header.blocksCount) {
    if (!LoadStreamBlock(load, batch, errors)) {
      AppendLoadedBlocks(batch);
      // A name met twice before the failing record is the first fault of the stream.
      FirstDuplicateName(load.names, load.header.blocksCount, errors);
      return false;
    }
    if (batch.size() >= batchBlocks) AppendLoadedBlocks(batch);
  }
  AppendLoadedBlocks(batch);
  return !FirstDuplicateName(load.names, load.header.blocksCount, errors);
}

bool TDNSafeBox::LoadStreamBlock(TStreamLoad& load, TBlockList& batch, std::string& errors) {
  const uint32_t i = load.nextBlock;
  const uint32_t blocksCount = load.header.blocksCount;
  TSnapshotInput& input = *load.input;
  if (load.checkAll) {
    const int64_t position = input.Position();
    const int64_t relative = position - load.tableStart;
    if (int64_t{load.offsets[i]} != relative) {
      errors = BlockText(i, blocksCount) +
               FormatText(" - offset[%d]:%d <> %d Position:%d offset:%d",
                          {Num(i), Num(load.offsets[i]), std::to_string(relative),
                           std::to_string(position), std::to_string(load.tableStart)});
      return false;
    }
  }
  load.inRecord = true;
  load.stage = kStageHeader;
  TByteReader in = input.Next();
  load.record = &in;
  TMemBlockAccount& block = batch.emplace_back();
  // A record that fails is taken back out of the batch.
  struct TTakeBackOnFailure {
    TBlockList& batch;
    bool kept = false;
    ~TTakeBackOnFailure() {
      if (!kept) batch.pop_back();
    }
  } takeBack{batch};
  std::optional<TBlockAccount> checked;
  if (load.checkAll) checked.emplace();
  TBlockAccount* const full = checked ? &*checked : nullptr;
  uint32_t number = 0;
  if (!ReadRecordHeader(in, number, block.blockchainInfo, load.rawKey, load.payload,
                        full != nullptr ? &full->blockchainInfo : nullptr) ||
      number != i) {
    errors = BlockText(i, blocksCount);
    return false;
  }
  bool unpackable = false;
  uint64_t balances = 0;
  for (uint32_t j = 0; j < AccountsPerBlock; ++j) {
    load.stage = static_cast<int>(j);
    if (!LoadStreamAccount(load, j, block.accounts[j],
                           full != nullptr ? &full->accounts[j] : nullptr, unpackable, errors)) {
      return false;
    }
    balances += block.accounts[j].balance;
  }
  load.stage = kStageTrailer;
  std::span<const uint8_t> blockHash;
  if (!in.String(blockHash) || !in.Int(block.accumulatedWork)) {
    errors = TrailerText(i, blocksCount);
    return false;
  }
  block.block_hash = Bytes32(blockHash);
  if (full != nullptr) {
    full->block_hash = RawOf(blockHash);
    full->accumulatedWork = block.accumulatedWork;
    errors = TrailerText(i, blocksCount);
    if (!CheckStreamBlock(*this, *full, i > 0 ? &load.checkedLast : nullptr, blocksCount, errors)) {
      return false;
    }
  }
  if (unpackable) {
    // An account info of no state cannot be kept.
    errors = TrailerText(i, blocksCount) + " > DEVELOP ERROR 20170214-1";
    return false;
  }
  // The record's variable bytes, still in place in the input, go to the block's one buffer.
  block.SetVariableParts(load.rawKey, load.payload, load.rawInfos, load.accountNames);
  load.totalBalance += balances;
  load.workSum += block.blockchainInfo.compact_target;
  SetWorkSum(load.workSum);
  load.lastWork = block.accumulatedWork;
  if (full != nullptr) load.checkedLast = std::move(*checked);
  takeBack.kept = true;
  input.Advance(in.Consumed());
  ++load.nextBlock;
  load.inRecord = false;
  return true;
}

bool TDNSafeBox::LoadStreamAccount(TStreamLoad& load, uint32_t index, TMemAccount& packed,
                                   TAccount* checked, bool& unpackable, std::string& errors) {
  const uint32_t i = load.nextBlock;
  const uint32_t blocksCount = load.header.blocksCount;
  TByteReader& in = *load.record;
  uint32_t number = 0;
  std::span<const uint8_t>& rawInfo = load.rawInfos[index];
  std::span<const uint8_t>& name = load.accountNames[index];
  rawInfo = name = {};
  TMemAccount& a = packed;
  if (!in.Int(number) || !in.String(rawInfo) || !in.Int(a.balance) || !in.Int(a.updated_block) ||
      !in.Int(a.n_operation) || (load.protocol2 && (!in.String(name) || !in.Int(a.account_type))) ||
      !in.Int(a.previous_updated_block)) {
    errors = AccountText(index, i, blocksCount);
    return false;
  }
  if (rawInfo.size() >= 2) {
    const uint16_t first = static_cast<uint16_t>(rawInfo[0] | rawInfo[1] << 8);
    if (!TAccountComp::IsSupportedCurveId(first) && first != kRawAccountInfoForSaleMarker) {
      errors = AccountText(index, i, blocksCount) + " > DEVELOP ERROR 20170214-2";
      return false;
    }
  }
  // The packed state implies account numbers by position: a record that names another number
  // would be renumbered silently.
  const uint64_t expected = uint64_t{i} * AccountsPerBlock + index;
  if (number != expected) {
    errors = AccountText(index, i, blocksCount) + " > Invalid account number " + Num(number) +
             " <> " + Num(expected);
    return false;
  }
  if (!name.empty()) {
    TRawBytes text = RawOf(name);
    std::string nameErrors;
    if (!ValidAccountName(text, nameErrors)) {
      errors =
          AccountText(index, i, blocksCount) + " > Invalid name \"" + text + "\": " + nameErrors;
      return false;
    }
    load.names.emplace_back(std::move(text), static_cast<int32_t>(number));
  }
  if (checked != nullptr) {
    TAccount& c = *checked;
    c.account = number;
    TAccountComp::RawToAccountInfo(RawOf(rawInfo), c.accountInfo);
    c.balance = a.balance;
    c.updated_block = a.updated_block;
    c.n_operation = a.n_operation;
    c.name = RawOf(name);
    c.account_type = a.account_type;
    c.previous_updated_block = a.previous_updated_block;
    std::string infoErrors;
    if (!TAccountComp::IsValidAccountInfo(c.accountInfo, infoErrors)) {
      errors = AccountText(index, i, blocksCount) + " > " + infoErrors;
      return false;
    }
  }
  if (rawInfo.size() < 2) {
    unpackable = true;
  } else if (!TAccountComp::RawAccountInfoReadsBack(rawInfo)) {
    // Kept as it is, such an account would not read back: every later read of it would fail.
    errors = AccountText(index, i, blocksCount) + " > Invalid raw account info " +
             TCrypto::ToHexaString(RawOf(rawInfo));
    return false;
  }
  return true;
}

void TDNSafeBox::AppendLoadedBlocks(TBlockList& batch) {
  if (batch.empty()) return;
  const uint32_t first = BlocksCount();
  const uint32_t count = static_cast<uint32_t>(batch.size());
  {
    std::unique_lock data(dataLock_);
    if (blocks_.size() % TBlockList::kSegmentBlocks == 0) {
      blocks_.splice(batch);
    } else {
      for (size_t b = 0; b < batch.size(); ++b) blocks_.push_back(std::move(batch[b]));
    }
  }
  if (!keyLists_.empty()) {
    for (uint32_t b = 0; b < count; ++b) {
      for (uint32_t j = 0; j < AccountsPerBlock; ++j) {
        const uint32_t number[] = {(first + b) * AccountsPerBlock + j};
        NotifyAccountsAdded(Account(number[0]).accountInfo.accountKey, number);
      }
    }
  }
  batch.clear();
}

bool TDNSafeBox::FinishStreamLoad(TStreamLoad& load, std::string& errors) {
  const uint64_t count = BlocksHeld(load.header);
  TSnapshotInput& input = *load.input;
  if (load.checkAll && load.offsets[count] != 0) {
    const int64_t relative = input.Position() - load.tableStart;
    if (int64_t{load.offsets[count]} != relative) {
      errors = TrailerText(load.nextBlock - 1, load.header.blocksCount) +
               FormatText(" - Final offset[%d]=%d <> Eof Position:%d offset:%d",
                          {Num(count), Num(load.offsets[count]), std::to_string(relative),
                           std::to_string(load.tableStart)});
      return false;
    }
  }
  TByteReader in = input.Next();
  std::span<const uint8_t> streamHash;
  if (!in.String(streamHash)) {
    errors = "No SafeBoxHash value";
    return false;
  }
  input.Advance(in.Consumed());
  if (load.lastWork != load.workSum) {
    errors = "Invalid WorkSum value";
    return false;
  }
  SetTotals(static_cast<int64_t>(load.totalBalance), 0);
  {
    std::unique_lock data(dataLock_);
    nameIndex_.Assign(std::move(load.names));
  }
  const TRawBytes computed = ComputeSafeBoxHash();
  SetSafeBoxHash(computed);
  if (computed != RawOf(streamHash)) {
    errors = "Invalid SafeBoxHash value in stream " + Hex(computed) + "<>" +
             Hex(RawOf(streamHash)) + " Last block:" + Num(load.nextBlock - 1);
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

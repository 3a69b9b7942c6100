#include "core/UChunk.h"

#include <zlib.h>

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "core/UAccounts.h"
#include "core/UConst.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"

// Chunk layout (integers little-endian; "string" is | length u16 | bytes |):
//
//   | field             | width           | content                                          |
//   |-------------------|-----------------|--------------------------------------------------|
//   | magic             | string (2 + 12) | "SafeBoxChunk"                                   |
//   | version           | u16             | SafeBoxStreamVersion (3)                         |
//   | uncompressed size | u32             | bytes of the snapshot stream inside              |
//   | compressed size   | u32             | bytes of data: everything after this field       |
//   | data              | compressed size | the snapshot stream of the range, as a zlib      |
//   |                   |                 | stream (RFC 1950) at zlib's default level        |

namespace {

constexpr size_t kZlibBufferBytes = 1 << 16;
constexpr size_t kZlibFirstOutputBytes = 1 << 16;
constexpr size_t kZlibOutputBytes = 1 << 18;

std::string Num(uint64_t value) {
  return std::to_string(value);
}

// One zlib stream, set up for compressing or inflating and ended with its owner.
class TZlibStream {
 public:
  enum class TMode { mDeflate, mInflate };

  explicit TZlibStream(TMode mode) : mode_(mode) {
    initResult_ = mode == TMode::mDeflate ? deflateInit(&stream_, Z_DEFAULT_COMPRESSION)
                                          : inflateInit(&stream_);
  }
  ~TZlibStream() {
    if (initResult_ != Z_OK) return;
    if (mode_ == TMode::mDeflate) {
      deflateEnd(&stream_);
    } else {
      inflateEnd(&stream_);
    }
  }
  TZlibStream(const TZlibStream&) = delete;
  TZlibStream& operator=(const TZlibStream&) = delete;

  // Gives false, with the reason, when zlib could not set the stream up.
  bool Ready(std::string& reason) const {
    if (initResult_ != Z_OK) reason = zError(initResult_);
    return initResult_ == Z_OK;
  }
  z_stream& Get() { return stream_; }
  // zlib's text for a failed call: the stream's message, else the code's.
  std::string Reason(int result) const {
    return stream_.msg != nullptr ? stream_.msg : zError(result);
  }

 private:
  TMode mode_;
  z_stream stream_{};
  int initResult_ = Z_OK;
};

// Compresses input as one zlib stream at the default level and appends it to output.
bool Deflate(const TRawBytes& input, TRawBytes& output, std::string& errors) {
  TZlibStream zlib(TZlibStream::TMode::mDeflate);
  std::string reason;
  if (!zlib.Ready(reason)) {
    errors = "Cannot compress the chunk: " + reason;
    return false;
  }
  z_stream& z = zlib.Get();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  std::vector<unsigned char> buffer(kZlibBufferBytes);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&z, Z_FINISH);
    const size_t produced = buffer.size() - z.avail_out;
    if ((result != Z_OK && result != Z_STREAM_END) || (result == Z_OK && produced == 0)) {
      errors = "Cannot compress the chunk: " + zlib.Reason(result);
      return false;
    }
    output.append(reinterpret_cast<const char*>(buffer.data()), produced);
  }
  return true;
}

// Watches the first bytes of an inflating snapshot stream and says as soon as its header
// cannot belong to a stream of declaredSize bytes: the same tests as TDNSafeBox::ReadStreamHeader
// (magic, protocol, version, block counts, offsets table and final offset inside the stream),
// made on the fly so that a chunk does not inflate to its declared size before it is refused.
//
//   | magic "Tavrok" 2 + 6 | protocol u16 | version u16 | blocksCount u32 | startBlock u32 |
//   | endBlock u32 | offsets (endBlock - startBlock + 2) x u32 ... |
class TInnerHeaderCheck {
 public:
  explicit TInnerHeaderCheck(uint64_t declaredSize) : declaredSize_(declaredSize) {}

  // The next count bytes of the stream; false once the header disagrees.
  bool Feed(const unsigned char* bytes, size_t count) {
    const uint64_t from = seen_;
    seen_ += count;
    if (!agrees_) return false;
    if (header_.size() < kHeaderBytes) {
      const size_t take =
          static_cast<size_t>(std::min<uint64_t>(count, kHeaderBytes - header_.size()));
      header_.append(reinterpret_cast<const char*>(bytes), take);
      if (header_.size() == kHeaderBytes) agrees_ = HeaderAgrees();
    }
    if (!agrees_ || header_.size() < kHeaderBytes) return agrees_;
    // The last entry of the offsets table, possibly split over two feeds.
    for (uint64_t at = std::max(from, finalOffsetAt_); at < seen_ && at < finalOffsetAt_ + 4;
         ++at) {
      finalOffset_ |= uint32_t{bytes[at - from]} << (8 * (at - finalOffsetAt_));
      if (at + 1 == finalOffsetAt_ + 4) agrees_ = FinalOffsetAgrees();
    }
    return agrees_;
  }

 private:
  static constexpr uint64_t kHeaderBytes = 2 + 6 + 2 + 2 + 4 + 4 + 4;

  uint32_t U32At(size_t at) const {
    const auto* b = reinterpret_cast<const unsigned char*>(header_.data()) + at;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  uint16_t U16At(size_t at) const {
    const auto* b = reinterpret_cast<const unsigned char*>(header_.data()) + at;
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  bool HeaderAgrees() {
    if (U16At(0) != 6 || header_.compare(2, 6, SafeBoxStreamMagic) != 0) return false;
    const uint16_t protocol = U16At(8);
    if ((protocol != 1 && protocol != 2) || U16At(10) != SafeBoxStreamVersion) return false;
    const uint32_t blocksCount = U32At(12);
    const uint32_t startBlock = U32At(16);
    const uint32_t endBlock = U32At(20);
    if (blocksCount == 0 || blocksCount > SafeBoxStreamMaxBlocksCount) return false;
    if (startBlock > endBlock || endBlock >= blocksCount) return false;
    tableBytes_ = 4 * (uint64_t{endBlock} - startBlock + 2);
    finalOffsetAt_ = kHeaderBytes + tableBytes_ - 4;
    return kHeaderBytes + tableBytes_ <= declaredSize_;
  }
  // The final hash, a string, starts inside the stream.
  bool FinalOffsetAgrees() const {
    return finalOffset_ >= tableBytes_ && kHeaderBytes + finalOffset_ + 2 <= declaredSize_;
  }

  const uint64_t declaredSize_;
  uint64_t seen_ = 0;
  bool agrees_ = true;
  TRawBytes header_;
  uint64_t tableBytes_ = 0;
  uint64_t finalOffsetAt_ = 0;
  uint32_t finalOffset_ = 0;
};

// Gives a memory stream that bytes are appended to room for them ahead of the writes, growing
// geometrically from what the chunk really carries and never past the declared end, so that
// the inflated bytes are copied once into memory that is never zero-filled or moved twice.
class TAppendRoom {
 public:
  TAppendRoom(TStream& dest, uint64_t declaredSize, uint64_t compressedSize)
      : memory_(dynamic_cast<TMemoryStream*>(&dest)) {
    if (memory_ == nullptr || memory_->Position() != memory_->Size()) {
      memory_ = nullptr;
      return;
    }
    limit_ = memory_->Size() + static_cast<int64_t>(declaredSize);
    // Deflated snapshot streams shrink three to five times; the compressed bytes are really
    // here, so room for eight times as many is bounded by what the peer sent.
    Grow(memory_->Size() +
         static_cast<int64_t>(std::min<uint64_t>(declaredSize, uint64_t{compressedSize} * 8)));
  }
  void BeforeWrite(int64_t count) {
    if (memory_ == nullptr) return;
    const int64_t needed = memory_->Size() + count;
    if (needed > memory_->Capacity()) Grow(std::max(needed, 2 * memory_->Capacity()));
  }

 private:
  void Grow(int64_t capacity) { memory_->Reserve(std::min(capacity, limit_)); }

  TMemoryStream* memory_;
  int64_t limit_ = 0;
};

// Inflates the compressedSize bytes at source's position as one zlib stream into dest. Stops
// with the size text as soon as the output would pass limit bytes, so that a small chunk cannot
// inflate to gigabytes, and with the extracted-stream text as soon as the first bytes show that
// they are not the header of a snapshot stream of limit bytes; bytes left over after the zlib
// stream are refused too.
bool InflateExactly(TStream& source, uint32_t compressedSize, TStream& dest, uint32_t limit,
                    uint64_t& produced, std::string& errors) {
  produced = 0;
  TZlibStream zlib(TZlibStream::TMode::mInflate);
  std::string reason;
  if (!zlib.Ready(reason)) {
    errors = "Cannot inflate the chunk: " + reason;
    return false;
  }
  z_stream& z = zlib.Get();
  TInnerHeaderCheck inner(limit);
  TAppendRoom room(dest, limit, compressedSize);
  std::vector<unsigned char> input;
  // The bytes of a plain memory stream are read in place, all at once.
  const TMemoryStream* memory = typeid(source) == typeid(TMemoryStream)
                                    ? static_cast<const TMemoryStream*>(&source)
                                    : nullptr;
  if (memory != nullptr) {
    z.next_in = const_cast<Bytef*>(RawData(memory->Bytes())) + memory->Position();
    z.avail_in = compressedSize;
    source.SetPosition(source.Position() + int64_t{compressedSize});
  } else {
    input.resize(kZlibBufferBytes);
  }
  uint64_t unread = memory != nullptr ? 0 : compressedSize;
  // The first step is small so that a bomb is stopped early; later ones larger, so that the
  // bytes pass through a buffer that stays in the processor's cache a few times only.
  std::vector<unsigned char> output(kZlibFirstOutputBytes);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (unread == 0) {
        errors = "Invalid compressed data: the zlib stream is cut short";
        return false;
      }
      const int64_t count = static_cast<int64_t>(std::min<uint64_t>(unread, input.size()));
      if (source.Read(input.data(), count) != count) {
        errors = "Invalid compressed data: cannot read it";
        return false;
      }
      unread -= static_cast<uint64_t>(count);
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(count);
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      errors = "Invalid compressed data: " + zlib.Reason(result);
      return false;
    }
    const size_t have = output.size() - z.avail_out;
    if (produced + have > limit) {
      errors = FormatText("Uncompressed size:%d <> saved:%d", {Num(produced + have), Num(limit)});
      return false;
    }
    if (!inner.Feed(output.data(), have)) {
      errors = "Invalid extracted stream!";
      return false;
    }
    room.BeforeWrite(static_cast<int64_t>(have));
    dest.Write(output.data(), static_cast<int64_t>(have));
    produced += have;
    if (output.size() < kZlibOutputBytes && produced > 0) output.resize(kZlibOutputBytes);
  }
  if (z.avail_in != 0 || unread != 0) {
    errors = "Invalid compressed data: " + Num(z.avail_in + unread) +
             " bytes after the end of the zlib stream";
    return false;
  }
  return true;
}

}  // namespace

bool TDNChunk::SaveChunk(TStream& source, TStream& dest, uint32_t fromBlock, uint32_t toBlock,
                         std::string& errors) {
  errors.clear();
  const int64_t start = source.Position();
  TDNSafeBoxHeader header;
  const bool valid = source.Size() > 0 && TDNSafeBox::ReadStreamHeader(source, header);
  source.SetPosition(start);
  if (!valid) {
    errors = "SafeBoxStream is not a valid SafeBox!";
    return false;
  }
  if (fromBlock < header.startBlock || toBlock > header.endBlock || fromBlock > toBlock) {
    errors =
        FormatText("Cannot save a chunk from %d to %d on a stream with %d to %d!",
                   {Num(fromBlock), Num(toBlock), Num(header.startBlock), Num(header.endBlock)});
    return false;
  }
  TLog::BroadcastLog(TLogType::ltdebug, kClassName,
                     FormatText("Saving safebox chunk from %d to %d (current blockscount: %d)",
                                {Num(fromBlock), Num(toBlock), Num(header.blocksCount)}));
  // The range and its compressed form are made first, so that a failure leaves dest unchanged.
  TMemoryStream cut;
  const bool copied = TDNSafeBox::CopySafeBoxStream(source, cut, fromBlock, toBlock, errors);
  source.SetPosition(start);
  if (!copied) return false;
  if (cut.Size() > kMaxUncompressedSize) {
    errors = FormatText("Cannot save a chunk of %d bytes (at most %d)",
                        {Num(static_cast<uint64_t>(cut.Size())), Num(kMaxUncompressedSize)});
    return false;
  }
  TRawBytes data;
  if (!Deflate(cut.Bytes(), data, errors)) return false;
  TStreamOp::WriteString(dest, kChunkMagic);
  dest.WriteUInt16(SafeBoxStreamVersion);
  dest.WriteUInt32(static_cast<uint32_t>(cut.Size()));
  dest.WriteUInt32(static_cast<uint32_t>(data.size()));
  dest.WriteRaw(data);
  return true;
}

bool TDNChunk::LoadChunk(TStream& chunk, TStream& dest, TDNSafeBoxHeader& header,
                         std::string& errors) {
  header = TDNSafeBoxHeader{};
  errors = "Invalid stream header";
  TRawBytes magic;
  if (TStreamOp::ReadString(chunk, magic) < 0 || magic != kChunkMagic) return false;
  uint16_t version = 0;
  if (!chunk.ReadUInt16(version)) return false;
  if (version != SafeBoxStreamVersion) {
    errors += " Invalid version " + Num(version);
    return false;
  }
  uint32_t uncompressedSize = 0;
  uint32_t compressedSize = 0;
  if (!chunk.ReadUInt32(uncompressedSize) || !chunk.ReadUInt32(compressedSize)) return false;
  if (chunk.Remaining() < int64_t{compressedSize}) {
    errors =
        FormatText("Not enough LZip bytes Stream.size:%d Stream.position:%d (avail %d) LZipSize:%d",
                   {std::to_string(chunk.Size()), std::to_string(chunk.Position()),
                    std::to_string(chunk.Remaining()), Num(compressedSize)});
    return false;
  }
  if (uncompressedSize > kMaxUncompressedSize) {
    errors = FormatText("Uncompressed size:%d is above the limit of %d",
                        {Num(uncompressedSize), Num(kMaxUncompressedSize)});
    return false;
  }
  const int64_t start = dest.Position();
  const bool appending = start == dest.Size();
  uint64_t produced = 0;
  bool loaded = InflateExactly(chunk, compressedSize, dest, uncompressedSize, produced, errors);
  if (loaded && produced != uncompressedSize) {
    errors = FormatText("Uncompressed size:%d <> saved:%d", {Num(produced), Num(uncompressedSize)});
    loaded = false;
  }
  if (loaded) {
    dest.SetPosition(start);
    loaded = produced > 0 && TDNSafeBox::ReadStreamHeader(dest, header);
    if (!loaded) errors = "Invalid extracted stream!";
  }
  if (!loaded) {
    header = TDNSafeBoxHeader{};
    if (appending) dest.SetSize(start);
    return false;
  }
  dest.SetPosition(start + static_cast<int64_t>(produced));
  errors.clear();
  return true;
}

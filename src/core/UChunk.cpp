#include "core/UChunk.h"

#include <zlib.h>

#include <algorithm>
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

// Inflates the compressedSize bytes at source's position as one zlib stream into dest. Stops
// with the size text as soon as the output would pass limit bytes, so that a small chunk cannot
// inflate to gigabytes; bytes left over after the zlib stream are refused too.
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
  std::vector<unsigned char> input(kZlibBufferBytes);
  std::vector<unsigned char> output(kZlibBufferBytes);
  uint64_t unread = compressedSize;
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
    dest.Write(output.data(), static_cast<int64_t>(have));
    produced += have;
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

/*
 * Checks that a range of blocks cut from a snapshot can be packed into a compressed chunk and
 * loaded again, and that damaged or misdeclared chunks are refused. Helpers build a snapshot with
 * an offsets table, compress it and put a chunk header in front, which lets a test declare sizes
 * that don't match the data. Saving is compared with a separately built chunk. The loading tests
 * then watch the destination, since a refused chunk must leave it untouched.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/UChunk.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

const std::string kFinalHash(32, '\x3C');

// A snapshot stream of blocks first..last of a state of blocksCount blocks, with records of
// arbitrary bytes (repetitive enough to compress) at the offsets a writer gives them.
std::string SnapshotStream(uint32_t first, uint32_t last, uint32_t blocksCount) {
  TMemoryStream stream;
  TDNSafeBox::WriteStreamHeader(stream, 2, first, last, blocksCount);
  std::vector<std::string> records;
  for (uint32_t b = first; b <= last; ++b) {
    records.push_back("record of block " + std::to_string(b) + std::string(b % 9 + 20, '.'));
  }
  // Offsets count from the start of the table, which has one more entry than there are records.
  // Two records need 4 * 3 = 12 table bytes, so the first lies at 12; the extra last entry marks
  // where the final hash begins.
  uint32_t offset = static_cast<uint32_t>(4 * (records.size() + 1));
  for (const std::string& record : records) {
    stream.WriteUInt32(offset);
    offset += static_cast<uint32_t>(record.size());
  }
  stream.WriteUInt32(offset);
  for (const std::string& record : records) stream.WriteRaw(record);
  TStreamOp::WriteString(stream, kFinalHash);
  return stream.Bytes();
}

// The buffer starts at zlib's upper bound for this input. compress2 then sets size to the bytes
// really used, and the rest is cut off.
std::string Compress2(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(size);
  return out;
}

// The header takes 2 + 12 + 2 + 4 + 4 = 24 bytes. The version thus sits at 14, the sizes at 16 and
// 20, and the zlib data at 24, offsets the tests below rely on.
std::string ChunkHeader(uint16_t version, uint32_t uncompressed, uint32_t compressed) {
  return U16(12) + "SafeBoxChunk" + U16(version) + U32(uncompressed) + U32(compressed);
}
// A chunk around any data.
std::string ChunkOf(const std::string& data, uint32_t uncompressed) {
  // The compressed size is always the true one here, while the uncompressed size is whatever the
  // caller claims.
  const std::string compressed = Compress2(data);
  return ChunkHeader(3, uncompressed, static_cast<uint32_t>(compressed.size())) + compressed;
}

std::string Cut(const std::string& source, uint32_t from, uint32_t to) {
  TMemoryStream in(source);
  TMemoryStream out;
  std::string errors;
  EXPECT_TRUE(TDNSafeBox::CopySafeBoxStream(in, out, from, to, errors)) << errors;
  return out.Bytes();
}

// A memory stream that remembers the largest size it reached.
class TPeakStream : public TMemoryStream {
 public:
  // Recording the size after each write also catches output that is written and later removed,
  // which the final size alone would hide.
  void Write(const void* buffer, int64_t count) override {
    TMemoryStream::Write(buffer, count);
    peak_ = std::max(peak_, Size());
  }
  int64_t Peak() const { return peak_; }

 private:
  int64_t peak_ = 0;
};

TEST(TDNChunk, SaveLayoutAndLoadRoundTrip) {
  const std::string source = SnapshotStream(0, 199, 400);
  const std::string cut = Cut(source, 50, 149);
  TMemoryStream in(source);
  in.SetPosition(0);
  // Bytes already in the destination show that saving starts at its current position and leaves
  // what is before it alone.
  TMemoryStream chunk(std::string("before"));
  chunk.SetPosition(chunk.Size());
  std::string errors = "left over";
  TCollectingLog log;
  ASSERT_TRUE(TDNChunk::SaveChunk(in, chunk, 50, 149, errors)) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(in.Position(), 0);
  const auto debug = log.Entries(TLogType::ltdebug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].sender, "TDNChunk");
  EXPECT_EQ(debug[0].text, "Saving safebox chunk from 50 to 149 (current blockscount: 400)");
  // The expected chunk comes from a separate cut and compression of the same blocks, so SaveChunk
  // has to use the same zlib settings to match it.
  const std::string compressed = Compress2(cut);
  EXPECT_EQ(HexOf(chunk.Bytes()), HexOf("before" +
                                        ChunkHeader(3, static_cast<uint32_t>(cut.size()),
                                                    static_cast<uint32_t>(compressed.size())) +
                                        compressed));
  // The compressed-size field counts the bytes after it.
  EXPECT_EQ(U32At(chunk.Bytes(), 6 + 20), chunk.Size() - (6 + 24));

  // Position 6 skips "before", so loading starts in the middle of a stream. The output likewise
  // goes after "xy" instead of replacing it.
  chunk.SetPosition(6);
  TMemoryStream out(std::string("xy"));
  out.SetPosition(2);
  TDNSafeBoxHeader header;
  ASSERT_TRUE(TDNChunk::LoadChunk(chunk, out, header, errors)) << errors;
  EXPECT_EQ(HexOf(out.Bytes()), HexOf("xy" + cut));
  EXPECT_EQ(header, (TDNSafeBoxHeader{2, 50, 149, 400, kFinalHash}));
  EXPECT_EQ(out.Position(), out.Size());
  EXPECT_EQ(chunk.Position(), chunk.Size());
}

// The last three rows ask for a range starting too low, ending too high and running backwards. A
// refusal also puts the source back at its start.
TEST(TDNChunk, SaveRefusesWithDestUnchanged) {
  struct Case {
    std::string source;
    uint32_t from;
    uint32_t to;
    std::string errors;
  };
  const Case cases[] = {
      {"", 0, 0, "SafeBoxStream is not a valid SafeBox!"},
      {"not a snapshot", 0, 0, "SafeBoxStream is not a valid SafeBox!"},
      {SnapshotStream(3, 10, 20), 2, 6,
       "Cannot save a chunk from 2 to 6 on a stream with 3 to 10!"},
      {SnapshotStream(3, 10, 20), 3, 11,
       "Cannot save a chunk from 3 to 11 on a stream with 3 to 10!"},
      {SnapshotStream(3, 10, 20), 7, 6,
       "Cannot save a chunk from 7 to 6 on a stream with 3 to 10!"},
  };
  for (const Case& c : cases) {
    TMemoryStream in(c.source);
    TMemoryStream chunk;
    std::string errors;
    EXPECT_FALSE(TDNChunk::SaveChunk(in, chunk, c.from, c.to, errors));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(chunk.Size(), 0);
    EXPECT_EQ(in.Position(), 0);
  }
  // The edges of the range itself.
  TMemoryStream in(SnapshotStream(3, 10, 20));
  TMemoryStream chunk;
  std::string errors;
  EXPECT_TRUE(TDNChunk::SaveChunk(in, chunk, 3, 10, errors)) << errors;
}

TEST(TDNChunk, LoadRefusesDamagedChunksWithDestUnchanged) {
  const std::string stream = SnapshotStream(0, 9, 10);
  const std::string good = ChunkOf(stream, static_cast<uint32_t>(stream.size()));
  const uint32_t size = static_cast<uint32_t>(stream.size());
  const std::string data = good.substr(24);
  std::string badCheck = good;
  // The last byte belongs to zlib's closing check value, so the data still inflates but the check
  // fails.
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0xFF);
  const std::string cutShort = good.substr(0, good.size() - 1);
  struct Case {
    const char* name;
    std::string chunk;
    std::string errors;
  };
  // The two size fields fail in different ways. Declaring four compressed bytes too few cuts off
  // zlib's check value, so the stream counts as cut short; three too many leave bytes after its
  // end. A wrong uncompressed size is reported beside the size really reached, and one above
  // 268435456 gets its own message.
  const Case cases[] = {
      {"bad magic", U16(12) + "SafeBoxChunc" + good.substr(14), "Invalid stream header"},
      {"version 2", ChunkHeader(2, size, static_cast<uint32_t>(data.size())) + data,
       "Invalid stream header Invalid version 2"},
      {"no sizes", good.substr(0, 20), "Invalid stream header"},
      {"cut inside the data", cutShort,
       "Not enough LZip bytes Stream.size:" + std::to_string(cutShort.size()) +
           " Stream.position:24 (avail " + std::to_string(cutShort.size() - 24) +
           ") LZipSize:" + std::to_string(data.size())},
      {"declared one byte short", ChunkOf(stream, size - 1),
       "Uncompressed size:" + std::to_string(size) + " <> saved:" + std::to_string(size - 1)},
      {"declared one byte long", ChunkOf(stream, size + 1),
       "Uncompressed size:" + std::to_string(size) + " <> saved:" + std::to_string(size + 1)},
      {"declared size above the limit", ChunkOf(stream, TDNChunk::kMaxUncompressedSize + 1),
       "Uncompressed size:268435457 is above the limit of 268435456"},
      {"bad check value", badCheck, "Invalid compressed data: incorrect data check"},
      {"not zlib", ChunkHeader(3, size, 4) + "abcd",
       "Invalid compressed data: incorrect header check"},
      {"data ends early", ChunkHeader(3, size, static_cast<uint32_t>(data.size() - 4)) + data,
       "Invalid compressed data: the zlib stream is cut short"},
      {"bytes after the zlib stream",
       ChunkHeader(3, size, static_cast<uint32_t>(data.size() + 3)) + data + "xyz",
       "Invalid compressed data: 3 bytes after the end of the zlib stream"},
      {"not a snapshot inside", ChunkOf("just text", 9), "Invalid extracted stream!"},
      {"nothing inside", ChunkOf("", 0), "Invalid extracted stream!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream chunk(c.chunk);
    TMemoryStream out(std::string("kept"));
    out.SetPosition(4);
    // Old values in the header show that a failed load resets it to defaults instead of leaving it
    // as it was.
    TDNSafeBoxHeader header{1, 2, 3, 4, "old"};
    std::string errors;
    EXPECT_FALSE(TDNChunk::LoadChunk(chunk, out, header, errors));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(header, TDNSafeBoxHeader{});
    EXPECT_EQ(out.Bytes(), "kept");
  }
  // Just at the limits above: the good chunk loads.
  TMemoryStream chunk(good);
  TMemoryStream out;
  TDNSafeBoxHeader header;
  std::string errors;
  EXPECT_TRUE(TDNChunk::LoadChunk(chunk, out, header, errors)) << errors;
}

// Inflation stops soon after the output passes the declared size: the message names 65536 bytes,
// not the full 16777216. A peak of zero means that none of them reached the destination, even for
// a moment.
TEST(TDNChunk, SmallChunkThatInflatesFarBeyondItsSizeStopsAtTheDeclaredSize) {
  // 16 MiB of zeros deflate to about 16 KiB; the chunk says 1000 bytes.
  const std::string bomb = ChunkOf(std::string(16 << 20, '\0'), 1000);
  ASSERT_LT(bomb.size(), 64u * 1024);
  TMemoryStream chunk(bomb);
  TPeakStream out;
  TDNSafeBoxHeader header;
  std::string errors;
  EXPECT_FALSE(TDNChunk::LoadChunk(chunk, out, header, errors));
  EXPECT_EQ(errors, "Uncompressed size:65536 <> saved:1000");
  EXPECT_EQ(out.Peak(), 0);
  EXPECT_EQ(out.Size(), 0);
}

}  // namespace

namespace {

TEST(TDNChunk, InnerHeaderIsCheckedFromTheFirstInflatedBytes) {
  // Each chunk declares exactly the size it inflates to, so only its inner header can refuse
  // it: nothing is written before that, however large the declared size.
  const uint32_t big = 1u << 20;
  // Gives 2 + 6 + 2 + 2 + 4 + 4 + 4 = 24 bytes, with the block count before the first and last
  // block.
  auto streamHeader = [](uint16_t protocol, uint32_t blocksCount, uint32_t start, uint32_t end) {
    return U16(6) + "Tavrok" + U16(protocol) + U16(3) + U32(blocksCount) + U32(start) + U32(end);
  };
  auto padded = [&](std::string bytes) {
    bytes.resize(big, '\0');
    return bytes;
  };
  struct Case {
    const char* name;
    std::string inner;
  };
  // The rows break one header rule each. With a count of 10 the last block can be at most 9. A
  // table for 600000 blocks needs 600001 * 4 = 2400004 bytes, more than the 1048576 declared. For
  // two blocks the table takes 12 bytes, so a final hash at 8 would lie inside it.
  const Case cases[] = {
      {"zeros", std::string(big, '\0')},
      {"magic", padded(U16(6) + "Tavroc" + streamHeader(2, 1, 0, 0).substr(8))},
      {"protocol 3", padded(streamHeader(3, 1, 0, 0))},
      {"last block past the count", padded(streamHeader(2, 10, 0, 10))},
      {"offsets table longer than the chunk", padded(streamHeader(2, 600000, 0, 599999))},
      // Two blocks: the table's last entry (at 24 + 8) names where the final hash starts.
      {"final hash past the end", padded(streamHeader(2, 2, 0, 1) + U32(12) + U32(14) + U32(big))},
      {"final hash inside the table",
       padded(streamHeader(2, 2, 0, 1) + U32(12) + U32(14) + U32(8))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream chunk(ChunkOf(c.inner, static_cast<uint32_t>(c.inner.size())));
    TPeakStream out;
    TDNSafeBoxHeader header;
    std::string errors;
    EXPECT_FALSE(TDNChunk::LoadChunk(chunk, out, header, errors));
    EXPECT_EQ(errors, "Invalid extracted stream!");
    EXPECT_EQ(out.Peak(), 0);
  }
  // Just inside: a final hash (an empty string) in the chunk's last two bytes is a header that
  // agrees; the chunk inflates whole.
  const std::string inside =
      padded(streamHeader(2, 2, 0, 1) + U32(12) + U32(14) + U32(big - 24 - 2));
  TMemoryStream chunk(ChunkOf(inside, big));
  TPeakStream out;
  TDNSafeBoxHeader header;
  std::string errors;
  EXPECT_TRUE(TDNChunk::LoadChunk(chunk, out, header, errors)) << errors;
  // Unlike the refused chunks, this one is written out in full, padding included.
  EXPECT_EQ(out.Peak(), big);
  // The stream's memory grew to the declared size, not past it.
  EXPECT_LE(out.Capacity(), big);
  // The chunk's last two bytes are zero padding, which reads as a string of length 0, hence the
  // empty hash.
  EXPECT_EQ(header, (TDNSafeBoxHeader{2, 0, 1, 2, ""}));
}

}  // namespace

/*
 * Exercises the safebox stream format from both sides: header reading, cutting and joining on
 * hand-built streams, then saving and loading of real account states. A stream is a 24-byte
 * header, a table of 32-bit offsets counted from the table's own start, the block records, and the
 * final hash as a length-prefixed string. StreamOf builds streams that also serve as expected
 * results, while TTestChain mines the chains that are saved and loaded. Two global environments
 * frame the run: one selects a profile whose genesis matches those chains, the other frees the
 * shared chains. Damage tests patch bytes at computed positions and compare exact refusal texts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UOrderedLists.h"
#include "core/USafeBox.h"
#include "core/USafeBoxStream.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"
#include "support/TestSupport.h"

namespace {

// ---- Hand-built streams: records of arbitrary bytes with the offsets a writer gives them ----

struct THeaderFields {
  // The defaults describe a valid stream holding all of a 20-block state, so a test changes just
  // the field it is about.
  std::string magic = "Tavrok";
  uint16_t protocol = 2;
  uint16_t version = 3;
  uint32_t blocksCount = 20;
  uint32_t startBlock = 0;
  uint32_t endBlock = 19;
};

// Any 32 bytes do here: the records are not real blocks, and the header reader, cutter and joiner
// carry this hash along without recomputing it.
const std::string kFinalHash(32, '\x5A');

std::string StreamOf(const THeaderFields& f, const std::vector<std::string>& records,
                     const std::string& finalHash = kFinalHash) {
  std::string bytes = Str(f.magic) + U16(f.protocol) + U16(f.version) + U32(f.blocksCount) +
                      U32(f.startBlock) + U32(f.endBlock);
  // The table has one entry per record plus a final one that marks the end of the records. For
  // blocks 0 and 1 the records take 7 and 8 bytes, so the entries are 12, 19 and 27, and the final
  // hash string starts at byte 24 + 27 = 51.
  uint32_t offset = static_cast<uint32_t>(4 * (records.size() + 1));
  for (const std::string& record : records) {
    bytes += U32(offset);
    offset += static_cast<uint32_t>(record.size());
  }
  // This closing entry gives the last record its end and tells a reader where the final hash is,
  // without walking the records.
  bytes += U32(offset);
  for (const std::string& record : records) bytes += record;
  return bytes + Str(finalHash);
}

// Records of different sizes, each naming its block.
std::vector<std::string> RecordsOf(uint32_t first, uint32_t last, char fill = 'r') {
  // Block 7 gives "block7rrr", since 7 % 5 + 1 is 3. Neighbouring records differ in text and in
  // length, so a wrong offset or a swapped record shows up in a byte comparison.
  std::vector<std::string> records;
  for (uint32_t b = first; b <= last; ++b) {
    records.push_back("block" + std::to_string(b) + std::string(b % 5 + 1, fill));
  }
  return records;
}

// Builds directly what a correct cut to first..last must yield: the same records, count and final
// hash, with the offsets computed afresh for the shorter table.
std::string RangeStream(uint32_t first, uint32_t last, uint32_t blocksCount = 20,
                        const std::string& finalHash = kFinalHash) {
  THeaderFields f;
  f.blocksCount = blocksCount;
  f.startBlock = first;
  f.endBlock = last;
  return StreamOf(f, RecordsOf(first, last), finalHash);
}

// Cuts a stream that is expected to be valid. A failed cut is reported as a test failure, but the
// helper still returns whatever was written.
std::string Copied(const std::string& source, uint32_t from, uint32_t to) {
  TMemoryStream in(source);
  TMemoryStream out;
  std::string errors;
  EXPECT_TRUE(TDNSafeBox::CopySafeBoxStream(in, out, from, to, errors)) << errors;
  return out.Bytes();
}

// ---- Header ----

TEST(TDNSafeBoxStreamHeader, WriterLayoutAndReaderRoundTrip) {
  // The arguments go in as protocol, start, end, count, while the stream holds the count before
  // the start and end. Numbers are little-endian, so 20 appears as 14000000, and the magic carries
  // a two-byte length of 6.
  TMemoryStream stream;
  TDNSafeBox::WriteStreamHeader(stream, 2, 5, 9, 20);
  EXPECT_EQ(HexOf(stream.Bytes()),
            "0600"
            "546176726F6B"
            "0200"
            "0300"
            "14000000"
            "05000000"
            "09000000");

  const std::string whole = RangeStream(5, 9);
  TMemoryStream read(whole);
  TDNSafeBoxHeader header;
  ASSERT_TRUE(TDNSafeBox::ReadStreamHeader(read, header));
  EXPECT_EQ(header, (TDNSafeBoxHeader{2, 5, 9, 20, kFinalHash}));
  // Reading the final hash means jumping to the end of the records, yet the reader must come back
  // to byte 24, the start of the offsets table, where its callers go on.
  EXPECT_EQ(read.Position(), 24);
}

TEST(TDNSafeBoxStreamHeader, EmptyStreamPassesWithTheHeaderLeftAsItWas) {
  // Success on an empty stream does not mean that a header was read, so callers have to tell this
  // case apart themselves. The cutter, joiner and loader each refuse an empty stream with their
  // own text in later tests.
  TMemoryStream empty;
  TDNSafeBoxHeader header{1, 2, 3, 4, "kept"};
  EXPECT_TRUE(TDNSafeBox::ReadStreamHeader(empty, header));
  EXPECT_EQ(header, (TDNSafeBoxHeader{1, 2, 3, 4, "kept"}));
}

TEST(TDNSafeBoxStreamHeader, RefusesBadFieldsAndShortStreams) {
  struct Case {
    const char* name;
    THeaderFields fields;
    size_t records;   // records (and table entries) actually present
    size_t cutBytes;  // removed from the end
    bool valid;
  };
  auto fields = [](uint32_t count, uint32_t start, uint32_t end) {
    THeaderFields f;
    f.blocksCount = count;
    f.startBlock = start;
    f.endBlock = end;
    return f;
  };
  // The wrong magic has the same length as the right one, so the later fields stay in place and
  // the text alone causes the refusal.
  THeaderFields badMagic = fields(20, 0, 1);
  badMagic.magic = "Tavrox";
  THeaderFields protocol0 = fields(20, 0, 1);
  protocol0.protocol = 0;
  THeaderFields protocol3 = fields(20, 0, 1);
  protocol3.protocol = 3;
  THeaderFields version2 = fields(20, 0, 1);
  version2.version = 2;
  // Each invalid row breaks one rule next to a valid row where there is a boundary: a count of
  // 600000000 passes and 600000001 does not, an end of 19 fits a count of 20 and an end of 20 does
  // not. The wrapping row gives 0xFFFFFFFF - 0 + 2 = 1 in 32 bits, a tiny table for a huge range.
  const Case cases[] = {
      {"valid", fields(20, 0, 1), 2, 0, true},
      {"bad magic", badMagic, 2, 0, false},
      {"protocol 0", protocol0, 2, 0, false},
      {"protocol 3", protocol3, 2, 0, false},
      {"version 2", version2, 2, 0, false},
      {"count 0", fields(0, 0, 0), 1, 0, false},
      {"count at the limit", fields(600000000, 599999999, 599999999), 1, 0, true},
      {"count above the limit", fields(600000001, 600000000, 600000000), 1, 0, false},
      {"end is the count", fields(20, 19, 20), 2, 0, false},
      {"last block of the count", fields(20, 18, 19), 2, 0, true},
      // end - start + 2 is 0 in 32 bits: a table of no entries, and a loader that would then
      // walk 4294967295 blocks.
      {"start after end", fields(20, 2, 0), 0, 0, false},
      {"end - start + 2 wraps", fields(600000000, 0, 0xFFFFFFFF), 2, 0, false},
      {"cut inside the offsets table", fields(20, 0, 1), 0, 0, false},
      {"cut before the final hash", fields(20, 0, 1), 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without records only part of a table: the header and two offsets.
    std::string bytes =
        c.records > 0
            ? "pre" + StreamOf(c.fields, RecordsOf(0, static_cast<uint32_t>(c.records) - 1))
            : "pre" + Str(c.fields.magic) + U16(c.fields.protocol) + U16(c.fields.version) +
                  U32(c.fields.blocksCount) + U32(c.fields.startBlock) + U32(c.fields.endBlock) +
                  U32(12) + U32(20);
    // Cutting one byte leaves 31 of the 32 hash bytes that the length prefix announces, so the
    // string at the final offset cannot be read in full.
    bytes.resize(bytes.size() - c.cutBytes);
    TMemoryStream stream(bytes);
    // The three bytes of "pre" show that positions are taken relative to where the stream stands,
    // not to byte 0. A reader that seeks to absolute offsets would fail even the valid rows.
    stream.SetPosition(3);
    TDNSafeBoxHeader header{9, 9, 9, 9, "old"};
    EXPECT_EQ(TDNSafeBox::ReadStreamHeader(stream, header), c.valid);
    if (c.valid) {
      EXPECT_EQ(header, (TDNSafeBoxHeader{c.fields.protocol, c.fields.startBlock, c.fields.endBlock,
                                          c.fields.blocksCount, kFinalHash}));
      EXPECT_EQ(stream.Position(), 3 + 24);
    } else {
      // A refusal clears the header instead of leaving the old values or some half-read ones, and
      // puts the stream back where it was so that a caller can try something else.
      EXPECT_EQ(header, TDNSafeBoxHeader{});
      EXPECT_EQ(stream.Position(), 3);
      // The loader and the cutter name the refusal.
      TDNSafeBox safeBox;
      TBlockAccount last;
      std::string errors;
      EXPECT_FALSE(safeBox.LoadFromStream(stream, true, last, errors));
      EXPECT_EQ(errors, "Invalid stream. Invalid header/version");
      // The position is set again because the loader has just used this stream, and nothing here
      // checks where a refused load leaves it.
      stream.SetPosition(3);
      TMemoryStream cut;
      EXPECT_FALSE(TDNSafeBox::CopySafeBoxStream(stream, cut, 0, 0, errors));
      EXPECT_EQ(errors, "Invalid stream. Invalid header/version");
    }
  }
}

TEST(TDNSafeBoxStreamHeader, FinalOffsetInsideTheTableIsRefused) {
  std::string bytes = RangeStream(0, 1);
  // The final offset (third entry) pointed at the table's own first entry.
  bytes.replace(24 + 8, 4, U32(0));
  // Two blocks need a table of three entries, 12 bytes long, so a final offset below 12 would have
  // the hash read out of the table itself.
  TMemoryStream stream(bytes);
  TDNSafeBoxHeader header;
  EXPECT_FALSE(TDNSafeBox::ReadStreamHeader(stream, header));
}

TEST(TDNSafeBoxStreamHeader, SnapshotDueEveryHundredBlocks) {
  // Zero counts as due, and the last row is a multiple of 100 close to the top of 32 bits, where
  // signed or narrowed arithmetic would go wrong.
  const std::pair<uint32_t, bool> cases[] = {{0, true},    {99, false}, {100, true},
                                             {101, false}, {200, true}, {4294967200u, true}};
  for (const auto& [count, due] : cases) EXPECT_EQ(TDNSafeBox::SnapshotDue(count), due) << count;
}

// ---- Cutting ----

TEST(TDNSafeBoxStreamCopy, CutKeepsCountProtocolAndFinalHash) {
  const std::string whole = RangeStream(0, 19);
  // The ranges cover the whole, the first block alone, an inner part and the last block alone. The
  // inner range 5..12 has eight records and so a 36-byte table, against 84 bytes in the source,
  // which means that every offset must be rebased.
  const std::pair<uint32_t, uint32_t> ranges[] = {{0, 19}, {0, 0}, {5, 12}, {19, 19}};
  for (const auto& [from, to] : ranges) {
    EXPECT_EQ(HexOf(Copied(whole, from, to)), HexOf(RangeStream(from, to))) << from << ".." << to;
  }
  // A cut of a cut.
  EXPECT_EQ(HexOf(Copied(Copied(whole, 3, 15), 6, 9)), HexOf(RangeStream(6, 9)));
}

TEST(TDNSafeBoxStreamCopy, LogsTheCut) {
  TCollectingLog log;
  const std::string whole = RangeStream(0, 19);
  Copied(whole, 5, 12);
  const auto infos = log.Entries(TLogType::ltinfo);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].sender, "TDNSafeBox");
  EXPECT_EQ(infos[0].text, "CopySafeBoxStream from safebox with 0 to 19 (of 20 sbh:" +
                               HexOf(kFinalHash) + ") to safebox with 5 and 12");
  // The record of block 5 starts at entry 5, and the end of block 12 is the start of block 13,
  // hence entry 13. The log gives the start as a stream position, with the 24 header bytes added,
  // and the length as a difference of the two.
  const uint32_t recordStart = 24 + U32At(whole, 24 + 4 * 5);
  const uint32_t recordsEnd = 24 + U32At(whole, 24 + 4 * 13);
  EXPECT_EQ(infos[1].text, "Copying Safebox Stream from source Position " +
                               std::to_string(recordStart) +
                               " (size:" + std::to_string(whole.size()) + ") to dest " +
                               std::to_string(recordsEnd - recordStart) +
                               " bytes - OffsetSource[13] - OffsetSource[5]");
}

TEST(TDNSafeBoxStreamCopy, RefusalsKeepTheSourcePositionAndWriteNothing) {
  std::string badOffsets = RangeStream(0, 19);
  badOffsets.replace(24 + 4 * 8, 4, badOffsets.substr(24 + 4 * 7, 4));  // record 7 empty
  struct Case {
    std::string source;
    uint32_t from;
    uint32_t to;
    std::string errors;
  };
  // The rows follow different refusals: a reversed range, an empty source, which the header reader
  // alone would pass, bytes that are no header, a range sticking out on either side, and a record
  // of no bytes.
  const Case cases[] = {
      {RangeStream(0, 19), 5, 4, "Invalid CopySafeBoxStream(from 5, to 4)"},
      {"", 0, 0, "Invalid stream. Invalid header/version"},
      {"garbage", 0, 0, "Invalid stream. Invalid header/version"},
      {RangeStream(3, 10), 2, 6,
       "Stream contain blocks from 3 to 10 (of 20). Need between 2 and 6 !"},
      {RangeStream(3, 10), 4, 11,
       "Stream contain blocks from 3 to 10 (of 20). Need between 4 and 11 !"},
      {badOffsets, 2, 12, "Invalid stream. Invalid offsets of block 7"},
  };
  for (const Case& c : cases) {
    TMemoryStream source(c.source);
    source.SetPosition(0);
    TMemoryStream dest;
    std::string errors;
    EXPECT_FALSE(TDNSafeBox::CopySafeBoxStream(source, dest, c.from, c.to, errors));
    EXPECT_EQ(errors, c.errors);
    // Both streams must be untouched after a refusal, so the checks, including the one on the
    // offsets of each wanted record, have to come before the first write.
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Size(), 0);
  }
  // Just inside the bad record: the blocks before it are fine.
  std::string errors;
  // Blocks 2 to 6 use entries 2 to 7. Entry 7 is still right as the end of block 6, and the
  // altered entry 8 is not needed.
  TMemoryStream source(badOffsets);
  TMemoryStream dest;
  EXPECT_TRUE(TDNSafeBox::CopySafeBoxStream(source, dest, 2, 6, errors)) << errors;
}

// ---- Joining ----

std::string Joined(const std::string& first, const std::string& second) {
  // Joins two streams that are expected to fit together. Unlike a plain read, the join must leave
  // both sources at the position where they stood, here 0.
  TMemoryStream a(first);
  TMemoryStream b(second);
  TMemoryStream out;
  std::string errors;
  EXPECT_TRUE(TDNSafeBox::ConcatSafeBoxStreams(a, b, out, errors)) << errors;
  EXPECT_EQ(a.Position(), 0);
  EXPECT_EQ(b.Position(), 0);
  return out.Bytes();
}

TEST(TDNSafeBoxStreamConcat, JoinedRangesEqualTheWhole) {
  const std::string whole = RangeStream(0, 19);
  struct Case {
    const char* name;
    uint32_t firstFrom, firstTo, secondFrom, secondTo;
  };
  // Neither the order of the sources nor an overlap may matter when the shared records are equal.
  // For 0..12 with 8..19, blocks 8 to 12 are in both and must come out once.
  const Case cases[] = {
      {"adjacent", 0, 9, 10, 19},    {"second first", 10, 19, 0, 9},
      {"overlapping", 0, 12, 8, 19}, {"second holds the first", 5, 9, 0, 19},
      {"equal", 0, 19, 0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexOf(Joined(Copied(whole, c.firstFrom, c.firstTo),
                           Copied(whole, c.secondFrom, c.secondTo))),
              HexOf(whole));
  }
  // Parts of a range join into that range.
  EXPECT_EQ(HexOf(Joined(Copied(whole, 4, 6), Copied(whole, 7, 11))), HexOf(RangeStream(4, 11)));
}

TEST(TDNSafeBoxStreamConcat, SourcesAreReadAtTheirPositionsAndLeftThere) {
  const std::string whole = RangeStream(0, 19);
  // The two prefixes have different lengths, 3 and 6 bytes, so mixing up the base positions of the
  // sources would give wrong bytes.
  TMemoryStream a("pre" + Copied(whole, 0, 9));
  TMemoryStream b("prefix" + Copied(whole, 10, 19));
  a.SetPosition(3);
  b.SetPosition(6);
  TMemoryStream joined;
  std::string errors;
  ASSERT_TRUE(TDNSafeBox::ConcatSafeBoxStreams(a, b, joined, errors)) << errors;
  EXPECT_EQ(HexOf(joined.Bytes()), HexOf(whole));
  EXPECT_EQ(a.Position(), 3);
  EXPECT_EQ(b.Position(), 6);
  TMemoryStream cut;
  // Using the second source again straight after the join proves that its position is really
  // usable, not just reported as unchanged.
  ASSERT_TRUE(TDNSafeBox::CopySafeBoxStream(b, cut, 12, 15, errors)) << errors;
  EXPECT_EQ(HexOf(cut.Bytes()), HexOf(RangeStream(12, 15)));
  EXPECT_EQ(b.Position(), 6);
}

TEST(TDNSafeBoxStreamConcat, OverlapTakesTheFirstSourcesRecord) {
  THeaderFields f;
  f.startBlock = 0;
  f.endBlock = 9;
  std::vector<std::string> records = RecordsOf(0, 9);
  // The replaced record is 31 bytes long instead of 11, so the choice of source shows in the
  // record and also in all the offsets after block 9.
  records[9] = "the first source's own record 9";
  const std::string first = StreamOf(f, records);
  const std::string joined = Joined(first, RangeStream(9, 19));
  records = RecordsOf(0, 19);
  records[9] = "the first source's own record 9";
  f.endBlock = 19;
  EXPECT_EQ(HexOf(joined), HexOf(StreamOf(f, records)));
}

TEST(TDNSafeBoxStreamConcat, DifferentStatesAreRefusedWithNothingWritten) {
  const std::string part = RangeStream(0, 9);
  // This stream has the same count and final hash as the first source and differs in protocol
  // alone, so the protocol must be part of the comparison.
  THeaderFields protocol1;
  protocol1.protocol = 1;
  protocol1.startBlock = 10;
  protocol1.endBlock = 19;
  struct Case {
    std::string second;
    std::string errors;
  };
  const std::string h = HexOf(kFinalHash);
  const std::string other(32, '\x01');
  // Sources belong together when count, final hash and protocol are all equal; the first three
  // rows break one of these each. The message prints both sides in full, count first, then hash,
  // then protocol.
  const Case cases[] = {
      {RangeStream(10, 19, 20, other), "Source1 and Source2 have diff safebox. Source 1 20 " + h +
                                           " (protocol 2) Source 2 20 " + HexOf(other) +
                                           " (protocol 2)"},
      {RangeStream(10, 20, 21), "Source1 and Source2 have diff safebox. Source 1 20 " + h +
                                    " (protocol 2) Source 2 21 " + h + " (protocol 2)"},
      {StreamOf(protocol1, RecordsOf(10, 19)),
       "Source1 and Source2 have diff safebox. Source 1 20 " + h + " (protocol 2) Source 2 20 " +
           h + " (protocol 1)"},
      {"", "Invalid source 2 stream. Invalid header/version"},
  };
  for (const Case& c : cases) {
    TMemoryStream a(part);
    TMemoryStream b(c.second);
    TMemoryStream out;
    std::string errors;
    EXPECT_FALSE(TDNSafeBox::ConcatSafeBoxStreams(a, b, out, errors));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(out.Size(), 0);
  }
  TMemoryStream empty;
  TMemoryStream b(part);
  TMemoryStream out;
  std::string errors;
  EXPECT_FALSE(TDNSafeBox::ConcatSafeBoxStreams(empty, b, out, errors));
  EXPECT_EQ(errors, "Invalid source 1 stream. Invalid header/version");
}

TEST(TDNSafeBoxStreamConcat, GapRaisesBeforeWriting) {
  // Block 9 is in neither source. Each stream is valid and both claim the same state, so this is
  // found when the ranges are compared.
  TMemoryStream a(RangeStream(0, 8));
  TMemoryStream b(RangeStream(10, 19));
  TMemoryStream out;
  std::string errors;
  // A gap raises an exception instead of returning false with a text, so callers of the join must
  // be ready for both kinds of failure.
  EXPECT_EQ(
      ExceptionMessageOf<Exception>([&] { TDNSafeBox::ConcatSafeBoxStreams(a, b, out, errors); }),
      "ERROR DEV 20170518-1");
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(a.Position(), 0);
  EXPECT_EQ(b.Position(), 0);
}

TEST(TDNSafeBoxStreamConcat, UnusableRecordIsRefused) {
  std::string second = RangeStream(10, 19);
  // Record 14 would run backwards.
  second.replace(24 + 4 * 5, 4, U32(U32At(second, 24 + 4 * 4) - 1));
  TMemoryStream a(RangeStream(0, 9));
  TMemoryStream b(second);
  TMemoryStream out;
  std::string errors;
  EXPECT_FALSE(TDNSafeBox::ConcatSafeBoxStreams(a, b, out, errors));
  EXPECT_EQ(errors, "Invalid source 2 stream. Invalid offsets of block 14");
  EXPECT_EQ(out.Size(), 0);
}

// ---- Account states ----

// An easy network whose block 0 is the one that TTestChain mines, so that a chain built here
// passes the full checks of a load.
constexpr uint32_t kFirstTimestamp = 1500000000;
// The genesis block of the profile is mined with this key. A chain mined with the other key has a
// different block 0 and a different hash for its state.
const char kMinerKey[] = "1F2E3D4C5B6A7988";
const char kOtherMinerKey[] = "0A0B0C0D";

// The next header on top of the state, mined to its target; initialSafeBoxHash, when given,
// replaces the state's own hash in the header.
TOperationBlock MinedHeader(const TDNSafeBox& safeBox, const TECDSA_Public& minerKey,
                            uint16_t protocolVersion, uint64_t fee,
                            const TRawBytes* initialSafeBoxHash = nullptr) {
  // The result depends on nothing but the state and the arguments: no clock and no random value.
  // This lets SnapshotProfile mine block 0 on its own and get the same proof of work as a
  // TTestChain with the same key.
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = minerKey;
  h.reward = TTavrokProtocol::BlockReward(h.block);
  h.fee = fee;
  h.protocol_version = protocolVersion;
  h.protocol_available = 2;
  // Blocks are spaced by exactly the target time, so timestamps rise steadily and the target
  // computed for the next block comes out the same on each run.
  h.timestamp = kFirstTimestamp + TargetBlockSeconds * h.block;
  // The target must come from the state itself, since a load with full checks works out what each
  // header should have had.
  h.compact_target = safeBox.NextBlockCompactTarget(protocolVersion == 2);
  h.block_payload = "snapshot test";
  h.initial_safe_box_hash = initialSafeBoxHash ? *initialSafeBoxHash : safeBox.SafeBoxHash();
  h.operations_hash = TCrypto::Sha256("operations of " + std::to_string(h.block));
  const TRawBytes target = TTavrokProtocol::TargetFromCompact(h.compact_target);
  // Everything else in the header has to be set before this loop, because the proof of work covers
  // the header. The loop has no limit and relies on the test profile's easy target to end soon.
  for (;; ++h.nonce) {
    h.proof_of_work = TTavrokProtocol::ComputeProofOfWork(h);
    if (h.proof_of_work <= target) return h;
  }
}

const TNetworkProfile& SnapshotProfile() {
  // Mined once, on the first call, from an empty state at protocol 1 with fee 0, just as Grow
  // makes its first block. The string is static because the profile below is given a pointer into
  // it.
  static const std::string genesis = [] {
    TDNSafeBox empty;
    return HexOf(MinedHeader(empty, PublicKeyOf(kMinerKey), 1, 0).proof_of_work);
  }();
  static const TNetworkProfile profile{"snapshot-test", ProductionGenesisText,
                                       TestMinimumCompactTarget, genesis.c_str()};
  return profile;
}

class TSnapshotProfileEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The order matters: the argument of the second Select is evaluated first, and that mines the
    // genesis block, which must happen under the easy test network.
    TNetworkProfile::Select(TNetworkProfile::Test());
    TNetworkProfile::Select(SnapshotProfile());
  }
};
// Initialising this constant registers the environment before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TSnapshotProfileEnvironment);

// Grows a state through committed transactions: transfers in every block from block 12 on, and
// at protocol 2 names, types and a sale.
class TTestChain {
 public:
  explicit TTestChain(const char* minerKey = kMinerKey) : minerKey_(PublicKeyOf(minerKey)) {}

  TDNSafeBox& SafeBox() { return safeBox_; }

  void Grow(uint32_t blocks, uint16_t protocolVersion) {
    for (uint32_t i = 0; i < blocks; ++i) {
      // Operations go into the transaction first because the header has to state their total fee.
      // The header is mined on the state as it is before Commit, and Commit then adds the block
      // and leaves the transaction ready for the next round.
      Operations(protocolVersion);
      std::string errors;
      const TOperationBlock h = MinedHeader(safeBox_, minerKey_, protocolVersion,
                                            static_cast<uint64_t>(transaction_.TotalFee()));
      ASSERT_TRUE(transaction_.Commit(h, errors)) << errors;
    }
  }

 private:
  void Operations(uint16_t protocolVersion) {
    const uint32_t count = safeBox_.BlocksCount();
    if (count < 12) return;
    std::string errors;
    // The sender alternates between accounts 0 and 5, the first accounts of blocks 0 and 1. With a
    // count of 13, account 5 sends 1013 to account 9 with a fee of 1, so balances, operation
    // numbers and fees vary from block to block.
    const uint32_t sender = 5 * (count % 2);
    const TAccount from = transaction_.Account(sender);
    ASSERT_TRUE(transaction_.TransferAmount(sender, 3 + count % 7, from.n_operation + 1,
                                            1000 + count, count % 3, errors))
        << errors;
    if (protocolVersion != 2) return;
    // The names differ in their last letter alone and have equal length. The damage tests can
    // therefore turn one into the other without moving any byte behind it.
    if (count == 101) SetInfo(3, Named(3, "alice", 7));
    if (count == 102) SetInfo(8, Named(8, "alicf", 0));
    if (count == 103) {
      TAccount sale = transaction_.Account(4);
      sale.accountInfo.state = TAccountState::as_ForSale;
      // The lock ends far beyond the last block of the shared chain, so the sale is still in force
      // in the saved state, and its fields lengthen the raw account info of account 4.
      sale.accountInfo.locked_until_block = 500;
      sale.accountInfo.price = 123456;
      sale.accountInfo.account_to_pay = 9;
      SetInfo(4, sale);
    }
  }
  TAccount Named(uint32_t account, const char* name, uint16_t type) {
    TAccount result = transaction_.Account(account);
    result.name = name;
    result.account_type = type;
    return result;
  }
  void SetInfo(uint32_t account, const TAccount& values) {
    std::string errors;
    // The number is read from the open transaction and not from the state, so it takes in a
    // transfer made by the same account earlier in the same block.
    const uint32_t n = transaction_.Account(account).n_operation + 1;
    ASSERT_TRUE(transaction_.UpdateAccountInfo(account, n, account, values.accountInfo, values.name,
                                               values.account_type, 1, errors))
        << errors;
  }

  TECDSA_Public minerKey_;
  TDNSafeBox safeBox_;
  // Must stay declared after the state it refers to: members are built in this order and destroyed
  // in reverse, so the transaction never sees a dead state.
  TDNSafeBoxTransaction transaction_{safeBox_};
};

std::string Saved(TDNSafeBox& safeBox, uint32_t from, uint32_t to) {
  TMemoryStream stream;
  safeBox.SaveToStream(stream, from, to);
  return stream.Bytes();
}
// Needs a state of at least one block. With none, the unsigned subtraction would ask for blocks up
// to 4294967295.
std::string SavedWhole(TDNSafeBox& safeBox) {
  return Saved(safeBox, 0, safeBox.BlocksCount() - 1);
}

// A chain at protocol 1 (30 blocks) and one at protocol 2 (106 blocks, names and a sale), made
// on first use and freed by the environment before the program ends (a state must not outlive
// the thread-local records of the lock checker).
std::unique_ptr<TTestChain> protocol1Chain;
std::unique_ptr<TTestChain> protocol2Chain;

// The chain is shared by many tests because mining it takes time. Tests must not change it: they
// save from it, read it, or alter copies of its bytes.
TTestChain& Protocol1Chain() {
  if (!protocol1Chain) {
    protocol1Chain = std::make_unique<TTestChain>();
    protocol1Chain->Grow(30, 1);
  }
  return *protocol1Chain;
}
TTestChain& Protocol2Chain() {
  if (!protocol2Chain) {
    protocol2Chain = std::make_unique<TTestChain>();
    protocol2Chain->Grow(100, 1);
    // The switch comes at block 100, so the stream holds records made under both protocols. Blocks
    // 101 to 103 carry the names and the sale, and two more blocks follow them.
    protocol2Chain->Grow(6, 2);
  }
  return *protocol2Chain;
}

class TSharedChainsEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    protocol1Chain.reset();
    protocol2Chain.reset();
  }
};
// Environments are torn down in reverse order of registration, so the chains go while the snapshot
// profile's environment is still in place.
const testing::Environment* const kSharedChains =
    testing::AddGlobalTestEnvironment(new TSharedChainsEnvironment);

void ExpectSameState(const TDNSafeBox& loaded, const TDNSafeBox& original) {
  EXPECT_EQ(HexOf(loaded.SafeBoxHash()), HexOf(original.SafeBoxHash()));
  EXPECT_EQ(loaded.BlocksCount(), original.BlocksCount());
  EXPECT_EQ(loaded.TotalBalance(), original.TotalBalance());
  // The expected fee is a plain zero and not the original's value: a loaded state holds whole
  // blocks and no pending fees, whatever the headers of those blocks carried.
  EXPECT_EQ(loaded.TotalFee(), 0);
  EXPECT_EQ(loaded.WorkSum(), original.WorkSum());
  EXPECT_EQ(loaded.CurrentProtocol(), original.CurrentProtocol());
  // Equal hashes would not be enough, since a load without full checks takes the stored block
  // hashes as they are. Comparing block by block covers the account values too.
  for (uint32_t b = 0; b < original.BlocksCount(); ++b) {
    ASSERT_EQ(loaded.Block(b), original.Block(b)) << "block " << b;
  }
}

bool Load(TDNSafeBox& safeBox, const std::string& bytes, bool checkAll, std::string& errors) {
  TMemoryStream stream(bytes);
  TBlockAccount last;
  return safeBox.LoadFromStream(stream, checkAll, last, errors);
}

TEST(TDNSafeBoxStreamState, SaveAndLoadRoundTrip) {
  struct Case {
    const char* name;
    TTestChain& chain;
    bool checkAll;
  };
  // Each protocol is loaded both ways, because the fast load and the full checks must end in the
  // same state when the stream is sound.
  const Case cases[] = {{"protocol 1, fast", Protocol1Chain(), false},
                        {"protocol 1, full checks", Protocol1Chain(), true},
                        {"protocol 2, fast", Protocol2Chain(), false},
                        {"protocol 2, full checks", Protocol2Chain(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDNSafeBox& original = c.chain.SafeBox();
    const std::string bytes = SavedWhole(original);
    TDNSafeBox loaded;
    TMemoryStream stream(bytes);
    TBlockAccount last;
    // The text starts out filled to show that a successful load empties it, so callers can rely on
    // an empty string after success.
    std::string errors = "left over";
    ASSERT_TRUE(loaded.LoadFromStream(stream, c.checkAll, last, errors)) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(last, original.Block(original.BlocksCount() - 1));
    EXPECT_EQ(stream.Position(), stream.Size());
    ExpectSameState(loaded, original);
    // Saving the loaded state must give the same bytes again, which also catches a field that is
    // read but not kept.
    EXPECT_EQ(HexOf(SavedWhole(loaded)), HexOf(bytes));
  }
  TDNSafeBox loaded;
  std::string errors;
  ASSERT_TRUE(Load(loaded, SavedWhole(Protocol2Chain().SafeBox()), true, errors)) << errors;
  // Lookups by name go through an index that is not in the stream, so finding them shows that the
  // load rebuilt it.
  EXPECT_EQ(loaded.AccountNumberOfName("alice"), 3);
  EXPECT_EQ(loaded.AccountNumberOfName("alicf"), 8);
  EXPECT_EQ(loaded.Account(4).accountInfo.state, TAccountState::as_ForSale);
}

TEST(TDNSafeBoxStreamState, OneBlockStreamLayout) {
  TTestChain chain;
  chain.Grow(1, 1);
  const std::string bytes = SavedWhole(chain.SafeBox());
  TMemoryStream record;
  chain.SafeBox().WriteBlockToStream(record, 0);
  // One block needs two entries, which makes the table 8 bytes long: the record starts at offset
  // 8, and the final offset is 8 plus its size. In the stream the record begins at byte 32.
  EXPECT_EQ(HexOf(bytes.substr(24, 8)), HexOf(U32(8) + U32(8 + record.Size())));
  EXPECT_EQ(HexOf(bytes.substr(32)), HexOf(record.Bytes() + Str(chain.SafeBox().SafeBoxHash())));
  // The record: the header, then account 0 with its raw account info as a string.
  const TBlockAccount block = chain.SafeBox().Block(0);
  TMemoryStream header;
  TAccountComp::SaveOperationBlock(header, block.blockchainInfo);
  const std::string rawInfo = TAccountComp::AccountInfoToRawString(block.accounts[0].accountInfo);
  // The comparison stops after the raw info: header size, 4 bytes of account number, 2 bytes of
  // length, then the info itself.
  EXPECT_EQ(HexOf(record.Bytes().substr(0, header.Size() + 4 + 2 + rawInfo.size())),
            HexOf(header.Bytes() + U32(0) + Str(rawInfo)));
}

TEST(TDNSafeBoxStreamState, KeyListsHearOfLoadedAccounts) {
  TDNSafeBox loaded;
  // The list is attached while the state is still empty, so whatever it holds at the end must have
  // been reported during the load.
  loaded.Lock();
  TOrderedAccountKeysList keys(&loaded, false);
  keys.AddAccountKey(PublicKeyOf(kMinerKey));
  loaded.Unlock();
  std::string errors;
  ASSERT_TRUE(Load(loaded, SavedWhole(Protocol1Chain().SafeBox()), false, errors)) << errors;
  ASSERT_EQ(keys.Count(), 1);
  // 30 blocks with five accounts each, all still under the miner's key since this chain makes
  // transfers but changes no keys.
  EXPECT_EQ(keys.AccountKeyList(0).Count(), 150);
}

TEST(TDNSafeBoxStreamState, PartialSaveEqualsTheCutOfTheWhole) {
  TDNSafeBox& safeBox = Protocol1Chain().SafeBox();
  const std::string whole = SavedWhole(safeBox);
  const std::pair<uint32_t, uint32_t> ranges[] = {{0, 0}, {0, 9}, {10, 29}, {13, 17}, {29, 29}};
  for (const auto& [from, to] : ranges) {
    // A partial save must name the count and final hash of the whole state, not of the part, or
    // its pieces could not be joined again.
    EXPECT_EQ(HexOf(Saved(safeBox, from, to)), HexOf(Copied(whole, from, to)))
        << from << ".." << to;
  }
  EXPECT_EQ(HexOf(Joined(Saved(safeBox, 0, 9), Saved(safeBox, 10, 29))), HexOf(whole));
  EXPECT_EQ(HexOf(Joined(Copied(whole, 15, 29), Copied(whole, 0, 20))), HexOf(whole));
}

TEST(TDNSafeBoxStreamState, SaveRefusesARangeOutsideTheState) {
  TDNSafeBox& safeBox = Protocol1Chain().SafeBox();
  // The first range is reversed, and the second ends one past the last block, since 30 blocks are
  // numbered 0 to 29. Both raise before anything is written.
  const std::pair<uint32_t, uint32_t> ranges[] = {{5, 4}, {0, 30}};
  for (const auto& [from, to] : ranges) {
    TMemoryStream stream;
    EXPECT_EQ(ExceptionMessageOf<Exception>([&] { safeBox.SaveToStream(stream, from, to); }),
              "Cannot save SafeBox from " + std::to_string(from) + " to " + std::to_string(to) +
                  " (currently 30 blocks)");
    EXPECT_EQ(stream.Size(), 0);
  }
}

// The stream of the protocol-2 chain with one change, and where block b's record starts.
class TDamagedStream : public testing::Test {
 protected:
  static const std::string& Whole() {
    // Saved once and shared by the tests of this fixture, so the helpers below change copies of
    // it.
    static const std::string bytes = SavedWhole(Protocol2Chain().SafeBox());
    return bytes;
  }
  static size_t RecordStart(uint32_t block) { return 24 + U32At(Whole(), 24 + 4 * block); }
  // Where account index of block b starts inside the stream.
  static size_t AccountStart(uint32_t block, uint32_t index) {
    const TBlockAccount b = Protocol2Chain().SafeBox().Block(block);
    // Headers vary in length with their strings, so the header is written out again just to
    // measure it.
    TMemoryStream header;
    TAccountComp::SaveOperationBlock(header, b.blockchainInfo);
    size_t at = RecordStart(block) + static_cast<size_t>(header.Size());
    for (uint32_t j = 0; j < index; ++j) {
      // An account takes 30 fixed bytes plus its raw info and its name. The terms follow the
      // stream order: number, length and info, balance, two 4-byte fields, length and name, type,
      // and a last 4-byte field.
      at += 4 + 2 + TAccountComp::AccountInfoToRawString(b.accounts[j].accountInfo).size() + 8 + 4 +
            4 + 2 + b.accounts[j].name.size() + 2 + 4;
    }
    return at;
  }
  static size_t BalanceAt(uint32_t block, uint32_t index) {
    const TAccount account = Protocol2Chain().SafeBox().Block(block).accounts[index];
    // The balance comes right after the raw info, so the account number, the length prefix and the
    // info are skipped.
    return AccountStart(block, index) + 4 + 2 +
           TAccountComp::AccountInfoToRawString(account.accountInfo).size();
  }
  // The text searched for must occur exactly once, or the test might damage something else than it
  // means to. Both texts should have the same length, since the offsets table is not adjusted.
  static std::string Replaced(const std::string& from, const std::string& to) {
    std::string bytes = Whole();
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos);
    return bytes.replace(at, from.size(), to);
  }
  static std::string Patched(size_t at, const std::string& bytes) {
    // Overwrites in place and never changes the length, so all other positions worked out from
    // Whole() stay valid.
    return std::string(Whole()).replace(at, bytes.size(), bytes);
  }
};

TEST_F(TDamagedStream, RefusalTexts) {
  const std::string hash = HexOf(Protocol2Chain().SafeBox().SafeBoxHash());
  std::string wrongHash = Whole();
  // Flips the lowest bit of the very last byte, which leaves the hash string readable but
  // different from the one computed.
  wrongHash.back() = static_cast<char>(wrongHash.back() ^ 1);
  std::string nameError;
  // The reason is taken from the validator itself, so the expected text follows its wording.
  TDNSafeBox::ValidAccountName("Alicf", nameError);
  struct Case {
    const char* name;
    std::string bytes;
    bool checkAll;
    std::string errors;
  };
  // Messages count from 1 while the code counts from 0: damage at block 4, index 2 is reported as
  // account 3/5 of block 5, and the number expected there is 4 * 5 + 2 = 22. The curve number lies
  // 6 bytes into an account, behind the number and the length. The balance row alters 4 of 8
  // bytes, which the block hash reveals.
  const Case cases[] = {
      {"empty", "", true, "Safebox Stream contains blocks from 0 to 0 (of 0 blocks). Not valid"},
      {"cut before the final hash", Whole().substr(0, Whole().size() - 1), false,
       "Invalid stream. Invalid header/version"},
      {"not the whole state", Copied(Whole(), 10, 19), false,
       "Safebox Stream contains blocks from 10 to 19 (of 106 blocks). Not valid"},
      {"wrong block number", Patched(RecordStart(3), U32(77)), false,
       "Corrupted stream reading block blockchain 4/106"},
      {"duplicate name", Replaced(Str("alicf"), Str("alice")), false,
       "Corrupted stream reading account 4/5 of block 2/106 Duplicate name \"alice\""},
      {"invalid name", Replaced(Str("alicf"), Str("Alicf")), false,
       "Corrupted stream reading account 4/5 of block 2/106 > Invalid name \"Alicf\": " +
           nameError},
      {"account number", Patched(AccountStart(4, 2), U32(3)), false,
       "Corrupted stream reading account 3/5 of block 5/106 > Invalid account number 3 <> 22"},
      {"unknown curve", Patched(AccountStart(4, 0) + 6, U16(999)), false,
       "Corrupted stream reading account 1/5 of block 5/106 > DEVELOP ERROR 20170214-2"},
      {"offset with full checks", Patched(24 + 4, U32(U32At(Whole(), 24 + 4) + 1)), true,
       "Corrupted stream reading block blockchain 2/106 - offset[1]:" +
           std::to_string(U32At(Whole(), 24 + 4) + 1) + " <> " +
           std::to_string(U32At(Whole(), 24 + 4)) + " Position:" + std::to_string(RecordStart(1)) +
           " offset:24"},
      {"balance with full checks", Patched(BalanceAt(7, 1), U32(12345)), true,
       "Corrupted stream reading block 8/106 > Invalid block hash 8/106"},
      {"final hash", wrongHash, false,
       "Invalid SafeBoxHash value in stream " + hash + "<>" +
           HexOf(wrongHash.substr(wrongHash.size() - 32)) + " Last block:105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDNSafeBox safeBox;
    std::string errors;
    EXPECT_FALSE(Load(safeBox, c.bytes, c.checkAll, errors));
    EXPECT_EQ(errors, c.errors);
    // Several rows fail after some blocks, or even all of them, were read. A refused load must
    // still leave an empty state, with no balance and no name behind.
    EXPECT_EQ(safeBox.BlocksCount(), 0u);
    EXPECT_EQ(safeBox.TotalBalance(), 0);
    EXPECT_EQ(safeBox.AccountNumberOfName("alice"), -1);
  }
}

TEST_F(TDamagedStream, DuplicateNameBeforeALaterFaultIsTheFaultReported) {
  // Names are indexed once all are read; a name met twice is still reported where it comes in
  // the stream, ahead of any fault after it.
  std::string bytes = Replaced(Str("alicf"), Str("alice"));
  // The position worked out from the unchanged stream still holds, because the name was replaced
  // by one of the same length. The stream now has a fault in block 1 and another in block 4.
  bytes.replace(AccountStart(4, 2), 4, U32(3));
  for (const bool checkAll : {false, true}) {
    TDNSafeBox safeBox;
    std::string errors;
    EXPECT_FALSE(Load(safeBox, bytes, checkAll, errors));
    EXPECT_EQ(errors,
              "Corrupted stream reading account 4/5 of block 2/106 Duplicate name \"alice\"");
  }
}

TEST_F(TDamagedStream, FastLoadTrustsOffsetsAndBalancesThatFullChecksRefuse) {
  // What the fast load does not look at: offsets, and account values under the stored hashes.
  const std::string offset = Patched(24 + 4, U32(U32At(Whole(), 24 + 4) + 1));
  TDNSafeBox safeBox;
  std::string errors;
  // Records lie one behind the other, so the fast load gets through them without the table, and
  // the state ends up with the right hash although entry 1 is off by one.
  EXPECT_TRUE(Load(safeBox, offset, false, errors)) << errors;
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(Protocol2Chain().SafeBox().SafeBoxHash()));
}

// Where block b's record starts in a stream whose header starts at 0.
size_t RecordStartIn(const std::string& stream, uint32_t block) {
  return 24 + U32At(stream, 24 + 4 * block);
}
std::string PatchedAt(std::string bytes, size_t at, const std::string& patch) {
  return bytes.replace(at, patch.size(), patch);
}
// The stream (header at 0) without count bytes at at; the offsets behind them follow.
std::string WithoutBytes(std::string bytes, size_t at, size_t count) {
  // The end and start blocks are at bytes 20 and 16 of the header. One entry per block plus the
  // final one makes end - start + 2.
  const uint32_t entries = U32At(bytes, 20) - U32At(bytes, 16) + 2;
  for (uint32_t e = 0; e < entries; ++e) {
    const uint32_t offset = U32At(bytes, 24 + 4 * e);
    // An entry that points exactly at the cut keeps its value, because what follows the removed
    // bytes moves up to that place. Entries behind it drop by the number of bytes removed.
    if (24 + offset > at) bytes.replace(24 + 4 * e, 4, U32(offset - static_cast<uint32_t>(count)));
  }
  return bytes.erase(at, count);
}

TEST(TDNSafeBoxStreamState, HeaderWorkAndFinalHashRefusalTexts) {
  TDNSafeBox& original = Protocol1Chain().SafeBox();
  const std::string whole = SavedWhole(original);
  const uint32_t k = original.BlocksCount();
  // Block 3 with one unit more reward: outside the protocol-1 block hash, caught by the header
  // checks.
  TOperationBlock rewarded = original.Block(3).blockchainInfo;
  ++rewarded.reward;
  TMemoryStream rewardedHeader;
  TAccountComp::SaveOperationBlock(rewardedHeader, rewarded);
  // The reward has a fixed width, so the altered header is as long as the old one and covers it
  // exactly, with no offset to correct.
  const std::string reward = PatchedAt(whole, RecordStartIn(whole, 3), rewardedHeader.Bytes());
  // One unit more accumulatedWork (the last field of a record) in a block.
  auto moreWork = [&](uint32_t block) {
    // The end of a record is the start of the next one. For the last block this reads the final
    // offset, so the same formula holds there as well.
    const size_t at = RecordStartIn(whole, block + 1) - 8;
    return PatchedAt(whole, at, U64(U64At(whole, at) + 1));
  };
  // The final hash dropped and the final offset at the last record, where a string can be read.
  std::string noHash = whole.substr(0, whole.size() - 34);
  noHash.replace(24 + 4 * k, 4, U32(U32At(whole, 24 + 4 * (k - 1))));
  // Account 20 (block 4, index 0) with an empty raw account info.
  TMemoryStream header4;
  TAccountComp::SaveOperationBlock(header4, original.Block(4).blockchainInfo);
  const size_t info20 = RecordStartIn(whole, 4) + static_cast<size_t>(header4.Size()) + 4;
  const size_t infoBytes =
      TAccountComp::AccountInfoToRawString(original.Account(20).accountInfo).size();
  // The length prefix is set to zero and stays, and the info behind it is taken out, so the stream
  // remains well formed with one empty field.
  const std::string noInfo = WithoutBytes(PatchedAt(whole, info20, U16(0)), info20 + 2, infoBytes);
  struct Case {
    const char* name;
    std::string bytes;
    bool checkAll;
    std::string errors;
  };
  // Several faults give different texts with and without the full checks. Too much work in block 5
  // is caught at that block by the full checks, while in the last block the fast load finds it
  // through the total. The missing hash is seen as a wrong final offset first when offsets are
  // checked.
  const Case cases[] = {
      {"reward", reward, true, "Corrupted stream reading block 4/30 > Invalid reward"},
      {"accumulated work", moreWork(5), true,
       "Corrupted stream reading block 6/30 > Invalid accumulatedWork"},
      {"work sum", moreWork(k - 1), false, "Invalid WorkSum value"},
      {"no final hash", noHash, false, "No SafeBoxHash value"},
      {"final offset", noHash, true,
       "Corrupted stream reading block 30/30 - Final offset[30]=" +
           std::to_string(U32At(whole, 24 + 4 * (k - 1))) +
           " <> Eof Position:" + std::to_string(U32At(whole, 24 + 4 * k)) + " offset:24"},
      {"account info", noInfo, true,
       "Corrupted stream reading account 1/5 of block 5/30 > Account state is unknown"},
      // Not looked at without the full checks, but an account info of no state cannot be kept.
      {"account info, fast", noInfo, false,
       "Corrupted stream reading block 5/30 > DEVELOP ERROR 20170214-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDNSafeBox safeBox;
    std::string errors;
    EXPECT_FALSE(Load(safeBox, c.bytes, c.checkAll, errors));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(safeBox.BlocksCount(), 0u);
    EXPECT_EQ(safeBox.TotalBalance(), 0);
    EXPECT_EQ(safeBox.WorkSum(), 0u);
  }
  // Without the full checks headers are taken as the stream has them.
  TDNSafeBox safeBox;
  std::string errors;
  // The changed reward is outside the protocol 1 block hash, so neither the stored hashes nor the
  // final hash gives it away.
  EXPECT_TRUE(Load(safeBox, reward, false, errors)) << errors;
}

TEST(TDNSafeBoxStreamState, AccountInfoThatDoesNotReadBackIsRefused) {
  // Kept, such an account would make every later read of it (Account, Block, SaveToStream)
  // raise: the loader refuses it, with or without the full checks.
  TDNSafeBox& original = Protocol1Chain().SafeBox();
  const std::string whole = SavedWhole(original);
  TMemoryStream header4;
  TAccountComp::SaveOperationBlock(header4, original.Block(4).blockchainInfo);
  const size_t info20 = RecordStartIn(whole, 4) + static_cast<size_t>(header4.Size()) + 4;
  const std::string rawInfo =
      TAccountComp::AccountInfoToRawString(original.Account(20).accountInfo);
  // The raw info of account 20 replaced: the stream's offsets follow its new length.
  auto withInfo = [&](const std::string& info) {
    std::string bytes = whole;
    bytes.replace(info20, 2 + rawInfo.size(), Str(info));
    // The shift is signed because the new info may be shorter than the old one. For the two-byte
    // info it is negative, and the offsets behind the account go down.
    const int64_t shift = static_cast<int64_t>(info.size()) - static_cast<int64_t>(rawInfo.size());
    for (uint32_t e = 0; e <= original.BlocksCount(); ++e) {
      const uint32_t offset = U32At(bytes, 24 + 4 * e);
      if (24 + offset > info20) {
        bytes.replace(24 + 4 * e, 4, U32(static_cast<uint32_t>(offset + shift)));
      }
    }
    return bytes;
  };
  std::string curveOnlyErrors;
  // The two bytes read as 714, a curve number with no key behind it. The validator is asked
  // directly, so the expected text for the full checks follows its wording.
  TAccountComp::IsValidAccountInfo(TAccountComp::RawStringToAccountInfo("\xCA\x02"),
                                   curveOnlyErrors);
  const std::string account = "Corrupted stream reading account 1/5 of block 5/30";
  struct Case {
    const char* name;
    std::string info;
    bool checkAll;
    std::string errors;
  };
  // With the full checks the validity rules run before the read-back comparison, so the bare curve
  // gets the validator's text. An extra byte after a good key passes those rules and is found by
  // reading the info back, in both modes.
  const Case cases[] = {
      {"curve only", "\xCA\x02", false, account + " > Invalid raw account info CA02"},
      {"curve only, full checks", "\xCA\x02", true, account + " > " + curveOnlyErrors},
      {"a byte after the key", rawInfo + '\x00', false,
       account + " > Invalid raw account info " + HexOf(rawInfo) + "00"},
      {"a byte after the key, full checks", rawInfo + '\x00', true,
       account + " > Invalid raw account info " + HexOf(rawInfo) + "00"},
      {"y cut", rawInfo.substr(0, rawInfo.size() - 1), false,
       account + " > Invalid raw account info " + HexOf(rawInfo.substr(0, rawInfo.size() - 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDNSafeBox safeBox;
    std::string errors;
    EXPECT_FALSE(Load(safeBox, withInfo(c.info), c.checkAll, errors));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(safeBox.BlocksCount(), 0u);
  }
  // The same raw info as it was loads again.
  TDNSafeBox safeBox;
  std::string errors;
  // Putting the original info back gives a shift of zero, which shows that the refusals above come
  // from the info and not from the way the stream is rebuilt.
  EXPECT_TRUE(Load(safeBox, withInfo(rawInfo), false, errors)) << errors;
}

TEST(TDNSafeBoxStreamState, FullChecksLeaveTheHeadersSafeBoxHashAside) {
  // Headers after block 0 name another safebox hash than the state's and are mined as they are.
  const TRawBytes elsewhere = TCrypto::Sha256("another state");
  const TECDSA_Public key = PublicKeyOf(kMinerKey);
  TDNSafeBox safeBox;
  // Block 0 is mined with the state's own hash, because it has to be the genesis block of the
  // profile for a load with full checks.
  safeBox.AddBlock(MinedHeader(safeBox, key, 1, 0));
  for (int i = 0; i < 3; ++i) {
    const TOperationBlock header = MinedHeader(safeBox, key, 1, 0, &elsewhere);
    std::string refused;
    // The same header is refused as a new block and yet taken by AddBlock, which shows that
    // AddBlock leaves this check to its caller.
    EXPECT_FALSE(safeBox.IsValidNewBlock(header, true, refused));
    safeBox.AddBlock(header);
  }
  TDNSafeBox loaded;
  std::string errors;
  ASSERT_TRUE(Load(loaded, SavedWhole(safeBox), true, errors)) << errors;
  ExpectSameState(loaded, safeBox);
}

// A memory stream whose read at one position fails with an exception of the platform library.
class TFailingStream : public TMemoryStream {
 public:
  TFailingStream(TRawBytes bytes, int64_t failAt)
      : TMemoryStream(std::move(bytes)), failAt_(failAt) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Just a read that begins exactly at this position fails. One that starts earlier and runs
    // across it goes through, so the position must be the start of a field.
    if (Position() == failAt_) throw std::runtime_error("device gone");
    return TMemoryStream::Read(buffer, count);
  }

 private:
  int64_t failAt_;
};

TEST(TDNSafeBoxStreamState, AReadThatRaisesRefusesTheStreamAndClearsTheState) {
  const std::string whole = SavedWhole(Protocol2Chain().SafeBox());
  // Five blocks are read before the failure, so there is something in the state to clear.
  TFailingStream stream(whole, static_cast<int64_t>(RecordStartIn(whole, 5)));
  TDNSafeBox safeBox;
  TBlockAccount last;
  std::string errors;
  EXPECT_FALSE(safeBox.LoadFromStream(stream, false, last, errors));
  // The standard library exception does not escape. The loader turns it into a refusal that names
  // the block being read and adds the exception's own text.
  EXPECT_EQ(errors, "Corrupted stream reading block blockchain 6/106 > device gone");
  EXPECT_EQ(safeBox.BlocksCount(), 0u);
  EXPECT_EQ(safeBox.CurrentProtocol(), 1);
  // A new state gives the expected values, so the cleared one must be as good as fresh, including
  // its protocol and its hash.
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(TDNSafeBox().SafeBoxHash()));
}

TEST(TDNSafeBoxStreamState, RecordCountIsBoundedByTheStreamSize) {
  // A stream of 1000 declared blocks whose records are too few bytes for 1000 records is refused
  // before room for them is reserved; one with just enough bytes is read until a record fails.
  const uint32_t count = 1000;
  const uint32_t table = 4 * (count + 1);
  const uint32_t smallestRecord = 190;  // protocol 1: every string empty
  // Builds a stream whose table entries are all zero but the last. The fast load does not look at
  // them, while the header reader needs the final one to find the closing string.
  auto stream = [&](uint32_t recordBytes) {
    THeaderFields f;
    f.protocol = 1;
    f.blocksCount = count;
    f.endBlock = count - 1;
    std::string bytes = Str(f.magic) + U16(f.protocol) + U16(f.version) + U32(f.blocksCount) +
                        U32(0) + U32(f.endBlock);
    for (uint32_t i = 0; i < count; ++i) bytes += U32(0);
    bytes += U32(table + recordBytes);
    return bytes + std::string(recordBytes, '\0') + Str("");
  };
  // With 190000 bytes the size check passes and reading starts. In the zero bytes block 0 and
  // account 0 are right by chance, and the second account, which should have number 1, fails. One
  // byte less is refused for the whole stream, with no block named.
  const std::pair<uint32_t, std::string> cases[] = {
      {count * smallestRecord,
       "Corrupted stream reading account 2/5 of block 1/1000 > Invalid account number 0 <> 1"},
      {count * smallestRecord - 1, "Invalid version or corrupted stream"},
  };
  for (const auto& [recordBytes, expected] : cases) {
    TDNSafeBox safeBox;
    std::string errors;
    EXPECT_FALSE(Load(safeBox, stream(recordBytes), false, errors));
    EXPECT_EQ(errors, expected);
  }
}

TEST(TDNSafeBoxStreamState, FileStreamsLoadLikeMemoryStreams) {
  TTemporaryFolder folder;
  TDNSafeBox& original = Protocol2Chain().SafeBox();
  {
    // The inner scope closes the file before it is opened again for reading, so all that was
    // written is on disk by then.
    TFileStream file(folder.File("checkpoint.safebox"), TFileStream::TMode::fmCreate);
    original.SaveToStream(file, 0, original.BlocksCount() - 1);
  }
  TFileStream file(folder.File("checkpoint.safebox"), TFileStream::TMode::fmOpenRead);
  TDNSafeBox loaded;
  TBlockAccount last;
  std::string errors;
  ASSERT_TRUE(loaded.LoadFromStream(file, true, last, errors)) << errors;
  EXPECT_EQ(file.Position(), file.Size());
  ExpectSameState(loaded, original);
}

TEST(TDNSafeBoxStreamState, CutsOfDifferentStatesDoNotJoin) {
  // Both chains have 30 blocks at protocol 1 and differ in the miner's key, so the final hash
  // alone tells them apart. This chain does not start with the genesis block of the profile, which
  // does not matter here as it is saved and cut but never loaded.
  TTestChain other(kOtherMinerKey);
  other.Grow(30, 1);
  const std::string mine = SavedWhole(Protocol1Chain().SafeBox());
  const std::string theirs = SavedWhole(other.SafeBox());
  // The ranges 0..9 and 10..29 would fit together perfectly, so nothing but the comparison of
  // states stops a mixed stream from being written.
  TMemoryStream a(Copied(mine, 0, 9));
  TMemoryStream b(Copied(theirs, 10, 29));
  TMemoryStream out;
  std::string errors;
  EXPECT_FALSE(TDNSafeBox::ConcatSafeBoxStreams(a, b, out, errors));
  EXPECT_EQ(errors, "Source1 and Source2 have diff safebox. Source 1 30 " +
                        HexOf(Protocol1Chain().SafeBox().SafeBoxHash()) +
                        " (protocol 1) Source 2 30 " + HexOf(other.SafeBox().SafeBoxHash()) +
                        " (protocol 1)");
  EXPECT_EQ(out.Size(), 0);
}

}  // namespace

/*
 * Checks the byte layout of the node-to-node payloads and how their readers treat older, cut,
 * oversized and damaged input. Most tests run a writer through Written into a memory stream,
 * compare the result with a string put together by hand, then hand bytes to the matching reader
 * and compare the values. Because the expected bytes don't come from the writer, a mistake shared
 * by writer and reader still shows up. Blocks, operations and headers are read and written through
 * callbacks, so short strings can stand for whole blocks here. The last test runs one table of
 * readers over each cut of a valid input and over single-byte changes.
 */
#include <gtest/gtest.h>

#include "core/UChunk.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "net/NetTestSupport.h"
#include "net/UNetPayloads.h"

namespace {

// Runs one writer against a fresh stream and returns what it wrote, so nothing from an earlier
// write can slip into a comparison. The writer's own result is dropped; a test that cares about it
// has to check it inside the lambda or call the writer directly.
template <typename F>
std::string Written(F write) {
  TMemoryStream stream;
  write(stream);
  return stream.Bytes();
}

// A HELLO written by hand: port, key, time, header, addresses, version, work.
std::string HelloBytes(const TOperationBlock& header, uint64_t work) {
  // Has to agree field by field with SampleHello, except that header and work come from the
  // caller. The second address carries time 0, so a zero time has to survive the trip as well.
  return U16(4004) + Str(RawKeyBytes(PublicKeyOf("0B"))) + U32(1700000123) +
         HeaderFormBytes(header) + U32(2) + Str("127.0.0.1") + U16(4004) + U32(1700000100) +
         Str("localhost") + U16(4005) + U32(0) + Str("1.1.2lL") + U64(work);
}

// The flags and both address counters are filled in as the reader would leave them, because the
// round trip compares the whole struct. The bytes of work all differ, so a swapped byte order
// can't go unnoticed.
TNetHelloData SampleHello() {
  TNetHelloData hello;
  hello.listeningPort = 4004;
  hello.nodeKey = PublicKeyOf("0B");
  hello.time = 1700000123;
  hello.lastBlockHeader = SampleHeader();
  hello.hasAddressList = true;
  hello.addressCount = 2;
  hello.addressesRead = 2;
  hello.addresses = {{"127.0.0.1", 4004, 1700000100}, {"localhost", 4005, 0}};
  hello.hasVersionText = true;
  hello.versionText = "1.1.2lL";
  hello.hasWork = true;
  hello.work = 0x0102030405060708;
  return hello;
}

}  // namespace

// ---- The header-only block form ----

TEST(UNetPayloadsTest, BlockHeaderFormBytesAndRoundTrip) {
  const TOperationBlock header = SampleHeader();
  const std::string bytes = Written([&](TStream& s) { TNetBlockHeaderForm::Write(s, header); });
  EXPECT_EQ(HexOf(bytes), HexOf(HeaderFormBytes(header)));
  // Four foreign bytes follow the header. The reader must stop exactly at the header's end, since
  // in HELLO and in header lists other fields follow directly; Remaining() below must therefore be
  // 4.
  TMemoryStream stream(bytes + "rest");
  TOperationBlock read;
  std::string errors;
  ASSERT_TRUE(TNetBlockHeaderForm::Read(stream, read, errors)) << errors;
  EXPECT_EQ(read, header);
  EXPECT_EQ(stream.Remaining(), 4);
}

// substr(5) drops the format byte and the two protocol numbers of the current form, and a format
// byte of 1 is put in front of what is left. The reader has to supply the missing numbers itself:
// version 1 and available 0. The other fields must come out unchanged.
TEST(UNetPayloadsTest, BlockHeaderFormOlderFormatHasNoProtocolNumbers) {
  const TOperationBlock header = SampleHeader();
  // Format 1: the format byte, then the fields of format 3 after the two protocol numbers.
  const std::string older = std::string("\x01", 1) + HeaderFormBytes(header).substr(5);
  TMemoryStream stream(older);
  TOperationBlock read;
  std::string errors;
  ASSERT_TRUE(TNetBlockHeaderForm::Read(stream, read, errors)) << errors;
  TOperationBlock expected = header;
  expected.protocol_version = 1;
  expected.protocol_available = 0;
  EXPECT_EQ(read, expected);
}

// Covers each shorter length from 0 to one byte less than the whole form, then complete forms with
// a wrong first byte. The two kinds of failure have different texts: a short form is a structure
// error, while a foreign format byte is named in the message.
TEST(UNetPayloadsTest, BlockHeaderFormRefusesCutAndForeignForms) {
  const std::string bytes = HeaderFormBytes(SampleHeader());
  const std::string structure = "Invalid protocol structure. Check application version!";
  for (size_t length = 0; length < bytes.size(); ++length) {
    TMemoryStream stream(bytes.substr(0, length));
    // Starts out filled on purpose. After a failed read the header must equal a default one, so a
    // caller never sees fields left from before or half of a new header.
    TOperationBlock read = SampleHeader();
    std::string errors;
    EXPECT_FALSE(TNetBlockHeaderForm::Read(stream, read, errors)) << length;
    EXPECT_EQ(errors, structure) << length;
    EXPECT_EQ(read, TOperationBlock{}) << length;
  }
  // Full-block forms (0, 2, 4) and unknown bytes are no header.
  for (uint8_t format : {0, 2, 4, 5, 255}) {
    // Only the first byte changes and the rest stays a valid header, so the refusal can come from
    // nothing but the format byte. It appears in the message as a decimal number, 255 for the last
    // case.
    std::string other = bytes;
    other[0] = static_cast<char>(format);
    TMemoryStream stream(other);
    TOperationBlock read;
    std::string errors;
    EXPECT_FALSE(TNetBlockHeaderForm::Read(stream, read, errors));
    EXPECT_EQ(errors, "Invalid value in protocol header! Found:" + std::to_string(format) +
                          " - Check if your application version is Ok");
  }
}

// ---- ERROR ----

TEST(UNetPayloadsTest, ErrorPayloadAndItsTexts) {
  const std::string bytes =
      Written([](TStream& s) { TNetErrorPayload::Write(s, "Block:5 not found"); });
  EXPECT_EQ(HexOf(bytes), HexOf(U16(17) + "Block:5 not found"));
  TMemoryStream stream(bytes);
  std::string text;
  ASSERT_TRUE(TNetErrorPayload::Read(stream, text));
  EXPECT_EQ(text, "Block:5 not found");
  // Ten bytes are the 2-byte length, which announces 17, and 8 characters of the text. The reader
  // must refuse this rather than return the shorter text.
  TMemoryStream cut(bytes.substr(0, 10));
  EXPECT_FALSE(TNetErrorPayload::Read(cut, text));

  EXPECT_EQ(TNetErrorPayload::BlacklistedText("127.0.0.2:4004"),
            "Your IP is blacklisted:127.0.0.2:4004");
  EXPECT_EQ(TNetErrorPayload::BlockOperationsNotFoundText(5), "Operations of block:5 not found");
  // The largest 32-bit block number must print unsigned; passing through a signed 32-bit value
  // would give -1.
  EXPECT_EQ(TNetErrorPayload::BlockNotFoundText(4294967295u), "Block:4294967295 not found");
  EXPECT_EQ(TNetErrorPayload::BlockHeaderNotWrittenText(9), "ERROR DEV 20170522-1 block:9");
  EXPECT_EQ(TNetErrorPayload::SafeboxNotFoundText(12200), "Safebox for block 12200 not found");
}

// ---- HELLO ----

TEST(UNetPayloadsTest, HelloBytesAndRoundTrip) {
  // The struct is compared with the hand-made bytes first and read back afterwards, so a failure
  // tells whether the writer or the reader moved.
  const TNetHelloData hello = SampleHello();
  const std::string bytes = Written([&](TStream& s) { TNetHelloPayload::Write(s, hello); });
  EXPECT_EQ(HexOf(bytes), HexOf(HelloBytes(hello.lastBlockHeader, hello.work)));
  EXPECT_EQ(TNetHelloPayload::ClientVersionText(), "1.1.2lL");

  TMemoryStream stream(bytes);
  TNetHelloData read;
  std::string errors;
  ASSERT_EQ(TNetHelloPayload::Read(stream, read, errors), TNetHelloRead::hrComplete) << errors;
  EXPECT_EQ(read, hello);
}

// The list holds 12 entries while addressCount is still 2 from SampleHello. The count read back is
// 10, so the writer takes it from the entries it sends and not from that field. Entry i has port
// i, and port 9 in the last place shows that the first ten were sent. Finding the work value shows
// that the fields after the list still line up.
TEST(UNetPayloadsTest, HelloWriterSendsAtMostTenAddresses) {
  TNetHelloData hello = SampleHello();
  hello.addresses.clear();
  for (uint16_t i = 0; i < 12; ++i) hello.addresses.push_back({"127.0.0.1", i, i});
  const std::string bytes = Written([&](TStream& s) { TNetHelloPayload::Write(s, hello); });
  TMemoryStream stream(bytes);
  TNetHelloData read;
  std::string errors;
  ASSERT_EQ(TNetHelloPayload::Read(stream, read, errors), TNetHelloRead::hrComplete);
  EXPECT_EQ(read.addressCount, 10u);
  ASSERT_EQ(read.addresses.size(), 10u);
  EXPECT_EQ(read.addresses[9].port, 9);
  EXPECT_TRUE(read.hasWork);
}

// Port, key, time and header are required, and the result names the first of them that can't be
// read. Everything after the header is optional: a payload that ends there, or in the middle of a
// later field, is still hrComplete, and the has... flags and addressesRead tell how far it got.
TEST(UNetPayloadsTest, HelloReaderTakesOlderAndCutForms) {
  const TOperationBlock header = SampleHeader();
  const std::string head =
      U16(4004) + Str(RawKeyBytes(PublicKeyOf("0B"))) + U32(1700000123) + HeaderFormBytes(header);
  // One address takes 17 bytes: 2 for the length, 9 characters, 2 for the port and 4 for the time.
  // The 13 bytes used in the cut case below end right after the port, so that entry lacks its time
  // and isn't counted.
  const std::string address = Str("127.0.0.1") + U16(4004) + U32(1700000100);
  struct TCase {
    const char* name;
    std::string bytes;
    TNetHelloRead result;
    bool hasAddressList;
    uint32_t addressesRead;
    bool hasVersionText;
    bool hasWork;
    uint64_t work;
  };
  // addressesRead counts whole entries found, not the announced number: a count of 0xFFFFFFFF
  // followed by two addresses gives 2. A list that ends early also ends the payload, so no version
  // or work is looked for after it. Fewer than 4 bytes after the header are no count, and fewer
  // than 8 after the version are no work.
  const TCase cases[] = {
      {"empty", "", TNetHelloRead::hrNoPort, false, 0, false, false, 0},
      {"one byte", "\x01", TNetHelloRead::hrNoPort, false, 0, false, false, 0},
      {"port only", U16(4004), TNetHelloRead::hrNoNodeKey, false, 0, false, false, 0},
      {"key cut", U16(4004) + U16(70) + "abc", TNetHelloRead::hrNoNodeKey, false, 0, false, false,
       0},
      {"no time", U16(4004) + Str(RawKeyBytes(PublicKeyOf("0B"))) + "\x01\x02",
       TNetHelloRead::hrNoTime, false, 0, false, false, 0},
      {"header cut", head.substr(0, head.size() - 1), TNetHelloRead::hrBadHeader, false, 0, false,
       false, 0},
      {"oldest form ends after the header", head, TNetHelloRead::hrComplete, false, 0, false, false,
       0},
      {"3 bytes after the header are ignored", head + "\x01\x00\x00", TNetHelloRead::hrComplete,
       false, 0, false, false, 0},
      {"list without version", head + U32(1) + address, TNetHelloRead::hrComplete, true, 1, false,
       false, 0},
      {"address cut short ends the payload", head + U32(2) + address + address.substr(0, 13),
       TNetHelloRead::hrComplete, true, 1, false, false, 0},
      {"a huge count with two addresses", head + U32(0xFFFFFFFF) + address + address,
       TNetHelloRead::hrComplete, true, 2, false, false, 0},
      {"version without work", head + U32(0) + Str("1.0.5"), TNetHelloRead::hrComplete, true, 0,
       true, false, 0},
      {"7 bytes of work are none", head + U32(0) + Str("1.0.5") + U64(9).substr(0, 7),
       TNetHelloRead::hrComplete, true, 0, true, false, 0},
      {"whole", head + U32(1) + address + Str("1.1.2lL") + U64(9), TNetHelloRead::hrComplete, true,
       1, true, true, 9},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream(c.bytes);
    TNetHelloData read;
    std::string errors;
    EXPECT_EQ(TNetHelloPayload::Read(stream, read, errors), c.result) << c.name;
    EXPECT_EQ(read.hasAddressList, c.hasAddressList) << c.name;
    EXPECT_EQ(read.addressesRead, c.addressesRead) << c.name;
    EXPECT_EQ(read.hasVersionText, c.hasVersionText) << c.name;
    EXPECT_EQ(read.hasWork, c.hasWork) << c.name;
    EXPECT_EQ(read.work, c.work) << c.name;
    // The header reader's text is passed on through errors. For the other failing results only the
    // result code is pinned, not a text.
    if (c.result == TNetHelloRead::hrBadHeader) {
      EXPECT_EQ(errors, "Invalid protocol structure. Check application version!") << c.name;
    }
    // Header and key are compared only for complete results, since the failing cases stop before
    // or inside the header.
    if (c.result == TNetHelloRead::hrComplete) {
      EXPECT_EQ(read.lastBlockHeader, header) << c.name;
      EXPECT_EQ(read.nodeKey, PublicKeyOf("0B")) << c.name;
    }
  }
}

// Here the sender breaks the limit of ten. The reader keeps entries 0 to 9 but still has to read
// the two extra ones, because version and work come behind them; skipping them would make the
// eleventh address be taken for the version text. addressesRead is therefore 12 while the list
// holds 10.
TEST(UNetPayloadsTest, HelloKeepsTheFirstTenAddressesOfMore) {
  std::string bytes = U16(0) + Str(RawKeyBytes(PublicKeyOf("0B"))) + U32(5) +
                      HeaderFormBytes(SampleHeader()) + U32(12);
  for (uint32_t i = 0; i < 12; ++i)
    bytes += Str("127.0.0." + std::to_string(i)) + U16(4004) + U32(i);
  bytes += Str("1.1.2lL") + U64(3);
  TMemoryStream stream(bytes);
  TNetHelloData read;
  std::string errors;
  ASSERT_EQ(TNetHelloPayload::Read(stream, read, errors), TNetHelloRead::hrComplete);
  EXPECT_EQ(read.addressCount, 12u);
  EXPECT_EQ(read.addressesRead, 12u);
  ASSERT_EQ(read.addresses.size(), 10u);
  EXPECT_EQ(read.addresses[9], (TNetHelloAddress{"127.0.0.9", 4004, 9}));
  EXPECT_EQ(read.versionText, "1.1.2lL");
  EXPECT_EQ(read.work, 3u);
}

// ---- GET BLOCKS and GET OPERATIONS BLOCK ----

TEST(UNetPayloadsTest, BlockRangeRequest) {
  const std::string bytes = Written([](TStream& s) {
    TNetBlockRangePayload::Write(s, {5, 0xFFFFFFF0});
  });
  EXPECT_EQ(HexOf(bytes), HexOf(U32(5) + U32(0xFFFFFFF0)));
  TMemoryStream stream(bytes);
  TNetBlockRange range;
  ASSERT_TRUE(TNetBlockRangePayload::Read(stream, range));
  EXPECT_EQ(range, (TNetBlockRange{5, 0xFFFFFFF0}));
  // Seven of the eight bytes: the first number would be whole and the second is not. The position
  // must stay at 0, so a refused range uses up none of the input, not even the first number.
  TMemoryStream cut(bytes.substr(0, 7));
  EXPECT_FALSE(TNetBlockRangePayload::Read(cut, range));
  EXPECT_EQ(cut.Position(), 0);
}

// The expected lists fit a step of (last - first) / 10 + 1 in whole numbers, which keeps the
// result to ten blocks or fewer. For 100..120 that is 20 / 10 + 1 = 3, giving 100, 103 up to 118.
// The first block is part of each non-empty range, the last one need not be: 120 and 19 are left
// out. A range whose end lies before its start gives an empty list.
TEST(UNetPayloadsTest, SampledBlockNumbers) {
  struct TCase {
    uint32_t first;
    uint32_t last;
    std::vector<uint32_t> expected;
  };
  // The last case ends at the largest 32-bit number. Adding the step to that block no longer fits
  // in 32 bits and would wrap to 0, so the sampling has to end there instead of starting again at
  // low blocks.
  const TCase cases[] = {
      {0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, 10, {0, 2, 4, 6, 8, 10}},
      {0, 19, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
      {7, 7, {7}},
      {100, 120, {100, 103, 106, 109, 112, 115, 118}},
      {10, 5, {}},
      {4294967290u,
       4294967295u,
       {4294967290u, 4294967291u, 4294967292u, 4294967293u, 4294967294u, 4294967295u}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TNetOperationsBlockAnswer::SampleBlockNumbers(c.first, c.last), c.expected)
        << c.first << ".." << c.last;
  }
  // The whole 32-bit range gives a step of 429496730. The tenth block is 9 x 429496730 =
  // 3865470570, and an eleventh would be 4294967300, which is past the end of the range and of the
  // type.
  EXPECT_EQ(TNetOperationsBlockAnswer::SampleBlockNumbers(0, 0xFFFFFFFF).size(), 10u);
}

// A list that breaks off isn't a failed read: the result is true, the headers before the break are
// kept and errors names the first one that failed. A caller must look at errors too to know
// whether the list was whole. Only a missing count makes the read fail.
TEST(UNetPayloadsTest, OperationsBlockAnswerBytesRoundTripAndCutList) {
  const std::vector<TOperationBlock> headers = {SampleHeader(0), SampleHeader(5)};
  const std::string bytes =
      Written([&](TStream& s) { TNetOperationsBlockAnswer::Write(s, headers); });
  EXPECT_EQ(HexOf(bytes),
            HexOf(U32(2) + HeaderFormBytes(headers[0]) + HeaderFormBytes(headers[1])));
  std::vector<TOperationBlock> read;
  std::string errors;
  TMemoryStream stream(bytes);
  ASSERT_TRUE(TNetOperationsBlockAnswer::Read(stream, read, errors));
  EXPECT_EQ(read, headers);
  EXPECT_EQ(errors, "");

  // Three announced, two there: the two are kept and the third is named.
  TMemoryStream cut(U32(3) + bytes.substr(4) + "\x03");
  // The read vector still holds the two headers of the first read. Ending up with exactly two
  // again shows that Read replaces the list and doesn't append to it.
  ASSERT_TRUE(TNetOperationsBlockAnswer::Read(cut, read, errors));
  EXPECT_EQ(read, headers);
  EXPECT_EQ(errors,
            "Error reading OperationBlock from received stream 3/3: Invalid protocol structure. "
            "Check application version!");
  TMemoryStream noCount(U16(1));
  EXPECT_FALSE(TNetOperationsBlockAnswer::Read(noCount, read, errors));
}

// The size is tested after a block is written, so the block that crosses the limit is still sent.
// With 1048574 bytes each, two blocks reach exactly 2097152, a third follows and the count is 3.
// With 1048575 the total after two is 2097154, so it stops at 2. A single block of 3000000 bytes
// is sent as well, so an answer is never empty just because its first block is large.
TEST(UNetPayloadsTest, GetBlocksAnswerStopsPastTwoMebibytes) {
  struct TCase {
    size_t blockSize;
    uint32_t first;
    uint32_t last;
    uint32_t expectedCount;
  };
  // 4 + 2 x 1048574 = 2097152 bytes is not past the limit; one byte more per block is.
  const TCase cases[] = {
      {1048574, 10, 19, 3}, {1048575, 10, 19, 2}, {3000000, 10, 19, 1},
      {100, 10, 19, 10},    {100, 3, 3, 1},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream;
    uint32_t written = 0;
    uint32_t failed = 0;
    std::vector<uint32_t> asked;
    ASSERT_TRUE(TNetGetBlocksAnswer::Write(
        stream, c.first, c.last,
        [&](uint32_t block, TStream& s) {
          asked.push_back(block);
          s.WriteRaw(std::string(c.blockSize, static_cast<char>('a' + block % 26)));
          return true;
        },
        written, failed));
    EXPECT_EQ(written, c.expectedCount) << c.blockSize;
    // The count at the front must be the number of blocks really written, not the 10 asked for. It
    // is known only when writing ends, yet it stands before the blocks.
    EXPECT_EQ(U32At(stream.Bytes(), 0), c.expectedCount) << c.blockSize;
    // The answer is the 4-byte count and the raw blocks, with no length or separator between them.
    // The reader therefore depends on each block marking its own end.
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(4 + c.expectedCount * c.blockSize));
    // Stops the test before front() and back(), which must not be called on an empty vector. The
    // checks after it show that the callback isn't asked for a block beyond the last one sent, so
    // no block is loaded for nothing.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), c.first);
    EXPECT_EQ(asked.back(), c.first + c.expectedCount - 1);
  }
}

TEST(UNetPayloadsTest, GetBlocksAnswerNamesTheBlockItCouldNotWrite) {
  TMemoryStream stream;
  uint32_t written = 0;
  uint32_t failed = 0;
  // Blocks 5 and 6 succeed and 7 does not, so written is 2 and failed is 7; blocks 8 and 9 no
  // longer matter. The lambda puts a byte in the stream even for block 7, and the test makes no
  // claim about the stream's content after a failure.
  EXPECT_FALSE(TNetGetBlocksAnswer::Write(
      stream, 5, 9,
      [](uint32_t block, TStream& s) {
        s.WriteUInt8(1);
        return block != 7;
      },
      written, failed));
  EXPECT_EQ(failed, 7u);
  EXPECT_EQ(written, 2u);
}

TEST(UNetPayloadsTest, GetBlocksAnswerReadsBlocksUntilTheReaderStops) {
  // Each "block" here is one string.
  const std::string bytes = U32(3) + Str("b0") + Str("b1") + Str("b2");
  std::vector<std::string> blocks;
  // The index handed to the callback starts at 1 and count is the announced total. Returning false
  // ends the loop without making Read fail, so the callback has to keep its own record of how many
  // blocks it took.
  auto reader = [&](TStream& s, uint32_t index, uint32_t count) {
    EXPECT_EQ(count, 3u);
    std::string block;
    if (TStreamOp::ReadString(s, block) < 0) return false;
    blocks.push_back(std::to_string(index) + ":" + block);
    return true;
  };
  uint32_t count = 0;
  TMemoryStream stream(bytes);
  ASSERT_TRUE(TNetGetBlocksAnswer::Read(stream, count, reader));
  EXPECT_EQ(blocks, (std::vector<std::string>{"1:b0", "2:b1", "3:b2"}));

  blocks.clear();
  // Ten bytes hold the count, the whole of b0 and only the length of b1. The callback refuses the
  // second block, Read still returns true and count still says 3. Only an input too short for the
  // count itself gives false.
  TMemoryStream cut(bytes.substr(0, 10));
  ASSERT_TRUE(TNetGetBlocksAnswer::Read(cut, count, reader));
  EXPECT_EQ(blocks, (std::vector<std::string>{"1:b0"}));
  TMemoryStream noCount(std::string("\x03\x00", 2));
  EXPECT_FALSE(TNetGetBlocksAnswer::Read(noCount, count, reader));
}

// ---- NEW BLOCK ----

TEST(UNetPayloadsTest, NewBlockFramesTheBlockAndTheWork) {
  // The block goes into the payload as it is, without a length around it. The work can be found
  // only if the block reader uses up exactly its own bytes.
  const std::string block = Str("whole block");
  const std::string bytes =
      Written([&](TStream& s) { TNetNewBlockPayload::Write(s, block, 0x1122334455667788); });
  EXPECT_EQ(HexOf(bytes), HexOf(block + U64(0x1122334455667788)));

  auto reader = [](TStream& s, std::string& errors) {
    std::string read;
    if (TStreamOp::ReadString(s, read) < 0 || read != "whole block") {
      errors = "bad block";
      return false;
    }
    return true;
  };
  struct TCase {
    std::string bytes;
    bool ok;
    bool hasWork;
    uint64_t work;
    const char* errors;
  };
  // The work at the end is optional. With one of its 8 bytes missing the message is still
  // accepted, and hasWork is false with work 0. A block that can't be read fails the whole payload
  // and passes on the callback's text.
  const TCase cases[] = {
      {bytes, true, true, 0x1122334455667788, ""},
      {bytes.substr(0, bytes.size() - 1), true, false, 0, ""},
      {block, true, false, 0, ""},
      {block.substr(0, 5), false, false, 0, "bad block"},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream(c.bytes);
    // Both outputs start with values no case without work may leave behind, so the table shows
    // that Read resets them, even when it fails on the block.
    uint64_t work = 99;
    bool hasWork = true;
    std::string errors;
    EXPECT_EQ(TNetNewBlockPayload::Read(stream, reader, work, hasWork, errors), c.ok);
    EXPECT_EQ(hasWork, c.hasWork);
    EXPECT_EQ(work, c.work);
    EXPECT_EQ(errors, c.errors);
  }
}

// ---- ADD OPERATIONS ----

TEST(UNetPayloadsTest, AddOperationsFramesEachOperation) {
  const std::vector<TNetOperationForm> operations = {{1, "abc"}, {2, "de"}};
  const std::string bytes =
      Written([&](TStream& s) { TNetAddOperationsPayload::Write(s, operations); });
  // The literals are split because a hex escape takes as many hex digits as follow it: a, b, c, d
  // and e would become part of the number if they stood in the same literal.
  EXPECT_EQ(HexOf(bytes), HexOf(U32(2) + "\x01"
                                         "abc"
                                         "\x02"
                                         "de"));

  // Type 1 bodies are 3 bytes, type 2 bodies 2 bytes; no other type exists here.
  std::vector<std::string> read;
  // An operation is one type byte and its body, with no length, so the type alone decides how many
  // bytes belong to it. An unknown type can't be skipped, because nothing tells where the next
  // operation would begin; the callback returns false and the payload is refused.
  auto reader = [&](uint8_t type, TStream& s) {
    if (type != 1 && type != 2) return false;
    TRawBytes body;
    if (!s.ReadRaw(body, type == 1 ? 3 : 2)) return false;
    read.push_back(std::to_string(type) + body);
    return true;
  };
  struct TCase {
    const char* name;
    std::string bytes;
    bool ok;
    uint32_t count;
    const char* errors;
    std::vector<std::string> read;
  };
  // The message names the failing operation counting from 1, and count keeps the announced number
  // even on failure. Operations read before the bad one have already reached the callback: with a
  // cut body the result is false and yet 1abc has been handed over. A caller that needs all or
  // nothing must collect them first.
  const TCase cases[] = {
      {"two operations", bytes, true, 2, "", {"1abc", "2de"}},
      {"none", U32(0), true, 0, "", {}},
      {"no count", std::string("\x02\x00\x00", 3), false, 0, "Invalid databuffer size", {}},
      {"three announced, two there",
       U32(3) + bytes.substr(4),
       false,
       3,
       "Invalid operation 3/3",
       {"1abc", "2de"}},
      {"body cut", bytes.substr(0, bytes.size() - 1), false, 2, "Invalid operation 2/2", {"1abc"}},
      {"unknown type",
       U32(1) + "\x09"
                "abc",
       false,
       1,
       "Invalid operation 1/1",
       {}},
  };
  for (const TCase& c : cases) {
    read.clear();
    TMemoryStream stream(c.bytes);
    uint32_t count = 0;
    std::string errors;
    EXPECT_EQ(TNetAddOperationsPayload::Read(stream, reader, count, errors), c.ok) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(read, c.read) << c.name;
  }
}

// ---- GET SAFEBOX ----

TEST(UNetPayloadsTest, SafeBoxRequestBytesAndCutForms) {
  const TNetSafeBoxRequest request{12200, std::string(32, '\x5A'), 10000, 12199};
  const std::string bytes =
      Written([&](TStream& s) { TNetSafeBoxRequestPayload::Write(s, request); });
  EXPECT_EQ(HexOf(bytes),
            HexOf(U32(12200) + Str(std::string(32, '\x5A')) + U32(10000) + U32(12199)));
  // The form is 46 bytes: 4 + (2 + 32) + 4 + 4. None of the lengths 0 to 45 is accepted. The read
  // variable holds the good request when the loop starts, so comparing it with an empty one also
  // shows that a failed read clears it.
  TMemoryStream stream(bytes);
  TNetSafeBoxRequest read;
  ASSERT_TRUE(TNetSafeBoxRequestPayload::Read(stream, read));
  EXPECT_EQ(read, request);
  for (size_t length = 0; length < bytes.size(); ++length) {
    TMemoryStream cut(bytes.substr(0, length));
    EXPECT_FALSE(TNetSafeBoxRequestPayload::Read(cut, read)) << length;
    EXPECT_EQ(read, TNetSafeBoxRequest{}) << length;
  }
}

namespace {

// Written as the last string of each test snapshot and expected again both in the header that
// comes back and in the request.
const std::string kFinalHash(32, '\x3C');

// A snapshot stream of blocks first..last of a state of blocksCount blocks, with records of
// arbitrary bytes at the offsets a writer gives them.
std::string SnapshotStream(uint16_t protocol, uint32_t first, uint32_t last, uint32_t blocksCount) {
  TMemoryStream stream;
  TDNSafeBox::WriteStreamHeader(stream, protocol, first, last, blocksCount);
  std::vector<std::string> records;
  for (uint32_t b = first; b <= last; ++b) {
    // The number of dots changes with the block, so neighbouring records differ in length and a
    // wrong offset can't land on a record boundary by regular spacing.
    records.push_back("record of block " + std::to_string(b) + std::string(b % 9 + 20, '.'));
  }
  // Offsets count from the start of the offset table, which has one entry more than there are
  // records. With 300 blocks the table takes 4 x 301 = 1204 bytes, so the first record is at 1204.
  // It is 16 + 1 + 20 = 37 bytes long, which puts the second at 1241.
  uint32_t offset = static_cast<uint32_t>(4 * (records.size() + 1));
  for (const std::string& record : records) {
    stream.WriteUInt32(offset);
    offset += static_cast<uint32_t>(record.size());
  }
  // The extra entry is the end of the last record, so the length of each record, the last
  // included, is the difference of two neighbouring offsets.
  stream.WriteUInt32(offset);
  for (const std::string& record : records) stream.WriteRaw(record);
  TStreamOp::WriteString(stream, kFinalHash);
  return stream.Bytes();
}

std::string ChunkAnswer(uint16_t protocol, uint32_t first, uint32_t last) {
  // The snapshot always covers blocks 0 to 299, and first and last pick the part to send, so both
  // must lie in that range.
  TMemoryStream snapshot(SnapshotStream(protocol, 0, 299, 300));
  TMemoryStream answer;
  std::string errors;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used in
  // a function that returns a string.
  EXPECT_TRUE(TNetSafeBoxAnswer::Write(answer, snapshot, first, last, errors)) << errors;
  return answer.Bytes();
}

}  // namespace

TEST(UNetPayloadsTest, SafeBoxAnswerIsTheChunkItself) {
  const std::string answer = ChunkAnswer(2, 100, 199);
  // The data part begins with the chunk's own magic, with no count or string around it.
  EXPECT_EQ(HexOf(answer.substr(0, 14)), HexOf(U16(12) + "SafeBoxChunk"));
  TMemoryStream stream(answer);
  TMemoryStream snapshot;
  TDNSafeBoxHeader header;
  std::string errors;
  ASSERT_TRUE(
      TNetSafeBoxAnswer::Read(stream, {300, kFinalHash, 100, 199}, snapshot, header, errors))
      << errors;
  // The chunk covers 100 blocks, but its header still gives 300 as the size of the state it was
  // cut from, along with the hash of that state. This lets the reader compare it with the request.
  EXPECT_EQ(header, (TDNSafeBoxHeader{2, 100, 199, 300, kFinalHash}));
  // Cuts the same blocks straight from the full snapshot. What the reader unpacks must match this
  // byte for byte, so the packing for the wire adds and loses nothing.
  TMemoryStream whole(SnapshotStream(2, 0, 299, 300));
  TMemoryStream cut;
  ASSERT_TRUE(TDNSafeBox::CopySafeBoxStream(whole, cut, 100, 199, errors)) << errors;
  EXPECT_EQ(HexOf(snapshot.Bytes()), HexOf(cut.Bytes()));
}

TEST(UNetPayloadsTest, SafeBoxAnswerThatDoesNotMatchTheRequestIsRefused) {
  const std::string hashHex = HexOf(kFinalHash);
  const std::string otherHash(32, '\x01');
  // The chunk always holds blocks 100..199 of a state of 300 blocks.
  struct TCase {
    const char* name;
    uint16_t protocol;
    uint32_t count, first, last;
    bool otherHash;
    const char* comparison;
  };
  // Each case differs from a matching request in one respect. In the texts the received number
  // comes first and the asked one second. For protocol 1 all the pairs agree, hashes included, so
  // the message alone doesn't tell that the protocol was the reason.
  const TCase cases[] = {
      {"other hash", 2, 300, 100, 199, true, "Blockscount:300 300 - from:100 100 to 199 199"},
      {"other start", 2, 300, 101, 199, false, "Blockscount:300 300 - from:100 101 to 199 199"},
      {"other end", 2, 300, 100, 198, false, "Blockscount:300 300 - from:100 100 to 199 198"},
      {"other count", 2, 400, 100, 199, false, "Blockscount:300 400 - from:100 100 to 199 199"},
      {"protocol 1", 1, 300, 100, 199, false, "Blockscount:300 300 - from:100 100 to 199 199"},
  };
  for (const TCase& c : cases) {
    const TNetSafeBoxRequest asked{c.count, c.otherHash ? otherHash : kFinalHash, c.first, c.last};
    TMemoryStream stream(ChunkAnswer(c.protocol, 100, 199));
    TMemoryStream snapshot;
    TDNSafeBoxHeader header;
    std::string errors;
    EXPECT_FALSE(TNetSafeBoxAnswer::Read(stream, asked, snapshot, header, errors)) << c.name;
    EXPECT_EQ(errors, std::string("Invalid received chunk based on call: ") + c.comparison +
                          " - SafeboxHash:" + hashHex + " " + HexOf(asked.safeBoxHash))
        << c.name;
  }
  // A damaged chunk keeps the chunk reader's own text.
  std::string damaged = ChunkAnswer(2, 100, 199);
  // Losing three bytes makes the chunk itself unreadable, so reading fails before there is
  // anything to compare with the request. The caller must get the chunk error and not a misleading
  // mismatch text.
  damaged.resize(damaged.size() - 3);
  TMemoryStream stream(damaged);
  TMemoryStream snapshot;
  TDNSafeBoxHeader header;
  std::string errors;
  EXPECT_FALSE(
      TNetSafeBoxAnswer::Read(stream, {300, kFinalHash, 100, 199}, snapshot, header, errors));
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(errors.find("Invalid received chunk based on call"), std::string::npos) << errors;
}

// ---- MESSAGE ----

TEST(UNetPayloadsTest, MessageIsEncryptedForTheReceiversNodeKey) {
  TECPrivateKey receiver;
  receiver.GenerateRandomPrivateKey(714);
  TECPrivateKey stranger;
  stranger.GenerateRandomPrivateKey(714);
  // The length is given because the message has a zero byte in the middle; without it the string
  // would end after "hello ". Comparing the texts as hex later shows that the zero byte survives.
  const TRawBytes message("hello \x00 node", 12);

  TMemoryStream stream;
  ASSERT_TRUE(TNetMessagePayload::Write(stream, receiver.GetPublicKey(), message));
  // One string: its length covers the rest of the payload.
  EXPECT_EQ(U32At(stream.Bytes().substr(0, 2) + std::string(2, '\0'), 0) + 2u,
            static_cast<uint64_t>(stream.Size()));

  struct TCase {
    const char* name;
    std::string bytes;
    const TECPrivateKey* key;
    bool ok;
    const char* errors;
  };
  // Two stages can fail, each with its own text. If the string around the message is cut or
  // absent, it is "Invalid message data"; if the string is whole but the key is wrong or the
  // content is no envelope, it is "Error on decrypting message".
  const TCase cases[] = {
      {"its receiver", stream.Bytes(), &receiver, true, ""},
      {"another node", stream.Bytes(), &stranger, false, "Error on decrypting message"},
      {"string cut", stream.Bytes().substr(0, stream.Bytes().size() - 1), &receiver, false,
       "Invalid message data"},
      {"empty", "", &receiver, false, "Invalid message data"},
      {"not an envelope", Str("plain text"), &receiver, false, "Error on decrypting message"},
  };
  for (const TCase& c : cases) {
    TMemoryStream in(c.bytes);
    // Begins with old text to show that a failed read empties the message instead of leaving the
    // earlier one in place.
    TRawBytes read = "old";
    std::string errors;
    EXPECT_EQ(TNetMessagePayload::Read(in, *c.key, read, errors), c.ok) << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(HexOf(read), c.ok ? HexOf(message) : "") << c.name;
  }

  TMemoryStream none;
  // A default public key can't be encrypted for. The writer must say so and leave the stream
  // empty, so no half payload is sent.
  EXPECT_FALSE(TNetMessagePayload::Write(none, TECDSA_Public{}, message));
  EXPECT_EQ(none.Size(), 0);
}

TEST(UNetPayloadsTest, HeaderReaderCanBeReplaced) {
  // A stand-in for the chain's block reader: the header is one u32, its block number.
  const TNetHeaderReader numberOnly = [](TStream& s, TOperationBlock& header, std::string& errors) {
    header = TOperationBlock{};
    if (s.ReadUInt32(header.block)) return true;
    errors = "no number";
    return false;
  };
  // The hello reader has to go on exactly where the replaced header reader stopped. If it assumed
  // the size of the usual form, the zero address count, the version and the work after the number
  // 321 would be read from the wrong place.
  TMemoryStream hello(U16(1) + Str(RawKeyBytes(PublicKeyOf("0B"))) + U32(5) + U32(321) + U32(0) +
                      Str("1.1.2lL") + U64(4));
  TNetHelloData read;
  std::string errors;
  ASSERT_EQ(TNetHelloPayload::Read(hello, read, errors, numberOnly), TNetHelloRead::hrComplete);
  EXPECT_EQ(read.lastBlockHeader.block, 321u);
  EXPECT_EQ(read.work, 4u);

  // Three headers are announced, but only one byte of the third is there. The replaced reader's
  // own text, "no number", ends up after the usual prefix, and the two headers before it are kept.
  TMemoryStream answer(U32(3) + U32(10) + U32(20) + "\x01");
  std::vector<TOperationBlock> headers;
  ASSERT_TRUE(TNetOperationsBlockAnswer::Read(answer, headers, errors, numberOnly));
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].block, 20u);
  EXPECT_EQ(errors, "Error reading OperationBlock from received stream 3/3: no number");
}

// ---- Every reader over cut and mutated inputs ----

TEST(UNetPayloadsTest, EveryReaderRefusesCutInputsAndSurvivesMutations) {
  TECPrivateKey nodeKey;
  nodeKey.GenerateRandomPrivateKey(714);
  const std::string block = HeaderFormBytes(SampleHeader(3));
  const TNetBlockReader headerAsBlock = [](TStream& s, std::string& errors) {
    TOperationBlock header;
    return TNetBlockHeaderForm::Read(s, header, errors);
  };
  // Bodies are strings here, which carry their own length, so types 1 to 8 can share one way of
  // reading.
  const TNetOperationReader stringBody = [](uint8_t type, TStream& s) {
    std::string body;
    return type >= 1 && type <= 8 && TStreamOp::ReadString(s, body) >= 0;
  };
  struct TReader {
    const char* name;
    std::string valid;
    // Whether the whole of the input was accepted; checks the reader's own invariants. No cut
    // input is accepted whole.
    std::function<bool(const std::string& bytes)> read;
  };
  // Several readers return true for input that stops early, so their lambdas ask for more than the
  // result: the work of a hello or a new block, both headers, or both blocks. Without these extra
  // conditions the cut loop below would report inputs that the readers rightly accept in part.
  const TReader readers[] = {
      {"header form", block,
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         TOperationBlock header;
         std::string errors;
         const bool ok = TNetBlockHeaderForm::Read(s, header, errors);
         EXPECT_EQ(ok, errors.empty());
         return ok;
       }},
      {"error", Str("Block:5 not found"),
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         std::string text;
         return TNetErrorPayload::Read(s, text);
       }},
      {"hello", HelloBytes(SampleHeader(), 5),
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         TNetHelloData hello;
         std::string errors;
         const TNetHelloRead result = TNetHelloPayload::Read(s, hello, errors);
         // These limits must hold for failed reads too, whatever a changed count byte announces,
         // which is why they are checked before the result is looked at.
         EXPECT_LE(hello.addresses.size(), 10u);
         EXPECT_LE(hello.addressesRead, hello.addressCount);
         return result == TNetHelloRead::hrComplete && hello.hasWork;
       }},
      {"block range", U32(1) + U32(9),
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         TNetBlockRange range;
         return TNetBlockRangePayload::Read(s, range);
       }},
      {"sampled headers", U32(2) + block + block,
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         std::vector<TOperationBlock> headers;
         std::string errors;
         const bool ok = TNetOperationsBlockAnswer::Read(s, headers, errors);
         return ok && errors.empty() && headers.size() == 2;
       }},
      {"blocks", U32(2) + block + block,
       [&](const std::string& bytes) {
         TMemoryStream s(bytes);
         uint32_t count = 0;
         uint32_t read = 0;
         const bool ok = TNetGetBlocksAnswer::Read(s, count, [&](TStream& in, uint32_t, uint32_t) {
           std::string errors;
           if (!headerAsBlock(in, errors)) return false;
           ++read;
           return true;
         });
         // Holds even when a changed byte makes the announced count smaller than the two blocks
         // present: the callback must not run more often than count says.
         EXPECT_LE(read, count);
         return ok && read == 2;
       }},
      {"new block", block + U64(9),
       [&](const std::string& bytes) {
         TMemoryStream s(bytes);
         uint64_t work = 0;
         bool hasWork = false;
         std::string errors;
         return TNetNewBlockPayload::Read(s, headerAsBlock, work, hasWork, errors) && hasWork;
       }},
      {"operations", U32(2) + "\x01" + Str("abc") + "\x08" + Str("de"),
       [&](const std::string& bytes) {
         TMemoryStream s(bytes);
         uint32_t count = 0;
         std::string errors;
         const bool ok = TNetAddOperationsPayload::Read(s, stringBody, count, errors);
         EXPECT_EQ(ok, errors.empty());
         return ok && count == 2;
       }},
      {"safebox request", U32(300) + Str(std::string(32, 'h')) + U32(0) + U32(99),
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         TNetSafeBoxRequest request;
         return TNetSafeBoxRequestPayload::Read(s, request);
       }},
      {"safebox answer", ChunkAnswer(2, 100, 199),
       [](const std::string& bytes) {
         TMemoryStream s(bytes);
         TMemoryStream snapshot;
         TDNSafeBoxHeader header;
         std::string errors;
         const bool ok =
             TNetSafeBoxAnswer::Read(s, {300, kFinalHash, 100, 199}, snapshot, header, errors);
         EXPECT_EQ(ok, errors.empty());
         return ok;
       }},
      {"message",
       Written([&](TStream& s) { TNetMessagePayload::Write(s, nodeKey.GetPublicKey(), "hi"); }),
       [&](const std::string& bytes) {
         TMemoryStream s(bytes);
         TRawBytes message;
         std::string errors;
         const bool ok = TNetMessagePayload::Read(s, nodeKey, message, errors);
         EXPECT_EQ(ok, errors.empty());
         // The envelope's plain length is not covered by its tag (the format every node
         // speaks), so a changed length gives a shorter or zero-padded message, never other bytes.
         const std::string expected = (std::string("hi") + std::string(14, '\0')).substr(0, 16);
         // substr gives at most the 16 bytes of the padded text, so a message longer than that
         // fails the comparison as well. An empty message passes, since a length changed to 0 is
         // one of the possible results.
         if (ok) {
           EXPECT_EQ(HexOf(message), HexOf(expected.substr(0, message.size())));
         }
         return ok && message == "hi";
       }},
  };
  for (const TReader& r : readers) {
    // Fatal, because a reader that refuses its valid form would pass all the cut checks below
    // without proving anything.
    ASSERT_TRUE(r.read(r.valid)) << r.name << " does not read its own valid form";
    for (size_t length = 0; length < r.valid.size(); ++length) {
      EXPECT_FALSE(r.read(r.valid.substr(0, length))) << r.name << " cut to " << length;
    }
    for (size_t at = 0; at < r.valid.size(); ++at) {
      for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        std::string mutated = r.valid;
        mutated[at] = static_cast<char>(value);
        // The result is ignored: a new value may equal the old byte, or give another valid
        // payload, such as a different letter in a text. What counts is that the call returns and
        // that the checks inside the lambdas hold.
        r.read(mutated);
      }
    }
  }
}

/*
 * Tests SHA-256 hashing, its midstate functions and its text forms, with digests from libcrypto
 * and fixed known answers as references. The parameterized fixture selects the portable or the
 * hardware engine through a process-wide switch before each test and resets it afterwards. The
 * midstate tests first call ComputeMidstate, which splits a message into a state for the blocks in
 * front and one last padded chunk, and then finish that chunk with a given timestamp and nonce.
 * The plain tests compare the two engines directly and check which message lengths allow the nonce
 * to be written into the last chunk.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "core/UExceptions.h"
#include "core/USha256.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

enum class TEngine { Portable, Hardware };

std::string EngineName(const testing::TestParamInfo<TEngine>& info) {
  return info.param == TEngine::Portable ? "Portable" : "Hardware";
}

// Reference digests straight from libcrypto.
TRawBytes ReferenceSha256(const TRawBytes& message) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  return RawFromBuffer(digest, sizeof(digest));
}

TRawBytes ReferenceDoubleSha256(const TRawBytes& message) {
  return ReferenceSha256(ReferenceSha256(message));
}

// Deterministic bytes that differ from length to length.
TRawBytes MessageOfLength(size_t length, uint32_t seed) {
  TRawBytes message(length, '\0');
  // Unsigned arithmetic wraps modulo 2^32 here by intention. Mixing in the length makes messages
  // of different lengths start differently, so one is not just a prefix of the other.
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(length);
  for (char& c : message) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after very short periods.
    c = static_cast<char>(x >> 24);
  }
  return message;
}


// Adds word by word modulo 2^32. Sha256Compress returns the result of the rounds without the
// incoming state added, so the tests use this to complete a block: new state = state +
// Sha256Compress(state, block).
TSha256HashState Added(const TSha256HashState& a, const TSha256HashState& b) {
  TSha256HashState sum;
  for (int i = 0; i < 8; ++i) sum[i] = a[i] + b[i];
  return sum;
}

// Every test runs once per compression engine; the hardware run is skipped where the processor
// lacks the SHA extensions.
class USha256Test : public testing::TestWithParam<TEngine> {
 protected:
  // Skipping here keeps the test body from running, while TearDown still runs and resets the
  // switch.
  void SetUp() override {
    if (GetParam() == TEngine::Hardware && !Sha256HardwareSupported()) {
      GTEST_SKIP() << "no SHA extensions on this processor";
    }
    Sha256ForcePortable(GetParam() == TEngine::Portable);
    // Makes sure that the requested engine is really in use; otherwise both runs could pass on the
    // same engine.
    ASSERT_EQ(Sha256UsesHardware(), GetParam() == TEngine::Hardware);
  }
  void TearDown() override { Sha256ForcePortable(false); }
};

INSTANTIATE_TEST_SUITE_P(Engines, USha256Test,
                         testing::Values(TEngine::Portable, TEngine::Hardware), EngineName);

TEST_P(USha256Test, KnownAnswersOfFips180) {
  struct TCase {
    std::string message;
    const char* digestWords;
  };
  // Apart from the empty message, these are 3 bytes in one block, 56 bytes whose padding needs a
  // second block, 112 bytes in two blocks, and a million bytes in many.
  const TCase cases[] = {
      {"", "E3B0C442 98FC1C14 9AFBF4C8 996FB924 27AE41E4 649B934C A495991B 7852B855"},
      {"abc", "BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61 D20638B8 E5C02693 0C3E6039 A33CE459 64FF2167 F6ECEDD4 19DB06C1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnop"
       "qrlmnopqrsmnopqrstnopqrstu",
       "CF5B16A7 78AF8380 036CE59E 7B049237 0B249B11 E8F07A51 AFAC4503 7AFEE9D1"},
      {std::string(1000000, 'a'),
       "CDC76E5C 9914FB92 81A1C7E2 84D73E67 F1809A48 A497200E 046D39CC C7112CD0"},
  };
  for (const TCase& c : cases) {
    const TSha256HashState digest = CalcSha256(c.message);
    EXPECT_EQ(Sha256ToHexWords(digest), c.digestWords) << "length " << c.message.size();
    EXPECT_EQ(HexOf(Sha256ToRaw(digest)), HexOf(ReferenceSha256(c.message)));
  }
}

TEST_P(USha256Test, WholeMessageFormsMatchLibcrypto) {
  // The lengths sit around the block borders. Padding takes at least 9 bytes, so 55 still fits one
  // block and 56 needs two; 119 and 120 are the same pair one block later.
  for (size_t length : {1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 16385}) {
    const TRawBytes message = MessageOfLength(length, 7);
    EXPECT_EQ(HexOf(Sha256ToRaw(CalcSha256(message))), HexOf(ReferenceSha256(message)))
        << "length " << length;
    EXPECT_EQ(HexOf(Sha256ToRaw(CalcDoubleSha256(message))), HexOf(ReferenceDoubleSha256(message)))
        << "length " << length;
  }
}

TEST_P(USha256Test, StreamFormHashesTheWholeStream) {
  for (size_t length : {0, 64, 16384, 16384 + 70, 40000}) {
    const TRawBytes message = MessageOfLength(length, 3);
    TMemoryStream stream(message);
    // Starts in the middle to show that the hash covers the stream from its beginning: for 64
    // bytes, hashing from the current position would cover only the last 32. Afterwards the
    // position must be at the end.
    stream.SetPosition(static_cast<int64_t>(length / 2));
    EXPECT_EQ(HexOf(Sha256ToRaw(CalcSha256(stream))), HexOf(ReferenceSha256(message)))
        << "length " << length;
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(length));
  }
}

TEST_P(USha256Test, MidstateOfEveryLengthFinishesToTheDigest) {
  // For every length the state plus the last chunk give the SHA-256 of the message; where the
  // last 8 bytes lie in the last chunk, writing timestamp and nonce there gives the double
  // SHA-256 of the message with those bytes in place.
  const uint32_t nonce = 0x89ABCDEF;
  const uint32_t timestamp = 0x5F5E1000;
  for (size_t length = 0; length <= 320; ++length) {
    const TRawBytes message = MessageOfLength(length, 11);
    TSha256HashState state;
    TSha256Chunk lastChunk;
    ComputeMidstate(message, state, lastChunk);
    EXPECT_EQ(HexOf(Sha256ToRaw(Added(state, Sha256Compress(state, lastChunk.data())))),
              HexOf(ReferenceSha256(message)))
        << "length " << length;

    const int r = static_cast<int>(length % 64);
    // Below 8 the timestamp begins in the block before; above 55 the padding pushes the message's
    // end out of the last chunk. For length 100, r is 36 and position 28, which are bytes 92 to 99
    // of the message.
    if (r < 8 || r > 55) continue;
    const int position = r - 8;
    const TRawBytes mined =
        message.substr(0, length - 8) + U32(timestamp) + U32(nonce);
    // FinishLastChunk gives the first SHA-256 only, while MidstateDoubleSha256 hashes that digest
    // once more. Checking both tells in which of the two steps an error lies.
    EXPECT_EQ(HexOf(Sha256ToRaw(FinishLastChunk(state, lastChunk, position, nonce, timestamp))),
              HexOf(ReferenceSha256(mined)))
        << "length " << length;
    EXPECT_EQ(HexOf(MidstateDoubleSha256(state, lastChunk, position, nonce, timestamp)),
              HexOf(ReferenceDoubleSha256(mined)))
        << "length " << length;
  }
}

TEST_P(USha256Test, MidstateOfA200ByteMessageOverManyNonces) {
  // 200 is 3 * 64 + 8, so the last 8 bytes are the first of the last chunk and the position is 0.
  TRawBytes message = MessageOfLength(200, 5);
  int position = 0;
  ASSERT_TRUE(NonceFitsLastChunk(message.size(), position));
  ASSERT_EQ(position, 0);
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate(message, state, lastChunk);
  for (uint32_t i = 0; i < 200; ++i) {
    // Multiplying by an odd number modulo 2^32 is one-to-one, so the 200 nonces all differ and are
    // spread over the whole range.
    const uint32_t nonce = i * 0x9E3779B9u;
    const uint32_t timestamp = 1700000000u + i;
    // Only the reference needs the changed message. The state covers the first 192 bytes, which
    // stay as they are, so a single ComputeMidstate serves all the nonces.
    message.replace(192, 8, U32(timestamp) + U32(nonce));
    const TSha256HashState words =
        MidstateDoubleSha256Words(state, lastChunk, position, nonce, timestamp);
    ASSERT_EQ(HexOf(Sha256ToRaw(words)), HexOf(ReferenceDoubleSha256(message))) << "nonce " << i;
  }
}

TEST_P(USha256Test, MidstateOfOneFullBlockLeavesOnlyPadding) {
  const TRawBytes message = MessageOfLength(64, 1);
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate(message, state, lastChunk);
  const TSha256HashState expectedState =
      Added(Sha256InitialState(), Sha256Compress(Sha256InitialState(), RawData(message)));
  // The whole message has gone into the state. What is left is the byte 80, 61 zero bytes and the
  // bit length 512, which is 0200 in hexadecimal: 1 + 61 + 2 = 64 bytes.
  EXPECT_EQ(Sha256ToHexWords(state), Sha256ToHexWords(expectedState));
  EXPECT_EQ(HexOf(RawFromBuffer(lastChunk.data(), lastChunk.size())),
            "80" + std::string(2 * 61, '0') + "0200");
}

TEST_P(USha256Test, BitLengthEndsTheFirstOrTheSecondBlock) {
  // 55 bytes: padding and length fit the one block; 56 bytes: they spill into a second, which
  // becomes the last chunk and holds only zeros and the length 448.
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate(TRawBytes(55, 'x'), state, lastChunk);
  // No block comes before the last chunk, so the state is still the initial one. The 9 bytes from
  // offset 55 are the byte 80 and the 8-byte bit length: 55 * 8 = 440 = 0x1B8.
  EXPECT_EQ(Sha256ToHexWords(state), Sha256ToHexWords(Sha256InitialState()));
  EXPECT_EQ(HexOf(RawFromBuffer(lastChunk.data() + 55, 9)), "8000000000000001B8");
  ComputeMidstate(TRawBytes(56, 'x'), state, lastChunk);
  EXPECT_EQ(HexOf(RawFromBuffer(lastChunk.data(), lastChunk.size())),
            std::string(2 * 62, '0') + "01C0");
}

TEST_P(USha256Test, FinishingRefusesPositionsOutsideTheChunk) {
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate("short", state, lastChunk);
  // 0 and 56 are the outermost positions at which 8 bytes fit into the 64 of the chunk. The
  // position is checked against the chunk, not against the message, which has only 5 bytes here.
  EXPECT_NO_THROW(FinishLastChunk(state, lastChunk, 0, 1, 2));
  EXPECT_NO_THROW(MidstateDoubleSha256Words(state, lastChunk, 56, 1, 2));
  for (int position : {-1, 57, 1000}) {
    try {
      MidstateDoubleSha256Words(state, lastChunk, position, 1, 2);
      ADD_FAILURE() << "position " << position << " accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "ERROR DEV 20240315-1 Invalid nonce position in last chunk: " +
                                 std::to_string(position));
    }
  }
}

TEST(USha256Engines, HardwareAndPortableCompressionAgree) {
  if (!Sha256HardwareSupported()) GTEST_SKIP() << "no SHA extensions on this processor";
  // Each round's result becomes the next round's state, so the engines are compared on 50 chained
  // states and not just on the initial one.
  TSha256HashState state = Sha256InitialState();
  for (uint32_t round = 0; round < 50; ++round) {
    const TRawBytes block = MessageOfLength(64, round);
    Sha256ForcePortable(true);
    const TSha256HashState portable = Sha256Compress(state, RawData(block));
    // Setting the switch back to false before the second call selects the hardware again, and also
    // leaves it reset when the test ends, as there is no fixture to do so.
    Sha256ForcePortable(false);
    const TSha256HashState hardware = Sha256Compress(state, RawData(block));
    ASSERT_EQ(Sha256ToHexWords(hardware), Sha256ToHexWords(portable)) << "round " << round;
    state = Added(state, hardware);
  }
}

TEST(USha256Engines, HardwareAndPortableFinishAgreeAtEveryPosition) {
  if (!Sha256HardwareSupported()) GTEST_SKIP() << "no SHA extensions on this processor";
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate(MessageOfLength(100, 9), state, lastChunk);
  // Overwrites the padding too, so the chunk no longer belongs to any message; only the agreement
  // of the engines counts. Since 7 is odd, the 64 bytes all differ, and a byte taken from the
  // wrong place changes the result.
  for (int i = 0; i < 64; ++i) lastChunk[i] = static_cast<uint8_t>(0x3C + 7 * i);
  for (int position = 0; position <= 56; ++position) {
    Sha256ForcePortable(true);
    const TSha256HashState portable =
        MidstateDoubleSha256Words(state, lastChunk, position, 0x01020304, 0xA0B0C0D0);
    Sha256ForcePortable(false);
    const TSha256HashState hardware =
        MidstateDoubleSha256Words(state, lastChunk, position, 0x01020304, 0xA0B0C0D0);
    EXPECT_EQ(Sha256ToHexWords(hardware), Sha256ToHexWords(portable)) << "position " << position;
  }
}

TEST(USha256Fitting, NonceFitsOnlyInsideTheFinalBlockAtAMultipleOfFour) {
  struct TCase {
    uint64_t length;
    bool fits;
    int position;
  };
  // The expected position is length modulo 64 minus 8, and another 64 less from remainder 55 on:
  // 54 gives 46, 55 gives 55 - 8 - 64 = -17. The nonce fits when the position is neither negative
  // nor off a multiple of four.
  const TCase cases[] = {
      {0, false, -8},  {7, false, -1},  {8, true, 0},     {9, false, 1},    {12, true, 4},
      {52, true, 44},  {54, false, 46}, {55, false, -17}, {56, false, -16}, {60, false, -12},
      {63, false, -9}, {64, false, -8}, {72, true, 0},    {116, true, 44},  {200, true, 0},
  };
  for (const TCase& c : cases) {
    // 999 is in no case of the table, so a position left unwritten would fail, even where the
    // answer is that the nonce does not fit.
    int position = 999;
    EXPECT_EQ(NonceFitsLastChunk(c.length, position), c.fits) << "length " << c.length;
    EXPECT_EQ(position, c.position) << "length " << c.length;
  }
  for (uint64_t length = 8; length <= 52; length += 4) {
    int position = 0;
    EXPECT_TRUE(NonceFitsLastChunk(length, position)) << "length " << length;
    EXPECT_EQ(position, static_cast<int>(length) - 8);
  }
}

TEST(USha256Text, HexWordsAreUpperCaseAndBlankSeparated) {
  // Small values such as 0000000A show that leading zeros are kept. The raw form puts the most
  // significant byte of each word first, so both texts have the same digits apart from the blanks.
  const TSha256HashState words = {0x00000000, 0x0000000A, 0xFFFFFFFF, 0x12345678,
                                  0x9ABCDEF0, 0x00010000, 0x80000000, 0x0000BEEF};
  EXPECT_EQ(Sha256ToHexWords(words),
            "00000000 0000000A FFFFFFFF 12345678 9ABCDEF0 00010000 80000000 0000BEEF");
  EXPECT_EQ(HexOf(Sha256ToRaw(words)),
            "000000000000000AFFFFFFFF123456789ABCDEF000010000800000000000BEEF");
}

}  // namespace

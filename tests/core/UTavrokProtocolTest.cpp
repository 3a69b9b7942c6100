/*
 * Pins the consensus arithmetic to fixed numbers: block rewards, the conversion between 256-bit
 * targets and their 32-bit compact form, the retarget step and the bytes hashed for the proof of
 * work. Target limits come from the current network profile, so the fixtures select one for the
 * test. A compact value holds the count of leading zero bits in its top byte and the complemented
 * mantissa in the low 24 bits. NextTarget passes a changed target through that form, which is why
 * its results carry rounding. The proof-of-work tests share one sample header.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "core/UConst.h"
#include "core/UExceptions.h"
#include "core/USha256.h"
#include "core/UTavrokProtocol.h"
#include "support/TestSupport.h"

namespace {

// The compact tables below are at the values of the shipped network.
class UTavrokProtocolTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the profile is chosen before the body
  // starts and this member is destroyed after it ends.
  TScopedNetworkProfile profile_{TNetworkProfile::Production()};
};

class UTavrokProtocolTestProfile : public testing::Test {
 protected:
  TScopedNetworkProfile profile_{TNetworkProfile::Test()};
};

// Fills the digits up with zeros on the right to 64, that is 32 bytes, so the tables need just the
// leading part of a target. The argument may have at most 64 digits, since the count of zeros is
// an unsigned difference.
std::string Hex32(const char* significant) {
  const std::string hex(significant);
  return hex + std::string(64 - hex.size(), '0');
}

// The number of halvings is (block + 1) / 420480, so block 420479 is the first with half the
// reward. Six halvings give 1000000 / 64 = 15625; the seventh would give 7812 and is raised to
// 10000. Block 0xFFFFFFFF plus one wraps to 0 in 32 bits and so gets the full reward again. Block
// 100000000 stands for 237 halvings, more than a 64-bit value has bits, and the floor must still
// hold there.
TEST_F(UTavrokProtocolTest, BlockRewardHalvesEvery420480BlocksDownToTheMinimum) {
  struct TCase {
    uint32_t block;
    uint64_t reward;
  };
  const TCase cases[] = {
      {0, 1000000},
      {420478, 1000000},
      {420479, 500000},
      {840958, 500000},
      {840959, 250000},
      {6 * 420480 - 2, 31250},
      {6 * 420480 - 1, 15625},
      {7 * 420480 - 2, 15625},
      {7 * 420480 - 1, 10000},
      {100000000, 10000},
      {0xFFFFFFFE, 10000},
      {0xFFFFFFFF, 1000000},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TTavrokProtocol::BlockReward(c.block), c.reward) << "block " << c.block;
  }
}

// The target is a set bit followed by the 24 complemented low bits, shifted left by 231 minus the
// zero-bit count. For 0x1D123456 the count is 29, the complement of 123456 is EDCBA9, and
// 0x1EDCBA9 shifted by 202 starts with 00000007B72EA4. In 0x18ABCDEF the count of 24 is raised to
// 25, which gives the same target as 0x19ABCDEF.
TEST_F(UTavrokProtocolTest, TargetFromCompactClampsTheZeroBits) {
  struct TCase {
    uint32_t compact;
    std::string target;
  };
  const TCase cases[] = {
      // 0x1FFFFFF shifted left by 206 bits.
      {0x19000000, Hex32("0000007FFFFFC")},
      // Top bytes below 25 expand as 25 with the same low bits.
      {0x00000000, Hex32("0000007FFFFFC")},
      {0x18ABCDEF, Hex32("000000550C84")},
      {0x19ABCDEF, Hex32("000000550C84")},
      {0x1D123456, Hex32("00000007B72EA4")},
      {0x20FFFFFF, Hex32("000000008")},
      // Top bytes above 231 behave as 231.
      {0xE7000000, "0000000000000000000000000000000000000000000000000000000001FFFFFF"},
      {0xFF000000, "0000000000000000000000000000000000000000000000000000000001FFFFFF"},
      {0xE7FFFFFF, "0000000000000000000000000000000000000000000000000000000001000000"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HexOf(TTavrokProtocol::TargetFromCompact(c.compact)), c.target)
        << std::hex << c.compact;
  }
}

// The input is a big-endian number, filled with zeros on the left: the single byte 01 is the value
// 1, and an empty string equals zero. Zero-bit counts above 231 are lowered to 231, so zero keeps
// a mantissa of 0, which complements to FFFFFF. Below 25 the result is the minimum compact target
// 0x19000000, whatever the lower bits are.
TEST_F(UTavrokProtocolTest, TargetToCompactCountsZeroBitsAndComplementsTheMantissa) {
  struct TCase {
    std::string targetHex;
    uint32_t compact;
  };
  const TCase cases[] = {
      {std::string(64, '0'), 0xE7FFFFFF},
      {"", 0xE7FFFFFF},
      {"01", 0xE7FFFFFE},
      // 24 leading zero bits: easier than the minimum.
      {Hex32("00000080"), 0x19000000},
      {Hex32("FF"), 0x19000000},
      // 25 leading zero bits, mantissa 0.
      {Hex32("00000040"), 0x19FFFFFF},
      {Hex32("0000007FFFFFC"), 0x19000000},
      // Bits below the 25 kept ones are dropped.
      {Hex32("00000007B72EA7FFFF"), 0x1D123456},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TTavrokProtocol::TargetToCompact(BytesOfHex(c.targetHex)), c.compact) << c.targetHex;
  }
}

TEST_F(UTavrokProtocolTest, TargetToCompactRefusesMoreThan32Bytes) {
  EXPECT_EQ(TTavrokProtocol::TargetToCompact(TRawBytes(32, '\0')), 0xE7FFFFFFu);
  // The limit is on the length in bytes: 32 zero bytes pass, one byte more is refused. The message
  // shows the target in hex and its byte length in brackets.
  const TRawBytes target33 = BytesOfHex("01" + std::string(64, '0'));
  try {
    TTavrokProtocol::TargetToCompact(target33);
    ADD_FAILURE() << "a 33-byte target was accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Invalid target to compact: 01" + std::string(64, '0') + " (33)");
  }
}

TEST_F(UTavrokProtocolTest, CompactRoundTripOverTheWholeExponentRange) {
  const uint32_t mantissas[] = {0x000000, 0x000001, 0x123456, 0x7FFFFF,
                                0x800000, 0xABCDEF, 0xFFFFFE, 0xFFFFFF};
  // Starts at 25 because a smaller count is raised and would not come back unchanged. The
  // mantissas sit at both ends and around the top bit, where a lost leading bit or a wrong
  // complement would show.
  for (uint32_t zeroBits = 25; zeroBits <= 231; ++zeroBits) {
    for (uint32_t mantissa : mantissas) {
      const uint32_t compact = (zeroBits << 24) | mantissa;
      ASSERT_EQ(TTavrokProtocol::TargetToCompact(TTavrokProtocol::TargetFromCompact(compact)),
                compact)
          << std::hex << compact;
    }
  }
}

// The step f is (actual - wanted) * 1000 / wanted, cut toward zero and held between -10 and 20,
// and the target changes by f thousandths. For actual 29730 that is -270000 / 30000 = -9. Too
// little time makes the target smaller, which is harder. The last row needs the difference in more
// than 32 bits: a wrapped one would make a very long time look like a short one.
TEST_F(UTavrokProtocolTest, NextTargetStepsAtMostOnePercentHarderOrTwoPercentEasier) {
  // Wanted 30000 s (100 blocks of 300 s) from the target of 0x1D123456.
  const TRawBytes target = TTavrokProtocol::TargetFromCompact(0x1D123456);
  struct TCase {
    uint32_t actual;
    std::string next;
  };
  const std::string harder1 = Hex32("00000007A36E2C");  // x 0.99, compact-rounded
  const std::string easier2 = Hex32("00000007DEAF9");   // x 1.02, compact-rounded
  const TCase cases[] = {
      {0, harder1},
      {29600, harder1},                  // f = -13, clamped to -10
      {29700, harder1},                  // f = -10
      {29730, Hex32("00000007A567D")},   // f = -9
      {29970, Hex32("00000007B534FC")},  // f = -1
      {29971, HexOf(target)},            // 29000 / 30000 truncates to 0
      {30000, HexOf(target)},
      {30029, HexOf(target)},            // -29000 / 30000 truncates to 0, not to -1
      {30030, Hex32("00000007B92848")},  // f = 1
      {30600, easier2},                  // f = 20
      {30700, easier2},                  // f = 23, clamped to 20
      {60000, easier2},                  // twice wanted
      {0xFFFFFFFF, easier2},             // no 32-bit wrap of wanted - actual
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HexOf(TTavrokProtocol::NextTarget(30000, c.actual, target)), c.next)
        << "actual " << c.actual;
  }
}

TEST_F(UTavrokProtocolTest, NextTargetWithoutChangeReturnsTheTargetByteForByte) {
  // Neither in compact form nor 32 bytes long: only an unchanged target is returned as it is.
  for (const std::string& hex : {Hex32("00000007B72EA7FFFF0123"), std::string("ABCDEF")}) {
    // A step of 0 has to skip the compact form, which would drop the low bits of the first value
    // and stretch the second to 32 bytes.
    EXPECT_EQ(HexOf(TTavrokProtocol::NextTarget(300, 300, BytesOfHex(hex))), hex);
  }
  // One second of 300 is already 1000 / 300 = 3 thousandths, while with 30000 s wanted it takes 30
  // seconds to reach 1.
  EXPECT_EQ(HexOf(TTavrokProtocol::NextTarget(300, 301, BytesOfHex(Hex32("00000007B72EA7FFFF")))),
            Hex32("00000007BD1B98"));  // f = 3
}

TEST_F(UTavrokProtocolTest, NextTargetDividesTowardZero) {
  // At 231 zero bits every unit counts: 1999 - 1999/1000 is 1998 (toward zero), not 1997.
  const TRawBytes target = BytesOfHex(std::string(60, '0') + "07CF");
  // 0x7CF is 1999 and becomes 1998, 0x7CE. The 01 in front is the set bit that the compact form
  // implies above its 24 low bits, so a value this small comes back larger.
  EXPECT_EQ(HexOf(TTavrokProtocol::NextTarget(30000, 29970, target)),
            std::string(56, '0') + "010007CE");
  EXPECT_EQ(HexOf(TTavrokProtocol::NextTarget(30000, 30030, target)),
            std::string(56, '0') + "010007D0");
}

// The wanted time is the divisor of the step, so zero has to end in an exception instead of a
// division.
TEST_F(UTavrokProtocolTest, NextTargetRefusesAWantedTimeOfZero) {
  EXPECT_THROW(TTavrokProtocol::NextTarget(0, 300, TTavrokProtocol::TargetFromCompact(0x19000000)),
               Exception);
}

TEST_F(UTavrokProtocolTest, ProductionProfileValues) {
  const TNetworkProfile& profile = TNetworkProfile::Current();
  // Compares addresses: Current has to hand out the production profile object itself, not an equal
  // copy.
  EXPECT_EQ(&profile, &TNetworkProfile::Production());
  EXPECT_EQ(profile.MinimumCompactTarget, 0x19000000u);
  EXPECT_EQ(std::string(profile.GenesisText).size(), 36u);
  EXPECT_EQ(std::string(profile.GenesisProofOfWork).size(), 64u);
  EXPECT_EQ(std::string(TNetworkProfile::Test().GenesisText), profile.GenesisText);
}

// A header whose every field differs from its neighbours.
TOperationBlock SampleHeader() {
  TOperationBlock header;
  header.block = 12345;
  header.account_key.EC_OpenSSL_NID = 714;
  for (int i = 0; i < 32; ++i) {
    header.account_key.x.push_back(static_cast<char>(1 + i));
    header.account_key.y.push_back(static_cast<char>(0xA0 + i));
  }
  header.reward = 1000000;
  // The two halves differ and neither is zero, so a digest that took the wrong half or the whole
  // 64 bits would not match.
  header.fee = 0x0000000512345678;
  header.protocol_version = 1;
  header.protocol_available = 2;
  header.timestamp = 1700000000;
  header.compact_target = 0x1D123456;
  header.nonce = 0xDEADBEEF;
  header.block_payload = "Tavrok miner 7";
  // SHA-256 of "safebox" and of "operations".
  header.initial_safe_box_hash =
      BytesOfHex("9BC8F9DAF6260F34E0A68B7C1043519B21FCAA902B4359382BCA21546CBBD0EC");
  header.operations_hash =
      BytesOfHex("74DE07C4E919534B1B460E3465BB216CE0CC2BD458E42ABAF0F22448DA08D063");
  return header;
}

// Calculates the expected hash by direct libcrypto calls, apart from the functions under test. The
// second round hashes the 32 raw bytes of the first, not their hex text.
TRawBytes LibcryptoDoubleSha256(const TRawBytes& data) {
  unsigned char first[SHA256_DIGEST_LENGTH];
  unsigned char second[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), first);
  SHA256(first, sizeof(first), second);
  return RawFromBuffer(second, sizeof(second));
}

// Integers are little-endian, so 12345 = 0x3039 appears as 39300000, and each coordinate follows
// its own two-byte length. Order and widths are fixed; moving or widening a field would change the
// proof of work.
TEST_F(UTavrokProtocolTest, DigestPartsLayTheFieldsOutInDigestOrder) {
  const TOperationBlock header = SampleHeader();
  EXPECT_EQ(HexOf(TTavrokProtocol::PowDigestPart1(header)),
            "39300000"  // block
            "CA02"      // curve 714
            "2000"      // length of x
            "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20"
            "2000"  // length of y
            "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
            "40420F0000000000"  // reward
            "0100"              // protocol version
            "0200"              // protocol available
            "5634121D");        // compact target
  EXPECT_EQ(HexOf(TTavrokProtocol::PowDigestPart3(header)),
            "9BC8F9DAF6260F34E0A68B7C1043519B21FCAA902B4359382BCA21546CBBD0EC"
            "74DE07C4E919534B1B460E3465BB216CE0CC2BD458E42ABAF0F22448DA08D063"
            "78563412");  // low 32 bits of the fee
}

TEST_F(UTavrokProtocolTest, ProofOfWorkIsTheDoubleSha256OfTheDigest) {
  const TOperationBlock header = SampleHeader();
  // The payload stands between the two parts, and timestamp and nonce come last. That makes 90 +
  // 14 + 68 + 4 + 4 = 180 bytes.
  const TRawBytes digest = TTavrokProtocol::PowDigestPart1(header) + header.block_payload +
                           TTavrokProtocol::PowDigestPart3(header) +
                           BytesOfHex(
                               "00F15365"
                               "EFBEADDE");  // timestamp, nonce
  const TRawBytes proof = TTavrokProtocol::ComputeProofOfWork(header);
  EXPECT_EQ(HexOf(proof), "C8B76AC0F836E038C687AA1B18FBA01484BCD8D8A0CA48E0BA73B6DE38C70EED");
  EXPECT_EQ(HexOf(proof), HexOf(LibcryptoDoubleSha256(digest)));

  // The miner's way: the mid-state of the digest, finished with the timestamp and the nonce.
  int position = 0;
  // After two blocks of 64 bytes, 52 of the 180 remain. SHA-256 padding needs at least 9 more, so
  // one last block is enough, with the nonce in its bytes 48 to 51. This must hold before the
  // mid-state is used, because that way finishes the hash from a single last block.
  ASSERT_TRUE(NonceFitsLastChunk(digest.size(), position));
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate(digest, state, lastChunk);
  EXPECT_EQ(HexOf(MidstateDoubleSha256(state, lastChunk, position, header.nonce, header.timestamp)),
            HexOf(proof));
}

TEST_F(UTavrokProtocolTest, OnlyTheLowHalfOfTheFeeEntersTheProofOfWork) {
  const TOperationBlock header = SampleHeader();
  TOperationBlock upperChanged = header;
  // Keeps the low half 0x12345678 and changes just the upper one, so the proof must stay the same.
  upperChanged.fee = 0xFFFFFFFF12345678;
  TOperationBlock lowerChanged = header;
  lowerChanged.fee = header.fee + 1;
  EXPECT_EQ(HexOf(TTavrokProtocol::ComputeProofOfWork(upperChanged)),
            HexOf(TTavrokProtocol::ComputeProofOfWork(header)));
  EXPECT_NE(HexOf(TTavrokProtocol::ComputeProofOfWork(lowerChanged)),
            HexOf(TTavrokProtocol::ComputeProofOfWork(header)));
}

// The minimum here is two zero bits, so the shift is 231 - 2 = 229 and 0x1FFFFFF becomes 3FFFFFE
// followed by zeros. A count of 0 or 1 is raised to 2.
TEST_F(UTavrokProtocolTestProfile, TestProfileClampsToItsOwnMinimum) {
  EXPECT_EQ(TNetworkProfile::Current().MinimumCompactTarget, TestMinimumCompactTarget);
  struct TCase {
    uint32_t compact;
    std::string target;
  };
  const TCase cases[] = {
      {0x00000000, Hex32("3FFFFFE")},
      {0x02000000, Hex32("3FFFFFE")},
      {0x01ABCDEF, Hex32("2A8642")},
      {0x02ABCDEF, Hex32("2A8642")},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HexOf(TTavrokProtocol::TargetFromCompact(c.compact)), c.target)
        << std::hex << c.compact;
  }
  // One leading zero bit is easier than the minimum; two are just inside.
  EXPECT_EQ(TTavrokProtocol::TargetToCompact(BytesOfHex(Hex32("40"))), 0x02000000u);
  EXPECT_EQ(TTavrokProtocol::TargetToCompact(BytesOfHex(Hex32("20"))), 0x02FFFFFFu);
  for (uint32_t zeroBits = 2; zeroBits <= 231; ++zeroBits) {
    const uint32_t compact = (zeroBits << 24) | 0x5A5A5A;
    ASSERT_EQ(TTavrokProtocol::TargetToCompact(TTavrokProtocol::TargetFromCompact(compact)),
              compact)
        << std::hex << compact;
  }
  // The easiest target made 2% easier still compacts to the minimum.
  const TRawBytes easiest = TTavrokProtocol::TargetFromCompact(TestMinimumCompactTarget);
  // 600 s against 300 gives a step of 1000, held to 20. The raised target has one leading zero
  // bit, so compacting clamps it back to where it began and the difficulty cannot drop below the
  // profile's floor.
  EXPECT_EQ(HexOf(TTavrokProtocol::NextTarget(300, 600, easiest)), HexOf(easiest));
}

}  // namespace

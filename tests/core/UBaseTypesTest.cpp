/*
 * Fixes the ordering of raw strings and the conversion, slicing and comparison of 32-byte values,
 * with inputs written as hexadecimal where exact bytes matter.
 */
#include "core/UBaseTypes.h"

#include <gtest/gtest.h>

#include "core/UExceptions.h"
#include "support/TestSupport.h"

// A shorter string is lower whatever its bytes: 62 sorts before 6161. At equal length bytes
// compare as unsigned, so 7F is below 80.
TEST(UBaseTypesTest, CompareRawStringsOrdersByLengthFirst) {
  struct TCase {
    const char* a;
    const char* b;
    int expected;
  };
  const TCase cases[] = {
      {"62", "6161", -1}, {"6161", "62", 1}, {"6161", "6161", 0}, {"", "", 0},
      {"", "00", -1},     {"7F", "80", -1},  {"FF", "01", 1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CompareRawStrings(BytesOfHex(c.a), BytesOfHex(c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(UBaseTypesTest, Bytes32PadsAndCuts) {
  const TRawBytes short31(31, '\x11');
  EXPECT_EQ(HexOf(TBaseType::Bytes32ToRawString(TBaseType::RawStringToBytes32(short31))),
            HexOf(short31 + TRawBytes(1, '\0')));
  TRawBytes long40;
  for (int i = 0; i < 40; ++i) long40.push_back(static_cast<char>(i));
  EXPECT_EQ(HexOf(TBaseType::Bytes32ToRawString(TBaseType::RawStringToBytes32(long40))), HexOf(long40.substr(0, 32)));
  EXPECT_TRUE(TBaseType::IsZero32(TBaseType::RawStringToBytes32("")));
}

// Offset 30 plus 2 ends exactly at 32 and is allowed; 31 plus 2 would reach 33 and throws.
TEST(UBaseTypesTest, CopyBytes32RefusesRangesPastTheEnd) {
  const T32Bytes bytes = TBaseType::RawStringToBytes32("abcdefghijklmnopqrstuvwxyz012345");
  EXPECT_EQ(TBaseType::CopyBytes32(bytes, 30, 2), "45");
  EXPECT_THROW(TBaseType::CopyBytes32(bytes, 31, 2), Exception);
}

// The first bytes are equal, so the second pair decides: 0x10 - 0x01 = 0x0F, not just a sign.
TEST(UBaseTypesTest, Compare32GivesTheFirstByteDifference) {
  const T32Bytes a = TBaseType::RawStringToBytes32(BytesOfHex("0510"));
  const T32Bytes b = TBaseType::RawStringToBytes32(BytesOfHex("0501"));
  EXPECT_EQ(TBaseType::Compare32(a, b), 0x0F);
  EXPECT_EQ(TBaseType::Compare32(b, a), -0x0F);
  EXPECT_TRUE(TBaseType::Higher32(a, b));
  EXPECT_EQ(TBaseType::DynBytesToHex({0x00, 0xAB}), "00ab");
}

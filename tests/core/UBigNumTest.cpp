/*
 * Checks big-number conversion, arithmetic, shifts, comparison and error handling, chiefly through
 * tables of inputs and expected text. Values go in as hexadecimal, decimal, raw bytes or 64-bit
 * integers and are read back in another form, so a fault in one conversion shows against the
 * others. The operations change the object they are called on and can be chained, which is why the
 * tests build a fresh number for each case.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/UBigNum.h"
#include "core/UCrypto.h"
#include "support/TestSupport.h"

namespace {

std::string Hex(const TBigNum& n) {
  return n.GetHexaValue();
}

}  // namespace

// Output has two digits per byte, so "123" becomes "0123", while zero is a single "0" with no raw
// bytes. Reading stops at the first character that isn't a hexadecimal digit, so "12zz" is 0x12,
// or 18. The longest row needs 80 bits, more than a native integer holds.
TEST(TBigNum, HexadecimalTextTable) {
  struct TCase {
    std::string text;
    std::string hexa;
    std::string decimal;
    std::string raw;  // hexadecimal of the magnitude
  };
  const TCase cases[] = {
      {"0", "0", "0", ""},
      {"000", "0", "0", ""},
      {"ff", "FF", "255", "FF"},
      {"123", "0123", "291", "0123"},
      {"00000001", "01", "1", "01"},
      {"-1A", "-1A", "-26", "1A"},
      {"12zz", "12", "18", "12"},
      {"FFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175",
       "FFFFFFFFFFFFFFFFFFFF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TBigNum n(c.text);
    EXPECT_EQ(n.GetHexaValue(), c.hexa);
    EXPECT_EQ(n.GetDecimalValue(), c.decimal);
    EXPECT_EQ(HexOf(n.GetRawValue()), c.raw);
    EXPECT_EQ(TBigNum::HexaToDecimal(c.text), c.decimal);
    // Decoder round trips.
    EXPECT_EQ(TBigNum().SetDecimalValue(c.decimal).GetHexaValue(), c.hexa);
    EXPECT_EQ(TBigNum().SetHexaValue(n.GetHexaValue()).GetDecimalValue(), c.decimal);
    EXPECT_EQ(HexOf(TBigNum().SetRawValue(n.GetRawValue()).GetRawValue()), c.raw);
  }
}

TEST(TBigNum, SignedValueTable) {
  struct TCase {
    int64_t value;
    std::string hexa;
    std::string decimal;
  };
  const TCase cases[] = {
      {0, "0", "0"},
      {-5, "-05", "-5"},
      {255, "FF", "255"},
      {std::numeric_limits<int64_t>::max(), "7FFFFFFFFFFFFFFF", "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-8000000000000000", "-9223372036854775808"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.decimal);
    TBigNum n(c.value);
    EXPECT_EQ(n.GetHexaValue(), c.hexa);
    EXPECT_EQ(n.GetDecimalValue(), c.decimal);
    EXPECT_EQ(n.GetValue(), c.value);
    EXPECT_EQ(TBigNum(c.hexa).GetValue(), c.value);
  }
}

// The range is not symmetric: a magnitude of 2^63 fits only with a minus sign. A result of 0 can
// mean zero or out of range, so a caller that must tell them apart needs IsZero as well.
TEST(TBigNum, GetValueOutsideTheSigned64BitRangeGivesZero) {
  struct TCase {
    std::string hexa;
    int64_t expected;
  };
  const TCase cases[] = {
      {"7FFFFFFFFFFFFFFF", std::numeric_limits<int64_t>::max()},  // just inside
      {"8000000000000000", 0},                                    // 2^63, just outside
      {"-8000000000000000", std::numeric_limits<int64_t>::min()},
      {"-8000000000000001", 0},
      {"10000000000000000000000", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(TBigNum(c.hexa).GetValue(), c.expected) << c.hexa;
}

// Raw bytes carry the magnitude without its sign, so -1 gives 01. The number is set to -7 before
// reading to show that an old sign doesn't stick: 000102 gives 258.
TEST(TBigNum, RawValue) {
  EXPECT_EQ(TBigNum(int64_t{0}).GetRawValue(), "");
  EXPECT_EQ(HexOf(TBigNum(int64_t{-1}).GetRawValue()), "01");
  EXPECT_EQ(HexOf(TBigNum(int64_t{256}).GetRawValue()), "0100");
  TBigNum n(int64_t{-7});
  EXPECT_TRUE(n.SetRawValue("").IsZero());
  // Leading zero bytes are read and dropped; the value is never negative.
  n.SetValue(-7);
  EXPECT_EQ(n.SetRawValue(BytesOfHex("000102")).GetHexaValue(), "0102");
  EXPECT_EQ(n.GetValue(), 258);
}

// Each row runs twice, through the integer overload and the TBigNum overload, which must agree.
// Division truncates toward zero, so -7 / 2 is -3, not -4. The value is kept when the divisor is
// zero.
TEST(TBigNum, ArithmeticTable) {
  enum TOp { opAdd, opSub, opMul, opDiv };
  struct TCase {
    std::string a;
    TOp op;
    int64_t b;
    std::string expected;
  };
  const TCase cases[] = {
      {"05", opAdd, 7, "0C"},
      {"05", opAdd, -7, "-02"},
      {"05", opSub, 7, "-02"},
      {"-05", opSub, -5, "0"},
      {"FFFFFFFFFFFFFFFF", opAdd, 1, "010000000000000000"},
      {"FFFFFFFFFFFFFFFF", opMul, -2, "-01FFFFFFFFFFFFFFFE"},
      {"-03", opMul, -3, "09"},
      {"07", opDiv, -2, "-03"},
      {"-07", opDiv, 2, "-03"},
      {"-07", opDiv, -2, "03"},
      {"010000000000000000", opDiv, 16, "1000000000000000"},
      {"07", opDiv, 0, "07"},  // refused by libcrypto: unchanged, no exception
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.a + " op " + std::to_string(c.op) + " " + std::to_string(c.b));
    TBigNum small(c.a);
    TBigNum big(c.a);
    const TBigNum other(c.b);
    switch (c.op) {
      case opAdd:
        small.Add(c.b), big.Add(other);
        break;
      case opSub:
        small.Sub(c.b), big.Sub(other);
        break;
      case opMul:
        small.Multiply(c.b), big.Multiply(other);
        break;
      case opDiv:
        small.Divide(c.b), big.Divide(other);
        break;
    }
    EXPECT_EQ(Hex(small), c.expected);
    EXPECT_EQ(Hex(big), c.expected);
  }
}

// The remainder takes the dividend's sign, so that quotient * divisor + remainder gives the
// dividend back: -7 = -3 * 2 - 1. The starting 99 reveals a remainder that was never written.
// Dividing by zero leaves both numbers as they were.
TEST(TBigNum, DivideWithRemainder) {
  struct TCase {
    int64_t dividend;
    int64_t divisor;
    int64_t quotient;
    int64_t remainder;
  };
  const TCase cases[] = {
      {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {6, 3, 2, 0}, {1, 5, 0, 1},
  };
  for (const TCase& c : cases) {
    TBigNum value(c.dividend);
    TBigNum remainder(int64_t{99});
    value.Divide(TBigNum(c.divisor), remainder);
    EXPECT_EQ(value.GetValue(), c.quotient) << c.dividend << "/" << c.divisor;
    EXPECT_EQ(remainder.GetValue(), c.remainder) << c.dividend << "%" << c.divisor;
  }
  TBigNum value(int64_t{7});
  TBigNum remainder(int64_t{99});
  value.Divide(TBigNum(), remainder);
  EXPECT_EQ(value.GetValue(), 7);
  EXPECT_EQ(remainder.GetValue(), 99);
}

// The first three shifts work on the same number in turn: 2^200, then 2, then 0. A right shift
// moves the magnitude and keeps the sign, so -5 becomes -2 and not -3. Negative counts throw.
TEST(TBigNum, Shifts) {
  TBigNum n(int64_t{1});
  EXPECT_EQ(Hex(n.LShift(200)), "0100000000000000000000000000000000000000000000000000");
  EXPECT_EQ(Hex(n.RShift(199)), "02");
  EXPECT_EQ(Hex(n.RShift(2)), "0");
  EXPECT_EQ(Hex(TBigNum(int64_t{-5}).RShift(1)), "-02");
  EXPECT_EQ(Hex(TBigNum(int64_t{-5}).LShift(1)), "-0A");
  EXPECT_EQ(Hex(TBigNum(int64_t{5}).LShift(0)), "05");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum(int64_t{5}).LShift(-1); }),
            "Error on LShift");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum(int64_t{5}).RShift(-1); }),
            "Error on RShift");
}

TEST(TBigNum, ChainedCallsCompareCopyAndZero) {
  TBigNum n(int64_t{1});
  // Step by step: 1024, 1029, 3087, 3080, 308.
  EXPECT_EQ(n.LShift(10).Add(5).Multiply(3).Sub(int64_t{7}).Divide(10).GetValue(), 308);

  const auto copy = n.Copy();
  copy->Add(1);
  EXPECT_EQ(n.GetValue(), 308);
  EXPECT_EQ(copy->GetValue(), 309);
  EXPECT_EQ(n.CompareTo(*copy), -1);
  EXPECT_EQ(copy->CompareTo(n), 1);
  EXPECT_EQ(n.CompareTo(TBigNum(int64_t{308})), 0);
  EXPECT_EQ(TBigNum(int64_t{-1}).CompareTo(TBigNum()), -1);

  EXPECT_FALSE(n.IsZero());
  // Operand and target are the same object here, so subtraction has to cope with that.
  EXPECT_TRUE(n.Sub(n).IsZero());
  EXPECT_TRUE(TBigNum().IsZero());
}

// The top byte e gives 2^e. Above 24, the low three bytes are added, shifted left by e - 24:
// 0x1D00FFFF is 2^29 + (0xFFFF << 5) = 201FFFE0. At e = 24 they add nothing, so 0x18FFFFFF is
// exactly 2^24.
TEST(TBigNum, CreateFromCompactTarget) {
  struct TCase {
    uint32_t compact;
    std::string hexa;
  };
  const TCase cases[] = {
      {0x00000000, "01"},
      {0x00FFFFFF, "01"},  // e = 0: the low bits have no effect
      {0x18FFFFFF, "01000000"},
      {0x19000000, "02000000"},
      {0x19000001, "02000002"},
      {0x1D00FFFF, "201FFFE0"},
      {0x20123456, "0112345600"},
      {0xFFFFFFFF, "FFFFFF8000000000000000000000000000000000000000000000000000000000"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Hex(*TBigNum::CreateFromCompactTarget(c.compact)), c.hexa) << std::hex << c.compact;
  }
}

// Text is refused when no digit comes before the first bad character, so "zz" and a lone "-" throw
// although "12zz" is accepted above.
TEST(TBigNum, ErrorTexts) {
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum n(""); }),
            "Invalid Hexadecimal value:");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum().SetHexaValue("zz"); }),
            "Invalid Hexadecimal value:zz");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum().SetHexaValue("-"); }),
            "Invalid Hexadecimal value:-");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum::HexaToDecimal("g1"); }),
            "Invalid Hexadecimal value:g1");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum().SetDecimalValue("abc"); }),
            "Error on dec2bn");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([] { TBigNum().SetDecimalValue(""); }),
            "Error on dec2bn");
  try {
    TBigNum().SetHexaValue("x");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "ECryptoException");
  }
  // A refused text leaves the value as it was.
  TBigNum n(int64_t{42});
  EXPECT_THROW(n.SetHexaValue("x"), ECryptoException);
  EXPECT_THROW(n.SetDecimalValue("x"), ECryptoException);
  EXPECT_EQ(n.GetValue(), 42);
}

/*
 * Pins down the byte and text forms of account keys, account infos, block headers, account numbers
 * and money, and the checks made on them. Many tests run a table of cases through an encoder and
 * its decoder and compare with fixed hex or text. Outputs are often filled with other values
 * before a call, so a result left unwritten or a refusal without a reset shows up. Small made-up
 * coordinates serve where the layout counts, the secp256k1 generator point where the key must lie
 * on its curve. The money tests swap the global locale and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <string>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

// Nothing here checks that the point lies on the curve, so one-byte or empty coordinates are
// allowed; such keys suit layout tests but not the validity checks.
TECDSA_Public KeyOf(uint16_t curveId, const std::string& xHex, const std::string& yHex) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = curveId;
  key.x = BytesOfHex(xHex);
  key.y = BytesOfHex(yHex);
  return key;
}

// ---- Raw account keys ----

TEST(TAccountCompRawKey, Forms) {
  struct Case {
    TECDSA_Public key;
    std::string rawHex;
  };
  // A raw key is the curve id, the length of x, x, the length of y and y, with each number in two
  // bytes, low byte first. Curve 714 is 0x02CA and so starts with CA02; the empty key is three
  // zero numbers, six bytes in all.
  const Case cases[] = {
      {CT_TECDSA_Public_Nul, "000000000000"},
      {KeyOf(714, "0102", "03"), "CA0202000102010003"},
      {KeyOf(729, "", "FF"), "D90200000100FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexOf(TAccountComp::AccountKeyToRawString(c.key)), c.rawHex);
    TMemoryStream stream;
    TStreamOp::WriteAccountKey(stream, c.key);
    EXPECT_EQ(HexOf(stream.Bytes()), c.rawHex);
    EXPECT_EQ(TAccountComp::RawStringToAccountKey(BytesOfHex(c.rawHex)), c.key);
    // The old text must be replaced, not kept in front of the key. The key set before decoding
    // does the same job for the other direction, where the empty key must clear all three fields.
    TRawBytes raw = "stale";
    TAccountComp::AccountKeyToRaw(c.key, raw);
    EXPECT_EQ(HexOf(raw), c.rawHex);
    TECDSA_Public back = KeyOf(715, "AA", "BB");
    TAccountComp::RawToAccountKey(raw, back);
    EXPECT_EQ(back, c.key);
  }
}

TEST(TAccountCompRawKey, UnreadableRawGivesEmptyKey) {
  // The cuts fall inside the curve id, after an x length of 5 with no bytes behind it, and before
  // the y length. The curve id is readable in the last two, yet it must not survive in the result.
  for (const std::string hex : {"", "CA", "CA020500", "CA0201000A"}) {
    TECDSA_Public key = KeyOf(715, "AA", "BB");
    TAccountComp::RawToAccountKey(BytesOfHex(hex), key);
    EXPECT_EQ(key, CT_TECDSA_Public_Nul) << hex;
  }
}

TEST(TAccountCompRawKey, BytesAfterYAreIgnored) {
  // The y length of 1 ends the key at BB; the trailing CCDD is neither an error nor part of y.
  EXPECT_EQ(TAccountComp::RawStringToAccountKey(BytesOfHex("CA020100AA0100BBCCDD")),
            KeyOf(714, "AA", "BB"));
}

TEST(TAccountCompRawKey, OversizedCoordinateRaisesAsTheStreamFormDoes) {
  // Declared ahead of the failing call so that it is there to collect the error entry.
  TCollectingLog log;
  TECDSA_Public key = KeyOf(714, "01", "02");
  // A length field has two bytes, so 65535 is the longest coordinate that fits. With 65536 the
  // length would wrap to 0 and the bytes of x would be read as later fields.
  key.x = std::string(65536, 'x');
  TRawBytes raw = "stale";
  try {
    TAccountComp::AccountKeyToRaw(key, raw);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid stream size! 65536");
  }
  // The exception must leave the caller's output as it was, with no half-written key in it.
  EXPECT_EQ(raw, "stale");
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, "TStreamOp");
  // One byte less is exactly the limit: 6 bytes for the three numbers, 65535 for x and 1 for y.
  key.x.pop_back();
  EXPECT_EQ(TAccountComp::AccountKeyToRawString(key).size(), 6u + 65535u + 1u);
}

// ---- Raw account infos ----

TAccountInfo NormalInfo(const TECDSA_Public& key) {
  // The sale fields keep their defaults. The raw form of a normal account has no room for them, so
  // other values would not come back from a round trip.
  TAccountInfo info;
  info.state = TAccountState::as_Normal;
  info.accountKey = key;
  return info;
}

TAccountInfo ForSaleInfo(const TECDSA_Public& key, const TECDSA_Public& newKey) {
  TAccountInfo info;
  info.state = TAccountState::as_ForSale;
  info.accountKey = key;
  // Each byte of a number differs from its neighbours, so a wrong byte order or width shows in the
  // hex: 0x01020304 must appear as 04030201.
  info.locked_until_block = 0x01020304;
  info.price = 0x1112131415161718ull;
  info.account_to_pay = 0x21222324;
  info.new_publicKey = newKey;
  return info;
}

TEST(TAccountCompRawInfo, Forms) {
  const TECDSA_Public key = KeyOf(714, "0102", "03");
  struct Case {
    TAccountInfo info;
    std::string rawHex;
  };
  // A normal account is just its raw key. A sale starts with E803, which is 1000 low byte first,
  // then has the owner's key, lock block (4 bytes), price (8), account to pay (4) and the new key,
  // which is six zero bytes when there is no chosen buyer.
  const Case cases[] = {
      {NormalInfo(key), "CA0202000102010003"},
      {ForSaleInfo(key, CT_TECDSA_Public_Nul),
       "E803"
       "CA0202000102010003"
       "04030201"
       "1817161514131211"
       "24232221"
       "000000000000"},
      {ForSaleInfo(key, KeyOf(715, "AA", "")),
       "E803"
       "CA0202000102010003"
       "04030201"
       "1817161514131211"
       "24232221"
       "CB020100AA0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexOf(TAccountComp::AccountInfoToRawString(c.info)), c.rawHex);
    EXPECT_EQ(TAccountComp::RawStringToAccountInfo(BytesOfHex(c.rawHex)), c.info);
    TRawBytes raw;
    TAccountComp::AccountInfoToRaw(c.info, raw);
    // Starting from a sale with other keys shows that decoding a normal account also resets the
    // price, the lock and the new key.
    TAccountInfo back = ForSaleInfo(KeyOf(716, "EE", "EE"), KeyOf(716, "EE", "EE"));
    TAccountComp::RawToAccountInfo(raw, back);
    EXPECT_EQ(back, c.info);
  }
}

TEST(TAccountCompRawInfo, NormalFormIsExactlyTheRawKey) {
  // The leading two bytes are either a curve id or the for-sale mark 1000, so a plain raw key can
  // be read as a normal account without any conversion.
  for (uint16_t curve : {714, 715, 716, 729}) {
    const TAccountInfo info = NormalInfo(KeyOf(curve, "0A0B", "0C"));
    EXPECT_EQ(HexOf(TAccountComp::AccountInfoToRawString(info)),
              HexOf(TAccountComp::AccountKeyToRawString(info.accountKey)));
    EXPECT_EQ(
        TAccountComp::RawStringToAccountInfo(TAccountComp::AccountKeyToRawString(info.accountKey)),
        info);
  }
}

TEST(TAccountCompRawInfo, UnknownStateRaises) {
  TAccountInfo info = NormalInfo(KeyOf(714, "01", "02"));
  // Neither raw form can express this state, so encoding raises an exception.
  info.state = TAccountState::as_Unknown;
  try {
    TAccountComp::AccountInfoToRawString(info);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "DEVELOP ERROR 20170214-1");
  }
}

TEST(TAccountCompRawInfo, EmptyOrSingleByteGivesEmptyInfo) {
  // Fewer than two bytes cannot hold the leading number. That gives the empty info without an
  // exception, unlike a complete lead of an unsupported value.
  for (const std::string hex : {"", "CA"}) {
    TAccountInfo info = NormalInfo(KeyOf(714, "01", "02"));
    TAccountComp::RawToAccountInfo(BytesOfHex(hex), info);
    EXPECT_EQ(info, CT_AccountInfo_NUL) << hex;
  }
}

TEST(TAccountCompRawInfo, ANormalAccountsKeyReadsAsTheRawKeyReader) {
  // Puts the three fields into one text, so that a mismatch prints as readable values.
  const auto rawOf = [](const TECDSA_Public& key) {
    return std::to_string(key.EC_OpenSSL_NID) + ":" + HexOf(key.x) + ":" + HexOf(key.y);
  };
  // | curve 714 | x string | y string |, whole, with bytes after it, and cut in every field.
  for (const std::string hex :
       {"CA02020001020200AABB", "CA02020001020200AABBFF", "CA020200010202", "CA02020001",
        "CA020200", "CA0202", "CA0200", "CA02000000", "CA02030001020200AABB"}) {
    const TAccountInfo info = TAccountComp::RawStringToAccountInfo(BytesOfHex(hex));
    // The state is settled by the leading curve id alone: it is normal even when the rest is cut
    // and the key comes out empty.
    EXPECT_EQ(static_cast<int>(info.state), static_cast<int>(TAccountState::as_Normal)) << hex;
    EXPECT_EQ(rawOf(info.accountKey), rawOf(TAccountComp::RawStringToAccountKey(BytesOfHex(hex))))
        << hex;
  }
  EXPECT_EQ(
      rawOf(TAccountComp::RawStringToAccountInfo(BytesOfHex("CA02020001020200AABB")).accountKey),
      "714:0102:AABB");
  // The second byte of the y length is missing, so the curve id and x that were already readable
  // are dropped as well.
  EXPECT_EQ(rawOf(TAccountComp::RawStringToAccountInfo(BytesOfHex("CA020200010202")).accountKey),
            "0::");
}

TEST(TAccountCompRawInfo, UnsupportedLeadRaises) {
  // 0 (the empty key), 713 and 999 are neither a supported curve nor the for-sale mark.
  for (const std::string hex : {"000000000000", "C9020000000000", "E7030000"}) {
    try {
      TAccountComp::RawStringToAccountInfo(BytesOfHex(hex));
      FAIL() << "no exception for " << hex;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "DEVELOP ERROR 20170214-2");
    }
  }
}

// Decoding is lenient: it ignores trailing bytes and turns a cut key into an empty one. This check
// finds raw bytes that would change if they were decoded and stored again. "CA02", for example,
// decodes to a normal account with an empty key, which encodes as six zero bytes.
TEST(TAccountCompRawInfo, ReadsBackOnlyWhenDecodingAndEncodingGiveTheSameBytes) {
  const std::string key =
      "CA02"
      "0100AA"
      "0200BBCC";
  const std::string forSale = "E803" + key +
                              "04030201"
                              "1817161514131211"
                              "24232221" +
                              key;
  struct Case {
    const char* name;
    std::string hex;
    bool readsBack;
  };
  // The cut in "no new key" keeps 4 digits of mark, the owner's key and 32 digits, the 16 bytes of
  // lock block, price and account to pay, so it ends right where the new key would start. Inside a
  // sale the curve is not restricted, which is why curve 0 reads back there while a leading 713
  // does not.
  const Case cases[] = {
      {"normal", key, true},
      {"empty coordinates", "CA0200000000", true},
      {"curve only", "CA02", false},
      {"x only", "CA020100AA", false},
      {"y cut", key.substr(0, key.size() - 2), false},
      {"a byte after y", key + "00", false},
      {"for sale", forSale, true},
      {"for sale, key of an unknown curve",
       "E803"
       "0000"
       "0000"
       "0000"
       "04030201"
       "1817161514131211"
       "24232221"
       "000000000000",
       true},
      {"for sale, new key cut", forSale.substr(0, forSale.size() - 2), false},
      {"for sale, no new key", forSale.substr(0, 4 + key.size() + 32), false},
      {"for sale, a byte after", forSale + "00", false},
      {"empty", "", false},
      {"one byte", "CA", false},
      {"unsupported curve", "C9020000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRawBytes raw = BytesOfHex(c.hex);
    // The unsupported curve must give false here, although decoding the same bytes raises an
    // exception.
    EXPECT_EQ(
        TAccountComp::RawAccountInfoReadsBack(std::span<const uint8_t>(RawData(raw), raw.size())),
        c.readsBack);
    // What the answer means: the decoded value encodes to the same bytes.
    if (c.readsBack) {
      // Done just for the true cases, because decoding the others may raise.
      EXPECT_EQ(
          HexOf(TAccountComp::AccountInfoToRawString(TAccountComp::RawStringToAccountInfo(raw))),
          c.hex);
    }
  }
}

// ---- Block header stream form ----

TOperationBlock SampleHeader() {
  // Each field gets its own byte pattern and each string its own letter, so two swapped fields
  // cannot encode to the same bytes.
  TOperationBlock header;
  header.block = 0x01020304;
  header.account_key = KeyOf(714, "0A", "0B");
  header.reward = 0x1112131415161718ull;
  header.fee = 0x2122232425262728ull;
  header.protocol_version = 0x3132;
  header.protocol_available = 0x4142;
  header.timestamp = 0x51525354;
  header.compact_target = 0x61626364;
  header.nonce = 0x71727374;
  header.block_payload = "P";
  header.initial_safe_box_hash = "S";
  header.operations_hash = "O";
  header.proof_of_work = "W";
  return header;
}

// The layout is the block (4 bytes), the key (8 in this sample), reward and fee (8 each), the two
// protocol numbers (2 each), timestamp, target and nonce (4 each), then four strings with a
// two-byte length, 3 bytes apiece here: 56 bytes in total.
const char kSampleHeaderHex[] =
    "04030201"
    "CA0201000A01000B"
    "1817161514131211"
    "2827262524232221"
    "3231"
    "4241"
    "54535251"
    "64636261"
    "74737271"
    "010050"
    "010053"
    "01004F"
    "010057";

TEST(TAccountCompHeader, StreamForm) {
  TMemoryStream stream;
  TAccountComp::SaveOperationBlock(stream, SampleHeader());
  EXPECT_EQ(HexOf(stream.Bytes()), kSampleHeaderHex);
}

TEST(TAccountCompHeader, RoundTrips) {
  TOperationBlock full = SampleHeader();
  // Lengths above one and runs of zero bytes show that the strings are bounded by their length,
  // not by a terminator.
  full.block_payload = std::string(255, 'p');
  full.initial_safe_box_hash = std::string(32, '\x01');
  full.operations_hash = std::string(32, '\x02');
  full.proof_of_work = std::string(32, '\0');
  for (const TOperationBlock& header : {SampleHeader(), full, CT_OperationBlock_NUL}) {
    TMemoryStream stream;
    TAccountComp::SaveOperationBlock(stream, header);
    // Saving leaves the position at the end, so without the rewind the load would find nothing to
    // read.
    stream.SetPosition(0);
    TOperationBlock back = SampleHeader();
    // Otherwise the first case would compare equal even if loading changed nothing.
    back.block = 99;
    EXPECT_TRUE(TAccountComp::LoadOperationBlock(stream, back));
    EXPECT_EQ(back, header);
    // Loading has to consume exactly what saving wrote, so that whatever follows in a stream
    // starts at the right place.
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(TAccountCompHeader, EveryCutIsRefused) {
  const std::string bytes = BytesOfHex(kSampleHeaderHex);
  // Tries the lengths 0 to 55 of the 56-byte sample. A cut may fall inside a number, a length or a
  // string, and none may leave partly filled fields behind.
  for (size_t length = 0; length < bytes.size(); ++length) {
    TMemoryStream stream(bytes.substr(0, length));
    TOperationBlock header = SampleHeader();
    EXPECT_FALSE(TAccountComp::LoadOperationBlock(stream, header)) << length;
    EXPECT_EQ(header, CT_OperationBlock_NUL) << length;
  }
}

// A key whose x length runs past the data must not let the later fields shift into place.
TEST(TAccountCompHeader, UnreadableKeyIsRefused) {
  // block, curve 714, an x length of 256 (more than is left), then exactly the 38 bytes that
  // would complete the fixed fields and four empty strings if the reader went on from the
  // x length.
  const std::string bytes = BytesOfHex("04030201CA020001") + std::string(38, '\0');
  // From the x length on there are 2 + 38 = 40 bytes: 32 for reward, fee, the protocol numbers,
  // timestamp, target and nonce, and 8 for four zero string lengths. A reader that resumed there
  // would end exactly at the end of the data and notice nothing.
  TMemoryStream stream(bytes);
  TOperationBlock header;
  EXPECT_FALSE(TAccountComp::LoadOperationBlock(stream, header));
  EXPECT_EQ(header, CT_OperationBlock_NUL);
}

// ---- Account numbers ----

TEST(TAccountCompAccountNumber, ToText) {
  // The check number in these pairs is number * 101 mod 89 + 10: for 12, 1212 mod 89 is 55, giving
  // 65. The product needs 64 bits; cut to 32 bits, the largest account would get 43, not 93.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "0-10"}, {1, "1-22"}, {12, "12-65"}, {89, "89-10"}, {4294967295u, "4294967295-93"}};
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(TAccountComp::AccountNumberToText(number), text);
    uint32_t back = 7;
    EXPECT_TRUE(TAccountComp::TextToAccountNumber(text, back)) << text;
    EXPECT_EQ(back, number) << text;
  }
}

TEST(TAccountCompAccountNumber, FromText) {
  struct Case {
    std::string text;
    bool valid;
    uint32_t account;
  };
  // The check part is optional, but once a separator (dash, blank or dot) is there, exactly two
  // matching digits must follow. "-10" has no digits before the dash and reads as account 0. Ten
  // digits are the limit, leading zeros included, and 4294967308 is 2^32 + 12, which would
  // otherwise wrap onto account 12.
  const Case cases[] = {
      {"12", true, 12},
      {"12-65", true, 12},
      {"12 65", true, 12},
      {"12.65", true, 12},
      {"-10", true, 0},
      {"0000000012", true, 12},
      {"4294967295", true, 4294967295u},
      // Check digits that fail still hand back the number read before them.
      {"12-66", false, 12},
      {"12-065", false, 12},
      {"12-6", false, 12},
      {"12-", false, 12},
      {"12x65", false, 12},
      {"12-6x", false, 12},
      {" 12-65", false, 0},
      {"12-65 ", false, 12},
      {"4294967295-92", false, 4294967295u},
      {"", false, 0},
      {"   ", false, 0},
      // Beyond 32 bits: refused, never wrapped onto another account.
      {"4294967296", false, 0},
      {"4294967296-16", false, 0},
      {"4294967308", false, 0},
      {"00000000012", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // Neither 0 nor any expected number, so the output has to be written on refusal too.
    uint32_t account = 77;
    EXPECT_EQ(TAccountComp::TextToAccountNumber(c.text, account), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(account, c.account) << '"' << c.text << '"';
  }
}

TEST(TAccountCompAccountNumber, AccountBlock) {
  // Each block brings five accounts, so the block is the number divided by 5, rounded down.
  EXPECT_EQ(TAccountComp::AccountBlock(0), 0u);
  EXPECT_EQ(TAccountComp::AccountBlock(4), 0u);
  EXPECT_EQ(TAccountComp::AccountBlock(5), 1u);
  EXPECT_EQ(TAccountComp::AccountBlock(4294967295u), 858993459u);
}

// ---- Money ----

// A C++ locale with "," as decimal point and "." grouping, to show that money texts ignore it.
class TCommaDecimalLocale : public ::testing::Test {
 protected:
  struct TCommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3 asks for groups of three digits; it is a count, not the text "3".
    std::string do_grouping() const override { return "\3"; }
  };
  void SetUp() override {
    // The locale takes over the facet and deletes it, so there is no delete here. Streams created
    // from now on use this locale unless they are given another.
    previous_ = std::locale::global(std::locale(std::locale::classic(), new TCommaNumpunct));
  }
  // The global locale belongs to the whole process, so it is put back for the tests that run
  // later.
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_F(TCommaDecimalLocale, FormatMoney) {
  // One unit is a ten-thousandth, so there are always four decimals. For -1 the whole part is 0
  // and carries no sign, so the minus has to be added separately. INT64_MIN has no positive
  // counterpart in 64 bits and cannot simply be negated.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0.0000"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {9999, "0.9999"},
      {-15000, "-1.5000"},
      {9999999, "999.9999"},
      {10000000, "1,000.0000"},
      {123456789, "12,345.6789"},
      {INT64_MAX, "922,337,203,685,477.5807"},
      {INT64_MIN, "-922,337,203,685,477.5808"},
  };
  for (const auto& [money, text] : cases) EXPECT_EQ(TAccountComp::FormatMoney(money), text);
}

TEST_F(TCommaDecimalLocale, TextToMoney) {
  struct Case {
    std::string text;
    bool valid;
    int64_t money;
  };
  // A comma groups digits when the text also has a point, and is the decimal point otherwise:
  // "1,000.5" is a thousand and a half, but "1,000" is one, and "1,000,000" has two decimal points
  // and is refused. "0.00025" is 2.5 units and rounds to the even 2. "922337203685477.58075" ends
  // in half a unit above an odd count, so it rounds up past the limit and is refused.
  const Case cases[] = {
      {"", true, 0},
      {"  ", true, 0},
      {"1.5", true, 15000},
      {" 1.5 ", true, 15000},
      {"1,5", true, 15000},
      {"1,000.5", true, 10005000},
      {"1,000", true, 10000},
      {"-1.5", true, -15000},
      {"+2", true, 20000},
      {".5", true, 5000},
      {"5.", true, 50000},
      {"12,345.6789", true, 123456789},
      {"1e3", true, 10000000},
      {"1E-4", true, 1},
      {"1e-100000000", true, 0},
      {"0e999999999", true, 0},
      // Halves go to the even neighbour, on the exact decimal value.
      {"0.00005", true, 0},
      {"0.00015", true, 2},
      {"0.00025", true, 2},
      {"0.000250001", true, 3},
      {"0.000049999", true, 0},
      {"-0.00015", true, -2},
      {"0.0000000000000000000000000000000000001", true, 0},
      // The limits of a signed 64-bit count of units.
      {"922337203685477.5807", true, INT64_MAX},
      {"922337203685477.58074", true, INT64_MAX},
      {"922337203685477.58075", false, 0},
      {"922337203685477.5808", false, 0},
      {"-922337203685477.5808", true, INT64_MIN},
      {"-922337203685477.5809", false, 0},
      {"1e30", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"abc", false, 0},
      {"12a", false, 0},
      {"1.2.3", false, 0},
      {"1,000,000", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"1e", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    // A refused text must set the amount to 0, not leave the old one standing.
    int64_t money = 77;
    EXPECT_EQ(TAccountComp::TextToMoney(c.text, money), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(money, c.money) << '"' << c.text << '"';
  }
}

// An exponent is taken at its full value, however many fraction digits it makes up for.
TEST_F(TCommaDecimalLocale, TextToMoneyWithAnExponentBeyondAMillion) {
  const std::string tiny = "0." + std::string(1000000, '0') + "1";  // 10^-1000001
  // Ten thousand units make one coin. With e1000005 the value is 10^4, or 10^8 units; with e999997
  // it is 10^-4, exactly one unit; one power less is a tenth of a unit and rounds to 0.
  const std::pair<std::string, int64_t> cases[] = {
      {tiny + "e1000005", 100000000},
      {tiny + "e1000001", 10000},
      {tiny + "e999997", 1},
      {tiny + "e999996", 0},
  };
  for (const auto& [text, units] : cases) {
    int64_t money = 77;
    // On failure just the last ten characters are printed, since the text is more than a million
    // long.
    EXPECT_TRUE(TAccountComp::TextToMoney(text, money)) << text.substr(text.size() - 10);
    EXPECT_EQ(money, units) << text.substr(text.size() - 10);
  }
  int64_t money = 77;
  // The value is 10^19, or 10^23 units, far beyond 64 bits.
  EXPECT_FALSE(TAccountComp::TextToMoney(tiny + "e1000020", money));
  EXPECT_EQ(money, 0);
}

TEST_F(TCommaDecimalLocale, MoneyRoundTrip) {
  // The formatted limits contain several commas, which can be read back because the text also has
  // a point.
  for (int64_t money : {int64_t{0}, int64_t{-15000}, int64_t{123456789}, INT64_MAX, INT64_MIN}) {
    int64_t back = 0;
    EXPECT_TRUE(TAccountComp::TextToMoney(TAccountComp::FormatMoney(money), back));
    EXPECT_EQ(back, money);
  }
}

// ---- Key texts ----

// The generator point of secp256k1 as a key.
TECDSA_Public GeneratorKey() {
  // A real curve point of 32 bytes per coordinate, so it passes the validity checks that the short
  // sample keys fail.
  return KeyOf(714, "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
               "483ECD5EE1C3333FC9728C1AC111C46DDBD4E4AD8EF1AF3769DCD717CE2ACF9F");
}
const char kGeneratorKeyText[] =
    "3GhhbopzMYyBTTc1qMzyyECwkUx36cNnCiTvEnAyf6EGFfVzc4M9T2bJs3SobLgVKmKpKFC6RLsmJjoJxZ5SDfwXyf5R"
    "ZsNiSZPr57";

TEST(TAccountCompKeyText, ExportAndImport) {
  EXPECT_EQ(TAccountComp::ExportPublicKey(GeneratorKey()), kGeneratorKeyText);
  TECDSA_Public key;
  // A successful import must also clear an older error text.
  std::string errors = "stale";
  EXPECT_TRUE(TAccountComp::ImportPublicKey(kGeneratorKeyText, key, errors));
  EXPECT_EQ(errors, "");
  EXPECT_EQ(key, GeneratorKey());
}

TEST(TAccountCompKeyText, RoundTripOfEveryCurve) {
  std::vector<uint16_t> curves;
  TAccountComp::SupportedCurveIds(curves);
  for (uint16_t curve : curves) {
    TECPrivateKey privateKey;
    // A new random key on each run; the curve is printed on failure to tell which one broke.
    privateKey.GenerateRandomPrivateKey(curve);
    const TECDSA_Public publicKey = privateKey.GetPublicKey();
    TECDSA_Public back;
    std::string errors;
    EXPECT_TRUE(
        TAccountComp::ImportPublicKey(TAccountComp::ExportPublicKey(publicKey), back, errors))
        << curve << ": " << errors;
    EXPECT_EQ(back, publicKey);
  }
}

TEST(TAccountCompKeyText, ImportErrors) {
  std::string changed = kGeneratorKeyText;
  // Picks a letter that differs from the present one, so the text stays decodable and the checksum
  // is what fails.
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  std::string twoBad = kGeneratorKeyText;
  // The characters 0, O and l are not in the alphabet of key texts. With two bad ones the later is
  // reported, as position 51 counted from 1, so the text is examined from its end.
  twoBad[4] = '0';
  twoBad[50] = 'l';
  std::string spaced = kGeneratorKeyText;
  spaced.insert(30, " ");
  // Leading 1s count as characters but add no bytes. "zzzz" is 58^4 - 1, which takes three bytes,
  // too few for the leading byte and checksum; "zzzzzz" is 58^6 - 1, five bytes, and gets as far
  // as the checksum.
  const std::pair<std::string, std::string> cases[] = {
      {changed, "Invalid checksum"},
      {std::string(kGeneratorKeyText).substr(0, 19), "Invalid length"},
      {"", "Invalid length"},
      // Decoded to too few bytes for the leading byte and a checksum.
      {std::string(20, '1'), "Invalid length"},
      {"11111111111111111112", "Invalid length"},
      {"1111111111111111zzzz", "Invalid length"},
      {"11111111111111zzzzzz", "Invalid checksum"},
      {std::string(5000, '2'), "Invalid length"},
      {"O" + std::string(kGeneratorKeyText), "Invalid char \"O\" at pos 1/103"},
      {twoBad, "Invalid char \"l\" at pos 51/102"},
      {spaced, "Invalid char \" \" at pos 31/103"},
      // A valid checksum over bytes that are no raw key.
      {"111111112KcFWptQ4Z93", "Error on conversion from Raw to Account key"},
  };
  for (const auto& [text, error] : cases) {
    // Starting from a valid key shows that each refusal clears it.
    TECDSA_Public key = GeneratorKey();
    std::string errors;
    EXPECT_FALSE(TAccountComp::ImportPublicKey(text, key, errors)) << text;
    EXPECT_EQ(errors, error) << text;
    EXPECT_EQ(key, CT_TECDSA_Public_Nul) << text;
  }
}

TEST(TAccountCompKeyText, AccountKeyImportSkipsBlanks) {
  // Blanks are put in the middle, in front and behind; ImportPublicKey refuses such a text, while
  // this import drops them first.
  std::string spaced = kGeneratorKeyText;
  spaced.insert(30, " ");
  spaced.insert(0, "  ");
  spaced += " ";
  TECDSA_Public key;
  std::string errors;
  EXPECT_TRUE(TAccountComp::ImportAccountKey(spaced, key, errors)) << errors;
  EXPECT_EQ(key, GeneratorKey());
  // Blanks still count towards the minimum length.
  EXPECT_FALSE(TAccountComp::ImportAccountKey("2KcFWptQ4Z93        ", key, errors));
  EXPECT_EQ(errors, "Error on conversion from Raw to Account key");
  EXPECT_FALSE(TAccountComp::ImportAccountKey("2KcFWptQ4Z93       ", key, errors));
  EXPECT_EQ(errors, "Invalid length");
}

// ---- Curves ----

TEST(TAccountCompCurves, NamesAndIds) {
  const std::pair<uint16_t, std::string> cases[] = {
      {714, "secp256k1"}, {715, "secp384r1"},    {716, "secp521r1"},
      {729, "secp283k1"}, {0, "(Unknown ID:0)"}, {1000, "(Unknown ID:1000)"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(TAccountComp::CurveName(id), name);
  // Longer than the result, so leftover entries would show. The list must be replaced, and its
  // order, with 729 before 716, is part of what is checked.
  std::vector<uint16_t> ids = {1, 2, 3, 4, 5, 6};
  TAccountComp::SupportedCurveIds(ids);
  EXPECT_EQ(ids, (std::vector<uint16_t>{714, 715, 729, 716}));
}

// ---- Checks on keys and account infos ----

TEST(TAccountCompChecks, ValidAccountKey) {
  std::string errors = "stale";
  EXPECT_TRUE(TAccountComp::IsValidAccountKey(GeneratorKey(), errors));
  EXPECT_EQ(errors, "");

  TECDSA_Public offCurve = GeneratorKey();
  // Flipping the lowest bit of y moves the point off the curve while the lengths stay right.
  offCurve.y.back() ^= 1;
  EXPECT_FALSE(TAccountComp::IsValidAccountKey(offCurve, errors));
  // A reverse search from position 0 can match only at the start, so this tests the prefix and
  // leaves open the text after "Error:".
  EXPECT_EQ(errors.rfind("Invalid AccountKey type:714 - Length x:32 y:32 Error:", 0), 0u) << errors;

  TECDSA_Public unknown = GeneratorKey();
  unknown.EC_OpenSSL_NID = 713;
  // The short y does not change the verdict: the unknown curve is reported, and the length merely
  // appears in the message.
  unknown.y.pop_back();
  EXPECT_FALSE(TAccountComp::IsValidAccountKey(unknown, errors));
  EXPECT_EQ(errors, "Invalid AccountKey type:713 (Unknown type) - Length x:32 y:31");

  EXPECT_FALSE(TAccountComp::IsValidAccountKey(CT_TECDSA_Public_Nul, errors));
  EXPECT_EQ(errors, "Invalid AccountKey type:0 (Unknown type) - Length x:0 y:0");
}

TEST(TAccountCompChecks, ValidAccountInfo) {
  std::string errors;
  EXPECT_FALSE(TAccountComp::IsValidAccountInfo(CT_AccountInfo_NUL, errors));
  EXPECT_EQ(errors, "Account state is unknown");

  EXPECT_TRUE(TAccountComp::IsValidAccountInfo(NormalInfo(GeneratorKey()), errors));
  EXPECT_EQ(errors, "");
  // The buyer's key of a sale is not tested here.
  EXPECT_TRUE(TAccountComp::IsValidAccountInfo(ForSaleInfo(GeneratorKey(), KeyOf(714, "01", "02")),
                                               errors));

  EXPECT_FALSE(TAccountComp::IsValidAccountInfo(NormalInfo(KeyOf(713, "01", "02")), errors));
  EXPECT_EQ(errors, "Invalid AccountKey type:713 (Unknown type) - Length x:1 y:1");
  EXPECT_FALSE(TAccountComp::IsValidAccountInfo(ForSaleInfo(KeyOf(713, "01", "02"), GeneratorKey()),
                                                errors));
  // In the for-sale case the message starts with a blank, unlike the same message for a normal
  // account.
  EXPECT_EQ(errors, " Invalid AccountKey type:713 (Unknown type) - Length x:1 y:1");

  TAccountInfo outside = NormalInfo(GeneratorKey());
  // A value outside the named states raises, whereas the unknown state just gives false and a
  // message.
  outside.state = static_cast<TAccountState>(7);
  try {
    TAccountComp::IsValidAccountInfo(outside, errors);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "DEVELOP ERROR 20170214-3");
  }
}

TEST(TAccountCompChecks, SameKeyAndInfo) {
  const TECDSA_Public key = KeyOf(714, "0102", "03");
  EXPECT_TRUE(TAccountComp::SameAccountKey(key, KeyOf(714, "0102", "03")));
  EXPECT_FALSE(TAccountComp::SameAccountKey(key, KeyOf(715, "0102", "03")));
  EXPECT_FALSE(TAccountComp::SameAccountKey(key, KeyOf(714, "0103", "03")));
  // The y strings 03 and 0300 differ in length; a comparison over the shorter one would call them
  // equal.
  EXPECT_FALSE(TAccountComp::SameAccountKey(key, KeyOf(714, "0102", "0300")));

  const TAccountInfo base = ForSaleInfo(key, KeyOf(715, "AA", "BB"));
  EXPECT_TRUE(TAccountComp::SameAccountInfo(base, base));
  // Six copies, each changed in one field, so a comparison that skips a field fails under that
  // field's index. A field added to the info needs a copy here.
  std::vector<TAccountInfo> changed(6, base);
  changed[0].state = TAccountState::as_Normal;
  changed[1].accountKey.x = "x";
  changed[2].locked_until_block += 1;
  changed[3].price += 1;
  changed[4].account_to_pay += 1;
  changed[5].new_publicKey = CT_TECDSA_Public_Nul;
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_FALSE(TAccountComp::SameAccountInfo(base, changed[i])) << "field " << i;
  }
}

TEST(TAccountCompChecks, SaleState) {
  const TAccountInfo normal = NormalInfo(GeneratorKey());
  // An empty new key makes the sale public: the account is for sale, but there is no valid buyer's
  // key.
  const TAccountInfo publicSale = ForSaleInfo(GeneratorKey(), CT_TECDSA_Public_Nul);
  const TAccountInfo privateSale = ForSaleInfo(GeneratorKey(), GeneratorKey());
  EXPECT_FALSE(TAccountComp::IsAccountForSale(normal));
  EXPECT_TRUE(TAccountComp::IsAccountForSale(publicSale));
  EXPECT_FALSE(TAccountComp::IsForSaleWithValidKey(normal));
  EXPECT_FALSE(TAccountComp::IsForSaleWithValidKey(publicSale));
  EXPECT_TRUE(TAccountComp::IsForSaleWithValidKey(privateSale));
}

TEST(TAccountCompChecks, SaleLockEndsAfterItsBlock) {
  TAccountInfo info = ForSaleInfo(GeneratorKey(), CT_TECDSA_Public_Nul);
  info.locked_until_block = 1000;
  // The lock block itself still counts as locked, so 1000 is locked and 1001 is the first free
  // one.
  EXPECT_TRUE(TAccountComp::IsAccountLocked(info, 999));
  EXPECT_TRUE(TAccountComp::IsAccountLocked(info, 1000));
  EXPECT_FALSE(TAccountComp::IsAccountLocked(info, 1001));
  // The lock block stays at 1000, but it has no effect once the account is not for sale.
  info.state = TAccountState::as_Normal;
  EXPECT_FALSE(TAccountComp::IsAccountLocked(info, 1000));
}

TEST(TAccountCompChecks, NewAccountLock) {
  struct Case {
    uint32_t account;
    uint32_t blocks;
    bool locked;
  };
  // An account belongs to block number / 5 and is locked for 10 blocks, or for 100 once there are
  // 200000 blocks. At 199999, account 999945 is in block 199989, and 199989 + 10 still reaches
  // 199999. At 200000, account 999500 is in block 199900, just 100 back. Counts below 10 must not
  // wrap when 10 is subtracted. At 858993560 the product is 4294967300, which cut to 32 bits would
  // be 4 and lock the last account.
  const Case cases[] = {
      {0, 0, true},
      {0, 9, true},
      {0, 10, true},
      {0, 11, false},
      {4, 11, false},
      {5, 11, true},
      {999944, 199999, false},
      {999945, 199999, true},
      {999499, 200000, false},
      {999500, 200000, true},
      {0, 200000, false},
      // (blocks - 100) x 5 passes 32 bits: no account is new any more.
      {4294967295u, 4294967295u, false},
      {4294967294u, 858993559u, false},
      {4294967295u, 858993559u, true},
      {4294967295u, 858993560u, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAccountComp::IsNewAccountLocked(c.account, c.blocks), c.locked)
        << c.account << " at " << c.blocks;
  }
}

}  // namespace

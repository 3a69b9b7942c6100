/*
 * Checks the hash, hexadecimal, printable-text and random helpers of TCrypto, the key object
 * TECPrivateKey, and the ECDSA signing and verifying built on both. Fixed tables pin exact outputs
 * and error texts, while random keys and digests test round trips and the refusal of altered
 * input. A typical key test loads or generates a key, reads its public half as curve, x and y, and
 * hands both halves to the signing and verifying calls. Raised errors are compared by message, and
 * logged ones are gathered by a TCollectingLog that must exist before the call under test.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>

#include <thread>
#include <vector>

#include "core/UCrypto.h"
#include "support/TestSupport.h"

namespace {

// libcrypto curve identifiers, passed unchanged to EC_GROUP_new_by_curve_name below. 729 is a
// curve over a binary field, the others are over prime fields, so loops over this table cover both
// kinds of arithmetic.
const uint16_t kCurves[] = {714, 715, 716, 729};

// Takes ints so that values such as 0xFF can stand in a braced list, where a signed char would
// reject them as narrowing. A zero is stored as data and does not end the string.
TRawBytes Bytes(std::initializer_list<int> values) {
  TRawBytes result;
  for (int v : values) result.push_back(static_cast<char>(v));
  return result;
}

// A libcrypto copy of a key's handle, for handing to SetPrivateKey.
TEC_KEYPtr DuplicateKey(const EC_KEY* key) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The copy has its own owner. Handing over the source's own handle instead would leave two
  // owners that both free it.
  TEC_KEYPtr copy(EC_KEY_dup(key));
#pragma GCC diagnostic pop
  if (!copy) throw std::runtime_error("EC_KEY_dup failed");
  return copy;
}

// Replaces any key the object held and returns the same object, so that calls can be chained, as
// in NewKey(key, nid).GetPublicKey().
TECPrivateKey& NewKey(TECPrivateKey& key, uint16_t nid) {
  key.GenerateRandomPrivateKey(nid);
  return key;
}

}  // namespace

// ---- Hashes ---------------------------------------------------------------------------------

TEST(TCryptoHash, KnownAnswers) {
  struct TCase {
    std::string input;
    std::string sha256;
    std::string doubleSha256;
    std::string ripemd160;
  };
  // The last message has 56 bytes. With the 0x80 marker and the 8-byte length that makes 65, one
  // more than a 64-byte block, so the padding has to run into a second block.
  const TCase cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
       "5DF6E0E2761359D30A8275058E299FCC0381534545F55CF43E41983F5D4C9456",
       "9C1185A5C5E9FC54612808977EE8F548B2258D31"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
       "4F8B42C22DD3729B519BA6F68D2DA7CC5B2D606D05DAED5AD5128CC03E6C6358",
       "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1",
       "0CFFE17F68954DAC3A84FB1458BD5EC99209449749B2B308B7CB55812F9563AF",
       "12A053384A9C0C88E405A06C27DCF49ADA62EB2B"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto length = static_cast<uint32_t>(c.input.size());
    // The string and the pointer-with-length forms are checked against the same constant, so a
    // difference between entry points shows up as well as a wrong digest.
    EXPECT_EQ(HexOf(TCrypto::Sha256(c.input)), c.sha256);
    EXPECT_EQ(HexOf(TCrypto::Sha256(c.input.data(), length)), c.sha256);
    EXPECT_EQ(HexOf(TCrypto::Sha256Buffer(c.input.data(), length)), c.sha256);
    EXPECT_EQ(HexOf(TCrypto::DoubleSha256(c.input.data(), length)), c.doubleSha256);
    EXPECT_EQ(HexOf(TCrypto::DoubleSha256(c.input)), c.doubleSha256);
    EXPECT_EQ(HexOf(TCrypto::RipeMD160(c.input)), c.ripemd160);
    EXPECT_EQ(HexOf(TCrypto::RipeMD160Buffer(c.input.data(), length)), c.ripemd160);
    EXPECT_EQ(TCrypto::RipeMD160Hexa(c.input), c.ripemd160);
  }
}

// The second pass must run over the 32 raw digest bytes, not over their hexadecimal text, and a
// null pointer with length 0 must count as the empty message.
TEST(TCryptoHash, DoubleSha256OfNothingHashesTheFirst32ByteDigest) {
  const TRawBytes first = TCrypto::Sha256(TRawBytes());
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(HexOf(TCrypto::DoubleSha256(nullptr, 0)), HexOf(TCrypto::Sha256(first)));
}

// If the input were treated as a C string, it would end at the zero and hash like "a", and the
// first check would fail.
TEST(TCryptoHash, HashesBytesPastAZeroByte) {
  const TRawBytes withZero = Bytes({'a', 0, 'b'});
  EXPECT_NE(HexOf(TCrypto::Sha256(withZero)), HexOf(TCrypto::Sha256(TRawBytes("a"))));
  EXPECT_EQ(HexOf(TCrypto::Sha256(withZero)), HexOf(TCrypto::Sha256Buffer(withZero.data(), 3)));
}

// ---- Hexadecimal texts ----------------------------------------------------------------------

TEST(TCryptoHexa, ToHexaString) {
  EXPECT_EQ(TCrypto::ToHexaString(""), "");
  // 171 is 0xAB. The zero byte must still give two digits, or the text could not be split back
  // into bytes.
  EXPECT_EQ(TCrypto::ToHexaString(Bytes({0, 171})), "00AB");
  EXPECT_EQ(TCrypto::ToHexaString(Bytes({0x12, 0xFF, 0x0A})), "12FF0A");
}

TEST(TCryptoHexa, HexaToRawTable) {
  // An empty result alone does not tell the cases apart: empty and odd-length texts give it
  // silently, while a bad digit in an even-length text also logs one error.
  struct TCase {
    std::string text;
    std::string expectedHex;
    std::string expectedLog;  // "" when nothing may be logged
  };
  // In the log text the first number counts the bytes decoded before the bad pair and the second
  // the bytes the text should give. "ABzz" decodes AB and stops at zz, hence 1<>2.
  const TCase cases[] = {
      {"", "", ""},
      {"a", "", ""},
      {"abc", "", ""},
      {"ab", "AB", ""},
      {"AB", "AB", ""},
      {"00ff7F", "00FF7F", ""},
      {"0g", "", "Invalid HEXADECIMAL string result 0<>1: 0g"},
      {"G0", "", "Invalid HEXADECIMAL string result 0<>1: G0"},
      {"ABzz", "", "Invalid HEXADECIMAL string result 1<>2: ABzz"},
      {"AB0 ", "", "Invalid HEXADECIMAL string result 1<>2: AB0 "},
      {"-1", "", "Invalid HEXADECIMAL string result 0<>1: -1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    // Built anew for each case, so that lines logged by an earlier case are not counted again.
    TCollectingLog log;
    EXPECT_EQ(HexOf(TCrypto::HexaToRaw(c.text)), c.expectedHex);
    const auto entries = log.Entries();
    if (c.expectedLog.empty()) {
      EXPECT_TRUE(entries.empty());
    } else {
      // An assertion rather than an expectation, because the next lines read entries[0].
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].type, TLogType::lterror);
      EXPECT_EQ(entries[0].sender, "TCrypto");
      EXPECT_EQ(entries[0].text, c.expectedLog);
    }
  }
}

TEST(TCryptoHexa, RoundTripOfEveryByte) {
  TRawBytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string text = TCrypto::ToHexaString(all);
  EXPECT_EQ(text.size(), 512u);
  EXPECT_EQ(HexOf(TCrypto::HexaToRaw(text)), HexOf(all));
  std::string lower = text;
  // std::tolower is defined only for unsigned char values and EOF, hence the cast before the call.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(HexOf(TCrypto::HexaToRaw(lower)), HexOf(all));
}

// Pins both ends of the accepted range: 32 and 254 pass, 31 and 255 fail. As a signed char 254 is
// -2, so a signed comparison with 32 would wrongly refuse it. One bad byte is enough to refuse a
// text.
TEST(TCrypto, AllBytesPrintable) {
  struct TCase {
    TRawBytes raw;
    bool expected;
  };
  const TCase cases[] = {
      {"", true},
      {"   ", true},
      {"Hello, world!~", true},
      {Bytes({32, 254}), true},
      {Bytes({'a', 255}), false},
      {Bytes({'a', 10, 'b'}), false},
      {Bytes({31}), false},
      {Bytes({0}), false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TCrypto::AllBytesPrintable(c.raw), c.expected) << HexOf(c.raw);
  }
}

// Two equal draws of 32 bytes have a chance of 1 in 2^256, so the inequality does not make the
// test unstable.
TEST(TCrypto, RandomBytes) {
  EXPECT_EQ(TCrypto::RandomBytes(0), "");
  const TRawBytes a = TCrypto::RandomBytes(32);
  const TRawBytes b = TCrypto::RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(HexOf(a), HexOf(b));
}

TEST(TCrypto, InitCryptoSelfTestPasses) {
  // Initialization goes through the free function and then the static method, so a second run must
  // leave the library available and the error text empty.
  InitCrypto();
  TCrypto::InitCrypto();
  EXPECT_TRUE(TCrypto::CryptoAvailable());
  EXPECT_EQ(TCrypto::CryptoInitError(), "");
}

// ---- Keys -----------------------------------------------------------------------------------

TEST(TECPrivateKey, NewObjectHasNoKeyAndDefaultCurve) {
  // A curve identifier does not prove that a key is present: an empty object already reports 714.
  // Its getters give null or a default value, while operations that need the private number raise.
  TECPrivateKey key;
  EXPECT_FALSE(key.HasKey());
  EXPECT_EQ(key.EC_OpenSSL_NID(), 714);
  EXPECT_EQ(key.GetPublicKeyPoint(), nullptr);
  EXPECT_EQ(key.GetPublicKey(), TECDSA_Public());
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { key.ExportToRaw(); }), "No private key");
  EXPECT_EQ(
      ExceptionMessageOf<ECryptoException>([&] { TCrypto::ECDSASign(key, TRawBytes(32, 'a')); }),
      "Error signing");
  EXPECT_EQ(
      ExceptionMessageOf<ECryptoException>([&] { TCrypto::PrivateKeyAsHexa(key.PrivateKey()); }),
      "No private key");
}

// A public key is the private number times the curve's generator, so the number 1 must give the
// generator itself. This checks the result against published constants, not against the library's
// own output.
TEST(TECPrivateKey, KeyOneGivesTheGenerator) {
  TECPrivateKey key;
  key.LoadFromHexa(714, "01");
  const TECDSA_Public pub = key.GetPublicKey();
  EXPECT_EQ(pub.EC_OpenSSL_NID, 714);
  EXPECT_EQ(HexOf(pub.x), "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
  EXPECT_EQ(HexOf(pub.y), "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
  EXPECT_EQ(TCrypto::PrivateKeyAsHexa(key.PrivateKey()), "01");
  // CA02 is 714 (0x02CA) with the low byte first, 0100 is the length 1 in the same order, and 01
  // is the number.
  EXPECT_EQ(HexOf(key.ExportToRaw()), "CA02010001");

  for (uint16_t nid : kCurves) {
    SCOPED_TRACE(nid);
    TECPrivateKey one;
    // A single digit is accepted here because the text is read as a number, whereas HexaToRaw
    // gives nothing for an odd length.
    one.LoadFromHexa(nid, "1");
    std::unique_ptr<EC_GROUP, TOpenSSLDeleter> group(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(group);
    // EC_POINT_cmp gives 0 for equal points, 1 for different ones and -1 on error, so comparing
    // with 0 also catches errors. The generator pointer belongs to the group and must not be
    // freed.
    EXPECT_EQ(EC_POINT_cmp(group.get(), one.GetPublicKeyPoint(),
                           EC_GROUP_get0_generator(group.get()), nullptr),
              0);
  }
}

// Reading stops at the X and drops the rest without an error. The number 0xABC comes back as
// "0ABC" because the output has two digits for each byte.
TEST(TECPrivateKey, LoadFromHexaReadsTheLeadingHexadecimalRun) {
  TECPrivateKey key;
  key.LoadFromHexa(715, "0abcXYZ");
  EXPECT_EQ(key.EC_OpenSSL_NID(), 715);
  EXPECT_EQ(TCrypto::PrivateKeyAsHexa(key.PrivateKey()), "0ABC");
}

TEST(TECPrivateKey, LoadFromHexaErrors) {
  TECPrivateKey key;
  // Loads a usable key first, so that the checks below can tell which failures keep it and which
  // drop it.
  key.LoadFromHexa(714, "1234");
  const TECDSA_Public before = key.GetPublicKey();
  // Not hexadecimal: the object keeps its key and curve.
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { key.LoadFromHexa(715, ""); }),
            "Invalid Hexadecimal value:");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { key.LoadFromHexa(715, "xyz"); }),
            "Invalid Hexadecimal value:xyz");
  EXPECT_EQ(key.EC_OpenSSL_NID(), 714);
  EXPECT_EQ(key.GetPublicKey(), before);
  // Numbers that make no key: zero, negative, the group order and above.
  const std::string outOfRange[] = {
      "0", "-5", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
      "010000000000000000000000000000000000000000000000000000000000000000"};
  // A private number must lie between 1 and the order minus 1. These texts do parse as
  // hexadecimal, so they fail with a different message from "xyz".
  for (const std::string& text : outOfRange) {
    EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { key.LoadFromHexa(714, text); }),
              "Invalid num to set as private key")
        << text;
  }
  // Unlike a text that is not hexadecimal, a number out of range costs the object its old key, so
  // a caller that catches the exception cannot go on using it.
  EXPECT_FALSE(key.HasKey());
  // Just inside the order.
  key.LoadFromHexa(714, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140");
  EXPECT_EQ(TCrypto::ECDSAVerify(key.GetPublicKey(), TRawBytes(32, 'a'),
                                 TCrypto::ECDSASign(key, TRawBytes(32, 'a'))),
            true);
  // A curve libcrypto does not know.
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { key.LoadFromHexa(1, "1234"); }),
            "Invalid num to set as private key");
  EXPECT_FALSE(key.HasKey());
}

TEST(TECPrivateKey, GenerateOnUnknownCurveFails) {
  TECPrivateKey key;
  // Gives the object a key, so that HasKey being false afterwards shows that the failed call
  // removed it.
  key.GenerateRandomPrivateKey(714);
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { key.GenerateRandomPrivateKey(1); }),
            "Error generating new Random Private Key");
  EXPECT_FALSE(key.HasKey());
  // The identifier changes even though generation failed: it names the curve last asked for, not
  // one with a key behind it.
  EXPECT_EQ(key.EC_OpenSSL_NID(), 1);
}

TEST(TECPrivateKey, RawRoundTripOnEveryCurve) {
  for (uint16_t nid : kCurves) {
    SCOPED_TRACE(nid);
    TECPrivateKey key;
    key.GenerateRandomPrivateKey(nid);
    const TRawBytes raw = key.ExportToRaw();
    const std::string privateHex = TCrypto::PrivateKeyAsHexa(key.PrivateKey());
    // The expected size is derived from the number itself, because leading zero bytes are dropped
    // and a random key may be shorter than its curve's order.
    const TRawBytes privateBytes = TCrypto::HexaToRaw(privateHex);
    // u16 curve, u16 length, minimal big-endian number.
    ASSERT_EQ(raw.size(), 4 + privateBytes.size());
    // For 714, 714 & 0xFF is 0xCA and 714 >> 8 is 2, giving CA 02. The header has the low byte
    // first, the number after it the high byte first.
    EXPECT_EQ(HexOf(raw.substr(0, 2)), HexOf(Bytes({nid & 0xFF, nid >> 8})));
    EXPECT_EQ(HexOf(raw.substr(4)), HexOf(privateBytes));
    EXPECT_NE(static_cast<uint8_t>(raw[4]), 0);

    // The length in the header decides where the number ends, so the appended text must change
    // neither the key nor the later export.
    const auto imported = TECPrivateKey::ImportFromRaw(raw + "trailing bytes");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->EC_OpenSSL_NID(), nid);
    EXPECT_EQ(TCrypto::PrivateKeyAsHexa(imported->PrivateKey()), privateHex);
    // The raw form holds only the private number, so the import has to compute the public point
    // again.
    EXPECT_EQ(imported->GetPublicKey(), key.GetPublicKey());
    EXPECT_EQ(HexOf(imported->ExportToRaw()), HexOf(raw));
  }
}

TEST(TECPrivateKey, ImportFromRawOfShortFormsGivesNone) {
  // Curve 714, length 2, number 0x01FF. The short forms cut this text at several places; the last
  // one announces two bytes but holds one. They give null and do not raise.
  const TRawBytes valid = BytesOfHex("CA02020001FF");
  ASSERT_TRUE(TECPrivateKey::ImportFromRaw(valid));
  EXPECT_EQ(TCrypto::PrivateKeyAsHexa(TECPrivateKey::ImportFromRaw(valid)->PrivateKey()), "01FF");
  const TRawBytes shortForms[] = {"", Bytes({0xCA}), BytesOfHex("CA02"), BytesOfHex("CA0202"),
                                  BytesOfHex("CA02020001")};
  for (const TRawBytes& raw : shortForms) {
    EXPECT_EQ(TECPrivateKey::ImportFromRaw(raw), nullptr) << HexOf(raw);
  }
}

// Here the lengths agree with the bytes but the content makes no key: the first names curve 1, the
// second has a number of length 0. Callers must therefore expect an exception as well as null.
TEST(TECPrivateKey, ImportFromRawOfUnusableKeysRaises) {
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>(
                [] { TECPrivateKey::ImportFromRaw(BytesOfHex("0100010001")); }),
            "Invalid num to set as private key");
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>(
                [] { TECPrivateKey::ImportFromRaw(BytesOfHex("CA020000")); }),
            "Invalid num to set as private key");
}

TEST(TECPrivateKey, IsValidPublicKey) {
  TECPrivateKey key;
  for (uint16_t nid : kCurves) {
    SCOPED_TRACE(nid);
    const TECDSA_Public pub = NewKey(key, nid).GetPublicKey();
    EXPECT_TRUE(TECPrivateKey::IsValidPublicKey(pub));
    TECDSA_Public moved = pub;
    // For one x at most two y values lie on a curve, so flipping the lowest bit of y leaves the
    // curve except with negligible chance.
    moved.y.back() = static_cast<char>(moved.y.back() ^ 1);
    EXPECT_FALSE(TECPrivateKey::IsValidPublicKey(moved));
    // Only the curve changes, so the coordinates must be tested against the curve that is named:
    // 714 is retried as 715, the others as 714.
    TECDSA_Public otherCurve = pub;
    otherCurve.EC_OpenSSL_NID = nid == 714 ? 715 : 714;
    EXPECT_FALSE(TECPrivateKey::IsValidPublicKey(otherCurve));
  }
  EXPECT_FALSE(TECPrivateKey::IsValidPublicKey(TECDSA_Public()));
  TECDSA_Public unknown = NewKey(key, 714).GetPublicKey();
  unknown.EC_OpenSSL_NID = 1;
  EXPECT_FALSE(TECPrivateKey::IsValidPublicKey(unknown));
  // A point of a curve that libcrypto knows but the system does not use (415, prime256v1).
  const TECDSA_Public unsupported = NewKey(key, 415).GetPublicKey();
  // Generation accepts 415 and the point lies on its curve, so the refusal depends on the curve
  // alone.
  EXPECT_FALSE(TECPrivateKey::IsValidPublicKey(unsupported));
}

TEST(TECPrivateKey, SetPrivateKeyTakesOwnershipAndKeepsTheCurveIdentifier) {
  TECPrivateKey source;
  source.LoadFromHexa(714, "05");
  TECPrivateKey target;
  target.LoadFromHexa(715, "09");
  // Only the handle is replaced, so the object reports 715 while its key is on 714. Signing
  // follows the handle, as the check with the source's public key shows.
  target.SetPrivateKey(DuplicateKey(source.PrivateKey()));
  EXPECT_EQ(target.EC_OpenSSL_NID(), 715);
  EXPECT_EQ(TCrypto::PrivateKeyAsHexa(target.PrivateKey()), "05");
  const TRawBytes digest = TCrypto::RandomBytes(32);
  EXPECT_TRUE(
      TCrypto::ECDSAVerify(source.GetPublicKey(), digest, TCrypto::ECDSASign(target, digest)));
}

// ---- Signatures -----------------------------------------------------------------------------

TEST(TCryptoECDSA, SignAndVerifyOnEveryCurve) {
  for (uint16_t nid : kCurves) {
    SCOPED_TRACE(nid);
    TECPrivateKey key;
    key.GenerateRandomPrivateKey(nid);
    const TECDSA_Public pub = key.GetPublicKey();
    const TRawBytes digest = TCrypto::Sha256(TRawBytes("a message"));
    const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
    // Only a non-empty r is expected, because ECDSA uses a fresh nonce and two signatures of one
    // digest normally differ.
    EXPECT_EQ(HexOf(TCrypto::ECDSASign(key.PrivateKey(), digest).r).empty(), false);
    EXPECT_TRUE(TCrypto::ECDSAVerify(pub, digest, sig));
    EXPECT_TRUE(TCrypto::ECDSAVerifyPoint(nid, key.GetPublicKeyPoint(), digest, sig));

    // From here one thing is changed at a time: the digest, one bit of s, then the key.
    const TRawBytes otherDigest = TCrypto::Sha256(TRawBytes("another message"));
    EXPECT_FALSE(TCrypto::ECDSAVerify(pub, otherDigest, sig));
    TECDSA_SIG tampered = sig;
    tampered.s.back() = static_cast<char>(tampered.s.back() ^ 1);
    EXPECT_FALSE(TCrypto::ECDSAVerify(pub, digest, tampered));
    TECPrivateKey other;
    other.GenerateRandomPrivateKey(nid);
    EXPECT_FALSE(TCrypto::ECDSAVerify(other.GetPublicKey(), digest, sig));
  }
}

TEST(TCryptoECDSA, HalvesAndCoordinatesAreMinimalBigEndian) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  // About one half in 256 starts with a zero byte, so 128 halves meet one in roughly four runs of
  // ten. Such a half is shorter than 32 bytes, and readers must not expect a fixed length.
  for (int i = 0; i < 64; ++i) {
    const TECDSA_SIG sig = TCrypto::ECDSASign(key, TCrypto::RandomBytes(32));
    ASSERT_FALSE(sig.r.empty());
    ASSERT_FALSE(sig.s.empty());
    EXPECT_LE(sig.r.size(), 32u);
    EXPECT_LE(sig.s.size(), 32u);
    EXPECT_NE(static_cast<uint8_t>(sig.r[0]), 0) << HexOf(sig.r);
    EXPECT_NE(static_cast<uint8_t>(sig.s[0]), 0) << HexOf(sig.s);
  }
}

TEST(TCryptoECDSA, PublicXOf31BytesSignsAndVerifies) {
  TECPrivateKey key;
  TECDSA_Public pub;
  // About one key in 256 has an x with a leading zero byte, so the chance that 20000 tries find
  // none is near 10^-34.
  for (int tries = 0; tries < 20000; ++tries) {
    key.GenerateRandomPrivateKey(714);
    pub = key.GetPublicKey();
    if (pub.x.size() < 32) break;
  }
  ASSERT_EQ(pub.x.size(), 31u) << "no key with a leading zero x byte found";
  EXPECT_TRUE(TECPrivateKey::IsValidPublicKey(pub));
  const TRawBytes digest = TCrypto::RandomBytes(32);
  const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
  EXPECT_TRUE(TCrypto::ECDSAVerify(pub, digest, sig));
  // The short x survives the raw round trip unchanged.
  EXPECT_EQ(HexOf(TECPrivateKey::ImportFromRaw(key.ExportToRaw())->GetPublicKey().x), HexOf(pub.x));
}

TEST(TCryptoECDSA, Secp256k1SignsOnlyTheFirst32BytesOfALongBuffer) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TRawBytes buffer = TCrypto::RandomBytes(200);
  const TECDSA_SIG sig = TCrypto::ECDSASign(key, buffer);
  // Shares only bytes 0 to 31 with the signed buffer, so a valid result shows that the other 168
  // bytes do not count. Data longer than 32 bytes must be hashed before signing if all of it is to
  // be covered.
  const TRawBytes samePrefix = buffer.substr(0, 32) + TCrypto::RandomBytes(168);
  EXPECT_TRUE(TCrypto::ECDSAVerify(key.GetPublicKey(), samePrefix, sig));
  EXPECT_TRUE(TCrypto::ECDSAVerify(key.GetPublicKey(), buffer.substr(0, 32), sig));
  EXPECT_FALSE(TCrypto::ECDSAVerify(key.GetPublicKey(), buffer.substr(0, 31), sig));
}

// libcrypto keeps the leftmost bits of the digest, as many as the group order has; the bytes
// must reach it uncut. A flipped bit just inside that limit breaks the signature, one just
// outside does not.
TEST(TCryptoECDSA, DigestIsTruncatedAtTheOrderBitLengthOnEveryCurve) {
  for (uint16_t nid : kCurves) {
    SCOPED_TRACE(nid);
    std::unique_ptr<EC_GROUP, TOpenSSLDeleter> group(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(group);
    // The order's length can differ from the field's and need not be a multiple of 8: curve 716
    // has 521 bits, so its cut falls inside a byte.
    const int bits = EC_GROUP_order_bits(group.get());
    TECPrivateKey key;
    key.GenerateRandomPrivateKey(nid);
    // Leaves bytes beyond the cut to flip. For 521 bits this gives 65 + 4 = 69 bytes, so bit 521
    // exists.
    const TRawBytes digest = TCrypto::RandomBytes(static_cast<size_t>(bits / 8 + 4));
    const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
    // Counts bits from the highest bit of byte 0: bit 521 is in byte 65 with mask 0x80 >> 1 =
    // 0x40. It works on a copy, so the signed digest stays as it was.
    auto flipped = [&digest](int bit) {
      TRawBytes copy = digest;
      copy[static_cast<size_t>(bit / 8)] ^= static_cast<char>(0x80 >> (bit % 8));
      return copy;
    };
    EXPECT_FALSE(TCrypto::ECDSAVerify(key.GetPublicKey(), flipped(bits - 1), sig));
    EXPECT_TRUE(TCrypto::ECDSAVerify(key.GetPublicKey(), flipped(bits), sig));
  }
}

TEST(TCryptoECDSA, BadHalvesVerifyFalseWithoutException) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TRawBytes digest = TCrypto::RandomBytes(32);
  const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
  const TECDSA_SIG bad[] = {
      {"", sig.s}, {sig.r, ""}, {"", ""}, {TRawBytes(33, '\xFF'), sig.s},  // above the group order
  };
  for (const TECDSA_SIG& s : bad) {
    // Starts as true, so a call that throws and assigns nothing fails the check below too.
    bool result = true;
    EXPECT_NO_THROW(result = TCrypto::ECDSAVerify(key.GetPublicKey(), digest, s));
    EXPECT_FALSE(result) << HexOf(s.r) << "/" << HexOf(s.s);
  }
}

TEST(TCryptoECDSA, PointOffTheCurveOrUnknownCurveVerifiesFalse) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TRawBytes digest = TCrypto::RandomBytes(32);
  const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
  TECDSA_Public offCurve = key.GetPublicKey();
  offCurve.y.back() = static_cast<char>(offCurve.y.back() ^ 1);
  // With plain coordinates an unusable key is an ordinary false, while ECDSAVerifyPoint raises for
  // a bad curve or point.
  EXPECT_FALSE(TCrypto::ECDSAVerify(offCurve, digest, sig));
  TECDSA_Public unknown = key.GetPublicKey();
  unknown.EC_OpenSSL_NID = 1;
  EXPECT_FALSE(TCrypto::ECDSAVerify(unknown, digest, sig));
  EXPECT_FALSE(TCrypto::ECDSAVerify(TECDSA_Public(), digest, sig));
}

TEST(TCryptoECDSA, VerifyPointOnWrongOrUnknownCurveRaises) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TRawBytes digest = TCrypto::RandomBytes(32);
  const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>(
                [&] { TCrypto::ECDSAVerifyPoint(1, key.GetPublicKeyPoint(), digest, sig); }),
            "Error on Verify");
  // Null is what GetPublicKeyPoint gives for an object without a key, so passing that result
  // straight on ends in this exception.
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>(
                [&] { TCrypto::ECDSAVerifyPoint(714, nullptr, digest, sig); }),
            "Error on Verify");
  TECPrivateKey other;
  other.GenerateRandomPrivateKey(715);
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>(
                [&] { TCrypto::ECDSAVerifyPoint(714, other.GetPublicKeyPoint(), digest, sig); }),
            "Error on Verify");
}

TEST(TCryptoECDSA, OneKeySignsAndVerifiesFromManyThreads) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TECDSA_Public pub = key.GetPublicKey();
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so no lock is needed.
  // With vector<bool> the elements would share storage and the writes would race.
  std::vector<int> verified(4, 0);
  for (size_t t = 0; t < verified.size(); ++t) {
    // The index is captured by value because the loop changes it while the thread runs. The
    // objects captured by reference live until after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const TRawBytes digest = TCrypto::RandomBytes(32);
        if (TCrypto::ECDSAVerify(pub, digest, TCrypto::ECDSASign(key, digest))) ++verified[t];
      }
    });
  }
  // Joining must come before the counters are read, and before the vector goes away, since
  // destroying a joinable std::thread ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(verified, std::vector<int>(4, 25));
}

/*
 * Checks ECIES envelopes from both sides: what encryption writes and what decryption accepts or
 * refuses. An envelope is a 6-byte header, a compressed ephemeral point, a 16-byte tag and a body
 * of whole 16-byte blocks; the header holds the point and tag lengths as bytes, then the plain and
 * body lengths as 16-bit words, low byte first. Round trips and limits come first, then a fixture
 * damages one stored envelope and compares the logged refusals. A separate opener recomputes the
 * result with libcrypto primitives, which confirms the format itself and not merely that the two
 * sides agree.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "support/TestSupport.h"

namespace {

std::unique_ptr<TECPrivateKey> NewKey(uint16_t curve) {
  auto key = std::make_unique<TECPrivateKey>();
  key->GenerateRandomPrivateKey(curve);
  return key;
}

// Byte i is (i * 31 + 7) mod 256, so 7, 38, 69 and so on. As 31 is odd, the pattern repeats only
// after 256 bytes, which makes shifted data visible. A shorter message is a prefix of a longer
// one, and the test that cuts the plain length relies on it.
TRawBytes Message(size_t length) {
  TRawBytes message(length, '\0');
  for (size_t i = 0; i < length; ++i) message[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return message;
}

// Low byte first: 28 00 reads as 40. The caller must make sure that offset + 1 is inside the
// bytes.
uint16_t U16At(const TRawBytes& bytes, size_t offset) {
  return static_cast<uint16_t>(RawData(bytes)[offset] | (RawData(bytes)[offset + 1] << 8));
}

// A compressed point is one form byte plus x at the full field size: 256 bits give 1 + 32 = 33,
// and 521 bits give 1 + 66 = 67.
struct TCurve {
  uint16_t nid;
  size_t compressedPointLength;
};
// 729 is libcrypto's sect283k1, a binary curve: 36-byte coordinates.
const TCurve kCurves[] = {{714, 33}, {715, 49}, {716, 67}, {729, 37}};

TEST(EciesTest, RoundTripOnEveryCurve) {
  for (const TCurve& curve : kCurves) {
    const auto key = NewKey(curve.nid);
    // The body length is the plain length rounded up to a multiple of 16. A message of 16 stays at
    // 16: no extra block is added as PKCS#7 padding would.
    struct TCase {
      size_t plainLength;
      size_t bodyLength;
    };
    for (const TCase& c : {TCase{0, 0}, TCase{1, 16}, TCase{16, 16}, TCase{17, 32}, TCase{255, 256},
                           TCase{32000, 32000}}) {
      SCOPED_TRACE("curve " + std::to_string(curve.nid) + " length " +
                   std::to_string(c.plainLength));
      const TRawBytes message = Message(c.plainLength);
      const TRawBytes envelope = EciesEncrypt(key->GetPublicKey(), message);
      // For 714 and 17 plain bytes this is 6 + 33 + 16 + 32 = 87. It is an assertion because the
      // next checks index into the envelope.
      ASSERT_EQ(6 + curve.compressedPointLength + 16 + c.bodyLength, envelope.size());
      EXPECT_EQ(curve.compressedPointLength, RawData(envelope)[0]);
      EXPECT_EQ(16, RawData(envelope)[1]);
      EXPECT_EQ(c.plainLength, U16At(envelope, 2));
      EXPECT_EQ(c.bodyLength, U16At(envelope, 4));
      const uint8_t pointForm = RawData(envelope)[6];
      EXPECT_TRUE(pointForm == 2 || pointForm == 3) << "form byte " << int(pointForm);

      // Old content shows that decryption replaces the output, which matters most for the empty
      // message.
      TRawBytes decrypted = "previous";
      EXPECT_TRUE(EciesDecrypt(*key, true, envelope, decrypted));
      EXPECT_EQ(HexOf(message), HexOf(decrypted));
    }
  }
}

TEST(EciesTest, EmptyMessageGivesA55ByteEnvelopeOnSecp256k1) {
  const auto key = NewKey(714);
  const TRawBytes envelope = EciesEncrypt(key->GetPublicKey(), "");
  // 21 is the point length 33 and 10 the tag length 16, followed by two zero lengths. The total is
  // 6 + 33 + 16 = 55, so an empty message has no body but still carries a tag.
  EXPECT_EQ(
      "21100000"
      "0000",
      HexOf(envelope.substr(0, 6)));
  EXPECT_EQ(55u, envelope.size());
  TRawBytes decrypted = "x";
  EXPECT_TRUE(EciesDecrypt(key->EC_OpenSSL_NID(), key->PrivateKey(), false, envelope, decrypted));
  EXPECT_EQ("", decrypted);
}

TEST(EciesTest, TwoEncryptionsDifferAndBothDecrypt) {
  const auto key = NewKey(714);
  const TRawBytes first = EciesEncrypt(key->GetPublicKey(), "same message");
  const TRawBytes second = EciesEncrypt(key->GetPublicKey(), "same message");
  // Bytes 6 to 38 are the ephemeral point. It must be new for each call: the IV is fixed, so a
  // repeated key would turn equal messages into equal bodies.
  EXPECT_NE(HexOf(first.substr(6, 33)), HexOf(second.substr(6, 33)));
  EXPECT_NE(HexOf(first), HexOf(second));
  TRawBytes message;
  EXPECT_TRUE(EciesDecrypt(*key, false, second, message));
  EXPECT_EQ("same message", message);
}

TEST(EciesTest, MessageLengthLimit) {
  TCollectingLog log;
  const auto key = NewKey(714);
  EXPECT_EQ(6u + 33 + 16 + 32000, EciesEncrypt(key->GetPublicKey(), Message(32000)).size());
  EXPECT_TRUE(log.Entries(TLogType::lterror).empty());

  // One byte over the limit gives an empty result and a log line, not an exception. Callers can
  // test for empty, because a real envelope has at least a header, a point and a tag.
  EXPECT_EQ("", HexOf(EciesEncrypt(key->GetPublicKey(), Message(32001))));
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("ECIES", errors[0].sender);
  EXPECT_EQ("Max bytes to encrypt: 32001>32000", errors[0].text);
}

// Makes every random draw of libcrypto fail while it lives (the old method interface is the
// only way to make libcrypto fail on good input).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class TFailingRandom {
 public:
  // The random method is global to the process, so this reaches all code that draws from it.
  // libcrypto keeps the pointer, so method_ must stay in place while it is set.
  TFailingRandom() { RAND_set_rand_method(&method_); }
  // Null brings back libcrypto's default method, before method_ is destroyed.
  ~TFailingRandom() { RAND_set_rand_method(nullptr); }
  // A copy would restore the default method when it is destroyed, while the original still counts
  // on failure.
  TFailingRandom(const TFailingRandom&) = delete;
  TFailingRandom& operator=(const TFailingRandom&) = delete;

 private:
  static int Fail(unsigned char*, int) { return 0; }
  static int Unready() { return 0; }
  // The members are seed, bytes, cleanup, add, pseudorand and status, in that order. Both ways to
  // draw bytes fail and status reports an unseeded generator; libcrypto skips the null hooks.
  RAND_METHOD method_{nullptr, Fail, nullptr, nullptr, Fail, Unready};
};
#pragma GCC diagnostic pop

TEST(EciesTest, FailedEphemeralKeyRaisesAfterOneLineWithoutErrorText) {
  // The recipient's key has to be made first, because generating it needs working random numbers.
  const auto key = NewKey(714);
  TCollectingLog log;
  {
    // The inner block ends this object's life before the encryption further down, which needs the
    // generator again.
    TFailingRandom failing;
    EXPECT_THROW(EciesEncrypt(key->GetPublicKey(), "message"), ECryptoException);
  }
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("ECIES", errors[0].sender);
  EXPECT_EQ("An error occurred while trying to generate the ephemeral key", errors[0].text);
  // The generator works again afterwards.
  TRawBytes message;
  EXPECT_TRUE(EciesDecrypt(*key, false, EciesEncrypt(key->GetPublicKey(), "message"), message));
  EXPECT_EQ("message", message);
}

TEST(EciesTest, BadRecipientKeysAreRefusedWithALogLine) {
  const auto key = NewKey(714);
  TECDSA_Public offCurve = key->GetPublicKey();
  offCurve.y.back() = static_cast<char>(offCurve.y.back() ^ 1);
  TECDSA_Public otherCurve = key->GetPublicKey();
  otherCurve.EC_OpenSSL_NID = 715;
  // Only the start of the line is compared, which leaves the text after "{error = " open. The
  // empty key already fails at building the group, while the other two get past that and fail at
  // the point.
  struct TCase {
    const char* what;
    TECDSA_Public key;
    const char* logStart;
  };
  const TCase cases[] = {
      {"empty key", CT_TECDSA_Public_Nul,
       "An error occurred while trying to generate curve group {error = "},
      {"point off the curve", offCurve,
       "An error occurred while trying to convert public key to public point {error = "},
      {"point of another curve", otherCurve,
       "An error occurred while trying to convert public key to public point {error = "},
  };
  for (const TCase& c : cases) {
    TCollectingLog log;
    EXPECT_EQ("", HexOf(EciesEncrypt(c.key, "message"))) << c.what;
    const auto errors = log.Entries(TLogType::lterror);
    ASSERT_EQ(1u, errors.size()) << c.what;
    EXPECT_EQ(c.logStart, errors[0].text.substr(0, std::string(c.logStart).size())) << c.what;
  }
}

// One envelope, damaged in each way a peer or a file might damage it.
class EciesTamperTest : public ::testing::Test {
 protected:
  // 40 plain bytes fill up to 48, so plain and body length differ and can be damaged separately.
  // The header takes bytes 0 to 5, the point 6 to 38, the tag 39 to 54 and the body 55 to 102.
  void SetUp() override {
    key_ = NewKey(714);
    envelope_ = EciesEncrypt(key_->GetPublicKey(), Message(40));  // b = 48
    ASSERT_EQ(6u + 33 + 16 + 48, envelope_.size());
  }
  // With the mask old ^ new a field takes a chosen value: Flipped(1, 16 ^ 15) turns the tag length
  // 16 into 15. Like WithU16, it leaves envelope_ itself unchanged.
  TRawBytes Flipped(size_t offset, uint8_t mask) const {
    TRawBytes copy = envelope_;
    copy[offset] = static_cast<char>(copy[offset] ^ mask);
    return copy;
  }
  TRawBytes WithU16(size_t offset, uint16_t value) const {
    TRawBytes copy = envelope_;
    copy[offset] = static_cast<char>(value & 0xFF);
    copy[offset + 1] = static_cast<char>(value >> 8);
    return copy;
  }
  // Decrypts with logging on and gives the single error line (or "" for none).
  std::string Refusal(const TRawBytes& envelope) const {
    // The collector must exist before decryption runs. The preset message shows that a refusal
    // clears the output and leaves no old content behind.
    TCollectingLog log;
    TRawBytes message = "previous";
    EXPECT_FALSE(EciesDecrypt(*key_, true, envelope, message));
    EXPECT_EQ("", message);
    const auto errors = log.Entries(TLogType::lterror);
    EXPECT_EQ(1u, errors.size());
    // An ASSERT cannot be used in a function that returns a value, so an empty list has to be
    // caught here before errors[0] is read.
    return errors.empty() ? std::string() : errors[0].text;
  }

  std::unique_ptr<TECPrivateKey> key_;
  TRawBytes envelope_;
};

TEST_F(EciesTamperTest, DamagedTagOrBodyFailsTheTagCheckBeforeDecryption) {
  const std::string kTagRefusal =
      "The authentication code was invalid! The ciphered data has been corrupted!";
  const size_t tag = 6 + 33;
  const size_t body = tag + 16;
  // Takes the first and last byte of the tag, then the first, a middle and the last byte of the
  // 48-byte body, flipping the lowest and the highest bit of each.
  for (size_t offset : {tag, tag + 15, body, body + 20, body + 47}) {
    EXPECT_EQ(kTagRefusal, Refusal(Flipped(offset, 0x01))) << "offset " << offset;
    EXPECT_EQ(kTagRefusal, Refusal(Flipped(offset, 0x80))) << "offset " << offset;
  }
}

TEST_F(EciesTamperTest, DamagedHeaderOrKeyIsRefused) {
  // Reached only when the lengths fit. A point cut to 32 bytes is no valid encoding, and form byte
  // 2 or 3 with bit 0x04 set becomes 6 or 7, the hybrid forms, which need both coordinates.
  const std::string kKeyRefusal = "An error occurred while trying to recreate the ephemeral key.";
  struct TCase {
    const char* what;
    TRawBytes envelope;
    std::string refusal;
  };
  // The wanted size is 6 + point + 16 + body. A body of 64 gives 119 and a point length of 255
  // gives 325, both against 103 bytes present. With fewer than 6 bytes there is no full header to
  // compute it from, hence the separate message.
  const TCase cases[] = {
      {"tag length 15", Flipped(1, 16 ^ 15), "Invalid envelope tag length: 15"},
      {"tag length 17", Flipped(1, 16 ^ 17), "Invalid envelope tag length: 17"},
      {"plain length above body length", WithU16(2, 49),
       "Invalid envelope lengths: plain 49 body 48"},
      {"body length not a multiple of 16", WithU16(4, 47),
       "Invalid envelope lengths: plain 40 body 47"},
      {"body length beyond the bytes", WithU16(4, 64), "Envelope truncated: 103 bytes of 119"},
      {"key length beyond the bytes", Flipped(0, 33 ^ 255), "Envelope truncated: 103 bytes of 325"},
      {"key length shortened", Flipped(0, 33 ^ 32), kKeyRefusal},
      {"key form byte", Flipped(6, 0x04), kKeyRefusal},
      {"one byte missing", envelope_.substr(0, envelope_.size() - 1),
       "Envelope truncated: 102 bytes of 103"},
      {"header only", envelope_.substr(0, 6), "Envelope truncated: 6 bytes of 103"},
      {"five bytes", envelope_.substr(0, 5), "Envelope too short: 5 bytes"},
      {"empty", "", "Envelope too short: 0 bytes"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.refusal, Refusal(c.envelope)) << c.what;
}

TEST_F(EciesTamperTest, PlainLengthBelowBodyLengthCutsTheMessage) {
  // The tag covers the body only; the plain length is the header's word (as every node reads it).
  TRawBytes message;
  // 33 is the smallest plain length that still rounds up to 48, so the header stays consistent and
  // the tag matches. A changed plain length can therefore pass, and the result is a shortened
  // message.
  EXPECT_TRUE(EciesDecrypt(*key_, false, WithU16(2, 33), message));
  EXPECT_EQ(HexOf(Message(33)), HexOf(message));
}

TEST_F(EciesTamperTest, BytesAfterTheBodyAreIgnored) {
  TRawBytes message;
  // The header gives a total of 103, so the 8 added bytes lie outside both the tag and the body.
  EXPECT_TRUE(EciesDecrypt(*key_, false, envelope_ + "trailing", message));
  EXPECT_EQ(HexOf(Message(40)), HexOf(message));
}

TEST_F(EciesTamperTest, OtherKeysDoNotDecryptAndLogNothingWhenAskedNot) {
  TCollectingLog log;
  // On 714 the point decodes but the shared secret is another one, so the tag does not match. On
  // 715 the 33-byte point cannot be decoded at all.
  for (uint16_t curve : {714, 715}) {
    const auto other = NewKey(curve);
    TRawBytes message = "previous";
    EXPECT_FALSE(EciesDecrypt(*other, false, envelope_, message)) << "curve " << curve;
    EXPECT_EQ("", message);
  }
  TRawBytes message;
  // A missing private key is an ordinary false too. The one collector spans the whole test, so the
  // check below covers this call and both curves.
  EXPECT_FALSE(EciesDecrypt(714, nullptr, false, envelope_, message));
  EXPECT_TRUE(log.Entries().empty());
}

// Recomputes an envelope with libcrypto primitives only (no ECDH_compute_key, no envelope code)
// from the recipient's private number: shared x padded to the field size, SHA-512, HMAC-MD5 of
// the body with bytes 32..63, AES-256-CBC with bytes 0..31 and a zero IV.
class TIndependentOpener {
 public:
  TIndependentOpener(const TECPrivateKey& key) : nid_(key.EC_OpenSSL_NID()) {
    BIGNUM* number = nullptr;
    // BN_hex2bn allocates the number when given a null pointer and returns the count of digits
    // read, or 0 on failure. Going through text gives the opener its own number, freed by number_.
    EXPECT_GT(BN_hex2bn(&number, TCrypto::PrivateKeyAsHexa(key.PrivateKey()).c_str()), 0);
    number_.reset(number);
  }

  // The shared x in minimal form, and the message, or false when the tag does not match.
  bool Open(const TRawBytes& envelope, TRawBytes& minimalX, TRawBytes& message) const {
    TEC_GROUPPtr group(EC_GROUP_new_by_curve_name(nid_));
    TBN_CTXPtr ctx(BN_CTX_new());
    // The lengths are used as they stand, so Open needs a complete envelope such as EciesEncrypt
    // returns.
    const size_t k = RawData(envelope)[0];
    const size_t plain = U16At(envelope, 2);
    const size_t b = U16At(envelope, 4);
    TEC_POINTPtr ephemeral(EC_POINT_new(group.get()));
    TEC_POINTPtr shared(EC_POINT_new(group.get()));
    TBIGNUMPtr x(BN_new());
    // Does the key agreement by hand: the shared point is the private number times the ephemeral
    // point. The null scalar leaves out the generator term, and the null y is skipped because only
    // x is used.
    if (EC_POINT_oct2point(group.get(), ephemeral.get(), RawData(envelope) + 6, k, ctx.get()) !=
            1 ||
        EC_POINT_mul(group.get(), shared.get(), nullptr, ephemeral.get(), number_.get(),
                     ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), nullptr, ctx.get()) !=
            1) {
      return false;
    }
    // Rounds the field's bits up to bytes: 521 gives 66 and 283 gives 36.
    const int fieldBytes = (EC_GROUP_get_degree(group.get()) + 7) / 8;
    TRawBytes padded(fieldBytes, '\0');
    // BN_bn2bin would drop leading zero bytes, and a short x would then hash to different keys.
    BN_bn2binpad(x.get(), reinterpret_cast<unsigned char*>(padded.data()), fieldBytes);
    // Given out only so that the caller can notice a short x; the hash below takes the padded
    // form.
    minimalX = padded.substr(padded.find_first_not_of('\0'));
    unsigned char key[64];
    EVP_Digest(padded.data(), padded.size(), key, nullptr, EVP_sha512(), nullptr);

    const TRawBytes tag = envelope.substr(6 + k, 16);
    const TRawBytes body = envelope.substr(6 + k + 16, b);
    unsigned char mac[16];
    unsigned int macLength = 0;
    HMAC(EVP_md5(), key + 32, 32, RawData(body), body.size(), mac, &macLength);
    if (TRawBytes(reinterpret_cast<char*>(mac), macLength) != tag) return false;

    TEVP_CIPHER_CTXPtr cipher(EVP_CIPHER_CTX_new());
    const unsigned char zeroIv[16] = {};
    EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr, key, zeroIv);
    // The fill is zeros and not PKCS#7. With padding on, libcrypto would hold back the last block
    // until a final call; with it off, one update gives the whole body.
    EVP_CIPHER_CTX_set_padding(cipher.get(), 0);
    TRawBytes out(b + 16, '\0');
    int length = 0;
    EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                      RawData(body), static_cast<int>(b));
    // The last block was zero-filled before encryption.
    EXPECT_EQ(std::string(b - plain, '\0'), out.substr(plain, b - plain));
    message = out.substr(0, plain);
    return true;
  }

 private:
  uint16_t nid_;
  TBIGNUMPtr number_;
};

TEST(EciesTest, EnvelopeMatchesAnIndependentComputation) {
  for (const TCurve& curve : kCurves) {
    const auto key = NewKey(curve.nid);
    const TIndependentOpener opener(*key);
    TRawBytes minimalX;
    TRawBytes message;
    // 37 bytes make a body of 48, so Open also has 11 fill bytes to check. A format mistake made
    // alike in encryption and decryption would survive a round trip but not this.
    ASSERT_TRUE(opener.Open(EciesEncrypt(key->GetPublicKey(), Message(37)), minimalX, message))
        << "curve " << curve.nid;
    EXPECT_EQ(HexOf(Message(37)), HexOf(message)) << "curve " << curve.nid;
  }
}

TEST(EciesTest, SharedSecretIsPaddedToTheFieldSize) {
  // About one shared x in 256 has a leading zero byte; the key must hash it padded, as peers do.
  const auto key = NewKey(714);
  const TIndependentOpener opener(*key);
  bool sawShortX = false;
  // Stops at the first short x. The chance that 5000 attempts show none is about 3 in 10^9.
  for (int attempt = 0; attempt < 5000 && !sawShortX; ++attempt) {
    const TRawBytes envelope = EciesEncrypt(key->GetPublicKey(), "padded");
    TRawBytes minimalX;
    TRawBytes message;
    ASSERT_TRUE(opener.Open(envelope, minimalX, message)) << "attempt " << attempt;
    if (minimalX.size() < 32) {
      sawShortX = true;
      // Open has already proved that encryption pads the short x; this proves it for decryption.
      // If both sides left the zero out, they would still agree with each other.
      EXPECT_TRUE(EciesDecrypt(*key, false, envelope, message));
      EXPECT_EQ("padded", message);
    }
  }
  EXPECT_TRUE(sawShortX);
}

TEST(EciesTest, KeyFromOctetsAcceptsOnlyPointsOfTheCurve) {
  const auto key = NewKey(714);
  const TRawBytes envelope = EciesEncrypt(key->GetPublicKey(), "m");
  const TRawBytes point = envelope.substr(6, 33);
  EXPECT_NE(nullptr, EciesKeyFromOctets(714, point));
  // These fail for different reasons: 33 bytes do not fit a 384-bit curve, 32 bytes lack the end
  // of x, an empty text has no form byte, and 0 names no curve.
  EXPECT_EQ(nullptr, EciesKeyFromOctets(715, point));
  EXPECT_EQ(nullptr, EciesKeyFromOctets(714, point.substr(0, 32)));
  EXPECT_EQ(nullptr, EciesKeyFromOctets(714, ""));
  EXPECT_EQ(nullptr, EciesKeyFromOctets(0, point));
  EXPECT_EQ(nullptr, EciesKeyFromOctets(714, TRawBytes(1, '\0')));  // the point at infinity

  // On 729 (cofactor 4), (0, 1) lies on the curve but has order 2.
  const auto binaryKey = NewKey(729);
  EXPECT_NE(nullptr,
            EciesKeyFromOctets(729, EciesEncrypt(binaryKey->GetPublicKey(), "m").substr(6, 37)));
  // Meeting the curve equation is not enough. Multiplying a point of order 2 gives only itself or
  // infinity, whatever the private number, so such a point must be refused.
  EXPECT_EQ(nullptr, EciesKeyFromOctets(729, "\x02" + TRawBytes(36, '\0')));
}

TEST(EciesTest, KeyDerivationRefusesShortRequests) {
  const TRawBytes secret(32, '\x5A');
  TRawBytes out(64, '\0');
  // One less than the 64 bytes of a SHA-512 digest. A refusal returns null, sets the length to 0
  // and leaves the buffer untouched.
  size_t length = 63;
  EXPECT_EQ(nullptr, EciesKeyDerivation(secret.data(), secret.size(), out.data(), &length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(std::string(64, '\0'), out);
  // The length goes in as the room offered and comes back as the 64 bytes written.
  length = 100;
  EXPECT_EQ(out.data(), EciesKeyDerivation(secret.data(), secret.size(), out.data(), &length));
  EXPECT_EQ(64u, length);
  unsigned char expected[64];
  EVP_Digest(secret.data(), secret.size(), expected, nullptr, EVP_sha512(), nullptr);
  EXPECT_EQ(HexOf(TRawBytes(reinterpret_cast<char*>(expected), 64)), HexOf(out));
}

TEST(EciesTest, EnvelopeAllocFillsTheHeader) {
  const TEciesEnvelope envelope = EciesEnvelopeAlloc(33, 16, 17, 32);
  // 21 is 33, 10 is 16, 1100 is 17 and 2000 is 32, the last two with the low byte first. As 17
  // rounds up to 32, the lengths agree with each other and Read can accept them.
  EXPECT_EQ("211011002000", HexOf(envelope.Bytes().substr(0, 6)));
  EXPECT_EQ(6u + 33 + 16 + 32, envelope.TotalSize());
  EXPECT_EQ(6u, envelope.KeyOffset());
  EXPECT_EQ(39u, envelope.TagOffset());
  EXPECT_EQ(55u, envelope.BodyOffset());
  TEciesEnvelope read = EciesEnvelopeAlloc(0, 0, 0, 0);
  std::string errors;
  // No point, tag or body has been written into the envelope, so Read judges the layout and not
  // the content.
  EXPECT_TRUE(TEciesEnvelope::Read(envelope.Bytes(), read, errors)) << errors;
  EXPECT_EQ(HexOf(envelope.Bytes()), HexOf(read.Bytes()));
}

}  // namespace

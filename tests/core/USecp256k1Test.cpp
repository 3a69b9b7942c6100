// The secp256k1 verification of TCrypto::ECDSAVerify against libcrypto's own verification:
// random and crafted triples must give the same result, or the same exception, on both.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/UCrypto.h"
#include "core/USecp256k1.h"
#include "support/TestSupport.h"

namespace {

// The field prime p and the group order n, both 32 bytes with n the smaller. A 32-byte string can
// therefore still be out of range, and a number from n up to p - 1 is a possible coordinate but
// not a possible r or s.
const std::string kPrimeHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";
const std::string kOrderHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";

// ---- big numbers on byte strings, through libcrypto's BIGNUM ------------------------------

TBIGNUMPtr Bn(const TRawBytes& bytes) {
  // The bytes are read as a big-endian number, so leading zeros vanish and an empty string is
  // zero.
  return TBIGNUMPtr(BN_bin2bn(RawData(bytes), static_cast<int>(bytes.size()), nullptr));
}

// Gives the shortest big-endian form: zero becomes the empty string, and a number below 2^248
// takes fewer than 32 bytes. The sign is lost, because BN_bn2bin writes the absolute value.
TRawBytes BytesOf(const BIGNUM* number) {
  TRawBytes out(static_cast<size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

TRawBytes Prime() {
  return BytesOfHex(kPrimeHex);
}
TRawBytes Order() {
  return BytesOfHex(kOrderHex);
}

// A plain sum with no reduction, so it may need 33 bytes. That is how the tests reach values such
// as x + p and r + n.
TRawBytes Add(const TRawBytes& a, const TRawBytes& b) {
  TBIGNUMPtr sum(BN_new());
  BN_add(sum.get(), Bn(a).get(), Bn(b).get());
  return BytesOf(sum.get());
}

// The caller normally passes a >= b. Otherwise the sign is dropped by BytesOf and the result is b
// - a: 1 minus 3 gives the byte 02.
TRawBytes Sub(const TRawBytes& a, const TRawBytes& b) {
  TBIGNUMPtr difference(BN_new());
  BN_sub(difference.get(), Bn(a).get(), Bn(b).get());
  return BytesOf(difference.get());
}

TRawBytes Small(uint32_t value) {
  TBIGNUMPtr number(BN_new());
  BN_set_word(number.get(), value);
  return BytesOf(number.get());
}

// The private number d = -m / r mod n, whose key makes u1*G + u2*Q the point at infinity for
// every s: libcrypto reports that as an error, not as a refusal. Empty when there is no such
// key (r or m a multiple of n).
std::string InfinityKeyHexa(const TRawBytes& digest32, const TRawBytes& r) {
  // With Q = d*G the sum u1*G + u2*Q is ((m + r*d) / s)*G. Choosing d = -m / r makes the bracket
  // zero whatever s is, which is why the callers may pair this key with several values of s.
  TBN_CTXPtr ctx(BN_CTX_new());
  TBIGNUMPtr order = Bn(Order());
  TBIGNUMPtr m(BN_new());
  // A 32-byte digest may be n or more, so it is reduced first; 32 bytes of FF become 2^256 - 1 -
  // n.
  BN_nnmod(m.get(), Bn(digest32).get(), order.get(), ctx.get());
  TBIGNUMPtr inverse(BN_mod_inverse(nullptr, Bn(r).get(), order.get(), ctx.get()));
  // A failed inversion leaves an entry in libcrypto's error queue. It is cleared here so that it
  // cannot show up in a later call that reads the queue.
  ERR_clear_error();
  if (!inverse || BN_is_zero(m.get())) return std::string();
  TBIGNUMPtr d(BN_new());
  BN_mod_mul(d.get(), m.get(), inverse.get(), order.get(), ctx.get());
  // n - d turns m / r into -m / r. As m is not zero and r has an inverse, the result lies in
  // 1..n-1 and is a possible private number.
  BN_mod_sub(d.get(), order.get(), d.get(), order.get(), ctx.get());
  TOpenSSLStringPtr hexa(BN_bn2hex(d.get()));
  return hexa.get();
}

// A point whose x is below 2^256 - p, so that x + p still fits 32 bytes (libcrypto reads it
// modulo p; nobody knows its private number).
TECDSA_Public SmallXPoint() {
  TBN_CTXPtr ctx(BN_CTX_new());
  TBIGNUMPtr p = Bn(Prime());
  // Tries x = 1, 2, ... until x^3 + 7 has a square root modulo p. For x = 1 the right side is 8,
  // which is a square because p leaves 7 when divided by 8.
  for (uint32_t x = 1;; ++x) {
    TBIGNUMPtr bx(BN_new());
    BN_set_word(bx.get(), x);
    TBIGNUMPtr rhs(BN_new());
    TBIGNUMPtr seven(BN_new());
    BN_set_word(seven.get(), 7);
    BN_mod_sqr(rhs.get(), bx.get(), p.get(), ctx.get());
    BN_mod_mul(rhs.get(), rhs.get(), bx.get(), p.get(), ctx.get());
    BN_mod_add(rhs.get(), rhs.get(), seven.get(), p.get(), ctx.get());
    TBIGNUMPtr y(BN_mod_sqrt(nullptr, rhs.get(), p.get(), ctx.get()));
    // BN_mod_sqrt reports a non-square through a null result and a queued error. The queue is
    // emptied before the next x is tried.
    ERR_clear_error();
    if (!y) continue;
    // The root is squared again and kept only if it gives back x^3 + 7, so the returned point
    // satisfies the curve equation.
    TBIGNUMPtr check(BN_new());
    BN_mod_sqr(check.get(), y.get(), p.get(), ctx.get());
    if (BN_cmp(check.get(), rhs.get()) != 0) continue;
    // 714 is the curve number that goes with secp256k1 keys throughout these tests. The
    // coordinates are in the shortest form, so x is far below 32 bytes.
    return TECDSA_Public{714, BytesOf(bx.get()), BytesOf(y.get())};
  }
}

// ---- outcomes ------------------------------------------------------------------------------

using TVerifyCall = std::function<bool(const TECDSA_Public&, const TRawBytes&, const TECDSA_SIG&)>;

// Turns a result or an exception into one string, so that both can be compared with a plain
// equality. The class name and message are part of the text, so two paths that raise different
// exceptions do not count as equal.
std::string OutcomeOf(const TVerifyCall& verify, const TECDSA_Public& key, const TRawBytes& message,
                      const TECDSA_SIG& signature) {
  try {
    return verify(key, message, signature) ? "true" : "false";
  } catch (const Exception& e) {
    return std::string("raises ") + e.ClassName() + " " + e.Message();
  } catch (const std::exception& e) {
    return std::string("raises ") + e.what();
  }
}

// The reference side of each comparison: it calls libcrypto's verification directly.
std::string LibcryptoOutcome(const TECDSA_Public& key, const TRawBytes& message,
                             const TECDSA_SIG& signature) {
  return OutcomeOf(&TCrypto::ECDSAVerifyLibcrypto, key, message, signature);
}

// The side under test: the same triple through the general entry point, ECDSAVerify.
std::string Outcome(const TECDSA_Public& key, const TRawBytes& message,
                    const TECDSA_SIG& signature) {
  return OutcomeOf(&TCrypto::ECDSAVerify, key, message, signature);
}

// Prints the inputs in hex, so a failing random case can be rebuilt by hand without running the
// generator up to it. The curve number is not included.
std::string Describe(const TECDSA_Public& key, const TRawBytes& message,
                     const TECDSA_SIG& signature) {
  return "x=" + HexOf(key.x) + " y=" + HexOf(key.y) + " m=" + HexOf(message) +
         " r=" + HexOf(signature.r) + " s=" + HexOf(signature.s);
}

// Holds the private key through a unique_ptr, so a TSignedKey can be moved but not copied. The
// public half is kept beside it because the cases alter and pass that part on its own.
struct TSignedKey {
  std::unique_ptr<TECPrivateKey> key;
  TECDSA_Public publicKey;
};

TSignedKey KeyOfHexa(const std::string& hexa) {
  TSignedKey result{std::make_unique<TECPrivateKey>(), {}};
  result.key->LoadFromHexa(714, hexa);
  result.publicKey = result.key->GetPublicKey();
  return result;
}

// ---- crafted cases -------------------------------------------------------------------------

TEST(TSecp256k1Verify, CraftedCasesGiveLibcryptosOutcome) {
  const TSignedKey signer =
      KeyOfHexa("1F2E3D4C5B6A79880796A5B4C3D2E1F00112233445566778899AABBCCDDEEFF");
  const TRawBytes digest = TCrypto::Sha256(TRawBytes("crafted"));
  const TECDSA_SIG sig = TCrypto::ECDSASign(*signer.key, digest);
  const TECDSA_Public& pub = signer.publicKey;
  const TRawBytes n = Order();
  const TRawBytes p = Prime();
  // (r, n - s) verifies whenever (r, s) does: negating s negates the computed point, and a point
  // and its negative share the same x.
  const TRawBytes highS = Sub(n, sig.s);
  const TRawBytes longMessage = digest + TRawBytes("any tail at all");
  const TRawBytes zero1(1, '\0');
  const TRawBytes zero8(8, '\0');

  // A digest under 32 bytes counts as a number. Zeros on the left keep 0102030405 the same, while
  // a zero on the right makes it 010203040500, 256 times as large, so the table expects the first
  // to pass and the second to fail.
  const TRawBytes shortDigest = BytesOfHex("0102030405");
  const TECDSA_SIG shortSig = TCrypto::ECDSASign(*signer.key, shortDigest);

  // Any r with an inverse modulo n will do here, and no signing is involved. The key is computed
  // to fit this r and the digest.
  const TRawBytes infinityR = Small(12345);
  const TSignedKey infinity = KeyOfHexa(InfinityKeyHexa(digest, infinityR));
  // The largest 32-byte message, above n. It checks that the point at infinity is also recognised
  // when the message has to be reduced modulo n first.
  const TRawBytes allOnes(32, '\xFF');
  const TSignedKey infinityHigh = KeyOfHexa(InfinityKeyHexa(allOnes, infinityR));
  const TECDSA_Public smallX = SmallXPoint();

  struct TCase {
    const char* name;
    TECDSA_Public key;
    TRawBytes message;
    TECDSA_SIG signature;
    std::string expected;
  };
  const std::string refused = "false";
  const std::string accepted = "true";
  // The full text that OutcomeOf builds, so a change of the exception's class or message fails
  // these rows too.
  const std::string error = "raises ECryptoException Error on Verify";
  // Rows with a coordinate raised by p take their expected value from libcrypto at run time, while
  // the others state it outright. In the last row r is 12346 instead of 12345, so m + r*d equals d
  // rather than zero: the point is finite and the signature is simply refused.
  const std::vector<TCase> cases = {
      {"valid", pub, digest, sig, accepted},
      {"long buffer, only its first 32 bytes count", pub, longMessage, sig, accepted},
      {"31-byte prefix of the digest", pub, digest.substr(0, 31), sig, refused},
      {"short digest", pub, shortDigest, shortSig, accepted},
      {"short digest with leading zeros", pub, zero8 + shortDigest, shortSig, accepted},
      {"short digest padded on the right", pub, shortDigest + zero1, shortSig, refused},
      {"high s", pub, digest, {sig.r, highS}, accepted},
      {"r and s with leading zeros", pub, digest, {zero8 + sig.r, zero1 + highS}, accepted},
      {"empty r", pub, digest, {TRawBytes(), sig.s}, refused},
      {"zero s", pub, digest, {sig.r, zero8}, refused},
      {"r = n", pub, digest, {n, sig.s}, refused},
      {"s = n", pub, digest, {sig.r, n}, refused},
      {"r + n", pub, digest, {Add(sig.r, n), sig.s}, refused},
      {"s = n - 1 (high, wrong)", pub, digest, {sig.r, Sub(n, Small(1))}, refused},
      {"r of 33 bytes", pub, digest, {TRawBytes(1, '\x01') + sig.r, sig.s}, refused},
      {"x and y with leading zeros", {714, zero1 + pub.x, zero8 + pub.y}, digest, sig, accepted},
      {"x + p",
       {714, Add(pub.x, p), pub.y},
       digest,
       sig,
       LibcryptoOutcome({714, Add(pub.x, p), pub.y}, digest, sig)},
      {"y + p",
       {714, pub.x, Add(pub.y, p)},
       digest,
       sig,
       LibcryptoOutcome({714, pub.x, Add(pub.y, p)}, digest, sig)},
      {"x = p", {714, p, pub.y}, digest, sig, refused},
      {"small x + p in 32 bytes",
       {714, Add(smallX.x, p), smallX.y},
       digest,
       sig,
       LibcryptoOutcome({714, Add(smallX.x, p), smallX.y}, digest, sig)},
      {"small x", smallX, digest, sig, refused},
      {"y negated", {714, pub.x, Sub(p, pub.y)}, digest, sig, refused},
      {"y off the curve", {714, pub.x, Add(pub.y, Small(1))}, digest, sig, refused},
      {"empty x", {714, TRawBytes(), pub.y}, digest, sig, refused},
      {"empty key", {714, TRawBytes(), TRawBytes()}, digest, sig, refused},
      {"u1*G + u2*Q at infinity", infinity.publicKey, digest, {infinityR, sig.s}, error},
      {"at infinity with high s", infinity.publicKey, digest, {infinityR, highS}, error},
      {"at infinity, long buffer", infinity.publicKey, longMessage, {infinityR, Small(7)}, error},
      {"at infinity, message above n",
       infinityHigh.publicKey,
       allOnes,
       {infinityR, Small(7)},
       error},
      {"message above n, other r",
       infinityHigh.publicKey,
       allOnes,
       {Small(12346), Small(7)},
       refused},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Describe(c.key, c.message, c.signature));
    // Both paths are held to the expected value, not just to each other, so a case where they
    // agree on a wrong answer still fails.
    EXPECT_EQ(LibcryptoOutcome(c.key, c.message, c.signature), c.expected);
    EXPECT_EQ(Outcome(c.key, c.message, c.signature), c.expected);
  }
}

// Calls the libsecp256k1 verifier directly and checks its three-way verdict. The infinity triples,
// for which ECDSAVerify must raise, have to come back Undecided here rather than Invalid.
TEST(TSecp256k1Verify, VerdictsOfTheFastPath) {
  const TSignedKey signer = KeyOfHexa("C0FFEE");
  const TRawBytes digest = TCrypto::Sha256(TRawBytes("verdicts"));
  const TECDSA_SIG sig = TCrypto::ECDSASign(*signer.key, digest);
  const TECDSA_Public& pub = signer.publicKey;
  const TRawBytes tampered = TCrypto::Sha256(TRawBytes("other"));
  const TRawBytes shortDigest = BytesOfHex("00ABCDEF");
  const TECDSA_SIG shortSig = TCrypto::ECDSASign(*signer.key, shortDigest);
  TSignedKey shortX = KeyOfHexa("1");
  // Counts private numbers upwards until the public x has a leading zero byte and so comes out
  // shorter than 32 bytes. That happens for about one key in 256, so the search is short.
  for (uint32_t number = 2; shortX.publicKey.x.size() == 32; ++number) {
    shortX = KeyOfHexa(HexOf(Small(number)));
  }
  const TECDSA_SIG shortXSig = TCrypto::ECDSASign(*shortX.key, digest);
  const TRawBytes infinityR = Small(99);
  const TSignedKey infinity = KeyOfHexa(InfinityKeyHexa(digest, infinityR));
  const TRawBytes allOnes(32, '\xFF');
  const TSignedKey infinityHigh = KeyOfHexa(InfinityKeyHexa(allOnes, infinityR));
  struct TCase {
    const char* name;
    TECDSA_Public key;
    TRawBytes message;
    TRawBytes r;
    TRawBytes s;
    TSecp256k1Verdict expected;
  };
  // Leading zeros in r and s are expected to be accepted, but a key coordinate longer than 32
  // bytes is left Undecided even when its value is unchanged. With message = n, u1 is zero and the
  // point is u2*Q alone, which is finite, so the verdict is Invalid and not Undecided.
  const std::vector<TCase> cases = {
      {"valid", pub, digest, sig.r, sig.s, TSecp256k1Verdict::Valid},
      {"high s", pub, digest, sig.r, Sub(Order(), sig.s), TSecp256k1Verdict::Valid},
      {"halves with leading zeros", pub, digest, TRawBytes(3, '\0') + sig.r,
       TRawBytes(1, '\0') + sig.s, TSecp256k1Verdict::Valid},
      {"long buffer", pub, digest + TRawBytes("tail"), sig.r, sig.s, TSecp256k1Verdict::Valid},
      {"short digest", pub, shortDigest, shortSig.r, shortSig.s, TSecp256k1Verdict::Valid},
      {"x of 31 bytes", shortX.publicKey, digest, shortXSig.r, shortXSig.s,
       TSecp256k1Verdict::Valid},
      {"x of 31 bytes padded to 32",
       {714, TRawBytes(1, '\0') + shortX.publicKey.x, shortX.publicKey.y},
       digest,
       shortXSig.r,
       shortXSig.s,
       TSecp256k1Verdict::Valid},
      {"zero r", pub, digest, TRawBytes(), sig.s, TSecp256k1Verdict::Invalid},
      {"zero s", pub, digest, sig.r, TRawBytes(1, '\0'), TSecp256k1Verdict::Invalid},
      {"r = n", pub, digest, Order(), sig.s, TSecp256k1Verdict::Invalid},
      {"s of 33 bytes", pub, digest, sig.r, TRawBytes(1, '\1') + sig.s, TSecp256k1Verdict::Invalid},
      {"off the curve",
       {714, pub.x, Add(pub.y, Small(2))},
       digest,
       sig.r,
       sig.s,
       TSecp256k1Verdict::Invalid},
      {"wrong message", pub, tampered, sig.r, sig.s, TSecp256k1Verdict::Invalid},
      {"message = n, so u1 = 0", pub, Order(), sig.r, sig.s, TSecp256k1Verdict::Invalid},
      {"at infinity", infinity.publicKey, digest, infinityR, sig.s, TSecp256k1Verdict::Undecided},
      {"at infinity, message above n", infinityHigh.publicKey, allOnes, infinityR, sig.s,
       TSecp256k1Verdict::Undecided},
      {"message above n, not at infinity", infinityHigh.publicKey, allOnes,
       Add(infinityR, Small(1)), sig.s, TSecp256k1Verdict::Invalid},
      {"x of 33 bytes",
       {714, TRawBytes(2, '\0') + pub.x, pub.y},
       digest,
       sig.r,
       sig.s,
       TSecp256k1Verdict::Undecided},
      {"x at the prime", {714, Prime(), pub.y}, digest, sig.r, sig.s, TSecp256k1Verdict::Undecided},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The enum values are cast to int so that a failure prints readable numbers.
    EXPECT_EQ(static_cast<int>(TSecp256k1Verifier::Instance().Verify(c.key, c.message, c.r, c.s)),
              static_cast<int>(c.expected));
  }
}

// Signs on curves other than secp256k1 and expects ECDSAVerify to accept the signed digest and
// refuse another one of the same length.
TEST(TSecp256k1Verify, OtherCurvesStayOnLibcrypto) {
  for (const uint16_t nid : {715, 716, 729}) {
    TECPrivateKey key;
    key.GenerateRandomPrivateKey(nid);
    const TRawBytes digest = TCrypto::Sha256(TRawBytes("other curve"));
    const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
    EXPECT_EQ(Outcome(key.GetPublicKey(), digest, sig), "true") << nid;
    EXPECT_EQ(Outcome(key.GetPublicKey(), TCrypto::Sha256(digest), sig), "false") << nid;
  }
}

// ---- random cases --------------------------------------------------------------------------

// Makes (key, message, signature) triples from a seeded generator: a valid one, then variants
// of it that each path must judge alike.
class TCaseMaker {
 public:
  // Besides 24 random keys, the pool gets one with a short x and one with a short y. Such keys are
  // too rare for random choice to be relied on, and they exercise the padding of coordinates.
  explicit TCaseMaker(uint64_t seed) : random_(seed) {
    for (int i = 0; i < 24; ++i) keys_.push_back(KeyOfHexa(HexOf(RandomBytes(32))));
    keys_.push_back(KeyWhere([](const TECDSA_Public& pub) { return pub.x.size() < 32; }));
    keys_.push_back(KeyWhere([](const TECDSA_Public& pub) { return pub.y.size() < 32; }));
    smallX_ = SmallXPoint();
  }

  TRawBytes RandomBytes(size_t count) {
    TRawBytes out(count, '\0');
    for (char& c : out) c = static_cast<char>(random_() & 0xFF);
    return out;
  }
  // Gives 0 to limit - 1. The limit must not be zero, since it is the divisor; FlipBit tests for
  // that before calling.
  size_t Below(size_t limit) { return static_cast<size_t>(random_() % limit); }

  struct TTriple {
    TECDSA_Public key;
    TRawBytes message;
    TECDSA_SIG signature;
  };

  // One signed triple; its message is a digest, a short or long buffer, or an edge value.
  TTriple SignedTriple() {
    const TSignedKey& signer = keys_[Below(keys_.size())];
    TRawBytes message;
    // Messages of 0 to 31 bytes, of 33 to 182 bytes, and three edge values get one chance in eight
    // each; the other three chances go to plain 32-byte messages. Both n and the empty message
    // count as zero modulo n, which makes u1 zero.
    switch (Below(8)) {
      case 0:
        message = RandomBytes(Below(32));
        break;
      case 1:
        message = RandomBytes(33 + Below(150));
        break;
      case 2:
        message = TRawBytes(32, '\xFF');
        break;
      case 3:
        message = Order();
        break;
      case 4:
        message = TRawBytes();
        break;
      default:
        message = RandomBytes(32);
        break;
    }
    return {signer.publicKey, message, TCrypto::ECDSASign(*signer.key, message)};
  }

  // A variant of a valid triple, by kind.
  TTriple Variant(const TTriple& base, size_t kind) {
    TTriple t = base;
    switch (kind) {
      case 0:
        break;
      case 1:
        // The signature survives this when the message already has 32 bytes or more. A shorter
        // message takes in part of the tail and becomes a different number.
        t.message += RandomBytes(1 + Below(40));
        break;
      case 2:
        // The flip stays within the first 32 bytes, because a change further on would not alter
        // the number that is verified.
        FlipBit(t.message, std::min<size_t>(t.message.size(), 32));
        break;
      case 3:
        // Up to three zeros leave a short message's value alone. In front of a 32-byte message,
        // two zeros push its last two bytes out of the part that counts and so change the value.
        t.message = TRawBytes(Below(4), '\0') + t.message;
        break;
      case 4:
        FlipBit(t.signature.r, t.signature.r.size());
        break;
      case 5:
        FlipBit(t.signature.s, t.signature.s.size());
        break;
      case 6:
        t.signature.s = Sub(Order(), t.signature.s);
        break;
      case 7:
        t.signature.r = TRawBytes(Below(4), '\0') + t.signature.r;
        t.signature.s = TRawBytes(Below(4), '\0') + t.signature.s;
        break;
      case 8:
        t.signature.r = OutOfRangeScalar(t.signature.r);
        break;
      case 9:
        t.signature.s = OutOfRangeScalar(t.signature.s);
        break;
      case 10:
        // The coordinates keep their value but may grow past 32 bytes, and then CanonicalKey no
        // longer holds for the triple.
        t.key.x = TRawBytes(Below(3), '\0') + t.key.x;
        t.key.y = TRawBytes(Below(3), '\0') + t.key.y;
        break;
      case 11: {
        TRawBytes& coordinate = Below(2) == 0 ? t.key.x : t.key.y;
        coordinate = AtOrAbovePrime(coordinate);
        break;
      }
      case 12: {
        TRawBytes& coordinate = Below(2) == 0 ? t.key.x : t.key.y;
        FlipBit(coordinate, coordinate.size());
        break;
      }
      case 13:
        // This is the key -Q, still on the curve. It normally breaks the signature, yet when the
        // message is zero modulo n the computed point is merely negated, its x stays the same and
        // the signature still verifies.
        t.key.y = Sub(Prime(), t.key.y);
        break;
      case 14:
        t.key = {714, RandomBytes(Below(34)), RandomBytes(Below(34))};
        break;
      case 15:
        // Adding the empty string adds zero, so half of these keys have the small x itself and
        // half have x + p, which still fits 32 bytes.
        t.key = {714, Add(smallX_.x, Below(2) == 0 ? Prime() : TRawBytes()), smallX_.y};
        break;
      case 16: {
        // A key that puts u1*G + u2*Q at infinity for the triple's own r.
        TRawBytes digest32(32, '\0');
        const size_t used = std::min<size_t>(t.message.size(), 32);
        // The first 32 bytes of the message are aligned to the right, as verification reads them
        // as a number: a 5-byte message goes to offset 27 behind 27 zeros.
        digest32.replace(32 - used, used, t.message.substr(0, used));
        const std::string hexa = InfinityKeyHexa(digest32, t.signature.r);
        // No such key exists when r or the message is zero modulo n. The triple then stays as it
        // was.
        if (hexa.empty()) break;
        t.key = KeyOfHexa(hexa).publicKey;
        // The point is at infinity for every s, so replacing s by 1 to 32 random bytes should not
        // rescue the triple.
        if (Below(2) == 0) t.signature.s = RandomBytes(1 + Below(32));
        break;
      }
      // Kind 17 ends up here. The inner draws are limited to 0..16, so the nested calls cannot
      // reach this branch again and the recursion stops after one level.
      default: {
        // Two variants at once.
        t = Variant(Variant(base, Below(kKinds - 1)), Below(kKinds - 1));
        break;
      }
    }
    return t;
  }

  // Counts kinds 0 to 16 plus the default branch. A new case has to raise it as well: otherwise
  // the new number takes the place of the default, and the double variants are no longer drawn.
  static constexpr size_t kKinds = 18;

 private:
  // Draws random keys until one fits. It has no limit, so the condition must be one that random
  // keys meet reasonably often; a coordinate below 32 bytes takes about 256 draws.
  template <typename P>
  TSignedKey KeyWhere(P wanted) {
    for (;;) {
      TSignedKey key = KeyOfHexa(HexOf(RandomBytes(32)));
      if (wanted(key.publicKey)) return key;
    }
  }
  // With nothing to flip, a byte 01 is appended, so that the value still changes from zero to one.
  // The argument within must not exceed the length of the string.
  void FlipBit(TRawBytes& bytes, size_t within) {
    if (within == 0) {
      bytes.push_back('\x01');
      return;
    }
    bytes[Below(within)] ^= static_cast<char>(1 << Below(8));
  }
  // Each result is either zero or at least n, in various lengths. The sum n + scalar is the
  // telling one: it equals the scalar modulo n, so a verifier that reduced it instead of refusing
  // it would accept the signature.
  TRawBytes OutOfRangeScalar(const TRawBytes& scalar) {
    switch (Below(6)) {
      case 0:
        return TRawBytes();
      case 1:
        return TRawBytes(1 + Below(33), '\0');
      case 2:
        return Add(Order(), Small(static_cast<uint32_t>(Below(3))));
      case 3:
        return Add(Order(), scalar);
      case 4:
        return TRawBytes(32, '\xFF');
      default:
        return TRawBytes(1, '\x01') + RandomBytes(32);
    }
  }
  // p plus 0 to 999 still fits 32 bytes, as 2^256 - p is larger than 2^32. Putting 01 in front
  // makes a 32-byte coordinate 33 bytes long, whereas a 31-byte one becomes 32 bytes and stays
  // below the prime.
  TRawBytes AtOrAbovePrime(const TRawBytes& coordinate) {
    switch (Below(4)) {
      case 0:
        return Add(coordinate, Prime());
      case 1:
        return Add(Prime(), Small(static_cast<uint32_t>(Below(1000))));
      case 2:
        return TRawBytes(32, '\xFF');
      default:
        return TRawBytes(1, '\x01') + coordinate;
    }
  }

  std::mt19937_64 random_;
  std::vector<TSignedKey> keys_;
  TECDSA_Public smallX_;
};

// x and y of at most 32 bytes, each below the prime.
bool CanonicalKey(const TECDSA_Public& key) {
  const auto canonical = [](const TRawBytes& coordinate) {
    // Leading zeros are fine as long as the total stays within 32 bytes. Whether the point is on
    // the curve is not examined here.
    return coordinate.size() <= 32 && BN_cmp(Bn(coordinate).get(), Bn(Prime()).get()) < 0;
  };
  return canonical(key.x) && canonical(key.y);
}

class TSecp256k1Differential : public testing::TestWithParam<int> {};

// The cases are split into separately seeded tests: 10 shards of 10000 triples make 100000 in all.
constexpr int kShards = 10;
constexpr int kCasesPerShard = 10000;
// One signature serves eight triples, so a shard signs 1250 messages in this loop.
constexpr int kVariantsPerSignature = 8;

TEST_P(TSecp256k1Differential, BothPathsAgree) {
  // Each shard gets its own seed and therefore draws its own keys and variants.
  TCaseMaker maker(0x5EC9256B1ull * 1000 + static_cast<uint64_t>(GetParam()));
  std::map<std::string, int> tally;
  int failures = 0;
  for (int done = 0; done < kCasesPerShard;) {
    const TCaseMaker::TTriple base = maker.SignedTriple();
    for (int v = 0; v < kVariantsPerSignature && done < kCasesPerShard; ++v, ++done) {
      // The first triple of each group is left as signed. That alone gives 1250 triples per shard
      // that should be accepted, above the floor of 1000 checked at the end.
      const size_t kind = v == 0 ? 0 : maker.Below(TCaseMaker::kKinds);
      const TCaseMaker::TTriple t = maker.Variant(base, kind);
      const std::string expected = LibcryptoOutcome(t.key, t.message, t.signature);
      const std::string actual = Outcome(t.key, t.message, t.signature);
      // libsecp256k1 decides alone every valid triple whose key is in the canonical form.
      const TSecp256k1Verdict verdict =
          TSecp256k1Verifier::Instance().Verify(t.key, t.message, t.signature.r, t.signature.s);
      // Undecided is tolerated for a key in canonical form only if libcrypto does not answer
      // "true"; an infinity triple, where libcrypto raises, passes that way. For any other key,
      // Undecided is taken as agreement.
      const std::string decided = verdict == TSecp256k1Verdict::Valid     ? "true"
                                  : verdict == TSecp256k1Verdict::Invalid ? "false"
                                  : CanonicalKey(t.key)                   ? "not true"
                                                                          : expected;
      const bool agrees = decided == "not true" ? expected != "true" : decided == expected;
      ++tally[expected];
      // The counter moves only on a mismatch, because && skips it otherwise. The first ten are
      // printed in full and the rest are just counted, which keeps a broad failure readable.
      if ((actual != expected || !agrees) && ++failures <= 10) {
        ADD_FAILURE() << "kind " << kind << ": " << Describe(t.key, t.message, t.signature)
                      << "\n  libcrypto: " << expected << "\n  ECDSAVerify: " << actual
                      << "\n  libsecp256k1 verdict: " << static_cast<int>(verdict);
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // Every shard meets each outcome, or the cases test less than they claim.
  EXPECT_GT(tally["true"], kCasesPerShard / 10);
  EXPECT_GT(tally["false"], kCasesPerShard / 10);
  // These come from the infinity variants, kind 16. With 8750 random draws over 18 kinds, a shard
  // meets that kind about 486 times.
  EXPECT_GT(tally["raises ECryptoException Error on Verify"], 0);
}

// Range leaves out its end, so the parameters run from 0 to 9.
INSTANTIATE_TEST_SUITE_P(Shards, TSecp256k1Differential, testing::Range(0, kShards));

}  // namespace

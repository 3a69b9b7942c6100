// The key and signature calls are libcrypto's EC_KEY / ECDSA_do_* family, deprecated in
// libcrypto 3 but kept there; they give the bytes that peers expect, digest truncation included.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/UCrypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

#include "core/ULog.h"
#include "core/USecp256k1.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for a character that is no hexadecimal digit, so callers test for bad input with a
// single comparison below zero. 'b' gives 98 - 97 + 10 = 11.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// libcrypto takes lengths as int; a longer digest or signature half is an internal fault.
int CheckedLength(size_t length, const char* errorText) {
  if (length > static_cast<size_t>(INT_MAX)) throw ECryptoException(errorText);
  return static_cast<int>(length);
}

// Gives the magnitude in its shortest big-endian form: BN_num_bytes sizes the result, so there are
// no leading zero bytes, zero gives an empty string and the sign is lost. The number 256 gives the
// two bytes 01 00. Keys, coordinates and signature halves built with it therefore vary in length.
TRawBytes BigNumToRaw(const BIGNUM* number) {
  TRawBytes result(static_cast<size_t>(BN_num_bytes(number)), '\0');
  if (!result.empty() && BN_bn2bin(number, reinterpret_cast<unsigned char*>(result.data())) !=
                             static_cast<int>(result.size())) {
    throw ECryptoException("Error on bn2bin");
  }
  return result;
}

// SHA-256 and RIPEMD-160 through libcrypto's low-level calls, which take any size_t length.
void Sha256Into(const void* data, size_t length, unsigned char* digest) {
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, data, length) != 1 ||
      SHA256_Final(digest, &ctx) != 1) {
    throw ECryptoException("Error on SHA-256");
  }
}

TRawBytes Sha256Of(const void* data, size_t length) {
  TRawBytes result(SHA256_DIGEST_LENGTH, '\0');
  Sha256Into(data, length, reinterpret_cast<unsigned char*>(result.data()));
  return result;
}

// The second pass hashes the 32 raw bytes of the first digest, not their hexadecimal text.
TRawBytes DoubleSha256Of(const void* data, size_t length) {
  unsigned char first[SHA256_DIGEST_LENGTH];
  Sha256Into(data, length, first);
  return Sha256Of(first, sizeof(first));
}

TRawBytes RipeMD160Of(const void* data, size_t length) {
  TRawBytes result(RIPEMD160_DIGEST_LENGTH, '\0');
  RIPEMD160_CTX ctx;
  if (RIPEMD160_Init(&ctx) != 1 || RIPEMD160_Update(&ctx, data, length) != 1 ||
      RIPEMD160_Final(reinterpret_cast<unsigned char*>(result.data()), &ctx) != 1) {
    throw ECryptoException("Error on RIPEMD-160");
  }
  return result;
}

// The groups of the system's four curves, made once and afterwards only read (libcrypto's
// groups are not changed by the point and key calls made on them). Other identifiers get a
// group of their own for the call, held by owned.
// The group of one of the system's four curves, or nullptr for any other identifier.
const EC_GROUP* SupportedCurveGroup(uint16_t nid) {
  // The two arrays run in parallel: groups[i] is the curve of nids[i]. The identifiers have member
  // initialisers, so they are set before the constructor body reads them.
  struct TGroups {
    std::array<uint16_t, 4> nids{NID_secp256k1, NID_secp384r1, NID_secp521r1, NID_sect283k1};
    std::array<TEC_GROUPPtr, 4> groups;
    TGroups() {
      for (size_t i = 0; i < nids.size(); ++i) groups[i].reset(EC_GROUP_new_by_curve_name(nids[i]));
      // A curve that libcrypto cannot create stays a null entry. Clearing the queue keeps that
      // failure from turning up later in the error text of an unrelated call.
      ERR_clear_error();
    }
  };
  // The language runs this initialisation once even when several threads arrive together, and the
  // object is const afterwards, so lookups need no lock.
  static const TGroups cache;
  for (size_t i = 0; i < cache.nids.size(); ++i) {
    if (cache.nids[i] == nid) return cache.groups[i].get();
  }
  return nullptr;
}

// The caller must keep owned alive for as long as it uses the result, since for a curve outside
// the cache the pointer refers to the group held there. For a cached curve owned is left as it
// was. The result is nullptr when libcrypto does not know the identifier.
const EC_GROUP* CurveGroup(uint16_t nid, TEC_GROUPPtr& owned) {
  if (const EC_GROUP* group = SupportedCurveGroup(nid)) return group;
  owned.reset(EC_GROUP_new_by_curve_name(nid));
  return owned.get();
}

// A new point of group at the affine coordinates (x, y), or nullptr when libcrypto does not
// take them as a point of the curve. Raises ECryptoException errorText when out of memory.
TEC_POINTPtr PointOfCoordinates(const EC_GROUP* group, const TRawBytes& x, const TRawBytes& y,
                                const char* errorText) {
  // The coordinates are read as unsigned big-endian numbers of any length, so leading zero bytes
  // make no difference and an empty string counts as 0.
  TBIGNUMPtr bnX(BN_bin2bn(RawData(x), CheckedLength(x.size(), errorText), nullptr));
  TBIGNUMPtr bnY(BN_bin2bn(RawData(y), CheckedLength(y.size(), errorText), nullptr));
  TBN_CTXPtr ctx(BN_CTX_new());
  TEC_POINTPtr point(EC_POINT_new(group));
  if (!bnX || !bnY || !ctx || !point) throw ECryptoException(errorText);
  // libcrypto checks here that the point satisfies the curve equation. Both signature verification
  // and IsValidPublicKey rely on this call to turn away coordinates that are off the curve.
  if (EC_POINT_set_affine_coordinates(group, point.get(), bnX.get(), bnY.get(), ctx.get()) != 1) {
    return nullptr;
  }
  return point;
}

// The result of the one self-test run. Both values are written only inside the call_once on the
// flag, so a reader that has gone through InitCrypto first sees them finished and needs no lock.
struct TInitState {
  std::once_flag once;
  bool available = false;
  std::string error;
};

TInitState& InitState() {
  static TInitState state;
  return state;
}

// Stops at the first check that fails, leaving its text in error and available still false; only a
// run that passes them all sets available. The TCrypto functions used here must not call
// InitCrypto themselves, because that would enter the same once flag again while it is still
// running.
void RunSelfTest(TInitState& state) {
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    state.error = "libcrypto initialisation failed: " + OpenSSLErrorText();
    return;
  }
  // SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  static const char kAbcSha256[] =
      "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // The comparison is between texts, so the constant has to be in upper case, as ToHexaString
  // writes it.
  if (TCrypto::ToHexaString(TCrypto::Sha256(TRawBytes("abc"))) != kAbcSha256) {
    state.error = "libcrypto SHA-256 self-test failed";
    return;
  }
  TEC_GROUPPtr group(EC_GROUP_new_by_curve_name(NID_secp256k1));
  if (!group) {
    state.error = "libcrypto cannot create curve 714 (secp256k1): " + OpenSSLErrorText();
    return;
  }
  state.available = true;
}

}  // namespace

void InitCrypto() {
  TInitState& state = InitState();
  // Nothing may escape: an exception would leave the flag unset and the test run again.
  std::call_once(state.once, [&state] {
    try {
      RunSelfTest(state);
    } catch (const std::exception& e) {
      state.available = false;
      state.error = std::string("libcrypto self-test failed: ") + e.what();
    }
  });
}

// ---- TCrypto --------------------------------------------------------------------------------

std::string TCrypto::ToHexaString(const TRawBytes& raw) {
  std::string result(raw.size() * 2, '0');
  for (size_t i = 0; i < raw.size(); ++i) {
    // Where char is signed, a byte such as 0xF0 would be negative and the shift below would index
    // before the digit table; the cast keeps it in 0..255.
    const auto byte = static_cast<uint8_t>(raw[i]);
    result[2 * i] = kHexDigits[byte >> 4];
    result[2 * i + 1] = kHexDigits[byte & 0x0F];
  }
  return result;
}

// All or nothing: one bad digit discards the bytes decoded so far. Empty text and text of odd
// length give an empty result without a log entry, so the caller cannot tell them apart from bad
// digits by the result alone.
TRawBytes TCrypto::HexaToRaw(const std::string& hexa) {
  if (hexa.empty() || hexa.size() % 2 != 0) return TRawBytes();
  const size_t expected = hexa.size() / 2;
  TRawBytes result;
  result.reserve(expected);
  for (size_t i = 0; i < expected; ++i) {
    const int high = HexDigitValue(hexa[2 * i]);
    const int low = HexDigitValue(hexa[2 * i + 1]);
    // Leaving the loop early makes the result shorter than expected, which is how the check below
    // recognises bad input. For "4A7G" it stops with 1 byte out of 2.
    if (high < 0 || low < 0) break;
    result.push_back(static_cast<char>((high << 4) | low));
  }
  if (result.size() < expected) {
    TLog::BroadcastLog(TLogType::lterror, "TCrypto",
                       "Invalid HEXADECIMAL string result " + std::to_string(result.size()) + "<>" +
                           std::to_string(expected) + ": " + hexa);
    return TRawBytes();
  }
  return result;
}

TRawBytes TCrypto::Sha256(const TRawBytes& raw) {
  return Sha256Of(raw.data(), raw.size());
}

TRawBytes TCrypto::Sha256(const void* data, uint32_t length) {
  return Sha256Of(data, length);
}

TRawBytes TCrypto::Sha256Buffer(const void* data, uint32_t length) {
  return Sha256Of(data, length);
}

TRawBytes TCrypto::DoubleSha256(const void* data, uint32_t length) {
  return DoubleSha256Of(data, length);
}

TRawBytes TCrypto::DoubleSha256(const TRawBytes& raw) {
  return DoubleSha256Of(raw.data(), raw.size());
}

TRawBytes TCrypto::RipeMD160(const TRawBytes& raw) {
  return RipeMD160Of(raw.data(), raw.size());
}

TRawBytes TCrypto::RipeMD160Buffer(const void* data, uint32_t length) {
  return RipeMD160Of(data, length);
}

std::string TCrypto::RipeMD160Hexa(const TRawBytes& raw) {
  return ToHexaString(RipeMD160(raw));
}

// Signs the digest as given, without hashing it here. libcrypto uses a new random number for each
// signature, so signing the same digest twice gives different values. Both halves come without
// leading zero bytes and can be shorter than the curve's order.
TECDSA_SIG TCrypto::ECDSASign(const EC_KEY* key, const TRawBytes& digest) {
  if (key == nullptr) throw ECryptoException("Error signing");
  // ECDSA_do_sign only reads the key; its parameter is not const-qualified.
  TECDSA_SIGPtr sig(ECDSA_do_sign(RawData(digest), CheckedLength(digest.size(), "Error signing"),
                                  const_cast<EC_KEY*>(key)));
  if (!sig) throw ECryptoException("Error signing");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // The two pointers are borrowed from sig, so their bytes are copied out before sig is freed at
  // the return.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  return TECDSA_SIG{BigNumToRaw(r), BigNumToRaw(s)};
}

TECDSA_SIG TCrypto::ECDSASign(const TECPrivateKey& key, const TRawBytes& digest) {
  return ECDSASign(key.PrivateKey(), digest);
}

// For secp256k1 the dedicated verifier answers first, and its Valid or Invalid is final; only
// Undecided falls through to libcrypto. Other curves go to libcrypto directly.
bool TCrypto::ECDSAVerify(const TECDSA_Public& publicKey, const TRawBytes& digest,
                          const TECDSA_SIG& signature) {
  if (publicKey.EC_OpenSSL_NID == NID_secp256k1) {
    switch (TSecp256k1Verifier::Instance().Verify(publicKey, digest, signature.r, signature.s)) {
      case TSecp256k1Verdict::Valid:
        return true;
      case TSecp256k1Verdict::Invalid:
        return false;
      case TSecp256k1Verdict::Undecided:
        break;
    }
  }
  return ECDSAVerifyLibcrypto(publicKey, digest, signature);
}

// An unknown curve or a point off the curve counts as a failed verification and gives false,
// whereas ECDSAVerifyPoint raises when it is handed an unusable group or point.
bool TCrypto::ECDSAVerifyLibcrypto(const TECDSA_Public& publicKey, const TRawBytes& digest,
                                   const TECDSA_SIG& signature) {
  TEC_GROUPPtr ownedGroup;
  const EC_GROUP* group = CurveGroup(publicKey.EC_OpenSSL_NID, ownedGroup);
  if (group == nullptr) return false;
  TEC_POINTPtr point = PointOfCoordinates(group, publicKey.x, publicKey.y, "Error on Verify");
  if (!point) return false;
  return ECDSAVerifyPoint(publicKey.EC_OpenSSL_NID, point.get(), digest, signature);
}

bool TCrypto::ECDSAVerifyPoint(uint16_t EC_OpenSSL_NID, const EC_POINT* publicKey,
                               const TRawBytes& digest, const TECDSA_SIG& signature) {
  const int digestLength = CheckedLength(digest.size(), "Error on Verify");
  TECDSA_SIGPtr sig(ECDSA_SIG_new());
  TBIGNUMPtr r(BN_bin2bn(RawData(signature.r), CheckedLength(signature.r.size(), "Error on Verify"),
                         nullptr));
  TBIGNUMPtr s(BN_bin2bn(RawData(signature.s), CheckedLength(signature.s.size(), "Error on Verify"),
                         nullptr));
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then the smart pointers must
  // keep them, so that a failure frees them once; releasing them before this test would leak them.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    throw Exception("Dev error 20161019-1 " + OpenSSLErrorText());
  }
  // The signature object owns r and s now.
  (void)r.release();
  (void)s.release();

  TEC_GROUPPtr ownedGroup;
  const EC_GROUP* group = CurveGroup(EC_OpenSSL_NID, ownedGroup);
  TEC_KEYPtr key(EC_KEY_new());
  // The order of these tests matters: the null checks stop the chain before the libcrypto calls
  // that would use those pointers. The key takes copies of the group and the point, so the caller
  // still owns its point.
  if (group == nullptr || !key || EC_KEY_set_group(key.get(), group) != 1 || publicKey == nullptr ||
      EC_KEY_set_public_key(key.get(), publicKey) != 1) {
    throw ECryptoException("Error on Verify");
  }
  const int result = ECDSA_do_verify(RawData(digest), digestLength, sig.get(), key.get());
  // libcrypto gives 1 for a match, 0 for a mismatch and -1 for an error. The error is raised, so
  // that it is not mistaken for a wrong signature.
  if (result == 1) return true;
  if (result == 0) return false;
  throw ECryptoException("Error on Verify");
}

// Accepts bytes 32 to 254, which includes 127 and the upper half of the byte range; a tab (9) is
// refused. An empty string passes.
bool TCrypto::AllBytesPrintable(const TRawBytes& raw) {
  for (const char c : raw) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 32 || byte == 255) return false;
  }
  return true;
}

// The text has two upper-case digits per byte with leading zero bytes dropped, so its length
// depends on the number: a key of 5 gives "05".
std::string TCrypto::PrivateKeyAsHexa(const EC_KEY* key) {
  const BIGNUM* number = key == nullptr ? nullptr : EC_KEY_get0_private_key(key);
  if (number == nullptr) throw ECryptoException("No private key");
  TOpenSSLStringPtr text(BN_bn2hex(number));
  if (!text) throw ECryptoException("Error on bn2hex");
  return std::string(text.get());
}

TRawBytes TCrypto::RandomBytes(size_t count) {
  TRawBytes result(count, '\0');
  size_t done = 0;
  while (done < count) {
    // RAND_bytes takes its length as an int, so large requests are filled in steps of at most
    // 1048576 bytes. A request for 2500000 bytes takes two full steps and one of 402848.
    const int chunk = static_cast<int>(std::min<size_t>(count - done, 1 << 20));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(result.data() + done), chunk) != 1) {
      throw ECryptoException("Error obtaining random bytes");
    }
    done += static_cast<size_t>(chunk);
  }
  return result;
}

void TCrypto::InitCrypto() {
  ::InitCrypto();
}

bool TCrypto::CryptoAvailable() {
  ::InitCrypto();
  return InitState().available;
}

// Empty after a successful self-test. Like CryptoAvailable, it runs the test first if nothing has
// done so yet.
std::string TCrypto::CryptoInitError() {
  ::InitCrypto();
  return InitState().error;
}

// ---- TECPrivateKey --------------------------------------------------------------------------

TECPrivateKey::TECPrivateKey() = default;
TECPrivateKey::~TECPrivateKey() = default;

void TECPrivateKey::GenerateRandomPrivateKey(uint16_t EC_OpenSSL_NID) {
  // The former key is dropped before the new one is made, and key_ is set only at the end, so
  // after a failure the object holds no key rather than the old one.
  key_.reset();
  nid_ = EC_OpenSSL_NID;
  TEC_KEYPtr key(EC_KEY_new_by_curve_name(EC_OpenSSL_NID));
  if (!key || EC_KEY_generate_key(key.get()) != 1) {
    throw ECryptoException("Error generating new Random Private Key");
  }
  key_ = std::move(key);
}

void TECPrivateKey::LoadFromHexa(uint16_t EC_OpenSSL_NID, const std::string& hexa) {
  BIGNUM* parsed = nullptr;
  const int read = BN_hex2bn(&parsed, hexa.c_str());
  // Takes ownership at once, so that the number is freed on every path out, the raise below
  // included.
  TBIGNUMPtr number(parsed);
  if (read == 0 || !number) throw ECryptoException("Invalid Hexadecimal value:" + hexa);

  // Text that does not parse has been refused by now with the former key still in place. From here
  // on a failure leaves the object without a key.
  key_.reset();
  nid_ = EC_OpenSSL_NID;
  TEC_KEYPtr key(EC_KEY_new_by_curve_name(EC_OpenSSL_NID));
  const EC_GROUP* group = key ? EC_KEY_get0_group(key.get()) : nullptr;
  // libcrypto takes any number here, but outside 1..order-1 there is no usable key: zero and the
  // order give no public point, and a negative number would lose its sign in the raw form.
  const BIGNUM* order = group ? EC_GROUP_get0_order(group) : nullptr;
  if (!key || order == nullptr || BN_is_zero(number.get()) || BN_is_negative(number.get()) ||
      BN_cmp(number.get(), order) >= 0 || EC_KEY_set_private_key(key.get(), number.get()) != 1) {
    throw ECryptoException("Invalid num to set as private key");
  }
  // Setting the private number does not give the key its public half. With no second point passed,
  // EC_POINT_mul computes number times the curve's generator, which is the public point.
  TBN_CTXPtr ctx(BN_CTX_new());
  TEC_POINTPtr point(EC_POINT_new(group));
  if (!ctx || !point ||
      EC_POINT_mul(group, point.get(), number.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_KEY_set_public_key(key.get(), point.get()) != 1) {
    throw ECryptoException("Error obtaining public key");
  }
  key_ = std::move(key);
}

void TECPrivateKey::SetPrivateKey(TEC_KEYPtr key) {
  key_ = std::move(key);
}

// The length field is needed because the number is written without leading zero bytes. On curve
// 714 (0x02CA) a 32-byte number gives CA 02 20 00 and then the number, 36 bytes in all; a number
// whose top byte is zero gives 35.
TRawBytes TECPrivateKey::ExportToRaw() const {
  const BIGNUM* number = key_ ? EC_KEY_get0_private_key(key_.get()) : nullptr;
  if (number == nullptr) throw ECryptoException("No private key");
  const TRawBytes bytes = BigNumToRaw(number);
  TRawBytes result;
  result.reserve(4 + bytes.size());
  result.push_back(static_cast<char>(nid_ & 0xFF));
  result.push_back(static_cast<char>(nid_ >> 8));
  result.push_back(static_cast<char>(bytes.size() & 0xFF));
  result.push_back(static_cast<char>(bytes.size() >> 8));
  result += bytes;
  return result;
}

// Fails in two ways: nullptr when the bytes are too short for the header or for the length it
// declares, and an ECryptoException from LoadFromHexa when the number or curve is unusable. A
// declared length of 0, for example, reads as the number 0 and raises. Bytes after the declared
// length are ignored.
std::unique_ptr<TECPrivateKey> TECPrivateKey::ImportFromRaw(const TRawBytes& raw) {
  // | curve identifier u16 | length n u16 | n bytes, big-endian |
  if (raw.size() < 4) return nullptr;
  const uint8_t* p = RawData(raw);
  const auto nid = static_cast<uint16_t>(p[0] | (p[1] << 8));
  const size_t length = static_cast<size_t>(p[2] | (p[3] << 8));
  if (raw.size() - 4 < length) return nullptr;
  TBIGNUMPtr number(BN_bin2bn(p + 4, static_cast<int>(length), nullptr));
  if (!number) return nullptr;
  // Passing the number on as text lets LoadFromHexa apply its range check and derive the public
  // point, so both ways of loading a key obey the same rules.
  TOpenSSLStringPtr hexa(BN_bn2hex(number.get()));
  if (!hexa) return nullptr;
  auto key = std::make_unique<TECPrivateKey>();
  key->LoadFromHexa(nid, hexa.get());
  return key;
}

// Without a key it gives a default-constructed TECDSA_Public instead of raising. The coordinates
// carry no leading zero bytes, and PointOfCoordinates reads them back in that form.
TECDSA_Public TECPrivateKey::GetPublicKey() const {
  const EC_POINT* point = GetPublicKeyPoint();
  if (point == nullptr) return TECDSA_Public();
  const EC_GROUP* group = EC_KEY_get0_group(key_.get());
  TBIGNUMPtr x(BN_new());
  TBIGNUMPtr y(BN_new());
  TBN_CTXPtr ctx(BN_CTX_new());
  if (!x || !y || !ctx ||
      EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx.get()) != 1) {
    throw ECryptoException("Error obtaining public key");
  }
  TECDSA_Public result;
  result.EC_OpenSSL_NID = nid_;
  result.x = BigNumToRaw(x.get());
  result.y = BigNumToRaw(y.get());
  return result;
}

// The point belongs to the key held here, so the pointer is good only until that key is replaced
// or this object is destroyed.
const EC_POINT* TECPrivateKey::GetPublicKeyPoint() const {
  return key_ ? EC_KEY_get0_public_key(key_.get()) : nullptr;
}

// Stricter than verification about the curve: only the four cached ones are accepted, while
// ECDSAVerifyLibcrypto also tries other identifiers that libcrypto knows. The point is built just
// to see whether libcrypto accepts the coordinates and is freed at once.
bool TECPrivateKey::IsValidPublicKey(const TECDSA_Public& publicKey) {
  const EC_GROUP* group = SupportedCurveGroup(publicKey.EC_OpenSSL_NID);
  if (group == nullptr) return false;
  return PointOfCoordinates(group, publicKey.x, publicKey.y, "Error checking public key") !=
         nullptr;
}

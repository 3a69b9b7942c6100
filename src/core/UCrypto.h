// The system's hashes (SHA-256, double SHA-256, RIPEMD-160), hexadecimal texts of byte strings,
// elliptic-curve private keys and ECDSA signatures over libcrypto. TCrypto is stateless and may
// be called from any thread; a TECPrivateKey is set up by one thread and afterwards only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UExceptions.h"
#include "core/UOpenSSL.h"

// A libcrypto call failed.
TAVROK_DECLARE_EXCEPTION(ECryptoException, Exception);

// Curve identifiers are libcrypto's curve numbers (NIDs): 714 secp256k1, 715 secp384r1, 716
// secp521r1 and 729, which the system calls "secp283k1" (libcrypto's sect283k1, a binary curve).

// An ECDSA signature: r and s as unsigned big-endian magnitudes without leading zero bytes.
struct TECDSA_SIG {
  TRawBytes r;
  TRawBytes s;

  bool operator==(const TECDSA_SIG&) const = default;
};

// One elliptic-curve private key with its curve identifier and public point, or no key at all.
class TECPrivateKey {
 public:
  static constexpr uint16_t kDefaultCurve = 714;  // secp256k1

  // No key, curve identifier 714 (secp256k1).
  TECPrivateKey();
  ~TECPrivateKey();
  TECPrivateKey(const TECPrivateKey&) = delete;
  TECPrivateKey& operator=(const TECPrivateKey&) = delete;

  // Replaces the held key by a new random key pair of the given curve. Raises ECryptoException
  // "Error generating new Random Private Key" (the curve identifier is stored even then).
  void GenerateRandomPrivateKey(uint16_t EC_OpenSSL_NID);
  // Replaces the held key by the private number that the hexadecimal text spells (its longest
  // leading run of hexadecimal digits) and the public point derived from it. Raises
  // ECryptoException "Invalid Hexadecimal value:<text>" (object unchanged), "Invalid num to set
  // as private key" (also for a number outside 1..order-1; no key is held afterwards) or "Error
  // obtaining public key".
  void LoadFromHexa(uint16_t EC_OpenSSL_NID, const std::string& hexa);
  // Takes ownership of the given key; the curve identifier is not changed.
  void SetPrivateKey(TEC_KEYPtr key);

  // Raw form: u16 curve identifier, u16 length n, n bytes of the private number (big-endian, no
  // leading zero bytes). Raises ECryptoException "No private key" when no key is held.
  TRawBytes ExportToRaw() const;
  // The key of a raw form (bytes after it are ignored), or nullptr when the form is too short
  // or its number unreadable. Raises as LoadFromHexa when libcrypto refuses the number.
  static std::unique_ptr<TECPrivateKey> ImportFromRaw(const TRawBytes& raw);

  // The curve identifier and the affine coordinates in minimal big-endian form; the empty key
  // (curve identifier 0) when no key is held.
  TECDSA_Public GetPublicKey() const;
  // libcrypto's public point, owned by the held key (nullptr when no key is held).
  const EC_POINT* GetPublicKeyPoint() const;
  // The held key handle for signing (nullptr when no key is held).
  const EC_KEY* PrivateKey() const { return key_.get(); }
  bool HasKey() const { return key_ != nullptr; }
  uint16_t EC_OpenSSL_NID() const { return nid_; }

  // True when (x, y) is a point of the key's curve; false for any curve but the system's four
  // (714, 715, 716, 729). On false, libcrypto's error queue keeps its reason (OpenSSLErrorText).
  static bool IsValidPublicKey(const TECDSA_Public& publicKey);

 private:
  TEC_KEYPtr key_;
  uint16_t nid_ = kDefaultCurve;
};

class TCrypto {
 public:
  TCrypto() = delete;

  // Two upper-case hexadecimal digits per byte.
  static std::string ToHexaString(const TRawBytes& raw);
  // The bytes that the text spells (either case). Empty for an empty or odd-length text; empty
  // and one error log line (sender "TCrypto") for a text holding a non-hexadecimal character.
  static TRawBytes HexaToRaw(const std::string& hexa);

  // The hashes raise ECryptoException only when libcrypto fails.
  // 32 bytes.
  static TRawBytes Sha256(const TRawBytes& raw);
  static TRawBytes Sha256(const void* data, uint32_t length);
  static TRawBytes Sha256Buffer(const void* data, uint32_t length);
  // SHA-256 of the 32-byte SHA-256 of the data: the proof-of-work hash.
  static TRawBytes DoubleSha256(const void* data, uint32_t length);
  static TRawBytes DoubleSha256(const TRawBytes& raw);
  // 20 bytes.
  static TRawBytes RipeMD160(const TRawBytes& raw);
  static TRawBytes RipeMD160Buffer(const void* data, uint32_t length);
  // 40 upper-case hexadecimal digits.
  static std::string RipeMD160Hexa(const TRawBytes& raw);

  // Signs digest as it stands: libcrypto keeps as many leftmost bits of it as the curve's order
  // has (the first 32 bytes on secp256k1); nothing is hashed here. Raises ECryptoException
  // "Error signing".
  static TECDSA_SIG ECDSASign(const EC_KEY* key, const TRawBytes& digest);
  static TECDSA_SIG ECDSASign(const TECPrivateKey& key, const TRawBytes& digest);
  // Verifies a signature made by ECDSASign against a public key record; false when (x, y) is
  // not a point of the record's curve or the curve is unknown. Raises ECryptoException "Error on
  // Verify" when libcrypto reports an error, Exception "Dev error 20161019-1 ..." when it
  // refuses r and s. On curve 714 libsecp256k1 answers what it can answer as libcrypto would;
  // result and exceptions are always those of ECDSAVerifyLibcrypto.
  static bool ECDSAVerify(const TECDSA_Public& publicKey, const TRawBytes& digest,
                          const TECDSA_SIG& signature);
  // The same verification made by libcrypto alone, on every curve.
  static bool ECDSAVerifyLibcrypto(const TECDSA_Public& publicKey, const TRawBytes& digest,
                                   const TECDSA_SIG& signature);
  // The same against a public point of the given curve.
  static bool ECDSAVerifyPoint(uint16_t EC_OpenSSL_NID, const EC_POINT* publicKey,
                               const TRawBytes& digest, const TECDSA_SIG& signature);

  // True when every byte lies in 32..254 (true for the empty string).
  static bool AllBytesPrintable(const TRawBytes& raw);
  // The private number as upper-case hexadecimal without leading zero bytes ("0" for zero).
  // Raises ECryptoException "No private key" for a key without a private number.
  static std::string PrivateKeyAsHexa(const EC_KEY* key);

  // count bytes from libcrypto's random generator; raises ECryptoException "Error obtaining
  // random bytes" when it cannot give them.
  static TRawBytes RandomBytes(size_t count);

  // Calls the free InitCrypto.
  static void InitCrypto();
  // Whether the start-up self-test of libcrypto passed (a SHA-256 known answer and the
  // creation of curve 714); runs InitCrypto first when it has not run.
  static bool CryptoAvailable();
  // Why the self-test failed ("" when it passed).
  static std::string CryptoInitError();
};

// Runs the libcrypto self-test once per process (later calls return at once, whatever the
// first found). Any thread.
void InitCrypto();

/*
 * Encrypts a message to a public point as one self-contained envelope and opens such envelopes
 * with the matching private key. Both sides reach the same 64-byte envelope key: the sender from a
 * one-time key and the recipient's point, the recipient from the one-time public point in the
 * envelope and its own private key. The first half of that key ciphers the body, the second half
 * authenticates the ciphered body. Sending therefore ciphers first and computes the tag
 * afterwards, while opening checks lengths and tag before it deciphers. TEciesEnvelope owns the
 * byte string with its length header, and both paths work directly inside it.
 */
#include "core/UECIES.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/UCrypto.h"
#include "core/ULog.h"

// The private keys of the system are EC_KEY handles (TECPrivateKey), so the envelope key is
// computed with ECDH_compute_key and its derivation callback, deprecated in libcrypto 3.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr const char* kSender = "ECIES";
constexpr size_t kBlockSize = 16;
constexpr size_t kCipherKeyLength = 32;

void LogError(const std::string& text) {
  TLog::BroadcastLog(TLogType::lterror, kSender, text);
}

std::string WithError(const std::string& text) {
  // The text must be built before the error queue is cleared, since OpenSSLErrorText supplies
  // libcrypto's reason.
  return text + " {error = " + OpenSSLErrorText() + "}";
}

// Logs text and raises it as an ECryptoException: libcrypto failed on input it should accept.
[[noreturn]] void RaiseLogged(const std::string& text) {
  LogError(text);
  throw ECryptoException(text);
}

// The 64-byte envelope key, wiped when it goes.
class TEnvelopeKey {
 public:
  TEnvelopeKey() { bytes_.fill(0); }
  // OPENSSL_cleanse is used because a plain fill of memory about to die may be dropped by the
  // optimizer.
  ~TEnvelopeKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // Copies are forbidden so that the key bytes stay in the one array that the destructor wipes.
  TEnvelopeKey(const TEnvelopeKey&) = delete;
  TEnvelopeKey& operator=(const TEnvelopeKey&) = delete;

  // ECDH of peerPoint and privateKey through EciesKeyDerivation; false unless 64 bytes came.
  bool Compute(const EC_POINT* peerPoint, const EC_KEY* privateKey) {
    // With a derivation callback, the returned length is the one the callback leaves in its
    // outLength. A callback that sets 0 is thus seen here as a failure, as is libcrypto's own 0 or
    // -1 when no shared point results.
    const int length =
        ECDH_compute_key(bytes_.data(), bytes_.size(), peerPoint, privateKey, EciesKeyDerivation);
    return length == static_cast<int>(bytes_.size());
  }
  const uint8_t* CipherKey() const { return bytes_.data(); }
  const uint8_t* MacKey() const { return bytes_.data() + kCipherKeyLength; }
  static constexpr size_t kMacKeyLength = kEciesEnvelopeKeyLength - kCipherKeyLength;

 private:
  std::array<uint8_t, kEciesEnvelopeKeyLength> bytes_;
};

// HMAC-MD5 of the body under the envelope key's second half; false when libcrypto fails.
bool ComputeTag(const TEnvelopeKey& key, const uint8_t* body, size_t bodyLength,
                std::array<uint8_t, kEciesTagLength>& tag) {
  // HMAC writes a whole digest, so it gets a buffer fit for the longest one. The result is copied
  // to tag after its length is confirmed, which leaves tag untouched on failure.
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  if (HMAC(EVP_md5(), key.MacKey(), static_cast<int>(TEnvelopeKey::kMacKeyLength), body, bodyLength,
           digest.data(), &digestLength) == nullptr ||
      digestLength != kEciesTagLength) {
    return false;
  }
  std::copy_n(digest.begin(), kEciesTagLength, tag.begin());
  return true;
}

// AES-256-CBC with the envelope key's first half, a zero IV and padding off.
TEVP_CIPHER_CTXPtr NewBodyCipher(const TEnvelopeKey& key, bool encrypting) {
  TEVP_CIPHER_CTXPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  // A constant IV needs no place in the envelope. The cipher key differs from envelope to envelope
  // because EciesEncryptEnvelope generates a new ephemeral key on each call.
  const std::array<uint8_t, kBlockSize> zeroIv{};
  const int ok = encrypting ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                                 key.CipherKey(), zeroIv.data())
                            : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                                 key.CipherKey(), zeroIv.data());
  // With padding on, encryption would append a further block (a 32-byte body would become 48) and
  // decryption would look for padding bytes to strip. The header's plain length does that job
  // instead.
  if (ok != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return nullptr;
  return ctx;
}

// Encrypts message into the body of envelope: the whole blocks, then the remaining bytes in a
// zero-filled block. Raises after logging when libcrypto fails.
void EncryptBody(const TEnvelopeKey& key, const TRawBytes& message, TEciesEnvelope& envelope) {
  TEVP_CIPHER_CTXPtr ctx = NewBodyCipher(key, true);
  if (!ctx) {
    RaiseLogged(WithError(
        "An error occurred while trying to secure the data using the chosen symmetric cipher."));
  }
  const size_t bodyLength = envelope.BodyLength();
  uint8_t* body = envelope.Data() + envelope.BodyOffset();
  // A 20-byte message gives wholeLength 16; the other 4 bytes go into a second block followed by
  // 12 zeros, which makes a 32-byte body. An empty message skips both updates and leaves an empty
  // body.
  const size_t wholeLength = message.size() - message.size() % kBlockSize;
  size_t written = 0;
  // The context carries the CBC chaining from one call to the next, so two calls give the same
  // bytes as one call on the zero-filled message. written is the offset at which the next output
  // starts.
  auto update = [&](const uint8_t* input, size_t length) {
    int outLength = 0;
    if (EVP_EncryptUpdate(ctx.get(), body + written, &outLength, input, static_cast<int>(length)) !=
        1) {
      RaiseLogged(WithError("Unable to secure the data using the chosen symmetric cipher."));
    }
    written += static_cast<size_t>(outLength);
    if (written > bodyLength) RaiseLogged("The symmetric cipher overflowed!");
  };
  if (wholeLength > 0) update(RawData(message), wholeLength);
  if (wholeLength < message.size()) {
    std::array<uint8_t, kBlockSize> last{};
    std::copy(message.begin() + static_cast<std::ptrdiff_t>(wholeLength), message.end(),
              last.begin());
    update(last.data(), last.size());
    // This block held the end of the plain message, so it is wiped before the stack space is
    // reused.
    OPENSSL_cleanse(last.data(), last.size());
  }
  // The final step adds nothing without padding; the body has room for a block it might write.
  std::array<uint8_t, kBlockSize> tail{};
  int tailLength = 0;
  // Without padding the final step fails if an incomplete block is pending, so it also confirms
  // that whole blocks were fed.
  if (EVP_EncryptFinal_ex(ctx.get(), tail.data(), &tailLength) != 1) {
    RaiseLogged(WithError("Unable to secure the data using the chosen symmetric cipher."));
  }
  if (tailLength != 0 || written != bodyLength) RaiseLogged("The symmetric cipher overflowed!");
}

// Header numbers are little-endian on every host: 0x0120 is stored as the bytes 20 01. Reading
// byte by byte also needs no alignment.
uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void WriteU16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Lays out the header as key length (byte 0), tag length (byte 1), plain length (bytes 2 and 3)
// and body length (bytes 4 and 5). The remaining bytes start as zeros, and the caller fills in
// key, tag and body.
TEciesEnvelope::TEciesEnvelope(uint8_t keyLength, uint8_t tagLength, uint16_t plainLength,
                               uint16_t bodyLength)
    : bytes_(kHeaderSize + keyLength + tagLength + bodyLength, '\0') {
  uint8_t* header = Data();
  header[0] = keyLength;
  header[1] = tagLength;
  WriteU16(header + 2, plainLength);
  WriteU16(header + 4, bodyLength);
}

// Lengths are decoded from the stored bytes on each call, with no separate copy, so replacing
// bytes_ in Read is enough to change the whole envelope.
uint16_t TEciesEnvelope::PlainLength() const {
  return ReadU16(Data() + 2);
}
uint16_t TEciesEnvelope::BodyLength() const {
  return ReadU16(Data() + 4);
}

// Checks the form of an untrusted byte string before the offsets derived from it are used. On
// false, errors holds the reason and envelope keeps its former content; on true, errors is left as
// it was.
bool TEciesEnvelope::Read(const TRawBytes& input, TEciesEnvelope& envelope, std::string& errors) {
  if (input.size() < kHeaderSize) {
    errors = "Envelope too short: " + std::to_string(input.size()) + " bytes";
    return false;
  }
  const uint8_t* header = RawData(input);
  const size_t keyLength = header[0];
  const size_t tagLength = header[1];
  const size_t plainLength = ReadU16(header + 2);
  const size_t bodyLength = ReadU16(header + 4);
  // The sum is made in size_t, where one-byte and two-byte lengths cannot overflow it.
  const size_t total = kHeaderSize + keyLength + tagLength + bodyLength;
  if (tagLength != kEciesTagLength) {
    errors = "Invalid envelope tag length: " + std::to_string(tagLength);
    return false;
  }
  if (input.size() < total) {
    errors = "Envelope truncated: " + std::to_string(input.size()) + " bytes of " +
             std::to_string(total);
    return false;
  }
  // EciesDecrypt relies on both conditions: the plain length cuts the deciphered body, and
  // unpadded CBC needs whole blocks. Plain 20 with body 32 passes; plain 40 with body 32 or a body
  // of 30 is refused.
  if (plainLength > bodyLength || bodyLength % kBlockSize != 0) {
    errors = "Invalid envelope lengths: plain " + std::to_string(plainLength) + " body " +
             std::to_string(bodyLength);
    return false;
  }
  // Bytes after the announced total are dropped, so trailing data in the input is tolerated.
  envelope.bytes_.assign(input, 0, total);
  return true;
}

TEciesEnvelope EciesEnvelopeAlloc(uint8_t keyLength, uint8_t tagLength, uint16_t plainLength,
                                  uint16_t bodyLength) {
  return TEciesEnvelope(keyLength, tagLength, plainLength, bodyLength);
}

// Turns the raw ECDH secret into the envelope key with SHA-512, whose 64 bytes fill it exactly. On
// entry outLength holds the room in out, which is checked first because EVP_Digest writes the full
// digest. On failure it is set to 0, the value by which TEnvelopeKey::Compute notices the error.
void* EciesKeyDerivation(const void* secret, size_t secretLength, void* out, size_t* outLength) {
  if (outLength == nullptr) return nullptr;
  if (*outLength < kEciesEnvelopeKeyLength ||
      EVP_Digest(secret, secretLength, static_cast<unsigned char*>(out), nullptr, EVP_sha512(),
                 nullptr) != 1) {
    *outLength = 0;
    return nullptr;
  }
  *outLength = kEciesEnvelopeKeyLength;
  return out;
}

// Builds a key that has a public point but no private number. Returns nullptr for an unknown curve
// or an unacceptable point. EC_KEY_set_public_key copies the point, so the local one can be freed
// on return.
TEC_KEYPtr EciesKeyFromOctets(uint16_t EC_OpenSSL_NID, const TRawBytes& pointBytes) {
  TEC_KEYPtr key(EC_KEY_new_by_curve_name(EC_OpenSSL_NID));
  if (!key) return nullptr;
  const EC_GROUP* group = EC_KEY_get0_group(key.get());
  TEC_POINTPtr point(EC_POINT_new(group));
  TBN_CTXPtr ctx(BN_CTX_new());
  // oct2point accepts only points of the curve. With cofactor 1 every such point but infinity
  // has the group's order; otherwise (729 has cofactor 4) the full key check multiplies by the
  // order to refuse points of a small subgroup.
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
  const bool primeOrderCurve = cofactor != nullptr && BN_is_one(cofactor);
  // The infinity test is needed because the encoding of infinity, a single zero byte, is valid
  // input for oct2point.
  if (!point || !ctx ||
      EC_POINT_oct2point(group, point.get(), RawData(pointBytes), pointBytes.size(), ctx.get()) !=
          1 ||
      EC_POINT_is_at_infinity(group, point.get()) == 1 ||
      EC_KEY_set_public_key(key.get(), point.get()) != 1 ||
      (!primeOrderCurve && EC_KEY_check_key(key.get()) != 1)) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

// Bad recipient data (unknown curve, coordinates off the curve) is logged and gives an empty
// result, whereas a failed allocation raises. A successful envelope has at least its header and
// key, so an empty result means refusal even for an empty message.
TRawBytes EciesEncrypt(const TECDSA_Public& publicKey, const TRawBytes& message) {
  TEC_GROUPPtr group(EC_GROUP_new_by_curve_name(publicKey.EC_OpenSSL_NID));
  if (!group) {
    LogError(WithError("An error occurred while trying to generate curve group"));
    return TRawBytes();
  }
  TBIGNUMPtr x(BN_bin2bn(RawData(publicKey.x), static_cast<int>(publicKey.x.size()), nullptr));
  TBIGNUMPtr y(BN_bin2bn(RawData(publicKey.y), static_cast<int>(publicKey.y.size()), nullptr));
  TEC_POINTPtr point(EC_POINT_new(group.get()));
  TBN_CTXPtr ctx(BN_CTX_new());
  if (!x || !y || !point || !ctx) {
    RaiseLogged(WithError("An error occurred while trying to convert public key to public point"));
  }
  if (EC_POINT_set_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) != 1) {
    LogError(WithError("An error occurred while trying to convert public key to public point"));
    return TRawBytes();
  }
  return EciesEncryptEnvelope(publicKey.EC_OpenSSL_NID, message, point.get());
}

TRawBytes EciesEncryptEnvelope(uint16_t EC_OpenSSL_NID, const TRawBytes& message,
                               const EC_POINT* recipientPoint) {
  if (message.size() > kEciesMaxMessageLength) {
    LogError("Max bytes to encrypt: " + std::to_string(message.size()) + ">" +
             std::to_string(kEciesMaxMessageLength));
    return TRawBytes();
  }
  // This temporary key ties the point to the named curve and supplies the group for the infinity
  // test; it takes no part in the encryption.
  TEC_KEYPtr recipient(EC_KEY_new_by_curve_name(EC_OpenSSL_NID));
  if (!recipient || recipientPoint == nullptr ||
      EC_KEY_set_public_key(recipient.get(), recipientPoint) != 1 ||
      EC_POINT_is_at_infinity(EC_KEY_get0_group(recipient.get()), recipientPoint) == 1) {
    ERR_clear_error();
    LogError("Invalid public key provided");
    return TRawBytes();
  }
  // A new key pair per call makes two envelopes of the same message differ. Its private half is
  // freed on return, so the sender cannot reopen the envelope from it.
  TEC_KEYPtr ephemeral(EC_KEY_new_by_curve_name(EC_OpenSSL_NID));
  if (!ephemeral || EC_KEY_generate_key(ephemeral.get()) != 1) {
    // The line carries no libcrypto error text; the exception does.
    const std::string text = "An error occurred while trying to generate the ephemeral key";
    LogError(text);
    throw ECryptoException(WithError(text));
  }
  TEnvelopeKey envelopeKey;
  if (!envelopeKey.Compute(recipientPoint, ephemeral.get())) {
    // A point that passes the curve check can still give no shared point (small order).
    LogError(WithError("An error occurred while trying to compute the envelope key"));
    return TRawBytes();
  }

  const EC_GROUP* group = EC_KEY_get0_group(ephemeral.get());
  const EC_POINT* ephemeralPoint = EC_KEY_get0_public_key(ephemeral.get());
  TBN_CTXPtr ctx(BN_CTX_new());
  // A null buffer makes point2oct return the length needed. A compressed point is one byte plus
  // the x coordinate, 33 bytes on curve 714. The header stores this length in one byte, hence the
  // limit of 255.
  const size_t keyLength =
      ctx ? EC_POINT_point2oct(group, ephemeralPoint, POINT_CONVERSION_COMPRESSED, nullptr, 0,
                               ctx.get())
          : 0;
  if (keyLength == 0 || keyLength > 255) {
    RaiseLogged(WithError(
        "An error occurred while trying to record the public portion of the envelope key"));
  }
  // Fills up to the next block: 20 bytes get 12 more, 32 get none. kEciesMaxMessageLength must not
  // exceed 65520, because a longer message would pad to 65536, which does not fit the 16-bit body
  // length.
  const size_t pad =
      message.size() % kBlockSize == 0 ? 0 : kBlockSize - message.size() % kBlockSize;
  TEciesEnvelope envelope = EciesEnvelopeAlloc(
      static_cast<uint8_t>(keyLength), static_cast<uint8_t>(kEciesTagLength),
      static_cast<uint16_t>(message.size()), static_cast<uint16_t>(message.size() + pad));
  if (EC_POINT_point2oct(group, ephemeralPoint, POINT_CONVERSION_COMPRESSED,
                         envelope.Data() + envelope.KeyOffset(), keyLength,
                         ctx.get()) != keyLength) {
    RaiseLogged(WithError(
        "An error occurred while trying to record the public portion of the envelope key"));
  }

  // The body must be complete before ComputeTag runs, since the tag is computed over the ciphered
  // bytes.
  EncryptBody(envelopeKey, message, envelope);

  std::array<uint8_t, kEciesTagLength> tag{};
  if (!ComputeTag(envelopeKey, envelope.Data() + envelope.BodyOffset(), envelope.BodyLength(),
                  tag)) {
    RaiseLogged(WithError("Unable to generate a data authentication code."));
  }
  std::copy(tag.begin(), tag.end(), envelope.Data() + envelope.TagOffset());
  return envelope.Bytes();
}

// Returns true with the plain message, or false with message empty. An empty message can also be a
// genuine result, so callers must go by the return value. envelopeBytes and message must be
// different objects, because message is cleared before the envelope is read.
bool EciesDecrypt(uint16_t EC_OpenSSL_NID, const EC_KEY* privateKey, bool logErrors,
                  const TRawBytes& envelopeBytes, TRawBytes& message) {
  message.clear();
  // Shared exit for refusals: logs if asked to and empties libcrypto's error queue, so that no
  // stale reason shows up in a later error text. Arguments made with WithError are evaluated
  // before the call and still see the queue.
  auto refuse = [logErrors](const std::string& text) {
    if (logErrors) LogError(text);
    ERR_clear_error();
    return false;
  };
  std::string errors;
  // An empty placeholder that Read replaces.
  TEciesEnvelope envelope = EciesEnvelopeAlloc(0, 0, 0, 0);
  if (!TEciesEnvelope::Read(envelopeBytes, envelope, errors)) return refuse(errors);
  if (privateKey == nullptr) return refuse("No private key to decrypt with");

  TEnvelopeKey envelopeKey;
  {
    const TRawBytes keyBytes = envelope.Bytes().substr(envelope.KeyOffset(), envelope.KeyLength());
    TEC_KEYPtr ephemeral = EciesKeyFromOctets(EC_OpenSSL_NID, keyBytes);
    if (!ephemeral) {
      return refuse("An error occurred while trying to recreate the ephemeral key.");
    }
    // Swaps the roles of the sender's computation: ephemeral point times recipient's private
    // number equals recipient's point times ephemeral private number, so both sides derive the
    // same 64 bytes.
    if (!envelopeKey.Compute(EC_KEY_get0_public_key(ephemeral.get()), privateKey)) {
      return refuse(WithError("An error occurred while trying to compute the envelope key."));
    }
  }

  const uint8_t* body = envelope.Data() + envelope.BodyOffset();
  const size_t bodyLength = envelope.BodyLength();
  std::array<uint8_t, kEciesTagLength> tag{};
  if (!ComputeTag(envelopeKey, body, bodyLength, tag)) {
    return refuse(WithError("Unable to generate the authentication code needed for validation."));
  }
  // CRYPTO_memcmp takes the same time wherever the first difference lies. A wrong private key also
  // ends here, since it derives another MAC key.
  if (CRYPTO_memcmp(tag.data(), envelope.Data() + envelope.TagOffset(), kEciesTagLength) != 0) {
    return refuse("The authentication code was invalid! The ciphered data has been corrupted!");
  }

  TEVP_CIPHER_CTXPtr ctx = NewBodyCipher(envelopeKey, false);
  TRawBytes plain(bodyLength + 1, '\0');
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  int updateLength = 0;
  int finalLength = 0;
  if (!ctx ||
      EVP_DecryptUpdate(ctx.get(), out, &updateLength, body, static_cast<int>(bodyLength)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + updateLength, &finalLength) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return refuse(WithError("Unable to decrypt the data using the chosen symmetric cipher."));
  }
  // For an empty body both lengths are 0, which matches bodyLength and yields an empty message.
  const size_t produced = static_cast<size_t>(updateLength) + static_cast<size_t>(finalLength);
  if (produced != bodyLength) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return refuse(
        "The symmetric cipher failed to properly decrypt the correct amount of data! "
        "{output_length:" +
        std::to_string(static_cast<long long>(bodyLength) - static_cast<long long>(produced)) +
        "}");
  }
  // Cuts off the zero filling: with plain length 20 and a 32-byte body the last 12 bytes go. The
  // stored length is needed because a message may itself end in zero bytes.
  message.assign(plain, 0, envelope.PlainLength());
  // The working copy is wiped before its memory is released; the copy in message is the caller's
  // to wipe.
  OPENSSL_cleanse(plain.data(), plain.size());
  return true;
}

// Takes the curve from the key, so the envelope's point is decoded on that curve. An object
// holding no key passes nullptr and is refused once the envelope's form has been checked.
bool EciesDecrypt(const TECPrivateKey& privateKey, bool logErrors, const TRawBytes& envelope,
                  TRawBytes& message) {
  return EciesDecrypt(privateKey.EC_OpenSSL_NID(), privateKey.PrivateKey(), logErrors, envelope,
                      message);
}

#pragma GCC diagnostic pop

// Public-key encryption of payloads and node messages: an ECIES of the system's own fixed form
// (ephemeral key on the recipient's curve, plain ECDH, SHA-512 key derivation, AES-256-CBC with a
// zero IV for the body, HMAC-MD5 tag). Free routines without shared state: any thread. They log
// under the sender "ECIES".
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UOpenSSL.h"

class TECPrivateKey;

// The longest message that can be encrypted.
constexpr size_t kEciesMaxMessageLength = 32000;
// The envelope key: bytes 0..31 are the AES-256 key, bytes 32..63 the HMAC-MD5 key.
constexpr size_t kEciesEnvelopeKeyLength = 64;
// The only tag length there is: the MD5 digest size.
constexpr size_t kEciesTagLength = 16;

// The envelope, integers little-endian:
//   | offset    | size | field                                                          |
//   | 0         | 1    | k: length of the ephemeral public key (u8)                     |
//   | 1         | 1    | m: length of the tag (u8), always 16                           |
//   | 2         | 2    | plain length: the message length (u16)                         |
//   | 4         | 2    | b: body length (u16), the message length rounded up to 16      |
//   | 6         | k    | ephemeral public key, compressed SEC 1 point                   |
//   | 6 + k     | m    | tag: HMAC-MD5 of the body                                      |
//   | 6 + k + m | b    | body: AES-256-CBC, zero IV, no padding, last block zero-filled |
// 55 + b bytes on secp256k1.
class TEciesEnvelope {
 public:
  static constexpr size_t kHeaderSize = 6;

  // An envelope of the given lengths with its header filled and every other byte zero.
  TEciesEnvelope(uint8_t keyLength, uint8_t tagLength, uint16_t plainLength, uint16_t bodyLength);

  // Reads an envelope from the first bytes of input (bytes after the body are ignored). False
  // with an English reason when the header is missing, the bytes present are fewer than the
  // header's lengths require, the tag length is not 16, the plain length exceeds the body
  // length or the body length is not a multiple of 16.
  static bool Read(const TRawBytes& input, TEciesEnvelope& envelope, std::string& errors);

  uint8_t KeyLength() const { return static_cast<uint8_t>(bytes_[0]); }
  uint8_t TagLength() const { return static_cast<uint8_t>(bytes_[1]); }
  uint16_t PlainLength() const;
  uint16_t BodyLength() const;
  size_t TotalSize() const { return bytes_.size(); }
  size_t KeyOffset() const { return kHeaderSize; }
  size_t TagOffset() const { return KeyOffset() + KeyLength(); }
  size_t BodyOffset() const { return TagOffset() + TagLength(); }

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(bytes_.data()); }
  const uint8_t* Data() const { return RawData(bytes_); }
  const TRawBytes& Bytes() const { return bytes_; }

 private:
  TEciesEnvelope() = default;
  TRawBytes bytes_;
};

// EciesEnvelopeAlloc: the envelope of the given lengths with its header filled.
TEciesEnvelope EciesEnvelopeAlloc(uint8_t keyLength, uint8_t tagLength, uint16_t plainLength,
                                  uint16_t bodyLength);

// The envelope of message for the holder of the private key of publicKey. Gives the empty string,
// after one error line, when the key is not a point of a known curve or the message is longer
// than kEciesMaxMessageLength. Raises ECryptoException (after the error line) when libcrypto
// fails on good input, so that no damaged envelope passes as success.
TRawBytes EciesEncrypt(const TECDSA_Public& publicKey, const TRawBytes& message);
// The same for a recipient point of the given curve.
TRawBytes EciesEncryptEnvelope(uint16_t EC_OpenSSL_NID, const TRawBytes& message,
                               const EC_POINT* recipientPoint);

// True with the message when envelope was made for the key privateKey of the given curve; false
// with an empty message for a wrong key and for a damaged, foreign or truncated envelope. The
// body is decrypted only after its tag matched (compared in constant time). Never raises; logs
// its reason only when logErrors is set.
bool EciesDecrypt(uint16_t EC_OpenSSL_NID, const EC_KEY* privateKey, bool logErrors,
                  const TRawBytes& envelope, TRawBytes& message);
bool EciesDecrypt(const TECPrivateKey& privateKey, bool logErrors, const TRawBytes& envelope,
                  TRawBytes& message);

// A key of the given curve holding the public point that pointBytes encode (compressed or not),
// checked by libcrypto; nullptr when the curve, the bytes or the point are not valid.
TEC_KEYPtr EciesKeyFromOctets(uint16_t EC_OpenSSL_NID, const TRawBytes& pointBytes);

// The key derivation that ECDH hands the shared secret to: writes SHA-512 of the secret (the
// x coordinate of the shared point, big-endian, padded to the field size) and sets *outLength
// to 64. Refuses, writing nothing and setting *outLength to 0, when fewer than 64 bytes are
// asked for or the digest fails.
void* EciesKeyDerivation(const void* secret, size_t secretLength, void* out, size_t* outLength);

// Password encryption of byte strings: AES-256-CBC with PKCS#7 padding, key and IV derived by
// SHA-256 from the password and an 8-byte random salt, in the "Salted__" form that libcrypto's
// command-line tool writes and reads. Class functions only, no state: callable from any thread.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <optional>

#include "core/UBaseTypes.h"

// Encrypted form:
//   | marker      |  8 bytes | ASCII "Salted__"                                         |
//   | salt        |  8 bytes | random, new for every encryption                         |
//   | cipher text | 16 x k   | AES-256-CBC with PKCS#7 padding (k = plain div 16 + 1)   |
// Key = SHA-256(password || salt); IV = first 16 bytes of SHA-256(key || password || salt).
// Without a salt both digests are taken without it. The password is used as its bytes.
class TAESComp {
 public:
  TAESComp() = delete;

  static constexpr size_t kSaltLength = 8;
  static constexpr const char* kSaltMarker = "Salted__";

  // The encrypted form of plainText under password, with a new salt. Raises ECryptoException
  // when libcrypto fails.
  static TRawBytes EncryptText(const TRawBytes& plainText, const TRawBytes& password);
  // True with the plain text when encrypted decrypts under password (salted or unsalted form);
  // false with an empty text otherwise. Never raises for bad input. A wrong password that yields
  // valid padding by chance gives true with garbage: callers judge the plain text themselves.
  // encrypted and plainText may be one string.
  static bool DecryptText(const TRawBytes& encrypted, const TRawBytes& password,
                          TRawBytes& plainText);

  // The same on byte arrays.
  static TDynRawBytes EncryptBytes(const TDynRawBytes& plain, const TRawBytes& password);
  static bool DecryptBytes(const TDynRawBytes& encrypted, const TRawBytes& password,
                           TDynRawBytes& plain);

  // kSaltLength random bytes; raises ECryptoException when the generator fails.
  static TRawBytes NewSalt();
  // Key and IV of cipher (lengths as libcrypto reports them) for password and salt (none for
  // the unsalted form). False when a digest step fails or the cipher needs more than 32 bytes.
  static bool DeriveKeyAndIV(const TRawBytes& password, const EVP_CIPHER* cipher,
                             const std::optional<TRawBytes>& salt, TRawBytes& key, TRawBytes& iv);
};

/*
 * Encrypts and decrypts byte strings under a password through libcrypto. Encrypting draws a salt,
 * derives key and IV from it and the password, writes marker and salt, and lets RunCipher append
 * the cipher text. Decrypting finds the salt by the marker, derives the same pair and runs the
 * cipher the other way. Encryption failures raise, whereas decryption failures come back as false
 * with an empty text. The byte-array forms convert and go through the string forms.
 */
#include "core/UAES.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/UCrypto.h"
#include "core/UOpenSSL.h"

namespace {

// Plain texts are handed to libcrypto in pieces small enough for its int lengths.
constexpr size_t kChunk = 1 << 20;

[[noreturn]] void RaiseCryptoFailure(const char* what) {
  throw ECryptoException(std::string("AES ") + what + " failed: " + OpenSSLErrorText());
}

// Wipes a secret held in a string before the string lets go of it.
class TWipeOnExit {
 public:
  // Keeps a reference, not a copy: it is set up while the string is still empty and wipes what the
  // string holds when the scope ends. Declare it after the string, so that it is destroyed first.
  explicit TWipeOnExit(TRawBytes& secret) : secret_(secret) {}
  ~TWipeOnExit() {
    if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
  }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  TRawBytes& secret_;
};

// Hashes the parts one after another as if joined, without building a joined string that would
// hold the password. out needs room for 32 bytes.
bool DigestParts(std::initializer_list<const TRawBytes*> parts, unsigned char* out) {
  TEVP_MD_CTXPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  for (const TRawBytes* part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part->data(), part->size()) != 1) return false;
  }
  unsigned int written = 0;
  return EVP_DigestFinal_ex(ctx.get(), out, &written) == 1 && written == 32;
}

// Runs the whole input through an initialised context (update in pieces, then final) and
// appends what it writes to out. False when a step fails.
bool RunCipher(EVP_CIPHER_CTX* ctx, const unsigned char* data, size_t length, bool encrypting,
               TRawBytes& out) {
  const size_t blockSize = static_cast<size_t>(EVP_CIPHER_CTX_block_size(ctx));
  const size_t start = out.size();
  // Sized once for the worst case, as padding adds at most one block, and what out already holds
  // stays in front. With 16-byte blocks, 20 plain bytes get room for 36: update writes 16, final
  // writes 16, and the last resize cuts the text to 32.
  out.resize(start + length + blockSize);
  size_t written = 0;
  for (size_t done = 0; done < length;) {
    const int piece = static_cast<int>(std::min(kChunk, length - done));
    int outLength = 0;
    auto* target = reinterpret_cast<unsigned char*>(out.data() + start + written);
    const int ok = encrypting ? EVP_EncryptUpdate(ctx, target, &outLength, data + done, piece)
                              : EVP_DecryptUpdate(ctx, target, &outLength, data + done, piece);
    if (ok != 1) return false;
    // Counted apart from done, because libcrypto holds back an incomplete block, and when
    // decrypting with padding also the last full one, until a later call.
    written += static_cast<size_t>(outLength);
    done += static_cast<size_t>(piece);
  }
  // Final runs for empty input too: encrypting nothing still gives one full block of padding,
  // while decrypting nothing fails here.
  int finalLength = 0;
  auto* target = reinterpret_cast<unsigned char*>(out.data() + start + written);
  const int ok = encrypting ? EVP_EncryptFinal_ex(ctx, target, &finalLength)
                            : EVP_DecryptFinal_ex(ctx, target, &finalLength);
  // A failure leaves out at its enlarged size with partial output in it, so the caller must
  // discard it.
  if (ok != 1) return false;
  out.resize(start + written + static_cast<size_t>(finalLength));
  return true;
}

}  // namespace

TRawBytes TAESComp::NewSalt() {
  return TCrypto::RandomBytes(kSaltLength);
}

bool TAESComp::DeriveKeyAndIV(const TRawBytes& password, const EVP_CIPHER* cipher,
                              const std::optional<TRawBytes>& salt, TRawBytes& key, TRawBytes& iv) {
  // Cleared before the first check, so that every false return leaves both empty.
  key.clear();
  iv.clear();
  if (cipher == nullptr) return false;
  const int keyLength = EVP_CIPHER_key_length(cipher);
  const int ivLength = EVP_CIPHER_iv_length(cipher);
  // Key and IV are each cut from a single 32-byte digest, which sets the upper limit. An IV length
  // of 0 is accepted, for ciphers that use none.
  if (keyLength <= 0 || keyLength > 32 || ivLength < 0 || ivLength > 32) return false;
  static const TRawBytes kNoSalt;
  const TRawBytes& saltBytes = salt ? *salt : kNoSalt;

  unsigned char digest[32];
  if (!DigestParts({&password, &saltBytes}, digest)) return false;
  TRawBytes fullKey(reinterpret_cast<const char*>(digest), sizeof(digest));
  TWipeOnExit wipeFullKey(fullKey);
  // Overwrites digest, whose first value lives on in fullKey. All 32 bytes of it are hashed here,
  // even for a cipher whose key is shorter.
  if (!DigestParts({&fullKey, &password, &saltBytes}, digest)) {
    OPENSSL_cleanse(digest, sizeof(digest));
    return false;
  }
  // AES-256-CBC takes the whole first digest as its key and 16 of the second digest's 32 bytes as
  // its IV.
  key.assign(fullKey, 0, static_cast<size_t>(keyLength));
  iv.assign(reinterpret_cast<const char*>(digest), static_cast<size_t>(ivLength));
  OPENSSL_cleanse(digest, sizeof(digest));
  return true;
}

TRawBytes TAESComp::EncryptText(const TRawBytes& plainText, const TRawBytes& password) {
  const TRawBytes salt = NewSalt();
  TRawBytes key;
  TRawBytes iv;
  TWipeOnExit wipeKey(key);
  TWipeOnExit wipeIv(iv);
  if (!DeriveKeyAndIV(password, EVP_aes_256_cbc(), salt, key, iv)) {
    RaiseCryptoFailure("key derivation");
  }
  TEVP_CIPHER_CTXPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) RaiseCryptoFailure("context creation");
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, RawData(key), RawData(iv)) != 1) {
    RaiseCryptoFailure("encryption set-up");
  }
  // The result starts with the 16 bytes of marker and salt, and RunCipher appends behind them: 5
  // plain bytes become 8 + 8 + 16 = 32.
  TRawBytes result = kSaltMarker;
  result += salt;
  if (!RunCipher(ctx.get(), RawData(plainText), plainText.size(), true, result)) {
    RaiseCryptoFailure("encryption");
  }
  return result;
}

namespace {

// DecryptText into plainText, which must not be encrypted itself.
bool DecryptSeparately(const TRawBytes& encrypted, const TRawBytes& password,
                       TRawBytes& plainText) {
  plainText.clear();
  const size_t markerLength = std::strlen(TAESComp::kSaltMarker);
  const bool marked = encrypted.size() >= markerLength &&
                      encrypted.compare(0, markerLength, TAESComp::kSaltMarker) == 0;
  std::optional<TRawBytes> salt;
  size_t cipherStart = 0;
  if (marked) {
    // A marked text of 12 bytes, say, ends inside its salt and is refused. One of exactly 16
    // passes here but has no cipher text, so the final step rejects it.
    if (encrypted.size() < markerLength + TAESComp::kSaltLength) return false;
    salt = encrypted.substr(markerLength, TAESComp::kSaltLength);
    cipherStart = markerLength + TAESComp::kSaltLength;
  }
  // Without the marker salt stays unset and cipherStart 0, so the whole input is taken as cipher
  // text.
  TRawBytes key;
  TRawBytes iv;
  TWipeOnExit wipeKey(key);
  TWipeOnExit wipeIv(iv);
  if (!TAESComp::DeriveKeyAndIV(password, EVP_aes_256_cbc(), salt, key, iv)) return false;
  TEVP_CIPHER_CTXPtr ctx(EVP_CIPHER_CTX_new());
  // Failures from here on are gathered in ok rather than returned, so that they all reach the
  // clean-up below.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, RawData(key),
                                      RawData(iv)) == 1;
  ok = ok && RunCipher(ctx.get(), RawData(encrypted) + cipherStart, encrypted.size() - cipherStart,
                       false, plainText);
  if (!ok) {
    // A wrong password leaves a padding error in libcrypto's queue; it is an answer, not a fault.
    ERR_clear_error();
    // RunCipher may have written decrypted blocks before it failed; they are wiped, not just
    // dropped.
    if (!plainText.empty()) OPENSSL_cleanse(plainText.data(), plainText.size());
    plainText.clear();
  }
  return ok;
}

}  // namespace

bool TAESComp::DecryptText(const TRawBytes& encrypted, const TRawBytes& password,
                           TRawBytes& plainText) {
  // Decrypts into a text of its own: the caller may pass one string as input and output.
  TRawBytes plain;
  const bool ok = DecryptSeparately(encrypted, password, plain);
  // After the swap plain holds the caller's former content, which is wiped next. On failure the
  // caller receives the empty text.
  plainText.swap(plain);
  if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
  return ok;
}

TDynRawBytes TAESComp::EncryptBytes(const TDynRawBytes& plain, const TRawBytes& password) {
  return TBaseType::RawStringToBytes(EncryptText(TBaseType::BytesToRawString(plain), password));
}

bool TAESComp::DecryptBytes(const TDynRawBytes& encrypted, const TRawBytes& password,
                            TDynRawBytes& plain) {
  TRawBytes plainText;
  const bool ok = DecryptText(TBaseType::BytesToRawString(encrypted), password, plainText);
  // Assigned on failure too, which leaves plain empty. encrypted has been read by then, so both
  // may be the same array.
  plain = TBaseType::RawStringToBytes(plainText);
  return ok;
}

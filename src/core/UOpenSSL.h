// Owners for libcrypto objects: one std::unique_ptr type per object kind, each freeing its object
// with the matching libcrypto call, and a text of the last libcrypto error. Stateless: any
// thread may use them; an owned object itself belongs to whoever holds its pointer.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

// The EC_KEY calls are deprecated in libcrypto 3 but still the ones the key handling is built
// on; the deleter is declared here without the deprecation warning reaching every includer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TOpenSSLDeleter {
  void operator()(EC_KEY* p) const noexcept { EC_KEY_free(p); }
  void operator()(EC_GROUP* p) const noexcept { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
  // BIGNUMs may hold private key material: cleared before they are freed.
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MAC* p) const noexcept { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
};
#pragma GCC diagnostic pop

// A char buffer handed out by libcrypto (BN_bn2hex, BN_bn2dec, ...), freed with OPENSSL_free.
struct TOpenSSLStringDeleter {
  void operator()(char* p) const noexcept;
};

using TEC_KEYPtr = std::unique_ptr<EC_KEY, TOpenSSLDeleter>;
using TEC_GROUPPtr = std::unique_ptr<EC_GROUP, TOpenSSLDeleter>;
using TEC_POINTPtr = std::unique_ptr<EC_POINT, TOpenSSLDeleter>;
using TBIGNUMPtr = std::unique_ptr<BIGNUM, TOpenSSLDeleter>;
using TBN_CTXPtr = std::unique_ptr<BN_CTX, TOpenSSLDeleter>;
using TECDSA_SIGPtr = std::unique_ptr<ECDSA_SIG, TOpenSSLDeleter>;
using TEVP_MD_CTXPtr = std::unique_ptr<EVP_MD_CTX, TOpenSSLDeleter>;
using TEVP_CIPHER_CTXPtr = std::unique_ptr<EVP_CIPHER_CTX, TOpenSSLDeleter>;
using TEVP_PKEYPtr = std::unique_ptr<EVP_PKEY, TOpenSSLDeleter>;
using TEVP_PKEY_CTXPtr = std::unique_ptr<EVP_PKEY_CTX, TOpenSSLDeleter>;
using TEVP_MACPtr = std::unique_ptr<EVP_MAC, TOpenSSLDeleter>;
using TEVP_MAC_CTXPtr = std::unique_ptr<EVP_MAC_CTX, TOpenSSLDeleter>;
using TOpenSSLStringPtr = std::unique_ptr<char, TOpenSSLStringDeleter>;

// The text of the latest error in this thread's libcrypto error queue ("" when the queue is
// empty), formatted into a local buffer; the queue is cleared afterwards. Thread-safe.
std::string OpenSSLErrorText();

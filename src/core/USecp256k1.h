// ECDSA verification on secp256k1 (curve 714) over libsecp256k1, deciding only what it can
// decide exactly as libcrypto would; everything else is left to libcrypto. One process-wide
// verification context, made on first use and never changed afterwards: any thread may call.
#pragma once

#include <cstdint>
#include <memory>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"

struct secp256k1_context_struct;

// What libcrypto's verification would answer for a (key, message, signature) triple.
enum class TSecp256k1Verdict : uint8_t {
  Valid,      // libcrypto verifies it
  Invalid,    // libcrypto refuses it without an error
  Undecided,  // only libcrypto can tell (a key form it reads its own way, or a signature that
              // it reports as an error)
};

class TSecp256k1Verifier {
 public:
  static constexpr size_t kScalarSize = 32;

  // The shared verifier (its context is created on the first call).
  static const TSecp256k1Verifier& Instance();

  TSecp256k1Verifier(const TSecp256k1Verifier&) = delete;
  TSecp256k1Verifier& operator=(const TSecp256k1Verifier&) = delete;
  ~TSecp256k1Verifier();

  // The verdict on a secp256k1 key. The message is read as libcrypto reads a digest: its first
  // 32 bytes, or a shorter buffer as a big-endian number. r and s are big-endian magnitudes of
  // any length; a high s verifies as its low twin does. Keys whose x or y is longer than 32
  // bytes or not below the field prime, and signatures that libcrypto's arithmetic meets the
  // point at infinity on (an error there), give Undecided. The key's curve identifier is not
  // looked at.
  TSecp256k1Verdict Verify(const TECDSA_Public& publicKey, const TRawBytes& message,
                           const TRawBytes& r, const TRawBytes& s) const;

 private:
  struct TContextDeleter {
    void operator()(secp256k1_context_struct* context) const noexcept;
  };

  TSecp256k1Verifier();

  std::unique_ptr<secp256k1_context_struct, TContextDeleter> context_;
};

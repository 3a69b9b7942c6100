#include "core/USecp256k1.h"

#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using TScalarBytes = std::array<uint8_t, TSecp256k1Verifier::kScalarSize>;

// The field prime p and the group order n, big-endian.
constexpr TScalarBytes kFieldPrime = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};
constexpr TScalarBytes kGroupOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// A big-endian magnitude left-padded to 32 bytes; false when its value needs more than 32.
bool ToFixedWidth(const TRawBytes& magnitude, uint8_t* out) {
  const auto* begin = RawData(magnitude);
  const auto* end = begin + magnitude.size();
  const auto* first = std::find_if(begin, end, [](uint8_t byte) { return byte != 0; });
  const auto significant = static_cast<size_t>(end - first);
  if (significant > TSecp256k1Verifier::kScalarSize) return false;
  std::memset(out, 0, TSecp256k1Verifier::kScalarSize - significant);
  std::memcpy(out + TSecp256k1Verifier::kScalarSize - significant, first, significant);
  return true;
}

bool Below(const uint8_t* value, const TScalarBytes& limit) {
  return std::memcmp(value, limit.data(), limit.size()) < 0;
}

bool IsZero(const uint8_t* value) {
  return std::all_of(value, value + TSecp256k1Verifier::kScalarSize,
                     [](uint8_t byte) { return byte == 0; });
}

// value - n, for a 32-byte value in n..2^256-1 (the result is below n).
void SubtractOrder(uint8_t* value) {
  int borrow = 0;
  for (size_t i = kGroupOrder.size(); i-- > 0;) {
    const int difference = int(value[i]) - int(kGroupOrder[i]) - borrow;
    borrow = difference < 0 ? 1 : 0;
    value[i] = static_cast<uint8_t>(difference + (borrow << 8));
  }
}

// libcrypto's digest: the leftmost 256 bits of a long buffer (the order has 256 bits, so no
// shift follows), a shorter one as the number it spells.
void DigestOfMessage(const TRawBytes& message, uint8_t* out) {
  const size_t width = TSecp256k1Verifier::kScalarSize;
  const size_t used = std::min(message.size(), width);
  std::memset(out, 0, width - used);
  std::memcpy(out + width - used, RawData(message), used);
}

// A coordinate in the one form that both libraries read alike: at most 32 bytes, below p.
bool CanonicalCoordinate(const TRawBytes& coordinate, uint8_t* out) {
  if (coordinate.size() > TSecp256k1Verifier::kScalarSize) return false;
  return ToFixedWidth(coordinate, out) && Below(out, kFieldPrime);
}

// Whether u1*G + u2*Q is the point at infinity for the key, the 32-byte digest and r (1..n-1).
bool AtInfinity(const secp256k1_context* context, const secp256k1_pubkey& key,
                const uint8_t* digest, const uint8_t* r) {
  // u1*G + u2*Q = s^-1 * (m*G + r*Q) is the point at infinity exactly when m*G = -(r*Q), for
  // either s. libcrypto reports it as an error rather than a refusal, so libcrypto must answer.
  std::array<uint8_t, TSecp256k1Verifier::kScalarSize> m;
  std::memcpy(m.data(), digest, m.size());
  if (!Below(m.data(), kGroupOrder)) SubtractOrder(m.data());
  // m = 0 leaves r*Q, never the point at infinity for r in 1..n-1 and Q a point of the curve.
  if (IsZero(m.data())) return false;
  secp256k1_pubkey mG;
  secp256k1_pubkey minusRQ = key;
  if (secp256k1_ec_pubkey_create(context, &mG, m.data()) != 1 ||
      secp256k1_ec_pubkey_tweak_mul(context, &minusRQ, r) != 1 ||
      secp256k1_ec_pubkey_negate(context, &minusRQ) != 1) {
    return true;  // not expected; libcrypto answers then
  }
  return secp256k1_ec_pubkey_cmp(context, &mG, &minusRQ) == 0;
}

}  // namespace

void TSecp256k1Verifier::TContextDeleter::operator()(
    secp256k1_context_struct* context) const noexcept {
  secp256k1_context_destroy(context);
}

TSecp256k1Verifier::TSecp256k1Verifier()
    : context_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {}

TSecp256k1Verifier::~TSecp256k1Verifier() = default;

const TSecp256k1Verifier& TSecp256k1Verifier::Instance() {
  static const TSecp256k1Verifier verifier;
  return verifier;
}

TSecp256k1Verdict TSecp256k1Verifier::Verify(const TECDSA_Public& publicKey,
                                             const TRawBytes& message, const TRawBytes& r,
                                             const TRawBytes& s) const {
  if (!context_) return TSecp256k1Verdict::Undecided;

  // libcrypto reads any key coordinate modulo p, so only the canonical form is decided here.
  std::array<uint8_t, 1 + 2 * kScalarSize> uncompressed;
  uncompressed[0] = 0x04;
  if (!CanonicalCoordinate(publicKey.x, uncompressed.data() + 1) ||
      !CanonicalCoordinate(publicKey.y, uncompressed.data() + 1 + kScalarSize)) {
    return TSecp256k1Verdict::Undecided;
  }
  // libcrypto refuses a point off the curve and then r or s outside 1..n-1, both without an
  // error.
  secp256k1_pubkey key;
  if (secp256k1_ec_pubkey_parse(context_.get(), &key, uncompressed.data(), uncompressed.size()) !=
      1) {
    return TSecp256k1Verdict::Invalid;
  }
  std::array<uint8_t, 2 * kScalarSize> compact;
  uint8_t* rBytes = compact.data();
  uint8_t* sBytes = compact.data() + kScalarSize;
  if (!ToFixedWidth(r, rBytes) || !ToFixedWidth(s, sBytes) || IsZero(rBytes) || IsZero(sBytes) ||
      !Below(rBytes, kGroupOrder) || !Below(sBytes, kGroupOrder)) {
    return TSecp256k1Verdict::Invalid;
  }
  secp256k1_ecdsa_signature signature;
  if (secp256k1_ecdsa_signature_parse_compact(context_.get(), &signature, compact.data()) != 1) {
    return TSecp256k1Verdict::Invalid;
  }
  // libcrypto takes s and n - s alike; libsecp256k1 verifies only the lower one.
  secp256k1_ecdsa_signature_normalize(context_.get(), &signature, &signature);

  std::array<uint8_t, kScalarSize> digest;
  DigestOfMessage(message, digest.data());
  if (secp256k1_ecdsa_verify(context_.get(), &signature, digest.data(), &key) == 1) {
    return TSecp256k1Verdict::Valid;
  }
  return AtInfinity(context_.get(), key, digest.data(), rBytes) ? TSecp256k1Verdict::Undecided
                                                                : TSecp256k1Verdict::Invalid;
}

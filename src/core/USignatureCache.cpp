#include "core/USignatureCache.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kSaltSize = 32;

void AppendLength(TRawBytes& out, size_t length) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<char>((length >> shift) & 0xFF));
}

void AppendField(TRawBytes& out, const TRawBytes& field) {
  AppendLength(out, field.size());
  out += field;
}

}  // namespace

size_t TVerifiedSignatureCache::TEntryKeyHash::operator()(const TEntryKey& key) const noexcept {
  // The key is already a salted hash: any eight of its bytes are as good as a hash of it.
  size_t value = 0;
  std::memcpy(&value, key.data(), sizeof(value));
  return value;
}

TVerifiedSignatureCache::TVerifiedSignatureCache(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), salt_(TCrypto::RandomBytes(kSaltSize)) {}

TVerifiedSignatureCache::TEntryKey TVerifiedSignatureCache::EntryKeyOf(
    const TECDSA_Public& publicKey, const TRawBytes& message, const TECDSA_SIG& signature) const {
  // | salt | curve u16 | (u64 length, bytes) of x, y, message, r, s |
  TRawBytes encoded;
  encoded.reserve(salt_.size() + 2 + 5 * 8 + publicKey.x.size() + publicKey.y.size() +
                  message.size() + signature.r.size() + signature.s.size());
  encoded += salt_;
  encoded.push_back(static_cast<char>(publicKey.EC_OpenSSL_NID & 0xFF));
  encoded.push_back(static_cast<char>(publicKey.EC_OpenSSL_NID >> 8));
  AppendField(encoded, publicKey.x);
  AppendField(encoded, publicKey.y);
  AppendField(encoded, message);
  AppendField(encoded, signature.r);
  AppendField(encoded, signature.s);
  const TRawBytes digest = TCrypto::Sha256(encoded);
  TEntryKey key;
  std::memcpy(key.data(), digest.data(), key.size());
  return key;
}

bool TVerifiedSignatureCache::Verify(const TECDSA_Public& publicKey, const TRawBytes& message,
                                     const TECDSA_SIG& signature) {
  const TEntryKey key = EntryKeyOf(publicKey, message, signature);
  if (Touch(key)) return true;
  // Verified without the lock held: other threads keep using the cache meanwhile.
  if (!TCrypto::ECDSAVerify(publicKey, message, signature)) return false;
  Remember(key);
  return true;
}

bool TVerifiedSignatureCache::Contains(const TECDSA_Public& publicKey, const TRawBytes& message,
                                       const TECDSA_SIG& signature) {
  return Touch(EntryKeyOf(publicKey, message, signature));
}

bool TVerifiedSignatureCache::Touch(const TEntryKey& key) {
  TDNLockGuard guard(lock_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  recency_.splice(recency_.begin(), recency_, found->second);
  return true;
}

void TVerifiedSignatureCache::Remember(const TEntryKey& key) {
  TDNLockGuard guard(lock_);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second);
    return;
  }
  if (entries_.size() >= capacity_) {
    entries_.erase(recency_.back());
    recency_.pop_back();
  }
  recency_.push_front(key);
  try {
    entries_.emplace(key, recency_.begin());
  } catch (...) {
    recency_.pop_front();
    throw;
  }
}

size_t TVerifiedSignatureCache::Count() const {
  TDNLockGuard guard(lock_);
  return entries_.size();
}

void TVerifiedSignatureCache::Clear() {
  TDNLockGuard guard(lock_);
  entries_.clear();
  recency_.clear();
}

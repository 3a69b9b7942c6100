/*
 * Remembers verified signatures by a salted hash of the whole triple and evicts the least recently
 * used. Verify computes the key, lets Touch look it up, and on a miss runs the real check and
 * hands the key to Remember. Each shard pairs a recency list with a map of iterators into it; both
 * hold the same keys and change together under the shard's lock.
 */
#include "core/USignatureCache.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kSaltSize = 32;

void AppendLength(TRawBytes& out, size_t length) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<char>((length >> shift) & 0xFF));
}

// The length in front fixes where a field ends, so "ab", "c" and "a", "bc" encode differently.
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
    : capacity_(std::max<size_t>(capacity, 1)), salt_(TCrypto::RandomBytes(kSaltSize)) {
  // Example: a capacity of 5000 is split over 16 shards, of which the first 8 hold 313 and the
  // other 8 hold 312.
  const size_t shards = capacity_ >= kShardedCapacity ? kShards : 1;
  shards_.reserve(shards);
  // The capacity shared out whole: the first shards take one more of what does not divide.
  for (size_t i = 0; i < shards; ++i) {
    shards_.push_back(
        std::make_unique<TShard>(capacity_ / shards + (i < capacity_ % shards ? 1 : 0)));
  }
}

TVerifiedSignatureCache::TShard& TVerifiedSignatureCache::ShardOf(const TEntryKey& key) const {
  // Bytes other than those the maps hash, so that a shard's map still spreads its keys.
  return *shards_[(key[8] | size_t{key[9]} << 8) % shards_.size()];
}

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
  // Counted before the check, so a signature that fails counts too. Two threads that miss the same
  // triple at once both verify it.
  verifications_.fetch_add(1, std::memory_order_relaxed);
  // Verified without the lock held: other threads keep using the cache meanwhile.
  if (!TCrypto::ECDSAVerify(publicKey, message, signature)) return false;
  Remember(key);
  return true;
}

bool TVerifiedSignatureCache::Contains(const TECDSA_Public& publicKey, const TRawBytes& message,
                                       const TECDSA_SIG& signature) {
  // A hit also moves the entry to the front, as in Verify.
  return Touch(EntryKeyOf(publicKey, message, signature));
}

bool TVerifiedSignatureCache::Touch(const TEntryKey& key) {
  TShard& shard = ShardOf(key);
  TDNLockGuard guard(shard.lock);
  const auto found = shard.entries.find(key);
  if (found == shard.entries.end()) return false;
  // splice relinks the node without copying it, so the iterator stored in the map stays valid.
  shard.recency.splice(shard.recency.begin(), shard.recency, found->second);
  return true;
}

void TVerifiedSignatureCache::Remember(const TEntryKey& key) {
  TShard& shard = ShardOf(key);
  TDNLockGuard guard(shard.lock);
  // Another thread may have added the key since Touch released the lock; a second list node for it
  // would have no map entry of its own.
  if (const auto found = shard.entries.find(key); found != shard.entries.end()) {
    shard.recency.splice(shard.recency.begin(), shard.recency, found->second);
    return;
  }
  if (shard.entries.size() >= shard.capacity) {
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    // Capacity is at least 1, so a full shard has a node to evict.
    shard.entries.erase(shard.recency.back());
    shard.recency.pop_back();
  }
  shard.recency.push_front(key);
  try {
    shard.entries.emplace(key, shard.recency.begin());
  } catch (...) {
    // Without this the list would keep a key that the map lacks.
    shard.recency.pop_front();
    throw;
  }
}

size_t TVerifiedSignatureCache::Count() const {
  size_t count = 0;
  // Shards are locked one at a time, so the sum may mix moments while other threads add entries.
  for (const auto& shard : shards_) {
    TDNLockGuard guard(shard->lock);
    count += shard->entries.size();
  }
  return count;
}

// The salt and the verification count stay as they are.
void TVerifiedSignatureCache::Clear() {
  for (const auto& shard : shards_) {
    TDNLockGuard guard(shard->lock);
    shard->entries.clear();
    shard->recency.clear();
  }
}

// A bounded memory of signatures that passed a full verification, so that an operation checked
// when it entered the pending pool is not checked again inside a block. Owned by whoever
// verifies (the node keeps one); every member may be called from any thread. A large cache is
// split into shards, each with its own lock and its own share of the capacity, so that the
// threads checking a block's signatures at once do not queue on one lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UCrypto.h"
#include "core/UThread.h"

class TVerifiedSignatureCache {
 public:
  static constexpr size_t kDefaultCapacity = 100000;
  // A cache of at least this capacity has kShards shards; a smaller one has one.
  static constexpr size_t kShardedCapacity = 4096;
  static constexpr size_t kShards = 16;

  // Holds at most capacity triples (at least one); the least recently used one of its shard
  // goes first (of the whole cache when it has one shard).
  explicit TVerifiedSignatureCache(size_t capacity = kDefaultCapacity);
  TVerifiedSignatureCache(const TVerifiedSignatureCache&) = delete;
  TVerifiedSignatureCache& operator=(const TVerifiedSignatureCache&) = delete;

  // What TCrypto::ECDSAVerify answers (and raises) for the triple. A triple remembered from an
  // earlier call gives true at once; a triple that verifies now is remembered. Only the exact
  // bytes of an earlier verified call (key record, whole message, r and s) count as known.
  bool Verify(const TECDSA_Public& publicKey, const TRawBytes& message,
              const TECDSA_SIG& signature);
  // Whether the triple verified through this cache before and is still remembered.
  bool Contains(const TECDSA_Public& publicKey, const TRawBytes& message,
                const TECDSA_SIG& signature);

  // The number of full verifications made through Verify so far, on every thread (a triple it
  // did not know); a caller that sees it move knows that something was not in the cache.
  uint64_t Verifications() const { return verifications_.load(std::memory_order_relaxed); }

  size_t Count() const;
  size_t Capacity() const { return capacity_; }
  void Clear();

 private:
  using TEntryKey = std::array<uint8_t, 32>;
  struct TEntryKeyHash {
    size_t operator()(const TEntryKey& key) const noexcept;
  };
  using TRecencyList = std::list<TEntryKey>;
  // One share of the triples, under its own lock.
  struct TShard {
    explicit TShard(size_t capacity) : capacity(capacity) {}
    const size_t capacity;
    TDNCriticalSection lock{"TVerifiedSignatureCache_Lock"};
    TRecencyList recency;  // most recently used first
    std::unordered_map<TEntryKey, TRecencyList::iterator, TEntryKeyHash> entries;
  };

  // A salted SHA-256 of the whole triple, each field with its length, so that no two different
  // triples share an encoding and nobody can aim at a colliding entry.
  TEntryKey EntryKeyOf(const TECDSA_Public& publicKey, const TRawBytes& message,
                       const TECDSA_SIG& signature) const;
  TShard& ShardOf(const TEntryKey& key) const;
  bool Touch(const TEntryKey& key);
  void Remember(const TEntryKey& key);

  const size_t capacity_;
  const TRawBytes salt_;
  std::vector<std::unique_ptr<TShard>> shards_;
  std::atomic<uint64_t> verifications_{0};
};

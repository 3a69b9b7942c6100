/*
 * Exercises a bounded cache that remembers which combinations of key, message and signature have
 * verified. Helpers create valid triples and one on which verification raises an exception; the
 * tests then call Verify, which may add an entry, and Contains, which only asks. They establish
 * that refused and raising triples take no place, that entries are matched by their exact bytes,
 * and that the least recently used entry leaves first. The last test lets six threads use one
 * cache that is too small for the valid triples.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/UCrypto.h"
#include "core/USignatureCache.h"
#include "support/TestSupport.h"

namespace {

struct TTriple {
  TECDSA_Public key;
  TRawBytes message;
  TECDSA_SIG signature;
};

// A valid triple signed by the key of the private number given in hexadecimal.
TTriple SignedBy(const char* privateHexa, const std::string& text) {
  TECPrivateKey key;
  key.LoadFromHexa(714, privateHexa);
  const TRawBytes message = TCrypto::Sha256(TRawBytes(text));
  return {key.GetPublicKey(), message, TCrypto::ECDSASign(key, message)};
}

// A triple whose u1*G + u2*Q is the point at infinity (key -m/r mod n): libcrypto raises on it.
TTriple RaisingTriple() {
  const TRawBytes message = TCrypto::Sha256(TRawBytes("at infinity"));
  TBN_CTXPtr ctx(BN_CTX_new());
  BIGNUM* parsed = nullptr;
  // BN_hex2bn allocates the number because parsed is null, and the smart pointer on the next line
  // takes it over.
  BN_hex2bn(&parsed, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  TBIGNUMPtr order(parsed);
  TBIGNUMPtr m(BN_bin2bn(RawData(message), 32, nullptr));
  TBIGNUMPtr r(BN_new());
  BN_set_word(r.get(), 7);
  // Verification computes u1 = m/s and u2 = r/s, so with private number d the sum is (m + r*d)/s
  // times G. Choosing d = -m/r makes m + r*d zero modulo n, whatever s is.
  TBIGNUMPtr inverse(BN_mod_inverse(nullptr, r.get(), order.get(), ctx.get()));
  TBIGNUMPtr d(BN_new());
  BN_mod_mul(d.get(), m.get(), inverse.get(), order.get(), ctx.get());
  BN_mod_sub(d.get(), order.get(), d.get(), order.get(), ctx.get());
  TOpenSSLStringPtr hexa(BN_bn2hex(d.get()));
  TECPrivateKey key;
  key.LoadFromHexa(714, hexa.get());
  // The first signature byte must be the same 7 as the r used in the calculation above. The 5 for
  // s could be another nonzero value, because s cancels out.
  return {key.GetPublicKey(), message, {TRawBytes(1, '\x07'), TRawBytes(1, '\x05')}};
}

TEST(TVerifiedSignatureCache, RemembersOnlyWhatVerified) {
  TVerifiedSignatureCache cache(10);
  const TTriple valid = SignedBy("A1", "one");
  TTriple tampered = valid;
  // Flipping one bit after signing leaves key and signature well formed, so Verify returns false
  // instead of raising.
  tampered.message[0] ^= 1;
  const TTriple raising = RaisingTriple();

  EXPECT_FALSE(cache.Verify(tampered.key, tampered.message, tampered.signature));
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>(
                [&] { cache.Verify(raising.key, raising.message, raising.signature); }),
            "Error on Verify");
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_FALSE(cache.Contains(tampered.key, tampered.message, tampered.signature));
  EXPECT_FALSE(cache.Contains(raising.key, raising.message, raising.signature));
  // Asking is no verification: a triple only asked about stays unknown.
  EXPECT_FALSE(cache.Contains(valid.key, valid.message, valid.signature));
  EXPECT_EQ(cache.Count(), 0u);

  EXPECT_TRUE(cache.Verify(valid.key, valid.message, valid.signature));
  EXPECT_TRUE(cache.Contains(valid.key, valid.message, valid.signature));
  // Verifying a known triple again succeeds without a second entry, so the count stays at 1.
  EXPECT_TRUE(cache.Verify(valid.key, valid.message, valid.signature));
  EXPECT_EQ(cache.Count(), 1u);
  // Still no place for the failed ones after a success.
  EXPECT_FALSE(cache.Verify(tampered.key, tampered.message, tampered.signature));
  EXPECT_EQ(cache.Count(), 1u);
  cache.Clear();
  EXPECT_FALSE(cache.Contains(valid.key, valid.message, valid.signature));
}

TEST(TVerifiedSignatureCache, KnowsOnlyTheExactBytesVerified) {
  TVerifiedSignatureCache cache(10);
  const TTriple valid = SignedBy("B2", "exact");
  ASSERT_TRUE(cache.Verify(valid.key, valid.message, valid.signature));
  // The first five verify too, but none of them was verified through the cache.
  struct TCase {
    const char* name;
    TTriple triple;
  };
  // A leading zero leaves the number unchanged, and ECDSA with a 256-bit order uses only the first
  // 32 message bytes, so the tail has no effect on verification. In the last case r and s joined
  // give the same bytes as before, so the cache has to keep the field boundary apart.
  const std::vector<TCase> cases = {
      {"message with a tail", {valid.key, valid.message + "tail", valid.signature}},
      {"r with a leading zero",
       {valid.key, valid.message, {'\0' + valid.signature.r, valid.signature.s}}},
      {"s with a leading zero",
       {valid.key, valid.message, {valid.signature.r, '\0' + valid.signature.s}}},
      {"x with a leading zero",
       {{714, '\0' + valid.key.x, valid.key.y}, valid.message, valid.signature}},
      {"y with a leading zero",
       {{714, valid.key.x, '\0' + valid.key.y}, valid.message, valid.signature}},
      // A field boundary moved: the same bytes split differently between r and s.
      {"r and s split elsewhere",
       {valid.key,
        valid.message,
        {valid.signature.r + valid.signature.s.substr(0, 1), valid.signature.s.substr(1)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(cache.Contains(c.triple.key, c.triple.message, c.triple.signature));
  }
  EXPECT_EQ(cache.Count(), 1u);
}

TEST(TVerifiedSignatureCache, EvictsTheLeastRecentlyUsed) {
  TVerifiedSignatureCache cache(3);
  std::vector<TTriple> triples;
  for (const char* text : {"e1", "e2", "e3", "e4", "e5"}) triples.push_back(SignedBy("C3", text));
  // Contains counts as a use and so changes the eviction order: adding or removing a call of
  // known() changes the later results. Without the second call, the order before the fifth triple
  // would be 2, 0, 3 and the flags would end as 10011.
  const auto known = [&] {
    std::string flags;
    for (const TTriple& t : triples)
      flags += cache.Contains(t.key, t.message, t.signature) ? '1' : '0';
    return flags;
  };
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(cache.Verify(triples[i].key, triples[i].message, triples[i].signature));
  }
  EXPECT_EQ(known(), "11100");
  // The first is used again, so the second is the oldest when the fourth comes.
  ASSERT_TRUE(cache.Verify(triples[0].key, triples[0].message, triples[0].signature));
  ASSERT_TRUE(cache.Verify(triples[3].key, triples[3].message, triples[3].signature));
  EXPECT_EQ(cache.Count(), 3u);
  // known() touches in order 0, 2, 3, so 0 is the oldest before the fifth comes.
  EXPECT_EQ(known(), "10110");
  ASSERT_TRUE(cache.Verify(triples[4].key, triples[4].message, triples[4].signature));
  EXPECT_EQ(known(), "00111");
  EXPECT_EQ(cache.Count(), 3u);
}

TEST(TVerifiedSignatureCache, CapacityIsAtLeastOne) {
  TVerifiedSignatureCache cache(0);
  EXPECT_EQ(cache.Capacity(), 1u);
  const TTriple a = SignedBy("D4", "a");
  const TTriple b = SignedBy("D4", "b");
  EXPECT_TRUE(cache.Verify(a.key, a.message, a.signature));
  // With room for one entry, b pushes out a, and the newest entry is the one that stays.
  EXPECT_TRUE(cache.Verify(b.key, b.message, b.signature));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_TRUE(cache.Contains(b.key, b.message, b.signature));
}

TEST(TVerifiedSignatureCache, ManyThreadsShareOneCache) {
  TVerifiedSignatureCache cache(5);
  // Of the 12 triples, 8 are valid, which is more than the 5 places, so the threads keep evicting
  // each other's entries while they verify.
  std::vector<TTriple> triples;
  for (int i = 0; i < 12; ++i) {
    triples.push_back(SignedBy("E5", "shared " + std::to_string(i)));
    // Replaces s by its hash in triples 2, 5, 8 and 11, which turns them into signatures that are
    // refused.
    if (i % 3 == 2) triples.back().signature.s = TCrypto::Sha256(triples.back().signature.s);
  }
  // Sized before the threads start, so each thread appends to its own string and needs no lock.
  std::vector<std::string> seen(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < triples.size(); ++i) {
          // The offset t lets the threads begin at different triples: thread 0 starts with triple
          // 0, thread 5 with triple 5.
          const TTriple& x = triples[(i + t) % triples.size()];
          seen[t] += cache.Verify(x.key, x.message, x.signature) ? '1' : '0';
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string expected;
  for (size_t t = 0; t < seen.size(); ++t) {
    std::string one;
    for (int round = 0; round < 4; ++round) {
      for (size_t i = 0; i < triples.size(); ++i)
        one += ((i + t) % triples.size()) % 3 == 2 ? '0' : '1';
    }
    EXPECT_EQ(seen[t], one) << "thread " << t;
  }
  // More than five different triples verified, and an entry leaves only to make room for another,
  // so the cache ends up full.
  EXPECT_EQ(cache.Count(), 5u);
}

}  // namespace

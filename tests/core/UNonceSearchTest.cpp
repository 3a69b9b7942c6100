/*
 * Compares TNonceSearch with a plain one-by-one search that hashes through TCrypto. A search is
 * built from the header parts, time stamp and target, then given threads, range and kernel before
 * Run reports the nonce, digest and number of hashes. The tests cover hits, ranges without one, a
 * target of the wrong length, stopping from another thread, and mining a whole header. Digests and
 * targets are compared as hexadecimal text of equal length, which orders them as big-endian
 * numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/UCrypto.h"
#include "core/UNonceSearch.h"
#include "core/UTavrokProtocol.h"
#include "support/TestSupport.h"

namespace {

// The lowest nonce from first on whose double SHA-256 (by the library of record) is not above
// the target, with that digest in hexadecimal.
uint32_t ReferenceLowestNonce(const TRawBytes& digestWithoutTail, uint32_t timestamp,
                              uint32_t first, const std::string& targetHex, std::string& proofHex) {
  // The loop ends only on a hit, so the target must be easy enough. The digest found last stays in
  // proofHex for the caller.
  for (uint32_t nonce = first;; ++nonce) {
    proofHex = HexOf(TCrypto::DoubleSha256(digestWithoutTail + U32(timestamp) + U32(nonce)));
    if (proofHex <= targetHex) return nonce;
  }
}

// 16 leading zero bits: about one nonce in 65536, so hits lie a slice or more apart.
const std::string kTargetHex = "0000" + std::string(60, 'F');

TEST(UNonceSearch, FindsTheLowestNonceOfTheRangeOnAnyThreadCount) {
  struct TCase {
    // With 34 the nonce starts at byte 90 + 34 + 68 + 4 = 196, which is byte 4 of the fourth
    // 64-byte block and a multiple of 4. With 35 it starts at 197 and spans two words.
    size_t payloadLength;  // 90 + payload + 68 + 8 bytes in all
    uint32_t first;
    int threads;
    const TSha256NonceKernel* kernel;  // nullptr: the default one
  };
  const TSha256NonceKernel* hardware = Sha256BestNonceKernel(TSha256NonceEngine::Hardware);
  const TSha256NonceKernel* portable = Sha256BestNonceKernel(TSha256NonceEngine::Portable);
  // Payload 34: the nonce sits at a word of the last block; 35: it does not.
  const TCase cases[] = {
      {34, 0, 1, nullptr}, {34, 0, 4, portable}, {34, 100000, 0, hardware}, {35, 7, 3, nullptr}};
  for (const TCase& c : cases) {
    const TRawBytes part1(90, '\x11');
    const TRawBytes payload(c.payloadLength, 'p');
    const TRawBytes part3(68, '\x33');
    std::string proofHex;
    const uint32_t expected =
        ReferenceLowestNonce(part1 + payload + part3, 1700000000u, c.first, kTargetHex, proofHex);
    TNonceSearch search(part1, payload, part3, 1700000000u, BytesOfHex(kTargetHex));
    search.SetThreads(c.threads);
    search.SetNonceRange(c.first, 0xFFFFFFFF);
    search.SetKernel(c.kernel);
    TNonceSearchResult result;
    // A non-empty start value proves that Run clears the error on success.
    std::string error = "unchanged";
    ASSERT_TRUE(search.Run(result, error)) << "payload " << c.payloadLength << ": " << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.nonce, expected)
        << "payload " << c.payloadLength << " first " << c.first << " threads " << c.threads;
    EXPECT_EQ(HexOf(result.proofOfWork), proofHex);
    // Each nonce from first up to the hit must have been tried, for example 6 hashes for a hit at
    // first + 5. Other threads may have run ahead, so more is allowed.
    EXPECT_GE(result.hashes, uint64_t{expected - c.first} + 1);
  }
}

TEST(UNonceSearch, ARangeWithoutAHitOrABadTargetFindsNothing) {
  const TRawBytes part1(90, 'a');
  const TRawBytes part3(68, 'c');
  struct TCase {
    std::string targetHex;
    uint32_t first, last;
    std::string error;
    uint64_t hashes;
  };
  // The range includes both ends: 5 to 200004 is 200000 nonces. The exact hash count shows that
  // three threads neither skip nor repeat one. A target of 62 digits is 31 bytes and is refused
  // before hashing.
  const TCase cases[] = {
      {std::string(64, '0'), 5, 200004, "", 200000},
      {std::string(64, 'F'), 9, 8, "", 0},  // an empty range
      {std::string(62, 'F'), 0, 10, "The target has 31 bytes, not 32", 0},
  };
  for (const TCase& c : cases) {
    TNonceSearch search(part1, "x", part3, 1, BytesOfHex(c.targetHex));
    search.SetThreads(3);
    search.SetNonceRange(c.first, c.last);
    TNonceSearchResult result;
    std::string error;
    EXPECT_FALSE(search.Run(result, error)) << c.targetHex;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(result.hashes, c.hashes) << c.targetHex;
  }
}

TEST(UNonceSearch, StopEndsARunningSearchAndEveryLaterOne) {
  // An all-zero target over every nonce would run for minutes.
  TNonceSearch search(TRawBytes(90, 'a'), "", TRawBytes(68, 'c'), 1, TRawBytes(32, '\0'));
  search.SetThreads(2);
  bool found = true;
  std::string error = "unchanged";
  TNonceSearchResult result;
  std::thread runner([&] { found = search.Run(result, error); });
  while (search.Hashes() == 0) std::this_thread::yield();
  // Waiting for the first hashes makes sure that the stop meets a search already at work.
  search.Stop();
  // The runner writes found, error and result, so they may be read only after the join.
  runner.join();
  EXPECT_FALSE(found);
  EXPECT_EQ(error, "");
  EXPECT_LT(result.hashes, uint64_t{1} << 32);
  // The stop is lasting: a second Run on the same object returns at once without hashing.
  EXPECT_FALSE(search.Run(result, error));
  EXPECT_EQ(result.hashes, 0u);
}

TEST(UNonceSearch, MinesAHeaderAtTheMinimumTarget) {
  TScopedNetworkProfile profile(TNetworkProfile::Test());
  TOperationBlock header;
  header.block = 7;
  header.account_key = PublicKeyOf("01");
  header.reward = TTavrokProtocol::BlockReward(7);
  // The fee needs more than 32 bits, so its upper half takes part in the digest too.
  header.fee = 0x100000005ull;
  header.protocol_version = 1;
  header.protocol_available = 2;
  header.timestamp = 1700000123;
  header.compact_target = TestMinimumCompactTarget;
  header.block_payload = "mined in a test";
  header.initial_safe_box_hash = TRawBytes(32, '\x5A');
  header.operations_hash = TRawBytes(32, '\xA5');
  std::string error;
  ASSERT_TRUE(TNonceSearch::MineHeader(header, 0, error)) << error;
  // Mining met the target by changing the nonce alone; the time stamp stayed as given.
  EXPECT_EQ(header.timestamp, 1700000123u);
  EXPECT_EQ(HexOf(header.proof_of_work), HexOf(TTavrokProtocol::ComputeProofOfWork(header)));
  EXPECT_LE(HexOf(header.proof_of_work),
            HexOf(TTavrokProtocol::TargetFromCompact(header.compact_target)));
  // No lower nonce meets the target.
  for (uint32_t nonce = 0; nonce < header.nonce; ++nonce) {
    // Only the nonce differs from the mined header, so each digest shows what the search passed
    // over. With a mined nonce of 0 there is nothing to check.
    TOperationBlock lower = header;
    lower.nonce = nonce;
    EXPECT_GT(HexOf(TTavrokProtocol::ComputeProofOfWork(lower)),
              HexOf(TTavrokProtocol::TargetFromCompact(header.compact_target)))
        << "nonce " << nonce;
  }
}

}  // namespace

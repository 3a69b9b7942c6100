/*
 * Compares the nonce-hashing kernels with a plain double SHA-256 from TCrypto, which serves as the
 * independent reference. The parameterized tests run for each entry of Sha256NonceKernels(): they
 * build a hasher from a message whose last 8 bytes are timestamp and nonce, then check its
 * batches, single hashes and searches. Random inputs come from fixed seeds, so a failing case
 * comes back on the next run. The plain tests at the end cover the choice of the default kernel,
 * the comparison of digest words with a target, and the refusal of inputs of the wrong length.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <string>

#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/USha256Nonces.h"
#include "support/TestSupport.h"

// Failure messages name the kernel.
void PrintTo(const TSha256NonceKernel& kernel, std::ostream* out) {
  *out << kernel.Name;
}

namespace {

// The message with timestamp and nonce in its last 8 bytes, hashed by the library of record.
std::string ReferenceHex(TRawBytes message, uint32_t timestamp, uint32_t nonce) {
  // The message must hold at least 8 bytes. With fewer, the subtraction wraps to a huge position
  // and replace throws std::out_of_range.
  message.replace(message.size() - 8, 8, U32(timestamp) + U32(nonce));
  return HexOf(TCrypto::DoubleSha256(message));
}

TRawBytes RandomBytes(std::mt19937& random, size_t length) {
  TRawBytes bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string KernelName(const testing::TestParamInfo<TSha256NonceKernel>& info) {
  std::string name = info.param.Name;
  for (char& c : name) {
    // GoogleTest accepts only letters, digits and underscores in the name of a parameterized test.
    // The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Every test runs once per kernel this processor has.
class USha256NoncesTest : public testing::TestWithParam<TSha256NonceKernel> {
 protected:
  // Looks the parameter up by name in the kernel list, so the hasher gets a pointer to the list's
  // own entry. The first match wins, which makes the names act as unique keys.
  const TSha256NonceKernel* Kernel() const {
    for (const TSha256NonceKernel& kernel : Sha256NonceKernels()) {
      if (std::string(kernel.Name) == GetParam().Name) return &kernel;
    }
    return nullptr;
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, USha256NoncesTest, testing::ValuesIn(Sha256NonceKernels()),
                         KernelName);

TEST_P(USha256NoncesTest, EveryLengthNonceAndTimestampGivesTheDoubleSha256) {
  // Lengths 8..330 cover every nonce position in the last block, the lengths whose nonce sits
  // elsewhere, and one to five blocks in front; the batches are not multiples of any width.
  std::mt19937 random(29);
  for (size_t length = 8; length <= 330; ++length) {
    const TRawBytes message = RandomBytes(random, length);
    TSha256NonceHasher hasher(message, Kernel());
    // Until SetTimestamp is called, the hasher must work with the timestamp found in the message
    // itself.
    const uint32_t ownTimestamp = U32At(message, length - 8);
    ASSERT_EQ(hasher.Timestamp(), ownTimestamp);
    // Nonces near the top wrap around to 0 inside one batch.
    const uint32_t first = length % 3 == 0 ? 0xFFFFFFF9u : static_cast<uint32_t>(random());
    // With first at 0xFFFFFFF9, entries 0 to 6 reach 0xFFFFFFFF and entry 7 is nonce 0. The
    // unsigned sum first + i wraps the same way for the reference.
    TSha256HashState digests[21];
    hasher.HashNonces(first, 21, digests);
    for (uint32_t i = 0; i < 21; ++i) {
      ASSERT_EQ(HexOf(Sha256ToRaw(digests[i])), ReferenceHex(message, ownTimestamp, first + i))
          << "length " << length << " nonce " << first + i;
    }
    const uint32_t timestamp = static_cast<uint32_t>(random());
    const uint32_t nonce = static_cast<uint32_t>(random());
    // The same hasher is used again after a batch, so anything it kept from the old timestamp
    // would show up as a wrong digest.
    hasher.SetTimestamp(timestamp);
    ASSERT_EQ(HexOf(Sha256ToRaw(hasher.HashNonce(nonce))), ReferenceHex(message, timestamp, nonce))
        << "length " << length;
  }
}

TEST_P(USha256NoncesTest, FindNonceGivesTheLowestHitOfTheRange) {
  std::mt19937 random(4111);
  // About one digest in 16 passes the first target; none passes the second.
  const TSha256HashState easy = {0x0FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  const TSha256HashState impossible = {};
  // Modulo 64 these lengths are 8, 52, 60, 8, 9 and 44. At 60 the padding spills into a further
  // block, so the nonce is not in the last one; at 201 the nonce starts at byte 197, which is not
  // on a word boundary.
  for (size_t length : {8, 52, 60, 200, 201, 236}) {
    const TRawBytes message = RandomBytes(random, length);
    TSha256NonceHasher hasher(message, Kernel());
    hasher.SetTimestamp(1700000000u);
    // From 0xFFFFFFF0 the 40 nonces run 16 steps to the top and go on with 0 to 23. The expected
    // hit is therefore the earliest one counted from first, not the numerically smallest.
    for (uint32_t first : {0u, 13u, 0xFFFFFFF0u}) {
      uint32_t expected = 0;
      bool expectedFound = false;
      for (uint32_t i = 0; i < 40 && !expectedFound; ++i) {
        const std::string hex = ReferenceHex(message, 1700000000u, first + i);
        // A leading hex digit 0 means a first word of at most 0x0FFFFFFF. As the other words of
        // the easy target are all ones, this is exactly the condition for meeting it.
        if (hex[0] == '0') {
          expected = first + i;
          expectedFound = true;
        }
      }
      uint32_t nonce = 0;
      TSha256HashState proof{};
      ASSERT_EQ(hasher.FindNonce(first, 40, easy, nonce, proof), expectedFound)
          << "length " << length << " first " << first;
      if (expectedFound) {
        EXPECT_EQ(nonce, expected) << "length " << length << " first " << first;
        EXPECT_EQ(HexOf(Sha256ToRaw(proof)), ReferenceHex(message, 1700000000u, expected));
      }
      EXPECT_FALSE(hasher.FindNonce(first, 40, impossible, nonce, proof));
    }
  }
}

TEST_P(USha256NoncesTest, ATargetEqualToTheProofOfWorkIsMetInEveryLane) {
  // The target is nonce 77's own proof of work; 77 sits in each lane of a batch in turn, and
  // the answer is the lowest nonce from the start whose digest is not above it.
  const TRawBytes message(200, 'N');
  TSha256NonceHasher hasher(message, Kernel());
  const uint32_t timestamp = hasher.Timestamp();
  const std::string proofHex = ReferenceHex(message, timestamp, 77);
  const TSha256HashState proof = Sha256WordsFromRaw(BytesOfHex(proofHex));
  TSha256HashState below = proof;
  below[7] -= 1;
  for (uint32_t lane = 0; lane <= 16; ++lane) {
    // The range holds lane + 1 nonces and so ends at 77: lane 0 searches 77 alone, lane 16
    // searches 61 to 77.
    const uint32_t first = 77 - lane;
    uint32_t expected = 77;
    for (uint32_t n = first; n < 77; ++n) {
      // Both strings have the same length and digit case, so comparing them as text orders them
      // like the numbers they spell.
      if (ReferenceHex(message, timestamp, n) <= proofHex) {
        expected = n;
        break;
      }
    }
    uint32_t nonce = 0;
    TSha256HashState found{};
    ASSERT_TRUE(hasher.FindNonce(first, lane + 1, proof, nonce, found)) << "lane " << lane;
    EXPECT_EQ(nonce, expected) << "lane " << lane;
    EXPECT_EQ(HexOf(Sha256ToRaw(found)), ReferenceHex(message, timestamp, expected));
  }
  uint32_t nonce = 0;
  TSha256HashState found{};
  EXPECT_FALSE(hasher.FindNonce(77, 1, below, nonce, found));
}

TEST(USha256NonceKernels, DefaultFollowsTheForcedEngine) {
  // The switch is process-wide and outlives the test, so it has to be set back to false before the
  // normal choice is examined below.
  Sha256ForcePortable(true);
  EXPECT_EQ(Sha256DefaultNonceKernel().Engine, TSha256NonceEngine::Portable);
  const TRawBytes message(120, 'P');
  EXPECT_EQ(HexOf(Sha256ToRaw(TSha256NonceHasher(message).HashNonce(5))),
            ReferenceHex(message, U32At(message, 112), 5));
  Sha256ForcePortable(false);
  const TSha256NonceKernel& chosen = Sha256DefaultNonceKernel();
  const TSha256NonceKernel* best = Sha256BestNonceKernel(chosen.Engine);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(std::string(chosen.Name), best->Name);
  if (!Sha256HardwareSupported()) {
    EXPECT_EQ(chosen.Engine, TSha256NonceEngine::Portable);
  }
}

TEST(USha256NonceKernels, WordsCompareAsBigEndianNumbers) {
  const TSha256HashState target = Sha256WordsFromRaw(
      BytesOfHex("00000001FFFFFFFF000000000000000000000000000000000000000000000000"));
  struct TCase {
    const char* digestHex;
    bool notAbove;
  };
  // The first differing word decides. In the third case the second word is one lower, so the ones
  // after it do not matter; in the fourth a larger first word outweighs the zeros that follow.
  const TCase cases[] = {
      {"00000001FFFFFFFF000000000000000000000000000000000000000000000000", true},
      {"00000001FFFFFFFF000000000000000000000000000000000000000000000001", false},
      {"00000001FFFFFFFE FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF", true},
      {"0000000200000000000000000000000000000000000000000000000000000000", false},
      {"0000000000000000000000000000000000000000000000000000000000000000", true},
  };
  for (const TCase& c : cases) {
    std::string hex = c.digestHex;
    std::erase(hex, ' ');
    EXPECT_EQ(Sha256WordsNotAbove(Sha256WordsFromRaw(BytesOfHex(hex)), target), c.notAbove) << hex;
  }
}

TEST(USha256NonceKernels, ShortInputsAreRefused) {
  // Seven bytes are one too few for timestamp and nonce; 31 and 33 lie on either side of the 32
  // bytes that make eight words.
  EXPECT_THROW(TSha256NonceHasher(TRawBytes(7, 'x')), Exception);
  EXPECT_THROW(Sha256WordsFromRaw(TRawBytes(31, 'x')), Exception);
  EXPECT_THROW(Sha256WordsFromRaw(TRawBytes(33, 'x')), Exception);
}

}  // namespace

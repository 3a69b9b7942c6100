// Hashing one proof-of-work message for many nonces at once. TSha256NonceHasher takes the whole
// message (its last 8 bytes are the timestamp and the nonce, each u32 little-endian), hashes every
// block but the last once, precomputes the rounds of the last block that come before the nonce
// word for each timestamp, and then finishes several nonces per call on one of the kernels below:
// interleaved streams on the x86 SHA extensions, or lanes of portable vector code. Every kernel
// gives exactly the double SHA-256 of the message. A hasher's const members may run on several
// threads at once, SetTimestamp only while no other call runs; the kernel list and the choice
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/UBaseTypes.h"
#include "core/USha256.h"

// The precomputed form of a message whose nonce word lies in its last padded block: what the
// kernels read. Built by TSha256NonceHasher; the kernels never change it.
struct TSha256NonceWork {
  // The hash state before the last block.
  uint32_t midstate[8];
  // The last block's sixteen message words with the timestamp in place and the nonce word 0.
  uint32_t words[16];
  // Index of the nonce word (1..15); the timestamp is the word before it.
  int nonceWord;
  // The eight working variables after the rounds 0..nonceWord-1 over the last block.
  uint32_t afterNonceRounds[8];
  // The even round at which the two-round instructions start (nonceWord rounded down to even),
  // and the working variables after the rounds before it.
  int pairStart;
  uint32_t afterPairRounds[8];
};

enum class TSha256NonceEngine { Portable, Hardware };

// One way to finish a batch: Hash writes the double SHA-256 words of the Width nonces
// firstNonce, firstNonce + 1, ... (modulo 2^32) into digests[0..Width-1]; FirstWords writes only
// their first words (all that most target tests need) into firstWords[0..Width-1].
struct TSha256NonceKernel {
  const char* Name;
  TSha256NonceEngine Engine;
  int Width;
  void (*Hash)(const TSha256NonceWork& work, uint32_t firstNonce, TSha256HashState* digests);
  void (*FirstWords)(const TSha256NonceWork& work, uint32_t firstNonce, uint32_t* firstWords);
};

// Every kernel this processor can run (portable ones first, then the hardware ones).
const std::vector<TSha256NonceKernel>& Sha256NonceKernels();
// The faster here of the best hardware and the best portable kernel, timed once at the first
// call (a few milliseconds); the best portable one while Sha256ForcePortable(true) is in force.
const TSha256NonceKernel& Sha256DefaultNonceKernel();
// The best kernel of the given engine (the widest instruction set of the portable ones, four
// streams of the hardware ones), or nullptr when this processor has none.
const TSha256NonceKernel* Sha256BestNonceKernel(TSha256NonceEngine engine);

// The 32 bytes of a target (or any digest) as eight big-endian words; any other length raises
// Exception.
TSha256HashState Sha256WordsFromRaw(const TRawBytes& bytes);
// True when the digest, read as a 256-bit big-endian number, is not greater than the target:
// the proof-of-work test.
bool Sha256WordsNotAbove(const TSha256HashState& digest, const TSha256HashState& target);

class TSha256NonceHasher {
 public:
  // message: the whole proof-of-work message, at least 8 bytes (else Exception); its last 8
  // bytes are replaced by the timestamp and each nonce. kernel: nullptr for the default one.
  // Lengths whose nonce does not sit at a word of the last block are hashed one nonce at a time
  // with the same results.
  explicit TSha256NonceHasher(const TRawBytes& message, const TSha256NonceKernel* kernel = nullptr);

  // The timestamp written in front of the nonce; at first the one the message carries.
  void SetTimestamp(uint32_t timestamp);
  uint32_t Timestamp() const { return timestamp_; }

  // The double SHA-256 of the message with the nonce, as words.
  TSha256HashState HashNonce(uint32_t nonce) const;
  // The same for count consecutive nonces from firstNonce (modulo 2^32) into digests[0..count-1].
  void HashNonces(uint32_t firstNonce, size_t count, TSha256HashState* digests) const;
  // The lowest of the count consecutive nonces from firstNonce (modulo 2^32) whose proof of work
  // is not above target; false when none is.
  bool FindNonce(uint32_t firstNonce, uint64_t count, const TSha256HashState& target,
                 uint32_t& nonce, TSha256HashState& proofOfWork) const;

  // The kernel in use, and whether this message length can use it at all.
  const TSha256NonceKernel& Kernel() const { return *kernel_; }
  bool UsesKernel() const { return fits_; }

 private:
  TSha256HashState HashOneByOne(uint32_t nonce) const;

  const TSha256NonceKernel* kernel_;
  bool fits_ = false;
  uint32_t timestamp_ = 0;
  TSha256NonceWork work_{};
  // The one-by-one form: the state after every block before the one where the timestamp
  // starts, and the padded remainder (1 or 2 blocks) with the timestamp at tailOffset_.
  TSha256HashState tailState_{};
  uint8_t tail_[128] = {};
  size_t tailBlocks_ = 0;
  size_t tailOffset_ = 0;
};

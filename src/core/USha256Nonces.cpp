/*
 * Finds the hashing kernels that this processor can run, chooses one, and drives it to hash one
 * message under many nonces. The constructor reduces the message to a fixed part, work_ for a
 * kernel or tail_ for the one-by-one path, and SetTimestamp completes that part before any
 * hashing. HashNonces and FindNonce then step through the nonces in batches of the kernel's Width.
 * The kernel table and the default choice are function-local statics, built at first use and
 * unchanged afterwards.
 */
#include "core/USha256Nonces.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/UExceptions.h"
#include "core/USha256Hardware.h"
#include "core/USha256Lanes.h"

namespace {

using sha256lanes::LaneNonces;
using sha256lanes::TLanes;

// The widest kernel; HashNonces and FindNonce keep one batch of this size on the stack.
constexpr int kMaxWidth = 16;

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBigEndian(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

inline void StoreLittleEndian(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t LoadLittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Forced inline, so the shared rounds are compiled inside each caller and with that caller's
// instruction set. The type of out selects the LaneEnd overload: whole digests or first words
// only.
template <int Lanes, typename TOut>
[[gnu::always_inline]] inline void Portable(const TSha256NonceWork& work, uint32_t first,
                                            TOut* out) {
  LaneNonces<TLanes<Lanes>, Lanes>(work, first, out);
}

void PortableNonces8(const TSha256NonceWork& work, uint32_t first, TSha256HashState* out) {
  Portable<8>(work, first, out);
}
void PortableFirstWords8(const TSha256NonceWork& work, uint32_t first, uint32_t* out) {
  Portable<8>(work, first, out);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void PortableNonces8Avx2(const TSha256NonceWork& work, uint32_t first,
                                                 TSha256HashState* out) {
  Portable<8>(work, first, out);
}
[[gnu::target("avx2")]] void PortableFirstWords8Avx2(const TSha256NonceWork& work, uint32_t first,
                                                     uint32_t* out) {
  Portable<8>(work, first, out);
}

[[gnu::target("avx512f")]] void PortableNonces16Avx512(const TSha256NonceWork& work, uint32_t first,
                                                       TSha256HashState* out) {
  Portable<16>(work, first, out);
}
[[gnu::target("avx512f")]] void PortableFirstWords16Avx512(const TSha256NonceWork& work,
                                                           uint32_t first, uint32_t* out) {
  Portable<16>(work, first, out);
}
#endif

// The working variables after the first count (at most 16) rounds over the words w.
void ScalarRounds(const uint32_t state[8], const uint32_t w[16], int count, uint32_t out[8]) {
  uint32_t s[8];
  std::memcpy(s, state, sizeof(s));
  for (int t = 0; t < count; ++t) sha256lanes::Round(s, w[t] + kSha256RoundConstants[t]);
  std::memcpy(out, s, sizeof(s));
}

// The hardware kernel that the default choice takes: four streams keep the round unit busy;
// more streams no longer fit the sixteen registers that the SHA instructions can address and
// gain nothing.
constexpr int kDefaultHardwareStreams = 4;

struct TKernelTable {
  std::vector<TSha256NonceKernel> kernels;
  const TSha256NonceKernel* bestPortable = nullptr;
  const TSha256NonceKernel* bestHardware = nullptr;
};

// The order of the entries matters: bestPortable is the last one before portableCount is read, so
// portable kernels must be added from narrowest to widest and ahead of the hardware ones. With
// AVX2 but no AVX-512, portableCount is 2 and the choice is entry 1. The first entry needs no
// check, so there is always a portable kernel.
void FillKernelTable(TKernelTable& table) {
  auto& k = table.kernels;
  k.push_back(
      {"portable x8", TSha256NonceEngine::Portable, 8, PortableNonces8, PortableFirstWords8});
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    k.push_back({"portable avx2 x8", TSha256NonceEngine::Portable, 8, PortableNonces8Avx2,
                 PortableFirstWords8Avx2});
  }
  if (__builtin_cpu_supports("avx512f")) {
    k.push_back({"portable avx512 x16", TSha256NonceEngine::Portable, 16, PortableNonces16Avx512,
                 PortableFirstWords16Avx512});
  }
#endif
  const size_t portableCount = k.size();
  if (Sha256HardwareAvailable()) {
    k.push_back({"sha x1", TSha256NonceEngine::Hardware, 1, Sha256HardwareNonces1,
                 Sha256HardwareFirstWords1});
    k.push_back({"sha x2", TSha256NonceEngine::Hardware, 2, Sha256HardwareNonces2,
                 Sha256HardwareFirstWords2});
    k.push_back({"sha x3", TSha256NonceEngine::Hardware, 3, Sha256HardwareNonces3,
                 Sha256HardwareFirstWords3});
    k.push_back({"sha x4", TSha256NonceEngine::Hardware, 4, Sha256HardwareNonces4,
                 Sha256HardwareFirstWords4});
  }
  // The list is complete: pointers into it stay valid from here on. The last portable kernel
  // is the widest instruction set; of the hardware ones the default.
  table.bestPortable = &k[portableCount - 1];
  for (const TSha256NonceKernel& kernel : k) {
    if (kernel.Engine == TSha256NonceEngine::Hardware && kernel.Width == kDefaultHardwareStreams) {
      table.bestHardware = &kernel;
    }
  }
}

const TKernelTable& KernelTable() {
  // The table is returned by move or built in place, so the vector keeps its buffer and the two
  // pointers into it stay valid; a copy would leave them pointing into the destroyed original.
  static const TKernelTable table = [] {
    TKernelTable filled;
    FillKernelTable(filled);
    return filled;
  }();
  return table;
}

}  // namespace

const std::vector<TSha256NonceKernel>& Sha256NonceKernels() {
  return KernelTable().kernels;
}

const TSha256NonceKernel* Sha256BestNonceKernel(TSha256NonceEngine engine) {
  const TKernelTable& table = KernelTable();
  return engine == TSha256NonceEngine::Hardware ? table.bestHardware : table.bestPortable;
}

namespace {

// The time of one run of a kernel over 4096 nonces.
std::chrono::nanoseconds TimedRun(const TSha256NonceHasher& hasher) {
  // Only an all-zero digest could meet this target, so the search runs through all 4096 nonces
  // and, as nearly every first word exceeds 0, times the FirstWords path and hardly ever Hash.
  const TSha256HashState impossible = {};
  uint32_t nonce = 0;
  TSha256HashState proof;
  const auto start = std::chrono::steady_clock::now();
  hasher.FindNonce(0, 4096, impossible, nonce, proof);
  return std::chrono::steady_clock::now() - start;
}

// Which of the best hardware and the best portable kernel is faster here depends on the
// processor (wide vector units can beat the SHA instructions), so they are timed once, by
// turns, each by its shortest run.
const TSha256NonceKernel& FasterOfBoth() {
  const TSha256NonceKernel* portable = Sha256BestNonceKernel(TSha256NonceEngine::Portable);
  const TSha256NonceKernel* hardware = Sha256BestNonceKernel(TSha256NonceEngine::Hardware);
  if (hardware == nullptr) return *portable;
  const TRawBytes message(200, 'T');
  // The kernels are passed explicitly: with nullptr the constructor would call
  // Sha256DefaultNonceKernel, whose static is still being initialized by this very function.
  const TSha256NonceHasher onHardware(message, hardware);
  const TSha256NonceHasher onPortable(message, portable);
  auto hardwareTime = std::chrono::nanoseconds::max();
  auto portableTime = std::chrono::nanoseconds::max();
  for (int run = 0; run < 5; ++run) {
    hardwareTime = std::min(hardwareTime, TimedRun(onHardware));
    portableTime = std::min(portableTime, TimedRun(onPortable));
  }
  return hardwareTime <= portableTime ? *hardware : *portable;
}

}  // namespace

const TSha256NonceKernel& Sha256DefaultNonceKernel() {
  // Asked on every call, ahead of the static, so that forcing the portable code takes effect even
  // after the timing has been done, and the timed choice is still there when that is lifted.
  if (!Sha256UsesHardware()) return *Sha256BestNonceKernel(TSha256NonceEngine::Portable);
  static const TSha256NonceKernel& fastest = FasterOfBoth();
  return fastest;
}

TSha256HashState Sha256WordsFromRaw(const TRawBytes& bytes) {
  if (bytes.size() != 32) {
    throw Exception("ERROR DEV 20240315-3 A digest has 32 bytes, not " +
                    std::to_string(bytes.size()));
  }
  TSha256HashState words;
  for (int i = 0; i < 8; ++i) words[i] = LoadBigEndian(RawData(bytes) + 4 * i);
  return words;
}

// Word 0 is the most significant, so the first unequal word decides: 1, 9, ... is below 2, 0, ...
// whatever follows. Equal values count as a pass.
bool Sha256WordsNotAbove(const TSha256HashState& digest, const TSha256HashState& target) {
  for (int i = 0; i < 8; ++i) {
    if (digest[i] != target[i]) return digest[i] < target[i];
  }
  return true;
}

TSha256NonceHasher::TSha256NonceHasher(const TRawBytes& message, const TSha256NonceKernel* kernel)
    : kernel_(kernel != nullptr ? kernel : &Sha256DefaultNonceKernel()) {
  const size_t length = message.size();
  // Also keeps length - 8, used below as an offset and in the block count, from wrapping around.
  if (length < 8) {
    throw Exception("ERROR DEV 20240315-4 A proof-of-work message needs at least 8 bytes, got " +
                    std::to_string(length));
  }
  timestamp_ = LoadLittleEndian(RawData(message) + length - 8);
  int position = 0;
  fits_ = NonceFitsLastChunk(length, position);
  if (fits_) {
    TSha256HashState midstate;
    TSha256Chunk lastChunk;
    ComputeMidstate(message, midstate, lastChunk);
    std::memcpy(work_.midstate, midstate.data(), sizeof(work_.midstate));
    for (int t = 0; t < 16; ++t) work_.words[t] = LoadBigEndian(lastChunk.data() + 4 * t);
    // position is the timestamp's byte offset in the last block, and the nonce is the word after
    // it. Offset 16 gives nonceWord 5 and pairStart 4.
    work_.nonceWord = position / 4 + 1;
    work_.words[work_.nonceWord] = 0;
    work_.pairStart = work_.nonceWord & ~1;
  } else {
    // Every block before the one where the timestamp starts is hashed once; the rest (8 to 71
    // bytes) is padded to one or two blocks.
    const size_t prefixBlocks = (length - 8) / 64;
    TSha256Chunk unused;
    ComputeMidstate(message.substr(0, 64 * prefixBlocks), tailState_, unused);
    const size_t tailLength = length - 64 * prefixBlocks;
    std::memcpy(tail_, RawData(message) + 64 * prefixBlocks, tailLength);
    tail_[tailLength] = 0x80;
    // Padding needs 9 more bytes, the 0x80 and the 8-byte bit length. A message of 185 bytes has 2
    // prefix blocks and a tail of 57 bytes; 57 + 9 is 66, so the tail takes two blocks, with the
    // timestamp at offset 49 and the nonce at 53.
    tailBlocks_ = tailLength + 9 <= 64 ? 1 : 2;
    const uint64_t bits = uint64_t{length} * 8;
    StoreBigEndian(tail_ + 64 * tailBlocks_ - 8, static_cast<uint32_t>(bits >> 32));
    StoreBigEndian(tail_ + 64 * tailBlocks_ - 4, static_cast<uint32_t>(bits));
    tailOffset_ = tailLength - 8;
  }
  // work_ is usable only after this call, which computes the working variables the kernels start
  // from.
  SetTimestamp(timestamp_);
}

void TSha256NonceHasher::SetTimestamp(uint32_t timestamp) {
  timestamp_ = timestamp;
  if (!fits_) {
    StoreLittleEndian(tail_ + tailOffset_, timestamp);
    return;
  }
  // The message holds the timestamp little-endian but SHA-256 reads words big-endian: 0x11223344
  // lies as 44 33 22 11 and is read as 0x44332211.
  work_.words[work_.nonceWord - 1] = __builtin_bswap32(timestamp);
  // The timestamp is the last word these rounds take in, so they must be redone whenever it
  // changes. For nonceWord 5 this keeps the state after rounds 0 to 4, and the next line the state
  // after rounds 0 to 3.
  ScalarRounds(work_.midstate, work_.words, work_.nonceWord, work_.afterNonceRounds);
  ScalarRounds(work_.midstate, work_.words, work_.pairStart, work_.afterPairRounds);
}

TSha256HashState TSha256NonceHasher::HashOneByOne(uint32_t nonce) const {
  uint8_t blocks[128];
  // A private copy takes the nonce, so this const method leaves tail_ untouched and threads can
  // share the hasher.
  std::memcpy(blocks, tail_, sizeof(blocks));
  StoreLittleEndian(blocks + tailOffset_ + 4, nonce);
  TSha256HashState state = tailState_;
  for (size_t b = 0; b < tailBlocks_; ++b) {
    const TSha256HashState working = Sha256Compress(state, blocks + 64 * b);
    // Sha256Compress returns the working variables alone; adding them to the incoming state
    // completes the block.
    for (int i = 0; i < 8; ++i) state[i] += working[i];
  }
  // The second hash covers the 32 digest bytes in a single padded block; its length field, 256, is
  // 0x0100, so only byte 62 of that field is set.
  uint8_t second[64] = {};
  for (int i = 0; i < 8; ++i) StoreBigEndian(second + 4 * i, state[i]);
  second[32] = 0x80;
  second[62] = 0x01;  // 256 bits
  TSha256HashState digest = Sha256InitialState();
  const TSha256HashState working = Sha256Compress(digest, second);
  for (int i = 0; i < 8; ++i) digest[i] += working[i];
  return digest;
}

TSha256HashState TSha256NonceHasher::HashNonce(uint32_t nonce) const {
  TSha256HashState digest;
  HashNonces(nonce, 1, &digest);
  return digest;
}

void TSha256NonceHasher::HashNonces(uint32_t firstNonce, size_t count,
                                    TSha256HashState* digests) const {
  if (!fits_) {
    for (size_t i = 0; i < count; ++i) {
      digests[i] = HashOneByOne(firstNonce + static_cast<uint32_t>(i));
    }
    return;
  }
  const size_t width = static_cast<size_t>(kernel_->Width);
  TSha256HashState batch[kMaxWidth];
  for (size_t done = 0; done < count; done += width) {
    // Unsigned addition wraps: from 0xFFFFFFFE, done 4 gives nonce 2.
    const uint32_t nonce = firstNonce + static_cast<uint32_t>(done);
    if (count - done >= width) {
      kernel_->Hash(work_, nonce, digests + done);
    } else {
      // A kernel writes Width digests regardless of need, so a short last batch goes through the
      // stack to keep from writing past digests. For count 10 and width 4 the third batch copies
      // 2.
      kernel_->Hash(work_, nonce, batch);
      std::memcpy(digests + done, batch, (count - done) * sizeof(TSha256HashState));
    }
  }
}

// On false, nonce and proofOfWork are left as they were. count is 64 bits wide so that one call
// can cover all 2^32 nonces.
bool TSha256NonceHasher::FindNonce(uint32_t firstNonce, uint64_t count,
                                   const TSha256HashState& target, uint32_t& nonce,
                                   TSha256HashState& proofOfWork) const {
  if (!fits_) {
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t candidate = firstNonce + static_cast<uint32_t>(i);
      const TSha256HashState digest = HashOneByOne(candidate);
      if (!Sha256WordsNotAbove(digest, target)) continue;
      nonce = candidate;
      proofOfWork = digest;
      return true;
    }
    return false;
  }
  const uint64_t width = static_cast<uint64_t>(kernel_->Width);
  uint32_t firstWords[kMaxWidth];
  TSha256HashState batch[kMaxWidth];
  for (uint64_t done = 0; done < count; done += width) {
    const uint32_t batchFirst = firstNonce + static_cast<uint32_t>(done);
    kernel_->FirstWords(work_, batchFirst, firstWords);
    // Lanes past count are computed but not looked at, so no nonce outside the range is reported.
    const uint64_t lanes = count - done < width ? count - done : width;
    bool hashed = false;
    for (uint64_t lane = 0; lane < lanes; ++lane) {
      // Nearly every digest fails on its first word; the others are finished whole.
      if (firstWords[lane] > target[0]) continue;
      // The whole digests are computed at most once per batch, at the first lane that passes. An
      // equal first word passes too, since the later words may still decide.
      if (!hashed) kernel_->Hash(work_, batchFirst, batch);
      hashed = true;
      if (!Sha256WordsNotAbove(batch[lane], target)) continue;
      // Batches and lanes are scanned upward, so the first hit is the one nearest to firstNonce.
      nonce = batchFirst + static_cast<uint32_t>(lane);
      proofOfWork = batch[lane];
      return true;
    }
  }
  return false;
}

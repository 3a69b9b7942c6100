/*
 * Computes SHA-256 and double SHA-256, for whole messages and streams or from a saved midstate
 * plus one last chunk in which only a timestamp and a nonce vary. The midstate route compresses
 * the unchanging front of a message once, then needs only the last chunk for each new nonce.
 * Callers get the position from NonceFitsLastChunk, prepare with ComputeMidstate and then call one
 * of the finishing functions. A process-wide flag picks hardware or portable compression, and both
 * work on the same eight-word state. Digests stay as host-order words until they are written out
 * as big-endian bytes.
 */
#include "core/USha256.h"

#include <atomic>
#include <cstring>
#include <string>

#include "core/UExceptions.h"
#include "core/USha256Hardware.h"
#include "core/UStreams.h"

// Entry t is added to schedule word t in round t, so the order of the table matters.
alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

constexpr TSha256HashState kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Whether the hardware compression runs; it starts on wherever the processor allows it.
std::atomic<bool>& UseHardware() {
  // A local static is set up on first use, so hashing during the start-up of other globals still
  // finds the flag initialised.
  static std::atomic<bool> use{Sha256HardwareAvailable()};
  return use;
}

bool HardwareOn() {
  // Relaxed order is enough because the flag stands alone and publishes no other data.
  return UseHardware().load(std::memory_order_relaxed);
}

// --- The portable compression (FIPS 180-4, section 6.2.2)

inline uint32_t RotateRight(uint32_t x, int n) {
  // Valid for n from 1 to 31; n = 0 would shift left by 32, which is undefined. The callers pass
  // constants from 2 to 25.
  return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBigEndian(const uint8_t* p) {
  // Each byte is widened to 32 unsigned bits first; otherwise it would be promoted to int, and
  // shifting by 24 could reach the sign bit. Bytes 12 34 56 78 (hex) give 0x12345678.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBigEndian(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// Used for the timestamp and nonce, which sit in the message low byte first, unlike the words of
// SHA-256 itself: the value 1 becomes 01 00 00 00.
inline void StoreLittleEndian(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t Sigma0(uint32_t x) {
  return RotateRight(x, 7) ^ RotateRight(x, 18) ^ (x >> 3);
}
inline uint32_t Sigma1(uint32_t x) {
  return RotateRight(x, 17) ^ RotateRight(x, 19) ^ (x >> 10);
}

// One round: the caller rotates the roles of the eight variables instead of moving them.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                  uint32_t g, uint32_t& h, uint32_t constantPlusWord) {
  const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
  const uint32_t choose = (e & f) ^ (~e & g);
  const uint32_t t1 = h + sum1 + choose + constantPlusWord;
  const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
  const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
  // Only d and h are written. The caller's next call passes the variables shifted by one place, so
  // this h then serves as a and this d as e.
  d += t1;
  h = t1 + sum0 + majority;
}

// The 64 rounds over the sixteen message words w; gives the working words, without the final
// addition.
void PortableRounds(const uint32_t state[8], const uint32_t w[16], uint32_t working[8]) {
  uint32_t schedule[64];
  for (int t = 0; t < 16; ++t) schedule[t] = w[t];
  // Each word needs those 2, 7, 15 and 16 places before it, so the schedule must be filled in
  // ascending order.
  for (int t = 16; t < 64; ++t) {
    schedule[t] =
        Sigma1(schedule[t - 2]) + schedule[t - 7] + Sigma0(schedule[t - 15]) + schedule[t - 16];
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  const uint32_t* k = kSha256RoundConstants;
  // After eight rounds every variable is back in its own role, which is why the loop steps by 8
  // and no values are moved between rounds.
  for (int t = 0; t < 64; t += 8) {
    Round(a, b, c, d, e, f, g, h, k[t] + schedule[t]);
    Round(h, a, b, c, d, e, f, g, k[t + 1] + schedule[t + 1]);
    Round(g, h, a, b, c, d, e, f, k[t + 2] + schedule[t + 2]);
    Round(f, g, h, a, b, c, d, e, k[t + 3] + schedule[t + 3]);
    Round(e, f, g, h, a, b, c, d, k[t + 4] + schedule[t + 4]);
    Round(d, e, f, g, h, a, b, c, k[t + 5] + schedule[t + 5]);
    Round(c, d, e, f, g, h, a, b, k[t + 6] + schedule[t + 6]);
    Round(b, c, d, e, f, g, h, a, k[t + 7] + schedule[t + 7]);
  }
  working[0] = a;
  working[1] = b;
  working[2] = c;
  working[3] = d;
  working[4] = e;
  working[5] = f;
  working[6] = g;
  working[7] = h;
}

void PortableWorkingWords(const uint32_t state[8], const uint8_t* block, uint32_t working[8]) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
  PortableRounds(state, w, working);
}

void AddInto(uint32_t state[8], const uint32_t working[8]) {
  // The sums wrap modulo 2^32, as the algorithm requires; unsigned arithmetic gives this directly.
  for (int i = 0; i < 8; ++i) state[i] += working[i];
}

void PortableBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The rounds need the state unchanged until they finish, so they write to a separate array
    // that is added afterwards. The result is the input state of the next block.
    uint32_t working[8];
    PortableWorkingWords(state, blocks + 64 * i, working);
    AddInto(state, working);
  }
}

// digest := state + rounds over block; second (when not null) := SHA-256 of the digest bytes.
void PortableFinish(const uint32_t state[8], const uint8_t* block, uint32_t digest[8],
                    uint32_t* second) {
  // digest first holds the working words and then receives state, so the two must not be the same
  // array.
  PortableWorkingWords(state, block, digest);
  AddInto(digest, state);
  if (second == nullptr) return;
  // The digest bytes are the first eight message words as they stand; then 0x80, zeros and
  // the bit length 256.
  uint32_t w[16] = {};
  // Both sides are host-order words, so a plain copy is right; swapping bytes here would hash a
  // different message.
  std::memcpy(w, digest, 32);
  w[8] = 0x80000000u;
  w[15] = 256;
  PortableRounds(kInitialState.data(), w, second);
  AddInto(second, kInitialState.data());
}

// --- Dispatch

void CompressBlocks(TSha256HashState& state, const uint8_t* blocks, size_t count) {
  // Messages shorter than one block arrive here with no full blocks.
  if (count == 0) return;
  if (HardwareOn()) {
    Sha256HardwareBlocks(state.data(), blocks, count);
  } else {
    PortableBlocks(state.data(), blocks, count);
  }
}

// Both values must lie inside the chunk; anything else would write past it.
void CheckPosition(int position) {
  // The timestamp takes four bytes at position and the nonce the next four, so 56 is the last
  // start that fits, ending at byte 63. This guards only the bounds of the chunk;
  // NonceFitsLastChunk applies the stricter layout rule.
  if (position < 0 || position > 56) {
    throw Exception("ERROR DEV 20240315-1 Invalid nonce position in last chunk: " +
                    std::to_string(position));
  }
}

// digest := SHA-256 of the message whose last chunk gets the timestamp and the nonce at
// position; second (when not null) := SHA-256 of that digest.
void Finish(const TSha256HashState& state, const TSha256Chunk& lastChunk, int position,
            uint32_t nonce, uint32_t timestamp, TSha256HashState& digest,
            TSha256HashState* second) {
  // Checked ahead of the branch so that the hardware path is covered as well.
  CheckPosition(position);
  uint32_t* secondWords = second != nullptr ? second->data() : nullptr;
  if (HardwareOn()) {
    Sha256HardwareFinish(state.data(), lastChunk.data(), position, nonce, timestamp, digest.data(),
                         secondWords);
    return;
  }
  // Working on a copy keeps the caller's chunk unchanged, so it can be reused for the next nonce.
  TSha256Chunk chunk = lastChunk;
  StoreLittleEndian(chunk.data() + position, timestamp);
  StoreLittleEndian(chunk.data() + position + 4, nonce);
  PortableFinish(state.data(), chunk.data(), digest.data(), secondWords);
}

// The final padded block(s) of a message of totalLength bytes whose last tailLength (< 64)
// bytes are tail: gives 1 or 2 blocks in buffer.
size_t PadTail(const uint8_t* tail, size_t tailLength, uint64_t totalLength, uint8_t buffer[128]) {
  std::memset(buffer, 0, 128);
  if (tailLength > 0) std::memcpy(buffer, tail, tailLength);
  buffer[tailLength] = 0x80;
  // Besides the tail, the padding needs one byte for 0x80 and eight for the bit length. A tail of
  // 55 bytes fills one block exactly, while 56 needs 65 bytes and so takes two.
  const size_t blocks = tailLength + 9 <= 64 ? 1 : 2;
  const uint64_t bits = totalLength * 8;
  uint8_t* end = buffer + 64 * blocks;
  // The length goes into the last eight bytes, high word first. With two blocks, the zeros from
  // the memset fill the gap in between.
  StoreBigEndian(end - 8, static_cast<uint32_t>(bits >> 32));
  StoreBigEndian(end - 4, static_cast<uint32_t>(bits));
  return blocks;
}

}  // namespace

bool NonceFitsLastChunk(uint64_t messageLength, int& position) {
  // Gives the start of the message's last eight bytes within the final chunk. Length 176 gives 185
  // % 64 = 57 and position 40: timestamp at 40, nonce at 44, padding from 48. A tail under 8 or
  // over 54 bytes gives a negative result. position is written even when the answer is false.
  position = static_cast<int>((messageLength + 9) % 64) - 17;
  return position >= 0 && position <= 48 && position % 4 == 0;
}

void ComputeMidstate(const TRawBytes& message, TSha256HashState& state, TSha256Chunk& lastChunk) {
  const uint8_t* bytes = RawData(message);
  const size_t fullBlocks = message.size() / 64;
  state = kInitialState;
  CompressBlocks(state, bytes, fullBlocks);
  uint8_t buffer[128];
  const size_t blocks =
      PadTail(bytes + 64 * fullBlocks, message.size() % 64, message.size(), buffer);
  // When the padding spills over, the first of the two blocks is already complete and is folded
  // into the state here. Exactly one block is left for the finishing step: a 119-byte message
  // leaves its 55-byte tail in lastChunk, a 120-byte one leaves padding only.
  if (blocks == 2) CompressBlocks(state, buffer, 1);
  std::memcpy(lastChunk.data(), buffer + 64 * (blocks - 1), 64);
}

TSha256HashState FinishLastChunk(const TSha256HashState& state, const TSha256Chunk& lastChunk,
                                 int position, uint32_t nonce, uint32_t timestamp) {
  TSha256HashState digest;
  Finish(state, lastChunk, position, nonce, timestamp, digest, nullptr);
  return digest;
}

TSha256HashState MidstateDoubleSha256Words(const TSha256HashState& state,
                                           const TSha256Chunk& lastChunk, int position,
                                           uint32_t nonce, uint32_t timestamp) {
  TSha256HashState first;
  TSha256HashState second;
  Finish(state, lastChunk, position, nonce, timestamp, first, &second);
  return second;
}

TRawBytes MidstateDoubleSha256(const TSha256HashState& state, const TSha256Chunk& lastChunk,
                               int position, uint32_t nonce, uint32_t timestamp) {
  return Sha256ToRaw(MidstateDoubleSha256Words(state, lastChunk, position, nonce, timestamp));
}

TRawBytes Sha256ToRaw(const TSha256HashState& words) {
  uint8_t bytes[32];
  // The standard byte form of a digest is big-endian, whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i) StoreBigEndian(bytes + 4 * i, words[i]);
  return RawFromBuffer(bytes, sizeof(bytes));
}

// Gives the words after the 64 rounds without adding the input state; a caller who wants the next
// chaining state has to add it word by word.
TSha256HashState Sha256Compress(const TSha256HashState& state, const uint8_t* block) {
  TSha256HashState working;
  if (HardwareOn()) {
    Sha256HardwareWorkingWords(state.data(), block, working.data());
  } else {
    PortableWorkingWords(state.data(), block, working.data());
  }
  return working;
}

const TSha256HashState& Sha256InitialState() {
  return kInitialState;
}

TSha256HashState CalcSha256(const TRawBytes& message) {
  TSha256HashState state;
  TSha256Chunk lastChunk;
  ComputeMidstate(message, state, lastChunk);
  // ComputeMidstate has already padded lastChunk, so one more compression completes the hash. An
  // empty message works too: its only block is the padding.
  CompressBlocks(state, lastChunk.data(), 1);
  return state;
}

TSha256HashState CalcSha256(TStream& stream) {
  TSha256HashState state = kInitialState;
  // Hashing covers the whole stream wherever it stood before, and leaves it positioned after the
  // last byte read.
  stream.SetPosition(0);
  uint64_t total = 0;
  uint8_t buffer[64 * 256];
  size_t filled = 0;
  for (;;) {
    const int64_t read =
        stream.Read(buffer + filled, static_cast<int64_t>(sizeof(buffer) - filled));
    if (read <= 0) break;
    filled += static_cast<size_t>(read);
    total += static_cast<uint64_t>(read);
    const size_t whole = filled / 64;
    // Reads may be short, so only whole blocks are compressed and the rest waits. A read of 100
    // bytes compresses 64 and keeps 36; 28 more then complete the next block. Fewer than 64 bytes
    // are ever carried over, so the next read always has room.
    CompressBlocks(state, buffer, whole);
    filled -= whole * 64;
    // The regions can overlap, and coincide when no whole block was ready, so memmove is needed
    // instead of memcpy.
    if (filled > 0) std::memmove(buffer, buffer + whole * 64, filled);
  }
  uint8_t padded[128];
  const size_t blocks = PadTail(buffer, filled, total, padded);
  CompressBlocks(state, padded, blocks);
  return state;
}

TSha256HashState CalcDoubleSha256(const TRawBytes& message) {
  // The second pass hashes the 32 digest bytes, not their hex text.
  return CalcSha256(Sha256ToRaw(CalcSha256(message)));
}

std::string Sha256ToHexWords(const TSha256HashState& words) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Eight groups of eight digits with seven spaces between them make 71 characters.
  text.reserve(8 * 9 - 1);
  for (int i = 0; i < 8; ++i) {
    if (i > 0) text += ' ';
    // shift must be signed: the loop ends when it drops from 0 to -4, which an unsigned counter
    // would never do.
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(words[i] >> shift) & 0xF];
  }
  return text;
}

bool Sha256HardwareSupported() {
  return Sha256HardwareAvailable();
}

bool Sha256UsesHardware() {
  // Tells which path is in use now, so it can be false on a processor that supports the hardware
  // path, after Sha256ForcePortable(true).
  return HardwareOn();
}

void Sha256ForcePortable(bool force) {
  // Passing false turns hardware back on only where the processor has it. The switch affects all
  // threads from their next compression call onwards.
  UseHardware().store(!force && Sha256HardwareAvailable(), std::memory_order_relaxed);
}

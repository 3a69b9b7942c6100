// The nonce kernels' portable rounds, written once for plain words and for GCC vectors of lanes
// (one nonce per lane), in steps of four rounds so that a kernel can interleave them with other
// work. Internal to USha256Nonces and USha256Hardware; stateless inline code, any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/USha256.h"
#include "core/USha256Hardware.h"
#include "core/USha256Nonces.h"

// The vector types live only inside the two units that include this header and are never passed
// between functions compiled for different instruction sets.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sha256lanes {

inline constexpr uint32_t kInitialWords[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

template <int Lanes>
using TLanes [[gnu::vector_size(4 * Lanes)]] = uint32_t;

template <typename V>
[[gnu::always_inline]] inline V RotateRight(V x, int n) {
  return (x >> n) | (x << (32 - n));
}

// One round in its textbook form; fully unrolled callers let the compiler rename instead of move.
template <typename V>
[[gnu::always_inline]] inline void Round(V s[8], V constantPlusWord) {
  const V e = s[4];
  const V a = s[0];
  const V t1 = s[7] + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) +
               ((e & s[5]) ^ (~e & s[6])) + constantPlusWord;
  const V t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) +
               ((a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]));
  s[7] = s[6];
  s[6] = s[5];
  s[5] = e;
  s[4] = s[3] + t1;
  s[3] = s[2];
  s[2] = s[1];
  s[1] = a;
  s[0] = t1 + t2;
}

// The working variables and the sixteen-word ring of the schedule of Lanes nonces.
template <typename V>
struct TLaneStreams {
  V s[8];
  V w[16];
};

// The rounds 4 group .. 4 group + 3 that are at or after round from.
template <typename V>
[[gnu::always_inline]] inline void LaneGroup(TLaneStreams<V>& x, int group, int from) {
#pragma GCC unroll 4
  for (int t = 4 * group; t < 4 * group + 4; ++t) {
    if (t >= 16) {
      const V w2 = x.w[(t - 2) & 15];
      const V w15 = x.w[(t - 15) & 15];
      x.w[t & 15] += (RotateRight(w2, 17) ^ RotateRight(w2, 19) ^ (w2 >> 10)) + x.w[(t - 7) & 15] +
                     (RotateRight(w15, 7) ^ RotateRight(w15, 18) ^ (w15 >> 3));
    }
    if (t < from) continue;
    Round(x.s, x.w[t & 15] + kSha256RoundConstants[t]);
  }
}

// The last block of the nonces first, first + 1, ... with the rounds before the nonce word done.
template <typename V, int Lanes>
[[gnu::always_inline]] inline void LaneBegin(TLaneStreams<V>& x, const TSha256NonceWork& work,
                                             uint32_t first) {
  V nonce;
  for (int lane = 0; lane < Lanes; ++lane) nonce[lane] = __builtin_bswap32(first + lane);
#pragma GCC unroll 16
  for (int t = 0; t < 16; ++t) x.w[t] = t == work.nonceWord ? nonce : V{} + work.words[t];
  for (int i = 0; i < 8; ++i) x.s[i] = V{} + work.afterNonceRounds[i];
}

// From the first SHA-256 to the block of the second: the 32 digest bytes, then 0x80, zeros and
// the bit length 256.
template <typename V>
[[gnu::always_inline]] inline void LaneMiddle(TLaneStreams<V>& x, const TSha256NonceWork& work) {
  for (int i = 0; i < 8; ++i) {
    x.w[i] = x.s[i] + work.midstate[i];
    x.w[8 + i] = V{};
    x.s[i] = V{} + kInitialWords[i];
  }
  x.w[8] = V{} + 0x80000000u;
  x.w[15] = V{} + 256u;
}

template <typename V, int Lanes>
[[gnu::always_inline]] inline void LaneEnd(const TLaneStreams<V>& x, TSha256HashState* out) {
  for (int i = 0; i < 8; ++i) {
    const V digest = x.s[i] + kInitialWords[i];
    for (int lane = 0; lane < Lanes; ++lane) out[lane][i] = digest[lane];
  }
}

// Only the first digest word of each lane: the compiler drops what only the others need.
template <typename V, int Lanes>
[[gnu::always_inline]] inline void LaneEnd(const TLaneStreams<V>& x, uint32_t* out) {
  const V digest = x.s[0] + kInitialWords[0];
  std::memcpy(out, &digest, sizeof(digest));
}

// The rounds From..15 of the first block, the earlier ones being done, with From known to the
// compiler, so that no round carries a test of its own.
template <typename V, int From>
[[gnu::always_inline]] inline void LaneFirstRoundsFrom(TLaneStreams<V>& x) {
#pragma GCC unroll 16
  for (int t = From; t < 16; ++t) Round(x.s, x.w[t] + kSha256RoundConstants[t]);
}

// The rounds from..15 (from in 0..15): one unrolled form per start.
template <typename V, int... From>
[[gnu::always_inline]] inline void LaneFirstRounds(TLaneStreams<V>& x, int from,
                                                   std::integer_sequence<int, From...>) {
  ((from == From ? LaneFirstRoundsFrom<V, From>(x) : void()), ...);
}

// The double SHA-256 of Lanes consecutive nonces into out (TSha256HashState* for whole digests,
// uint32_t* for first words).
template <typename V, int Lanes, typename TOut>
[[gnu::always_inline]] inline void LaneNonces(const TSha256NonceWork& work, uint32_t first,
                                              TOut* out) {
  TLaneStreams<V> x;
  LaneBegin<V, Lanes>(x, work, first);
  LaneFirstRounds(x, work.nonceWord, std::make_integer_sequence<int, 16>());
#pragma GCC unroll 16
  for (int group = 4; group < 16; ++group) LaneGroup(x, group, 0);
  LaneMiddle(x, work);
#pragma GCC unroll 16
  for (int group = 0; group < 16; ++group) LaneGroup(x, group, 0);
  LaneEnd<V, Lanes>(x, out);
}

}  // namespace sha256lanes

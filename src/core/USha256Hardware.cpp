#include "core/USha256Hardware.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>
#include <utility>

#define TAVROK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

alignas(16) constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The two registers of the instructions: (A, B, E, F) and (C, D, G, H), A and C in the top lane.
struct TShaRegisters {
  __m128i abef;
  __m128i cdgh;
};

TAVROK_SHA_TARGET inline TShaRegisters FromWords(const uint32_t words[8]) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xF0)};
}

// Back to word order: lo = words 0..3 (A in lane 0), hi = words 4..7.
TAVROK_SHA_TARGET inline void ToWordRegisters(const TShaRegisters& registers, __m128i& lo,
                                              __m128i& hi) {
  __m128i feba = _mm_shuffle_epi32(registers.abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(registers.cdgh, 0xB1);
  lo = _mm_blend_epi16(feba, dchg, 0xF0);
  hi = _mm_alignr_epi8(dchg, feba, 8);
}

TAVROK_SHA_TARGET inline void StoreWords(const TShaRegisters& registers, uint32_t words[8]) {
  __m128i lo, hi;
  ToWordRegisters(registers, lo, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), hi);
}

// Four rounds with the message words w (word 4i in lane 0) and the constants of group i.
TAVROK_SHA_TARGET inline void FourRounds(TShaRegisters& r, __m128i w, int group) {
  __m128i wk = _mm_add_epi32(
      w, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * group)));
  r.cdgh = _mm_sha256rnds2_epu32(r.cdgh, r.abef, wk);
  r.abef = _mm_sha256rnds2_epu32(r.abef, r.cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// The next four schedule words from the previous sixteen (w0 oldest).
TAVROK_SHA_TARGET inline __m128i NextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(t, w3);
}

// The 64 rounds over the message words m0..m3 (in word order, not byte-swapped).
TAVROK_SHA_TARGET inline void Rounds(TShaRegisters& r, __m128i m0, __m128i m1, __m128i m2,
                                     __m128i m3) {
  FourRounds(r, m0, 0);
  FourRounds(r, m1, 1);
  FourRounds(r, m2, 2);
  FourRounds(r, m3, 3);
#pragma GCC unroll 12
  for (int group = 4; group < 16; ++group) {
    __m128i next = NextWords(m0, m1, m2, m3);
    FourRounds(r, next, group);
    m0 = m1;
    m1 = m2;
    m2 = m3;
    m3 = next;
  }
}

TAVROK_SHA_TARGET inline __m128i LoadBigEndianWords(const uint8_t* bytes) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), swap);
}

TAVROK_SHA_TARGET inline void BlockRounds(TShaRegisters& r, const uint8_t* block) {
  Rounds(r, LoadBigEndianWords(block), LoadBigEndianWords(block + 16),
         LoadBigEndianWords(block + 32), LoadBigEndianWords(block + 48));
}

// m with its lane for message word index (0..15) set to value, when that word lies in m, the
// group-th quarter of the block.
TAVROK_SHA_TARGET inline __m128i InsertWord(__m128i m, int group, int index, __m128i value) {
  const __m128i lanes = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(4 * group));
  return _mm_blendv_epi8(m, value, _mm_cmpeq_epi32(lanes, _mm_set1_epi32(index)));
}

TAVROK_SHA_TARGET inline void AddState(TShaRegisters& r, const TShaRegisters& start) {
  r.abef = _mm_add_epi32(r.abef, start.abef);
  r.cdgh = _mm_add_epi32(r.cdgh, start.cdgh);
}

bool DetectSha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

}  // namespace

bool Sha256HardwareAvailable() {
  static const bool available = DetectSha();
  return available;
}

TAVROK_SHA_TARGET void Sha256HardwareBlocks(uint32_t state[8], const uint8_t* blocks,
                                            size_t count) {
  TShaRegisters r = FromWords(state);
  for (size_t i = 0; i < count; ++i) {
    const TShaRegisters start = r;
    BlockRounds(r, blocks + 64 * i);
    AddState(r, start);
  }
  StoreWords(r, state);
}

TAVROK_SHA_TARGET void Sha256HardwareWorkingWords(const uint32_t state[8], const uint8_t block[64],
                                                  uint32_t working[8]) {
  TShaRegisters r = FromWords(state);
  BlockRounds(r, block);
  StoreWords(r, working);
}

TAVROK_SHA_TARGET void Sha256HardwareFinish(const uint32_t state[8], const uint8_t block[64],
                                            int position, uint32_t nonce, uint32_t timestamp,
                                            uint32_t digest[8], uint32_t* second) {
  __m128i m0, m1, m2, m3;
  if (position % 4 == 0) {
    // The miner's case: both values fill whole message words, set in the registers.
    m0 = LoadBigEndianWords(block);
    m1 = LoadBigEndianWords(block + 16);
    m2 = LoadBigEndianWords(block + 32);
    m3 = LoadBigEndianWords(block + 48);
    const int word = position / 4;
    const __m128i timestampWord = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(timestamp)));
    const __m128i nonceWord = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(nonce)));
    m0 = InsertWord(InsertWord(m0, 0, word, timestampWord), 0, word + 1, nonceWord);
    m1 = InsertWord(InsertWord(m1, 1, word, timestampWord), 1, word + 1, nonceWord);
    m2 = InsertWord(InsertWord(m2, 2, word, timestampWord), 2, word + 1, nonceWord);
    m3 = InsertWord(InsertWord(m3, 3, word, timestampWord), 3, word + 1, nonceWord);
  } else {
    alignas(16) uint8_t patched[64];
    std::memcpy(patched, block, 64);
    for (int i = 0; i < 4; ++i) {
      patched[position + i] = static_cast<uint8_t>(timestamp >> (8 * i));
      patched[position + 4 + i] = static_cast<uint8_t>(nonce >> (8 * i));
    }
    m0 = LoadBigEndianWords(patched);
    m1 = LoadBigEndianWords(patched + 16);
    m2 = LoadBigEndianWords(patched + 32);
    m3 = LoadBigEndianWords(patched + 48);
  }
  const TShaRegisters start = FromWords(state);
  TShaRegisters r = start;
  Rounds(r, m0, m1, m2, m3);
  AddState(r, start);
  __m128i lo, hi;
  ToWordRegisters(r, lo, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest + 4), hi);
  if (second == nullptr) return;
  // The 32 digest bytes are the first eight message words as they stand; then 0x80, zeros and
  // the bit length 256.
  const TShaRegisters initial = FromWords(kInitialState);
  TShaRegisters s = initial;
  Rounds(s, lo, hi, _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u)),
         _mm_set_epi32(256, 0, 0, 0));
  AddState(s, initial);
  StoreWords(s, second);
}

namespace {

// Streams nonces of one work side by side: the loops over the streams are innermost so that the
// round instructions of different streams alternate and overlap.
template <int Streams>
struct TShaStreams {
  TShaRegisters r[Streams];
  // The sixteen-word ring of each stream's schedule, four words per register.
  __m128i m[Streams][4];
  TShaRegisters midstate;
};

[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaFourRounds(TShaRegisters& r, __m128i wk) {
  r.cdgh = _mm_sha256rnds2_epu32(r.cdgh, r.abef, wk);
  r.abef = _mm_sha256rnds2_epu32(r.abef, r.cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// The last block of the nonces first, first + 1, ..., started after the rounds before
// pairStart.
template <int Streams>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaBegin(TShaStreams<Streams>& x,
                                                              const TSha256NonceWork& work,
                                                              uint32_t first) {
  x.midstate = FromWords(work.midstate);
  const TShaRegisters start = FromWords(work.afterPairRounds);
  const __m128i nonceIndex = _mm_set1_epi32(work.nonceWord);
#pragma GCC unroll 8
  for (int s = 0; s < Streams; ++s) {
    const __m128i nonce = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(first + s)));
#pragma GCC unroll 4
    for (int group = 0; group < 4; ++group) {
      // The message words of the group with the nonce in its lane.
      const __m128i words =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(work.words + 4 * group));
      const __m128i lanes = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(4 * group));
      const __m128i nonceLane = _mm_cmpeq_epi32(lanes, nonceIndex);
      x.m[s][group] = _mm_or_si128(words, _mm_and_si128(nonce, nonceLane));
    }
    x.r[s] = start;
  }
}

// The rounds 4 group .. 4 group + 3 but the first roundsDone of them (0 or 2 in groups 0 to 3,
// 0 beyond).
template <int Streams>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaGroup(TShaStreams<Streams>& x, int group,
                                                              int roundsDone) {
  const __m128i k =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * group));
  if (group >= 4) {
#pragma GCC unroll 8
    for (int s = 0; s < Streams; ++s) {
      const __m128i next = NextWords(x.m[s][0], x.m[s][1], x.m[s][2], x.m[s][3]);
      x.m[s][0] = x.m[s][1];
      x.m[s][1] = x.m[s][2];
      x.m[s][2] = x.m[s][3];
      x.m[s][3] = next;
      ShaFourRounds(x.r[s], _mm_add_epi32(next, k));
    }
    return;
  }
  if (roundsDone >= 4) return;
  if (roundsDone <= 0) {
#pragma GCC unroll 8
    for (int s = 0; s < Streams; ++s) ShaFourRounds(x.r[s], _mm_add_epi32(x.m[s][group], k));
    return;
  }
  // Only the second pair of the group: afterwards the roles of the registers swap.
#pragma GCC unroll 8
  for (int s = 0; s < Streams; ++s) {
    const __m128i wk = _mm_shuffle_epi32(_mm_add_epi32(x.m[s][group], k), 0x0E);
    const __m128i abef = _mm_sha256rnds2_epu32(x.r[s].cdgh, x.r[s].abef, wk);
    x.r[s].cdgh = x.r[s].abef;
    x.r[s].abef = abef;
  }
}

// The groups 0..3 of the first block from the round PairStart on, with PairStart known to the
// compiler, so that no group carries a test of its own.
template <int Streams, int PairStart>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaFirstGroupsFrom(TShaStreams<Streams>& x) {
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
    ShaGroup(x, group, PairStart - 4 * group > 0 ? PairStart - 4 * group : 0);
  }
}

// The same for pairStart (even, 0..14) known only now: one unrolled form per start.
template <int Streams, int... Pairs>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaFirstGroups(
    TShaStreams<Streams>& x, int pairStart, std::integer_sequence<int, Pairs...>) {
  ((pairStart == 2 * Pairs ? ShaFirstGroupsFrom<Streams, 2 * Pairs>(x) : void()), ...);
}

// From the first SHA-256 to the block of the second: the 32 digest bytes, then 0x80, zeros and
// the bit length 256.
template <int Streams>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaMiddle(TShaStreams<Streams>& x) {
  const TShaRegisters initial = FromWords(kInitialState);
#pragma GCC unroll 8
  for (int s = 0; s < Streams; ++s) {
    AddState(x.r[s], x.midstate);
    ToWordRegisters(x.r[s], x.m[s][0], x.m[s][1]);
    x.m[s][2] = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    x.m[s][3] = _mm_set_epi32(256, 0, 0, 0);
    x.r[s] = initial;
  }
}

template <int Streams>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaEnd(TShaStreams<Streams>& x,
                                                            TSha256HashState* out) {
  const TShaRegisters initial = FromWords(kInitialState);
#pragma GCC unroll 8
  for (int s = 0; s < Streams; ++s) {
    AddState(x.r[s], initial);
    StoreWords(x.r[s], out[s].data());
  }
}

// Only the first digest word of each stream: A, in the top lane.
template <int Streams>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void ShaEnd(TShaStreams<Streams>& x,
                                                            uint32_t* out) {
  const __m128i initialAbef = FromWords(kInitialState).abef;
#pragma GCC unroll 8
  for (int s = 0; s < Streams; ++s) {
    out[s] = static_cast<uint32_t>(_mm_extract_epi32(_mm_add_epi32(x.r[s].abef, initialAbef), 3));
  }
}

// The double SHA-256 of Streams consecutive nonces into out (TSha256HashState* for whole
// digests, uint32_t* for first words).
template <int Streams, typename TOut>
[[gnu::always_inline]] TAVROK_SHA_TARGET inline void HardwareNonces(const TSha256NonceWork& work,
                                                                    uint32_t first, TOut* out) {
  TShaStreams<Streams> x;
  ShaBegin(x, work, first);
  ShaFirstGroups(x, work.pairStart, std::make_integer_sequence<int, 8>());
#pragma GCC unroll 16
  for (int group = 4; group < 16; ++group) ShaGroup(x, group, 0);
  ShaMiddle(x);
#pragma GCC unroll 16
  for (int group = 0; group < 16; ++group) ShaGroup(x, group, 0);
  ShaEnd(x, out);
}

}  // namespace

TAVROK_SHA_TARGET void Sha256HardwareNonces1(const TSha256NonceWork& work, uint32_t first,
                                             TSha256HashState* out) {
  HardwareNonces<1>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareFirstWords1(const TSha256NonceWork& work, uint32_t first,
                                                 uint32_t* out) {
  HardwareNonces<1>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareNonces2(const TSha256NonceWork& work, uint32_t first,
                                             TSha256HashState* out) {
  HardwareNonces<2>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareFirstWords2(const TSha256NonceWork& work, uint32_t first,
                                                 uint32_t* out) {
  HardwareNonces<2>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareNonces3(const TSha256NonceWork& work, uint32_t first,
                                             TSha256HashState* out) {
  HardwareNonces<3>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareFirstWords3(const TSha256NonceWork& work, uint32_t first,
                                                 uint32_t* out) {
  HardwareNonces<3>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareNonces4(const TSha256NonceWork& work, uint32_t first,
                                             TSha256HashState* out) {
  HardwareNonces<4>(work, first, out);
}
TAVROK_SHA_TARGET void Sha256HardwareFirstWords4(const TSha256NonceWork& work, uint32_t first,
                                                 uint32_t* out) {
  HardwareNonces<4>(work, first, out);
}

#else  // not x86: the portable compression always runs

bool Sha256HardwareAvailable() {
  return false;
}
void Sha256HardwareBlocks(uint32_t*, const uint8_t*, size_t) {}
void Sha256HardwareWorkingWords(const uint32_t*, const uint8_t*, uint32_t*) {}
void Sha256HardwareFinish(const uint32_t*, const uint8_t*, int, uint32_t, uint32_t, uint32_t*,
                          uint32_t*) {}
void Sha256HardwareNonces1(const TSha256NonceWork&, uint32_t, TSha256HashState*) {}
void Sha256HardwareNonces2(const TSha256NonceWork&, uint32_t, TSha256HashState*) {}
void Sha256HardwareNonces3(const TSha256NonceWork&, uint32_t, TSha256HashState*) {}
void Sha256HardwareNonces4(const TSha256NonceWork&, uint32_t, TSha256HashState*) {}
void Sha256HardwareFirstWords1(const TSha256NonceWork&, uint32_t, uint32_t*) {}
void Sha256HardwareFirstWords2(const TSha256NonceWork&, uint32_t, uint32_t*) {}
void Sha256HardwareFirstWords3(const TSha256NonceWork&, uint32_t, uint32_t*) {}
void Sha256HardwareFirstWords4(const TSha256NonceWork&, uint32_t, uint32_t*) {}

#endif

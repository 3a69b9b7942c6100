// The SHA-256 compression on the x86 SHA extensions, used by USha256 behind its own routines
// when the processor has them. Stateless functions: any thread. Never call the compression
// routines unless Sha256HardwareAvailable() is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/USha256Nonces.h"

// The 64 round constants of SHA-256 (FIPS 180-4), shared by the portable and the hardware code.
alignas(16) extern const uint32_t kSha256RoundConstants[64];

// True when the processor has the SHA extensions, SSSE3 and SSE4.1 (detected once).
bool Sha256HardwareAvailable();

// Compresses count consecutive 64-byte blocks into state (rounds plus the final addition).
void Sha256HardwareBlocks(uint32_t state[8], const uint8_t* blocks, size_t count);
// The working words after the 64 rounds over one block, without the final addition.
void Sha256HardwareWorkingWords(const uint32_t state[8], const uint8_t block[64],
                                uint32_t working[8]);
// digest := the state after compressing block on top of it, with the timestamp written at byte
// position and the nonce at position + 4 (little-endian; position in 0..56); when second is not
// null, second := the SHA-256 of those 32 digest bytes. block itself is not changed.
void Sha256HardwareFinish(const uint32_t state[8], const uint8_t block[64], int position,
                          uint32_t nonce, uint32_t timestamp, uint32_t digest[8], uint32_t* second);

// The double SHA-256 of Streams consecutive nonces (first, first + 1, ...) of prepared work,
// finished as that many interleaved streams: one stream waits on the latency of the round
// instructions, several keep the unit busy.
void Sha256HardwareNonces1(const TSha256NonceWork& work, uint32_t first, TSha256HashState* out);
void Sha256HardwareNonces2(const TSha256NonceWork& work, uint32_t first, TSha256HashState* out);
void Sha256HardwareNonces3(const TSha256NonceWork& work, uint32_t first, TSha256HashState* out);
void Sha256HardwareNonces4(const TSha256NonceWork& work, uint32_t first, TSha256HashState* out);
// Only the first word of each of those digests.
void Sha256HardwareFirstWords1(const TSha256NonceWork& work, uint32_t first, uint32_t* out);
void Sha256HardwareFirstWords2(const TSha256NonceWork& work, uint32_t first, uint32_t* out);
void Sha256HardwareFirstWords3(const TSha256NonceWork& work, uint32_t first, uint32_t* out);
void Sha256HardwareFirstWords4(const TSha256NonceWork& work, uint32_t first, uint32_t* out);

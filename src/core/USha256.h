// The system's own SHA-256 (FIPS 180-4), with the mid-state entry points of the CPU miner: hash
// every block of a proof-of-work message but the last once, then per nonce finish only the last
// block and the second SHA-256. Stateless functions: any thread, no locks, no allocation on the
// finishing path. The compression runs on the x86 SHA extensions when the processor has them.
// To hash many nonces, TSha256NonceHasher (USha256Nonces) finishes several at once.
#pragma once

#include <array>
#include <cstdint>

#include "core/UBaseTypes.h"

class TStream;

// The SHA-256 chaining value, or a digest, as eight words (word 0 first).
using TSha256HashState = std::array<uint32_t, 8>;
// One 64-byte message block.
using TSha256Chunk = std::array<uint8_t, 64>;

// --- Mid-state hashing of a message whose last 8 bytes are the timestamp and the nonce

// True when the last 8 bytes of a message of the given length lie in the message's final padded
// block at a multiple of 4; position gets ((length + 9) mod 64) - 17 in every case (negative
// when the padding spills into a second block).
bool NonceFitsLastChunk(uint64_t messageLength, int& position);

// The hash state after every 64-byte block of the message except the final padded one, and that
// final padded block (remaining bytes, 0x80, zeros, the bit length big-endian at its end).
void ComputeMidstate(const TRawBytes& message, TSha256HashState& state, TSha256Chunk& lastChunk);

// The SHA-256 of the whole message: the last chunk with the timestamp written at position and
// the nonce at position + 4 (each 4 bytes little-endian), compressed on top of the state.
// A position outside 0..56 raises Exception ("ERROR DEV 20240315-1 ...").
TSha256HashState FinishLastChunk(const TSha256HashState& state, const TSha256Chunk& lastChunk,
                                 int position, uint32_t nonce, uint32_t timestamp);
// The SHA-256 of that first digest: the double SHA-256 of the whole message, as words.
TSha256HashState MidstateDoubleSha256Words(const TSha256HashState& state,
                                           const TSha256Chunk& lastChunk, int position,
                                           uint32_t nonce, uint32_t timestamp);
// The same digest as 32 raw bytes.
TRawBytes MidstateDoubleSha256(const TSha256HashState& state, const TSha256Chunk& lastChunk,
                               int position, uint32_t nonce, uint32_t timestamp);

// --- Building blocks

// 32 bytes: each word big-endian, in order.
TRawBytes Sha256ToRaw(const TSha256HashState& words);
// The compression function's eight working words after the 64 rounds over one 64-byte block,
// started from state; the caller adds them to the state word by word.
TSha256HashState Sha256Compress(const TSha256HashState& state, const uint8_t* block);
// The standard initial hash value.
const TSha256HashState& Sha256InitialState();

// --- Whole-message forms

TSha256HashState CalcSha256(const TRawBytes& message);
// The SHA-256 of a stream's bytes from its start to its end; the stream is left at its end.
TSha256HashState CalcSha256(TStream& stream);
// The SHA-256 of the 32-byte SHA-256 of the message.
TSha256HashState CalcDoubleSha256(const TRawBytes& message);
// Eight 8-digit upper-case hexadecimal words separated by single blanks.
std::string Sha256ToHexWords(const TSha256HashState& words);

// --- Which compression runs

// True when the processor has the SHA extensions (with SSSE3 and SSE4.1).
bool Sha256HardwareSupported();
// True while the routines above use the hardware compression.
bool Sha256UsesHardware();
// Forces the portable compression (true) or goes back to the hardware one where the processor
// has it (false). For tests and benchmarks; both give the same results. Safe from any thread.
void Sha256ForcePortable(bool force);

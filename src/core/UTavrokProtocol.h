// TTavrokProtocol: the consensus arithmetic that every node must compute alike: block rewards,
// the compact form of targets, retargeting and the proof-of-work digest of a block header.
// Stateless class functions: any thread, each call with its own temporaries.
#pragma once

#include <cstdint>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"

class TTavrokProtocol {
 public:
  TTavrokProtocol() = delete;

  // The reward of block b in 1/10000 units: InitialBlockReward halved every RewardHalvingBlocks
  // blocks counted from b + 1 (in 32 bits, so 0xFFFFFFFF counts as 0), never below
  // MinimumBlockReward.
  static uint64_t BlockReward(uint32_t block);

  // The 32-byte target (big-endian) of a compact target. The number of leading zero bits is
  // clamped to the network profile's minimum (the top byte of MinimumCompactTarget) .. 231.
  static TRawBytes TargetFromCompact(uint32_t compact);
  // The compact form of a target of at most 32 bytes (read right-aligned, big-endian). A target
  // easier than the profile's minimum gives MinimumCompactTarget; all zeros give 0xE7FFFFFF.
  // A longer target raises Exception "Invalid target to compact: <HEX> (<length>)".
  static uint32_t TargetToCompact(const TRawBytes& target);

  // The target after a block came in actualSeconds where wantedSeconds were wanted: at most 1%
  // harder or 2% easier per step (limits from DifficultyWindowBlocks), rounded to the compact
  // form; no change gives target itself, byte for byte. wantedSeconds 0 raises Exception.
  static TRawBytes NextTarget(uint32_t wantedSeconds, uint32_t actualSeconds,
                              const TRawBytes& target);

  // The proof-of-work digest of a header, all integers little-endian:
  //   part 1: | block u32 | account_key as a raw key, no outer length | reward u64 |
  //           | protocol_version u16 | protocol_available u16 | compact_target u32 |
  //   payload: | block_payload, no length |
  //   part 3: | initial_safe_box_hash | operations_hash | low 32 bits of fee u32 |
  //   then:   | timestamp u32 | nonce u32 |
  // Not the stream form of a header (TAccountComp::SaveOperationBlock), which orders the fields
  // differently.
  static TRawBytes PowDigestPart1(const TOperationBlock& header);
  static TRawBytes PowDigestPart3(const TOperationBlock& header);
  // The double SHA-256 of the whole digest: 32 bytes.
  static TRawBytes ComputeProofOfWork(const TOperationBlock& header);
};

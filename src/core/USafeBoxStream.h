// The decoded header of a safebox snapshot stream or chunk, and the limits of the stream format.
// The stream functions themselves are members of TDNSafeBox (USafeBox.h), defined in
// USafeBoxStream.cpp. Plain values: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/UBaseTypes.h"
#include "core/UConst.h"

struct TDNSafeBoxHeader {
  // 1 or 2: the protocol of the account state, which decides the block record's form.
  uint16_t protocol = 0;
  // The first and last block that the stream holds.
  uint32_t startBlock = 0;
  uint32_t endBlock = 0;
  // The blocks of the whole account state that the stream was cut from.
  uint32_t blocksCount = 0;
  // The final hash stored at the end of the stream: the safebox hash of that account state.
  TRawBytes safeBoxHash;

  bool operator==(const TDNSafeBoxHeader&) const = default;
};

// Most blocks that a snapshot stream may declare: the blocks of 2000000 x TargetBlockSeconds
// (600000000). Streams arrive from peers, so the count is checked before anything is sized by it.
inline constexpr uint32_t SafeBoxStreamMaxBlocksCount = TargetBlockSeconds * 2000000u;

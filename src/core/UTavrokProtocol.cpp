/*
 * Computes block rewards and difficulty targets, and lays out the header bytes that are hashed as
 * proof of work. A compact target keeps the count of leading zero bits in its top byte and the
 * next 24 bits inverted below it, so a larger compact number means a smaller, harder target.
 * NextTarget scales a target and sends a changed one through both conversions, so that a compact
 * number can express it exactly. ComputeProofOfWork joins the digest parts in one fixed order, and
 * changing that order or a field's width changes the hash of existing headers.
 */
#include "core/UTavrokProtocol.h"

#include <string>

#include "core/UAccountComp.h"
#include "core/UBigNum.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"

namespace {

constexpr size_t kTargetBytes = 32;

// The fewest leading zero bits a target may have on this network.
uint32_t MinimumZeroBits() {
  return TNetworkProfile::Current().MinimumCompactTarget >> 24;
}

// raw right-aligned into 32 zero bytes (raw has at most 32 bytes).
TRawBytes RightAligned32(const TRawBytes& raw) {
  return TRawBytes(kTargetBytes - raw.size(), '\0') + raw;
}

// Leading zero bits of a 32-byte big-endian number, counting no further than 231.
uint32_t LeadingZeroBits(const TRawBytes& target32) {
  // Whole zero bytes add 8 each, then the mask walks down the first non-zero byte: 00 1F gives 8 +
  // 3 = 11. The mask loop ends because that byte has a set bit.
  uint32_t count = 0;
  for (unsigned char byte : target32) {
    if (byte != 0) {
      for (unsigned char mask = 0x80; (byte & mask) == 0; mask >>= 1) ++count;
      break;
    }
    count += 8;
  }
  return count < MaximumCompactZeroBits ? count : MaximumCompactZeroBits;
}

// The per-step limits of the target change, in thousandths.
struct TChangeLimits {
  int64_t low;
  int64_t high;
};

constexpr TChangeLimits ChangeLimits(uint32_t window) {
  // Below 2 blocks half would be 0 and the divisions invalid. A window of 100 gives half 50 and
  // the limits -10 and 20.
  if (window < 2) return {-500, 1000};
  const int64_t half = window / 2;
  return {-500 / half, 1000 / half};
}

}  // namespace

uint64_t TTavrokProtocol::BlockReward(uint32_t block) {
  const uint32_t halvings = static_cast<uint32_t>(block + 1) / RewardHalvingBlocks;
  // Shifting a 64-bit value by 64 or more is undefined, so from the 64th halving on the reward
  // counts as 0 and the minimum applies.
  const uint64_t reward = halvings < 64 ? InitialBlockReward >> halvings : 0;
  return reward < MinimumBlockReward ? MinimumBlockReward : reward;
}

TRawBytes TTavrokProtocol::TargetFromCompact(uint32_t compact) {
  uint32_t zeroBits = compact >> 24;
  if (zeroBits < MinimumZeroBits()) zeroBits = MinimumZeroBits();
  // Without this cap the unsigned subtraction in the shift below would wrap.
  if (zeroBits > MaximumCompactZeroBits) zeroBits = MaximumCompactZeroBits;
  // The leading 1 above the 24 stored bits is implied, so it is put back here. If the profile
  // allows 36 zero bits, 0x24000000 gives the mantissa 0x1FFFFFF, shifted left by 195.
  const uint32_t mantissa = (~compact & 0xFFFFFF) | 0x1000000;
  TBigNum value(static_cast<int64_t>(mantissa));
  value.LShift(static_cast<int32_t>(MaximumCompactZeroBits - zeroBits));
  return RightAligned32(value.GetRawValue());
}

uint32_t TTavrokProtocol::TargetToCompact(const TRawBytes& target) {
  if (target.size() > kTargetBytes) {
    throw Exception("Invalid target to compact: " + TCrypto::ToHexaString(target) + " (" +
                    std::to_string(target.size()) + ")");
  }
  const TRawBytes target32 = RightAligned32(target);
  const uint32_t zeroBits = LeadingZeroBits(target32);
  if (zeroBits < MinimumZeroBits()) return TNetworkProfile::Current().MinimumCompactTarget;
  TBigNum value;
  value.SetRawValue(target32);
  // Brings the highest set bit down to bit 24. Lower bits that fall off are lost, which is the
  // rounding of the compact form.
  value.RShift(static_cast<int32_t>(MaximumCompactZeroBits - zeroBits));
  const TRawBytes shifted = RightAligned32(value.GetRawValue());
  uint32_t low24 = 0;
  for (size_t i = kTargetBytes - 3; i < kTargetBytes; ++i) {
    low24 = (low24 << 8) | static_cast<unsigned char>(shifted[i]);
  }
  return (zeroBits << 24) + (low24 ^ 0xFFFFFF);
}

TRawBytes TTavrokProtocol::NextTarget(uint32_t wantedSeconds, uint32_t actualSeconds,
                                      const TRawBytes& target) {
  if (wantedSeconds == 0) {
    throw Exception("ERROR DEV 20240315-2 Next target asked for a wanted time of 0 seconds");
  }
  const int64_t wanted = wantedSeconds;
  const int64_t actual = actualSeconds;
  // Thousandths to change the target by, positive after a slow block: wanted 1000 and actual 1015
  // give 15, so the target grows by 1.5%. Deviations below a thousandth truncate to 0.
  int64_t factor = -(((wanted - actual) * 1000) / wanted);
  constexpr TChangeLimits limits = ChangeLimits(DifficultyWindowBlocks);
  if (factor < limits.low) {
    factor = limits.low;
  } else if (factor > limits.high) {
    factor = limits.high;
  } else if (factor == 0) {
    return target;
  }
  TBigNum value;
  value.SetRawValue(target);
  // The arithmetic works in place, so the change is scaled on a copy while value keeps the old
  // target for the sum.
  const std::unique_ptr<TBigNum> change = value.Copy();
  change->Multiply(factor).Divide(int64_t{1000});
  value.Add(*change);
  return TargetFromCompact(TargetToCompact(value.GetRawValue()));
}

TRawBytes TTavrokProtocol::PowDigestPart1(const TOperationBlock& header) {
  TRawBytes part;
  AppendUInt32(part, header.block);
  part += TAccountComp::AccountKeyToRawString(header.account_key);
  AppendUInt64(part, header.reward);
  AppendUInt16(part, header.protocol_version);
  AppendUInt16(part, header.protocol_available);
  AppendUInt32(part, header.compact_target);
  return part;
}

TRawBytes TTavrokProtocol::PowDigestPart3(const TOperationBlock& header) {
  TRawBytes part = header.initial_safe_box_hash + header.operations_hash;
  // Only the low half of the fee enters the digest.
  AppendUInt32(part, static_cast<uint32_t>(header.fee));
  return part;
}

TRawBytes TTavrokProtocol::ComputeProofOfWork(const TOperationBlock& header) {
  TRawBytes digest = PowDigestPart1(header);
  digest += header.block_payload;
  digest += PowDigestPart3(header);
  AppendUInt32(digest, header.timestamp);
  AppendUInt32(digest, header.nonce);
  return TCrypto::DoubleSha256(digest);
}

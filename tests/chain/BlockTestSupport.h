// Shared by the tests of blocks and storage: a chain stand-in that attaches blocks to a bare
// account state, and cheap mining on the easy test network.
#pragma once

#include <stdexcept>

#include "chain/UBankBase.h"
#include "chain/UOperationsComp.h"
#include "core/USafeBox.h"
#include "core/UTavrokProtocol.h"

namespace chaintest {

// The part of a chain that blocks and storage see, over an account state owned elsewhere.
class TTestBank : public TDNBankBase {
 public:
  explicit TTestBank(TDNSafeBox& safeBox) : safeBox_(safeBox) {}
  ~TTestBank() override { DetachBlocks(); }
  TDNSafeBox& SafeBox() override { return safeBox_; }
  const TDNSafeBox& SafeBox() const override { return safeBox_; }

 private:
  TDNSafeBox& safeBox_;
};

// Tries nonces from 0 until the proof of work meets the block's target; on the test network
// about one nonce in four does.
inline void MineCheaply(TDNOperationsComp& block) {
  const TRawBytes target =
      TTavrokProtocol::TargetFromCompact(block.OperationBlock().compact_target);
  for (uint32_t nonce = 0; nonce < 10000; ++nonce) {
    block.SetNOnce(nonce);
    if (block.OperationBlock().proof_of_work <= target) return;
  }
  throw std::runtime_error("no nonce meets the target");
}

}  // namespace chaintest

/*
 * Adapts the node to the interface the grids read, forwarding each request to it; without a node
 * the answers are nullptr, an untouched list or false.
 */
#include "app/UNodeGridSource.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "chain/UOperationsComp.h"
#include "net/UNode.h"

TNodeGridSource::TNodeGridSource(std::shared_ptr<TNode> node) : node_(std::move(node)) {}

const TDNOperationsComp* TNodeGridSource::PendingOperations() const {
  return node_ ? &node_->Operations() : nullptr;
}

void TNodeGridSource::AccountOperationsHistory(uint32_t account, int depth, int start, int maxCount,
                                               TOperationsResumeList& list) {
  if (!node_ || maxCount <= 0 || start < 0) return;
  // The node takes the first and the last position to keep; the last is computed in 64 bits.
  const int64_t last =
      std::min<int64_t>(int64_t{start} + maxCount - 1, std::numeric_limits<int32_t>::max());
  // With start 10 and maxCount 5 the node gets positions 10 to 14; the cap keeps the narrowing
  // cast within 32 bits.
  node_->AccountOperationsHistory(list, account, depth, start, static_cast<int32_t>(last));
}

bool TNodeGridSource::FindOperation(const TRawBytes& opHash, TDNOperationsComp& block,
                                    int& position) {
  if (!node_) return false;
  uint32_t blockNumber = 0;
  int32_t at = -1;
  // The caller's position is written only after a hit, so a failed search leaves it unchanged.
  if (!node_->FindOperation(block, opHash, blockNumber, at)) return false;
  if (blockNumber == 0) block.SetTimestamp(0);  // found in the pending pool
  position = at;
  return true;
}

// What the link layer and the node read of the chain, through one small interface: the number
// of blocks, the last block's header and the accumulated work of the account state. The node
// holds one view (TNode::ChainView); the chain object plugs in by implementing it, so the link
// code does not change when it does. Until a chain is attached the node answers with an empty
// chain (no blocks, an empty header, no work), which is what a chain without blocks reports.
// Implementations are called from any thread (link threads, the node, the GUI): they guard
// their own state.
#pragma once

#include <cstdint>

#include "core/UAccounts.h"

class TNodeChainView {
 public:
  virtual ~TNodeChainView() = default;
  virtual uint32_t BlocksCount() const = 0;
  // The header of the last block, empty while there is none.
  virtual TOperationBlock LastOperationBlock() const = 0;
  // The accumulated work of the account state.
  virtual uint64_t TotalWork() const = 0;
};

// A chain without blocks.
class TEmptyNodeChain final : public TNodeChainView {
 public:
  uint32_t BlocksCount() const override { return 0; }
  TOperationBlock LastOperationBlock() const override { return TOperationBlock{}; }
  uint64_t TotalWork() const override { return 0; }
};

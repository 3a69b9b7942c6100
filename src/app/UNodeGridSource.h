// The node's pending pool, its account histories and its operation search, as the grids and the
// payload decoder read them. Owned by the main window next to the node; GUI thread only.
#pragma once

#include <memory>

#include "app/UGridUtils.h"

class TNode;

class TNodeGridSource : public TGridNodeSource {
 public:
  explicit TNodeGridSource(std::shared_ptr<TNode> node);

  const TDNOperationsComp* PendingOperations() const override;
  void AccountOperationsHistory(uint32_t account, int depth, int start, int maxCount,
                                TOperationsResumeList& list) override;
  // A pending operation comes back in a copy of the pool whose timestamp is 0.
  bool FindOperation(const TRawBytes& opHash, TDNOperationsComp& block, int& position) override;

 private:
  std::shared_ptr<TNode> node_;
};

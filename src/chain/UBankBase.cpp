#include "chain/UBankBase.h"

#include <algorithm>

#include "chain/UOperationsComp.h"

TDNBankBase::~TDNBankBase() {
  DetachBlocks();
}

void TDNBankBase::DetachBlocks() {
  // The list is taken out first: a detaching block takes its own lock, and a block that attaches
  // or detaches on another thread holds its lock while it waits for this list's lock.
  std::vector<TDNOperationsComp*> blocks;
  {
    std::lock_guard guard(attachedLock_);
    blocks.swap(attached_);
  }
  for (TDNOperationsComp* block : blocks) block->BankRemoved();
}

void TDNBankBase::Attach(TDNOperationsComp* block) {
  std::lock_guard guard(attachedLock_);
  if (std::find(attached_.begin(), attached_.end(), block) == attached_.end()) {
    attached_.push_back(block);
  }
}

void TDNBankBase::Detach(TDNOperationsComp* block) {
  std::lock_guard guard(attachedLock_);
  std::erase(attached_, block);
}

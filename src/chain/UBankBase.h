// TDNBankBase: the part of a block chain (TDNBank) that the blocks attached to it and its storage
// see: the account state the chain owns, and the list of blocks attached to it, which the chain
// detaches when it goes away. TDNBank derives from it; tests attach blocks to a bare account
// state through a small subclass. The attachment list has its own leaf lock, so blocks may attach
// and detach from any thread; SafeBox is read by the thread that holds the chain's lock.
#pragma once

#include <mutex>
#include <vector>

class TDNOperationsComp;
class TDNSafeBox;

class TDNBankBase {
 public:
  TDNBankBase(const TDNBankBase&) = delete;
  TDNBankBase& operator=(const TDNBankBase&) = delete;

  // The chain's account state; the same object for the chain's whole life.
  virtual TDNSafeBox& SafeBox() = 0;
  virtual const TDNSafeBox& SafeBox() const = 0;

 protected:
  TDNBankBase() = default;
  // Detaches the blocks still attached (a safety net for a subclass that did not call
  // DetachBlocks itself).
  virtual ~TDNBankBase();
  // Detaches every attached block: each drops its transaction over SafeBox() and becomes a
  // detached block. A subclass calls it first in its destructor, while its account state lives.
  void DetachBlocks();

 private:
  friend class TDNOperationsComp;
  void Attach(TDNOperationsComp* block);
  void Detach(TDNOperationsComp* block);

  std::mutex attachedLock_;
  std::vector<TDNOperationsComp*> attached_;
};

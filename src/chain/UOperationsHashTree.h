// TOperationsHashTree: the ordered operations of a block, of the pending pool or of a peer's send
// buffer, as private copies, with the chained hash over them (the block's operations hash), the
// totals of their amounts and fees, and the operations-list stream in which lists of operations
// travel. Owned by its block, node or connection. Every public function holds the list's lock
// ("TOperationsHashTree_HashTreeOperations", re-entrant), so any thread may call it; OnChanged
// runs inside that lock on the caller's thread and must not take a lock that comes before the
// list locks in the order of UThread.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/UOperation.h"
#include "core/UThread.h"

class TStream;

class TOperationsHashTree {
 public:
  using TChangedEvent = std::function<void(TOperationsHashTree& sender)>;

  // Empty: hash SHA-256 of the empty string, totals 0, no OnChanged.
  TOperationsHashTree();
  // Drops OnChanged first, then frees every operation.
  ~TOperationsHashTree();
  TOperationsHashTree(const TOperationsHashTree&) = delete;
  TOperationsHashTree& operator=(const TOperationsHashTree&) = delete;

  // Frees every operation; hash and totals as new; fires OnChanged.
  void Clear();
  // Appends a private copy of operation (its storage body and previous-update numbers; the
  // copy's signature-valid flag is false); the caller keeps its object. Fires OnChanged.
  void AddOperation(const TDNOperation& operation);
  // Removes and frees the operation at index, renumbers the rest and recomputes the hash and the
  // totals. Fires OnChanged. An index outside the tree raises Exception.
  void Delete(int index);
  // The held operation, still owned by the tree. An index outside raises Exception. Callers may
  // Apply it (which never changes its network body) but must not change it otherwise.
  TDNOperation& GetOperation(int index);
  const TDNOperation& GetOperation(int index) const;
  int OperationsCount() const;
  // The first held operation with the same Sha256, or -1.
  int IndexOfOperation(const TDNOperation& operation) const;
  int CountZeroFeeOperationsOfSigner(uint32_t account) const;
  // Replaces positions by the positions of the held operations that affect account; gives
  // their number.
  int FindOperationsOfAccount(uint32_t account, std::vector<int>& positions) const;
  // Makes this tree a copy of other: Clear (which fires OnChanged), then private copies of the
  // other's operations in order, then OnChanged once. Nothing when other is this tree. The two
  // trees' locks are never held together, so two trees may be copied into each other from two
  // threads at once.
  void CopyFrom(const TOperationsHashTree& other);
  // Makes this tree hold other's operations, hash and totals, moved, not copied; other is left
  // empty (without firing its OnChanged). Fires this tree's OnChanged once. The tree object stays
  // the same, so that readers holding it on other threads stay safe. The two locks are never
  // held together. Nothing when other is this tree.
  void TakeOperationsOf(TOperationsHashTree& other);

  // Operations-list stream (little-endian), operations in tree order:
  // | count u32 | then count times: | type u32 | body |
  // the body in network form, or in storage form (extended body and the three previous-update
  // numbers) when forStorage. Always true.
  bool SaveToStream(TStream& stream, bool forStorage) const;
  // Appends the operations of a list stream: storage bodies when fromStorage (extended as
  // given), else network bodies. False at the first operation that cannot be read, with the
  // reason in errors; the operations read before it stay in the tree and OnChanged does not
  // fire. The count read never reserves memory.
  bool LoadFromStream(TStream& stream, bool fromStorage, bool extended, std::string& errors);

  // 32 bytes.
  TRawBytes HashTree() const;
  int64_t TotalAmount() const;
  uint64_t TotalFee() const;
  void SetOnChanged(TChangedEvent handler);

 private:
  using TList = std::vector<std::unique_ptr<TDNOperation>>;

  // A private copy of operation: a blank of its class that reads back operation's extended body
  // and takes its previous-update numbers.
  static std::unique_ptr<TDNOperation> PrivateCopy(const TDNOperation& operation);
  // Appends a private copy, with the given operation's Sha256 chained into the hash. Call under
  // the lock.
  void AppendCopy(TList& list, std::unique_ptr<TDNOperation> copy, const TRawBytes& sha256);
  void ResetHashAndTotals();
  void NotifyChanged();

  mutable TDNThreadList<std::unique_ptr<TDNOperation>> list_{
      "TOperationsHashTree_HashTreeOperations"};
  // Used under the list's lock.
  TRawBytes hashTree_;
  uint64_t totalAmount_ = 0;
  uint64_t totalFee_ = 0;
  TChangedEvent onChanged_;
  int changesSuspended_ = 0;
};

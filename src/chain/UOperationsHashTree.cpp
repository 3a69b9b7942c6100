/*
 * Keeps an ordered list of operations together with a running hash and the sums of amounts and
 * fees, all guarded by the list's lock. An operation enters through AppendCopy, which numbers it,
 * extends the hash and adds to the sums; TakeOperationsOf instead moves a whole list with its
 * finished values. The hash is a chain, so it depends on the order of the operations, and removing
 * one means rebuilding it. Changing methods end by calling the change handler while still holding
 * the lock, which has to be re-entrant because some of them call each other.
 */
#include "chain/UOperationsHashTree.h"

#include <algorithm>
#include <cstdio>

#include "chain/UOperationsComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"

namespace {

using TOperationPtr = std::unique_ptr<TDNOperation>;
using TGuard = TDNListGuard<TOperationPtr>;

// Upper-case hexadecimal, at least four digits.
std::string TypeHexa(uint32_t type) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", type);
  return text;
}

std::string Position(uint32_t index, uint32_t count) {
  return std::to_string(index) + "/" + std::to_string(count);
}

}  // namespace

TOperationsHashTree::TOperationsHashTree() {
  ResetHashAndTotals();
}

// The handler is dropped first so that Clear cannot call into an owner that may itself be going
// away.
TOperationsHashTree::~TOperationsHashTree() {
  onChanged_ = nullptr;
  Clear();
}

// The chain starts from the SHA-256 of no bytes, so an empty tree still has a full-length hash.
void TOperationsHashTree::ResetHashAndTotals() {
  hashTree_ = TCrypto::Sha256(TRawBytes());
  totalAmount_ = 0;
  totalFee_ = 0;
}

// Runs on the changing thread under the list lock. The suspension is a counter, so nested
// suspensions end only with the outermost one.
void TOperationsHashTree::NotifyChanged() {
  if (changesSuspended_ == 0 && onChanged_) onChanged_(*this);
}

void TOperationsHashTree::SetOnChanged(TChangedEvent handler) {
  TGuard list(list_);
  onChanged_ = std::move(handler);
}

// ---- Contents ----

void TOperationsHashTree::Clear() {
  TGuard list(list_);
  list->clear();
  ResetHashAndTotals();
  NotifyChanged();
}

// Copies by writing the operation to memory and reading it back into a blank of the same class,
// then carries over the previous updated blocks in a separate step. A failed read throws before
// the calling method has touched its list.
std::unique_ptr<TDNOperation> TOperationsHashTree::PrivateCopy(const TDNOperation& operation) {
  TOperationPtr copy = operation.NewBlank();
  TMemoryStream body;
  operation.SaveToStream(body, true);
  body.SetPosition(0);
  if (!copy->LoadFromStream(body, true)) {
    throw Exception(std::string("Cannot copy an operation of class ") + operation.ClassName());
  }
  copy->CopyPreviousUpdatedBlocks(operation);
  return copy;
}

void TOperationsHashTree::AppendCopy(TList& list, std::unique_ptr<TDNOperation> copy,
                                     const TRawBytes& sha256) {
  // Set before the push, while the list's size is still the position this operation will get.
  copy->SetTreeIndex(static_cast<uint32_t>(list.size()));
  // Each link hashes the previous hash followed by the operation's own: for operations A and B the
  // result is H(H(H("") + H(A)) + H(B)), where H(A) stands for A's Sha256.
  hashTree_ = TCrypto::Sha256(hashTree_ + sha256);
  // Sums wrap as unsigned numbers: amounts and fees read from a stream are not bounded yet.
  totalAmount_ += static_cast<uint64_t>(copy->Amount());
  totalFee_ += copy->Fee();
  list.push_back(std::move(copy));
}

void TOperationsHashTree::AddOperation(const TDNOperation& operation) {
  TGuard list(list_);
  AppendCopy(*list, PrivateCopy(operation), operation.Sha256());
  NotifyChanged();
}

// A link cannot be taken out of the hash chain, so the remaining operations are appended again to
// an emptied list. This also renumbers them: after deleting index 1 of three, the former index 2
// becomes 1.
void TOperationsHashTree::Delete(int index) {
  TGuard list(list_);
  if (index < 0 || static_cast<size_t>(index) >= list->size()) {
    throw Exception("Invalid operation index " + std::to_string(index));
  }
  list->erase(list->begin() + index);
  ResetHashAndTotals();
  TList remaining;
  remaining.swap(*list);
  for (TOperationPtr& operation : remaining) {
    // Taken before the move, which leaves the pointer empty.
    const TRawBytes sha256 = operation->Sha256();
    AppendCopy(*list, std::move(operation), sha256);
  }
  NotifyChanged();
}

TDNOperation& TOperationsHashTree::GetOperation(int index) {
  TGuard list(list_);
  if (index < 0 || static_cast<size_t>(index) >= list->size()) {
    throw Exception("Invalid operation index " + std::to_string(index));
  }
  // The lock ends with this call but the reference does not: it holds only as long as the
  // operation stays in the list.
  return *(*list)[static_cast<size_t>(index)];
}

const TDNOperation& TOperationsHashTree::GetOperation(int index) const {
  return const_cast<TOperationsHashTree*>(this)->GetOperation(index);
}

int TOperationsHashTree::OperationsCount() const {
  TGuard list(list_);
  return static_cast<int>(list->size());
}

// Compares by hash, so a separate object with equal content matches; among duplicates the lowest
// position is given.
int TOperationsHashTree::IndexOfOperation(const TDNOperation& operation) const {
  const TRawBytes sha256 = operation.Sha256();
  TGuard list(list_);
  for (size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i]->Sha256() == sha256) return static_cast<int>(i);
  }
  return -1;
}

int TOperationsHashTree::CountZeroFeeOperationsOfSigner(uint32_t account) const {
  TGuard list(list_);
  return static_cast<int>(std::count_if(list->begin(), list->end(), [account](const auto& op) {
    return op->SignerAccount() == account && op->Fee() == 0;
  }));
}

// Positions come out in ascending order, each once even if the operation names the account several
// times. Earlier contents of positions are discarded.
int TOperationsHashTree::FindOperationsOfAccount(uint32_t account,
                                                 std::vector<int>& positions) const {
  positions.clear();
  TGuard list(list_);
  TCardinalsArray affected;
  for (size_t i = 0; i < list->size(); ++i) {
    affected.clear();
    (*list)[i]->AddAffectedAccounts(affected);
    if (std::find(affected.begin(), affected.end(), account) != affected.end()) {
      positions.push_back(static_cast<int>(i));
    }
  }
  return static_cast<int>(positions.size());
}

void TOperationsHashTree::CopyFrom(const TOperationsHashTree& other) {
  if (&other == this) return;
  // The copies are made under the other's lock alone and appended under this lock alone.
  std::vector<std::pair<TOperationPtr, TRawBytes>> copies;
  {
    // The two locks are never held together, so two trees copying from each other cannot deadlock.
    // A copy that throws here leaves this tree as it was.
    TGuard otherList(other.list_);
    copies.reserve(otherList->size());
    for (const TOperationPtr& operation : *otherList) {
      copies.emplace_back(PrivateCopy(*operation), operation->Sha256());
    }
  }
  TGuard list(list_);
  // Clear notifies too, so the handler sees the empty tree first and the filled one after the
  // appends.
  Clear();
  for (auto& [copy, sha256] : copies) AppendCopy(*list, std::move(copy), sha256);
  NotifyChanged();
}

// Moves the operations without copying or rehashing; their indexes stay right because the order is
// unchanged. The other tree is left empty with its starting hash, and its handler is not called.
void TOperationsHashTree::TakeOperationsOf(TOperationsHashTree& other) {
  if (&other == this) return;
  TList operations;
  TRawBytes hash;
  uint64_t amount = 0;
  uint64_t fee = 0;
  {
    TGuard otherList(other.list_);
    operations.swap(*otherList);
    hash = std::move(other.hashTree_);
    amount = other.totalAmount_;
    fee = other.totalFee_;
    other.ResetHashAndTotals();
  }
  TGuard list(list_);
  // The former operations land in the local list, which is destroyed after the guard, so they are
  // freed outside the lock.
  list->swap(operations);
  hashTree_ = std::move(hash);
  totalAmount_ = amount;
  totalFee_ = fee;
  NotifyChanged();
}

// ---- Operations-list stream ----

bool TOperationsHashTree::SaveToStream(TStream& stream, bool forStorage) const {
  TGuard list(list_);
  // The lock is held from the count to the last body, so the count always matches what follows.
  stream.WriteUInt32(static_cast<uint32_t>(list->size()));
  for (const TOperationPtr& operation : *list) {
    stream.WriteUInt32(operation->OpType());
    if (forStorage) {
      operation->SaveStorageForm(stream);
    } else {
      operation->SaveNetworkForm(stream);
    }
  }
  return true;
}

// Appends to what the list already holds. On false, the operations read so far remain, with hash
// and sums matching them, and the handler is not called.
bool TOperationsHashTree::LoadFromStream(TStream& stream, bool fromStorage, bool extended,
                                         std::string& errors) {
  TGuard list(list_);
  uint32_t count = 0;
  if (!stream.ReadUInt32(count)) {
    errors = "Cannot read operations count";
    return false;
  }
  // Lowers the counter on every way out, including the early returns and exceptions.
  struct TSuspend {
    int& counter;
    explicit TSuspend(int& c) : counter(c) { ++counter; }
    ~TSuspend() { --counter; }
  };
  {
    TSuspend suspended(changesSuspended_);
    // The stated count is not used to reserve memory; a count larger than the data ends at the
    // first entry that cannot be read.
    for (uint32_t i = 1; i <= count; ++i) {
      // The text is set before each attempt so that a failure can simply return, for example
      // "Invalid operation structure 2/5". After a success it still holds the last attempt's text,
      // so errors has meaning only on false.
      errors = "Invalid operation structure " + Position(i, count);
      uint32_t type = 0;
      if (stream.Remaining() < 4 || !stream.ReadUInt32(type)) return false;
      const TOperationClass* operationClass = TDNOperationsComp::OperationClassOfType(type);
      if (operationClass == nullptr) {
        errors += " optype not valid:" + TypeHexa(type);
        return false;
      }
      errors = "Invalid operation load from stream " + Position(i, count) +
               " Class:" + operationClass->className;
      TOperationPtr operation = operationClass->createBlank();
      const bool read = fromStorage ? operation->LoadStorageForm(stream, extended)
                                    : operation->LoadNetworkForm(stream);
      if (!read) return false;
      // The object just read is private already: it is the copy.
      const TRawBytes sha256 = operation->Sha256();
      AppendCopy(*list, std::move(operation), sha256);
    }
  }
  // Placed after the suspension's scope; inside it the notification would be swallowed.
  NotifyChanged();
  return true;
}

// ---- Values ----

TRawBytes TOperationsHashTree::HashTree() const {
  TGuard list(list_);
  return hashTree_;
}

int64_t TOperationsHashTree::TotalAmount() const {
  TGuard list(list_);
  // Turns the wrapped sum back into a signed one: amounts -5 and 8 add up to 3 modulo 2^64.
  return static_cast<int64_t>(totalAmount_);
}

uint64_t TOperationsHashTree::TotalFee() const {
  TGuard list(list_);
  return totalFee_;
}

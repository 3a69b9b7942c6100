// The node's road for blocks, operations and node messages, and its readiness.
#include <cinttypes>
#include <cstdio>

#include "chain/UOperation.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UNodeRelay.h"

namespace {

constexpr const char* kSender = "TNode";
// A pending operation stays marked as sent until the chain is this many blocks past its mark.
constexpr int32_t kSentOperationsBlocksKept = 2;
// A last block older than this many target block times makes the chain unusable.
constexpr int64_t kUsableChainBlockTimes = 10;

void Log(TLogType type, const std::string& text) {
  TLog::BroadcastLog(type, kSender, text);
}

std::string Decimal(int64_t value) {
  return std::to_string(value);
}

// A link as the debug lines show it: its identity, or zero without one.
std::string ConnectionText(const std::shared_ptr<TNetConnection>& connection) {
  return connection ? connection->IdentityText() : std::string("00000000");
}

// Eight upper-case digits with leading zeros: 255 gives 000000FF. The text and its terminator take
// 9 of the 16 bytes.
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// A copy of an offered operation to apply to the pool (applying notes what it changed on it).
std::unique_ptr<TDNOperation> CopyOperation(const TDNOperation& operation) {
  std::unique_ptr<TDNOperation> copy = operation.NewBlank();
  TMemoryStream body;
  operation.SaveToStream(body, true);
  // Writing left the position at the end; the load must start from the first byte.
  body.SetPosition(0);
  if (!copy->LoadFromStream(body, true)) {
    throw Exception(std::string("Cannot copy an operation of class ") + operation.ClassName());
  }
  copy->CopyPreviousUpdatedBlocks(operation);
  return copy;
}

}  // namespace

// ---- Blocks ----

bool TNode::AddNewBlockChain(const std::shared_ptr<TNetConnection>& connection,
                             TDNOperationsComp& block, TBlockAccount& newBlock,
                             std::string& errors) {
  errors.clear();
  const TOperationBlock header = block.OperationBlock();
  const std::string blockText = TDNOperationsComp::BlockHeaderToText(header);
  if (disableCount_.load() > 0) {
    Log(TLogType::lterror, "Cannot Add new BlockChain due is adding disabled - Connection:" +
                               ConnectionText(connection) + " NewBlock:" + blockText);
    errors = "Adding blocks is disabled";
    return false;
  }
  // Blocks are numbered from 0, so a chain of 100 blocks (0 to 99) takes number 100 next. This
  // check runs before the lock is taken and spares waiting for a block that cannot fit.
  const uint32_t count = bank_->BlocksCount();
  if (header.block != count) {
    errors = "New block number (" + Decimal(header.block) + ") not valid! (Expected " +
             Decimal(count) + ")";
    return false;
  }
  Log(TLogType::ltdebug,
      "AddNewBlockChain Connection:" + ConnectionText(connection) + " NewBlock:" + blockText);
  if (!TDNThread::TryLockCriticalSection(this, kBlockLockWaitMs, lockNodeOperations_)) {
    // While this call waited, another thread may have added a block with this number; then the
    // failure passes without a log line. If the chain still expects it, the timeout is logged, and
    // on the main thread it is thrown.
    if (bank_->BlocksCount() == header.block) {
      const std::string text = "Cannot AddNewBlockChain due blocking lock operations node";
      Log(TLogType::lterror, text);
      if (TMainThread::IsMainThread()) throw Exception(text);
    }
    return false;
  }
  bool accepted = false;
  try {
    accepted = AddNewBlockLocked(connection, block, header, newBlock, errors);
  } catch (...) {
    UnlockNodeOperations();
    throw;
  }
  UnlockNodeOperations();
  Log(TLogType::ltdebug, "Finalizing AddNewBlockChain Connection:" + ConnectionText(connection) +
                             " NewBlock:" + blockText);
  // Notified after the unlock, so listeners do not run under the operations lock taken here.
  if (accepted) NotifyBlocksChanged();
  return accepted;
}

// Runs with the operations lock held by AddNewBlockChain. The pool is saved to memory, the block
// is offered to the chain, and the pool is cleared, reloaded and sanitized on the resulting chain.
// The return value tells whether the block was accepted; errors can hold text even then, when the
// pool could not be reloaded.
bool TNode::AddNewBlockLocked(const std::shared_ptr<TNetConnection>& connection,
                              TDNOperationsComp& block, const TOperationBlock& header,
                              TBlockAccount& newBlock, std::string& errors) {
  // Another thread may have added this very block between the count check and the lock.
  if (TDNOperationsComp::SameBlockHeader(bank_->LastOperationBlock(), header)) {
    errors = "Duplicated block";
    return false;
  }
  TMemoryStream pending;
  // Saved before the chain changes, as the pool is cleared further down and this copy is what
  // refills it.
  operations_->SaveNetworkForm(false, pending);
  const uint32_t maxTimestamp = netData_->NetworkAdjustedTime().MaxTimestampForNewBlock();
  const bool accepted = bank_->AddNewBlock(block, maxTimestamp, newBlock, errors);
  // The chain clears an accepted block for the next one: the line shows the header as it came.
  WriteBlockLogLine(connection, header, accepted, errors);
  // The pool goes back on top of the chain whatever happened, also when the accepted block
  // could not be stored (the chain keeps that failure as its storage error).
  operations_->Clear(true);
  pending.SetPosition(0);
  std::string recoverErrors;
  if (!operations_->LoadNetworkForm(pending, recoverErrors)) {
    Log(TLogType::lterror, "Error recovering operations to sanitize: " + recoverErrors);
    if (accepted) {
      errors = recoverErrors;
    } else {
      errors += " - " + recoverErrors;
    }
  }
  operations_->SanitizeOperations();
  if (accepted) AfterNewBlock(connection);
  return accepted;
}

void TNode::WriteBlockLogLine(const std::shared_ptr<TNetConnection>& connection,
                              const TOperationBlock& header, bool accepted,
                              const std::string& errors) {
  const uint32_t now = UnivDateTimeToUnix();
  // Signed 64-bit subtraction, so a header time ahead of this clock gives a negative delay: 1000 -
  // 1015 is -15, where unsigned arithmetic would wrap.
  const int64_t delay = static_cast<int64_t>(now) - static_cast<int64_t>(header.timestamp);
  const std::string text =
      ";" + Decimal(header.block) + ";" +
      (connection ? connection->RemoteAddressText() : std::string("NIL")) + ";" +
      std::string(header.block_payload.begin(), header.block_payload.end()) + ";" +
      (accepted ? std::string() : errors) + ";" + Decimal(header.timestamp) + ";" + Decimal(now) +
      ";" + Decimal(delay) + ";" + Hex8(header.compact_target);
  blockLog_.AddLogEntry(accepted ? TLogType::ltupdate : TLogType::lterror,
                        connection ? connection->ClassName() : kSender, text);
}

// Called under the operations lock, after the pool was rebuilt. It copies the pending operations,
// marks them as sent at the new last block, drops old marks, and starts a relay thread for each
// connected link except the one the block came from. Threads do the sending, so no peer is waited
// for here.
void TNode::AfterNewBlock(const std::shared_ptr<TNetConnection>& connection) {
  const int32_t lastBlock = static_cast<int32_t>(bank_->BlocksCount()) - 1;
  TOperationsHashTree stillPending;
  // The count and the indexes must not change during the loop, so the pool's own lock is held; it
  // is released before the logging and relaying below.
  operations_->Lock();
  try {
    for (int i = 0; i < operations_->Count(); ++i) {
      const TDNOperation& operation = operations_->GetOperation(i);
      stillPending.AddOperation(operation);
      sentOperations_.Add(operation.Sha256(), lastBlock);
    }
  } catch (...) {
    operations_->Unlock();
    throw;
  }
  operations_->Unlock();
  const int pendingCount = stillPending.OperationsCount();
  if (pendingCount > 0) {
    Log(TLogType::ltinfo, "Resending " + Decimal(pendingCount) + " operations for new block");
    for (int i = 0; i < pendingCount; ++i) {
      Log(TLogType::ltinfo, "Resending (" + Decimal(i + 1) + "/" + Decimal(pendingCount) +
                                "): " + stillPending.GetOperation(i).ToString());
    }
  }
  int deleted = 0;
  // Counts down because deleting an entry moves the later ones forward, and those were visited
  // already.
  for (int i = sentOperations_.Count() - 1; i >= 0; --i) {
    // With lastBlock 100 and 2 blocks kept, marks of 98 and later stay and 97 goes.
    if (sentOperations_.GetTag(i) < lastBlock - kSentOperationsBlocksKept) {
      sentOperations_.Delete(i);
      ++deleted;
    }
  }
  if (deleted > 0) {
    Log(TLogType::ltdebug,
        "Buffer Sent operations: Deleted " + Decimal(deleted) + " old operations");
  }
  Log(TLogType::ltdebug, "Buffer Sent operations: " + Decimal(sentOperations_.Count()));
  const auto targets = RelayTargets(connection.get());
  if (targets.empty()) return;
  TDNOperationsComp lastBlockCopy;
  {
    // The bank is held just for this copy; the relay threads get copies of their own and work
    // after it is released.
    TDNBankLock bankHold(*bank_);
    lastBlockCopy.CopyFrom(bank_->LastBlockCache());
  }
  for (const auto& target : targets) {
    TThreadNodeNotifyNewBlock::Start(target, lastBlockCopy, stillPending);
  }
}

// A null except leaves nobody out, as for a block or operation without a source link. The result
// is a picture of this moment: a link can drop before its thread runs, which the relay threads
// check themselves.
std::vector<std::shared_ptr<TNetConnection>> TNode::RelayTargets(
    const TNetConnection* except) const {
  std::vector<std::shared_ptr<TNetConnection>> targets;
  for (auto& link : netData_->Connections()) {
    if (link.get() != except && link->Connected()) targets.push_back(std::move(link));
  }
  return targets;
}

// ---- Operations ----

int32_t TNode::AddOperations(const std::shared_ptr<TNetConnection>& connection,
                             const TOperationsHashTree& operations, TOperationsResumeList* resumes,
                             std::string& errors) {
  // Resumes is optional and is cleared before the early returns: -1 when adding is disabled, 0
  // when the lock is not obtained. Otherwise the return value counts the operations the pool
  // accepted, and errors may still carry text for the others.
  if (resumes != nullptr) resumes->Clear();
  const int count = operations.OperationsCount();
  if (disableCount_.load() > 0) {
    errors = "Cannot Add Operations due is adding disabled - OpCount:" + Decimal(count);
    Log(TLogType::ltinfo, errors);
    return -1;
  }
  int32_t accepted = 0;
  errors.clear();
  TOperationsHashTree acceptedTree;
  Log(TLogType::ltdebug,
      "AddOperations Connection:" + ConnectionText(connection) + " Operations:" + Decimal(count));
  std::string lockErrors;
  if (!TryLockNodeOperations(kOperationsLockWaitMs,
                             "Cannot AddOperations due blocking lock operations node",
                             lockErrors)) {
    return 0;
  }
  try {
    for (int i = 0; i < count; ++i) {
      const TDNOperation& operation = operations.GetOperation(i);
      const TRawBytes sha256 = operation.Sha256();
      const int sentIndex = sentOperations_.IndexOf(sha256);
      // Skipped when the pool holds it or it carries a non-zero sent mark, which can outlast its
      // stay in the pool. Such an operation gets no resume, so resumes can be shorter than the
      // input.
      if (operations_->OperationsHashTree().IndexOfOperation(operation) >= 0 ||
          (sentIndex >= 0 && sentOperations_.GetTag(sentIndex) != 0)) {
        errors += "Unable to add operation as it has already been added.";
        continue;
      }
      std::string operationErrors;
      bool applied = false;
      // From protocol 2 on, a signer may have one zero-fee operation in the pool; the second is
      // refused here. No sent mark is set on this path, so it may be offered again once the first
      // has left the pool.
      if (operation.Fee() == 0 && bank_->SafeBox().CurrentProtocol() >= 2 &&
          operations_->OperationsHashTree().CountZeroFeeOperationsOfSigner(
              operation.SignerAccount()) >= 1) {
        operationErrors = "Account " +
                          TAccountComp::AccountNumberToText(operation.SignerAccount()) +
                          " zero fee operations per block limit:1";
      } else {
        // Marked before it is applied, so an operation the pool refuses is marked too and is
        // turned away as already added until the mark is dropped.
        sentOperations_.Add(sha256, static_cast<int32_t>(operations_->OperationBlock().block));
        std::unique_ptr<TDNOperation> copy = CopyOperation(operation);
        applied = operations_->AddOperation(true, *copy, operationErrors);
      }
      TOperationResume resume;
      if (applied) {
        ++accepted;
        acceptedTree.AddOperation(operation);
        Log(TLogType::ltdebug,
            "AddOperation " + Decimal(i + 1) + "/" + Decimal(count) + ": " + operation.ToString());
        if (resumes != nullptr) {
          TOperationResume::BuildOperationResume(0, operation, operation.SignerAccount(), resume);
          // Zero-based place in the pool: the third operation gets 2.
          resume.opblock = operations_->Count() - 1;
          resume.balance = static_cast<int64_t>(
              operations_->SafeBoxTransaction()->Account(operation.SignerAccount()).balance);
          resumes->Add(resume);
        }
      } else {
        if (!errors.empty()) errors += " ";
        errors += "Op " + Decimal(i + 1) + "/" + Decimal(count) + ":" + operationErrors;
        Log(TLogType::ltdebug, "AddOperation invalid/duplicated " + Decimal(i + 1) + "/" +
                                   Decimal(count) + ": " + operation.ToString() +
                                   "  - Error:" + operationErrors);
        if (resumes != nullptr) {
          TOperationResume::BuildOperationResume(0, operation, operation.SignerAccount(), resume);
          resume.valid = false;
          resume.opblock = -1;
          resume.ophash.clear();
          resume.errors = operationErrors;
          resume.balance = static_cast<int64_t>(
              operations_->SafeBoxTransaction()->Account(operation.SignerAccount()).balance);
          resumes->Add(resume);
        }
      }
    }
  } catch (...) {
    UnlockNodeOperations();
    throw;
  }
  UnlockNodeOperations();
  if (accepted > 0) {
    Log(TLogType::ltdebug, "Finalizing AddOperations Connection:" + ConnectionText(connection) +
                               " Operations:" + Decimal(count) + " valids:" + Decimal(accepted));
    // Relaying starts after the unlock and covers the accepted operations alone; the link they
    // came from is left out, which keeps them from bouncing straight back.
    for (const auto& target : RelayTargets(connection.get())) {
      TThreadNodeNotifyOperations::Start(target, acceptedTree);
    }
    NotifyOperationsChanged();
  }
  return accepted;
}

// One operation as a tree of one; -1 (disabled) and 0 (refused or lock not obtained) both become
// false.
bool TNode::AddOperation(const std::shared_ptr<TNetConnection>& connection,
                         const TDNOperation& operation, std::string& errors) {
  TOperationsHashTree tree;
  tree.AddOperation(operation);
  return AddOperations(connection, tree, nullptr, errors) == 1;
}

// ---- Node messages ----

bool TNode::SendNodeMessage(const std::shared_ptr<TNetConnection>& target, const std::string& text,
                            std::string& errors) {
  std::string lockErrors;
  if (!TryLockNodeOperations(kOperationsLockWaitMs,
                             "Cannot Send node message due blocking lock operations node",
                             lockErrors)) {
    return false;
  }
  errors.clear();
  std::vector<std::shared_ptr<TNetConnection>> links;
  if (target) {
    links.push_back(target);
  } else {
    links = netData_->Connections();
  }
  // The links are waited on after the operations lock is let go: a link's lock comes first.
  UnlockNodeOperations();
  const TRawBytes message(text.begin(), text.end());
  if (target) {
    target->SendMessage(message);
    return true;
  }
  for (const auto& link : links) {
    // A link that stays busy for 500 ms is skipped and the loop goes on, so true does not promise
    // that every link got the message.
    if (!netData_->ConnectionLock(this, *link, TThreadNodeNotifyNewBlock::kConnectionLockWaitMs)) {
      continue;
    }
    try {
      link->SendMessage(message);
    } catch (...) {
      netData_->ConnectionUnlock(*link);
      throw;
    }
    netData_->ConnectionUnlock(*link);
  }
  return true;
}

// ---- Readiness ----

bool TNode::ChainIsUsable(std::string& reason) const {
  reason.clear();
  if (netData_->NetStatistics().ActiveCount <= 0) {
    reason = "No connection to check blockchain";
    return false;
  }
  const auto snapshot = bank_->Snapshot();
  // Block 0 alone does not count as a chain.
  if (snapshot->blocksCount == 0 || snapshot->lastOperationBlock.block == 0) {
    reason = "No blockchain";
    return false;
  }
  const int64_t age = static_cast<int64_t>(UnivDateTimeToUnix()) -
                      static_cast<int64_t>(snapshot->lastOperationBlock.timestamp);
  if (age < 0) {
    reason = "Invalid Last Block Time";
    return false;
  }
  // An age equal to the limit still passes. If TargetBlockSeconds were 300, 3000 seconds would
  // pass and 3001 fail.
  if (age > kUsableChainBlockTimes * static_cast<int64_t>(TargetBlockSeconds)) {
    reason = "Last block has a long time ago... " + Decimal(age);
    return false;
  }
  return true;
}

// The first test that fails gives the reason and ends the check. On success reason is "Ready" and
// not empty, unlike in ChainIsUsable, so callers must go by the return value.
bool TNode::IsReady(std::string& reason) const {
  reason.clear();
  if (!bank_->IsReady(reason)) return false;
  if (!netServer_->Active()) {
    reason = "Server not active";
    return false;
  }
  const uint32_t highest = netData_->BestRemoteHeader().block;
  if (netData_->IsGettingNewBlockChainFromClient()) {
    reason = "Obtaining valid BlockChain - Found block " + Decimal(highest);
    return false;
  }
  // With a highest known block of 500, a pool working on 499 is not ready and one working on 500
  // is.
  if (operations_->OperationBlock().block < highest) {
    reason = "Found block " + Decimal(highest) + " (Wait until downloaded)";
    return false;
  }
  reason = "Ready";
  return true;
}

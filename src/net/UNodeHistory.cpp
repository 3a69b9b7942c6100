// The node's walks through stored blocks: an account's history and an operation by its hash.
#include <vector>

#include "chain/UOperation.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationsHashTree.h"
#include "core/UConst.h"
#include "core/UResourceStrings.h"
#include "net/UNode.h"

namespace {

const TResourceString rsBlockchainReward("unode.rsblockchainreward", "Blockchain reward");

// The block where account changed before this operation, in the role it has in it; false when
// the operation names the account in none of the three roles.
bool PreviousUpdateOf(const TDNOperation& operation, uint32_t account, uint32_t& block) {
  // The signer role is tried first, so an account that is both signer and destination gets the
  // signer's block. Without a match, block keeps its old value.
  if (operation.SignerAccount() == account) {
    block = operation.PreviousSignerUpdatedBlock();
  } else if (operation.DestinationAccount() == static_cast<int64_t>(account)) {
    block = operation.PreviousDestinationUpdatedBlock();
  } else if (operation.SellerAccount() == static_cast<int64_t>(account)) {
    block = operation.PreviousSellerUpdatedBlock();
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Starts from the account's current balance and undoes one operation after another, so each
// summary shows the balance right after its operation. Operations still in the pool do not appear.
void TNode::AccountOperationsHistory(TOperationsResumeList& list, uint32_t account, int32_t depth,
                                     int32_t first, int32_t last) {
  if (depth < 0 || account >= bank_->AccountsCount() || last < first) return;
  const TAccount state = bank_->SafeBox().Account(account);
  uint32_t block = state.updated_block;
  if (block == 0 && account != 0) return;
  int64_t balance = static_cast<int64_t>(state.balance);
  const uint32_t creationBlock = account / AccountsPerBlock;
  int32_t counter = 0;
  const auto append = [&](const TOperationResume& resume) {
    // Summaries outside the range still take a number: with first 2 and last 4, two are passed
    // over and the next three added.
    if (counter >= first && counter <= last) list.Add(resume);
    ++counter;
  };
  TDNOperationsComp stored;
  while (depth > 0 && block >= creationBlock && counter <= last) {
    if (!bank_->LoadBlock(stored, block)) {
      TLog::BroadcastLog(TLogType::ltdebug, "TNode",
                         "Block " + std::to_string(block) + " not found. Cannot read operations");
      return;
    }
    std::vector<int> positions;
    stored.OperationsHashTree().FindOperationsOfAccount(account, positions);
    uint32_t next = block;
    bool hasNext = false;
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      const TDNOperation& operation = stored.GetOperation(*it);
      // The list is read from its end, so front() comes last and gives the link to an older block.
      // Taken before the summary is built, it survives an operation that yields none.
      if (*it == positions.front()) hasNext = PreviousUpdateOf(operation, account, next);
      TOperationResume resume;
      if (!TOperationResume::BuildOperationResume(block, operation, account, resume)) continue;
      resume.opblock = *it;
      resume.time = stored.OperationBlock().timestamp;
      resume.block = block;
      resume.balance = balance;
      // With balance 100, amount -30 and fee -1, this entry shows 100 and the next older one 131.
      balance -= resume.amount + resume.fee;
      append(resume);
    }
    // Only the first account created in a block gets the reward entry, placed after the operations
    // because the list runs from newest to oldest.
    if (block == creationBlock && account % AccountsPerBlock == 0) {
      TOperationResume reward;
      reward.valid = true;
      reward.block = block;
      reward.time = stored.OperationBlock().timestamp;
      reward.account = account;
      reward.amount = static_cast<int64_t>(stored.OperationBlock().reward);
      reward.fee = static_cast<int64_t>(stored.OperationBlock().fee);
      reward.balance = balance;
      reward.optxt = rsBlockchainReward.Text();
      append(reward);
    }
    --depth;
    // The next block must be strictly lower, so the walk cannot circle.
    if (!hasNext || next >= block) return;
    block = next;
  }
}

// The block, account and operation number decoded from the hash narrow the search, then comparing
// hashes decides. On false, position is -1 and block may hold one loaded on the way.
bool TNode::FindOperation(TDNOperationsComp& block, const TRawBytes& operationHash,
                          uint32_t& blockNumber, int32_t& position) {
  blockNumber = 0;
  position = -1;
  uint32_t hashBlock = 0;
  uint32_t account = 0;
  uint32_t nOperation = 0;
  if (!TDNOperation::DecodeOperationHash(operationHash, hashBlock, account, nOperation)) {
    return false;
  }
  if (account >= bank_->AccountsCount()) return false;
  uint32_t current = hashBlock;
  if (hashBlock == 0) {
    const bool oldHashes = bank_->BlocksCount() < kOldOperationHashBlocks;
    bool found = false;
    // The pool is searched before the account state is read: an operation that moves into a block
    // in between is then still met in the walk below.
    operations_->Lock();
    try {
      for (int i = 0; i < operations_->Count() && !found; ++i) {
        const TDNOperation& operation = operations_->GetOperation(i);
        if (operation.SignerAccount() != account) continue;
        if (TDNOperation::OperationHash(operation, 0) == operationHash ||
            (oldHashes && TDNOperation::OldOperationHash(operation, 0) == operationHash)) {
          position = i;
          block.CopyFrom(*operations_);
          found = true;
        }
      }
    } catch (...) {
      operations_->Unlock();
      throw;
    }
    operations_->Unlock();
    if (found) return true;
    const TAccount state = bank_->SafeBox().Account(account);
    // The account has not reached that operation number, so no stored block needs reading.
    if (state.n_operation < nOperation) return false;
    current = state.updated_block;
  }
  while (current > 0 && current < bank_->BlocksCount()) {
    if (!bank_->LoadBlock(block, current)) return false;
    uint32_t next = current;
    for (int i = block.Count() - 1; i >= 0; --i) {
      const TDNOperation& operation = block.GetOperation(i);
      if (operation.SignerAccount() == account) {
        // Scanning from the end, a lower number of this signer means the one sought is not further
        // up: looking for 7, meeting 6 ends the scan.
        if (operation.NOperation() < nOperation) break;
        if (operation.NOperation() == nOperation) {
          // Compared with hashBlock, not current: a hash made while the operation was pending
          // carries block 0, even if it is now stored in block 250.
          if (TDNOperation::OperationHash(operation, hashBlock) == operationHash ||
              (hashBlock < kOldOperationHashBlocks &&
               TDNOperation::OldOperationHash(operation, hashBlock) == operationHash)) {
            blockNumber = current;
            position = i;
            return true;
          }
          break;
        }
      }
      uint32_t previous = 0;
      if (PreviousUpdateOf(operation, account, previous)) {
        if (previous > current) break;
        next = previous;
      }
    }
    // A hash that names a block is searched in that block only; one with block 0 follows the
    // account's older blocks while their numbers fall.
    if (hashBlock != 0 || next >= current) return false;
    current = next;
  }
  return false;
}

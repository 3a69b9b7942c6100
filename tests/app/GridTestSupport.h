// The pre-mined main chain loaded once into a bank with a memory storage, a pending block with
// real transfers signed by the chain's keys, and a node source over both, for the tests of the
// grids and of the payload decoder. Test thread only.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "app/UGridUtils.h"
#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UBlockChain.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperation.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "support/TestSupport.h"

namespace gridtest {

// The chain of 350 blocks, made once per test program.
inline TDNBank& MainBank() {
  static TDNBank* const bank = [] {
    TScopedNetworkProfile production(TNetworkProfile::Production());
    RegisterOperationTypes();
    auto* made = new TDNBank();
    chaintest::MemoryStorageOf(*made);
    premined::AddBlocks(*made, premined::MainChain(), premined::kMainBlocks);
    return made;
  }();
  return *bank;
}

// The first account of the chain held by pre-mined key `key` with at least minimum units.
inline uint32_t AccountOfKey(TDNBank& bank, const TECPrivateKey& key, uint64_t minimum,
                             uint32_t after = 0) {
  const TECDSA_Public pub = key.GetPublicKey();
  for (uint32_t n = after; n < bank.AccountsCount(); ++n) {
    const TAccount account = bank.SafeBox().Account(n);
    if (account.accountInfo.accountKey == pub && account.balance >= minimum &&
        !TAccountComp::IsAccountForSale(account.accountInfo) &&
        !TAccountComp::IsNewAccountLocked(n, bank.BlocksCount())) {
      return n;
    }
  }
  throw std::runtime_error("no account of the key");
}

// The node as the grids see it: a pending block on the main chain and a scripted history.
class TTestNodeSource final : public TGridNodeSource {
 public:
  explicit TTestNodeSource(TDNBank& bank) : bank_(bank), pending_(&bank) {}

  const TDNOperationsComp* PendingOperations() const override { return &pending_; }
  TDNOperationsComp& Pending() { return pending_; }

  void AccountOperationsHistory(uint32_t account, int depth, int start, int maxCount,
                                TOperationsResumeList& list) override {
    calls.push_back({account, depth, start, maxCount});
    for (const TOperationResume& resume : history) list.Add(resume);
  }

  bool FindOperation(const TRawBytes& opHash, TDNOperationsComp& block, int& position) override {
    for (int i = 0; i < pending_.Count(); ++i) {
      const TDNOperation& operation = pending_.GetOperation(i);
      if (TDNOperation::OperationHash(operation, 0) == opHash ||
          TDNOperation::OperationHash(operation, pending_.OperationBlock().block) == opHash) {
        block.CopyFrom(pending_);
        block.SetTimestamp(0);
        position = i;
        return true;
      }
    }
    for (uint32_t number = 0; number < bank_.BlocksCount(); ++number) {
      TDNOperationsComp stored(nullptr);
      if (!bank_.LoadBlock(stored, number)) continue;
      for (int i = 0; i < stored.Count(); ++i) {
        if (TDNOperation::OperationHash(stored.GetOperation(i), number) == opHash) {
          block.CopyFrom(stored);
          position = i;
          return true;
        }
      }
    }
    return false;
  }

  // Signs and adds a transfer to the pending block; the operation's index.
  int AddTransfer(uint32_t sender, const TECPrivateKey& key, uint32_t target, uint64_t amount,
                  uint64_t fee, const TRawBytes& payload = TRawBytes()) {
    const TAccount account = pending_.SafeBoxTransaction()->Account(sender);
    TOpTransaction op(sender, account.n_operation + 1, target, key, amount, fee, payload);
    std::string errors;
    if (!pending_.AddOperation(true, op, errors)) throw std::runtime_error(errors);
    return pending_.Count() - 1;
  }

  struct TCall {
    uint32_t account;
    int depth;
    int start;
    int maxCount;
    bool operator==(const TCall&) const = default;
  };
  std::vector<TCall> calls;
  std::vector<TOperationResume> history;

 private:
  TDNBank& bank_;
  TDNOperationsComp pending_;
};

}  // namespace gridtest

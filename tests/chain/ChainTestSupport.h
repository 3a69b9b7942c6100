// Shared by the chain's tests: test keys, and account states prepared by committing safebox
// transactions block by block (nothing is mined).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "chain/UOperationTypes.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UTavrokProtocol.h"
#include "support/TestSupport.h"

namespace chaintest {

// The secp256k1 test keys with the private numbers 0A, 0B and 0C.
inline const TECPrivateKey& PrivateKey(const char* hexa) {
  static TECPrivateKey a, b, c;
  TECPrivateKey& key = std::string(hexa) == "0A" ? a : std::string(hexa) == "0B" ? b : c;
  if (!key.HasKey()) key.LoadFromHexa(TECPrivateKey::kDefaultCurve, hexa);
  return key;
}
inline const TECPrivateKey& KeyA() {
  return PrivateKey("0A");
}
inline const TECPrivateKey& KeyB() {
  return PrivateKey("0B");
}
inline const TECPrivateKey& KeyC() {
  return PrivateKey("0C");
}

inline TAccountInfo ForSale(const TECDSA_Public& key, uint32_t lockedUntil, uint64_t price,
                            uint32_t accountToPay, const TECDSA_Public& reservedKey) {
  TAccountInfo info;
  info.state = TAccountState::as_ForSale;
  info.accountKey = key;
  info.locked_until_block = lockedUntil;
  info.price = price;
  info.account_to_pay = accountToPay;
  info.new_publicKey = reservedKey;
  return info;
}

constexpr uint32_t kPreparedBlocks = 112;
constexpr uint64_t kNearMaxBalance = MaxAccountBalance - 1000;
constexpr uint64_t kPrivatePrice = 300000;
constexpr uint64_t kPublicPrice = 5000;

// 112 blocks, every block mined to key A but block 3 (accounts 15..19, key B); the first account
// of each block holds the reward of 1000000, account 10 holds 10000000000000 - 1000. With
// protocol2, blocks 100 on carry protocol 2 and the state moves to it. Accounts from 510 on are
// still new (locked). Made while block 15 was added:
//   20: for sale, locked until block 100000, price 5000, paying to 25;
//   21: private sale to key C, price 300000, paying to 25 (balance 0);
//   22: public sale, price 5000, paying to 0 (balance 0);
//   24: private sale to key C, price 5000, paying to 5 (balance 0).
class TPreparedState {
 public:
  explicit TPreparedState(bool protocol2) {
    RegisterOperationTypes();
    for (uint32_t b = 0; b < kPreparedBlocks; ++b) {
      TDNSafeBoxTransaction transaction(safeBox_);
      if (b == 15) MakeSales(transaction);
      TOperationBlock header = NextHeader(b == 3 ? KeyB() : KeyA(), protocol2 && b >= 100);
      if (b == 2) header.reward = kNearMaxBalance;
      header.fee = static_cast<uint64_t>(transaction.TotalFee());
      std::string errors;
      if (!transaction.Commit(header, errors)) throw std::runtime_error(errors);
    }
  }

  TDNSafeBox& SafeBox() { return safeBox_; }

 private:
  TOperationBlock NextHeader(const TECPrivateKey& miner, bool protocol2) const {
    TOperationBlock h;
    h.block = safeBox_.BlocksCount();
    h.account_key = miner.GetPublicKey();
    h.reward = TTavrokProtocol::BlockReward(h.block);
    h.protocol_version = protocol2 ? 2 : 1;
    h.protocol_available = 2;
    h.timestamp = 1500000000 + h.block * TargetBlockSeconds;
    h.compact_target = safeBox_.NextBlockCompactTarget(protocol2);
    h.initial_safe_box_hash = safeBox_.SafeBoxHash();
    h.operations_hash = TCrypto::Sha256(TRawBytes());
    h.proof_of_work = TCrypto::Sha256(TRawBytes("not mined"));
    return h;
  }

  static void List(TDNSafeBoxTransaction& transaction, uint32_t account, const TAccountInfo& info) {
    std::string errors;
    if (!transaction.UpdateAccountInfo(account, 1, account, info, "", 0, 0, errors)) {
      throw std::runtime_error(errors);
    }
  }

  static void MakeSales(TDNSafeBoxTransaction& transaction) {
    const TECDSA_Public a = KeyA().GetPublicKey();
    const TECDSA_Public c = KeyC().GetPublicKey();
    List(transaction, 20, ForSale(a, 100000, kPublicPrice, 25, CT_TECDSA_Public_Nul));
    List(transaction, 21, ForSale(a, 0, kPrivatePrice, 25, c));
    List(transaction, 22, ForSale(a, 0, kPublicPrice, 0, CT_TECDSA_Public_Nul));
    List(transaction, 24, ForSale(a, 0, kPublicPrice, 5, c));
  }

  TDNSafeBox safeBox_;
};

// The two prepared states, made once per test program.
inline TPreparedState& Protocol1State() {
  static TPreparedState state(false);
  return state;
}
inline TPreparedState& Protocol2State() {
  static TPreparedState state(true);
  return state;
}

}  // namespace chaintest

// Shared by the file storage's tests, its crash child and its benchmark: blocks whose storage form
// is built by hand, and a chain stand-in whose account state grows with the blocks it stores.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "chain/UBankBase.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace storagetest {

inline std::string LE(uint64_t value, int width) {
  std::string bytes(static_cast<size_t>(width), '\0');
  for (int i = 0; i < width; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}
inline std::string Counted(const std::string& bytes) {
  return LE(bytes.size(), 2) + bytes;
}

// The storage form (format 4) of a block without operations:
// | 4 | protocol 1 u16 | available 2 u16 | block u32 | raw key string | reward u64 | fee 0 u64 |
// | timestamp u32 | target u32 | nonce u32 | payload | safebox hash | operations hash | pow |
// | operation count 0 u32 |
inline std::string BlockForm(uint32_t number, const std::string& payload,
                             const std::string& safeBoxHash = std::string(32, '\x11')) {
  const std::string rawKey =
      LE(714, 2) + Counted(std::string(32, '\x01')) + Counted(std::string(32, '\x02'));
  return std::string(1, '\x04') + LE(1, 2) + LE(2, 2) + LE(number, 4) + Counted(rawKey) +
         LE(5000000, 8) + LE(0, 8) + LE(1796083200u + number, 4) + LE(0x02000000, 4) +
         LE(number * 7, 4) + Counted(payload) + Counted(safeBoxHash) +
         Counted(TCrypto::Sha256(std::string())) + Counted(std::string(32, '\x22')) + LE(0, 4);
}

// A detached block read from BlockForm; raises when the form does not read back byte for byte.
inline void LoadBlockForm(TDNOperationsComp& block, const std::string& form) {
  TMemoryStream in(form);
  std::string errors;
  if (!block.LoadStorageForm(in, errors)) throw std::runtime_error("block form: " + errors);
  TMemoryStream out;
  block.SaveStorageForm(out);
  if (out.Bytes() != form) throw std::runtime_error("block form does not round-trip");
}

// The part of a chain that a storage sees, over its own account state. Grow adds headers (not
// checked here) until the state has count blocks.
class TGrowingBank : public TDNBankBase {
 public:
  ~TGrowingBank() override { DetachBlocks(); }
  TDNSafeBox& SafeBox() override { return safeBox_; }
  const TDNSafeBox& SafeBox() const override { return safeBox_; }

  // The public key of the secp256k1 private number keyByte (1 to 255), made once per number.
  static const TECDSA_Public& MinerKey(uint8_t keyByte) {
    static std::map<uint8_t, TECDSA_Public> keys;
    auto found = keys.find(keyByte);
    if (found == keys.end()) {
      static const char* digits = "0123456789ABCDEF";
      TECPrivateKey key;
      key.LoadFromHexa(TECPrivateKey::kDefaultCurve,
                       std::string{digits[keyByte >> 4], digits[keyByte & 15]});
      found = keys.emplace(keyByte, key.GetPublicKey()).first;
    }
    return found->second;
  }

  // The header of the state's next block, as a chain would accept it (mined or not).
  TOperationBlock NextHeader(uint8_t keyByte = 1) const {
    TOperationBlock h;
    h.block = safeBox_.BlocksCount();
    h.account_key = MinerKey(keyByte);
    h.reward = TTavrokProtocol::BlockReward(h.block);
    h.protocol_version = 1;
    h.protocol_available = 2;
    h.timestamp = 1796083200u + h.block * 300;
    h.compact_target = safeBox_.NextBlockCompactTarget(false);
    h.initial_safe_box_hash = safeBox_.SafeBoxHash();
    h.operations_hash = TCrypto::Sha256(std::string());
    h.proof_of_work = std::string(32, '\x22');
    return h;
  }
  void Grow(uint32_t count, uint8_t keyByte = 1) {
    while (safeBox_.BlocksCount() < count) safeBox_.AddBlock(NextHeader(keyByte));
  }

 private:
  TDNSafeBox safeBox_;
};

}  // namespace storagetest

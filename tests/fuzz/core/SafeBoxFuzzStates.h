// Small account states and streams that the core fuzz targets start from, made by the library
// itself, and streams that read the same bytes in the other ways a snapshot reader meets them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

// A key with 32-byte coordinates; the account state does not test that it lies on the curve.
inline TECDSA_Public FuzzKey(uint32_t index) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = 714;
  key.x = TCrypto::Sha256("x" + std::to_string(index));
  key.y = TCrypto::Sha256("y" + std::to_string(index));
  return key;
}

// A state of the given blocks; account 1 for sale when there are blocks enough.
inline void FillFuzzState(TDNSafeBox& safeBox, uint32_t blocks) {
  for (uint32_t b = 0; b < blocks; ++b) {
    TOperationBlock h;
    h.block = b;
    h.account_key = FuzzKey(b % 2);
    h.reward = TTavrokProtocol::BlockReward(b);
    h.protocol_version = 1;
    h.protocol_available = 2;
    h.timestamp = 1500000000 + 300 * b;
    h.compact_target = TNetworkProfile::Current().MinimumCompactTarget;
    h.block_payload = "fuzz";
    h.initial_safe_box_hash = safeBox.SafeBoxHash();
    h.operations_hash = TCrypto::Sha256(TRawBytes("operations"));
    h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
    safeBox.AddBlock(h);
  }
  if (blocks > 0) {
    TAccountInfo forSale;
    forSale.state = TAccountState::as_ForSale;
    forSale.accountKey = FuzzKey(0);
    forSale.locked_until_block = 7;
    forSale.price = 1000;
    forSale.account_to_pay = 0;
    forSale.new_publicKey = FuzzKey(5);
    safeBox.UpdateAccount(1, forSale, "", 0, 0, 1);
  }
}

inline TRawBytes FuzzSnapshot(uint32_t blocks) {
  TDNSafeBox safeBox;
  FillFuzzState(safeBox, blocks);
  TMemoryStream stream;
  safeBox.SaveToStream(stream, 0, blocks - 1);
  return stream.Bytes();
}

// The same bytes behind a stream that is not a memory stream (read through a window).
class TFuzzPlainStream final : public TStream {
 public:
  explicit TFuzzPlainStream(TRawBytes bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = std::max<int64_t>(0, position); }
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(Size() - position_, 0, std::max<int64_t>(0, count));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  void Write(const void*, int64_t) override { throw EStreamError("read only"); }
  void SetSize(int64_t) override { throw EStreamError("read only"); }

 private:
  TRawBytes bytes_;
  int64_t position_ = 0;
};

// A memory stream of another kind (read field by field through its own reads).
class TFuzzDerivedMemoryStream final : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override { return TMemoryStream::Read(buffer, count); }
};

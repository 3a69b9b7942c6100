// TOpRecoverFounds (type 3): anybody may take, as a fee for the miner, coins from an account
// that has not been used for a long time. Unsigned; valid only when both the account's last
// update and its block lie more than 420480 blocks back. Objects are only read from streams and
// belong to their reader; no lock (see TDNOperation).
#pragma once

#include <cstdint>
#include <string>

#include "chain/UOperation.h"

struct TOpRecoverFoundsData {
  uint32_t account = 0;
  uint32_t n_operation = 0;
  uint64_t fee = 0;

  bool operator==(const TOpRecoverFoundsData&) const = default;
};

class TOpRecoverFounds final : public TDNOperation {
 public:
  static constexpr uint8_t kOpType = 3;
  static const TOperationClass& Class();
  // How long an account and its block must have been left alone, in blocks.
  static constexpr uint32_t kInactiveBlocks = 420480;

  // A blank operation for reading: the empty record.
  TOpRecoverFounds();

  const TOperationClass& OperationClass() const override { return Class(); }
  const TOpRecoverFoundsData& Data() const { return data_; }
  void InitializeData() override;

  // Body, every form, little-endian: | account u32 | n_operation u32 | fee u64 |.
  bool SaveToStream(TStream& stream, bool extended) const override;
  bool LoadFromStream(TStream& stream, bool extended) override;
  // The body, for either flag.
  TRawBytes GetHashBuffer(bool protocol2) const override;

  int64_t Amount() const override { return 0; }
  uint64_t Fee() const override { return data_.fee; }
  const TRawBytes& Payload() const override;
  uint32_t SignerAccount() const override { return data_.account; }
  uint32_t NOperation() const override { return data_.n_operation; }
  void AddAffectedAccounts(TCardinalsArray& accounts) const override;
  std::string ToString() const override;
  // No signature: false.
  bool SignatureInputs(TOperationSignatureInputs& inputs) const override;

 protected:
  bool DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
               const TSignatureVerdict* verdict) override;

 private:
  TOpRecoverFoundsData data_;
};

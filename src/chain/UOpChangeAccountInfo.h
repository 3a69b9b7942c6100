// TOpChangeAccountInfo (type 8) changes any combination of an account's key, name and type in
// one signed operation, from protocol 2 on; the signer changes its own account or another one
// that holds the same key. A sale stays as it was. Objects belong to their creator; no lock (see
// TDNOperation).
#pragma once

#include <cstdint>
#include <string>

#include "chain/UOperation.h"

enum class TOpChangeAccountInfoType : uint8_t {
  public_key = 1,
  account_name = 2,
  account_type = 4,
};

// A set of TOpChangeAccountInfoType; one byte in bodies and sign buffers.
class TOpChangeAccountInfoTypes {
 public:
  static constexpr uint8_t kAllBits = 7;

  TOpChangeAccountInfoTypes() = default;
  // Bits above kAllBits are not kept.
  static TOpChangeAccountInfoTypes FromBits(uint8_t bits) {
    TOpChangeAccountInfoTypes set;
    set.bits_ = bits & kAllBits;
    return set;
  }

  bool Contains(TOpChangeAccountInfoType type) const {
    return (bits_ & static_cast<uint8_t>(type)) != 0;
  }
  void Include(TOpChangeAccountInfoType type) { bits_ |= static_cast<uint8_t>(type); }
  bool Empty() const { return bits_ == 0; }
  uint8_t Bits() const { return bits_; }

  bool operator==(const TOpChangeAccountInfoTypes&) const = default;

 private:
  uint8_t bits_ = 0;
};

struct TOpChangeAccountInfoData {
  uint32_t account_signer = 0;
  uint32_t account_target = 0;
  uint32_t n_operation = 0;
  uint64_t fee = 0;
  TRawBytes payload;
  // The signer's key; curve identifier 0 when not given.
  TECDSA_Public public_key;
  TOpChangeAccountInfoTypes changes;
  TECDSA_Public new_account_key;
  TRawBytes new_name;
  uint16_t new_type = 0;
  TECDSA_SIG sign;

  bool operator==(const TOpChangeAccountInfoData&) const = default;
};

class TOpChangeAccountInfo final : public TDNOperation {
 public:
  static constexpr uint8_t kOpType = 8;
  static const TOperationClass& Class();

  // A blank operation for reading: the empty record.
  TOpChangeAccountInfo();
  // Changes what the flags say of target, signed by signer with key; the fields of false flags
  // stay empty. SignatureValid() tells whether signing worked ("Error signing a new Change Info
  // operation" is logged when not).
  TOpChangeAccountInfo(uint32_t signer, uint32_t nOperation, uint32_t target,
                       const TECPrivateKey& key, bool changeKey, const TECDSA_Public& newKey,
                       bool changeName, const TRawBytes& newName, bool changeType, uint16_t newType,
                       uint64_t fee, const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
  const TOpChangeAccountInfoData& Data() const { return data_; }
  void InitializeData() override;

  // Fields 1 to 10 of the body exactly as written there, length prefixes included.
  static TRawBytes BuildSignBuffer(const TOpChangeAccountInfoData& data);
  // Signs the sign buffer of data into data.sign. False, with r and s emptied, when the key holds
  // no key material or libcrypto fails; nothing is logged.
  static bool SignData(const TECPrivateKey& key, TOpChangeAccountInfoData& data);

  // Body, every form, little-endian; "string" is a u16 length and the bytes, "key" a curve u16
  // and x and y as strings:
  // | account_signer u32 | account_target u32 | n_operation u32 | fee u64 | payload string |
  // | public_key key | changes u8: 1 key, 2 name, 4 type | new_account_key key |
  // | new_name string | new_type u16 | sign r string | sign s string |
  // A changes byte above 7 is refused when read.
  bool SaveToStream(TStream& stream, bool extended) const override;
  bool LoadFromStream(TStream& stream, bool extended) override;
  // The network body, for either flag.
  TRawBytes GetHashBuffer(bool protocol2) const override;

  int64_t Amount() const override { return 0; }
  uint64_t Fee() const override { return data_.fee; }
  const TRawBytes& Payload() const override { return data_.payload; }
  uint32_t SignerAccount() const override { return data_.account_signer; }
  int64_t DestinationAccount() const override { return data_.account_target; }
  uint32_t NOperation() const override { return data_.n_operation; }
  // The signer, then the target when it differs.
  void AddAffectedAccounts(TCardinalsArray& accounts) const override;
  std::string ToString() const override;
  bool SignatureInputs(TOperationSignatureInputs& inputs) const override;

 protected:
  bool DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
               const TSignatureVerdict* verdict) override;

 private:
  // Fields 1 to 10.
  static void WriteSignedFields(TStream& stream, const TOpChangeAccountInfoData& data);
  // The checks of what changes (steps 11 to 13 of Apply).
  bool CheckChanges(std::string& errors) const;

  TOpChangeAccountInfoData data_;
};

// TOpChangeKey (type 2) gives an account a new key, signed by the account itself;
// TOpChangeKeySigned (type 7) gives a target account a new key, signed by another account that
// holds the same key. Both share one record, one body layout (type 7 carries the target), one sign
// buffer, one set of checks and one text; a new key also takes the target out of any sale.
// Objects belong to their creator; no lock (see TDNOperation).
#pragma once

#include <cstdint>
#include <string>

#include "chain/UOperation.h"

struct TOpChangeKeyData {
  // Signs and pays the fee.
  uint32_t account_signer = 0;
  // The account whose key changes; account_signer for type 2.
  uint32_t account_target = 0;
  uint32_t n_operation = 0;
  uint64_t fee = 0;
  TRawBytes payload;
  // The signer's key; curve identifier 0 when not given.
  TECDSA_Public public_key;
  TECDSA_Public new_account_key;
  TECDSA_SIG sign;

  bool operator==(const TOpChangeKeyData&) const = default;
};

class TOpChangeKey : public TDNOperation {
 public:
  static constexpr uint8_t kOpType = 2;
  static const TOperationClass& Class();

  // A blank operation for reading: the empty record.
  TOpChangeKey();
  // The key of signer becomes newAccountKey, signed with key (SignatureValid() tells whether
  // signing worked; "Error signing a new Change key" is logged when not). A target other than
  // the signer raises Exception "ERROR DEV 20170530-4": that is type 7.
  TOpChangeKey(uint32_t signer, uint32_t nOperation, uint32_t target, const TECPrivateKey& key,
               const TECDSA_Public& newAccountKey, uint64_t fee, const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
  const TOpChangeKeyData& Data() const { return data_; }
  void InitializeData() override;

  // | account_signer u32 | account_target u32, only when it differs from the signer |
  // | n_operation u32 | fee u64 | payload bytes | public_key curve u16 | x bytes | y bytes |
  // | new_account_key raw: curve u16 | x length u16 | x | y length u16 | y |
  // The type number is not in it: types 2 and 7 with signer = target sign the same bytes.
  static TRawBytes BuildSignBuffer(const TOpChangeKeyData& data);
  // Signs the sign buffer of data into data.sign. False when libcrypto fails (no key material
  // included); that is logged as "Error signing ChangeKey operation: <text>" and data.sign stays
  // as it was.
  static bool SignData(const TECPrivateKey& key, TOpChangeKeyData& data);

  // Body, every form, little-endian; "string" is a u16 length and the bytes:
  // | account_signer u32 | account_target u32, type 7 only | n_operation u32 | fee u64 |
  // | payload string | public_key curve u16 | x string | y string |
  // | new_account_key as a string holding its raw form | sign r string | sign s string |
  // Writing a type-2 record whose target differs from its signer raises
  // "ERROR DEV 20170530-2". Reading gives a type-2 record its signer as target; an empty
  // new-key string is the empty key.
  bool SaveToStream(TStream& stream, bool extended) const override;
  bool LoadFromStream(TStream& stream, bool extended) override;
  // protocol2: the network body; otherwise the protocol-1 buffer, bare bytes:
  // | signer | n_operation | fee | payload | curve | x | y | new_account_key raw | r | s |.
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
  // Fills the record of a new operation of this object's type and signs it. Called from the
  // body of the most derived constructor, so that OpType() is the final type.
  void FillAndSign(uint32_t signer, uint32_t nOperation, uint32_t target, const TECPrivateKey& key,
                   const TECDSA_Public& newAccountKey, uint64_t fee, const TRawBytes& payload);

  TOpChangeKeyData data_;

 private:
  // Whether the body carries the target (type 7). errorCode names the place for any other type.
  bool BodyCarriesTarget(const char* errorCode) const;
};

class TOpChangeKeySigned final : public TOpChangeKey {
 public:
  static constexpr uint8_t kOpType = 7;
  static const TOperationClass& Class();

  // A blank operation for reading.
  TOpChangeKeySigned();
  // The key of target becomes newAccountKey, signed by signer with key.
  TOpChangeKeySigned(uint32_t signer, uint32_t nOperation, uint32_t target,
                     const TECPrivateKey& key, const TECDSA_Public& newAccountKey, uint64_t fee,
                     const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
};

// TOpListAccount: the common record, body layout, sign buffer, checks and text of the account
// sale operations; TOpListAccountForSale (type 4) puts an account on sale, publicly or privately
// to one reserved key, and TOpDelistAccountForSale (type 5) takes it off. Only from protocol 2
// on. The class and the operation type in the body always agree: a body of the other kind is
// refused when read. Objects belong to their creator; no lock (see TDNOperation).
#pragma once

#include <cstdint>
#include <string>

#include "chain/UOperation.h"

enum class TOpListAccountOperationType : uint8_t {
  lat_Unknown = 0,
  lat_ListForSale = 1,
  lat_DelistAccount = 2,
};

struct TOpListAccountData {
  // Signs and pays the fee.
  uint32_t account_signer = 0;
  // The account put on or taken off sale.
  uint32_t account_target = 0;
  TOpListAccountOperationType operation_type = TOpListAccountOperationType::lat_Unknown;
  uint32_t n_operation = 0;
  uint64_t price = 0;
  // Receives the price.
  uint32_t account_to_pay = 0;
  uint64_t fee = 0;
  TRawBytes payload;
  // The signer's key; curve identifier 0 when not given.
  TECDSA_Public public_key;
  // For a private sale the only key that may buy; empty for a public sale.
  TECDSA_Public new_public_key;
  uint32_t locked_until_block = 0;
  TECDSA_SIG sign;

  bool operator==(const TOpListAccountData&) const = default;
};

class TOpListAccount : public TDNOperation {
 public:
  // How far ahead of the chain a sale may be locked, in blocks.
  static constexpr uint32_t kMaxLockBlocks = 105120;

  const TOpListAccountData& Data() const { return data_; }
  void InitializeData() override;

  // True for a delisting (type 5).
  virtual bool IsDelist() const = 0;
  // A listing reserved for one key.
  bool IsPrivateSale() const;

  // | account_signer u32 | account_target u32 | n_operation u32 | price u64 |
  // | account_to_pay u32 | fee u64 | payload bytes | public_key curve u16 | x bytes | y bytes |
  // | new public key raw: curve u16 | x length u16 | x | y length u16 | y |
  // | locked_until_block u32 |
  // The operation type is not in it.
  static TRawBytes BuildSignBuffer(const TOpListAccountData& data);
  // Signs the sign buffer of data into data.sign. False when libcrypto fails (no key material
  // included); that is logged as "Error signing Account for sale operation: <text>" and
  // data.sign stays as it was.
  static bool SignData(const TECPrivateKey& key, TOpListAccountData& data);

  // Body, every form, little-endian; "string" is a u16 length and the bytes:
  // | account_signer u32 | account_target u32 | operation type u16: 4 list, 5 delist |
  // | n_operation u32 |
  // | price u64 | account_to_pay u32 | public_key curve u16 | x string | y string |
  // | new public key as a string holding its raw form | locked_until_block u32 |   listing only
  // | fee u64 | payload string | sign r string | sign s string |
  // Writing a record of type lat_Unknown raises "ERROR DEV 20170412-1". Reading refuses an
  // operation type other than this class's.
  bool SaveToStream(TStream& stream, bool extended) const override;
  bool LoadFromStream(TStream& stream, bool extended) override;
  // The network body, for either flag.
  TRawBytes GetHashBuffer(bool protocol2) const override;

  int64_t Amount() const override { return 0; }
  uint64_t Fee() const override { return data_.fee; }
  const TRawBytes& Payload() const override { return data_.payload; }
  uint32_t SignerAccount() const override { return data_.account_signer; }
  int64_t DestinationAccount() const override { return data_.account_target; }
  // account_to_pay for a listing, else -1.
  int64_t SellerAccount() const override;
  uint32_t NOperation() const override { return data_.n_operation; }
  // The signer, then the target when it differs.
  void AddAffectedAccounts(TCardinalsArray& accounts) const override;
  std::string ToString() const override;
  bool SignatureInputs(TOperationSignatureInputs& inputs) const override;

 protected:
  TOpListAccount() = default;

  bool DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
               const TSignatureVerdict* verdict) override;
  // Signs the filled record of a new operation; failureText is logged when that fails.
  void SignNew(const TECPrivateKey& key, const char* failureText);

  TOpListAccountData data_;

 private:
  TOpListAccountOperationType OwnOperationType() const;
  // The checks of a listing's own fields (step 4 of Apply).
  bool CheckListing(const TDNSafeBox& safeBox, std::string& errors) const;
};

class TOpListAccountForSale final : public TOpListAccount {
 public:
  static constexpr uint8_t kOpType = 4;
  static const TOperationClass& Class();

  // A blank listing for reading.
  TOpListAccountForSale();
  // Puts target on sale for price, paid to accountToPay; newPublicKey reserves it for one key
  // (the empty key: a public sale); locked against other changes until lockedUntilBlock. Signed
  // with key ("Error signing a new list account for sale operation" is logged when that fails).
  TOpListAccountForSale(uint32_t signer, uint32_t nOperation, uint32_t target, uint64_t price,
                        uint64_t fee, uint32_t accountToPay, const TECDSA_Public& newPublicKey,
                        uint32_t lockedUntilBlock, const TECPrivateKey& key,
                        const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
  bool IsDelist() const override { return false; }
};

class TOpDelistAccountForSale final : public TOpListAccount {
 public:
  static constexpr uint8_t kOpType = 5;
  static const TOperationClass& Class();

  // A blank delisting for reading.
  TOpDelistAccountForSale();
  // Takes target off sale, signed with key ("Error signing a delist account operation" is
  // logged when that fails).
  TOpDelistAccountForSale(uint32_t signer, uint32_t nOperation, uint32_t target, uint64_t fee,
                          const TECPrivateKey& key, const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
  bool IsDelist() const override { return true; }
};

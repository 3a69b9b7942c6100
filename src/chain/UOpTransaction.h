// TOpTransaction (type 1) moves coins from a sender account to a target account, and becomes an
// automatic purchase when it pays for an account in private sale; TOpBuyAccount (type 6) is the
// explicit purchase of an account for sale. Both share one record, one body layout, one sign
// buffer, one set of checks and one text. Objects belong to their creator; no lock (see
// TDNOperation).
#pragma once

#include <cstdint>
#include <string>

#include "chain/UOperation.h"

enum class TOpTransactionStyle : uint8_t {
  transaction = 0,
  transaction_with_auto_buy_account = 1,
  buy_account = 2,
};

struct TOpTransactionData {
  uint32_t sender = 0;
  uint32_t n_operation = 0;
  uint32_t target = 0;
  uint64_t amount = 0;
  uint64_t fee = 0;
  TRawBytes payload;
  // The sender's key; curve identifier 0 when not given.
  TECDSA_Public public_key;
  TECDSA_SIG sign;
  TOpTransactionStyle style = TOpTransactionStyle::transaction;
  // Purchase fields (styles 1 and 2).
  uint64_t price = 0;
  uint32_t seller_account = 0;
  TECDSA_Public new_account_key;

  bool operator==(const TOpTransactionData&) const = default;
};

class TOpTransaction : public TDNOperation {
 public:
  static constexpr uint8_t kOpType = 1;
  static const TOperationClass& Class();

  // A blank transaction for reading: the empty record, style transaction.
  TOpTransaction();
  // A new transfer, signed with key (SignatureValid() tells whether signing worked; a failure is
  // logged as "Error signing a new Transaction"). public_key stays empty: the verifying key is
  // the one the sender's account holds.
  TOpTransaction(uint32_t sender, uint32_t nOperation, uint32_t target, const TECPrivateKey& key,
                 uint64_t amount, uint64_t fee, const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
  const TOpTransactionData& Data() const { return data_; }
  void InitializeData() override;

  // | sender u32 | n_operation u32 | target u32 | amount u64 | fee u64 | payload bytes |
  // | public_key curve u16 | x bytes | y bytes |
  // and for style buy_account only:
  // | price u64 | seller_account u32 | new_account_key curve u16 | x bytes | y bytes |
  // Bare bytes, no length prefixes; an automatic purchase signs as the plain transfer it was.
  static TRawBytes BuildSignBuffer(const TOpTransactionData& data);
  // Signs the sign buffer of data into data.sign. False, with r and s emptied, when the key holds
  // no key material or libcrypto fails; nothing is logged.
  static bool SignData(const TECPrivateKey& key, TOpTransactionData& data);

  // Body, little-endian; "string" is a u16 length and the bytes:
  // | sender u32 | n_operation u32 | target u32 | amount u64 | fee u64 | payload string |
  // | public_key curve u16 | x string | y string |
  // | style u8 |                        extended, and every form of type 6
  // | price u64 | seller_account u32 | new_account_key curve u16 | x string | y string |
  //                                      when the style byte is there and is 1 or 2
  // | sign r string | sign s string |
  bool SaveToStream(TStream& stream, bool extended) const override;
  bool LoadFromStream(TStream& stream, bool extended) override;
  // protocol2: the network body; otherwise the protocol-1 buffer:
  // | sender | n_operation | target | amount | fee | payload | curve | x | y | r | s | (bare).
  TRawBytes GetHashBuffer(bool protocol2) const override;

  int64_t Amount() const override { return static_cast<int64_t>(data_.amount); }
  uint64_t Fee() const override { return data_.fee; }
  const TRawBytes& Payload() const override { return data_.payload; }
  uint32_t SignerAccount() const override { return data_.sender; }
  int64_t DestinationAccount() const override { return data_.target; }
  int64_t SellerAccount() const override;
  uint32_t NOperation() const override { return data_.n_operation; }
  // sender, target and, for a purchase, seller_account; repeats are kept.
  void AddAffectedAccounts(TCardinalsArray& accounts) const override;
  std::string ToString() const override;
  bool SignatureInputs(TOperationSignatureInputs& inputs) const override;

 protected:
  bool DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
               const TSignatureVerdict* verdict) override;
  // Type 6: the style travels in every body, style 2 is allowed and style 1 is not (its purchase
  // fields would be rewritten by Apply inside the network body), and a style-0 body stays a plain
  // transfer.
  virtual bool IsExplicitPurchase() const { return false; }
  // Fills the record of a new operation, signs it and logs failureText when signing fails.
  void SignNew(const TECPrivateKey& key, const char* failureText);

  TOpTransactionData data_;

 private:
  bool AcceptsStyle(uint8_t style) const;
};

class TOpBuyAccount final : public TOpTransaction {
 public:
  static constexpr uint8_t kOpType = 6;
  static const TOperationClass& Class();

  // A blank purchase for reading: the empty record, style buy_account.
  TOpBuyAccount();
  // A new purchase of accountToBuy by buyer, signed with key ("Error signing a new Buy operation"
  // is logged when that fails).
  TOpBuyAccount(uint32_t buyer, uint32_t nOperation, uint32_t accountToBuy, uint32_t sellerAccount,
                uint64_t price, uint64_t amount, uint64_t fee, const TECDSA_Public& newAccountKey,
                const TECPrivateKey& key, const TRawBytes& payload);

  const TOperationClass& OperationClass() const override { return Class(); }
  void InitializeData() override;

 protected:
  bool IsExplicitPurchase() const override { return true; }
};

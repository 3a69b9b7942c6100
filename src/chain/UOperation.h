// TDNOperation: the abstract operation, one signed change of the account state that a block
// carries or that waits in the pending pool. It fixes what every type shares: the previous-update
// block numbers, the network and storage bodies, the cached SHA-256 of the network body, the
// operation hashes, and the split of the signature check from the rest of Apply so that a block's
// signatures can be checked apart (on other threads) before its operations are applied in order.
// An operation object belongs to whoever created it and carries no lock: it is used under the
// lock of its container. Sha256 and the signature inputs may be read by several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UCrypto.h"
#include "core/UOrderedLists.h"

class TDNOperation;
class TDNSafeBoxTransaction;
class TStream;

// One concrete operation class as the registry knows it: its type number, its name, and the
// factory of blank objects for reading (the parameterless constructor). One constant per class;
// classes are compared by the address of this record.
struct TOperationClass {
  uint8_t opType;
  const char* className;
  std::unique_ptr<TDNOperation> (*createBlank)();
};

// What checking an operation's signature needs, taken apart from the rest of Apply: the account
// whose stored key verifies it, the signed bytes (the sign buffer, as it stands) and the signature.
struct TOperationSignatureInputs {
  uint32_t signerAccount = 0;
  TRawBytes signBuffer;
  TECDSA_SIG signature;
};

// The outcome of a signature check made ahead of Apply against one key. Apply takes it only when
// that key is the one the signer's account holds at the moment of the check, and verifies
// itself otherwise; so the result of Apply never depends on whether a verdict was given. The key
// belongs to whoever made the verdict and stays for the call to Apply.
struct TSignatureVerdict {
  const TECDSA_Public* key = nullptr;
  bool valid = false;
};

class TDNOperation {
 public:
  virtual ~TDNOperation() = default;
  TDNOperation(const TDNOperation&) = delete;
  TDNOperation& operator=(const TDNOperation&) = delete;

  // ---- Class ----

  virtual const TOperationClass& OperationClass() const = 0;
  uint8_t OpType() const { return OperationClass().opType; }
  const char* ClassName() const { return OperationClass().className; }
  // A blank object of the same class (as the registry makes one).
  std::unique_ptr<TDNOperation> NewBlank() const { return OperationClass().createBlank(); }

  // ---- Data ----

  // Resets the base fields (numbers 0, signature not valid, cache empty) and the type's record
  // to its empty form.
  virtual void InitializeData();

  virtual int64_t Amount() const = 0;
  virtual uint64_t Fee() const = 0;
  virtual const TRawBytes& Payload() const = 0;
  virtual uint32_t SignerAccount() const = 0;
  // The target account; -1 when the type has none.
  virtual int64_t DestinationAccount() const { return -1; }
  // The account that receives a price; -1 when there is none.
  virtual int64_t SellerAccount() const { return -1; }
  // The n_operation that the signer's account reaches with this operation.
  virtual uint32_t NOperation() const = 0;
  // Appends the numbers of the accounts the operation touches (the type says which, and whether
  // an account in two roles is listed twice).
  virtual void AddAffectedAccounts(TCardinalsArray& accounts) const = 0;
  // One line that describes the operation.
  virtual std::string ToString() const = 0;

  uint32_t TreeIndex() const { return treeIndex_; }
  void SetTreeIndex(uint32_t index) { treeIndex_ = index; }
  uint32_t PreviousSignerUpdatedBlock() const { return previousSignerUpdatedBlock_; }
  uint32_t PreviousDestinationUpdatedBlock() const { return previousDestinationUpdatedBlock_; }
  uint32_t PreviousSellerUpdatedBlock() const { return previousSellerUpdatedBlock_; }
  // Copies the three previous-update numbers of another operation (private copies keep them).
  void CopyPreviousUpdatedBlocks(const TDNOperation& other);
  // Set by a constructor that signed, and by Apply after its signature check.
  bool SignatureValid() const { return signatureValid_; }

  // ---- Bodies ----

  // The body; extended selects the storage body of the type. Writing never fails (true).
  virtual bool SaveToStream(TStream& stream, bool extended) const = 0;
  // False on a short or malformed body (the position is then undefined).
  virtual bool LoadFromStream(TStream& stream, bool extended) = 0;

  bool SaveNetworkForm(TStream& stream) const { return SaveToStream(stream, false); }
  bool LoadNetworkForm(TStream& stream) { return LoadFromStream(stream, false); }
  // | extended body | previous signer updated block u32 | previous destination updated block u32 |
  // | previous seller updated block u32 |
  bool SaveStorageForm(TStream& stream) const;
  // The body (extended as given), then the previous signer and destination numbers and, only
  // when extended, the previous seller number. False when the body fails or the numbers are not
  // all there (8 bytes without the extended tail, 12 with it).
  bool LoadStorageForm(TStream& stream, bool extended);

  // The network body as bytes.
  TRawBytes NetworkBody() const;

  // ---- Digests ----

  // protocol2: the network body. Otherwise the type's protocol-1 buffer; a type without one
  // raises Exception "ERROR DEV 20170426-1".
  virtual TRawBytes GetHashBuffer(bool protocol2) const;
  // SHA-256 of GetHashBuffer(true), computed once and kept until InitializeData.
  TRawBytes Sha256() const;

  // The 32-byte ophash:
  // | block u32 | SignerAccount u32 | NOperation u32 | RIPEMD-160 of GetHashBuffer(true), 20 |
  static TRawBytes OperationHash(const TDNOperation& operation, uint32_t block);
  // The same first 12 bytes, then the first 20 upper-case hexadecimal characters of the
  // RIPEMD-160 of GetHashBuffer(false). Meant for blocks below 100.
  static TRawBytes OldOperationHash(const TDNOperation& operation, uint32_t block);
  // Block, account and n_operation of an ophash of exactly 32 bytes (the digest part is not
  // looked at). account and nOperation are 0 when the length is wrong (false).
  static bool DecodeOperationHash(const TRawBytes& ophash, uint32_t& block, uint32_t& account,
                                  uint32_t& nOperation);

  // ---- Signature and Apply ----

  // The inputs of this operation's signature check; false for a type without a signature.
  virtual bool SignatureInputs(TOperationSignatureInputs& inputs) const = 0;
  // The check itself against a public key, as Apply makes it: the sign buffer is handed to ECDSA
  // as the digest, unhashed. Never raises: a signature that libcrypto cannot take is not valid.
  static bool VerifySignature(const TOperationSignatureInputs& inputs,
                              const TECDSA_Public& publicKey);

  // Checks the operation against the account state that transaction sees and, when every check
  // passes, makes its change inside the transaction; false with the reason otherwise. verdict,
  // when given, is a signature check made ahead (see TSignatureVerdict). Rewrites the
  // previous-update numbers and the signature-valid flag; never changes the network body.
  bool Apply(TDNSafeBoxTransaction& transaction, std::string& errors,
             const TSignatureVerdict* verdict = nullptr);

 protected:
  TDNOperation() = default;

  // The steps of Apply of the type.
  virtual bool DoApply(TDNSafeBoxTransaction& transaction, std::string& errors,
                       const TSignatureVerdict* verdict) = 0;
  // The signature step of Apply: the verdict when it was made with signerKey, else a check now
  // of the operation's SignatureInputs (made only then). Sets the signature-valid flag to the
  // result.
  bool CheckSignature(const TECDSA_Public& signerKey, const TSignatureVerdict* verdict);

  void SetSignatureValid(bool valid) { signatureValid_ = valid; }
  // Forgets the cached SHA-256 (a body was read into the object).
  void ClearSha256Cache();
  void SetPreviousSignerUpdatedBlock(uint32_t block) { previousSignerUpdatedBlock_ = block; }
  void SetPreviousDestinationUpdatedBlock(uint32_t block) {
    previousDestinationUpdatedBlock_ = block;
  }
  void SetPreviousSellerUpdatedBlock(uint32_t block) { previousSellerUpdatedBlock_ = block; }

 private:
  uint32_t treeIndex_ = 0;
  uint32_t previousSignerUpdatedBlock_ = 0;
  uint32_t previousDestinationUpdatedBlock_ = 0;
  uint32_t previousSellerUpdatedBlock_ = 0;
  bool signatureValid_ = false;
  mutable std::mutex sha256Lock_;
  mutable TRawBytes sha256_;
};

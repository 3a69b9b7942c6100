/*
 * Supplies the behaviour shared by concrete operation types, which plug in through virtual methods
 * for their body, signature inputs and state change. Both the SHA-256 and the current operation
 * hash are taken over the network body, while the previous-update block numbers sit outside it, in
 * a tail that only the storage form adds. Apply hands over to the type's DoApply, and
 * CheckSignature gives that step either a verdict made earlier or a fresh check. The SHA-256 is
 * cached under a mutex, so code that alters the network body has to clear it before the digest is
 * read again.
 */
#include "chain/UOperation.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "chain/USignatureChecks.h"
#include "core/UAccountComp.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"

namespace {

constexpr size_t kOpHashLength = 32;
// Counts hexadecimal characters, each stored as one byte: the 12-byte prefix plus 20 characters
// again makes 32 bytes, though they cover only the first 10 bytes of the digest.
constexpr size_t kOldOpHashTextLength = 20;

TRawBytes OpHashPrefix(const TDNOperation& operation, uint32_t block) {
  TRawBytes prefix;
  prefix.reserve(kOpHashLength);
  AppendUInt32(prefix, block);
  AppendUInt32(prefix, operation.SignerAccount());
  AppendUInt32(prefix, operation.NOperation());
  return prefix;
}

// Reads least significant byte first, so 2C 01 00 00 gives 44 + 256 = 300. The caller must make
// sure that four bytes exist from at onwards. The cast to uint8_t keeps bytes of 0x80 and above
// from being sign-extended into the higher bits.
uint32_t UInt32At(const TRawBytes& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

}  // namespace

void TDNOperation::InitializeData() {
  treeIndex_ = 0;
  previousSignerUpdatedBlock_ = 0;
  previousDestinationUpdatedBlock_ = 0;
  previousSellerUpdatedBlock_ = 0;
  signatureValid_ = false;
  ClearSha256Cache();
}

// A copy made through the network body lacks these numbers, so they have to be carried over
// separately.
void TDNOperation::CopyPreviousUpdatedBlocks(const TDNOperation& other) {
  previousSignerUpdatedBlock_ = other.previousSignerUpdatedBlock_;
  previousDestinationUpdatedBlock_ = other.previousDestinationUpdatedBlock_;
  previousSellerUpdatedBlock_ = other.previousSellerUpdatedBlock_;
}

// ---- Bodies ----

bool TDNOperation::SaveStorageForm(TStream& stream) const {
  SaveToStream(stream, true);
  stream.WriteUInt32(previousSignerUpdatedBlock_);
  stream.WriteUInt32(previousDestinationUpdatedBlock_);
  stream.WriteUInt32(previousSellerUpdatedBlock_);
  return true;
}

bool TDNOperation::LoadStorageForm(TStream& stream, bool extended) {
  if (!LoadFromStream(stream, extended)) return false;
  // All of the tail or nothing: a partly present extended tail is a broken record.
  const int64_t tailLength = extended ? 12 : 8;
  // With 10 bytes left, the short tail passes and the extended one fails before any number is
  // read. Surplus bytes are accepted and stay in the stream for the next read.
  if (stream.Remaining() < tailLength) return false;
  stream.ReadUInt32(previousSignerUpdatedBlock_);
  stream.ReadUInt32(previousDestinationUpdatedBlock_);
  // Without the extended tail, this call leaves the seller number as it was.
  if (extended) stream.ReadUInt32(previousSellerUpdatedBlock_);
  return true;
}

TRawBytes TDNOperation::NetworkBody() const {
  TMemoryStream stream;
  SaveNetworkForm(stream);
  return stream.Bytes();
}

// ---- Digests ----

TRawBytes TDNOperation::GetHashBuffer(bool protocol2) const {
  if (!protocol2) throw Exception("ERROR DEV 20170426-1");
  return NetworkBody();
}

void TDNOperation::ClearSha256Cache() {
  std::lock_guard guard(sha256Lock_);
  sha256_.clear();
}

TRawBytes TDNOperation::Sha256() const {
  std::lock_guard guard(sha256Lock_);
  // An empty string marks "not computed", which no real 32-byte digest can be confused with.
  // GetHashBuffer runs with the mutex held, so an override must not call Sha256 or
  // ClearSha256Cache on the same object: the mutex is not recursive.
  if (sha256_.empty()) sha256_ = TCrypto::Sha256(GetHashBuffer(true));
  return sha256_;
}

TRawBytes TDNOperation::OperationHash(const TDNOperation& operation, uint32_t block) {
  TRawBytes hash = OpHashPrefix(operation, block);
  hash += TCrypto::RipeMD160(operation.GetHashBuffer(true));
  return hash;
}

// Raises the exception of GetHashBuffer for a type that has no protocol-1 buffer.
TRawBytes TDNOperation::OldOperationHash(const TDNOperation& operation, uint32_t block) {
  TRawBytes hash = OpHashPrefix(operation, block);
  hash += TCrypto::RipeMD160Hexa(operation.GetHashBuffer(false)).substr(0, kOldOpHashTextLength);
  return hash;
}

bool TDNOperation::DecodeOperationHash(const TRawBytes& ophash, uint32_t& block, uint32_t& account,
                                       uint32_t& nOperation) {
  account = 0;
  nOperation = 0;
  // On a wrong length block keeps the caller's value, unlike the two outputs zeroed above.
  if (ophash.size() != kOpHashLength) return false;
  block = UInt32At(ophash, 0);
  account = UInt32At(ophash, 4);
  nOperation = UInt32At(ophash, 8);
  return true;
}

// ---- Signature and Apply ----

bool TDNOperation::VerifySignature(const TOperationSignatureInputs& inputs,
                                   const TECDSA_Public& publicKey) {
  try {
    // A triple verified before (say when the operation entered the pending pool) is known at
    // once; only exact copies of verified triples are.
    return TSharedSignatureChecks::Cache().Verify(publicKey, inputs.signBuffer, inputs.signature);
  } catch (const std::exception&) {
    // libcrypto refused the signature's numbers: a signature nobody can have made.
    return false;
  }
}

bool TDNOperation::CheckSignature(const TECDSA_Public& signerKey,
                                  const TSignatureVerdict* verdict) {
  bool valid = false;
  // A matching key settles the matter either way: a negative verdict is also taken without a
  // second check. If the account's key has changed since the verdict was made, the comparison
  // fails and the signature is verified against the current key.
  if (verdict != nullptr && verdict->key != nullptr &&
      TAccountComp::SameAccountKey(*verdict->key, signerKey)) {
    valid = verdict->valid;
  } else {
    TOperationSignatureInputs inputs;
    SignatureInputs(inputs);
    valid = VerifySignature(inputs, signerKey);
  }
  signatureValid_ = valid;
  return valid;
}

bool TDNOperation::Apply(TDNSafeBoxTransaction& transaction, std::string& errors,
                         const TSignatureVerdict* verdict) {
#ifdef TAVROK_CHAIN_DEBUG_CHECKS
  // The ophash and a block's operations hash are taken over the network body: Apply may change
  // what only the storage body carries, never that.
  const TRawBytes bodyBefore = NetworkBody();
  const bool result = DoApply(transaction, errors, verdict);
  // The comparison also runs when DoApply returned false, so a refused operation must leave its
  // network body intact too.
  if (NetworkBody() != bodyBefore) {
    std::fprintf(stderr, "%s: Apply changed the network body of the operation\n", ClassName());
    std::abort();
  }
  return result;
#else
  return DoApply(transaction, errors, verdict);
#endif
}

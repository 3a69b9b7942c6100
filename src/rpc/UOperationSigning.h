// Creating and signing new operations with the wallet's private keys, and the payload encodings
// that a new operation may carry. Shared by the JSON-RPC operation methods and the desktop
// operation dialog, so that both sign in one way.
//
// TOperationSigner: holds a reference to a wallet key store that its owner keeps alive; it owns
//   nothing else. Every member is const and reads the store through its own lock, so any thread
//   may call it. Each Make* function answers a new operation that the caller owns, or nothing
//   with the failure filled in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"

class TDNOperation;
class TECPrivateKey;
class TWalletKeys;

// The payload a caller asks for: the bytes, how to encode them ("none", "dest", "sender", "aes")
// and the password of "aes".
struct TPayloadRequest {
  TRawBytes bytes;
  std::string method = "dest";
  std::string password;
};

// Why signing failed: a JSON-RPC error number and its text.
struct TSigningFailure {
  int32_t number = 0;
  std::string text;
};

class TOperationSigner {
 public:
  explicit TOperationSigner(const TWalletKeys& walletKeys) : walletKeys_(walletKeys) {}

  // The payload to carry. An empty payload stays empty whatever the method; "none" keeps the
  // bytes; "dest" and "sender" seal them to destKey or signerKey (a key that cannot take an
  // envelope, or an over-long payload, gives an empty payload and an info line in the log,
  // "Payload not encrypted: ..."); "aes" encrypts them with the password. Any other method:
  // false with error 1004 "Invalid encode payload method: " + the method.
  static bool EncodePayload(const TPayloadRequest& request, const TECDSA_Public& destKey,
                            const TECDSA_Public& signerKey, TRawBytes& encoded,
                            TSigningFailure& failure);

  // Type 1: amount from sender to target; "dest" seals to targetKey.
  std::unique_ptr<TDNOperation> MakeTransaction(uint32_t sender, uint32_t nOperation,
                                                const TECDSA_Public& senderKey, uint32_t target,
                                                const TECDSA_Public& targetKey, uint64_t amount,
                                                uint64_t fee, const TPayloadRequest& payload,
                                                TSigningFailure& failure) const;
  // Type 2 when signer = target, else type 7 (MakeChangeKeySigned); "dest" seals to newKey.
  std::unique_ptr<TDNOperation> MakeChangeKey(uint32_t signer, uint32_t nOperation,
                                              const TECDSA_Public& signerKey, uint32_t target,
                                              const TECDSA_Public& newKey, uint64_t fee,
                                              const TPayloadRequest& payload,
                                              TSigningFailure& failure) const;
  // Type 7 whatever the target, the signer's own account included; "dest" seals to newKey.
  std::unique_ptr<TDNOperation> MakeChangeKeySigned(uint32_t signer, uint32_t nOperation,
                                                    const TECDSA_Public& signerKey, uint32_t target,
                                                    const TECDSA_Public& newKey, uint64_t fee,
                                                    const TPayloadRequest& payload,
                                                    TSigningFailure& failure) const;
  // Type 4; newKey of curve 0 is a public sale; "dest" seals to newKey, or the signer's key for
  // a public sale.
  std::unique_ptr<TDNOperation> MakeListForSale(
      uint32_t signer, uint32_t nOperation, const TECDSA_Public& signerKey, uint32_t target,
      uint64_t price, uint64_t fee, uint32_t sellerAccount, const TECDSA_Public& newKey,
      uint32_t lockedUntilBlock, const TPayloadRequest& payload, TSigningFailure& failure) const;
  // Type 5; "dest" seals to the signer's key.
  std::unique_ptr<TDNOperation> MakeDelist(uint32_t signer, uint32_t nOperation,
                                           const TECDSA_Public& signerKey, uint32_t target,
                                           uint64_t fee, const TPayloadRequest& payload,
                                           TSigningFailure& failure) const;
  // Type 6; "dest" seals to the buyer's new key (none without one: an empty payload).
  std::unique_ptr<TDNOperation> MakeBuyAccount(
      uint32_t buyer, uint32_t nOperation, const TECDSA_Public& buyerKey, uint32_t accountToBuy,
      uint32_t sellerAccount, uint64_t price, uint64_t amount, uint64_t fee,
      const TECDSA_Public& newKey, const TPayloadRequest& payload, TSigningFailure& failure) const;
  // Type 8; "dest" seals to newKey when its curve is not 0, else to the signer's key.
  struct TInfoChange {
    bool changeKey = false;
    TECDSA_Public newKey;
    bool changeName = false;
    TRawBytes newName;
    bool changeType = false;
    uint16_t newType = 0;
  };
  std::unique_ptr<TDNOperation> MakeChangeInfo(uint32_t signer, uint32_t nOperation,
                                               const TECDSA_Public& signerKey, uint32_t target,
                                               const TInfoChange& change, uint64_t fee,
                                               const TPayloadRequest& payload,
                                               TSigningFailure& failure) const;

 private:
  // The wallet's private key of signerKey; nothing with the failure set. notFoundText is the
  // text before the key's export, missingKeyNumber the number when the key has no private part.
  std::shared_ptr<const TECPrivateKey> FindPrivateKey(const TECDSA_Public& signerKey,
                                                      const char* notFoundText,
                                                      int32_t missingKeyNumber,
                                                      TSigningFailure& failure) const;
  // The common steps around one constructor call.
  template <typename TMake>
  std::unique_ptr<TDNOperation> Sign(const TECDSA_Public& signerKey, bool isTransaction,
                                     const TECDSA_Public& destKey, const TPayloadRequest& payload,
                                     TSigningFailure& failure, TMake make) const;

  const TWalletKeys& walletKeys_;
};

// An account list such as "5,3;3" or "12-34, 7": tokens end at "," or ";", blanks are skipped,
// each token is an account number with an optional "-" checksum. The numbers come out ascending
// without duplicates. False with the reason for a bad character, a bad number or no number.
bool ParseAccountListText(const std::string& text, std::vector<uint32_t>& accounts,
                          std::string& errors);

/*
 * Builds signed operations with keys from the wallet, and parses account lists typed as text. Each
 * Make method ends in Sign, which finds the private key, encodes the payload, lets a small lambda
 * construct the concrete operation and then checks its signature. The Make methods differ in the
 * operation type and in whose key a "dest" payload is encrypted to. A null result means that
 * failure has been filled in with an error number and text. ParseAccountListText stands apart from
 * signing and reports its errors as text with positions counted from 1.
 */
#include "rpc/UOperationSigning.h"

#include <algorithm>
#include <set>

#include "chain/UOpChangeAccountInfo.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpListAccount.h"
#include "chain/UOpTransaction.h"
#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/ULog.h"
#include "core/UWalletKeys.h"
#include "rpc/URPCContext.h"

namespace {

constexpr const char* kSender = "TOperationSigner";

// An empty envelope is logged but is no failure for the caller: EncodePayload still returns true,
// and the operation is signed with an empty payload.
TRawBytes SealTo(const TECDSA_Public& key, const TRawBytes& bytes) {
  TRawBytes sealed = EciesEncrypt(key, bytes);
  if (sealed.empty()) {
    TLog::BroadcastLog(TLogType::ltinfo, kSender,
                       "Payload not encrypted: no envelope for the key of curve " +
                           std::to_string(key.EC_OpenSSL_NID) + " and " +
                           std::to_string(bytes.size()) + " payload bytes; signed without payload");
  }
  return sealed;
}

// A curve number of 0 marks a key that was not given.
bool HasCurve(const TECDSA_Public& key) {
  return key.EC_OpenSSL_NID != 0;
}

}  // namespace

bool TOperationSigner::EncodePayload(const TPayloadRequest& request, const TECDSA_Public& destKey,
                                     const TECDSA_Public& signerKey, TRawBytes& encoded,
                                     TSigningFailure& failure) {
  encoded.clear();
  // Without bytes there is nothing to encode, so neither the method name nor the keys are looked
  // at.
  if (request.bytes.empty()) return true;
  if (request.method == "none") {
    encoded = request.bytes;
  } else if (request.method == "dest") {
    encoded = SealTo(destKey, request.bytes);
  } else if (request.method == "sender") {
    encoded = SealTo(signerKey, request.bytes);
  } else if (request.method == "aes") {
    // The only method that uses the password; "dest" and "sender" encrypt to a public key instead.
    encoded = TAESComp::EncryptText(request.bytes, request.password);
  } else {
    // Method names are compared exactly, so "AES" in capitals ends here.
    failure = {rpc_errors::kInvalidOperation, "Invalid encode payload method: " + request.method};
    return false;
  }
  return true;
}

// Looks the public key up in the wallet and tells three failures apart: key not in the wallet, key
// present but still encrypted, and entry without any private part. The caller chooses the text of
// the first and the error number of the last. The shared pointer returned keeps the key alive for
// as long as the signing needs it.
std::shared_ptr<const TECPrivateKey> TOperationSigner::FindPrivateKey(
    const TECDSA_Public& signerKey, const char* notFoundText, int32_t missingKeyNumber,
    TSigningFailure& failure) const {
  const int index = walletKeys_.IndexOfAccountKey(signerKey);
  if (index < 0) {
    failure = {rpc_errors::kInvalidPubKey, notFoundText + TAccountComp::ExportPublicKey(signerKey)};
    return nullptr;
  }
  const TWalletKey key = walletKeys_.GetKey(index);
  // An unlocked key is tested first, since an entry may hold its encrypted form as well; only
  // without it does the encrypted form mean that a password is needed.
  if (key.PrivateKey) return key.PrivateKey;
  if (!key.EncryptedKey.empty()) {
    failure = {rpc_errors::kWalletPasswordProtected, "Wallet is password protected"};
  } else {
    failure = {missingKeyNumber, "Wallet private key not found in Wallet"};
  }
  return nullptr;
}

// The common path of all Make methods. make receives the private key and the encoded payload and
// must return an operation, not null, because the result is used unchecked. It runs only after
// both steps before it succeeded. isTransaction changes nothing but the error text and number for
// a missing key.
template <typename TMake>
std::unique_ptr<TDNOperation> TOperationSigner::Sign(const TECDSA_Public& signerKey,
                                                     bool isTransaction,
                                                     const TECDSA_Public& destKey,
                                                     const TPayloadRequest& payload,
                                                     TSigningFailure& failure, TMake make) const {
  const auto privateKey = isTransaction
                              ? FindPrivateKey(signerKey, "Sender Public Key not found in wallet: ",
                                               rpc_errors::kInvalidPubKey, failure)
                              : FindPrivateKey(signerKey, "Private key not found in wallet: ",
                                               rpc_errors::kInvalidAccount, failure);
  if (!privateKey) return nullptr;
  TRawBytes encoded;
  if (!EncodePayload(payload, destKey, signerKey, encoded, failure)) return nullptr;
  std::unique_ptr<TDNOperation> operation = make(*privateKey, encoded);
  // The finished operation is verified before it leaves, so a private key that does not fit shows
  // up here as an internal error.
  if (!operation->SignatureValid()) {
    failure = {rpc_errors::kInternalError, "Invalid signature"};
    return nullptr;
  }
  return operation;
}

// The caller passes the operation number before the one to be signed: with nOperation 7 the
// transaction carries 8. The other Make methods count in the same way. The lambda may capture by
// reference because Sign calls it before returning.
std::unique_ptr<TDNOperation> TOperationSigner::MakeTransaction(
    uint32_t sender, uint32_t nOperation, const TECDSA_Public& senderKey, uint32_t target,
    const TECDSA_Public& targetKey, uint64_t amount, uint64_t fee, const TPayloadRequest& payload,
    TSigningFailure& failure) const {
  return Sign(senderKey, true, targetKey, payload, failure,
              [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpTransaction>(sender, nOperation + 1, target, key, amount,
                                                        fee, encoded);
              });
}

std::unique_ptr<TDNOperation> TOperationSigner::MakeChangeKey(
    uint32_t signer, uint32_t nOperation, const TECDSA_Public& signerKey, uint32_t target,
    const TECDSA_Public& newKey, uint64_t fee, const TPayloadRequest& payload,
    TSigningFailure& failure) const {
  // An account that signs for itself, such as 10 for 10, gets TOpChangeKey; account 10 signing for
  // 12 gets TOpChangeKeySigned.
  if (signer != target) {
    return MakeChangeKeySigned(signer, nOperation, signerKey, target, newKey, fee, payload,
                               failure);
  }
  return Sign(signerKey, false, newKey, payload, failure,
              [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpChangeKey>(signer, nOperation + 1, target, key, newKey,
                                                      fee, encoded);
              });
}

// Does not compare signer and target, so a direct call builds the signed form even when they are
// equal. A "dest" payload goes to the new key.
std::unique_ptr<TDNOperation> TOperationSigner::MakeChangeKeySigned(
    uint32_t signer, uint32_t nOperation, const TECDSA_Public& signerKey, uint32_t target,
    const TECDSA_Public& newKey, uint64_t fee, const TPayloadRequest& payload,
    TSigningFailure& failure) const {
  return Sign(signerKey, false, newKey, payload, failure,
              [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpChangeKeySigned>(signer, nOperation + 1, target, key,
                                                            newKey, fee, encoded);
              });
}

std::unique_ptr<TDNOperation> TOperationSigner::MakeListForSale(
    uint32_t signer, uint32_t nOperation, const TECDSA_Public& signerKey, uint32_t target,
    uint64_t price, uint64_t fee, uint32_t sellerAccount, const TECDSA_Public& newKey,
    uint32_t lockedUntilBlock, const TPayloadRequest& payload, TSigningFailure& failure) const {
  // Without a new key a "dest" payload is encrypted to the signer. The replacement serves the
  // payload only: the operation still receives newKey as it was given.
  return Sign(signerKey, false, HasCurve(newKey) ? newKey : signerKey, payload, failure,
              [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpListAccountForSale>(signer, nOperation + 1, target,
                                                               price, fee, sellerAccount, newKey,
                                                               lockedUntilBlock, key, encoded);
              });
}

std::unique_ptr<TDNOperation> TOperationSigner::MakeDelist(uint32_t signer, uint32_t nOperation,
                                                           const TECDSA_Public& signerKey,
                                                           uint32_t target, uint64_t fee,
                                                           const TPayloadRequest& payload,
                                                           TSigningFailure& failure) const {
  // No other key takes part in a delisting, so "dest" and "sender" both encrypt to the signer's
  // key.
  return Sign(signerKey, false, signerKey, payload, failure,
              [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpDelistAccountForSale>(signer, nOperation + 1, target,
                                                                 fee, key, encoded);
              });
}

std::unique_ptr<TDNOperation> TOperationSigner::MakeBuyAccount(
    uint32_t buyer, uint32_t nOperation, const TECDSA_Public& buyerKey, uint32_t accountToBuy,
    uint32_t sellerAccount, uint64_t price, uint64_t amount, uint64_t fee,
    const TECDSA_Public& newKey, const TPayloadRequest& payload, TSigningFailure& failure) const {
  // A "dest" payload is encrypted to the key the bought account is to get, not to the seller's.
  return Sign(buyerKey, false, newKey, payload, failure,
              [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpBuyAccount>(buyer, nOperation + 1, accountToBuy,
                                                       sellerAccount, price, amount, fee, newKey,
                                                       key, encoded);
              });
}

std::unique_ptr<TDNOperation> TOperationSigner::MakeChangeInfo(
    uint32_t signer, uint32_t nOperation, const TECDSA_Public& signerKey, uint32_t target,
    const TInfoChange& change, uint64_t fee, const TPayloadRequest& payload,
    TSigningFailure& failure) const {
  // The payload key follows from whether newKey has a curve, not from changeKey. The change flags
  // go into the operation together with their values.
  return Sign(signerKey, false, HasCurve(change.newKey) ? change.newKey : signerKey, payload,
              failure, [&](const TECPrivateKey& key, const TRawBytes& encoded) {
                return std::make_unique<TOpChangeAccountInfo>(
                    signer, nOperation + 1, target, key, change.changeKey, change.newKey,
                    change.changeName, change.newName, change.changeType, change.newType, fee,
                    encoded);
              });
}

namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Closes the token collected so far and empties it for the next one. An empty token is accepted,
// which allows doubled and trailing separators. The set drops duplicates and keeps the numbers in
// ascending order.
bool EndToken(std::string& token, size_t tokenStart, std::set<uint32_t>& numbers,
              std::string& errors) {
  const std::string text = Trimmed(token);
  token.clear();
  if (text.empty()) return true;
  uint32_t account = 0;
  if (!TAccountComp::TextToAccountNumber(text, account)) {
    errors = "Invalid account number at pos " + std::to_string(tokenStart) + ": " + text;
    return false;
  }
  numbers.insert(account);
  return true;
}

}  // namespace

// Reads numbers separated by "," or ";". "12, 5;;12" gives the tokens 12, 5, an empty one and 12,
// and so the accounts 5 and 12. Both outputs are cleared first, and accounts is filled only on
// success, so it stays empty after an error.
bool ParseAccountListText(const std::string& text, std::vector<uint32_t>& accounts,
                          std::string& errors) {
  accounts.clear();
  errors.clear();
  std::set<uint32_t> numbers;
  std::string token;
  size_t tokenStart = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const size_t position = i + 1;
    if (c == ',' || c == ';') {
      if (!EndToken(token, tokenStart, numbers, errors)) return false;
    } else if (c == ' ') {
      // A blank is dropped and does not end a token: "1 2" is read as 12.
      continue;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Remembers where the token begins for the error text. In "12, 5" the second token starts at
      // position 5, since the blank is counted but not stored.
      if (token.empty()) tokenStart = position;
      token.push_back(c);
    } else {
      errors =
          "Invalid char at pos " + std::to_string(position) + ": \"" + std::string(1, c) + "\"";
      return false;
    }
  }
  // The last token has no separator behind it, so it is closed here.
  if (!EndToken(token, tokenStart, numbers, errors)) return false;
  // Reached by an empty text or one of blanks and separators only, such as " ,;".
  if (numbers.empty()) {
    errors = "No valid value";
    return false;
  }
  accounts.assign(numbers.begin(), numbers.end());
  return true;
}

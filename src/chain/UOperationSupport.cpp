/*
 * Gives the operation types common texts, key encodings and account checks, mostly by forwarding
 * to the core helpers. The checks answer with a bool and put the reason in errors.
 * CheckSignerAndTarget takes the account and block counts from the frozen safe box but the
 * accounts themselves from the transaction, so it judges them in their state within that
 * transaction.
 */
#include "chain/UOperationSupport.h"

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

namespace opsupport {

std::string DecimalText(uint64_t value) {
  return std::to_string(value);
}

std::string AccountText(uint32_t account) {
  return TAccountComp::AccountNumberToText(account);
}

std::string MoneyText(uint64_t value) {
  return TAccountComp::FormatMoney(static_cast<int64_t>(value));
}

std::string RawKeyHexa(const TECDSA_Public& key) {
  return TCrypto::ToHexaString(TAccountComp::AccountKeyToRawString(key));
}

// Without lengths the border between x and y cannot be found again, so this form is for sign
// buffers, not for reading back.
void AppendKeyBytes(TRawBytes& buffer, const TECDSA_Public& key) {
  AppendUInt16(buffer, key.EC_OpenSSL_NID);
  buffer += key.x;
  buffer += key.y;
}

void WriteRawKeyString(TStream& stream, const TECDSA_Public& key) {
  TStreamOp::WriteString(stream, TAccountComp::AccountKeyToRawString(key));
}

bool ReadRawKeyString(TStream& stream, TECDSA_Public& key) {
  TRawBytes raw;
  // Only a negative result means failure, and key is then left untouched.
  if (TStreamOp::ReadString(stream, raw) < 0) return false;
  key = TAccountComp::RawStringToAccountKey(raw);
  return true;
}

std::string PayloadSizeText(size_t length) {
  return "Invalid Payload size:" + DecimalText(length) +
         " (Max: " + DecimalText(kMaxPayloadLength) + ")";
}

bool CheckCarriedPublicKey(const TECDSA_Public& carried, uint32_t signer,
                           const TECDSA_Public& signerKey, std::string& errors) {
  // Curve 0 means that no key was carried, so there is nothing to compare.
  if (carried.EC_OpenSSL_NID == 0 || TAccountComp::SameAccountKey(carried, signerKey)) return true;
  errors =
      FormatText("Invalid public key for account %d. Distinct from SafeBox public key! %s <> %s",
                 {DecimalText(signer), RawKeyHexa(carried), RawKeyHexa(signerKey)});
  return false;
}

bool CheckSignerAndTarget(const TDNSafeBoxTransaction& transaction,
                          const TSignerTargetRequest& request, TAccount& signer, TAccount& target,
                          std::string& errors) {
  const TDNSafeBox& safeBox = transaction.FreezedSafeBox();
  const uint32_t accountsCount = safeBox.AccountsCount();
  const uint32_t blocksCount = safeBox.BlocksCount();
  // Numbers start at 0, so with 500 accounts number 499 is the last one accepted.
  if (request.signer >= accountsCount) {
    errors = "Invalid account number";
    return false;
  }
  if (TAccountComp::IsNewAccountLocked(request.signer, blocksCount)) {
    errors = "account is blocked for protocol";
    return false;
  }
  // When signer and target are the same account, the checks above already cover it.
  if (request.target != request.signer) {
    if (request.target >= accountsCount) {
      errors = "Invalid account target number";
      return false;
    }
    if (TAccountComp::IsNewAccountLocked(request.target, blocksCount)) {
      errors = "Target account is blocked for protocol";
      return false;
    }
  }
  if (request.fee > MaxOperationFee) {
    errors = "Invalid fee: " + DecimalText(request.fee);
    return false;
  }
  // Read only after both numbers are known to be in range. An earlier refusal leaves the caller's
  // signer and target unchanged.
  signer = transaction.Account(request.signer);
  target = transaction.Account(request.target);
  // Adding in 64 bits avoids a wrap: after 4294967295 the sum is 4294967296, which no 32-bit
  // nOperation equals, instead of 0.
  if (uint64_t{signer.n_operation} + 1 != request.nOperation) {
    errors = "Invalid n_operation";
    return false;
  }
  // Only the fee has to be covered here; a balance equal to it passes.
  if (signer.balance < request.fee) {
    errors = "Insuficient founds";
    return false;
  }
  if (request.payloadLength > kMaxPayloadLength) {
    // At protocol 1 this text can remain although the function returns true, so callers must go by
    // the result, not by errors.
    errors = PayloadSizeText(request.payloadLength);
    // Protocol 1 tolerated long payloads; the later checks still run.
    if (safeBox.CurrentProtocol() >= 2) return false;
  }
  // Only the signer's lock is tested; the target's is left to the caller.
  if (TAccountComp::IsAccountLocked(signer.accountInfo, blocksCount)) {
    errors = "Account signer is currently locked";
    return false;
  }
  return true;
}

}  // namespace opsupport

// Pieces that the operation types share: the texts of their numbers, accounts, money and keys,
// the bare key bytes of sign buffers, the raw-key strings of their bodies, and the checks that
// several types make in the same words. Stateless functions: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"

class TDNSafeBoxTransaction;
class TStream;

namespace opsupport {

constexpr size_t kMaxPayloadLength = 255;

std::string DecimalText(uint64_t value);
// "n-c".
std::string AccountText(uint32_t account);
// Four decimals, as the wallet shows money.
std::string MoneyText(uint64_t value);
// Upper-case hexadecimal of the raw account key.
std::string RawKeyHexa(const TECDSA_Public& key);

// | curve id u16 | x bytes | y bytes |, no length prefixes.
void AppendKeyBytes(TRawBytes& buffer, const TECDSA_Public& key);

// A key as a string holding its raw form: | length u16 | raw key |. The empty key is the six
// zero bytes of its raw form.
void WriteRawKeyString(TStream& stream, const TECDSA_Public& key);
// False when the string is not there. An empty string, like a raw form that does not read,
// gives the empty key.
bool ReadRawKeyString(TStream& stream, TECDSA_Public& key);

// "Invalid Payload size:<n> (Max: 255)".
std::string PayloadSizeText(size_t length);

// The signer's key against the key an operation carries (curve 0: not given). False with
// "Invalid public key for account <n>. Distinct from SafeBox public key! <raw> <> <raw>".
bool CheckCarriedPublicKey(const TECDSA_Public& carried, uint32_t signer,
                           const TECDSA_Public& signerKey, std::string& errors);

// What a signer-and-target operation asks of its accounts and fee before its own checks.
struct TSignerTargetRequest {
  uint32_t signer = 0;
  uint32_t target = 0;
  uint32_t nOperation = 0;
  uint64_t fee = 0;
  size_t payloadLength = 0;
};

// The opening checks of the change-key and change-info operations, in order: account numbers,
// new-account locks, fee, n_operation, balance, payload size (refused from protocol 2 on, at
// protocol 1 only noted in errors) and the signer's sale lock. Gives both accounts as the
// transaction sees them.
bool CheckSignerAndTarget(const TDNSafeBoxTransaction& transaction,
                          const TSignerTargetRequest& request, TAccount& signer, TAccount& target,
                          std::string& errors);

}  // namespace opsupport

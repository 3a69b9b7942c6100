// The JSON-RPC methods of the wallet key store, the public-key forms and the payload encodings:
// "encodepubkey", "decodepubkey", "payloadencrypt", "payloaddecrypt", "addnewkey", "lock",
// "unlock" and "setwalletpassword". They run on request threads and reach the wallet only
// through the key store's own operations (each under the store's lock); the private keys they
// use are the store's shared read-only copies, which stay valid when another thread locks the
// wallet meanwhile. None of them writes a password or a payload to the log.
#pragma once

#include <cstdint>
#include <string>

#include "core/UBaseTypes.h"

class TRPCCall;
class TRPCContext;

// Binds the methods above to their standard names.
void RegisterWalletMethods(TRPCContext& context);

// The bytes of a hexadecimal parameter that may hold a secret (a payload, a password): empty for
// an absent member, an empty or odd-length text and a bad digit. A bad text is logged by its
// length only, never by its content.
TRawBytes SecretBytesParam(TRPCCall& call, const std::string& name);

// The curves whose keys "addnewkey" generates: secp256k1 (714), secp384r1 (715), secp521r1
// (716) and sect283k1 (729).
bool IsNewKeyCurve(uint16_t curveId);

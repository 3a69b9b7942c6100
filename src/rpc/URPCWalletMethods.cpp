/*
 * Serves the JSON-RPC calls that convert public keys, encrypt and decrypt payloads, and change the
 * wallet's keys, lock and password. Parameters are checked first, and a bad one ends the call
 * through Fail. Handlers that need private keys or change the wallet's contents ask for an
 * unlocked wallet before they use it, whereas locking and unlocking need only a wallet to exist.
 * Payloads pass through SecretBytesParam, which keeps their text out of the log.
 */
#include "rpc/URPCWalletMethods.h"

#include <memory>
#include <vector>

#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/ULog.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"
#include "rpc/URPCContext.h"
#include "rpc/URPCObjects.h"

namespace {

constexpr const char* kSender = "TRPCProcess";
constexpr const char* kWalletLockedText = "Wallet is password protected. Unlock first";

// Gives 0 to 15 for a digit in either case and -1 for any other character, which SecretBytesParam
// takes as the sign to reject the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void SetResult(TRPCCall& call, TDNJSONScalar value) {
  call.Reply().ValueByName("result").SetValue(std::move(value));
}

std::string RawKeyHexa(const TECDSA_Public& key) {
  return TCrypto::ToHexaString(TAccountComp::AccountKeyToRawString(key));
}

// A text parameter that is present (a member of exactly this name) and not empty.
bool HasText(TRPCCall& call, const std::string& name) {
  // The presence test must come first: it stops the evaluation for an absent parameter, and
  // reading that parameter could add it to the request.
  return call.HasParam(name) && !call.TextParam(name, std::string()).empty();
}

// The wallet of a method that needs one; without a wallet the call fails as on a locked one.
TWalletKeysExt* WalletOrFail(TRPCCall& call) {
  TWalletKeysExt* keys = call.WalletKeys();
  if (keys == nullptr) call.Fail(rpc_errors::kWalletPasswordProtected, kWalletLockedText);
  return keys;
}

bool EncodePubKey(TRPCCall& call) {
  TECDSA_Public key;
  // A missing "ec_nid" becomes 0 and is refused below. Only the low 16 bits are kept, so 66250
  // reads as 714.
  key.EC_OpenSSL_NID = static_cast<uint16_t>(call.IntegerParam("ec_nid", 0) & 0xFFFF);
  key.x = call.BytesParam("x");
  key.y = call.BytesParam("y");
  if (key.EC_OpenSSL_NID == 0 || key.x.empty() || key.y.empty()) {
    return call.Fail(rpc_errors::kInvalidPubKey,
                     "Need params \"ec_nid\",\"x\",\"y\" to encodepubkey");
  }
  std::string errors;
  // The members being present says nothing about the point they describe, so the key is validated
  // before it is encoded.
  if (!TAccountComp::IsValidAccountKey(key, errors)) {
    return call.Fail(rpc_errors::kInvalidPubKey, errors);
  }
  SetResult(call, RawKeyHexa(key));
  return true;
}

bool DecodePubKey(TRPCCall& call) {
  TECDSA_Public key;
  std::string errors;
  if (!call.ReadKeyParam("", key, errors)) return call.Fail(rpc_errors::kInvalidPubKey, errors);
  // Reading only parses the text into a key; this second test decides whether the key is a valid
  // one.
  if (!TAccountComp::IsValidAccountKey(key, errors)) {
    return call.Fail(rpc_errors::kInvalidPubKey, errors);
  }
  WritePublicKeyJSON(key, call.ResultAsObject());
  return true;
}

bool PayloadEncrypt(TRPCCall& call) {
  if (!HasText(call, "payload"))
    return call.Fail(rpc_errors::kInvalidData, "Need param \"payload\"");
  TECDSA_Public key;
  // The key is optional because only the "pubkey" method uses it. If one is given it must be
  // readable, even for the other methods.
  if (call.HasParam("enc_pubkey") || call.HasParam("b58_pubkey")) {
    std::string errors;
    if (!call.ReadKeyParam("", key, errors)) return call.Fail(rpc_errors::kInvalidPubKey, errors);
  }
  const TRawBytes password = call.TextParam("pwd", std::string());
  const std::string method = call.TextParam("payload_method", std::string());
  const TRawBytes payload = SecretBytesParam(call, "payload");
  TRawBytes encoded;
  if (payload.empty()) {
    // A payload text that is no hexadecimal encodes to nothing, whatever the method.
  } else if (method == "none") {
    encoded = payload;
  } else if (method == "pubkey") {
    encoded = EciesEncrypt(key, payload);
  } else if (method == "aes") {
    encoded = TAESComp::EncryptText(payload, password);
  } else {
    return call.Fail(rpc_errors::kInvalidOperation, "Invalid encode payload method: " + method);
  }
  SetResult(call, TCrypto::ToHexaString(encoded));
  return true;
}

// The members that every successful decoding shares.
void WriteDecoded(TDNJSONObject& target, const TRawBytes& payload, const TRawBytes& plain,
                  const char* method) {
  target.ValueByName("result").SetValue(true);
  target.ValueByName("enc_payload").SetValue(TCrypto::ToHexaString(payload));
  target.ValueByName("unenc_payload").SetValue(plain);
  target.ValueByName("unenc_hexpayload").SetValue(TCrypto::ToHexaString(plain));
  target.ValueByName("payload_method").SetValue(method);
}

// The texts of the "pwds" array; an absent or non-array member gives none.
std::vector<TRawBytes> PasswordsParam(TRPCCall& call) {
  std::vector<TRawBytes> passwords;
  // FindName returns null for an absent member, and the cast gives null for one that is not an
  // array.
  TDNJSONNameValue* member = call.Params().FindName("pwds");
  auto* array = member != nullptr ? dynamic_cast<TDNJSONArray*>(member->Value()) : nullptr;
  if (array == nullptr) return passwords;
  for (int i = 0; i < array->Count(); ++i) {
    // Items that are objects or arrays are skipped, so the result can be shorter than the array
    // sent.
    if (auto* value = dynamic_cast<TDNJSONVariantValue*>(&array->Items(i))) {
      passwords.push_back(value->AsString(std::string()));
    }
  }
  return passwords;
}

bool DecryptWithWalletKeys(const TWalletKeysExt& keys, const TRawBytes& payload,
                           TDNJSONObject& target) {
  // The copies share the store's private keys: a concurrent lock does not free them under us.
  for (const TWalletKey& key : keys.GetKeys()) {
    // An entry without a usable private key cannot decrypt and is passed over. The first key that
    // succeeds ends the search.
    if (!key.PrivateKey) continue;
    TRawBytes plain;
    if (EciesDecrypt(*key.PrivateKey, false, payload, plain)) {
      WriteDecoded(target, payload, plain, "key");
      target.ValueByName("enc_pubkey").SetValue(RawKeyHexa(key.AccountKey));
      return true;
    }
  }
  return false;
}

bool DecryptWithPasswords(const std::vector<TRawBytes>& passwords, const TRawBytes& payload,
                          TDNJSONObject& target) {
  for (const TRawBytes& password : passwords) {
    TRawBytes plain;
    if (TAESComp::DecryptText(payload, password, plain)) {
      WriteDecoded(target, payload, plain, "pwd");
      // Returns the password that worked, so a caller who sent several learns which one it was.
      // They are tried in the order sent.
      target.ValueByName("pwd").SetValue(password);
      return true;
    }
  }
  return false;
}

bool PayloadDecrypt(TRPCCall& call) {
  if (!HasText(call, "payload"))
    return call.Fail(rpc_errors::kInvalidData, "Need param \"payload\"");
  // Must precede the use of the wallet pointer below. It applies even if the caller means to rely
  // on "pwds" alone.
  if (!call.RequireUnlockedWallet()) return false;
  const std::vector<TRawBytes> passwords = PasswordsParam(call);
  const TRawBytes payload = SecretBytesParam(call, "payload");
  TDNJSONObject& result = call.ResultAsObject();
  if (!payload.empty()) {
    // Wallet keys are tried before passwords. If nothing fits, or the payload is not valid
    // hexadecimal, the call still succeeds, with an inner "result" of false.
    if (DecryptWithWalletKeys(*call.WalletKeys(), payload, result)) return true;
    if (DecryptWithPasswords(passwords, payload, result)) return true;
  }
  result.ValueByName("result").SetValue(false);
  result.ValueByName("enc_payload").SetValue(TCrypto::ToHexaString(payload));
  return true;
}

// Creates a random key on an accepted curve, stores it in the wallet and answers with the public
// part only.
bool AddNewKey(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  const auto curve =
      static_cast<uint16_t>(call.IntegerParam("ec_nid", TECPrivateKey::kDefaultCurve) & 0xFFFF);
  // Only the system's own curves: a key on any other could never sign an operation.
  if (!IsNewKeyCurve(curve)) throw ECryptoException("Error generating new Random Private Key");
  auto key = std::make_unique<TECPrivateKey>();
  key->GenerateRandomPrivateKey(curve);
  // Only an absent name is replaced by the local date and time; an empty name that was sent is
  // kept as it is.
  const std::string name = call.HasParam("name") ? call.TextParam("name", std::string())
                                                 : FormatDateTime(NowLocalDateTime());
  call.WalletKeys()->AddPrivateKey(name, *key);
  WritePublicKeyJSON(key->GetPublicKey(), call.ResultAsObject());
  return true;
}

bool LockWallet(TRPCCall& call) {
  TWalletKeysExt* keys = WalletOrFail(call);
  if (keys == nullptr) return false;
  SetResult(call, keys->Lock());
  return true;
}

// Hands back what UnlockWithPassword returns, so a false shows up as a result and not as an error.
// An empty password is passed on too, because only the parameter's presence is required.
bool UnlockWallet(TRPCCall& call) {
  if (!call.HasParam("pwd")) return call.Fail(rpc_errors::kInvalidData, "Need param \"pwd\"");
  TWalletKeysExt* keys = WalletOrFail(call);
  if (keys == nullptr) return false;
  SetResult(call, keys->UnlockWithPassword(call.TextParam("pwd", std::string())));
  return true;
}

bool SetWalletPassword(TRPCCall& call) {
  if (!call.RequireUnlockedWallet()) return false;
  if (!call.HasParam("pwd")) return call.Fail(rpc_errors::kInvalidData, "Need param \"pwd\"");
  // Locked by another thread since the test: the change is refused, never taken as an unlock.
  const bool unlocked =
      call.WalletKeys()->ChangePasswordIfUnlocked(call.TextParam("pwd", std::string()));
  if (!unlocked) return call.Fail(rpc_errors::kWalletPasswordProtected, kWalletLockedText);
  SetResult(call, unlocked);
  return true;
}

}  // namespace

// Decodes pairs of hexadecimal digits, so "4aF0" gives the two bytes 0x4A and 0xF0. Absent, empty,
// odd-length and invalid texts all give empty bytes, which the callers cannot tell apart.
TRawBytes SecretBytesParam(TRPCCall& call, const std::string& name) {
  if (!call.HasParam(name)) return TRawBytes();
  const std::string text = call.TextParam(name, std::string());
  if (text.size() % 2 != 0) return TRawBytes();
  TRawBytes bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      // Logs the parameter's name and length but not its text or the offending character, because
      // the value may be confidential.
      TLog::BroadcastLog(TLogType::lterror, kSender,
                         "Invalid hexadecimal in param \"" + name + "\" (length " +
                             std::to_string(text.size()) + ")");
      return TRawBytes();
    }
    // The first digit fills the upper four bits: "4a" gives 4 * 16 + 10 = 74.
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

// Any identifier other than these four is refused, including 0. AddNewKey's default curve has to
// be among them, or a call without "ec_nid" would fail.
bool IsNewKeyCurve(uint16_t curveId) {
  return curveId == 714 || curveId == 715 || curveId == 716 || curveId == 729;
}

void RegisterWalletMethods(TRPCContext& context) {
  context.RegisterMethod("encodepubkey", EncodePubKey);
  context.RegisterMethod("decodepubkey", DecodePubKey);
  context.RegisterMethod("payloadencrypt", PayloadEncrypt);
  context.RegisterMethod("payloaddecrypt", PayloadDecrypt);
  context.RegisterMethod("addnewkey", AddNewKey);
  context.RegisterMethod("lock", LockWallet);
  context.RegisterMethod("unlock", UnlockWallet);
  context.RegisterMethod("setwalletpassword", SetWalletPassword);
}

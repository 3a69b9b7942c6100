// Signature checks from peers: a key record, a message and r and s of any bytes. The secp256k1
// verification must answer (or raise) exactly as libcrypto's own verification does.
//
// Input: | x | y | message | r | s |, each field a u8 length n and n bytes; missing bytes are
// empty fields.
#include <string>
#include <vector>

#include "core/UCrypto.h"
#include "support/FuzzSupport.h"

namespace {

std::string Field(const std::string& input, size_t& at) {
  if (at >= input.size()) return std::string();
  const size_t length = static_cast<uint8_t>(input[at++]);
  const std::string field = input.substr(at, length);
  at += field.size();
  return field;
}

std::string Encoded(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) {
    out.push_back(static_cast<char>(field.size()));
    out += field;
  }
  return out;
}

template <typename F>
std::string OutcomeOf(F&& verify) {
  try {
    return verify() ? "true" : "false";
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + " " + e.Message();
  }
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TECPrivateKey key;
  key.LoadFromHexa(714, "5EED5EED5EED5EED5EED5EED5EED5EED");
  const TECDSA_Public pub = key.GetPublicKey();
  const TRawBytes digest = TCrypto::Sha256(TRawBytes("seed"));
  const TECDSA_SIG sig = TCrypto::ECDSASign(key, digest);
  const TRawBytes shortMessage("\x01\x02\x03", 3);
  const TECDSA_SIG shortSig = TCrypto::ECDSASign(key, shortMessage);
  return {
      Encoded({pub.x, pub.y, digest, sig.r, sig.s}),
      Encoded({pub.x, pub.y, digest + "long tail", sig.r, sig.s}),
      Encoded({pub.x, pub.y, shortMessage, shortSig.r, shortSig.s}),
      Encoded({std::string(1, '\0') + pub.x, pub.y, digest, std::string(2, '\0') + sig.r, sig.s}),
      Encoded({pub.x, pub.y, digest, sig.r, std::string()}),
      Encoded({std::string(32, '\xFF'), pub.y, digest, sig.r, sig.s}),
      std::string(),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string input = FuzzBytes(data, size);
  size_t at = 0;
  TECDSA_Public key;
  key.EC_OpenSSL_NID = 714;
  key.x = Field(input, at);
  key.y = Field(input, at);
  const TRawBytes message = Field(input, at);
  TECDSA_SIG signature;
  signature.r = Field(input, at);
  signature.s = Field(input, at);
  const std::string fast = OutcomeOf([&] { return TCrypto::ECDSAVerify(key, message, signature); });
  const std::string reference =
      OutcomeOf([&] { return TCrypto::ECDSAVerifyLibcrypto(key, message, signature); });
  FUZZ_CHECK(fast == reference);
  return 0;
}

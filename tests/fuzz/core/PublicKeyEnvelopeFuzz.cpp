// The public-key envelope of an operation's payload, from a peer: opening any bytes with a key
// gives false and an empty message unless they are an envelope for that key; a payload sealed
// for the key opens to itself.
#include <algorithm>

#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "support/FuzzSupport.h"

namespace {

const TECPrivateKey& Key() {
  static const TECPrivateKey* const key = [] {
    auto* made = new TECPrivateKey();
    made->LoadFromHexa(714, "2222222222222222222222222222222222222222222222222222222222222222");
    return made;
  }();
  return *key;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  FuzzInitialiseOnce();
  const TRawBytes envelope = EciesEncrypt(Key().GetPublicKey(), "payload");
  return {envelope, envelope.substr(0, 20), EciesEncrypt(Key().GetPublicKey(), "")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const TRawBytes input = FuzzBytes(data, size);
  TRawBytes message = "left over";
  if (!EciesDecrypt(Key(), false, input, message)) FUZZ_CHECK(message.empty());
  const TRawBytes payload = input.substr(0, std::min<size_t>(input.size(), 255));
  const TRawBytes sealed = EciesEncrypt(Key().GetPublicKey(), payload);
  TRawBytes opened;
  FUZZ_CHECK(EciesDecrypt(Key(), false, sealed, opened) && opened == payload);
  return 0;
}

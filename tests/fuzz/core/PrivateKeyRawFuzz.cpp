// The raw form of a private key (curve, length, number) from an exported or stored key: a key
// that imports exports to the raw form of its own number, which imports to the same key.
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  TECPrivateKey key;
  key.LoadFromHexa(714, "1111111111111111111111111111111111111111111111111111111111111111");
  const TRawBytes raw = key.ExportToRaw();
  return {raw, raw.substr(0, 5), std::string("\xCA\x02\x01\x00\x00", 5)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  std::unique_ptr<TECPrivateKey> key;
  try {
    key = TECPrivateKey::ImportFromRaw(FuzzBytes(data, size));
  } catch (const ECryptoException&) {
    return 0;  // a number that libcrypto refuses, as documented
  }
  if (!key) return 0;
  const TRawBytes exported = key->ExportToRaw();
  const std::unique_ptr<TECPrivateKey> again = TECPrivateKey::ImportFromRaw(exported);
  FUZZ_CHECK(again && again->ExportToRaw() == exported);
  FUZZ_CHECK(again->GetPublicKey() == key->GetPublicKey());
  return 0;
}

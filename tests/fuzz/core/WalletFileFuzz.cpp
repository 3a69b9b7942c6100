// A wallet key file (the user's own file or an imported one): a damaged file raises only the
// store's "Invalid ... stream" and leaves the store empty; a file that loads writes back to a
// file that loads to the same keys, and rewriting that changes nothing.
#include "core/SafeBoxFuzzStates.h"
#include "core/UAES.h"
#include "core/UWalletKeys.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  TWalletKeys store;
  store.AddPublicKey("public", FuzzKey(1));
  TECPrivateKey key;
  key.LoadFromHexa(714, "3333333333333333333333333333333333333333333333333333333333333333");
  store.AddPrivateKey("own", key);
  TMemoryStream file;
  store.SaveToStream(file);
  const TRawBytes bytes = file.Bytes();
  return {bytes, bytes.substr(0, 25), bytes.substr(0, 13) + bytes.substr(17)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TWalletKeys store;
  TMemoryStream file(FuzzBytes(data, size));
  try {
    store.LoadFromStream(file);
  } catch (const Exception& e) {
    FUZZ_CHECK(std::string(e.what()) == "Invalid TWalletKeys stream");
    FUZZ_CHECK(store.Count() == 0);
    return 0;
  }
  TMemoryStream saved;
  store.SaveToStream(saved);
  TWalletKeys reloaded;
  saved.SetPosition(0);
  reloaded.LoadFromStream(saved);
  FUZZ_CHECK(reloaded.Count() == store.Count());
  TMemoryStream again;
  reloaded.SaveToStream(again);
  FUZZ_CHECK(again.Bytes() == saved.Bytes());
  return 0;
}

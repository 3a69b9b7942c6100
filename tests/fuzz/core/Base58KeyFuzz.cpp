// A public key typed or pasted by a user in its Base58 text: a text that imports names a key
// whose exported text imports to the same key; a refused text gives the empty key and a reason.
#include "core/SafeBoxFuzzStates.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const std::string text = TAccountComp::ExportPublicKey(FuzzKey(3));
  return {text, text.substr(0, text.size() - 1), " " + text.substr(0, 10) + " " + text.substr(10),
          "1", "0OIl"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  for (const bool skipBlanks : {false, true}) {
    TECDSA_Public key = FuzzKey(9);
    std::string errors;
    const bool imported = skipBlanks ? TAccountComp::ImportAccountKey(text, key, errors)
                                     : TAccountComp::ImportPublicKey(text, key, errors);
    if (!imported) {
      FUZZ_CHECK(key == CT_TECDSA_Public_Nul && !errors.empty());
      continue;
    }
    TECDSA_Public again;
    FUZZ_CHECK(TAccountComp::ImportPublicKey(TAccountComp::ExportPublicKey(key), again, errors));
    FUZZ_CHECK(again == key);
  }
  return 0;
}

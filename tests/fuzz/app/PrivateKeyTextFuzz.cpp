// A private key typed for an import, and the raw private key form that a protected export holds:
// reading never crashes, a raw number is read on the curve its length names, and a key read from
// the raw form reads back from its own raw form.
#include "app/dialogs/UFRMWalletKeys.h"
#include "core/UAES.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "support/FuzzSupport.h"

namespace {

const char kPassword[] = "fuzz";
const std::string kNumber = "1111111111111111111111111111111111111111111111111111111111111111";

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TECPrivateKey key;
  key.LoadFromHexa(714, kNumber);
  const TRawBytes raw = key.ExportToRaw();
  const std::string exported = TCrypto::ToHexaString(TAESComp::EncryptText(raw, kPassword));
  return {"",   "  \t",   kNumber, " " + kNumber + "\n", "44" + kNumber,
          "zz", exported, raw,     std::string(96, '5'), "01" + std::string(128, 'F')};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  const TPrivateKeyText read = TPrivateKeyText::Read(text);
  using TKind = TPrivateKeyText::TKind;
  FUZZ_CHECK((read.kind == TKind::Empty) == read.hexa.empty());
  FUZZ_CHECK((read.kind == TKind::RawNumber) == (read.curve != 0));
  try {
    if (read.kind == TKind::RawNumber) {
      TECPrivateKey key;
      key.LoadFromHexa(read.curve, read.hexa);
      FUZZ_CHECK(key.GetPublicKey().EC_OpenSSL_NID == read.curve);
    } else if (read.kind == TKind::ProtectedExport) {
      TRawBytes raw;
      if (TAESComp::DecryptText(read.bytes, kPassword, raw)) TECPrivateKey::ImportFromRaw(raw);
    }
  } catch (const Exception&) {
    // A number that libcrypto refuses reaches the user as its error.
  }
  try {
    const auto key = TECPrivateKey::ImportFromRaw(text);
    if (key && key->HasKey()) {
      const auto again = TECPrivateKey::ImportFromRaw(key->ExportToRaw());
      FUZZ_CHECK(again && again->GetPublicKey() == key->GetPublicKey());
    }
  } catch (const Exception&) {
    // As above.
  }
  return 0;
}

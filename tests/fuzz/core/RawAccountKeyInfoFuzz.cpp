// Raw account keys and raw account infos from streams, files and peers: a raw info reads back
// (as the account state requires) exactly when decoding and encoding it give the same bytes,
// and only the documented fault raises. A raw key decodes to a key whose raw form starts the
// input when the input holds a whole key.
#include "core/SafeBoxFuzzStates.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  TAccountInfo normal;
  normal.state = TAccountState::as_Normal;
  normal.accountKey = FuzzKey(1);
  TAccountInfo forSale = normal;
  forSale.state = TAccountState::as_ForSale;
  forSale.new_publicKey = FuzzKey(2);
  forSale.price = 5;
  return {TAccountComp::AccountInfoToRawString(normal),
          TAccountComp::AccountInfoToRawString(forSale), std::string("\xCA\x02", 2),
          std::string("\xE8\x03", 2)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const TRawBytes raw = FuzzBytes(data, size);
  const bool readsBack =
      TAccountComp::RawAccountInfoReadsBack(std::span<const uint8_t>(data, size));
  bool roundTrip = false;
  try {
    const TAccountInfo info = TAccountComp::RawStringToAccountInfo(raw);
    if (info.state != TAccountState::as_Unknown) {
      roundTrip = TAccountComp::AccountInfoToRawString(info) == raw;
    }
    // A normal account's key is read in place; the stream reader must read the same key.
    if (info.state == TAccountState::as_Normal) {
      FUZZ_CHECK(info.accountKey == TAccountComp::RawStringToAccountKey(raw));
    }
  } catch (const Exception& e) {
    FUZZ_CHECK(std::string(e.what()) == "DEVELOP ERROR 20170214-2");
  }
  FUZZ_CHECK(readsBack == roundTrip);

  const TECDSA_Public key = TAccountComp::RawStringToAccountKey(raw);
  const TRawBytes keyRaw = TAccountComp::AccountKeyToRawString(key);
  if (!(key == CT_TECDSA_Public_Nul)) FUZZ_CHECK(raw.compare(0, keyRaw.size(), keyRaw) == 0);
  return 0;
}

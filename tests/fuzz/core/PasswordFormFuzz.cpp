// The password-encrypted form of the key file's private keys: decrypting any bytes under any
// password never fails but by giving false with an empty text; and any text encrypted under a
// password decrypts back to itself. The first byte splits the input into password and text.
#include "core/UAES.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {std::string(1, '\x02') + "pw" + TAESComp::EncryptText("secret", "pw"),
          std::string(1, '\x00') + TAESComp::EncryptText("", ""), std::string(1, '\x01') + "x"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size == 0) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  const TRawBytes password = FuzzBytes(data + 1, split);
  const TRawBytes rest = FuzzBytes(data + 1 + split, size - 1 - split);
  TRawBytes plain = "left over";
  if (!TAESComp::DecryptText(rest, password, plain)) FUZZ_CHECK(plain.empty());
  TRawBytes back;
  FUZZ_CHECK(TAESComp::DecryptText(TAESComp::EncryptText(rest, password), password, back));
  FUZZ_CHECK(back == rest);
  return 0;
}

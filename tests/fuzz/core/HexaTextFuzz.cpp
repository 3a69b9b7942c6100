// Hexadecimal text from a caller or a file: whatever it reads back must spell the text again.
#include <algorithm>
#include <cctype>

#include "core/UCrypto.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {"", "00", "0A1b", "ABC", "zz", TCrypto::ToHexaString(std::string("\x00\xff\x10", 3))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  const TRawBytes raw = TCrypto::HexaToRaw(text);
  if (!raw.empty()) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    FUZZ_CHECK(TCrypto::ToHexaString(raw) == upper);
  }
  return 0;
}

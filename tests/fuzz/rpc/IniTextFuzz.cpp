// The notices' settings file, as the user may have written it: any text gives a value that is a
// trimmed single line, and a value found once is found again after the text around it changes
// only by comment lines.
#include "rpc/UNewOperationsNotifier.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {"",
          "[Events]\nTransaction=http://127.0.0.1:8080/notify\n",
          "[events]\r\n  transaction = http://localhost/ \r\n",
          "[Other]\nTransaction=no\n[Events]\nTransaction=yes",
          "[Events\nTransaction=broken\n",
          ";[Events]\n#Transaction=x\n=\n[]\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  const std::string value = IniTextValue(text, "Events", "Transaction");
  FUZZ_CHECK(value.find('\n') == std::string::npos);
  if (!value.empty()) {
    FUZZ_CHECK(value.front() != ' ' && value.back() != ' ');
    FUZZ_CHECK(IniTextValue("; a comment\n" + text, "Events", "Transaction") == value);
  }
  IsLoopbackNoticeAddress(value);
  return 0;
}

// Account numbers and amounts of money typed by a user or sent by a JSON-RPC caller: a text that
// reads gives a value whose own text reads back to it.
#include "core/UAccountComp.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {"1234-56", "4294967295", "12,345.6789", "-1.5", "1e3", "0,5", " 7 ", "99999999999"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  uint32_t account = 0;
  if (TAccountComp::TextToAccountNumber(text, account)) {
    uint32_t again = 0;
    FUZZ_CHECK(
        TAccountComp::TextToAccountNumber(TAccountComp::AccountNumberToText(account), again));
    FUZZ_CHECK(again == account);
  }
  int64_t money = 1;
  if (TAccountComp::TextToMoney(text, money)) {
    int64_t again = 0;
    FUZZ_CHECK(TAccountComp::TextToMoney(TAccountComp::FormatMoney(money), again));
    FUZZ_CHECK(again == money);
  } else {
    FUZZ_CHECK(money == 0);
  }
  return 0;
}

// An account-list text from a JSON-RPC caller: it either fails with a reason and no numbers, or
// gives ascending numbers without duplicates, each of which prints back to a number it reads.
#include "core/UAccountComp.h"
#include "rpc/UOperationSigning.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {"", "5,3;3", " 12 ;  7 , 12", "1-22,0-10", "1-23", "3,x", "4,,  99-", "4294967295"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  std::vector<uint32_t> accounts;
  std::string errors;
  if (!ParseAccountListText(FuzzBytes(data, size), accounts, errors)) {
    FUZZ_CHECK(accounts.empty() && !errors.empty());
    return 0;
  }
  FUZZ_CHECK(!accounts.empty() && errors.empty());
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) FUZZ_CHECK(accounts[i - 1] < accounts[i]);
    uint32_t again = 0;
    FUZZ_CHECK(TAccountComp::TextToAccountNumber(TAccountComp::AccountNumberToText(accounts[i]),
                                                 again) &&
               again == accounts[i]);
  }
  return 0;
}

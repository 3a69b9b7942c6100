// The delisting body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationFormFuzz.h"
#include "chain/UOpListAccount.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpDelistAccountForSale delisting(5, 1, 6, 3, SeedKey(), "payload");
  const TOpListAccountForSale listing(5, 1, 6, 5000, 3, 7, TECDSA_Public{}, 900, SeedKey(), "");
  return SeedsOf({&delisting, &listing});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryFormStably<TOpDelistAccountForSale>(FuzzBytes(data, size), true);
  return 0;
}

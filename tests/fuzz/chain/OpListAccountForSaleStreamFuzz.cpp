// The listing body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationFormFuzz.h"
#include "chain/UOpListAccount.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpListAccountForSale publicSale(5, 1, 6, 5000, 3, 7, TECDSA_Public{}, 900, SeedKey(),
                                         "payload");
  const TOpListAccountForSale privateSale(5, 2, 5, 1, 0, 0, SeedKey().GetPublicKey(), 0, SeedKey(),
                                          "");
  const TOpDelistAccountForSale delisting(5, 1, 6, 3, SeedKey(), "");
  return SeedsOf({&publicSale, &privateSale, &delisting});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryFormStably<TOpListAccountForSale>(FuzzBytes(data, size), false);
  return 0;
}

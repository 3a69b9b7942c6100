// The purchase's body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationStreamFuzz.h"
#include "chain/UOpTransaction.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpBuyAccount purchase(5, 1, 22, 0, 5000, 6000, 3, SeedKey().GetPublicKey(), SeedKey(),
                               "for you");
  const TOpBuyAccount noKey(7, 2, 8, 9, 1, 1, 0, TECDSA_Public{}, SeedKey(), "");
  return SeedsOf({&purchase, &noKey});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryForm<TOpBuyAccount>(FuzzBytes(data, size));
  return 0;
}

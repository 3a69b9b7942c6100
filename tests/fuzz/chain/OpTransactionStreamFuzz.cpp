// The transfer's body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationStreamFuzz.h"
#include "chain/UOpTransaction.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpTransaction plain(5, 1, 6, SeedKey(), 12345, 10, "payload");
  const TOpTransaction empty(0, 0, 1, SeedKey(), 1, 0, "");
  return SeedsOf({&plain, &empty});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryForm<TOpTransaction>(FuzzBytes(data, size));
  return 0;
}

// The body of a key change signed by another account, in network and both storage forms.
#include "chain/OperationFormFuzz.h"
#include "chain/UOpChangeKey.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpChangeKeySigned foreign(5, 1, 6, SeedKey(), SeedKey().GetPublicKey(), 10, "payload");
  const TOpChangeKeySigned itself(7, 3, 7, SeedKey(), TECDSA_Public{}, 0, "");
  return SeedsOf({&foreign, &itself});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryFormStably<TOpChangeKeySigned>(FuzzBytes(data, size), false);
  return 0;
}

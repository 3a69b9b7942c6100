// The change-key body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationFormFuzz.h"
#include "chain/UOpChangeKey.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpChangeKey withPayload(5, 1, 5, SeedKey(), SeedKey().GetPublicKey(), 10, "payload");
  const TOpChangeKey emptyKey(0, 0, 0, SeedKey(), TECDSA_Public{}, 0, "");
  std::vector<std::string> seeds = SeedsOf({&withPayload, &emptyKey});
  // The empty key as a 0-length string.
  seeds.push_back(std::string("\5\0\0\0\1\0\0\0", 8) + std::string(8, '\0') + std::string(8, '\0') +
                  std::string("\1\0r\1\0s", 6));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryFormStably<TOpChangeKey>(FuzzBytes(data, size), false);
  return 0;
}

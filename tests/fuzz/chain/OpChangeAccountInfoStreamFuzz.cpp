// The change-info body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationFormFuzz.h"
#include "chain/UOpChangeAccountInfo.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  const TOpChangeAccountInfo everything(5, 1, 6, SeedKey(), true, SeedKey().GetPublicKey(), true,
                                        "name", true, 7, 3, "payload");
  const TOpChangeAccountInfo nothing(5, 1, 5, SeedKey(), false, {}, false, "", false, 0, 0, "");
  return SeedsOf({&everything, &nothing});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryFormStably<TOpChangeAccountInfo>(FuzzBytes(data, size), true);
  return 0;
}

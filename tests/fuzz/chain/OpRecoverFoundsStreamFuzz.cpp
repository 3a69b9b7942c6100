// The recovery body from a peer or a stored block, in network and both storage forms.
#include "chain/OperationFormFuzz.h"
#include "chain/UOpRecoverFounds.h"

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  TOpRecoverFounds recovery;
  TMemoryStream body(std::string("\x15\0\0\0\2\0\0\0\x39\x30\0\0\0\0\0\0", 16));
  recovery.LoadNetworkForm(body);
  return SeedsOf({&recovery});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  operationfuzz::ReadEveryFormStably<TOpRecoverFounds>(FuzzBytes(data, size), true);
  return 0;
}

// The stream form of a block header from a peer or a file: a header that reads writes back to
// exactly the bytes it was read from.
#include "core/SafeBoxFuzzStates.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  TDNSafeBox safeBox;
  FillFuzzState(safeBox, 2);
  TMemoryStream stream;
  TAccountComp::SaveOperationBlock(stream, safeBox.Block(1).blockchainInfo);
  return {stream.Bytes(), stream.Bytes().substr(0, 40), std::string(10, '\0')};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TOperationBlock block;
  block.nonce = 77;
  if (!TAccountComp::LoadOperationBlock(stream, block)) {
    FUZZ_CHECK(block == CT_OperationBlock_NUL);
    return 0;
  }
  TMemoryStream written;
  TAccountComp::SaveOperationBlock(written, block);
  FUZZ_CHECK(written.Bytes() == FuzzBytes(data, static_cast<size_t>(stream.Position())));
  return 0;
}

// The framing of NEW BLOCK with the header-only form standing in for the chain's block reader:
// the work is read only when eight bytes follow the block.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const std::string block =
      FuzzWritten([](TStream& s) { TNetBlockHeaderForm::Write(s, FuzzSampleHeader(9)); });
  const std::string whole =
      FuzzWritten([&](TStream& s) { TNetNewBlockPayload::Write(s, block, 0xABCDEF); });
  return {whole, whole.substr(0, whole.size() - 1), block.substr(0, 9)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  int64_t afterBlock = -1;
  auto reader = [&](TStream& s, std::string& errors) {
    TOperationBlock header;
    const bool ok = TNetBlockHeaderForm::Read(s, header, errors);
    afterBlock = s.Position();
    return ok;
  };
  uint64_t work = 1;
  bool hasWork = true;
  std::string errors;
  if (!TNetNewBlockPayload::Read(stream, reader, work, hasWork, errors)) {
    FUZZ_CHECK(!errors.empty() && !hasWork && work == 0);
    return 0;
  }
  FUZZ_CHECK(hasWork == (static_cast<int64_t>(size) - afterBlock >= 8));
  if (!hasWork) FUZZ_CHECK(work == 0);
  return 0;
}

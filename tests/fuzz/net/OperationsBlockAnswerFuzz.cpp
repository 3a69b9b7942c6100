// The sampled headers of a GET OPERATIONS BLOCK answer: a huge count costs nothing, and what is
// read is written back and read again unchanged.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const std::string two = FuzzWritten([](TStream& s) {
    TNetOperationsBlockAnswer::Write(s, {FuzzSampleHeader(0), FuzzSampleHeader(2)});
  });
  return {two, std::string("\xFF\xFF\xFF\xFF", 4) + two.substr(4), two.substr(0, 50), "\x00"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  std::vector<TOperationBlock> headers;
  std::string errors;
  if (!TNetOperationsBlockAnswer::Read(stream, headers, errors)) {
    FUZZ_CHECK(size < 4 && headers.empty());
    return 0;
  }
  TMemoryStream again(
      FuzzWritten([&](TStream& s) { TNetOperationsBlockAnswer::Write(s, headers); }));
  std::vector<TOperationBlock> reread;
  FUZZ_CHECK(TNetOperationsBlockAnswer::Read(again, reread, errors));
  FUZZ_CHECK(errors.empty());
  FUZZ_CHECK(reread == headers);
  return 0;
}

// The framing of a GET BLOCKS answer with the header-only form standing in for the chain's block
// reader: the reader is asked once per block in order and never after it refused one.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {FuzzWritten([](TStream& s) {
            uint32_t written = 0;
            uint32_t failed = 0;
            TNetGetBlocksAnswer::Write(
                s, 3, 5,
                [](uint32_t block, TStream& out) {
                  TNetBlockHeaderForm::Write(out, FuzzSampleHeader(block));
                  return true;
                },
                written, failed);
          }),
          std::string("\x00\x00\x00\x00", 4), "\x07"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  uint32_t count = 0;
  uint32_t expectedIndex = 1;
  bool refused = false;
  const bool read =
      TNetGetBlocksAnswer::Read(stream, count, [&](TStream& s, uint32_t index, uint32_t announced) {
        FUZZ_CHECK(!refused);
        FUZZ_CHECK(index == expectedIndex++ && announced == count);
        TOperationBlock header;
        std::string errors;
        refused = !TNetBlockHeaderForm::Read(s, header, errors);
        return !refused;
      });
  FUZZ_CHECK(read == (size >= 4));
  FUZZ_CHECK(expectedIndex - 1 <= count);
  return 0;
}

// The block range of GET BLOCKS and GET OPERATIONS BLOCK requests, and the sample of block
// numbers a responder takes from it: ascending, inside the range, at most eleven.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {FuzzWritten([](TStream& s) {
            TNetBlockRangePayload::Write(s, {0, 19});
          }),
          FuzzWritten([](TStream& s) {
            TNetBlockRangePayload::Write(s, {10, 5});
          }),
          FuzzWritten([](TStream& s) {
            TNetBlockRangePayload::Write(s, {0, 0xFFFFFFFF});
          }),
          "\x01\x02\x03"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TNetBlockRange range;
  if (!TNetBlockRangePayload::Read(stream, range)) {
    FUZZ_CHECK(size < 8 && stream.Position() == 0);
    return 0;
  }
  const std::vector<uint32_t> sample =
      TNetOperationsBlockAnswer::SampleBlockNumbers(range.firstBlock, range.lastBlock);
  FUZZ_CHECK(sample.size() <= 11);
  FUZZ_CHECK(sample.empty() == (range.lastBlock < range.firstBlock));
  for (size_t i = 0; i < sample.size(); ++i) {
    FUZZ_CHECK(sample[i] >= range.firstBlock && sample[i] <= range.lastBlock);
    if (i > 0) FUZZ_CHECK(sample[i] > sample[i - 1]);
  }
  if (!sample.empty()) FUZZ_CHECK(sample[0] == range.firstBlock);
  return 0;
}

// A GET SAFEBOX request: what is read is written back to the bytes it came from.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {FuzzWritten([](TStream& s) {
            TNetSafeBoxRequestPayload::Write(s, {12200, std::string(32, '\x5A'), 10000, 12199});
          }),
          FuzzWritten([](TStream& s) {
            TNetSafeBoxRequestPayload::Write(s, {100, "", 0, 99});
          }),
          "\x64\x00\x00\x00\x20"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string bytes = FuzzBytes(data, size);
  TMemoryStream stream(bytes);
  TNetSafeBoxRequest request;
  if (!TNetSafeBoxRequestPayload::Read(stream, request)) {
    // A refused read must leave the request equal to a default-built one, so no half-read field
    // reaches the caller.
    FUZZ_CHECK(request == TNetSafeBoxRequest{});
    return 0;
  }
  const std::string written =
      FuzzWritten([&](TStream& s) { TNetSafeBoxRequestPayload::Write(s, request); });
  // Only the front of the input is compared, because Read may succeed with bytes left over; if
  // more is written than came in, substr returns a shorter text and the check fails.
  FUZZ_CHECK(written == bytes.substr(0, written.size()));
  return 0;
}

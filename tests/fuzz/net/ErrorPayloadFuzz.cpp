// The error payload of a frame: a text read is written back to the bytes it came from.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {FuzzWritten([](TStream& s) {
            TNetErrorPayload::Write(s, TNetErrorPayload::BlacklistedText("127.0.0.2:4004"));
          }),
          FuzzWritten([](TStream& s) { TNetErrorPayload::Write(s, ""); }), "\x05"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string bytes = FuzzBytes(data, size);
  TMemoryStream stream(bytes);
  std::string text;
  if (!TNetErrorPayload::Read(stream, text)) return 0;
  const std::string written = FuzzWritten([&](TStream& s) { TNetErrorPayload::Write(s, text); });
  FUZZ_CHECK(written == bytes.substr(0, written.size()));
  return 0;
}

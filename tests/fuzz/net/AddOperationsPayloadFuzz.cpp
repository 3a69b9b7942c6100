// The framing of ADD OPERATIONS with a stand-in operation reader (type 1 bodies are one string,
// no other type exists): the reader is never asked past the first refusal, and every refusal
// names the operation it stopped at.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const std::string body = std::string("\x03\x00", 2) + "abc";
  return {FuzzWritten([&](TStream& s) {
            TNetAddOperationsPayload::Write(s, {{1, body}, {1, body}});
          }),
          FuzzWritten([&](TStream& s) {
            TNetAddOperationsPayload::Write(s, {{2, body}});
          }),
          std::string("\x00\x00\x00\x00", 4), "\x01\x00"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  uint32_t asked = 0;
  bool refused = false;
  auto reader = [&](uint8_t type, TStream& s) {
    FUZZ_CHECK(!refused);
    ++asked;
    std::string body;
    refused = type != 1 || TStreamOp::ReadString(s, body) < 0;
    return !refused;
  };
  uint32_t count = 0;
  std::string errors;
  const bool ok = TNetAddOperationsPayload::Read(stream, reader, count, errors);
  FUZZ_CHECK(ok == errors.empty());
  FUZZ_CHECK(asked <= count);
  if (ok) FUZZ_CHECK(asked == count);
  if (!ok && size >= 4) FUZZ_CHECK(errors.rfind("Invalid operation ", 0) == 0);
  return 0;
}

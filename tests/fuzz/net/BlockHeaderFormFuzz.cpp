// A header-only block form from a peer: what it reads is written back and read again unchanged.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const std::string form =
      FuzzWritten([](TStream& s) { TNetBlockHeaderForm::Write(s, FuzzSampleHeader(12)); });
  // Besides the whole form, the seeds hold one whose first five bytes give way to a single 0x01,
  // one short of its last three bytes, and a lone 0x02.
  return {form, std::string("\x01", 1) + form.substr(5), form.substr(0, form.size() - 3), "\x02"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TOperationBlock header;
  std::string errors;
  if (!TNetBlockHeaderForm::Read(stream, header, errors)) {
    FUZZ_CHECK(!errors.empty());
    // A refused read must leave no half-filled header behind, so the result has to equal a default
    // one.
    FUZZ_CHECK(header == TOperationBlock{});
    return 0;
  }
  // Parsed headers are compared, not bytes, so an input with unread bytes after the form still
  // passes.
  TMemoryStream again(FuzzWritten([&](TStream& s) { TNetBlockHeaderForm::Write(s, header); }));
  TOperationBlock reread;
  FUZZ_CHECK(TNetBlockHeaderForm::Read(again, reread, errors));
  FUZZ_CHECK(reread == header);
  return 0;
}

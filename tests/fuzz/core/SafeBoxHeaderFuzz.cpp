// The header of a snapshot stream from a peer or a file: a header that is accepted leaves the
// stream at its offsets table and describes a table and final hash inside the stream; a refused
// one leaves the stream where it was.
#include "core/SafeBoxFuzzStates.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const TRawBytes whole = FuzzSnapshot(2);
  return {whole, whole.substr(0, 30), whole.substr(0, whole.size() - 1), ""};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TDNSafeBoxHeader header{9, 9, 9, 9, "kept"};
  const bool read = TDNSafeBox::ReadStreamHeader(stream, header);
  if (size == 0) {
    FUZZ_CHECK(read && header == (TDNSafeBoxHeader{9, 9, 9, 9, "kept"}));
    return 0;
  }
  if (!read) {
    FUZZ_CHECK(stream.Position() == 0);
    return 0;
  }
  FUZZ_CHECK(header.protocol == 1 || header.protocol == 2);
  FUZZ_CHECK(header.startBlock <= header.endBlock && header.endBlock < header.blocksCount);
  const uint64_t table = 4 * (uint64_t{header.endBlock} - header.startBlock + 2);
  FUZZ_CHECK(stream.Position() == 24);
  FUZZ_CHECK(static_cast<uint64_t>(stream.Size()) >= 24 + table);
  // The same header through a stream that is not in memory.
  TFuzzPlainStream plain(FuzzBytes(data, size));
  TDNSafeBoxHeader again;
  FUZZ_CHECK(TDNSafeBox::ReadStreamHeader(plain, again) && again == header);
  return 0;
}

// A chunk from a peer: loaded, it gives exactly its declared bytes and their header; refused,
// it leaves the destination as it was.
#include "core/SafeBoxFuzzStates.h"
#include "core/UChunk.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const TRawBytes snapshot = FuzzSnapshot(3);
  TMemoryStream source(snapshot);
  TMemoryStream chunk;
  std::string errors;
  TDNChunk::SaveChunk(source, chunk, 1, 2, errors);
  return {chunk.Bytes(), chunk.Bytes().substr(0, 30)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream chunk(FuzzBytes(data, size));
  TMemoryStream out(std::string("kept"));
  out.SetPosition(4);
  TDNSafeBoxHeader header;
  std::string errors;
  if (!TDNChunk::LoadChunk(chunk, out, header, errors)) {
    FUZZ_CHECK(out.Bytes() == "kept" && header == TDNSafeBoxHeader{} && !errors.empty());
    return 0;
  }
  FUZZ_CHECK(size >= 24);
  uint32_t declared = 0;
  std::memcpy(&declared, data + 16, 4);  // little-endian machines only, as the build is
  FUZZ_CHECK(out.Size() == 4 + int64_t{declared} && out.Position() == out.Size());
  TMemoryStream inner(out.Bytes().substr(4));
  TDNSafeBoxHeader again;
  FUZZ_CHECK(TDNSafeBox::ReadStreamHeader(inner, again) && again == header);
  return 0;
}

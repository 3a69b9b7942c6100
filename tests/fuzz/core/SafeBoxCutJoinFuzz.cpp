// Cutting a range out of a snapshot stream and joining two ranges, as a node serving or fetching
// an account state does with a peer's streams. The first byte picks where to cut; a cut that
// succeeds has a valid header naming its range; the two halves of a stream, joined, equal the
// cut of their whole range. A gap between two ranges is the only fault that raises.
#include "core/SafeBoxFuzzStates.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {std::string(1, '\x01') + FuzzSnapshot(3), std::string(1, '\x00') + FuzzSnapshot(2)};
}

namespace {

bool Cut(const TRawBytes& source, uint32_t from, uint32_t to, TRawBytes& cut) {
  TMemoryStream in(source);
  TMemoryStream out;
  std::string errors;
  const bool copied = TDNSafeBox::CopySafeBoxStream(in, out, from, to, errors);
  FUZZ_CHECK(in.Position() == 0);
  FUZZ_CHECK(copied == errors.empty());
  cut = out.Bytes();
  return copied;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size < 1) return 0;
  const uint32_t split = data[0];
  const TRawBytes source = FuzzBytes(data + 1, size - 1);
  TMemoryStream probe(source);
  TDNSafeBoxHeader header;
  if (source.empty() || !TDNSafeBox::ReadStreamHeader(probe, header)) {
    TRawBytes cut;
    FUZZ_CHECK(!Cut(source, 0, 0, cut));
    return 0;
  }
  const uint32_t first = header.startBlock;
  const uint32_t last = header.endBlock;
  const uint32_t middle = first + static_cast<uint32_t>(split % (uint64_t{last} - first + 1));
  TRawBytes whole;
  if (!Cut(source, first, last, whole)) return 0;
  TMemoryStream wholeStream(whole);
  TDNSafeBoxHeader cutHeader;
  FUZZ_CHECK(TDNSafeBox::ReadStreamHeader(wholeStream, cutHeader));
  FUZZ_CHECK(cutHeader.startBlock == first && cutHeader.endBlock == last);
  FUZZ_CHECK(cutHeader.safeBoxHash == header.safeBoxHash);
  TRawBytes left;
  TRawBytes right;
  if (!Cut(source, first, middle, left)) return 0;
  if (middle == last || !Cut(source, middle + 1, last, right)) return 0;
  TMemoryStream a(left);
  TMemoryStream b(right);
  TMemoryStream joined;
  std::string errors;
  try {
    FUZZ_CHECK(TDNSafeBox::ConcatSafeBoxStreams(b, a, joined, errors));
  } catch (const Exception& e) {
    FUZZ_CHECK(std::string(e.what()) == "ERROR DEV 20170518-1");
    return 0;
  }
  // Joined in either order the records come in block order.
  TMemoryStream c(left);
  TMemoryStream d(right);
  TMemoryStream joinedInOrder;
  FUZZ_CHECK(TDNSafeBox::ConcatSafeBoxStreams(c, d, joinedInOrder, errors));
  FUZZ_CHECK(joinedInOrder.Bytes() == whole);
  FUZZ_CHECK(joined.Bytes() == whole);
  return 0;
}

// A GET SAFEBOX answer: a chunk is only taken when it holds exactly the blocks, count and hash
// that were asked for.
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

namespace {

const std::string kHash(32, '\x3C');
// Snapshot writes the same block count and hash, so its chunk 100 to 199 is the answer this
// request wants.
const TNetSafeBoxRequest kAsked{200, kHash, 100, 199};

std::string Snapshot() {
  TMemoryStream stream;
  TDNSafeBox::WriteStreamHeader(stream, 2, 0, 199, 200);
  // The table holds 201 four-byte entries, 200 block starts and one end, so block 0 starts at 804,
  // block 1 at 828, and the last entry is 804 + 200 * 24 = 5604.
  uint32_t offset = 4 * 201;
  for (uint32_t b = 0; b < 200; ++b) {
    stream.WriteUInt32(offset);
    offset += 24;
  }
  stream.WriteUInt32(offset);
  for (uint32_t b = 0; b < 200; ++b)
    stream.WriteRaw(std::string(24, static_cast<char>('a' + b % 26)));
  TStreamOp::WriteString(stream, kHash);
  return stream.Bytes();
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  std::vector<std::string> seeds;
  // The first range is the one kAsked names; the second gives a well-formed chunk of blocks that
  // were not asked for.
  for (const auto& [first, last] : {std::pair<uint32_t, uint32_t>{100, 199}, {0, 99}}) {
    TMemoryStream snapshot(Snapshot());
    TMemoryStream answer;
    std::string errors;
    if (TNetSafeBoxAnswer::Write(answer, snapshot, first, last, errors))
      seeds.push_back(answer.Bytes());
  }
  seeds.push_back(seeds.front().substr(0, 30));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TMemoryStream snapshot;
  TDNSafeBoxHeader header;
  std::string errors;
  // A refusal has to come with a reason; the header is compared with the request only after a
  // successful read.
  if (!TNetSafeBoxAnswer::Read(stream, kAsked, snapshot, header, errors)) {
    FUZZ_CHECK(!errors.empty());
    return 0;
  }
  FUZZ_CHECK(header.startBlock == kAsked.firstBlock && header.endBlock == kAsked.lastBlock);
  FUZZ_CHECK(header.blocksCount == kAsked.blocksCount && header.safeBoxHash == kHash);
  return 0;
}

// A HELLO from a peer: every prefix and mutation is read without harm, at most ten addresses are
// kept, and a whole HELLO reads back the same after being written again.
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

namespace {

TNetHelloData SeedHello(size_t addresses) {
  TNetHelloData hello;
  hello.listeningPort = 4004;
  hello.nodeKey = FuzzSampleHeader(0).account_key;
  hello.time = 1700000000;
  hello.lastBlockHeader = FuzzSampleHeader(40);
  for (size_t i = 0; i < addresses; ++i) {
    hello.addresses.push_back({"127.0.0." + std::to_string(i + 1), 4004, 1700000000});
  }
  hello.versionText = TNetHelloPayload::ClientVersionText();
  hello.work = 123456789;
  return hello;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  const std::string whole =
      FuzzWritten([](TStream& s) { TNetHelloPayload::Write(s, SeedHello(3)); });
  return {whole, FuzzWritten([](TStream& s) { TNetHelloPayload::Write(s, SeedHello(0)); }),
          whole.substr(0, whole.size() - 8), whole.substr(0, 40), whole.substr(0, 2)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TNetHelloData hello;
  std::string errors;
  const TNetHelloRead result = TNetHelloPayload::Read(stream, hello, errors);
  FUZZ_CHECK(hello.addresses.size() <= TNetHelloPayload::kHelloAddressesKept);
  FUZZ_CHECK(hello.addressesRead <= hello.addressCount);
  // The error text and hrBadHeader must come together: any other result, even for a HELLO cut
  // short later on, has to leave the text empty.
  FUZZ_CHECK((result == TNetHelloRead::hrBadHeader) == !errors.empty());
  // Only a HELLO that was kept in full can survive the round trip. If more addresses were
  // announced than are kept, the surplus is not in the structure, so writing it again could not
  // reproduce the count; a missing version text or work would likewise leave nothing read to write
  // back.
  const bool whole = result == TNetHelloRead::hrComplete && hello.hasAddressList &&
                     hello.addressesRead == hello.addressCount &&
                     hello.addressCount <= TNetHelloPayload::kHelloAddressesKept &&
                     hello.hasVersionText && hello.hasWork;
  if (!whole) return 0;
  TMemoryStream again(FuzzWritten([&](TStream& s) { TNetHelloPayload::Write(s, hello); }));
  TNetHelloData reread;
  // The error text can be reused here, since the check above proved it empty for a complete read.
  FUZZ_CHECK(TNetHelloPayload::Read(again, reread, errors) == TNetHelloRead::hrComplete);
  FUZZ_CHECK(reread == hello);
  return 0;
}

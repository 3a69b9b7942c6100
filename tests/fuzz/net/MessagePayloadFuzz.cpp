// An encrypted node message: only an envelope made for this node's key decrypts, and nothing
// else gives a message.
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "net/NetFuzzCommon.h"
#include "net/UNetPayloads.h"
#include "support/FuzzSupport.h"

namespace {

const TECPrivateKey& NodeKey() {
  // Built on first use and kept for the whole process, so the seeds are encrypted for the same key
  // that later inputs are read with.
  static TECPrivateKey* key = [] {
    auto* made = new TECPrivateKey();
    made->LoadFromHexa(714, "1F2E3D4C5B6A79880123456789ABCDEF0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    return made;
  }();
  return *key;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  // Making the seeds already needs the key and encryption, so initialisation cannot wait for the
  // first input.
  FuzzInitialiseOnce();
  return {
      FuzzWritten([](TStream& s) {
        TNetMessagePayload::Write(s, NodeKey().GetPublicKey(), "a message for the node");
      }),
      FuzzWritten([](TStream& s) { TNetMessagePayload::Write(s, NodeKey().GetPublicKey(), ""); }),
      std::string("\x04\x00"
                  "abcd",
                  6)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TMemoryStream stream(FuzzBytes(data, size));
  TRawBytes message;
  std::string errors;
  const bool ok = TNetMessagePayload::Read(stream, NodeKey(), message, errors);
  FUZZ_CHECK(ok == errors.empty());
  // Only the refusal is tied to an empty message; an accepted one may be empty as well, as the
  // second seed's text is.
  if (!ok) FUZZ_CHECK(message.empty());
  return 0;
}

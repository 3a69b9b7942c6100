// A snapshot stream from a checkpoint file or a peer, loaded fast and with the full checks: the
// three ways of reading it (a memory stream, a stream read through a window, a memory stream of
// another kind) give the same result and text; a loaded state saves to a stream that loads to
// the same state; the full checks never accept what the fast load refuses.
#include "core/SafeBoxFuzzStates.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const TRawBytes three = FuzzSnapshot(3);
  return {three, FuzzSnapshot(1), three.substr(0, three.size() - 3)};
}

namespace {

struct TLoadResult {
  bool loaded = false;
  std::string errors;
  TRawBytes safeBoxHash;
  uint32_t blocks = 0;
  int64_t position = 0;

  bool operator==(const TLoadResult&) const = default;
};

TLoadResult LoadWith(TStream& stream, bool checkAll, TDNSafeBox& safeBox) {
  TLoadResult result;
  TBlockAccount last;
  result.loaded = safeBox.LoadFromStream(stream, checkAll, last, result.errors);
  result.safeBoxHash = safeBox.SafeBoxHash();
  result.blocks = safeBox.BlocksCount();
  result.position = stream.Position();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const TRawBytes bytes = FuzzBytes(data, size);
  TDNSafeBox safeBox;
  TMemoryStream memory(bytes);
  const TLoadResult fast = LoadWith(memory, false, safeBox);
  {
    TDNSafeBox other;
    TFuzzPlainStream plain(bytes);
    TLoadResult windowed = LoadWith(plain, false, other);
    FUZZ_CHECK(windowed == fast);
    TFuzzDerivedMemoryStream derived(bytes);
    FUZZ_CHECK(LoadWith(derived, false, other) == fast);
  }
  if (!fast.loaded) {
    FUZZ_CHECK(!fast.errors.empty() && fast.blocks == 0);
  } else {
    // Every account of a loaded state reads back, and the state saves and loads again.
    for (uint32_t b = 0; b < safeBox.BlocksCount(); ++b) safeBox.Block(b);
    TMemoryStream saved;
    safeBox.SaveToStream(saved, 0, safeBox.BlocksCount() - 1);
    TDNSafeBox reloaded;
    saved.SetPosition(0);
    const TLoadResult again = LoadWith(saved, false, reloaded);
    FUZZ_CHECK(again.loaded && again.safeBoxHash == fast.safeBoxHash &&
               again.blocks == fast.blocks);
    for (uint32_t b = 0; b < safeBox.BlocksCount(); ++b) {
      FUZZ_CHECK(reloaded.Block(b) == safeBox.Block(b));
    }
    FUZZ_CHECK(reloaded.TotalBalance() == safeBox.TotalBalance());
  }
  TDNSafeBox checked;
  memory.SetPosition(0);
  const TLoadResult full = LoadWith(memory, true, checked);
  FUZZ_CHECK(!full.loaded || fast.loaded);
  return 0;
}

// The parameter file as found on disk: whatever it holds, reading never crashes, and what the store
// then writes reads back to the same store (the same bytes written again).
#include "app/UAppParams.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "support/FuzzSupport.h"

namespace {

std::string Saved(const TAppParams& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  return stream.Bytes();
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TAppParams params;
  params.GetParam("FirstTime").SetAsBoolean(false);
  params.GetParam("InternetServerPort").SetAsInteger(4004);
  params.GetParam("Unsigned").SetAsCardinal(4000000000u);
  params.GetParam("DefaultFee").SetAsInt64(-1);
  params.GetParam("MinerName").SetAsString("New Node");
  params.GetParam("PeerCache");
  const std::string whole = Saved(params);
  TAppParams empty;
  std::string wrongMagic = whole;
  wrongMagic[2] = 'X';
  return {"", Saved(empty), whole, whole.substr(0, whole.size() - 3), wrongMagic};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TAppParams params;
  TMemoryStream file(FuzzBytes(data, size));
  try {
    params.LoadFromStream(file);
  } catch (const Exception&) {
    // "Invalid file type": the store is empty and saves as such.
  }
  const std::string saved = Saved(params);
  TAppParams reread;
  TMemoryStream again(saved);
  FUZZ_CHECK(reread.LoadFromStream(again));
  FUZZ_CHECK(reread.Count() == params.Count());
  FUZZ_CHECK(Saved(reread) == saved);
  for (int i = 0; i < params.Count(); ++i) {
    TAppParam& param = params.ParamByIndex(i);
    param.GetAsString("");
    param.GetAsInteger(0);
    param.GetAsInt64(0);
    param.GetAsBoolean(false);
  }
  return 0;
}

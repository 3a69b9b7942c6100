// JSON text taken through ParseText, which turns every raw character outside ASCII into "?":
// it must answer exactly as ParseBytes does on that ASCII text, and write pure ASCII.
#include <string>
#include <vector>

#include "core/UExceptions.h"
#include "rpc/UJSONFunctions.h"
#include "support/FuzzSupport.h"

namespace {

// The outcome of one parse as text: the written tree, "nothing" or the raised message.
template <typename Parse>
std::string Outcome(Parse&& parse) {
  try {
    std::unique_ptr<TDNJSONData> parsed = parse();
    return parsed == nullptr ? std::string("nothing") : "tree " + parsed->ToCompactJSON();
  } catch (const Exception& e) {
    return std::string("raised ") + e.what();
  }
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TDNJSONObject notice;
  notice.ValueByName("id").SetValue(nullptr);
  notice.ValueByName("method").SetValue("miner-notify");
  TDNJSONObject& job = notice.ArrayByName("params").ObjectAt(0);
  job.ValueByName("block").SetValue(uint32_t{1234});
  job.ValueByName("part1").SetValue("00AA");
  job.ValueByName("target_pow").SetValue(0.5);
  return {notice.ToCompactJSON(), "[\"caf\xC3\xA9\"]", "[\"caf\\u00E9\"]",
          "{\"\xC3\xA9\":1}",     "[\"\xE9\xFF\"]",    "{\"a\":\"\xF0\x9F\x98\x80\"}"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  const std::string viaText = Outcome([&] { return TDNJSONData::ParseText(text); });
  if (viaText.rfind("tree ", 0) == 0) {
    for (unsigned char c : viaText) FUZZ_CHECK(c >= 32 && c < 127);
  }
  // On a text that is ASCII already, both entry points answer alike.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 128;
  if (ascii) FUZZ_CHECK(viaText == Outcome([&] { return TDNJSONData::ParseBytes(text); }));
  return 0;
}

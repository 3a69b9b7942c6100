// JSON text from a peer, a miner or a JSON-RPC caller, parsed as UTF-8: whatever parses writes
// pure ASCII that parses again, the second writing is a fixed point (the first may differ only
// where a written number lies above the signed 64-bit range and comes back as an unsigned one,
// which is written quoted), and no getter fails on any member.
#include <string>
#include <vector>

#include "core/UExceptions.h"
#include "rpc/UJSONFunctions.h"
#include "support/FuzzSupport.h"

namespace {

// Every typed getter on every member of an object (the getters may replace members, so the names
// are taken first and the calls run on a copy).
void ReadEveryMember(const TDNJSONObject& object) {
  std::vector<std::string> names;
  for (int i = 0; i < object.Count(); ++i) names.push_back(object.Member(i).Name());
  for (const std::string& name : names) {
    TDNJSONObject copy;
    copy.Assign(object);
    copy.AsString(name, "");
    copy.AsInteger(name, 0);
    copy.AsInt64(name, 0);
    copy.AsCardinal(name, 0);
    copy.AsDouble(name, 0);
    copy.AsBoolean(name, false);
    copy.AsMoney(name, 0);
    copy.AsDateTime(name, 0);
    FUZZ_CHECK(copy.FindName(name) != nullptr);
  }
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TDNJSONObject request;
  request.ValueByName("id").SetValue(2);
  request.ValueByName("method").SetValue("miner-submit");
  TDNJSONObject& submit = request.ArrayByName("params").ObjectAt(0);
  submit.ValueByName("payload").SetValue("4142");
  submit.ValueByName("timestamp").SetValue(int64_t{1766750000});
  submit.ValueByName("nonce").SetValue(uint32_t{4000000000u});
  submit.ValueByName("fee").SetValue(1.2345);
  TDNJSONObject reply;
  reply.ValueByName("result").SetValue(nullptr);
  reply.ValueByName("error").SetValue("caf\xC3\xA9 \xF0\x9F\x98\x80 a/b");
  reply.ValueByName("id").SetValue(UINT64_MAX);
  TDNJSONArray list;
  list.ValueAt(2).SetValue(-0.25);
  list.ArrayAt(3).ValueAt(0).SetValue(true);
  const std::string requestText = request.ToCompactJSON();
  return {requestText,
          reply.ToCompactJSON(),
          list.ToCompactJSON(),
          "{\"a\":1,\"a\":[2]}",
          "{\"a b\":1}",
          "{\"m\":1e308,\"n\":-9223372036854775809,\"o\":18446744073709551616}",
          "{]",
          requestText.substr(0, requestText.size() / 2),
          "[\"\\uD83D\\uDE00\",\"\\uD800\"]"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  std::unique_ptr<TDNJSONData> parsed;
  try {
    parsed = TDNJSONData::ParseBytes(FuzzBytes(data, size));
  } catch (const Exception&) {
    return 0;  // a member name outside the name rule
  }
  if (parsed == nullptr) return 0;
  const std::string text = parsed->ToCompactJSON();
  for (unsigned char c : text) FUZZ_CHECK(c >= 32 && c < 127);
  std::unique_ptr<TDNJSONData> again = TDNJSONData::ParseBytes(text);
  FUZZ_CHECK(again != nullptr);
  const std::string second = again->ToCompactJSON();
  std::unique_ptr<TDNJSONData> third = TDNJSONData::ParseBytes(second);
  FUZZ_CHECK(third != nullptr && third->ToCompactJSON() == second);
  if (const auto* object = dynamic_cast<const TDNJSONObject*>(parsed.get()))
    ReadEveryMember(*object);
  return 0;
}

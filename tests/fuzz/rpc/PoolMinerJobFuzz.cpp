// A pool's message as the miner reads it: the job reader must take any JSON object without
// changing it, read hexadecimal fields back to the texts it was given, and reconcile the two
// targets into work that a second reconciliation leaves as it is.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/UCrypto.h"
#include "core/UTavrokProtocol.h"
#include "rpc/UJSONFunctions.h"
#include "rpc/UPoolMinerClient.h"
#include "support/FuzzSupport.h"

namespace {

std::string Upper(std::string text) {
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // a plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Prints the bytes back as hex and compares them with the member's own text, upper-cased first
// because senders may use either case: "0a0b" read as 0A 0B must print as "0A0B". Empty bytes pass
// unchecked, since a field may be absent or not readable as hex; bytes that are not empty must
// come from a plain value member of that name.
void CheckHexField(const TDNJSONObject& job, const char* name, const TRawBytes& read) {
  if (read.empty()) return;
  const TDNJSONNameValue* member = job.FindName(name);
  FUZZ_CHECK(member != nullptr);
  const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value());
  FUZZ_CHECK(value != nullptr);
  FUZZ_CHECK(TCrypto::ToHexaString(read) == Upper(value->AsString("")));
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TDNJSONObject job;
  job.ValueByName("block").SetValue(12);
  job.ValueByName("version").SetValue(2);
  job.ValueByName("part1").SetValue("0A0B");
  job.ValueByName("payload_start").SetValue("6869");
  job.ValueByName("part3").SetValue("C0DE");
  job.ValueByName("target").SetValue(0x19000000u);
  // The full target is derived from the same compact value as "target", so this seed starts with
  // two targets that agree.
  job.ValueByName("target_pow")
      .SetValue(TCrypto::ToHexaString(TTavrokProtocol::TargetFromCompact(0x19000000)));
  job.ValueByName("timestamp").SetValue(1700000000u);
  const std::string jobText = job.ToCompactJSON();
  // The first byte says whether the message answers the miner's "miner-notify".
  return {
      std::string("\x00", 1) + R"({"id":null,"method":"miner-notify","params":[)" + jobText + "]}",
      "\x01"
      R"({"result":)" +
          jobText + R"(,"error":null,"id":2})",
      std::string("\x00", 1) + R"({"id":9,"method":"miner-notify","params":{"target":1}})",
      std::string("\x00", 1) +
          R"({"method":"miner-notify","params":[{"target":3892314111,"part1":"0G"}]})",
      std::string("\x00", 1) + R"({"method":"miner-notify","params":[]})"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size == 0) return 0;
  // Only the lowest bit of the first byte counts: odd means the message answers "miner-notify",
  // even means it answers nothing.
  const std::string answered = (data[0] & 1) != 0 ? "miner-notify" : "";
  std::unique_ptr<TDNJSONData> parsed;
  try {
    parsed = TDNJSONData::ParseBytes(FuzzBytes(data + 1, size - 1));
  } catch (const Exception&) {
    return 0;  // a member name the model refuses
  }
  // The cast gives null both for a failed parse and for JSON that is not an object, so one test
  // covers the two.
  const auto* message = dynamic_cast<const TDNJSONObject*>(parsed.get());
  if (message == nullptr) return 0;
  // The text is taken before the read so that the comparison after it shows any member the reader
  // added or replaced.
  const std::string before = message->ToCompactJSON();
  TPoolMinerJobMessage read;
  TPoolMinerJobReader::Read(*message, answered, read);
  FUZZ_CHECK(message->ToCompactJSON() == before);
  FUZZ_CHECK(read.isAnswer == !answered.empty());
  if (!read.hasJob) return 0;
  CheckHexField(read.jobObject, "part1", read.job.part1);
  CheckHexField(read.jobObject, "payload_start", read.job.payload_start);
  CheckHexField(read.jobObject, "part3", read.job.part3);
  CheckHexField(read.jobObject, "target_pow", read.job.target_pow);

  // Reconciling changes its argument, so it runs on a copy; work it calls unusable carries no
  // promise and ends the run.
  TMinerValuesForWork work = read.job;
  if (TPoolMinerJobReader::ReconcileTargets(work) == TMinerTargetCheck::tcUnusable) return 0;
  FUZZ_CHECK(work.target_pow.size() == 32);
  TMinerValuesForWork again = work;
  TPoolMinerJobReader::ReconcileTargets(again);
  // Whatever the first pass settled must be a fixed point, or the work would depend on how often
  // it was reconciled.
  FUZZ_CHECK(again == work);
  return 0;
}

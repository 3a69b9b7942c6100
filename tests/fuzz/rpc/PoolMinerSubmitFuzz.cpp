// A miner's lines as the pool-mining server reads them: cut by the line reader, parsed, and each
// "miner-submit" item read into its payload, timestamp and nonce. The numbers must be the low 32
// bits of what was sent, the payload the bytes of its hex text, and the proof-of-work message of
// any item exactly as long as its parts.
#include <string>
#include <vector>

#include "core/UCrypto.h"
#include "rpc/UJSONFunctions.h"
#include "rpc/UPoolMining.h"
#include "rpc/UPoolMiningServer.h"
#include "support/FuzzSupport.h"

namespace {

int64_t SentNumber(TDNJSONObject& item, const std::string& name) {
  const TDNJSONNameValue* member = item.FindName(name);
  if (member == nullptr) return 0;
  const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value());
  int64_t number = 0;
  return value != nullptr && value->Value().ToInt64(number) ? number : 0;
}

void CheckItem(TDNJSONObject& item) {
  const TPoolMiningServer::TSubmission submission = TPoolMiningServer::ParseSubmission(item);
  FUZZ_CHECK(submission.timestamp == static_cast<uint32_t>(SentNumber(item, "timestamp")));
  FUZZ_CHECK(submission.nonce == static_cast<uint32_t>(SentNumber(item, "nonce")));
  FUZZ_CHECK(submission.payload == TCrypto::HexaToRaw(submission.payloadHex));
  const TRawBytes message = TPoolMiningServer::WorkMessage("part1", submission.payload, "part3",
                                                           submission.timestamp, submission.nonce);
  FUZZ_CHECK(message.size() == 10 + submission.payload.size() + 8);
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TDNJSONObject request;
  request.ValueByName("id").SetValue(7);
  request.ValueByName("method").SetValue("miner-submit");
  TDNJSONObject& item = request.ArrayByName("params").ObjectAt(0);
  item.ValueByName("payload").SetValue(TCrypto::ToHexaString("abc/miner"));
  item.ValueByName("timestamp").SetValue(int64_t{1700000000});
  item.ValueByName("nonce").SetValue(int32_t{-5});
  const std::string line = request.ToCompactJSON();
  return {line + "\r\n", line + "\n{\"method\":\"miner-submit\",\"params\":{\"payload\":\"zz\"}}\n",
          "{\"id\":1,\"method\":\"miner-submit\",\"params\":[{\"payload\":\"616\",\"timestamp\":"
          "-1,\"nonce\":99999999999}]}\n",
          "{\"id\":2,\"method\":\"miner-submit\",\"params\":[[1],{\"nonce\":\"x\"}]}\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  TJSONRPCMessageBuffer buffer;
  buffer.Append(FuzzBytes(data, size));
  std::string line;
  while (buffer.CutNextMessage(line) == TJSONRPCMessageBuffer::TCutResult::crMessage) {
    std::unique_ptr<TDNJSONData> parsed = TDNJSONData::ParseText(line);
    auto* message = dynamic_cast<TDNJSONObject*>(parsed.get());
    if (message == nullptr) continue;
    CheckItem(*message);
    const TDNJSONNameValue* params = message->FindName("params");
    auto* array = params ? dynamic_cast<const TDNJSONArray*>(params->Value()) : nullptr;
    if (array == nullptr) continue;
    for (int i = 0; i < array->Count(); ++i) {
      auto* item = dynamic_cast<TDNJSONObject*>(&message->ArrayByName("params").Items(i));
      if (item != nullptr) CheckItem(*item);
    }
  }
  return 0;
}

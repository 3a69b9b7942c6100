// Bytes from a miner or a pool, arriving in pieces: the line reader must cut exactly the messages
// that a plain split at bytes below 32 gives and keep the unfinished one, however the bytes are
// split into reads, and each message must go through the parser and the log form unharmed.
#include <string>
#include <vector>

#include "core/UExceptions.h"
#include "rpc/UJSONFunctions.h"
#include "rpc/UPoolMining.h"
#include "support/FuzzSupport.h"

namespace {

// The messages of a byte string by a plain split, and the unfinished message at its end.
std::vector<std::string> SplitMessages(const std::string& bytes, std::string& unfinished) {
  std::vector<std::string> messages;
  unfinished.clear();
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 32) {
      unfinished += c;
    } else if (!unfinished.empty()) {
      messages.push_back(unfinished);
      unfinished.clear();
    }
  }
  return messages;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TDNJSONObject reply;
  reply.ValueByName("id").SetValue(5);
  reply.ObjectByName("result");
  reply.ValueByName("error").SetValue(nullptr);
  const std::string line = reply.ToCompactJSON();
  // The first byte of a seed chooses where the reads are split.
  return {std::string("\x03") + "\r\n" + line + "\r\n" + std::string(1, '\0'),
          std::string("\x01") + line + "\r\n" + line + "\n[1,2]\r\nnot json\r\n",
          std::string("\x07") + line.substr(0, 9), std::string("\x00", 1) + "\r\n\r\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 16;
  const std::string bytes = FuzzBytes(data + 1, size - 1);

  TJSONRPCMessageBuffer buffer;
  std::vector<std::string> messages;
  std::string message;
  for (size_t at = 0; at < bytes.size(); at += step) {
    buffer.Append(bytes.substr(at, step));
    TJSONRPCMessageBuffer::TCutResult cut;
    while ((cut = buffer.CutNextMessage(message)) == TJSONRPCMessageBuffer::TCutResult::crMessage) {
      messages.push_back(message);
    }
    FUZZ_CHECK(cut == TJSONRPCMessageBuffer::TCutResult::crNone);  // inputs stay below the cap
  }
  std::string unfinished;
  FUZZ_CHECK(messages == SplitMessages(bytes, unfinished));
  // What stays is the unfinished message, after separators that came since the last cut.
  const std::string kept = buffer.Contents();
  size_t first = 0;
  while (first < kept.size() && static_cast<unsigned char>(kept[first]) < 32) ++first;
  FUZZ_CHECK(kept.substr(first) == unfinished);

  for (const std::string& text : messages) {
    const std::string printable = TJSONRPCTcpIpClient::BufferToPrintable(text);
    FUZZ_CHECK(printable.size() >= text.size());
    try {
      std::unique_ptr<TDNJSONData> parsed = TDNJSONData::ParseBytes(text);
      if (auto* object = dynamic_cast<TDNJSONObject*>(parsed.get())) {
        TDNJSONObject copy;
        copy.Assign(*object);
        FUZZ_CHECK(copy.ToCompactJSON() == object->ToCompactJSON());
      }
    } catch (const Exception&) {
      // a member name outside the name rule: the line is skipped
    }
  }
  return 0;
}

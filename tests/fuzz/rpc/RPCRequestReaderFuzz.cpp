// Bytes from a JSON-RPC caller, arriving in pieces: the request reader (request line, headers,
// body) and the envelope must give either no reply or exactly one well-formed reply, whose
// announced length is the length of its JSON text and whose JSON text is an object.
#include <algorithm>
#include <string>
#include <vector>

#include "rpc/UJSONFunctions.h"
#include "rpc/URPCContext.h"
#include "rpc/URPCHTTP.h"
#include "support/FuzzSupport.h"

namespace {

// The caller's bytes in reads of a fixed size; nothing more once they are used up.
class TMemoryConnection : public TRPCConnection {
 public:
  TMemoryConnection(std::string bytes, size_t step) : bytes_(std::move(bytes)), step_(step) {}
  int64_t Receive(char* buffer, int64_t count, uint32_t) override {
    const size_t take = std::min({step_, bytes_.size() - at_, static_cast<size_t>(count)});
    std::copy_n(bytes_.data() + at_, take, buffer);
    at_ += take;
    return static_cast<int64_t>(take);
  }
  bool Send(const std::string& bytes) override {
    sent_ += bytes;
    ++sends_;
    return true;
  }
  std::string RemoteIP() const override { return "127.0.0.1"; }
  uint16_t RemotePort() const override { return 40000; }
  const std::string& Sent() const { return sent_; }
  int Sends() const { return sends_; }

 private:
  std::string bytes_;
  size_t step_;
  size_t at_ = 0;
  std::string sent_;
  int sends_ = 0;
};

TRPCContext& Context() {
  static TRPCContext* context = [] {
    auto* made = new TRPCContext();
    made->RegisterMethod("echo", [](TRPCCall& call) {
      call.ResultAsObject().Assign(call.Params());
      return true;
    });
    made->SetAllowedOrigin("http://allowed.example");
    return made;
  }();
  return *context;
}

std::string Request(const std::string& body, const std::string& headers = "") {
  return "POST / HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  TDNJSONObject call;
  call.ValueByName("method").SetValue("echo");
  call.ObjectByName("params").ValueByName("a").SetValue(1);
  call.ValueByName("id").SetValue(7);
  const std::string body = call.ToCompactJSON();
  // The first byte of a seed chooses the size of the reads.
  return {"\x05" + Request(body),
          "\x40" + Request(body, "Origin: http://allowed.example\r\nX-A: b\r\n"),
          "\x01" + Request(body, "Origin: http://other.example\r\n"),
          "\x10" + std::string("POST / HTTP/1.0\r\n\r\n"),
          "\x02" + std::string("POST /\r\nGET /\r\n\r\n"),
          "\x03" + std::string("POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n"),
          "\x7F" + Request("[1,2]"),
          "\x20" + Request("{\"a$\":1}"),
          "\x09" + std::string("POST / HTTP/1.1\r\ncontent-length: 100\r\n\r\n") + body};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size == 0) return 0;
  TMemoryConnection connection(FuzzBytes(data + 1, size - 1), 1 + data[0] % 128);
  TRPCExchange exchange(Context(), connection);
  exchange.SetClock([] { return static_cast<std::time_t>(0); });
  const bool replied = exchange.Run();
  FUZZ_CHECK(connection.Sends() == (replied ? 1 : 0));
  if (!replied) return 0;
  const std::string& sent = connection.Sent();
  const size_t statusEnd = sent.find("\r\n");
  FUZZ_CHECK(statusEnd != std::string::npos);
  FUZZ_CHECK(sent.compare(statusEnd - 4, 4, " 200") == 0);
  std::string json = sent.substr(statusEnd + 2);
  if (statusEnd > 4) {  // a protocol text: headers, an empty line, then the JSON text
    const size_t headersEnd = sent.find("\r\n\r\n");
    FUZZ_CHECK(headersEnd != std::string::npos);
    json = sent.substr(headersEnd + 4);
    const std::string lengthHeader = "\r\nContent-length: " + std::to_string(json.size()) + "\r\n";
    FUZZ_CHECK(sent.find(lengthHeader) < headersEnd + 2);
  }
  const std::unique_ptr<TDNJSONData> reply = TDNJSONData::ParseBytes(json);
  FUZZ_CHECK(reply != nullptr && dynamic_cast<TDNJSONObject*>(reply.get()) != nullptr);
  return 0;
}

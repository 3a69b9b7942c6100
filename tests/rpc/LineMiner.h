// Helpers of the pool-mining server's tests: a miner written from the line protocol over a raw
// loopback socket, the job as a miner reads it, and a solver on every processor.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/UCrypto.h"
#include "core/UNonceSearch.h"
#include "net/UBlockSocket.h"
#include "rpc/UJSONFunctions.h"

namespace pooltest {

inline const TECPrivateKey& MinerKey(const char* hexa) {
  static TECPrivateKey a, b;
  TECPrivateKey& key = std::string(hexa) == "0A" ? a : b;
  if (!key.HasKey()) key.LoadFromHexa(TECPrivateKey::kDefaultCurve, hexa);
  return key;
}

inline std::string Hex(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A miner written from the line protocol: one raw loopback socket, lines out, lines in.
class TLineMiner {
 public:
  explicit TLineMiner(uint16_t port) {
    EXPECT_TRUE(socket_.CreateSocket());
    EXPECT_TRUE(socket_.Connect("127.0.0.1", port)) << socket_.LastErrorDesc();
  }
  void Send(const std::string& line) {
    const std::string bytes = line + "\n";
    socket_.SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // The next line as received (without the LF), or "(none)" after waitMs.
  std::string NextRawLine(uint32_t waitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const size_t lf = received_.find('\n');
      if (lf != std::string::npos) {
        std::string line = received_.substr(0, lf);
        received_.erase(0, lf + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > end) return "(none)";
      if (!socket_.CanRead(20)) continue;
      char chunk[4096];
      const int64_t read = socket_.RecvBuffer(chunk, sizeof chunk);
      if (read <= 0) return "(none)";
      received_.append(chunk, static_cast<size_t>(read));
    }
  }
  // The next message as an object (leading zero bytes and CR dropped).
  std::unique_ptr<TDNJSONObject> NextMessage(uint32_t waitMs = 10000) {
    std::string line = NextRawLine(waitMs);
    while (!line.empty() && (line.front() == '\0')) line.erase(0, 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::unique_ptr<TDNJSONData> data = TDNJSONData::ParseText(line);
    auto* object = dynamic_cast<TDNJSONObject*>(data.get());
    if (object == nullptr) return nullptr;
    data.release();
    return std::unique_ptr<TDNJSONObject>(object);
  }
  // The params object of the next notification (skipping nothing: it must be one).
  std::unique_ptr<TDNJSONObject> NextJob() {
    auto message = NextMessage();
    if (!message || message->AsString("method", "") != "miner-notify") return nullptr;
    auto job = std::make_unique<TDNJSONObject>();
    job->Assign(message->ArrayByName("params").ObjectAt(0));
    return job;
  }

 private:
  TTCPBlockSocket socket_;
  std::string received_;
};

inline std::string SubmitLine(int id, const std::string& payloadHex, uint32_t timestamp,
                              int64_t nonce) {
  return "{\"id\":" + std::to_string(id) +
         ",\"method\":\"miner-submit\",\"params\":[{\"payload\":\"" + payloadHex +
         "\",\"timestamp\":" + std::to_string(timestamp) + ",\"nonce\":" + std::to_string(nonce) +
         "}]}";
}

struct TJob {
  TRawBytes part1, payloadStart, part3, targetPow;
  uint32_t block = 0, timestamp = 0;
};

inline TJob ReadJob(TDNJSONObject& object) {
  TJob job;
  job.block = object.AsCardinal("block", 0);
  job.part1 = TCrypto::HexaToRaw(object.AsString("part1", ""));
  job.payloadStart = TCrypto::HexaToRaw(object.AsString("payload_start", ""));
  job.part3 = TCrypto::HexaToRaw(object.AsString("part3", ""));
  job.targetPow = TCrypto::HexaToRaw(object.AsString("target_pow", ""));
  job.timestamp = object.AsCardinal("timestamp", 0);
  return job;
}

// The proof of work as a miner computes it, from the job's texts alone.
inline TRawBytes PowOf(const TJob& job, const TRawBytes& payload, uint32_t timestamp,
                       uint32_t nonce) {
  TRawBytes message = job.part1 + payload + job.part3;
  for (uint32_t v : {timestamp, nonce})
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return TCrypto::DoubleSha256(message);
}

// A nonce meeting the job's target, searched on every processor.
inline uint32_t Solve(const TJob& job, const TRawBytes& payload, uint32_t timestamp) {
  TNonceSearch search(job.part1, payload, job.part3, timestamp, job.targetPow);
  TNonceSearchResult result;
  std::string error;
  EXPECT_TRUE(search.Run(result, error)) << error;
  return result.nonce;
}

inline uint32_t FailingNonce(const TJob& job, const TRawBytes& payload, uint32_t timestamp) {
  for (uint32_t nonce = 0;; ++nonce)
    if (PowOf(job, payload, timestamp, nonce) > job.targetPow) return nonce;
}

}  // namespace pooltest

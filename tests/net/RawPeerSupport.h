// A peer that speaks the wire format built by hand (net/RawFrameSupport.h) over a
// real loopback socket, for the tests of links and of chain synchronisation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/LoopbackSupport.h"
#include "net/NetTestSupport.h"
#include "net/RawFrameSupport.h"
#include "net/UBlockSocket.h"

namespace rawpeer {

using rawframe::kAutosend;
using rawframe::kRequest;
using rawframe::kResponse;
using rawframe::RawFrame;
using rawframe::TRawFrame;
using rawframe::U16At;

// | port u16 | key string | time u32 | header form | count u32 | addresses | version | work u64 |
inline std::string HelloBytes(const TECDSA_Public& key, uint32_t time,
                              const TOperationBlock& header, const std::string& version,
                              uint64_t work, uint16_t port = 0) {
  return U16(port) + Str(RawKeyBytes(key)) + U32(time) + HeaderFormBytes(header) + U32(0) +
         Str(version) + U64(work);
}

// A peer that reads and writes raw frames on one socket.
class TRawPeer {
 public:
  explicit TRawPeer(std::unique_ptr<TTCPBlockSocket> socket) : socket_(std::move(socket)) {}
  static std::unique_ptr<TRawPeer> ConnectTo(uint16_t port) {
    auto socket = std::make_unique<TTCPBlockSocket>();
    EXPECT_TRUE(socket->CreateSocket());
    EXPECT_TRUE(socket->Connect("127.0.0.1", port)) << socket->LastErrorDesc();
    return std::make_unique<TRawPeer>(std::move(socket));
  }
  void Send(const std::string& bytes) {
    EXPECT_EQ(socket_->SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
  }
  // The next frame within 10 s.
  bool Read(TRawFrame& frame) { return rawframe::ReadRawFrame(*socket_, frame); }
  // Reads frames until one of the operation comes.
  bool ReadOperation(uint16_t operation, TRawFrame& frame) {
    while (Read(frame)) {
      if (frame.operation == operation) return true;
    }
    return false;
  }
  // True once the other side has closed (nothing more but the end of the connection).
  bool SeesClose() { return rawframe::SeesClose(*socket_); }
  uint16_t LocalPort() const { return socket_->GetLocalSinPort(); }

 private:
  std::unique_ptr<TTCPBlockSocket> socket_;
};

}  // namespace rawpeer

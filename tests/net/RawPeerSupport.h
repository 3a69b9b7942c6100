// A peer that speaks the wire format built here by hand (22-byte little-endian header: magic,
// kind, operation, error code, request id, protocol version and available, data length) over a
// real loopback socket, for the tests of links and of chain synchronisation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/LoopbackSupport.h"
#include "net/NetTestSupport.h"
#include "net/UBlockSocket.h"

namespace rawpeer {

constexpr uint16_t kRequest = 1;
constexpr uint16_t kResponse = 2;
constexpr uint16_t kAutosend = 3;

inline std::string RawFrame(uint16_t kind, uint16_t operation, uint16_t errorCode,
                            uint32_t requestId, const std::string& data, uint16_t version = 6,
                            uint16_t available = 6) {
  return U32(0x0A043580) + U16(kind) + U16(operation) + U16(errorCode) + U32(requestId) +
         U16(version) + U16(available) + U32(static_cast<uint32_t>(data.size())) + data;
}

struct TRawFrame {
  uint16_t kind = 0;
  uint16_t operation = 0;
  uint16_t errorCode = 0;
  uint32_t requestId = 0;
  std::string data;
};

inline uint16_t U16At(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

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
  bool Read(TRawFrame& frame) {
    const std::string head = ReadExactly(*socket_, 22);
    if (head.size() != 22 || U32At(head, 0) != 0x0A043580) return false;
    frame.kind = U16At(head, 4);
    frame.operation = U16At(head, 6);
    frame.errorCode = U16At(head, 8);
    frame.requestId = U32At(head, 10);
    frame.data = ReadExactly(*socket_, U32At(head, 18));
    return frame.data.size() == U32At(head, 18);
  }
  // Reads frames until one of the operation comes.
  bool ReadOperation(uint16_t operation, TRawFrame& frame) {
    while (Read(frame)) {
      if (frame.operation == operation) return true;
    }
    return false;
  }
  // True once the other side has closed (nothing more but the end of the connection).
  bool SeesClose() {
    char byte;
    while (socket_->CanRead(10000)) {
      if (socket_->RecvBuffer(&byte, 1) <= 0) return true;
    }
    return false;
  }
  uint16_t LocalPort() const { return socket_->GetLocalSinPort(); }

 private:
  std::unique_ptr<TTCPBlockSocket> socket_;
};

}  // namespace rawpeer

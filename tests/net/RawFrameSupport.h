// The peer-to-peer wire frame built and read by hand for the tests (22-byte little-endian
// header: magic 0x0A043580, kind, operation, error code, request id, protocol version and
// available, data length; then the data), shared by the raw peers of the in-process tests and
// the raw frame client of the multi-process harness. Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/LoopbackSupport.h"
#include "net/NetTestSupport.h"
#include "net/UBlockSocket.h"

namespace rawframe {

inline constexpr uint16_t kRequest = 1;
inline constexpr uint16_t kResponse = 2;
inline constexpr uint16_t kAutosend = 3;
inline constexpr uint32_t kFrameMagic = 0x0A043580;
inline constexpr size_t kHeaderSize = 22;

inline uint16_t U16At(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

struct TRawFrame {
  uint16_t kind = 0;
  uint16_t operation = 0;
  uint16_t errorCode = 0;
  uint32_t requestId = 0;
  std::string data;
};

inline std::string RawFrame(uint16_t kind, uint16_t operation, uint16_t errorCode,
                            uint32_t requestId, const std::string& data, uint16_t version = 6,
                            uint16_t available = 6) {
  return U32(kFrameMagic) + U16(kind) + U16(operation) + U16(errorCode) + U32(requestId) +
         U16(version) + U16(available) + U32(static_cast<uint32_t>(data.size())) + data;
}

// The next frame on the socket within 10 s; false when none came whole.
inline bool ReadRawFrame(TTCPBlockSocket& socket, TRawFrame& frame) {
  const std::string head = ReadExactly(socket, kHeaderSize);
  if (head.size() != kHeaderSize || U32At(head, 0) != kFrameMagic) return false;
  frame.kind = U16At(head, 4);
  frame.operation = U16At(head, 6);
  frame.errorCode = U16At(head, 8);
  frame.requestId = U32At(head, 10);
  frame.data = ReadExactly(socket, U32At(head, 18));
  return frame.data.size() == U32At(head, 18);
}

// True once the other side has closed (nothing more but the end of the connection, within
// 10 s of quiet).
inline bool SeesClose(TTCPBlockSocket& socket) {
  char byte;
  while (socket.CanRead(10000)) {
    if (socket.RecvBuffer(&byte, 1) <= 0) return true;
  }
  return false;
}

}  // namespace rawframe

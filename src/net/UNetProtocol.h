// The frame layer of the peer-to-peer protocol: the 22-byte frame header, the transfer kinds, the
// operation codes with their names and the error codes, and the codec that builds a frame and cuts
// one out of a receive buffer. Stateless class functions over the streams they are given: any
// thread, each call touching only its own arguments.
#pragma once

#include <cstdint>
#include <string>

#include "core/UBaseTypes.h"

class TStream;

// The kind of a frame. A request expects a response with the same operation and request id; an
// autosend frame is unsolicited.
enum class TNetTransferType : uint8_t { ntp_unknown = 0, ntp_request, ntp_response, ntp_autosend };

// The two protocol numbers that every frame carries.
struct TNetProtocolVersion {
  uint16_t protocol_version = 0;
  uint16_t protocol_available = 0;

  bool operator==(const TNetProtocolVersion&) const = default;
};

// A decoded frame header.
struct TNetHeaderData {
  TNetTransferType header_type = TNetTransferType::ntp_unknown;
  TNetProtocolVersion protocol;
  uint16_t operation = 0;
  uint32_t request_id = 0;
  uint32_t buffer_data_length = 0;
  bool is_error = false;
  // 16 bits on the wire.
  int32_t error_code = 0;
  // Read from the data part when is_error is set.
  std::string error_text;

  bool operator==(const TNetHeaderData&) const = default;
};

inline constexpr uint32_t CT_MagicNetIdentification = 0x0A043580;
inline constexpr uint16_t CT_MagicRequest = 1;
inline constexpr uint16_t CT_MagicResponse = 2;
inline constexpr uint16_t CT_MagicAutoSend = 3;

inline constexpr uint16_t CT_NetOp_Hello = 1;
inline constexpr uint16_t CT_NetOp_Error = 2;
inline constexpr uint16_t CT_NetOp_Message = 3;
inline constexpr uint16_t CT_NetOp_GetOperationsBlock = 5;
inline constexpr uint16_t CT_NetOp_GetBlocks = 16;
inline constexpr uint16_t CT_NetOp_NewBlock = 17;
inline constexpr uint16_t CT_NetOp_AddOperations = 32;
inline constexpr uint16_t CT_NetOp_GetSafeBox = 33;

// The connecting peer's IP is blacklisted (operation ERROR, autosend, request id 0).
inline constexpr uint16_t CT_NetError_IPBlackListed = 2;
// A requested block could not be loaded or sampled (response to GET BLOCKS and GET OPERATIONS
// BLOCK).
inline constexpr uint16_t CT_NetError_BlockNotFound = 17;
// No stored snapshot for the requested block count (response to GET SAFEBOX).
inline constexpr uint16_t CT_NetError_SafeboxNotFound = 32;

inline constexpr int64_t kNetFrameHeaderSize = 22;
// The largest data part accepted from a peer. A legitimate peak (a safebox chunk of 10000
// blocks, a GET BLOCKS answer of a few MiB) is far below it; a header announcing more is not
// buffered but refused as invalid data.
inline constexpr uint32_t kNetMaxFrameDataLength = 64u * 1024 * 1024;

// What one attempt to cut a frame out of a receive buffer found.
enum class TNetFrameParse : uint8_t {
  fpFrame,           // a whole frame, taken out of the buffer
  fpShortHeader,     // fewer than 22 bytes so far; they may still become a frame
  fpIncompleteData,  // a valid header whose data part has not fully arrived
  fpInvalid,         // not a frame: wrong magic, unknown transfer type or data length over the cap
};

class TNetFrameCodec {
 public:
  TNetFrameCodec() = delete;

  // Frame header, all little-endian, followed by the data part:
  //   | offset | width | field                                               |
  //   |      0 |     4 | magic 0x0A043580 (bytes 80 35 04 0A)                |
  //   |      4 |     2 | transfer type: 1 request, 2 response, 3 autosend    |
  //   |      6 |     2 | operation code                                      |
  //   |      8 |     2 | error code, 0 = no error                            |
  //   |     10 |     4 | request id                                          |
  //   |     14 |     2 | protocol version of the sender (6)                  |
  //   |     16 |     2 | protocol available of the sender (6)                |
  //   |     18 |     4 | data length n                                       |
  //   |     22 |     n | data part                                           |
  // A request always goes out with error code 0 and an autosend frame with request id 0; a
  // response carries what it is given. Any other transfer type raises Exception
  // "Invalid encoding".
  static TRawBytes BuildFrame(TNetTransferType type, uint16_t operation, uint16_t errorCode,
                              uint32_t requestId, const TRawBytes& data);
  // The same with the whole of data (from its first byte, its position kept), or no data.
  static TRawBytes BuildFrame(TNetTransferType type, uint16_t operation, uint16_t errorCode,
                              uint32_t requestId, TStream* data);

  // Parses one frame at buffer's position. On fpFrame the position has moved past the frame and
  // data holds the data part, rewound; a frame with a non-zero error code also reads its error
  // text from the data part and logs it at level Error. On every other result nothing is
  // consumed (the position is put back) and header holds what was decoded before the refusal
  // (all of it for fpIncompleteData and for a length over the cap); data is left as it was,
  // except on fpIncompleteData, where it is emptied.
  static TNetFrameParse ParseFrame(TStream& buffer, TNetHeaderData& header, TStream& data);

  // "HELLO", "ERROR", ..., or "UNKNOWN OPERATION " and the code as 4 upper-case hex digits.
  static std::string OperationToText(uint16_t operation);
  // "Unknown", "Request", "Response", "Autosend".
  static std::string TransferTypeText(TNetTransferType type);
  // "Request Operation:GET BLOCKS ReqId:7 BufferSize:8", or with an error
  // "Response Operation:GET BLOCKS ERRCODE:17 ERROR:<text>".
  static std::string HeaderDataToText(const TNetHeaderData& header);
};

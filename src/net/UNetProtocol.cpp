/*
 * Builds one contiguous frame from a transfer kind, codes, an id and data, and cuts such frames
 * back out of a receive stream. Both build overloads go through FrameHeader, so the field order is
 * written in one place and must match the reads in ParseFrame one for one. Parsing checks fields
 * as they arrive and puts the buffer back to its starting position whenever it cannot deliver a
 * whole frame. The text functions render header values for people, and ParseFrame uses one of them
 * when it logs an error frame.
 */
#include "net/UNetProtocol.h"

#include <charconv>

#include "core/UAccounts.h"
#include "core/UConst.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UStreams.h"

namespace {

constexpr const char* kSender = "TNetData";

// Fills the text from the last digit backwards, four bits at a time, so 33 gives 0021. Bits above
// the low 16 are dropped.
std::string UpperHex4(uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return text;
}

template <typename T>
std::string Decimal(T value) {
  // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
  // room and its error result is not examined.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

uint16_t WireTransferType(TNetTransferType type) {
  switch (type) {
    case TNetTransferType::ntp_request:
      return CT_MagicRequest;
    case TNetTransferType::ntp_response:
      return CT_MagicResponse;
    case TNetTransferType::ntp_autosend:
      return CT_MagicAutoSend;
    default:
      throw Exception("Invalid encoding");
  }
}

// Counterpart of WireTransferType for received values: an unlisted number gives ntp_unknown
// instead of an exception, and ParseFrame turns that into fpInvalid.
TNetTransferType TransferTypeOfWire(uint16_t value) {
  switch (value) {
    case CT_MagicRequest:
      return TNetTransferType::ntp_request;
    case CT_MagicResponse:
      return TNetTransferType::ntp_response;
    case CT_MagicAutoSend:
      return TNetTransferType::ntp_autosend;
    default:
      return TNetTransferType::ntp_unknown;
  }
}

TRawBytes FrameHeader(TNetTransferType type, uint16_t operation, uint16_t errorCode,
                      uint32_t requestId, size_t dataLength) {
  // Converted before anything is written, so an unsupported type throws without a partial frame
  // being built.
  const uint16_t wireType = WireTransferType(type);
  if (type == TNetTransferType::ntp_request) errorCode = 0;
  if (type == TNetTransferType::ntp_autosend) requestId = 0;
  TRawBytes frame;
  // Reserving room for header and data together lets the callers add the data part without another
  // allocation.
  frame.reserve(static_cast<size_t>(kNetFrameHeaderSize) + dataLength);
  AppendUInt32(frame, CT_MagicNetIdentification);
  AppendUInt16(frame, wireType);
  AppendUInt16(frame, operation);
  AppendUInt16(frame, errorCode);
  AppendUInt32(frame, requestId);
  AppendUInt16(frame, NetProtocolVersion);
  AppendUInt16(frame, NetProtocolAvailable);
  AppendUInt32(frame, static_cast<uint32_t>(dataLength));
  return frame;
}

}  // namespace

TRawBytes TNetFrameCodec::BuildFrame(TNetTransferType type, uint16_t operation, uint16_t errorCode,
                                     uint32_t requestId, const TRawBytes& data) {
  TRawBytes frame = FrameHeader(type, operation, errorCode, requestId, data.size());
  frame += data;
  return frame;
}

TRawBytes TNetFrameCodec::BuildFrame(TNetTransferType type, uint16_t operation, uint16_t errorCode,
                                     uint32_t requestId, TStream* data) {
  const int64_t size = data == nullptr ? 0 : data->Size();
  TRawBytes frame = FrameHeader(type, operation, errorCode, requestId, static_cast<size_t>(size));
  // A null or empty stream skips the copy, and the frame is the header alone with data length 0.
  if (size > 0) {
    const int64_t kept = data->Position();
    const size_t headerEnd = frame.size();
    frame.resize(headerEnd + static_cast<size_t>(size));
    data->SetPosition(0);
    const int64_t read = data->Read(frame.data() + headerEnd, size);
    // Restored before the length check, so the caller's stream has its old position even when a
    // short read makes the next line throw.
    data->SetPosition(kept);
    // The header already announces size bytes. With fewer real ones, the receiver would take wrong
    // bytes as data.
    if (read != size) throw EStreamError("Frame data could not be read whole");
  }
  return frame;
}

TNetFrameParse TNetFrameCodec::ParseFrame(TStream& buffer, TNetHeaderData& header, TStream& data) {
  // Reset first, so a reused header shows nothing of an earlier frame, whatever the result.
  header = TNetHeaderData{};
  const int64_t start = buffer.Position();
  // Nothing has been read yet, so this exit needs no rewind. Past it, the header reads below use
  // exactly the 22 bytes checked here: 4+2+2+2+4+2+2+4.
  if (buffer.Size() - start < kNetFrameHeaderSize) return TNetFrameParse::fpShortHeader;

  auto refuse = [&](TNetFrameParse result) {
    buffer.SetPosition(start);
    return result;
  };
  uint32_t magic = 0;
  uint16_t wireType = 0;
  uint16_t errorCode = 0;
  buffer.ReadUInt32(magic);
  if (magic != CT_MagicNetIdentification) return refuse(TNetFrameParse::fpInvalid);
  buffer.ReadUInt16(wireType);
  header.header_type = TransferTypeOfWire(wireType);
  if (header.header_type == TNetTransferType::ntp_unknown) {
    return refuse(TNetFrameParse::fpInvalid);
  }
  buffer.ReadUInt16(header.operation);
  buffer.ReadUInt16(errorCode);
  buffer.ReadUInt32(header.request_id);
  buffer.ReadUInt16(header.protocol.protocol_version);
  buffer.ReadUInt16(header.protocol.protocol_available);
  buffer.ReadUInt32(header.buffer_data_length);
  header.error_code = errorCode;
  header.is_error = errorCode != 0;
  // Must come before the completeness test, or an oversized length would be reported as merely
  // incomplete. Exactly 64 MiB still passes.
  if (header.buffer_data_length > kNetMaxFrameDataLength) {
    return refuse(TNetFrameParse::fpInvalid);
  }

  data.SetSize(0);
  data.SetPosition(0);
  // Remaining counts only the bytes after the header. If 8 are announced and 5 are there, the
  // position returns to the magic, and the next attempt decodes the header again.
  if (buffer.Remaining() < static_cast<int64_t>(header.buffer_data_length)) {
    return refuse(TNetFrameParse::fpIncompleteData);
  }
  // Takes only the announced length, so a following frame stays in buffer, and TakeFrame uses the
  // resulting position to drop what was consumed.
  data.CopyFrom(buffer, header.buffer_data_length);
  data.SetPosition(0);
  if (header.is_error) {
    TRawBytes text;
    TStreamOp::ReadString(data, text);
    header.error_text = text;
    TLog::BroadcastLog(TLogType::lterror, kSender,
                       "Response with error (" + UpperHex4(errorCode) + "): " + header.error_text +
                           " ...on operation: " + OperationToText(header.operation) +
                           " id: " + Decimal(header.request_id));
  }
  return TNetFrameParse::fpFrame;
}

std::string TNetFrameCodec::OperationToText(uint16_t operation) {
  switch (operation) {
    case CT_NetOp_Hello:
      return "HELLO";
    case CT_NetOp_Error:
      return "ERROR";
    case CT_NetOp_Message:
      return "MESSAGE";
    case CT_NetOp_GetOperationsBlock:
      return "GET OPERATIONS BLOCK";
    case CT_NetOp_GetBlocks:
      return "GET BLOCKS";
    case CT_NetOp_NewBlock:
      return "NEW BLOCK";
    case CT_NetOp_AddOperations:
      return "ADD OPERATIONS";
    case CT_NetOp_GetSafeBox:
      return "GET SAFEBOX";
    default:
      // Unlisted codes still give usable text: 18 becomes UNKNOWN OPERATION 0012.
      return "UNKNOWN OPERATION " + UpperHex4(operation);
  }
}

std::string TNetFrameCodec::TransferTypeText(TNetTransferType type) {
  switch (type) {
    case TNetTransferType::ntp_request:
      return "Request";
    case TNetTransferType::ntp_response:
      return "Response";
    case TNetTransferType::ntp_autosend:
      return "Autosend";
    default:
      return "Unknown";
  }
}

std::string TNetFrameCodec::HeaderDataToText(const TNetHeaderData& header) {
  std::string text =
      TransferTypeText(header.header_type) + " Operation:" + OperationToText(header.operation);
  // The error code is decimal here but hexadecimal in ParseFrame's log line, so error 17 appears
  // there as 0011.
  if (header.is_error) {
    text += " ERRCODE:" + Decimal(header.error_code) + " ERROR:" + header.error_text;
  } else {
    text += " ReqId:" + Decimal(header.request_id) +
            " BufferSize:" + Decimal(header.buffer_data_length);
  }
  return text;
}

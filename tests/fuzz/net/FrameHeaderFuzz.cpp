// Bytes received from a peer, cut into frames: a refusal consumes nothing, a frame consumes exactly
// its header and data, and a frame that follows the sender's rules is written back byte for byte.
#include "core/UStreams.h"
#include "net/UNetData.h"
#include "net/UNetProtocol.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_request, 16, 0, 7, std::string(8, '\0')),
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_response, 16, 17, 7,
                                 std::string("\x05\x00"
                                             "Block",
                                             7)),
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_autosend, 3, 0, 0, "abc") +
          TNetFrameCodec::BuildFrame(TNetTransferType::ntp_autosend, 32, 0, 0, ""),
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_request, 1, 0, 1, "").substr(0, 21),
      std::string("\x80\x35\x04\x0A\x04\x00", 6) + std::string(16, '\0'),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string bytes = FuzzBytes(data, size);
  TMemoryStream buffer(bytes);
  // Takes frames until the first refusal. The loop ends because each accepted frame must move the
  // position on by its header size plus its data, so back-to-back frames, as in the third seed,
  // are read in turn.
  while (true) {
    const int64_t start = buffer.Position();
    TNetHeaderData header;
    TMemoryStream frameData;
    bool incomplete = false;
    if (!TNetData::ReadFrameHeader(buffer, header, frameData, incomplete)) {
      // The refused bytes must stay unread, whether the frame is merely incomplete or invalid; the
      // incomplete flag itself is not checked here.
      FUZZ_CHECK(buffer.Position() == start);
      break;
    }
    FUZZ_CHECK(header.buffer_data_length <= kNetMaxFrameDataLength);
    FUZZ_CHECK(frameData.Size() == header.buffer_data_length);
    FUZZ_CHECK(buffer.Position() == start + kNetFrameHeaderSize + frameData.Size());
    (void)TNetData::HeaderDataToText(header);
    // BuildFrame takes no protocol version, so only 6.6 frames can be compared with its output.
    // Requests carrying an error code and autosends carrying a request id are left out too. A
    // response with error 17 and id 7, like the second seed, meets neither exclusion and is
    // compared.
    const bool followsRules =
        header.protocol == (TNetProtocolVersion{6, 6}) &&
        !(header.header_type == TNetTransferType::ntp_request && header.error_code != 0) &&
        !(header.header_type == TNetTransferType::ntp_autosend && header.request_id != 0);
    if (followsRules) {
      const std::string rebuilt = TNetFrameCodec::BuildFrame(
          header.header_type, header.operation, static_cast<uint16_t>(header.error_code),
          header.request_id, frameData.Bytes());
      // The comparison begins at this frame's own start, so frames before it and bytes after it
      // play no part.
      FUZZ_CHECK(rebuilt == bytes.substr(static_cast<size_t>(start), rebuilt.size()));
    }
  }
  return 0;
}

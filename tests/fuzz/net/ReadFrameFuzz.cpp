// Bytes received from a peer in pieces of any size, cut into frames the way a link's ReadFrame
// cuts its receive buffer: a frame takes exactly its header and data off the front and leaves
// the rest in order, nothing longer than the cap is ever taken, and a refusal leaves the
// buffer as it was.
#include <algorithm>

#include "core/UStreams.h"
#include "net/UNetProtocol.h"
#include "net/UNetReceiveBuffer.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const std::string hello =
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_request, 1, 0, 1, std::string(40, 'h'));
  const std::string blocks = TNetFrameCodec::BuildFrame(TNetTransferType::ntp_response, 16, 17, 7,
                                                        std::string("\x05\x00Block", 7));
  return {
      std::string("\x07", 1) + hello + blocks,
      std::string("\x01", 1) + hello.substr(0, 30),
      std::string("\x16", 1) + std::string(30, 'x'),
      std::string("\x03", 1) +
          TNetFrameCodec::BuildFrame(TNetTransferType::ntp_autosend, 3, 0, 0, "abc").substr(0, 22) +
          hello,
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size == 0) return 0;
  // The first byte sets the size of the pieces in which the rest arrives.
  const size_t piece = std::max<size_t>(1, data[0]);
  const std::string bytes = FuzzBytes(data + 1, size - 1);
  TNetReceiveBuffer buffer;
  std::string expected;  // what the buffer must hold
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string chunk = bytes.substr(at, piece);
    buffer.Append(chunk.data(), static_cast<int64_t>(chunk.size()));
    expected += chunk;
    while (true) {
      TNetHeaderData header;
      TMemoryStream frameData;
      const TNetFrameParse result = buffer.TakeFrame(header, frameData);
      if (result != TNetFrameParse::fpFrame) {
        FUZZ_CHECK(buffer.Bytes() == expected);
        if (result == TNetFrameParse::fpInvalid) return 0;  // the link disconnects here
        break;
      }
      FUZZ_CHECK(header.buffer_data_length <= kNetMaxFrameDataLength);
      const size_t used = static_cast<size_t>(kNetFrameHeaderSize) + header.buffer_data_length;
      FUZZ_CHECK(used <= expected.size());
      FUZZ_CHECK(frameData.Bytes() == expected.substr(static_cast<size_t>(kNetFrameHeaderSize),
                                                      header.buffer_data_length));
      expected.erase(0, used);
      FUZZ_CHECK(buffer.Bytes() == expected);
    }
  }
  return 0;
}

// The bytes a link has received and not yet cut into frames. Appending keeps them in arrival
// order; TakeFrame cuts one whole frame off the front. One owner: the link calls it under its
// lock.
#pragma once

#include <cstdint>

#include "core/UStreams.h"
#include "net/UNetProtocol.h"

class TNetReceiveBuffer {
 public:
  void Append(const char* bytes, int64_t count);
  // fpFrame: header and data hold the frame (data rewound), and the bytes after it move to the
  // front. Any other result leaves the bytes as they are (header holds what was decoded).
  TNetFrameParse TakeFrame(TNetHeaderData& header, TStream& data);
  int64_t Size() const { return buffer_.Size(); }
  void Clear() { buffer_.Clear(); }
  const TRawBytes& Bytes() const { return buffer_.Bytes(); }

 private:
  TMemoryStream buffer_;
};

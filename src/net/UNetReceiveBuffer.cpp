/*
 * Holds received bytes until a whole frame can be cut off the front; appends go to the end, and
 * parsing starts at byte zero.
 */
#include "net/UNetReceiveBuffer.h"

void TNetReceiveBuffer::Append(const char* bytes, int64_t count) {
  if (count <= 0) return;
  buffer_.SetPosition(buffer_.Size());
  buffer_.Write(bytes, count);
}

TNetFrameParse TNetReceiveBuffer::TakeFrame(TNetHeaderData& header, TStream& data) {
  buffer_.SetPosition(0);
  const TNetFrameParse result = TNetFrameCodec::ParseFrame(buffer_, header, data);
  if (result != TNetFrameParse::fpFrame) return result;
  const int64_t used = buffer_.Position();
  // With 30 bytes held and 22 used, the last 8 remain.
  TRawBytes rest = buffer_.Bytes().substr(static_cast<size_t>(used));
  buffer_ = TMemoryStream(std::move(rest));
  return result;
}

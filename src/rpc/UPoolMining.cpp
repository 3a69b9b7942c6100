/*
 * Exchanges JSON objects with a TCP peer, each ended by at least one control character. Received
 * bytes move from the connection's buffer into a message buffer, are cut into texts, parsed and
 * handed out one object per call; outgoing objects are written compactly and queued with their
 * terminator. A request with an id leaves a pending record, from which its answer regains the
 * method name until the record expires. One lock covers reading, and a caller waiting for an
 * answer holds it throughout, so that no other reader takes that answer.
 */
#include "rpc/UPoolMining.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/UTime.h"
#include "net/UTickCount.h"

namespace {

// CR, LF, NUL and tab all separate. The cast matters where char is signed: bytes from 0x80 up, as
// in UTF-8 text, would otherwise be negative and cut a message.
bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) < 32;
}

// Holds a lock that was taken by other means until the scope ends.
class TReleaseOnExit {
 public:
  // The calling thread must already hold the lock; nothing is acquired here.
  explicit TReleaseOnExit(TDNCriticalSection& lock) : lock_(lock) {}
  ~TReleaseOnExit() { lock_.Release(); }
  TReleaseOnExit(const TReleaseOnExit&) = delete;
  TReleaseOnExit& operator=(const TReleaseOnExit&) = delete;

 private:
  TDNCriticalSection& lock_;
};

// The "id" of a message as an unsigned 32-bit number (0 when absent or not a number), read
// without adding or replacing a member.
uint32_t MessageIdOf(const TDNJSONObject& message) {
  const TDNJSONNameValue* member = message.FindName("id");
  if (member == nullptr) return 0;
  const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value());
  return value == nullptr ? 0 : value->AsCardinal(0);
}

}  // namespace

// ---- TJSONRPCMessageBuffer ----

void TJSONRPCMessageBuffer::Append(const char* bytes, size_t count) {
  bytes_.append(bytes, count);
}

// Bytes before start_ are consumed, and no separator lies between the pending message's first byte
// and scanned_. A text counts as whole only once a separator follows it: with "{a}\r\n{b"
// buffered, the first call yields "{a}" and the second crNone, leaving "{b" for more bytes.
TJSONRPCMessageBuffer::TCutResult TJSONRPCMessageBuffer::CutNextMessage(std::string& message) {
  size_t first = start_;
  while (first < bytes_.size() && IsSeparator(bytes_[first])) ++first;
  // Separators alone are not consumed, so the size limit has to apply to them as well.
  if (first == bytes_.size())
    return Size() > kMaxMessageBytes ? TCutResult::crOverflow : TCutResult::crNone;
  // Resuming at scanned_ spares a long message that arrives in small pieces a rescan from its
  // first byte; first is larger when separators were just skipped.
  size_t end = std::max(first, scanned_);
  while (end < bytes_.size() && !IsSeparator(bytes_[end])) ++end;
  // Tested before the end of the buffer is considered, so an unterminated message is refused as
  // soon as it grows too long. Nothing is consumed, and the overflow is reported again until
  // Clear.
  if (end - first > kMaxMessageBytes) return TCutResult::crOverflow;
  if (end == bytes_.size()) {
    scanned_ = end;  // the next call goes on from here
    return TCutResult::crNone;
  }
  message.assign(bytes_, first, end - first);
  size_t next = end;
  while (next < bytes_.size() && IsSeparator(bytes_[next])) ++next;
  start_ = next;
  scanned_ = next;
  // Taken bytes leave the front in large steps, so that cutting stays linear.
  if (start_ == bytes_.size() || start_ >= 65536) {
    // scanned_ equals start_ here, so both end at 0; it has to be reduced before start_ is reset.
    bytes_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  return TCutResult::crMessage;
}

void TJSONRPCMessageBuffer::Clear() {
  bytes_.clear();
  start_ = 0;
  scanned_ = 0;
}

// ---- TJSONRPCTcpIpClient ----

TJSONRPCTcpIpClient::TJSONRPCTcpIpClient() : clock_(&NowLocalDateTime) {}

TJSONRPCTcpIpClient::~TJSONRPCTcpIpClient() {
  StopIOThread();
}

// The clock stamps pending requests and decides when they expire. It is read without a lock, so
// set it before other threads use the client.
void TJSONRPCTcpIpClient::SetClock(std::function<TDateTime()> clock) {
  clock_ = std::move(clock);
}

TDateTime TJSONRPCTcpIpClient::Now() const {
  return clock_();
}

int32_t TJSONRPCTcpIpClient::NewRequestId() {
  TDNLockGuard guard(receivedBufferLock_);
  return ++lastRequestId_;
}

// Control bytes become # and two hex digits, and # itself is doubled to keep the text unambiguous:
// "a", CR, LF, "#" gives "a#0D#0A##".
std::string TJSONRPCTcpIpClient::BufferToPrintable(const std::string& bytes) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '#') {
      text += "##";
    } else if (byte >= 32) {
      text += c;
    } else {
      text += '#';
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 15];
    }
  }
  return text;
}

// The length is passed explicitly because a terminator may contain a NUL byte, where a C string
// would end.
void TJSONRPCTcpIpClient::QueueLine(const TDNJSONObject& message, const char* terminator,
                                    size_t terminatorLength) {
  TRawBytes line = message.ToCompactJSON();
  line.append(terminator, terminatorLength);
  QueueForSending(line);
}

void TJSONRPCTcpIpClient::SendRequest(const std::string& method, const TDNJSONData* params,
                                      const TDNJSONScalar& id) {
  TDNJSONObject request;
  request.ValueByName("id").SetValue(id);
  request.ValueByName("method").SetValue(method);
  if (params != nullptr) {
    // The parameters always travel as an array: an array is copied as it is, while an object or a
    // single value becomes element 0.
    TDNJSONArray& list = request.ArrayByName("params");
    if (dynamic_cast<const TDNJSONArray*>(params) != nullptr) {
      list.Assign(*params);
    } else if (dynamic_cast<const TDNJSONObject*>(params) != nullptr) {
      list.ObjectAt(0).Assign(*params);
    } else {
      list.ValueAt(0).Assign(*params);
    }
  }
  // A null id expects no answer, so no record is kept. The record is added before the request is
  // queued; otherwise a fast answer could arrive and find no method name.
  if (!id.IsNull()) {
    TDNJSONVariantValue idValue;
    idValue.SetValue(id);
    const TDateTime now = Now();
    // Times are in days, hence the division: 60 seconds would be 60/86400 of a day.
    pendingResponseMessages_.Add(TPendingResponseMessage{
        now, now + kPendingLifeSeconds / kSecondsPerDay, idValue.AsInteger(0), method});
  }
  const std::string text = request.ToCompactJSON();
  LogText(TLogType::ltinfo, "Sending JSON: " + text);
  QueueForSending(text + "\r\n");
}

void TJSONRPCTcpIpClient::SendReply(const TDNJSONObject* result, const TDNJSONScalar& id) {
  TDNJSONObject reply;
  if (result != nullptr) {
    reply.ObjectByName("result").Assign(*result);
  } else {
    reply.ValueByName("result").SetValue(nullptr);
  }
  reply.ValueByName("error").SetValue(nullptr);
  reply.ValueByName("id").SetValue(id);
  QueueLine(reply, "\r\n", 2);
}

void TJSONRPCTcpIpClient::SendErrorReply(const TDNJSONScalar& id, const std::string& errorText) {
  LogText(TLogType::lterror, "Sending Error JSON RPC id (" + id.AsString() + ") : " + errorText);
  TDNJSONObject reply;
  reply.ValueByName("result").SetValue(nullptr);
  reply.ValueByName("error").SetValue(errorText);
  reply.ValueByName("id").SetValue(id);
  QueueLine(reply, "\r\n\0", 3);
}

// Call with processBufferLock_ held, since messageBuffer_ is filled here. Only bytes past the read
// position move: at position 10 of 50, 40 are appended. Copying and clearing under one lock keeps
// bytes that arrive meanwhile from being lost.
size_t TJSONRPCTcpIpClient::MoveReceivedBytes() {
  TMemoryStream& received = LockReceivedData();
  const TRawBytes& bytes = received.Bytes();
  const auto alreadyRead = static_cast<size_t>(
      std::clamp<int64_t>(received.Position(), 0, static_cast<int64_t>(bytes.size())));
  const size_t count = bytes.size() - alreadyRead;
  if (count > 0) messageBuffer_.Append(bytes.data() + alreadyRead, count);
  received.Clear();
  UnlockReceivedData();
  return count;
}

// Removes the record, so a second answer with the same id gets an empty name, as does an unknown
// or expired id.
std::string TJSONRPCTcpIpClient::TakePendingMethod(int32_t id) {
  TDNListGuard<TPendingResponseMessage> pending(pendingResponseMessages_);
  for (auto it = pending->begin(); it != pending->end(); ++it) {
    if (it->id == id) {
      std::string method = std::move(it->method);
      pending->erase(it);
      return method;
    }
  }
  return std::string();
}

void TJSONRPCTcpIpClient::DropExpiredPending() {
  const TDateTime now = Now();
  std::vector<TPendingResponseMessage> expired;
  {
    TDNListGuard<TPendingResponseMessage> pending(pendingResponseMessages_);
    // Going backwards, an erase shifts only records already examined. Logging waits until the list
    // lock is released.
    for (size_t i = pending->size(); i-- > 0;) {
      if ((*pending)[i].deleteTimeAfterSend < now) {
        expired.push_back(std::move((*pending)[i]));
        pending->erase(pending->begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  for (const TPendingResponseMessage& record : expired) {
    LogText(TLogType::lterror, "Deleting a Pending response message id:" +
                                   std::to_string(record.id) + " method:" + record.method);
  }
}

void TJSONRPCTcpIpClient::DropBuffer(uint32_t waitMs) {
  LogText(TLogType::lterror, "Deleting " + std::to_string(messageBuffer_.Size()) +
                                 " bytes from buffer after waiting " + std::to_string(waitMs) +
                                 " milis: " + BufferToPrintable(messageBuffer_.Contents()));
  messageBuffer_.Clear();
}

// False means the text was logged and is lost; the caller goes on with the next one.
bool TJSONRPCTcpIpClient::TakeMessage(const std::string& text, size_t bytesMoved,
                                      std::string& method, TDNJSONObject& message) {
  std::unique_ptr<TDNJSONData> parsed;
  try {
    parsed = TDNJSONData::ParseBytes(text);
  } catch (const Exception&) {
    parsed.reset();  // a member name outside the name rule: not valid JSON for this link
  }
  if (parsed == nullptr) {
    LogText(TLogType::lterror, "Read " + std::to_string(bytesMoved) +
                                   " bytes but no valid JSON inside: " + BufferToPrintable(text));
    return false;
  }
  auto* object = dynamic_cast<TDNJSONObject*>(parsed.get());
  if (object == nullptr) {
    LogText(TLogType::lterror, std::string("Invalid JSON class: ") + parsed->ClassName() +
                                   " json: " + BufferToPrintable(text));
    return false;
  }
  message.Assign(*object);
  // An id without a "method" member marks an answer; requests and notifications from the peer
  // leave the method name empty.
  if (!object->IsNull("id") && object->IndexOfName("method") < 0) {
    method = TakePendingMethod(object->AsInteger("id", 0));
  }
  return true;
}

// With waitMs 0 there is no time limit, neither for the lock nor for a message; only a message, an
// overflow, a lost connection or the thread's termination ends the call. Otherwise the time spent
// waiting for the lock counts towards waitMs.
bool TJSONRPCTcpIpClient::ProcessBuffer(TDNThread* thread, uint32_t waitMs, bool dropLeftovers,
                                        std::string& method, TDNJSONObject& message) {
  method.clear();
  const uint64_t startTick = TickCount64();
  auto waitPassed = [&] { return waitMs != 0 && TickCount64() - startTick >= waitMs; };
  if (waitMs == 0) {
    TDNThread::LockCriticalSection(this, processBufferLock_);
  } else if (!TDNThread::TryLockCriticalSection(this, waitMs, processBufferLock_)) {
    return false;
  }
  TReleaseOnExit release(processBufferLock_);
  bool taken = false;
  bool overflow = false;
  // Bytes that came before the peer closed are still taken: the loop ends on a lost
  // connection only once nothing whole is left.
  while (!taken && !overflow && (thread == nullptr || !thread->Terminated())) {
    const size_t moved = MoveReceivedBytes();
    std::string text;
    // Invalid texts are skipped within the same pass. The loop stops at the first valid object,
    // and those behind it stay buffered for the next call.
    for (;;) {
      const auto cut = messageBuffer_.CutNextMessage(text);
      if (cut == TJSONRPCMessageBuffer::TCutResult::crNone) break;
      if (cut == TJSONRPCMessageBuffer::TCutResult::crOverflow) {
        overflow = true;
        break;
      }
      if (TakeMessage(text, moved, method, message)) {
        taken = true;
        break;
      }
    }
    if (taken || overflow || !Connected() || waitPassed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After an overflow the next message boundary is unknown, and the rest of the oversized message
  // would be read as a new one, so the connection is given up too.
  if (overflow) {
    DropBuffer(waitMs);
    try {
      Discconnect();
    } catch (const Exception& e) {
      LogText(TLogType::lterror, e.Message());
    }
  } else if (!taken && dropLeftovers && messageBuffer_.Size() > 0) {
    // Without dropLeftovers an incomplete message stays buffered and can be completed during a
    // later call.
    DropBuffer(waitMs);
  }
  DropExpiredPending();
  return taken;
}

bool TJSONRPCTcpIpClient::SendAndWaitResponse(const std::string& method, const TDNJSONData* params,
                                              uint32_t waitMs, TDNJSONObject& result,
                                              const TProcessJSONObjectEvent& handler) {
  // ProcessBuffer takes this lock again on the same thread, so it must be re-enterable. The
  // handler also runs while it is held.
  TDNThread::LockCriticalSection(this, processBufferLock_);
  TReleaseOnExit release(processBufferLock_);
  const int32_t id = NewRequestId();
  SendRequest(method, params, TDNJSONScalar(id));
  const uint64_t startTick = TickCount64();
  const std::string idText = std::to_string(id);
  bool answered = false;
  do {
    const uint64_t elapsed = TickCount64() - startTick;
    const uint64_t left = waitMs > elapsed ? waitMs - elapsed : 0;
    // At least 1, because 0 would make ProcessBuffer wait without limit. If nothing comes, a
    // waitMs of 25000 gives rounds of about 10000, 10000 and 5000 ms; a waitMs of 0 still gives
    // one round of 1 ms.
    const auto roundWait = static_cast<uint32_t>(std::clamp<uint64_t>(left, 1, 10000));
    TDNJSONObject message;
    std::string answeredMethod;
    if (ProcessBuffer(nullptr, roundWait, true, answeredMethod, message)) {
      // Any message with this id ends the wait, an error reply included, so the caller has to look
      // at "error" in the result.
      if (MessageIdOf(message) == static_cast<uint32_t>(id)) {
        result.Assign(message);
        answered = true;
      } else {
        const std::string text = message.ToCompactJSON();
        LogText(TLogType::ltdebug, "Received a unexpected JSON while waiting for response Id:" +
                                       idText + " Received:" + text);
        if (handler) {
          LogText(TLogType::ltdebug, "Sending to process unexpected JSON:" + text);
          handler(message, answeredMethod);
        } else {
          LogText(TLogType::lterror, "Lost JSON message! " + text);
        }
      }
    } else if (!Connected()) {
      // ProcessBuffer returns at once when disconnected; the pause keeps this loop from spinning
      // until waitMs has passed.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // nothing more can come
    }
  } while (!answered && TickCount64() - startTick < waitMs);
  // The pending record outlives the timeout, so a late answer still regains its method name in a
  // later ProcessBuffer until the record expires.
  if (!answered) {
    LogText(TLogType::lterror,
            "Not received a JSON response Id:" + idText + " for method:" + method);
  }
  return answered;
}

// One end of a TCP connection that carries JSON-RPC messages, one compact JSON object per line:
// the miner connections of the pool-mining server and the pool-miner client build on it.
//
// TJSONRPCMessageBuffer: the line framing alone (bytes in, whole messages out); one thread at a
//   time, its owner's.
// TJSONRPCTcpIpClient: a buffered TCP client (its I/O thread moves the bytes) that adds request
//   ids, the table of requests awaiting an answer, the senders, and the calls that take the next
//   message or send a request and wait for its answer. Held by std::shared_ptr like every TCP
//   client. Any thread may send; one thread at a time takes messages (the processing lock).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/ULog.h"
#include "core/UThread.h"
#include "net/UTCPIP.h"
#include "rpc/UJSONFunctions.h"

// Received bytes not yet cut into messages. Every byte below 32 separates messages: those before
// a message are skipped, the first one after it ends it, and the run that follows goes with it.
class TJSONRPCMessageBuffer {
 public:
  // Longest message taken (real lines stay under 2 KiB); past it the buffer is refused whole.
  static constexpr size_t kMaxMessageBytes = 1048576;

  enum class TCutResult {
    crNone,     // no whole message yet; the buffer stays as it is
    crMessage,  // a message was cut out
    crOverflow  // a message (finished or not) longer than kMaxMessageBytes
  };

  void Append(const char* bytes, size_t count);
  void Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }
  TCutResult CutNextMessage(std::string& message);

  size_t Size() const { return bytes_.size() - start_; }
  std::string Contents() const { return bytes_.substr(start_); }
  void Clear();

 private:
  std::string bytes_;
  size_t start_ = 0;    // bytes before it are taken
  size_t scanned_ = 0;  // no separator ends a message in [first message byte, scanned_)
};

// One request sent that awaits its answer.
struct TPendingResponseMessage {
  TDateTime sendDateTime = 0;
  TDateTime deleteTimeAfterSend = 0;  // sendDateTime + 30 s
  int32_t id = 0;
  std::string method;
};

// Called with a message that arrived while SendAndWaitResponse waited for another one, and the
// method of the request it answers (empty when it answers none).
using TProcessJSONObjectEvent =
    std::function<void(TDNJSONObject& message, const std::string& method)>;

class TJSONRPCTcpIpClient : public TBufferedNetTcpIpClient {
 public:
  static constexpr double kPendingLifeSeconds = 30;

  TJSONRPCTcpIpClient();
  ~TJSONRPCTcpIpClient() override;

  const char* ClassName() const override { return "TJSONRPCTcpIpClient"; }

  // The next request id: 2 first, then 3, ... (unique across threads).
  int32_t NewRequestId();

  // Sends {"id":id,"method":method[,"params":[...]]} + CR LF. params: an array is sent as it is,
  // any other value as the array's only item, nullptr sends no "params". A request whose id is
  // not null is kept as awaiting its answer for 30 s. Logged at info level.
  void SendRequest(const std::string& method, const TDNJSONData* params, const TDNJSONScalar& id);
  // Sends {"result":<a copy of result, or null>,"error":null,"id":id} + CR LF.
  void SendReply(const TDNJSONObject* result, const TDNJSONScalar& id);
  // Sends {"result":null,"error":errorText,"id":id} + CR LF + a zero byte; logged as an error.
  void SendErrorReply(const TDNJSONScalar& id, const std::string& errorText);

  // Takes the next whole message within waitMs (0: no limit) while connected and while thread
  // (when given) is not told to stop. True: message holds the message's members (merged into
  // what it held) and, when it answers one of this side's requests, method holds that
  // request's method (else it is empty). Lines that are not JSON objects are logged and
  // skipped. With dropLeftovers, a partial message still there when the wait ends is logged and
  // dropped. A message longer than 1 MiB drops the buffer and closes the connection. Expired
  // requests are forgotten (logged) on the way out.
  bool ProcessBuffer(TDNThread* thread, uint32_t waitMs, bool dropLeftovers, std::string& method,
                     TDNJSONObject& message);

  // Sends a request with a new id and waits up to waitMs for the message with that id, which is
  // merged into result. Other messages meanwhile go to handler (or are logged as lost).
  bool SendAndWaitResponse(const std::string& method, const TDNJSONData* params, uint32_t waitMs,
                           TDNJSONObject& result, const TProcessJSONObjectEvent& handler);

  // The clock of the pending requests' 30 s life (local date-times); set before the client is
  // used (tests give a fake one).
  void SetClock(std::function<TDateTime()> clock);

  // The log form of raw bytes: bytes of 32 or more as themselves ("#" as "##"), every other
  // byte as "#" and two upper-case hexadecimal digits.
  static std::string BufferToPrintable(const std::string& bytes);

 private:
  // Moves the base's received bytes to the message buffer; gives how many came.
  size_t MoveReceivedBytes();
  // Handles one cut message; true when it is an object (then copied into message).
  bool TakeMessage(const std::string& text, size_t bytesMoved, std::string& method,
                   TDNJSONObject& message);
  // The method of the pending request with this id, removed; empty when none.
  std::string TakePendingMethod(int32_t id);
  void DropExpiredPending();
  void DropBuffer(uint32_t waitMs);
  void QueueLine(const TDNJSONObject& message, const char* terminator, size_t terminatorLength);
  TDateTime Now() const;

  int32_t lastRequestId_ = 1;
  TDNCriticalSection processBufferLock_{"TJSONRPCTcpIpClient_LockProcessBuffer"};
  TJSONRPCMessageBuffer messageBuffer_;  // under processBufferLock_
  TDNCriticalSection receivedBufferLock_{"TJSONRPCTcpIpClient_LockReceivedBuffer"};
  TDNThreadList<TPendingResponseMessage> pendingResponseMessages_{
      "TJSONRPCTcpIpClient_PendingResponseMessages"};
  std::function<TDateTime()> clock_;
};

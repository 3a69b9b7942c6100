// One JSON-RPC exchange over HTTP: reading one request (request line, headers, body) within its
// size caps and its deadline, the JSON-RPC envelope around the dispatcher, and the reply.
//
// TRPCConnection: what an exchange reads from and writes to (a socket, or bytes in memory in
//   tests and the fuzz target). THTTPRequestReader: the bounded line and body reads over it.
// TRPCExchange: the exchange itself. Both live on one request thread for one connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "rpc/UJSONFunctions.h"
#include "rpc/URPCContext.h"

class TRPCConnection {
 public:
  virtual ~TRPCConnection() = default;
  // Up to count bytes, waiting at most timeoutMs: the count read (> 0), or 0 when nothing came in
  // time, the connection ended or failed.
  virtual int64_t Receive(char* buffer, int64_t count, uint32_t timeoutMs) = 0;
  // Sends every byte; false when the connection failed.
  virtual bool Send(const std::string& bytes) = 0;
  virtual std::string RemoteIP() const = 0;
  virtual uint16_t RemotePort() const = 0;
};

// Limits of one request.
struct THTTPLimits {
  static constexpr size_t kMaxLineBytes = 8192;  // request line or header line, CR LF excluded
  static constexpr int kMaxHeaders = 100;
  static constexpr int64_t kMaxBodyBytes = 16 * 1024 * 1024;
};

// Reads CR LF lines and counted bodies from a connection, every receive bounded by the receive
// time-out and by what is left of the exchange's deadline.
class THTTPRequestReader {
 public:
  enum class TResult {
    rrOk,
    rrFailed,   // a receive failed (time-out, deadline, end of connection): no reply
    rrTooLarge  // a line beyond kMaxLineBytes
  };

  THTTPRequestReader(TRPCConnection& connection, uint32_t receiveTimeoutMs,
                     std::chrono::steady_clock::time_point deadline);

  // The next line without its CR LF.
  TResult ReadLine(std::string& line);
  // Up to length bytes: rrFailed when none came; fewer than length when the data stopped coming.
  TResult ReadBody(int64_t length, std::string& body);

 private:
  // Appends what one receive brings; false when it failed.
  bool Fill();

  TRPCConnection& connection_;
  uint32_t receiveTimeoutMs_;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;
  size_t start_ = 0;    // bytes before it are taken
  size_t scanned_ = 0;  // no CR LF starts in [start_, scanned_)
};

// The parsed request head.
struct THTTPRequestHead {
  std::string method;
  std::string uri;
  std::string protocol;
  int64_t contentLength = -1;  // -1: no usable "Content-Length" header
  bool hasOrigin = false;
  std::string origin;
};

class TRPCExchange {
 public:
  // Clock of the "Date" header; a test may fix it.
  using TClock = std::time_t (*)();

  TRPCExchange(TRPCContext& context, TRPCConnection& connection);

  // Runs the whole exchange: the address check, one request, one reply (or none when the caller
  // is refused or the connection failed). Never raises. True when a reply was sent.
  bool Run();

  void SetClock(TClock clock) { clock_ = clock; }
  // The "Date" header's text of a time: "Sat, 26 Dec 2026 13:05:09 +0100" (local zone).
  static std::string RFC822DateTime(std::time_t time);

 private:
  enum class THeadOutcome {
    hoOk,
    hoStop,   // malformed or empty: answered with the error text as it stands
    hoFailed  // a receive failed: no reply
  };
  bool RunExchange();

  // Request line and headers; the error text is set for a malformed request.
  THeadOutcome ReadHead(THTTPRequestReader& reader, THTTPRequestHead& head);
  // The envelope around the dispatcher for one body; false when the request must stop.
  bool ProcessBody(const std::string& body);
  void ProcessRequestObject(TDNJSONObject& request);
  void WriteError(int32_t number, const std::string& text);
  void SendReply(const std::string& protocol);
  std::string Peer() const;
  void Log(TLogType type, const std::string& text) const;

  TRPCContext& context_;
  TRPCConnection& connection_;
  TRPCSettings settings_;
  TClock clock_;
  int32_t errorNumber_ = 100;
  std::string errorText_ = "No data";
  bool succeeded_ = false;
  TDNJSONObject reply_;
};

// A blocking IPv4 TCP socket over POSIX: connect with a time-out, bind, listen, accept, timed
// readability waits, counted receives and sends that never raise SIGPIPE. Every wait is a poll
// with a time-out; the result of each call is kept as the last error code and its text.
// One owner; Shutdown() may be called from another thread while the owner waits or sends, which
// wakes it. The descriptor is closed only by CloseSocket() or the destructor.
//
// Addresses are numeric IPv4 texts or "localhost"; no name is ever resolved. Outgoing connects
// are guarded: this build contacts only 127.0.0.0/8.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "core/UStreams.h"

class TTCPBlockSocket {
 public:
  // Error codes beyond the system's errno values.
  static constexpr int kErrorAddressRefused =
      20001;                                        // outside the addresses this build may contact
  static constexpr int kErrorBadAddress = 20002;    // not a numeric IPv4 text nor "localhost"
  static constexpr int kErrorClosedByPeer = 20003;  // the peer ended the connection
  static constexpr int kErrorNoSocket = 20004;      // no descriptor

  static constexpr uint32_t kDefaultConnectTimeoutMs = 5000;
  // A send that makes no progress for this long fails with ETIMEDOUT.
  static constexpr uint32_t kDefaultSendStallTimeoutMs = 30000;

  TTCPBlockSocket() = default;
  // Takes over a descriptor handed out by Accept().
  explicit TTCPBlockSocket(int acceptedHandle);
  ~TTCPBlockSocket();
  TTCPBlockSocket(const TTCPBlockSocket&) = delete;
  TTCPBlockSocket& operator=(const TTCPBlockSocket&) = delete;

  // A new IPv4 stream socket (close-on-exec), closing any previous one.
  bool CreateSocket();
  void CloseSocket();
  // Ends both directions without closing the descriptor: a concurrent wait or send returns.
  void Shutdown();
  int Handle() const { return handle_; }

  bool SetLinger(bool enable, uint32_t lingerMs);
  bool SetReuseAddress();
  // Binds to a numeric IPv4 address (or "localhost") and a port; port 0 takes any free port.
  bool Bind(const std::string& address, uint16_t port);
  bool Listen();
  // Waits up to timeoutMs for a pending connection; the new descriptor (close-on-exec), or -1.
  int Accept(uint32_t timeoutMs);
  // Connects within ConnectionTimeout(), from the outgoing source address when one is set.
  // A host outside 127.0.0.0/8 fails with kErrorAddressRefused, a name with kErrorBadAddress.
  bool Connect(const std::string& host, uint16_t port);

  // Whether bytes (or the end of the connection, or an error) are there within timeoutMs.
  bool CanRead(uint32_t timeoutMs);
  // Up to count bytes: the count read, 0 with kErrorClosedByPeer at the end of the connection,
  // or -1 on an error.
  int64_t RecvBuffer(void* buffer, int64_t count);
  // Sends all count bytes, waiting while the peer's window is full; the count sent (count, or
  // fewer with the error set when the connection failed or stalled beyond the stall time-out).
  int64_t SendBuffer(const void* buffer, int64_t count);
  // Sends the stream from its position to its end and advances the position by what was sent.
  void SendStream(TStream& stream);

  std::string GetRemoteSinIP() const;
  uint16_t GetRemoteSinPort() const;
  // The port this socket is bound to (the one the system chose for port 0), or 0.
  uint16_t GetLocalSinPort() const;

  int LastError() const { return lastError_; }
  std::string LastErrorDesc() const;
  uint32_t ConnectionTimeout() const { return connectTimeoutMs_; }
  void SetConnectionTimeout(uint32_t ms) { connectTimeoutMs_ = ms; }
  uint32_t SendStallTimeout() const { return sendStallTimeoutMs_; }
  void SetSendStallTimeout(uint32_t ms) { sendStallTimeoutMs_ = ms; }

  // The address text parsed: a numeric dotted IPv4 address or "localhost" (127.0.0.1). False
  // for anything else; nothing is resolved.
  static bool ParseIPv4(const std::string& text, in_addr& address);
  // Why this build refuses to contact host, or empty when it may (127.0.0.0/8 and "localhost").
  static std::string ConnectRefusal(const std::string& host);
  // The process-wide source address of outgoing connections (empty: chosen by the system).
  // Refuses, with the reason, an address that this build may not use.
  static bool SetOutgoingSourceAddress(const std::string& address, std::string& errors);
  static std::string OutgoingSourceAddress();
  // The text of an error code of this class.
  static std::string ErrorDescription(int code);

 private:
  bool Fail(int code);
  bool Succeed();
  // Polls for events until the deadline; false with the error set on time-out or failure.
  bool PollFor(short events, uint32_t timeoutMs, short& revents);
  bool ConnectWithinTimeout(const sockaddr_in& target);

  int handle_ = -1;
  int lastError_ = 0;
  uint32_t connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  uint32_t sendStallTimeoutMs_ = kDefaultSendStallTimeoutMs;
  std::string refusalText_;  // the reason of the last kErrorAddressRefused or kErrorBadAddress
};

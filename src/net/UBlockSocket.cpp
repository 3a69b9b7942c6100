/*
 * Gives one TCP descriptor blocking-style calls whose waits are bounded by a poll. Accept,
 * Connect, CanRead and SendBuffer all wait through PollFor, which counts against a fixed deadline
 * and stores a time-out like any other error. RecvBuffer does not poll, so a caller that must not
 * block asks CanRead first. Results pass through Fail and Succeed into lastError_, which
 * LastErrorDesc turns into text. A listener goes through CreateSocket, Bind, Listen and Accept in
 * that order, while Connect makes its own descriptor.
 */
#include "net/UBlockSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "net/UTickCount.h"

namespace {

// The most that SendStream copies into memory at a time, 1 MiB: a stream of 2.5 MiB goes out as
// two full chunks and one of half a MiB.
constexpr int64_t kSendChunk = 1 << 20;

std::mutex& SourceAddressMutex() {
  static std::mutex mutex;
  return mutex;
}

// The reference is to shared text, so SourceAddressMutex must be held for as long as it is used.
std::string& SourceAddressText() {
  static std::string address;
  return address;
}

sockaddr_in MakeAddress(const in_addr& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = ip;
  // Only the port is swapped to network byte order here; ParseIPv4 already delivers the address in
  // it.
  address.sin_port = htons(port);
  return address;
}

bool SetBlocking(int handle, bool blocking) {
  const int flags = fcntl(handle, F_GETFL, 0);
  if (flags < 0) return false;
  // Changes the one flag and keeps the others; when nothing would change, the second system call
  // is spared.
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags || fcntl(handle, F_SETFL, wanted) == 0;
}

// The comparison comes before the subtraction because the difference is unsigned: one tick past
// the deadline would otherwise wrap to a huge wait.
uint32_t RemainingMs(uint64_t deadline) {
  const uint64_t now = TickCount64();
  return now >= deadline ? 0
                         : static_cast<uint32_t>(std::min<uint64_t>(deadline - now, UINT32_MAX));
}

}  // namespace

// The destructor closes this descriptor, so the caller must not. A -1 from a failed Accept leaves
// an object without a socket.
TTCPBlockSocket::TTCPBlockSocket(int acceptedHandle) : handle_(acceptedHandle) {}

TTCPBlockSocket::~TTCPBlockSocket() {
  CloseSocket();
}

// Returns false so that callers can end with "return Fail(errno)". A code of 0 becomes EIO, since
// a failure stored as 0 would read as "OK".
bool TTCPBlockSocket::Fail(int code) {
  lastError_ = code == 0 ? EIO : code;
  return false;
}

bool TTCPBlockSocket::Succeed() {
  lastError_ = 0;
  return true;
}

bool TTCPBlockSocket::CreateSocket() {
  CloseSocket();
  handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) {
    handle_ = -1;
    return Fail(errno);
  }
  return Succeed();
}

void TTCPBlockSocket::CloseSocket() {
  if (handle_ < 0) return;
  close(handle_);  // on Linux the descriptor is gone even when close reports EINTR
  // Makes a second close do nothing. Without it the destructor could close a number that the
  // system has since given to another file.
  handle_ = -1;
}

void TTCPBlockSocket::Shutdown() {
  // The result is dropped and lastError_ left alone, because this may run on another thread than
  // the owner's.
  if (handle_ >= 0) shutdown(handle_, SHUT_RDWR);
}

bool TTCPBlockSocket::SetLinger(bool enable, uint32_t lingerMs) {
  if (handle_ < 0) return Fail(kErrorNoSocket);
  linger value{};
  value.l_onoff = enable ? 1 : 0;
  // The option counts whole seconds: 1500 ms becomes 1 and 999 ms becomes 0. Enabled with 0,
  // closing discards unsent data and resets the connection.
  value.l_linger = static_cast<int>(lingerMs / 1000);
  if (setsockopt(handle_, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) return Fail(errno);
  return Succeed();
}

// Has to come before Bind to have an effect; it lets a restarted listener take a port that still
// has old connections in TIME_WAIT.
bool TTCPBlockSocket::SetReuseAddress() {
  if (handle_ < 0) return Fail(kErrorNoSocket);
  const int on = 1;
  if (setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return Fail(errno);
  return Succeed();
}

bool TTCPBlockSocket::Bind(const std::string& address, uint16_t port) {
  if (handle_ < 0) return Fail(kErrorNoSocket);
  in_addr ip{};
  if (!ParseIPv4(address, ip)) {
    refusalText_ = "\"" + address + "\" is not a numeric IPv4 address";
    return Fail(kErrorBadAddress);
  }
  const sockaddr_in local = MakeAddress(ip, port);
  if (bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
    return Fail(errno);
  return Succeed();
}

bool TTCPBlockSocket::Listen() {
  if (handle_ < 0) return Fail(kErrorNoSocket);
  if (listen(handle_, SOMAXCONN) != 0) return Fail(errno);
  return Succeed();
}

int TTCPBlockSocket::Accept(uint32_t timeoutMs) {
  short revents = 0;
  // A time-out also ends as -1; the caller tells it from a failure by LastError() being ETIMEDOUT.
  if (!PollFor(POLLIN, timeoutMs, revents)) return -1;
  while (true) {
    const int accepted = accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) {
      Succeed();
      return accepted;
    }
    if (errno != EINTR) {
      Fail(errno);
      return -1;
    }
  }
}

// The deadline is fixed once, so a signal does not lengthen the wait: interrupted after 300 of
// 1000 ms, the next poll gets 700. Success may also mean POLLHUP or POLLERR, which poll reports
// unasked; the caller has to look at revents.
bool TTCPBlockSocket::PollFor(short events, uint32_t timeoutMs, short& revents) {
  revents = 0;
  if (handle_ < 0) return Fail(kErrorNoSocket);
  const uint64_t deadline = TickCount64() + timeoutMs;
  while (true) {
    pollfd entry{handle_, events, 0};
    // Capped because poll takes an int and waits forever on a negative one, which UINT32_MAX would
    // turn into.
    const int result =
        poll(&entry, 1, static_cast<int>(std::min<uint32_t>(RemainingMs(deadline), INT32_MAX)));
    if (result > 0) {
      revents = entry.revents;
      // An invalid descriptor also counts as a positive poll result, so it has to be sorted out
      // before success is reported.
      if ((revents & POLLNVAL) != 0) return Fail(EBADF);
      return Succeed();
    }
    if (result == 0) return Fail(ETIMEDOUT);
    if (errno != EINTR) return Fail(errno);
  }
}

bool TTCPBlockSocket::Connect(const std::string& host, uint16_t port) {
  refusalText_ = ConnectRefusal(host);
  in_addr ip{};
  if (!ParseIPv4(host, ip)) return Fail(kErrorBadAddress);
  if (!refusalText_.empty()) return Fail(kErrorAddressRefused);
  if (!CreateSocket()) return false;
  const std::string source = OutgoingSourceAddress();
  // Port 0 fixes the address alone and lets the system pick the port. From here on a failure
  // leaves the new descriptor open until CloseSocket, the next CreateSocket or the destructor.
  if (!source.empty() && !Bind(source, 0)) return false;
  return ConnectWithinTimeout(MakeAddress(ip, port));
}

bool TTCPBlockSocket::ConnectWithinTimeout(const sockaddr_in& target) {
  if (!SetBlocking(handle_, false)) return Fail(errno);
  int result = connect(handle_, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  // EINPROGRESS and EINTR both mean that the handshake goes on in the background, so neither is a
  // failure.
  if (result != 0 && errno != EINPROGRESS && errno != EINTR) return Fail(errno);
  if (result != 0) {
    short revents = 0;
    if (!PollFor(POLLOUT, connectTimeoutMs_, revents)) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    // Writability tells only that the handshake has ended; SO_ERROR tells how, for example with
    // ECONNREFUSED.
    if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Fail(errno);
    if (error != 0) return Fail(error);
  }
  if (!SetBlocking(handle_, true)) return Fail(errno);
  return Succeed();
}

bool TTCPBlockSocket::CanRead(uint32_t timeoutMs) {
  short revents = 0;
  if (!PollFor(POLLIN, timeoutMs, revents)) {
    if (lastError_ == ETIMEDOUT) lastError_ = 0;  // nothing came: not an error
    return false;
  }
  // A hang-up or an error counts as readable, since the next receive then reports it.
  return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int64_t TTCPBlockSocket::RecvBuffer(void* buffer, int64_t count) {
  if (handle_ < 0) {
    Fail(kErrorNoSocket);
    return -1;
  }
  while (true) {
    const ssize_t result = recv(handle_, buffer, static_cast<size_t>(count), 0);
    if (result > 0) {
      Succeed();
      return result;
    }
    // Zero is the peer's orderly end of the stream, so count must be above 0 for this reading to
    // hold.
    if (result == 0) {
      Fail(kErrorClosedByPeer);
      return 0;
    }
    if (errno != EINTR) {
      Fail(errno);
      return -1;
    }
  }
}

int64_t TTCPBlockSocket::SendBuffer(const void* buffer, int64_t count) {
  if (handle_ < 0) {
    Fail(kErrorNoSocket);
    return 0;
  }
  const char* bytes = static_cast<const char*>(buffer);
  int64_t sent = 0;
  Succeed();
  while (sent < count) {
    // MSG_DONTWAIT makes a full send buffer return EAGAIN although the socket blocks, which leaves
    // the waiting to PollFor and its time-out. MSG_NOSIGNAL turns a broken connection into EPIPE.
    const ssize_t result =
        send(handle_, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result > 0) {
      sent += result;
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(errno);
      break;
    }
    // The peer's window is full: wait for room, at most the stall time-out without progress.
    short revents = 0;
    // Each wait gets a fresh deadline. With 30,000 ms, a peer that makes room every 20 seconds
    // never stalls, however long the whole send takes.
    if (!PollFor(POLLOUT, sendStallTimeoutMs_, revents)) break;
  }
  return sent;
}

void TTCPBlockSocket::SendStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (start >= size) {
    Succeed();
    return;
  }
  if (const auto* memory = dynamic_cast<const TMemoryStream*>(&stream)) {
    const int64_t sent = SendBuffer(memory->Bytes().data() + start, size - start);
    // Memory streams are sent straight from their own bytes without a copy. After a partial send
    // the position rests on the first unsent byte.
    stream.SetPosition(start + sent);
    return;
  }
  std::string chunk;
  int64_t position = start;
  while (position < size) {
    chunk.resize(static_cast<size_t>(std::min(kSendChunk, size - position)));
    // Set anew in each round because position counts bytes sent, not bytes read.
    stream.SetPosition(position);
    const int64_t read = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (read <= 0) break;
    const int64_t sent = SendBuffer(chunk.data(), read);
    position += sent;
    if (sent < read) break;
  }
  stream.SetPosition(position);
}

std::string TTCPBlockSocket::GetRemoteSinIP() const {
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  if (handle_ < 0 || getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return {};
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) == nullptr) return {};
  return text;
}

uint16_t TTCPBlockSocket::GetRemoteSinPort() const {
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  if (handle_ < 0 || getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return 0;
  return ntohs(peer.sin_port);
}

uint16_t TTCPBlockSocket::GetLocalSinPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return 0;
  return ntohs(local.sin_port);
}

std::string TTCPBlockSocket::LastErrorDesc() const {
  // The code is checked too, as refusalText_ can outlive the error it was written for.
  if ((lastError_ == kErrorAddressRefused || lastError_ == kErrorBadAddress) &&
      !refusalText_.empty()) {
    return refusalText_;
  }
  return ErrorDescription(lastError_);
}

bool TTCPBlockSocket::ParseIPv4(const std::string& text, in_addr& address) {
  if (strcasecmp(text.c_str(), "localhost") == 0) {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  if (text.size() > 15) return false;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string TTCPBlockSocket::ConnectRefusal(const std::string& host) {
  in_addr address{};
  if (!ParseIPv4(host, address)) {
    return "\"" + host + "\" is not a numeric IPv4 address nor localhost (names are not resolved)";
  }
  if ((ntohl(address.s_addr) >> 24) != 127) {
    return host + " is outside 127.0.0.0/8 (only loopback addresses may be contacted)";
  }
  return {};
}

bool TTCPBlockSocket::SetOutgoingSourceAddress(const std::string& address, std::string& errors) {
  if (!address.empty()) {
    errors = ConnectRefusal(address);
    // A refused address leaves the previous setting in force; an empty one skips the check and
    // hands the choice back to the system.
    if (!errors.empty()) return false;
  }
  std::lock_guard guard(SourceAddressMutex());
  SourceAddressText() = address;
  errors.clear();
  return true;
}

std::string TTCPBlockSocket::OutgoingSourceAddress() {
  std::lock_guard guard(SourceAddressMutex());
  return SourceAddressText();
}

std::string TTCPBlockSocket::ErrorDescription(int code) {
  switch (code) {
    case 0:
      return "OK";
    case kErrorAddressRefused:
      return "Address refused";
    case kErrorBadAddress:
      return "Not a numeric IPv4 address";
    case kErrorClosedByPeer:
      return "Connection closed by peer";
    case kErrorNoSocket:
      return "No socket";
    default:
      break;
  }
  // The system's English text, whatever the process locale.
  if (const char* text = strerrordesc_np(code)) return text;
  // Reached when strerrordesc_np knows no text and returns null: 99999 becomes "Error 99999".
  return "Error " + std::to_string(code);
}

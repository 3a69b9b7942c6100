// Helpers of the TCP tests: a raw loopback listener on a free port, bounded waits for what other
// threads do, and searches in collected log entries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/UBlockSocket.h"
#include "support/TestSupport.h"

// Polls condition every millisecond for at most limitMs; true once it holds. A bound on a wait
// for another thread, never a measure of speed.
template <typename F>
bool WaitUntil(F&& condition, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A socket listening on 127.0.0.1 and a port the system chose.
class TLoopbackListener {
 public:
  TLoopbackListener() {
    EXPECT_TRUE(socket_.CreateSocket());
    EXPECT_TRUE(socket_.Bind("127.0.0.1", 0)) << socket_.LastErrorDesc();
    EXPECT_TRUE(socket_.Listen()) << socket_.LastErrorDesc();
    port_ = socket_.GetLocalSinPort();
  }
  uint16_t Port() const { return port_; }
  // The next accepted connection, or nullptr after 10 s.
  std::unique_ptr<TTCPBlockSocket> Accept() {
    const int handle = socket_.Accept(10000);
    if (handle < 0) return nullptr;
    return std::make_unique<TTCPBlockSocket>(handle);
  }

 private:
  TTCPBlockSocket socket_;
  uint16_t port_ = 0;
};

// A port that nothing listens on (bound once, then released).
inline uint16_t ClosedLoopbackPort() {
  TTCPBlockSocket socket;
  socket.CreateSocket();
  socket.Bind("127.0.0.1", 0);
  return socket.GetLocalSinPort();
}

// Reads exactly count bytes (or fewer when the connection ends or 10 s pass).
inline std::string ReadExactly(TTCPBlockSocket& socket, size_t count) {
  std::string bytes;
  char chunk[4096];
  while (bytes.size() < count && socket.CanRead(10000)) {
    const int64_t read = socket.RecvBuffer(
        chunk, static_cast<int64_t>(std::min(sizeof(chunk), count - bytes.size())));
    if (read <= 0) break;
    bytes.append(chunk, static_cast<size_t>(read));
  }
  return bytes;
}

// The texts of the collected entries of a type that contain fragment.
inline std::vector<std::string> LogTextsWith(const TCollectingLog& log, TLogType type,
                                             const std::string& fragment) {
  std::vector<std::string> texts;
  for (const auto& entry : log.Entries(type)) {
    if (entry.text.find(fragment) != std::string::npos) texts.push_back(entry.text);
  }
  return texts;
}

// Restores "no source address" for outgoing connections when it goes.
class TScopedSourceAddress {
 public:
  explicit TScopedSourceAddress(const std::string& address) {
    std::string errors;
    EXPECT_TRUE(TTCPBlockSocket::SetOutgoingSourceAddress(address, errors)) << errors;
  }
  ~TScopedSourceAddress() {
    std::string errors;
    TTCPBlockSocket::SetOutgoingSourceAddress("", errors);
  }
  TScopedSourceAddress(const TScopedSourceAddress&) = delete;
  TScopedSourceAddress& operator=(const TScopedSourceAddress&) = delete;
};

// An HTTP/1.1 recorder on loopback for the tests of posted notices.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpctest {

// An HTTP/1.1 server on 127.0.0.1 that records each request (request line, content type, body)
// and answers with a fixed reply; it can hold its answers until released.
class THTTPRecorder {
 public:
  // Filled by Read. The fields stay empty when the connection ends before the headers are
  // complete.
  struct TRequest {
    std::string requestLine;
    std::string contentType;
    std::string body;
  };

  // The default reply's length of 2 matches "ok", and it announces the close because a connection
  // serves one request. The address is left with port 0, so the system picks a free port, which
  // getsockname reads back for Url.
  explicit THTTPRecorder(
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
      : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener_, 16), 0);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since Serve uses the listener and the other members from its first step.
    thread_ = std::thread([this] { Serve(); });
  }
  ~THTTPRecorder() {
    // The order matters: Release frees a Serve that is holding an answer, the flag stops its loop,
    // and the shutdown wakes it from accept. Without these, join could wait forever.
    Release();
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<TRequest> Requests() const {
    // The list is copied under the lock, so a test can look through it while more requests are
    // recorded.
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  size_t Count() const { return Requests().size(); }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const TRequest& request : Requests()) bodies.push_back(request.body);
    return bodies;
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(mutex_);
    holding_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    holding_ = false;
    released_.notify_all();
  }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      TRequest request = Read(connection);
      {
        std::unique_lock<std::mutex> guard(mutex_);
        // Recorded before the wait, so a test can see a request whose answer is still held.
        // Connections are served one at a time, so later ones wait in the backlog meanwhile.
        requests_.push_back(request);
        released_.wait(guard, [this] { return !holding_; });
      }
      // MSG_NOSIGNAL turns a client that has already gone into an error result instead of a
      // SIGPIPE that would end the test program.
      send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      // Only the sending side is closed first, then input is drained until the client closes.
      // Closing with unread input could reset the connection and lose the reply.
      shutdown(connection, SHUT_WR);
      char drain[256];
      while (recv(connection, drain, sizeof(drain), 0) > 0) {
      }
      close(connection);
    }
  }
  static TRequest Read(int connection) {
    std::string received;
    char chunk[4096];
    size_t headerEnd = std::string::npos;
    // The blank line may be split between two reads, so the whole text received so far is
    // searched.
    while ((headerEnd = received.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t count = recv(connection, chunk, sizeof(chunk), 0);
      if (count <= 0) return {};
      received.append(chunk, static_cast<size_t>(count));
    }
    TRequest request;
    request.requestLine = received.substr(0, received.find("\r\n"));
    // The 2 extra characters keep the line break of the last header, so each header line ends in
    // one.
    const std::string head = received.substr(0, headerEnd + 2);
    size_t length = 0;
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      const std::string line = head.substr(at, head.find("\r\n", at) - at);
      // 14 is the length of "Content-Type: " and 16 that of "Content-Length: ", so the value alone
      // is kept.
      if (line.rfind("Content-Type: ", 0) == 0) request.contentType = line.substr(14);
      if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
    }
    // The first reads may already hold part of the body; the loop below fetches the rest, up to
    // the announced length.
    request.body = received.substr(headerEnd + 4);
    while (request.body.size() < length) {
      const ssize_t count = recv(connection, chunk, sizeof(chunk), 0);
      if (count <= 0) break;
      request.body.append(chunk, static_cast<size_t>(count));
    }
    return request;
  }

  std::string reply_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  std::vector<TRequest> requests_;
  std::thread thread_;
};

}  // namespace rpctest

// Helpers of the JSON-RPC tests: a server on a free loopback port, an HTTP client over libcurl,
// and a raw socket client for requests that no HTTP library would send.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/UBlockSocket.h"
#include "rpc/URPC.h"
#include "support/TestSupport.h"

namespace rpctest {

// What an HTTP client saw.
struct THTTPAnswer {
  CURLcode code = CURLE_OK;
  std::string statusLine;            // as sent, without CR LF
  std::vector<std::string> headers;  // without CR LF, status line and the empty line excluded
  std::string body;

  // The value of the first header with this name (case-sensitive), or "(none)".
  std::string Header(const std::string& name) const {
    for (const std::string& header : headers) {
      if (header.compare(0, name.size() + 2, name + ": ") == 0)
        return header.substr(name.size() + 2);
    }
    return "(none)";
  }
};

inline size_t CollectBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

inline size_t CollectHeader(char* data, size_t size, size_t count, void* target) {
  auto& answer = *static_cast<THTTPAnswer*>(target);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (answer.statusLine.empty()) {
    answer.statusLine = line;
  } else if (!line.empty()) {
    answer.headers.push_back(line);
  }
  return size * count;
}

// POSTs body to http://127.0.0.1:port/ with libcurl; extraHeaders as "Name: value".
inline THTTPAnswer Post(uint16_t port, const std::string& body,
                        const std::vector<std::string>& extraHeaders = {}) {
  THTTPAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    answer.code = CURLE_FAILED_INIT;
    return answer;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const std::string& header : extraHeaders)
    headers = curl_slist_append(headers, header.c_str());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  answer.code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// Sends bytes on a new loopback connection and gives everything the server sends until it closes
// (at most 20 s).
inline std::string RawExchange(uint16_t port, const std::string& request) {
  TTCPBlockSocket socket;
  if (!socket.Connect("127.0.0.1", port)) return "(no connection: " + socket.LastErrorDesc() + ")";
  if (!request.empty()) socket.SendBuffer(request.data(), static_cast<int64_t>(request.size()));
  std::string received;
  char chunk[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && socket.CanRead(1000)) {
    const int64_t count = socket.RecvBuffer(chunk, sizeof(chunk));
    if (count <= 0) break;
    received.append(chunk, static_cast<size_t>(count));
  }
  return received;
}

// The JSON text after the empty line of a raw answer, or the whole answer when it has none.
inline std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(end + 4);
}

inline std::string StatusLineOf(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// A server listening on 127.0.0.1 and a free port while it lives.
class TTestServer {
 public:
  TTestServer() {
    server_.SetPort(0);
    server_.SetBindAddress("127.0.0.1");
  }
  TRPCServer& Server() { return server_; }
  void Start() {
    server_.SetActive(true);
    ASSERT_NE(server_.BoundPort(), 0);
  }
  uint16_t Port() const { return server_.BoundPort(); }

 private:
  TRPCServer server_;
};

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

}  // namespace rpctest

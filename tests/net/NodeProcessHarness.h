// The multi-process harness: test nodes (tavrok_test_node) started as processes of their own,
// each with its own temporary HOME, and a raw frame client that speaks the peer-to-peer wire
// format built by hand (net/RawFrameSupport.h).
//
//   TTestNodeProcess node({.address = "127.0.0.2", .blocks = 100});
//   ASSERT_TRUE(node.WaitReady());
//   auto client = TRawFrameClient::Connect(node.Address(), node.Port(), "127.0.0.6");
//   client->Send(kRequest, kOpHello, 0, 1, TRawFrameClient::HelloBytes(PublicKeyOf("0B"), 0));
//   TTestNodeState state = node.QueryState();  // its chain: blocks, work, safebox hash, last
//   int status = node.Stop();  // SIGTERM; SIGKILL and a test failure after 10 s
//
// A test program that includes this header must be listed in tests/net/CMakeLists.txt so that
// it knows where the test node is (TAVROK_TEST_NODE_PROGRAM). Objects of this header belong to
// the test's thread; TRawFrameClient may be used by one other thread at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/LoopbackSupport.h"
#include "net/NetTestSupport.h"
#include "net/RawFrameSupport.h"
#include "net/UBlockSocket.h"
#include "support/TestSupport.h"

extern char** environ;

namespace nodetest {

using rawframe::kAutosend;
using rawframe::kFrameMagic;
using rawframe::kRequest;
using rawframe::kResponse;
using rawframe::TRawFrame;
using rawframe::U16At;

inline constexpr uint16_t kOpHello = 1;
inline constexpr uint16_t kOpError = 2;
inline constexpr uint16_t kOpMessage = 3;
inline constexpr uint16_t kOpGetOperationsBlock = 5;
inline constexpr uint16_t kOpGetBlocks = 16;
inline constexpr uint16_t kOpNewBlock = 17;
inline constexpr uint16_t kOpAddOperations = 32;
inline constexpr uint16_t kOpGetSafeBox = 33;
inline constexpr uint32_t kStopLimitMs = 10000;

// One address of a HELLO's list.
struct THelloAddress {
  std::string ip;
  uint16_t port = 0;
  uint32_t lastSeen = 0;
};

// The fields of a HELLO payload that the tests look at, read by hand from the wire table.
struct THelloSeen {
  uint16_t port = 0;
  uint32_t time = 0;
  uint32_t blockNumber = 0;
  std::vector<THelloAddress> addresses;
  std::string version;
  uint64_t work = 0;
  bool complete = false;
};

// Reads a 16-bit length and the bytes; false when the data is short.
inline bool TakeString(const std::string& data, size_t& at, std::string& value) {
  if (at + 2 > data.size()) return false;
  const size_t length = U16At(data, at);
  if (at + 2 + length > data.size()) return false;
  value = data.substr(at + 2, length);
  at += 2 + length;
  return true;
}

// | port u16 | key str | time u32 | header: format u8 (3), version u16, available u16, block u32,
// key str, reward u64, fee u64, timestamp u32, target u32, nonce u32, payload str, safebox hash
// str, operations hash str, proof of work str | count u32 | (ip str, port u16, time u32)* |
// version str | work u64 |
inline THelloSeen ReadHello(const std::string& data) {
  THelloSeen hello;
  std::string text;
  size_t at = 0;
  if (data.size() < 2) return hello;
  hello.port = U16At(data, 0);
  at = 2;
  if (!TakeString(data, at, text) || at + 4 > data.size()) return hello;
  hello.time = U32At(data, at);
  at += 4;
  if (at + 9 > data.size() || data[at] != 3) return hello;
  hello.blockNumber = U32At(data, at + 5);
  at += 9;
  if (!TakeString(data, at, text) || at + 28 > data.size()) return hello;
  at += 28;
  for (int i = 0; i < 4; ++i) {
    if (!TakeString(data, at, text)) return hello;
  }
  if (at + 4 > data.size()) return hello;
  const uint32_t count = U32At(data, at);
  at += 4;
  for (uint32_t i = 0; i < count && i < 100; ++i) {
    THelloAddress address;
    if (!TakeString(data, at, address.ip) || at + 6 > data.size()) return hello;
    address.port = U16At(data, at);
    address.lastSeen = U32At(data, at + 2);
    at += 6;
    hello.addresses.push_back(address);
  }
  if (!TakeString(data, at, hello.version) || at + 8 > data.size()) return hello;
  hello.work = U64At(data, at);
  hello.complete = true;
  return hello;
}

// A client that writes and reads raw frames on one loopback socket.
class TRawFrameClient {
 public:
  explicit TRawFrameClient(std::unique_ptr<TTCPBlockSocket> socket) : socket_(std::move(socket)) {}

  // Connects to host:port, from sourceAddress when one is given (an address in 127.0.0.2-7
  // makes the client a peer that can be blacklisted; 127.0.0.1 is a local host). nullptr when
  // the connection fails.
  static std::unique_ptr<TRawFrameClient> Connect(const std::string& host, uint16_t port,
                                                  const std::string& sourceAddress = "") {
    static std::mutex sourceMutex;  // the source address is process-wide
    std::lock_guard guard(sourceMutex);
    std::string errors;
    TTCPBlockSocket::SetOutgoingSourceAddress(sourceAddress, errors);
    auto socket = std::make_unique<TTCPBlockSocket>();
    const bool connected = socket->Connect(host, port);
    TTCPBlockSocket::SetOutgoingSourceAddress("", errors);
    if (!connected) return nullptr;
    return std::make_unique<TRawFrameClient>(std::move(socket));
  }

  static std::string Frame(uint16_t kind, uint16_t operation, uint16_t errorCode,
                           uint32_t requestId, const std::string& data, uint16_t version = 6,
                           uint16_t available = 6) {
    return rawframe::RawFrame(kind, operation, errorCode, requestId, data, version, available);
  }
  // A HELLO payload: no listening port, an empty address list, a plain header of block 40.
  static std::string HelloBytes(const TECDSA_Public& key, uint32_t time, uint64_t work = 0,
                                uint16_t port = 0) {
    return U16(port) + Str(RawKeyBytes(key)) + U32(time) + HeaderFormBytes(SampleHeader(40)) +
           U32(0) + Str("2.0.0x") + U64(work);
  }
  static uint32_t UnixNow() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }

  bool SendRaw(const std::string& bytes) {
    return socket_->SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size())) ==
           static_cast<int64_t>(bytes.size());
  }
  bool Send(uint16_t kind, uint16_t operation, uint16_t errorCode, uint32_t requestId,
            const std::string& data) {
    return SendRaw(Frame(kind, operation, errorCode, requestId, data));
  }
  // The next frame within 10 s.
  bool Read(TRawFrame& frame) { return rawframe::ReadRawFrame(*socket_, frame); }
  // Reads frames until one of that operation and kind comes.
  bool ReadOperation(uint16_t operation, uint16_t kind, TRawFrame& frame) {
    while (Read(frame)) {
      if (frame.operation == operation && frame.kind == kind) return true;
    }
    return false;
  }
  // Sends a HELLO request and gives the node's HELLO response.
  bool Hello(const TECDSA_Public& key, uint32_t requestId, THelloSeen& seen) {
    TRawFrame frame;
    if (!Send(kRequest, kOpHello, 0, requestId, HelloBytes(key, UnixNow()))) return false;
    while (ReadOperation(kOpHello, kResponse, frame)) {
      if (frame.requestId == requestId) {
        seen = ReadHello(frame.data);
        return seen.complete;
      }
    }
    return false;
  }
  // True once the other side has closed (within 10 s).
  bool SeesClose() { return rawframe::SeesClose(*socket_); }
  TTCPBlockSocket& Socket() { return *socket_; }

 private:
  std::unique_ptr<TTCPBlockSocket> socket_;
};

struct TTestNodeOptions {
  // The node's own address, for listening and as the source of its links (127.0.0.2-7).
  std::string address = "127.0.0.2";
  // 0: any free port (the one READY names and HELLO advertises).
  uint16_t port = 0;
  // The first blocks of the pre-mined chain ("main" or "fork") that the node starts with.
  uint32_t blocks = 0;
  std::string chain = "main";
  // The only servers the node dials ("ip:port;..."), and addresses it merely knows of.
  std::string fixed = "";
  std::string peers = "";
  // A home folder to use instead of a temporary one of the node's own (to start a node again
  // on the files of one that stopped; the folder is not removed).
  std::string home = "";
};

// A test node's chain as its "state" line tells it.
struct TTestNodeState {
  bool valid = false;
  uint32_t blocks = 0;
  uint64_t work = 0;
  // The account state's hash after the last block, and the last block's proof of work (HEX).
  std::string safebox;
  std::string last;
  // A synchronisation was running.
  bool syncing = false;

  // | STATE blocks=<n> work=<n> safebox=<HEX> last=<HEX> syncing=<0|1> |
  static TTestNodeState Parse(const std::string& line) {
    TTestNodeState state;
    std::istringstream fields(line);
    std::string field;
    int seen = 0;
    fields >> field;
    while (fields >> field) {
      const size_t equal = field.find('=');
      if (equal == std::string::npos) continue;
      const std::string name = field.substr(0, equal);
      const std::string value = field.substr(equal + 1);
      if (name == "blocks") {
        state.blocks = static_cast<uint32_t>(std::stoul(value));
      } else if (name == "work") {
        state.work = std::stoull(value);
      } else if (name == "safebox") {
        state.safebox = value;
      } else if (name == "last") {
        state.last = value;
      } else if (name == "syncing") {
        state.syncing = value == "1";
      } else {
        continue;
      }
      ++seen;
    }
    state.valid = seen == 5;
    return state;
  }
  // The same chain: count, work, account state and last block.
  bool SameChainAs(const TTestNodeState& other) const {
    return valid && other.valid && blocks == other.blocks && work == other.work &&
           safebox == other.safebox && last == other.last;
  }
  std::string Text() const {
    return "blocks=" + std::to_string(blocks) + " work=" + std::to_string(work) +
           " safebox=" + safebox + " last=" + last + (syncing ? " syncing" : "");
  }
};

// One test node process with a temporary HOME of its own. The destructor stops a node that
// still runs (a failure when that takes SIGKILL).
class TTestNodeProcess {
 public:
  explicit TTestNodeProcess(TTestNodeOptions options) : options_(std::move(options)) { Spawn(); }
  ~TTestNodeProcess() {
    if (pid_ > 0) Stop();
    // A failed test shows what each of its nodes logged last.
    if (::testing::Test::HasFailure()) {
      std::cerr << "---- test node at " << options_.address << ":" << port_ << "\n"
                << LogTail() << "\n";
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
  }
  TTestNodeProcess(const TTestNodeProcess&) = delete;
  TTestNodeProcess& operator=(const TTestNodeProcess&) = delete;

  // Waits for "READY port=<p>" on the node's standard output; false when the node ends first
  // or limitMs pass.
  bool WaitReady(int limitMs = 30000) {
    std::string line;
    if (ReadOutputLine("READY port=", limitMs, line)) {
      port_ = static_cast<uint16_t>(std::stoul(line.substr(11)));
      return port_ != 0;
    }
    ADD_FAILURE() << "test node at " << options_.address << " not ready: " << outputText_
                  << ErrorText();
    return false;
  }

  // Asks the node for its chain ("state" on its standard input) and reads its answer; the
  // state is not valid when none comes within limitMs.
  TTestNodeState QueryState(int limitMs = 15000) {
    TTestNodeState state;
    std::string line;
    const std::string ask = "state\n";
    if (input_ < 0 || write(input_, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size())) {
      return state;
    }
    if (ReadOutputLine("STATE ", limitMs, line)) state = TTestNodeState::Parse(line);
    return state;
  }
  // Asks for the state every 200 ms until condition holds for it, or limitMs pass; last gets
  // the last state read.
  template <typename F>
  bool WaitForState(F&& condition, int limitMs, TTestNodeState& last) {
    return WaitUntil(
        [&] {
          last = QueryState();
          if (last.valid && condition(last)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return false;
        },
        limitMs);
  }

  uint16_t Port() const { return port_; }
  const std::string& Address() const { return options_.address; }
  // "ip:port", as --fixed and --peers take it.
  std::string Endpoint() const { return options_.address + ":" + std::to_string(port_); }
  pid_t Pid() const { return pid_; }
  const std::string& Home() const { return options_.home.empty() ? home_.Path() : options_.home; }
  // The node's log file (every level).
  std::string LogText() const { return FileText(Home() + "/Tavrok/node.log"); }
  std::string ErrorText() const { return FileText(Home() + "/stderr.txt"); }
  // Polls the log for a fragment.
  bool WaitForLog(const std::string& fragment, int limitMs = 15000) const {
    return WaitUntil([&] { return LogText().find(fragment) != std::string::npos; }, limitMs);
  }

  // SIGTERM, then waits up to 10 s; a node still running then gets SIGKILL and the test fails.
  // Gives the exit status (128 + signal when a signal ended it).
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return status_;
    kill(pid_, signal);
    return AwaitExit();
  }
  // Closes the node's standard input (the node stops at its end) and waits as Stop does.
  int CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    return AwaitExit();
  }

 private:
  static std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  int AwaitExit() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs);
    int status = 0;
    while (true) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "test node at " << options_.address << " did not stop within 10 s\n"
                      << LogTail();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (status_ != 0) ADD_FAILURE() << "test node ended with " << status_ << "\n" << LogTail();
    return status_;
  }

  // Reads the node's standard output until a whole line that starts with prefix; lines before
  // it are dropped. False when the output ends or limitMs pass.
  bool ReadOutputLine(const std::string& prefix, int limitMs, std::string& line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (true) {
      size_t newline = 0;
      while ((newline = outputText_.find('\n')) != std::string::npos) {
        line = outputText_.substr(0, newline);
        outputText_.erase(0, newline + 1);
        if (line.rfind(prefix, 0) == 0) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd watched{output_, POLLIN, 0};
      if (poll(&watched, 1, 50) > 0) {
        char buffer[512];
        const ssize_t count = read(output_, buffer, sizeof(buffer));
        if (count <= 0) return false;
        outputText_.append(buffer, static_cast<size_t>(count));
      }
    }
  }

  std::string LogTail() const {
    const std::string log = LogText();
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0) + ErrorText();
  }

  void Spawn() {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const std::string errors = Home() + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments = {TAVROK_TEST_NODE_PROGRAM,
                                          "--home",
                                          Home(),
                                          "--address",
                                          options_.address,
                                          "--port",
                                          std::to_string(options_.port),
                                          "--blocks",
                                          std::to_string(options_.blocks),
                                          "--chain",
                                          options_.chain,
                                          "--fixed",
                                          options_.fixed,
                                          "--peers",
                                          options_.peers};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HOME=" + Home(), "LANG=C"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (result != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << TAVROK_TEST_NODE_PROGRAM << ": " << result;
    }
  }

  TTestNodeOptions options_;
  TTemporaryFolder home_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  uint16_t port_ = 0;
  int status_ = -1;
  // What the node wrote to its standard output and was not read as a line yet.
  std::string outputText_;
};

// The lines of a log that hold part.
inline std::string LinesOf(const std::string& log, const std::string& part) {
  std::istringstream lines(log);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    if (line.find(part) != std::string::npos) found += line + "\n";
  }
  return found;
}

// Asks the node for its HELLO (from a local client) until its address list names ip:port, or
// limitMs pass.
inline bool WaitForListedAddress(const TTestNodeProcess& node, const std::string& ip, uint16_t port,
                                 int limitMs = 20000) {
  uint32_t requestId = 1;
  return WaitUntil(
      [&] {
        auto client = TRawFrameClient::Connect(node.Address(), node.Port());
        THelloSeen seen;
        // A key of its own each time, so that no two of these links look like one peer.
        char key[8];
        std::snprintf(key, sizeof(key), "%04X", 0x100 + requestId);
        if (client && client->Hello(PublicKeyOf(key), requestId++, seen)) {
          for (const THelloAddress& address : seen.addresses) {
            if (address.ip == ip && address.port == port) return true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      limitMs);
}

}  // namespace nodetest

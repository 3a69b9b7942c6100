// Requests per second of the JSON-RPC server over loopback (a trivial method, 16 concurrent
// clients, one connection per request as the server speaks), next to a bare accept-read-write-
// close loop on one thread answering the same clients with a fixed reply: the price of the
// server's per-request thread, HTTP parsing, envelope and graceful close.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "core/UMainThread.h"
#include "core/UThread.h"
#include "net/UBlockSocket.h"
#include "rpc/URPC.h"

namespace {

const std::string kBody = R"({"jsonrpc":"2.0","method":"ping","params":{},"id":1})";
const std::string kRequest =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: " +
    std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// One request on a new connection; the bytes of the answer.
size_t Exchange(uint16_t port) {
  TTCPBlockSocket socket;
  if (!socket.Connect("127.0.0.1", port)) return 0;
  socket.SendBuffer(kRequest.data(), static_cast<int64_t>(kRequest.size()));
  char buffer[4096];
  size_t total = 0;
  while (socket.CanRead(5000)) {
    const int64_t count = socket.RecvBuffer(buffer, sizeof(buffer));
    if (count <= 0) break;
    total += static_cast<size_t>(count);
  }
  return total;
}

TRPCServer& Server() {
  static std::unique_ptr<TRPCServer> server = [] {
    auto made = std::make_unique<TRPCServer>();
    made->SetBindAddress("127.0.0.1");
    made->SetPort(0);
    made->RegisterMethod("ping", [](TRPCCall& call) {
      call.ResultAsObject().ValueByName("pong").SetValue(true);
      return true;
    });
    made->SetActive(true);
    return made;
  }();
  return *server;
}

// Accepts, reads once, writes a fixed reply, closes; one connection at a time.
class TBareLoop : public TDNThread {
 public:
  TBareLoop() {
    socket_.CreateSocket();
    socket_.SetReuseAddress();
    socket_.Bind("127.0.0.1", 0);
    socket_.Listen();
    port_ = socket_.GetLocalSinPort();
    const std::string json = R"({"result":{"pong":true},"id":1,"jsonrpc":"2.0"})";
    reply_ = "HTTP/1.1 200\r\nContent-length: " + std::to_string(json.size()) +
             "\r\nConnection: close\r\n\r\n" + json;
    Start();
  }
  ~TBareLoop() override { StopAndWait(); }
  const char* ClassName() const override { return "TBareLoop"; }
  uint16_t Port() const { return port_; }

 protected:
  void BCExecute() override {
    char buffer[4096];
    while (!Terminated()) {
      const int handle = socket_.Accept(100);
      if (handle < 0) continue;
      TTCPBlockSocket client(handle);
      if (client.CanRead(5000)) client.RecvBuffer(buffer, sizeof(buffer));
      client.SendBuffer(reply_.data(), static_cast<int64_t>(reply_.size()));
      ::shutdown(client.Handle(), SHUT_WR);
    }
  }

 private:
  TTCPBlockSocket socket_;
  uint16_t port_ = 0;
  std::string reply_;
};

TBareLoop& BareLoop() {
  static TBareLoop loop;
  return loop;
}

void RunClients(benchmark::State& state, uint16_t port) {
  size_t failures = 0;
  for (auto _ : state) {
    if (Exchange(port) == 0) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_RPCServerTrivialMethod(benchmark::State& state) {
  RunClients(state, Server().BoundPort());
}

void BM_BareAcceptReadWriteClose(benchmark::State& state) {
  RunClients(state, BareLoop().Port());
}

BENCHMARK(BM_RPCServerTrivialMethod)->Threads(16)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareAcceptReadWriteClose)->Threads(16)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  TMainThread::SetMainThread();
  // Both servers listen before the timed client threads start.
  Server();
  BareLoop();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

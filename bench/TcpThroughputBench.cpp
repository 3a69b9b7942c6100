// Loopback throughput of one pair of buffered clients (each with its I/O thread, the owner only
// queueing and draining buffers) next to one pair of plain blocking sockets (a writer thread and
// a reader), 16 MiB a run. The bytes_per_second counters of the two give the ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "core/UMainThread.h"
#include "net/UBlockSocket.h"
#include "net/UTCPIP.h"

namespace {

// Each iteration moves 16 MiB through an already open loopback connection and ends once that
// amount has arrived, so nothing is left over for the next one. In the buffered case the benchmark
// thread alternately tops up the sender's queue and empties the receiver's buffer. The plain case
// needs a second thread, because a blocking send stalls when nobody reads. A lost connection marks
// the benchmark as skipped with an error.
constexpr int64_t kRunBytes = 16 << 20;
// Must divide kRunBytes: the writers step by whole blocks, here 16 of them, and a surplus would
// spill into the next iteration.
constexpr int64_t kBlock = 1 << 20;
constexpr int64_t kMaxQueued = 8 << 20;

// A connected pair of sockets on 127.0.0.1: the connecting end and the accepted end.
struct TSocketPair {
  std::unique_ptr<TTCPBlockSocket> connecting = std::make_unique<TTCPBlockSocket>();
  std::unique_ptr<TTCPBlockSocket> accepted;

  // Port 0 lets the system pick a free port, which is then read back from the listener. Connecting
  // before accepting works on one thread because the system completes the handshake for a
  // listening socket.
  bool Open() {
    TTCPBlockSocket listener;
    if (!listener.CreateSocket() || !listener.Bind("127.0.0.1", 0) || !listener.Listen())
      return false;
    if (!connecting->Connect("127.0.0.1", listener.GetLocalSinPort())) return false;
    const int handle = listener.Accept(5000);
    if (handle < 0) return false;
    accepted = std::make_unique<TTCPBlockSocket>(handle);
    return true;
  }
};

void BM_BufferedClientPair(benchmark::State& state) {
  TTCPBlockSocket listener;
  if (!listener.CreateSocket() || !listener.Bind("127.0.0.1", 0) || !listener.Listen()) {
    state.SkipWithError("cannot listen");
    return;
  }
  TBufferedNetTcpIpClient sender;
  TBufferedNetTcpIpClient receiver;
  sender.SetOnDisconnect([](TNetTcpIpClient&) {});
  receiver.SetOnDisconnect([](TNetTcpIpClient&) {});
  sender.SetRemoteHost("127.0.0.1");
  sender.SetRemotePort(listener.GetLocalSinPort());
  if (!sender.Connect()) {
    state.SkipWithError("cannot connect");
    return;
  }
  const int handle = listener.Accept(5000);
  if (handle < 0) {
    state.SkipWithError("cannot accept");
    return;
  }
  receiver.AttachAcceptedSocket(std::make_unique<TTCPBlockSocket>(handle));

  const std::string block(kBlock, 'x');
  for (auto _ : state) {
    int64_t queued = 0;
    int64_t received = 0;
    while (received < kRunBytes) {
      // The cap is tested before a block is added, so the unsent bytes stay under 9 MiB: one byte
      // less than 8 MiB still admits 1 MiB more.
      while (queued < kRunBytes && sender.UnsentBytes() < kMaxQueued) {
        sender.QueueForSending(block);
        queued += kBlock;
      }
      if (!receiver.HasData(1)) {
        // Without this test a dropped connection would leave the loop spinning for bytes that
        // never come.
        if (!receiver.Connected() || !sender.Connected()) {
          state.SkipWithError("connection lost");
          return;
        }
        continue;
      }
      // Counting and clearing happen under one lock, so no bytes can arrive between the two and be
      // dropped uncounted.
      TMemoryStream& buffer = receiver.LockReceivedData();
      received += buffer.Size();
      buffer.Clear();
      receiver.UnlockReceivedData();
    }
  }
  state.SetBytesProcessed(state.iterations() * kRunBytes);
}
// Real time, because the I/O threads do part of the work and the default CPU time covers the
// benchmark's own thread.
BENCHMARK(BM_BufferedClientPair)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_PlainSocketPair(benchmark::State& state) {
  TSocketPair pair;
  if (!pair.Open()) {
    state.SkipWithError("cannot open a socket pair");
    return;
  }
  const std::string block(kBlock, 'x');
  std::string chunk(64 * 1024, '\0');
  for (auto _ : state) {
    std::thread writer([&] {
      for (int64_t sent = 0; sent < kRunBytes; sent += kBlock) {
        if (pair.connecting->SendBuffer(block.data(), kBlock) != kBlock) return;
      }
    });
    int64_t received = 0;
    while (received < kRunBytes) {
      const int64_t read =
          pair.accepted->RecvBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (read <= 0) break;
      received += read;
    }
    // Must come before the early return below: destroying a std::thread that is still joinable
    // terminates the program.
    writer.join();
    if (received < kRunBytes) {
      state.SkipWithError("connection lost");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kRunBytes);
}
BENCHMARK(BM_PlainSocketPair)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  TMainThread::SetMainThread();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is a mistyped or foreign
  // argument.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Cutting frames out of a receive buffer (many small frames, and one GET BLOCKS answer of 2 MiB)
// and reading a HELLO: the work a link does for every frame it receives.
#include <benchmark/benchmark.h>

#include <string>

#include "core/UStreams.h"
#include "net/UNetPayloads.h"
#include "net/UNetProtocol.h"

namespace {

// The argument is the payload size in bytes: 0 measures frames without data, 200 frames with a
// short body.
void BM_ParseSmallFrames(benchmark::State& state) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) {
    bytes += TNetFrameCodec::BuildFrame(TNetTransferType::ntp_autosend, 32, 0, 0,
                                        std::string(static_cast<size_t>(state.range(0)), 'x'));
  }
  for (auto _ : state) {
    // Parsing moves through the buffer, so each pass needs a new one; setting it up from bytes is
    // inside the timed part.
    TMemoryStream buffer(bytes);
    TMemoryStream data;
    TNetHeaderData header;
    int frames = 0;
    while (TNetFrameCodec::ParseFrame(buffer, header, data) == TNetFrameParse::fpFrame) ++frames;
    benchmark::DoNotOptimize(frames);
  }
  // The 1000 must match the number of frames built above, since the count taken in the loop is not
  // used here.
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseSmallFrames)->Arg(0)->Arg(200);

void BM_ParseLargeFrame(benchmark::State& state) {
  const std::string bytes = TNetFrameCodec::BuildFrame(TNetTransferType::ntp_response, 16, 0, 9,
                                                       std::string(2097152, 'b'));
  // Both streams live outside the loop, so setting up a 2 MiB buffer (2097152 = 2 x 1024 x 1024)
  // is not timed again on each pass.
  TMemoryStream buffer(bytes);
  TMemoryStream data;
  for (auto _ : state) {
    // The rewind puts the same frame in front of the parser again. It relies on ParseFrame leaving
    // the bytes it has read in the buffer.
    buffer.SetPosition(0);
    TNetHeaderData header;
    benchmark::DoNotOptimize(TNetFrameCodec::ParseFrame(buffer, header, data));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseLargeFrame);

void BM_ReadHello(benchmark::State& state) {
  TNetHelloData hello;
  hello.listeningPort = 4004;
  // Filler of 32 bytes for each coordinate gives the key fields a realistic length; the block
  // header below reuses the key.
  hello.nodeKey = {714, std::string(32, 'x'), std::string(32, 'y')};
  hello.lastBlockHeader.account_key = hello.nodeKey;
  hello.lastBlockHeader.proof_of_work = std::string(32, 'p');
  // Ten addresses, so that the time includes reading a list and not just the fixed fields.
  for (int i = 0; i < 10; ++i) hello.addresses.push_back({"127.0.0.1", 4004, 1700000000});
  hello.versionText = TNetHelloPayload::ClientVersionText();
  TMemoryStream written;
  TNetHelloPayload::Write(written, hello);
  for (auto _ : state) {
    // Stream, result and error text are new on each pass, so nothing read earlier is carried into
    // the next HELLO.
    TMemoryStream stream(written.Bytes());
    TNetHelloData read;
    std::string errors;
    benchmark::DoNotOptimize(TNetHelloPayload::Read(stream, read, errors));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadHello);

}  // namespace

BENCHMARK_MAIN();

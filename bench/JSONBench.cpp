// JSON costs: parsing a pool-mining line into the model (next to the parser's own tree of the same
// text), writing a reply of 100 account-like objects, and cutting 1000 lines out of one read.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "rpc/UJSONFunctions.h"
#include "rpc/UPoolMining.h"

namespace {

// The line is built with the model's own writer, so both parse benchmarks below read the same
// compact text. The parameters go in as one object, element 0 of the "params" array.
std::string SubmitLine() {
  TDNJSONObject request;
  request.ValueByName("id").SetValue(12);
  request.ValueByName("method").SetValue("miner-submit");
  TDNJSONObject& params = request.ArrayByName("params").ObjectAt(0);
  params.ValueByName("payload").SetValue("546176726F6B4D696E6572");
  params.ValueByName("timestamp").SetValue(int64_t{1766750000});
  // 3735928559 is above 2147483647, the largest signed 32-bit value, so the literal and the cast
  // keep it unsigned.
  params.ValueByName("nonce").SetValue(uint32_t{3735928559u});
  return request.ToCompactJSON();
}

void BM_ParseBytesSubmitLine(benchmark::State& state) {
  const std::string line = SubmitLine();
  for (auto _ : state) benchmark::DoNotOptimize(TDNJSONData::ParseBytes(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseBytesSubmitLine);

void BM_ParserOwnTreeSubmitLine(benchmark::State& state) {
  const std::string line = SubmitLine();
  // The parsed tree is a temporary that dies at the end of the statement, so the time covers
  // freeing it as well as building it.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParserOwnTreeSubmitLine);

void BM_WriteHundredAccounts(benchmark::State& state) {
  TDNJSONObject reply;
  // A reference into reply: filling result fills the object that is written below.
  TDNJSONArray& result = reply.ArrayByName("result");
  for (int i = 0; i < 100; ++i) {
    TDNJSONObject& account = result.ObjectAt(i);
    account.ValueByName("account").SetValue(uint32_t(100000 + i));
    account.ValueByName("enc_pubkey").SetValue(std::string(140, 'A'));
    // The division by 10000.0 makes a floating-point balance with four decimals: for i = 0 it is
    // 123456789.0123. The writer therefore has to format doubles as well as integers and strings.
    account.ValueByName("balance").SetValue((1234567890123 + i) / 10000.0);
    account.ValueByName("n_operation").SetValue(uint32_t(i));
    account.ValueByName("updated_b").SetValue(uint32_t(50000 + i));
    account.ValueByName("name").SetValue("name-" + std::to_string(i));
  }
  // Declared outside the loop because the text is gone after each pass. The reply does not change
  // between passes, so the last size holds for them all.
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = reply.ToCompactJSON();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteHundredAccounts);

void BM_CutThousandLines(benchmark::State& state) {
  std::string read;
  for (int i = 0; i < 1000; ++i) read += SubmitLine() + "\r\n";
  std::string message;
  for (auto _ : state) {
    // Cutting uses up the buffered lines, so each pass starts with a new buffer, and the append of
    // the whole read is part of the time.
    TJSONRPCMessageBuffer buffer;
    buffer.Append(read);
    // The body is empty because the call does the work. The loop ends at the first result other
    // than a whole message, which is how the end of the input shows.
    while (buffer.CutNextMessage(message) == TJSONRPCMessageBuffer::TCutResult::crMessage) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * read.size()));
}
BENCHMARK(BM_CutThousandLines);

}  // namespace

BENCHMARK_MAIN();

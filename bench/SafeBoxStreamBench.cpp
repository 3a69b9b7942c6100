// Throughput of the safebox snapshot stream and chunks over a state of 200000 blocks: saving and
// the fast load next to a cold copy of the same bytes (into memory just allocated, as both of
// them fill), the full-check load in blocks per second, a chunk of 10000 blocks saved and loaded
// next to zlib's own compress2 / uncompress of the same bytes (loads both into warm memory and
// both into memory just allocated), and the fast load of 100000 named accounts with the names
// in random and in ascending order. Every benchmark runs five times; the summary gives the
// ratios of the best runs.
//
// The full check verifies every block's proof of work, so the state is mined on an easy network:
// the test profile's minimum target (about one hash in four meets it), with block 0's proof of
// work as the profile's genesis proof of work.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UChunk.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr uint32_t kBlocks = 200000;
constexpr uint32_t kChunkBlocks = 10000;
constexpr uint32_t kFirstTimestamp = 1500000000;

TECDSA_Public MinerKey() {
  TECPrivateKey key;
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "5EED5EED5EED");
  return key.GetPublicKey();
}

TOperationBlock MinedHeader(const TDNSafeBox& safeBox, const TECDSA_Public& minerKey,
                            uint16_t protocolVersion, uint64_t fee) {
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = minerKey;
  h.reward = TTavrokProtocol::BlockReward(h.block);
  h.fee = fee;
  h.protocol_version = protocolVersion;
  h.protocol_available = 2;
  h.timestamp = kFirstTimestamp + TargetBlockSeconds * h.block;
  h.compact_target = safeBox.NextBlockCompactTarget(protocolVersion == 2);
  h.block_payload = "benchmark miner";
  h.initial_safe_box_hash = safeBox.SafeBoxHash();
  h.operations_hash = TCrypto::Sha256("operations of " + std::to_string(h.block));
  const TRawBytes target = TTavrokProtocol::TargetFromCompact(h.compact_target);
  for (;; ++h.nonce) {
    h.proof_of_work = TTavrokProtocol::ComputeProofOfWork(h);
    if (h.proof_of_work <= target) return h;
  }
}

// The state, its whole stream, and a chunk of its first 10000 blocks with the bytes inside.
struct TFixture {
  TDNSafeBox safeBox;
  std::string stream;
  std::string cut;
  std::string chunk;
  std::string compressed;

  TFixture() {
    const TECDSA_Public key = MinerKey();
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      const uint16_t version = b < Protocol2MinimumBlocks ? 1 : 2;
      if (b >= 20) {
        // One transfer per block keeps balances, counters and updated blocks moving. It spends
        // from a recent block: a change deep in the chain would make every commit rehash the
        // block-hash buffer from there on.
        const uint32_t sender = 5 * (b - 11);
        const TAccount from = transaction.Account(sender);
        if (!transaction.TransferAmount(sender, sender + 1 + b % 4, from.n_operation + 1, 100, 1,
                                        errors)) {
          std::fprintf(stderr, "transfer: %s\n", errors.c_str());
        }
      }
      const TOperationBlock h =
          MinedHeader(safeBox, key, version, static_cast<uint64_t>(transaction.TotalFee()));
      if (!transaction.Commit(h, errors)) std::fprintf(stderr, "commit: %s\n", errors.c_str());
    }
    TMemoryStream whole;
    safeBox.SaveToStream(whole, 0, kBlocks - 1);
    stream = whole.Bytes();
    TMemoryStream source(stream);
    TMemoryStream range;
    TDNSafeBox::CopySafeBoxStream(source, range, 0, kChunkBlocks - 1, errors);
    cut = range.Bytes();
    source.SetPosition(0);
    TMemoryStream chunkStream;
    TDNChunk::SaveChunk(source, chunkStream, 0, kChunkBlocks - 1, errors);
    chunk = chunkStream.Bytes();
    compressed = chunk.substr(24);
  }
};

std::unique_ptr<TFixture> fixture;

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// ---- Whole stream ----

// Gives the memory freed so far back to the system, outside the timing, so that what the next
// step allocates is really fresh (else the allocator hands out pages still mapped from the
// benchmark before, and "fresh" memory would be warm for one side of a ratio only).
void FreshMemoryNext(benchmark::State& state) {
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
}

void Stream_Save(benchmark::State& state) {
  for (auto _ : state) {
    FreshMemoryNext(state);
    TMemoryStream out;
    fixture->safeBox.SaveToStream(out, 0, kBlocks - 1);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  SetBytes(state, fixture->stream.size());
}

// The reference of both save and load: the stream's bytes copied into memory just allocated
// (never zero-filled), the least that filling fresh memory with them can cost.
void Stream_ColdCopy(benchmark::State& state) {
  const std::string& bytes = fixture->stream;
  for (auto _ : state) {
    FreshMemoryNext(state);
    std::unique_ptr<char[]> fresh(new char[bytes.size()]);
    std::memcpy(fresh.get(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(fresh.get());
    benchmark::ClobberMemory();
  }
  SetBytes(state, fixture->stream.size());
}

// Into a new state each time, as a node starts; the old state is freed outside the timing.
void LoadFast(benchmark::State& state, const std::string& bytes) {
  TMemoryStream in(bytes);
  TBlockAccount last;
  std::string errors;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    auto loaded = std::make_unique<TDNSafeBox>();
    in.SetPosition(0);
    state.ResumeTiming();
    if (!loaded->LoadFromStream(in, false, last, errors)) state.SkipWithError(errors.c_str());
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  SetBytes(state, bytes.size());
}

void Stream_LoadFast(benchmark::State& state) {
  LoadFast(state, fixture->stream);
}

void Stream_LoadFullCheck(benchmark::State& state) {
  TMemoryStream in(fixture->stream);
  TDNSafeBox loaded;
  TBlockAccount last;
  std::string errors;
  for (auto _ : state) {
    in.SetPosition(0);
    if (!loaded.LoadFromStream(in, true, last, errors)) state.SkipWithError(errors.c_str());
  }
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(kBlocks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  SetBytes(state, fixture->stream.size());
}

// ---- Chunk of 10000 blocks ----

void Chunk_Save(benchmark::State& state) {
  TMemoryStream source(fixture->stream);
  std::string errors;
  for (auto _ : state) {
    TMemoryStream out;
    if (!TDNChunk::SaveChunk(source, out, 0, kChunkBlocks - 1, errors)) {
      state.SkipWithError(errors.c_str());
    }
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  SetBytes(state, fixture->cut.size());
}

void Chunk_Compress2(benchmark::State& state) {
  const std::string& data = fixture->cut;
  std::string out(compressBound(static_cast<uLong>(data.size())), '\0');
  for (auto _ : state) {
    uLongf size = static_cast<uLongf>(out.size());
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
      state.SkipWithError("compress2 failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, fixture->cut.size());
}

// Into the same memory stream each time (emptied, its memory kept), as uncompress below writes
// into the same buffer.
void Chunk_Load(benchmark::State& state) {
  TMemoryStream chunk(fixture->chunk);
  TMemoryStream out;
  TDNSafeBoxHeader header;
  std::string errors;
  for (auto _ : state) {
    chunk.SetPosition(0);
    out.SetSize(0);
    if (!TDNChunk::LoadChunk(chunk, out, header, errors)) state.SkipWithError(errors.c_str());
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  SetBytes(state, fixture->cut.size());
}

void Chunk_Uncompress(benchmark::State& state) {
  const std::string& data = fixture->compressed;
  std::string out(fixture->cut.size(), '\0');
  for (auto _ : state) {
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(data.data()),
                   static_cast<uLong>(data.size())) != Z_OK) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, fixture->cut.size());
}

// The same into memory just allocated each time, as a node that downloads an account state
// meets it: a new memory stream, and for uncompress a new buffer of the declared size (never
// zero-filled).
void Chunk_LoadFresh(benchmark::State& state) {
  TMemoryStream chunk(fixture->chunk);
  TDNSafeBoxHeader header;
  std::string errors;
  for (auto _ : state) {
    FreshMemoryNext(state);
    chunk.SetPosition(0);
    TMemoryStream out;
    if (!TDNChunk::LoadChunk(chunk, out, header, errors)) state.SkipWithError(errors.c_str());
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  SetBytes(state, fixture->cut.size());
}

void Chunk_UncompressFresh(benchmark::State& state) {
  const std::string& data = fixture->compressed;
  for (auto _ : state) {
    FreshMemoryNext(state);
    std::unique_ptr<char[]> out(new char[fixture->cut.size()]);
    uLongf size = static_cast<uLongf>(fixture->cut.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.get()), &size,
                   reinterpret_cast<const Bytef*>(data.data()),
                   static_cast<uLong>(data.size())) != Z_OK) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out.get());
  }
  SetBytes(state, fixture->cut.size());
}

// ---- Names ----

constexpr uint32_t kNamedBlocks = 20000;

// A protocol-2 snapshot of kNamedBlocks blocks whose 100000 accounts all have names, written by
// hand: the fast load looks at the block numbers, account numbers, names, work and final hash
// only. Names "n" + 6 digits, given to the accounts in random or in ascending order.
std::string NamedStream(bool randomOrder) {
  const uint32_t accounts = kNamedBlocks * AccountsPerBlock;
  std::vector<uint32_t> order(accounts);
  std::iota(order.begin(), order.end(), 0u);
  if (randomOrder) std::shuffle(order.begin(), order.end(), std::mt19937(11));
  const TRawBytes rawInfo = TAccountComp::AccountInfoToRawString([] {
    TAccountInfo info;
    info.state = TAccountState::as_Normal;
    info.accountKey = MinerKey();
    return info;
  }());
  TMemoryStream records;
  std::vector<uint32_t> offsets;
  const uint32_t table = 4 * (kNamedBlocks + 1);
  TRawBytes hashes;
  uint64_t work = 0;
  for (uint32_t b = 0; b < kNamedBlocks; ++b) {
    offsets.push_back(table + static_cast<uint32_t>(records.Size()));
    TOperationBlock h;
    h.block = b;
    h.account_key = MinerKey();
    h.protocol_version = 2;
    h.compact_target = 1000;
    h.initial_safe_box_hash = h.operations_hash = h.proof_of_work = TRawBytes(32, '\0');
    TAccountComp::SaveOperationBlock(records, h);
    for (uint32_t i = 0; i < AccountsPerBlock; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%06u", order[b * AccountsPerBlock + i]);
      records.WriteUInt32(b * AccountsPerBlock + i);
      TStreamOp::WriteString(records, rawInfo);
      records.WriteUInt64(0);
      records.WriteUInt32(b);
      records.WriteUInt32(0);
      TStreamOp::WriteString(records, name);
      records.WriteUInt16(0);
      records.WriteUInt32(0);
    }
    const TRawBytes hash = TCrypto::Sha256("block " + std::to_string(b));
    hashes += hash;
    TStreamOp::WriteString(records, hash);
    work += h.compact_target;
    records.WriteUInt64(work);
  }
  offsets.push_back(table + static_cast<uint32_t>(records.Size()));
  TMemoryStream stream;
  TDNSafeBox::WriteStreamHeader(stream, 2, 0, kNamedBlocks - 1, kNamedBlocks);
  for (uint32_t offset : offsets) stream.WriteUInt32(offset);
  stream.WriteRaw(records.Bytes());
  TStreamOp::WriteString(stream, TCrypto::Sha256(hashes));
  return stream.Bytes();
}

void Names_LoadRandomOrder(benchmark::State& state) {
  static const std::string bytes = NamedStream(true);
  LoadFast(state, bytes);
}

void Names_LoadAscending(benchmark::State& state) {
  static const std::string bytes = NamedStream(false);
  LoadFast(state, bytes);
}

constexpr int kRepetitions = 5;

BENCHMARK(Stream_Save)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Stream_ColdCopy)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Stream_LoadFast)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Stream_LoadFullCheck)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Chunk_Save)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Chunk_Compress2)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Chunk_Load)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Chunk_Uncompress)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Chunk_LoadFresh)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Chunk_UncompressFresh)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Names_LoadRandomOrder)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(Names_LoadAscending)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// Prints the usual console table and keeps the best time per iteration of every benchmark over
// its repetitions.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.iterations.empty()) name += "/" + run.run_name.iterations;
      const double seconds = run.GetAdjustedRealTime() / 1000.0;
      const auto found = seconds_.find(name);
      if (found == seconds_.end() || seconds < found->second) seconds_[name] = seconds;
    }
  }

  void PrintSummary() const {
    const double streamMB = static_cast<double>(fixture->stream.size()) / 1e6;
    const double chunkMB = static_cast<double>(fixture->cut.size()) / 1e6;
    std::printf("\nstream of %u blocks: %.1f MB; chunk of %u blocks: %.1f MB -> %.1f MB\n", kBlocks,
                streamMB, kChunkBlocks, chunkMB,
                static_cast<double>(fixture->compressed.size()) / 1e6);
    Pair("SaveToStream", "Stream_Save", "cold copy into fresh memory", "Stream_ColdCopy", streamMB);
    Pair("LoadFromStream (fast)", "Stream_LoadFast", "cold copy into fresh memory",
         "Stream_ColdCopy", streamMB);
    Pair("SaveChunk", "Chunk_Save", "compress2", "Chunk_Compress2", chunkMB);
    Pair("LoadChunk", "Chunk_Load", "uncompress", "Chunk_Uncompress", chunkMB);
    Pair("LoadChunk (fresh memory)", "Chunk_LoadFresh", "uncompress (fresh memory)",
         "Chunk_UncompressFresh", chunkMB);
    const auto random = seconds_.find("Names_LoadRandomOrder");
    const auto ascending = seconds_.find("Names_LoadAscending");
    if (random != seconds_.end() && ascending != seconds_.end()) {
      std::printf("  %-24s %9.3f s random order | %9.3f s ascending order\n",
                  "100000 named accounts", random->second, ascending->second);
    }
    const auto full = seconds_.find("Stream_LoadFullCheck/iterations:1");
    if (full != seconds_.end()) {
      std::printf("  %-24s %10.0f blocks/s (%.2f s for %u blocks)\n", "LoadFromStream (full)",
                  kBlocks / full->second, full->second, kBlocks);
    }
  }

 private:
  void Pair(const char* ours, const char* oursName, const char* theirs, const char* theirsName,
            double megabytes) const {
    const auto a = seconds_.find(oursName);
    const auto b = seconds_.find(theirsName);
    if (a == seconds_.end() || b == seconds_.end()) return;
    std::printf("  %-24s %9.1f MB/s | %-34s %9.1f MB/s | ratio %.3f\n", ours, megabytes / a->second,
                theirs, megabytes / b->second, b->second / a->second);
  }

  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  TCrypto::InitCrypto();
  TNetworkProfile::Select(TNetworkProfile::Test());
  static const std::string genesis = [] {
    TDNSafeBox empty;
    return TCrypto::ToHexaString(MinedHeader(empty, MinerKey(), 1, 0).proof_of_work);
  }();
  static const TNetworkProfile profile{"snapshot-bench", ProductionGenesisText,
                                       TestMinimumCompactTarget, genesis.c_str()};
  TNetworkProfile::Select(profile);
  // Repetitions of the benchmarks interleave, so that a slow moment of the shared machine
  // hits both sides of a ratio alike (a flag given on the command line still wins).
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  std::fprintf(stderr, "building a state of %u blocks...\n", kBlocks);
  fixture = std::make_unique<TFixture>();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  fixture.reset();
  benchmark::Shutdown();
  return 0;
}

// Adding the 350 pre-mined blocks of tests/data to a fresh chain (validation, commit, log, store
// into memory) next to the bare ECDSA verifications of the same blocks' operations, in one run:
// the share of the chain's time that is not signature checking. Blocks/s and operations/s.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

namespace {

// Keeps nothing: the chain's time without a disk.
class TNullStorage final : public TStorage {
 public:
  bool BlockExists(uint32_t) override { return false; }
  // Both number queries answer -1 and BlockExists answers false, so this storage reports no blocks
  // however many the bank has added.
  int64_t GetFirstBlockNumber() override { return -1; }
  int64_t GetLastBlockNumber() override { return -1; }
  bool HasVersion2Files() override { return true; }

 protected:
  bool DoLoadBlockChain(TDNOperationsComp&, uint32_t) override { return false; }
  // Builds the complete storage form in memory and drops it on return. The cost of serialising a
  // block therefore stays in the measured time, and a block that fails to serialise still fails
  // the save.
  bool DoSaveBlockChain(TDNOperationsComp& block) override {
    TMemoryStream stream;
    return block.SaveStorageForm(stream);
  }
  bool DoMoveBlockChain(uint32_t, const std::string&, TStorage*) override { return false; }
  bool DoSaveBank() override { return true; }
  bool DoRestoreBank(uint32_t) override { return true; }
  void DoDeleteBlocks(uint32_t) override {}
  bool DoInitialize() override { return true; }
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t) override { return nullptr; }
  void DoEraseStorage() override {}
  void DoDeleteVersion1Files() override {}
};

// Matches the factory signature that SetStorageClass takes; the bank argument is not needed, and
// the caller owns the returned storage.
std::unique_ptr<TStorage> CreateNullStorage(TDNBank&) {
  return std::make_unique<TNullStorage>();
}

struct TSignatureCheck {
  TECDSA_Public key;
  TOperationSignatureInputs inputs;
};

// The pre-mined main chain (the same file layout the tests read), and every signature its
// operations carry with the key that checks it.
struct TFixture {
  std::vector<TRawBytes> blocks;
  std::vector<TSignatureCheck> checks;
  int64_t operations = 0;

  // The profile and the operation types are set before the first block is parsed. The chain is
  // then replayed once, because a signer's key has to be looked up in the state its block builds
  // on.
  TFixture() {
    TNetworkProfile::Select(TNetworkProfile::Production());
    RegisterOperationTypes();
    ReadChain(std::string(TAVROK_SOURCE_DIR) + "/tests/data/PreminedMain.chain");
    TDNBank bank;
    bank.SetStorageClass(&CreateNullStorage);
    TDNOperationsComp block(&bank);
    for (const TRawBytes& stream : blocks) {
      TMemoryStream in(stream);
      std::string errors;
      if (!block.LoadStorageForm(in, errors)) throw std::runtime_error(errors);
      for (int i = 0; i < block.Count(); ++i) {
        TSignatureCheck check;
        // Operations that give no signature inputs are passed over, so checks can hold fewer
        // entries than operations counts.
        if (!block.GetOperation(i).SignatureInputs(check.inputs)) continue;
        check.key =
            block.SafeBoxTransaction()->Account(check.inputs.signerAccount).accountInfo.accountKey;
        checks.push_back(std::move(check));
      }
      operations += block.Count();
      // The block joins the bank only after its keys are collected, and before the next stream is
      // loaded, so each lookup sees the state left by the blocks before it.
      TBlockAccount added;
      if (!bank.AddNewBlock(block, 0, added, errors)) throw std::runtime_error(errors);
    }
  }

  // The header is 11 bytes and three 32-bit numbers, 23 bytes in all. Then come count records,
  // each a 32-bit length and that many bytes: a block of 200 bytes takes 204.
  void ReadChain(const std::string& path) {
    TRawBytes bytes;
    if (!TFileUtil::ReadWholeFile(path, bytes)) throw std::runtime_error("cannot read " + path);
    TMemoryStream stream(bytes);
    char magic[11];
    uint32_t version = 0, first = 0, count = 0;
    stream.Read(magic, 11);
    if (!stream.ReadUInt32(version) || !stream.ReadUInt32(first) || !stream.ReadUInt32(count)) {
      throw std::runtime_error("not a chain file");
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      // Comparing the length with what remains, before allocating, keeps a damaged length from
      // asking for a huge buffer or reading past the end.
      if (!stream.ReadUInt32(length) || length > stream.Remaining()) {
        throw std::runtime_error("damaged chain file");
      }
      TRawBytes block(length, '\0');
      stream.Read(block.data(), length);
      blocks.push_back(std::move(block));
    }
  }
};

// Built at the first call, which both benchmarks make before their timed loop. If the constructor
// throws, the next call tries again.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_AddPreminedBlocks(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TDNBank bank;
    bank.SetStorageClass(&CreateNullStorage);
    TDNOperationsComp block(&bank);
    for (const TRawBytes& stream : f.blocks) {
      TMemoryStream in(stream);
      std::string errors;
      TBlockAccount added;
      // The order matters: a block that fails to load is not added, and the first failure ends the
      // benchmark, since later blocks need this one.
      if (!block.LoadStorageForm(in, errors) || !bank.AddNewBlock(block, 0, added, errors)) {
        state.SkipWithError(errors.c_str());
        return;
      }
    }
  }
  // kIsRate divides the total by the measured time: 2 passes over 350 blocks in one second show as
  // 700.
  state.counters["blocks/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.blocks.size()), benchmark::Counter::kIsRate);
  state.counters["operations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.operations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddPreminedBlocks)->Unit(benchmark::kMillisecond);

void BM_SignatureChecksAlone(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    for (const TSignatureCheck& check : f.checks) {
      benchmark::DoNotOptimize(
          TCrypto::ECDSAVerify(check.key, check.inputs.signBuffer, check.inputs.signature));
    }
  }
  // Counts signatures checked, while BM_AddPreminedBlocks counts every operation, so the two
  // totals differ where operations carry no signature.
  state.counters["operations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.checks.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignatureChecksAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

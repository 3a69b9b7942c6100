// Validating a block of 1000 transfers from distinct accounts (the header's checks, every
// operation re-applied with its signature, the hash, balance and fee checks) next to the 1000
// bare ECDSA verifications of the same sign buffers, in one run: the share of validation time
// that is not signature checking. On the easy test network, so the block is mined in a few tries.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/UBankBase.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "chain/USignatureChecks.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr uint32_t kOperations = 1000;
// Enough blocks that accounts 0 .. 5 x kOperations are old enough to operate.
constexpr uint32_t kBlocks = kOperations + 20;

class TBenchBank : public TDNBankBase {
 public:
  ~TBenchBank() override { DetachBlocks(); }
  TDNSafeBox& SafeBox() override { return safeBox_; }
  const TDNSafeBox& SafeBox() const override { return safeBox_; }

 private:
  TDNSafeBox safeBox_;
};

struct TFixture {
  TBenchBank bank;
  TECPrivateKey key;
  std::unique_ptr<TDNOperationsComp> block;
  std::vector<TOperationSignatureInputs> signatures;

  TFixture() {
    TNetworkProfile::Select(TNetworkProfile::Test());
    RegisterOperationTypes();
    key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
    TDNSafeBox& safeBox = bank.SafeBox();
    for (uint32_t b = 0; b < kBlocks; ++b) {
      TOperationBlock h;
      h.block = safeBox.BlocksCount();
      h.account_key = key.GetPublicKey();
      h.reward = TTavrokProtocol::BlockReward(h.block);
      h.protocol_version = 1;
      h.protocol_available = 2;
      h.timestamp = 1796083200 + h.block * TargetBlockSeconds;
      h.compact_target = safeBox.NextBlockCompactTarget(false);
      h.initial_safe_box_hash = safeBox.SafeBoxHash();
      h.operations_hash = TCrypto::Sha256(TRawBytes());
      h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
      safeBox.AddBlock(h);
    }
    block = std::make_unique<TDNOperationsComp>(&bank);
    block->SetAccountKey(key.GetPublicKey());
    TOperationsHashTree tree;
    for (uint32_t i = 0; i < kOperations; ++i) {
      TOpTransaction transfer(5 * i, 1, 5 * i + 1, key, 1000, 1, "bench payload");
      tree.AddOperation(transfer);
      signatures.emplace_back();
      transfer.SignatureInputs(signatures.back());
    }
    std::string errors;
    if (block->AddOperations(tree, errors) != static_cast<int>(kOperations))
      throw std::runtime_error(errors);
    const TRawBytes target =
        TTavrokProtocol::TargetFromCompact(block->OperationBlock().compact_target);
    // Adding operations leaves the proof of work to the miner: every try sets a nonce.
    uint32_t nonce = 0;
    do {
      block->SetNOnce(nonce++);
    } while (block->OperationBlock().proof_of_work > target);
    if (!block->ValidateBlock(errors)) throw std::runtime_error(errors);
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_ValidateBlock(benchmark::State& state) {
  TFixture& f = Fixture();
  // On the calling thread, every signature verified afresh (none remembered from the last pass).
  TSharedSignatureChecks::SetThreadCount(1);
  for (auto _ : state) {
    state.PauseTiming();
    TSharedSignatureChecks::Cache().Clear();
    state.ResumeTiming();
    std::string errors;
    if (!f.block->ValidateBlock(errors)) state.SkipWithError(errors.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_ValidateBlock)->Unit(benchmark::kMillisecond);

void BM_DirectECDSAVerify(benchmark::State& state) {
  TFixture& f = Fixture();
  const TECDSA_Public publicKey = f.key.GetPublicKey();
  for (auto _ : state) {
    for (const auto& input : f.signatures) {
      benchmark::DoNotOptimize(TCrypto::ECDSAVerify(publicKey, input.signBuffer, input.signature));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_DirectECDSAVerify)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

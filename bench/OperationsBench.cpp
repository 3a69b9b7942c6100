// Operations at block scale: 1000 signed transfers from distinct accounts. Times applying them
// to a safebox transaction (every check and the signature) next to the bare ECDSA verifications
// of the same sign buffers, and reading them as an operations-list stream into a hash tree next
// to appending private copies one by one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsHashTree.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace {

constexpr uint32_t kOperations = 1000;
// Enough blocks that accounts 0 .. 5 x kOperations are old enough to operate.
constexpr uint32_t kBlocks = kOperations + 20;

struct TFixture {
  TDNSafeBox safeBox;
  TECPrivateKey key;
  std::vector<std::unique_ptr<TOpTransaction>> operations;
  TMemoryStream listStream;

  // Fills the safebox directly with block headers, without operations and without mining: the
  // proof of work is just a hash, so 1020 blocks are quick to make. Then signs the transfers and
  // saves them once as a list.
  TFixture() {
    RegisterOperationTypes();
    key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
    for (uint32_t b = 0; b < kBlocks; ++b) {
      TOperationBlock h;
      // Number and initial hash come from the safebox as the previous block left it, so each
      // header must be added before the next one is filled in.
      h.block = safeBox.BlocksCount();
      h.account_key = key.GetPublicKey();
      h.reward = TTavrokProtocol::BlockReward(h.block);
      h.protocol_version = 1;
      h.protocol_available = 2;
      h.timestamp = 1500000000 + h.block * TargetBlockSeconds;
      h.compact_target = TNetworkProfile::Current().MinimumCompactTarget;
      h.initial_safe_box_hash = safeBox.SafeBoxHash();
      h.operations_hash = TCrypto::Sha256(TRawBytes());
      h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
      safeBox.AddBlock(h);
    }
    TOperationsHashTree tree;
    for (uint32_t i = 0; i < kOperations; ++i) {
      // Transfer i goes from account 5i to 5i + 1, so the last one, i = 999, goes from 4995 to
      // 4996. No account sends twice and no receiver is a sender, so each transfer can be the
      // sender's operation number 1, whatever the order. Accounts 4995 and 4996 belong to block
      // 999, which has 20 blocks after it.
      operations.push_back(
          std::make_unique<TOpTransaction>(5 * i, 1, 5 * i + 1, key, 1000, 1, "bench payload"));
      tree.AddOperation(*operations.back());
    }
    // The list is written once here; the reading benchmark only rewinds this stream.
    tree.SaveToStream(listStream, false);
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_ApplyTransfers(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    // The transaction is new on each pass and is dropped without a commit, so the safebox stays as
    // built. Were the transfers committed, operation number 1 would already be used on the second
    // pass and they would be refused.
    TDNSafeBoxTransaction transaction(f.safeBox);
    std::string errors;
    for (const auto& op : f.operations) {
      if (!op->Apply(transaction, errors)) state.SkipWithError(errors.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_ApplyTransfers)->Unit(benchmark::kMillisecond);

void BM_VerifySignaturesOnly(benchmark::State& state) {
  TFixture& f = Fixture();
  const TECDSA_Public publicKey = f.key.GetPublicKey();
  std::vector<TOperationSignatureInputs> inputs(kOperations);
  // The sign buffers and signatures are taken out before the loop, so the time holds nothing but
  // the verifications. One public key serves them all, since the fixture signs every transfer with
  // the same key.
  for (uint32_t i = 0; i < kOperations; ++i) f.operations[i]->SignatureInputs(inputs[i]);
  for (auto _ : state) {
    for (const auto& input : inputs) {
      benchmark::DoNotOptimize(TCrypto::ECDSAVerify(publicKey, input.signBuffer, input.signature));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_VerifySignaturesOnly)->Unit(benchmark::kMillisecond);

void BM_ReadOperationsList(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    // The pass before left the shared stream at its end, so it must be rewound before the list can
    // be read again.
    f.listStream.SetPosition(0);
    TOperationsHashTree tree;
    std::string errors;
    if (!tree.LoadFromStream(f.listStream, false, false, errors)) {
      state.SkipWithError(errors.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_ReadOperationsList)->Unit(benchmark::kMillisecond);

void BM_AddPrivateCopies(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TOperationsHashTree tree;
    // The tree is filled from the fixture's operations, which stay owned by the fixture and serve
    // every pass. Since the tree is local to the pass, destroying it is timed too, just as in the
    // reading benchmark above.
    for (const auto& op : f.operations) tree.AddOperation(*op);
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_AddPrivateCopies)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

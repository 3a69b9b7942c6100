// Operations accepted into the node's pending pool per second, as one peer's ADD OPERATIONS
// hands them to the node (AddOperations: the buffer of offered operations, the zero-fee rule,
// each operation applied with its signature checked), next to the bare ECDSA checks of the same
// signatures in one run. Every batch carries signatures never seen before, so the process's
// cache of verified signatures gives no help. Over the pre-mined main chain of the shipped
// network, kept without a disk.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "net/UNetData.h"
#include "net/UNode.h"

namespace {

constexpr int kBatch = 200;
// All 30 x 200 = 6000 transfers are signed while the fixture is built, before anything is timed.
constexpr int kBatches = 30;

// Reports every save as done and keeps nothing, so adding blocks to the bank involves no disk
// work. The blocks cannot be read back: loading one fails, and the block range is reported as -1
// to -1, meaning that nothing is stored.
class TNullStorage final : public TStorage {
 public:
  bool BlockExists(uint32_t) override { return false; }
  int64_t GetFirstBlockNumber() override { return -1; }
  int64_t GetLastBlockNumber() override { return -1; }
  bool HasVersion2Files() override { return true; }

 protected:
  bool DoLoadBlockChain(TDNOperationsComp&, uint32_t) override { return false; }
  bool DoSaveBlockChain(TDNOperationsComp&) override { return true; }
  bool DoMoveBlockChain(uint32_t, const std::string&, TStorage*) override { return false; }
  bool DoSaveBank() override { return true; }
  bool DoRestoreBank(uint32_t) override { return true; }
  void DoDeleteBlocks(uint32_t) override {}
  bool DoInitialize() override { return true; }
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t) override { return nullptr; }
  void DoEraseStorage() override {}
  void DoDeleteVersion1Files() override {}
};

std::unique_ptr<TStorage> CreateNullStorage(TDNBank&) {
  return std::make_unique<TNullStorage>();
}

// Reads 11 leading bytes and three 32-bit numbers, 23 bytes in all, and then count blocks, each a
// 32-bit length followed by that many bytes. Throws when the file cannot be read or ends too early
// for its numbers or a block.
std::vector<TRawBytes> ReadChain(const std::string& path) {
  TRawBytes bytes;
  if (!TFileUtil::ReadWholeFile(path, bytes)) throw std::runtime_error("cannot read " + path);
  TMemoryStream stream(bytes);
  char magic[11];
  uint32_t version = 0, first = 0, count = 0;
  stream.Read(magic, 11);
  if (!stream.ReadUInt32(version) || !stream.ReadUInt32(first) || !stream.ReadUInt32(count)) {
    throw std::runtime_error("not a chain file");
  }
  std::vector<TRawBytes> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // The length is compared with what is left in the stream before it sizes the block, so an
    // overlong value throws instead of causing a large allocation.
    if (!stream.ReadUInt32(length) || length > stream.Remaining()) {
      throw std::runtime_error("damaged chain file");
    }
    TRawBytes block(length, '\0');
    stream.Read(block.data(), length);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Key and inputs are kept beside the operation so that the bare checks can run without touching
// it. The operation is owned here, which makes the struct move-only; batches are therefore moved
// into place.
struct TSignedTransfer {
  std::unique_ptr<TOpTransaction> operation;
  TECDSA_Public key;
  TOperationSignatureInputs inputs;
};

// The node over the main chain, and kBatches batches of kBatch transfers: one per sender
// account in a batch, each batch with other amounts (so other signatures).
struct TFixture {
  std::shared_ptr<TNode> node;
  std::vector<std::vector<TSignedTransfer>> batches;

  TFixture() {
    TNetworkProfile::Select(TNetworkProfile::Production());
    RegisterOperationTypes();
    node = TNode::GlobalNode();
    TDNBank& bank = node->Bank();
    // Set before the first block is added, so that no block of the chain goes to another storage.
    bank.SetStorageClass(&CreateNullStorage);
    TDNOperationsComp block(&bank);
    for (const TRawBytes& stream :
         ReadChain(std::string(TAVROK_SOURCE_DIR) + "/tests/data/PreminedMain.chain")) {
      TMemoryStream in(stream);
      std::string errors;
      TBlockAccount added;
      // A block that fails to load never reaches the bank, because the second call runs only after
      // the first has succeeded. Either failure ends the setup with its error text.
      if (!block.LoadStorageForm(in, errors) || !bank.AddNewBlock(block, 0, added, errors)) {
        throw std::runtime_error(errors);
      }
    }
    // The six keys are derived from fixed texts, so each run gets the same ones. They have to
    // match the keys that own accounts in the chain file; otherwise the search below finds no
    // senders.
    std::vector<TECPrivateKey> keys(6);
    for (int i = 0; i < 6; ++i) {
      keys[i].LoadFromHexa(TECPrivateKey::kDefaultCurve,
                           TCrypto::ToHexaString(TCrypto::Sha256(
                               TRawBytes("Tavrok pre-mined chain key " + std::to_string(i)))));
    }
    std::vector<std::pair<TAccount, int>> senders;
    // Takes only accounts of blocks with at least 100 blocks after them, at five accounts per
    // block: with 150 blocks, (150 - 100) x 5 = 250, so accounts 0 to 249. The comparison keeps
    // the unsigned subtraction from wrapping on a short chain, which gives 0 and so no senders.
    const uint32_t oldEnough = bank.BlocksCount() > 100 ? (bank.BlocksCount() - 100) * 5 : 0;
    for (uint32_t n = 0; n < oldEnough && static_cast<int>(senders.size()) < kBatch; ++n) {
      const TAccount account = bank.SafeBox().Account(n);
      // A sender spends at most 30 + 1 = 31 in one batch, and 465 + 30 = 495 over all thirty, so a
      // balance of 1000 covers every transfer made for it.
      if (account.balance < 1000) continue;
      for (int k = 0; k < 6; ++k) {
        if (account.accountInfo.accountKey == keys[k].GetPublicKey())
          senders.push_back({account, k});
      }
    }
    // The pool benchmark expects exactly kBatch accepted operations from each batch, so a shorter
    // list of senders must stop the setup.
    if (static_cast<int>(senders.size()) < kBatch) throw std::runtime_error("too few senders");
    for (int b = 0; b < kBatches; ++b) {
      std::vector<TSignedTransfer> batch;
      for (const auto& [account, k] : senders) {
        TSignedTransfer transfer;
        // Everyone pays the first sender, except the first sender, who pays the last, so no
        // account pays itself. The operation number is the account's next one in every batch; only
        // the amount, b + 1, changes from batch to batch, and with it the signed content.
        transfer.operation = std::make_unique<TOpTransaction>(
            account.account, account.n_operation + 1,
            senders.front().first.account == account.account ? senders.back().first.account
                                                             : senders.front().first.account,
            keys[k], static_cast<uint64_t>(b + 1), 1, TRawBytes());
        transfer.key = account.accountInfo.accountKey;
        transfer.operation->SignatureInputs(transfer.inputs);
        batch.push_back(std::move(transfer));
      }
      batches.push_back(std::move(batch));
    }
  }
};

// Built on the first call, which both benchmarks make before their timed loops, and then shared by
// them.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_OperationsIntoThePool(benchmark::State& state) {
  TFixture& f = Fixture();
  size_t next = 0;
  int64_t accepted = 0;
  for (auto _ : state) {
    // Filling the tree and emptying the pool are kept out of the time; only AddOperations is
    // measured.
    state.PauseTiming();
    if (next == f.batches.size()) {
      state.SkipWithError("out of fresh batches");
      break;
    }
    TOperationsHashTree tree;
    for (const TSignedTransfer& transfer : f.batches[next]) tree.AddOperation(*transfer.operation);
    ++next;
    // Each batch uses the same operation numbers for the same senders, so the transfers of the
    // batch before must be gone from the pool before the next is offered.
    f.node->Operations().Clear(true);
    f.node->SentOperations().Clear();
    state.ResumeTiming();
    std::string errors;
    const int32_t added = f.node->AddOperations(nullptr, tree, nullptr, errors);
    // One refused transfer ends the run, so the rate only ever counts complete batches.
    if (added != kBatch) {
      state.SkipWithError(("refused: " + errors.substr(0, 200)).c_str());
      break;
    }
    accepted += added;
  }
  state.counters["operations/s"] =
      benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kIsRate);
}
// A fixed count is needed because each iteration uses up a batch: 15 of the 30. If the library
// chose the count, it would call the function repeatedly with growing counts, each time starting
// again at batch 0 with signatures already seen.
BENCHMARK(BM_OperationsIntoThePool)->Iterations(kBatches / 2)->Unit(benchmark::kMillisecond);

void BM_SignatureChecksAlone(benchmark::State& state) {
  TFixture& f = Fixture();
  // Bare checks, past the process's cache of verified signatures.
  size_t next = 0;
  int64_t checked = 0;
  for (auto _ : state) {
    for (const TSignedTransfer& transfer : f.batches[next]) {
      benchmark::DoNotOptimize(TCrypto::ECDSAVerify(transfer.key, transfer.inputs.signBuffer,
                                                    transfer.inputs.signature));
    }
    checked += kBatch;
    // Going round to the first batch again is fine here, as these checks do not consult the cache
    // and cost the same on a repeat.
    next = (next + 1) % f.batches.size();
  }
  state.counters["checks/s"] =
      benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignatureChecksAlone)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using the library's macro because the global node and the network data
// must be released after the last benchmark, the node first.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TNode::FreeNode();
  TNetData::FreeInstance();
  return 0;
}

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chain/BlockTestSupport.h"
#include "chain/ChainTestSupport.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "chain/USignatureChecks.h"
#include "core/UCrypto.h"
#include "core/USafeBoxTransaction.h"

namespace {

using namespace chaintest;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// Enough operations that a block is checked on the pool.
constexpr int kBlockOperations = 24;
static_assert(kBlockOperations >= static_cast<int>(TParallelSignatureVerifier::kMinParallelBatch));
// The sender of operation i is the first account of block kFirstBlock + i (key A, 1000000).
constexpr uint32_t kFirstBlock = 30;

uint32_t SenderOf(int position) {
  return 5 * (kFirstBlock + static_cast<uint32_t>(position));
}

std::unique_ptr<TDNOperation> Transfer(int position, const TECPrivateKey& key,
                                       uint32_t nOperation = 1) {
  const uint32_t sender = SenderOf(position);
  return std::make_unique<TOpTransaction>(sender, nOperation, sender + 1, key, 1000, 1, "");
}

// The thread counts every block is validated at (0: the machine's default).
const unsigned kThreadCounts[] = {1, 2, 4, 0};

// Puts the thread count back to the default when a test ends.
struct TThreadCountScope {
  ~TThreadCountScope() { TSharedSignatureChecks::SetThreadCount(0); }
};

TOperationSignatureInputs InputsOf(const TDNOperation& operation) {
  TOperationSignatureInputs inputs;
  EXPECT_TRUE(operation.SignatureInputs(inputs));
  return inputs;
}

bool Cached(const TOperationSignatureInputs& inputs, const TECDSA_Public& key) {
  return TSharedSignatureChecks::Cache().Contains(key, inputs.signBuffer, inputs.signature);
}

// A block of kBlockOperations transfers from distinct accounts, each signed with key A, in which
// some positions carry another operation.
struct TBlockCase {
  const char* name;
  // position -> the operation there (the rest are good transfers)
  std::vector<std::pair<int, std::shared_ptr<TDNOperation>>> replaced;
  std::string errors;  // empty: the block is valid
};

std::vector<TBlockCase> BlockCases() {
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  // Operation 5 moves its own account to key B; operation 12 then spends from that account.
  const uint32_t changed = SenderOf(4);
  auto changeKey = std::make_shared<TOpChangeKey>(changed, 1, changed, KeyA(), keyB, 1, "");
  auto spentWithNewKey =
      std::make_shared<TOpTransaction>(changed, 2, changed + 1, KeyB(), 1000, 1, "");
  auto spentWithOldKey =
      std::make_shared<TOpTransaction>(changed, 2, changed + 1, KeyA(), 1000, 1, "");
  const std::string invalidAt = "Error executing operation ";
  const std::string ofCount = "/" + std::to_string(kBlockOperations) + ": Invalid sign";
  return {
      {"all valid", {}, ""},
      {"key changed, then spent with the new key", {{4, changeKey}, {11, spentWithNewKey}}, ""},
      {"bad signature first", {{0, Transfer(0, KeyB())}}, invalidAt + "1" + ofCount},
      {"bad signature in the middle", {{11, Transfer(11, KeyB())}}, invalidAt + "12" + ofCount},
      {"bad signature last",
       {{kBlockOperations - 1, Transfer(kBlockOperations - 1, KeyB())}},
       invalidAt + std::to_string(kBlockOperations) + ofCount},
      {"key changed, then spent with the old key",
       {{4, changeKey}, {11, spentWithOldKey}},
       invalidAt + "12" + ofCount},
      {"two bad signatures: the first is named",
       {{7, Transfer(7, KeyC())}, {3, Transfer(3, KeyB())}},
       invalidAt + "4" + ofCount},
  };
}

std::vector<std::shared_ptr<TDNOperation>> OperationsOf(const TBlockCase& c) {
  std::vector<std::shared_ptr<TDNOperation>> operations;
  for (int i = 0; i < kBlockOperations; ++i) operations.push_back(Transfer(i, KeyA()));
  for (const auto& [position, operation] : c.replaced)
    operations[static_cast<size_t>(position)] = operation;
  return operations;
}

// The operations, unchecked, in a block mined by key C.
void FillBlock(TDNOperationsComp& block,
               const std::vector<std::shared_ptr<TDNOperation>>& operations) {
  block.SetAccountKey(KeyC().GetPublicKey());
  std::string errors;
  for (const auto& op : operations) ASSERT_TRUE(block.AddOperation(false, *op, errors));
  MineCheaply(block);
}

TEST(TSharedSignatureChecksTest, BlockOutcomeIsTheSameAtEveryThreadCountWithAColdOrWarmCache) {
  TThreadCountScope restore;
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  for (const TBlockCase& c : BlockCases()) {
    SCOPED_TRACE(c.name);
    const auto operations = OperationsOf(c);
    TDNOperationsComp block(&bank);
    ASSERT_NO_FATAL_FAILURE(FillBlock(block, operations));
    std::string errors;
    for (const unsigned threads : kThreadCounts) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      TSharedSignatureChecks::SetThreadCount(threads);
      for (const char* cache : {"cold", "warm"}) {
        SCOPED_TRACE(cache);
        if (std::string(cache) == "cold") TSharedSignatureChecks::Cache().Clear();
        EXPECT_EQ(block.ValidateBlock(errors), c.errors.empty());
        EXPECT_EQ(errors, c.errors);
        if (c.errors.empty()) {
          EXPECT_EQ(block.SafeBoxTransaction()->TotalFee(), kBlockOperations);
          EXPECT_EQ(block.SafeBoxTransaction()->Account(SenderOf(9)).balance,
                    safeBox.Account(SenderOf(9)).balance - 1001);
        }
      }
    }
  }
}

TEST(TSharedSignatureChecksTest, ABadSignatureAmongCachedOnesIsRefusedAtEveryThreadCount) {
  // While every signature met is cached, Apply checks each itself; after the first one verified
  // in full the rest go to the pool when enough remain (its threads settle the cached ones and
  // verify the others), else they stay on the calling thread. The one bad signature is named the
  // same way on every path.
  TThreadCountScope restore;
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  const TBlockCase c = BlockCases()[3];
  ASSERT_EQ(std::string(c.name), "bad signature in the middle");
  const auto operations = OperationsOf(c);
  TDNOperationsComp block(&bank);
  ASSERT_NO_FATAL_FAILURE(FillBlock(block, operations));
  std::string errors;
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TOperationSignatureInputs bad = InputsOf(*operations[11]);
  struct TCase {
    const char* name;
    bool (*cached)(int position);
  };
  const TCase cases[] = {
      // The pool takes the rest after the first one verified in full.
      {"none cached", [](int) { return false; }},
      {"the last two cached", [](int position) { return position >= kBlockOperations - 2; }},
      // Too few left for the pool after the first one unknown, or few unknown among the rest.
      {"the first eight cached", [](int position) { return position < 8; }},
      {"the last eight cached", [](int position) { return position >= kBlockOperations - 8; }},
      {"every other one cached", [](int position) { return position % 2 == 0; }},
      {"all but the bad one cached", [](int) { return true; }},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    for (const unsigned threads : kThreadCounts) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      TSharedSignatureChecks::SetThreadCount(threads);
      TSharedSignatureChecks::Cache().Clear();
      for (int i = 0; i < kBlockOperations; ++i) {
        if (i == 11 || !t.cached(i)) continue;
        const TOperationSignatureInputs inputs = InputsOf(*operations[static_cast<size_t>(i)]);
        ASSERT_TRUE(
            TSharedSignatureChecks::Cache().Verify(keyA, inputs.signBuffer, inputs.signature));
      }
      EXPECT_FALSE(block.ValidateBlock(errors));
      EXPECT_EQ(errors, c.errors);
      EXPECT_FALSE(Cached(bad, keyA));
    }
  }
}

TEST(TSharedSignatureChecksTest, SignaturesAreCheckedAheadAgainstTheKeysBeforeTheBlock) {
  // Operation 12 spends with key A from an account that operation 5 moved to key B: checked
  // ahead (on the pool) it verifies against key A, which is remembered; applied in order it
  // is checked again against key B and refused. One thread checks it against key B only.
  TThreadCountScope restore;
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  const TBlockCase c = BlockCases()[5];
  ASSERT_EQ(std::string(c.name), "key changed, then spent with the old key");
  const auto operations = OperationsOf(c);
  TDNOperationsComp block(&bank);
  ASSERT_NO_FATAL_FAILURE(FillBlock(block, operations));
  std::string errors;
  const TOperationSignatureInputs spent = InputsOf(*operations[11]);
  struct TCase {
    unsigned threads;
    bool checkedAhead;
  };
  for (const TCase& t : {TCase{1, false}, TCase{2, true}, TCase{4, true}}) {
    SCOPED_TRACE(t.threads);
    TSharedSignatureChecks::SetThreadCount(t.threads);
    TSharedSignatureChecks::Cache().Clear();
    EXPECT_FALSE(block.ValidateBlock(errors));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(Cached(spent, KeyA().GetPublicKey()), t.checkedAhead);
    EXPECT_FALSE(Cached(spent, KeyB().GetPublicKey()));
  }
}

TEST(TSharedSignatureChecksTest, ApplyFillsTheCacheWithVerifiedSignaturesOnly) {
  // What the pending pool does: applying an operation remembers its verified signature.
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TSharedSignatureChecks::Cache().Clear();
  const auto good = Transfer(0, KeyA());
  const auto bad = Transfer(1, KeyB());
  TDNSafeBoxTransaction transaction(safeBox);
  std::string errors;
  EXPECT_TRUE(good->Apply(transaction, errors)) << errors;
  EXPECT_FALSE(bad->Apply(transaction, errors));
  EXPECT_EQ(errors, "Invalid sign");
  EXPECT_TRUE(Cached(InputsOf(*good), KeyA().GetPublicKey()));
  EXPECT_FALSE(Cached(InputsOf(*bad), KeyA().GetPublicKey()));
  EXPECT_EQ(TSharedSignatureChecks::Cache().Count(), 1u);
  // Remembered, the good one still applies only where its checks pass.
  TDNSafeBoxTransaction again(safeBox);
  EXPECT_TRUE(good->Apply(again, errors)) << errors;
  EXPECT_FALSE(good->Apply(again, errors));
  EXPECT_EQ(errors, "Invalid n_operation 1 (expected 2)");
}

// What TCrypto::ECDSAVerify answers without any cache, raising counted as refusing.
bool Uncached(const TOperationSignatureInputs& inputs, const TECDSA_Public& key) {
  try {
    return TCrypto::ECDSAVerify(key, inputs.signBuffer, inputs.signature);
  } catch (const std::exception&) {
    return false;
  }
}

TEST(TSharedSignatureChecksTest, ATripleDifferingInAnyByteFromACachedOneIsVerifiedAfresh) {
  const auto good = Transfer(0, KeyA());
  const TOperationSignatureInputs inputs = InputsOf(*good);
  const TECDSA_Public key = KeyA().GetPublicKey();
  TSharedSignatureChecks::Cache().Clear();
  ASSERT_TRUE(TDNOperation::VerifySignature(inputs, key));
  ASSERT_TRUE(Cached(inputs, key));

  struct TVariant {
    std::string name;
    TOperationSignatureInputs inputs;
    TECDSA_Public key;
  };
  std::vector<TVariant> variants;
  const auto flipEach = [&](const std::string& field, auto pick) {
    TVariant base{field, inputs, key};
    for (size_t i = 0; i < pick(base).size(); ++i) {
      TVariant v = base;
      v.name = field + " byte " + std::to_string(i);
      pick(v)[i] = static_cast<char>(pick(v)[i] ^ 0x01);
      variants.push_back(std::move(v));
    }
    TVariant longer = base;
    longer.name = field + " with a leading zero byte";
    pick(longer).insert(pick(longer).begin(), '\0');
    variants.push_back(std::move(longer));
    TVariant shorter = base;
    shorter.name = field + " without its last byte";
    pick(shorter).pop_back();
    variants.push_back(std::move(shorter));
  };
  flipEach("x", [](TVariant& v) -> TRawBytes& { return v.key.x; });
  flipEach("y", [](TVariant& v) -> TRawBytes& { return v.key.y; });
  flipEach("message", [](TVariant& v) -> TRawBytes& { return v.inputs.signBuffer; });
  flipEach("r", [](TVariant& v) -> TRawBytes& { return v.inputs.signature.r; });
  flipEach("s", [](TVariant& v) -> TRawBytes& { return v.inputs.signature.s; });
  for (const uint16_t curve : {uint16_t{715}, uint16_t{0}, uint16_t{714 + 256}}) {
    TVariant v{"curve " + std::to_string(curve), inputs, key};
    v.key.EC_OpenSSL_NID = curve;
    variants.push_back(std::move(v));
  }
  TVariant swapped{"r and s swapped", inputs, key};
  std::swap(swapped.inputs.signature.r, swapped.inputs.signature.s);
  variants.push_back(std::move(swapped));

  int refused = 0;
  for (const TVariant& v : variants) {
    SCOPED_TRACE(v.name);
    EXPECT_FALSE(Cached(v.inputs, v.key));
    const bool expected = Uncached(v.inputs, v.key);
    EXPECT_EQ(TDNOperation::VerifySignature(v.inputs, v.key), expected);
    EXPECT_EQ(Cached(v.inputs, v.key), expected);
    if (!expected) ++refused;
  }
  // Bytes past the first 32 of the message are not signed on secp256k1; everything else is.
  EXPECT_GT(refused, static_cast<int>(variants.size()) / 2);
  EXPECT_TRUE(TDNOperation::VerifySignature(inputs, key));
}

TEST(TSharedSignatureChecksTest, ThreadCountAndPoolLifetime) {
  TThreadCountScope restore;
  std::vector<TSignatureCheck> checks;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const TOperationSignatureInputs inputs = InputsOf(*Transfer(i, i % 3 == 0 ? KeyB() : KeyA()));
    checks.push_back({KeyA().GetPublicKey(), inputs.signBuffer, inputs.signature});
    expected += i % 3 == 0 ? "0" : "1";
  }
  const auto outcomes = [&] {
    TSharedSignatureChecks::Cache().Clear();
    std::string text;
    for (const TSignatureCheckResult& r : TSharedSignatureChecks::VerifyAll(checks))
      text += r.Outcome() ? "1" : "0";
    return text;
  };

  TSharedSignatureChecks::SetThreadCount(0);
  EXPECT_EQ(TSharedSignatureChecks::ThreadCount(),
            TParallelSignatureVerifier::DefaultThreadCount());
  TSharedSignatureChecks::SetThreadCount(3);
  EXPECT_EQ(TSharedSignatureChecks::ThreadCount(), 3u);
  EXPECT_TRUE(
      TSharedSignatureChecks::RunsInParallel(TParallelSignatureVerifier::kMinParallelBatch));
  EXPECT_FALSE(
      TSharedSignatureChecks::RunsInParallel(TParallelSignatureVerifier::kMinParallelBatch - 1));

  TSharedSignatureChecks::Shutdown();
  EXPECT_EQ(outcomes(), expected);
  EXPECT_TRUE(TSharedSignatureChecks::PoolRunning());
  TSharedSignatureChecks::SetThreadCount(2);
  EXPECT_EQ(outcomes(), expected);  // on a new pool of two
  TSharedSignatureChecks::Shutdown();
  EXPECT_FALSE(TSharedSignatureChecks::PoolRunning());
  EXPECT_EQ(outcomes(), expected);  // a batch after a shutdown makes the pool again
  EXPECT_TRUE(TSharedSignatureChecks::PoolRunning());

  // One thread, or a small batch, needs no pool.
  TSharedSignatureChecks::Shutdown();
  TSharedSignatureChecks::SetThreadCount(1);
  EXPECT_FALSE(TSharedSignatureChecks::RunsInParallel(checks.size()));
  EXPECT_EQ(outcomes(), expected);
  TSharedSignatureChecks::SetThreadCount(4);
  checks.resize(TParallelSignatureVerifier::kMinParallelBatch - 1);
  expected.resize(checks.size());
  EXPECT_EQ(outcomes(), expected);
  EXPECT_FALSE(TSharedSignatureChecks::PoolRunning());
}

TEST(TSharedSignatureChecksTest, BlocksValidatedOnSeveralThreadsAtOnceTakeTurnsOnThePool) {
  TThreadCountScope restore;
  TSharedSignatureChecks::SetThreadCount(4);
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  const std::vector<TBlockCase> cases = BlockCases();
  std::vector<std::unique_ptr<TDNOperationsComp>> blocks;
  std::vector<std::vector<std::shared_ptr<TDNOperation>>> operations;
  for (const TBlockCase& c : cases) {
    operations.push_back(OperationsOf(c));
    blocks.push_back(std::make_unique<TDNOperationsComp>(&bank));
    blocks.back()->SetAccountKey(KeyC().GetPublicKey());
    std::string errors;
    for (const auto& op : operations.back())
      ASSERT_TRUE(blocks.back()->AddOperation(false, *op, errors));
    MineCheaply(*blocks.back());
  }
  std::vector<std::string> seen(cases.size());
  std::vector<std::thread> validators;
  for (size_t b = 0; b < blocks.size(); ++b) {
    validators.emplace_back([&, b] {
      for (int round = 0; round < 3; ++round) {
        if (round == 1) TSharedSignatureChecks::Cache().Clear();
        std::string errors;
        blocks[b]->ValidateBlock(errors);
        seen[b] += "[" + errors + "]";
      }
    });
  }
  for (auto& validator : validators) validator.join();
  for (size_t b = 0; b < cases.size(); ++b) {
    const std::string once = "[" + cases[b].errors + "]";
    EXPECT_EQ(seen[b], once + once + once) << cases[b].name;
  }
}

}  // namespace

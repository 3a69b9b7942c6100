// The block chain over the pre-mined chains of the shipped network: adding, refusing, restoring,
// announcing, downloading account states, and the chain's start with its genesis block.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UBlockChain.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"
#include "support/TestSupport.h"

namespace {

using namespace chaintest;
using premined::AddBlocks;
using premined::ForkChain;
using premined::MainChain;
using premined::ReadBlock;

class BlockChainTest : public testing::Test {
 protected:
  void SetUp() override { RegisterOperationTypes(); }

  static TOperationBlock HeaderOf(const TRawBytes& stream) {
    TDNOperationsComp block;
    ReadBlock(stream, block);
    return block.OperationBlock();
  }
  static std::string Hex(const TRawBytes& raw) { return TCrypto::ToHexaString(raw); }
  static bool Logged(const TCollectingLog& log, TLogType type, const std::string& start) {
    for (const auto& entry : log.Entries(type)) {
      if (entry.text.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  TScopedNetworkProfile production_{TNetworkProfile::Production()};
};

TEST_F(BlockChainTest, PreminedChainsAddUpAndTheForkHasMoreWork) {
  TDNBank main;
  TMemoryBlockStorage& mainStorage = MemoryStorageOf(main);
  AddBlocks(main, MainChain(), premined::kMainBlocks);
  TDNBank fork;
  MemoryStorageOf(fork);
  AddBlocks(fork, ForkChain(), premined::kForkStart + premined::kForkBlocks);

  EXPECT_EQ(main.BlocksCount(), 350u);
  EXPECT_EQ(fork.BlocksCount(), 380u);
  EXPECT_GT(fork.SafeBox().WorkSum(), main.SafeBox().WorkSum());
  auto proofOfWork = [](TDNBank& bank, uint32_t n) {
    return Hex(bank.SafeBox().Block(n).blockchainInfo.proof_of_work);
  };
  EXPECT_EQ(proofOfWork(main, 299), proofOfWork(fork, 299));
  EXPECT_NE(proofOfWork(main, 300), proofOfWork(fork, 300));
  EXPECT_EQ(main.SafeBox().CurrentProtocol(), 2);

  // Stored as they came, and every operation type but the recovery of funds is there, with
  // empty blocks and blocks of dozens of operations among them.
  std::set<int> types;
  int emptyBlocks = 0;
  int largestBlock = 0;
  for (uint32_t n = 0; n < premined::kMainBlocks; ++n) {
    ASSERT_EQ(Hex(mainStorage.disk->blocks.at(n)), Hex(MainChain()[n])) << "block " << n;
    TDNOperationsComp block;
    ReadBlock(MainChain()[n], block);
    for (int i = 0; i < block.Count(); ++i) types.insert(block.GetOperation(i).OpType());
    emptyBlocks += block.Count() == 0 ? 1 : 0;
    largestBlock = std::max(largestBlock, block.Count());
  }
  EXPECT_EQ(types, (std::set<int>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_GT(emptyBlocks, 20);
  EXPECT_GE(largestBlock, 24);

  // The snapshot agrees with the chain; the last timestamps lie 300 s apart.
  const auto snapshot = main.Snapshot();
  EXPECT_EQ(snapshot->blocksCount, 350u);
  EXPECT_EQ(snapshot->workSum, main.SafeBox().WorkSum());
  EXPECT_TRUE(
      TDNOperationsComp::SameBlockHeader(snapshot->lastOperationBlock, HeaderOf(MainChain()[349])));
  EXPECT_EQ(main.AverageBlockSeconds(100), 300.0);
}

TEST_F(BlockChainTest, TheFixtureWalletHoldsTheKeysOfThePreminedChains) {
  TWalletKeys wallet;
  wallet.LoadFromFile(premined::WalletFile());
  ASSERT_EQ(wallet.Count(), premined::kKeyCount);
  for (int i = 0; i < premined::kKeyCount; ++i) {
    TECPrivateKey key;
    premined::LoadKey(key, i);
    const int index = wallet.IndexOfAccountKey(key.GetPublicKey());
    ASSERT_GE(index, 0) << "key " << i;
    ASSERT_TRUE(wallet.GetKey(index).PrivateKey) << "key " << i;
  }
}

TEST_F(BlockChainTest, RefusedBlocksLeaveTheChainAsItWas) {
  TDNBank bank;
  MemoryStorageOf(bank);
  AddBlocks(bank, MainChain(), 30);
  TDNBank other;
  MemoryStorageOf(other);

  struct TCase {
    const char* name;
    std::function<void(TDNOperationsComp&)> make;
    std::string expected;
  };
  const TOperationBlock next = HeaderOf(MainChain()[30]);
  const TCase cases[] = {
      {"not the next position", [&](TDNOperationsComp& b) { ReadBlock(MainChain()[31], b); },
       "block (31) is not new position (30)"},
      {"proof of work above the target",
       [&](TDNOperationsComp& b) {
         ReadBlock(MainChain()[30], b);
         b.SetNOnce(next.nonce + 1);
       },
       "Proof of work is higher than target "},
      {"an earlier timestamp",
       [&](TDNOperationsComp& b) {
         ReadBlock(MainChain()[30], b);
         b.SetTimestamp(next.timestamp - 301);
       },
       "Invalid timestamp (Back timestamp: New timestamp:" + std::to_string(next.timestamp - 301) +
           " < last timestamp (29):" + std::to_string(next.timestamp - 300) + ")"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCollectingLog log;
    std::atomic<int> heard{0};
    TDNBankNotify notify;
    notify.SetOnNewBlock([&](TDNBank&) { ++heard; });
    notify.SetBank(&bank);
    const TRawBytes hashBefore = bank.SafeBox().SafeBoxHash();
    TDNOperationsComp block(&bank);
    c.make(block);
    TBlockAccount added;
    std::string errors;
    EXPECT_FALSE(bank.AddNewBlock(block, 0, added, errors));
    EXPECT_EQ(errors.substr(0, c.expected.size()), c.expected);
    EXPECT_TRUE(Logged(
        log, TLogType::lterror,
        "Invalid new block " + std::to_string(block.OperationBlock().block) + ": " + errors));
    EXPECT_EQ(bank.BlocksCount(), 30u);
    EXPECT_EQ(Hex(bank.SafeBox().SafeBoxHash()), Hex(hashBefore));
    EXPECT_EQ(bank.Snapshot()->blocksCount, 30u);
    EXPECT_EQ(heard.load(), 0);
  }

  // A block attached to another chain, and a detached one, are internal faults.
  TDNOperationsComp foreign(&other);
  ReadBlock(MainChain()[30], foreign);
  TDNOperationsComp detached;
  ReadBlock(MainChain()[30], detached);
  TBlockAccount added;
  std::string errors;
  EXPECT_FALSE(bank.AddNewBlock(foreign, 0, added, errors));
  EXPECT_EQ(errors, "ERROR DEV 20170523-2 Block of another bank");
  EXPECT_FALSE(bank.AddNewBlock(detached, 0, added, errors));
  EXPECT_EQ(errors, "ERROR DEV 20170523-1");
  EXPECT_EQ(bank.BlocksCount(), 30u);
}

TEST_F(BlockChainTest, TheFutureTimeLimitAtItsEdge) {
  const uint32_t t1 = HeaderOf(MainChain()[1]).timestamp;
  struct TCase {
    uint32_t blocks;  // blocks before the one added
    uint32_t maxAllowed;
    bool accepted;
  };
  const TCase cases[] = {
      {1, t1, true},       // equal to the limit
      {1, t1 - 1, false},  // one second beyond
      {1, 0, true},        // no limit
      {0, 1, true},        // block 0 is never checked
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " " + std::to_string(c.maxAllowed));
    TDNBank bank;
    MemoryStorageOf(bank);
    AddBlocks(bank, MainChain(), c.blocks);
    TDNOperationsComp block(&bank);
    ReadBlock(MainChain()[c.blocks], block);
    const uint32_t timestamp = block.OperationBlock().timestamp;
    TBlockAccount added;
    std::string errors;
    EXPECT_EQ(bank.AddNewBlock(block, c.maxAllowed, added, errors), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(bank.BlocksCount(), c.blocks + 1);
    } else {
      EXPECT_EQ(errors, "Invalid timestamp (Future time: New timestamp " +
                            std::to_string(timestamp) + " > max allowed " +
                            std::to_string(c.maxAllowed) + ")");
      EXPECT_EQ(bank.BlocksCount(), c.blocks);
    }
  }
}

TEST_F(BlockChainTest, RestoreReplaysTheStoredBlocksWithoutStoringThemAgain) {
  TDNBank writer;
  TMemoryBlockStorage& written = MemoryStorageOf(writer);
  AddBlocks(writer, MainChain(), premined::kMainBlocks);
  ASSERT_EQ(written.disk->saves, 350);

  struct TCase {
    int64_t max;
    uint32_t expected;
  };
  for (const TCase c : {TCase{MaxBlockNumber, 350}, TCase{99, 100}}) {
    SCOPED_TRACE(c.max);
    TCollectingLog log;
    TDNBank bank;
    TMemoryBlockStorage& storage = MemoryStorageOf(bank);
    storage.disk = written.disk;
    std::vector<std::string> readyTexts;
    storage.onLoad = [&](uint32_t) {
      std::string text;
      if (!bank.IsReady(text)) readyTexts.push_back(text);
    };
    bank.RestoreFromDisk(c.max);
    EXPECT_EQ(bank.BlocksCount(), c.expected);
    EXPECT_EQ(Hex(bank.SafeBox().SafeBoxHash()),
              Hex(c.expected == 350 ? writer.SafeBox().SafeBoxHash()
                                    : bank.SafeBox().ComputeSafeBoxHash()));
    EXPECT_EQ(written.disk->saves, 350);
    EXPECT_EQ(readyTexts.size(), c.expected);
    EXPECT_EQ(readyTexts.front(), "Restoring from file");
    std::string text;
    EXPECT_TRUE(bank.IsReady(text));
    EXPECT_TRUE(Logged(log, TLogType::ltinfo,
                       "End restoring from disk operations (Max " + std::to_string(c.max) +
                           ") Orphan:  Restored " + std::to_string(c.expected) + " blocks"));
    // The block cache answers for the last block as the storage would.
    TDNOperationsComp last;
    ASSERT_TRUE(bank.LoadBlock(last, c.expected - 1));
    EXPECT_TRUE(TDNOperationsComp::SameBlockHeader(last.OperationBlock(),
                                                   HeaderOf(MainChain()[c.expected - 1])));
  }
  EXPECT_EQ(Hex(writer.SafeBox().SafeBoxHash()), Hex(writer.SafeBox().ComputeSafeBoxHash()));
}

TEST_F(BlockChainTest, RestoreDeletesFromTheFirstRefusedBlock) {
  TDNBank writer;
  TMemoryBlockStorage& written = MemoryStorageOf(writer);
  AddBlocks(writer, MainChain(), 200);
  // The store holds block 121 where block 120 belongs, and checkpoints of the older format.
  written.disk->blocks[120] = MainChain()[121];
  written.disk->version2 = false;

  TCollectingLog log;
  TDNBank bank;
  TMemoryBlockStorage& storage = MemoryStorageOf(bank);
  storage.disk = written.disk;
  std::string migratingText;
  storage.onLoad = [&](uint32_t) { bank.IsReady(migratingText); };
  bank.RestoreFromDisk(MaxBlockNumber);

  EXPECT_EQ(bank.BlocksCount(), 120u);
  EXPECT_EQ(written.disk->blocks.size(), 120u);
  EXPECT_EQ(written.disk->blocks.rbegin()->first, 119u);
  EXPECT_EQ(migratingText, "Migrating to version 2 format");
  EXPECT_EQ(written.disk->calls.back(), "delete version 1");
  EXPECT_TRUE(Logged(log, TLogType::lterror,
                     "Error restoring block: 120 Errors: block (121) is not new position (120)"));
}

TEST_F(BlockChainTest, RestoreOfAnEmptyStoreAndTheRefusalsOfRestore) {
  TCollectingLog log;
  TDNBank bank;
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { bank.RestoreFromDisk(MaxBlockNumber); }),
            "StorageClass not defined");
  TMemoryBlockStorage& storage = MemoryStorageOf(bank);
  bank.RestoreFromDisk(MaxBlockNumber);
  EXPECT_EQ(bank.BlocksCount(), 0u);
  EXPECT_TRUE(Logged(log, TLogType::ltinfo,
                     "End restoring from disk operations (Max 4294967295) Orphan:  Restored 0 "
                     "blocks"));

  // A restore that is asked for while one runs.
  storage.disk->blocks[0] = MainChain()[0];
  std::string nested;
  storage.onLoad = [&](uint32_t) {
    nested = ExceptionMessageOf<Exception>([&] { bank.RestoreFromDisk(MaxBlockNumber); });
  };
  bank.RestoreFromDisk(MaxBlockNumber);
  EXPECT_EQ(nested, "Is restoring!");
  EXPECT_TRUE(Logged(log, TLogType::lterror, "Is Restoring!!!"));
  EXPECT_EQ(bank.BlocksCount(), 1u);
}

TEST_F(BlockChainTest, SubscribersHearAfterTheLockIsReleased) {
  TDNBank bank;
  MemoryStorageOf(bank);
  std::vector<std::string> heard;
  auto lockFree = [&bank] {
    bool free = false;
    std::thread([&] {
      free = bank.TryLockBank(0);
      if (free) bank.UnlockBank();
    }).join();
    return free;
  };
  TDNBankNotify first;
  TDNBankNotify second;
  first.SetOnNewBlock([&](TDNBank& sender) {
    heard.push_back("first " + std::to_string(sender.BlocksCount()) +
                    (lockFree() ? " free" : " locked"));
  });
  second.SetOnNewBlock(
      [&](TDNBank& sender) { heard.push_back("second " + std::to_string(sender.BlocksCount())); });
  first.SetBank(&bank);
  second.SetBank(&bank);
  AddBlocks(bank, MainChain(), 2);
  EXPECT_EQ(heard,
            (std::vector<std::string>{"first 1 free", "second 1", "first 2 free", "second 2"}));

  // A caller that holds the lock itself: the announcement waits for its release.
  heard.clear();
  second.SetBank(nullptr);
  bank.LockBank();
  AddBlocks(bank, MainChain(), 3);
  EXPECT_TRUE(heard.empty());
  bank.UnlockBank();
  EXPECT_EQ(heard, (std::vector<std::string>{"first 3 free"}));

  // A chain that goes away leaves its subscribers without a bank.
  {
    TDNBank gone;
    second.SetBank(&gone);
  }
  EXPECT_EQ(second.Bank(), nullptr);
}

TEST_F(BlockChainTest, TheGenesisBlockIsAdoptedThroughTheNormalPath) {
  TDNBank bank;
  TMemoryBlockStorage& storage = MemoryStorageOf(bank);
  bank.RestoreFromDisk(MaxBlockNumber);
  int heard = 0;
  TDNBankNotify notify;
  notify.SetOnNewBlock([&](TDNBank&) { ++heard; });
  notify.SetBank(&bank);
  std::string errors;
  ASSERT_TRUE(bank.AdoptGenesisBlock(errors)) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(bank.BlocksCount(), 1u);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(Hex(bank.SafeBox().Block(0).blockchainInfo.proof_of_work),
            TNetworkProfile::Production().GenesisProofOfWork);
  ASSERT_EQ(storage.disk->blocks.count(0), 1u);
  EXPECT_EQ(Hex(storage.disk->blocks[0]), Hex(MainChain()[0]));
  // A chain that has blocks keeps them.
  EXPECT_TRUE(bank.AdoptGenesisBlock(errors));
  EXPECT_EQ(bank.BlocksCount(), 1u);
  EXPECT_EQ(heard, 1);
  // Block 0 is always read from storage, even though the cache holds it.
  storage.disk->blocks.clear();
  TDNOperationsComp block;
  EXPECT_FALSE(bank.LoadBlock(block, 0));
}

TEST_F(BlockChainTest, AFailedSaveIsReportedAndTheChainStaysConsistent) {
  struct TCase {
    TMemoryBlockStorage::TSaveFailure failure;
    std::string expected;
  };
  const TCase cases[] = {
      {TMemoryBlockStorage::TSaveFailure::refuse,
       "Error saving block chain: storage did not store block 5"},
      {TMemoryBlockStorage::TSaveFailure::raise, "Error saving block chain: Disk full"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.expected);
    TCollectingLog log;
    TDNBank bank;
    TMemoryBlockStorage& storage = MemoryStorageOf(bank);
    AddBlocks(bank, MainChain(), 5);
    int heard = 0;
    TDNBankNotify notify;
    notify.SetOnNewBlock([&](TDNBank&) { ++heard; });
    notify.SetBank(&bank);
    storage.saveFailure = c.failure;
    TDNOperationsComp block(&bank);
    ReadBlock(MainChain()[5], block);
    TBlockAccount added;
    std::string errors;
    ASSERT_TRUE(bank.AddNewBlock(block, 0, added, errors));
    EXPECT_EQ(errors, c.expected);
    EXPECT_EQ(bank.StorageError(), c.expected);
    EXPECT_TRUE(Logged(log, TLogType::lterror, c.expected));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(bank.BlocksCount(), 6u);
    EXPECT_EQ(bank.Snapshot()->blocksCount, 6u);
    EXPECT_EQ(added.blockchainInfo.block, 5u);
    // The block is on top of the new end, and the cache answers for the unsaved block.
    EXPECT_EQ(block.OperationBlock().block, 6u);
    TDNOperationsComp cached;
    ASSERT_TRUE(bank.LoadBlock(cached, 5));
    EXPECT_TRUE(
        TDNOperationsComp::SameBlockHeader(cached.OperationBlock(), HeaderOf(MainChain()[5])));
    // The next block is accepted and stored; the failure is then behind us.
    storage.saveFailure = TMemoryBlockStorage::TSaveFailure::none;
    ReadBlock(MainChain()[6], block);
    ASSERT_TRUE(bank.AddNewBlock(block, 0, added, errors)) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(bank.StorageError(), "");
    EXPECT_EQ(storage.disk->blocks.count(6), 1u);
  }
}

TEST_F(BlockChainTest, ADownloadedAccountStateReplacesTheChain) {
  TDNBank main;
  MemoryStorageOf(main);
  AddBlocks(main, MainChain(), premined::kMainBlocks);
  TMemoryStream snapshot;
  main.SafeBox().SaveToStream(snapshot, 0, 349);

  // A chain on the fork to block 349, its cache holding the fork's block 349.
  TDNBank bank;
  TMemoryBlockStorage& storage = MemoryStorageOf(bank);
  AddBlocks(bank, ForkChain(), 350);
  storage.disk->blocks.clear();
  int heard = 0;
  TDNBankNotify notify;
  notify.SetOnNewBlock([&](TDNBank&) { ++heard; });
  notify.SetBank(&bank);

  snapshot.SetPosition(0);
  std::string errors;
  ASSERT_TRUE(bank.LoadFromSafeBoxStream(snapshot, true, errors)) << errors;
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(Hex(bank.SafeBox().SafeBoxHash()), Hex(main.SafeBox().SafeBoxHash()));
  EXPECT_TRUE(
      TDNOperationsComp::SameBlockHeader(bank.LastOperationBlock(), HeaderOf(MainChain()[349])));
  // The old chain's block is no longer served from the cache.
  TDNOperationsComp block;
  EXPECT_FALSE(bank.LoadBlock(block, 349));

  // A damaged stream: checked first it changes nothing; read directly it leaves an empty chain.
  TMemoryStream damaged(snapshot.Bytes().substr(0, snapshot.Bytes().size() / 2));
  EXPECT_FALSE(bank.LoadFromSafeBoxStream(damaged, true, errors));
  EXPECT_EQ(bank.BlocksCount(), 350u);
  damaged.SetPosition(0);
  EXPECT_FALSE(bank.LoadFromSafeBoxStream(damaged, false, errors));
  EXPECT_EQ(bank.BlocksCount(), 0u);
  EXPECT_EQ(bank.Snapshot()->blocksCount, 0u);
  EXPECT_EQ(bank.Snapshot()->workSum, 0u);
  EXPECT_TRUE(TDNOperationsComp::SameBlockHeader(bank.LastOperationBlock(), [] {
    TOperationBlock empty = TDNOperationsComp::EmptyBlockHeader();
    empty.initial_safe_box_hash =
        TCrypto::Sha256(TRawBytes(TNetworkProfile::Production().GenesisText));
    return empty;
  }()));
  EXPECT_EQ(heard, 1);
  // The empty chain takes the main chain's blocks again from block 0.
  AddBlocks(bank, MainChain(), 3);
  EXPECT_EQ(bank.BlocksCount(), 3u);
}

TEST_F(BlockChainTest, AverageBlockTimes) {
  TDNBank bank;
  MemoryStorageOf(bank);
  EXPECT_EQ(bank.AverageBlockSeconds(10), 0.0);
  AddBlocks(bank, MainChain(), 1);
  EXPECT_EQ(bank.AverageBlockSeconds(10), 0.0);
  AddBlocks(bank, MainChain(), 12);
  const uint32_t t0 = bank.SafeBox().Block(0).blockchainInfo.timestamp;
  const uint32_t t1 = bank.SafeBox().Block(1).blockchainInfo.timestamp;
  // The blocks lie 300 s apart; each window below differs in the blocks it spans.
  const double withGenesis10 = (t1 - t0 + 300.0 * 9) / 10;
  const double withGenesis11 = (t1 - t0 + 300.0 * 10) / 11;
  struct TCase {
    uint32_t end;
    uint32_t n;
    double expected;
  };
  const TCase cases[] = {
      {12, 10, 300.0},          // more blocks than the window
      {11, 10, withGenesis10},  // exactly n + 1 blocks: blocks 0 and 10
      {12, 11, withGenesis11},  // all blocks: (ts(11) - ts(0)) / 11
      {10, 20, (t1 - t0 + 300.0 * 8) / 9},
      {13, 10, 0.0},  // beyond the chain
      {1, 10, 0.0},
      {12, 0, 0.0},
  };
  for (const TCase& c : cases) {
    EXPECT_DOUBLE_EQ(bank.AverageBlockSecondsAt(c.end, c.n), c.expected) << c.end << " " << c.n;
  }
  EXPECT_DOUBLE_EQ(bank.AverageBlockSeconds(10), 300.0);
  EXPECT_DOUBLE_EQ(bank.AverageBlockSeconds(11), withGenesis11);
}

TEST_F(BlockChainTest, SnapshotsReadOnOtherThreadsAreConsistent) {
  TDNBank bank;
  MemoryStorageOf(bank);
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto s = bank.Snapshot();
      const bool agree =
          s->blocksCount == 0
              ? s->workSum == 0
              : s->lastOperationBlock.block + 1 == s->blocksCount &&
                    s->workSum == uint64_t{s->blocksCount} * s->lastOperationBlock.compact_target;
      if (!agree) ++inconsistent;
    }
  });
  AddBlocks(bank, MainChain(), 60);
  done.store(true);
  reader.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace

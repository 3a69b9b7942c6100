// The guards of the storage interface, over an in-memory store that records what reaches it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chain/BlockTestSupport.h"
#include "chain/ChainTestSupport.h"
#include "chain/UStorage.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"

namespace {

using namespace chaintest;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// Blocks kept as their storage streams; every call of a Do... operation is recorded.
class TMemoryStorage : public TStorage {
 public:
  // Appears as the sender in the error log entries the tests compare.
  const char* ClassName() const override { return "TMemoryStorage"; }
  // Compared as a whole, so a call that a guard refuses must leave no entry here.
  std::vector<std::string> calls;
  // Ordered by block number, which lets the last key serve as the highest stored block.
  std::map<uint32_t, std::string> blocks;
  // Set by hand, not derived from the map; it is ignored while the map is empty, when both ends of
  // the range are -1.
  int64_t first = 0;

  bool BlockExists(uint32_t number) override { return blocks.count(number) != 0; }
  int64_t GetFirstBlockNumber() override { return blocks.empty() ? -1 : first; }
  int64_t GetLastBlockNumber() override {
    // Widened to 64 bits so that -1 can mean "no blocks" beside any 32-bit block number.
    return blocks.empty() ? int64_t{-1} : int64_t{blocks.rbegin()->first};
  }
  bool HasVersion2Files() override { return true; }

 protected:
  bool DoLoadBlockChain(TDNOperationsComp& block, uint32_t number) override {
    calls.push_back("load " + std::to_string(number));
    // Indexing the map inserts an empty entry for an unknown number, which would then count as a
    // stored block. This relies on LoadBlock turning away numbers outside the range before it gets
    // here.
    TMemoryStream stream(blocks[number]);
    std::string errors;
    return block.LoadStorageForm(stream, errors);
  }
  bool DoSaveBlockChain(TDNOperationsComp& block) override {
    calls.push_back("save " + std::to_string(block.OperationBlock().block));
    TMemoryStream stream;
    block.SaveStorageForm(stream);
    // Keyed by the block's own number, so saving the same number again replaces the earlier
    // stream.
    blocks[block.OperationBlock().block] = stream.Bytes();
    return true;
  }
  bool DoMoveBlockChain(uint32_t start, const std::string& orphan, TStorage*) override {
    // The destination is not recorded. An empty orphan leaves a trailing space, as in "move 3 ",
    // and the expected texts include it.
    calls.push_back("move " + std::to_string(start) + " " + orphan);
    return true;
  }
  bool DoSaveBank() override {
    calls.push_back("checkpoint");
    return true;
  }
  bool DoRestoreBank(uint32_t max) override {
    calls.push_back("restore " + std::to_string(max));
    return true;
  }
  void DoDeleteBlocks(uint32_t start) override {
    calls.push_back("delete " + std::to_string(start));
  }
  bool DoInitialize() override {
    calls.push_back("initialize");
    return true;
  }
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t count) override {
    calls.push_back("stream " + std::to_string(count));
    return std::make_unique<TMemoryStream>();
  }
  void DoEraseStorage() override { calls.push_back("erase"); }
  void DoDeleteVersion1Files() override { calls.push_back("delete version 1"); }
};

// An account state of count blocks (headers are not checked here).
void GrowTo(TDNSafeBox& safeBox, uint32_t count) {
  // Adds just the blocks that are missing and never shrinks the state; a count already reached
  // does nothing.
  while (safeBox.BlocksCount() < count) {
    TOperationBlock h;
    h.block = safeBox.BlocksCount();
    h.account_key = KeyA().GetPublicKey();
    h.reward = TTavrokProtocol::BlockReward(h.block);
    h.protocol_version = 1;
    h.protocol_available = 2;
    // Block times rise by 300 seconds, so block 1 is 300 above block 0.
    h.timestamp = 1796083200 + h.block * 300;
    h.compact_target = TNetworkProfile::Current().MinimumCompactTarget;
    // Read before AddBlock, so the header carries the hash of the state its block builds on.
    h.initial_safe_box_hash = safeBox.SafeBoxHash();
    h.operations_hash = TCrypto::Sha256(std::string());
    // Nothing is mined: the value is merely derived from the state hash.
    h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
    safeBox.AddBlock(h);
  }
}

std::vector<std::string> ErrorTexts(const TCollectingLog& log) {
  std::vector<std::string> texts;
  // Takes error entries alone, so information lines logged by the same call do not disturb the
  // comparison.
  for (const auto& entry : log.Entries(TLogType::lterror))
    texts.push_back(entry.sender + " " + entry.text);
  return texts;
}

TEST(TStorageTest, BlocksLoadOnlyInsideTheStoredRangeAndSaveUnlessReadOnly) {
  TDNSafeBox safeBox;
  TTestBank bank(safeBox);
  TMemoryStorage storage;
  storage.SetBank(&bank);
  TDNOperationsComp block;
  // With both ends of the range at -1, even block 0 lies outside it.
  EXPECT_FALSE(storage.LoadBlock(block, 0));  // nothing stored
  block.SetBlockPayload("zero");
  ASSERT_TRUE(storage.SaveBlock(block));
  storage.first = 0;
  // The stored range is now 0 to 0, so 1 and 7 are both past its end.
  for (uint32_t number : {1u, 7u}) EXPECT_FALSE(storage.LoadBlock(block, number));
  TDNOperationsComp read;
  ASSERT_TRUE(storage.LoadBlock(read, 0));
  EXPECT_TRUE(TDNOperationsComp::SameBlockHeader(read.OperationBlock(), block.OperationBlock()));
  // The three refused loads left no entry, which shows that the range is checked before the store
  // is asked.
  EXPECT_EQ(storage.calls, (std::vector<std::string>{"save 0", "load 0"}));

  storage.SetReadOnly(true);
  // Created ahead of the failing save so that its log entry is collected.
  TCollectingLog log;
  // The refusal is both raised to the caller and logged under the class name; the two checks cover
  // one call.
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { storage.SaveBlock(block); }),
            "Cannot save because is ReadOnly");
  EXPECT_EQ(ErrorTexts(log),
            (std::vector<std::string>{
                "TMemoryStorage Error saving block chain: Cannot save because is ReadOnly"}));
  EXPECT_TRUE(storage.LoadBlock(read, 0));  // reading stays allowed
}

TEST(TStorageTest, WritesOfAReadOnlyStorageAreRefused) {
  TMemoryStorage storage;
  TMemoryStorage writable;
  TMemoryStorage readOnly;
  readOnly.SetReadOnly(true);
  struct TCase {
    const char* name;
    bool readOnlyStorage;
    // The lambdas hold references, so the read-only flag that the loop sets just before the call
    // is the one that counts.
    std::function<void()> call;
    std::string raised;  // empty: passes on
    std::string recorded;
  };
  // A move to another storage is judged by the destination's flag, so a read-only source may still
  // be moved from. With no destination the move stays inside, and the storage's own flag decides.
  // Deleting older checkpoints differs from the other writes: on a read-only storage it does
  // nothing and raises nothing, hence the row with both texts empty.
  const std::vector<TCase> cases = {
      {"move to a read-only destination", false, [&] { storage.MoveBlocks(3, "", &readOnly); },
       "Cannot move blocks because is ReadOnly", ""},
      {"move from a read-only storage to a writable one", true,
       [&] { storage.MoveBlocks(3, "", &writable); }, "", "move 3 "},
      {"move inside a read-only storage", true, [&] { storage.MoveBlocks(3, "orphan", nullptr); },
       "Cannot move blocks from myself because is ReadOnly", ""},
      {"move inside", false, [&] { storage.MoveBlocks(3, "orphan", nullptr); }, "",
       "move 3 orphan"},
      {"delete", true, [&] { storage.DeleteBlocks(5); }, "Cannot delete blocks because is ReadOnly",
       ""},
      {"delete", false, [&] { storage.DeleteBlocks(5); }, "", "delete 5"},
      {"erase", true, [&] { storage.EraseStorage(); }, "Cannot erase storage because is ReadOnly",
       ""},
      {"erase", false, [&] { storage.EraseStorage(); }, "", "erase"},
      {"older checkpoints", true, [&] { storage.DeleteVersion1Files(); }, "", ""},
      {"older checkpoints", false, [&] { storage.DeleteVersion1Files(); }, "", "delete version 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.readOnlyStorage ? " (read-only)" : ""));
    // One storage serves all cases, so the record is emptied and the flag set again each time.
    storage.calls.clear();
    storage.SetReadOnly(c.readOnlyStorage);
    EXPECT_EQ(ExceptionMessageOf<Exception>(c.call),
              c.raised.empty() ? "(no exception)" : c.raised);
    // An empty text stands for no recorded call, not for a call recorded as an empty string.
    EXPECT_EQ(storage.calls, c.recorded.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.recorded});
  }
  // Created after the loop, so the erases of the cases above are not counted and exactly one entry
  // is expected.
  TCollectingLog log;
  storage.SetReadOnly(false);
  storage.EraseStorage();
  ASSERT_EQ(log.Entries(TLogType::ltinfo).size(), 1u);
  EXPECT_EQ(log.Entries(TLogType::ltinfo)[0].text, "Executing EraseStorage");

  storage.SetOrphan("fork-12");
  writable.CopySettingsFrom(storage);
  EXPECT_EQ(writable.Orphan(), "fork-12");
}

TEST(TStorageTest, CheckpointsOnlyWhenDueAndNeverThroughAReadOnlyStorage) {
  TDNSafeBox safeBox;
  TTestBank bank(safeBox);
  TMemoryStorage storage;
  storage.SetBank(&bank);
  struct TCase {
    uint32_t blocks;
    bool readOnly;
    std::vector<std::string> recorded;
  };
  // The cases share one account state that can only grow, so they must stay in rising order of
  // blocks. At 200 a checkpoint is due: the read-only storage skips it and the writable one then
  // records it. At 150 and 201 none is due.
  for (const TCase& c : {TCase{150, false, {}}, TCase{200, true, {}},
                         TCase{200, false, {"checkpoint"}}, TCase{201, false, {}}}) {
    SCOPED_TRACE(std::to_string(c.blocks) + (c.readOnly ? " read-only" : ""));
    GrowTo(safeBox, c.blocks);
    storage.calls.clear();
    storage.SetReadOnly(c.readOnly);
    // True also when nothing was written, so the result does not tell whether a checkpoint was
    // made; the recorded calls do.
    EXPECT_TRUE(storage.SaveBank());
    EXPECT_EQ(storage.calls, c.recorded);
  }
  // No bank is set here, so saving must raise and log instead of returning true as the skipped
  // cases do.
  TMemoryStorage orphanStorage;
  TCollectingLog log;
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { orphanStorage.SaveBank(); }),
            "Storage without a bank");
  EXPECT_EQ(ErrorTexts(log),
            (std::vector<std::string>{"TMemoryStorage Error saving Bank: Storage without a bank"}));
}

}  // namespace

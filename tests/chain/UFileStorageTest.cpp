// The file storage: the block file byte for byte, its open-time check and recovery from every
// state that an interrupted write leaves, deletion, one writer per file, moves, and checkpoints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chain/FileStorageTestSupport.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

using namespace storagetest;
namespace fs = std::filesystem;

// A namespace-scope initializer runs before main, so the environment is registered before any test
// starts. GoogleTest takes ownership of the pointer and deletes it.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// Bytes in one segment table: 1000 entries of 16 bytes, one for each block number that the segment
// can hold.
constexpr size_t kTable = 16000;

// A file that cannot be read gives a text that no block file equals, so a comparison fails visibly
// instead of matching an empty file. A file of zero length gives "", which the erase test relies
// on.
std::string ReadFile(const std::string& path) {
  TRawBytes bytes;
  if (!TFileUtil::ReadWholeFile(path, bytes)) return "(unreadable)";
  return bytes;
}
// Callers need the file to hold exactly these bytes afterwards, whatever it held before: the size
// cases write 100 bytes over a file of 16000.
void WriteFile(const std::string& path, const std::string& bytes) {
  TFileStream file(path, TFileStream::TMode::fmCreate);
  file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A table entry built by hand: | number u32 | rel i64 | size u32 |.
std::string Entry(uint32_t number, uint64_t rel, uint32_t size) {
  // 4 + 8 + 4 = 16 bytes. The position is relative to the end of the entry's own table, and the
  // size includes the 4-byte length in front of the block.
  return LE(number, 4) + LE(rel, 8) + LE(size, 4);
}
// A table whose first entries are given, the rest zero.
std::string Table(const std::vector<std::string>& entries, size_t skip = 0) {
  std::string table(skip * 16, '\0');
  for (const std::string& e : entries) table += e;
  // Pads with zero entries up to the full table, because block data starts right behind byte 16000
  // however few blocks are stored.
  table.resize(kTable, '\0');
  return table;
}
// A stored block is its length in 4 bytes and then the form. It takes form.size() + 4 bytes, which
// is the size its table entry must give.
std::string Data(const std::string& form) {
  return LE(form.size(), 4) + form;
}

// Sorted because a directory iterator gives entries in no defined order, while callers compare the
// whole list or pick a name by its index. Subfolders are listed by name but not entered.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the order of the log and drops the other log types, so tests can count errors and check
// which came first.
std::vector<std::string> ErrorTexts(const TCollectingLog& log) {
  std::vector<std::string> texts;
  for (const auto& e : log.Entries(TLogType::lterror)) texts.push_back(e.text);
  return texts;
}

// A writable storage on the folder "Data" of a temporary folder.
class TFileStorageTest : public testing::Test {
 protected:
  std::string Folder() const { return temp_.Path() + "/Data"; }
  std::string BlockFile() const { return Folder() + "/BlockChainStream.blocks"; }
  // Folder, mode and bank must be set before Initialize, which opens and checks the block file and
  // raises when it cannot. A writable storage locks the file until it is destroyed, so a test must
  // drop one writer before it opens the next.
  std::unique_ptr<TFileStorage> Open(bool readOnly = false, TDNBankBase* bank = nullptr) {
    auto storage = std::make_unique<TFileStorage>();
    storage->SetDatabaseFolder(Folder());
    storage->SetReadOnly(readOnly);
    storage->SetBank(bank);
    storage->Initialize();
    return storage;
  }
  // ASSERT_TRUE needs a function that returns void, and a failure leaves just this helper, not the
  // calling test. The block is built from BlockForm, so tests can predict the stored bytes from
  // number and payload.
  static void Save(TStorage& storage, uint32_t number, const std::string& payload) {
    TDNOperationsComp block;
    LoadBlockForm(block, BlockForm(number, payload));
    ASSERT_TRUE(storage.SaveBlock(block)) << number;
  }
  // The payload of every stored block from first to last, "-" for a block that does not load.
  static std::string Payloads(TStorage& storage) {
    std::string text;
    // The counter is signed and 64 bits wide because an empty storage reports first 0 and last -1:
    // the loop then does not run and the text is empty. Numbers in a gap between segments are
    // visited too and give "-".
    for (int64_t n = storage.GetFirstBlockNumber(); n <= storage.GetLastBlockNumber(); ++n) {
      TDNOperationsComp block;
      text += storage.LoadBlock(block, static_cast<uint32_t>(n)) ? block.GetBlockPayload() : "-";
      text += " ";
    }
    return text;
  }
  // The folder must exist before the body runs, since some tests write a block file by hand before
  // any storage is opened.
  void SetUp() override { ASSERT_TRUE(TFileUtil::ForceDirectories(Folder())); }

  // Belongs to the fixture, so it outlives the storages, which are locals of the test bodies.
  TTemporaryFolder temp_;
};

// Blocks 12300 and 12301 in segment 0, 13300 and 13301 in segment 1, as the file must hold them.
std::string TwoSegmentLayout() {
  const std::string b0 = BlockForm(12300, "a"), b1 = BlockForm(12301, "bb");
  const std::string b2 = BlockForm(13300, "ccc"), b3 = BlockForm(13301, "d");
  // Each size counts the 4-byte length in front of the form.
  const uint32_t s0 = b0.size() + 4, s1 = b1.size() + 4, s2 = b2.size() + 4, s3 = b3.size() + 4;
  // The second table follows directly on the data of the first segment, and relative positions
  // start again at 0 behind it. Segments are counted from the first stored block: 12300 + 1000 =
  // 13300 opens segment 1.
  return Table({Entry(12300, 0, s0), Entry(12301, s0, s1)}) + Data(b0) + Data(b1) +
         Table({Entry(13300, 0, s2), Entry(13301, s2, s3)}) + Data(b2) + Data(b3);
}

// Writes through one storage and reads through a second. The inner scope destroys the writer
// first, which frees the lock and makes the second storage learn the layout from the file alone.
TEST_F(TFileStorageTest, BlocksAcrossTwoSegmentsAreLaidOutByteForByteAndReadBack) {
  {
    auto storage = Open();
    EXPECT_EQ(storage->GetLastBlockNumber(), -1);
    Save(*storage, 12300, "a");
    Save(*storage, 12301, "bb");
    Save(*storage, 13300, "ccc");
    Save(*storage, 13301, "d");
    // Compared while the storage is still open: a saved block must be in the file when SaveBlock
    // returns, not when the storage closes.
    EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(TwoSegmentLayout()));
    EXPECT_EQ(storage->GetFirstBlockNumber(), 12300);
    EXPECT_EQ(storage->GetLastBlockNumber(), 13301);
  }
  auto reopened = Open();
  EXPECT_EQ(reopened->GetFirstBlockNumber(), 12300);
  EXPECT_EQ(reopened->GetLastBlockNumber(), 13301);
  struct TCase {
    uint32_t number;
    bool exists;
  };
  // The numbers lie on both sides of each stored run. 12302 and 13299 fall inside segment 0 but
  // have empty entries, 13302 does the same in segment 1, and 12299 lies below the first block.
  for (const TCase& c :
       {TCase{12299, false}, TCase{12300, true}, TCase{12301, true}, TCase{12302, false},
        TCase{13299, false}, TCase{13300, true}, TCase{13301, true}, TCase{13302, false}}) {
    EXPECT_EQ(reopened->BlockExists(c.number), c.exists) << c.number;
  }
  // The numbers 12302 to 13299 have no block and add a long run of "- ", so just the first two
  // payloads are compared here.
  EXPECT_EQ(Payloads(*reopened).substr(0, 5), "a bb ");
  TDNOperationsComp block;
  ASSERT_TRUE(reopened->LoadBlock(block, 13300));
  EXPECT_EQ(block.GetBlockPayload(), "ccc");
  EXPECT_FALSE(reopened->LoadBlock(block, 12302));  // an empty entry reads as no block
  // A read-only view reads the same and writes nothing.
  auto view = Open(true);
  // The view was opened while the writable storage still holds its lock.
  ASSERT_TRUE(view->LoadBlock(block, 13301));
  EXPECT_EQ(block.GetBlockPayload(), "d");
}

// Saving a number that is already stored cuts the chain there: the file must then equal one that
// never held the later blocks, with the second table gone as well.
TEST_F(TFileStorageTest, SavingAnEarlierBlockForgetsEveryLaterBlockAndSegment) {
  auto storage = Open();
  for (auto [n, p] : std::vector<std::pair<uint32_t, std::string>>{
           {12300, "a"}, {12301, "bb"}, {13300, "ccc"}, {13301, "d"}}) {
    Save(*storage, n, p);
  }
  // The new payload is longer than "bb", so the data of segment 0 now ends further back than
  // before.
  Save(*storage, 12301, "a longer payload");
  const std::string b0 = BlockForm(12300, "a"), b1 = BlockForm(12301, "a longer payload");
  EXPECT_EQ(
      HexOf(ReadFile(BlockFile())),
      HexOf(Table({Entry(12300, 0, b0.size() + 4), Entry(12301, b0.size() + 4, b1.size() + 4)}) +
            Data(b0) + Data(b1)));
  EXPECT_EQ(storage->GetLastBlockNumber(), 12301);
  // The start of segment 1 known before moved with the longer block: saving into segment 1
  // again must put its table behind the new data, where the next opening looks for it.
  Save(*storage, 13300, "ccc");
  // Closing the writer frees the lock and drops what it remembered about table positions, so the
  // next storage has to find segment 1 from the file.
  storage.reset();
  auto reopened = Open();
  EXPECT_EQ(reopened->GetLastBlockNumber(), 13300);
  TDNOperationsComp block;
  ASSERT_TRUE(reopened->LoadBlock(block, 13300));
  EXPECT_EQ(block.GetBlockPayload(), "ccc");
}

// Damage in the first table makes the opening raise instead of cutting the file, unlike damage in
// a later table. Each case gives the bytes of a whole file and either the error or the block
// range. In the gap case, entry 1 must name block 5 + 1 = 6 but names 7.
TEST_F(TFileStorageTest, OpeningChecksTheSizeAndTheFirstTable) {
  const std::string b0 = BlockForm(5, "x");
  struct TCase {
    const char* name;
    std::string bytes;
    std::string raised;  // empty: opens
    // Compared just for the cases that open. 0 and -1 stand for a storage without blocks.
    int64_t first, last;
  };
  const std::vector<TCase> cases = {
      {"zero length", "", "", 0, -1},
      {"one empty table", std::string(kTable, '\0'), "", 0, -1},
      {"shorter than a table", std::string(100, '\0'),
       "Invalid stream size 100. Lower than minimum 16000", 0, -1},
      {"one byte short of a table", std::string(kTable - 1, '\0'),
       "Invalid stream size 15999. Lower than minimum 16000", 0, -1},
      {"first entry not at 0", Table({Entry(5, 3, b0.size() + 4)}) + Data(b0),
       "Invalid first block start rel pos 3", 0, -1},
      {"a gap in the numbers of the first table",
       Table({Entry(5, 0, b0.size() + 4), Entry(7, b0.size() + 4, b0.size() + 4)}) + Data(b0) +
           Data(b0),
       "Invalid check on block header. iPos=0 i=1 BlockNumber=7", 0, -1},
      {"an empty entry with a size", Table({Entry(5, 0, b0.size() + 4), Entry(0, 0, 9)}) + Data(b0),
       "Invalid empty block on block header. iPos=0 i=1 BlockNumber=0 relstart=0 size=9", 0, -1},
      {"one block", Table({Entry(5, 0, b0.size() + 4)}) + Data(b0), "", 5, 5},
  };
  for (const TCase& c : cases) {
    WriteFile(BlockFile(), c.bytes);
    std::string raised = "(none)";
    // -2 is no expected result, so a case that fails to open cannot pass for an empty storage,
    // which reports -1.
    int64_t first = -2, last = -2;
    try {
      auto storage = Open();
      // The storage is a local of the try block, so its lock is gone before the next case rewrites
      // the file.
      first = storage->GetFirstBlockNumber();
      last = storage->GetLastBlockNumber();
    } catch (const Exception& e) {
      raised = e.what();
    }
    if (c.raised.empty()) {
      EXPECT_EQ(raised, "(none)") << c.name;
      EXPECT_EQ(first, c.first) << c.name;
      EXPECT_EQ(last, c.last) << c.name;
    } else {
      // Searched for rather than compared whole, so the message may carry more text around this
      // part.
      EXPECT_NE(raised.find("Error reading File: " + BlockFile() + "\nErrors:\n" + c.raised),
                std::string::npos)
          << c.name << ": " << raised;
      // A refused file must stay byte for byte as it was, even though it was opened for writing.
      EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(c.bytes)) << c.name << ": left as it was";
    }
  }
}

TEST_F(TFileStorageTest, ATruncatedLastBlockIsCutOffWhenOpenedForWritingOnly) {
  const std::string b0 = BlockForm(0, "zero"), b1 = BlockForm(1, "one"), b2 = BlockForm(2, "two");
  const uint32_t s0 = b0.size() + 4, s1 = b1.size() + 4, s2 = b2.size() + 4;
  const std::string prefix = Table({Entry(0, 0, s0), Entry(1, s0, s1)}) + Data(b0) + Data(b1);
  const std::string whole = Table({Entry(0, 0, s0), Entry(1, s0, s1), Entry(2, s0 + s1, s2)}) +
                            Data(b0) + Data(b1) + Data(b2);
  // The entry of block 2 is whole, but the last 10 bytes of its data are missing, so the entry
  // points past the end of the file.
  const std::string cut = whole.substr(0, whole.size() - 10);
  WriteFile(BlockFile(), cut);
  {
    auto view = Open(true);
    // The view already leaves out the incomplete block, though it does not repair the file.
    EXPECT_EQ(view->GetLastBlockNumber(), 1);
    EXPECT_EQ(Payloads(*view), "zero one ");
  }
  EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(cut)) << "a read-only open changes nothing";
  TCollectingLog log;
  auto storage = Open();
  EXPECT_EQ(storage->GetLastBlockNumber(), 1);
  // Recovery removes both traces of block 2: its partial data and its table entry.
  EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(prefix));
  // The log was created after the view closed, so this one message comes from the writable
  // opening.
  ASSERT_EQ(ErrorTexts(log).size(), 1u);
  EXPECT_EQ(ErrorTexts(log)[0], "Block file " + BlockFile() +
                                    " recovered: the data of the last block was not completely "
                                    "written. Kept blocks up to 1");
  // Saving the lost block again gives the file that an uninterrupted write would have left.
  Save(*storage, 2, "two");
  EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(whole));
}

// Every state that the write order (cut, clear the later entries, entry, data, sync) passes
// through, for three writes: the next block, the first block of a new segment, and an earlier
// block over a longer chain. Each state opens, keeps every block before the one being written,
// and takes the write again to the very bytes of a write that was never interrupted.
TEST_F(TFileStorageTest, EveryInterruptedStateOfAWriteIsRecovered) {
  struct TWrite {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> before;
    uint32_t number;
    std::string payload;
    std::string keptPayloads;  // after recovery from any state but the last
  };
  const std::vector<TWrite> writes = {
      {"next block", {{100, "p"}, {101, "q"}}, 102, "the new block", "p q "},
      {"first block of a segment", {{100, "p"}, {101, "q"}}, 1100, "new segment", "p q "},
      {"earlier block over two segments",
       {{100, "p"}, {101, "q"}, {102, "r"}, {1100, "s"}, {1101, "t"}},
       101,
       "shorter",
       "p "},
  };
  for (const TWrite& w : writes) {
    // Starts from no file each time and gives the bytes after the earlier blocks, with or without
    // the write under test. Both results come from real saves, so the states between them can be
    // put together from their parts.
    auto build = [&](bool withNew) {
      fs::remove(BlockFile());
      auto storage = Open();
      for (const auto& [n, p] : w.before) Save(*storage, n, p);
      if (withNew) Save(*storage, w.number, w.payload);
      return ReadFile(BlockFile());
    };
    const std::string before = build(false);
    const std::string after = build(true);
    // Where the new entry and the new data lie, from the finished file.
    const std::string form = BlockForm(w.number, w.payload);
    // Saving drops all later blocks, so the new block is the last thing in the finished file and
    // its position follows from the file size.
    const size_t dataAt = after.size() - form.size() - 4;
    // The new block's table: walk the tables of the finished file (first block 100).
    const size_t segment = (w.number - 100) / 1000, index = (w.number - 100) % 1000;
    // Finds the start of the table by adding up the segments before it. For block 1100 segment is
    // 1 and index is 0, so one table and its data are passed. For blocks 101 and 102 segment is 0
    // and the loop does not run.
    size_t tableAt = 0;
    for (size_t t = 0; t < segment; ++t) {
      uint64_t end = 0;  // behind the data of the table's last stored block
      for (size_t k = 0; k < 1000; ++k) {
        // In a 16-byte entry the relative position starts at byte 4 and the size at byte 12. Size
        // 0 marks an empty entry, so the last entry with a size sets where the data ends.
        const uint32_t size = U32At(after, tableAt + k * 16 + 12);
        if (size != 0) end = U64At(after, tableAt + k * 16 + 4) + size;
      }
      tableAt += kTable + end;
    }
    const size_t entryAt = tableAt + index * 16;
    std::vector<std::pair<std::string, std::string>> states;
    std::string s = before;
    // One call covers the three writes: it changes nothing for the next block, adds a zeroed table
    // for a new segment, and cuts off the data from block 101 on for the earlier block.
    s.resize(dataAt, '\0');
    // True just for the new segment, where the file ends where the new table has to start. 5000 of
    // its 16000 bytes imitate a table that was partly written.
    if (before.size() < tableAt + kTable) {
      std::string partial = before + std::string(5000, '\0');
      states.push_back({"part of the new table", partial});
    }
    states.push_back({"cut", s});
    // Starts behind the new block's own entry. For the earlier block that entry still describes
    // the old block 101, whose data is already cut off, and recovery has to drop it too.
    std::fill(s.begin() + entryAt + 16, s.begin() + tableAt + kTable, '\0');
    states.push_back({"later entries cleared", s});
    s.replace(entryAt, 16, after.substr(entryAt, 16));
    states.push_back({"entry written", s});
    // The write stops inside the 4-byte length, right behind the length, in the middle of the
    // form, and one byte before the end of the form.
    for (size_t part : {size_t{2}, size_t{4}, form.size() / 2, form.size() + 3}) {
      states.push_back({"data " + std::to_string(part), s + after.substr(dataAt, part)});
    }
    for (const auto& [stateName, bytes] : states) {
      const std::string label = std::string(w.name) + " / " + stateName;
      WriteFile(BlockFile(), bytes);
      // Declared inside the loop, so the lock is released before the next state is written over
      // the file.
      auto storage = Open();
      EXPECT_EQ(Payloads(*storage), w.keptPayloads) << label;
      Save(*storage, w.number, w.payload);
      EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(after)) << label;
    }
    // The finished file is the control: it must open with the new block and without a changed
    // byte.
    WriteFile(BlockFile(), after);
    auto finished = Open();
    EXPECT_EQ(finished->GetLastBlockNumber(), w.number) << w.name;
    EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(after)) << w.name;
  }
  EXPECT_TRUE(Names(Folder()) == std::vector<std::string>{"BlockChainStream.blocks"})
      << "an interrupted write is not damage: nothing is copied aside";
}

// A bad entry in a table after the first does not stop the opening. Blocks before it are kept, the
// bytes behind them go to a separate file, and the storage can be written again.
TEST_F(TFileStorageTest, ADamagedLaterTableIsCopiedAsideAndCutOff) {
  {
    auto storage = Open();
    for (auto [n, p] : std::vector<std::pair<uint32_t, std::string>>{
             {12300, "a"}, {12301, "bb"}, {13300, "ccc"}, {13301, "d"}}) {
      Save(*storage, n, p);
    }
  }
  std::string bytes = ReadFile(BlockFile());
  // Counts back from the end of the file: the data of the two blocks of segment 1, then their
  // table.
  const size_t table1 = bytes.size() - (BlockForm(13300, "ccc").size() + 4) -
                        (BlockForm(13301, "d").size() + 4) - kTable;
  // 13301 is 0x33F5 with its low byte stored first. Setting that byte to 9 gives 0x3309 = 13065,
  // while entry 1 has to name 13300 + 1.
  bytes[table1 + 16] = 9;  // entry 1 of table 1 names block 13065
  WriteFile(BlockFile(), bytes);
  // Block 13300 is the last one in front of the damaged entry, so the kept part ends behind its
  // data.
  const size_t keptEnd = table1 + kTable + BlockForm(13300, "ccc").size() + 4;
  {
    auto view = Open(true);
    EXPECT_EQ(view->GetLastBlockNumber(), 13300);
  }
  EXPECT_EQ(ReadFile(BlockFile()), bytes);
  TCollectingLog log;
  auto storage = Open();
  EXPECT_EQ(storage->GetLastBlockNumber(), 13300);
  std::string expected = bytes.substr(0, keptEnd);
  // Entry 0 of the table stays and the entries from 1 on are cleared, so the table agrees with the
  // shortened data.
  std::fill(expected.begin() + table1 + 16, expected.begin() + table1 + kTable, '\0');
  EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(expected));
  const std::vector<std::string> names = Names(Folder());
  ASSERT_EQ(names.size(), 2u);
  // The block file's own name is a prefix of the copy's name and therefore sorts first, which puts
  // the copy at index 1.
  EXPECT_EQ(names[1].rfind("BlockChainStream.blocks.damaged-", 0), 0u) << names[1];
  // The name ends in 14 characters that differ from run to run, so just the length is compared
  // with a sample.
  EXPECT_EQ(names[1].size(), std::string("BlockChainStream.blocks.damaged-20261226134500").size());
  // The copy holds the bytes that were cut off, here the data of block 13301, and not the whole
  // file.
  EXPECT_EQ(HexOf(ReadFile(Folder() + "/" + names[1])), HexOf(bytes.substr(keptEnd)));
  ASSERT_EQ(ErrorTexts(log).size(), 1u);
  EXPECT_NE(ErrorTexts(log)[0].find("recovered: Invalid check on block header. iPos=" +
                                    std::to_string(table1) + " i=1 BlockNumber=13065"),
            std::string::npos)
      << ErrorTexts(log)[0];
  // With the lost block saved again the file matches one that was never damaged.
  Save(*storage, 13301, "d");
  EXPECT_EQ(HexOf(ReadFile(BlockFile())), HexOf(TwoSegmentLayout()));
}

// Covers the lock from both sides: a second writer is refused while the first lives, and a reader
// is let in. The last part checks that a read-only storage raises when its block file does not
// exist.
TEST_F(TFileStorageTest, OnlyOneWritableStorageHoldsABlockFile) {
  auto writer = Open();
  Save(*writer, 0, "zero");
  // The second storage is a temporary inside the lambda. It must raise during Initialize while the
  // first one is still alive.
  const std::string raised = ExceptionMessageOf<Exception>([&] { Open(); });
  EXPECT_EQ(raised.rfind("Cannot open " + BlockFile() +
                             " for writing: another running instance uses this data folder",
                         0),
            0u)
      << raised;
  auto view = Open(true);  // a read-only view takes no lock
  EXPECT_EQ(view->GetLastBlockNumber(), 0);
  writer.reset();
  EXPECT_EQ(Open()->GetLastBlockNumber(), 0);  // the lock goes with the writer
  // remove_all accepts a missing folder, so this makes sure that the path is absent in any case.
  fs::remove_all(Folder() + "/orphan");
  auto missing = std::make_unique<TFileStorage>();
  missing->SetDatabaseFolder(Folder());
  missing->SetOrphan("orphan");
  missing->SetReadOnly(true);
  EXPECT_EQ(
      ExceptionMessageOf<Exception>([&] { missing->Initialize(); }),
      "FileStorage not exists for open ReadOnly: " + Folder() + "/orphan/BlockChainStream.blocks");
}

// Deletes from a number to the end and checks the result twice, in the open storage and after
// reopening, so the cut must have reached the file. 104 and 1100 give the same result: nothing is
// stored between them, so both cut behind block 103 and remove segment 1.
TEST_F(TFileStorageTest, DeletingCutsAtTheBlockOrWhereItWouldStart) {
  struct TCase {
    const char* name;
    uint32_t from;
    std::string payloads;  // what stays
    int64_t last;
  };
  const std::vector<TCase> cases = {
      {"a stored block", 102, "p q ", 101},
      {"the last block", 103, "p q r ", 102},
      {"a number between two stored blocks", 104, "p q r s ", 103},
      {"a block of segment 1", 1100, "p q r s ", 103},
      {"the first block", 100, "", -1},
      {"above the last block", 2000, "p q r s t u ", 1101},
  };
  for (const TCase& c : cases) {
    // The storages of the previous case are gone by now, so each case starts with a new block
    // file.
    fs::remove(BlockFile());
    auto storage = Open();
    for (auto [n, p] : std::vector<std::pair<uint32_t, std::string>>{
             {100, "p"}, {101, "q"}, {102, "r"}, {103, "s"}, {1100, "t"}, {1101, "u"}}) {
      Save(*storage, n, p);
    }
    storage->DeleteBlocks(c.from);
    EXPECT_EQ(storage->GetLastBlockNumber(), c.last) << c.name;
    storage.reset();
    auto reopened = Open();
    EXPECT_EQ(reopened->GetLastBlockNumber(), c.last) << c.name;
    std::string payloads = Payloads(*reopened);
    // With segment 1 still present, the 996 numbers from 104 to 1099 each give "- ". Keeping the
    // first 8 and the last 4 characters joins "p q r s " and "t u ".
    if (c.last > 103) payloads = payloads.substr(0, 8) + payloads.substr(payloads.size() - 4);
    EXPECT_EQ(payloads, c.payloads) << c.name;
    EXPECT_TRUE(Names(Folder()) == std::vector<std::string>{"BlockChainStream.blocks"}) << c.name;
  }
  // A storage that holds no block starts again with the next block it saves.
  auto storage = Open();
  // The file still holds the blocks of the last case, whose delete removed nothing. Deleting from
  // the first block empties it.
  storage->DeleteBlocks(100);
  Save(*storage, 500, "v");
  // The first number is not kept from the deleted chain: 500 becomes entry 0, and segments are
  // counted from there.
  EXPECT_EQ(storage->GetFirstBlockNumber(), 500);
  const std::string form = BlockForm(500, "v");
  EXPECT_EQ(HexOf(ReadFile(BlockFile())),
            HexOf(Table({Entry(500, 0, form.size() + 4)}) + Data(form)));
}

// Moves blocks into another storage, first one opened by name and then one passed in. The source
// still has all its blocks afterwards.
TEST_F(TFileStorageTest, MovingStopsAtTheFirstBlockThatIsNotSaved) {
  auto storage = Open();
  for (uint32_t n = 10; n < 15; ++n) Save(*storage, n, "m" + std::to_string(n));
  // Without a given destination the storage opens "orphan" itself. It must also close it again, or
  // the writable opening below would meet the lock.
  EXPECT_TRUE(storage->MoveBlocks(12, "orphan", nullptr));
  auto orphan = std::make_unique<TFileStorage>();
  orphan->SetDatabaseFolder(Folder());
  orphan->SetOrphan("orphan");
  orphan->Initialize();
  EXPECT_EQ(orphan->GetFirstBlockNumber(), 12);
  EXPECT_EQ(Payloads(*orphan), "m12 m13 m14 ");
  EXPECT_EQ(Payloads(*storage), "m10 m11 m12 m13 m14 ") << "the source keeps its blocks";
  // A destination whose first block lies above the moved ones saves none of them.
  TCollectingLog log;
  // The passed storage is the destination, and the empty name just shows up in the message. Block
  // 10 lies below its first block 12 and is refused, so blocks 12 to 14 there are not replaced.
  EXPECT_FALSE(storage->MoveBlocks(10, "", orphan.get()));
  EXPECT_EQ(Payloads(*orphan), "m12 m13 m14 ");
  const std::vector<std::string> errors = ErrorTexts(log);
  // Two messages for one refused block: the move ends there and does not go on to block 11.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Block 10 is lower than Stream First block 12");
  EXPECT_EQ(errors[1], "Cannot move block 10 to \"\"");
}

// ---- Checkpoints ----

TEST(TFileStorageNames, CheckpointFileNamesRotateEveryThousandBlocks) {
  struct TCase {
    uint32_t count;
    const char* name;
  };
  // The digit is count / 100 % 10: 12345 gives 123 and then 3, 1900 gives 19 and then 9, 99 gives
  // 0. Counts that differ by 1000 share a file.
  for (const TCase& c :
       {TCase{12345, "/f/checkpoint3.safebox"}, TCase{12300, "/f/checkpoint3.safebox"},
        TCase{100, "/f/checkpoint1.safebox"}, TCase{99, "/f/checkpoint0.safebox"},
        TCase{1000, "/f/checkpoint0.safebox"}, TCase{1900, "/f/checkpoint9.safebox"}}) {
    TTemporaryFolder temp;
    EXPECT_EQ(TFileStorage::CheckpointFileName(temp.Path() + "/f", c.count), temp.Path() + c.name)
        << c.count;
  }
}

class TCheckpointTest : public TFileStorageTest {
 protected:
  // Stores blocks from the bank's next block up to count - 1; the storage checkpoints on its own.
  // Each stored block starts from the safebox hash of the state before it (kept in hashAt).
  void StoreUpTo(TGrowingBank& bank, TStorage& storage, uint32_t count, uint8_t keyByte = 1) {
    while (bank.SafeBox().BlocksCount() < count) {
      const TOperationBlock h = bank.NextHeader(keyByte);
      // The header carries the hash of the state before its block, so hashAt[n] is the hash of a
      // safebox with n blocks.
      hashAt[h.block] = h.initial_safe_box_hash;
      TDNOperationsComp block;
      LoadBlockForm(block, BlockForm(h.block, "c", h.initial_safe_box_hash));
      // The bank must take the block before the storage saves it, because SaveBlock writes the
      // checkpoint from the bank's state. Saving block 99 then finds 100 blocks in the bank, and
      // checkpoint 1 is due.
      bank.SafeBox().AddBlock(h);
      ASSERT_TRUE(storage.SaveBlock(block));
    }
  }
  std::map<uint32_t, TRawBytes> hashAt;
  std::string Checkpoint(int digit) const {
    return Folder() + "/checkpoint" + std::to_string(digit) + ".safebox";
  }
  // A missing or unreadable file counts as 0, which no checkpoint test expects, so it shows up as
  // a wrong count.
  static uint32_t CountIn(const std::string& file) {
    TDNSafeBoxHeader header;
    return TFileStorage::ReadSafeBoxFileHeader(file, header) ? header.blocksCount : 0;
  }
  // Gives the bytes that a checkpoint of this state must have. The safebox needs at least one
  // block, since the last index is count - 1.
  static std::string SnapshotOf(TDNSafeBox& safeBox) {
    TMemoryStream stream;
    safeBox.SaveToStream(stream, 0, safeBox.BlocksCount() - 1);
    return stream.Bytes();
  }
};

// Steps over the limits: 99 blocks give no checkpoint, 100 give the first one, and 1100 reach
// digit 1 for the second time.
TEST_F(TCheckpointTest, CheckpointsAreWrittenWholeForTheNewestBlockAndRotate) {
  TGrowingBank bank;
  auto storage = Open(false, &bank);
  StoreUpTo(bank, *storage, 99);
  EXPECT_TRUE(Names(Folder()) == std::vector<std::string>{"BlockChainStream.blocks"});
  StoreUpTo(bank, *storage, 100);
  EXPECT_EQ(HexOf(ReadFile(Checkpoint(1))), HexOf(SnapshotOf(bank.SafeBox())));
  StoreUpTo(bank, *storage, 1100);
  EXPECT_EQ(CountIn(Checkpoint(1)), 1100u) << "overwritten after 1000 blocks";
  for (int d = 2; d <= 9; ++d) EXPECT_EQ(CountIn(Checkpoint(d)), 100u * d) << d;
  EXPECT_EQ(CountIn(Checkpoint(0)), 1000u);
  std::vector<std::string> names = Names(Folder());
  // Ten checkpoints, one for each digit, and the block file.
  EXPECT_EQ(names.size(), 11u) << "no temporary file stays";
  // Saving an older block (a chain being rebuilt) writes no checkpoint of the newer state.
  const std::string before = ReadFile(Checkpoint(2));
  TDNOperationsComp old;
  LoadBlockForm(old, BlockForm(200, "again", hashAt[200]));
  const std::string newest = ReadFile(Checkpoint(1));
  // The bank still holds 1100 blocks while the block file now ends at block 200, so the bank's
  // state does not belong to the block just saved.
  ASSERT_TRUE(storage->SaveBlock(old));
  EXPECT_EQ(ReadFile(Checkpoint(2)), before);
  EXPECT_EQ(ReadFile(Checkpoint(1)), newest);
}

TEST_F(TCheckpointTest, ReadOnlyAndMovingStoragesWriteNoCheckpoint) {
  TGrowingBank bank;
  {
    auto storage = Open(false, &bank);
    StoreUpTo(bank, *storage, 100);
  }
  // Removed so that the check below can tell whether the view wrote it again. The bank still holds
  // 100 blocks, a count at which a checkpoint is due.
  ASSERT_TRUE(fs::remove(Checkpoint(1)));
  auto view = Open(true, &bank);
  // Skipping the write is no failure: a read-only storage still returns true.
  EXPECT_TRUE(view->SaveBank());  // due for 100 blocks
  EXPECT_FALSE(TFileUtil::FileExists(Checkpoint(1)));
  // Blocks moved into an orphan belong to no newest state of the bank.
  auto storage = Open(false, &bank);
  EXPECT_TRUE(storage->MoveBlocks(0, "orphan", nullptr));
  EXPECT_TRUE(Names(Folder() + "/orphan") == std::vector<std::string>{"BlockChainStream.blocks"});
}

TEST_F(TCheckpointTest, RestoreTakesTheLargestSoundCheckpointNotAboveTheMaximum) {
  TGrowingBank bank;
  {
    auto storage = Open(false, &bank);
    // 401 and not 400: block 400 must be stored, because its starting hash is what checkpoint 400
    // is tested against.
    StoreUpTo(bank, *storage, 401);
  }
  // Checkpoints 100 to 400 of this chain; checkpoint 4 is replaced by one of another chain of
  // 400 blocks, the record of block 150 in checkpoint 3 names block 151, and a half-written
  // temporary file lies beside them.
  TGrowingBank other;
  // The key byte 7 differs from the 1 that StoreUpTo uses, so the count is equal but the hashes
  // are not.
  other.Grow(400, 7);
  WriteFile(Checkpoint(4), SnapshotOf(other.SafeBox()));
  // The slot of block 150 lies at 24 + 150 * 4 = 624, and the offset in it counts from byte 24 as
  // well. Flipping the lowest bit of the record's first byte turns 150 into 151.
  std::string third = ReadFile(Checkpoint(3));
  // | magic 8 | protocol 2 | version 2 | count 4 | start 4 | end 4 | offsets from byte 24 |
  third[24 + U32At(third, 24 + 150 * 4)] ^= 0x01;
  WriteFile(Checkpoint(3), third);
  WriteFile(Checkpoint(5) + ".tmp", SnapshotOf(other.SafeBox()).substr(0, 100));
  struct TCase {
    uint32_t max;
    uint32_t loaded;
  };
  // Without a limit 400 and 300 are tried and refused, so 200 is loaded. A maximum of 199 leaves
  // 100, and 99 leaves none: RestoreBank then returns false and the bank stays empty.
  for (const TCase& c : {TCase{0xFFFFFFFF, 200}, TCase{250, 200}, TCase{199, 100}, TCase{99, 0}}) {
    TGrowingBank restored;
    auto storage = Open(false, &restored);
    TCollectingLog log;
    EXPECT_EQ(storage->RestoreBank(c.max), c.loaded != 0) << c.max;
    EXPECT_EQ(restored.SafeBox().BlocksCount(), c.loaded) << c.max;
    if (c.loaded != 0) {
      EXPECT_EQ(HexOf(restored.SafeBox().SafeBoxHash()), HexOf(hashAt[c.loaded]));
    }
  }
  EXPECT_FALSE(TFileUtil::FileExists(Checkpoint(5) + ".tmp")) << "removed when a writer opens";
  // The checkpoint of another chain is refused because stored block 400 does not start from it.
  TGrowingBank restored;
  auto storage = Open(false, &restored);
  TCollectingLog log;
  storage->RestoreBank(0xFFFFFFFF);
  const std::vector<std::string> errors = ErrorTexts(log);
  // At least two, so that more messages after these do not fail the test. Their order shows that
  // the largest checkpoint is tried first.
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Checkpoint " + Checkpoint(4) +
                           " of 400 blocks does not lead to stored block 400: skipped");
  EXPECT_EQ(errors[1].rfind("Error reading bank from file: " + Checkpoint(3) + " Error: ", 0), 0u)
      << errors[1];
}

TEST_F(TCheckpointTest, ASafeBoxIsServedOnlyForTheExactCountAndErasingDeletesCheckpoints) {
  TGrowingBank bank;
  auto storage = Open(false, &bank);
  StoreUpTo(bank, *storage, 201);
  struct TCase {
    uint32_t count;
    bool served;
  };
  // The file name alone does not prove the count: 250 and 1200 both lead to checkpoint 2, which
  // holds 200 blocks, so they are refused. For 300 there is no file yet.
  for (const TCase& c : {TCase{200, true}, TCase{100, true}, TCase{250, false}, TCase{1200, false},
                         TCase{300, false}}) {
    TCollectingLog log;
    std::unique_ptr<TStream> stream = storage->CreateSafeBoxStream(c.count);
    EXPECT_EQ(stream != nullptr, c.served) << c.count;
    if (stream) {
      TRawBytes bytes;
      ASSERT_TRUE(stream->ReadRaw(bytes, stream->Size()));
      EXPECT_EQ(bytes, ReadFile(Checkpoint(c.count / 100 % 10))) << c.count;
    } else {
      EXPECT_EQ(
          ErrorTexts(log),
          (std::vector<std::string>{"Cannot load SafeBoxStream (block:" + std::to_string(c.count) +
                                    ") file:" + Checkpoint(c.count / 100 % 10)}));
    }
  }
  EXPECT_TRUE(storage->HasVersion2Files());
  WriteFile(Folder() + "/old.bank", "x");
  storage->DeleteVersion1Files();
  EXPECT_FALSE(TFileUtil::FileExists(Folder() + "/old.bank"));
  // Erasing removes the checkpoints but keeps the block file, cut to zero length. The storage
  // stays usable and reports no block.
  storage->EraseStorage();
  EXPECT_TRUE(Names(Folder()) == std::vector<std::string>{"BlockChainStream.blocks"});
  EXPECT_EQ(ReadFile(BlockFile()), "");
  EXPECT_FALSE(storage->HasVersion2Files());
  EXPECT_EQ(storage->GetLastBlockNumber(), -1);
}

// ---- Folders ----

class TScopedHome {
 public:
  // Sets HOME for the whole process until the destructor runs, and a null value removes it. The
  // old value is copied first, since setenv may invalidate the pointer that getenv gave.
  explicit TScopedHome(const char* value) {
    if (const char* old = std::getenv("HOME")) saved_ = old, had_ = true;
    if (value)
      setenv("HOME", value, 1);
    else
      unsetenv("HOME");
  }
  ~TScopedHome() {
    if (had_)
      setenv("HOME", saved_.c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::string saved_;
  // Tells a HOME that was not set from one that was empty, so the destructor restores the right
  // one of the two.
  bool had_ = false;
};

TEST(TFolderHelperTest, TheDataFolderLiesInTheHomeFolderNeverAtTheRoot) {
  {
    TScopedHome home("/home/someone");
    EXPECT_EQ(TFolderHelper::GetHomeFolder(), "/home/someone");
    EXPECT_EQ(TFolderHelper::GetDataFolder(), "/home/someone/Tavrok");
  }
  // Tries HOME empty and HOME not set. Either could lead to a folder directly under the root if
  // the name were simply appended.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    TScopedHome home(value);
    std::string folder;
    // Either outcome is accepted, because it depends on the system whether a home folder can be
    // found without HOME. The message of the exception takes the place of the path.
    try {
      folder = TFolderHelper::GetDataFolder();
    } catch (const Exception& e) {
      folder = e.what();
    }
    EXPECT_NE(folder, "/Tavrok");
    // "/Tavrok" has 7 characters, so a size above 8 asks for at least two characters in front of
    // it, as in "/a/Tavrok".
    EXPECT_TRUE(folder.rfind("Cannot find the home folder of the user", 0) == 0 ||
                (folder.size() > 8 && folder.substr(folder.size() - 7) == "/Tavrok"))
        << folder;
  }
}

}  // namespace

namespace {

// The storage of a chain: a downloaded account state is checkpointed right after the erase that
// made room for it, and a checkpoint restores into the chain with its last header.
TEST_F(TCheckpointTest, AChainCheckpointsADownloadedStateAndRestoresFromIt) {
  TGrowingBank source;
  source.Grow(200);
  const std::string snapshot = SnapshotOf(source.SafeBox());
  {
    TDNBank chain;
    // The class must be chosen before Storage() is first used. The cast to a reference throws if
    // the storage is of another type.
    chain.SetStorageClass(&TFileStorage::CreateStorage);
    dynamic_cast<TFileStorage&>(chain.Storage()).SetDatabaseFolder(Folder());
    chain.Storage().Initialize();
    // A leftover under another digit than the new state will use. The erase has to remove it,
    // since the new checkpoint would not overwrite it.
    WriteFile(Checkpoint(7), "a checkpoint of the replaced chain");
    chain.Storage().EraseStorage();
    EXPECT_TRUE(Names(Folder()) == std::vector<std::string>{"BlockChainStream.blocks"});
    TMemoryStream stream(snapshot);
    std::string errors;
    ASSERT_TRUE(chain.LoadFromSafeBoxStream(stream, false, errors)) << errors;
    // 200 blocks lead to digit 2. The checkpoint equals the snapshot byte for byte, though no
    // block was saved through the storage.
    EXPECT_EQ(HexOf(ReadFile(Checkpoint(2))), HexOf(snapshot));
  }
  // The first chain ended with its scope and released the block file, so this one has nothing but
  // the folder to restore from.
  TDNBank chain;
  chain.SetStorageClass(&TFileStorage::CreateStorage);
  dynamic_cast<TFileStorage&>(chain.Storage()).SetDatabaseFolder(Folder());
  EXPECT_TRUE(chain.Storage().RestoreBank(0xFFFFFFFF));
  EXPECT_EQ(chain.BlocksCount(), 200u);
  // Block numbers start at 0, so a state of 200 blocks ends with header 199.
  EXPECT_EQ(chain.LastOperationBlock().block, 199u);
  EXPECT_EQ(HexOf(chain.SafeBox().SafeBoxHash()), HexOf(source.SafeBox().SafeBoxHash()));
}

}  // namespace

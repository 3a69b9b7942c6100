// The node's road for blocks and operations over the pre-mined main chain: refusals, the block
// log, the pool rebuilt after each block, the buffer of offered operations, and the walks of an
// account's history and of an operation's hash.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "support/TestSupport.h"

namespace {

using namespace chaintest;
using premined::AddBlocks;
using premined::MainChain;
using premined::ReadBlock;

std::string Hex(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

// The lines the node writes to its block log.
class TBlockLogLines {
 public:
  explicit TBlockLogLines(TLog& log) {
    log.SetOnEntryInThread([this](TLogType type, TDateTime, uint32_t, const std::string& sender,
                                  const std::string& text) {
      // The log calls this on the thread that wrote the entry, which may be a worker, so the list
      // is touched only under the mutex.
      std::lock_guard guard(mutex_);
      lines_.push_back({type, sender, text});
    });
  }
  // Hands over the lines gathered since the last call and leaves the list empty, so each table
  // case sees just its own lines.
  std::vector<TCollectingLog::TEntry> Take() {
    std::lock_guard guard(mutex_);
    std::vector<TCollectingLog::TEntry> taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<TCollectingLog::TEntry> lines_;
};

// Splits at each semicolon and keeps empty fields, also the one before a leading semicolon:
// ";300;NIL" gives "", "300" and "NIL". An empty text gives one empty field.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(';', start);
    // For the last field end is npos; the length is then far larger than the text, and substr cuts
    // it to what remains.
    fields.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Holds the node's operations lock on another thread until released.
class TOperationsLockHolder {
 public:
  // Returns only once the other thread has the lock, so that whatever the test calls next is
  // certain to meet it taken.
  explicit TOperationsLockHolder(TNode& node) {
    thread_ = std::thread([this, &node] {
      std::string errors;
      held_.store(node.TryLockNodeOperations(1000, "held", errors));
      while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The thread that took the lock is also the one that gives it back, which is why it stays
      // alive, polling, until the release.
      if (held_.load()) node.UnlockNodeOperations();
    });
    while (!held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TOperationsLockHolder() {
    // Joining after the flag is set means the lock is free again when the destructor returns.
    release_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// All tests of the suite share one global node, and its bank, pool and list of offered operations
// live on between them. Each test therefore starts with ChainOf, which brings all three to a known
// state whatever ran before.
class NodeRoadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterOperationTypes();
    // The production profile is put in force before the global node is first asked for, and is
    // deleted only after the node and the network data are gone.
    profile_ = new TScopedNetworkProfile(TNetworkProfile::Production());
    node_ = TNode::GlobalNode().get();
    storage_ = &MemoryStorageOf(node_->Bank());
  }
  static void TearDownTestSuite() {
    TNode::FreeNode();
    TNetData::FreeInstance();
    delete profile_;
  }

  TNode& Node() { return *node_; }
  TDNBank& Bank() { return node_->Bank(); }

  // The chain as the first end blocks of the main chain, the pool empty.
  void ChainOf(uint32_t end) {
    // Blocks are only ever appended, so a longer chain has to be emptied first, both in the bank
    // and in its memory storage. Going from all main blocks back to 300 starts over from nothing;
    // going from 300 upward just continues.
    if (Bank().BlocksCount() > end) {
      Bank().Clear();
      storage_->disk->blocks.clear();
    }
    AddBlocks(Bank(), MainChain(), end);
    // The bank was changed directly, behind the node's back, so the pool has to be brought in line
    // with the new tip here. Clearing the offered operations keeps one that an earlier test sent
    // from being refused as already added.
    Node().Operations().SanitizeOperations();
    Node().SentOperations().Clear();
  }

  // The first account of key i with at least minimum in its balance.
  TAccount AccountOfKey(int i, uint64_t minimum) {
    TECPrivateKey key;
    premined::LoadKey(key, i);
    const TECDSA_Public publicKey = key.GetPublicKey();
    // Goes through the accounts in number order, so the same chain yields the same account each
    // time. A balance equal to the minimum is enough.
    for (uint32_t n = 0; n < Bank().AccountsCount(); ++n) {
      const TAccount account = Bank().SafeBox().Account(n);
      if (account.accountInfo.accountKey == publicKey && account.balance >= minimum) {
        return account;
      }
    }
    throw std::runtime_error("no account of key " + std::to_string(i));
  }

  // The operation number is passed apart from the account, so that a test can prepare several
  // operations in a row, or two that compete for one number, before any of them is applied.
  // keyIndex must name the key that owns the account.
  std::unique_ptr<TOpTransaction> Transfer(const TAccount& from, uint32_t nOperation, uint32_t to,
                                           uint64_t amount, uint64_t fee, int keyIndex) {
    TECPrivateKey key;
    premined::LoadKey(key, keyIndex);
    return std::make_unique<TOpTransaction>(from.account, nOperation, to, key, amount, fee,
                                            TRawBytes());
  }

  static TScopedNetworkProfile* profile_;
  static TNode* node_;
  static TMemoryBlockStorage* storage_;
};

TScopedNetworkProfile* NodeRoadTest::profile_ = nullptr;
TNode* NodeRoadTest::node_ = nullptr;
TMemoryBlockStorage* NodeRoadTest::storage_ = nullptr;

// Runs its cases in order against one growing chain. The refused cases must leave the height at
// 300, so that the accepted one can add block 300 and the last one block 301.
TEST_F(NodeRoadTest, BlocksAreRefusedOrAcceptedWithTheirLogLinesAndThePoolFollows) {
  ChainOf(premined::kForkStart);
  TBlockLogLines blockLog(Node().BlockLog());
  const uint32_t next = premined::kForkStart;

  struct TCase {
    const char* name;
    uint32_t block;  // of the main chain
    bool badNonce;
    bool disabled;
    bool lockBusy;
    bool failSave;
    bool accepted;
    std::string errors;  // exact; "*" for any non-empty text
    int logLevel;        // -1 none, else the TLogType of the block-log line
  };
  // The first four cases are turned away before the block reaches the chain and leave no line in
  // the block log. A block the chain itself judges leaves exactly one, an error line when refused
  // and an update line when accepted.
  const std::vector<TCase> cases = {
      {"stale block", next - 1, false, false, false, false, false,
       "New block number (299) not valid! (Expected 300)", -1},
      {"number ahead", next + 1, false, false, false, false, false,
       "New block number (301) not valid! (Expected 300)", -1},
      {"adding disabled", next, false, true, false, false, false, "Adding blocks is disabled", -1},
      {"operations lock busy", next, false, false, true, false, false, "", -1},
      {"refused by the chain", next, true, false, false, false, false, "*",
       static_cast<int>(TLogType::lterror)},
      {"accepted", next, false, false, false, false, true, "",
       static_cast<int>(TLogType::ltupdate)},
      {"accepted though not stored", next + 1, false, false, false, true, true, "*",
       static_cast<int>(TLogType::ltupdate)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One of the block's own operations waits in the pool: it leaves it with the block.
    TDNOperationsComp block(&Bank());
    ReadBlock(MainChain()[c.block], block);
    // Taken before the nonce may be altered; only the timestamp and the target, which the change
    // does not touch, are compared with the log later.
    const TOperationBlock offered = block.OperationBlock();
    const uint32_t countBefore = Bank().BlocksCount();
    // Only a block that is next in line has operations that fit the accounts as they are now. The
    // stale block and the one ahead are offered with an empty pool.
    if (block.Count() > 0 && c.block == countBefore) {
      std::string errors;
      ASSERT_TRUE(Node().AddOperation(nullptr, block.GetOperation(0), errors)) << errors;
      ASSERT_EQ(Node().Operations().Count(), 1);
    }
    // A nonce raised by one no longer gives the proof of work the block was mined for, so the
    // number fits but the chain refuses the block.
    if (c.badNonce) block.SetNOnce(block.GetNOnce() + 1);
    if (c.disabled) Node().DisableNewBlocks();
    storage_->saveFailure = c.failSave ? TMemoryBlockStorage::TSaveFailure::refuse
                                       : TMemoryBlockStorage::TSaveFailure::none;
    TBlockAccount newBlock;
    // The old text shows that the call resets errors: the cases that expect an empty text would
    // fail if it were left alone.
    std::string errors = "left over";
    bool accepted = false;
    {
      // This inner scope ends the holder, and with it the lock, before the checks below use the
      // pool again.
      std::unique_ptr<TOperationsLockHolder> holder;
      if (c.lockBusy) {
        // A worker gets false; the main thread would get the text raised.
        holder = std::make_unique<TOperationsLockHolder>(Node());
        std::thread worker(
            [&] { accepted = Node().AddNewBlockChain(nullptr, block, newBlock, errors); });
        // The worker writes accepted, newBlock and errors by reference, so they may be read only
        // after the join.
        worker.join();
      } else {
        accepted = Node().AddNewBlockChain(nullptr, block, newBlock, errors);
      }
    }
    // Undoes the DisableNewBlocks call above before the next case; an enable without a disable
    // before it raises an exception.
    if (c.disabled) Node().EnableNewBlocks();
    storage_->saveFailure = TMemoryBlockStorage::TSaveFailure::none;
    EXPECT_EQ(accepted, c.accepted);
    if (c.errors == "*") {
      EXPECT_FALSE(errors.empty());
    } else {
      EXPECT_EQ(errors, c.errors);
    }
    // A storage failure does not undo the block: the call still returns true and the bank still
    // grows by one, and only the error text tells that the block was not saved.
    if (c.failSave) {
      EXPECT_EQ(errors.rfind("Error saving block chain: ", 0), 0u) << errors;
    }
    EXPECT_EQ(Bank().BlocksCount(), countBefore + (c.accepted ? 1 : 0));
    if (c.accepted) {
      EXPECT_EQ(newBlock.blockchainInfo.block, c.block);
      EXPECT_EQ(Node().Operations().Count(), 0) << "the pool still holds the block's operation";
      // The pool is rebuilt for the block that comes next. After block 300 is accepted the bank
      // counts 301 blocks, and the pool's own block carries number 301.
      EXPECT_EQ(Node().Operations().OperationBlock().block, Bank().BlocksCount());
    }
    const auto lines = blockLog.Take();
    if (c.logLevel < 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(static_cast<int>(lines[0].type), c.logLevel);
      EXPECT_EQ(lines[0].sender, "TNode");
      const auto fields = Fields(lines[0].text);
      // The line begins with a semicolon, hence the empty field 0. Field 1 is the block number,
      // field 4 the refusal text, field 5 the timestamp and field 8 the target; field 2 reads NIL
      // because the calls above pass nullptr as the connection.
      ASSERT_EQ(fields.size(), 9u) << lines[0].text;
      EXPECT_EQ(fields[0], "");
      EXPECT_EQ(fields[1], std::to_string(c.block));
      EXPECT_EQ(fields[2], "NIL");
      EXPECT_EQ(fields[4], c.accepted ? std::string() : errors);
      EXPECT_EQ(fields[5], std::to_string(offered.timestamp));
      char target[16];
      // Eight upper-case hexadecimal digits with leading zeros; together with the terminator they
      // take 9 of the 16 characters.
      std::snprintf(target, sizeof(target), "%08X", offered.compact_target);
      EXPECT_EQ(fields[8], target);
    }
    // The pool and the offered operations are reset for the next case.
    Node().Operations().Clear(true);
    Node().SentOperations().Clear();
  }
}

// The cases build on each other. An operation refused by the pool, or accepted by it, is
// remembered and turned away the next time, while one stopped by the disabled flag or the busy
// lock must not be remembered, or the later case that accepts it would fail.
TEST_F(NodeRoadTest, OperationsAreRefusedOnceKnownAndEveryOfferIsRemembered) {
  ChainOf(premined::kForkStart);
  const TAccount sender = AccountOfKey(0, 100000);
  const TAccount other = AccountOfKey(1, 0);
  const int protocol = Bank().SafeBox().CurrentProtocol();
  // This transfer and the overdrawn one carry the same operation number. The overdrawn one is
  // refused first and must not use the number up, or this one could not be accepted after it.
  auto good = Transfer(sender, sender.n_operation + 1, other.account, 10, 1, 0);
  auto overdrawn =
      Transfer(sender, sender.n_operation + 1, other.account, sender.balance * 2, 1, 0);
  // The two transfers without a fee carry the numbers that follow the good one, so they fit only
  // once it is in the pool.
  auto zeroA = Transfer(sender, sender.n_operation + 2, other.account, 1, 0, 0);
  auto zeroB = Transfer(sender, sender.n_operation + 3, other.account, 2, 0, 0);
  // From protocol 2 on, a signer gets one operation without a fee per block, so the second of the
  // pair is refused with this text; under protocol 1 both are accepted.
  const std::string zeroFeeText = "Account " + TAccountComp::AccountNumberToText(sender.account) +
                                  " zero fee operations per block limit:1";

  struct TCase {
    const char* name;
    std::vector<const TDNOperation*> operations;
    bool disabled;
    bool lockBusy;
    int32_t accepted;
    std::string errors;  // a text that starts with "Op 1/1:" and then anything: "Op 1/1:*"
  };
  const std::vector<TCase> cases = {
      {"adding disabled",
       {good.get()},
       true,
       false,
       -1,
       "Cannot Add Operations due is adding disabled - OpCount:1"},
      {"operations lock busy", {good.get()}, false, true, 0, ""},
      {"refused by the pool", {overdrawn.get()}, false, false, 0, "Op 1/1:*"},
      {"refused operation remembered",
       {overdrawn.get()},
       false,
       false,
       0,
       "Unable to add operation as it has already been added."},
      {"accepted", {good.get()}, false, false, 1, ""},
      {"known operation",
       {good.get()},
       false,
       false,
       0,
       "Unable to add operation as it has already been added."},
      {"second zero fee of a signer",
       {zeroA.get(), zeroB.get()},
       false,
       false,
       protocol >= 2 ? 1 : 2,
       protocol >= 2 ? "Op 2/2:" + zeroFeeText : ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOperationsHashTree tree;
    for (const TDNOperation* operation : c.operations) tree.AddOperation(*operation);
    if (c.disabled) Node().DisableNewBlocks();
    std::string errors;
    int32_t accepted = 0;
    TOperationsResumeList resumes;
    {
      std::unique_ptr<TOperationsLockHolder> holder;
      if (c.lockBusy) {
        // On the main thread the time-out is raised, for the window to show.
        holder = std::make_unique<TOperationsLockHolder>(Node());
        // The call runs on the test's own thread, unlike the busy case for blocks, so the time-out
        // arrives as an exception. Accepted then keeps its initial 0, which is what the table
        // expects.
        try {
          Node().AddOperations(nullptr, tree, &resumes, errors);
          ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Cannot AddOperations due blocking lock operations node");
        }
        errors.clear();
      } else {
        accepted = Node().AddOperations(nullptr, tree, &resumes, errors);
      }
    }
    if (c.disabled) Node().EnableNewBlocks();
    // With adding disabled the count is -1, which sets that refusal apart from a call that looked
    // at the operations and accepted 0 of them.
    EXPECT_EQ(accepted, c.accepted);
    if (c.errors.size() > 1 && c.errors.back() == '*') {
      const std::string start = c.errors.substr(0, c.errors.size() - 1);
      // The fixed start has to be followed by some reason, whose wording is left open; the size
      // check makes sure that there is one.
      EXPECT_EQ(errors.rfind(start, 0), 0u) << errors;
      EXPECT_GT(errors.size(), start.size());
    } else {
      EXPECT_EQ(errors, c.errors);
    }
    // Summaries are checked only where the operations got as far as the pool. Already known
    // operations are skipped earlier and are left out here, as are the disabled and the busy case.
    if (accepted >= 0 && !c.lockBusy && c.errors.rfind("Unable", 0) != 0) {
      ASSERT_EQ(resumes.Count(), static_cast<int>(c.operations.size()));
      // The summaries stand in the order of the offer, one for each operation, refused ones
      // included.
      for (int i = 0; i < resumes.Count(); ++i) {
        const TOperationResume resume = resumes.GetOperationResume(i);
        EXPECT_EQ(resume.account, c.operations[i]->SignerAccount());
        if (resume.valid) {
          EXPECT_GE(resume.opblock, 0);
        } else {
          // A refused operation has no place in the pool's block, so its position is -1 and its
          // hash stays empty; the reason is in errors instead.
          EXPECT_EQ(resume.opblock, -1);
          EXPECT_TRUE(resume.ophash.empty());
          EXPECT_FALSE(resume.errors.empty());
        }
      }
    }
  }
  // Offered operations are marked with the pool's block number.
  const int index = Node().SentOperations().IndexOf(overdrawn->Sha256());
  ASSERT_GE(index, 0);
  EXPECT_EQ(Node().SentOperations().GetTag(index), static_cast<int32_t>(premined::kForkStart));
  Node().Operations().Clear(true);
}

// Walks the stored chain to build its own record of which operations touched which account, then
// holds the node's search and history against that record.
TEST_F(NodeRoadTest, HistoryAndSearchFindEveryOperationOfThePreminedChain) {
  ChainOf(premined::kMainBlocks);
  // Every stored operation, by signer; one operation of each type is looked up by its hash.
  std::map<uint32_t, int> typesSeen;
  std::map<uint32_t, std::vector<std::pair<uint32_t, int>>> affecting;  // account -> (block, pos)
  uint32_t busiest = 0;
  for (uint32_t n = 1; n < premined::kMainBlocks; ++n) {
    TDNOperationsComp block;
    ReadBlock(MainChain()[n], block);
    for (int i = 0; i < block.Count(); ++i) {
      const TDNOperation& operation = block.GetOperation(i);
      TCardinalsArray accounts;
      operation.AddAffectedAccounts(accounts);
      // Blocks and positions are visited in rising order, so each account's list is sorted from
      // oldest to newest without a further step.
      for (uint32_t account : accounts) affecting[account].push_back({n, i});
      if (typesSeen.count(operation.OpType()) == 0) {
        typesSeen[operation.OpType()] = 1;
        SCOPED_TRACE("type " + std::to_string(operation.OpType()));
        TDNOperationsComp found;
        uint32_t foundBlock = 0;
        int32_t position = -1;
        // The block number is part of the operation hash, so the hash has to be made with n, the
        // block that holds the operation.
        ASSERT_TRUE(Node().FindOperation(found, TDNOperation::OperationHash(operation, n),
                                         foundBlock, position));
        EXPECT_EQ(foundBlock, n);
        EXPECT_EQ(position, i);
        EXPECT_EQ(Hex(found.GetOperation(position).Sha256()), Hex(operation.Sha256()));
      }
    }
  }
  EXPECT_EQ(typesSeen.size(), 7u) << "every type but the recovery of funds";
  for (const auto& [account, places] : affecting) {
    // Only a strictly longer list takes over, so of accounts with equally many operations the
    // lowest number stays. The lookup may insert an empty entry for account 0 during the loop,
    // which std::map allows without upsetting the iteration.
    if (places.size() > affecting[busiest].size()) busiest = account;
  }
  // An unknown hash: the right signer and n_operation, another digest.
  {
    const auto& [n, i] = affecting[busiest].back();
    TDNOperationsComp block;
    ReadBlock(MainChain()[n], block);
    TRawBytes hash = TDNOperation::OperationHash(block.GetOperation(i), n);
    hash.back() = static_cast<char>(hash.back() ^ 1);
    TDNOperationsComp found;
    uint32_t foundBlock = 0;
    int32_t position = 0;
    EXPECT_FALSE(Node().FindOperation(found, hash, foundBlock, position));
    // A hash of 31 bytes gets the same plain false, not an exception.
    EXPECT_FALSE(Node().FindOperation(found, TRawBytes(31, '\0'), foundBlock, position));
  }
  // The history of the busiest account, newest first, ends at its balance now.
  TOperationsResumeList history;
  // The last three arguments are the depth in blocks, the first summary wanted and the greatest
  // number of them. Both 1000 and 100000 are meant to lie beyond what the chain holds, so the
  // whole history comes back.
  Node().AccountOperationsHistory(history, busiest, 1000, 0, 100000);
  const auto& places = affecting[busiest];
  std::vector<std::pair<uint32_t, int>> listed;
  for (int k = 0; k < history.Count(); ++k) {
    const TOperationResume resume = history.GetOperationResume(k);
    // Summaries with a negative position do not stand for an operation within a block, so they
    // stay out of the comparison.
    if (resume.opblock >= 0) listed.push_back({resume.block, resume.opblock});
  }
  // Newest first holds inside a block too: places (5,0), (5,2), (9,1) are expected as (9,1),
  // (5,2), (5,0).
  std::vector<std::pair<uint32_t, int>> expected(places.rbegin(), places.rend());
  EXPECT_EQ(listed, expected);
  ASSERT_GT(history.Count(), 0);
  EXPECT_EQ(history.GetOperationResume(0).balance,
            static_cast<int64_t>(Bank().SafeBox().Account(busiest).balance));
  // A window of it: the second and third summaries only.
  TOperationsResumeList window;
  Node().AccountOperationsHistory(window, busiest, 1000, 1, 2);
  // The window starts at index 1, so a history of n summaries leaves n - 1 to choose from: five
  // give two, two give one.
  ASSERT_EQ(window.Count(), std::min(2, history.Count() - 1));
  EXPECT_EQ(window.GetOperationResume(0), history.GetOperationResume(1));
  // Depth 1: the last block that changed it only.
  TOperationsResumeList lastBlock;
  Node().AccountOperationsHistory(lastBlock, busiest, 1, 0, 100000);
  for (int k = 0; k < lastBlock.Count(); ++k) {
    // The expected list is newest first, so its front names the last block that touched the
    // account.
    EXPECT_EQ(lastBlock.GetOperationResume(k).block, expected.front().first);
  }

  // A pending operation is found in the pool by its hash for block 0.
  const TAccount sender = AccountOfKey(2, 1000);
  // The sender belongs to key 2, so the same key has to sign; the minimum of 1000 leaves ample
  // room for the amount of 5 and the fee of 1.
  auto pending = Transfer(sender, sender.n_operation + 1, busiest, 5, 1, 2);
  std::string errors;
  ASSERT_TRUE(Node().AddOperation(nullptr, *pending, errors)) << errors;
  TDNOperationsComp found;
  // Starts at a value that cannot be the answer, so the 0 checked below must have been written by
  // the call.
  uint32_t foundBlock = 99;
  int32_t position = -1;
  ASSERT_TRUE(
      Node().FindOperation(found, TDNOperation::OperationHash(*pending, 0), foundBlock, position));
  EXPECT_EQ(foundBlock, 0u);
  EXPECT_EQ(Hex(found.GetOperation(position).Sha256()), Hex(pending->Sha256()));
  Node().Operations().Clear(true);
}

// No server is started and no link is made in this suite, so each question stops at the first
// thing it misses: the chain check at the connection, the readiness check at the server.
TEST_F(NodeRoadTest, ReadinessNamesWhatIsMissing) {
  ChainOf(premined::kForkStart);
  std::string reason;
  EXPECT_FALSE(Node().ChainIsUsable(reason));
  EXPECT_EQ(reason, "No connection to check blockchain");
  EXPECT_FALSE(Node().IsReady(reason));
  EXPECT_EQ(reason, "Server not active");
  // The calls to disable and enable come in pairs, and every disable in the tests above has had
  // its enable. One more has nothing to undo and is raised as an error.
  EXPECT_THROW(Node().EnableNewBlocks(), Exception);
}

}  // namespace

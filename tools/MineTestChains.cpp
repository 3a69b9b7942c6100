// Mines the pre-mined chains that tests load (they never mine): on the shipped network, from its
// genesis block, with fixed keys and timestamps 300 s apart after the genesis block's, so the
// target stays at the network's minimum and every node of the network accepts the blocks.
//   main chain: blocks 0..349 carrying transfers, key changes (types 2 and 7), sales, delistings,
//               purchases and account-info changes (names, types, keys); some blocks empty,
//               some with dozens of operations.
//   fork:       blocks 0..299 of the main chain, then 80 blocks of its own (more work).
// Every block goes through TDNBank::AddNewBlock, so only blocks the chain accepts are written.
// Writes <dir>/PreminedMain.chain, <dir>/PreminedFork.chain and <dir>/WalletKeys.dat:
//   build/release/tools/mine_test_chains tests/data
// The chain files: | "TavrokChain" (11 bytes) | version u32 = 1 | first block u32 | count u32 |
// then per block | length u32 | block stream in storage form (format 4) |, little-endian.
// The fork file holds its own blocks only (300..379); the main chain's first 300 come before.
#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOpChangeAccountInfo.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpListAccount.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UMainThread.h"
#include "core/UNonceSearch.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"

namespace {

constexpr uint32_t kMainBlocks = 350;
// Must not exceed kMainBlocks, because the fork's first blocks are copied from the main chain's.
// With 80 more the fork reaches 380 blocks against 350, which gives it more work at an equal
// target.
constexpr uint32_t kForkStart = 300;
constexpr uint32_t kForkBlocks = 80;
constexpr int kKeyCount = 6;
// The array also holds a terminating zero, 12 bytes in all; WriteChainFile writes the first 11.
constexpr char kMagic[] = "TavrokChain";

// Key i: the private number SHA-256("Tavrok pre-mined chain key <i>").
using TKeys = std::array<TECPrivateKey, kKeyCount>;

// The digest depends on the text and i alone, so each run gets the same keys. Changing the text
// changes the owners of all mined accounts and the keys in the exported wallet.
void LoadFixedKey(TECPrivateKey& key, int i) {
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve,
                   TCrypto::ToHexaString(TCrypto::Sha256(
                       TRawBytes("Tavrok pre-mined chain key " + std::to_string(i)))));
}

// Keeps every block the chain stores, in storage form, in memory.
class TCollectingStorage final : public TStorage {
 public:
  // The index is the block number: DoSaveBlockChain takes only the next number, and deletion cuts
  // from the end.
  std::vector<TRawBytes> blocks;

  bool BlockExists(uint32_t number) override { return number < blocks.size(); }
  int64_t GetFirstBlockNumber() override { return 0; }
  // An empty storage gives -1.
  int64_t GetLastBlockNumber() override { return static_cast<int64_t>(blocks.size()) - 1; }
  bool HasVersion2Files() override { return true; }

 protected:
  bool DoLoadBlockChain(TDNOperationsComp& block, uint32_t number) override {
    // at() throws for a number that was never stored, so this does not return false in that case.
    TMemoryStream stream(blocks.at(number));
    std::string errors;
    return block.LoadStorageForm(stream, errors);
  }
  bool DoSaveBlockChain(TDNOperationsComp& block) override {
    const uint32_t number = block.OperationBlock().block;
    // A gap or a repeated number is refused, since push_back would otherwise file the block under
    // a wrong index.
    if (number != blocks.size()) return false;
    TMemoryStream stream;
    block.SaveStorageForm(stream);
    blocks.push_back(stream.Bytes());
    return true;
  }
  bool DoMoveBlockChain(uint32_t, const std::string&, TStorage*) override { return false; }
  // The safe box lives only in the bank's memory here; saving and restoring report success without
  // doing anything.
  bool DoSaveBank() override { return true; }
  bool DoRestoreBank(uint32_t) override { return true; }
  void DoDeleteBlocks(uint32_t start) override {
    // Drops block start and all after it; a start beyond the end changes nothing, where a plain
    // resize would add empty blocks.
    if (start < blocks.size()) blocks.resize(start);
  }
  bool DoInitialize() override { return true; }
  std::unique_ptr<TStream> DoCreateSafeBoxStream(uint32_t) override { return nullptr; }
  void DoEraseStorage() override { blocks.clear(); }
  void DoDeleteVersion1Files() override {}
};

std::unique_ptr<TStorage> CreateCollectingStorage(TDNBank&) {
  return std::make_unique<TCollectingStorage>();
}

// The cast is unchecked: the bank must have been given CreateCollectingStorage as its storage
// class.
TCollectingStorage& Collected(TDNBank& bank) {
  return static_cast<TCollectingStorage&>(bank.Storage());
}

// Builds the operations of one block on top of the chain, trying candidates and keeping those
// that apply.
class TBlockFiller {
 public:
  // Keeps references to the block and the keys, so both must outlive the filler. The block must
  // already know its number, which decides what Fill tries.
  TBlockFiller(TDNOperationsComp& block, const TKeys& keys, uint32_t seed)
      : block_(block), keys_(keys), random_(seed), number_(block.OperationBlock().block) {}

  void Fill() {
    // RandomUsable needs number_ to be at least 21: at 20 its range would be empty and the modulo
    // would divide by zero, and below that the unsigned subtraction would wrap.
    if (number_ < 21 || number_ % 9 == 0) return;  // empty blocks
    // Block 110 tries 40 transfers, then a key change (110 % 11 == 0) and a public listing (110 %
    // 5 == 0). Block 103 tries 2 transfers, a purchase, a key change signed by another account and
    // an info change.
    const int transfers = number_ % 10 == 0 ? 40 : static_cast<int>(number_ % 3) + 1;
    for (int i = 0; i < transfers; ++i) Transfer();
    if (number_ % 11 == 0) ChangeKey(false);
    if (number_ < 102) return;  // the other types need protocol 2
    if (number_ % 5 == 0) List(false);
    if (number_ % 5 == 2) List(true);
    // Remainders 1 and 3 come right after the listing blocks with remainders 0 and 2, so purchases
    // have fresh offers to find.
    if (number_ % 5 == 1 || number_ % 5 == 3) Buy();
    if (number_ % 7 == 4) Delist();
    if (number_ % 6 == 1) ChangeKey(true);
    if (number_ % 4 == 3) ChangeInfo();
  }

  // The counts are static and never reset, so the report printed after the fork includes the main
  // chain's operations.
  static void Report() {
    for (const auto& [type, count] : added_) {
      std::cerr << "type " << type << ": " << count << " added";
      if (failed_[type] > 0)
        std::cerr << ", " << failed_[type] << " refused (" << firstError_[type] << ")";
      std::cerr << "\n";
    }
  }
  static bool EveryTypeAdded() {
    for (int type : {1, 2, 4, 5, 6, 7, 8}) {
      if (added_[type] == 0) return false;
    }
    return true;
  }

 private:
  // Accounts are read through the block's own transaction, not from the bank's safe box, and NextN
  // takes its operation number from there too.
  TDNSafeBoxTransaction& Transaction() { return *block_.SafeBoxTransaction(); }
  TAccount Account(uint32_t n) { return Transaction().Account(n); }
  uint32_t NextN(uint32_t n) { return Account(n).n_operation + 1; }
  // Accounts of blocks 1 .. number - 20: old enough to take part.
  uint32_t RandomUsable() {
    // For block 21 this is the last account of block 1, so the draw covers block 1 alone. Adding
    // AccountsPerBlock to the result keeps block 0's accounts out.
    const uint32_t last = (number_ - 20) * AccountsPerBlock + AccountsPerBlock - 1;
    return AccountsPerBlock + random_() % (last - AccountsPerBlock + 1);
  }
  int KeyIndex(const TECDSA_Public& key) const {
    for (int i = 0; i < kKeyCount; ++i) {
      if (keys_[i].GetPublicKey() == key) return i;
    }
    return -1;
  }
  // A usable account held by one of the fixed keys, for sale or not as asked, holding at least
  // minimumBalance.
  bool Pick(uint32_t& account, int& key, bool forSale, uint64_t minimumBalance = 3) {
    // Random tries, not a full scan: false means that none of 400 draws fitted, and account and
    // key then hold leftovers that callers must not use. The default minimum balance of 3 lies
    // above the highest fee, 2.
    for (int tries = 0; tries < 400; ++tries) {
      account = RandomUsable();
      const TAccount a = Account(account);
      key = KeyIndex(a.accountInfo.accountKey);
      if (key >= 0 && (a.accountInfo.state == TAccountState::as_ForSale) == forSale &&
          a.balance >= minimumBalance) {
        return true;
      }
    }
    return false;
  }
  TECDSA_Public OtherKey(int key) {
    // The step from key is 1 to 5 modulo 6, so it never lands on key itself: key 4 gives 5, 0, 1,
    // 2 or 3.
    return keys_[(key + 1 + random_() % (kKeyCount - 1)) % kKeyCount].GetPublicKey();
  }
  uint64_t Fee() { return random_() % 3; }
  TRawBytes Payload() {
    return random_() % 2 ? TRawBytes("premined " + std::to_string(number_)) : TRawBytes();
  }

  void Add(TDNOperation& operation) {
    std::string errors;
    const int type = operation.OpType();
    // A refusal does not stop the mining. It is counted, and only the first reason for each type
    // is kept for Report.
    if (block_.AddOperation(true, operation, errors)) {
      ++added_[type];
    } else {
      if (failed_[type]++ == 0) firstError_[type] = errors;
    }
  }

  void Transfer() {
    uint32_t sender = 0;
    int key = 0;
    // 20000 covers the largest amount, 1000 + 8999 = 9999, plus a fee of at most 2. The receiver
    // is drawn without any check, and it may be the sender itself.
    if (!Pick(sender, key, false, 20000)) return;
    TOpTransaction op(sender, NextN(sender), RandomUsable(), keys_[key], 1000 + random_() % 9000,
                      Fee(), Payload());
    Add(op);
  }
  void ChangeKey(bool signedByOther) {
    uint32_t signer = 0;
    int key = 0;
    if (!Pick(signer, key, false)) return;
    if (!signedByOther) {
      TOpChangeKey op(signer, NextN(signer), signer, keys_[key], OtherKey(key), Fee(), Payload());
      Add(op);
      return;
    }
    // Looks for a second account under the signer's key that is not for sale. The signer's
    // operation number is used, not the target's, and after 200 misses the block goes without this
    // operation.
    for (int tries = 0; tries < 200; ++tries) {
      const uint32_t target = RandomUsable();
      const TAccount t = Account(target);
      if (target == signer || KeyIndex(t.accountInfo.accountKey) != key ||
          t.accountInfo.state == TAccountState::as_ForSale) {
        continue;
      }
      TOpChangeKeySigned op(signer, NextN(signer), target, keys_[key], OtherKey(key), Fee(),
                            Payload());
      Add(op);
      return;
    }
  }
  void List(bool privateSale) {
    uint32_t target = 0;
    int key = 0;
    if (!Pick(target, key, false)) return;
    uint32_t payTo = RandomUsable();
    if (payTo == target) return;
    // Prices run from 5000 to 24000 in steps of 1000.
    const uint64_t price = 5000 + 1000 * (random_() % 20);
    // A private sale names one of the other fixed keys as the new owner and passes a block number
    // 30 ahead, 142 when listed in block 112. A public sale passes the null key and 0.
    TOpListAccountForSale op(target, NextN(target), target, price, Fee(), payTo,
                             privateSale ? OtherKey(key) : CT_TECDSA_Public_Nul,
                             privateSale ? number_ + 30 : 0, keys_[key], Payload());
    Add(op);
  }
  void Delist() {
    uint32_t target = 0;
    int key = 0;
    // The minimum of 0 lets a listed account be picked whatever its balance.
    if (!Pick(target, key, true, 0)) return;
    TOpDelistAccountForSale op(target, NextN(target), target, Fee(), keys_[key], Payload());
    Add(op);
  }
  void Buy() {
    uint32_t forSale = 0;
    int sellerKey = 0;
    if (!Pick(forSale, sellerKey, true, 0)) return;
    const TAccountInfo info = Account(forSale).accountInfo;
    for (int tries = 0; tries < 200; ++tries) {
      uint32_t buyer = 0;
      int key = 0;
      // The buyer needs the price plus 10, which leaves room for the fee: 5010 for a price of
      // 5000. A failed Pick also uses up one of the 200 tries.
      if (!Pick(buyer, key, false, info.price + 10) || buyer == forSale) continue;
      // A key in the offer marks a private sale, and the purchase must hand the account to that
      // key. Otherwise any fixed key will do, so the account stays usable for later blocks.
      const TECDSA_Public newKey = info.new_publicKey.EC_OpenSSL_NID != 0
                                       ? info.new_publicKey
                                       : keys_[random_() % kKeyCount].GetPublicKey();
      TOpBuyAccount op(buyer, NextN(buyer), forSale, info.account_to_pay, info.price, info.price,
                       Fee(), newKey, keys_[key], Payload());
      Add(op);
      return;
    }
  }
  void ChangeInfo() {
    uint32_t target = 0;
    int key = 0;
    if (!Pick(target, key, false)) return;
    const bool changeKey = random_() % 4 == 0;
    const bool changeName = random_() % 3 != 0;
    // The type changes whenever the name does not, so the operation always changes something.
    const bool changeType = !changeName || random_() % 2 == 0;
    // Holding both numbers, as in "tvr505-103", keeps names apart between accounts and between
    // blocks.
    const TRawBytes name("tvr" + std::to_string(target) + "-" + std::to_string(number_));
    TOpChangeAccountInfo op(target, NextN(target), target, keys_[key], changeKey,
                            changeKey ? OtherKey(key) : CT_TECDSA_Public_Nul, changeName,
                            changeName ? name : TRawBytes(), changeType,
                            static_cast<uint16_t>(random_() % 1000), Fee(), Payload());
    Add(op);
  }

  TDNOperationsComp& block_;
  const TKeys& keys_;
  std::mt19937 random_;
  uint32_t number_;
  // Static because each block gets a new filler while the totals must span all blocks of both
  // chains.
  static inline std::map<int, int> added_;
  static inline std::map<int, int> failed_;
  static inline std::map<int, std::string> firstError_;
};

uint32_t GenesisTimestamp(TDNBank& bank) {
  return bank.SafeBox().Block(0).blockchainInfo.timestamp;
}

// Mines and adds the chain's next block; false with the reason.
bool MineNextBlock(TDNBank& bank, const TKeys& keys, uint32_t salt, const TECPrivateKey& miner,
                   const std::string& payload, std::string& error) {
  TDNOperationsComp block(&bank);
  const uint32_t number = block.OperationBlock().block;
  block.SetAccountKey(miner.GetPublicKey());
  block.SetBlockPayload(TRawBytes(payload));
  // The salt sets the chains apart at equal heights: block 300 is seeded with 2375701 on the main
  // chain and 2375702 on the fork.
  TBlockFiller(block, keys, number * 7919 + salt).Fill();
  block.SetTimestamp(GenesisTimestamp(bank) + number * TargetBlockSeconds);
  // This is a copy, so the key, payload, operations and timestamp must be set before it. The
  // search works on the copy, and its timestamp and nonce must both go back into the block or the
  // proof of work would not match.
  TOperationBlock header = block.OperationBlock();
  if (!TNonceSearch::MineHeader(header, 0, error)) return false;
  block.SetTimestamp(header.timestamp);
  block.SetNOnce(header.nonce);
  TBlockAccount added;
  if (!bank.AddNewBlock(block, 0, added, error)) return false;
  // AddNewBlock can succeed and still leave a text. That counts as failure here, because the chain
  // files are written from the storage.
  if (!error.empty()) return false;  // not stored
  std::cerr << "block " << number << "\r";
  return true;
}

bool WriteChainFile(const std::string& path, const std::vector<TRawBytes>& blocks, uint32_t first) {
  TMemoryStream stream;
  stream.Write(kMagic, 11);
  stream.WriteUInt32(1);
  stream.WriteUInt32(first);
  // first must not exceed the number of blocks, or the unsigned difference wraps. The fork gives
  // 380 - 300 = 80.
  stream.WriteUInt32(static_cast<uint32_t>(blocks.size() - first));
  for (size_t i = first; i < blocks.size(); ++i) {
    stream.WriteUInt32(static_cast<uint32_t>(blocks[i].size()));
    stream.Write(blocks[i].data(), static_cast<int64_t>(blocks[i].size()));
  }
  TFileUtil::WriteFileAtomically(path, stream.Bytes(), 0644);
  return true;
}

bool LastBlockInPast(TDNBank& bank) {
  // Needs at least one block. Timestamps are computed from the genesis block's, not read from the
  // clock: the fork's last, block 379, lies 379 * 300 = 113700 seconds after it.
  const uint32_t last = bank.SafeBox().Block(bank.BlocksCount() - 1).blockchainInfo.timestamp;
  if (last <= UnivDateTimeToUnix()) return true;
  std::cerr << "the last block's timestamp " << last << " lies in the future; nothing written\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  TMainThread::SetMainThread();
  InitCrypto();
  RegisterOperationTypes();
  // The profile is global, so it is selected before either bank exists and applies to both.
  TNetworkProfile::Select(TNetworkProfile::Production());
  const std::string folder = argc > 1 ? argv[1] : "tests/data";
  TKeys keys;
  for (int i = 0; i < kKeyCount; ++i) LoadFixedKey(keys[i], i);
  std::string error;

  TDNBank main;
  main.SetStorageClass(&CreateCollectingStorage);
  if (!main.AdoptGenesisBlock(error)) {
    std::cerr << "genesis: " << error << "\n";
    return 1;
  }
  while (main.BlocksCount() < kMainBlocks) {
    const uint32_t number = main.BlocksCount();
    // The miner's key rotates with the block number, which spreads new accounts over all six keys.
    // Any failure ends the program, so the loop cannot repeat a block forever.
    if (!MineNextBlock(main, keys, 1, keys[number % kKeyCount], "Tavrok pre-mined main chain",
                       error)) {
      std::cerr << "main block " << number << ": " << error << "\n";
      return 1;
    }
  }
  std::cerr << "\n";
  TBlockFiller::Report();

  TDNBank fork;
  fork.SetStorageClass(&CreateCollectingStorage);
  for (uint32_t number = 0; number < kForkStart; ++number) {
    TDNOperationsComp block(&fork);
    // The fork replays the main chain's stored blocks, block 0 included, instead of adopting the
    // genesis block and mining again, so both chains are identical up to block 299.
    TMemoryStream stream(Collected(main).blocks[number]);
    TBlockAccount added;
    if (!block.LoadStorageForm(stream, error) || !fork.AddNewBlock(block, 0, added, error)) {
      std::cerr << "fork copy " << number << ": " << error << "\n";
      return 1;
    }
  }
  while (fork.BlocksCount() < kForkStart + kForkBlocks) {
    const uint32_t number = fork.BlocksCount();
    // The offset of 3 gives the fork another miner at each height: block 300 goes to key 0 on the
    // main chain and to key 3 here.
    if (!MineNextBlock(fork, keys, 2, keys[(number + 3) % kKeyCount], "Tavrok pre-mined fork",
                       error)) {
      std::cerr << "fork block " << number << ": " << error << "\n";
      return 1;
    }
  }
  std::cerr << "\n";
  TBlockFiller::Report();
  if (!TBlockFiller::EveryTypeAdded()) {
    std::cerr << "some operation type never applied; nothing written\n";
    return 1;
  }
  // Equal work is refused too, since the fork must strictly outweigh the main chain.
  if (fork.SafeBox().WorkSum() <= main.SafeBox().WorkSum()) {
    std::cerr << "the fork has no more work than the main chain; nothing written\n";
    return 1;
  }
  if (!LastBlockInPast(main) || !LastBlockInPast(fork)) return 1;

  // Files are written only once both chains are complete and all checks have passed, so those
  // failures leave earlier files untouched.
  WriteChainFile(folder + "/PreminedMain.chain", Collected(main).blocks, 0);
  WriteChainFile(folder + "/PreminedFork.chain", Collected(fork).blocks, kForkStart);
  TWalletKeys wallet;
  for (int i = 0; i < kKeyCount; ++i) {
    // Exports the same private keys that own the chains' accounts, so a program loading the wallet
    // can sign for them.
    wallet.AddPrivateKey(TRawBytes("pre-mined " + std::to_string(i)), keys[i]);
  }
  wallet.ExportToFile(folder + "/WalletKeys.dat");
  std::cerr << "written to " << folder << "\n";
  return 0;
}

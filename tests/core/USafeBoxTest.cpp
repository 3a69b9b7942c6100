/*
 * Exercises TDNSafeBox, the chain of blocks with five accounts each, from the empty state through
 * appending, account updates, hashing, the protocol-2 upgrade, header validation, copying and
 * concurrent reads. NextHeader derives a header from the current state, and AddBlocks and
 * MakeVariedState build the states that the tests start from. Hashes are compared with ones
 * rebuilt through TBytes, so the expected values do not come from the class under test.
 * UpdateAccount rehashes a block at once but leaves the safebox hash behind until the next
 * AddBlock, so several tests append a block before they compare it. AddBlock takes unmined
 * headers, while IsValidNewBlock needs a header that went through Mine after its last change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UOrderedLists.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UTavrokProtocol.h"
#include "support/TestSupport.h"

namespace {

// The easy network: a proof of work meets the minimum target about one time in four.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// The static local is built on the first call and then shared, so comparisons in different tests
// see the same key.
const TECDSA_Public& KeyA() {
  static const TECDSA_Public key = PublicKeyOf("0A");
  return key;
}
const TECDSA_Public& KeyB() {
  static const TECDSA_Public key = PublicKeyOf("0B");
  return key;
}

// Time of block 0. NextHeader places block 2, for example, at 1500000000 + 2 * 300 = 1500000600.
constexpr uint32_t kFirstTimestamp = 1500000000;

// The header of the next block: 32-byte hashes, the current target, 300 s after the last block.
TOperationBlock NextHeader(const TDNSafeBox& safeBox, const TECDSA_Public& key,
                           uint16_t protocol = 1) {
  // The fee is not set here, so AddBlock takes the header only while the state's total fee is
  // still 0. A test that lowers the total balance with UpdateAccount cannot append with this
  // header afterwards.
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = key;
  h.reward = TTavrokProtocol::BlockReward(h.block);
  h.protocol_version = protocol;
  h.protocol_available = 2;
  h.timestamp = kFirstTimestamp + h.block * TargetBlockSeconds;
  // The two protocols may want different targets for the same history, so the flag has to follow
  // the version written into the header.
  h.compact_target = safeBox.NextBlockCompactTarget(protocol == 2);
  h.block_payload = "miner";
  h.initial_safe_box_hash = safeBox.SafeBoxHash();
  h.operations_hash = TCrypto::Sha256(TRawBytes("no operations"));
  // A placeholder of the right length. AddBlock stores it unchecked; a header meant for
  // IsValidNewBlock must have it replaced by Mine.
  h.proof_of_work = TCrypto::Sha256(TRawBytes("not mined"));
  return h;
}

void AddBlocks(TDNSafeBox& safeBox, uint32_t count, const TECDSA_Public& key) {
  // The header is rebuilt on each turn because its number, target and safebox hash all depend on
  // the block added just before.
  for (uint32_t i = 0; i < count; ++i) safeBox.AddBlock(NextHeader(safeBox, key));
}

// Searches the nonce until the proof of work meets (or, with above, misses) the target.
void Mine(TOperationBlock& h, const TRawBytes& target, bool above = false) {
  // Starts again from nonce 0 and has no upper limit, so the target must be one that can be met
  // (or missed) quickly. The proof of work depends on the header's contents, so mining comes after
  // the other fields are final.
  for (h.nonce = 0;; ++h.nonce) {
    h.proof_of_work = TTavrokProtocol::ComputeProofOfWork(h);
    // The comparison goes byte by byte from the front. With above false it stops at a proof of
    // work lower than or equal to the target; with above true it stops at the first one that is
    // strictly higher.
    if ((h.proof_of_work > target) == above) return;
  }
}

// Pads with zeros to eight upper-case digits, as the target messages do: 0x1234 becomes
// "00001234".
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%.8X", value);
  return text;
}

// Turns a throw into a value that EXPECT_EQ can compare. When nothing is thrown, the fixed text
// makes the comparison fail visibly; exceptions of types not derived from Exception pass through
// to the test framework.
std::string ExceptionText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// ---- An independent writer of the documented hash forms ----

class TBytes {
 public:
  // Takes a wider argument and writes only its low two bytes, so 1000 becomes E8 03.
  TBytes& U16(uint32_t v) { return Le(v, 2); }
  TBytes& U32(uint32_t v) { return Le(v, 4); }
  TBytes& U64(uint64_t v) { return Le(v, 8); }
  TBytes& Raw(const std::string& raw) {
    bytes_ += raw;
    return *this;
  }
  // The length goes first as two bytes: "abc" is written as 03 00 61 62 63. Lengths above 65535
  // would be cut to their low 16 bits.
  TBytes& Str(const std::string& raw) { return U16(static_cast<uint32_t>(raw.size())).Raw(raw); }
  // The curve number comes first, then both coordinates with their own lengths, so coordinates of
  // different sizes cannot run into each other.
  TBytes& Key(const TECDSA_Public& key) { return U16(key.EC_OpenSSL_NID).Str(key.x).Str(key.y); }
  TBytes& Info(const TAccountInfo& info) {
    // A normal account is written as its bare key. Any other state takes the long form, which has
    // 1000 in the place where the short form has the curve number.
    if (info.state == TAccountState::as_Normal) return Key(info.accountKey);
    return U16(1000)
        .Key(info.accountKey)
        .U32(info.locked_until_block)
        .U64(info.price)
        .U32(info.account_to_pay)
        .Key(info.new_publicKey);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  // Least significant byte first, whatever the byte order of the machine: 0x1234 with width 4
  // gives 34 12 00 00.
  TBytes& Le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string bytes_;
};

// Rebuilds a block's hash from its contents and never reads the stored block_hash. Both forms go
// header, accounts, closing value, but protocol 1 takes only the block number from the header in
// front and puts the timestamp last, while protocol 2 takes the whole header and ends with the
// accumulated work.
std::string ExpectedBlockHash(const TBlockAccount& b, bool protocol2) {
  TBytes bytes;
  const TOperationBlock& h = b.blockchainInfo;
  if (protocol2) {
    bytes.U32(h.block).Key(h.account_key).U64(h.reward).U64(h.fee);
    bytes.U16(h.protocol_version).U16(h.protocol_available).U32(h.timestamp);
    bytes.U32(h.compact_target).U32(h.nonce).Str(h.block_payload);
    bytes.Str(h.initial_safe_box_hash).Str(h.operations_hash).Str(h.proof_of_work);
  } else {
    bytes.U32(h.block);
  }
  for (const TAccount& a : b.accounts) {
    bytes.U32(a.account).Info(a.accountInfo).U64(a.balance).U32(a.updated_block);
    bytes.U32(a.n_operation);
    // The name goes in without a length in front, unlike the strings of the header. Using Str here
    // would add two bytes per account and change the hash.
    if (protocol2) bytes.Raw(a.name).U16(a.account_type);
  }
  if (protocol2) {
    bytes.U64(b.accumulatedWork);
  } else {
    bytes.U32(h.timestamp);
  }
  return HexOf(TCrypto::Sha256(bytes.Bytes()));
}

// Joins the 32-byte block hashes in block order and hashes the result once. The block hashes are
// recomputed rather than read, so a stale stored hash shows up as a difference.
std::string ExpectedSafeBoxHash(const TDNSafeBox& safeBox, bool protocol2) {
  std::string all;
  for (uint32_t i = 0; i < safeBox.BlocksCount(); ++i) {
    // The helper returns hex text, which has to be turned back into 32 raw bytes before joining.
    all += BytesOfHex(ExpectedBlockHash(safeBox.Block(i), protocol2));
  }
  return HexOf(TCrypto::Sha256(all));
}

// With no blocks there are no hashes to join; the state then answers with the SHA-256 of the
// genesis text.
std::string GenesisHashHex() {
  return HexOf(TCrypto::Sha256(TRawBytes(ProductionGenesisText)));
}

// A state whose accounts differ from the new-block defaults in every hashed field: for-sale
// infos, names, types, balances and operation counters.
void MakeVariedState(TDNSafeBox& safeBox, uint32_t blocks) {
  // Needs at least 3 blocks: account 7 lies in block 1, and with 2 blocks the last account written
  // below would be 5 * 1 + 2 = 7 again.
  AddBlocks(safeBox, blocks, KeyA());
  TAccountInfo forSale;
  forSale.state = TAccountState::as_ForSale;
  forSale.accountKey = KeyA();
  forSale.locked_until_block = 500;
  forSale.price = 12345;
  forSale.account_to_pay = 3;
  forSale.new_publicKey = KeyB();
  TAccountInfo normal;
  normal.state = TAccountState::as_Normal;
  normal.accountKey = KeyB();
  // Balances move between accounts only, so the next block's fee stays 0.
  const TAccount first = safeBox.Account(0);
  // The 101 taken here come back as 100 for account 1 and 1 for the last account written, so the
  // total is unchanged once the four updates are done. Without that balance the missing amount
  // would count as a fee and NextHeader's fee of 0 would be refused.
  safeBox.UpdateAccount(0, first.accountInfo, "", 0, first.balance - 101, 0);
  // Account 1 still belongs to key A while it is for sale; key B is only the buyer's key, so key
  // lists must go on counting it under A.
  safeBox.UpdateAccount(1, forSale, "first", 7, 100, 3);
  safeBox.UpdateAccount(7, normal, "", 0, 0, 1);
  // The third account of the last block, for example 5 * 69 + 2 = 347 with 70 blocks. Type and
  // operation counter get the largest values of 16 and 32 bits, so a field hashed too narrowly
  // would be noticed.
  safeBox.UpdateAccount(5 * (blocks - 1) + 2, normal, "last", 65535, 1, 0xFFFFFFFF);
}

// ---- New and first block ----

TEST(TDNSafeBoxBasics, NewStateIsEmpty) {
  TDNSafeBox safeBox;
  EXPECT_EQ(safeBox.BlocksCount(), 0u);
  EXPECT_EQ(safeBox.AccountsCount(), 0u);
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), GenesisHashHex());
  // The stored hash and the freshly computed one must agree even before the first block.
  EXPECT_EQ(HexOf(safeBox.ComputeSafeBoxHash()), GenesisHashHex());
  EXPECT_EQ(safeBox.CurrentProtocol(), 1);
  EXPECT_EQ(safeBox.TotalBalance(), 0);
  EXPECT_EQ(ExceptionText([&] { safeBox.Account(0); }), "Invalid account: 0");
  EXPECT_EQ(ExceptionText([&] { safeBox.Block(0); }), "Invalid block number: 0");
  EXPECT_FALSE(safeBox.CanUpgradeProtocol());
}

TEST(TDNSafeBoxBasics, FirstBlock) {
  TDNSafeBox safeBox;
  TOperationBlock h = NextHeader(safeBox, KeyA());
  // AddBlock does not compare the target with the expected one, so a small made-up value can be
  // used and found again as the accumulated work of the first block.
  h.compact_target = 0x1234;
  const TBlockAccount returned = safeBox.AddBlock(h);
  ASSERT_EQ(safeBox.BlocksCount(), 1u);
  EXPECT_EQ(safeBox.AccountsCount(), 5u);
  const TBlockAccount stored = safeBox.Block(0);
  EXPECT_EQ(stored, returned);
  EXPECT_EQ(stored.blockchainInfo, h);
  for (uint32_t i = 0; i < 5; ++i) {
    const TAccount a = safeBox.Account(i);
    EXPECT_EQ(a.account, i);
    EXPECT_EQ(a.accountInfo.state, TAccountState::as_Normal);
    EXPECT_EQ(a.accountInfo.accountKey, KeyA());
    // The first of the five new accounts receives the whole reward; the other four start at 0.
    EXPECT_EQ(a.balance, i == 0 ? h.reward : 0u);
    EXPECT_EQ(a.updated_block, 0u);
    EXPECT_EQ(a.n_operation, 0u);
  }
  EXPECT_EQ(stored.accumulatedWork, 0x1234u);
  EXPECT_EQ(safeBox.WorkSum(), 0x1234u);
  EXPECT_EQ(HexOf(stored.block_hash), ExpectedBlockHash(stored, false));
  // With a single block the joined list is just that block's hash, so the safebox hash is a hash
  // of a hash.
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(TCrypto::Sha256(stored.block_hash)));
  EXPECT_EQ(safeBox.TotalBalance(), static_cast<int64_t>(h.reward));
  EXPECT_EQ(ExceptionText([&] { safeBox.Account(5); }), "Invalid account: 5");
  EXPECT_EQ(TDNSafeBox::BlockAccountToText(stored),
            "Block:0 Timestamp:" + std::to_string(h.timestamp) +
                " BlockHash:" + HexOf(stored.block_hash));
}

// The refused headers carry key B while the state holds only key A, so a partly applied block
// would show when block 1 and the totals are compared after each try.
TEST(TDNSafeBoxBasics, AddBlockRefusesWrongNumberOrFeeAndChangesNothing) {
  TDNSafeBox safeBox;
  AddBlocks(safeBox, 2, KeyA());
  const TBlockAccount last = safeBox.Block(1);
  const TRawBytes hash = safeBox.SafeBoxHash();
  struct Case {
    uint32_t block;
    uint64_t fee;
    const char* expected;
  };
  // With two blocks stored, the next number is 2. Number 1 exists already and 3 would leave a gap;
  // the last case has the right number but a fee of 1 while the state's total fee is 0.
  const Case cases[] = {{1, 0, "ERROR DEV 20170427-2"},
                        {3, 0, "ERROR DEV 20170427-2"},
                        {2, 1, "ERROR DEV 20170427-3"}};
  for (const Case& c : cases) {
    TOperationBlock h = NextHeader(safeBox, KeyB());
    h.block = c.block;
    h.fee = c.fee;
    EXPECT_EQ(ExceptionText([&] { safeBox.AddBlock(h); }), c.expected) << c.block << " " << c.fee;
    EXPECT_EQ(safeBox.BlocksCount(), 2u);
    EXPECT_EQ(safeBox.Block(1), last);
    EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(hash));
    EXPECT_EQ(safeBox.WorkSum(), last.accumulatedWork);
    EXPECT_EQ(safeBox.TotalFee(), 0);
  }
}

// ---- Hashes ----

TEST(TDNSafeBoxHashes, Protocol1FormOfEveryBlock) {
  TDNSafeBox safeBox;
  // 70 block hashes of 32 bytes make 2240 bytes.
  MakeVariedState(safeBox, 70);  // the block-hash buffer spans more than one 2048-byte segment
  // Brings the safebox hash up to date with the accounts that MakeVariedState wrote; without this
  // block the comparison after the loop would meet the older hash.
  safeBox.AddBlock(NextHeader(safeBox, KeyB()));
  for (uint32_t i = 0; i < safeBox.BlocksCount(); ++i) {
    const TBlockAccount b = safeBox.Block(i);
    ASSERT_EQ(HexOf(b.block_hash), ExpectedBlockHash(b, false)) << "block " << i;
    ASSERT_EQ(HexOf(TDNSafeBox::ComputeBlockHash(b, false)), HexOf(b.block_hash));
  }
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), ExpectedSafeBoxHash(safeBox, false));
  EXPECT_EQ(safeBox.Account(1).name, "first");
}

// ComputeBlockHash takes the form as an argument, so the protocol-2 form can be checked on a state
// of 3 blocks that could not be upgraded. Block 0 is used because it holds the for-sale account
// with a name and a type.
TEST(TDNSafeBoxHashes, Protocol2FormDiffersAndHoldsNamesTypesAndWork) {
  TDNSafeBox safeBox;
  MakeVariedState(safeBox, 3);
  const TBlockAccount b = safeBox.Block(0);
  EXPECT_EQ(HexOf(TDNSafeBox::ComputeBlockHash(b, true)), ExpectedBlockHash(b, true));
  EXPECT_NE(ExpectedBlockHash(b, true), ExpectedBlockHash(b, false));
  // previous_updated_block is in neither form.
  TBlockAccount changed = b;
  // The expected hashes below are still computed from the unchanged block, so equality proves that
  // the field does not reach the hash.
  changed.accounts[1].previous_updated_block += 1;
  EXPECT_EQ(HexOf(TDNSafeBox::ComputeBlockHash(changed, true)), ExpectedBlockHash(b, true));
  EXPECT_EQ(HexOf(TDNSafeBox::ComputeBlockHash(changed, false)), ExpectedBlockHash(b, false));
}

TEST(TDNSafeBoxHashes, UpgradeToProtocol2) {
  TCollectingLog log;
  TDNSafeBox safeBox;
  // One block short of the 100 that the upgrade needs. The refused upgrade must leave the protocol
  // at 1 and log nothing.
  MakeVariedState(safeBox, 99);
  EXPECT_FALSE(safeBox.CanUpgradeProtocol());
  EXPECT_FALSE(safeBox.UpgradeToProtocol2());
  EXPECT_EQ(log.Entries(TLogType::ltinfo).size(), 0u);
  EXPECT_EQ(safeBox.CurrentProtocol(), 1);

  // The hundredth block allows the upgrade and also refreshes the safebox hash after the updates
  // of MakeVariedState. Only then are the stored and the calculated hash in the first log text the
  // same.
  safeBox.AddBlock(NextHeader(safeBox, KeyB()));
  const std::string oldHash = HexOf(safeBox.SafeBoxHash());
  ASSERT_TRUE(safeBox.CanUpgradeProtocol());
  ASSERT_TRUE(safeBox.UpgradeToProtocol2());
  EXPECT_EQ(safeBox.CurrentProtocol(), 2);
  EXPECT_FALSE(safeBox.CanUpgradeProtocol());
  // The upgrade has to rewrite the stored hash of each old block, not just switch the form for
  // later ones.
  for (uint32_t i = 0; i < safeBox.BlocksCount(); ++i) {
    const TBlockAccount b = safeBox.Block(i);
    ASSERT_EQ(HexOf(b.block_hash), ExpectedBlockHash(b, true)) << "block " << i;
  }
  const std::string newHash = ExpectedSafeBoxHash(safeBox, true);
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), newHash);
  const auto infos = log.Entries(TLogType::ltinfo);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].sender, "TDNSafeBox");
  EXPECT_EQ(infos[0].text, "Start Upgrade to protocol 2 - Old Safeboxhash:" + oldHash +
                               " calculated: " + oldHash + " Blocks: 100");
  EXPECT_EQ(infos[1].text, "End Upgraded to protocol 2 - New safeboxhash:" + newHash);

  // From now on new blocks and written accounts are hashed in the protocol-2 form.
  safeBox.UpdateAccount(3, safeBox.Account(3).accountInfo, "renamed", 9, 0, 1);
  // Block 0 now covers a written account (number 3) and block 100 a newly added one. This append
  // also lets the safebox hash take in the update of account 3.
  safeBox.AddBlock(NextHeader(safeBox, KeyA(), 2));
  EXPECT_EQ(HexOf(safeBox.Block(0).block_hash), ExpectedBlockHash(safeBox.Block(0), true));
  EXPECT_EQ(HexOf(safeBox.Block(100).block_hash), ExpectedBlockHash(safeBox.Block(100), true));
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), ExpectedSafeBoxHash(safeBox, true));
}

// ---- Writing accounts back ----

TEST(TDNSafeBoxUpdate, WritesOneAccountAndRehashesItsBlockOnly) {
  TDNSafeBox safeBox;
  AddBlocks(safeBox, 3, KeyA());
  // Attached before the update, so the list has to be told of the key change; one created
  // afterwards would read the new key anyway.
  TOrderedAccountKeysList keys(&safeBox, true);
  const TRawBytes hashBefore = safeBox.SafeBoxHash();
  const int64_t totalBefore = safeBox.TotalBalance();
  // The first account of block 1, so it holds that block's reward and has updated_block 1.
  const TAccount before = safeBox.Account(5);
  TAccountInfo info;
  info.state = TAccountState::as_Normal;
  info.accountKey = KeyB();
  // Ten units leave the account and go to no other, so the total balance falls by 10 and the total
  // fee rises by 10.
  safeBox.UpdateAccount(5, info, "abc", 4, before.balance - 10, 1);

  const TAccount after = safeBox.Account(5);
  EXPECT_EQ(after.accountInfo, info);
  EXPECT_EQ(after.name, "abc");
  EXPECT_EQ(after.account_type, 4);
  EXPECT_EQ(after.balance, before.balance - 10);
  EXPECT_EQ(after.n_operation, 1u);
  EXPECT_EQ(after.updated_block, 3u);  // the block being added
  // The former updated_block moves here when the account is first written in a new block.
  EXPECT_EQ(after.previous_updated_block, 1u);
  EXPECT_EQ(safeBox.AccountNumberOfName("abc"), 5);
  EXPECT_EQ(safeBox.TotalBalance(), totalBefore - 10);
  EXPECT_EQ(safeBox.TotalFee(), 10);
  // The block hash moves at once; the safebox hash waits for the next block.
  EXPECT_EQ(HexOf(safeBox.Block(1).block_hash), ExpectedBlockHash(safeBox.Block(1), false));
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), HexOf(hashBefore));
  EXPECT_EQ(HexOf(safeBox.ComputeSafeBoxHash()), ExpectedSafeBoxHash(safeBox, false));
  // The key lists follow the change of key.
  const int a = keys.IndexOfAccountKey(KeyA());
  const int b = keys.IndexOfAccountKey(KeyB());
  // The index is negative for a key that is not listed, so both are checked before they are used
  // to fetch a list.
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(keys.AccountKeyList(a).ToArray(),
            (TCardinalsArray{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(keys.AccountKeyList(b).ToArray(), (TCardinalsArray{5}));

  // Written again in the same block: previous_updated_block stays.
  safeBox.UpdateAccount(5, info, "abc", 4, before.balance - 10, 2);
  // updated_block was already 3, so nothing may shift on this write; shifting again would have
  // replaced the 1 by 3.
  EXPECT_EQ(safeBox.Account(5).previous_updated_block, 1u);
}

TEST(TDNSafeBoxUpdate, NameIndexFaultsAreLoggedAndSkipped) {
  TCollectingLog log;
  TDNSafeBox safeBox;
  AddBlocks(safeBox, 2, KeyA());
  const TAccountInfo info = safeBox.Account(1).accountInfo;
  safeBox.UpdateAccount(1, info, "abc", 0, 0, 0);
  // The record of account 2 takes the name, but the index keeps pointing to account 1, which had
  // it first. This logs the first of the two errors.
  safeBox.UpdateAccount(2, info, "abc", 0, 0, 0);
  EXPECT_EQ(safeBox.Account(2).name, "abc");
  EXPECT_EQ(safeBox.AccountNumberOfName("abc"), 1);
  // Account 1 gives the name up; account 2 then finds its name missing from the index.
  safeBox.UpdateAccount(1, info, "", 0, 0, 0);
  // The index no longer has an entry to remove, which logs the second error, yet the account's own
  // name is still cleared.
  safeBox.UpdateAccount(2, info, "", 0, 0, 0);
  EXPECT_EQ(safeBox.Account(2).name, "");
  EXPECT_EQ(safeBox.AccountNumberOfName("abc"), -1);
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text, "ERROR DEV 20170606-2");
  EXPECT_EQ(errors[0].sender, "TDNSafeBox");
  EXPECT_EQ(errors[1].text, "ERROR DEV 20170606-1");
  EXPECT_EQ(errors[1].sender, "TDNSafeBox");
  // Two blocks hold accounts 0 to 9, so 10 is the first number out of range. A bad number throws,
  // while the name faults above are only logged.
  EXPECT_EQ(ExceptionText([&] { safeBox.UpdateAccount(10, info, "", 0, 0, 0); }),
            "Invalid account: 10");
}

// ---- Next target and hash rate ----

// A state whose blocks carry the compact target and come after the given gaps in seconds.
void AddTimedBlocks(TDNSafeBox& safeBox, uint32_t compact, const std::vector<uint32_t>& gaps) {
  uint32_t timestamp = kFirstTimestamp;
  // Adds one block more than there are gaps, since the first block has no predecessor. An empty
  // list therefore gives one block.
  for (size_t i = 0; i <= gaps.size(); ++i) {
    TOperationBlock h = NextHeader(safeBox, KeyA());
    if (i > 0) timestamp += gaps[i - 1];
    h.timestamp = timestamp;
    h.compact_target = compact;
    safeBox.AddBlock(h);
  }
}

// A target needs a time difference, so zero or one block gives the minimum. With two blocks there
// is a single gap, and 100 s stand against the 300 s wanted.
TEST(TDNSafeBoxTarget, FewBlocksUseTheMinimumThenAWindowOfOne) {
  const TRawBytes minimum =
      TTavrokProtocol::TargetFromCompact(TNetworkProfile::Current().MinimumCompactTarget);
  TDNSafeBox safeBox;
  EXPECT_EQ(HexOf(safeBox.NextBlockTarget(false)), HexOf(minimum));
  AddTimedBlocks(safeBox, 0x10800000, {});
  EXPECT_EQ(HexOf(safeBox.NextBlockTarget(false)), HexOf(minimum));
  EXPECT_EQ(HexOf(safeBox.NextBlockTarget(true)), HexOf(minimum));

  TDNSafeBox two;
  AddTimedBlocks(two, 0x10800000, {100});
  const TRawBytes last = TTavrokProtocol::TargetFromCompact(0x10800000);
  const TRawBytes expected = TTavrokProtocol::NextTarget(300, 100, last);
  EXPECT_NE(HexOf(expected), HexOf(last));
  EXPECT_EQ(HexOf(two.NextBlockTarget(false)), HexOf(expected));
  // With one gap the long and the short window are the same and always agree, so protocol 2 moves
  // the target just as protocol 1 does.
  EXPECT_EQ(HexOf(two.NextBlockTarget(true)), HexOf(expected));  // m = 1 as well
  EXPECT_EQ(two.NextBlockCompactTarget(false), TTavrokProtocol::TargetToCompact(expected));
}

// Protocol 1 looks at the long window alone and follows it in every case; protocol 2 keeps the
// last target when the short window points the other way.
TEST(TDNSafeBoxTarget, Protocol2MovesOnlyWhenBothWindowsAgree) {
  // 21 blocks: n = 20 (6000 s wanted), m = 2 (600 s wanted).
  struct Case {
    uint32_t earlyGap;  // the first 18 gaps
    uint32_t lateGap;   // the last 2 gaps
    bool protocol2Moves;
  };
  const Case cases[] = {
      {200, 200, true},   // both fast
      {400, 400, true},   // both slow
      {200, 400, false},  // long fast (4400 s), short slow
      {400, 200, false},  // long slow (7600 s), short fast
      {300, 300, false},  // on time
  };
  const TRawBytes last = TTavrokProtocol::TargetFromCompact(0x10800000);
  for (const Case& c : cases) {
    // 18 early and 2 late gaps make the 21 blocks, so the late gaps are exactly the short window.
    std::vector<uint32_t> gaps(18, c.earlyGap);
    gaps.push_back(c.lateGap);
    gaps.push_back(c.lateGap);
    TDNSafeBox safeBox;
    AddTimedBlocks(safeBox, 0x10800000, gaps);
    // For 200 and 400 this is 18 * 200 + 2 * 400 = 4400 s, less than 6000, while the short window
    // has 800 s, more than 600.
    const uint32_t actual = 18 * c.earlyGap + 2 * c.lateGap;
    const TRawBytes moved = TTavrokProtocol::NextTarget(6000, actual, last);
    EXPECT_EQ(HexOf(safeBox.NextBlockTarget(false)), HexOf(moved)) << c.earlyGap << c.lateGap;
    EXPECT_EQ(HexOf(safeBox.NextBlockTarget(true)), HexOf(c.protocol2Moves ? moved : last))
        << c.earlyGap << "/" << c.lateGap;
  }
}

// Blocks with the compact target at the given timestamps (which need not rise).
void AddBlocksAt(TDNSafeBox& safeBox, uint32_t compact, const std::vector<uint32_t>& timestamps) {
  // Unlike AddTimedBlocks it takes absolute times, so a block can be older than the one before it;
  // AddBlock does not object to that.
  for (uint32_t timestamp : timestamps) {
    TOperationBlock h = NextHeader(safeBox, KeyA());
    h.timestamp = timestamp;
    h.compact_target = compact;
    safeBox.AddBlock(h);
  }
}

TEST(TDNSafeBoxTarget, TimeDifferencesAreSignedAndPassedOnAsLow32Bits) {
  // n = 2 (600 s wanted): the last block is 8900 s older than the window's start; m = 1 (300 s
  // wanted): it came 1000 s after its predecessor. Signed, the long window reads fast and the
  // short one slow, so protocol 2 keeps the target.
  TDNSafeBox safeBox;
  AddBlocksAt(safeBox, 0x10800000, {10000, 100, 1100});
  const TRawBytes last = TTavrokProtocol::TargetFromCompact(0x10800000);
  // 1100 - 10000 = -8900, which as an unsigned 32-bit number is 4294958396. Protocol 1 hands that
  // number to NextTarget, although the sign is kept when protocol 2 compares the windows.
  const TRawBytes moved =
      TTavrokProtocol::NextTarget(600, static_cast<uint32_t>(int64_t{1100} - 10000), last);
  EXPECT_NE(HexOf(moved), HexOf(last));
  EXPECT_EQ(HexOf(safeBox.NextBlockTarget(false)), HexOf(moved));
  EXPECT_EQ(HexOf(safeBox.NextBlockTarget(true)), HexOf(last));
}

TEST(TDNSafeBoxTarget, LongWindowIsTheLast100Blocks) {
  // 150 gaps give blocks 0 to 150, and the window runs from block 50 to block 150. The long gap
  // lies between blocks 10 and 11; if it were counted, the actual time would be far from 100 * 300
  // = 30000 s.
  std::vector<uint32_t> gaps(150, 300);
  gaps[10] = 100000;  // outside the window of the last 100 blocks
  TDNSafeBox safeBox;
  AddTimedBlocks(safeBox, 0x10800000, gaps);
  const TRawBytes last = TTavrokProtocol::TargetFromCompact(0x10800000);
  EXPECT_EQ(HexOf(safeBox.NextBlockTarget(false)),
            HexOf(TTavrokProtocol::NextTarget(30000, 30000, last)));
}

TEST(TDNSafeBoxHashRate, AverageWorkOverAverageTime) {
  TDNSafeBox safeBox;
  // 0x20000000 reads as 2^32 hashes; 300 s per block: 2^32 / 300 / 1024 = 13981.
  AddTimedBlocks(safeBox, 0x20000000, std::vector<uint32_t>(10, 300));
  EXPECT_EQ(safeBox.HashRate(10, 5), 13981);
  EXPECT_EQ(safeBox.HashRate(3, 50), 13981);  // the window shrinks to 3 blocks
  // Block 0 has no predecessor to measure time from, so the answer is a fixed 1.
  EXPECT_EQ(safeBox.HashRate(0, 5), 1);
  // Ten gaps make blocks 0 to 10, so 11 is the first unknown number. A window of no blocks is
  // refused too, as the next check shows.
  EXPECT_EQ(ExceptionText([&] { safeBox.HashRate(11, 5); }), "Invalid block number: 11");
  EXPECT_EQ(ExceptionText([&] { safeBox.HashRate(5, 0); }), "Dev error 20161016-1");

  TDNSafeBox slow;  // 600 s per block halves the rate
  AddTimedBlocks(slow, 0x20000000, std::vector<uint32_t>(4, 600));
  // 2^32 / 600 / 1024 is 6990.5, and the fraction is dropped.
  EXPECT_EQ(slow.HashRate(4, 4), 6990);

  // A block older than its predecessor counts its time as negative: (600 - 300) / 2 = 150 s.
  TDNSafeBox back;
  AddBlocksAt(back, 0x20000000, {10000, 10600, 10300});
  EXPECT_EQ(back.HashRate(2, 2), 27962);  // 2^32 / 150 / 1024
}

// ---- Checking a new block header ----

class TDNSafeBoxValidation : public testing::Test {
 protected:
  // The framework builds a new fixture for each test, so each starts from its own three blocks and
  // the next block is number 3.
  void SetUp() override { AddBlocks(safeBox_, 3, KeyA()); }

  // A header that passes every check.
  TOperationBlock Valid(uint16_t protocol = 1) const {
    TOperationBlock h = NextHeader(safeBox_, KeyB(), protocol);
    // Mining is the last step, and the target must be the one for the same protocol as the header.
    Mine(h, safeBox_.NextBlockTarget(protocol == 2));
    return h;
  }
  // Folds result and message into one string that a test can compare. The error text starts out as
  // "stale", so a successful check that fails to clear it is reported as a disagreement.
  std::string Check(const TOperationBlock& h, bool checkSafeBoxHash = true) const {
    std::string errors = "stale";
    const bool valid = safeBox_.IsValidNewBlock(h, checkSafeBoxHash, errors);
    if (valid != errors.empty()) return "result and text disagree: " + errors;
    return valid ? "valid" : errors;
  }

  TDNSafeBox safeBox_;
};

// The cases follow the order of the checks. Headers are changed without being mined again, so each
// expected text also shows that its check reports before the proof-of-work checks further down.
TEST_F(TDNSafeBoxValidation, FirstFailureInCheckOrder) {
  const TOperationBlock valid = Valid();
  const uint32_t lastTimestamp = safeBox_.Block(2).blockchainInfo.timestamp;
  const TRawBytes target = safeBox_.NextBlockTarget(false);
  TECDSA_Public offCurve = KeyB();
  // One flipped bit takes the point off the curve. The assertion below confirms that and also
  // collects the exact message that the key case expects.
  offCurve.x[5] ^= 1;
  std::string keyErrors;
  ASSERT_FALSE(TAccountComp::IsValidAccountKey(offCurve, keyErrors));
  TOperationBlock badPow = valid;
  badPow.nonce += 1;  // the stored proof of work is now the old nonce's
  TOperationBlock aboveTarget = valid;
  // Mined the other way round: the proof of work does belong to this header but is higher than the
  // target, so only the final check can refuse it.
  Mine(aboveTarget, target, true);
  TOperationBlock badHash = valid;
  badHash.initial_safe_box_hash[0] ^= 1;
  TOperationBlock shortOps = valid;
  // One byte short of the 32 that a hash needs.
  shortOps.operations_hash.resize(31);

  struct Case {
    const char* name;
    std::function<void(TOperationBlock&)> change;
    std::string expected;
  };
  // Notes on the numbers: the header is 300 s after block 2, so taking off 301 puts it one second
  // before it. Payload positions count from 1, which makes the third byte of "ab\x1f" position 3.
  // Bytes 31 and 255 lie just outside the accepted range of 32 to 254. Version 2 is refused
  // because only three blocks exist.
  const std::vector<Case> cases = {
      {"valid", [](TOperationBlock&) {}, "valid"},
      {"position", [](TOperationBlock& h) { h.block = 4; }, "block (4) is not new position (3)"},
      {"key", [&](TOperationBlock& h) { h.account_key = offCurve; }, keyErrors},
      {"reward", [](TOperationBlock& h) { h.reward += 1; }, "Invalid reward"},
      {"version 0", [](TOperationBlock& h) { h.protocol_version = 0; },
       "Invalid Tavrok protocol version: 0 Current: 1 Previous:1"},
      {"version 3", [](TOperationBlock& h) { h.protocol_version = 3; },
       "Invalid protocol version change to 3"},
      {"version 2 early", [](TOperationBlock& h) { h.protocol_version = 2; },
       "Upgrade to protocol version 2 available at block: 100"},
      {"timestamp", [](TOperationBlock& h) { h.timestamp -= TargetBlockSeconds + 1; },
       "Invalid timestamp (Back timestamp: New timestamp:" + std::to_string(lastTimestamp - 1) +
           " < last timestamp (2):" + std::to_string(lastTimestamp) + ")"},
      {"target", [](TOperationBlock& h) { h.compact_target += 1; },
       "Invalid target found:" + Hex8(valid.compact_target + 1) +
           " actual:" + Hex8(valid.compact_target)},
      {"payload length", [](TOperationBlock& h) { h.block_payload.assign(256, 'a'); },
       "Invalid Miner Payload length: 256"},
      {"payload low byte", [](TOperationBlock& h) { h.block_payload = "ab\x1f"; },
       "Invalid Miner Payload character at pos 3 value:31"},
      {"payload byte 255", [](TOperationBlock& h) { h.block_payload = "\xff"; },
       "Invalid Miner Payload character at pos 1 value:255"},
      {"safebox hash", [&](TOperationBlock& h) { h = badHash; },
       "BlockChain Safe box hash invalid: " + HexOf(badHash.initial_safe_box_hash) +
           " var: " + HexOf(valid.initial_safe_box_hash) +
           " Calculated:" + HexOf(valid.initial_safe_box_hash)},
      {"operations hash", [&](TOperationBlock& h) { h = shortOps; },
       "Invalid Operations hash value: " + HexOf(shortOps.operations_hash) + " length=31"},
      {"proof of work", [&](TOperationBlock& h) { h = badPow; },
       "Proof of work is bad calculated " + HexOf(badPow.proof_of_work) +
           " <> Good: " + HexOf(TTavrokProtocol::ComputeProofOfWork(badPow))},
      {"above target", [&](TOperationBlock& h) { h = aboveTarget; },
       "Proof of work is higher than target " + HexOf(aboveTarget.proof_of_work) + " > " +
           HexOf(target)},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so changes do not add up.
    TOperationBlock h = valid;
    c.change(h);
    EXPECT_EQ(Check(h), c.expected) << c.name;
  }
}

// The accepted neighbours of the refused values above: a timestamp equal to the last one, 255
// payload bytes, the bytes 32 and 254, and an empty payload.
TEST_F(TDNSafeBoxValidation, LimitsJustInside) {
  const std::vector<std::function<void(TOperationBlock&)>> changes = {
      [](TOperationBlock& h) { h.timestamp -= TargetBlockSeconds; },  // equal to the last
      [](TOperationBlock& h) { h.block_payload.assign(255, '~'); },
      [](TOperationBlock& h) { h.block_payload = std::string(" \xfe"); },
      [](TOperationBlock& h) { h.block_payload.clear(); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    TOperationBlock h = Valid();
    changes[i](h);
    // The change makes the earlier proof of work stale, so the header is mined again; otherwise it
    // would fail at the later check instead of being valid.
    Mine(h, safeBox_.NextBlockTarget(false));
    EXPECT_EQ(Check(h), "valid") << "case " << i;
  }
}

TEST_F(TDNSafeBoxValidation, SafeBoxHashIsCheckedOnlyWhenAsked) {
  TOperationBlock h = Valid();
  h.initial_safe_box_hash = TCrypto::Sha256(TRawBytes("other"));
  // Mined again so that the foreign safebox hash is the only thing wrong with the header, and the
  // flag alone decides the result.
  Mine(h, safeBox_.NextBlockTarget(false));
  EXPECT_EQ(Check(h, false), "valid");
  EXPECT_NE(Check(h, true), "valid");
}

// The state itself stays at protocol 1 throughout; a header of version 2 is accepted from block
// 100 on without UpgradeToProtocol2 having been called.
TEST(TDNSafeBoxValidationProtocol, Version2FromBlock100) {
  TDNSafeBox safeBox;
  AddBlocks(safeBox, 99, KeyA());
  std::string errors;
  TOperationBlock early = NextHeader(safeBox, KeyB(), 2);
  EXPECT_FALSE(safeBox.IsValidNewBlock(early, true, errors));
  EXPECT_EQ(errors, "Upgrade to protocol version 2 available at block: 100");

  safeBox.AddBlock(NextHeader(safeBox, KeyA()));
  TOperationBlock h = NextHeader(safeBox, KeyB(), 2);
  // The version check comes before the timestamp check, so a timestamp error proves that version 2
  // got through, without any mining.
  h.timestamp = 1;  // block 100 goes on to the timestamp test
  EXPECT_FALSE(safeBox.IsValidNewBlock(h, true, errors));
  // rfind with position 0 looks only at the start of the text, so this tests the prefix and leaves
  // out the numbers that follow.
  EXPECT_EQ(errors.rfind("Invalid timestamp", 0), 0u) << errors;
  h = NextHeader(safeBox, KeyB(), 2);
  Mine(h, safeBox.NextBlockTarget(true));
  EXPECT_TRUE(safeBox.IsValidNewBlock(h, true, errors)) << errors;
}

TEST(TDNSafeBoxValidationGenesis, BlockZeroMustCarryTheProfilesProofOfWork) {
  TDNSafeBox safeBox;
  TOperationBlock h = NextHeader(safeBox, KeyA());
  // Whatever proof of work is found here becomes the one that the profile below demands for block
  // 0.
  Mine(h, safeBox.NextBlockTarget(false));
  const std::string mined = HexOf(h.proof_of_work);
  const TNetworkProfile& test = TNetworkProfile::Test();
  // Keeps the genesis text and minimum target of the test profile, so the header's safebox hash
  // and target still fit. The string mined is declared before the profile and the scope, so the
  // text behind c_str() outlives both.
  const TNetworkProfile profile{"safebox-test", test.GenesisText, test.MinimumCompactTarget,
                                mined.c_str()};
  TScopedNetworkProfile scope(profile);
  std::string errors;
  EXPECT_TRUE(safeBox.IsValidNewBlock(h, true, errors)) << errors;

  TOperationBlock other = h;
  // Recomputing the proof of work makes it right for the header but different from the profile's,
  // so the refusal comes from the profile comparison.
  other.nonce += 1;
  other.proof_of_work = TTavrokProtocol::ComputeProofOfWork(other);
  EXPECT_FALSE(safeBox.IsValidNewBlock(other, true, errors));
  EXPECT_EQ(errors, "Zero block not valid, Proof of Work invalid: " + HexOf(other.proof_of_work) +
                        "<>" + mined);
  // Block 0 skips the protocol and timestamp tests but not the later ones.
  TOperationBlock oldTime = h;
  // The stored proof of work is still the profile's, so that comparison passes. Version 7 and time
  // 0 go unreported, and the changed header then fails when its proof of work is recomputed.
  oldTime.protocol_version = 7;
  oldTime.timestamp = 0;
  EXPECT_FALSE(safeBox.IsValidNewBlock(oldTime, true, errors));
  EXPECT_EQ(errors.rfind("Proof of work is bad calculated", 0), 0u) << errors;
}

// ---- Names ----

TEST(TDNSafeBoxNames, ValidAccountName) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // An empty expected text means a valid name. The cases take both ends of the length range, 3 and
  // 64, and show that a digit may not come first while a special character may. Positions count
  // from 1.
  const Case cases[] = {
      {"abc", ""},
      {std::string(64, 'z'), ""},
      {"a09", ""},
      {"@\"!#$%^&*()-+{}[]\\_:|<>,.?/~", ""},
      {"\"ab", ""},
      {"ab", "Invalid length:2 (valid from 3 to 64)"},
      {std::string(65, 'z'), "Invalid length:65 (valid from 3 to 64)"},
      {"1abc", "Invalid char 1 at first pos"},
      {"Abc", "Invalid char A at first pos"},
      {"abC", "Invalid char C at pos 3"},
      {"ab c", "Invalid char   at pos 3"},
      {"ab=", "Invalid char = at pos 3"},
      {"ab'", "Invalid char ' at pos 3"},
  };
  for (const Case& c : cases) {
    // A valid name must clear this text, not merely return true.
    std::string errors = "stale";
    EXPECT_EQ(TDNSafeBox::ValidAccountName(c.name, errors), c.expected.empty()) << c.name;
    EXPECT_EQ(errors, c.expected) << c.name;
  }
}

// The asked name is lowered before the search, so mixed case finds the stored lower-case name.
// Writing an empty name takes the entry out of the index again.
TEST(TDNSafeBoxNames, LookupFoldsToLowerCase) {
  TDNSafeBox safeBox;
  AddBlocks(safeBox, 1, KeyA());
  safeBox.UpdateAccount(3, safeBox.Account(3).accountInfo, "tavrok", 0, 0, 0);
  EXPECT_EQ(safeBox.AccountNumberOfName("tavrok"), 3);
  EXPECT_EQ(safeBox.AccountNumberOfName("TaVrOk"), 3);
  EXPECT_EQ(safeBox.AccountNumberOfName("other"), -1);
  safeBox.UpdateAccount(3, safeBox.Account(3).accountInfo, "", 0, 0, 0);
  EXPECT_EQ(safeBox.AccountNumberOfName("tavrok"), -1);
}

// ---- Whole state ----

void ExpectSameState(const TDNSafeBox& a, const TDNSafeBox& b) {
  // The counts are asserted first so that the loop never asks b for a block it lacks. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(a.BlocksCount(), b.BlocksCount());
  for (uint32_t i = 0; i < a.BlocksCount(); ++i) ASSERT_EQ(a.Block(i), b.Block(i)) << i;
  EXPECT_EQ(HexOf(a.SafeBoxHash()), HexOf(b.SafeBoxHash()));
  EXPECT_EQ(a.TotalBalance(), b.TotalBalance());
  EXPECT_EQ(a.TotalFee(), b.TotalFee());
  EXPECT_EQ(a.WorkSum(), b.WorkSum());
  EXPECT_EQ(a.CurrentProtocol(), b.CurrentProtocol());
}

TEST(TDNSafeBoxWhole, CopyFromOntoItselfChangesNothing) {
  TDNSafeBox safeBox;
  MakeVariedState(safeBox, 5);
  TDNSafeBox reference;
  reference.CopyFrom(safeBox);
  // A copy that cleared the target before reading the source would end up empty here; the
  // reference was taken beforehand to notice that.
  safeBox.CopyFrom(safeBox);
  ExpectSameState(safeBox, reference);
  EXPECT_EQ(safeBox.AccountNumberOfName("first"), 1);
}

TEST(TDNSafeBoxWhole, CopyFromRebuildsNamesAndKeyLists) {
  TDNSafeBox source;
  // 102 blocks are enough for the upgrade, so the copy must also take over protocol 2. The last
  // account that MakeVariedState writes is 5 * 101 + 2 = 507.
  MakeVariedState(source, 102);
  ASSERT_TRUE(source.UpgradeToProtocol2());
  TDNSafeBox copy;
  // The target starts with other blocks, another key and a name of its own, so anything left over
  // after the copy would be seen.
  AddBlocks(copy, 4, KeyB());
  copy.UpdateAccount(2, copy.Account(2).accountInfo, "gone", 0, 0, 0);
  TOrderedAccountKeysList all(&copy, true);
  // The first list follows every key in the state; this one follows only the keys added to it.
  // Both are attached before the copy and must be refilled by it.
  TOrderedAccountKeysList wallet(&copy, false);
  wallet.AddAccountKey(KeyB());

  copy.CopyFrom(source);
  ExpectSameState(copy, source);
  EXPECT_EQ(copy.AccountNumberOfName("first"), 1);
  EXPECT_EQ(copy.AccountNumberOfName("last"), 507);
  EXPECT_EQ(copy.AccountNumberOfName("gone"), -1);
  ASSERT_EQ(all.Count(), 2);
  TCardinalsArray ofA;
  for (uint32_t n = 0; n < copy.AccountsCount(); ++n) {
    // Accounts 7 and 507 were given key B. Account 1 stays in the list because a for-sale account
    // counts under its present key.
    if (n != 7 && n != 507) ofA.push_back(n);
  }
  EXPECT_EQ(all.AccountKeyList(all.IndexOfAccountKey(KeyA())).ToArray(), ofA);
  EXPECT_EQ(all.AccountKeyList(all.IndexOfAccountKey(KeyB())).ToArray(), (TCardinalsArray{7, 507}));
  EXPECT_EQ(wallet.Count(), 1);
  EXPECT_EQ(wallet.AccountKeyList(0).ToArray(), (TCardinalsArray{7, 507}));
}

TEST(TDNSafeBoxWhole, ClearKeepsListedKeysAndDestroyDetachesLists) {
  auto safeBox = std::make_unique<TDNSafeBox>();
  AddBlocks(*safeBox, 2, KeyA());
  TOrderedAccountKeysList wallet(safeBox.get(), false);
  wallet.AddAccountKey(KeyA());
  EXPECT_EQ(wallet.AccountKeyList(0).Count(), 10);
  // Clearing empties the account numbers behind a listed key but keeps the key itself, so the list
  // can fill again later.
  safeBox->Clear();
  EXPECT_EQ(HexOf(safeBox->SafeBoxHash()), GenesisHashHex());
  EXPECT_EQ(safeBox->BlocksCount(), 0u);
  ASSERT_EQ(wallet.Count(), 1);
  EXPECT_EQ(wallet.AccountKeyList(0).Count(), 0);
  // The list outlives the state here. Its pointer must become null, or its own later destruction
  // would work with a state that is gone.
  safeBox.reset();
  EXPECT_EQ(wallet.AccountList(), nullptr);
}

TEST(TDNSafeBoxWhole, CheckMemoryKeepsTheState) {
  TCollectingLog log;
  TDNSafeBox safeBox;
  MakeVariedState(safeBox, 6);
  TOrderedAccountKeysList wallet(&safeBox, false);
  wallet.AddAccountKey(KeyB());
  TDNSafeBox reference;
  // Taken before the call, since the check works on the live state and there would be nothing to
  // compare with afterwards.
  reference.CopyFrom(safeBox);
  safeBox.CheckMemory();
  ExpectSameState(safeBox, reference);
  // With 6 blocks the last account written is 5 * 5 + 2 = 27.
  EXPECT_EQ(wallet.AccountKeyList(0).ToArray(), (TCardinalsArray{7, 27}));
  bool logged = false;
  for (const auto& entry : log.Entries(TLogType::ltdebug)) {
    // The measured time stands between the two fixed parts and differs from run to run, so only
    // the beginning and the end are compared.
    if (entry.sender == "TDNSafeBox" && entry.text.rfind("Checked memory ", 0) == 0 &&
        entry.text.ends_with(" miliseonds")) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST(TDNSafeBoxWhole, ListedKeysFilledInOnePass) {
  TDNSafeBox safeBox;
  MakeVariedState(safeBox, 30);
  // Accounts 1 (for sale, key A), 7 and 147 (key B) and the rest with key A.
  TOrderedAccountKeysList scanned(&safeBox, false);
  scanned.AddAccountKey(KeyA());
  scanned.AddAccountKey(KeyB());
  // No account has this key; both ways must give it an empty list.
  scanned.AddAccountKey(PublicKeyOf("0C"));
  TOrderedAccountKeysList filled(nullptr, false);
  filled.AddAccountKey(KeyA());
  filled.AddAccountKey(KeyB());
  filled.AddAccountKey(PublicKeyOf("0C"));
  safeBox.AddAccountsOfListedKeys(filled);
  ASSERT_EQ(filled.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    // The same keys were added in both lists, so equal indexes stand for the same key.
    EXPECT_EQ(filled.AccountKeyList(i).ToArray(), scanned.AccountKeyList(i).ToArray()) << i;
  }
  // Fixed numbers, so that two lists that are wrong in the same way do not pass. The last account
  // written is 5 * 29 + 2 = 147.
  EXPECT_EQ(filled.AccountKeyList(filled.IndexOfAccountKey(KeyB())).ToArray(),
            (TCardinalsArray{7, 147}));
}

// ---- Readers on other threads ----

TEST(TDNSafeBoxConcurrency, ReadersDuringAppends) {
  TDNSafeBox safeBox;
  // One block must exist before the readers start, because they take a remainder by the number of
  // accounts.
  AddBlocks(safeBox, 1, KeyA());
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::atomic<int64_t> reads{0};
  auto reader = [&](uint32_t seed) {
    uint32_t state = seed;
    while (!done.load()) {
      // A cheap pseudo-random step that wraps at 32 bits; the different seeds send the threads to
      // different accounts.
      state = state * 1664525 + 1013904223;
      // Blocks are only added while the readers run, so a number below this count stays valid for
      // the calls that follow.
      const uint32_t count = safeBox.AccountsCount();
      const uint32_t number = state % count;
      const TAccount a = safeBox.Account(number);
      const TBlockAccount b = safeBox.Block(number / 5);
      const uint64_t expected = number % 5 == 0 ? TTavrokProtocol::BlockReward(number / 5) : 0;
      // Nothing writes to an account after its block is added, so the two copies must match even
      // though they come from separate calls.
      if (a.account != number || !(a.accountInfo.accountKey == KeyA()) || a.balance != expected ||
          b.blockchainInfo.block != number / 5 || b.accounts[number % 5] != a ||
          safeBox.SafeBoxHash().size() != 32 || safeBox.AccountNumberOfName("nobody") != -1) {
        mismatches.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  };
  std::vector<std::thread> readers;
  for (uint32_t i = 0; i < 4; ++i) readers.emplace_back(reader, i + 1);
  AddBlocks(safeBox, 3000, KeyA());
  // Set only after the last append. The threads are then joined before the state and counters they
  // refer to go out of scope.
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Without at least one completed read, a mismatch count of 0 would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(HexOf(safeBox.SafeBoxHash()), ExpectedSafeBoxHash(safeBox, false));
}

}  // namespace

/*
 * Tests TDNOperationsComp from its registry of operation classes up to blocks that execute
 * operations on a chain. Detached blocks are compared byte by byte with THandBlock, which builds
 * the header and the proof of work independently of the class. Blocks attached to a TTestBank run
 * their operations in a transaction over a prepared safe box, where adding, validating,
 * sanitizing, copying and clearing are checked. Block streams name operations by type number, so
 * the types must be registered before a stream with operations is read. A block has to be mined
 * after its last change and before ValidateBlock, since the header checks come first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain/BlockTestSupport.h"
#include "chain/ChainTestSupport.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"

namespace {

using namespace chaintest;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);
// Block streams carry operations: their classes are registered as at the program's start.
const bool kTypesRegistered = (RegisterOperationTypes(), true);

// Flattens the registry to "type name" strings in index order, so that one comparison checks the
// order, the numbers and the names together.
std::vector<std::string> Registered() {
  std::vector<std::string> names;
  for (int i = 0; i < TDNOperationsComp::RegisteredOperationClassCount(); ++i) {
    const TOperationClass* c = TDNOperationsComp::RegisteredOperationClass(i);
    names.push_back(std::to_string(c->opType) + " " + c->className);
  }
  return names;
}

TEST(TDNOperationsCompTest, RegistryInTypeOrderFilledOnce) {
  // The types are already registered by the initializer above. These three calls and the two
  // direct registrations below must therefore add nothing, or the list would hold duplicates.
  for (int i = 0; i < 3; ++i) RegisterOperationTypes();
  TDNOperationsComp::RegisterOperationClass(TOpTransaction::Class());
  TDNOperationsComp::RegisterOperationClass(TOpBuyAccount::Class());
  EXPECT_EQ(Registered(),
            (std::vector<std::string>{"1 TOpTransaction", "2 TOpChangeKey", "3 TOpRecoverFounds",
                                      "4 TOpListAccountForSale", "5 TOpDelistAccountForSale",
                                      "6 TOpBuyAccount", "7 TOpChangeKeySigned",
                                      "8 TOpChangeAccountInfo"}));

  EXPECT_EQ(TDNOperationsComp::IndexOfOperationClass(TOpTransaction::Class()), 0);
  EXPECT_EQ(TDNOperationsComp::IndexOfOperationClass(TOpBuyAccount::Class()), 5);
  // It has the number and name of a registered class but is another object. The -1 shows that a
  // matching number and name are not enough to be found.
  const TOperationClass stranger{1, "TOpTransaction", nullptr};
  EXPECT_EQ(TDNOperationsComp::IndexOfOperationClass(stranger), -1);

  struct TCase {
    uint32_t type;
    const TOperationClass* expected;
  };
  // 0x101 and 0x106 have the low bytes 1 and 6: a lookup that cut the type down to one byte would
  // find a class for them. Types 0 and 9 lie just outside the registered range.
  for (const TCase& c : {TCase{1, &TOpTransaction::Class()}, TCase{6, &TOpBuyAccount::Class()},
                         TCase{0, nullptr}, TCase{9, nullptr}, TCase{0x101, nullptr},
                         TCase{0x106, nullptr}, TCase{0xFFFFFFFF, nullptr}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TDNOperationsComp::OperationClassOfType(c.type), c.expected);
    EXPECT_EQ(TDNOperationsComp::IndexOfOpType(c.type),
              c.expected == nullptr ? -1 : TDNOperationsComp::IndexOfOperationClass(*c.expected));
  }
  // Valid indexes are 0 to 7, so 8 is the first one past the end. Both sides of the range answer
  // null.
  EXPECT_EQ(TDNOperationsComp::RegisteredOperationClass(8), nullptr);
  EXPECT_EQ(TDNOperationsComp::RegisteredOperationClass(-1), nullptr);

  // The class makes blank objects of its own type.
  auto blank = TDNOperationsComp::OperationClassOfType(6)->createBlank();
  EXPECT_EQ(blank->OpType(), 6);
  EXPECT_EQ(std::string(blank->ClassName()), "TOpBuyAccount");
  EXPECT_NE(dynamic_cast<TOpBuyAccount*>(blank.get()), nullptr);
}

}  // namespace

namespace {

// Fixed instead of taken from the clock, so that hand-built bytes and digests can be compared
// exactly.
constexpr uint32_t kTimestamp = 1796083200;
const std::string kPayload = "Tavrok";

// The curve number, then both coordinates through Str. The digest takes these bytes as they are,
// while the header wraps the whole result in one more Str.
std::string RawKey(const TECDSA_Public& key) {
  return U16(key.EC_OpenSSL_NID) + Str(key.x) + Str(key.y);
}

// What a detached block holds after the miner's key, the payload, the timestamp and the nonce
// were set, built field by field.
struct THandBlock {
  TECDSA_Public key = KeyA().GetPublicKey();
  // Shown in decimal by BlockHeaderToText: 0x19 is 25, and 25 * 16777216 = 419430400.
  uint32_t compactTarget = 0x19000000;
  uint32_t nonce = 7;
  uint64_t fee = 0;
  std::string payload = kPayload;
  std::string operationsHash = TCrypto::Sha256(std::string());
  // Block 0 has no chain before it, so the hash of this fixed text takes the place of a safe box
  // hash.
  std::string safeBoxHash = TCrypto::Sha256(std::string("Tavrok: every block opens 5 accounts"));

  // The digest is three parts followed by the timestamp and the nonce. Part 1 runs from the block
  // number to the compact target, part 2 is the bare payload, and part 3 is the two hashes and the
  // fee. The fee enters here as 32 bits, although the header stores it as 64.
  std::string ProofOfWork() const {
    const std::string digest = U32(0) + RawKey(key) + U64(1000000) + U16(1) + U16(2) +
                               U32(compactTarget) + payload + safeBoxHash + operationsHash +
                               U32(static_cast<uint32_t>(fee)) + U32(kTimestamp) + U32(nonce);
    return TCrypto::DoubleSha256(digest);
  }
  // Format 2 is the full network form, 3 a header alone and 4 the full storage form. The
  // operations count and list are not included, so callers append them for formats 2 and 4. The
  // two protocol fields sit right after the format byte, which the test of the older forms relies
  // on.
  std::string Header(uint8_t format) const {
    return std::string(1, static_cast<char>(format)) + U16(1) + U16(2) + U32(0) + Str(RawKey(key)) +
           U64(1000000) + U64(fee) + U32(kTimestamp) + U32(compactTarget) + U32(nonce) +
           Str(payload) + Str(safeBoxHash) + Str(operationsHash) + Str(ProofOfWork());
  }
};

// The nonce goes last: SetNOnce recomputes the proof of work even for an unchanged value, whereas
// SetAccountKey leaves the old one in place.
void PrepareDetached(TDNOperationsComp& block, uint32_t nonce = 7) {
  block.SetAccountKey(KeyA().GetPublicKey());
  block.SetBlockPayload(kPayload);
  block.SetTimestamp(kTimestamp);
  block.SetNOnce(nonce);
}

std::string Network(const TDNOperationsComp& block, bool headerOnly = false) {
  TMemoryStream stream;
  EXPECT_TRUE(block.SaveNetworkForm(headerOnly, stream));
  return stream.Bytes();
}
std::string Storage(const TDNOperationsComp& block) {
  TMemoryStream stream;
  EXPECT_TRUE(block.SaveStorageForm(stream));
  return stream.Bytes();
}

TEST(TDNOperationsCompBlockTest, DetachedBlockStreamsAndProofOfWork) {
  // The hand block's compact target is the one expected under this profile, so the profile is
  // switched before the block is constructed.
  TScopedNetworkProfile production(TNetworkProfile::Production());
  TDNOperationsComp block;
  // A reference and not a copy, so the checks below see what later calls change in the header.
  const TOperationBlock& h = block.OperationBlock();
  EXPECT_EQ(h.block, 0u);
  EXPECT_EQ(h.protocol_version, 1);
  EXPECT_EQ(h.protocol_available, 2);
  EXPECT_EQ(h.compact_target, 0x19000000u);
  EXPECT_EQ(HexOf(h.initial_safe_box_hash), HexOf(THandBlock().safeBoxHash));
  EXPECT_EQ(block.Bank(), nullptr);
  EXPECT_EQ(block.SafeBoxTransaction(), nullptr);

  PrepareDetached(block);
  const THandBlock hand;
  EXPECT_EQ(HexOf(h.proof_of_work), HexOf(hand.ProofOfWork()));
  // The trailing zero is the count of an empty operations list. The header-only form on the next
  // line ends without it.
  EXPECT_EQ(HexOf(Network(block)), HexOf(hand.Header(2) + U32(0)));
  EXPECT_EQ(HexOf(Network(block, true)), HexOf(hand.Header(3)));
  EXPECT_EQ(HexOf(Storage(block)), HexOf(hand.Header(4) + U32(0)));
  TMemoryStream alone;
  EXPECT_TRUE(TDNOperationsComp::SaveBlockHeaderToStream(h, alone));
  EXPECT_EQ(HexOf(alone.Bytes()), HexOf(hand.Header(3)));
  EXPECT_EQ(TDNOperationsComp::BlockHeaderToText(h),
            "Block:0 Timestamp:1796083200 Reward:1000000 Fee:0 Target:419430400 PoW:" +
                HexOf(hand.ProofOfWork()));

  // With operations: the fee and the chained hash enter part 3, the list follows the header.
  TOpTransaction first(5, 1, 6, KeyA(), 1000, 3, "x");
  TOpTransaction second(10, 1, 11, KeyA(), 2000, 4, "");
  std::string errors;
  // With false the operation is added without being executed. A detached block needs that, as it
  // has no chain to execute on and refuses true with "No Bank".
  ASSERT_TRUE(block.AddOperation(false, first, errors)) << errors;
  ASSERT_TRUE(block.AddOperation(false, second, errors)) << errors;
  // The value is the same as before, but the call makes the proof of work cover the new fee and
  // operations hash.
  block.SetNOnce(7);
  TOperationsHashTree tree;
  tree.AddOperation(first);
  tree.AddOperation(second);
  THandBlock withOps;
  // The fees of the two operations, 3 + 4.
  withOps.fee = 7;
  withOps.operationsHash = tree.HashTree();
  EXPECT_EQ(h.fee, 7u);
  EXPECT_EQ(HexOf(h.proof_of_work), HexOf(withOps.ProofOfWork()));
  // After the header come the count of 2 and then, for each operation, its type number 1 followed
  // by its body.
  EXPECT_EQ(HexOf(Network(block)), HexOf(withOps.Header(2) + U32(2) + U32(1) + first.NetworkBody() +
                                         U32(1) + second.NetworkBody()));
  // The storage form writes each operation with its own SaveStorageForm instead of the network
  // body, but the count and the type numbers are laid out the same way.
  TMemoryStream firstStorage, secondStorage;
  first.SaveStorageForm(firstStorage);
  second.SaveStorageForm(secondStorage);
  EXPECT_EQ(HexOf(Storage(block)), HexOf(withOps.Header(4) + U32(2) + U32(1) +
                                         firstStorage.Bytes() + U32(1) + secondStorage.Bytes()));

  // Every written form reads back to the same header.
  struct TCase {
    std::string bytes;
    bool storage;
    bool headerOnly;
    int count;
  };
  // The header-only bytes are read through both loaders, since the format byte decides whether a
  // list follows. That read counts 0 operations, yet its header still equals that of the block
  // with two, because a header alone keeps the operations hash it states.
  for (const TCase& c :
       {TCase{Network(block), false, false, 2}, TCase{Storage(block), true, false, 2},
        TCase{Network(block, true), false, true, 0}, TCase{Network(block, true), true, true, 0}}) {
    SCOPED_TRACE(HexOf(c.bytes.substr(0, 1)));
    TDNOperationsComp read;
    TMemoryStream stream(c.bytes);
    ASSERT_TRUE(c.storage ? read.LoadStorageForm(stream, errors)
                          : read.LoadNetworkForm(stream, errors))
        << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(stream.Remaining(), 0);
    EXPECT_TRUE(TDNOperationsComp::SameBlockHeader(read.OperationBlock(), h));
    EXPECT_EQ(read.IsOnlyOperationBlock(), c.headerOnly);
    EXPECT_EQ(read.Count(), c.count);
    EXPECT_EQ(HexOf(read.DigestPart3()), HexOf(block.DigestPart3()));
  }
}

TEST(TDNOperationsCompBlockTest, OlderFormsAndTheStatedOperationsHash) {
  const THandBlock hand;
  std::string bytes = hand.Header(2) + U32(0);
  // Format 0: the same without the two protocol fields; 1 likewise without the list.
  const std::string older = std::string(1, '\0') + bytes.substr(5);
  // Five bytes go from the front, the format and the two 2-byte protocol fields. Four go from the
  // end, the zero operations count. That leaves size - 9.
  const std::string olderHeader = std::string(1, '\1') + bytes.substr(5, bytes.size() - 9);
  for (const std::string& form : {older, olderHeader}) {
    TDNOperationsComp block;
    TMemoryStream stream(form);
    std::string errors;
    ASSERT_TRUE(block.LoadNetworkForm(stream, errors)) << errors;
    // Without the protocol fields in the stream, the version reads as 1 and the available one as
    // 0.
    EXPECT_EQ(block.OperationBlock().protocol_version, 1);
    EXPECT_EQ(block.OperationBlock().protocol_available, 0);
    EXPECT_EQ(block.OperationBlock().nonce, 7u);
    EXPECT_EQ(stream.Remaining(), 0);
  }
  // A full block states a wrong operations hash: the recomputed one replaces it. A header alone
  // keeps what it states.
  THandBlock wrong;
  // Of the same length as a SHA-256 hash, so the stream keeps its shape and just the value is
  // wrong.
  wrong.operationsHash = std::string(32, 'W');
  for (uint8_t format : {2, 3}) {
    TDNOperationsComp block;
    TMemoryStream stream(wrong.Header(format) + (format == 2 ? U32(0) : ""));
    std::string errors;
    ASSERT_TRUE(block.LoadNetworkForm(stream, errors)) << errors;
    EXPECT_EQ(HexOf(block.OperationBlock().operations_hash),
              HexOf(format == 2 ? hand.operationsHash : wrong.operationsHash));
    // In both formats the proof of work stays as it was read, even where the operations hash was
    // replaced. It therefore matches the hand block with the wrong hash.
    EXPECT_EQ(HexOf(block.OperationBlock().proof_of_work), HexOf(wrong.ProofOfWork()));
  }
}

TEST(TDNOperationsCompBlockTest, BadBlockStreamsAreRefusedWithTheirTexts) {
  const std::string structure = "Invalid protocol structure. Check application version!";
  const THandBlock hand;
  const std::string full = hand.Header(2) + U32(0);
  TOpTransaction transfer(5, 1, 6, KeyA(), 1000, 3, "x");
  THandBlock feeOfOne;
  feeOfOne.fee = 1;
  struct TCase {
    const char* name;
    std::string bytes;
    std::string errors;
  };
  // Truncated data and an unknown operation type share one text, while a bad format byte is
  // reported by its number, read as unsigned: 0xFF gives 255. Cutting 10 bytes removes the 4-byte
  // count and the last 6 bytes of the proof of work. For the fee cases, each transfer pays 3, so
  // one sums to 3 and two sum to 6 against the stated 1, and the text lists the operations that
  // were read.
  const TCase cases[] = {
      {"four bytes", full.substr(0, 4), structure},
      {"format 5", "\x05" + full.substr(1),
       "Invalid value in protocol header! Found:5 - Check if "
       "your application version is Ok"},
      {"format 255", "\xFF" + full.substr(1),
       "Invalid value in protocol header! Found:255 - Check "
       "if your application version is Ok"},
      {"cut in the key", full.substr(0, 20), structure},
      {"cut in the proof of work", full.substr(0, full.size() - 10), structure},
      {"no operations count", full.substr(0, full.size() - 4), structure},
      {"unknown operation type", hand.Header(2) + U32(1) + U32(9), structure},
      {"cut operation", hand.Header(2) + U32(1) + U32(1) + transfer.NetworkBody().substr(0, 30),
       structure},
      {"fee of 1 stated, 3 summed", feeOfOne.Header(2) + U32(1) + U32(1) + transfer.NetworkBody(),
       "Corrupted operations fee old:1 new:3 Op1:" + transfer.ToString()},
      {"fee of 1 stated, 6 summed",
       feeOfOne.Header(2) + U32(2) + U32(1) + transfer.NetworkBody() + U32(1) +
           transfer.NetworkBody(),
       "Corrupted operations fee old:1 new:6 Op1:" + transfer.ToString() +
           " Op2:" + transfer.ToString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDNOperationsComp block;
    TMemoryStream stream(c.bytes);
    std::string errors;
    EXPECT_FALSE(block.LoadNetworkForm(stream, errors));
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(TDNOperationsCompBlockTest, SettersFollowTheirRules) {
  TScopedNetworkProfile production(TNetworkProfile::Production());
  struct TPayloadCase {
    const char* name;
    std::string payload;
    bool taken;
  };
  // A payload may have up to 255 bytes, each from 32 to 254, and may be empty. One bad byte
  // refuses the payload as a whole: "ab" is not kept from "ab\x1F". For the unchanged payload the
  // expected header is the same whether it counts as taken or not.
  const TPayloadCase cases[] = {
      {"255 letters", std::string(255, 'A'), true},
      {"256 letters", std::string(256, 'A'), false},
      {"byte 31", "ab\x1F", false},
      {"byte 255", "ab\xFF", false},
      {"bytes 32 and 254", " \xFE", true},
      {"empty", "", true},
      {"the same", kPayload, false},
  };
  for (const TPayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDNOperationsComp block;
    PrepareDetached(block);
    block.SetBlockPayload(c.payload);
    THandBlock hand;
    // For a refused payload the hand block keeps kPayload, so the checks prove that the old one is
    // still in force.
    if (c.taken) hand.payload = c.payload;
    EXPECT_EQ(HexOf(block.GetBlockPayload()), HexOf(hand.payload));
    EXPECT_EQ(HexOf(block.DigestPart2()), HexOf(hand.payload));
    // No SetNOnce follows the payload here, so a taken payload must have recomputed the proof of
    // work by itself.
    EXPECT_EQ(HexOf(block.OperationBlock().proof_of_work), HexOf(hand.ProofOfWork()));
  }

  // A new key rebuilds the parts but not the proof of work; the same timestamp leaves it too;
  // the same nonce recomputes it.
  TDNOperationsComp block;
  PrepareDetached(block);
  // A copy is needed, since the header's own field changes with the setters below.
  const std::string before = block.OperationBlock().proof_of_work;
  block.SetAccountKey(KeyB().GetPublicKey());
  EXPECT_EQ(HexOf(block.OperationBlock().account_key.x), HexOf(KeyB().GetPublicKey().x));
  EXPECT_EQ(HexOf(block.OperationBlock().proof_of_work), HexOf(before));
  block.SetTimestamp(kTimestamp);
  EXPECT_EQ(HexOf(block.OperationBlock().proof_of_work), HexOf(before));
  // The key change left the proof of work stale. Setting the same nonce brings it up to date with
  // key B.
  block.SetNOnce(7);
  THandBlock keyB;
  keyB.key = KeyB().GetPublicKey();
  EXPECT_EQ(HexOf(block.OperationBlock().proof_of_work), HexOf(keyB.ProofOfWork()));
  block.SetNOnce(8);
  keyB.nonce = 8;
  EXPECT_EQ(HexOf(block.OperationBlock().proof_of_work), HexOf(keyB.ProofOfWork()));
  EXPECT_EQ(block.GetNOnce(), 8u);
  // A different timestamp does recompute the proof of work. THandBlock has its timestamp fixed, so
  // the new value is checked against the block's own three parts, the timestamp and the nonce.
  block.SetTimestamp(kTimestamp + 1);
  EXPECT_NE(HexOf(block.OperationBlock().proof_of_work), HexOf(keyB.ProofOfWork()));
  EXPECT_EQ(TCrypto::DoubleSha256(block.DigestPart1() + block.DigestPart2() + block.DigestPart3() +
                                  U32(kTimestamp + 1) + U32(8)),
            block.OperationBlock().proof_of_work);
}

// ---- Blocks on a chain ----

// Key A holds accounts 0..14 and 20..; each block's first account holds 1000000.
std::unique_ptr<TOpTransaction> Transfer(uint32_t sender, uint32_t target, uint64_t amount,
                                         uint64_t fee, const TECPrivateKey& key = KeyA(),
                                         uint32_t nOperation = 1) {
  // An operation applies when nOperation is one above the sender's n_operation. The default of 1
  // fits an account that has sent nothing yet, and a second transfer from it would need 2.
  return std::make_unique<TOpTransaction>(sender, nOperation, target, key, amount, fee, "");
}

// The text of Apply for op on a clean transaction over the state.
std::string ApplyText(TDNSafeBox& safeBox, TDNOperation& op) {
  // The attempt runs in a transaction of its own, so the text does not depend on other operations.
  // It is meant for operations that fail: one that applies breaks the expectation below.
  TDNSafeBoxTransaction transaction(safeBox);
  std::string errors;
  EXPECT_FALSE(op.Apply(transaction, errors));
  return errors;
}

TEST(TDNOperationsCompBlockTest, AttachedBlockAddsOperationsInOrder) {
  // The tests that use this prepared state run their operations in transactions and add no block
  // to it. That is why they can use the same senders with n_operation 1.
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  TDNOperationsComp block(&bank);
  const TOperationBlock& h = block.OperationBlock();
  EXPECT_EQ(h.block, kPreparedBlocks);
  EXPECT_EQ(h.protocol_version, 2);  // 112 blocks at protocol 1 may move to protocol 2
  // The argument follows the protocol of the new block: true here for version 2, and false in the
  // test where the block stays at version 1.
  EXPECT_EQ(h.compact_target, safeBox.NextBlockCompactTarget(true));
  EXPECT_EQ(HexOf(h.initial_safe_box_hash), HexOf(safeBox.SafeBoxHash()));
  // Not an exact value, as the timestamp may come from the clock. It just may not be earlier than
  // that of the chain's last block.
  EXPECT_GE(h.timestamp, safeBox.Block(kPreparedBlocks - 1).blockchainInfo.timestamp);
  ASSERT_NE(block.SafeBoxTransaction(), nullptr);

  auto good = Transfer(5, 6, 1000, 3);
  // Account 25 holds 1000000, half of what this transfer sends. The wrongKey transfer fails for
  // another reason: account 35 belongs to key A but key B signs.
  auto overdrawn = Transfer(25, 26, 2000000, 1);
  auto alsoGood = Transfer(30, 31, 1000, 4);
  auto wrongKey = Transfer(35, 36, 1000, 1, KeyB());
  const std::string overdrawnText = ApplyText(safeBox, *overdrawn);
  const std::string wrongKeyText = ApplyText(safeBox, *wrongKey);
  TOperationsHashTree offered;
  for (const auto* op : {good.get(), overdrawn.get(), alsoGood.get(), wrongKey.get()}) {
    offered.AddOperation(*op);
  }
  std::string errors;
  // The result counts the operations that were added. A refused one does not stop the rest, and
  // its text carries its place in the offered list, so the failures are Op2/4 and Op4/4 although
  // just two operations end up in the block.
  EXPECT_EQ(block.AddOperations(offered, errors), 2);
  EXPECT_EQ(errors, "Op2/4:" + overdrawnText + " Op4/4:" + wrongKeyText);
  EXPECT_EQ(block.Count(), 2);
  // The fees of the two accepted transfers, 3 + 4. The header and the transaction keep this sum
  // separately, so both are checked.
  EXPECT_EQ(h.fee, 7u);
  EXPECT_EQ(block.SafeBoxTransaction()->TotalFee(), 7);
  TOperationsHashTree expected;
  expected.AddOperation(*good);
  expected.AddOperation(*alsoGood);
  EXPECT_EQ(HexOf(h.operations_hash), HexOf(expected.HashTree()));
  EXPECT_EQ(HexOf(block.DigestPart1()), HexOf(TTavrokProtocol::PowDigestPart1(h)));
  EXPECT_EQ(HexOf(block.DigestPart3()), HexOf(TTavrokProtocol::PowDigestPart3(h)));
  // Offering a block its own tree adds nothing. Otherwise the list would grow while it is being
  // walked.
  EXPECT_EQ(
      block.AddOperations(const_cast<TOperationsHashTree&>(block.OperationsHashTree()), errors), 0);

  // The same operation again no longer applies (its n_operation is used) and changes nothing.
  EXPECT_FALSE(block.AddOperation(true, *good, errors));
  EXPECT_EQ(block.Count(), 2);
  EXPECT_EQ(h.fee, 7u);

  // A detached block, or a header that is not the chain's next block, executes nothing.
  TDNOperationsComp detached;
  EXPECT_FALSE(detached.AddOperation(true, *good, errors));
  EXPECT_EQ(errors, "No Bank");
  // This block has a bank, but the header loaded into it is for block 0, while the chain's next
  // block is kPreparedBlocks. The transfer is one that would fit the chain, so the header is the
  // reason for the refusal.
  TDNOperationsComp elsewhere(&bank);
  TMemoryStream stream(THandBlock().Header(2) + U32(0));
  ASSERT_TRUE(elsewhere.LoadNetworkForm(stream, errors)) << errors;
  EXPECT_FALSE(elsewhere.AddOperation(true, *Transfer(40, 41, 1, 1), errors));
  EXPECT_EQ(errors, "Bank blockcount<>OperationBlock.Block");
  EXPECT_EQ(elsewhere.Count(), 0);
}

TEST(TDNOperationsCompBlockTest, ValidateBlockOverAPreparedState) {
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  auto good = Transfer(5, 6, 1000, 3);
  auto alsoGood = Transfer(30, 31, 1000, 4);
  auto overdrawn = Transfer(25, 26, 2000000, 1);
  auto wrongKey = Transfer(35, 36, 1000, 1, KeyB());
  auto replayed = Transfer(5, 7, 10, 1);  // n_operation 1 again after good
  struct TCase {
    const char* name;
    std::vector<TDNOperation*> operations;
    std::string errors;  // empty: valid
  };
  // The number before the slash is the place of the failing operation and the one after it the
  // size of the list. In the last case the first transfer raises account 5 to n_operation 1, so
  // the third needs 2 but still carries 1.
  const std::vector<TCase> cases = {
      {"empty block", {}, ""},
      {"two transfers", {good.get(), alsoGood.get()}, ""},
      {"overdrawn second",
       {good.get(), overdrawn.get()},
       "Error executing operation 2/2: " + ApplyText(safeBox, *overdrawn)},
      {"wrong key first",
       {wrongKey.get(), good.get()},
       "Error executing operation 1/2: Invalid sign"},
      {"same n_operation twice",
       {good.get(), alsoGood.get(), replayed.get()},
       "Error executing operation 3/3: Invalid n_operation 1 (expected 2)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDNOperationsComp block(&bank);
    block.SetAccountKey(KeyC().GetPublicKey());
    std::string errors;
    // Added without execution, so that operations which cannot apply get into the block and
    // ValidateBlock is the one to find them.
    for (TDNOperation* op : c.operations) ASSERT_TRUE(block.AddOperation(false, *op, errors));
    // Mining comes after the last operation, because each one changes the fee and operations hash
    // that the proof of work covers.
    MineCheaply(block);
    EXPECT_EQ(block.ValidateBlock(errors), c.errors.empty());
    EXPECT_EQ(errors, c.errors);
    if (c.errors.empty()) {
      uint64_t fees = 0;
      for (TDNOperation* op : c.operations) fees += op->Fee();
      EXPECT_EQ(block.SafeBoxTransaction()->TotalFee(), static_cast<int64_t>(fees));
      // Fees leave the account balances but not the total: after the two transfers the balance is
      // 7 lower and the fee 7 higher, which together give the chain's balance.
      EXPECT_EQ(block.SafeBoxTransaction()->TotalBalance() + block.SafeBoxTransaction()->TotalFee(),
                safeBox.TotalBalance());
    }
  }

  // The header's checks come first; then the hash and the fee the header states.
  std::string errors;
  TDNOperationsComp detached;
  EXPECT_FALSE(detached.ValidateBlock(errors));
  EXPECT_EQ(errors, "ERROR DEV 20170523-1");

  TDNOperationsComp unmined(&bank);
  unmined.SetAccountKey(KeyC().GetPublicKey());
  std::string expected;
  // The expected text is taken from the safe box, because ValidateBlock must pass on the header
  // check's own message.
  EXPECT_FALSE(safeBox.IsValidNewBlock(unmined.OperationBlock(), true, expected));
  EXPECT_FALSE(unmined.ValidateBlock(errors));
  EXPECT_EQ(errors, expected);

  TDNOperationsComp withOps(&bank);
  withOps.SetAccountKey(KeyC().GetPublicKey());
  ASSERT_TRUE(withOps.AddOperation(true, *good, errors));
  MineCheaply(withOps);
  // A header saved without its list keeps the operations hash it states. Loaded into a new block
  // it has no operations, so the hash computed from the empty list differs from the stated one.
  TMemoryStream headerOnly;
  withOps.SaveNetworkForm(true, headerOnly);
  headerOnly.SetPosition(0);
  TDNOperationsComp header(&bank);
  ASSERT_TRUE(header.LoadNetworkForm(headerOnly, errors));
  EXPECT_FALSE(header.ValidateBlock(errors));
  EXPECT_EQ(errors, "Invalid Operations Hash " + HexOf(withOps.OperationBlock().operations_hash) +
                        "<>" + HexOf(TCrypto::Sha256(std::string())));

  withOps.Clear(false);  // the operation stays, the fee is 0 until the next add
  withOps.SetAccountKey(KeyC().GetPublicKey());
  // Clear gives the block a new header, so it has to be mined again. Without that the header check
  // would fail before the fee is compared.
  MineCheaply(withOps);
  EXPECT_FALSE(withOps.ValidateBlock(errors));
  // Executing the kept transfer takes its fee of 3 from the balances. Adding 3 back gives the
  // chain's total, so the mismatch lies just in the header's fee of 0.
  const int64_t balance = safeBox.TotalBalance() - 3;
  EXPECT_EQ(errors, "Invalid fee integrity at SafeBoxTransaction. New Balance:(" +
                        std::to_string(balance) + " + fee 3 = " + std::to_string(balance + 3) +
                        ")  OperationBlock.fee:0");
}

TEST(TDNOperationsCompBlockTest, SanitizeKeepsWhatStillAppliesAndCopyFromCopiesAll) {
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  auto good = Transfer(5, 6, 1000, 3);
  auto overdrawn = Transfer(25, 26, 2000000, 1);
  auto alsoGood = Transfer(30, 31, 1000, 4);
  TDNOperationsComp block(&bank);
  block.SetAccountKey(KeyC().GetPublicKey());
  std::string errors;
  for (auto* op : {good.get(), overdrawn.get(), alsoGood.get()})
    block.AddOperation(false, *op, errors);
  // 3 + 1 + 4: without execution the overdrawn transfer is counted too. Sanitizing drops it and
  // leaves 7.
  EXPECT_EQ(block.OperationBlock().fee, 8u);
  // Collected from this point on, so the entries compared below come from the sanitizing and not
  // from the setup.
  TCollectingLog log;
  const TOperationsHashTree* const tree = &block.OperationsHashTree();
  block.SanitizeOperations();
  // The same tree object: readers on other threads may be holding it.
  EXPECT_EQ(&block.OperationsHashTree(), tree);
  EXPECT_EQ(block.Count(), 2);
  EXPECT_EQ(block.OperationBlock().fee, 7u);
  EXPECT_EQ(block.SafeBoxTransaction()->TotalFee(), 7);
  std::vector<std::string> debug;
  for (const auto& entry : log.Entries(TLogType::ltdebug)) {
    if (entry.sender == "TDNOperationsComp") debug.push_back(entry.text);
  }
  std::vector<std::string> info;
  for (const auto& entry : log.Entries(TLogType::ltinfo))
    info.push_back(entry.sender + " " + entry.text);
  EXPECT_EQ(
      info,
      (std::vector<std::string>{"TDNOperationsComp New miner protocol version to 2 at sanitize"}));
  EXPECT_EQ(block.OperationBlock().protocol_version, 2);
  // Positions refer to the list before sanitizing, so the dropped operation leaves a gap between
  // 1/3 and 3/3.
  EXPECT_EQ(debug, (std::vector<std::string>{"Sanitizing (pos:1/3): " + good->ToString(),
                                             "Sanitizing (pos:3/3): " + alsoGood->ToString(),
                                             "Sanitize operations (before 3 - after 2)"}));
  // The new tree is the block's own: its changes reach the header.
  EXPECT_TRUE(block.AddOperation(true, *Transfer(40, 41, 1, 2), errors)) << errors;
  TOperationsHashTree expected;
  for (auto* op : {good.get(), alsoGood.get()}) expected.AddOperation(*op);
  // The third operation was built as a temporary above, so it is fetched from the block for the
  // expected tree.
  expected.AddOperation(block.GetOperation(2));
  EXPECT_EQ(HexOf(block.OperationBlock().operations_hash), HexOf(expected.HashTree()));
  EXPECT_EQ(HexOf(block.DigestPart3()),
            HexOf(TTavrokProtocol::PowDigestPart3(block.OperationBlock())));
  MineCheaply(block);
  ASSERT_TRUE(block.ValidateBlock(errors)) << errors;

  TDNOperationsComp copy(&bank);
  copy.CopyFrom(block);
  EXPECT_TRUE(TDNOperationsComp::SameBlockHeader(copy.OperationBlock(), block.OperationBlock()));
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(HexOf(copy.DigestPart1() + copy.DigestPart2() + copy.DigestPart3()),
            HexOf(block.DigestPart1() + block.DigestPart2() + block.DigestPart3()));
  // 3 + 4 + 2: the executed state comes along with the operations, so the copy needs no second
  // execution to know its fees and balances.
  EXPECT_EQ(copy.SafeBoxTransaction()->TotalFee(), 9);
  EXPECT_EQ(copy.SafeBoxTransaction()->Account(41).balance,
            block.SafeBoxTransaction()->Account(41).balance);
  ASSERT_TRUE(copy.ValidateBlock(errors)) << errors;
  // The copy's transaction knows the names the original's has taken.
  TDNSafeBoxTransaction& original = *block.SafeBoxTransaction();
  ASSERT_TRUE(original.UpdateAccountInfo(45, 1, 45, original.Account(45).accountInfo, "copied-name",
                                         0, 0, errors))
      << errors;
  // The first copy was made before the name was taken, so the block is copied again. Account 50
  // then asks for the name that account 45 holds in the original's transaction.
  copy.CopyFrom(block);
  TDNSafeBoxTransaction& copied = *copy.SafeBoxTransaction();
  EXPECT_FALSE(copied.UpdateAccountInfo(50, 1, 50, copied.Account(50).accountInfo, "copied-name", 0,
                                        0, errors));
  EXPECT_NE(errors.find("is in same transaction"), std::string::npos) << errors;
  TDNOperationsComp detachedCopy;
  // Without a bank the target takes over the header but gets no transaction, because it has no
  // safe box to run one on.
  detachedCopy.CopyFrom(block);
  EXPECT_TRUE(
      TDNOperationsComp::SameBlockHeader(detachedCopy.OperationBlock(), block.OperationBlock()));
  EXPECT_EQ(detachedCopy.SafeBoxTransaction(), nullptr);

  // Clear with its operations puts the block back on the chain's next empty header.
  block.Clear(true);
  EXPECT_EQ(block.Count(), 0);
  EXPECT_EQ(block.OperationBlock().fee, 0u);
  EXPECT_EQ(block.SafeBoxTransaction()->TotalFee(), 0);
  EXPECT_EQ(HexOf(block.OperationBlock().operations_hash), HexOf(TCrypto::Sha256(std::string())));
}

TEST(TDNOperationsCompBlockTest, ReadersOnOtherThreadsCountWhileTheBlockIsSanitized) {
  // The pending pool is sanitized after every block while the window and the JSON-RPC server
  // read its count: they must never meet a tree that is going away.
  TDNSafeBox& safeBox = Protocol1State().SafeBox();
  TTestBank bank(safeBox);
  TDNOperationsComp block(&bank);
  block.SetAccountKey(KeyC().GetPublicKey());
  std::string errors;
  // Four different senders, so no transfer depends on another one and each still applies whenever
  // the block is sanitized.
  for (const uint32_t sender : {5u, 25u, 30u, 40u}) {
    const uint32_t next = safeBox.Account(sender).n_operation + 1;
    ASSERT_TRUE(
        block.AddOperation(true, *Transfer(sender, sender + 1, 10, 0, KeyA(), next), errors))
        << errors;
  }
  // Both variables are shared between the threads and therefore atomic. The reader counts wrong
  // results, and the main thread checks that number after the join.
  std::atomic<bool> stop{false};
  std::atomic<int> wrongCounts{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const int count = block.Count();
      if (count != 4) wrongCounts.fetch_add(1);
    }
  });
  // All four operations survive each round, so 4 is the only right answer at any moment. A reader
  // that met an empty or half-filled list would see fewer.
  for (int round = 0; round < 300; ++round) block.SanitizeOperations();
  // The flag must be set before the join, as the reader loops until it sees it. No assertion that
  // returns early stands between the thread's start and its join, since destroying a running
  // std::thread ends the program.
  stop.store(true);
  reader.join();
  // The kept operations take the old ones' place in one step.
  EXPECT_EQ(wrongCounts.load(), 0);
  EXPECT_EQ(block.Count(), 4);
}

TEST(TDNOperationsCompBlockTest, ClearPutsTheHeaderOnTopOfTheChain) {
  // Two blocks, the last one stamped far ahead of the clock.
  TDNSafeBox safeBox;
  // 4000000000 still fits in 32 unsigned bits, whose largest value is 4294967295, but it would not
  // fit in a signed 32-bit number.
  for (uint32_t timestamp : {1796083200u, 4000000000u}) {
    TOperationBlock h;
    h.block = safeBox.BlocksCount();
    h.account_key = KeyA().GetPublicKey();
    h.reward = TTavrokProtocol::BlockReward(h.block);
    h.protocol_version = 1;
    h.protocol_available = 2;
    h.timestamp = timestamp;
    h.compact_target = TNetworkProfile::Current().MinimumCompactTarget;
    // Read before AddBlock, so each block refers to the state its predecessor left. The proof of
    // work two lines below is an ordinary hash and is not mined.
    h.initial_safe_box_hash = safeBox.SafeBoxHash();
    h.operations_hash = TCrypto::Sha256(std::string());
    h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
    safeBox.AddBlock(h);
  }
  TTestBank bank(safeBox);
  TDNOperationsComp block(&bank);
  block.SetAccountKey(KeyB().GetPublicKey());
  block.SetBlockPayload("kept");
  // Set just so that Clear has something to reset: the nonce goes back to 0, while the account key
  // and the payload survive.
  block.SetNOnce(99);
  block.Clear(true);
  const TOperationBlock& h = block.OperationBlock();
  EXPECT_EQ(h.block, 2u);
  EXPECT_EQ(h.protocol_version, 1);  // fewer than 100 blocks: no move to protocol 2
  EXPECT_EQ(h.protocol_available, 2);
  EXPECT_EQ(h.reward, TTavrokProtocol::BlockReward(2));
  EXPECT_EQ(h.compact_target, safeBox.NextBlockCompactTarget(false));
  // With the clock behind the last block, the new header takes that block's timestamp instead of
  // going back in time.
  EXPECT_EQ(h.timestamp, 4000000000u);
  EXPECT_EQ(h.nonce, 0u);
  EXPECT_EQ(HexOf(h.initial_safe_box_hash), HexOf(safeBox.SafeBoxHash()));
  EXPECT_EQ(HexOf(h.account_key.x), HexOf(KeyB().GetPublicKey().x));
  EXPECT_EQ(h.block_payload, "kept");
  // Clear also recomputes the proof of work, so it matches the new header without a call to
  // SetNOnce.
  EXPECT_EQ(HexOf(h.proof_of_work), HexOf(TTavrokProtocol::ComputeProofOfWork(h)));
}

TEST(TDNOperationsCompBlockTest, BlocksLeaveAChainThatGoesAway) {
  TDNSafeBox safeBox;
  // Held by a pointer so that the bank can be destroyed while both blocks still exist.
  auto bank = std::make_unique<TTestBank>(safeBox);
  TDNOperationsComp block(bank.get());
  TDNOperationsComp other(bank.get());
  ASSERT_NE(block.SafeBoxTransaction(), nullptr);
  // Detaching by hand drops the transaction at once. It also means that one block has already left
  // when the bank goes away.
  other.SetBank(nullptr);
  EXPECT_EQ(other.SafeBoxTransaction(), nullptr);
  // The remaining block must lose its bank and its transaction here. Otherwise Bank() would return
  // a pointer to a destroyed object, and ValidateBlock would use it instead of refusing as for a
  // detached block.
  bank.reset();
  EXPECT_EQ(block.Bank(), nullptr);
  EXPECT_EQ(block.SafeBoxTransaction(), nullptr);
  std::string errors;
  EXPECT_FALSE(block.ValidateBlock(errors));
  EXPECT_EQ(errors, "ERROR DEV 20170523-1");
}

}  // namespace

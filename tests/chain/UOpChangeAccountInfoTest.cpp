/*
 * Checks the operation that changes an account's key, name or type: its bytes, its signature, the
 * order of the checks in Apply and what Apply leaves on the accounts. Operations come from two
 * sources. Change and Rename use the constructor, which drops values whose flag is off; Record and
 * Signed write the bytes by hand and read them back, which reaches combinations the constructor
 * cannot produce. The Apply tests work on prepared account states from the support header and
 * expect an exact error text for each refusal, so moving a check in Apply can change which text
 * appears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/OperationTestSupport.h"
#include "chain/UOpChangeAccountInfo.h"

namespace {

using namespace optest;

// Registration happens while the constant is initialised, before main runs the tests. Googletest
// takes ownership of the environment, so the bare new needs no delete.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// Fields 1 to 10 written by hand.
std::string HandSignedFields(const TOpChangeAccountInfoData& d) {
  // Written without BuildSignBuffer, so that the operation is compared with an independent layout.
  // The flags take one byte. The signature halves are left out, because the same fields serve as
  // the signed bytes and as the start of the body.
  return U32(d.account_signer) + U32(d.account_target) + U32(d.n_operation) + U64(d.fee) +
         Str(d.payload) + KeyString(d.public_key) +
         std::string(1, static_cast<char>(d.changes.Bits())) + KeyString(d.new_account_key) +
         Str(d.new_name) + U16(d.new_type);
}

// Takes the flags as a raw bit mask, so that they can disagree with the fields: 4 stands for the
// type alone and 7 for all three changes. A name given with mask 4 is kept here, while the
// constructor would empty it. Fee, payload and carried key stay at their defaults.
TOpChangeAccountInfoData Record(uint32_t signer, uint32_t target, uint8_t changes,
                                const std::string& name = "", uint16_t type = 0) {
  TOpChangeAccountInfoData d;
  d.account_signer = signer;
  d.account_target = target;
  d.n_operation = 1;
  d.changes = TOpChangeAccountInfoTypes::FromBits(changes);
  d.new_name = name;
  d.new_type = type;
  return d;
}

// Takes the record by value, so the signature lands in the copy. The signature is valid for KeyA
// even when the fields contradict each other, which lets such a record get past the signature and
// fail on its contents.
std::unique_ptr<TDNOperation> Signed(TOpChangeAccountInfoData d) {
  EXPECT_TRUE(TOpChangeAccountInfo::SignData(KeyA(), d));
  return Read<TOpChangeAccountInfo>(HandSignedFields(d) + Str(d.sign.r) + Str(d.sign.s));
}

// The helper takes the target second, but the constructor wants the operation number there and the
// target third. The default number 1 suits a signer that has not yet operated, such as account 5;
// accounts 20 and 22 need 2.
std::unique_ptr<TDNOperation> Change(uint32_t signer, uint32_t target, bool key,
                                     const TECDSA_Public& newKey, bool name,
                                     const std::string& newName, bool type = false,
                                     uint16_t newType = 0, uint64_t fee = 0,
                                     const std::string& payload = "", uint32_t nOperation = 1,
                                     const TECPrivateKey& signerKey = KeyA()) {
  return std::make_unique<TOpChangeAccountInfo>(signer, nOperation, target, signerKey, key, newKey,
                                                name, newName, type, newType, fee, payload);
}
// Sets the name flag alone. An empty name with the flag set is a real change: it removes the name.
std::unique_ptr<TDNOperation> Rename(uint32_t signer, uint32_t target, const std::string& name,
                                     uint64_t fee = 0, const std::string& payload = "",
                                     uint32_t nOperation = 1) {
  return Change(signer, target, false, {}, true, name, false, 0, fee, payload, nOperation);
}

// ---- Bytes ----

TEST(TOpChangeAccountInfoTest, BodyAndSignBuffer) {
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  // Account 5 signs for account 6 with all three flags set, hence the mask 7. The constructor
  // leaves the carried public key empty, which the expected bytes show as a zero curve number and
  // two empty strings.
  TOpChangeAccountInfo op(5, 1, 6, KeyA(), true, keyB, true, "abc", true, 7, 3, "pay");
  ASSERT_TRUE(op.SignatureValid());
  EXPECT_EQ(op.Data().changes.Bits(), 7);
  const std::string fields = U32(5) + U32(6) + U32(1) + U64(3) + Str("pay") + U16(0) + Str("") +
                             Str("") + std::string(1, '\7') + KeyString(keyB) + Str("abc") + U16(7);
  const std::string body = fields + Str(op.Data().sign.r) + Str(op.Data().sign.s);
  EXPECT_EQ(HexOf(TOpChangeAccountInfo::BuildSignBuffer(op.Data())), HexOf(fields));
  EXPECT_EQ(HexOf(op.NetworkBody()), HexOf(body));
  // The storage form is the body plus twelve bytes, which are zero for this operation, as it has
  // not been applied.
  EXPECT_EQ(HexOf(StorageForm(op)), HexOf(body + U32(0) + U32(0) + U32(0)));
  EXPECT_EQ(HexOf(op.GetHashBuffer(true)), HexOf(body));
  EXPECT_EQ(HexOf(op.GetHashBuffer(false)), HexOf(body));
  // Amounts print with four decimals, so a fee of 3 reads 0.0003.
  EXPECT_EQ(op.ToString(),
            "Change account 6-82 info: new public key secp256k1, new name to \"abc\", new type to "
            "7 fee:0.0003 (n_op:1) payload size:3");
  ExpectRoundTrips(op);

  // Fields of false flags stay empty.
  TOpChangeAccountInfo typeOnly(5, 1, 5, KeyA(), false, keyB, false, "abc", true, 9, 0, "");
  // keyB and "abc" were passed in, but with their flags false neither is stored, and the mask
  // holds the type bit alone.
  EXPECT_EQ(typeOnly.Data().changes.Bits(), 4);
  EXPECT_EQ(typeOnly.Data().new_account_key, TECDSA_Public{});
  EXPECT_EQ(typeOnly.Data().new_name, "");
  EXPECT_EQ(typeOnly.ToString(),
            "Change account 5-70 info: new type to 9 fee:0.0000 (n_op:1) payload size:0");
  TCardinalsArray affected;
  typeOnly.AddAffectedAccounts(affected);
  op.AddAffectedAccounts(affected);
  // The calls append to the list without removing duplicates across operations: the first adds 5
  // once, as signer and target are the same, and the second adds 5 and 6.
  EXPECT_EQ(affected, (TCardinalsArray{5, 5, 6}));

  // Two signatures of one record: one sign buffer, two bodies.
  TOpChangeAccountInfoData again = op.Data();
  ASSERT_TRUE(TOpChangeAccountInfo::SignData(KeyA(), again));
  // ECDSA signing uses a fresh random number, so signing the same record again gives other halves.
  // The bytes of a signed operation are therefore not determined by its fields alone.
  ASSERT_NE(again.sign, op.Data().sign);
  EXPECT_EQ(HexOf(TOpChangeAccountInfo::BuildSignBuffer(again)), HexOf(fields));
  EXPECT_NE(HexOf(fields + Str(again.sign.r) + Str(again.sign.s)), HexOf(body));
}

TEST(TOpChangeAccountInfoTest, MalformedBodiesAreRefused) {
  // The head holds what comes before the flags byte, 28 bytes with these empty strings; the tail
  // runs from the new key to the end. Cases put a flags byte between them or cut one of them
  // short.
  const std::string head = U32(5) + U32(6) + U32(1) + U64(3) + Str("") + U16(0) + Str("") + Str("");
  const std::string tail = U16(0) + Str("") + Str("") + Str("name") + U16(2) + Str("r") + Str("s");
  auto changes = [](int bits) { return std::string(1, static_cast<char>(bits)); };
  struct TCase {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // A mask above 7 has a bit with no meaning and is refused on reading, while 0 reads well and is
  // refused later by Apply. The cut cases stop inside a field: 19 bytes are one short of the end
  // of the fee (4 + 4 + 4 + 8 = 20), and dropping 3 bytes removes the length and the letter of s.
  const std::vector<TCase> cases = {
      {"changes 7", head + changes(7) + tail, true},
      {"changes 0", head + changes(0) + tail, true},
      {"changes 8", head + changes(8) + tail, false},
      {"changes 255", head + changes(255) + tail, false},
      {"19 bytes", head.substr(0, 19), false},
      {"no changes byte", head, false},
      {"no type", head + changes(1) + U16(0) + Str("") + Str("") + Str("name") + "\1", false},
      {"no s", head + changes(1) + tail.substr(0, tail.size() - 3), false},
      {"short new key", head + changes(1) + U16(714) + U16(2) + "x", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read<TOpChangeAccountInfo>(c.bytes) != nullptr, c.ok);
  }
}

TEST(TOpChangeAccountInfoTest, SigningWithoutAKeyFails) {
  TCollectingLog log;
  TECPrivateKey none;
  TOpChangeAccountInfo op(5, 1, 5, none, false, {}, true, "abc", false, 0, 0, "");
  EXPECT_FALSE(op.SignatureValid());
  TOpChangeAccountInfoData d = op.Data();
  // Filled in beforehand so that the check below proves a failed SignData clears the signature
  // rather than leaving it alone.
  d.sign = TECDSA_SIG{"r", "s"};
  EXPECT_FALSE(TOpChangeAccountInfo::SignData(none, d));
  EXPECT_EQ(d.sign, TECDSA_SIG{});
  std::vector<std::string> lines;
  for (const auto& e : log.Entries(TLogType::lterror)) lines.push_back(e.sender + ": " + e.text);
  // Two signings have failed by now, yet there is one line in the log.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TOpChangeAccountInfo: Error signing a new Change Info operation"}));
}

// ---- Apply ----

TEST(TOpChangeAccountInfoTest, ApplyChecksInOrder) {
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  const std::string long256(256, 'p');
  std::string shortNameErrors;
  // The expected text is taken from the name check itself, so the case proves that Apply passes
  // that message on. It must be filled before the table below copies it.
  ASSERT_FALSE(TDNSafeBox::ValidAccountName("ab", shortNameErrors));
  // The accounts are chosen for their state: 560 does not exist, 510 is too new, 20 is locked, 15
  // has another key, and 22 cannot pay a fee of 1. A case satisfies the checks that come before
  // the one it aims at, which is why 20 and 22 use operation number 2. The long payload passes
  // under protocol 1 and then meets the protocol refusal.
  const std::vector<TApplyCase> cases = {
      {"signer beyond", 2, [] { return Rename(560, 560, "abc"); }, false, "Invalid account number"},
      {"new signer", 2, [] { return Rename(510, 5, "abc"); }, false,
       "account is blocked for protocol"},
      {"target beyond", 2, [] { return Rename(5, 560, "abc"); }, false,
       "Invalid account target number"},
      {"new target", 2, [] { return Rename(5, 510, "abc"); }, false,
       "Target account is blocked for protocol"},
      {"fee above max", 2, [] { return Rename(5, 5, "abc", 100000001); }, false,
       "Invalid fee: 100000001"},
      {"n_operation", 2, [] { return Rename(5, 5, "abc", 0, "", 2); }, false,
       "Invalid n_operation"},
      {"balance short", 2, [] { return Rename(22, 22, "abc", 1, "", 2); }, false,
       "Insuficient founds"},
      {"long payload", 2, [&] { return Rename(5, 5, "abc", 0, long256); }, false,
       "Invalid Payload size:256 (Max: 255)"},
      {"long payload at 1 goes on", 1, [&] { return Rename(5, 5, "abc", 0, long256); }, false,
       "NOT ALLOWED ON PROTOCOL 1"},
      {"signer locked", 2, [] { return Rename(20, 20, "abc", 0, "", 2); }, false,
       "Account signer is currently locked"},
      {"protocol 1", 1, [] { return Rename(5, 5, "abc"); }, false, "NOT ALLOWED ON PROTOCOL 1"},
      {"key of no curve", 2, [] { return Change(5, 5, true, UnknownCurveKey(), false, ""); }, false,
       "Invalid AccountKey type:999 (Unknown type) - Length x:0 y:0"},
      {"bad name", 2, [] { return Rename(5, 5, "ab"); }, false, shortNameErrors},
      {"name removed", 2, [] { return Rename(5, 5, ""); }, true, ""},
      {"name without its flag", 2, [] { return Signed(Record(5, 5, 4, "abc")); }, false,
       "Invalid data in new_name field"},
      {"no change", 2, [] { return Signed(Record(5, 5, 0)); }, false, "No change"},
      {"no change with a name", 2, [] { return Signed(Record(5, 5, 0, "abc")); }, false,
       "Invalid data in new_name field"},
      {"other carried key", 2,
       [&] {
         // The constructor leaves the carried key empty, so a wrong one has to be set in the
         // record before signing.
         TOpChangeAccountInfoData d = Record(5, 5, 4, "", 3);
         d.public_key = keyB;
         return Signed(d);
       },
       false,
       "Invalid public key for account 5. Distinct from SafeBox public key! " + RawKeyHex(keyB) +
           " <> " + RawKeyHex(keyA)},
      {"target locked", 2, [] { return Rename(5, 20, "abc"); }, false,
       "Account target is currently locked"},
      {"target of another key", 2, [] { return Rename(5, 15, "abc"); }, false,
       "Signer and target accounts have different public key"},
      {"signed by another key", 2,
       [] { return Change(5, 5, false, {}, true, "abc", false, 0, 0, "", 1, KeyB()); }, false,
       "Invalid sign"},
      {"everything of another account", 2,
       [&] { return Change(5, 6, true, keyB, true, "abc", true, 3); }, true, ""},
      {"own type", 2, [] { return Change(5, 5, false, {}, false, "", true, 3); }, true, ""},
  };
  RunApplyCases(cases);
}

TEST(TOpChangeAccountInfoTest, ChangesKeepTheSaleAndWhatIsNotChanged) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  struct TCase {
    const char* name;
    std::unique_ptr<TDNOperation> op;
    TAccountInfo info;
    std::string name_;
    uint16_t type;
  };
  // A copy of the sale as it stands. The expected result of a key change differs from it in the
  // key alone, so price and other sale data must survive.
  const TAccountInfo sale = safeBox.Account(22).accountInfo;
  TAccountInfo saleOfB = sale;
  saleOfB.accountKey = keyB;
  // A plain array, because a vector built from a braced list would have to copy its elements, and
  // unique_ptr cannot be copied.
  TCase cases[] = {
      {"key of a sale", Change(5, 22, true, keyB, false, ""), saleOfB, "", 0},
      {"name and type", Change(5, 22, false, {}, true, "shop", true, 12), sale, "shop", 12},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The transaction is never committed, so the shared state stays as it was and both cases can
    // use operation number 1 of account 5.
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    ASSERT_TRUE(c.op->Apply(transaction, errors)) << errors;
    const TAccount target = transaction.Account(22);
    EXPECT_EQ(target.accountInfo, c.info);
    EXPECT_EQ(target.name, c.name_);
    EXPECT_EQ(target.account_type, c.type);
    // The operation number advances on the signer, not on the target whose data changed.
    EXPECT_EQ(target.n_operation, safeBox.Account(22).n_operation);
    EXPECT_EQ(transaction.Account(5).n_operation, 1u);
    EXPECT_EQ(c.op->PreviousSignerUpdatedBlock(), safeBox.Account(5).updated_block);
    EXPECT_EQ(c.op->PreviousDestinationUpdatedBlock(), safeBox.Account(22).updated_block);
  }
  // Guards the premise: if account 22 were not for sale under key A, the comparisons above would
  // say nothing about keeping a sale.
  EXPECT_EQ(sale.state, TAccountState::as_ForSale);
  EXPECT_TRUE(TAccountComp::SameAccountKey(sale.accountKey, keyA));
}

}  // namespace

/*
 * Checks the operation that replaces an account's key, in its two forms: type 2, where an account
 * changes its own key, and type 7, where a signer changes the key of a target account. The forms
 * share one record and one signing routine but differ in their bytes, so the byte tests compare
 * both with hand-written layouts. The Apply tests run cases under protocols 1 and 2 and expect an
 * exact error text for each refusal. The last test checks the accounts after a key change,
 * including the end of a sale and who pays the fee.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/OperationTestSupport.h"
#include "chain/UOpChangeKey.h"
#include "core/UExceptions.h"

namespace {

using namespace optest;

// The constant is not read by the tests here; it exists so that its initialiser registers the
// environment before main starts.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// The carried public key and the signature stay empty, so a test can fill in a key before signing.
// The operation number comes before the target here, as in the constructors, although the type 7
// body has the target first.
TOpChangeKeyData Record(uint32_t signer, uint32_t nOperation, uint32_t target,
                        const TECDSA_Public& newKey, uint64_t fee,
                        const std::string& payload = "") {
  TOpChangeKeyData d;
  d.account_signer = signer;
  d.account_target = target;
  d.n_operation = nOperation;
  d.fee = fee;
  d.payload = payload;
  d.new_account_key = newKey;
  return d;
}

// The body written by hand; the target only when withTarget (type 7).
std::string HandBody(const TOpChangeKeyData& d, bool withTarget) {
  // The new key is wrapped twice: its own curve number and lengths, then an outer length around
  // the whole. The carried public key has no outer length. Leaving out the target is the sole
  // difference between the layouts.
  return U32(d.account_signer) + (withTarget ? U32(d.account_target) : "") + U32(d.n_operation) +
         U64(d.fee) + Str(d.payload) + KeyString(d.public_key) + Str(KeyString(d.new_account_key)) +
         Str(d.sign.r) + Str(d.sign.s);
}

// The type parameter picks both the reader and the layout, so a type 7 record gets its target
// written and a type 2 record does not. The record is a copy, signed before its bytes are written,
// because the body ends with the signature.
template <typename T>
std::unique_ptr<TDNOperation> Signed(TOpChangeKeyData d, const TECPrivateKey& key = KeyA()) {
  EXPECT_TRUE(TOpChangeKey::SignData(key, d));
  return Read<T>(HandBody(d, T::kOpType == TOpChangeKeySigned::kOpType));
}

// ---- Bytes ----

TEST(TOpChangeKeyTest, BodiesSignBuffersAndHashBuffers) {
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  TOpChangeKey own(5, 1, 5, KeyA(), keyB, 10, "hi");
  TOpChangeKeySigned foreign(5, 1, 6, KeyA(), keyB, 10, "hi");
  // A type 7 operation on the signer's own account is allowed, and it is the case in which both
  // types sign the same bytes.
  TOpChangeKeySigned selfSigned(5, 1, 5, KeyA(), keyB, 10, "hi");
  struct TCase {
    const char* name;
    const TOpChangeKey* op;
    std::string signBuffer;
    std::string body;
  };
  const std::string tail = U32(1) + U64(10);
  // In the signed bytes the payload and both keys stand without outer lengths, unlike in the body,
  // where "hi" and the new key have a length prefix.
  const std::string signedKeys = U16(0) + KeyString(keyB);
  // The signature halves are read from the operation, since they differ from one signing to the
  // next and cannot be written down in advance.
  auto bodyOf = [&](const TOpChangeKey& op, const std::string& accounts) {
    return accounts + tail + Str("hi") + U16(0) + Str("") + Str("") + Str(KeyString(keyB)) +
           Str(op.Data().sign.r) + Str(op.Data().sign.s);
  };
  // The target enters the signed bytes only when it differs from the signer. Signer 5 with target
  // 6 signs both numbers, while signer 5 with target 5 signs a single 5, even though the type 7
  // body carries 5 twice.
  const std::vector<TCase> cases = {
      {"type 2", &own, U32(5) + tail + "hi" + signedKeys, bodyOf(own, U32(5))},
      {"type 7", &foreign, U32(5) + U32(6) + tail + "hi" + signedKeys,
       bodyOf(foreign, U32(5) + U32(6))},
      {"type 7 signed by its target", &selfSigned, U32(5) + tail + "hi" + signedKeys,
       bodyOf(selfSigned, U32(5) + U32(5))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TOpChangeKey& op = *c.op;
    ASSERT_TRUE(op.SignatureValid());
    EXPECT_EQ(HexOf(TOpChangeKey::BuildSignBuffer(op.Data())), HexOf(c.signBuffer));
    EXPECT_EQ(HexOf(op.NetworkBody()), HexOf(c.body));
    EXPECT_EQ(HexOf(StorageForm(op)), HexOf(c.body + U32(0) + U32(0) + U32(0)));
    EXPECT_EQ(HexOf(op.GetHashBuffer(true)), HexOf(c.body));
    // The false form begins with the signer alone, even for the operation on account 6, whose
    // target does not appear in it. The signature halves follow without length prefixes.
    EXPECT_EQ(HexOf(op.GetHashBuffer(false)),
              HexOf(U32(5) + tail + "hi" + signedKeys + op.Data().sign.r + op.Data().sign.s));
    EXPECT_EQ(op.Amount(), 0);
    // -1 stands for no seller; this operation moves no coins between accounts besides its fee.
    EXPECT_EQ(op.SellerAccount(), -1);
    EXPECT_EQ(op.DestinationAccount(), op.Data().account_target);
  }
  // The type number is not signed; type 2 is 4 bytes shorter than type 7 of the same record.
  EXPECT_EQ(own.OpType(), 2);
  EXPECT_EQ(selfSigned.OpType(), 7);
  EXPECT_EQ(own.NetworkBody().size() + 4, selfSigned.NetworkBody().size());

  TCardinalsArray affected;
  own.AddAffectedAccounts(affected);
  foreign.AddAffectedAccounts(affected);
  EXPECT_EQ(affected, (TCardinalsArray{5, 5, 6}));
  EXPECT_EQ(foreign.ToString(),
            "Change key of 6-82 to new key: secp256k1 fee:0.0010 (n_op:1) payload size:2");
}

TEST(TOpChangeKeyTest, FormsReadBackAndTheEmptyKeyIsReadInBothForms) {
  ExpectRoundTrips(TOpChangeKey(5, 1, 5, KeyA(), KeyB().GetPublicKey(), 10, "hi"));
  ExpectRoundTrips(TOpChangeKeySigned(5, 3, 7, KeyA(), KeyC().GetPublicKey(), 0, ""));

  // The empty key's raw form is six zero bytes, an 8-byte string; a 0-length string is read as
  // the empty key too (and written back in the long form).
  const std::string head = U32(5) + U32(1) + U64(0) + Str("") + U16(0) + Str("") + Str("");
  const std::string sign = Str("r") + Str("s");
  // The zeros are built with a count because a text literal would end at its first zero byte. Both
  // inputs must give the same operation, so the short one does not come back byte for byte.
  for (const std::string& newKey : {Str(std::string(6, '\0')), Str("")}) {
    SCOPED_TRACE(HexOf(newKey));
    auto op = Read<TOpChangeKey>(head + newKey + sign);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Data().new_account_key, TECDSA_Public{});
    EXPECT_EQ(HexOf(op->NetworkBody()), HexOf(head + Str(std::string(6, '\0')) + sign));
  }
}

TEST(TOpChangeKeyTest, MalformedBodiesAreRefused) {
  const std::string key = U16(0) + Str("") + Str("");
  // Stops before s, so that a case can add it for a complete body or leave it out.
  const std::string rest = Str("p") + key + Str(KeyString(KeyB().GetPublicKey())) + Str("r");
  struct TCase {
    const char* name;
    std::string bytes;
    bool type2;
    bool type7;
  };
  // The complete bodies show that the layouts are not interchangeable: read as the other type, the
  // fields are four bytes out of step. Type 2 begins with 4 + 4 + 8 = 16 fixed bytes, so 15 cut
  // into the fee, and 16 leave no payload length. The 16 bytes of the type 7 case hold just half
  // of its fee. The short keys announce 9 or 4 bytes and supply 3 or none.
  const std::vector<TCase> cases = {
      {"type 2 body", U32(5) + U32(1) + U64(0) + rest + Str("s"), true, false},
      {"type 7 body", U32(5) + U32(6) + U32(1) + U64(0) + rest + Str("s"), false, true},
      {"15 bytes", std::string(15, '\1'), false, false},
      {"16 bytes", std::string(16, '\0'), false, false},
      {"type 7 without its fee", U32(5) + U32(6) + U32(1) + U32(0), false, false},
      {"no s", U32(5) + U32(1) + U64(0) + rest, false, false},
      {"short new key", U32(5) + U32(1) + U64(0) + Str("p") + key + U16(9) + "abc", false, false},
      {"short public key", U32(5) + U32(1) + U64(0) + Str("p") + U16(714) + U16(4), false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read<TOpChangeKey>(c.bytes) != nullptr, c.type2);
    EXPECT_EQ(Read<TOpChangeKeySigned>(c.bytes) != nullptr, c.type7);
  }
}

TEST(TOpChangeKeyTest, ConstructionFaults) {
  // The type 2 constructor takes a target but accepts just the signer itself; 6 with signer 5
  // throws, because the type 2 body has no place for another target.
  EXPECT_EQ(ExceptionMessageOf<Exception>(
                [] { TOpChangeKey(5, 1, 6, KeyA(), KeyB().GetPublicKey(), 0, ""); }),
            "ERROR DEV 20170530-4");
  // Must exist before the operation is built, since the constructor does the signing and logs its
  // failure.
  TCollectingLog log;
  TECPrivateKey none;
  TOpChangeKey unsignedOp(5, 1, 5, none, KeyB().GetPublicKey(), 0, "");
  EXPECT_FALSE(unsignedOp.SignatureValid());
  EXPECT_EQ(unsignedOp.Data().sign, TECDSA_SIG{});
  std::vector<std::string> lines;
  // Building the one operation gives two lines, in this order. They are gathered before SignData
  // is called again below, so that call does not affect the comparison.
  for (const auto& e : log.Entries(TLogType::lterror)) lines.push_back(e.sender + ": " + e.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TOpChangeKey: Error signing ChangeKey operation: Error signing",
                       "TOpChangeKey: Error signing a new Change key"}));
  // A failed signing leaves the halves as they were.
  TOpChangeKeyData d = Record(5, 1, 5, KeyB().GetPublicKey(), 0);
  // Recognisable values, to tell an untouched signature from a cleared one.
  d.sign = TECDSA_SIG{"r", "s"};
  EXPECT_FALSE(TOpChangeKey::SignData(none, d));
  EXPECT_EQ(d.sign, (TECDSA_SIG{"r", "s"}));
}

// ---- Apply ----

std::unique_ptr<TDNOperation> Own(uint32_t account, uint32_t nOperation, const TECDSA_Public& key,
                                  uint64_t fee = 0, const std::string& payload = "",
                                  const TECPrivateKey& signer = KeyA()) {
  // Passes the account as signer and target, which keeps to the constructor's rule. Another
  // signing key can be given to provoke a bad signature.
  return std::make_unique<TOpChangeKey>(account, nOperation, account, signer, key, fee, payload);
}
std::unique_ptr<TDNOperation> Foreign(uint32_t signer, uint32_t target, const TECDSA_Public& key,
                                      uint32_t nOperation = 1) {
  // Signs with KeyA, with no fee and no payload; a test that needs those builds the operation
  // itself.
  return std::make_unique<TOpChangeKeySigned>(signer, nOperation, target, KeyA(), key, 0, "");
}

TEST(TOpChangeKeyTest, ApplyChecksInOrder) {
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  const std::string long256(256, 'p');
  // The cases follow the order of the checks, and pairs mark the borders. A fee of 100000001
  // breaks the fee limit, 100000000 passes it and fails on the balance, and 1000000 spends the
  // whole balance of account 5. Account 22 has already used number 1 and needs 2. Protocol 1 is
  // more lenient on payload size and on setting the same key again, but it refuses type 7 unless
  // signer and target are one account.
  const std::vector<TApplyCase> cases = {
      {"signer beyond", 2, [&] { return Own(560, 1, keyB); }, false, "Invalid account number"},
      {"new signer", 2, [&] { return Own(510, 1, keyB); }, false,
       "account is blocked for protocol"},
      {"target beyond", 2, [&] { return Foreign(5, 560, keyB); }, false,
       "Invalid account target number"},
      {"new target", 2, [&] { return Foreign(5, 510, keyB); }, false,
       "Target account is blocked for protocol"},
      {"fee above max", 2, [&] { return Own(5, 1, keyB, 100000001); }, false,
       "Invalid fee: 100000001"},
      {"fee max", 2, [&] { return Own(5, 1, keyB, 100000000); }, false, "Insuficient founds"},
      {"n_operation", 2, [&] { return Own(5, 2, keyB); }, false, "Invalid n_operation"},
      {"n_operation used", 2, [&] { return Own(22, 1, keyB); }, false, "Invalid n_operation"},
      {"balance short", 2, [&] { return Own(22, 2, keyB, 1); }, false, "Insuficient founds"},
      {"whole balance", 2, [&] { return Own(5, 1, keyB, 1000000); }, true, ""},
      {"long payload", 2, [&] { return Own(5, 1, keyB, 0, long256); }, false,
       "Invalid Payload size:256 (Max: 255)"},
      {"long payload at 1 goes on", 1, [&] { return Own(20, 2, keyB, 0, long256); }, false,
       "Account signer is currently locked"},
      {"long payload at 1", 1, [&] { return Own(5, 1, keyB, 0, long256); }, true, ""},
      {"signer locked", 2, [&] { return Own(20, 2, keyB); }, false,
       "Account signer is currently locked"},
      {"unknown curve", 2, [&] { return Own(5, 1, UnknownCurveKey()); }, false,
       "Invalid AccountKey type:999 (Unknown type) - Length x:0 y:0"},
      {"same key", 2, [&] { return Own(5, 1, keyA); }, false,
       "New public key is the same public key"},
      {"same key at 1", 1, [&] { return Own(5, 1, keyA); }, true, ""},
      {"other carried key", 2,
       [&] {
         // Account 5 holds key A, so carrying key B contradicts it. The constructor would leave
         // the carried key empty, hence the hand-made record.
         TOpChangeKeyData d = Record(5, 1, 5, keyB, 0);
         d.public_key = keyB;
         return Signed<TOpChangeKey>(d);
       },
       false,
       "Invalid public key for account 5. Distinct from SafeBox public key! " + RawKeyHex(keyB) +
           " <> " + RawKeyHex(keyA)},
      {"own carried key", 2,
       [&] {
         // Together with the case before, this sets the rule: the carried key may be left out, but
         // if present it must equal the account's current key.
         TOpChangeKeyData d = Record(5, 1, 5, keyB, 0);
         d.public_key = keyA;
         return Signed<TOpChangeKey>(d);
       },
       true, ""},
      {"target locked", 2, [&] { return Foreign(5, 20, keyB); }, false,
       "Account target is currently locked"},
      {"target of another key", 2, [&] { return Foreign(5, 15, KeyC().GetPublicKey()); }, false,
       "Signer and target accounts have different public key"},
      {"type 7 at 1", 1, [&] { return Foreign(5, 6, keyB); }, false, "NOT ALLOWED ON PROTOCOL 1"},
      {"type 7 on itself at 1", 1, [&] { return Foreign(5, 5, keyB); }, true, ""},
      {"signed by another key", 2, [&] { return Own(5, 1, keyB, 0, "", KeyB()); }, false,
       "Invalid sign"},
      {"type 7", 2, [&] { return Foreign(5, 6, keyB); }, true, ""},
      {"type 7 of a sale", 2, [&] { return Foreign(5, 22, keyB); }, true, ""},
  };
  RunApplyCases(cases);
}

TEST(TOpChangeKeyTest, ANewKeyEndsTheSale) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  struct TCase {
    const char* name;
    std::unique_ptr<TDNOperation> op;
    uint32_t signer;
    uint32_t target;
  };
  // The type 7 operation is built directly because Foreign cannot set a fee, and the fee of 7
  // shows below which account pays. An array is used since unique_ptr cannot be copied out of a
  // braced list into a vector.
  TCase cases[] = {
      {"type 2", Own(22, 2, keyB), 22, 22},
      {"type 7", std::make_unique<TOpChangeKeySigned>(5, 1, 24, KeyA(), keyB, 7, "x"), 5, 24},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes stay in the transaction, which is not committed, so the state underneath still gives
    // the values from before Apply for the comparisons that follow.
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    ASSERT_TRUE(c.op->Apply(transaction, errors)) << errors;
    EXPECT_TRUE(c.op->SignatureValid());
    EXPECT_EQ(c.op->PreviousSignerUpdatedBlock(), safeBox.Account(c.signer).updated_block);
    EXPECT_EQ(c.op->PreviousDestinationUpdatedBlock(), safeBox.Account(c.target).updated_block);
    // Starts from defaults and sets state and key alone, so comparing the whole record proves that
    // nothing of the sale is left over.
    TAccountInfo expected;
    expected.state = TAccountState::as_Normal;
    expected.accountKey = keyB;
    const TAccount target = transaction.Account(c.target);
    EXPECT_EQ(target.accountInfo, expected);
    EXPECT_EQ(target.name, safeBox.Account(c.target).name);
    const TAccount signer = transaction.Account(c.signer);
    // For type 2 the signer is the target too, and account 22 goes from 1 to 2. For type 7 account
    // 5 goes from 0 to 1.
    EXPECT_EQ(signer.n_operation, safeBox.Account(c.signer).n_operation + 1);
    // The signer pays even when another account gets the new key: with type 7, account 5 loses 7,
    // and the transaction's fee total becomes 7. The type 2 case has a fee of 0, so its balance
    // must stay the same.
    EXPECT_EQ(signer.balance, safeBox.Account(c.signer).balance - c.op->Fee());
    EXPECT_EQ(transaction.TotalFee(), static_cast<int64_t>(c.op->Fee()));
  }
}

}  // namespace

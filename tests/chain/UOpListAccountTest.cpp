/*
 * Checks the operations that put an account on sale and take it off again, first as bytes and then
 * as changes to a ledger. The byte tests compare constructed operations with layouts joined by
 * hand, and feed correct and damaged layouts to both readers. The apply tests take operations from
 * the small builders at the top and run them against prepared chain states. They compare the error
 * texts and, for accepted operations, the resulting account. The builders default to key A and
 * n_operation 1, so a case spells out just the values that make it differ.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/OperationTestSupport.h"
#include "chain/UOpListAccount.h"

namespace {

using namespace optest;

// The registration has to happen while globals are initialised, before RUN_ALL_TESTS, and
// initialising this constant is what runs the call at namespace scope. GoogleTest takes ownership
// of the environment, so nothing here may delete it.
const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// The parameter order is not the constructor's: the account to pay stands before the optional
// values, and fee and nOperation are moved to their constructor places below. An empty reserved
// key makes the sale public. The default nOperation of 1 fits a signer that has not operated yet,
// such as account 5, while 22 needs 2 in the cases below.
std::unique_ptr<TDNOperation> List(uint32_t signer, uint32_t target, uint64_t price,
                                   uint32_t accountToPay, const TECDSA_Public& reserved = {},
                                   uint32_t lockedUntil = 0, uint64_t fee = 0,
                                   const std::string& payload = "", uint32_t nOperation = 1,
                                   const TECPrivateKey& key = KeyA()) {
  return std::make_unique<TOpListAccountForSale>(signer, nOperation, target, price, fee,
                                                 accountToPay, reserved, lockedUntil, key, payload);
}
std::unique_ptr<TDNOperation> Delist(uint32_t signer, uint32_t target, uint32_t nOperation = 1) {
  // The 0 is the fee. A delisting has no price, account to pay, reserved key or lock to pass.
  return std::make_unique<TOpDelistAccountForSale>(signer, nOperation, target, 0, KeyA(), "");
}

TOpListAccountData ListingRecord(uint32_t signer, uint32_t target, uint64_t price,
                                 uint32_t accountToPay) {
  // Both keys, the lock, the fee and the payload stay as the record type sets them. A case that
  // wants one of them must fill it in before signing, because the signature is made over the
  // finished record.
  TOpListAccountData d;
  d.account_signer = signer;
  d.account_target = target;
  d.operation_type = TOpListAccountOperationType::lat_ListForSale;
  d.n_operation = 1;
  d.price = price;
  d.account_to_pay = accountToPay;
  return d;
}

// A listing record signed with key and read from its hand-written body.
std::unique_ptr<TDNOperation> SignedListing(TOpListAccountData d,
                                            const TECPrivateKey& key = KeyA()) {
  // SignData writes the signature into d, which is a copy, so the caller's record is not touched.
  // ASSERT_TRUE would not compile here because the function returns a value.
  EXPECT_TRUE(TOpListAccount::SignData(key, d));
  // The type number 4 sits between target and n_operation, and the reserved key is wrapped twice:
  // KeyString puts lengths on its parts and Str one more on the whole. Building the operation from
  // bytes lets a case carry a public key, for which the constructor has no parameter.
  const std::string body =
      U32(d.account_signer) + U32(d.account_target) + U16(4) + U32(d.n_operation) + U64(d.price) +
      U32(d.account_to_pay) + KeyString(d.public_key) + Str(KeyString(d.new_public_key)) +
      U32(d.locked_until_block) + U64(d.fee) + Str(d.payload) + Str(d.sign.r) + Str(d.sign.s);
  return Read<TOpListAccountForSale>(body);
}

// ---- Bytes ----

TEST(TOpListAccountTest, BodiesAndSignBuffers) {
  const TECDSA_Public keyC = KeyC().GetPublicKey();
  // A key without content still takes six bytes when written out: two for the curve number and two
  // for each of the two empty lengths.
  const std::string empty6(6, '\0');
  // The three operations share signer 5, n_operation 2, target 6, fee 3 and payload, so the
  // differences between their expected bytes come from the reserved key and the kind of operation
  // alone.
  TOpListAccountForSale publicSale(5, 2, 6, 5000, 3, 7, TECDSA_Public{}, 900, KeyA(), "pay");
  TOpListAccountForSale privateSale(5, 2, 6, 5000, 3, 7, keyC, 900, KeyA(), "pay");
  TOpDelistAccountForSale delisting(5, 2, 6, 3, KeyA(), "pay");
  struct TCase {
    const char* name;
    const TOpListAccount* op;
    std::string signBuffer;
    std::string body;
    int64_t seller;
    std::string text;
  };
  // The signature is taken from the operation itself, so the comparison pins where r and s stand
  // and how they are prefixed, not their values.
  auto sign = [](const TOpListAccount& op) {
    return Str(op.Data().sign.r) + Str(op.Data().sign.s);
  };
  // The sign buffer runs signer, target, n_operation without the type number. The body puts the
  // type after the first 8 bytes, which is why the expected bodies cut this string there and write
  // n_operation again.
  const std::string signedHead = U32(5) + U32(6) + U32(2);
  // In the sign buffers the payload has no length prefix, and a delisting signs zeros where a
  // listing has its price, account to pay and lock. The delisting body leaves those fields out
  // altogether. Amounts print with four decimals, so price 5000 reads 0.5000 and fee 3 reads
  // 0.0003.
  const std::vector<TCase> cases = {
      {"public sale", &publicSale,
       signedHead + U64(5000) + U32(7) + U64(3) + "pay" + U16(0) + empty6 + U32(900),
       signedHead.substr(0, 8) + U16(4) + U32(2) + U64(5000) + U32(7) + U16(0) + Str("") + Str("") +
           Str(empty6) + U32(900) + U64(3) + Str("pay") + sign(publicSale),
       7,
       "List account 6-82 for sale price 0.5000 locked until block:900 fee:0.0003 (n_op:2) "
       "payload size:3"},
      {"private sale", &privateSale,
       signedHead + U64(5000) + U32(7) + U64(3) + "pay" + U16(0) + KeyString(keyC) + U32(900),
       signedHead.substr(0, 8) + U16(4) + U32(2) + U64(5000) + U32(7) + U16(0) + Str("") + Str("") +
           Str(KeyString(keyC)) + U32(900) + U64(3) + Str("pay") + sign(privateSale),
       7,
       "List account 6-82 for private sale price 0.5000 reserved for secp256k1 locked until "
       "block:900 fee:0.0003 (n_op:2) payload size:3"},
      {"delisting", &delisting,
       signedHead + U64(0) + U32(0) + U64(3) + "pay" + U16(0) + empty6 + U32(0),
       signedHead.substr(0, 8) + U16(5) + U32(2) + U64(3) + Str("pay") + sign(delisting), -1,
       "Delist account 6-82 for sale fee:0.0003 (n_op:2) payload size:3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TOpListAccount& op = *c.op;
    ASSERT_TRUE(op.SignatureValid());
    EXPECT_EQ(HexOf(TOpListAccount::BuildSignBuffer(op.Data())), HexOf(c.signBuffer));
    EXPECT_EQ(HexOf(op.NetworkBody()), HexOf(c.body));
    // The storage form adds three 4-byte previous-update numbers to the body. They are zero here
    // because none of these operations has been applied.
    EXPECT_EQ(HexOf(StorageForm(op)), HexOf(c.body + U32(0) + U32(0) + U32(0)));
    EXPECT_EQ(HexOf(op.GetHashBuffer(true)), HexOf(c.body));
    EXPECT_EQ(HexOf(op.GetHashBuffer(false)), HexOf(c.body));
    EXPECT_EQ(op.SellerAccount(), c.seller);
    EXPECT_EQ(op.DestinationAccount(), 6);
    EXPECT_EQ(op.ToString(), c.text);
    ExpectRoundTrips(op);
  }
  EXPECT_FALSE(publicSale.IsPrivateSale());
  EXPECT_TRUE(privateSale.IsPrivateSale());
  EXPECT_EQ(publicSale.OpType(), 4);
  EXPECT_EQ(delisting.OpType(), 5);
  // AddAffectedAccounts appends, so both calls fill one array. The listing adds signer 5 and
  // target 6 but not account 7, which is to be paid, and the delisting whose signer is its own
  // target adds 9 once.
  TCardinalsArray affected;
  publicSale.AddAffectedAccounts(affected);
  TOpDelistAccountForSale(9, 1, 9, 0, KeyA(), "").AddAffectedAccounts(affected);
  EXPECT_EQ(affected, (TCardinalsArray{5, 6, 9}));
}

TEST(TOpListAccountTest, ReadersRefuseBodiesOfTheOtherKind) {
  // The one-letter signature parts are enough for reading: the readers take them as strings, and
  // whether they verify is left to Apply.
  const std::string tail = U64(3) + Str("pay") + Str("r") + Str("s");
  const std::string listing =
      U64(5000) + U32(7) + U16(0) + Str("") + Str("") + Str(std::string(6, '\0')) + U32(900);
  // The head is 4 + 4 + 2 + 4 = 14 bytes long, so the 13-byte case below stops one byte inside
  // n_operation.
  auto head = [](uint16_t type) { return U32(5) + U32(6) + U16(type) + U32(2); };
  struct TCase {
    const char* name;
    std::string bytes;
    bool list;
    bool delist;
  };
  const std::vector<TCase> cases = {
      {"listing", head(4) + listing + tail, true, false},
      {"listing with an empty reserved-key string",
       head(4) + U64(5000) + U32(7) + U16(0) + Str("") + Str("") + Str("") + U32(900) + tail, true,
       false},
      {"delisting", head(5) + tail, false, true},
      // A delisting object with a listing body would put the account on sale unchecked.
      {"listing fields under type 5", head(5) + listing + tail, false, false},
      {"type 3", head(3) + tail, false, false},
      {"type 6", head(6) + listing + tail, false, false},
      {"13 bytes", head(4).substr(0, 13), false, false},
      {"head only", head(5), false, false},
      {"listing cut in the lock", head(4) + listing.substr(0, listing.size() - 2), false, false},
      {"no s", head(5) + U64(3) + Str("pay") + Str("r"), false, false},
  };
  // Both readers get the same bytes, so a body accepted by the wrong kind shows up as well as one
  // refused by the right kind.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read<TOpListAccountForSale>(c.bytes) != nullptr, c.list);
    EXPECT_EQ(Read<TOpDelistAccountForSale>(c.bytes) != nullptr, c.delist);
  }
}

TEST(TOpListAccountTest, SigningWithoutAKeyFails) {
  // The constructors sign, so the log has to be collecting before the operations are built. Each
  // failed signing leaves two lines, one from the shared signing code and one from the concrete
  // type, in the order of construction.
  TCollectingLog log;
  TECPrivateKey none;
  TOpListAccountForSale listing(5, 1, 6, 1, 0, 7, TECDSA_Public{}, 0, none, "");
  TOpDelistAccountForSale delisting(5, 1, 6, 0, none, "");
  EXPECT_FALSE(listing.SignatureValid());
  EXPECT_FALSE(delisting.SignatureValid());
  std::vector<std::string> lines;
  for (const auto& e : log.Entries(TLogType::lterror)) lines.push_back(e.sender + ": " + e.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TOpListAccount: Error signing Account for sale operation: Error signing",
                       "TOpListAccountForSale: Error signing a new list account for sale operation",
                       "TOpListAccount: Error signing Account for sale operation: Error signing",
                       "TOpDelistAccountForSale: Error signing a delist account operation"}));
}

// ---- Apply ----

TEST(TOpListAccountTest, ApplyChecksInOrder) {
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  const TECDSA_Public keyC = KeyC().GetPublicKey();
  // The furthest lock allowed is 105120 blocks past the current block: 112 + 105120 = 105232 is
  // accepted and 105233 is refused.
  const uint32_t lastLock = kPreparedBlocks + 105120;
  // The account numbers depend on the prepared state: 112 blocks of five accounts end at 559, so
  // 560 does not exist, and 510 is still too new. Account 20 is locked, 15 has another key, and 22
  // is on sale with n_operation 2 expected next. Changing that state means going through these
  // numbers again.
  const std::vector<TApplyCase> cases = {
      {"listing at 1", 1, [] { return List(5, 6, 1, 7); }, false,
       "List/Delist Account is not allowed on Protocol 1"},
      {"delisting at 1", 1, [] { return Delist(5, 6); }, false,
       "List/Delist Account is not allowed on Protocol 1"},
      {"signer beyond", 2, [] { return List(560, 6, 1, 7); }, false,
       "Invalid signer account number"},
      {"target beyond", 2, [] { return Delist(5, 560); }, false, "Invalid target account number"},
      {"new signer", 2, [] { return Delist(510, 6); }, false,
       "Signer account is blocked for protocol"},
      {"new target", 2, [] { return List(5, 510, 1, 7); }, false,
       "Target account is blocked for protocol"},
      {"pay to beyond", 2, [] { return List(5, 6, 1, 560); }, false,
       "Invalid account to pay number"},
      {"pay to itself", 2, [] { return List(5, 6, 1, 6); }, false, "Account to pay is itself"},
      {"pay to the signer", 2, [] { return List(5, 6, 1, 5); }, true, ""},
      {"pay to a new account", 2, [] { return List(5, 6, 1, 510); }, false,
       "Account to pay is blocked for protocol"},
      {"price 0", 2, [] { return List(5, 6, 0, 7); }, false, "Account for sale price must be > 0"},
      {"last lock", 2, [&] { return List(5, 6, 1, 7, {}, lastLock); }, true, ""},
      {"lock too far", 2, [&] { return List(5, 6, 1, 7, {}, lastLock + 1); }, false,
       "Invalid locked block: Current block 112 cannot lock to block 105233"},
      {"reserved key of no curve", 2, [] { return List(5, 6, 1, 7, UnknownCurveKey()); }, false,
       "Invalid new public key: Invalid AccountKey type:999 (Unknown type) - Length x:0 y:0"},
      {"fee above max", 2, [] { return List(5, 6, 1, 7, {}, 0, 100000001); }, false,
       "Invalid fee: 100000001"},
      {"target of another key", 2, [] { return List(5, 15, 1, 7); }, false,
       "Signer and affected accounts have different public key"},
      {"n_operation", 2, [] { return List(5, 6, 1, 7, {}, 0, 0, "", 2); }, false,
       "Invalid n_operation"},
      {"balance short", 2, [] { return List(22, 22, 1, 7, {}, 0, 1, "", 2); }, false,
       "Insuficient founds"},
      {"payload 256", 2, [] { return List(5, 6, 1, 7, {}, 0, 0, std::string(256, 'p')); }, false,
       "Invalid Payload size:256 (Max: 255)"},
      {"payload 255", 2, [] { return List(5, 6, 1, 7, {}, 0, 0, std::string(255, 'p')); }, true,
       ""},
      {"signer locked", 2, [] { return Delist(20, 20, 2); }, false,
       "Signer account is currently locked"},
      {"target locked", 2, [] { return Delist(5, 20); }, false,
       "Target account is currently locked"},
      {"reserved for the target's own key", 2, [&] { return List(5, 6, 1, 7, keyA); }, false,
       "New public key for private sale is the same public key"},
      {"other carried key", 2,
       [&] {
         // The record carries key B but is signed with key A. The refusal names the carried key
         // first and the key held by the account second.
         TOpListAccountData d = ListingRecord(5, 6, 1, 7);
         d.public_key = keyB;
         return SignedListing(d);
       },
       false,
       "Invalid public key for account 5. Distinct from SafeBox public key! " + RawKeyHex(keyB) +
           " <> " + RawKeyHex(keyA)},
      {"own carried key", 2,
       [&] {
         // Carrying the account's own key is accepted, as is carrying none in the cases built by
         // List.
         TOpListAccountData d = ListingRecord(5, 6, 1, 7);
         d.public_key = keyA;
         return SignedListing(d);
       },
       true, ""},
      {"signed by another key", 2, [] { return List(5, 6, 1, 7, {}, 0, 0, "", 1, KeyB()); }, false,
       "Invalid sign"},
      {"private sale", 2, [&] { return List(5, 6, 1, 7, keyC, 1000); }, true, ""},
      {"delisting a sale", 2, [] { return Delist(22, 22, 2); }, true, ""},
      {"delisting an account not for sale", 2, [] { return Delist(5, 6); }, true, ""},
  };
  RunApplyCases(cases);
}

TEST(TOpListAccountTest, ListingAndDelistingSetTheSale) {
  // The state is shared between tests. Each case below works on its own transaction, which is
  // never committed, so all three start from the same accounts.
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TECDSA_Public keyC = KeyC().GetPublicKey();
  struct TCase {
    const char* name;
    std::unique_ptr<TDNOperation> op;
    TAccountInfo expected;
  };
  // What a delisted account must look like: normal state, key A, and the remaining fields at their
  // defaults, with nothing left of the sale.
  TAccountInfo normal;
  normal.state = TAccountState::as_Normal;
  normal.accountKey = keyA;
  TCase cases[] = {
      {"private listing of another account", List(5, 6, 9000, 7, keyC, 500, 4),
       ForSale(keyA, 500, 9000, 7, keyC)},
      {"public listing of itself", List(5, 5, 9000, 7), ForSale(keyA, 0, 9000, 7, {})},
      {"delisting", Delist(5, 24), normal},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // DestinationAccount is signed because some operations return -1 for no destination. A listing
    // or delisting has a target, so the cast keeps the number.
    const uint32_t target = static_cast<uint32_t>(c.op->DestinationAccount());
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    ASSERT_TRUE(c.op->Apply(transaction, errors)) << errors;
    EXPECT_EQ(transaction.Account(target).accountInfo, c.expected);
    // Account 5 signs all three operations, so its n_operation goes up and it pays the fee, even
    // when the sale is set on another account. The first case pays 4 and the others nothing.
    EXPECT_EQ(transaction.Account(5).n_operation, 1u);
    EXPECT_EQ(transaction.Account(5).balance, safeBox.Account(5).balance - c.op->Fee());
    // Apply stores these block numbers in the operation, so they can be checked only after it has
    // succeeded. They must come from the state before the change.
    EXPECT_EQ(c.op->PreviousSignerUpdatedBlock(), safeBox.Account(5).updated_block);
    EXPECT_EQ(c.op->PreviousDestinationUpdatedBlock(), safeBox.Account(target).updated_block);
  }
}

}  // namespace

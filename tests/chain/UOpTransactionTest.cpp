/*
 * Checks transfers and account purchases, which share one record and differ in a style value and
 * in their type number. Type 1 is a transfer that Apply may turn into a purchase when its target
 * is privately on sale, and type 6 is an explicit purchase. The byte tests compare network,
 * storage, signing and hash layouts with strings joined by hand. The apply tests run operations on
 * uncommitted transactions over two shared states, one for each protocol. Many of them rest on one
 * rule: applying may change the storage form but must leave the network body, and with it the
 * hashes, as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/ChainTestSupport.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationsComp.h"
#include "core/UStreams.h"

namespace {

using namespace chaintest;

const testing::Environment* const kProfile =
    testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment);

// This form puts a length before x and y and is used in bodies. KeyBytes below writes the same
// parts without lengths and is used for the sign buffer, so the two cannot be swapped.
std::string KeyString(const TECDSA_Public& key) {
  return U16(key.EC_OpenSSL_NID) + Str(key.x) + Str(key.y);
}
std::string KeyBytes(const TECDSA_Public& key) {
  return U16(key.EC_OpenSSL_NID) + key.x + key.y;
}

// The body of a record written by hand: the style byte and the purchase fields when withStyle.
std::string HandBody(const TOpTransactionData& d, bool withStyle) {
  std::string body = U32(d.sender) + U32(d.n_operation) + U32(d.target) + U64(d.amount) +
                     U64(d.fee) + Str(d.payload) + KeyString(d.public_key);
  if (withStyle) {
    body += std::string(1, static_cast<char>(d.style));
    // Style 0 writes its one byte and no more. The other styles add price, seller and new key
    // before the signature.
    if (d.style != TOpTransactionStyle::transaction) {
      body += U64(d.price) + U32(d.seller_account) + KeyString(d.new_account_key);
    }
  }
  return body + Str(d.sign.r) + Str(d.sign.s);
}

// Null means either that the reader refused the bytes or that it left some unread. The second
// check matters for bodies that begin correctly and carry something extra at the end.
template <typename T>
std::unique_ptr<T> Read(const std::string& bytes, bool extended) {
  auto operation = std::make_unique<T>();
  TMemoryStream stream(bytes);
  if (!operation->LoadFromStream(stream, extended)) return nullptr;
  if (stream.Remaining() != 0) return nullptr;
  return operation;
}

std::string NetworkBody(const TDNOperation& operation) {
  return operation.NetworkBody();
}
std::string StorageForm(const TDNOperation& operation) {
  TMemoryStream stream;
  // The storage form is the extended body followed by three previous-update numbers of 4 bytes
  // each, which hold zero until Apply fills them.
  operation.SaveStorageForm(stream);
  return stream.Bytes();
}

// A type-1 record signed by key, made into an operation through its hand-written body.
std::unique_ptr<TOpTransaction> SignedTransaction(TOpTransactionData data, const TECPrivateKey& key,
                                                  bool extended = false) {
  // SignData fills in the signature of the local copy. The extended flag must be the same for
  // writing and reading, because it decides whether a type-1 body has the style byte.
  EXPECT_TRUE(TOpTransaction::SignData(key, data));
  return Read<TOpTransaction>(HandBody(data, extended), extended);
}

TOpTransactionData Record(uint32_t sender, uint32_t nOperation, uint32_t target, uint64_t amount,
                          uint64_t fee, const std::string& payload = "") {
  // The record is a plain transfer that carries no public key. Cases add a style, purchase fields
  // or a key before they sign.
  TOpTransactionData d;
  d.sender = sender;
  d.n_operation = nOperation;
  d.target = target;
  d.amount = amount;
  d.fee = fee;
  d.payload = payload;
  return d;
}

// ---- Bytes ----

TEST(TOpTransactionTest, BodySignBufferAndHashesOfAKnownTransaction) {
  RegisterOperationTypes();
  TOpTransaction op(5, 1, 6, KeyA(), 12345, 10, "hi");
  ASSERT_TRUE(op.SignatureValid());
  const TECDSA_SIG& sign = op.Data().sign;
  const std::string head = U32(5) + U32(1) + U32(6) + U64(12345) + U64(10);

  // The payload goes in without a length and the absent carried key takes just its 2-byte curve
  // number. The signature is naturally not part of what is signed.
  const std::string signBuffer = head + "hi" + U16(0);
  EXPECT_EQ(HexOf(TOpTransaction::BuildSignBuffer(op.Data())), HexOf(signBuffer));

  // The network body gives every string a length and has no style byte. The SHA-256 and the newer
  // hash buffer are taken over exactly these bytes.
  const std::string body =
      head + Str("hi") + U16(0) + Str("") + Str("") + Str(sign.r) + Str(sign.s);
  EXPECT_EQ(HexOf(NetworkBody(op)), HexOf(body));
  EXPECT_EQ(HexOf(op.GetHashBuffer(true)), HexOf(body));
  EXPECT_EQ(HexOf(op.Sha256()), HexOf(TCrypto::Sha256(body)));

  // Storage differs from the body in two places: a style byte between the key and the signature,
  // and the three previous-update numbers at the end.
  const std::string storage = head + Str("hi") + U16(0) + Str("") + Str("") + std::string(1, '\0') +
                              Str(sign.r) + Str(sign.s) + U32(0) + U32(0) + U32(0);
  EXPECT_EQ(HexOf(StorageForm(op)), HexOf(storage));

  // The older hash buffer has the same fields as the body but drops the lengths of the payload,
  // the key parts and the signature parts.
  const std::string protocol1 = head + "hi" + U16(0) + sign.r + sign.s;
  EXPECT_EQ(HexOf(op.GetHashBuffer(false)), HexOf(protocol1));

  // The hash is 32 bytes long: block, sender and n_operation with 4 bytes each, then the 20-byte
  // RIPEMD-160 of the network body.
  const std::string ophash = U32(77) + U32(5) + U32(1) + TCrypto::RipeMD160(body);
  EXPECT_EQ(HexOf(TDNOperation::OperationHash(op, 77)), HexOf(ophash));
  // The older hash has the same length but ends in text: the first 20 hexadecimal characters of
  // the digest, which stand for its first 10 bytes.
  const std::string oldHash =
      U32(77) + U32(5) + U32(1) + TCrypto::RipeMD160Hexa(protocol1).substr(0, 20);
  const std::string old = TDNOperation::OldOperationHash(op, 77);
  EXPECT_EQ(HexOf(old), HexOf(oldHash));
  // The first 12 bytes are the three binary numbers, so the check for upper-case hexadecimal
  // digits starts behind them.
  for (size_t i = 12; i < old.size(); ++i) {
    EXPECT_TRUE((old[i] >= '0' && old[i] <= '9') || (old[i] >= 'A' && old[i] <= 'F')) << i;
  }
  EXPECT_EQ(op.ToString(),
            "Transaction from 5-70 to 6-82 amount:1.2345 fee:0.0010 (n_op:1) "
            "payload size:2");
}

TEST(TOpTransactionTest, PurchaseBodyAndSignBuffer) {
  const TECDSA_Public newKey = KeyC().GetPublicKey();
  // After the target come the seller, the price, the amount and the fee. Price 5000 and amount
  // 6000 differ on purpose in this test, so a layout that mixed them up would not match.
  TOpBuyAccount op(5, 2, 22, 0, 5000, 6000, 3, newKey, KeyA(), "");
  ASSERT_TRUE(op.SignatureValid());
  EXPECT_EQ(op.OpType(), 6);
  const TECDSA_SIG& sign = op.Data().sign;
  const std::string head = U32(5) + U32(2) + U32(22) + U64(6000) + U64(3);
  // An explicit purchase also signs price, seller and new key, with the key parts written without
  // lengths.
  EXPECT_EQ(HexOf(TOpTransaction::BuildSignBuffer(op.Data())),
            HexOf(head + U16(0) + U64(5000) + U32(0) + KeyBytes(newKey)));
  // Every form of type 6 carries the style and the purchase fields.
  const std::string body = head + Str("") + U16(0) + Str("") + Str("") + std::string(1, '\2') +
                           U64(5000) + U32(0) + KeyString(newKey) + Str(sign.r) + Str(sign.s);
  EXPECT_EQ(HexOf(NetworkBody(op)), HexOf(body));
  EXPECT_EQ(HexOf(StorageForm(op)), HexOf(body + U32(0) + U32(0) + U32(0)));
  // Account 0 is a real seller here, which is why the absence of a seller is reported as -1 and
  // not as 0.
  EXPECT_EQ(op.SellerAccount(), 0);
  TCardinalsArray affected;
  op.AddAffectedAccounts(affected);
  EXPECT_EQ(affected, (TCardinalsArray{5, 22, 0}));
  EXPECT_EQ(op.ToString(),
            "Buy account 22-96 by 5-70 paying 0.5000 to 0-10 amount:0.6000 "
            "fee:0.0003 (n_op:2) payload size:0");
}

TEST(TOpTransactionTest, PurchaseFieldsOtherThanAnExplicitPurchaseAreNotSigned) {
  TOpTransactionData plain = Record(5, 1, 6, 100, 1, "pay");
  // The two records differ only in style and purchase fields. Their sign buffers must be equal,
  // because Apply fills in those fields after the sender has signed, and the signature has to stay
  // valid.
  TOpTransactionData bought = plain;
  bought.style = TOpTransactionStyle::transaction_with_auto_buy_account;
  bought.price = 99;
  bought.seller_account = 7;
  bought.new_account_key = KeyC().GetPublicKey();
  EXPECT_EQ(HexOf(TOpTransaction::BuildSignBuffer(bought)),
            HexOf(TOpTransaction::BuildSignBuffer(plain)));
}

TEST(TOpTransactionTest, FormsReadBackAsWritten) {
  // The payload has 255 bytes, the longest that Apply accepts under protocol 2. All fields are set
  // before SignData, since later changes to signed ones would not be covered.
  TOpTransactionData purchase = Record(5, 3, 21, 300000, 0, std::string(255, 'p'));
  purchase.style = TOpTransactionStyle::transaction_with_auto_buy_account;
  purchase.price = 300000;
  purchase.seller_account = 25;
  purchase.new_account_key = KeyC().GetPublicKey();
  purchase.public_key = KeyA().GetPublicKey();
  ASSERT_TRUE(TOpTransaction::SignData(KeyA(), purchase));

  struct TCase {
    const char* name;
    std::function<std::unique_ptr<TDNOperation>()> make;
  };
  const std::vector<TCase> cases = {
      {"transfer", [] { return std::make_unique<TOpTransaction>(5, 1, 6, KeyA(), 1, 0, ""); }},
      {"automatic purchase", [&] { return Read<TOpTransaction>(HandBody(purchase, true), true); }},
      {"purchase",
       [] {
         return std::make_unique<TOpBuyAccount>(5, 1, 22, 0, 5000, 5000, 1, KeyB().GetPublicKey(),
                                                KeyA(), "x");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TDNOperation> op = c.make();
    ASSERT_NE(op, nullptr);
    // Each operation goes through both forms and comes back through a blank object of its own
    // type, which has to be of that type for the style byte to be read correctly.
    for (bool storage : {false, true}) {
      TMemoryStream stream;
      storage ? op->SaveStorageForm(stream) : op->SaveNetworkForm(stream);
      stream.WriteUInt8(0xEE);  // a byte after the form stays unread
      stream.SetPosition(0);
      std::unique_ptr<TDNOperation> back = op->NewBlank();
      ASSERT_TRUE(storage ? back->LoadStorageForm(stream, true) : back->LoadNetworkForm(stream));
      EXPECT_EQ(stream.Remaining(), 1);
      // Storage forms are compared only after a storage round trip. The network form of an
      // automatic purchase drops its purchase fields, so its storage form could not match after a
      // network round trip.
      if (storage) {
        EXPECT_EQ(HexOf(StorageForm(*back)), HexOf(StorageForm(*op)));
      }
      EXPECT_EQ(HexOf(NetworkBody(*back)), HexOf(NetworkBody(*op)));
      EXPECT_EQ(HexOf(back->Sha256()), HexOf(op->Sha256()));
    }
  }
  // A type-1 network body never carries the purchase.
  auto network = Read<TOpTransaction>(
      NetworkBody(*Read<TOpTransaction>(HandBody(purchase, true), true)), false);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->Data().style, TOpTransactionStyle::transaction);
  EXPECT_EQ(network->SellerAccount(), -1);
}

TEST(TOpTransactionTest, StorageFormTails) {
  TOpTransaction op(5, 1, 6, KeyA(), 1, 0, "");
  // The body has to be written with the same flag that the loader gets, otherwise the style byte
  // would shift the tail.
  auto body = [&](bool extended) {
    TMemoryStream s;
    op.SaveToStream(s, extended);
    return s.Bytes();
  };
  struct TCase {
    std::string tail;
    bool extended;
    bool ok;
    int64_t remaining;
  };
  // Without the flag the loader takes two numbers, so a third one stays behind as 4 unread bytes.
  // With it three are required, and 8 or 11 bytes are too few. Seven bytes fail even without the
  // flag.
  const std::vector<TCase> cases = {
      {U32(7) + U32(8), false, true, 0},
      {U32(7) + U32(8) + U32(9), false, true, 4},
      {U32(7) + U32(8) + U32(9), true, true, 0},
      {std::string(7, '\1'), false, false, 0},
      {U32(7) + U32(8), true, false, 0},
      {U32(7) + U32(8) + std::string(3, '\1'), true, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(HexOf(c.tail) + (c.extended ? " extended" : ""));
    TMemoryStream stream(body(c.extended) + c.tail);
    TOpTransaction back;
    ASSERT_EQ(back.LoadStorageForm(stream, c.extended), c.ok);
    // After a refused load there is no promise about the position or the numbers, so nothing more
    // is checked.
    if (!c.ok) continue;
    EXPECT_EQ(stream.Remaining(), c.remaining);
    EXPECT_EQ(back.PreviousSignerUpdatedBlock(), 7u);
    EXPECT_EQ(back.PreviousDestinationUpdatedBlock(), 8u);
    // The seller's number exists only in the extended tail and stays 0 without it.
    EXPECT_EQ(back.PreviousSellerUpdatedBlock(), c.extended ? 9u : 0u);
  }
}

TEST(TOpTransactionTest, MalformedBodiesAreRefused) {
  TOpTransactionData d = Record(5, 1, 6, 1, 0, "ab");
  d.sign.r = "r";
  d.sign.s = "s";
  // The fixed part is 4 + 4 + 4 + 8 + 8 = 28 bytes, which makes the 27-byte case one byte short.
  const std::string head = U32(5) + U32(1) + U32(6) + U64(1) + U64(0);
  const std::string key = U16(0) + Str("") + Str("");
  const std::string sign = Str("r") + Str("s");
  const std::string purchase = U64(5) + U32(0) + key;
  auto style = [](int s) { return std::string(1, static_cast<char>(s)); };
  struct TCase {
    const char* name;
    std::string bytes;
    bool extended;
    bool type1;
    bool type6;
  };
  // Type 6 reads the style byte whatever the flag says, while type 1 looks for it only in extended
  // bodies. Style 0 suits both types, style 1 only type 1, style 2 only type 6, and style 3
  // neither. The short payload announces 3 bytes and has 2, and the short key ends after x.
  const std::vector<TCase> cases = {
      {"network", head + Str("ab") + key + sign, false, true, false},
      {"27 bytes", head.substr(0, 27), false, false, false},
      {"no payload", head, false, false, false},
      {"short payload", head + U16(3) + "ab", false, false, false},
      {"short key", head + Str("ab") + U16(714) + Str("x"), false, false, false},
      {"no s", head + Str("ab") + key + Str("r"), false, false, false},
      {"style 0", head + Str("ab") + key + style(0) + sign, true, true, true},
      {"style 0 in network", head + Str("ab") + key + style(0) + sign, false, false, true},
      {"style 1", head + Str("ab") + key + style(1) + purchase + sign, true, true, false},
      {"style 2", head + Str("ab") + key + style(2) + purchase + sign, true, false, true},
      {"style 2 in network", head + Str("ab") + key + style(2) + purchase + sign, false, false,
       true},
      {"style 3", head + Str("ab") + key + style(3) + purchase + sign, true, false, false},
      {"short purchase", head + Str("ab") + key + style(2) + U64(5) + U16(1), true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read<TOpTransaction>(c.bytes, c.extended) != nullptr, c.type1);
    EXPECT_EQ(Read<TOpBuyAccount>(c.bytes, c.extended) != nullptr, c.type6);
  }
}

TEST(TOpTransactionTest, DecodesOperationHashes) {
  TOpTransaction op(5, 9, 6, KeyA(), 1, 0, "");
  // The same operation in two blocks differs just in the first 4 bytes of its hash, the block
  // number. The remaining 28 bytes identify the operation wherever it is included.
  const TRawBytes inBlock3 = TDNOperation::OperationHash(op, 3);
  const TRawBytes inBlock4 = TDNOperation::OperationHash(op, 4);
  EXPECT_EQ(HexOf(inBlock3.substr(4)), HexOf(inBlock4.substr(4)));
  EXPECT_NE(HexOf(inBlock3.substr(0, 4)), HexOf(inBlock4.substr(0, 4)));
  uint32_t block = 0, account = 0, nOperation = 0;
  ASSERT_TRUE(TDNOperation::DecodeOperationHash(inBlock4, block, account, nOperation));
  EXPECT_EQ(block, 4u);
  EXPECT_EQ(account, 5u);
  EXPECT_EQ(nOperation, 9u);
  // Only a length of 32 is accepted, so 31, 33 and 0 bytes are refused. Both variables are set to
  // 1 first, because they hold 0 after a refusal and an untouched value would otherwise go
  // unnoticed.
  for (const TRawBytes& bad : {inBlock4.substr(0, 31), inBlock4 + "x", TRawBytes()}) {
    account = nOperation = 1;
    EXPECT_FALSE(TDNOperation::DecodeOperationHash(bad, block, account, nOperation));
    EXPECT_EQ(account, 0u);
    EXPECT_EQ(nOperation, 0u);
  }
}

TEST(TOpTransactionTest, SigningWithoutAKeyFails) {
  // Signing happens inside the constructors, so the log has to exist first. The constructors still
  // finish without a usable key, and the caller learns of the failure from SignatureValid or from
  // the log.
  TCollectingLog log;
  TECPrivateKey none;
  TOpTransaction transfer(5, 1, 6, none, 1, 0, "");
  TOpBuyAccount purchase(5, 1, 22, 0, 1, 1, 0, KeyC().GetPublicKey(), none, "");
  EXPECT_FALSE(transfer.SignatureValid());
  EXPECT_FALSE(purchase.SignatureValid());
  EXPECT_EQ(transfer.Data().sign, TECDSA_SIG{});
  std::vector<std::string> lines;
  for (const auto& e : log.Entries(TLogType::lterror)) lines.push_back(e.sender + ": " + e.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"TOpTransaction: Error signing a new Transaction",
                                             "TOpBuyAccount: Error signing a new Buy operation"}));
}

TEST(TOpTransactionTest, TextOfEachStyle) {
  TOpTransactionData d = Record(5, 4, 21, 310000, 20, "abc");
  d.style = TOpTransactionStyle::transaction_with_auto_buy_account;
  d.price = 300000;
  d.seller_account = 25;
  // The record is never signed, which reading and printing do not mind. The flag has to be true,
  // since the style and the purchase fields would otherwise not be expected in a type-1 body.
  auto op = Read<TOpTransaction>(HandBody(d, true), true);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->ToString(),
            "Transaction/Buy account 21-84 by 5-70 paying 30.0000 to 25-43 "
            "amount:31.0000 fee:0.0020 (n_op:4) payload size:3");
  TCardinalsArray affected;
  op->AddAffectedAccounts(affected);
  EXPECT_EQ(affected, (TCardinalsArray{5, 21, 25}));
}

// ---- Apply ----

struct TApplyCase {
  const char* name;
  int protocol;
  // A function and not a ready operation, because Apply writes into the operation: the signature
  // result, the previous-update blocks and sometimes a whole purchase.
  std::function<std::unique_ptr<TDNOperation>()> make;
  bool ok;
  std::string errors;
};

std::unique_ptr<TDNOperation> Transfer(uint32_t sender, uint32_t nOperation, uint32_t target,
                                       uint64_t amount, uint64_t fee,
                                       const std::string& payload = "",
                                       const TECPrivateKey& key = KeyA()) {
  return std::make_unique<TOpTransaction>(sender, nOperation, target, key, amount, fee, payload);
}
std::unique_ptr<TDNOperation> Buy(uint32_t target, uint32_t seller, uint64_t price, uint64_t amount,
                                  const TECDSA_Public& newKey) {
  // Sender 5, n_operation 1 and fee 1 are fixed, so the cases vary the sale and the offer. The
  // buyer needs the amount and the fee together.
  return std::make_unique<TOpBuyAccount>(5, 1, target, seller, price, amount, 1, newKey, KeyA(),
                                         "");
}
std::unique_ptr<TDNOperation> AutoPurchaseRecord(uint32_t target) {
  // Price, seller and new key are left unset, and Apply still accepts the record for account 21.
  // It does not compare them with the sale as it does for an explicit purchase.
  TOpTransactionData d = Record(5, 1, target, 300000, 0);
  d.style = TOpTransactionStyle::transaction_with_auto_buy_account;
  return SignedTransaction(d, KeyA(), true);
}

TEST(TOpTransactionTest, ApplyChecksInOrder) {
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  const TECDSA_Public keyC = KeyC().GetPublicKey();
  const std::string rawA = HexOf(TAccountComp::AccountKeyToRawString(KeyA().GetPublicKey()));
  const std::string rawB = HexOf(TAccountComp::AccountKeyToRawString(keyB));
  TECDSA_Public unknownCurve;
  unknownCurve.EC_OpenSSL_NID = 999;
  // Limits are tried on both sides. Account 10 holds 9999999999000, so 1000 more reaches the
  // maximum of 10000000000000 exactly and 1001 is refused. The largest amount and the largest fee
  // pass their own limits and fail later on the balance, which also shows the order. At protocol 1
  // a payload of 256 bytes gets past the size check, so the wrong n_operation beside it is what is
  // reported.
  const std::vector<TApplyCase> cases = {
      {"sender beyond", 2, [] { return Transfer(560, 1, 6, 1, 0); }, false, "Invalid sender 560"},
      {"target beyond", 2, [] { return Transfer(5, 1, 560, 1, 0); }, false, "Invalid target 560"},
      {"to itself", 2, [] { return Transfer(5, 1, 5, 1, 0); }, false, "Sender=Target 5"},
      {"new sender", 2, [] { return Transfer(510, 1, 6, 1, 0); }, false,
       "sender (510) is blocked for protocol"},
      {"new target", 2, [] { return Transfer(5, 1, 510, 1, 0); }, false,
       "target (510) is blocked for protocol"},
      {"last old target", 2, [] { return Transfer(5, 1, 509, 1, 0); }, true, ""},
      {"amount 0", 2, [] { return Transfer(5, 1, 6, 0, 0); }, false,
       "Invalid amount 0 (0 or max: 1000000000000)"},
      {"amount above max", 2, [] { return Transfer(5, 1, 6, 1000000000001, 0); }, false,
       "Invalid amount 1000000000001 (0 or max: 1000000000000)"},
      {"amount max", 2, [] { return Transfer(5, 1, 6, 1000000000000, 0); }, false,
       "Insuficient founds 1000000 < (1000000000000 + 0 = 1000000000000)"},
      {"fee above max", 2, [] { return Transfer(5, 1, 6, 1, 100000001); }, false,
       "Invalid fee 100000001 (max 100000000)"},
      {"fee max", 2, [] { return Transfer(5, 1, 6, 1, 100000000); }, false,
       "Insuficient founds 1000000 < (1 + 100000000 = 100000001)"},
      {"long payload at 2", 2, [] { return Transfer(5, 1, 6, 1, 0, std::string(256, 'p')); }, false,
       "Invalid Payload size:256 (Max: 255)"},
      {"long payload at 1 goes on", 1,
       [] { return Transfer(5, 2, 6, 1, 0, std::string(256, 'p')); }, false,
       "Invalid n_operation 2 (expected 1)"},
      {"long payload at 1", 1, [] { return Transfer(5, 1, 6, 1, 0, std::string(256, 'p')); }, true,
       ""},
      {"payload 255", 2, [] { return Transfer(5, 1, 6, 1, 0, std::string(255, 'p')); }, true, ""},
      {"n_operation", 2, [] { return Transfer(5, 2, 6, 1, 0); }, false,
       "Invalid n_operation 2 (expected 1)"},
      {"n_operation used", 2, [] { return Transfer(20, 1, 6, 1, 0); }, false,
       "Invalid n_operation 1 (expected 2)"},
      {"balance short", 2, [] { return Transfer(5, 1, 6, 999999, 2); }, false,
       "Insuficient founds 1000000 < (999999 + 2 = 1000001)"},
      {"whole balance", 2, [] { return Transfer(5, 1, 6, 999999, 1); }, true, ""},
      {"target full", 2, [] { return Transfer(5, 1, 10, 1001, 0); }, false,
       "Target cannot accept this transaction due to max amount 9999999999000+1001="
       "10000000000001 > 10000000000000"},
      {"target just full", 2, [] { return Transfer(5, 1, 10, 1000, 0); }, true, ""},
      {"sender locked", 2, [] { return Transfer(20, 2, 6, 1, 0); }, false,
       "Sender Account is currently locked"},
      {"other public key", 2,
       [&] {
         // The signature is made with the account's real key, so the carried key alone causes the
         // refusal.
         TOpTransactionData d = Record(5, 1, 6, 1, 0);
         d.public_key = keyB;
         return SignedTransaction(d, KeyA());
       },
       false,
       "Invalid sender public key for account 5. Distinct from SafeBox public key! " + rawB +
           " <> " + rawA},
      {"own public key", 2,
       [] {
         // Carrying a key is optional, but a carried key has to equal the one the account holds.
         TOpTransactionData d = Record(5, 1, 6, 1, 0);
         d.public_key = KeyA().GetPublicKey();
         return SignedTransaction(d, KeyA());
       },
       true, ""},
      {"signed by another key", 2, [] { return Transfer(5, 1, 6, 1, 0, "", KeyB()); }, false,
       "Invalid sign"},
      {"signed with the carried key", 2,
       [&] {
         // Here the signature fits the carried key B, and the answer is still the key mismatch.
         // The carried key is compared with the account before any signature counts, so a sender
         // cannot bring along a key of its own.
         TOpTransactionData d = Record(5, 1, 6, 1, 0);
         d.public_key = keyB;
         EXPECT_TRUE(TOpTransaction::SignData(KeyB(), d));
         return Read<TOpTransaction>(HandBody(d, false), false);
       },
       false,
       "Invalid sender public key for account 5. Distinct from SafeBox public key! " + rawB +
           " <> " + rawA},
      {"purchase at 1", 1, [&] { return Buy(22, 0, 5000, 5000, keyB); }, false,
       "Buy account is not allowed on Protocol 1"},
      {"seller beyond", 2, [&] { return Buy(22, 600, 5000, 5000, keyB); }, false,
       "Invalid account: 600"},
      {"not for sale", 2, [&] { return Buy(6, 0, 5000, 5000, keyB); }, false, "6 is not for sale"},
      {"other seller", 2, [&] { return Buy(22, 25, 5000, 5000, keyB); }, false,
       "Seller account 25 is not expected account 0"},
      {"amount below price", 2, [&] { return Buy(22, 0, 5000, 4999, keyB); }, false,
       "Account 22 balance (0) + amount (4999) < price (5000)"},
      {"other price", 2, [&] { return Buy(22, 0, 4000, 5000, keyB); }, false,
       "Signed price (4000) is not the same of account price (5000)"},
      {"bad new key", 2, [&] { return Buy(22, 0, 5000, 5000, unknownCurve); }, false,
       "Invalid AccountKey type:999 (Unknown type) - Length x:0 y:0"},
      {"other reserved key", 2, [&] { return Buy(21, 25, 300000, 300000, keyB); }, false,
       "New public key is not equal to allowed new public key for account"},
      {"purchase", 2, [&] { return Buy(22, 0, 5000, 5000, keyB); }, true, ""},
      {"purchase of a private sale", 2, [&] { return Buy(21, 25, 300000, 300000, keyC); }, true,
       ""},
      {"automatic purchase at 1", 1, [] { return AutoPurchaseRecord(21); }, false,
       "Tx-Buy account is not allowed on Protocol 1"},
      {"automatic purchase of a public sale", 2, [] { return AutoPurchaseRecord(22); }, false,
       "Invalid AccountKey type:0 (Unknown type) - Length x:0 y:0"},
      {"automatic purchase record", 2, [] { return AutoPurchaseRecord(21); }, true, ""},
      {"transfer to a private sale", 2, [] { return Transfer(5, 1, 21, 300000, 0); }, true, ""},
  };
  for (const TApplyCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at protocol " + std::to_string(c.protocol));
    // Both states are shared with other tests. The transaction made below is dropped at the end of
    // each round, so an accepted case leaves no trace for the next one.
    TDNSafeBox& safeBox = (c.protocol == 1 ? Protocol1State() : Protocol2State()).SafeBox();
    ASSERT_EQ(safeBox.CurrentProtocol(), c.protocol);
    std::unique_ptr<TDNOperation> op = c.make();
    ASSERT_NE(op, nullptr);
    TDNSafeBoxTransaction transaction(safeBox);
    // Text left in errors from before must not survive: an accepted operation has to return with
    // it empty.
    std::string errors = "left over";
    EXPECT_EQ(op->Apply(transaction, errors), c.ok);
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(TOpTransactionTest, ApplyRecordsSignatureAndPreviousBlocks) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  TDNSafeBoxTransaction transaction(safeBox);
  TOpTransaction good(5, 1, 6, KeyA(), 7, 2, "");
  // Key B signs without trouble, so the constructor reports a valid signature. At that point this
  // means only that signing worked. Apply then checks it against the key of account 5 and sets the
  // flag to false.
  TOpTransaction bad(5, 1, 6, KeyB(), 7, 2, "");
  ASSERT_TRUE(bad.SignatureValid());
  std::string errors;
  // The refused operation runs first on the same transaction. The next one has the same
  // n_operation 1 and succeeds, so the refusal has changed nothing.
  ASSERT_FALSE(bad.Apply(transaction, errors));
  EXPECT_FALSE(bad.SignatureValid());
  ASSERT_TRUE(good.Apply(transaction, errors)) << errors;
  EXPECT_TRUE(good.SignatureValid());
  EXPECT_EQ(good.PreviousSignerUpdatedBlock(), safeBox.Account(5).updated_block);
  EXPECT_EQ(good.PreviousDestinationUpdatedBlock(), safeBox.Account(6).updated_block);
  // The sender loses amount and fee, 7 + 2 = 9, while the target gains just the 7.
  EXPECT_EQ(transaction.Account(5).balance, safeBox.Account(5).balance - 9);
  EXPECT_EQ(transaction.Account(6).balance, safeBox.Account(6).balance + 7);
  EXPECT_EQ(transaction.Account(5).n_operation, 1u);
  EXPECT_EQ(transaction.TotalFee(), 2);
}

// The signature covers the sign buffer as ECDSA takes a digest: its first 32 bytes on secp256k1.
// Fields 1 to 5 fill 28 of them, so of the payload only the first 4 bytes are signed.
TEST(TOpTransactionTest, SignatureCoversTheFirst32BytesOfTheSignBuffer) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  TOpTransactionData signedRecord = Record(5, 1, 6, 1, 0, "ABCDEFGH");
  ASSERT_TRUE(TOpTransaction::SignData(KeyA(), signedRecord));
  struct TCase {
    const char* payload;
    bool ok;
  };
  // The signature is kept while the payload changes. Text after the fourth byte may differ or be
  // missing without effect. "ABCE" changes the last signed byte and "xBCDEFGH" the first one of
  // the payload. "ABC" is too short, so a byte of the carried key's curve number moves into the
  // signed range and the check fails.
  for (const TCase& c : {TCase{"ABCDEFGH", true}, TCase{"ABCDxxxxxxxx", true}, TCase{"ABCD", true},
                         TCase{"ABCE", false}, TCase{"xBCDEFGH", false}, TCase{"ABC", false}}) {
    SCOPED_TRACE(c.payload);
    TOpTransactionData d = signedRecord;
    d.payload = c.payload;
    auto op = Read<TOpTransaction>(HandBody(d, false), false);
    ASSERT_NE(op, nullptr);
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    EXPECT_EQ(op->Apply(transaction, errors), c.ok);
    EXPECT_EQ(errors, c.ok ? "" : "Invalid sign");
  }
}

TEST(TOpTransactionTest, SignatureInputsAndVerdicts) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  const TECDSA_Public keyA = KeyA().GetPublicKey();
  const TECDSA_Public keyB = KeyB().GetPublicKey();
  TOpTransaction good(5, 1, 6, KeyA(), 1, 0, "p");
  TOpTransaction bad(5, 1, 6, KeyB(), 1, 0, "p");

  // These inputs let a caller check the signature apart from Apply and hand the outcome in as a
  // verdict. They name the signer's account but not its key, which the caller has to supply.
  TOperationSignatureInputs inputs;
  ASSERT_TRUE(good.SignatureInputs(inputs));
  EXPECT_EQ(inputs.signerAccount, 5u);
  EXPECT_EQ(HexOf(inputs.signBuffer), HexOf(TOpTransaction::BuildSignBuffer(good.Data())));
  EXPECT_EQ(inputs.signature, good.Data().sign);
  EXPECT_TRUE(TDNOperation::VerifySignature(inputs, keyA));
  EXPECT_FALSE(TDNOperation::VerifySignature(inputs, keyB));
  // An empty r cannot form a signature, and verification has to answer false for it like for any
  // other mismatch.
  TOperationSignatureInputs broken = inputs;
  broken.signature.r.clear();
  EXPECT_FALSE(TDNOperation::VerifySignature(broken, keyA));

  struct TCase {
    const char* name;
    TDNOperation* op;
    TSignatureVerdict verdict;
    bool ok;
  };
  // A verdict counts only when it was made with the key the signer's account holds.
  const std::vector<TCase> cases = {
      {"verified good", &good, {&keyA, true}, true},
      {"verified bad", &bad, {&keyA, false}, false},
      {"verdict of another key on a good one", &good, {&keyB, false}, true},
      {"verdict of another key on a bad one", &bad, {&keyB, true}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    EXPECT_EQ(c.op->Apply(transaction, errors, &c.verdict), c.ok);
    EXPECT_EQ(errors, c.ok ? "" : "Invalid sign");
    EXPECT_EQ(c.op->SignatureValid(), c.ok);
  }
}

TEST(TOpTransactionTest, TransferToAPrivateSaleBecomesAPurchaseWithItsNetworkBodyUnchanged) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  // The amount of 300000 is exactly the price of account 21, which is enough to start the
  // purchase. The fee of 3 comes on top.
  TOpTransaction op(5, 1, 21, KeyA(), 300000, 3, "");
  // These values are taken before Apply. Other nodes know the operation by its body and hashes, so
  // the purchase that Apply adds may not show in any of them.
  const std::string bodyBefore = NetworkBody(op);
  const std::string shaBefore = op.Sha256();
  const std::string ophashBefore = TDNOperation::OperationHash(op, 120);
  const std::string signBufferBefore = TOpTransaction::BuildSignBuffer(op.Data());
  TDNSafeBoxTransaction transaction(safeBox);
  std::string errors;
  ASSERT_TRUE(op.Apply(transaction, errors)) << errors;

  EXPECT_EQ(HexOf(NetworkBody(op)), HexOf(bodyBefore));
  EXPECT_EQ(HexOf(op.Sha256()), HexOf(shaBefore));
  EXPECT_EQ(HexOf(TDNOperation::OperationHash(op, 120)), HexOf(ophashBefore));
  EXPECT_EQ(HexOf(TCrypto::Sha256(op.GetHashBuffer(true))), HexOf(shaBefore));
  EXPECT_EQ(HexOf(TOpTransaction::BuildSignBuffer(op.Data())), HexOf(signBufferBefore));

  const TECDSA_Public keyC = KeyC().GetPublicKey();
  const TECDSA_SIG& sign = op.Data().sign;
  // The stored form now has style 1 with the price, the seller 25 and the reserved key, none of
  // which the sender wrote. The three block numbers at the end belong to sender, target and
  // seller, in that order.
  const std::string storage =
      U32(5) + U32(1) + U32(21) + U64(300000) + U64(3) + Str("") + U16(0) + Str("") + Str("") +
      std::string(1, '\1') + U64(300000) + U32(25) + KeyString(keyC) + Str(sign.r) + Str(sign.s) +
      U32(safeBox.Account(5).updated_block) + U32(safeBox.Account(21).updated_block) +
      U32(safeBox.Account(25).updated_block);
  EXPECT_EQ(HexOf(StorageForm(op)), HexOf(storage));
  EXPECT_EQ(op.SellerAccount(), 25);
  EXPECT_EQ(op.ToString(),
            "Transaction/Buy account 21-84 by 5-70 paying 30.0000 to 25-43 "
            "amount:30.0000 fee:0.0003 (n_op:1) payload size:0");

  // The account passes to key C and returns to the normal state. The whole 300000 goes on to
  // seller 25, so the bought account keeps a balance of 0, and the sender pays 300003 with the
  // fee.
  const TAccount bought = transaction.Account(21);
  EXPECT_EQ(bought.accountInfo.state, TAccountState::as_Normal);
  EXPECT_TRUE(TAccountComp::SameAccountKey(bought.accountInfo.accountKey, keyC));
  EXPECT_EQ(bought.balance, 0u);
  EXPECT_EQ(transaction.Account(25).balance, safeBox.Account(25).balance + 300000);
  EXPECT_EQ(transaction.Account(5).balance, safeBox.Account(5).balance - 300003);

  // Applied again (the pool after a new block), the stored purchase gives the same result.
  TDNSafeBoxTransaction again(safeBox);
  ASSERT_TRUE(op.Apply(again, errors)) << errors;
  EXPECT_EQ(HexOf(StorageForm(op)), HexOf(storage));
}

TEST(TOpTransactionTest, TransfersThatStayTransfers) {
  struct TCase {
    const char* name;
    int protocol;
    std::function<std::unique_ptr<TDNOperation>()> make;
  };
  // Each row breaks one condition for the automatic purchase: 299999 is one below the price,
  // protocol 1 has no purchases, and account 22 is on public sale. The two type-6 rows have style
  // 0, which makes them ordinary transfers, and protocol 1 accepts them although it refuses
  // explicit purchases.
  const std::vector<TCase> cases = {
      {"amount below the price", 2, [] { return Transfer(5, 1, 21, 299999, 0); }},
      {"protocol 1", 1, [] { return Transfer(5, 1, 21, 300000, 0); }},
      {"public sale", 2, [] { return Transfer(5, 1, 22, 5000, 0); }},
      {"type 6 with style 0", 2,
       [] {
         TOpTransactionData d = Record(5, 1, 21, 300000, 0);
         EXPECT_TRUE(TOpTransaction::SignData(KeyA(), d));
         // The extended flag can be false here because type 6 reads its style byte in either form.
         return Read<TOpBuyAccount>(HandBody(d, true), false);
       }},
      {"type 6 with style 0 at protocol 1", 1,
       [] {
         TOpTransactionData d = Record(5, 1, 21, 300000, 0);
         EXPECT_TRUE(TOpTransaction::SignData(KeyA(), d));
         return Read<TOpBuyAccount>(HandBody(d, true), false);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDNSafeBox& safeBox = (c.protocol == 1 ? Protocol1State() : Protocol2State()).SafeBox();
    std::unique_ptr<TDNOperation> op = c.make();
    ASSERT_NE(op, nullptr);
    // The form has to be saved before Apply, which fills in the previous-update numbers.
    const std::string storageBefore = StorageForm(*op);
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors;
    ASSERT_TRUE(op->Apply(transaction, errors)) << errors;
    const uint32_t target = static_cast<uint32_t>(op->DestinationAccount());
    // The sale must still stand, with its price and seller, while the target simply receives the
    // amount.
    EXPECT_EQ(transaction.Account(target).accountInfo, safeBox.Account(target).accountInfo);
    EXPECT_EQ(transaction.Account(target).balance,
              safeBox.Account(target).balance + static_cast<uint64_t>(op->Amount()));
    EXPECT_EQ(op->SellerAccount(), -1);
    // Only the previous-update numbers of the storage form change.
    const std::string storageAfter = StorageForm(*op);
    EXPECT_EQ(HexOf(storageAfter.substr(0, storageAfter.size() - 12)),
              HexOf(storageBefore.substr(0, storageBefore.size() - 12)));
  }
}

TEST(TOpTransactionTest, PurchaseFromItselfActsOnOneAccount) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  const TECDSA_Public keyC = KeyC().GetPublicKey();
  // Account 5 buys account 24 and is also the seller. It pays 5000 + 4 and receives 5000 back, so
  // only the fee of 4 is missing in the end. Updating buyer and seller from separate copies of the
  // account would lose one of the two changes.
  TOpBuyAccount op(5, 1, 24, 5, 5000, 5000, 4, keyC, KeyA(), "");
  TDNSafeBoxTransaction transaction(safeBox);
  std::string errors;
  ASSERT_TRUE(op.Apply(transaction, errors)) << errors;
  EXPECT_EQ(transaction.Account(5).balance, safeBox.Account(5).balance - 4);
  EXPECT_EQ(transaction.Account(5).n_operation, 1u);
  EXPECT_TRUE(TAccountComp::SameAccountKey(transaction.Account(24).accountInfo.accountKey, keyC));
  EXPECT_EQ(transaction.TotalFee(), 4);
  TCardinalsArray affected;
  op.AddAffectedAccounts(affected);
  // Account 5 is listed twice, as buyer and as seller, so users of the list have to expect
  // duplicates.
  EXPECT_EQ(affected, (TCardinalsArray{5, 24, 5}));
}

#ifdef TAVROK_CHAIN_DEBUG_CHECKS
// An operation whose Apply changes its own network body, which no real type may do.
class TBodyChangingOperation : public TDNOperation {
 public:
  static const TOperationClass& Class() {
    static const TOperationClass c{
        99, "TBodyChangingOperation",
        [] { return std::unique_ptr<TDNOperation>(new TBodyChangingOperation); }};
    return c;
  }
  const TOperationClass& OperationClass() const override { return Class(); }
  int64_t Amount() const override { return 0; }
  uint64_t Fee() const override { return 0; }
  const TRawBytes& Payload() const override { return payload_; }
  uint32_t SignerAccount() const override { return 0; }
  uint32_t NOperation() const override { return 0; }
  void AddAffectedAccounts(TCardinalsArray&) const override {}
  std::string ToString() const override { return "changing"; }
  bool SaveToStream(TStream& stream, bool) const override {
    // The body is this single byte, so any change of value_ is a change of the network body.
    stream.WriteUInt8(value_);
    return true;
  }
  bool LoadFromStream(TStream& stream, bool) override { return stream.ReadUInt8(value_); }
  // There is no signature to offer, and the test does not need one to reach DoApply.
  bool SignatureInputs(TOperationSignatureInputs&) const override { return false; }

 protected:
  bool DoApply(TDNSafeBoxTransaction&, std::string&, const TSignatureVerdict*) override {
    // The body changes from 0 to 1 between the start and the end of Apply, while the method still
    // reports success. The abort therefore comes from comparing the bodies and not from a failed
    // operation.
    ++value_;
    return true;
  }

 private:
  uint8_t value_ = 0;
  TRawBytes payload_;
};

TEST(TOpTransactionDeathTest, ApplyThatChangesTheNetworkBodyAborts) {
  TDNSafeBox& safeBox = Protocol2State().SafeBox();
  // The block runs in a child process, which is expected to die with this text on its error
  // output. The parent goes on with its own state untouched.
  EXPECT_DEATH(
      {
        TBodyChangingOperation op;
        TDNSafeBoxTransaction transaction(safeBox);
        std::string errors;
        op.Apply(transaction, errors);
      },
      "Apply changed the network body");
}
#endif

}  // namespace

// The JSON objects of the JSON-RPC methods as whole texts (member order included), the money
// rule, the operations-list text, and the parameter rules that every method shares.
#include <gtest/gtest.h>

#include <cmath>

#include "chain/UOpTransaction.h"
#include "chain/UOperationResume.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UWalletKeys.h"
#include "rpc/URPCContext.h"
#include "rpc/URPCObjects.h"
#include "support/TestSupport.h"

namespace {

const TECDSA_Public& KeyA() {
  // The key is made on the first call and then kept, so the returned reference stays valid.
  static const TECDSA_Public key = PublicKeyOf("0A");
  return key;
}
const TECDSA_Public& KeyB() {
  static const TECDSA_Public key = PublicKeyOf("0B");
  return key;
}

// The raw key form built by hand: curve id, then x and y each with a 16-bit length.
std::string RawKeyHex(const TECDSA_Public& key) {
  return HexOf(U16(key.EC_OpenSSL_NID) + Str(key.x) + Str(key.y));
}

template <typename F>
std::string JSONOf(F&& write) {
  // Comparing the text and not the members makes a member in the wrong place fail too.
  TDNJSONObject object;
  write(object);
  return object.ToCompactJSON();
}

TEST(RPCMoney, CoinsToUnitsAndBack) {
  // One coin is 10000 units and the result is rounded to the nearest: 1.23456 is 12345.6 units and
  // gives 12346. Half a unit gives 0 on both sides of zero, while 0.000051, or 0.51 units, gives
  // 1. NaN and a value too large for 64 bits give 0.
  struct TCase {
    double coins;
    int64_t units;
  } toUnits[] = {
      {1.23456, 12346}, {-0.0001, -1}, {0.00005, 0}, {-0.00005, 0}, {0.000051, 1},
      {12.5, 125000},   {0, 0},        {NAN, 0},     {1e300, 0},
  };
  for (const TCase& c : toUnits) EXPECT_EQ(CoinsToMoney(c.coins), c.units) << c.coins;
  // The way back is checked through the JSON number text: 50000 is written as 5 without trailing
  // zeros, and the four decimals survive even for 123456789012345 units.
  struct TText {
    int64_t units;
    const char* text;
  } toCoins[] = {
      {12345, "1.2345"},
      {50000, "5"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {0, "0"},
      {static_cast<int64_t>(MaxAccountBalance), "1000000000"},
      {123456789012345, "12345678901.2345"},
  };
  for (const TText& c : toCoins) {
    EXPECT_EQ(TDNJSONScalar(MoneyToCoins(c.units)).ToJSON(), c.text) << c.units;
  }
}

TAccount MakeAccount() {
  TAccount account;
  account.account = 77;
  account.accountInfo.state = TAccountState::as_Normal;
  account.accountInfo.accountKey = KeyA();
  account.balance = 12345;
  account.updated_block = 15;
  account.n_operation = 3;
  account.name = "my-name";
  account.account_type = 9;
  return account;
}

// The sale members stand between state and name and are missing for a normal account. A new key in
// the account turns private_sale to true and adds new_enc_pubkey.
TEST(RPCAccountObject, MemberOrderInEachState) {
  TAccount normal = MakeAccount();
  TAccount publicSale = MakeAccount();
  publicSale.accountInfo.state = TAccountState::as_ForSale;
  publicSale.accountInfo.locked_until_block = 1000;
  publicSale.accountInfo.price = 125000;
  publicSale.accountInfo.account_to_pay = 5;
  // Copied after the sale fields are set, so the two sales differ in the new key alone.
  TAccount privateSale = publicSale;
  privateSale.accountInfo.new_publicKey = KeyB();
  const std::string keyA = RawKeyHex(KeyA());
  struct TCase {
    const char* label;
    TAccount account;
    std::string json;
  } cases[] = {
      {"normal", normal,
       R"({"account":77,"enc_pubkey":")" + keyA +
           R"(","balance":1.2345,"n_operation":3,"updated_b":15,"state":"normal",)"
           R"("name":"my-name","type":9})"},
      {"public sale", publicSale,
       R"({"account":77,"enc_pubkey":")" + keyA +
           R"(","balance":1.2345,"n_operation":3,"updated_b":15,"state":"listed",)"
           R"("locked_until_block":1000,"price":125000,"seller_account":5,"private_sale":false,)"
           R"("name":"my-name","type":9})"},
      {"private sale", privateSale,
       R"({"account":77,"enc_pubkey":")" + keyA +
           R"(","balance":1.2345,"n_operation":3,"updated_b":15,"state":"listed",)"
           R"("locked_until_block":1000,"price":125000,"seller_account":5,"private_sale":true,)"
           R"("new_enc_pubkey":")" +
           RawKeyHex(KeyB()) + R"(","name":"my-name","type":9})"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(JSONOf([&](TDNJSONObject& o) { WriteAccountJSON(c.account, o); }), c.json) << c.label;
  }
}

TEST(RPCAccountObject, UnknownStateIsAnInternalFault) {
  TAccount account = MakeAccount();
  // The writer has no text for this state and throws with a fixed message.
  account.accountInfo.state = TAccountState::as_Unknown;
  TDNJSONObject object;
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { WriteAccountJSON(account, object); }),
            "ERROR DEV 20170425-1");
}

TEST(RPCBlockObject, MemberOrder) {
  TOperationBlock header;
  header.block = 4;
  header.account_key = KeyA();
  header.reward = 1000000;
  header.fee = 12;
  header.protocol_version = 1;
  header.protocol_available = 2;
  header.timestamp = 1500000000;
  header.compact_target = 0x1D00FFFF;
  header.nonce = 42;
  header.block_payload = "miner/1";
  header.initial_safe_box_hash = BytesOfHex("00FF");
  header.operations_hash = BytesOfHex("ABCD");
  header.proof_of_work = BytesOfHex("0102");
  // Money turns into coins: 1000000 units are 100 and 12 are 0.0012. Maturation counts the blocks
  // on top: with 10 blocks in the chain, block 4 has 10 - 4 - 1 = 5.
  const std::string common = R"({"block":4,"enc_pubkey":")" + RawKeyHex(KeyA()) +
                             R"(","reward":100,"fee":0.0012,"ver":1,"ver_a":2,)"
                             R"("timestamp":1500000000,"target":486604799,"nonce":42,)"
                             R"("payload":"miner\/1","sbh":"00FF","oph":"ABCD","pow":"0102",)"
                             R"("hashratekhs":321,"maturation":5)";
  EXPECT_EQ(JSONOf([&](TDNJSONObject& o) { WriteBlockHeaderJSON(header, 10, 321, 7, o); }),
            common + R"(,"operations":7})");
  // Without a count the operations member is left out, not written as 0 or null.
  EXPECT_EQ(
      JSONOf([&](TDNJSONObject& o) { WriteBlockHeaderJSON(header, 10, 321, std::nullopt, o); }),
      common + "}");
}

// The caller picks the block number, which decides on maturation and old_ophash; the old hash
// itself is set for any block. Amount and fee are negative, as the money leaves account 5.
TOperationResume Transfer(uint32_t block) {
  TOperationResume summary;
  summary.valid = true;
  summary.block = block;
  summary.opblock = 2;
  summary.optype = 1;
  summary.subtype = 11;
  summary.time = 1500000300;
  summary.account = 5;
  summary.signer_account = 5;
  summary.dest_account = 10;
  summary.optxt = "Tx-Out 1.2345 TVK from 5 to 10";
  summary.amount = -12345;
  summary.fee = -3;
  summary.balance = 50000;
  summary.payload = "pa";
  summary.ophash = BytesOfHex("AA01");
  summary.old_ophash = BytesOfHex("BB02");
  return summary;
}

TEST(RPCOperationObject, MembersUnderTheirConditions) {
  const std::string tail =
      R"("optype":1,"subtype":11,"account":5,"signer_account":5,)"
      R"("optxt":"Tx-Out 1.2345 TVK from 5 to 10","amount":-1.2345,"fee":-0.0003,)";
  // An operation that is not valid is written without block, time, opblock, maturation, balance
  // and hashes, though the summary still holds them. The errors member also goes when its text is
  // empty.
  TOperationResume failed = Transfer(150);
  failed.valid = false;
  failed.errors = "Invalid n_operation";
  TOperationResume noErrorText = failed;
  noErrorText.errors.clear();
  // Built from an empty summary, so the fields left unset show which members depend on a value:
  // there is no sender, receiver or ophash.
  TOperationResume changeKey;
  changeKey.valid = true;
  changeKey.block = 120;
  changeKey.opblock = 0;
  changeKey.optype = 2;
  changeKey.subtype = 21;
  changeKey.account = 7;
  changeKey.signer_account = 7;
  changeKey.new_key = KeyB();
  changeKey.optxt = "Change key";
  changeKey.balance = -1;  // not known
  // The chain is given as 200 blocks long, so block 99 has 200 - 99 - 1 = 100 and block 120 has
  // 79. Block 200 is not in the chain yet and gets null, as does block 0. The old hash is written
  // for blocks 0 and 99 but not for 100 and 200.
  struct TCase {
    const char* label;
    TOperationResume summary;
    std::string json;
  } cases[] = {
      {"block 99 carries the old hash", Transfer(99),
       R"({"block":99,"time":1500000300,"opblock":2,"maturation":100,)" + tail +
           R"("balance":5,"payload":"7061","sender_account":5,"dest_account":10,)"
           R"("ophash":"AA01","old_ophash":"BB02"})"},
      {"block 100 does not", Transfer(100),
       R"({"block":100,"time":1500000300,"opblock":2,"maturation":99,)" + tail +
           R"("balance":5,"payload":"7061","sender_account":5,"dest_account":10,"ophash":"AA01"})"},
      {"pending", Transfer(200),
       R"({"block":200,"time":1500000300,"opblock":2,"maturation":null,)" + tail +
           R"("balance":5,"payload":"7061","sender_account":5,"dest_account":10,"ophash":"AA01"})"},
      {"block 0", Transfer(0),
       R"({"block":0,"time":1500000300,"opblock":2,"maturation":null,)" + tail +
           R"("balance":5,"payload":"7061","sender_account":5,"dest_account":10,)"
           R"("ophash":"AA01","old_ophash":"BB02"})"},
      {"not valid", failed,
       R"({"valid":false,"errors":"Invalid n_operation",)" + tail +
           R"("payload":"7061","sender_account":5,"dest_account":10})"},
      {"not valid without a text", noErrorText,
       R"({"valid":false,)" + tail + R"("payload":"7061","sender_account":5,"dest_account":10})"},
      {"new key, no balance, no hash", changeKey,
       R"({"block":120,"time":0,"opblock":0,"maturation":79,"optype":2,"subtype":21,"account":7,)"
       R"("signer_account":7,"optxt":"Change key","amount":0,"fee":0,"payload":"",)"
       R"("enc_pubkey":")" +
           RawKeyHex(KeyB()) + R"("})"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(JSONOf([&](TDNJSONObject& o) { WriteOperationJSON(c.summary, 200, o); }), c.json)
        << c.label;
  }
}

// Builds the header that fits the current state: number, starting hash and target are read from
// it, so a new header is needed after each AddBlock. Timestamps lie 300 apart, which gives
// 1500000600 for block 2. The proof of work is just the hash of a fixed text.
TOperationBlock NextHeader(const TDNSafeBox& safeBox) {
  TOperationBlock h;
  h.block = safeBox.BlocksCount();
  h.account_key = KeyA();
  h.reward = 1000000;
  h.protocol_version = 1;
  h.protocol_available = 1;
  h.timestamp = 1500000000 + h.block * 300;
  h.compact_target = safeBox.NextBlockCompactTarget(false);
  h.block_payload = "p";
  h.initial_safe_box_hash = safeBox.SafeBoxHash();
  h.operations_hash = TCrypto::Sha256(TRawBytes("none"));
  h.proof_of_work = TCrypto::Sha256(TRawBytes("pow"));
  return h;
}

TEST(RPCBlockObject, BlockOfTheAccountState) {
  TDNSafeBox safeBox;
  for (int i = 0; i < 3; ++i) safeBox.AddBlock(NextHeader(safeBox));
  TDNJSONObject object;
  int32_t errorNumber = 0;
  std::string errorText;
  // Three blocks are numbered 0 to 2, so 3 is the first that does not exist. The failure leaves
  // the object empty, and it can be used again below.
  EXPECT_FALSE(WriteBlockJSON(safeBox, 3, std::nullopt, object, errorNumber, errorText));
  EXPECT_EQ(errorNumber, 1003);
  EXPECT_EQ(errorText, "Cannot load Block: 3");
  EXPECT_EQ(object.ToCompactJSON(), "{}");
  ASSERT_TRUE(WriteBlockJSON(safeBox, 1, 2, object, errorNumber, errorText));
  TDNJSONObject expected;
  // The header writer has its own test above, so here it may build the expected text.
  WriteBlockHeaderJSON(safeBox.Block(1).blockchainInfo, 3, safeBox.HashRate(1, 50), 2, expected);
  EXPECT_EQ(object.ToCompactJSON(), expected.ToCompactJSON());
  // 3 - 1 - 1 = 1; the default of -5 would reveal a missing member.
  EXPECT_EQ(object.AsInt64("maturation", -5), 1);
}

TEST(RPCPublicKeyObject, MemberOrder) {
  const TECDSA_Public& key = KeyA();
  // enc_pubkey is compared with bytes put together by hand, not with the output of the program's
  // own encoder.
  EXPECT_EQ(JSONOf([&](TDNJSONObject& o) { WritePublicKeyJSON(key, o); }),
            R"({"ec_nid":714,"x":")" + HexOf(key.x) + R"(","y":")" + HexOf(key.y) +
                R"(","enc_pubkey":")" + RawKeyHex(key) + R"(","b58_pubkey":")" +
                TAccountComp::ExportPublicKey(key) + R"("})");
}

TEST(RPCOperationsObject, MemberOrderAndTextRoundTrip) {
  RegisterOperationTypes();
  TECPrivateKey signer;
  signer.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
  TOperationsHashTree empty;
  EXPECT_EQ(JSONOf([&](TDNJSONObject& o) { WriteOperationsJSON(empty, o); }),
            R"({"operations":0,"amount":0,"fee":0,"rawoperations":"00000000"})");

  TOpTransaction transfer(5, 1, 10, signer, 12345, 3, "pay");
  TMemoryStream body;
  transfer.SaveNetworkForm(body);
  TOperationsHashTree tree;
  tree.AddOperation(transfer);
  // The raw text is a 32-bit count of 1, a second 32-bit 1 and the transfer's network form. The
  // empty list above is the count alone, four zero bytes.
  const std::string raw = HexOf(U32(1) + U32(1) + body.Bytes());
  EXPECT_EQ(JSONOf([&](TDNJSONObject& o) { WriteOperationsJSON(tree, o); }),
            R"({"operations":1,"amount":1.2345,"fee":0.0003,"rawoperations":")" + raw + R"("})");

  std::unique_ptr<TOperationsHashTree> read;
  std::string errors;
  ASSERT_TRUE(HexTextToHashTree(raw, read, errors)) << errors;
  EXPECT_EQ(HashTreeToHexText(*read), raw);
  // An empty text is not an error but a list without operations.
  ASSERT_TRUE(HexTextToHashTree("", read, errors));
  EXPECT_EQ(read->OperationsCount(), 0);
  struct TBad {
    std::string text;
  } bad[] = {{"ZZ"}, {"000"}, {"01000000"}, {raw.substr(0, raw.size() - 2)}};
  for (const TBad& c : bad) {
    EXPECT_FALSE(HexTextToHashTree(c.text, read, errors)) << c.text;
    EXPECT_EQ(read, nullptr) << c.text;
    EXPECT_FALSE(errors.empty()) << c.text;
  }
  HexTextToHashTree("ZZ", read, errors);
  EXPECT_EQ(errors, "Invalid HexaString as operations");
}

// A call on a context of its own with the given params JSON.
class TCallFixture {
 public:
  // The order of the members matters: use_ is built on context_, params_ points into parsed_, and
  // call_ is created last from the others. Destruction runs the other way, so the call goes first.
  // The text must be a JSON object, since the cast gives null for other values and its result is
  // dereferenced.
  explicit TCallFixture(const std::string& paramsJSON)
      : parsed_(TDNJSONData::ParseBytes(paramsJSON)), use_(context_) {
    params_ = dynamic_cast<TDNJSONObject*>(parsed_.get());
    call_ = std::make_unique<TRPCCall>(use_, "m", *params_, reply_);
  }
  TRPCCall& Call() { return *call_; }

 private:
  TRPCContext context_;
  std::unique_ptr<TDNJSONData> parsed_;
  TRPCContext::TUse use_;
  TDNJSONObject* params_ = nullptr;
  TDNJSONObject reply_;
  std::unique_ptr<TRPCCall> call_;
};

TEST(RPCKeyParam, FormsAndErrors) {
  const std::string b58A = TAccountComp::ExportPublicKey(KeyA());
  const std::string b58B = TAccountComp::ExportPublicKey(KeyB());
  const std::string encA = RawKeyHex(KeyA());
  // The expected reasons come from the import and validity functions themselves, so a change in
  // their wording does not break the cases.
  std::string importError;
  TECDSA_Public ignored;
  TAccountComp::ImportPublicKey("nonsense", ignored, importError);
  std::string emptyKeyError;
  TAccountComp::IsValidAccountKey(TECDSA_Public(), emptyKeyError);
  // Either form is enough, but two given forms must hold the same key. The prefix goes before both
  // names, so with signer_ the plain b58_pubkey is not seen. Text that is not hex ends in the
  // error for an empty key.
  struct TCase {
    std::string params;
    std::string prefix;
    std::string errors;  // empty: KeyA is read
  } cases[] = {
      {R"({"b58_pubkey":")" + b58A + "\"}", "", ""},
      {R"({"enc_pubkey":")" + encA + "\"}", "", ""},
      {R"({"new_b58_pubkey":")" + b58A + R"(","new_enc_pubkey":")" + encA + "\"}", "new_", ""},
      {R"({"b58_pubkey":")" + b58B + R"(","enc_pubkey":")" + encA + "\"}", "",
       R"(Params "b58_pubkey" and "enc_pubkey" public keys are not the same public key)"},
      {R"({"b58_pubkey":"nonsense"})", "",
       R"(Invalid value of param "b58_pubkey": )" + importError},
      {R"({"enc_pubkey":"XYZ"})", "", "Invalid public key: " + emptyKeyError},
      {R"({"b58_pubkey":")" + b58A + "\"}", "signer_",
       R"(Need param "signer_enc_pubkey" or "signer_b58_pubkey")"},
      {"{}", "", R"(Need param "enc_pubkey" or "b58_pubkey")"},
  };
  for (const TCase& c : cases) {
    TCallFixture fixture(c.params);
    TECDSA_Public key;
    std::string errors;
    const bool read = fixture.Call().ReadKeyParam(c.prefix, key, errors);
    EXPECT_EQ(errors, c.errors) << c.params;
    EXPECT_EQ(read, c.errors.empty()) << c.params;
    if (c.errors.empty()) {
      EXPECT_EQ(RawKeyHex(key), encA) << c.params;
    }
  }
}

TEST(RPCParams, SharedReadingRules) {
  TCallFixture fixture(
      R"({"account":-1,"block":"12","amount":1.23456,"fee":-0.0001,"payload":"0a0B",)"
      R"("odd":"ABC","count":"7","name":"n"})");
  TRPCCall& call = fixture.Call();
  EXPECT_TRUE(call.HasParam("account"));
  EXPECT_FALSE(call.HasParam("Account"));
  // -1 wraps around to the largest 32-bit number.
  EXPECT_EQ(call.AccountParam("account"), 0xFFFFFFFFu);
  EXPECT_EQ(call.BlockParam("block"), 12u);
  // A missing block number does not become 0, which would be a real block.
  EXPECT_EQ(call.BlockParam("missing"), MaxBlockNumber);
  EXPECT_EQ(call.MoneyParam("amount"), 12346);
  EXPECT_EQ(call.MoneyParam("fee"), -1);
  EXPECT_EQ(call.MoneyParam("nothing"), 0);
  EXPECT_EQ(HexOf(call.BytesParam("payload")), "0A0B");
  // An odd number of hex digits gives no bytes at all, not the part that could be read.
  EXPECT_EQ(call.BytesParam("odd"), "");
  EXPECT_EQ(call.IntegerParam("count", 100), 7);
  EXPECT_EQ(call.TextParam("name", "x"), "n");
  EXPECT_EQ(call.TextParam("absent", "x"), "x");
}

TEST(RPCParams, WalletLockTest) {
  // The fixture sets no wallet, and this is refused with the same text as a locked one.
  TCallFixture withoutWallet("{}");
  EXPECT_FALSE(withoutWallet.Call().RequireUnlockedWallet());
  EXPECT_EQ(withoutWallet.Call().ErrorNumber(), 1015);
  EXPECT_EQ(withoutWallet.Call().ErrorText(), "Wallet is password protected. Unlock first");
}

TEST(RPCMethodTable, StandardNamesBindInPlaceOthersAppend) {
  TRPCMethodTable table;
  // The standard names are listed from the start but have no handler, so Find gives null for them.
  // Registering one fills its own place, index 10 for getblockcount, and the size stays 43;
  // "extra" is not among them, goes to the end and makes 44. Names must match in case.
  ASSERT_EQ(table.Entries().size(), 43u);
  EXPECT_EQ(table.Entries().front().name, "addnode");
  EXPECT_EQ(table.Entries().back().name, "startnode");
  EXPECT_EQ(table.Find("getblockcount"), nullptr);
  table.Register("getblockcount", [](TRPCCall&) { return true; });
  table.Register("extra", [](TRPCCall&) { return true; });
  ASSERT_EQ(table.Entries().size(), 44u);
  EXPECT_EQ(table.Entries()[10].name, "getblockcount");
  EXPECT_NE(table.Find("getblockcount"), nullptr);
  EXPECT_EQ(table.Entries().back().name, "extra");
  EXPECT_EQ(table.Find("GetBlockCount"), nullptr);
}

}  // namespace

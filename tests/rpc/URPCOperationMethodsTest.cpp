// The operation methods over a real loopback JSON-RPC server. The sign methods need no node:
// they sign with the wallet for a caller-given key and operation count and append to the list
// passed in. The account-list text is tested directly.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "chain/PreminedChains.h"
#include "chain/UOpChangeAccountInfo.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOperation.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UWalletKeys.h"
#include "rpc/RPCTestSupport.h"
#include "rpc/UOperationSigning.h"
#include "rpc/URPCObjects.h"

using namespace rpctest;
using json = nlohmann::ordered_json;

namespace {

// SetUp sets this password after the two private keys are in. The wallet can still sign
// afterwards, as the tests show; ErrorPrecedence is the one that locks it.
constexpr const char* kPassword = "Pw-Ops-1";

std::string B58(const TECDSA_Public& key) {
  return TAccountComp::ExportPublicKey(key);
}

// Gives each test its own wallet file, two known private keys and a running server. SetUp hands
// the server a wallet but no node, so the requests here must be answerable from their own
// parameters.
class RPCSignMethodsTest : public testing::Test {
 protected:
  void SetUp() override {
    keys_.SetFileName(folder_.File("WalletKeys.dat"));
    // Key 0 plays the signer or sender in the parameter helpers, key 1 the target or the new key.
    for (int i = 0; i < 2; ++i) {
      premined::LoadKey(key_[i], i);
      keys_.AddPrivateKey("k" + std::to_string(i), key_[i]);
    }
    // Only the public half of a third key.
    premined::LoadKey(foreign_, 5);
    keys_.SetPassword(kPassword);
    // The server gets the address of keys_, not a snapshot: when a test later adds a public key or
    // locks the wallet, the next request sees it. The wallet must therefore stay alive while the
    // server answers.
    server_.Server().SetWalletKeys(&keys_);
    server_.Start();
  }
  // Stops the server while the wallet and the temporary folder still exist; members are destroyed
  // only after TearDown.
  void TearDown() override { server_.Server().SetActive(false); }

  // Posts one request and flattens the reply, so that both outcomes fit in one value: a failure
  // becomes an object with "error" and "message", a success is the bare result. Tests tell them
  // apart with value("operations", -1), which gives -1 for a failure object and so fails with the
  // server's message dumped.
  json Outcome(const std::string& method, const json& params) {
    const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    const THTTPAnswer answer = Post(server_.Port(), request.dump());
    EXPECT_EQ(answer.code, CURLE_OK);
    const json reply = json::parse(answer.body, nullptr, false);
    if (reply.contains("error"))
      return {{"error", reply["error"]["code"]}, {"message", reply["error"]["message"]}};
    return reply["result"];
  }
  // The expected counterpart of a failed Outcome. ordered_json keeps members in insertion order
  // and compares them in that order, so "error" has to come before "message" in both places.
  static json Error(int code, const std::string& message) {
    return {{"error", code}, {"message", message}};
  }
  // The operations of an operations-list answer.
  static std::unique_ptr<TOperationsHashTree> Tree(const json& result) {
    std::unique_ptr<TOperationsHashTree> tree;
    std::string errors;
    EXPECT_TRUE(HexTextToHashTree(result.value("rawoperations", std::string("?")), tree, errors))
        << errors << " in " << result.dump();
    // EXPECT_TRUE does not stop the test, so callers still get a tree they can dereference.
    if (!tree) tree = std::make_unique<TOperationsHashTree>();
    return tree;
  }
  std::string Pub(int i) const { return B58(key_[i].GetPublicKey()); }

  // A complete, valid transfer from account 10 to 20, which tests copy and then alter. Amounts are
  // in coins with four decimals: 1.5 becomes 15000 units and the fee 0.0001 becomes 1 unit.
  json SendToParams() const {
    return {{"sender", 10},
            {"target", 20},
            {"sender_b58_pubkey", Pub(0)},
            {"target_b58_pubkey", Pub(1)},
            {"amount", 1.5},
            {"fee", 0.0001},
            {"last_n_operation", 7}};
  }
  // A complete sale offer in which account 10 signs for account 11. ErrorPrecedence spoils one
  // member at a time, so that the expected error has a single cause.
  json SaleParams() const {
    return {{"signer_b58_pubkey", Pub(0)},
            {"account_signer", 10},
            {"account_target", 11},
            {"seller_account", 10},
            {"locked_until_block", 400},
            {"price", 2.5},
            {"fee", 0}};
  }

  // Members are destroyed in reverse order: server_ goes before keys_, which it points to, and the
  // folder with the wallet file goes last.
  TTemporaryFolder folder_;
  TECPrivateKey key_[2];
  TECPrivateKey foreign_;
  TWalletKeysExt keys_;
  TTestServer server_;
};

TEST(ParseAccountListText, Table) {
  // Commas and semicolons both separate, and blanks around a number are ignored. Accepted numbers
  // come back ascending without duplicates, so "5,3;3" gives 3 and 5. Error positions count
  // characters from 1 and point at the start of the bad item: in "4,,  99-" the 99 starts at
  // position 6, after two commas and two blanks.
  const struct {
    std::string text;
    bool ok;
    std::vector<uint32_t> accounts;
    std::string errors;
  } cases[] = {
      {"5,3;3", true, {3, 5}, ""},
      {" 12 ;  7 , 12", true, {7, 12}, ""},
      // The checksum form: 1-22 is account 1's own ("n-c"), 1-23 is not.
      {"1-22,0-10", true, {0, 1}, ""},
      {"1-23", false, {}, "Invalid account number at pos 1: 1-23"},
      {"3,x", false, {}, "Invalid char at pos 3: \"x\""},
      {"4,,  99-", false, {}, "Invalid account number at pos 6: 99-"},
      {" , ;, ", false, {}, "No valid value"},
      {"", false, {}, "No valid value"},
  };
  for (const auto& c : cases) {
    // The list starts with a stray 42, so an accepted text must replace the old content rather
    // than add to it. After a failure the content is not checked.
    std::vector<uint32_t> accounts{42};
    std::string errors;
    EXPECT_EQ(ParseAccountListText(c.text, accounts, errors), c.ok) << c.text;
    EXPECT_EQ(errors, c.errors) << c.text;
    if (c.ok) {
      EXPECT_EQ(accounts, c.accounts) << c.text;
    }
  }
}

TEST_F(RPCSignMethodsTest, SignSendToAppendsToTheGivenList) {
  const json first = Outcome("signsendto", SendToParams());
  ASSERT_EQ(first.value("operations", -1), 1) << first.dump();
  json params = SendToParams();
  // Passing the first answer's list back in is what makes the second call append; the server is
  // not asked to remember anything between the calls.
  params["rawoperations"] = first["rawoperations"];
  params["amount"] = 2;
  const json second = Outcome("signsendto", params);
  ASSERT_EQ(second.value("operations", -1), 2) << second.dump();
  // The answer's amount is the total over the list, 1.5 + 2, not the amount of the operation just
  // added.
  EXPECT_EQ(second["amount"], 3.5);
  const auto tree = Tree(second);
  const TDNOperation& op = tree->GetOperation(1);
  EXPECT_EQ(op.OpType(), 1);
  EXPECT_EQ(op.SignerAccount(), 10u);
  EXPECT_EQ(op.DestinationAccount(), 20);
  EXPECT_EQ(op.NOperation(), 8u);  // last_n_operation + 1
  EXPECT_EQ(op.Amount(), 20000);
  EXPECT_EQ(op.Fee(), 1u);
  // The earlier operation must come through the second decoding and encoding with its amount
  // intact.
  EXPECT_EQ(tree->GetOperation(0).Amount(), 15000);

  const json info = Outcome("operationsinfo", {{"rawoperations", second["rawoperations"]}});
  ASSERT_EQ(info.size(), 2u) << info.dump();
  // "opblock" is the position within the list, counted from 0, so the second operation has 1.
  EXPECT_EQ(info[1]["opblock"], 1);
  EXPECT_EQ(info[1]["optype"], 1);
  EXPECT_EQ(info[1]["account"], 10);
  EXPECT_FALSE(info[1].contains("balance"));
}

TEST_F(RPCSignMethodsTest, PayloadMethods) {
  const TRawBytes bytes = "secret note";
  const std::string hex = TCrypto::ToHexaString(bytes);
  const struct {
    std::string method;
    std::string payload;
    // Says how the test gets the clear text back from what the operation carries; the expected
    // bytes are the same for values 0 to 3.
    int decodeWith;  // 0: as given, 1: target key, 2: sender key, 3: password, 4: empty
  } cases[] = {
      {"none", hex, 0}, {"dest", hex, 1}, {"sender", hex, 2}, {"aes", hex, 3}, {"xyz", "", 4},
  };
  for (const auto& c : cases) {
    json params = SendToParams();
    params["payload_method"] = c.method;
    params["payload"] = c.payload;
    // The password goes along in every case, which shows that the methods other than "aes" are not
    // disturbed by it.
    params["pwd"] = "payload pw";
    const json result = Outcome("signsendto", params);
    ASSERT_EQ(result.value("operations", -1), 1) << c.method << ": " << result.dump();
    const TRawBytes carried = Tree(result)->GetOperation(0).Payload();
    TRawBytes plain;
    switch (c.decodeWith) {
      case 0:
        plain = carried;
        break;
      case 1:
        // The private key must match the public key sent as "target_b58_pubkey", which is Pub(1);
        // for "sender" it is key 0 in the same way.
        EXPECT_TRUE(EciesDecrypt(key_[1], false, carried, plain)) << c.method;
        break;
      case 2:
        EXPECT_TRUE(EciesDecrypt(key_[0], false, carried, plain)) << c.method;
        break;
      case 3:
        EXPECT_TRUE(TAESComp::DecryptText(carried, "payload pw", plain)) << c.method;
        break;
      default:
        // An unknown method name is accepted as long as the payload is empty. The last check of
        // this test sends the same name with a payload and gets error 1004.
        EXPECT_EQ(carried, "") << c.method;
        // This continues the for loop, not the switch, and skips the comparisons below because
        // there is no clear text to compare.
        continue;
    }
    if (c.decodeWith == 0) {
      EXPECT_EQ(carried, bytes);
    } else {
      // An encrypting method must not let the clear text through, quite apart from whether
      // decryption succeeds.
      EXPECT_NE(carried, bytes) << c.method;
    }
    EXPECT_EQ(plain, bytes) << c.method;
  }
  json params = SendToParams();
  params["payload_method"] = "xyz";
  params["payload"] = hex;
  EXPECT_EQ(Outcome("signsendto", params), Error(1004, "Invalid encode payload method: xyz"));
}

// Leaving out the new key is not an error for a purchase: the operation is still signed as type 6,
// but the given payload "AABB" and its method are dropped.
TEST_F(RPCSignMethodsTest, PurchaseWithoutNewKeySignsWithoutPayload) {
  const json result = Outcome("signbuyaccount", {{"signer_b58_pubkey", Pub(0)},
                                                 {"buyer_account", 10},
                                                 {"account_to_purchase", 11},
                                                 {"seller_account", 12},
                                                 {"price", 1},
                                                 {"amount", 1},
                                                 {"payload", "AABB"},
                                                 {"payload_method", "dest"}});
  ASSERT_EQ(result.value("operations", -1), 1) << result.dump();
  const auto tree = Tree(result);
  EXPECT_EQ(tree->GetOperation(0).OpType(), 6);
  EXPECT_EQ(tree->GetOperation(0).Payload(), "");
}

TEST_F(RPCSignMethodsTest, ChangeKeyTypeFollowsTheSigner) {
  const struct {
    // The type depends on who signs for account 10: with no signer given, or with 10 itself, it is
    // 2; with account 11 as the signer it is 7.
    json signer;
    int type;
  } cases[] = {{nullptr, 2}, {10, 2}, {11, 7}};
  for (const auto& c : cases) {
    json params = {{"account", 10}, {"old_b58_pubkey", Pub(0)}, {"new_b58_pubkey", Pub(1)}};
    // A null signer stands for leaving the parameter out altogether, in which case the account
    // signs for itself.
    if (!c.signer.is_null()) params["account_signer"] = c.signer;
    const json result = Outcome("signchangekey", params);
    ASSERT_EQ(result.value("operations", -1), 1) << result.dump();
    const auto tree = Tree(result);
    const TDNOperation& op = tree->GetOperation(0);
    EXPECT_EQ(op.OpType(), c.type) << params.dump();
    EXPECT_EQ(op.SignerAccount(), c.signer.is_null() ? 10u : c.signer.get<uint32_t>());
  }
}

TEST_F(RPCSignMethodsTest, ChangeInfoFlags) {
  const struct {
    json extra;
    bool ok;
    bool changeName, changeType, changeKey;
    // 65535 is the largest value the 16-bit type can hold, so the table tries it and the first
    // value beyond it, 65536.
    uint16_t type;
  } cases[] = {
      {json::object(), true, false, false, false, 0},
      {{{"new_type", 65535}, {"new_name", "abc"}}, true, true, true, false, 65535},
      {{{"new_b58_pubkey", "x"}}, false, false, false, false, 0},
      {{{"new_type", 65536}}, false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    json params = {{"signer_b58_pubkey", Pub(0)}, {"account_signer", 10}, {"account_target", 10}};
    // Adds the case's members to the base request, which by itself asks for no change and is still
    // signed, with an empty mask.
    params.update(c.extra);
    const json result = Outcome("signchangeaccountinfo", params);
    if (!c.ok) {
      EXPECT_TRUE(result.contains("error")) << result.dump();
      continue;
    }
    ASSERT_EQ(result.value("operations", -1), 1) << result.dump();
    const auto tree = Tree(result);
    // A cast to a reference throws std::bad_cast if the operation is of another class, so the test
    // fails here rather than reading wrong data.
    const auto& op = dynamic_cast<const TOpChangeAccountInfo&>(tree->GetOperation(0));
    // Key, name and type use the bits 1, 2 and 4. The case with a new name and a new type
    // therefore expects 2 | 4 = 6.
    const uint8_t expectedMask =
        (c.changeKey ? 1 : 0) | (c.changeName ? 2 : 0) | (c.changeType ? 4 : 0);
    EXPECT_EQ(op.Data().changes.Bits(), expectedMask) << params.dump();
    EXPECT_EQ(op.Data().new_type, c.type);
  }
  EXPECT_EQ(Outcome("signchangeaccountinfo", {{"signer_b58_pubkey", Pub(0)},
                                              {"account_signer", 10},
                                              {"account_target", 10},
                                              {"new_type", 65536}}),
            Error(1016, "Invalid new type value 65536"));
}

TEST_F(RPCSignMethodsTest, ErrorPrecedence) {
  const std::string foreignKey = B58(foreign_.GetPublicKey());
  json foreignSale = SaleParams();
  foreignSale["signer_b58_pubkey"] = foreignKey;
  json badRaw = SaleParams();
  // A single digit is half a byte, so it cannot be read as hexadecimal text. The table shows that
  // the methods word this same failure differently.
  badRaw["rawoperations"] = "0";
  json noPrice = SaleParams();
  noPrice.erase("price");
  json negativeLock = SaleParams();
  negativeLock["locked_until_block"] = -1;
  json sendBadRaw = SendToParams();
  sendBadRaw["rawoperations"] = "0";
  json sendForeign = SendToParams();
  sendForeign["sender_b58_pubkey"] = foreignKey;
  // The wallet now knows this key by its public half alone. That gives another error than a key it
  // lacks entirely: here the entry is found but cannot sign.
  keys_.AddPublicKey("public only", foreign_.GetPublicKey());
  const json missingSigner = {{"account_signer", 10}};
  // Several rows lack more than one parameter, so the expected text also pins which check runs
  // first: "signbuyaccount" with only a key complains about the buyer before the account to
  // purchase.
  const struct {
    std::string method;
    json params;
    json expected;
  } cases[] = {
      {"signsendto", sendBadRaw,
       Error(1016, "Error decoding param \"rawoperations\": Invalid HexaString as operations")},
      {"signlistaccountforsale", badRaw,
       Error(1016,
             "Error decoding param previous operations hash tree raw value: Invalid HexaString "
             "as operations")},
      {"signdelistaccountforsale", missingSigner,
       Error(1005, "Params \"signer_b58_pubkey\" or \"signer_enc_pubkey\" not found")},
      {"signbuyaccount", {{"signer_b58_pubkey", Pub(0)}}, Error(1002, "Invalid buyer account")},
      {"signlistaccountforsale", noPrice, Error(1016, "Invalid price value")},
      {"signlistaccountforsale", negativeLock, Error(1016, "Invalid \"locked_until_block\" value")},
      {"signsendto", sendForeign, Error(1005, "Wallet private key not found in Wallet")},
      {"signchangekey",
       {{"old_b58_pubkey", Pub(0)}, {"new_b58_pubkey", Pub(1)}},
       Error(1002, "Need \"account\" param")},
      {"executeoperations",
       {{"rawoperations", "0"}},
       Error(1016, "Error decoding param \"rawoperations\": Invalid HexaString as operations")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Outcome(c.method, c.params), c.expected) << c.method << " " << c.params.dump();
  (void)foreignSale;

  // A key that the wallet does not hold at all.
  TECPrivateKey stranger;
  // Index 4 is used neither by SetUp nor by the public-only entry, so the wallet has no entry for
  // this key.
  premined::LoadKey(stranger, 4);
  json strangerSale = SaleParams();
  strangerSale["signer_b58_pubkey"] = B58(stranger.GetPublicKey());
  EXPECT_EQ(Outcome("signlistaccountforsale", strangerSale),
            Error(1005, "Private key not found in wallet: " + B58(stranger.GetPublicKey())));
  json strangerSend = SendToParams();
  strangerSend["sender_b58_pubkey"] = B58(stranger.GetPublicKey());
  EXPECT_EQ(Outcome("signsendto", strangerSend),
            Error(1005, "Sender Public Key not found in wallet: " + B58(stranger.GetPublicKey())));

  // A locked wallet: the lock test comes first where the method has one, else the signer says.
  keys_.Lock();
  // With an unlocked wallet this list text gives error 1016, and the sender is missing too; the
  // lock must be reported ahead of both.
  EXPECT_EQ(Outcome("signsendto", {{"rawoperations", "0"}}),
            Error(1015, "Wallet is password protected. Unlock first"));
  EXPECT_EQ(Outcome("signchangekey", json::object()),
            Error(1015, "Wallet is password protected. Unlock first"));
  // This method reports the lock only when it comes to sign, so it needs complete parameters to
  // get that far, and its text lacks "Unlock first".
  EXPECT_EQ(Outcome("signlistaccountforsale", SaleParams()),
            Error(1015, "Wallet is password protected"));
}

}  // namespace

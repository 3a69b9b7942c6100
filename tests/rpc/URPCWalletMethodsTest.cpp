// The wallet, key and payload methods over a real loopback JSON-RPC server with a wallet key file
// in a temporary folder: key forms, payload encodings and their round trips, the wallet's lock
// states, new keys, and a log that never holds a password or a payload.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UWalletKeys.h"
#include "rpc/RPCTestSupport.h"
#include "rpc/URPCWalletMethods.h"

using namespace rpctest;
// Ordered: member order is part of every answer.
using json = nlohmann::ordered_json;

namespace {

// A fixed private key lets the tests work out the expected public key themselves instead of taking
// it from a reply.
constexpr const char* kKeyHexa = "1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F809";
constexpr const char* kPassword = "Pw-Secret-1";
constexpr const char* kNewPassword = "Pw-Secret-2";

// The server is declared last and so destroyed first, while the keys and the log it uses still
// exist. The folder comes first and outlives the files that the others keep in it.
class RPCWalletMethodsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Debug lines go to the file too, so the search for secrets at the end covers the most
    // talkative setting.
    log_.Log().SetFileLogTypes(
        {TLogType::ltinfo, TLogType::ltupdate, TLogType::lterror, TLogType::ltdebug});
    log_.Log().SetFileName(folder_.File("tavrok.log"));
    // The file is named before the key is added and the password set, so that these changes belong
    // to a wallet with a file. The wallet is left unlocked, and tests that need it locked must
    // lock it themselves.
    keys_.SetFileName(folder_.File("WalletKeys.dat"));
    key_.LoadFromHexa(714, kKeyHexa);
    keys_.AddPrivateKey("first", key_);
    keys_.SetPassword(kPassword);
    // The server gets only a pointer, so the wallet must stay alive for as long as requests may
    // run.
    server_.Server().SetWalletKeys(&keys_);
    server_.Start();
  }
  // Stops the server while all members are still in place, so no request is running when they are
  // destroyed.
  void TearDown() override { server_.Server().SetActive(false); }

  // The parsed reply of one call.
  json Call(const std::string& method, const json& params = json::object()) {
    const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    const THTTPAnswer answer = Post(server_.Port(), request.dump());
    // EXPECT instead of ASSERT, because ASSERT can only be used in a function that returns
    // nothing.
    EXPECT_EQ(answer.code, CURLE_OK);
    // The last argument turns exceptions off: a reply that is no JSON becomes a discarded value,
    // which then fails the caller's comparison.
    return json::parse(answer.body, nullptr, false);
  }
  // "result" of a call, or {"error": code, "message": text} of a failed one, for whole-value
  // comparisons.
  json Outcome(const std::string& method, const json& params = json::object()) {
    const json reply = Call(method, params);
    // The error is looked at first, so a reply with both a result and an error counts as failed.
    if (reply.contains("error"))
      return {{"error", reply["error"]["code"]}, {"message", reply["error"]["message"]}};
    return reply["result"];
  }
  static json Error(int code, const std::string& message) {
    return {{"error", code}, {"message", message}};
  }

  std::string LogFileText() const {
    // Opened in binary mode so that the text is searched exactly as it was written.
    std::ifstream file(folder_.File("tavrok.log"), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  TTemporaryFolder folder_;
  TCollectingLog log_;
  TECPrivateKey key_;
  TWalletKeysExt keys_;
  TTestServer server_;
};

// Puts the expected raw form together from its parts, curve number, x and y, so the tests do not
// depend on the encoder they check.
std::string RawKeyHex(const TECDSA_Public& key) {
  return HexOf(U16(key.EC_OpenSSL_NID) + Str(key.x) + Str(key.y));
}

TEST_F(RPCWalletMethodsTest, EncodePubKeyCases) {
  const TECDSA_Public key = PublicKeyOf(kKeyHexa);
  const std::string x = HexOf(key.x);
  const std::string y = HexOf(key.y);
  TECDSA_Public offCurve = key;
  // Flipping one bit of y moves the point off the curve while its length and its hexadecimal form
  // stay valid, so only the check of the key itself can refuse it.
  offCurve.y.back() = static_cast<char>(offCurve.y.back() ^ 1);
  std::string offCurveErrors;
  // Confirms that the changed key really is invalid and collects the error text that the method
  // has to pass on word for word.
  ASSERT_FALSE(TAccountComp::IsValidAccountKey(offCurve, offCurveErrors));
  const std::string needParams = "Need params \"ec_nid\",\"x\",\"y\" to encodepubkey";
  // A coordinate that is not hexadecimal is treated like a missing one and gives the same message.
  // The curve number is reduced to 16 bits: 714 + 65536 = 66250 becomes 714 again. For curve 713
  // the expected text is taken from the validation function, so the test does not repeat its
  // wording.
  struct TCase {
    json params;
    json expected;
  } cases[] = {
      {{{"ec_nid", 714}, {"x", x}, {"y", y}}, RawKeyHex(key)},
      {{{"ec_nid", 714 + 65536}, {"x", x}, {"y", y}}, RawKeyHex(key)},  // low 16 bits
      {{{"x", x}, {"y", y}}, Error(1005, needParams)},
      {{{"ec_nid", 714}, {"x", "ZZ" + x.substr(2)}, {"y", y}}, Error(1005, needParams)},
      {{{"ec_nid", 714}, {"x", x}}, Error(1005, needParams)},
      {{{"ec_nid", 714}, {"x", x}, {"y", HexOf(offCurve.y)}}, Error(1005, offCurveErrors)},
      {{{"ec_nid", 713}, {"x", x}, {"y", y}},
       Error(1005,
             [&] {
               std::string errors;
               TAccountComp::IsValidAccountKey(TECDSA_Public{713, key.x, key.y}, errors);
               return errors;
             }())},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Outcome("encodepubkey", c.params), c.expected) << c.params.dump();
}

// Feeds the server's own encoding back into it. Both the raw and the base-58 form must lead to the
// same object, with its members in the same order.
TEST_F(RPCWalletMethodsTest, DecodePubKeyGivesBackWhatEncodeMade) {
  const TECDSA_Public key = PublicKeyOf(kKeyHexa);
  const json encoded =
      Outcome("encodepubkey", {{"ec_nid", 714}, {"x", HexOf(key.x)}, {"y", HexOf(key.y)}});
  // The cases below use this text as input, so the test stops here if the encoding failed.
  ASSERT_TRUE(encoded.is_string()) << encoded.dump();
  const json object = {{"ec_nid", 714},
                       {"x", HexOf(key.x)},
                       {"y", HexOf(key.y)},
                       {"enc_pubkey", RawKeyHex(key)},
                       {"b58_pubkey", TAccountComp::ExportPublicKey(key)}};
  struct TCase {
    json params;
    json expected;
  } cases[] = {
      {{{"enc_pubkey", encoded}}, object},
      {{{"b58_pubkey", TAccountComp::ExportPublicKey(key)}}, object},
      {json::object(), Error(1005, "Need param \"enc_pubkey\" or \"b58_pubkey\"")},
      {{{"enc_pubkey", "0102"}},
       Error(1005,
             [] {
               // The expected message comes from running the same validation on the two bytes 01
               // 02. Their length is passed explicitly, so the string does not depend on a
               // terminating zero.
               std::string errors;
               TAccountComp::IsValidAccountKey(
                   TAccountComp::RawStringToAccountKey(std::string("\x01\x02", 2)), errors);
               return "Invalid public key: " + errors;
             }())},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Outcome("decodepubkey", c.params), c.expected) << c.params.dump();
}

// The cases also fix the order of the checks: first a missing or empty payload, then its
// hexadecimal form, then the method. That is why "0x0b" with the unknown method RSA gives an empty
// text and no error about the method. Accepted digits come back in upper case.
TEST_F(RPCWalletMethodsTest, PayloadEncryptCases) {
  const TECDSA_Public key = PublicKeyOf(kKeyHexa);
  struct TCase {
    json params;
    json expected;
  } cases[] = {
      {json::object(), Error(1016, "Need param \"payload\"")},
      {{{"payload", ""}, {"payload_method", "none"}}, Error(1016, "Need param \"payload\"")},
      {{{"payload", "0a0b"}}, Error(1004, "Invalid encode payload method: ")},
      {{{"payload", "0a0b"}, {"payload_method", "RSA"}},
       Error(1004, "Invalid encode payload method: RSA")},
      {{{"payload", "0a0b"}, {"payload_method", "none"}}, "0A0B"},
      // A text that is no hexadecimal encodes to nothing, whatever the method.
      {{{"payload", "0x0b"}, {"payload_method", "RSA"}}, ""},
      {{{"payload", "0a0"}, {"payload_method", "none"}}, ""},
      // To the empty key nothing can be encrypted.
      {{{"payload", "0a0b"}, {"payload_method", "pubkey"}}, ""},
      {{{"payload", "0a0b"}, {"payload_method", "pubkey"}, {"enc_pubkey", "0102"}},
       [] {
         std::string errors;
         TAccountComp::IsValidAccountKey(
             TAccountComp::RawStringToAccountKey(std::string("\x01\x02", 2)), errors);
         return Error(1005, "Invalid public key: " + errors);
       }()},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Outcome("payloadencrypt", c.params), c.expected) << c.params.dump();

  // The envelopes are random; their forms are checked by opening them.
  const json aes = Outcome("payloadencrypt",
                           {{"payload", "48656c6c6f"}, {"payload_method", "aes"}, {"pwd", "pw"}});
  TRawBytes plain;
  ASSERT_TRUE(TAESComp::DecryptText(BytesOfHex(aes.get<std::string>()), "pw", plain));
  EXPECT_EQ(HexOf(plain), "48656C6C6F");
  const json ecies =
      Outcome("payloadencrypt", {{"payload", "48656c6c6f"},
                                 {"payload_method", "pubkey"},
                                 {"b58_pubkey", TAccountComp::ExportPublicKey(key)}});
  // Opened with the private key that belongs to the public key in the call, which shows that the
  // base-58 form reached the encryption intact.
  ASSERT_TRUE(EciesDecrypt(key_, false, BytesOfHex(ecies.get<std::string>()), plain));
  EXPECT_EQ(HexOf(plain), "48656C6C6F");
}

TEST_F(RPCWalletMethodsTest, PayloadRoundTripsWithKeysAndPasswords) {
  const TECDSA_Public key = PublicKeyOf(kKeyHexa);
  const std::string payloadHex = HexOf("Hello wallet");
  const std::string byKey = Outcome(
      "payloadencrypt",
      {{"payload", payloadHex}, {"payload_method", "pubkey"}, {"enc_pubkey", RawKeyHex(key)}});
  // A random salt lets a wrong password pass the padding check once in about 256 tries: the
  // test takes a form that "wrong" does not open, so its first case tries it and goes on.
  std::string byPassword;
  // Twenty misses in a row, at about 1 in 256 each, practically do not happen, and the limit keeps
  // the loop finite.
  for (int tries = 0; tries < 20; ++tries) {
    byPassword =
        Outcome("payloadencrypt",
                {{"payload", payloadHex}, {"payload_method", "aes"}, {"pwd", "open sesame"}});
    TRawBytes opened;
    if (!TAESComp::DecryptText(TCrypto::HexaToRaw(byPassword), "wrong", opened)) break;
  }
  // This key is never added to the wallet, so the server has nothing that could open an envelope
  // made for it.
  TECPrivateKey stranger;
  stranger.GenerateRandomPrivateKey(714);
  std::string toStranger;
  // The same precaution for an envelope made with a key: the server also tries the listed
  // passwords on it, and "x" must not pass the padding check by chance.
  for (int tries = 0; tries < 20; ++tries) {
    toStranger = TCrypto::ToHexaString(EciesEncrypt(stranger.GetPublicKey(), "Hello wallet"));
    TRawBytes opened;
    if (!TAESComp::DecryptText(TCrypto::HexaToRaw(toStranger), "x", opened)) break;
  }
  // The reply names what opened the payload: the wallet key, or the first listed password that
  // worked. A wrong password in the list is passed over. "pwds" has to be an array, so the right
  // password given as a plain string is not tried. Nothing opening the payload is a normal result
  // of false, not an error.
  struct TCase {
    json params;
    json expected;
  } cases[] = {
      {{{"payload", byKey}},
       {{"result", true},
        {"enc_payload", byKey},
        {"unenc_payload", "Hello wallet"},
        {"unenc_hexpayload", payloadHex},
        {"payload_method", "key"},
        {"enc_pubkey", RawKeyHex(key)}}},
      {{{"payload", byPassword}, {"pwds", {"wrong", "open sesame", "later"}}},
       {{"result", true},
        {"enc_payload", byPassword},
        {"unenc_payload", "Hello wallet"},
        {"unenc_hexpayload", payloadHex},
        {"payload_method", "pwd"},
        {"pwd", "open sesame"}}},
      {{{"payload", byPassword}, {"pwds", "open sesame"}},
       {{"result", false}, {"enc_payload", byPassword}}},
      {{{"payload", toStranger}, {"pwds", {"x"}}},
       {{"result", false}, {"enc_payload", toStranger}}},
      {{{"payload", "nothex"}}, {{"result", false}, {"enc_payload", ""}}},
      {{{"pwds", {"x"}}}, Error(1016, "Need param \"payload\"")},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Outcome("payloaddecrypt", c.params), c.expected) << c.params.dump();
}

// The steps form one sequence, each starting from the state the previous one left, so they cannot
// be reordered or run alone. A wrong password gives the plain result false, while a missing one is
// an error.
TEST_F(RPCWalletMethodsTest, LockUnlockAndPasswordChange) {
  // Encrypted with a password that the locked call below also lists. The call must still be
  // refused, because the lock is tested before any decryption is tried.
  const std::string payload = TCrypto::ToHexaString(TAESComp::EncryptText("data", kPassword));
  const json walletLocked = Error(1015, "Wallet is password protected. Unlock first");
  struct TStep {
    const char* method;
    json params;
    json expected;
    bool unlockedAfter;
  } steps[] = {
      {"lock", json::object(), true, false},
      {"lock", json::object(), true, false},
      {"unlock", {{"pwd", "wrong"}}, false, false},
      {"unlock", json::object(), Error(1016, "Need param \"pwd\""), false},
      {"setwalletpassword", {{"pwd", kNewPassword}}, walletLocked, false},
      {"addnewkey", json::object(), walletLocked, false},
      {"payloaddecrypt", {{"payload", payload}, {"pwds", {kPassword}}}, walletLocked, false},
      {"unlock", {{"pwd", kPassword}}, true, true},
      // An unlocked wallet is left as it is: no password change through unlock.
      {"unlock", {{"pwd", "wrong"}}, true, true},
      {"setwalletpassword", json::object(), Error(1016, "Need param \"pwd\""), true},
      {"setwalletpassword", {{"pwd", kNewPassword}}, true, true},
      {"lock", json::object(), true, false},
      {"unlock", {{"pwd", kPassword}}, false, false},
      {"unlock", {{"pwd", kNewPassword}}, true, true},
  };
  for (const TStep& step : steps) {
    EXPECT_EQ(Outcome(step.method, step.params), step.expected)
        << step.method << " " << step.params.dump();
    // Asks the wallet object directly, so a reply that claims success without changing the lock
    // state is noticed.
    EXPECT_EQ(keys_.IsValidPassword(), step.unlockedAfter)
        << step.method << " " << step.params.dump();
  }
  // The change of password reached the key file.
  server_.Server().SetWalletKeys(nullptr);
  keys_.SetFileName("");
  TWalletKeys reread;
  reread.LoadFromFile(folder_.File("WalletKeys.dat"));
  // A second wallet object reads the file from scratch. The old password must fail and the new one
  // must work, which proves that the keys were written again under the new password.
  reread.SetPassword(kPassword);
  EXPECT_FALSE(reread.IsValidPassword());
  reread.SetPassword(kNewPassword);
  EXPECT_TRUE(reread.IsValidPassword());
}

TEST_F(RPCWalletMethodsTest, WithoutWalletEveryWalletMethodFails) {
  server_.Server().SetWalletKeys(nullptr);
  const json walletLocked = Error(1015, "Wallet is password protected. Unlock first");
  for (const char* method :
       {"lock", "unlock", "setwalletpassword", "addnewkey", "payloaddecrypt"}) {
    // A missing wallet is reported in the same words as a locked one. Both "pwd" and "payload" are
    // supplied, so none of the methods can fail for a missing parameter instead.
    EXPECT_EQ(Outcome(method, {{"pwd", "x"}, {"payload", "00"}}), walletLocked) << method;
  }
}

// Covers the accepted curves, the reduction of the curve number to 16 bits and the refused ones.
// An empty name that was given is kept as it is; only a missing name is replaced by the date and
// time.
TEST_F(RPCWalletMethodsTest, AddNewKeyCases) {
  const std::regex dateTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  const std::string curveError = "Error generating new Random Private Key";
  struct TCase {
    json params;
    int expectedCurve;         // 0: the call fails with error 100
    const char* expectedName;  // nullptr: the current date and time
  } cases[] = {
      {json::object(), 714, nullptr},
      {{{"ec_nid", 715}, {"name", "second"}}, 715, "second"},
      {{{"ec_nid", 716}, {"name", ""}}, 716, ""},
      {{{"ec_nid", 729}, {"name", "fourth"}}, 729, "fourth"},
      {{{"ec_nid", 714 + 65536}, {"name", "low bits"}}, 714, "low bits"},
      {{{"ec_nid", 713}}, 0, nullptr},
      {{{"ec_nid", 415}}, 0, nullptr},  // a curve libcrypto has, but not one of ours
      {{{"ec_nid", 0}}, 0, nullptr},
  };
  for (const TCase& c : cases) {
    const int countBefore = keys_.Count();
    const json outcome = Outcome("addnewkey", c.params);
    if (c.expectedCurve == 0) {
      EXPECT_EQ(outcome, Error(100, curveError)) << c.params.dump();
      // A refused curve must not leave a half-made entry in the wallet.
      EXPECT_EQ(keys_.Count(), countBefore);
      continue;
    }
    ASSERT_TRUE(outcome.is_object()) << outcome.dump();
    EXPECT_EQ(outcome["ec_nid"], c.expectedCurve);
    const TECDSA_Public added =
        TAccountComp::RawStringToAccountKey(BytesOfHex(outcome["enc_pubkey"]));
    // Decoding the key and building its raw form again must give the same text, which would expose
    // surplus bytes or a different layout.
    EXPECT_EQ(outcome["enc_pubkey"], RawKeyHex(added));
    const int index = keys_.IndexOfAccountKey(added);
    // The search returns a negative index when the key is missing, and that must not be used for
    // the access below.
    ASSERT_GE(index, 0) << c.params.dump();
    const TWalletKey stored = keys_.GetKey(index);
    ASSERT_TRUE(stored.PrivateKey) << c.params.dump();
    // The stored private key has to produce the public key from the reply, otherwise the caller
    // would be given a key the wallet cannot use.
    EXPECT_EQ(stored.PrivateKey->GetPublicKey(), added);
    // The encrypted form must exist as well, since it is what remains of the key once the wallet
    // is locked.
    EXPECT_FALSE(stored.EncryptedKey.empty());
    if (c.expectedName != nullptr) {
      EXPECT_EQ(stored.Name, c.expectedName);
    } else {
      EXPECT_TRUE(std::regex_match(stored.Name, dateTime)) << stored.Name;
    }
    EXPECT_EQ(keys_.Count(), countBefore + 1);
  }
}

TEST_F(RPCWalletMethodsTest, KeysInUseSurviveAConcurrentLock) {
  // These entries are taken while the wallet is unlocked and play the part of a request that is
  // still working when another one locks it.
  const std::vector<TWalletKey> taken = keys_.GetKeys();
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_TRUE(taken[0].PrivateKey);
  const TRawBytes envelope = EciesEncrypt(PublicKeyOf(kKeyHexa), "still here");
  EXPECT_EQ(Outcome("lock"), true);
  // The wallet itself no longer holds the private key, so the decryption below can only succeed
  // through the entry taken earlier.
  EXPECT_FALSE(keys_.GetKey(0).PrivateKey);
  TRawBytes plain;
  // The key stays usable for whoever already holds it. If locking destroyed it in place, a running
  // request would be left with a dead key.
  EXPECT_TRUE(EciesDecrypt(*taken[0].PrivateKey, false, envelope, plain));
  EXPECT_EQ(plain, "still here");
}

// The wallet is locked and unlocked without pause while 4 threads make 15 rounds of two calls
// each. Three replies to the decryption are correct, depending on the moment: opened, not opened,
// or wallet locked. Anything else is collected as a failure.
TEST_F(RPCWalletMethodsTest, CallsOnManyRequestThreadsWhileTheWalletLocksAndUnlocks) {
  const std::string byKey = TCrypto::ToHexaString(EciesEncrypt(PublicKeyOf(kKeyHexa), "racing"));
  const json opened = {{"result", true},
                       {"enc_payload", byKey},
                       {"unenc_payload", "racing"},
                       {"unenc_hexpayload", HexOf("racing")},
                       {"payload_method", "key"},
                       {"enc_pubkey", RawKeyHex(PublicKeyOf(kKeyHexa))}};
  // Locked between the lock test and the key reading: no key is held, nothing opens it.
  const json notOpened = {{"result", false}, {"enc_payload", byKey}};
  const json walletLocked = Error(1015, "Wallet is password protected. Unlock first");
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    while (!done) {
      keys_.Lock();
      keys_.UnlockWithPassword(kPassword);
    }
  });
  std::vector<std::thread> callers;
  std::mutex mutex;
  std::vector<std::string> unexpected;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        const json outcome = Outcome("payloaddecrypt", {{"payload", byKey}});
        // The wrong password gives true if the wallet happens to be unlocked and false if it is
        // locked, so only the type of the reply can be checked.
        const json unlockOutcome = Outcome("unlock", {{"pwd", "wrong"}});
        // Taken after both calls have returned, so the mutex guards the list without forcing the
        // requests to run one after another.
        std::lock_guard<std::mutex> guard(mutex);
        if (outcome != opened && outcome != notOpened && outcome != walletLocked)
          unexpected.push_back(outcome.dump());
        if (!unlockOutcome.is_boolean()) unexpected.push_back("unlock: " + unlockOutcome.dump());
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // Set only after the callers have finished, so the locking goes on during all their calls. The
  // toggling thread completes its round before it looks at the flag and therefore leaves the
  // wallet unlocked.
  done = true;
  toggler.join();
  EXPECT_EQ(unexpected, std::vector<std::string>());
  // A wrong password never replaced the right one on the way, not even when the wallet was
  // unlocked between an unlock call's test and its attempt.
  EXPECT_EQ(keys_.WalletPassword(), kPassword);
  // One more round of locking and unlocking shows that the keys can still be decrypted after the
  // race.
  keys_.Lock();
  EXPECT_TRUE(keys_.UnlockWithPassword(kPassword));
}

// Sends passwords and payloads through successful and failing calls, then searches both the
// collected entries and the log file. Failing calls matter most, because error messages tend to
// quote their input.
TEST_F(RPCWalletMethodsTest, NoLogLineHoldsAPasswordOrAPayload) {
  const std::string secretPayload = HexOf("TopSecretPayload");
  Outcome("payloadencrypt",
          {{"payload", secretPayload}, {"payload_method", "aes"}, {"pwd", kPassword}});
  // The leading "zz" makes the text invalid but leaves the secret whole. It has 32 digits and the
  // prefix adds 2, so the log must mention a length of 34.
  Outcome("payloadencrypt", {{"payload", "zz" + secretPayload}, {"payload_method", "none"}});
  Outcome("payloaddecrypt", {{"payload", secretPayload + "Q"}, {"pwds", {kPassword}}});
  // The payload field holds text shaped like a password, so quoting a bad payload in the log would
  // give one away.
  Outcome("payloaddecrypt", {{"payload", "Pw-Secret-3Pw-Secret-3"}, {"pwds", {kPassword}}});
  Outcome("setwalletpassword", {{"pwd", kNewPassword}});
  Outcome("lock");
  // The password has been changed by now, so this attempt fails and the next one succeeds; both
  // outcomes have to be logged without the password.
  Outcome("unlock", {{"pwd", kPassword}});
  Outcome("unlock", {{"pwd", kNewPassword}});
  Outcome("setwalletpassword", {{"pwd", kPassword}});
  // Log entries may arrive after the replies, so the test waits for an error entry before it
  // collects the texts.
  EXPECT_TRUE(WaitUntil([&] { return !log_.Entries(TLogType::lterror).empty(); }));
  std::string collected;
  for (const TCollectingLog::TEntry& entry : log_.Entries()) collected += entry.text + "\n";
  log_.Log().SetFileName("");
  const std::string file = LogFileText();
  // The bad texts are logged, by their length.
  EXPECT_NE(collected.find("Invalid hexadecimal in param \"payload\" (length " +
                           std::to_string(secretPayload.size() + 2) + ")"),
            std::string::npos)
      << collected;
  // The payload is searched for in its hexadecimal and its plain form, as either would disclose
  // it.
  for (const std::string& secret :
       {std::string(kPassword), std::string(kNewPassword), std::string("Pw-Secret-3"),
        secretPayload, std::string("TopSecretPayload")}) {
    EXPECT_EQ(collected.find(secret), std::string::npos) << secret << " in\n" << collected;
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in\n" << file;
  }
  // Shows that the file really received the lines about these calls; an empty file would pass the
  // search above without proving anything.
  EXPECT_NE(file.find("Processing method unlock"), std::string::npos) << file;
}

}  // namespace

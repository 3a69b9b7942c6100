/*
 * Runs the options dialog against a parameter store, a wallet and scripted prompts, and checks
 * what it shows, what Ok writes and which boxes it opens. Controls, store and boxes are each
 * flattened into plain strings, so one comparison covers the whole state and a failure prints
 * readably. The usual path is to fill the store, open the form, change controls, click Ok and
 * compare the store again. Stored values are read when the form is opened, so they must be set
 * before that, and prompt answers must be queued before the click that asks for them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMTavrokWalletConfig.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "core/UWalletKeys.h"
#include "support/TestSupport.h"

namespace {

const std::string kTitle = "Tavrok Wallet, Miner & Explorer";
// Each key is 64 hexadecimal digits, that is 32 bytes; the three differ so that a mix-up of keys
// shows in the comparison.
const std::string kKeyA = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kKeyB = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kKeyC = "3333333333333333333333333333333333333333333333333333333333333333";

// Used inline as *KeyOf(...), the key lives only until the end of that statement.
std::unique_ptr<TECPrivateKey> KeyOf(const std::string& hexa) {
  auto key = std::make_unique<TECPrivateKey>();
  key->LoadFromHexa(714, hexa);
  return key;
}

// A box as kind|icon|caption|text|proposed value[|masked].
std::string Line(const TScriptedPrompts::TRecord& record) {
  // Both tables are indexed by the enum's numeric value, so their order must follow the enums of
  // TScriptedPrompts and TPrompts. A value inserted in the middle there would shift the names
  // here.
  static const char* kinds[] = {"Message", "Input", "OpenFile", "SaveFile"};
  static const char* icons[] = {"None", "Information", "Warning", "Error", "Confirmation"};
  // The suffixes appear only when their flag is set, so an expected line without them also checks
  // that the box was neither masked nor unscripted.
  return std::string(kinds[static_cast<int>(record.kind)]) + "|" +
         icons[static_cast<int>(record.icon)] + "|" + record.caption.toStdString() + "|" +
         record.text.toStdString() + "|" + record.value.toStdString() +
         (record.masked ? "|masked" : "") + (record.unscripted ? "|unscripted" : "");
}

std::vector<std::string> Lines(const TScriptedPrompts& prompts) {
  std::vector<std::string> lines;
  for (const auto& record : prompts.Records()) lines.push_back(Line(record));
  return lines;
}

// The closing bar stands before an empty proposed value, as a message box has none.
std::string ErrorBox(const std::string& text) {
  return "Message|Error|" + kTitle + "|" + text + "|";
}

TRawBytes FileBytes(const std::string& path) {
  TRawBytes bytes;
  EXPECT_TRUE(TFileUtil::ReadWholeFile(path, bytes)) << path;
  return bytes;
}

// Every set parameter as "name=value" (raw texts in hexadecimal), in store order.
std::vector<std::string> Stored(TAppParams& params) {
  std::vector<std::string> lines;
  for (int i = 0; i < params.Count(); ++i) {
    TAppParam& param = params.ParamByIndex(i);
    // Parameters that exist but hold no value are skipped, so a parameter that Ok sets for the
    // first time shows up as an extra line.
    if (param.IsNull()) continue;
    std::string value = param.GetAsString("");
    // This value is a raw key with arbitrary bytes; in hexadecimal a failed comparison stays
    // readable.
    if (param.ParamName() == "MinerPrivateKeySelectedPublicKey") {
      value = TCrypto::ToHexaString(value);
    }
    lines.push_back(param.ParamName() + "=" + value);
  }
  return lines;
}

class TFRMTavrokWalletConfigTest : public ::testing::Test {
 protected:
  // The application must exist before Open creates the first widget. Both files lie in the
  // temporary folder, so no test sees the settings or the wallet of another.
  TFRMTavrokWalletConfigTest() {
    TestApplication();
    params_.SetFileName(folder_.File("AppParams.prm"));
    wallet_.SetFileName(folder_.File("WalletKeys.dat"));
  }

  // Calling it again replaces the form while store and wallet stay, which is how the tests imitate
  // closing and reopening the dialog. Without a wallet, SetWalletKeys is not called at all.
  void Open(bool withWallet = true) {
    form_ = std::make_unique<TFRMTavrokWalletConfig>(prompts_);
    form_->SetAppParams(&params_);
    if (withWallet) form_->SetWalletKeys(&wallet_);
  }

  // Throws instead of returning null, so a misspelt name ends the test with that name in the
  // message. The default type QWidget suits checks that need only the enabled state.
  template <typename T = QWidget>
  T& Child(const char* name) const {
    T* child = form_->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *child;
  }

  void Click(const char* button) { Child<QPushButton>(button).click(); }
  bool Accepted() const { return form_->result() == QDialog::Accepted; }
  // Tries a line edit first, then any button, which covers push buttons, check boxes and radio
  // buttons alike.
  std::string Text(const char* name) const {
    if (auto* edit = form_->findChild<QLineEdit*>(QString::fromLatin1(name))) {
      return edit->text().toStdString();
    }
    return Child<QAbstractButton>(name).text().toStdString();
  }
  // Lists the rows in display order with "*" after the current one, for example "a,b*". No star
  // means that nothing is chosen.
  std::string MinerKeyChoice() const {
    auto& combo = Child<QComboBox>("cbPrivateKeyToMine");
    std::string text;
    for (int row = 0; row < combo.count(); ++row) {
      text += (row > 0 ? "," : "") + combo.itemText(row).toStdString() +
              (row == combo.currentIndex() ? "*" : "");
    }
    return text;
  }
  // The state of every control as one comparable line.
  std::string Controls() const {
    // Gives "1" or "0" for checked and adds "-" when the control is disabled. "logs 00-00"
    // therefore reads: all four off, and the second, cbSaveDebugLogs, cannot be changed.
    const auto checked = [this](const char* name) {
      const auto& box = Child<QAbstractButton>(name);
      return std::string(box.isChecked() ? "1" : "0") + (box.isEnabled() ? "" : "-");
    };
    // Adds the same "-" for a control that has no checked state.
    const auto enabled = [this](const char* name) { return Child(name).isEnabled() ? "" : "-"; };
    return "node " + std::to_string(Child<QSpinBox>("udInternetServerPort").value()) + " miner " +
           std::to_string(Child<QSpinBox>("udJSONRPCMinerServerPort").value()) + " fee " +
           Text("ebDefaultFee") + " name '" + Text("ebMinerName") + "' rpc " +
           checked("cbJSONRPCPortEnabled") + " ips '" + Text("ebJSONRPCAllowedIPs") + "'" +
           enabled("ebJSONRPCAllowedIPs") + " pool " + checked("cbJSONRPCMinerServerActive") +
           " mode " + checked("rbGenerateANewPrivateKeyEachBlock") + checked("rbUseARandomKey") +
           checked("rbMineAllwaysWithThisKey") + " logs " + checked("cbSaveLogFiles") +
           checked("cbSaveDebugLogs") + checked("cbShowLogs") + checked("cbShowModalMessages");
  }

  TTemporaryFolder folder_;
  TAppParams params_;
  TWalletKeys wallet_;
  TScriptedPrompts prompts_;
  // Declared last and so destroyed first, while the prompts, store and wallet handed to the form
  // still exist.
  std::unique_ptr<TFRMTavrokWalletConfig> form_;
};

TEST_F(TFRMTavrokWalletConfigTest, EmptyStoreShowsTheDefaultsAndOkStoresThem) {
  // Without a wallet the password button is disabled and shows a bracketed placeholder instead of
  // the wallet's state.
  Open(false);
  EXPECT_EQ(
      "node 4004 miner 4009 fee 0.0000 name '' rpc 0 ips '127.0.0.1;'- pool 1 mode 010 "
      "logs 00-00",
      Controls());
  EXPECT_EQ("(Default 4004)", Child<QLabel>("lblDefaultInternetServerPort").text().toStdString());
  EXPECT_EQ("(Default 4009)",
            Child<QLabel>("lblDefaultJSONRPCMinerServerPort").text().toStdString());
  EXPECT_EQ("(Wallet password)", Text("bbUpdatePassword"));
  EXPECT_FALSE(Child("bbUpdatePassword").isEnabled());
  // The two dependent controls follow their switches.
  Child<QCheckBox>("cbSaveLogFiles").click();
  // click() acts like the user's mouse and emits clicked, which setChecked would not. Afterwards
  // the "-" is gone from the address list and from the debug log switch.
  Child<QCheckBox>("cbJSONRPCPortEnabled").click();
  EXPECT_EQ(
      "node 4004 miner 4009 fee 0.0000 name '' rpc 1 ips '127.0.0.1;' pool 1 mode 010 logs 1000",
      Controls());

  Click("bbOk");
  EXPECT_TRUE(Accepted());
  EXPECT_TRUE(prompts_.Records().empty());
  // The order is that of the store, not of the controls. "DefaultFee=0" is the whole number behind
  // the shown "0.0000", and type 1 is the random key, the middle digit of "mode 010".
  EXPECT_EQ((std::vector<std::string>{"InternetServerPort=4004", "DefaultFee=0",
                                      "JSONRPCMinerServerActive=True", "MinerPrivateKeyType=1",
                                      "SaveLogFiles=True", "ShowLogs=False", "SaveDebugLogs=False",
                                      "ShowModalMessages=False", "JSONRPCMinerServerPort=4009",
                                      "JSONRPCEnabled=True", "JSONRPCAllowedIPs=127.0.0.1;"}),
            Stored(params_));
}

TEST_F(TFRMTavrokWalletConfigTest, StoredOptionsAreShownAndWrittenBackUnchanged) {
  params_.GetParam("InternetServerPort").SetAsInteger(4104);
  params_.GetParam("JSONRPCMinerServerPort").SetAsInteger(4109);
  // Stored in ten-thousandths, so 12345 is shown as 1.2345 and must come back from that text
  // without loss.
  params_.GetParam("DefaultFee").SetAsInt64(12345);
  params_.GetParam("MinerName").SetAsString("my miner");
  params_.GetParam("JSONRPCEnabled").SetAsBoolean(true);
  params_.GetParam("JSONRPCAllowedIPs").SetAsString("127.0.0.1;127.0.0.2");
  params_.GetParam("JSONRPCMinerServerActive").SetAsBoolean(false);
  params_.GetParam("MinerPrivateKeyType").SetAsInteger(0);
  params_.GetParam("SaveLogFiles").SetAsBoolean(true);
  params_.GetParam("SaveDebugLogs").SetAsBoolean(true);
  params_.GetParam("ShowLogs").SetAsBoolean(true);
  params_.GetParam("ShowModalMessages").SetAsBoolean(true);
  // Taken before the form opens, so the comparison after Ok covers opening as well. Every option
  // that Ok writes has to be set above; one left out would be added by Ok and make the lists
  // differ.
  const std::vector<std::string> before = Stored(params_);
  Open();
  EXPECT_EQ(
      "node 4104 miner 4109 fee 1.2345 name 'my miner' rpc 1 ips '127.0.0.1;127.0.0.2' pool 0 "
      "mode 100 logs 1111",
      Controls());
  Click("bbOk");
  EXPECT_TRUE(Accepted());
  EXPECT_EQ(before, Stored(params_));

  // A mode outside 0..2 reads as the random key.
  params_.GetParam("MinerPrivateKeyType").SetAsInteger(7);
  Open();
  EXPECT_TRUE(Child<QRadioButton>("rbUseARandomKey").isChecked());
}

// Ok must check everything before it writes anything. Each row changes the node port and the miner
// name along with the bad value, so a write made ahead of the failing check would show in the
// store or in the file.
TEST_F(TFRMTavrokWalletConfigTest, ARefusedOkWritesNothingAndStaysOpen) {
  struct TCase {
    const char* what;
    int nodePort;
    int minerPort;
    const char* fee;
    bool alwaysThisKey;
    bool chooseKeyThenDeleteIt;
    std::string error;
    // A fee that cannot be read is replaced by the stored one, 100 or "0.0100". When something
    // else is refused the typed "2" stays as it is, not even reformatted to "2.0000".
    std::string feeShownAfter;
  };
  const TCase cases[] = {
      {"equal ports", 4004, 4004, "2", false, false,
       "Server port and JSON-RPC Server miner port are equal!", "2"},
      {"bad fee", 4004, 4009, "abc", false, false, "Invalid Fee value", "0.0100"},
      {"fee with two points", 4004, 4009, "1.2.3", false, false, "Invalid Fee value", "0.0100"},
      {"mode 2 without a key", 4004, 4009, "2", true, false, "Must select a private key", "2"},
      {"mode 2 with a key gone meanwhile", 4004, 4009, "2", true, true, "Invalid private key", "2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one store and one wallet, so both are brought back to the same state each
    // time, including the key that the last row deletes.
    params_.ClearAndSave();
    params_.GetParam("DefaultFee").SetAsInt64(100);
    params_.GetParam("InternetServerPort").SetAsInteger(4104);
    params_.GetParam("MinerName").SetAsString("before");
    while (wallet_.Count() > 0) wallet_.Delete(0);
    wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
    // Read after the last parameter is set and before the form opens, so any later write to the
    // file is caught, even one that leaves the values in memory alone.
    const TRawBytes fileBefore = FileBytes(params_.FileName());
    const std::vector<std::string> storedBefore = Stored(params_);
    Open();
    // Drops the boxes of the row before, so the comparison below means exactly one box for this
    // Ok.
    prompts_.ClearRecords();
    Child<QSpinBox>("udInternetServerPort").setValue(c.nodePort);
    Child<QSpinBox>("udJSONRPCMinerServerPort").setValue(c.minerPort);
    Child<QLineEdit>("ebDefaultFee").setText(QString::fromLatin1(c.fee));
    Child<QLineEdit>("ebMinerName").setText(QStringLiteral("after"));
    if (c.alwaysThisKey) Child<QRadioButton>("rbMineAllwaysWithThisKey").setChecked(true);
    if (c.chooseKeyThenDeleteIt) {
      // Row 0 is "owned", the only key. Deleting it from the wallet afterwards leaves the open
      // form with a stale choice, so Ok has to look the key up again and not rely on the list.
      Child<QComboBox>("cbPrivateKeyToMine").setCurrentIndex(0);
      wallet_.Delete(0);
    }
    Click("bbOk");
    EXPECT_FALSE(Accepted());
    EXPECT_EQ(std::vector<std::string>{ErrorBox(c.error)}, Lines(prompts_));
    EXPECT_EQ(c.feeShownAfter, Text("ebDefaultFee"));
    EXPECT_EQ(storedBefore, Stored(params_));
    EXPECT_EQ(TCrypto::ToHexaString(fileBefore),
              TCrypto::ToHexaString(FileBytes(params_.FileName())));
  }
}

TEST_F(TFRMTavrokWalletConfigTest, MinerKeyIsChosenAmongTheOwnedKeys) {
  wallet_.AddPrivateKey("zeta", *KeyOf(kKeyA));
  wallet_.AddPrivateKey("Alpha", *KeyOf(kKeyB));
  wallet_.AddPublicKey("public only", KeyOf(kKeyC)->GetPublicKey());
  // 63 fours and a five make 64 digits, a key unlike the three constants. It is kept in a variable
  // because its public key is needed again for the expected text.
  const std::unique_ptr<TECPrivateKey> unnamed = KeyOf(std::string(63, '4') + "5");
  wallet_.AddPrivateKey("", *unnamed);
  const std::string unnamedHexa =
      TCrypto::ToHexaString(TAccountComp::AccountKeyToRawString(unnamed->GetPublicKey()));
  Open();
  // Public-only keys are left out; an unnamed key shows its raw key; the list is sorted by text;
  // nothing is chosen while the store names no key.
  EXPECT_EQ("Alpha," + unnamedHexa + ",zeta", MinerKeyChoice());

  Child<QRadioButton>("rbMineAllwaysWithThisKey").setChecked(true);
  // Row 2 of the sorted list is "zeta", the key added first. The stored key must therefore come
  // from the row's own entry; using the row number as a wallet position would give another key.
  Child<QComboBox>("cbPrivateKeyToMine").setCurrentIndex(2);
  Click("bbOk");
  ASSERT_TRUE(Accepted());
  EXPECT_EQ(2, params_.GetParam("MinerPrivateKeyType").GetAsInteger(-1));
  EXPECT_EQ(
      TCrypto::ToHexaString(TAccountComp::AccountKeyToRawString(KeyOf(kKeyA)->GetPublicKey())),
      TCrypto::ToHexaString(params_.GetParam("MinerPrivateKeySelectedPublicKey").GetAsString("")));

  // Opened again, the stored key is chosen; another mode keeps the stored key as it is.
  Open();
  EXPECT_EQ("Alpha," + unnamedHexa + ",zeta*", MinerKeyChoice());
  EXPECT_TRUE(Child<QRadioButton>("rbMineAllwaysWithThisKey").isChecked());
  // Kept before the mode changes, so the last check can tell an untouched key from one that was
  // cleared or replaced.
  const TRawBytes storedKey = params_.GetParam("MinerPrivateKeySelectedPublicKey").GetAsString("");
  Child<QRadioButton>("rbGenerateANewPrivateKeyEachBlock").setChecked(true);
  Click("bbOk");
  EXPECT_EQ(0, params_.GetParam("MinerPrivateKeyType").GetAsInteger(-1));
  EXPECT_EQ(storedKey, params_.GetParam("MinerPrivateKeySelectedPublicKey").GetAsString(""));
}

TEST_F(TFRMTavrokWalletConfigTest, WalletWithOnlyPublicKeysOffersNoMinerKey) {
  wallet_.AddPublicKey("public only", KeyOf(kKeyC)->GetPublicKey());
  Open();
  EXPECT_EQ("", MinerKeyChoice());
}

// All rows run on one form and one wallet, so their order matters: four refused or cancelled
// attempts must leave the wallet without a password, the fifth sets "secret", and the last starts
// from the wallet locked under it.
TEST_F(TFRMTavrokWalletConfigTest, PasswordIsUnlockedAndChangedByTheRules) {
  wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
  // Ends just before the proposed value. A row appends "|masked" for an empty value or
  // "wrong|masked" when the earlier text is offered again.
  const std::string unlockBox = "Input|None|Wallet Password|Insert Wallet Password|";
  const std::string firstBox = "Input|None|Change password|Type new password||masked";
  const std::string againBox = "Input|None|Change password|Type new password again||masked";
  const std::string changedBox =
      "Message|Warning|" + kTitle +
      "|Password changed!\n\n(If you lose this password, you will lose your wallet forever!)|";
  struct TCase {
    const char* what;
    // An answer of nullopt stands for a cancelled box. The answers are consumed in the order the
    // boxes appear.
    std::vector<std::optional<QString>> answers;
    std::vector<std::string> boxes;
    std::string passwordAfter;
    std::string buttonAfter;
  };
  const std::vector<TCase> cases = {
      {"leading blank refused before the second box",
       {QStringLiteral(" secret")},
       {firstBox, ErrorBox("Password cannot start or end with a space character")},
       "",
       "Wallet without password, protect it!"},
      {"trailing tab refused",
       {QStringLiteral("secret\t")},
       {firstBox, ErrorBox("Password cannot start or end with a space character")},
       "",
       "Wallet without password, protect it!"},
      {"different confirmation refused",
       {QStringLiteral("secret"), QStringLiteral("secreT")},
       {firstBox, againBox, ErrorBox("Two passwords are different!")},
       "",
       "Wallet without password, protect it!"},
      {"second box cancelled",
       {QStringLiteral("secret"), std::nullopt},
       {firstBox, againBox},
       "",
       "Wallet without password, protect it!"},
      {"changed",
       {QStringLiteral("secret"), QStringLiteral("secret")},
       {firstBox, againBox, changedBox},
       "secret",
       "Change Wallet password"},
      // Locked under "secret": a wrong password is asked again with the last text kept.
      {"unlocked after a wrong try, then the change cancelled",
       {QStringLiteral("wrong"), QStringLiteral("secret"), std::nullopt},
       {unlockBox + "|masked", ErrorBox("Invalid password"), unlockBox + "wrong|masked", firstBox},
       "secret",
       "Change Wallet password"},
  };
  Open();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    prompts_.ClearRecords();
    // The click runs the whole exchange before it returns, so all answers must be queued
    // beforehand.
    for (const auto& answer : c.answers) prompts_.AnswerInput(answer);
    Click("bbUpdatePassword");
    EXPECT_EQ(c.boxes, Lines(prompts_));
    // An answer left over would mean that the exchange stopped before reaching a box the row
    // expects.
    EXPECT_EQ(0u, prompts_.PendingAnswers());
    EXPECT_EQ(c.passwordAfter, wallet_.WalletPassword());
    EXPECT_EQ(c.buttonAfter, Text("bbUpdatePassword"));
    // Locks the wallet under its new password for the last row. Passing the wallet in again makes
    // the form refresh its button, which now reads differently from the unlocked state.
    if (std::string(c.what) == "changed") {
      wallet_.Lock();
      form_->SetWalletKeys(&wallet_);
      EXPECT_EQ("Wallet with password, change it!", Text("bbUpdatePassword"));
    }
  }
}

TEST_F(TFRMTavrokWalletConfigTest, SwitchesLanguageWhileOpen) {
  // The form is opened before the language changes, so the Hungarian texts show that an open form
  // is retranslated and not just built in the right language.
  Open(false);
  TLanguage language;
  ASSERT_TRUE(language.Apply("hu"));
  EXPECT_EQ("Beállítások", form_->windowTitle().toStdString());
  EXPECT_EQ("(Alapértelmezés: 4009)",
            Child<QLabel>("lblDefaultJSONRPCMinerServerPort").text().toStdString());
  EXPECT_EQ("(A tárca jelszava)", Text("bbUpdatePassword"));
  // The node port still has its default of 4004, so this makes the two ports equal and brings up
  // the error box. Its text is translated while the caption stays the same.
  Child<QSpinBox>("udJSONRPCMinerServerPort").setValue(4004);
  Click("bbOk");
  EXPECT_EQ(std::vector<std::string>{ErrorBox(
                "A szerverport és a JSON-RPC bányászszerver portja azonos!")},
            Lines(prompts_));
  // Checks the way back on the same form and leaves English in place for the tests that follow.
  ASSERT_TRUE(language.Apply("en"));
  EXPECT_EQ("Options", form_->windowTitle().toStdString());
}

}  // namespace

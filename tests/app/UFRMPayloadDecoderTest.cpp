/*
 * Drives the payload dialog through its child widgets, found by object name, and compares what
 * they show with what went in. An operation resume enters through Init together with a wallet and
 * a parameter store; flags in that store choose which decoding methods are tried, and the result
 * is read back as text, method and colour. The password list sits outside any single dialog and
 * outlives it, so the fixture empties it before each test. Questions to the user go to scripted
 * prompts, whose answers must be queued before the action that asks.
 */
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/GridTestSupport.h"
#include "app/UAppParams.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMPayloadDecoder.h"
#include "chain/UOperation.h"
#include "core/UAES.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UWalletKeys.h"
#include "support/TestSupport.h"

namespace {

using gridtest::MainBank;

// Members are built in declaration order before the constructor body runs, so the network profile
// and the application exist before the bank, the key and any widget are touched. They are
// destroyed in reverse, which keeps the profile in force until the end.
class PayloadDecoderTest : public ::testing::Test {
 protected:
  // Passwords() is shared by all dialogs of the process, so a list left by one test would decode
  // payloads in the next. The store writes into the temporary folder, and the wallet gets a
  // password because a later check locks it.
  PayloadDecoderTest() {
    MainBank();
    TFRMPayloadDecoder::Passwords().clear();
    params_.SetFileName(folder_.File("AppParams.prm"));
    premined::LoadKey(key_, 3);
    wallet_.SetPassword("secret");
    wallet_.AddPrivateKey("mine", key_);
  }

  template <typename T>
  T& Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return *child;
  }
  // Tries a memo first and falls back to a label, so one helper serves both kinds. toPlainText
  // joins lines with a single "\n", which is why expected password lists use it even where the
  // stored text had "\r\n".
  std::string Text(QWidget& dialog, const char* name) {
    if (auto* memo = dialog.findChild<QPlainTextEdit*>(QString::fromLatin1(name))) {
      return memo->toPlainText().toStdString();
    }
    return Child<QLabel>(dialog, name).text().toStdString();
  }
  // QColor::name gives lower-case "#rrggbb", the form the expected colours are written in.
  std::string TextColour(QWidget& dialog, const char* name) {
    QWidget& widget = Child<QWidget>(dialog, name);
    return widget.palette().color(QPalette::Text).name().toStdString();
  }
  // Builds a sender's view of a transfer from account 60 to 61: account equals signer_account and
  // the amount is negative. The non-zero time and opblock 0 make it an operation already in a
  // block; tests change single fields to get the other views.
  TOperationResume WithPayload(const TRawBytes& payload) {
    TOperationResume resume;
    resume.valid = true;
    resume.block = 12;
    resume.opblock = 0;
    resume.time = 1500000000;
    resume.account = 60;
    resume.signer_account = 60;
    resume.dest_account = 61;
    resume.optxt = "Transaction";
    resume.amount = -5;
    resume.payload = payload;
    return resume;
  }
  void Check(QWidget& dialog, const char* name, bool checked) {
    Child<QCheckBox>(dialog, name).setChecked(checked);
  }

  TScopedNetworkProfile production_{TNetworkProfile::Production()};
  // The comma expression calls TestApplication() for its effect and stores true, which puts the
  // call into the member order, ahead of everything declared below.
  bool application_ = (TestApplication(), true);
  TTemporaryFolder folder_;
  TAppParams params_;
  TWalletKeys wallet_;
  TECPrivateKey key_;
  TScriptedPrompts prompts_;
};

TEST_F(PayloadDecoderTest, MethodsAreTriedInOrder) {
  const TRawBytes text = "pay me back";
  const TRawBytes toKey = EciesEncrypt(key_.GetPublicKey(), text);
  const TRawBytes withPassword = TAESComp::EncryptText(text, "good");
  // Opens correctly with "bad" but yields three control bytes. Decryption alone is therefore not
  // enough: the result must also be printable to count as decoded.
  const TRawBytes unprintable = TAESComp::EncryptText(TRawBytes("\x01\x02\x03", 3), "bad");
  struct TCase {
    const char* name;
    TRawBytes payload;
    bool publicMethod, keys, passwords, hexadecimal;
    std::string decoded, method, colour;
  };
  // Each row sets all four flags, so nothing carries over from the row before. With hexadecimal
  // on, "pay" becomes "706179", the byte values 70, 61 and 79, while the method text stays the
  // same.
  const std::vector<TCase> cases = {
      {"printable first", "pay me back", true, true, true, false, "pay me back",
       "Not encrypted payload", "#000000"},
      {"printable as hexadecimal", "pay", true, true, true, true, "706179", "Not encrypted payload",
       "#000000"},
      {"wallet key", toKey, true, true, true, false, "pay me back", "Encrypted with EC secp256k1",
       "#000000"},
      {"keys not chosen", toKey, true, false, true, false, "CANNOT DECRYPT", "", "#ff0000"},
      {"second password", withPassword, false, false, true, false, "pay me back",
       "Encrypted with pwd:\"good\"", "#000000"},
      {"unprintable result fails", unprintable, false, false, true, false, "CANNOT DECRYPT", "",
       "#ff0000"},
      {"empty payload", "", true, true, true, false, "(No payload)", "", "#808080"},
  };
  // "good" stands last, so the password row passes only if the search goes on after "nope" and
  // "bad" have failed.
  TFRMPayloadDecoder::Passwords() = {"nope", "bad", "good"};
  for (const TCase& c : cases) {
    params_.GetParam(TFRMPayloadDecoder::kParamNotEncrypted).SetAsBoolean(c.publicMethod);
    params_.GetParam(TFRMPayloadDecoder::kParamUsingPrivateKeys).SetAsBoolean(c.keys);
    params_.GetParam(TFRMPayloadDecoder::kParamUsingPasswords).SetAsBoolean(c.passwords);
    params_.GetParam(TFRMPayloadDecoder::kParamShowAsHexadecimal).SetAsBoolean(c.hexadecimal);
    TFRMPayloadDecoder dialog(prompts_);
    dialog.Init(WithPayload(c.payload), &wallet_, &params_);
    EXPECT_EQ(Text(dialog, "memoDecoded"), c.decoded) << c.name;
    EXPECT_EQ(Text(dialog, "lblDecodeMethod"), c.method) << c.name;
    EXPECT_EQ(TextColour(dialog, "memoDecoded"), c.colour) << c.name;
    EXPECT_EQ(Text(dialog, "memoOriginalPayloadInHexa"), TCrypto::ToHexaString(c.payload))
        << c.name;
  }

  // A locked wallet decrypts nothing with its keys.
  ASSERT_TRUE(wallet_.Lock());
  // Sets the two flags that matter here again, so this check does not depend on which row came
  // last in the table.
  params_.GetParam(TFRMPayloadDecoder::kParamShowAsHexadecimal).SetAsBoolean(false);
  params_.GetParam(TFRMPayloadDecoder::kParamUsingPrivateKeys).SetAsBoolean(true);
  TFRMPayloadDecoder locked(prompts_);
  locked.Init(WithPayload(toKey), &wallet_, &params_);
  EXPECT_EQ(Text(locked, "memoDecoded"), "CANNOT DECRYPT");

  // The texts follow the language.
  {
    // The wallet is still locked, so the same payload fails again and only the wording differs.
    // Going back to "en" before the block ends keeps the later checks in English.
    TLanguage language;
    ASSERT_TRUE(language.Apply("hu"));
    TFRMPayloadDecoder hungarian(prompts_);
    hungarian.Init(WithPayload(toKey), &wallet_, &params_);
    EXPECT_EQ(Text(hungarian, "memoDecoded"), "NEM FEJTHETŐ VISSZA");
    EXPECT_EQ(hungarian.windowTitle().toStdString(), "Műveleti adatok/visszafejtő");
    ASSERT_TRUE(language.Apply("en"));
  }

  // Without a wallet nothing is decoded.
  TFRMPayloadDecoder alone(prompts_);
  // "pay" is printable and would decode without any key, so the empty text comes from the missing
  // wallet and not from the payload.
  alone.Init(WithPayload("pay"), nullptr, &params_);
  EXPECT_EQ(Text(alone, "memoDecoded"), "");
}

TEST_F(PayloadDecoderTest, PasswordsLiveInMemoryAndLeaveTheFile) {
  // An older file still holds a list.
  params_.GetParam(TFRMPayloadDecoder::kParamPasswords).SetAsString("first\r\nsecond");
  {
    TFRMPayloadDecoder dialog(prompts_);
    dialog.Init(WithPayload("x"), &wallet_, &params_);
    EXPECT_EQ(Text(dialog, "memoPasswords"), "first\nsecond");
    EXPECT_EQ(Text(dialog, "lblPasswordsInfo"), "Possible passwords: 2");
    EXPECT_EQ(params_.GetParam(TFRMPayloadDecoder::kParamPasswords).GetAsString("?"), "");
    // Reads the file itself, since an emptied parameter in memory would not prove that the old
    // passwords left the disk. The assertion on the read stops an absent file from passing as one
    // without "first".
    TRawBytes file;
    ASSERT_TRUE(TFileUtil::ReadWholeFile(folder_.File("AppParams.prm"), file));
    EXPECT_EQ(file.find("first"), std::string::npos);

    // The question is asked on leaving the methods page, so the test must go to page 1 first.
    // Editing the memo marks the methods unsaved and updates the count at once, before anything is
    // stored.
    Child<QTabWidget>(dialog, "PageControl").setCurrentIndex(1);
    Child<QPlainTextEdit>(dialog, "memoPasswords").setPlainText("first\nsecond\nthird");
    EXPECT_FALSE(dialog.MethodsSaved());
    EXPECT_EQ(Text(dialog, "lblPasswordsInfo"), "Possible passwords: 3");
    // Leaving the methods page asks; Cancel stays, Yes saves.
    prompts_.AnswerMessage(TPrompts::TAnswer::Cancel);
    Child<QTabWidget>(dialog, "PageControl").setCurrentIndex(0);
    EXPECT_EQ(Child<QTabWidget>(dialog, "PageControl").currentIndex(), 1);
    prompts_.AnswerMessage(TPrompts::TAnswer::Yes);
    // Changed while the edits are still unsaved, so finding the flag in the store afterwards shows
    // that Yes wrote it.
    Check(dialog, "cbShowAsHexadecimal", true);
    Child<QTabWidget>(dialog, "PageControl").setCurrentIndex(0);
    EXPECT_TRUE(dialog.MethodsSaved());
    // One record for each attempt to leave the page; Init and the edits asked nothing.
    ASSERT_EQ(prompts_.Records().size(), 2u);
    EXPECT_EQ(prompts_.Records()[0].text.toStdString(), "Save new decode methods?");
    EXPECT_TRUE(params_.GetParam(TFRMPayloadDecoder::kParamShowAsHexadecimal).GetAsBoolean(false));
    EXPECT_EQ(params_.GetParam(TFRMPayloadDecoder::kParamPasswords).GetAsString("?"), "");
  }
  // A later window of the same run starts from the list.
  TFRMPayloadDecoder later(prompts_);
  // The stored parameter is empty by now and the first dialog is gone, so the three lines can only
  // come from the shared list.
  later.Init(WithPayload("x"), &wallet_, &params_);
  EXPECT_EQ(Text(later, "memoPasswords"), "first\nsecond\nthird");
}

// One dialog is initialised three times, so each Init must also undo what the previous view showed
// or hid.
TEST_F(PayloadDecoderTest, ShowsTransfersAndPendingOperations) {
  TFRMPayloadDecoder dialog(prompts_);
  TOperationResume resume = WithPayload("hi");
  dialog.Init(resume, &wallet_, &params_);
  // opblock counts from 0 but is shown from 1, so 0 in block 12 reads "12/1". Below, -1 means no
  // position and leaves "12" alone.
  EXPECT_EQ(Text(dialog, "lblBlock"), "12/1");
  EXPECT_EQ(Text(dialog, "lblSenderCaption"), "Sender:");
  EXPECT_EQ(Text(dialog, "lblSender"), "60-18");
  EXPECT_EQ(Text(dialog, "lblReceiver"), "61-30");
  // The dialog is never shown, so isVisible would be false for every child. isHidden tells whether
  // the label itself was hidden.
  EXPECT_FALSE(Child<QLabel>(dialog, "lblFee").isHidden());
  EXPECT_TRUE(Child<QLabel>(dialog, "lblReceiverInfo").isHidden());
  // Amounts are whole numbers of ten-thousandths: -5 is shown as -0.0005.
  EXPECT_EQ(Text(dialog, "lblAmount"), "-0.0005");

  // The receiver's view: no fee, the receiver note; a pending time.
  resume.account = 61;
  resume.amount = 5;
  resume.time = 0;
  resume.opblock = -1;
  dialog.Init(resume, &wallet_, &params_);
  EXPECT_EQ(Text(dialog, "lblBlock"), "12");
  EXPECT_EQ(Text(dialog, "lblDateTime"), "(Pending block)");
  EXPECT_TRUE(Child<QLabel>(dialog, "lblFee").isHidden());
  EXPECT_FALSE(Child<QLabel>(dialog, "lblReceiverInfo").isHidden());

  // Not a transfer: the account alone.
  resume.dest_account = -1;
  dialog.Init(resume, &wallet_, &params_);
  EXPECT_EQ(Text(dialog, "lblSenderCaption"), "Account:");
  EXPECT_EQ(Text(dialog, "lblSender"), "61-30");
  EXPECT_TRUE(Child<QLabel>(dialog, "lblReceiver").isHidden());
}

TEST_F(PayloadDecoderTest, FindsOperationsByHash) {
  TDNBank& bank = MainBank();
  gridtest::TTestNodeSource source(bank);
  TECPrivateKey key;
  premined::LoadKey(key, 4);
  const uint32_t sender = gridtest::AccountOfKey(bank, key, 100000);
  const int index = source.AddTransfer(sender, key, 9, 700, 1, "pending");
  // A stored operation of the chain.
  uint32_t storedBlock = 0;
  TDNOperationsComp block(nullptr);
  // The test compares before it decrements, so with 5 blocks the body sees 4, 3, 2, 1 and never
  // block 0. That leaves storedBlock at 0 as the sign that nothing was found. On success, block
  // still holds the operations used below.
  for (uint32_t number = bank.BlocksCount(); number-- > 1;) {
    if (bank.LoadBlock(block, number) && block.Count() > 0) {
      storedBlock = number;
      break;
    }
  }
  ASSERT_GT(storedBlock, 0u);
  const TRawBytes storedHash =
      TDNOperation::OperationHash(block.GetOperation(block.Count() - 1), storedBlock);

  TFRMPayloadDecoder dialog(prompts_);
  dialog.SetNodeSource(&source);
  dialog.Init(CT_TOperationResume_NUL, &wallet_, &params_);
  // Searched in lower case; the next search box must still propose this hash in the form
  // ToHexaString writes.
  dialog.FindByOpHash(QString::fromStdString(TCrypto::ToHexaString(storedHash)).toLower());
  EXPECT_EQ(Text(dialog, "lblBlock"),
            std::to_string(storedBlock) + "/" + std::to_string(block.Count()));
  EXPECT_EQ(dialog.Operation().ophash, storedHash);
  EXPECT_EQ(dialog.Operation().time, block.OperationBlock().timestamp);

  // A pending operation has no block yet, so its hash is taken with block number 0.
  const TRawBytes pendingHash =
      TDNOperation::OperationHash(source.Pending().GetOperation(index), 0);
  prompts_.AnswerInput(QString::fromStdString(TCrypto::ToHexaString(pendingHash)));
  dialog.bbFindClick();
  EXPECT_EQ(Text(dialog, "lblDateTime"), "(Pending block)");
  EXPECT_EQ(Text(dialog, "memoDecoded"), "pending");
  EXPECT_EQ(prompts_.Records().back().caption.toStdString(), "Search operation by OpHash");
  EXPECT_EQ(prompts_.Records().back().text.toStdString(), "Insert Operation Hash value (OpHash)");
  EXPECT_EQ(prompts_.Records().back().value.toStdString(), TCrypto::ToHexaString(storedHash));

  // Enter in the hash box: bad hexadecimal and unknown hashes reach the user, the text stays.
  struct TCase {
    const char* typed;
    std::string error;
  };
  // "XYZ" has no hexadecimal digits, "ABC" has three and so no whole number of bytes, and
  // "00112233" is well formed but still refused as an operation hash.
  for (const TCase& c : std::vector<TCase>{{"XYZ", "Value is not an hexadecimal string"},
                                           {"ABC", "Value is not an hexadecimal string"},
                                           {"00112233", "Value is not a valid OpHash"}}) {
    prompts_.ClearRecords();
    QLineEdit& box = Child<QLineEdit>(dialog, "ebOphash");
    box.setText(QString::fromLatin1(c.typed));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&box, &enter);
    ASSERT_FALSE(prompts_.Records().empty()) << c.typed;
    EXPECT_EQ(prompts_.Records().front().text.toStdString(), c.error) << c.typed;
    EXPECT_EQ(box.text().toStdString(), c.typed);
    // A failed search also drops the operation found before, so the dialog does not keep an old
    // result beside the new text.
    EXPECT_EQ(dialog.Operation(), CT_TOperationResume_NUL) << c.typed;
  }
}

}  // namespace

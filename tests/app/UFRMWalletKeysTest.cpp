/*
 * Drives the wallet keys form through its buttons, lists and labels, and checks what it shows,
 * which boxes it opens and what ends up in the key store and its file. The fixture ties a store in
 * a temporary folder, a queue of scripted box answers and the form together, so a test queues its
 * answers first, clicks a button, and then compares the recorded boxes as text lines. Changes in a
 * store reach the list through a posted message, so events have to be processed before the list is
 * read or a line is selected after a direct change. Small helpers turn boxes and keys into
 * strings, which lets one comparison cover a whole sequence of boxes or a whole store. A second
 * fixture starts with a password-protected store of two keys for the tests that export and import
 * key files.
 */
#include <sys/stat.h>

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMWalletKeys.h"
#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "core/UWalletKeys.h"
#include "support/TestSupport.h"

namespace {

using TKind = TScriptedPrompts::TKind;
using TAnswer = TPrompts::TAnswer;

// The caption of the plain message and file boxes. Boxes tied to one action, such as "Delete key"
// or "Change name", carry their own caption, so those expectations spell it out.
const std::string kTitle = "Tavrok Wallet, Miner & Explorer";
// Fixed private numbers of 64 hex digits, which is 32 bytes. All three are above zero and below
// the order of secp256k1, so each is a valid key on curve 714 and its public key is the same in
// every run.
const std::string kKeyA = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kKeyB = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kKeyC = "3333333333333333333333333333333333333333333333333333333333333333";

// A box as one comparable line: kind|icon|caption|text|proposed value[|masked][|unscripted].
std::string Line(const TScriptedPrompts::TRecord& record) {
  // Both tables are indexed by the numeric value of the enum, so their order has to match the
  // order of the enumerators. A value added in the middle of an enum would shift the names, and
  // one added at the end would read past the table.
  static const char* kinds[] = {"Message", "Input", "OpenFile", "SaveFile"};
  static const char* icons[] = {"None", "Information", "Warning", "Error", "Confirmation"};
  // The two flags are appended only when set, with masked before unscripted. A masked password box
  // with nothing proposed therefore reads "Input|None|Change password|Enter new password||masked",
  // where the double bar is the empty value.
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

// The line ends with a bar because a message box has no proposed value, yet Line still writes the
// separator in front of it.
std::string ErrorBox(const std::string& text) {
  return "Message|Error|" + kTitle + "|" + text + "|";
}

std::string InfoBox(const std::string& text) {
  return "Message|Information|" + kTitle + "|" + text + "|";
}

// Curve numbers are OpenSSL's NIDs: 714 is secp256k1, the default here. The key comes in a
// unique_ptr, so a call like *KeyOf(kKeyA) lives only until the end of the full expression, which
// is enough to pass it to a store.
std::unique_ptr<TECPrivateKey> KeyOf(const std::string& hexa, uint16_t curve = 714) {
  auto key = std::make_unique<TECPrivateKey>();
  key->LoadFromHexa(curve, hexa);
  return key;
}

std::string HexaOf(const TECPrivateKey& key) {
  return TCrypto::PrivateKeyAsHexa(key.PrivateKey());
}

// A failed read is reported with the path but does not stop the test, since EXPECT_TRUE is not
// fatal. The caller then goes on with whatever bytes holds.
TRawBytes FileBytes(const std::string& path) {
  TRawBytes bytes;
  EXPECT_TRUE(TFileUtil::ReadWholeFile(path, bytes)) << path;
  return bytes;
}

// The dash stands for a key without a usable private part. Comparing the private number itself,
// and not just its presence, is what shows that a key came through encryption, export or import
// unchanged.
std::string KeyText(const TWalletKey& key) {
  return key.Name + ":" + std::to_string(key.AccountKey.EC_OpenSSL_NID) + ":" +
         (key.PrivateKey ? HexaOf(*key.PrivateKey) : std::string("-"));
}

// Every key of a store as "name:curve:private number or -", in list order.
std::string KeysOf(const TWalletKeys& store) {
  // The order is the store's own index order, which differs from the order of the lines in the
  // form's list. Tests that depend on the position of random keys look them up by public key
  // instead.
  std::string text;
  for (int i = 0; i < store.Count(); ++i) text += (i > 0 ? "," : "") + KeyText(store.GetKey(i));
  return text;
}

// The key of a public key as KeyText gives it, or "(missing)".
std::string KeyOfPublic(const TWalletKeys& store, const TECDSA_Public& publicKey) {
  const int index = store.IndexOfAccountKey(publicKey);
  return index < 0 ? "(missing)" : KeyText(store.GetKey(index));
}

// Scripted prompts that run a step, once, when the next box opens (a change made elsewhere while
// the user reads it).
class THookedPrompts : public TScriptedPrompts {
 public:
  // Empty means that no step is waiting. Only message and input boxes run it; the file boxes are
  // not overridden here.
  std::function<void()> whileOpen;

  TAnswer Message(TIcon icon, const QString& caption, const QString& text, TButtons buttons,
                  TAnswer defaultButton) override {
    // The step runs before the scripted answer is given, so the form gets its answer when the
    // store has already changed. That is the moment at which an index remembered from before the
    // box would be out of date.
    RunHook();
    return TScriptedPrompts::Message(icon, caption, text, buttons, defaultButton);
  }
  bool Input(const QString& caption, const QString& prompt, QString& value, bool masked) override {
    RunHook();
    return TScriptedPrompts::Input(caption, prompt, value, masked);
  }

 private:
  void RunHook() {
    if (!whileOpen) return;
    // The step is taken out and the member cleared before it runs, so a box opened by the step
    // itself, or the second of two boxes, does not run it again. The explicit nullptr is needed
    // because a moved-from std::function is left in an unspecified state.
    const auto step = std::move(whileOpen);
    whileOpen = nullptr;
    step();
  }
};

class TFRMWalletKeysTest : public ::testing::Test {
 protected:
  // TestApplication comes first because Qt widgets need an application object before they are
  // constructed. The store gets its file name before the form is bound, so every key a test adds
  // goes to a file in the temporary folder.
  TFRMWalletKeysTest() {
    TestApplication();
    wallet_.SetFileName(folder_.File("WalletKeys.dat"));
    form_ = std::make_unique<TFRMWalletKeys>(prompts_);
    form_->SetWalletKeys(&wallet_);
  }

  template <typename T = QWidget>
  T& Child(const char* name) const {
    // A missing control throws with its name instead of returning null, so a renamed widget ends
    // the test with a readable message and not with a crash. GoogleTest reports the exception as a
    // failure of that test.
    T* child = form_->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *child;
  }

  // The click runs the button's handler to its end before it returns, including any dialog opened
  // on the way. Answers and timers must therefore be set up beforehand. Qt ignores a click on a
  // disabled button, in which case no box is recorded.
  void Click(const char* button) { Child<QPushButton>(button).click(); }

  std::vector<std::string> ListLines() const {
    std::vector<std::string> lines;
    auto& list = Child<QListWidget>("lbWalletKeys");
    for (int row = 0; row < list.count(); ++row)
      lines.push_back(list.item(row)->text().toStdString());
    return lines;
  }

  // Selects the line after the store's pending change messages have been handled.
  void Select(const std::string& line) {
    // Without this the list could still hold the lines from before the last store change, and the
    // search below would miss a key that was just added.
    QCoreApplication::processEvents();
    auto& list = Child<QListWidget>("lbWalletKeys");
    for (int row = 0; row < list.count(); ++row) {
      if (list.item(row)->text().toStdString() == line) {
        list.setCurrentRow(row);
        return;
      }
    }
    // The selection stays as it was when nothing matches. The failure is recorded but the test
    // goes on, so later failures in the same test may just follow from this one.
    ADD_FAILURE() << "no line " << line;
  }

  std::string LabelText(const char* name) const { return Child<QLabel>(name).text().toStdString(); }
  std::string Memo() const {
    return Child<QPlainTextEdit>("memoPrivateKey").toPlainText().toStdString();
  }
  // The tests never show the form, so isVisible would be false for every control. isVisibleTo asks
  // whether the control would be visible if the form were, which reflects only what the form
  // itself has hidden.
  bool Shown(const char* name) const { return Child(name).isVisibleTo(form_.get()); }

  // Members are destroyed in reverse order, so the form goes first, while the prompts it refers to
  // and the store it is bound to still exist. The folder goes last, after the store that keeps its
  // file there. Keep form_ at the end.
  TTemporaryFolder folder_;
  TWalletKeysExt wallet_;
  THookedPrompts prompts_;
  std::unique_ptr<TFRMWalletKeys> form_;
};

// ---- generating ----

TEST_F(TFRMWalletKeysTest, NewKeyNeedsACurveAndIsAddedOnTheChosenOne) {
  std::string seen;
  // The dialog blocks inside the click below, so its part of the test is queued beforehand and
  // runs from the dialog's own event loop. The findings are collected in one string and compared
  // after the click returns.
  QTimer::singleShot(0, [&] {
    auto* dialog = form_->findChild<TFRMNewPrivateKeyType*>();
    if (dialog == nullptr) {
      seen = "no dialog";
      return;
    }
    seen = dialog->windowTitle().toStdString() + "|";
    // A checked button would be marked with an asterisk. The expected text has none, so no curve
    // is preselected and the user has to make a choice.
    for (auto* choice : dialog->findChildren<QRadioButton*>()) {
      seen += choice->text().toStdString() + (choice->isChecked() ? "*" : "") + ",";
    }
    const QString proposed = dialog->findChild<QLineEdit*>(QStringLiteral("ebName"))->text();
    seen += QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(proposed)
                    .hasMatch()
                ? "date proposed|"
                : "proposed " + proposed.toStdString() + "|";
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("bbOk"));
    ok->click();  // no curve chosen
    seen += dialog->isVisible() ? "still open|" : "closed|";
    dialog->findChild<QRadioButton*>(QStringLiteral("rgKeyType_715"))->setChecked(true);
    dialog->findChild<QLineEdit*>(QStringLiteral("ebName"))->setText(QStringLiteral("fresh"));
    ok->click();
    seen += dialog->isVisible() ? "still open" : "closed";
    // Closes the dialog even if the second OK was refused. Otherwise its event loop would keep
    // running and the click that opened it would not return.
    if (dialog->isVisible()) dialog->reject();
  });
  Click("bbGenerateNewKey");

  EXPECT_EQ(
      "New Private Key|secp256k1,secp384r1,secp283k1,secp521r1,date proposed|still open|closed",
      seen);
  EXPECT_EQ(std::vector<std::string>{ErrorBox("Select a key type")}, Lines(prompts_));
  ASSERT_EQ(1, wallet_.Count());
  const TWalletKey key = wallet_.GetKey(0);
  EXPECT_EQ("fresh", key.Name);
  EXPECT_EQ(715, key.AccountKey.EC_OpenSSL_NID);
  ASSERT_TRUE(key.PrivateKey);
  EXPECT_EQ(std::vector<std::string>{"fresh"}, ListLines());
  // Freed with its dialog.
  EXPECT_EQ(nullptr, form_->findChild<TFRMNewPrivateKeyType*>());
}

TEST_F(TFRMWalletKeysTest, NewKeyDialogCancelledAddsNothing) {
  QTimer::singleShot(0, [&] {
    auto* dialog = form_->findChild<TFRMNewPrivateKeyType*>();
    if (dialog != nullptr) dialog->findChild<QPushButton*>(QStringLiteral("bbCancel"))->click();
  });
  Click("bbGenerateNewKey");
  EXPECT_EQ(0, wallet_.Count());
  EXPECT_TRUE(prompts_.Records().empty());
}

// ---- one key ----

TEST_F(TFRMWalletKeysTest, RenameStartsWithTheNameAndKeepsItOnCancel) {
  wallet_.AddPrivateKey("old", *KeyOf(kKeyA));
  Select("old");
  // An empty optional scripts a cancelled input box, unlike an empty string, which would be an
  // answer.
  prompts_.AnswerInput(std::nullopt);
  Click("bbChangeName");
  EXPECT_EQ("old", wallet_.GetKey(0).Name);
  prompts_.AnswerInput(QStringLiteral("new name"));
  Click("bbChangeName");
  EXPECT_EQ("new name", wallet_.GetKey(0).Name);
  EXPECT_EQ(std::vector<std::string>{"new name"}, ListLines());
  EXPECT_EQ("new name", LabelText("lblKeyName"));
  // The same line is expected twice: the first box was cancelled, so the second one still proposes
  // "old".
  const std::string box = "Input|None|Change name|Input new key name:|old";
  EXPECT_EQ((std::vector<std::string>{box, box}), Lines(prompts_));
}

TEST_F(TFRMWalletKeysTest, DeleteNeedsTwoYesAnswers) {
  const std::string first =
      "Message|Warning|Delete key|Are you sure you want to delete the selected private key?\n"
      "doomed\n\nPlease note that this will forever remove access to accounts using this key...|";
  const std::string second = "Message|Warning|Delete key|Are you sure you want to delete?|";
  struct TCase {
    std::vector<TAnswer> answers;
    std::vector<std::string> boxes;
    int keysLeft;
  };
  // The cases run against one store. The first three must leave both keys in place, and only two
  // Yes answers take the count from 2 to 1, so that case stands last.
  const std::vector<TCase> cases = {
      {{}, {first + "|unscripted"}, 2},  // No is the default
      {{TAnswer::No}, {first}, 2},
      {{TAnswer::Yes, TAnswer::No}, {first, second}, 2},
      {{TAnswer::Yes, TAnswer::Yes}, {first, second}, 1},
  };
  wallet_.AddPrivateKey("kept", *KeyOf(kKeyB));
  for (const TCase& c : cases) {
    // Adds the key in the first round only, because the refused deletions keep it. The check by
    // count also puts it back if a deleting case is placed before another one.
    if (wallet_.Count() < 2) wallet_.AddPrivateKey("doomed", *KeyOf(kKeyA));
    QCoreApplication::processEvents();
    Select("doomed");
    prompts_.ClearRecords();
    for (TAnswer answer : c.answers) prompts_.AnswerMessage(answer);
    Click("bbDelete");
    EXPECT_EQ(c.boxes, Lines(prompts_));
    EXPECT_EQ(c.keysLeft, wallet_.Count());
  }
  EXPECT_EQ(std::vector<std::string>{"kept"}, ListLines());
  EXPECT_EQ("kept:714:" + kKeyB, KeysOf(wallet_));
  // Deleting the selected key clears the selection, and the buttons that act on a key are hidden
  // with it. The remaining key is not selected in its place.
  EXPECT_FALSE(Shown("bbDelete"));  // nothing selected any more
}

TEST_F(TFRMWalletKeysTest, KeyAddedWhileABoxIsOpenDoesNotRedirectRenameOrDelete) {
  // "later" sorts after "earlier", which arrives while a box is open and takes its index.
  auto first = KeyOf(kKeyA);
  auto second = KeyOf(kKeyB);
  // The store orders keys by the raw bytes of the public key, which cannot be read off the private
  // numbers. The two are swapped where needed, so that the key added later really lands at index 0
  // and pushes the selected one from 0 to 1.
  if (TAccountComp::AccountKeyToRawString(first->GetPublicKey()) >
      TAccountComp::AccountKeyToRawString(second->GetPublicKey())) {
    std::swap(first, second);
  }
  wallet_.AddPrivateKey("later", *second);
  Select("later");
  // With "later" selected at index 0, this makes index 0 mean "earlier" by the time the new name
  // is returned. The rename has to find its key again by the key itself; with the old index it
  // would rename the wrong one.
  prompts_.whileOpen = [&] { wallet_.AddPrivateKey("earlier", *first); };
  prompts_.AnswerInput(QStringLiteral("renamed"));
  Click("bbChangeName");
  EXPECT_EQ("earlier:714:" + HexaOf(*first) + ",renamed:714:" + HexaOf(*second), KeysOf(wallet_));

  // Removes "earlier" again, so the delete half starts from the same position: one key, selected,
  // at index 0.
  wallet_.Delete(0);
  Select("renamed");
  // The step runs at the first of the two confirmation boxes and not at the second. Both answers
  // are Yes, so a deletion by the old index would lose the newcomer and keep "renamed".
  prompts_.whileOpen = [&] { wallet_.AddPrivateKey("earlier", *first); };
  prompts_.AnswerMessage(TAnswer::Yes);
  prompts_.AnswerMessage(TAnswer::Yes);
  Click("bbDelete");
  EXPECT_EQ("earlier:714:" + HexaOf(*first), KeysOf(wallet_));
}

// ---- the password and the lock ----

TEST_F(TFRMWalletKeysTest, NewPasswordIsAskedTwiceAndRefusedWithBlanksAtItsEnds) {
  wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
  const std::string ask = "Input|None|Change password|Enter new password||masked";
  const std::string again = "Input|None|Change password|Enter new password again||masked";
  const std::string changed =
      "Message|Warning|" + kTitle +
      "|Password changed!\n\n(If you lose this password, you will lose your wallet forever!)|";
  struct TCase {
    std::vector<std::optional<QString>> inputs;
    std::vector<std::string> boxes;
    std::string password;
  };
  // Passwords with a blank or tab at an end are refused after the first box, so no repeat is asked
  // for. A blank inside is accepted. The cases share one wallet and the failing ones expect it to
  // have no password still, so the accepted one comes last.
  const std::vector<TCase> cases = {
      {{QStringLiteral("secret ")},
       {ask, ErrorBox("Password cannot start or end with a space character")},
       ""},
      {{QStringLiteral(" secret")},
       {ask, ErrorBox("Password cannot start or end with a space character")},
       ""},
      {{QStringLiteral("\tsecret")},
       {ask, ErrorBox("Password cannot start or end with a space character")},
       ""},
      {{std::nullopt}, {ask}, ""},
      {{QStringLiteral("secret"), std::nullopt}, {ask, again}, ""},
      {{QStringLiteral("secret"), QStringLiteral("secreT")},
       {ask, again, ErrorBox("Two passwords are different!")},
       ""},
      {{QStringLiteral("in side"), QStringLiteral("in side")}, {ask, again, changed}, "in side"},
  };
  for (const TCase& c : cases) {
    prompts_.ClearRecords();
    for (const auto& input : c.inputs) prompts_.AnswerInput(input);
    Click("bbUpdatePassword");
    EXPECT_EQ(c.boxes, Lines(prompts_)) << c.password;
    EXPECT_EQ(c.password, wallet_.WalletPassword());
  }
  // No case scripted more input than the form asked for; a leftover answer would have been taken
  // by a box of the next case.
  EXPECT_EQ(0u, prompts_.PendingAnswers());
  // The key is under the new password now.
  TWalletKeys reread;
  // A second store reads the file, so this checks what was written to disk and not just what the
  // first store holds in memory.
  reread.LoadFromFile(folder_.File("WalletKeys.dat"));
  reread.SetPassword("in side");
  EXPECT_EQ("owned:714:" + kKeyA, KeysOf(reread));
}

TEST_F(TFRMWalletKeysTest, LockStateTextsAndTheKeysListedInEachState) {
  wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
  wallet_.AddPublicKey("watched", KeyOf(kKeyB)->GetPublicKey());
  wallet_.AddPublicKey("", KeyOf(kKeyC)->GetPublicKey());
  const TECDSA_Public c = KeyOf(kKeyC)->GetPublicKey();
  // A key without a name is listed under a hash of its curve number and both coordinates. The test
  // computes the same text on its own from the public key.
  const std::string unnamed =
      "Sha256=" + TCrypto::ToHexaString(TCrypto::Sha256(U16(714) + Str(c.x) + Str(c.y)));
  QCoreApplication::processEvents();
  const QColor green(Qt::darkGreen);
  const QColor red(Qt::red);
  const auto stateColor = [&] {
    return Child<QLabel>("lblWalletState").palette().color(QPalette::WindowText);
  };
  const auto passwordButton = [&] {
    return Child<QPushButton>("bbUpdatePassword").text().toStdString();
  };

  EXPECT_EQ("Wallet without password", LabelText("lblWalletState"));
  EXPECT_EQ(green, stateColor());
  EXPECT_FALSE(Shown("bbLock"));
  EXPECT_EQ("Change password", passwordButton());
  std::vector<std::string> lines = {"owned", unnamed + " (* without key)",
                                    "watched (* without key)"};
  // The form lists its lines in plain byte order, where capitals come before small letters, so the
  // "Sha256=..." line precedes "owned" and "watched". The store's order by public key plays no
  // part here.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, ListLines());

  // Nothing selected: no key details.
  for (const char* name : {"lblEncryptionType", "lblKeyName", "memoPrivateKey",
                           "bbExportPrivateKey", "bbExportPublicKey", "bbChangeName", "bbDelete"}) {
    EXPECT_FALSE(Shown(name)) << name;
  }
  // A private key is never shown, only that it is there.
  Select("owned");
  EXPECT_EQ("secp256k1", LabelText("lblEncryptionType"));
  EXPECT_EQ("owned", LabelText("lblKeyName"));
  EXPECT_EQ("(Private key available)", Memo());
  EXPECT_NE(red, Child<QPlainTextEdit>("memoPrivateKey").palette().color(QPalette::Text));
  for (const char* name : {"memoPrivateKey", "bbExportPrivateKey", "bbExportPublicKey",
                           "bbChangeName", "bbDelete", "lblKeyName"}) {
    EXPECT_TRUE(Shown(name)) << name;
  }
  Select(unnamed + " (* without key)");
  EXPECT_EQ("(No private key)", Memo());
  EXPECT_EQ(red, Child<QPlainTextEdit>("memoPrivateKey").palette().color(QPalette::Text));
  EXPECT_FALSE(Shown("lblKeyName"));  // no name line for an unnamed key

  prompts_.AnswerInput(QStringLiteral("secret"));
  prompts_.AnswerInput(QStringLiteral("secret"));
  Click("bbUpdatePassword");
  EXPECT_EQ("Wallet is password protected", LabelText("lblWalletState"));
  EXPECT_EQ(green, stateColor());
  EXPECT_TRUE(Shown("bbLock"));

  Select("owned");
  Click("bbLock");
  EXPECT_EQ("Wallet is encrypted... need password!", LabelText("lblWalletState"));
  EXPECT_EQ(red, stateColor());
  EXPECT_FALSE(Shown("bbLock"));
  EXPECT_EQ("Input password", passwordButton());
  // A locked private key carries both notes, because it is encrypted and so has no usable private
  // part for now. Keys that are only public keep the single note they had before locking.
  lines = {"owned (Encrypted, need password) (* without key)", unnamed + " (* without key)",
           "watched (* without key)"};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, ListLines());
  // The selection follows its key through the refill.
  EXPECT_EQ("owned", LabelText("lblKeyName"));
  EXPECT_EQ("(No private key)", Memo());

  // Unlocking asks until the password is right; the box keeps what was typed last.
  prompts_.ClearRecords();
  prompts_.AnswerInput(QStringLiteral("wrong"));
  prompts_.AnswerInput(QStringLiteral("secret"));
  // The same button serves two purposes: in an open wallet it sets a new password, in a locked one
  // it asks for the current one. That is why one box and not a repeat is expected here.
  Click("bbUpdatePassword");
  EXPECT_EQ(
      (std::vector<std::string>{"Input|None|Wallet password|Enter wallet password||masked",
                                ErrorBox("Invalid password"),
                                "Input|None|Wallet password|Enter wallet password|wrong|masked"}),
      Lines(prompts_));
  EXPECT_TRUE(wallet_.IsValidPassword());
  EXPECT_EQ("Wallet is password protected", LabelText("lblWalletState"));
  EXPECT_EQ("(Private key available)", Memo());
}

TEST_F(TFRMWalletKeysTest, LockedWalletMustBeUnlockedBeforeKeysAreAdded) {
  wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
  wallet_.SetPassword("secret");
  wallet_.Lock();
  // Cancelling the password box ends the import before the public key is asked for. The three
  // boxes below are the warning, the password and the refusal, and the wallet keeps its one key.
  prompts_.AnswerInput(std::nullopt);
  Click("bbImportPublicKey");
  EXPECT_EQ((std::vector<std::string>{
                "Message|Warning|" + kTitle +
                    "|Wallet key is encrypted!\n\nYou must enter password to continue...|",
                "Input|None|Wallet password|Enter wallet password||masked",
                ErrorBox("Cannot continue without valid password")}),
            Lines(prompts_));
  EXPECT_EQ(1, wallet_.Count());
}

// ---- private keys out and in ----

TEST_F(TFRMWalletKeysTest, ExportedPrivateKeyImportsBackWithItsPasswordOnEveryCurve) {
  struct TCase {
    uint16_t curve;
    size_t exportBytes;
  };
  // The sizes follow from the format: 2 bytes curve, 2 bytes length and the number, padded to full
  // 16-byte AES blocks, after 8 bytes "Salted__" and 8 bytes salt. For 714 that is 4 + 32 = 36,
  // padded to 48, plus 16 = 64. For 716 it is 4 + 66 = 70, padded to 80, plus 16 = 96.
  const std::vector<TCase> cases = {{714, 64}, {729, 64}, {715, 80}, {716, 96}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.curve);
    TWalletKeys source;
    source.Clear();
    TECPrivateKey generated;
    generated.GenerateRandomPrivateKey(c.curve);
    source.AddPrivateKey("mine", generated);
    form_->SetWalletKeys(&source);
    Select("mine");
    prompts_.ClearRecords();
    prompts_.AnswerInput(QStringLiteral("pw"));
    prompts_.AnswerInput(QStringLiteral("pw"));
    Click("bbExportPrivateKey");
    const std::string exported = QGuiApplication::clipboard()->text().toStdString();
    const TRawBytes sealed = BytesOfHex(exported);
    ASSERT_EQ(c.exportBytes, sealed.size());
    EXPECT_EQ("Salted__", sealed.substr(0, 8));
    TRawBytes raw;
    ASSERT_TRUE(TAESComp::DecryptText(sealed, "pw", raw));
    // The hex text of a number can have an odd count of digits, and two digits make a byte. A
    // leading zero completes the first one, so "abc" is read as 0a bc.
    const TRawBytes number =
        BytesOfHex(HexaOf(generated).size() % 2 ? "0" + HexaOf(generated) : HexaOf(generated));
    EXPECT_EQ(HexOf(U16(c.curve) + U16(static_cast<uint16_t>(number.size())) + number), HexOf(raw));
    EXPECT_EQ((std::vector<std::string>{
                  "Input|None|Export private key|Insert a password to export||masked",
                  "Input|None|Export private key|Repeat the password to export||masked",
                  InfoBox("The password has been encrypted with your password and copied to the "
                          "clipboard.\n\nEncrypted key value (Copied to the clipboard):\n" +
                          exported + "\n\nLength=" + std::to_string(exported.size()) + " bytes")}),
              Lines(prompts_));

    // Into the test's wallet: a wrong password is offered again, the right one restores the key.
    std::string wrong = "wrong";
    // A wrong password can by chance decrypt to data with valid padding, roughly once in 256
    // tries, and would then not be rejected at this step. The loop lengthens the password until
    // decryption really fails, so the test does not depend on the random salt.
    for (TRawBytes ignored; TAESComp::DecryptText(sealed, wrong, ignored);) wrong += "!";
    // Binds the form back to the fixture's wallet before source, which belongs to this round of
    // the loop, goes out of scope.
    form_->SetWalletKeys(&wallet_);
    prompts_.ClearRecords();
    // The blanks around the text check that the form trims what is pasted. The rest of the script
    // follows the user's path: wrong password, retry, right password, name.
    prompts_.AnswerInput(QString::fromStdString(" " + exported + " "));
    prompts_.AnswerInput(QString::fromStdString(wrong));
    prompts_.AnswerMessage(TAnswer::Retry);
    prompts_.AnswerInput(QStringLiteral("pw"));
    prompts_.AnswerInput(QStringLiteral("restored"));
    Click("bbImportPrivateKey");
    const auto lines = Lines(prompts_);
    // Six boxes are expected: key text, password, error, password again, name and result. The
    // indexes below rely on this count, so it is a fatal check.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(
        "Input|None|Import private key|Insert the password protected private key or raw "
        "private key|",
        lines[0]);
    EXPECT_EQ("Input|None|Import private key|Enter the password:||masked", lines[1]);
    EXPECT_EQ(ErrorBox("Invalid password or corrupted data!"), lines[2]);
    EXPECT_EQ("Input|None|Import private key|Enter the password:|" + wrong + "|masked", lines[3]);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^Input\\|None\\|Set a name\\|Name for this private key:\\|Imported "
                           "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
            .match(QString::fromStdString(lines[4]))
            .hasMatch())
        << lines[4];
    EXPECT_EQ(InfoBox("Imported private key"), lines[5]);
    // The key is looked up by its public key because the wallet grows by one key per round and the
    // place of a random key in it varies.
    EXPECT_EQ("restored:" + std::to_string(c.curve) + ":" + HexaOf(generated),
              KeyOfPublic(wallet_, generated.GetPublicKey()));
  }
  EXPECT_EQ(4, wallet_.Count());
}

TEST_F(TFRMWalletKeysTest, WrongPasswordThenCancelImportsNothing) {
  const std::string exported =
      TCrypto::ToHexaString(TAESComp::EncryptText(KeyOf(kKeyA)->ExportToRaw(), "pw"));
  std::string wrong = "wrong";
  for (TRawBytes ignored; TAESComp::DecryptText(BytesOfHex(exported), wrong, ignored);)
    wrong += "!";
  prompts_.AnswerInput(QString::fromStdString(exported));
  prompts_.AnswerInput(QString::fromStdString(wrong));
  // Cancel on the error box brings up one more message, this time without an icon, and no name is
  // asked for.
  prompts_.AnswerMessage(TAnswer::Cancel);
  Click("bbImportPrivateKey");
  const auto lines = Lines(prompts_);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(ErrorBox("Invalid password or corrupted data!"), lines[2]);
  EXPECT_EQ("Message|None|" + kTitle + "|Invalid password and/or corrupted data!|", lines[3]);
  EXPECT_EQ(0, wallet_.Count());
}

TEST_F(TFRMWalletKeysTest, RawPrivateKeysByLength) {
  const std::string invalidFormat =
      "Invalidly formatted private key string. Ensure it is an encrypted private key export or raw "
      "private key hexstring.";
  struct TCase {
    std::string text;
    std::string error;  // empty: imported
    uint16_t curve;
  };
  // A raw key has no curve in it, so its length in bytes decides: 32 gives 714, 36 gives 729, 48
  // gives 715 and 65 gives 716, while 33 and 34 are refused. The two hexadecimal errors come from
  // 63 digits, an odd count, and from letters outside the range. The last case needs the first one
  // to have run, as it enters the same key again.
  const std::vector<TCase> cases = {
      {kKeyA, "", 714},
      {"00" + kKeyB.substr(2), "", 714},
      {"44" + kKeyA, invalidFormat, 0},         // 33 bytes
      {"4444" + kKeyA, invalidFormat, 0},       // 34 bytes
      {std::string(96, '5'), "", 715},          // 48 bytes
      {std::string(70, '0') + "07", "", 729},   // 36 bytes
      {"01" + std::string(128, '6'), "", 716},  // 65 bytes
      {kKeyA.substr(2) + "0",
       "Invalid text... You must enter an hexadecimal value (\"0\"..\"9\" or "
       "\"A\"..\"F\")",
       0},
      {kKeyA.substr(4) + "zz",
       "Invalid text... You must enter an hexadecimal value (\"0\"..\"9\" or "
       "\"A\"..\"F\")",
       0},
      {"   ", "No valid key", 0},
      {kKeyA, "This key is already in your wallet!", 0},
  };
  int expectedCount = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    prompts_.ClearRecords();
    prompts_.AnswerInput(QString::fromStdString(c.text));
    // The name is asked for only once the key has been accepted, so a refused text must not leave
    // a name in the queue. The check for pending answers below would catch it.
    if (c.error.empty()) prompts_.AnswerInput(QStringLiteral("raw"));
    Click("bbImportPrivateKey");
    const auto lines = Lines(prompts_);
    if (c.error.empty()) {
      ++expectedCount;
      ASSERT_EQ(3u, lines.size());
      EXPECT_EQ(InfoBox("Imported private key"), lines[2]);
      // Loads the same text on the curve the case expects. If the form picked another curve, the
      // public key would differ and the lookup would give "(missing)".
      const auto expected = KeyOf(c.text, c.curve);
      EXPECT_EQ("raw:" + std::to_string(c.curve) + ":" + HexaOf(*expected),
                KeyOfPublic(wallet_, expected->GetPublicKey()));
    } else {
      ASSERT_EQ(2u, lines.size());
      EXPECT_EQ(ErrorBox(c.error), lines[1]);
    }
    EXPECT_EQ(0u, prompts_.PendingAnswers());
    EXPECT_EQ(expectedCount, wallet_.Count());
  }
}

TEST_F(TFRMWalletKeysTest, PrivateKeyOfAWatchedPublicKeyJoinsItsRecord) {
  wallet_.AddPublicKey("watched", KeyOf(kKeyA)->GetPublicKey());
  prompts_.AnswerInput(QString::fromStdString(kKeyA));
  prompts_.AnswerInput(QStringLiteral("now owned"));
  Click("bbImportPrivateKey");
  EXPECT_EQ(InfoBox("Imported private key"), Lines(prompts_).back());
  // The comparison covers the whole store, so it also shows that no second record was made. The
  // record takes the name typed at this import, whereas the import of a key file keeps the
  // existing name.
  EXPECT_EQ("now owned:714:" + kKeyA, KeysOf(wallet_));
  EXPECT_EQ(std::vector<std::string>{"now owned"}, ListLines());
}

// ---- public keys ----

TEST_F(TFRMWalletKeysTest, PublicKeyImportsOnceInEitherForm) {
  const TECDSA_Public a = KeyOf(kKeyA)->GetPublicKey();
  const TECDSA_Public b = KeyOf(kKeyB)->GetPublicKey();
  const std::string exportedA = TAccountComp::ExportPublicKey(a);
  const std::string rawB = HexOf(U16(714) + Str(b.x) + Str(b.y));
  // Takes x from one key and y from another. For a given x only two values of y lie on the curve,
  // so this point has the right format and fails only at the curve check.
  const TECDSA_Public offCurveKey = {714, b.x, a.y};
  const std::string offCurve = HexOf(U16(714) + Str(b.x) + Str(a.y));
  // The reasons come from the key text reader and the key check.
  TECDSA_Public ignored;
  std::string notAKeyReason;
  // Runs the failing call directly to obtain its reason text, which the form is expected to append
  // to its own message. A change of wording there does not break this test.
  ASSERT_FALSE(TAccountComp::ImportPublicKey("not a key", ignored, notAKeyReason));
  std::string offCurveReason;
  ASSERT_FALSE(TAccountComp::IsValidAccountKey(offCurveKey, offCurveReason));
  struct TCase {
    std::string text;
    std::string error;  // empty: imported
  };
  // The order matters: each repeated text is refused only because the line before it was imported.
  // The first key uses the exported text form and the second plain hex of curve, x and y.
  const std::vector<TCase> cases = {
      {exportedA, ""},
      {exportedA, "This key exists on your wallet"},
      {rawB, ""},
      {rawB, "This key exists on your wallet"},
      {"not a key",
       "Invalid public key value (Not hexa or not an imported format)\n" + notAKeyReason},
      {offCurve, "This data is not a valid public key\n" + offCurveReason},
  };
  const std::string ask =
      "Input|None|Import publick key|Insert the public key in hexa format or imported format|";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    prompts_.ClearRecords();
    prompts_.AnswerInput(QString::fromStdString(c.text));
    if (c.error.empty()) prompts_.AnswerInput(QStringLiteral("watched"));
    Click("bbImportPublicKey");
    const auto lines = Lines(prompts_);
    if (c.error.empty()) {
      ASSERT_EQ(3u, lines.size());
      EXPECT_EQ(ask, lines[0]);
      EXPECT_TRUE(
          QRegularExpression(
              QStringLiteral("^Input\\|None\\|Set a name\\|Name for this private key:\\|Imported "
                             "public key \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
              .match(QString::fromStdString(lines[1]))
              .hasMatch())
          << lines[1];
      EXPECT_EQ(InfoBox("Imported public key"), lines[2]);
    } else {
      EXPECT_EQ((std::vector<std::string>{ask, ErrorBox(c.error)}), lines);
    }
  }
  EXPECT_EQ("watched:714:-", KeyOfPublic(wallet_, a));
  EXPECT_EQ("watched:714:-", KeyOfPublic(wallet_, b));
  EXPECT_EQ(2, wallet_.Count());
  // Both records are joined into one string, so a single comparison shows that neither holds
  // encrypted private data.
  EXPECT_EQ("", wallet_.GetKey(0).EncryptedKey + wallet_.GetKey(1).EncryptedKey);
}

// ---- the whole store ----

class TFRMWalletKeysFileTest : public TFRMWalletKeysTest {
 protected:
  // The base constructor has already bound the form and set the file name, so these changes reach
  // the file too. It ends up with one private and one public key under the password "secret", and
  // the wallet is left unlocked.
  TFRMWalletKeysFileTest() {
    wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
    wallet_.AddPublicKey("watched", KeyOf(kKeyB)->GetPublicKey());
    wallet_.SetPassword("secret");
  }

  std::string WalletPath() const { return folder_.File("WalletKeys.dat"); }

  // Exports the wallet to path through the dialog, with the given answers.
  std::vector<std::string> Export(const std::string& path, std::vector<TAnswer> answers = {}) {
    prompts_.ClearRecords();
    // The path answers the save box and the given answers go to the message boxes. Both are queued
    // before the click, since the whole export runs inside it.
    prompts_.AnswerFile(QString::fromStdString(path));
    for (TAnswer answer : answers) prompts_.AnswerMessage(answer);
    Click("bbExportAllWalletKeys");
    return Lines(prompts_);
  }
};

TEST_F(TFRMWalletKeysFileTest, StoreExportRefusesTheWalletsOwnFileAndAsksBeforeOverwriting) {
  const std::string path = folder_.File("backup.dat");
  const std::string saveBox =
      "SaveFile|None|" + kTitle + "|Wallet keys file (*.dat);;All files (*)|";
  EXPECT_EQ((std::vector<std::string>{saveBox, InfoBox("Wallet key exported to a file:\n" + path)}),
            Export(path));
  // The export is a byte-for-byte copy of the wallet's file, so the copy opens with the same
  // password as the wallet.
  EXPECT_EQ(HexOf(FileBytes(WalletPath())), HexOf(FileBytes(path)));
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  // Only the permission bits are compared, and only the owner may read or write the copy, whatever
  // the process umask would have allowed.
  EXPECT_EQ(0600u, info.st_mode & 0777);

  // An existing file is replaced only on Yes.
  TFileUtil::WriteFileAtomically(path, "other", 0600);
  const std::string overwrite =
      "Message|Confirmation|" + kTitle + "|This file exists:\n" + path + "\n\nOverwrite?|";
  EXPECT_EQ((std::vector<std::string>{saveBox, overwrite}), Export(path, {TAnswer::No}));
  EXPECT_EQ("other", FileBytes(path));
  Export(path, {TAnswer::Yes});
  EXPECT_EQ(HexOf(FileBytes(WalletPath())), HexOf(FileBytes(path)));

  // The wallet's own file, by its name or another way to it.
  const TRawBytes walletBytes = FileBytes(WalletPath());
  std::filesystem::create_symlink(WalletPath(), folder_.File("link.dat"));
  // Comparing path texts would catch only the first of these. The second has an extra "./" and the
  // third is a symbolic link, so the form has to find out whether both paths lead to the same
  // file.
  for (const std::string& own :
       {WalletPath(), folder_.File("./WalletKeys.dat"), folder_.File("link.dat")}) {
    EXPECT_EQ(
        (std::vector<std::string>{saveBox, ErrorBox("Cannot export onto the wallet's own file")}),
        Export(own))
        << own;
  }
  EXPECT_EQ(HexOf(walletBytes), HexOf(FileBytes(WalletPath())));
  // Writing a new file and renaming it over the link would leave the wallet's bytes alone but turn
  // the link into a regular file, which the byte comparison would not show.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.File("link.dat")));
}

TEST_F(TFRMWalletKeysFileTest, StoreExportWarnsWithoutPasswordAndRefusesAnEmptyWallet) {
  wallet_.SetPassword("");
  const std::string path = folder_.File("open.dat");
  const std::string warning = "Message|Warning|" + kTitle +
                              "|Your wallet has NO PASSWORD\n\nIt is recommend to protect your "
                              "wallet with a password prior "
                              "to exporting it!\n\nContinue without password protection?|";
  prompts_.ClearRecords();
  prompts_.AnswerMessage(TAnswer::No);
  Click("bbExportAllWalletKeys");
  // The warning is the only box recorded, so No ends the export before a file name is asked for.
  EXPECT_EQ(std::vector<std::string>{warning}, Lines(prompts_));
  EXPECT_FALSE(TFileUtil::FileExists(path));
  const auto lines = Export(path, {TAnswer::Yes});
  EXPECT_EQ(warning, lines.front());
  EXPECT_TRUE(TFileUtil::FileExists(path));

  TWalletKeys empty;
  empty.Clear();
  form_->SetWalletKeys(&empty);
  prompts_.ClearRecords();
  Click("bbExportAllWalletKeys");
  EXPECT_EQ(std::vector<std::string>{ErrorBox("Your wallet is empty. No keys!")}, Lines(prompts_));
  // The store named empty dies at the end of this test, while the form lives on in the fixture and
  // still works with its bound store when it is destroyed. It has to be bound back to a store that
  // outlives it.
  form_->SetWalletKeys(&wallet_);
}

TEST_F(TFRMWalletKeysFileTest, ExportedStoreImportsIntoAnotherWalletAndNotAgainIntoItsOwn) {
  const std::string path = folder_.File("backup.dat");
  Export(path);
  // With the file read-only, the import has to manage with read access alone. Content and time are
  // noted after the mode is set and compared again at the end.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0400));
  const TRawBytes before = FileBytes(path);
  const auto modifiedBefore = std::filesystem::last_write_time(path);

  // Another wallet under its own password, already watching the owned key.
  TTemporaryFolder otherFolder;
  TWalletKeysExt other;
  other.SetFileName(otherFolder.File("WalletKeys.dat"));
  other.AddPublicKey("watching", KeyOf(kKeyA)->GetPublicKey());
  other.AddPrivateKey("third", *KeyOf(kKeyC));
  other.SetPassword("other");
  form_->SetWalletKeys(&other);
  prompts_.ClearRecords();
  prompts_.AnswerFile(QString::fromStdString(path));
  prompts_.AnswerInput(QStringLiteral("wrong"));
  // Yes answers the retry question. The next password box then proposes the wrong password again,
  // which the expected lines below include.
  prompts_.AnswerMessage(TAnswer::Yes);
  prompts_.AnswerInput(QStringLiteral("secret"));
  Click("bbImportKeysFile");
  // The file holds two keys. The private one counts as imported although its public key was
  // already watched here, since the private part is new; the public one is new altogether. That
  // gives 1 private, 1 public and 0 duplicates.
  EXPECT_EQ((std::vector<std::string>{
                "OpenFile|None|" + kTitle + "|Wallet keys file (*.dat);;All files (*)|",
                "Input|None|Import|Enter the wallet file password:||masked",
                "Message|Error|" + kTitle + "|Password entered is not valid, retry?|",
                "Input|None|Import|Enter the wallet file password:|wrong|masked",
                InfoBox("Wallet file imported successfully\n\nFile:" + path +
                        "\n\nTotal keys in wallet: 2\nImported private keys: 1\nImported public "
                        "keys only: 1\nDuplicated (not imported): 0")}),
            Lines(prompts_));
  // The watched key took its private key and kept its name; all keys are under this wallet's
  // password.
  other.Lock();
  // Locking first means the password has to open every private key afresh, including the one that
  // was under "secret" in the file. A key left under its old password would make the check below
  // fail.
  other.SetPassword("other");
  EXPECT_TRUE(other.IsValidPassword());
  // Three and not four: this wallet had two records, the private key from the file joined one of
  // them, and only the watched key added a record.
  EXPECT_EQ(3, other.Count());
  EXPECT_EQ("watching:714:" + kKeyA, KeyOfPublic(other, KeyOf(kKeyA)->GetPublicKey()));
  EXPECT_EQ("watched:714:-", KeyOfPublic(other, KeyOf(kKeyB)->GetPublicKey()));
  EXPECT_EQ("third:714:" + kKeyC, KeyOfPublic(other, KeyOf(kKeyC)->GetPublicKey()));

  // Back into the wallet it came from: nothing new.
  form_->SetWalletKeys(&wallet_);
  const TRawBytes walletBefore = FileBytes(WalletPath());
  prompts_.ClearRecords();
  prompts_.AnswerFile(QString::fromStdString(path));
  prompts_.AnswerInput(QStringLiteral("secret"));
  Click("bbImportKeysFile");
  EXPECT_EQ("Message|Warning|" + kTitle +
                "|Wallet file keys were already in your wallet. Nothing imported\n\nFile:" + path +
                "\n\nTotal keys in wallet: 2|",
            Lines(prompts_).back());
  // An import that brings nothing must not rewrite the wallet's file either.
  EXPECT_EQ(HexOf(walletBefore), HexOf(FileBytes(WalletPath())));

  // The file read stays as it was, read-only.
  EXPECT_EQ(HexOf(before), HexOf(FileBytes(path)));
  EXPECT_EQ(modifiedBefore, std::filesystem::last_write_time(path));
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(0400u, info.st_mode & 0777);
}

TEST_F(TFRMWalletKeysFileTest, KeyFileThatIsMissingOrEmptyIsRefused) {
  const std::string missing = folder_.File("missing.dat");
  const std::string empty = folder_.File("empty.dat");
  TFileUtil::WriteFileAtomically(empty, "", 0600);
  struct TCase {
    std::string path;
    std::string error;
  };
  for (const TCase& c : std::vector<TCase>{{missing, "Cannot find file " + missing},
                                           {empty, "Wallet file has no valid data"}}) {
    prompts_.ClearRecords();
    prompts_.AnswerFile(QString::fromStdString(c.path));
    Click("bbImportKeysFile");
    EXPECT_EQ(ErrorBox(c.error), Lines(prompts_).back());
  }
  // Trying to open a path that does not exist must not create a file there.
  EXPECT_FALSE(TFileUtil::FileExists(missing));
  EXPECT_EQ(2, wallet_.Count());
}

TEST_F(TFRMWalletKeysTest, TextsFollowTheLanguage) {
  wallet_.AddPrivateKey("owned", *KeyOf(kKeyA));
  wallet_.SetPassword("secret");
  wallet_.Lock();
  // Selected before the language changes, so the private key text checked below shows that the
  // details of the current key are translated too, not just the list.
  Select("owned (Encrypted, need password) (* without key)");
  TLanguage language;
  ASSERT_TRUE(language.Apply("hu"));
  // Qt tells widgets about a new language through events, so the form shows its new texts only
  // after they have been processed.
  QCoreApplication::processEvents();
  EXPECT_EQ("Tárcakulcsok", form_->windowTitle().toStdString());
  EXPECT_EQ("A tárca titkosított... jelszó szükséges!", LabelText("lblWalletState"));
  // Only the notes are translated. The key's name is the user's own text and stays as entered.
  EXPECT_EQ(std::vector<std::string>{"owned (Titkosított, jelszó szükséges) (* kulcs nélkül)"},
            ListLines());
  EXPECT_EQ("(Nincs titkos kulcs)", Memo());
  // The fixed texts stay in English.
  prompts_.AnswerInput(QStringLiteral("renamed"));
  Click("bbChangeName");
  EXPECT_EQ("Input|None|Change name|Input new key name:|owned", Lines(prompts_).front());
  ASSERT_TRUE(language.Apply("en"));
  QCoreApplication::processEvents();
  EXPECT_EQ("Wallet keys", form_->windowTitle().toStdString());
  EXPECT_EQ("Wallet is encrypted... need password!", LabelText("lblWalletState"));
}

// ---- following the store ----

TEST_F(TFRMWalletKeysTest, ChangesMadeElsewhereAreListedAndThePreviousHandlerKept) {
  TWalletKeys store;
  store.Clear();
  int previousCalls = 0;
  // Set before any form is bound, so the form finds a handler in place. It has to call this one on
  // each change and put it back when it is destroyed.
  store.SetOnChanged([&](TWalletKeys&) { ++previousCalls; });
  {
    TFRMWalletKeys form(prompts_);
    form.SetWalletKeys(&store);
    // A second binding that took the form's own handler for the previous one would chain it to
    // itself, or count each change twice. The single call expected below rules that out.
    form.SetWalletKeys(&store);  // binding again changes nothing
    // The change is made off the GUI thread, where widgets must not be touched, so the handler may
    // only post a message. The join makes sure the handler has finished before the counter is
    // read.
    std::thread worker([&] { store.AddPublicKey("from a thread", KeyOf(kKeyA)->GetPublicKey()); });
    worker.join();
    EXPECT_EQ(1, previousCalls);
    auto* list = form.findChild<QListWidget*>(QStringLiteral("lbWalletKeys"));
    EXPECT_EQ(0, list->count());  // listed when the posted message arrives
    QCoreApplication::processEvents();
    ASSERT_EQ(1, list->count());
    EXPECT_EQ("from a thread (* without key)", list->item(0)->text().toStdString());
  }
  // The form is gone: its handler was replaced by the one it found.
  store.AddPublicKey("later", KeyOf(kKeyB)->GetPublicKey());
  // The count goes from 1 to 2, so the original handler is back in place and the change no longer
  // passes through the destroyed form.
  EXPECT_EQ(2, previousCalls);
  // Processes events once more with the form gone, so an update still queued on its behalf would
  // show up in this test and not in a later one.
  QCoreApplication::processEvents();
}

}  // namespace

/*
 * Exercises the operation dialog end to end against a node harness: widgets are filled in by
 * object name, the execute button is clicked, and the result is checked in the pending pool and in
 * the recorded prompts. One harness serves the whole suite, while the pool is emptied before each
 * test. Accounts are picked by owner key and balance from the bank, and expected effects are read
 * from the pool's pending state. Answers to prompts have to be queued before the click that raises
 * them. Amounts are integers in units of 0.0001, so "1.0000" is 10000.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMAccountSelect.h"
#include "app/dialogs/UFRMOperation.h"
#include "app/dialogs/UFRMWalletKeys.h"
#include "chain/PreminedChains.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/USafeBoxTransaction.h"
#include "core/UWalletKeys.h"
#include "net/UNode.h"
#include "rpc/RPCNodeHarness.h"
#include "support/TestSupport.h"

namespace {

using TAnswer = TPrompts::TAnswer;
using TKind = TScriptedPrompts::TKind;

const std::string kNote = "Note: This operation will be transmitted to the network!";

class FRMOperationTest : public ::testing::Test {
 protected:
  // The application object and the operation types are set up before the harness, which then lives
  // until the last test of the suite has finished. Changes a test makes to the wallet or the node
  // outside the pool therefore carry over to later tests.
  static void SetUpTestSuite() {
    TestApplication();
    RegisterOperationTypes();
    harness_ = new rpctest::TRPCNodeHarness();
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  void SetUp() override {
    // Drops operations left by the previous test, so that pending balances and operation counts
    // start again from the bank's own state.
    Pool().Clear(true);
    for (int i = 0; i < premined::kKeyCount; ++i) premined::LoadKey(keys_[i], i);
  }

  TNode& Node() { return harness_->Node(); }
  // The dialog takes shared ownership of a node, while the harness hands out a reference, so the
  // pointer comes from the node's own accessor.
  static std::shared_ptr<TNode> NodePointer() { return TNode::ExistingNode(); }
  TDNBank& Bank() { return Node().Bank(); }
  TDNOperationsComp& Pool() { return Node().Operations(); }
  TWalletKeysExt& Wallet() { return harness_->Wallet(); }

  // Builds a dialog as a caller would: senders, default fee, then the wallet. Without the last
  // step validation ends with "No wallet keys", as a later test shows.
  std::unique_ptr<TFRMOperation> Dialog(const TCardinalsArray& senders, int64_t fee) {
    auto dialog = std::make_unique<TFRMOperation>(prompts_, NodePointer());
    dialog->SetSenderAccounts(senders);
    dialog->SetDefaultFee(fee);
    dialog->SetWalletKeys(&Wallet());
    return dialog;
  }

  // Finds a widget by type and object name. A missing one throws with its name, so a renamed
  // widget fails the test with a clear message instead of a null dereference.
  template <typename T>
  static T& Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) throw std::runtime_error(std::string("no child ") + name);
    return *child;
  }
  static void SetText(QWidget& dialog, const char* name, const std::string& text) {
    Child<QLineEdit>(dialog, name).setText(QString::fromStdString(text));
  }
  // Reads a line edit or a label by name. The line edit is tried first, and a name that matches
  // neither throws through Child.
  static std::string Text(QWidget& dialog, const char* name) {
    if (auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name))) {
      return edit->text().toStdString();
    }
    return Child<QLabel>(dialog, name).text().toStdString();
  }
  static void ShowPage(QWidget& dialog, const char* page) {
    Child<QTabWidget>(dialog, "PageControlOpType").setCurrentWidget(&Child<QWidget>(dialog, page));
  }
  // Names the page on show in the outer stack: "tsOperation" when the dialog is usable,
  // "tsGlobalError" when something such as a locked wallet blocks it.
  static std::string LockedPage(QWidget& dialog) {
    return Child<QStackedWidget>(dialog, "PageControlLocked")
        .currentWidget()
        ->objectName()
        .toStdString();
  }
  // Uses click rather than setChecked, because only a click also emits the clicked signal.
  static void Check(QWidget& dialog, const char* radio) {
    Child<QRadioButton>(dialog, radio).click();
  }

  // Reads an account from the pool's working state, which includes the effect of operations not
  // yet in a block. The pool is locked for the read, and the result is a copy that stays valid
  // afterwards.
  TAccount Pending(uint32_t account) {
    Pool().Lock();
    const TAccount result = Pool().SafeBoxTransaction()->Account(account);
    Pool().Unlock();
    return result;
  }
  // Accounts of pre-mined key `key` that may operate now (not for sale, not new), with a
  // balance in [minimum, maximum].
  std::vector<uint32_t> AccountsOf(int key, uint64_t minimum, uint64_t maximum) {
    // Filled in ascending account number, which callers rely on when they take the first entries.
    // Both balance bounds are inclusive, so a range of 0 to 0 finds the empty accounts.
    std::vector<uint32_t> accounts;
    const TECDSA_Public owner = keys_[key].GetPublicKey();
    for (uint32_t n = 0; n < Bank().AccountsCount(); ++n) {
      // Read from the bank and not from the pending state, so operations waiting in the pool do
      // not change which accounts are found.
      const TAccount account = Bank().SafeBox().Account(n);
      if (account.accountInfo.accountKey == owner && account.balance >= minimum &&
          account.balance <= maximum && !TAccountComp::IsAccountForSale(account.accountInfo) &&
          !TAccountComp::IsNewAccountLocked(n, Bank().BlocksCount())) {
        accounts.push_back(n);
      }
    }
    return accounts;
  }
  static std::string AccountText(uint32_t account) {
    return TAccountComp::AccountNumberToText(account);
  }
  static std::string Money(int64_t money) { return TAccountComp::FormatMoney(money); }

  // Returns the texts of one kind of prompt in the order shown, leaving out the other kinds.
  std::vector<std::string> Boxes(TKind kind) const {
    std::vector<std::string> texts;
    for (const auto& record : prompts_.Records()) {
      if (record.kind == kind) texts.push_back(record.text.toStdString());
    }
    return texts;
  }

  static rpctest::TRPCNodeHarness* harness_;
  TECPrivateKey keys_[premined::kKeyCount];
  TScriptedPrompts prompts_;
};

rpctest::TRPCNodeHarness* FRMOperationTest::harness_ = nullptr;

TEST_F(FRMOperationTest, ValidationTable) {
  // The minimum of 20000 is 2.0000 coins, enough for the amount of 1 plus the fee used below. With
  // too few matching accounts, at() throws and the test fails here.
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  const uint32_t other = AccountsOf(0, 20000, UINT64_MAX).at(1);
  const uint64_t balance = Pending(rich).balance;
  const uint32_t destination = AccountsOf(1, 0, UINT64_MAX).at(0);
  struct TCase {
    const char* name;
    TCardinalsArray senders;
    int64_t fee;
    const char* page;
    // Runs after the page is shown and enters the row's values. An empty function leaves the page
    // as the dialog opened it.
    std::function<void(QWidget&)> fill;
    bool valid;
    std::string errors;
    const char* label;  // the page's label, showing the errors (or the success text)
    std::string shown;
  };
  // The returned function copies both strings. They are parameters of this lambda and would be
  // gone by the time the row is run.
  const auto transaction = [&](std::string dest, std::string amount) {
    return [dest, amount](QWidget& dialog) {
      SetText(dialog, "ebDestAccount", dest);
      SetText(dialog, "ebAmount", amount);
    };
  };
  // Accounts are numbered from 0, so the count itself is the first number that does not exist.
  const std::string beyond = std::to_string(Bank().AccountsCount());
  // Two pairs of rows mark limits: the whole balance is refused with a fee of 1 but accepted with
  // 0, and type 7 is accepted while 65536, one more than 16 bits can hold, is not. In the bad fee
  // row the two texts differ: the fee error is returned, yet the page is still checked and its
  // label complains about the empty destination.
  const std::vector<TCase> cases = {
      {"destination not a number",
       {rich},
       1,
       "tsTransaction",
       transaction("abc", "1"),
       false,
       "Invalid dest. account (abc)",
       "lblTransactionErrors",
       "Invalid dest. account (abc)"},
      {"destination beyond the accounts",
       {rich},
       1,
       "tsTransaction",
       transaction(beyond, "1"),
       false,
       "Invalid dest. account (" + AccountText(Bank().AccountsCount()) + ")",
       "lblTransactionErrors",
       "Invalid dest. account (" + AccountText(Bank().AccountsCount()) + ")"},
      {"same account",
       {rich},
       1,
       "tsTransaction",
       transaction(AccountText(rich), "1"),
       false,
       "Sender and dest account are the same",
       "lblTransactionErrors",
       "Sender and dest account are the same"},
      {"the whole balance and a fee",
       {rich},
       1,
       "tsTransaction",
       transaction(AccountText(destination), Money(static_cast<int64_t>(balance))),
       false,
       "Insufficient funds",
       "lblTransactionErrors",
       "Insufficient funds"},
      {"the whole balance without fee",
       {rich},
       0,
       "tsTransaction",
       transaction(AccountText(destination), Money(static_cast<int64_t>(balance))),
       true,
       "",
       "lblTransactionErrors",
       ""},
      {"a bad amount",
       {rich},
       1,
       "tsTransaction",
       transaction(AccountText(destination), "1x"),
       false,
       "Invalid amount (1x)",
       "lblTransactionErrors",
       "Invalid amount (1x)"},
      {"a negative amount",
       {rich},
       1,
       "tsTransaction",
       transaction(AccountText(destination), "-1"),
       false,
       "Invalid amount (-1)",
       "lblTransactionErrors",
       "Invalid amount (-1)"},
      {"a purchase with two senders",
       {rich, other},
       1,
       "tsBuyAccount",
       [](QWidget&) {},
       false,
       "Cannot buy accounts with multioperations. Use only 1 account",
       "lblBuyAccountErrors",
       "Cannot buy accounts with multioperations. Use only 1 account"},
      {"an unchanged info",
       {rich},
       1,
       "tsChangeInfo",
       [](QWidget&) {},
       false,
       "Account name and type are the same. Not changed",
       "lblChangeInfoErrors",
       "Account name and type are the same. Not changed"},
      {"a new type",
       {rich},
       1,
       "tsChangeInfo",
       [](QWidget& dialog) { SetText(dialog, "ebChangeType", "7"); },
       true,
       "",
       "lblChangeInfoErrors",
       AccountText(rich) + " can be updated"},
      {"a type beyond 16 bits",
       {rich},
       1,
       "tsChangeInfo",
       [](QWidget& dialog) { SetText(dialog, "ebChangeType", "65536"); },
       false,
       "Invalid type 65536",
       "lblChangeInfoErrors",
       "Invalid type 65536"},
      {"change info with two senders",
       {rich, other},
       1,
       "tsChangeInfo",
       [](QWidget&) {},
       false,
       "Cannot change info with multioperations. Use only 1 account",
       "lblChangeInfoErrors",
       "Cannot change info with multioperations. Use only 1 account"},
      {"no change type",
       {rich},
       1,
       "tsChangePrivateKey",
       [](QWidget&) {},
       false,
       "Select a change type",
       "lblChangeKeyErrors",
       "Select a change type"},
      {"a bad fee",
       {rich},
       1,
       "tsTransaction",
       [](QWidget& dialog) { SetText(dialog, "ebFee", "x1"); },
       false,
       "Invalid fee value \"x1\"",
       "lblTransactionErrors",
       "Invalid dest. account ()"},
  };
  for (const TCase& c : cases) {
    // Every row gets its own dialog, and nothing is executed, so rows cannot affect each other
    // through widgets or the pool.
    auto dialog = Dialog(c.senders, c.fee);
    ShowPage(*dialog, c.page);
    c.fill(*dialog);
    std::string errors;
    // One call has two effects that are both checked: it returns the verdict with the error text,
    // and it updates the label on the page.
    EXPECT_EQ(dialog->ValidateOperation(errors), c.valid) << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(Text(*dialog, c.label), c.shown) << c.name;
    // Errors in the input must not switch the dialog to its global error page, or the user could
    // not correct them.
    EXPECT_EQ(LockedPage(*dialog), "tsOperation") << c.name;
  }
  // Validation reports through the return value and the labels and never opens a box.
  EXPECT_TRUE(prompts_.Records().empty());
}

TEST_F(FRMOperationTest, PayloadLongerThan255BytesIsRefused) {
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  const uint32_t destination = AccountsOf(1, 0, UINT64_MAX).at(0);
  auto dialog = Dialog({rich}, 1);
  SetText(*dialog, "ebDestAccount", AccountText(destination));
  SetText(*dialog, "ebAmount", "1");
  // Without encryption the encoded payload is the text itself, so the 255 byte limit can be tested
  // exactly.
  Check(*dialog, "rbNotEncrypted");
  auto& memo = Child<QPlainTextEdit>(*dialog, "memoPayload");
  memo.setPlainText(QString(300, QLatin1Char('p')));
  std::string errors;
  EXPECT_FALSE(dialog->EncodePayload(rich, errors));
  EXPECT_EQ(errors, "Payload size is bigger than 255 (300)");
  EXPECT_EQ(Text(*dialog, "lblEncryptionErrors"), "Payload size is bigger than 255 (300)");
  // The length label shows typed size and encoded size; the question mark stands where encoding
  // gave no result.
  EXPECT_EQ(Text(*dialog, "lblPayloadLength"), "(300b -> ?)");
  // The payload does not change the operation's own result.
  EXPECT_TRUE(dialog->ValidateOperation(errors)) << errors;
  EXPECT_EQ(Text(*dialog, "lblEncryptionErrors"), "Payload size is bigger than 255 (300)");

  // Exactly 255 bytes is the largest payload accepted, and the error of the earlier attempt must
  // not remain.
  memo.setPlainText(QString(255, QLatin1Char('p')));
  EXPECT_TRUE(dialog->EncodePayload(rich, errors)) << errors;
  EXPECT_EQ(Text(*dialog, "lblPayloadLength"), "(255b -> 255b)");
  EXPECT_EQ(dialog->EncodedPayload(), TRawBytes(255, 'p'));

  // Sealed to the destination's key, and by password: the envelope is longer than the text.
  Check(*dialog, "rbEncryptedWithEC");
  memo.setPlainText(QStringLiteral("hello"));
  EXPECT_TRUE(dialog->EncodePayload(rich, errors)) << errors;
  // Only a lower bound is checked here, since the encoded bytes are not the five typed characters.
  EXPECT_GT(dialog->EncodedPayload().size(), 5u);
  EXPECT_EQ(Child<QRadioButton>(*dialog, "rbEncryptedWithEC").text().toStdString(),
            "Encrypted with destination public key");
  SetText(*dialog, "ebEncryptPassword", "secret");
  // Typing a password is enough to select the password method; nothing clicks that radio button.
  EXPECT_TRUE(Child<QRadioButton>(*dialog, "rbEncrptedWithPassword").isChecked());
  EXPECT_EQ(Text(*dialog, "lblEncryptionErrors"), "");
}

TEST_F(FRMOperationTest, LockedWalletIsUnlockedFromTheDialog) {
  int mainWindowCalls = 0;
  // Plays the part of a handler installed before the dialog opens. The dialog needs the same
  // notification for itself, so this counter shows whether the earlier handler is still called and
  // is put back at the end.
  Wallet().SetOnChanged([&mainWindowCalls](TWalletKeys&) { ++mainWindowCalls; });
  // The password is set before locking, so that unlocking depends on it.
  Wallet().SetPassword("right");
  ASSERT_TRUE(Wallet().Lock());
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  {
    // The dialog lives in an inner block so that its destructor runs before the checks that
    // follow.
    auto dialog = Dialog({rich}, 1);
    std::string errors;
    EXPECT_FALSE(dialog->ValidateOperation(errors));
    EXPECT_EQ(errors, "Wallet is password protected. Need password");
    EXPECT_EQ(Text(*dialog, "lblGlobalErrors"), "Wallet is password protected. Need password");
    EXPECT_EQ(LockedPage(*dialog), "tsGlobalError");
    auto& password = Child<QPushButton>(*dialog, "bbPassword");
    EXPECT_FALSE(password.isHidden());
    EXPECT_TRUE(password.isEnabled());

    // Setting the password and locking may already have raised the counter, so it restarts here to
    // count only what the unlock causes.
    mainWindowCalls = 0;
    // Two answers are queued for one click: after the wrong password the dialog has to ask again
    // by itself. Two recorded inputs confirm that it stopped at the right one.
    prompts_.AnswerInput(QStringLiteral("wrong"));
    prompts_.AnswerInput(QStringLiteral("right"));
    password.click();
    EXPECT_TRUE(Wallet().IsValidPassword());
    ASSERT_EQ(prompts_.Records().size(), 2u);
    for (const auto& record : prompts_.Records()) {
      EXPECT_EQ(record.kind, TKind::Input);
      EXPECT_EQ(record.caption.toStdString(), "Wallet password");
      EXPECT_EQ(record.text.toStdString(), "Enter wallet password");
      EXPECT_TRUE(record.masked);
    }
    EXPECT_EQ(LockedPage(*dialog), "tsOperation");
    EXPECT_TRUE(password.isHidden());
    // The window's handler still runs behind the dialog's own, once per change, though the
    // dialog was bound to the store again after the unlock.
    const int afterUnlock = mainWindowCalls;
    // The number of notices an unlock sends is left open; what matters is that at least one came
    // through. The exact count is checked on the rename below.
    EXPECT_GE(afterUnlock, 1);
    Wallet().SetKeyName(0, Wallet().GetKey(0).Name);  // no change: no notice
    Wallet().SetKeyName(0, "renamed");
    EXPECT_EQ(mainWindowCalls, afterUnlock + 1);
    // Lets queued events run before the list is read, in case the dialog refreshes its key list
    // from the event loop.
    QCoreApplication::processEvents();
    const auto& keys = Child<QComboBox>(*dialog, "cbNewPrivateKey");
    EXPECT_GE(keys.findText(QStringLiteral("renamed")), 0);
  }
  // The dialog gave the window's handler back.
  const int afterDialog = mainWindowCalls;
  // The dialog is gone by now. An increase of exactly one shows that the notice reaches the first
  // handler again, neither lost nor doubled.
  Wallet().SetKeyName(0, "renamed again");
  EXPECT_EQ(mainWindowCalls, afterDialog + 1);
  QCoreApplication::processEvents();
  // The wallet belongs to the shared harness, so the password is removed for the tests that
  // follow.
  Wallet().SetPassword("");
  // The handler refers to a local counter and must not stay installed after this function returns.
  Wallet().SetOnChanged(nullptr);
}

TEST_F(FRMOperationTest, TransactionIsAddedToThePool) {
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  const uint32_t destination = AccountsOf(1, 0, UINT64_MAX).at(0);
  // Taken before the operation, as the base for the expected operation number and balance.
  const TAccount before = Pending(rich);
  auto dialog = Dialog({rich}, 1);
  SetText(*dialog, "ebDestAccount", AccountText(destination));
  SetText(*dialog, "ebAmount", "1.0000");
  Check(*dialog, "rbNotEncrypted");
  Child<QPlainTextEdit>(*dialog, "memoPayload").setPlainText(QStringLiteral("hello"));

  // No: nothing is sent and the dialog stays.
  prompts_.AnswerMessage(TAnswer::No);
  Child<QPushButton>(*dialog, "bbExecute").click();
  EXPECT_EQ(Pool().Count(), 0);
  EXPECT_EQ(dialog->result(), 0);

  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*dialog, "bbExecute").click();
  ASSERT_EQ(Pool().Count(), 1);
  const auto* sent = dynamic_cast<const TOpTransaction*>(&Pool().GetOperation(0));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->SignerAccount(), rich);
  EXPECT_EQ(sent->DestinationAccount(), destination);
  // An operation carries the next number after the signer's last one; a gap or a repeat would not
  // match the account's count.
  EXPECT_EQ(sent->NOperation(), before.n_operation + 1);
  EXPECT_EQ(sent->Amount(), 10000);
  EXPECT_EQ(sent->Fee(), 1u);
  EXPECT_EQ(sent->Payload(), TRawBytes("hello"));
  // The sender pays 10000 for the amount and 1 for the fee, 10001 in all.
  EXPECT_EQ(Pending(rich).balance, before.balance - 10001);

  const std::string summary = sent->ToString() + "\n";
  const std::vector<std::string> questions = Boxes(TKind::Message);
  // One question for the click answered No, one for the click answered Yes, and the final success
  // message.
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[0], "Execute this operation:\n\n" + summary + "\n\n" + kNote);
  // Both questions must read the same, since nothing changed between the two clicks.
  EXPECT_EQ(questions[1], questions[0]);
  EXPECT_EQ(questions[2], "Successfully executed 1 operations!\n\n" + summary);
  EXPECT_EQ(prompts_.Records()[2].icon, TPrompts::TIcon::Information);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(FRMOperationTest, TwoSendersSendAllTheirBalanceAndAnEmptyOneIsSkipped) {
  const std::vector<uint32_t> paid = AccountsOf(2, 20000, UINT64_MAX);
  // Minimum and maximum both zero select accounts that have nothing to send.
  const std::vector<uint32_t> empty = AccountsOf(2, 0, 0);
  ASSERT_GE(paid.size(), 1u);
  ASSERT_GE(empty.size(), 1u);
  const uint32_t sender = paid[0];
  const uint32_t nothing = empty[0];
  const uint32_t destination = AccountsOf(3, 0, UINT64_MAX).at(0);
  const TAccount before = Pending(sender);
  const int64_t fee = 3;

  auto dialog = Dialog({sender, nothing}, fee);
  // With more than one sender no single amount can be typed, so the box shows a fixed text and is
  // read-only.
  EXPECT_EQ(Text(*dialog, "ebAmount"), "ALL BALANCE");
  EXPECT_TRUE(Child<QLineEdit>(*dialog, "ebAmount").isReadOnly());
  EXPECT_EQ(Text(*dialog, "lblAccountCaption"), "Accounts");
  EXPECT_EQ(Text(*dialog, "lblAccountsCount"), "2 accounts");
  // The list is expected in ascending account number whatever order the senders were passed in, so
  // the pair is sorted here first.
  const uint32_t first = std::min(sender, nothing);
  const uint32_t second = std::max(sender, nothing);
  EXPECT_EQ(Child<QPlainTextEdit>(*dialog, "memoAccounts").toPlainText().toStdString(),
            AccountText(first) + " (" + Money(static_cast<int64_t>(Pending(first).balance)) +
                "); " + AccountText(second) + " (" +
                Money(static_cast<int64_t>(Pending(second).balance)) + ")");
  // This is the total over the senders; the second one is empty, so it equals the balance of the
  // first.
  EXPECT_EQ(Text(*dialog, "lblAccountBalance"), Money(static_cast<int64_t>(before.balance)));
  SetText(*dialog, "ebDestAccount", AccountText(destination));

  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*dialog, "bbExecute").click();
  // One operation from two senders: the empty account is passed over without an error.
  ASSERT_EQ(Pool().Count(), 1);
  const TDNOperation& sent = Pool().GetOperation(0);
  EXPECT_EQ(sent.SignerAccount(), sender);
  // "All balance" means what is left after the fee, so the amount and the fee together empty the
  // account.
  EXPECT_EQ(sent.Amount(), static_cast<int64_t>(before.balance) - fee);
  EXPECT_EQ(sent.Fee(), static_cast<uint64_t>(fee));
  EXPECT_EQ(Pending(sender).balance, 0u);

  const std::vector<std::string> boxes = Boxes(TKind::Message);
  ASSERT_EQ(boxes.size(), 2u);
  // The question counts the two selected senders, while the total and the fee cover just the one
  // that can pay. The closing message counts what was really sent, hence 1.
  EXPECT_EQ(boxes[0], "Execute 2 operations?\nOperation: Transaction to " +
                          AccountText(destination) + "\nTotal amount that dest will receive: " +
                          Money(static_cast<int64_t>(before.balance) - fee) +
                          "\nTotal fee: " + Money(fee) + "\n\n" + kNote);
  EXPECT_EQ(boxes[1], "Successfully executed 1 operations!\n\n" + sent.ToString() + "\n");
}

TEST_F(FRMOperationTest, ABalanceNotAboveTheFeeIsSentWhole) {
  const std::vector<uint32_t> paid = AccountsOf(4, 20000, UINT64_MAX);
  ASSERT_GE(paid.size(), 2u);
  // Compares pending balances, so the choice below uses the same state the assertions read.
  const auto byBalance = [this](uint32_t a, uint32_t b) {
    return Pending(a).balance < Pending(b).balance;
  };
  const uint32_t small = *std::min_element(paid.begin(), paid.end(), byBalance);
  const uint32_t large = *std::max_element(paid.begin(), paid.end(), byBalance);
  const uint64_t smallBalance = Pending(small).balance;
  const uint64_t largeBalance = Pending(large).balance;
  // The fee is set equal to the smaller balance, right on the limit. With balances of 20000 and
  // 50000, for example, the fee is 20000: the small account sends 20000 with no fee, and the large
  // one sends 30000 with a fee of 20000.
  const int64_t fee = static_cast<int64_t>(smallBalance);
  // Equal balances would put both accounts on the limit and leave none to show the normal case.
  ASSERT_GT(largeBalance, smallBalance);
  const uint32_t destination = AccountsOf(5, 0, UINT64_MAX).at(0);

  auto dialog = Dialog({small, large}, fee);
  SetText(*dialog, "ebDestAccount", AccountText(destination));
  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*dialog, "bbExecute").click();
  // On failure the text of the last box is printed, as it usually says why an operation was not
  // accepted. The empty check comes first because back() needs at least one record.
  ASSERT_EQ(Pool().Count(), 2) << (prompts_.Records().empty()
                                       ? std::string()
                                       : prompts_.Records().back().text.toStdString());
  for (int i = 0; i < Pool().Count(); ++i) {
    const TDNOperation& sent = Pool().GetOperation(i);
    // Operations are matched by signer, so the test does not depend on the order in which they
    // were added.
    if (sent.SignerAccount() == small) {
      EXPECT_EQ(sent.Amount(), static_cast<int64_t>(smallBalance));
      EXPECT_EQ(sent.Fee(), 0u);
    } else {
      EXPECT_EQ(sent.SignerAccount(), large);
      EXPECT_EQ(sent.Amount(), static_cast<int64_t>(largeBalance) - fee);
      EXPECT_EQ(sent.Fee(), static_cast<uint64_t>(fee));
    }
  }
}

TEST_F(FRMOperationTest, ChangeOfKeyOfThreeAccountsSignsItsOwnLast) {
  // The signed form of the key change expected below needs protocol 2 or later on the test chain.
  ASSERT_GE(Bank().SafeBox().CurrentProtocol(), 2);
  const std::vector<uint32_t> paid = AccountsOf(1, 20000, UINT64_MAX);
  ASSERT_GE(paid.size(), 1u);
  const uint32_t signer = paid[0];
  std::vector<uint32_t> others;
  // Takes two accounts of the same key with higher numbers than the signer. The signer is then the
  // lowest of the three, and it is the one the dialog is expected to propose.
  for (uint32_t account : AccountsOf(1, 0, UINT64_MAX)) {
    if (account > signer && others.size() < 2) others.push_back(account);
  }
  ASSERT_EQ(others.size(), 2u);
  const TAccount before = Pending(signer);
  const TECDSA_Public newKey = keys_[5].GetPublicKey();

  auto dialog = Dialog({signer, others[0], others[1]}, 1);
  ShowPage(*dialog, "tsChangePrivateKey");
  EXPECT_EQ(Text(*dialog, "ebSignerAccount"), AccountText(signer));
  EXPECT_TRUE(Child<QLineEdit>(*dialog, "ebSignerAccount").isEnabled());
  Check(*dialog, "rbChangeKeyTransferAccountToNewOwner");
  // Entered as exported text, which the dialog must decode again; the label below shows the key
  // type it found.
  SetText(*dialog, "ebNewPublicKey", TAccountComp::ExportPublicKey(newKey));
  EXPECT_EQ(Text(*dialog, "lblNewOwnerErrors"), "New key type: secp256k1");
  std::string errors;
  ASSERT_TRUE(dialog->ValidateOperation(errors)) << errors;

  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*dialog, "bbExecute").click();
  ASSERT_EQ(Pool().Count(), 3) << (prompts_.Records().empty()
                                       ? std::string()
                                       : prompts_.Records().back().text.toStdString());
  // The signer's own account comes last. Its key is what authorises all three changes, so
  // replacing it earlier would leave the remaining ones signed with a key that no longer owns the
  // signer.
  const std::vector<uint32_t> targets = {others[1], others[0], signer};
  for (int i = 0; i < 3; ++i) {
    const auto* sent = dynamic_cast<const TOpChangeKeySigned*>(&Pool().GetOperation(i));
    ASSERT_NE(sent, nullptr) << i;
    EXPECT_EQ(sent->SignerAccount(), signer) << i;
    EXPECT_EQ(sent->DestinationAccount(), targets[static_cast<size_t>(i)]) << i;
    // All three are signed by one account, so its operation number rises by one each time, while
    // the target accounts do not use theirs.
    EXPECT_EQ(sent->NOperation(), before.n_operation + 1 + static_cast<uint32_t>(i)) << i;
    EXPECT_EQ(sent->Data().new_account_key, newKey) << i;
    EXPECT_EQ(sent->Fee(), 1u) << i;
  }
  for (uint32_t account : {signer, others[0], others[1]}) {
    EXPECT_EQ(Pending(account).accountInfo.accountKey, newKey) << account;
  }
  const std::vector<std::string> boxes = Boxes(TKind::Message);
  ASSERT_EQ(boxes.size(), 2u);
  // Three operations at a fee of 1 each make 3 units, shown as 0.0003.
  EXPECT_EQ(boxes[0],
            "Execute 3 operations?\nOperation: Change private key to secp256k1\n"
            "Total fee: 0.0003\n\n" +
                kNote);
}

TEST_F(FRMOperationTest, AccountsListedBySignerAreDelistedAndBought) {
  // All three accounts have the same owner key, so one of them can sign for the other two and also
  // receive the money.
  const std::vector<uint32_t> owned = AccountsOf(0, 20000, UINT64_MAX);
  ASSERT_GE(owned.size(), 3u);
  const uint32_t signer = owned[0];
  const uint32_t listed = owned[1];
  const uint32_t sold = owned[2];
  // Kept from before the listings, because the last check adds up every charge and payment made in
  // the whole test.
  const TAccount signerBefore = Pending(signer);

  // Two accounts listed for public sale, signed by a third one: its count runs +1, +2.
  {
    auto dialog = Dialog({listed, sold}, 1);
    ShowPage(*dialog, "tsListForSale");
    std::string errors;
    // The price and the signer are still unset as well, so this also fixes which error is reported
    // first.
    EXPECT_FALSE(dialog->ValidateOperation(errors));
    EXPECT_EQ(errors, "Select a sale type");
    Check(*dialog, "rbListAccountForPublicSale");
    // A public sale has no named buyer, so the field for the buyer's key is switched off.
    EXPECT_FALSE(Child<QLineEdit>(*dialog, "ebSaleNewOwnerPublicKey").isEnabled());
    SetText(*dialog, "ebSalePrice", "2");
    SetText(*dialog, "ebSignerAccount", AccountText(signer));
    // The seller is set to one of the accounts being sold, which is refused: the payment must go
    // to an account outside the sale.
    SetText(*dialog, "ebSellerAccount", AccountText(listed));
    EXPECT_FALSE(dialog->ValidateOperation(errors));
    EXPECT_EQ(errors, "Seller account cannot be same account");
    SetText(*dialog, "ebSellerAccount", AccountText(signer));
    ASSERT_TRUE(dialog->ValidateOperation(errors)) << errors;
    prompts_.AnswerMessage(TAnswer::Yes);
    Child<QPushButton>(*dialog, "bbExecute").click();
    ASSERT_EQ(Pool().Count(), 2) << prompts_.Records().back().text.toStdString();
    EXPECT_EQ(Boxes(TKind::Message).at(0),
              "Execute 2 operations?\nOperation: \nTotal fee: 0.0002\n\n" + kNote);
    for (int i = 0; i < 2; ++i) {
      const TDNOperation& sent = Pool().GetOperation(i);
      EXPECT_EQ(sent.SignerAccount(), signer) << i;
      EXPECT_EQ(sent.DestinationAccount(), i == 0 ? listed : sold) << i;
      // The numbers continue the signer's count, not those of the listed accounts, for the first
      // listing +1 and for the second +2.
      EXPECT_EQ(sent.NOperation(), signerBefore.n_operation + 1 + static_cast<uint32_t>(i)) << i;
    }
    EXPECT_TRUE(TAccountComp::IsAccountForSale(Pending(listed).accountInfo));
  }

  // The pending state shows the first one for sale: it can be delisted.
  {
    // This dialog is validated but never executed, so both accounts stay listed and the pool still
    // holds two operations when the purchase is made.
    auto dialog = Dialog({listed}, 1);
    ShowPage(*dialog, "tsDelist");
    SetText(*dialog, "ebSignerAccount", AccountText(signer));
    std::string errors;
    EXPECT_TRUE(dialog->ValidateOperation(errors)) << errors;
    EXPECT_EQ(Text(*dialog, "lblDelistErrors"), AccountText(listed) + " can be delisted");
    // The opposite case uses the signer, which was never listed.
    auto notListed = Dialog({signer}, 1);
    ShowPage(*notListed, "tsDelist");
    EXPECT_FALSE(notListed->ValidateOperation(errors));
    EXPECT_EQ(errors, "Account " + AccountText(signer) + " is not for sale");
  }

  // The second one is bought by an account of another key, which names the new key.
  const uint32_t buyer = AccountsOf(1, 30000, UINT64_MAX).at(0);
  const TAccount buyerBefore = Pending(buyer);
  // Removes the boxes of the sale, so that a failure message below shows one from the purchase.
  prompts_.ClearRecords();
  auto dialog = Dialog({buyer}, 1);
  ShowPage(*dialog, "tsBuyAccount");
  SetText(*dialog, "ebAccountToBuy", AccountText(sold));
  // One unit under the price: 19999 against 20000. The error states the price that is asked.
  SetText(*dialog, "ebBuyAmount", "1.9999");
  std::string errors;
  EXPECT_FALSE(dialog->ValidateOperation(errors));
  EXPECT_EQ(errors, "Account price 2.0000");
  // Paying exactly the price is enough, so validation moves on to the missing key.
  SetText(*dialog, "ebBuyAmount", "2");
  EXPECT_FALSE(dialog->ValidateOperation(errors));
  EXPECT_EQ(errors, "Must select a new private key");
  auto& keys = Child<QComboBox>(*dialog, "cbBuyNewKey");
  ASSERT_EQ(keys.count(), Wallet().Count());
  keys.setCurrentIndex(0);
  // The item's data holds the position of the key in the wallet, which is used here to look up the
  // key the account should end up with.
  const TECDSA_Public newKey = Wallet().GetKey(keys.currentData().toInt()).AccountKey;
  ASSERT_TRUE(dialog->ValidateOperation(errors)) << errors;
  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*dialog, "bbExecute").click();
  ASSERT_EQ(Pool().Count(), 3) << prompts_.Records().back().text.toStdString();
  // Positions 0 and 1 are the two listings, so the purchase is the third operation.
  const auto* bought = dynamic_cast<const TOpBuyAccount*>(&Pool().GetOperation(2));
  ASSERT_NE(bought, nullptr);
  EXPECT_EQ(bought->SignerAccount(), buyer);
  EXPECT_EQ(bought->NOperation(), buyerBefore.n_operation + 1);
  // Ownership changes in the pending state at once: the account now has the key the buyer chose
  // and is no longer under the seller's.
  EXPECT_EQ(Pending(sold).accountInfo.accountKey, newKey);
  EXPECT_EQ(Pending(buyer).balance, buyerBefore.balance - 20001);
  // The signer paid a fee of 1 for each of the two listings and, as the seller, receives the full
  // price of 20000. The buyer carries the purchase fee.
  EXPECT_EQ(Pending(signer).balance, signerBefore.balance - 2 + 20000);
}

TEST_F(FRMOperationTest, OperationsTheNodeRefusesAreReported) {
  const std::vector<uint32_t> paid = AccountsOf(3, 20000, UINT64_MAX);
  ASSERT_GE(paid.size(), 2u);
  const uint32_t accepted = paid[0];
  const uint32_t refused = paid[1];
  const uint32_t destination = AccountsOf(4, 0, UINT64_MAX).at(0);
  // The refused sender has a zero-fee operation pending already: a second one is refused.
  ASSERT_EQ(harness_->AddPendingTransfer(refused, destination, 1, 0), "");
  // The refusal expected from the node, kept in one place because it appears in both the partial
  // and the total failure.
  const std::string refusal =
      "Account " + AccountText(refused) + " zero fee operations per block limit:1";

  // One of two accepted: a warning with the node's text, and the dialog closes.
  auto dialog = Dialog({accepted, refused}, 0);
  SetText(*dialog, "ebDestAccount", AccountText(destination));
  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*dialog, "bbExecute").click();
  // One is the transfer prepared through the harness and the other is the accepted sender's, so
  // the refused one added nothing.
  EXPECT_EQ(Pool().Count(), 2);
  ASSERT_EQ(prompts_.Records().size(), 2u);
  EXPECT_EQ(prompts_.Records()[1].icon, TPrompts::TIcon::Warning);
  // "Op 2/2" gives the place of the failed operation among those attempted, so the user can tell
  // which one was refused.
  EXPECT_EQ(prompts_.Records()[1].text.toStdString(),
            "One or more of your operations has not been executed:\nErrors:\nOp 2/2:" + refusal +
                "\n\nTotal successfully executed operations: 1");
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // None accepted: the node's text as an error, and the dialog stays.
  prompts_.ClearRecords();
  auto single = Dialog({refused}, 0);
  SetText(*single, "ebDestAccount", AccountText(destination));
  // With a single sender the amount is typed in, unlike the run above, which sends whole balances.
  SetText(*single, "ebAmount", "1");
  prompts_.AnswerMessage(TAnswer::Yes);
  Child<QPushButton>(*single, "bbExecute").click();
  // Still the same two operations as before the click.
  EXPECT_EQ(Pool().Count(), 2);
  ASSERT_EQ(prompts_.Records().size(), 2u);
  EXPECT_EQ(prompts_.Records()[1].icon, TPrompts::TIcon::Error);
  EXPECT_EQ(prompts_.Records()[1].text.toStdString(), "Op 1/1:" + refusal);
  // Zero means the dialog was never finished, so the input can be corrected and tried again.
  EXPECT_EQ(single->result(), 0);
}

TEST_F(FRMOperationTest, SearchesAndTheKeysDialogOpenOnTheDialogsCollaborators) {
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  auto dialog = Dialog({rich}, 1);
  ShowPage(*dialog, "tsChangePrivateKey");
  // The search of each account box starts with that box's filter; a cancelled search leaves the
  // box as it was.
  const std::vector<std::pair<const char*, std::string>> searches = {
      {"sbSearchSignerAccount", "my accounts"},
      {"sbSearchDestinationAccount", "all"},
      {"sbSearchBuyAccount", "for sale"}};
  for (const auto& [button, expected] : searches) {
    // Starts with a value that none of the rows expects, so a search that never opens shows up as
    // a mismatch.
    std::string seen = "no search";
    // The click below does not return until the search dialog closes, so the inspection is queued
    // first and runs inside that dialog's event loop. Capturing by reference works because the
    // locals are still alive while the click is in progress.
    QTimer::singleShot(0, [&] {
      // The search must be a child of the operation dialog to be found here.
      auto* search = dialog->findChild<TFRMAccountSelect*>();
      if (search == nullptr) return;
      const bool mine = search->findChild<QCheckBox*>(QStringLiteral("cbMyAccounts"))->isChecked();
      const bool forSale =
          search->findChild<QCheckBox*>(QStringLiteral("cbOnlyForSale"))->isChecked();
      seen = mine ? "my accounts" : forSale ? "for sale" : "all";
      // Closing the search as cancelled lets the click return; without it the test would wait
      // forever.
      search->reject();
    });
    const std::string before = Text(*dialog, "ebSignerAccount");
    Child<QToolButton>(*dialog, button).click();
    EXPECT_EQ(seen, expected) << button;
    EXPECT_EQ(Text(*dialog, "ebSignerAccount"), before) << button;
  }

  // The keys button shows the wallet's keys, then chooses "Change private key".
  int listed = -1;
  // Queued before the click for the same reason as the searches above: the keys dialog holds the
  // click until it is closed.
  QTimer::singleShot(0, [&] {
    auto* keys = dialog->findChild<TFRMWalletKeys*>();
    if (keys == nullptr) return;
    listed = keys->findChild<QListWidget*>(QStringLiteral("lbWalletKeys"))->count();
    keys->reject();
  });
  Child<QPushButton>(*dialog, "bbChangePrivateKeyKeys").click();
  EXPECT_EQ(listed, Wallet().Count());
  EXPECT_TRUE(Child<QRadioButton>(*dialog, "rbChangeKeyWithAnother").isChecked());
  std::string errors;
  EXPECT_FALSE(dialog->ValidateOperation(errors));
  // Closing the keys dialog selects the kind of change but no key, so validation asks for one.
  EXPECT_EQ(errors, "Must select a new private key");
  EXPECT_TRUE(prompts_.Records().empty());
}

TEST_F(FRMOperationTest, ExecutionErrorsSendNothing) {
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  auto dialog = Dialog({rich}, 1);
  SetText(*dialog, "ebDestAccount", AccountText(rich));
  // No answer is queued, because the error has to appear before any question is asked. A single
  // record confirms that.
  Child<QPushButton>(*dialog, "bbExecute").click();
  EXPECT_EQ(Pool().Count(), 0);
  ASSERT_EQ(prompts_.Records().size(), 1u);
  EXPECT_EQ(prompts_.Records()[0].icon, TPrompts::TIcon::Error);
  EXPECT_EQ(prompts_.Records()[0].text.toStdString(), "Sender and dest account are the same");

  // Without a store.
  prompts_.ClearRecords();
  // Built by hand, since the Dialog helper would bind the wallet.
  TFRMOperation unbound(prompts_, NodePointer());
  unbound.SetSenderAccounts({rich});
  std::string errors;
  EXPECT_FALSE(unbound.ValidateOperation(errors));
  EXPECT_EQ(errors, "No wallet keys");
  // Execution repeats the check and shows the same text in a box, where validation only returned
  // it.
  Child<QPushButton>(unbound, "bbExecute").click();
  ASSERT_EQ(prompts_.Records().size(), 1u);
  EXPECT_EQ(prompts_.Records()[0].text.toStdString(), "No wallet keys");
}

TEST_F(FRMOperationTest, TextsFollowTheLanguage) {
  const uint32_t rich = AccountsOf(0, 20000, UINT64_MAX).at(0);
  const uint32_t other = AccountsOf(0, 20000, UINT64_MAX).at(1);
  TLanguage language;
  // Applied before the dialog is created, so this covers texts set up at construction and texts
  // made later, such as the validation error.
  ASSERT_TRUE(language.Apply("hu"));
  // Two senders are needed for both texts checked below: the fixed "all balance" text and the
  // refusal to buy with more than one account.
  auto dialog = Dialog({rich, other}, 1);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Új művelet");
  EXPECT_EQ(Text(*dialog, "ebAmount"), "TELJES EGYENLEG");
  ShowPage(*dialog, "tsBuyAccount");
  std::string errors;
  EXPECT_FALSE(dialog->ValidateOperation(errors));
  EXPECT_EQ(errors, "Több számlával nem lehet számlát vásárolni. Csak 1 számlát használjon");
}

}  // namespace

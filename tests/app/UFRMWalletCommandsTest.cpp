// The main window's commands that need no node: the account and operation information texts,
// the high-balance search, the message filter, the block-range edits, the commands that end
// silently or with their error text before the node exists, and the language switch. The
// commands that work on a running node are tested in UFRMWalletEndToEndTest.cpp.
#include <gtest/gtest.h>

#include <QAction>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "AppTestSupport.h"
#include "app/UCommandGuard.h"
#include "app/UFRMWallet.h"
#include "app/UGridUtils.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "chain/PreminedChains.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "support/TestSupport.h"

namespace {

// Builds the expected texts from UTF-8 literals, so whole lists can be compared with one EXPECT_EQ
// that checks the order and number of the lines as well as their content.
QStringList Lines(std::initializer_list<const char*> lines) {
  QStringList result;
  for (const char* line : lines) result << QString::fromUtf8(line);
  return result;
}

// The numbers are chosen so that each can be recognised in the text: the balance counts
// ten-thousandths, so 123456789 reads 12,345.6789, and updated_block 340 seen from block count 350
// gives "10 blocks ago". The state is normal, so no sale lines follow; the sales test changes only
// the fields it needs.
TAccount SampleAccount(const TECDSA_Public& key) {
  TAccount account;
  account.account = 12;
  account.accountInfo.state = TAccountState::as_Normal;
  account.accountInfo.accountKey = key;
  account.balance = 123456789;
  account.updated_block = 340;
  account.n_operation = 3;
  account.account_type = 7;
  return account;
}

class TAccountInfoTextTest : public testing::Test {
 protected:
  // InitCrypto comes before the first key is loaded. The two public keys are copied into members
  // because the one private key object is loaded again for the second.
  void SetUp() override {
    InitCrypto();
    TECPrivateKey key;
    premined::LoadKey(key, 0);
    owner_ = key.GetPublicKey();
    premined::LoadKey(key, 1);
    buyer_ = key.GetPublicKey();
  }
  // The expected key text comes from the same exporter that the rest of the program can call, so
  // these tests check where the key appears and its label, not the Base58 encoding itself.
  std::string Base58(const TECDSA_Public& key) const { return TAccountComp::ExportPublicKey(key); }
  TECDSA_Public owner_;
  TECDSA_Public buyer_;
};

TEST_F(TAccountInfoTextTest, NamedAndUnnamedAccounts) {
  TAccount account = SampleAccount(owner_);
  account.name = "alice";
  QStringList lines;
  TFRMWallet::AccountInfoText(lines, account, 350);
  const QString key = QString::fromStdString("Base58 Public key: " + Base58(owner_));
  EXPECT_EQ(lines,
            Lines({"Account: 12-65 Name: alice Type:7", "", "Current balance: 12,345.6789", "",
                   "Updated on block: 340  (10 blocks ago)", "Public key type: secp256k1"})
                << key);

  // Without a name the "Name:" part disappears but both spaces around it stay, hence the double
  // space before "Type:7". A zero balance still shows its four decimals, and the block count 341
  // gives 341 - 340 = 1, with no singular form of "blocks".
  account.name.clear();
  account.balance = 0;
  lines.clear();
  TFRMWallet::AccountInfoText(lines, account, 341);
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0].toStdString(), "Account: 12-65  Type:7");
  EXPECT_EQ(lines[2].toStdString(), "Current balance: 0.0000");
  EXPECT_EQ(lines[4].toStdString(), "Updated on block: 340  (1 blocks ago)");
}

TEST_F(TAccountInfoTextTest, PublicAndPrivateSales) {
  TAccount account = SampleAccount(owner_);
  account.accountInfo.state = TAccountState::as_ForSale;
  account.accountInfo.price = 50000;
  account.accountInfo.account_to_pay = 7;
  account.accountInfo.locked_until_block = 360;
  // The sale lines must follow the ordinary text unchanged, so the expected head is taken from the
  // same account in its normal state rather than spelled out again.
  const QStringList head = [&] {
    QStringList lines;
    TFRMWallet::AccountInfoText(lines, SampleAccount(owner_), 350);
    return lines;
  }();
  // The price 50000 reads 5.0000. The locked_until_block of 360 is already set here, yet a public
  // sale must not mention it; it matters only once a buyer's key is present.
  const QStringList forSale = Lines(
      {"", "** Account is for sale: **", "Price: 5.0000", "Seller account (where to pay): 7-94"});
  QStringList lines;
  TFRMWallet::AccountInfoText(lines, account, 350);
  EXPECT_EQ(lines, head + forSale);

  struct TCase {
    uint32_t blocksCount;
    const char* lastLine;
  };
  // The last line turns on the lock block: at 360 the purchase is still secure with 360 - 360 = 0
  // blocks remaining, and 361 is the first count that reports it as expired.
  const TCase cases[] = {
      {350, "PURCHASE IS SECURE UNTIL BLOCK 360 (current 350, remains 10)"},
      {360, "PURCHASE IS SECURE UNTIL BLOCK 360 (current 360, remains 0)"},
      {361, "PURCHASE IS NOT SECURE (Expired on block 360, current 361)"},
  };
  // The state stays as_ForSale; setting the new public key is all that turns the public sale of
  // the first half into a private one.
  account.accountInfo.new_publicKey = buyer_;
  for (const TCase& c : cases) {
    lines.clear();
    TFRMWallet::AccountInfoText(lines, account, c.blocksCount);
    QStringList expected;
    // The head is rebuilt for each count because its "blocks ago" line moves with it: 10 at 350,
    // 20 at 360 and 21 at 361.
    TFRMWallet::AccountInfoText(expected, SampleAccount(owner_), c.blocksCount);
    expected << forSale << ""
             << "** Private sale **"
             << QString::fromStdString("New Base58 Public key: " + Base58(buyer_)) << ""
             << c.lastLine;
    EXPECT_EQ(lines, expected) << c.lastLine;
  }
}

TOperationResume SampleResume() {
  TOperationResume resume;
  resume.valid = true;
  resume.block = 120;
  resume.opblock = 4;
  resume.optype = 1;
  resume.subtype = 12;
  resume.optxt = "Tx-In 1.0000 TVR from 5-15 to 12-65";
  // The length is passed explicitly because the third byte is zero: read as a plain C string the
  // value would end there, and the text would show 01AB instead of 01AB00FF.
  resume.ophash = TRawBytes("\x01\xAB\x00\xFF", 4);
  resume.balance = 20000;
  return resume;
}

TEST(OperationInfoText, BlockPositionHashesPayloadAndBalance) {
  struct TCase {
    const char* name;
    std::function<void(TOperationResume&)> change;
    QStringList lines;
  };
  const QStringList body = Lines({"Tx-In 1.0000 TVR from 5-15 to 12-65", "OpType:1 Subtype:12",
                                  "Operation Hash (ophash): 01AB00FF"});
  // Each case changes one aspect of the sample and lists the complete text. An opblock of -1 drops
  // the "/4", and block 350 equals the block count passed in, so it is not on the chain yet and
  // counts as pending. The payload "Hi!" gives both a readable line and the hexadecimal 486921,
  // while bytes 00 41 0A give only the hexadecimal one, although 41 alone is a printable "A". A
  // balance of -1 leaves out the final line.
  const TCase cases[] = {
      {"in a block", [](TOperationResume&) {},
       Lines({"Block: 120/4"}) + body + Lines({"Final balance: 2.0000"})},
      {"unknown position", [](TOperationResume& r) { r.opblock = -1; },
       Lines({"Block: 120"}) + body + Lines({"Final balance: 2.0000"})},
      {"pending", [](TOperationResume& r) { r.block = 350; },
       Lines({"** Pending operation not included on blockchain **"}) + body +
           Lines({"Final balance: 2.0000"})},
      {"old hash, printable payload, no balance",
       [](TOperationResume& r) {
         r.old_ophash = TRawBytes("\x0C\xDE", 2);
         r.payload = "Hi!";
         r.balance = -1;
       },
       Lines({"Block: 120/4"}) + body +
           Lines({"Old Operation Hash (old_ophash): 0CDE", "Payload length:3",
                  "Payload (human): Hi!", "Payload (Hexadecimal): 486921"})},
      {"binary payload", [](TOperationResume& r) { r.payload = TRawBytes("\x00\x41\x0A", 3); },
       Lines({"Block: 120/4"}) + body +
           Lines({"Payload length:3", "Payload (Hexadecimal): 00410A", "Final balance: 2.0000"})},
  };
  for (const TCase& c : cases) {
    // A fresh sample for each case keeps one case's change from reaching the next.
    TOperationResume resume = SampleResume();
    c.change(resume);
    QStringList lines;
    TFRMWallet::OperationInfoText(lines, resume, 350);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  // A default-constructed resume must add nothing at all, not even a block position.
  QStringList none;
  TFRMWallet::OperationInfoText(none, TOperationResume{}, 350);
  EXPECT_TRUE(none.isEmpty());
}

TEST(FindHigherBalance, UpwardsFromTheNextAccountDownwardsFromTheCurrentOne) {
  // The two equal balances of 7, at accounts 2 and 4, show that the comparison is strict: upwards
  // from account 2 the search passes account 4 and ends at account 5 with 9.
  const std::vector<uint64_t> balances = {5, 1, 7, 3, 7, 9, 2};
  // at() throws for an index outside the list, so a search that ran past either end would fail the
  // test instead of reading stray memory.
  auto balanceOf = [&](uint32_t account) { return balances.at(account); };
  const uint32_t count = static_cast<uint32_t>(balances.size());
  struct TCase {
    uint32_t from;
    bool upwards;
    int64_t found;
  };
  // Upwards from 0 (balance 5) account 1 with 1 is passed and account 2 with 7 is found. Downwards
  // from 6 (balance 2) the nearest higher one is account 5. Downwards from 2 (balance 7) neither 1
  // nor 5 is higher, so the result is -1.
  const TCase cases[] = {
      {0, true, 2},   {2, true, 5},  {4, true, 5},
      {5, true, -1},  {6, true, -1},  // the last account: nothing above it
      {6, false, 5},  {3, false, 2}, {2, false, -1},
      {0, false, -1},  // account 0 cannot have a higher balance than itself
      {1, false, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TFRMWallet::FindHigherBalance(balanceOf, count, c.from, balances[c.from], c.upwards),
              c.found)
        << c.from << (c.upwards ? " up" : " down");
  }
  // With a count of 0 no account may be read. The balance passed is 0 while account 0 of the list
  // holds 5, so a downward search that ignored the count would return 0 instead of -1.
  EXPECT_EQ(TFRMWallet::FindHigherBalance(balanceOf, 0, 0, 0, true), -1);
  EXPECT_EQ(TFRMWallet::FindHigherBalance(balanceOf, 0, 0, 0, false), -1);
}

TEST(MessageToSend, BytesOutsidePrintableAsciiBecomeDots) {
  TestApplication();
  // Line breaks and tabs are replaced too, so the message becomes a single line. Each byte gives
  // one dot, and spaces stay as they are: a blank message is not trimmed here.
  EXPECT_EQ(TFRMWallet::MessageToSend("hello\nworld"), "hello.world");
  EXPECT_EQ(TFRMWallet::MessageToSend("tab\there"), "tab.here");
  // "é" is two UTF-8 bytes above 127.
  EXPECT_EQ(TFRMWallet::MessageToSend(QString::fromUtf8("caf\xC3\xA9!")), "caf..!");
  EXPECT_EQ(TFRMWallet::MessageToSend("   "), "   ");
}

TEST(BlockRangeValue, DecimalOrMinusOne) {
  TestApplication();
  struct TCase {
    const char* text;
    int64_t value;
  };
  // Surrounding spaces are accepted but the whole text must be a number, so "1a" gives -1 rather
  // than 1. The twenty nines exceed a 64-bit integer and also give -1, while "-3" passes through
  // as -3.
  const TCase cases[] = {{"", -1},    {"12", 12}, {" 7 ", 7}, {"1a", -1},
                         {"abc", -1}, {"-3", -3}, {"0", 0},   {"99999999999999999999", -1}};
  for (const TCase& c : cases) EXPECT_EQ(TFRMWallet::BlockRangeValue(c.text), c.value) << c.text;
  // In the other direction -1 becomes an empty edit, whereas 0 must show as "0" because it is a
  // valid block number.
  EXPECT_EQ(TFRMWallet::BlockRangeText(-1).toStdString(), "");
  EXPECT_EQ(TFRMWallet::BlockRangeText(0).toStdString(), "0");
  EXPECT_EQ(TFRMWallet::BlockRangeText(351).toStdString(), "351");
}

// ---- The window before its first activation ----

class TCommandsWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    ::setenv("HOME", home_.Path().c_str(), 1);
    // HOME is set before this, so the window is built with the temporary folder as its home. No
    // language object is passed.
    window_ = std::make_unique<TFRMWallet>(prompts_, nullptr);
  }
  QAction* Entry(const char* name) const {
    // Looks the action up by its object name and returns null when there is none; callers that
    // trigger the result directly rely on the name being right.
    return window_->findChild<QAction*>(QString::fromLatin1(name));
  }
  QStringList BoxTexts() const {
    QStringList texts;
    for (const auto& record : prompts_.Records()) texts << record.text;
    return texts;
  }
  // The page control stays disabled until the node has loaded, so its buttons' commands are run
  // as their buttons run them.
  void Run(void (TFRMWallet::*command)()) {
    TCommandGuard::Run(prompts_, [&] { (window_.get()->*command)(); });
  }
  // The order matters on destruction, which runs from the bottom up: the window goes first, while
  // the prompts it was given and its home folder still exist.
  TTemporaryFolder home_;
  TScriptedPrompts prompts_;
  std::unique_ptr<TFRMWallet> window_;
};

TEST_F(TCommandsWindowTest, EveryEntryIsEnabledAndTheMineCoinsButtonShows) {
  for (const char* name :
       {"miPrivatekeys", "miOptions", "IPnodes1", "miNewOperation", "MiFindOperationbyOpHash",
        "MiFindaccount", "MiAccountInformation", "MiAddaccounttoSelected",
        "MiRemoveaccountfromselected", "MiMultiaccountoperation",
        "MiFindpreviousaccountwithhighbalance", "MiFindnextaccountwithhighbalance"}) {
    QAction* action = Entry(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_TRUE(action->isEnabled()) << name;
  }
  // "Decode Payload" follows the page: off on the overview.
  EXPECT_FALSE(Entry("MiDecodePayload")->isEnabled());
  auto* mineCoins = window_->findChild<QPushButton*>("bbMineCoins");
  ASSERT_NE(mineCoins, nullptr);
  // isHidden is asked instead of isVisible because the window is never shown here, and a child of
  // an unshown window is not visible even when it has not been hidden itself.
  EXPECT_FALSE(mineCoins->isHidden());
  auto* requestMoney = window_->findChild<QPushButton*>("bbRequestMoney");
  ASSERT_NE(requestMoney, nullptr);
  EXPECT_TRUE(requestMoney->isHidden());
}

TEST_F(TCommandsWindowTest, CommandsThatNeedTheNodeEndSilentlyWithoutOne) {
  for (const char* name :
       {"miNewOperation", "MiAccountInformation", "MiFindnextaccountwithhighbalance",
        "MiFindpreviousaccountwithhighbalance", "MiMultiaccountoperation"}) {
    Entry(name)->trigger();
  }
  Run(&TFRMWallet::bbSendAMessageClick);
  Run(&TFRMWallet::bbSelectedAccountsOperationClick);
  EXPECT_EQ(BoxTexts(), QStringList());
}

// The four commands together leave exactly one box, so three of them must end without a word, and
// the count and balance labels must stay at zero.
TEST_F(TCommandsWindowTest, SelectedAccountsButtonsWithoutAnAccount) {
  Run(&TFRMWallet::sbSelectedAccountsAddClick);
  Run(&TFRMWallet::sbSelectedAccountsDelClick);
  Run(&TFRMWallet::sbSelectedAccountsDelAllClick);
  Run(&TFRMWallet::sbSelectedAccountsAddAllClick);
  EXPECT_EQ(BoxTexts(), QStringList({"No account selected"}));
  EXPECT_EQ(window_->SelectedAccountsCountLabel()->text().toStdString(), "0");
  EXPECT_EQ(window_->SelectedAccountsBalanceLabel()->text().toStdString(), "0.0000");
}

TEST_F(TCommandsWindowTest, HiddenEntriesShowTheAccountExplorer) {
  Entry("MiFindaccount")->trigger();
  EXPECT_EQ(window_->CurrentPage(), TFRMWallet::pgMyAccounts);
  // This entry starts on the page the previous one opened, so the check after it shows that the
  // page is kept. Only one of the two triggers may leave a box.
  window_->findChild<QAction*>("MiAddaccounttoSelected")->trigger();
  EXPECT_EQ(window_->CurrentPage(), TFRMWallet::pgMyAccounts);
  EXPECT_EQ(BoxTexts(), QStringList({"No account selected"}));
}

TEST_F(TCommandsWindowTest, FindOperationByOpHashAsksForTheHash) {
  // The answer is queued before the trigger because the command asks for its input while it runs.
  // An answer without a value must end the command, so the question stays the only record.
  prompts_.AnswerInput(std::nullopt);
  Entry("MiFindOperationbyOpHash")->trigger();
  ASSERT_EQ(prompts_.Records().size(), 1u);
  EXPECT_EQ(prompts_.Records()[0].caption.toStdString(), "Search operation by OpHash");
  EXPECT_EQ(prompts_.Records()[0].text.toStdString(), "Insert Operation Hash value (OpHash)");
}

TEST_F(TCommandsWindowTest, BlockRangeEditsShowTheGridsValues) {
  // Edits 0 and 1 hold the first and last block of the block grid, edits 2 and 3 those of the
  // operations grid.
  const auto edits = window_->BlockRangeEdits();
  struct TCase {
    const char* start;
    const char* end;
    int64_t gridStart;
    int64_t gridEnd;
    const char* shownStart;
    const char* shownEnd;
  };
  // The block grid puts a last block below the first one right: it is cleared.
  const TCase blocks[] = {{"10", "20", 10, 20, "10", "20"},
                          {"x", "20", -1, 20, "", "20"},
                          {"20", "10", 20, -1, "20", ""},
                          {" 5", "", 5, -1, "5", ""}};
  for (const TCase& c : blocks) {
    edits[0]->setText(c.start);
    edits[1]->setText(c.end);
    // setText does not emit editingFinished, so it is emitted by hand. One signal from either edit
    // of a pair must apply both values: here it comes from the first edit, in the operations loop
    // from the last.
    emit edits[0]->editingFinished();
    EXPECT_EQ(window_->BlockChainGrid().BlockStart(), c.gridStart) << c.start << "-" << c.end;
    EXPECT_EQ(window_->BlockChainGrid().BlockEnd(), c.gridEnd) << c.start << "-" << c.end;
    // The edits are written back from the grid's values, so "x" ends up empty and " 5" loses its
    // space.
    EXPECT_EQ(edits[0]->text().toStdString(), c.shownStart);
    EXPECT_EQ(edits[1]->text().toStdString(), c.shownEnd);
  }
  // The operations grid keeps the -4 it is given, yet the edit goes blank just as it does for -1.
  const TCase operations[] = {
      {"3", "9", 3, 9, "3", "9"}, {"-4", "abc", -4, -1, "", ""}, {"", "7", -1, 7, "", "7"}};
  for (const TCase& c : operations) {
    edits[2]->setText(c.start);
    edits[3]->setText(c.end);
    emit edits[3]->editingFinished();
    EXPECT_EQ(window_->OperationsExplorerGrid().BlockStart(), c.gridStart) << c.start;
    EXPECT_EQ(window_->OperationsExplorerGrid().BlockEnd(), c.gridEnd) << c.end;
    EXPECT_EQ(edits[2]->text().toStdString(), c.shownStart);
    EXPECT_EQ(edits[3]->text().toStdString(), c.shownEnd);
  }
  EXPECT_EQ(BoxTexts(), QStringList());
}

TEST_F(TCommandsWindowTest, FindAccountFieldColoursAndEmptiesOnLeaving) {
  QLineEdit* edit = window_->FindAccountEdit();
  // Text that is no account number colours the background red. Blank text must take that colour
  // away again and turn the text grey.
  edit->setText("not a number");
  EXPECT_EQ(edit->palette().color(QPalette::Base), TGridColours::Red());
  edit->setText("  ");
  EXPECT_EQ(edit->palette().color(QPalette::Text), TGridColours::GreyText());
  EXPECT_NE(edit->palette().color(QPalette::Base), TGridColours::Red());
  // A valid number that the (empty) grid does not list: red text.
  edit->setText("12-65");
  EXPECT_EQ(edit->palette().color(QPalette::Text), TGridColours::Red());
  EXPECT_NE(edit->palette().color(QPalette::Base), TGridColours::Red());
  // The event is sent directly because the unshown window cannot hold the real focus. sendEvent
  // delivers it before returning, so the text can be checked at once and the event may live on the
  // stack.
  QFocusEvent leave(QEvent::FocusOut);
  QCoreApplication::sendEvent(edit, &leave);
  EXPECT_EQ(edit->text().toStdString(), "");
}

TEST(LanguageSwitch, WritesTheIniAppliesAtOnceAndAsksTheRestartQuestion) {
  TestApplication();
  TTemporaryFolder home;
  ::setenv("HOME", home.Path().c_str(), 1);
  // The ini lies in the working directory: the test runs in its home folder.
  const std::filesystem::path before = std::filesystem::current_path();
  // Everything up to the restoring call uses EXPECT: a failed ASSERT would return early and leave
  // the process in a folder that is removed with the test.
  std::filesystem::current_path(home.Path());
  // The language object and the prompts are declared outside the inner block, so they outlive the
  // window that uses them.
  TLanguage language;
  TScriptedPrompts prompts;
  {
    TFRMWallet window(prompts, &language);
    // The restart is declined both times, yet the language and the ini must already have changed
    // when trigger returns, so neither depends on the answer.
    prompts.AnswerMessage(TPrompts::TAnswer::No);
    window.findChild<QAction*>("MenuItem13")->trigger();
    EXPECT_EQ(language.Current(), "hu");
    EXPECT_EQ(TLanguage::ReadIniLanguage("TavrokWallet.ini"), "hu");
    prompts.AnswerMessage(TPrompts::TAnswer::No);
    window.findChild<QAction*>("mmEnglish")->trigger();
    EXPECT_EQ(language.Current(), "en");
    EXPECT_EQ(TLanguage::ReadIniLanguage("TavrokWallet.ini"), "en");
  }
  std::filesystem::current_path(before);
  ASSERT_EQ(prompts.Records().size(), 2u);
  for (const auto& record : prompts.Records()) {
    EXPECT_EQ(record.icon, TPrompts::TIcon::Confirmation);
    // Confirms that each box consumed its queued answer, so both questions were asked exactly
    // where the test expected them.
    EXPECT_FALSE(record.unscripted);
  }
  EXPECT_EQ(prompts.Records()[1].caption.toStdString(), "Restart application?");
  EXPECT_EQ(prompts.Records()[1].text.toStdString(),
            "You need restart Application to apply changes. Close application?");
}

}  // namespace

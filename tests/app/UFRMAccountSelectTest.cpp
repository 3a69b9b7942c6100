/*
 * Drives the account search dialog and its worker thread over a pre-mined chain. Filters are set
 * in the widgets or through the dialog's methods, a search runs on the worker, and its result
 * reaches the grid and labels only when the main thread pumps its queued calls. That is why the
 * tests wait with a pumping loop before they read results. Expected lists are fixed account
 * numbers or come from a plain walk over the same chain. The last tests replace, stop or destroy a
 * search at different points of its run.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/GridTestSupport.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMAccountSelect.h"
#include "core/UMainThread.h"
#include "core/UWalletKeys.h"

namespace {

using gridtest::MainBank;

// The public keys of the pre-mined chain keys, made once.
const TECDSA_Public& ChainPublicKey(int i) {
  // The static is filled on the first call and then shared by all tests, so the keys are loaded
  // once. An index outside the range throws from at() and does not read past the end.
  static const std::vector<TECDSA_Public> keys = [] {
    std::vector<TECDSA_Public> made;
    for (int k = 0; k < premined::kKeyCount; ++k) {
      TECPrivateKey key;
      premined::LoadKey(key, k);
      made.push_back(key.GetPublicKey());
    }
    return made;
  }();
  return keys.at(static_cast<size_t>(i));
}

// Pumps the calls handed to the main thread until the search has ended.
void WaitSearch(const TSearchThread& thread) {
  while (thread.Busy()) TMainThread::CheckSynchronize(5);
}

// The chain's accounts that pass test, walked here on their own.
TCardinalsArray AccountsWhere(const std::function<bool(const TAccount&)>& test) {
  // Accounts are collected in ascending number order. The lists are compared element by element,
  // so the grid must show the same order and not just the same set.
  TCardinalsArray accounts;
  for (uint32_t n = 0; n < MainBank().AccountsCount(); ++n) {
    if (test(MainBank().SafeBox().Account(n))) accounts.push_back(n);
  }
  return accounts;
}

// Holds what a dialog points to: the wallet and the scripted prompts. Tests keep their dialogs in
// local variables, which are destroyed before the fixture's members, so those pointers stay valid
// for a dialog's whole life.
class AccountSelectTest : public ::testing::Test {
 protected:
  AccountSelectTest() {
    MainBank();
    // The wallet holds chain keys 1 and 3; key 4 offers account 234 to key 3 in a private sale.
    for (const auto& [name, index] : {std::pair{"beta", 1}, std::pair{"alpha", 3}}) {
      // "beta" is added before "alpha", the reverse of the order that the keys combo is expected
      // to show.
      TECPrivateKey key;
      premined::LoadKey(key, index);
      wallet_.AddPrivateKey(name, key);
    }
  }

  // Gives a dialog whose opening search has already ended. Without the wait, the result of that
  // search could still be pending when a test sets its own filters.
  std::unique_ptr<TFRMAccountSelect> OpenDialog() {
    auto dialog = std::make_unique<TFRMAccountSelect>(prompts_);
    dialog->SetBank(&MainBank());
    dialog->SetWalletKeys(&wallet_);
    WaitSearch(dialog->SearchThread());
    return dialog;
  }

  template <typename T>
  static T& Child(TFRMAccountSelect& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    // A helper that returns a reference cannot use ASSERT, which needs a void function. The
    // exception carries the widget's name and fails the test.
    if (child == nullptr) throw std::runtime_error(name);
    return *child;
  }

  static TCardinalsArray Shown(TFRMAccountSelect& dialog) {
    return dialog.AccountsGrid().AccountsList().ToArray();
  }

  // Members are built in this order: the network profile first, then the application, then the
  // wallet and prompts. The constructor body, which fills the wallet, runs after all of them.
  TScopedNetworkProfile production_{TNetworkProfile::Production()};
  // The comma expression calls TestApplication for its effect and stores true. As a member
  // initializer it runs before a test can create a widget, which Qt requires.
  bool application_ = (TestApplication(), true);
  TWalletKeys wallet_;
  TScriptedPrompts prompts_;
};

bool KeyIs(const TAccount& account, int key) {
  return account.accountInfo.accountKey == ChainPublicKey(key);
}

TEST_F(AccountSelectTest, FiltersOverThePreminedChain) {
  struct TCase {
    const char* name;
    std::function<void(TFRMAccountSelect&)> set;
    TCardinalsArray expected;
  };
  // These helpers return setters to be run later on a dialog. They capture only the pointer to the
  // text, which is fine for string literals because they live as long as the program.
  const auto check = [](const char* box) {
    return [box](TFRMAccountSelect& d) { Child<QCheckBox>(d, box).setChecked(true); };
  };
  const auto balance = [](const char* min, const char* max) {
    return [min, max](TFRMAccountSelect& d) {
      Child<QCheckBox>(d, "cbAccountsBalance").setChecked(true);
      Child<QLineEdit>(d, "ebMinBalance").setText(QString::fromLatin1(min));
      Child<QLineEdit>(d, "ebMaxBalance").setText(QString::fromLatin1(max));
    };
  };
  const auto name = [](const char* text) {
    return [text](TFRMAccountSelect& d) {
      Child<QCheckBox>(d, "cbAccountsName").setChecked(true);
      Child<QLineEdit>(d, "ebAccountName").setText(QString::fromLatin1(text));
    };
  };
  // Applies both setters to the same dialog, so the expected accounts are those that pass both
  // filters. For example, keys 1 and 3 combined with "for sale" leave 405 and 416 of the five
  // accounts on sale.
  const auto both = [](auto first, auto second) {
    return [first, second](TFRMAccountSelect& d) {
      first(d);
      second(d);
    };
  };
  const auto myKey = [](const char* keyName) {
    return [keyName](TFRMAccountSelect& d) {
      Child<QCheckBox>(d, "cbMyAccounts").setChecked(true);
      auto& combo = Child<QComboBox>(d, "cbMyPrivateKeys");
      // findText gives -1 for an unknown name, which would leave the combo without a selection, so
      // the names here must match the wallet's names or "(All)" exactly.
      combo.setCurrentIndex(combo.findText(QString::fromLatin1(keyName)));
    };
  };
  const TCardinalsArray ofKeys13 =
      AccountsWhere([](const TAccount& a) { return KeyIs(a, 1) || KeyIs(a, 3); });
  const TCardinalsArray ofKey3 = AccountsWhere([](const TAccount& a) { return KeyIs(a, 3); });
  // Balances are whole numbers of 0.0001, so the typed minimum "0.0001" is a balance of 1, and
  // "90" further down is 900000.
  const TCardinalsArray someBalance =
      AccountsWhere([](const TAccount& a) { return a.balance >= 1; });
  const TCardinalsArray ofKey1Rich =
      AccountsWhere([](const TAccount& a) { return KeyIs(a, 1) && a.balance >= 900000; });
  // Pins the chain data that the cases rest on: 297 accounts of key 1 and 286 of key 3, 583
  // together. If the chain is regenerated, this stops the test before the cases fail one by one.
  ASSERT_EQ(ofKeys13.size(), 297u + 286u);
  ASSERT_EQ(ofKey3.size(), 286u);
  // Some accounts must have a zero balance, or a minimum of one unit would filter nothing out and
  // its case would prove nothing.
  ASSERT_LT(someBalance.size(), MainBank().AccountsCount());

  const std::vector<TCase> cases = {
      {"my accounts, every key", myKey("(All)"), ofKeys13},
      {"my accounts, one key", myKey("alpha"), ofKey3},
      {"only for sale", check("cbOnlyForSale"), {234, 405, 416, 960, 1170}},
      {"only for public sale", check("cbOnlyForPublicSale"), {416}},
      // Offered to key 3 by key 4: the seller's key is not in the wallet.
      {"only for private sale to me", check("cbOnlyForPrivateSaleToMe"), {234}},
      {"my accounts for sale", both(myKey("(All)"), check("cbOnlyForSale")), {405, 416}},
      {"minimum one unit, no maximum", balance("0.0001", "  "), someBalance},
      {"balance range with a name",
       both(balance("90", "100"), name("tvr")),
       {80, 100, 485, 855, 1170, 1195, 1200, 1235}},
      {"one key above a minimum", both(myKey("beta"), balance("90", "")), ofKey1Rich},
      {"name in capitals is lower-cased",
       name(" TVR1 "),
       {100, 131, 159, 174, 181, 186, 1014, 1135, 1170, 1195, 1200, 1235, 1295}},
      {"name matches case-sensitively inside the name", name("-34"), {159}},
      {"name absent", name("nobody"), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new dialog, so no check box or text is carried over from the case before.
    auto dialog = OpenDialog();
    c.set(*dialog);
    Child<QPushButton>(*dialog, "bbSearch").click();
    WaitSearch(dialog->SearchThread());
    // An empty result must not be confused with the unfiltered mode: for the name "nobody" the
    // grid has to show no account, not the whole chain.
    EXPECT_FALSE(dialog->AccountsGrid().ListAllAccounts());
    EXPECT_EQ(Shown(*dialog), c.expected);
    EXPECT_EQ(Child<QLabel>(*dialog, "lblAccountsCount").text().toStdString(),
              std::to_string(c.expected.size()));
    // The balance label must give the sum over the found accounts, so it is added up here from the
    // chain itself.
    uint64_t total = 0;
    for (uint32_t n : c.expected) total += MainBank().SafeBox().Account(n).balance;
    EXPECT_EQ(Child<QLabel>(*dialog, "lblAccountsBalance").text().toStdString(),
              TAccountComp::FormatMoney(static_cast<int64_t>(total)));
  }
  // None of the cases may raise a message, which also covers the maximum made only of spaces: it
  // counts as no limit.
  EXPECT_TRUE(prompts_.Records().empty());
}

TEST_F(AccountSelectTest, WithoutFiltersEveryAccountIsShownAndBalanceTextsAreRewritten) {
  auto dialog = OpenDialog();
  EXPECT_TRUE(dialog->AccountsGrid().ListAllAccounts());
  EXPECT_EQ(Child<QLabel>(*dialog, "lblAccountsCount").text(), QStringLiteral("1750"));
  EXPECT_EQ(Child<QLabel>(*dialog, "lblAccountsBalance").text().toStdString(),
            TAccountComp::FormatMoney(static_cast<int64_t>(MainBank().SafeBox().TotalBalance())));

  // Leaving a balance edit with a text checks the balance filter and searches.
  auto& min = Child<QLineEdit>(*dialog, "ebMinBalance");
  // The comma is read as the decimal separator here: "1234,5" is 1234.5, is written back as
  // "1,234.5000" and filters at 12345000 units.
  min.setText(QStringLiteral("1234,5"));
  // setText does not emit editingFinished, so the signal is sent by hand to stand for the user
  // leaving the field.
  emit min.editingFinished();
  WaitSearch(dialog->SearchThread());
  EXPECT_TRUE(Child<QCheckBox>(*dialog, "cbAccountsBalance").isChecked());
  EXPECT_EQ(min.text(), QStringLiteral("1,234.5000"));
  EXPECT_EQ(Shown(*dialog), AccountsWhere([](const TAccount& a) { return a.balance >= 12345000; }));

  // A bad text stops the search and starts none: the shown list stays.
  const TCardinalsArray before = Shown(*dialog);
  struct TBad {
    const char* min;
    const char* max;
    const char* error;
  };
  for (const TBad& bad :
       {TBad{"abc", "", "Invalid Min Balance"}, TBad{"1", "1.2.3", "Invalid Max Balance"}}) {
    SCOPED_TRACE(bad.error);
    // Records pile up across the cases; clearing them lets each case expect exactly one message.
    prompts_.ClearRecords();
    // In the second case the minimum "1" is valid, so the check gets past it and reports the
    // maximum.
    min.setText(QString::fromLatin1(bad.min));
    Child<QLineEdit>(*dialog, "ebMaxBalance").setText(QString::fromLatin1(bad.max));
    Child<QPushButton>(*dialog, "bbSearch").click();
    EXPECT_FALSE(dialog->SearchThread().Busy());
    ASSERT_EQ(prompts_.Records().size(), 1u);
    EXPECT_EQ(prompts_.Records()[0].icon, TPrompts::TIcon::Error);
    EXPECT_EQ(prompts_.Records()[0].text.toStdString(), bad.error);
    EXPECT_EQ(Shown(*dialog), before);
  }
}

TEST_F(AccountSelectTest, PresetFiltersDefaultAccountAndSelection) {
  struct TCase {
    int64_t defaultAccount;
    uint32_t current;
  };
  // Account 960 is on sale, so it becomes the current row. Account 7 is not in the filtered list,
  // and the first row, 234, is current instead.
  for (const TCase& c : {TCase{960, 960}, TCase{7, 234}}) {
    SCOPED_TRACE(c.defaultAccount);
    auto dialog = OpenDialog();
    EXPECT_FALSE(Child<QPushButton>(*dialog, "bbSelect").isEnabled());
    dialog->SetAllowSelect(true);
    EXPECT_TRUE(Child<QPushButton>(*dialog, "bbSelect").isEnabled());
    // isHidden tells whether the button itself was hidden. isVisible would be false here in any
    // case, because the dialog is never shown.
    EXPECT_FALSE(Child<QPushButton>(*dialog, "bbSelect").isHidden());
    dialog->SetDefaultAccount(c.defaultAccount);
    dialog->SetFilters(TFRMAccountSelect::kFilterOnlyForSale);
    WaitSearch(dialog->SearchThread());
    EXPECT_FALSE(Child<QCheckBox>(*dialog, "cbMyAccounts").isChecked());
    EXPECT_EQ(Shown(*dialog), (TCardinalsArray{234, 405, 416, 960, 1170}));
    EXPECT_EQ(dialog->SelectedAccount(), c.current);

    auto& view = Child<QTableView>(*dialog, "dgAccounts");
    // Rows 1 and 2 are added to the selection without clearing it. With more than one row selected
    // there is no single account to give, so the answer becomes -1.
    view.selectionModel()->select(view.model()->index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(view.model()->index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(dialog->SelectedAccount(), -1);
  }

  auto dialog = OpenDialog();
  dialog->SetFilters(TFRMAccountSelect::kFilterMyAccounts | TFRMAccountSelect::kFilterOnlyForSale);
  WaitSearch(dialog->SearchThread());
  EXPECT_EQ(Shown(*dialog), (TCardinalsArray{405, 416}));
  // Without a wallet "My Accounts" is off and its keys are gone.
  dialog->SetWalletKeys(nullptr);
  WaitSearch(dialog->SearchThread());
  EXPECT_FALSE(Child<QCheckBox>(*dialog, "cbMyAccounts").isChecked());
  EXPECT_FALSE(Child<QCheckBox>(*dialog, "cbMyAccounts").isEnabled());
  EXPECT_EQ(Child<QComboBox>(*dialog, "cbMyPrivateKeys").count(), 0);
  // The sale filter survives the loss of the wallet, so the accounts of other keys, 234, 960 and
  // 1170, come back into the list.
  EXPECT_EQ(Shown(*dialog), (TCardinalsArray{234, 405, 416, 960, 1170}));
}

TEST_F(AccountSelectTest, KeysComboListsTheWalletSortedByName) {
  auto dialog = OpenDialog();
  auto& combo = Child<QComboBox>(*dialog, "cbMyPrivateKeys");
  std::vector<std::string> items;
  for (int i = 0; i < combo.count(); ++i) {
    // The item data holds the key's index in the wallet, or -1 for "(All)". Looking the name up
    // through that index shows that sorting kept each text with its own key.
    const int index = combo.itemData(i).toInt();
    items.push_back(combo.itemText(i).toStdString() + "=" +
                    (index < 0 ? std::string("-1") : std::string(wallet_.GetKey(index).Name)));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"(All)=-1", "alpha=alpha", "beta=beta"}));
}

TEST_F(AccountSelectTest, SpeaksHungarianWhenTheLanguageChanges) {
  auto dialog = OpenDialog();
  {
    TLanguage language;
    ASSERT_TRUE(language.Apply("hu"));
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Számlák");
    EXPECT_EQ(Child<QCheckBox>(*dialog, "cbOnlyForPrivateSaleToMe").text().toStdString(),
              "Csak nekem szóló zártkörű eladás");
    EXPECT_EQ(Child<QComboBox>(*dialog, "cbMyPrivateKeys").itemText(0).toStdString(), "(Mind)");
    // Builds the error text while Hungarian is active, which shows that messages follow the
    // language as well as the widgets.
    Child<QCheckBox>(*dialog, "cbAccountsBalance").setChecked(true);
    Child<QLineEdit>(*dialog, "ebMinBalance").setText(QStringLiteral("x"));
    Child<QPushButton>(*dialog, "bbSearch").click();
    ASSERT_EQ(prompts_.Records().size(), 1u);
    EXPECT_EQ(prompts_.Records()[0].text.toStdString(), "Érvénytelen minimális egyenleg");
    ASSERT_TRUE(language.Apply("en"));
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Accounts");
  }
}

// A new filter while a search runs or waits to hand its result over: only the last result
// arrives, however far the earlier searches got.
TEST_F(AccountSelectTest, AFilterChangeDeliversOnlyTheLastResult) {
  for (int pauseMs : {0, 1, 30}) {
    SCOPED_TRACE(pauseMs);
    // Declared before the thread, so it is destroyed after it; the callback writes to this list by
    // reference.
    std::vector<TCardinalsArray> delivered;
    TSearchThread thread;
    thread.SetOnSearchFinished(
        [&](const TCardinalsArray& result, const TSearchValues&) { delivered.push_back(result); });
    thread.Start();
    TSearchValues forSale;
    forSale.SafeBox = &MainBank().SafeBox();
    forSale.OnlyForSale = true;
    TSearchValues named = forSale;
    named.OnlyForSale = false;
    named.Name = "tvr1";
    // The copy keeps OnlyForSale and adds the public sale flag. Its result, 416 alone, differs
    // from those of the two earlier searches, so the list shows which search was delivered.
    TSearchValues publicSale = forSale;
    publicSale.OnlyForPublicSale = true;

    thread.StartSearch(forSale);
    // Sleeping does not pump the main thread's calls. A search that ends during the pause must
    // keep its result waiting, and the next StartSearch has to discard it.
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    thread.StartSearch(named);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    thread.StartSearch(publicSale);
    WaitSearch(thread);
    EXPECT_EQ(delivered, (std::vector<TCardinalsArray>{{416}}));

    // A stop drops the result of a search that already ended.
    thread.StartSearch(forSale);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    thread.StopSearch();
    WaitSearch(thread);
    // The count is still the one delivery from above, so the stopped search added nothing.
    EXPECT_EQ(delivered.size(), 1u);
  }
}

// Closing the dialog while its search runs or waits for the GUI thread joins the worker at
// once; the result never reaches the freed dialog.
TEST_F(AccountSelectTest, ClosingDuringASearchJoinsTheThread) {
  for (int pauseMs : {0, 1, 30}) {
    SCOPED_TRACE(pauseMs);
    auto dialog = OpenDialog();
    Child<QCheckBox>(*dialog, "cbAccountsName").setChecked(true);
    Child<QLineEdit>(*dialog, "ebAccountName").setText(QStringLiteral("tvr"));
    dialog->ApplyFilters();
    // No call has been pumped since ApplyFilters, so the search still counts as busy even if the
    // worker has already finished its walk.
    EXPECT_TRUE(dialog->SearchThread().Busy());
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    dialog.reset();
    // Looks for a remaining thread of this class; null right after the reset shows that destroying
    // the dialog waited for its worker to end.
    EXPECT_EQ(TDNThread::FirstThreadOfClass<TSearchThread>(nullptr), nullptr);
    // A call handed over before the close has run or been dropped: nothing waits.
    EXPECT_FALSE(TMainThread::CheckSynchronize(0));
  }
}

}  // namespace

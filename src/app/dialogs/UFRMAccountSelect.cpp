/*
 * Lets the user filter a chain's accounts and pick one, with the walk over the accounts done on a
 * worker thread. ApplyFilters turns the controls into a TSearchValues and either lists all
 * accounts or hands a copy to the worker. The worker tests the accounts one by one with Passes and
 * gives the hits to SearchFinished on the main thread, which refills the grid. The threads
 * coordinate through idle_, abort_ and start_, and filter_ is written only while the worker is
 * idle. A chain or wallet may be replaced only after StopSearch has returned.
 */
#include "app/dialogs/UFRMAccountSelect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "app/UCommandGuard.h"
#include "app/UGridUtils.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "chain/UBlockChain.h"
#include "core/UAccountComp.h"
#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "core/USafeBox.h"
#include "core/UWalletKeys.h"
#include "net/UNode.h"

namespace ufrmaccountselect {

namespace {

// The text is looked up at each call, so Retranslate gets the new language by simply calling
// again.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmaccountselect", text);
}

}  // namespace

QString rsinvalidminba() {
  return Tr("Invalid Min Balance");
}
QString rsinvalidmaxba() {
  return Tr("Invalid Max Balance");
}
QString rsall() {
  return Tr("(All)");
}

}  // namespace ufrmaccountselect

namespace {

namespace rs = ufrmaccountselect;

// The search is bytewise and case-sensitive, which is why ApplyFilters lowers the typed name
// first.
bool Contains(const TRawBytes& text, const TRawBytes& part) {
  return std::string_view(text).find(std::string_view(part)) != std::string_view::npos;
}

void PauseOneMs() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Only the colours change: a greyed edit stays enabled, and typing a balance into it can switch
// that filter on. A default QPalette drops the widget's own colours and brings back the inherited
// ones.
void ShowGrey(QWidget& widget, bool grey) {
  if (!grey) {
    widget.setPalette(QPalette());
    return;
  }
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Text, TGridColours::GreyText());
  palette.setColor(QPalette::ButtonText, TGridColours::GreyText());
  widget.setPalette(palette);
}

}  // namespace

// ---- The filter ----

bool TSearchValues::HasFilter() const {
  // MinBalance 0 and MaxBalance -1 count as unset, while a maximum of 0 is a real filter that
  // finds accounts with no balance. BuyerKeys is left out, as it only matters together with
  // OnlyForPrivateSaleToMe.
  return !AccountKey.x.empty() || WalletKeys != nullptr || MaxBalance >= 0 || MinBalance >= 1 ||
         OnlyForSale || OnlyForPublicSale || OnlyForPrivateSaleToMe || !Name.empty();
}

bool TSearchValues::Passes(const TAccount& account, bool keyFilter) const {
  const TAccountInfo& info = account.accountInfo;
  // With a valid AccountKey the wallet is not consulted at all.
  if (keyFilter) {
    if (!TAccountComp::SameAccountKey(info.accountKey, AccountKey)) return false;
  } else if (WalletKeys != nullptr && WalletKeys->IndexOfAccountKey(info.accountKey) < 0) {
    return false;
  }
  const bool forSale = TAccountComp::IsAccountForSale(info);
  const bool privateSale = TAccountComp::IsForSaleWithValidKey(info);
  if (OnlyForSale && !forSale) return false;
  // A sale counts as either public or private here, so asking for public sale and private sale to
  // me together matches no account.
  if (OnlyForPublicSale && (!forSale || privateSale)) return false;
  if (OnlyForPrivateSaleToMe && (!privateSale || BuyerKeys == nullptr ||
                                 BuyerKeys->IndexOfAccountKey(info.new_publicKey) < 0)) {
    return false;
  }
  // Signed, to compare with limits where a negative maximum means none. Both limits are inclusive:
  // 5 to 10 passes 5 and 10 but not 4 or 11.
  const auto balance = static_cast<int64_t>(account.balance);
  if (balance < MinBalance) return false;
  if (MaxBalance >= 0 && balance > MaxBalance) return false;
  return Name.empty() || Contains(account.name, Name);
}

// ---- The worker ----

TSearchThread::TSearchThread() = default;

// The worker runs on this object's members, so it has to be joined before they are destroyed.
TSearchThread::~TSearchThread() {
  abort_.store(true);
  StopAndWait();
}

// Polls until the worker has left its search. idle_ starts out false, so a call made right after
// Start() also waits until BCExecute has reset the flags; a request can therefore not be posted
// early and then wiped. Finished() ends the wait when the worker is gone and would not set idle_
// again.
void TSearchThread::WaitIdle() const {
  while (!idle_.load() && !Finished()) PauseOneMs();
}

// StopSearch returns with the worker idle, so filter_ can be replaced while nobody reads it. The
// start flag is set last and under the lock, so the worker finds a complete filter.
void TSearchThread::StartSearch(const TSearchValues& filter) {
  StopSearch();
  TDNLockGuard guard(requestLock_);
  filter_ = filter;
  start_.store(true);
}

// The lock leaves two cases: the request was not taken and never will be, or it was taken and
// idle_ is already false, so WaitIdle waits for that search. The lock is released before the wait,
// because the worker may need it to go on.
void TSearchThread::StopSearch() {
  {
    TDNLockGuard guard(requestLock_);
    abort_.store(true);
    start_.store(false);
  }
  WaitIdle();
}

void TSearchThread::Shutdown() {
  abort_.store(true);
  start_.store(false);
  StopAndWait();
}

// Changes the three flags as one step. If idle_ were cleared outside the lock, StopSearch could
// see an idle worker that is about to search.
bool TSearchThread::TakeStartRequest() {
  TDNLockGuard guard(requestLock_);
  if (!start_.load()) return false;
  start_.store(false);
  abort_.store(false);
  idle_.store(false);
  return true;
}

void TSearchThread::BCExecute() {
  // These resets come before idle_ becomes true, since that store lets a waiting StartSearch go
  // ahead.
  abort_.store(false);
  start_.store(false);
  idle_.store(true);
  while (!Terminated()) {
    idle_.store(true);
    if (TakeStartRequest()) {
      try {
        SearchAccounts();
      } catch (const std::exception&) {
        // The state changed under the search (or the handler failed): no result, wait again.
      }
      // Reached after a caught exception too; otherwise WaitIdle would block the main thread for
      // good.
      idle_.store(true);
    }
    SleepUnlessTerminated(1);
  }
}

// Walks the account numbers upward from 0, so result_ is ascending, which the binary search in
// SearchFinished depends on. The count is read once, so accounts added during the walk are not
// visited. Without an account state the handler is not called.
void TSearchThread::SearchAccounts() {
  result_.clear();
  if (filter_.SafeBox == nullptr) return;
  const uint32_t count = filter_.SafeBox->AccountsCount();
  std::string errors;
  const bool keyFilter = TAccountComp::IsValidAccountKey(filter_.AccountKey, errors);
  for (uint32_t n = 0; n < count; ++n) {
    // Tested for each account, because StopSearch blocks the main thread until the walk ends.
    if (Terminated() || abort_.load()) return;
    if (filter_.Passes(filter_.SafeBox->Account(n), keyFilter)) result_.push_back(n);
  }
  if (Terminated() || abort_.load() || !onSearchFinished_) return;
  // The main thread may run the call while it stops or joins this thread; it then sees the
  // abort and drops the result. A stop request made before the main thread took the call
  // drops the call here.
  TMainThread::Synchronize(
      [this] {
        if (!abort_.load() && !Terminated()) onSearchFinished_(result_, filter_);
      },
      &abort_);
}

// ---- The dialog ----

TFRMAccountSelect::TFRMAccountSelect(TPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("FRMAccountSelect"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setModal(true);
  // The order matters: Retranslate and FormCreate use control pointers that have no value until
  // BuildControls sets them.
  BuildControls();
  Retranslate();
  FormCreate();
  if (parent != nullptr) {
    adjustSize();
    move(parent->frameGeometry().center() - rect().center());
  }
}

TFRMAccountSelect::~TFRMAccountSelect() {
  // Joined before the grid and the controls go; a result still waiting for this thread is
  // dropped, never shown.
  searchThread_->Shutdown();
}

// Creates the widgets without captions, which Retranslate supplies. The object names let findChild
// and style sheets address them.
void TFRMAccountSelect::BuildControls() {
  auto make = [](auto* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };
  cbMyAccounts_ = make(new QCheckBox(this), "cbMyAccounts");
  cbMyPrivateKeys_ = make(new QComboBox(this), "cbMyPrivateKeys");
  cbOnlyForSale_ = make(new QCheckBox(this), "cbOnlyForSale");
  cbOnlyForPublicSale_ = make(new QCheckBox(this), "cbOnlyForPublicSale");
  cbOnlyForPrivateSaleToMe_ = make(new QCheckBox(this), "cbOnlyForPrivateSaleToMe");
  cbAccountsBalance_ = make(new QCheckBox(this), "cbAccountsBalance");
  lblMinBalance_ = make(new QLabel(this), "lblMinBalance");
  ebMinBalance_ = make(new QLineEdit(this), "ebMinBalance");
  lblMaxBalance_ = make(new QLabel(this), "lblMaxBalance");
  ebMaxBalance_ = make(new QLineEdit(this), "ebMaxBalance");
  cbAccountsName_ = make(new QCheckBox(this), "cbAccountsName");
  ebAccountName_ = make(new QLineEdit(this), "ebAccountName");
  bbSearch_ = make(new QPushButton(this), "bbSearch");
  dgAccounts_ = make(new QTableView(this), "dgAccounts");
  bbSelect_ = make(new QPushButton(this), "bbSelect");
  bbSelect_->setDefault(true);
  bbCancel_ = make(new QPushButton(this), "bbCancel");
  lblAccountsCountCaption_ = make(new QLabel(this), "lblAccountsCountCaption");
  lblAccountsCount_ = make(new QLabel(this), "lblAccountsCount");
  lblAccountsBalanceCaption_ = make(new QLabel(this), "lblAccountsBalanceCaption");
  lblAccountsBalance_ = make(new QLabel(this), "lblAccountsBalance");
  lblMinBalance_->setBuddy(ebMinBalance_);
  lblMaxBalance_->setBuddy(ebMaxBalance_);

  auto* filters = new QGridLayout();
  int row = 0;
  filters->addWidget(cbMyAccounts_, row++, 0, 1, 2);
  filters->addWidget(cbMyPrivateKeys_, row++, 0, 1, 2);
  filters->addWidget(cbOnlyForSale_, row++, 0, 1, 2);
  filters->addWidget(cbOnlyForPublicSale_, row++, 0, 1, 2);
  filters->addWidget(cbOnlyForPrivateSaleToMe_, row++, 0, 1, 2);
  filters->addWidget(cbAccountsBalance_, row++, 0, 1, 2);
  // Label and edit share a row, so only the edit advances the counter.
  filters->addWidget(lblMinBalance_, row, 0);
  filters->addWidget(ebMinBalance_, row++, 1);
  filters->addWidget(lblMaxBalance_, row, 0);
  filters->addWidget(ebMaxBalance_, row++, 1);
  filters->addWidget(cbAccountsName_, row++, 0, 1, 2);
  filters->addWidget(ebAccountName_, row++, 0, 1, 2);
  filters->addWidget(bbSearch_, row++, 0, 1, 2);
  // The empty row after the last control takes the spare height and keeps the filters packed at
  // the top.
  filters->setRowStretch(row, 1);

  auto* top = new QHBoxLayout();
  top->addLayout(filters);
  top->addWidget(dgAccounts_, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addWidget(lblAccountsCountCaption_);
  bottom->addWidget(lblAccountsCount_);
  bottom->addSpacing(20);
  bottom->addWidget(lblAccountsBalanceCaption_);
  bottom->addWidget(lblAccountsBalance_);
  bottom->addStretch(1);
  bottom->addWidget(bbSelect_);
  bottom->addWidget(bbCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(bottom);
  resize(800, 480);
}

void TFRMAccountSelect::Retranslate() {
  setWindowTitle(rs::Tr("Accounts"));
  cbMyAccounts_->setText(rs::Tr("My Accounts"));
  cbOnlyForSale_->setText(rs::Tr("Only for sale"));
  cbOnlyForPublicSale_->setText(rs::Tr("Only for public sale"));
  cbOnlyForPrivateSaleToMe_->setText(rs::Tr("Only for private sale to me"));
  cbAccountsBalance_->setText(rs::Tr("Accounts Balance"));
  lblMinBalance_->setText(rs::Tr("Min"));
  lblMaxBalance_->setText(rs::Tr("Max"));
  cbAccountsName_->setText(rs::Tr("Accounts name"));
  bbSearch_->setText(rs::Tr("Search"));
  bbSelect_->setText(rs::Tr("Select"));
  bbCancel_->setText(rs::Tr("Cancel"));
  lblAccountsCountCaption_->setText(rs::Tr("Accounts:"));
  lblAccountsBalanceCaption_->setText(rs::Tr("Balance:"));
  // Only the entry with data -1 is a translated text; the others are key names. The combo is still
  // empty when the constructor calls this, hence the count test.
  if (cbMyPrivateKeys_->count() > 0 && cbMyPrivateKeys_->itemData(0).toInt() == -1) {
    cbMyPrivateKeys_->setItemText(0, rs::rsall());
  }
}

void TFRMAccountSelect::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QDialog::changeEvent(event);
}

void TFRMAccountSelect::FormCreate() {
  searchThread_ = std::make_unique<TSearchThread>();
  // Set before the thread starts, because the worker reads the handler without a lock.
  searchThread_->SetOnSearchFinished(
      [this](const TCardinalsArray& result, const TSearchValues& filter) {
        SearchFinished(result, filter);
      });
  searchThread_->Start();

  accountsGrid_ = new TAccountsGrid(this);
  accountsGrid_->SetDrawGrid(dgAccounts_);
  accountsGrid_->SetMultiSelect(true);
  accountsGrid_->SetOnUpdated([this](TAccountsGrid&) { OnAccountsGridUpdated(); });
  SetNode(TNode::ExistingNode());

  // Accepts any arguments, so one lambda serves both clicked(bool) and activated(int). Neither
  // signal is emitted by setChecked or by refilling the combo, so such changes in code start no
  // search by themselves.
  const auto apply = [this](auto...) { ApplyFilters(); };
  for (QCheckBox* box : {cbMyAccounts_, cbOnlyForSale_, cbOnlyForPublicSale_,
                         cbOnlyForPrivateSaleToMe_, cbAccountsBalance_, cbAccountsName_}) {
    connect(box, &QCheckBox::clicked, this, TCommandGuard::Guarded(prompts_, apply));
  }
  connect(cbMyPrivateKeys_, &QComboBox::activated, this, TCommandGuard::Guarded(prompts_, apply));
  connect(bbSearch_, &QPushButton::clicked, this, TCommandGuard::Guarded(prompts_, apply));
  for (QLineEdit* edit : {ebMinBalance_, ebMaxBalance_}) {
    connect(edit, &QLineEdit::editingFinished, this,
            TCommandGuard::Guarded(prompts_, [this, edit] { BalanceEditLeft(*edit); }));
  }
  connect(bbSelect_, &QPushButton::clicked, this, &QDialog::accept);
  connect(bbCancel_, &QPushButton::clicked, this, &QDialog::reject);

  FillKeysCombo();
  SetAllowSelect(false);
}

void TFRMAccountSelect::SetNode(const std::shared_ptr<TNode>& node) {
  node_ = node;
  accountsGrid_->SetNode(node);
  FillKeysCombo();
}

void TFRMAccountSelect::SetBank(TDNBank* bank) {
  searchThread_->StopSearch();  // the running search may read the old state
  bank_ = bank;
  accountsGrid_->SetBank(bank);
  ApplyFilters();
}

void TFRMAccountSelect::SetWalletKeys(TWalletKeys* walletKeys) {
  // The worker reads the wallet through raw pointers in its filter, so it must be idle before the
  // wallet is swapped.
  searchThread_->StopSearch();
  walletKeys_ = walletKeys;
  FillKeysCombo();
  ApplyFilters();
}

void TFRMAccountSelect::SetAllowSelect(bool value) {
  allowSelect_ = value;
  bbSelect_->setVisible(value);
  bbSelect_->setEnabled(value);
}

// A missing flag clears its box: flags 2 checks "Only for sale" and unchecks "My Accounts". The
// latter can be checked only while enabled, so SetWalletKeys has to be called first.
void TFRMAccountSelect::SetFilters(uint32_t flags) {
  cbMyAccounts_->setChecked((flags & kFilterMyAccounts) != 0 && cbMyAccounts_->isEnabled());
  cbOnlyForSale_->setChecked((flags & kFilterOnlyForSale) != 0);
  ApplyFilters();
}

// The grid allows multiple selection, so the count is checked before the first entry is read.
int64_t TFRMAccountSelect::SelectedAccount() const {
  TOrderedCardinalList selected;
  if (accountsGrid_->GetSelectedAccounts(selected) != 1) return -1;
  return selected.Get(0);
}

// Stores the wallet index as item data, because sorting by name moves the entries: keys named "b"
// and "a" give "(All)" with -1, "a" with 1 and "b" with 0. Keys of equal name keep their wallet
// order.
void TFRMAccountSelect::FillKeysCombo() {
  cbMyAccounts_->setEnabled(walletKeys_ != nullptr);
  cbMyPrivateKeys_->clear();
  if (walletKeys_ == nullptr) {
    cbMyAccounts_->setChecked(false);
    cbMyPrivateKeys_->setEnabled(false);
    return;
  }
  cbMyPrivateKeys_->setEnabled(true);
  std::vector<std::pair<QString, int>> items;
  const std::vector<TWalletKey> keys = walletKeys_->GetKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    items.emplace_back(ToQString(keys[i].Name), static_cast<int>(i));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  cbMyPrivateKeys_->addItem(rs::rsall(), -1);
  for (const auto& [text, index] : items) cbMyPrivateKeys_->addItem(text, index);
}

// Reads the limits and writes accepted amounts back in the standard format. The minimum comes
// first, so its edit is already reformatted when a bad maximum raises the exception. An empty
// maximum means no limit.
void TFRMAccountSelect::ReadBalanceFilter(TSearchValues& filter) {
  if (!cbAccountsBalance_->isChecked()) {
    filter.MinBalance = 0;
    filter.MaxBalance = -1;
    ShowGrey(*ebMinBalance_, true);
    ShowGrey(*ebMaxBalance_, true);
    return;
  }
  int64_t money = 0;
  if (!TAccountComp::TextToMoney(ToBytes(ebMinBalance_->text()), money)) {
    throw Exception(ToBytes(rs::rsinvalidminba()));
  }
  filter.MinBalance = money;
  ebMinBalance_->setText(ToQString(TAccountComp::FormatMoney(money)));
  const QString maxText = ebMaxBalance_->text().trimmed();
  if (maxText.isEmpty()) {
    filter.MaxBalance = -1;
    ebMaxBalance_->clear();
  } else {
    if (!TAccountComp::TextToMoney(ToBytes(maxText), money)) {
      throw Exception(ToBytes(rs::rsinvalidmaxba()));
    }
    filter.MaxBalance = money;
    ebMaxBalance_->setText(ToQString(TAccountComp::FormatMoney(money)));
  }
  ShowGrey(*ebMinBalance_, false);
  ShowGrey(*ebMaxBalance_, false);
}

// Stops the old search even when no new one follows, since its late result would otherwise replace
// the full list. When a balance text is bad, the exception leaves with the search stopped and the
// grid's list unchanged.
void TFRMAccountSelect::ApplyFilters() {
  searchThread_->StopSearch();
  TSearchValues filter;
  filter.SafeBox = bank_ != nullptr ? &bank_->SafeBox() : nullptr;
  if (cbMyAccounts_->isChecked() && walletKeys_ != nullptr) {
    const int index =
        cbMyPrivateKeys_->currentIndex() < 0 ? -1 : cbMyPrivateKeys_->currentData().toInt();
    // A negative index is the "(All)" entry and makes the whole wallet the owner filter; otherwise
    // one key goes into the filter.
    if (index < 0) {
      filter.WalletKeys = walletKeys_;
    } else if (index < walletKeys_->Count()) {
      filter.AccountKey = walletKeys_->GetKey(index).AccountKey;
    }
    ShowGrey(*cbMyPrivateKeys_, false);
  } else {
    ShowGrey(*cbMyPrivateKeys_, true);
  }
  filter.OnlyForSale = cbOnlyForSale_->isChecked();
  filter.OnlyForPublicSale = cbOnlyForPublicSale_->isChecked();
  filter.OnlyForPrivateSaleToMe = cbOnlyForPrivateSaleToMe_->isChecked();
  if (filter.OnlyForPrivateSaleToMe) filter.BuyerKeys = walletKeys_;
  ReadBalanceFilter(filter);
  if (cbAccountsName_->isChecked()) {
    filter.Name = ToBytes(ebAccountName_->text().trimmed().toLower());
    ShowGrey(*ebAccountName_, false);
  } else {
    ShowGrey(*ebAccountName_, true);
  }
  // Without a filter the grid lists the chain by itself. No SearchFinished call follows, so both
  // labels are set here, and the default account is not selected.
  if (!filter.HasFilter()) {
    accountsGrid_->SetListAllAccounts(true);
    lblAccountsCount_->setText(QString::number(bank_ != nullptr ? bank_->AccountsCount() : 0));
    OnAccountsGridUpdated();
    return;
  }
  accountsGrid_->SetListAllAccounts(false);
  if (filter.SafeBox != nullptr) searchThread_->StartSearch(filter);
}

// Leaving an empty edit changes nothing. A filled one switches the balance filter on, even if the
// user had unchecked it.
void TFRMAccountSelect::BalanceEditLeft(QLineEdit& edit) {
  if (edit.text().trimmed().isEmpty()) return;
  cbAccountsBalance_->setChecked(true);
  ApplyFilters();
}

void TFRMAccountSelect::SearchFinished(const TCardinalsArray& result, const TSearchValues&) {
  TOrderedCardinalList& list = accountsGrid_->AccountsList();
  list.Disable();
  list.Clear();
  for (uint32_t account : result) list.Add(account);
  list.Enable();
  // The sign is tested first, as -1 means no default account. The clamp keeps a large number from
  // wrapping: 4294967296 would turn into account 0, but becomes 4294967295, which the worker's
  // walk cannot produce.
  const bool found =
      defaultAccount_ >= 0 &&
      std::binary_search(result.begin(), result.end(),
                         static_cast<uint32_t>(std::min<int64_t>(defaultAccount_, UINT32_MAX)));
  lblAccountsCount_->setText(QString::number(result.size()));
  accountsGrid_->UpdateData();
  // A grid always has a current row: the default account's, else the first.
  if (found) {
    accountsGrid_->SelectAccountRow(static_cast<uint32_t>(defaultAccount_));
  } else if (!result.empty()) {
    accountsGrid_->SelectAccountRow(result.front());
  }
}

// Runs as the grid's update handler and is also called directly by ApplyFilters when all accounts
// are listed.
void TFRMAccountSelect::OnAccountsGridUpdated() {
  lblAccountsBalance_->setText(
      ToQString(TAccountComp::FormatMoney(accountsGrid_->AccountsBalance())));
}

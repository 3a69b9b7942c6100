// The main window's views: the accounts list with its keys combo and balance filter, the page
// change with the shared accounts area, the node-message memo and the network memos. GUI thread,
// except TFRMWallet::OnWalletChanged (any thread: it only posts the refresh).
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <cstdio>

#include "app/UAppParams.h"
#include "app/UFRMWallet.h"
#include "app/UGridUtils.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UOrderedLists.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UNodeServerAddressText.h"
#include "net/UTCPIP.h"

namespace ufrmwallet {
namespace {
// All resource texts share the context "ufrmwallet"; translate() gives the source text back when
// there is no translation. A translation must keep the number and order of the % markers, because
// the argument lists further down are positional.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmwallet", text);
}
}  // namespace
QString rsallmyprivate() {
  return Tr("(All my private keys)");
}
QString rsinternalmess() {
  return Tr("%s Internal message: %s");
}
QString rsmessagerecei2() {
  return Tr("%s Message received from %s Length %s bytes");
}
QString rsreceived() {
  return Tr("RECEIVED> %s");
}
QString rsmessagefroml() {
  return Tr("%s Message from %s%sLength %s bytes%s%s");
}
QString rsvalueinhexad() {
  return Tr("%sValue in hexadecimal:%s%s");
}
QString rslastcomunica() {
  return Tr(" - Last comunication <10 sec.");
}
// The two "%.2d" markers are turned into "%s" by LastCommunicationText before filling, so a
// translation has to keep them spelled exactly this way.
QString rslastcomunica2() {
  return Tr(" - Last comunication %.2dm%.2ds");
}
// Takes eight arguments in this order: address, block, sent, received, data text, clock offset,
// active since, last communication. The numbers are handed over as decimal text even for "%d".
QString rsclientipsblo() {
  return Tr(
      "Client: IP:%s Block:%d Sent/Received:%d/%d Bytes - %s - Time offset %d - Active since %s "
      "%s");
}
// Like the client line but without the block, so it takes seven arguments; the two patterns can't
// be swapped.
QString rsmyselfipssen() {
  return Tr("MySelf IP:%s Sent/Received:%d/%d Bytes - %s - Time offset %d - Active since %s %s");
}
QString rsnodeserversu() {
  return Tr("NodeServers Updated: %s Count: %s");
}
QString rsserveripsd() {
  return Tr("Server IP:%s:%d");
}
QString rsblacklistupd() {
  return Tr("BlackList Updated: %s by TID:%s");
}
QString rsblacklistips() {
  return Tr("Blacklist IP:%s:%d LastConnection:%s Reason: %s");
}
QString rstotalblackli() {
  return Tr("Total Blacklisted IPs: %d (Total %d)");
}
QString rsserverips() {
  return Tr("Server: IP:%s");
}
QString rsclientips() {
  return Tr("Client: IP:%s");
}
}  // namespace ufrmwallet

namespace rs = ufrmwallet;

namespace {

// The list lock is awaited from the GUI thread, so the wait is bounded; after 100 ms the caller
// gives up and leaves its view as it was.
constexpr int kConnectionListWaitMs = 100;
// Has to stay Qt::UserRole: the combo's addItem(text, data) stores its data under that role, and
// SelectedWalletKeyIndex reads it back from there.
constexpr int kWalletIndexRole = Qt::UserRole;
constexpr int kSortKeyRole = Qt::UserRole + 1;
// Has the same value as kWalletIndexRole without a clash, since this one is set on the items of
// lbNetConnections_ and the other on the keys combo.
constexpr int kConnectionRowRole = Qt::UserRole;

std::string NowDateTimeText() {
  return FormatDateTime(NowLocalDateTime());
}

std::string UnixLocalText(uint32_t unixTime) {
  return ToBytes(LocalDateTimeText(unixTime));
}

// Eight upper-case digits with leading zeros, so 255 gives "000000FF"; with the terminator that
// takes 9 of the 12 bytes.
std::string Hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Pads to at least two digits: 5 gives "05", 62 stays "62" and 125 stays "125". Negative values
// are left unpadded.
std::string Pad2(int64_t value) {
  std::string text = DecimalText(value);
  if (value >= 0 && text.size() < 2) text.insert(0, "0");
  return text;
}

// Every wallet key's entry text of the keys combo.
QString KeyEntryText(const TWalletKey& key) {
  // A key without a name is shown by the hash of its sort key, so that it still has a recognisable
  // text to list and sort by.
  QString text = key.Name.empty()
                     ? QStringLiteral("Sha256=") +
                           ToQString(TCrypto::ToHexaString(TCrypto::Sha256(key.SortKey)))
                     : ToQString(key.Name);
  // The mark tells the user that the wallet holds no private key for this entry.
  if (!key.PrivateKey) text += QStringLiteral("(*)");
  return text;
}

// A connection's data text: "(no data)" or "[<version>-<available>] <application version>".
std::string ConnectionDataText(const TNetConnection& connection) {
  if (!connection.HasReceivedData()) return "(no data)";
  const TNetProtocolVersion protocol = connection.PeerProtocol();
  return "[" + DecimalText(protocol.protocol_version) + "-" +
         DecimalText(protocol.protocol_available) + "] " + connection.PeerVersionText();
}

// The TCP client's figures, zero without a client.
struct TClientFigures {
  uint64_t sent = 0;
  uint64_t received = 0;
  TDateTime lastCommunication = 0;
};

// Each figure is stored as soon as it is read, so an exception leaves the remaining ones at zero.
// A zero lastCommunication then makes LastCommunicationText return an empty text.
TClientFigures ClientFigures(const TNetConnection& connection) {
  TClientFigures figures;
  try {
    const auto client = connection.TcpIpClient();
    figures.sent = client->BytesSent();
    figures.received = client->BytesReceived();
    figures.lastCommunication = client->LastCommunicationTime();
  } catch (const std::exception&) {
    // A link between clients shows zeros.
  }
  return figures;
}

std::string LastCommunicationText(TDateTime lastCommunication) {
  if (lastCommunication <= 0) return std::string();
  // TDateTime counts in days, hence the factor. A time that lies in the future, for instance after
  // the clock was set back, counts as 0 seconds and so as recent.
  const double seconds = (NowLocalDateTime() - lastCommunication) * kSecondsPerDay;
  const int64_t whole = seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  if (whole < 10) return ToBytes(rs::rslastcomunica());
  QString pattern = rs::rslastcomunica2();
  // Pad2 already delivers padded text, so the numeric markers become plain ones. 125 seconds give
  // "02" and "05"; minutes don't roll over into hours, so 3725 seconds give "62" and "05".
  pattern.replace(QStringLiteral("%.2d"), QStringLiteral("%s"));
  return ToBytes(FormatQ(pattern, {Pad2(whole / 60), Pad2(whole % 60)}));
}

std::string Text(const QString& text) {
  return ToBytes(text);
}

}  // namespace

// ---- Layout of the account explorer and the range pages ----

QWidget* TFRMWallet::Holder(QWidget* parent) {
  // An empty frame without margins. It must have a layout, because MoveAccountsArea puts a grid
  // into it through layout()->addWidget.
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  return holder;
}

// Builds the page with empty holders only: the three grids exist once and are brought here by
// MoveAccountsArea when the page is shown. The widgets belong to the page through their Qt
// parents, so the member pointers don't own them.
QWidget* TFRMWallet::BuildAccountExplorerPage() {
  auto* page = new QWidget(pageControl_);
  page->setObjectName(QStringLiteral("tsMyAccounts"));
  auto* layout = new QVBoxLayout(page);
  auto* bar = new QHBoxLayout();
  bar->addWidget(new QLabel(tr("Find account"), page));
  ebFindAccountNumber_ = new QLineEdit(page);
  ebFindAccountNumber_->setObjectName(QStringLiteral("ebFindAccountNumber"));
  bar->addWidget(ebFindAccountNumber_);
  bbChangeKeyName_ = new QPushButton(tr("Change Key name"), page);
  bbChangeKeyName_->setObjectName(QStringLiteral("bbChangeKeyName"));
  bar->addWidget(bbChangeKeyName_);
  cbFilterAccounts_ = new QCheckBox(tr("Filter accounts by balance"), page);
  cbFilterAccounts_->setObjectName(QStringLiteral("cbFilterAccounts"));
  // clicked is emitted for the user's clicks but not for setChecked, so setting the box from code
  // doesn't start a refresh.
  connect(cbFilterAccounts_, &QCheckBox::clicked, this, &TFRMWallet::cbFilterAccountsClick);
  bar->addWidget(cbFilterAccounts_);
  ebFilterAccountByBalanceMin_ = new QLineEdit(page);
  ebFilterAccountByBalanceMin_->setObjectName(QStringLiteral("ebFilterAccountByBalanceMin"));
  ebFilterAccountByBalanceMin_->setToolTip(tr("Min balance"));
  ebFilterAccountByBalanceMax_ = new QLineEdit(page);
  ebFilterAccountByBalanceMax_->setObjectName(QStringLiteral("ebFilterAccountByBalanceMax"));
  ebFilterAccountByBalanceMax_->setToolTip(tr("Max balance"));
  bar->addWidget(ebFilterAccountByBalanceMin_);
  bar->addWidget(ebFilterAccountByBalanceMax_);
  sbSearchAccount_ = new QPushButton(tr("Search"), page);
  sbSearchAccount_->setObjectName(QStringLiteral("sbSearchAccount"));
  bar->addWidget(sbSearchAccount_);
  bar->addStretch(1);
  layout->addLayout(bar);

  // The holder's index decides which grid it gets: 0 the accounts, 1 the account's operations, 2
  // the selected accounts. The order must match the parts array in MoveAccountsArea.
  explorerHolders_[0] = Holder(page);
  layout->addWidget(explorerHolders_[0], 2);
  pcAccountsOptions_ = new QTabWidget(page);
  pcAccountsOptions_->setObjectName(QStringLiteral("pcAccountsOptions"));
  explorerHolders_[1] = Holder(pcAccountsOptions_);
  explorerHolders_[1]->setObjectName(QStringLiteral("tsAccountOperations"));
  pcAccountsOptions_->addTab(explorerHolders_[1], tr("Operations of selected Account"));
  auto* multi = new QWidget(pcAccountsOptions_);
  multi->setObjectName(QStringLiteral("tsMultiSelectAccounts"));
  auto* multiLayout = new QVBoxLayout(multi);
  multiLayout->addWidget(
      new QLabel(tr("Select multiple accounts to execute massive operations"), multi));
  auto* figures = new QHBoxLayout();
  figures->addWidget(new QLabel(tr("Accounts:"), multi));
  lblSelectedAccountsCount_ = new QLabel(multi);
  lblSelectedAccountsCount_->setObjectName(QStringLiteral("lblSelectedAccountsCount"));
  figures->addWidget(lblSelectedAccountsCount_);
  figures->addWidget(new QLabel(tr("Accounts Balance:"), multi));
  lblSelectedAccountsBalance_ = new QLabel(multi);
  lblSelectedAccountsBalance_->setObjectName(QStringLiteral("lblSelectedAccountsBalance"));
  figures->addWidget(lblSelectedAccountsBalance_);
  figures->addStretch(1);
  multiLayout->addLayout(figures);
  explorerHolders_[2] = Holder(multi);
  multiLayout->addWidget(explorerHolders_[2], 1);
  pcAccountsOptions_->addTab(multi, tr("Selected accounts for massive operations"));
  layout->addWidget(pcAccountsOptions_, 1);
  return page;
}

// The edits and the grid are handed back through the reference parameters, whose previous values
// are overwritten. They are owned by the returned page, so the caller's pointers are valid only as
// long as that page lives.
QWidget* TFRMWallet::BuildRangePage(const QString& caption, QLineEdit*& start, QLineEdit*& end,
                                    QTableView*& grid) {
  auto* page = new QWidget(pageControl_);
  auto* layout = new QVBoxLayout(page);
  auto* bar = new QHBoxLayout();
  bar->addWidget(new QLabel(caption, page));
  start = new QLineEdit(page);
  end = new QLineEdit(page);
  bar->addWidget(start);
  bar->addWidget(end);
  bar->addStretch(1);
  layout->addLayout(bar);
  grid = new QTableView(page);
  layout->addWidget(grid, 1);
  return page;
}

// The overview and the explorer share one set of grids, so selection and contents carry over from
// one page to the other. Parts and holders are paired by index.
void TFRMWallet::MoveAccountsArea(bool toExplorer) {
  QWidget* const parts[3] = {dgAccounts_, dgAccountOperations_, dgSelectedAccounts_};
  const std::array<QWidget*, 3>& holders = toExplorer ? explorerHolders_ : overviewHolders_;
  for (size_t i = 0; i < holders.size(); ++i) {
    // A missing holder or grid is skipped, and so is a grid that is already in place, which makes
    // repeated calls harmless.
    if (!holders[i] || !parts[i] || parts[i]->parentWidget() == holders[i]) continue;
    holders[i]->layout()->addWidget(parts[i]);
    // Qt hides a widget when its parent changes, so it has to be shown again after the move.
    parts[i]->show();
  }
}

// ---- Pages ----

void TFRMWallet::ShowPage(int page) {
  // Choosing the page that is already current emits no change signal, so the page's work is
  // started by the explicit call below.
  pageControl_->setCurrentIndex(page);
  PageControlChange();
}

int TFRMWallet::CurrentPage() const {
  return pageControl_->currentIndex();
}

void TFRMWallet::PageControlChange() {
  const int page = CurrentPage();
  // Of all the pages, only these three leave the decode action enabled.
  if (miDecodePayload_) {
    miDecodePayload_->setEnabled(page == pgMyAccounts || page == pgPendingOperations ||
                                 page == pgOperations);
  }
  // Other pages leave the shared grids where they are, so going back to the same accounts page
  // moves nothing.
  if (page == pgOverview || page == pgMyAccounts) MoveAccountsArea(page == pgMyAccounts);
  // Grids follow the node only while their page shows.
  const std::shared_ptr<TNode> node = node_;
  // Brings a grid into the wanted state and does nothing if it is already there, so a page change
  // doesn't reset grids needlessly. Without a node every grid is detached, whichever page shows.
  // The bank pointer is borrowed from the node, so both are set and cleared together.
  auto attach = [&](auto* grid, bool shown) {
    if (!grid) return;
    const bool attached = shown && node;
    if ((grid->Node() != nullptr) == attached) return;
    grid->SetNode(attached ? node : nullptr);
    grid->SetBank(attached ? &node->Bank() : nullptr);
  };
  attach(selectedAccountsGrid_, page == pgOverview);
  attach(pendingOperationsGrid_, page == pgPendingOperations);
  attach(blockChainGrid_, page == pgBlockChain);
  attach(operationsExplorerGrid_, page == pgOperations);
  // The list of message targets is rebuilt on entering the page.
  if (page == pgMessages) RefreshMessageConnections();
}

// ---- Accounts ----

bool TFRMWallet::BalanceFilterApplies() const {
  // A ticked box with the full range from 0 to kMaxBalanceFilter excludes nothing and counts as no
  // filter. RefreshAccountsList can then show all accounts directly instead of testing them one by
  // one.
  return cbFilterAccounts_->isChecked() &&
         (minAccountBalance_ >= 1 || maxAccountBalance_ <= kMaxBalanceFilter - 1);
}

// Adds the matching account numbers to a list that the caller has already cleared and disabled. It
// uses node_, walletKeys_ and orderedAccountsKeyList_ unchecked, so RefreshAccountsList tests them
// first.
void TFRMWallet::FillAccountsList(TOrderedCardinalList& list, bool filter) {
  const TDNSafeBox& safeBox = node_->Bank().SafeBox();
  auto passes = [&](uint32_t account) {
    if (!filter) return true;
    const int64_t balance = static_cast<int64_t>(safeBox.Account(account).balance);
    // Both limits are inclusive: with 10 to 20, balances of exactly 10 and 20 pass.
    return balance >= minAccountBalance_ && balance <= maxAccountBalance_;
  };
  if (!cbExploreMyAccounts_->isChecked()) {
    // Only reached with the filter on: the chain's accounts one at a time.
    const uint32_t count = safeBox.AccountsCount();
    for (uint32_t account = 0; account < count; ++account) {
      if (passes(account)) list.Add(account);
    }
    return;
  }
  // The index refers to the order of GetKeys, not to the combo's sorted order.
  const int walletIndex = SelectedWalletKeyIndex();
  const std::vector<TWalletKey> keys = walletKeys_->GetKeys();
  std::vector<TECDSA_Public> shown;
  // -1 is the "all my private keys" entry. An index past the end, possible when a key was deleted
  // and the combo is not refilled yet, selects no key and leaves the list empty.
  if (walletIndex == -1) {
    for (const TWalletKey& key : keys) shown.push_back(key.AccountKey);
  } else if (walletIndex >= 0 && walletIndex < static_cast<int>(keys.size())) {
    shown.push_back(keys[static_cast<size_t>(walletIndex)].AccountKey);
  }
  for (const TECDSA_Public& accountKey : shown) {
    TCardinalsArray accounts;
    {
      // The lock covers only the copying of the account numbers; the inner braces release it
      // before the balances are tested. A key that is not in the ordered list gives a negative
      // index and adds no accounts.
      const TSafeBoxLock hold(node_->Bank().SafeBox());
      const int index = orderedAccountsKeyList_->IndexOfAccountKey(accountKey);
      if (index >= 0) accounts = orderedAccountsKeyList_->AccountKeyList(index).ToArray();
    }
    for (const uint32_t account : accounts) {
      if (passes(account)) list.Add(account);
    }
  }
}

void TFRMWallet::RefreshAccountsList(bool refreshData) {
  // The ordered key list is first created by RefreshWalletKeysCombo, so a timer tick or node event
  // before that ends here.
  if (!orderedAccountsKeyList_ || !node_ || !walletKeys_) return;
  // Without new data a repaint is enough; the account list and the figures keep their contents.
  if (!refreshData) {
    dgAccounts_->viewport()->update();
    return;
  }
  const bool filter = BalanceFilterApplies();
  // Only the unfiltered view of the whole chain needs no list of its own. Own accounts, or an
  // active filter, are collected into AccountsList.
  const bool allAccounts = !cbExploreMyAccounts_->isChecked() && !filter;
  bool showFigures = true;
  if (allAccounts) {
    accountsGrid_->SetListAllAccounts(true);
  } else {
    accountsGrid_->SetListAllAccounts(false);
    TOrderedCardinalList& list = accountsGrid_->AccountsList();
    // Disable and Enable bracket the refill and have to stay paired; the branch without a combo
    // entry also passes through Enable.
    list.Disable();
    list.Clear();
    // With no entry selected in the combo the grid is emptied, and the method returns before the
    // labels and the selected account are updated.
    if (cbExploreMyAccounts_->isChecked() && SelectedWalletKeyIndex() == kNoComboEntry) {
      showFigures = false;
    } else {
      FillAccountsList(list, filter);
    }
    list.Enable();
  }
  accountsGrid_->UpdateData();
  if (!showFigures) return;
  // In the all-accounts mode AccountsList is not filled, so the count has to come from the bank.
  lblAccountsCount_->setText(QString::number(allAccounts ? node_->Bank().AccountsCount()
                                                         : accountsGrid_->AccountsList().Count()));
  bbChangeKeyName_->setEnabled(cbExploreMyAccounts_->isChecked());
  lblAccountsBalance_->setText(
      ToQString(TAccountComp::FormatMoney(accountsGrid_->AccountsBalance())));
  FollowSelectedAccount();
}

// Qt rows start at 0 and AccountAtRow is asked with 1 added, so the first row is passed as 1.
// Without a current row, -1 stands for no account.
void TFRMWallet::FollowSelectedAccount() {
  const QModelIndex current = dgAccounts_->currentIndex();
  accountOperationsGrid_->SetAccountNumber(
      current.isValid() ? accountsGrid_->AccountAtRow(current.row() + 1) : -1);
}

bool TFRMWallet::ApplyBalanceFilter() {
  // Writing the edits back or refreshing the list may lead into this method again; the nested call
  // then ends at once and reports no change.
  if (filterEditsBusy_) return false;
  filterEditsBusy_ = true;
  int64_t minimum = 0;
  int64_t maximum = 0;
  // Text that is no amount means no limit: 0 at the bottom, kMaxBalanceFilter at the top.
  if (!TAccountComp::TextToMoney(Text(ebFilterAccountByBalanceMin_->text()), minimum)) minimum = 0;
  if (!TAccountComp::TextToMoney(Text(ebFilterAccountByBalanceMax_->text()), maximum)) {
    maximum = kMaxBalanceFilter;
  }
  // An upper limit that is 0 or below the minimum is dropped: 50 to 20 becomes 50 and up. The next
  // line then applies only if the minimum itself lies above kMaxBalanceFilter, and resets it to 0.
  if (maximum < minimum || maximum == 0) maximum = kMaxBalanceFilter;
  if (maximum < minimum) minimum = 0;
  // Compared before the members are overwritten; the result decides on the refresh here and tells
  // the caller whether the limits moved.
  const bool changed = minimum != minAccountBalance_ || maximum != maxAccountBalance_;
  minAccountBalance_ = minimum;
  maxAccountBalance_ = maximum;
  // The edits get the accepted limits back in the standard money format. A limit that excludes
  // nothing is shown as an empty field, which parses to the same limit next time.
  ebFilterAccountByBalanceMin_->setText(
      minimum < 1 ? QString() : ToQString(TAccountComp::FormatMoney(minimum)));
  ebFilterAccountByBalanceMax_->setText(
      maximum > kMaxBalanceFilter - 1 ? QString() : ToQString(TAccountComp::FormatMoney(maximum)));
  for (QLineEdit* edit : {ebFilterAccountByBalanceMin_, ebFilterAccountByBalanceMax_}) {
    QPalette palette = edit->palette();
    // Grey text shows that the limits are kept but not in force while the box is unticked.
    palette.setColor(QPalette::Text, cbFilterAccounts_->isChecked()
                                         ? edit->parentWidget()->palette().color(QPalette::Text)
                                         : TGridColours::GreyText());
    edit->setPalette(palette);
  }
  // The busy flag must also be cleared when the refresh throws; otherwise each later call would
  // return at the first line and the filter would stop responding.
  try {
    if (changed) RefreshAccountsList(true);
  } catch (...) {
    filterEditsBusy_ = false;
    throw;
  }
  filterEditsBusy_ = false;
  return changed;
}

void TFRMWallet::cbFilterAccountsClick() {
  // Ticking the box changes the list even if the limits stay the same. The refresh is done here
  // only when ApplyBalanceFilter hasn't already done it.
  if (!ApplyBalanceFilter()) RefreshAccountsList(true);
}

// ---- Keys combo ----

int TFRMWallet::SelectedWalletKeyIndex() const {
  // There are three kinds of result: kNoComboEntry for no selection, -1 for all keys, otherwise an
  // index into GetKeys. The entry's position can't serve as the index because the entries are
  // sorted by text.
  const int entry = cbMyPrivateKeys_->currentIndex();
  if (entry < 0) return kNoComboEntry;
  return cbMyPrivateKeys_->itemData(entry, kWalletIndexRole).toInt();
}

void TFRMWallet::RefreshWalletKeysCombo() {
  if (!walletKeys_) return;  // a refresh still queued at shutdown
  TDNSafeBox* safeBox = node_ ? &node_->Bank().SafeBox() : nullptr;
  // Created once, on the first call that has a node, and kept for later refills.
  if (!orderedAccountsKeyList_ && safeBox) {
    const TSafeBoxLock hold(*safeBox);
    orderedAccountsKeyList_ = std::make_unique<TOrderedAccountKeysList>(safeBox, false);
  }
  // The entry is remembered by its key: a key added or deleted moves the wallet indexes.
  const int entry = cbMyPrivateKeys_->currentIndex();
  // The "all keys" entry has no sort key, so it is remembered as an empty array, just like no
  // selection.
  const QByteArray remembered =
      entry < 0 ? QByteArray() : cbMyPrivateKeys_->itemData(entry, kSortKeyRole).toByteArray();

  const std::vector<TWalletKey> keys = walletKeys_->GetKeys();
  if (orderedAccountsKeyList_ && safeBox) {
    std::vector<TECDSA_Public> accountKeys;
    // The wallet's whole set is passed on each refill. Keys deleted from the wallet are not taken
    // out here, but FillAccountsList asks only for keys that GetKeys still returns.
    for (const TWalletKey& key : keys) accountKeys.push_back(key.AccountKey);
    const TSafeBoxLock hold(*safeBox);
    orderedAccountsKeyList_->AddAccountKeys(accountKeys);
  }
  // Keeps text, wallet index and sort key together while the entries are sorted, so each text
  // still leads to its own key.
  struct TEntry {
    QString text;
    int index;
    QByteArray sortKey;
  };
  std::vector<TEntry> entries;
  for (size_t i = 0; i < keys.size(); ++i) {
    const TRawBytes& sortKey = keys[i].SortKey;
    entries.push_back({KeyEntryText(keys[i]), static_cast<int>(i),
                       QByteArray(sortKey.data(), static_cast<qsizetype>(sortKey.size()))});
  }
  // Upper and lower case sort alike, and the stable sort keeps entries with equal texts in wallet
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
  });

  // Filling the combo is no user choice: no change event.
  const QSignalBlocker blocker(cbMyPrivateKeys_);
  cbMyPrivateKeys_->clear();
  cbMyPrivateKeys_->addItem(rs::rsallmyprivate(), -1);
  for (const TEntry& item : entries) {
    cbMyPrivateKeys_->addItem(item.text, item.index);
    cbMyPrivateKeys_->setItemData(cbMyPrivateKeys_->count() - 1, item.sortKey, kSortKeyRole);
  }
  // Entry 0 is the fallback, so the view returns to all keys if the remembered key has gone or
  // nothing was remembered.
  int found = 0;
  for (int i = 1; i < cbMyPrivateKeys_->count() && !remembered.isEmpty(); ++i) {
    if (cbMyPrivateKeys_->itemData(i, kSortKeyRole).toByteArray() == remembered) found = i;
  }
  // With the combo's signals blocked, a changed selection reaches the accounts list at its next
  // refresh with data, such as the one in Timer1Timer.
  cbMyPrivateKeys_->setCurrentIndex(found);
  ++keysComboRefills_;
}

void TFRMWallet::OnWalletChanged() {
  // Any thread: the first change of a burst posts the refresh, the others find it posted.
  if (walletChangedPosted_.exchange(true)) return;
  // The queued call runs in the window's own thread, which is what allows other threads to call
  // this method without touching widgets.
  QMetaObject::invokeMethod(this, &TFRMWallet::WalletChangedMessage, Qt::QueuedConnection);
}

void TFRMWallet::WalletChangedMessage() {
  // Cleared first: a change made while the combo refills posts again.
  walletChangedPosted_.store(false);
  RefreshWalletKeysCombo();
}

// ---- Timers and node events ----

void TFRMWallet::Timer1Timer() {
  RefreshAccountsList(true);
  // RefreshAccountsList can return before it follows the selection, for example when the combo has
  // no entry, so it is done here as well.
  FollowSelectedAccount();
}

// New accounts only cause a repaint of the accounts grid here; Timer1Timer rebuilds the list. A
// standard exception is passed on with the place added to its text, as an Exception instead of its
// original type.
void TFRMWallet::OnNewAccount() {
  try {
    RefreshAccountsList(false);
    RefreshBlockChainState();
  } catch (const std::exception& e) {
    throw Exception(std::string("Error at OnNewAccount ") + e.what());
  }
}

void TFRMWallet::OnNodeMessage(const std::shared_ptr<TNetConnection>& connection,
                               const std::string& text) {
  const std::string now = NowDateTimeText();
  // No connection means that the message comes from the program itself, so there is no sender or
  // length to show.
  if (!connection) {
    memoMessages_->appendPlainText(FormatQ(rs::rsinternalmess(), {now, text}));
  } else {
    const std::string address = connection->RemoteAddressText();
    const std::string length = DecimalText(static_cast<int64_t>(text.size()));
    memoMessages_->appendPlainText(FormatQ(rs::rsmessagerecei2(), {now, address, length}));
    memoMessages_->appendPlainText(FormatQ(rs::rsreceived(), {text}));
  }
  // The memo lines above are written in any case; the message box appears only when the parameter
  // is set, and it is off by default.
  if (!params_ || !params_->GetParam("ShowModalMessages").GetAsBoolean(false)) return;
  const std::string address = connection ? connection->RemoteAddressText() : std::string();
  std::string box = Text(
      FormatQ(rs::rsmessagefroml(),
              {now, address, "\n", DecimalText(static_cast<int64_t>(text.size())), "\n", "\n"}));
  // Text with unprintable bytes is shown in hexadecimal. The heading built so far then becomes the
  // first argument of that pattern, so it still comes first.
  if (TCrypto::AllBytesPrintable(text)) {
    box += text;
  } else {
    box = Text(FormatQ(rs::rsvalueinhexad(), {box, "\n", TCrypto::ToHexaString(text)}));
  }
  prompts_.Show(TPrompts::TIcon::Information, TPrompts::ApplicationTitle(), ToQString(box));
}

// ---- Network events ----

void TFRMWallet::SetNetDataEvents(bool attach) {
  // Only an instance that already exists is used, so detaching at shutdown doesn't create one.
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData) return;
  // Yields the callback for attaching and an empty one for detaching, so both directions cover the
  // same five events. The callback holds a bare this pointer: call with false before the window is
  // destroyed.
  auto handler = [this, attach](void (TFRMWallet::*member)()) -> TNetData::TNotifyEvent {
    if (!attach) return nullptr;
    return [this, member](TNetData&) { (this->*member)(); };
  };
  netData->SetOnEvent(TNetDataEvent::neHelloReceived, handler(&TFRMWallet::OnNetHelloReceived));
  netData->SetOnEvent(TNetDataEvent::neStatisticsChanged,
                      handler(&TFRMWallet::OnNetStatisticsChanged));
  netData->SetOnEvent(TNetDataEvent::neNetConnectionsUpdated,
                      handler(&TFRMWallet::OnNetConnectionsUpdated));
  netData->SetOnEvent(TNetDataEvent::neNodeServersUpdated,
                      handler(&TFRMWallet::OnNetNodeServersUpdated));
  netData->SetOnEvent(TNetDataEvent::neBlackListUpdated,
                      handler(&TFRMWallet::OnNetBlackListUpdated));
}

// The known server addresses are saved as one text in the parameters, and the node gets the same
// text, so the two stay equal.
void TFRMWallet::OnNetHelloReceived() {
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData || !params_) return;
  TNodeServerAddressArray addresses;
  netData->GetNodeServersAddresses(addresses, true, 0);
  const std::string text = TNodeServerAddressText::ToText(addresses);
  params_->GetParam("PeerCache").SetAsString(text);
  if (node_) node_->SetPeerCache(text);
}

void TFRMWallet::OnNetConnectionsUpdated() {
  // Works like OnWalletChanged: a burst of events leaves one refresh in the queue.
  if (connectionsChangedPosted_.exchange(true)) return;
  QMetaObject::invokeMethod(this, &TFRMWallet::RefreshNetConnectionsMemo, Qt::QueuedConnection);
}

void TFRMWallet::RefreshNetConnectionsMemo() {
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData) {
    connectionsChangedPosted_.store(false);
    return;
  }
  // The list is held only while the references are copied; the lines are built from the copies.
  std::vector<std::shared_ptr<TNetConnection>> connections;
  std::vector<std::shared_ptr<TNetConnection>>* listed = nullptr;
  // If the list stays busy, this refresh is dropped and the memo keeps its old text. The flag must
  // be cleared all the same, or no later event could post a refresh.
  if (!netData->ConnectionList().TryLockList(kConnectionListWaitMs, listed)) {
    connectionsChangedPosted_.store(false);
    return;
  }
  connections = *listed;
  netData->ConnectionList().UnlockList();
  // Cleared before the text is built, so a change that arrives during the building posts a new
  // refresh. The copied shared pointers keep the connections alive meanwhile.
  connectionsChangedPosted_.store(false);

  QStringList servers;
  QStringList clients;
  QStringList disconnected;
  for (const std::shared_ptr<TNetConnection>& connection : connections) {
    const std::string data = ConnectionDataText(*connection);
    const std::string address = connection->RemoteAddressText();
    const TClientFigures figures = ClientFigures(*connection);
    // Read once, so that a connection dropping in the middle is still handled as one kind
    // throughout.
    const bool connected = connection->Connected();
    if (connected) {
      const std::string since = ElapsedTextSinceDateTime(connection->CreatedAt());
      const std::string last = LastCommunicationText(figures.lastCommunication);
      const std::string block = DecimalText(connection->RemoteHeader().block);
      const std::string sent = DecimalText(static_cast<int64_t>(figures.sent));
      const std::string received = DecimalText(static_cast<int64_t>(figures.received));
      const std::string offset = DecimalText(connection->ClockOffset());
      // Tested before the direction, so a connection to oneself gets its own line whichever side
      // opened it. It goes into the clients list and is included in the clients count.
      if (connection->IsMyself()) {
        clients << FormatQ(rs::rsmyselfipssen(),
                           {address, sent, received, data, offset, since, last});
      } else if (connection->IsIncoming()) {
        clients << FormatQ(rs::rsclientipsblo(),
                           {address, block, sent, received, data, offset, since, last});
      } else {
        servers << FormatQ(QStringLiteral("Remote Server: IP:%s Block:%d Sent/Received:%d/%d "
                                          "Bytes - %s - Time offset %d - Active since %s %s"),
                           {address, block, sent, received, data, offset, since, last});
      }
    } else if (connection->IsMyself()) {
      disconnected << FormatQ(QStringLiteral("Disconnected MySelf IP:%s - %s"), {address, data});
    } else if (connection->IsIncoming()) {
      disconnected << FormatQ(QStringLiteral("Disconnected client: IP:%s - %s"), {address, data});
    } else {
      disconnected << FormatQ(QStringLiteral("Disconnected Remote Server: IP:%s %s - %s"),
                              {address, connected ? "True" : "False", data});
    }
  }
  QStringList lines;
  lines << FormatQ(
      QStringLiteral("Connections Updated %s Clients:%d Servers:%d (valid servers:%d)"),
      {NowDateTimeText(), DecimalText(clients.size()), DecimalText(servers.size()),
       DecimalText(netData->NetStatistics().AnsweredOutgoingCount)});
  // The heading comes first, then servers, then clients; disconnected ones follow after an empty
  // line, and only if there are some.
  lines << servers << clients;
  if (!disconnected.isEmpty()) {
    lines << QString()
          << QStringLiteral("Disconnected connections: ") + QString::number(disconnected.size())
          << disconnected;
  }
  memoNetConnections_->setPlainText(lines.join(QLatin1Char('\n')));
}

void TFRMWallet::OnNetNodeServersUpdated() {
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData) return;
  const TNodeServerAddressArray addresses = netData->NodeServersAddresses();
  QStringList lines;
  // The count covers all known addresses, while the loop leaves out blacklisted ones: 10 known
  // with 3 blacklisted give "Count: 10" and 7 lines.
  lines << FormatQ(rs::rsnodeserversu(),
                   {NowDateTimeText(), DecimalText(static_cast<int64_t>(addresses.size()))});
  for (const TNodeServerAddress& address : addresses) {
    if (address.Blacklisted) continue;
    std::string line = Text(FormatQ(rs::rsserveripsd(), {address.Ip, DecimalText(address.Port)}));
    if (address.HasConnection()) {
      // The line grows step by step, each pattern taking the text so far as its first argument. A
      // connection whose address was never seen, with LastSeen 0, counts as still being tried.
      line = FormatText(address.LastSeen == 0 ? "%s ** TRYING TO CONNECT **" : "%s ** ACTIVE **",
                        {line});
    }
    if (address.IsSelf) line = FormatText("%s ** NOT VALID ** %s", {line, address.BlacklistReason});
    // Zero means that there is no such time, so the part is left out instead of showing the start
    // of the epoch.
    if (address.LastSeen > 0) {
      line = FormatText("%s Last connection: %s", {line, UnixLocalText(address.LastSeen)});
    }
    if (address.LastSeenByPeer > 0) {
      line = FormatText("%s Last server connection: %s",
                        {line, UnixLocalText(address.LastSeenByPeer)});
    }
    if (address.LastAttempt > 0) {
      // LastAttempt is a TDateTime and is formatted directly, unlike the two times above, which
      // are Unix seconds and go through UnixLocalText.
      line =
          FormatText("%s Last attempt to connect: %s", {line, FormatDateTime(address.LastAttempt)});
    }
    if (address.FailedAttempts > 0) {
      line = FormatText("%s (Attempts: %s)", {line, DecimalText(address.FailedAttempts)});
    }
    lines << ToQString(line);
  }
  memoNetServers_->setPlainText(lines.join(QLatin1Char('\n')));
}

void TFRMWallet::OnNetBlackListUpdated() {
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData) return;
  const TNodeServerAddressArray addresses = netData->NodeServersAddresses();
  QStringList lines;
  lines << FormatQ(rs::rsblacklistupd(), {NowDateTimeText(), Hex8(TLog::CurrentThreadId())});
  int shown = 0;
  int blacklisted = 0;
  for (const TNodeServerAddress& address : addresses) {
    if (!address.Blacklisted) continue;
    ++blacklisted;
    // Own addresses are counted but not listed: with 5 blacklisted, one of them its own, the last
    // line reads "4 (Total 5)".
    if (address.IsSelf) continue;
    ++shown;
    lines << FormatQ(rs::rsblacklistips(),
                     {address.Ip, DecimalText(address.Port), UnixLocalText(address.LastSeen),
                      address.BlacklistReason});
  }
  lines << FormatQ(rs::rstotalblackli(), {DecimalText(shown), DecimalText(blacklisted)});
  memoNetBlackLists_->setPlainText(lines.join(QLatin1Char('\n')));
}

// ---- Messages page ----

void TFRMWallet::RefreshMessageConnections() {
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData) return;
  std::vector<std::shared_ptr<TNetConnection>>* listed = nullptr;
  // If the list stays busy, the old entries remain; nothing has been cleared at this point.
  if (!netData->ConnectionList().TryLockList(kConnectionListWaitMs, listed)) return;
  const std::vector<std::shared_ptr<TNetConnection>> connections = *listed;
  netData->ConnectionList().UnlockList();

  lbNetConnections_->setUpdatesEnabled(false);
  // The widget and messageConnections_ are cleared and refilled together, because each item stores
  // an index into that vector.
  lbNetConnections_->clear();
  messageConnections_.clear();
  for (const std::shared_ptr<TNetConnection>& connection : connections) {
    if (!connection->Connected() || connection->IsMyself()) continue;
    const std::string address = connection->RemoteAddressText();
    auto* item = new QListWidgetItem(
        FormatQ(connection->IsIncoming() ? rs::rsclientips() : rs::rsserverips(), {address}));
    // The size before the push is the index that the connection is about to get. Skipped
    // connections take no index, so it can differ from the position in the copied list.
    item->setData(kConnectionRowRole, static_cast<int>(messageConnections_.size()));
    messageConnections_.push_back(connection);
    lbNetConnections_->addItem(item);
  }
  lbNetConnections_->setUpdatesEnabled(true);
}

// Returns null for a row that doesn't exist, an index out of range or a connection that has been
// released since the list was filled. The list holds only weak references, so callers must test
// the result; the returned pointer then keeps the connection alive.
std::shared_ptr<TNetConnection> TFRMWallet::MessageConnection(int row) const {
  const QListWidgetItem* item = lbNetConnections_->item(row);
  if (!item) return nullptr;
  const int index = item->data(kConnectionRowRole).toInt();
  if (index < 0 || index >= static_cast<int>(messageConnections_.size())) return nullptr;
  return messageConnections_[static_cast<size_t>(index)].lock();
}

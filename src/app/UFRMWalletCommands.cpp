// The commands of the main window: its buttons, menu entries and short-cuts, the account and
// operation information texts, the selected-accounts list, the peer-message sender, the block
// ranges, the language switch and the tray-icon restore. GUI thread only.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <charconv>

#include "app/UAppParams.h"
#include "app/UCommandGuard.h"
#include "app/UFRMWallet.h"
#include "app/UGridUtils.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "app/dialogs/UFRMAccountSelect.h"
#include "app/dialogs/UFRMMemoText.h"
#include "app/dialogs/UFRMMineCoins.h"
#include "app/dialogs/UFRMNodesIp.h"
#include "app/dialogs/UFRMOperation.h"
#include "app/dialogs/UFRMPayloadDecoder.h"
#include "app/dialogs/UFRMTavrokWalletConfig.h"
#include "app/dialogs/UFRMWalletKeys.h"
#include "chain/UBlockChain.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UWalletKeys.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"

namespace ufrmwallet {
namespace {
// Looks the text up under the "ufrmwallet" context at the moment of the call. The texts below are
// functions rather than constants for this reason: after a language change the next call returns
// the new wording.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmwallet", text);
}
}  // namespace
// The texts with %s or %d are patterns that FormatQ fills in argument order, so a translation must
// keep the number and order of its slots. Here the callers pass two line breaks and then the
// reason.
QString rsyoucannotdot() {
  return Tr("You cannot do this operation now:%s%s%s");
}
QString rsnorowselecte() {
  return Tr("No row selected");
}
QString rsmustselectat() {
  return Tr("Must select at least 1 account");
}
QString rsnoaccountsel() {
  return Tr("No account selected");
}
QString rsyoucannotadd() {
  return Tr(
      "You cannot add %s account because private key not found in your wallet.%s%sYou're not "
      "the owner!");
}
// The %d slot is filled with text from DecimalText, like the %s slots elsewhere, so callers
// convert the number before they pass it.
QString rscannotoperate() {
  return Tr("You cannot operate with account %d because private key not found in your wallet");
}
QString rsnotfoundanya() {
  return Tr("Not found any account higher than %s with balance higher than %s");
}
QString rsnotfoundanya2() {
  return Tr("Not found any account lower than %s with balance higher than %s");
}
QString rsselectanacco() {
  return Tr("Select an account");
}
QString rsaccountinfo() {
  return Tr("Account %s info");
}
QString rsnoinfoavaila() {
  return Tr("No info available");
}
QString rsoperationinf2() {
  return Tr("Operation info");
}
QString rsoperationinf() {
  return Tr("Operation info:");
}
QString rssearchoperat() {
  return Tr("Search operation by OpHash");
}
QString rsinsertoperat() {
  return Tr("Insert Operation Hash value (OpHash)");
}
QString rsmustselectak() {
  return Tr("Must select a Key");
}
QString rschangekeynam() {
  return Tr("Change Key name");
}
QString rsinputnewname() {
  return Tr("Input new name");
}
QString rsselectatleas() {
  return Tr("Select at least one connection");
}
QString rsnomessage() {
  return Tr("No message");
}
// Takes six arguments in this order: node count, line break, two more line breaks, the message and
// a closing line break. A changed slot count here must be matched in bbSendAMessageClick.
QString rssendthismess() {
  return Tr(
      "Send this message to %s nodes?%sNOTE: Sending unauthorized messages will be considered "
      "spam and you will be banned%s%sMessage: %s%s");
}
QString rssentto() {
  return Tr("%s Sent to %s > %s");
}
QString rsmessagesentt() {
  return Tr("Message sent to %s nodes%sMessage: %s%s");
}
QString rsyouneedresta() {
  return Tr("You need restart Application to apply changes. Close application?");
}
QString rsrestartappli() {
  return Tr("Restart application?");
}
QString rscannotwrite() {
  return Tr("Cannot write %s");
}
}  // namespace ufrmwallet

namespace rs = ufrmwallet;

namespace {

// The tab of the account explorer's options that lists the selected accounts.
constexpr int kMultiSelectAccountsTab = 1;

std::string Text(const QString& text) {
  return ToBytes(text);
}

std::string AccountText(uint32_t account) {
  return TAccountComp::AccountNumberToText(account);
}

std::string MoneyText(int64_t money) {
  return TAccountComp::FormatMoney(money);
}

QString DateTimeText() {
  return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

// Works on a copy of the field's palette and replaces two roles only, so the other colours of the
// field stay as they were.
void SetEditColours(QLineEdit& edit, const QColor& base, const QColor& text) {
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Text, text);
  edit.setPalette(palette);
}

// Calls a handler when its object loses the focus.
class TFocusOutFilter : public QObject {
 public:
  // The watched object becomes the parent, so the filter is deleted together with it and needs no
  // owner elsewhere.
  TFocusOutFilter(QObject* watched, std::function<void()> handler)
      : QObject(watched), handler_(std::move(handler)) {
    watched->installEventFilter(this);
  }
  // The handler runs before the field itself sees the event. The base call does not consume the
  // event, so the normal focus handling still follows.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) handler_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

}  // namespace

// ---- Controls ----

template <typename Sender, typename Signal>
void TFRMWallet::ConnectCommand(Sender* sender, Signal signal, void (TFRMWallet::*command)()) {
  // The lambda takes no arguments, so signals that carry a bool, an index or a text can all drive
  // commands without parameters. With this as the context object, Qt drops the connection when the
  // window is destroyed. The commands refuse by throwing, and Qt does not support exceptions that
  // leave a slot, so the call is made inside TCommandGuard::Run.
  connect(sender, signal, this, [this, command] {
    TCommandGuard::Run(prompts_, [this, command] { (this->*command)(); });
  });
}

void TFRMWallet::ConnectCommands() {
  ConnectCommand(speedButton1_, &QPushButton::clicked, &TFRMWallet::miNewOperationClick);
  ConnectCommand(bbMineCoins_, &QPushButton::clicked, &TFRMWallet::bbMineCoinsClick);
  ConnectCommand(sbSelectedAccountsAdd_, &QPushButton::clicked,
                 &TFRMWallet::sbSelectedAccountsAddClick);
  ConnectCommand(sbSelectedAccountsAddAll_, &QPushButton::clicked,
                 &TFRMWallet::sbSelectedAccountsAddAllClick);
  ConnectCommand(sbSelectedAccountsDel_, &QPushButton::clicked,
                 &TFRMWallet::sbSelectedAccountsDelClick);
  ConnectCommand(sbSelectedAccountsDelAll_, &QPushButton::clicked,
                 &TFRMWallet::sbSelectedAccountsDelAllClick);
  ConnectCommand(bbSelectedAccountsOperation_, &QPushButton::clicked,
                 &TFRMWallet::bbSelectedAccountsOperationClick);
  ConnectCommand(bbChangeKeyName_, &QPushButton::clicked, &TFRMWallet::bbChangeKeyNameClick);
  ConnectCommand(sbSearchAccount_, &QPushButton::clicked, &TFRMWallet::sbSearchAccountClick);
  ConnectCommand(bbRequestMoney_, &QPushButton::clicked, &TFRMWallet::bbRequestMoneyClick);
  ConnectCommand(bbSendAMessage_, &QPushButton::clicked, &TFRMWallet::bbSendAMessageClick);
  ConnectCommand(cbExploreMyAccounts_, &QCheckBox::clicked, &TFRMWallet::cbExploreMyAccountsClick);
  ConnectCommand(cbMyPrivateKeys_, &QComboBox::activated, &TFRMWallet::AccountsListChanged);
  ConnectCommand(dgAccounts_, &QTableView::clicked, &TFRMWallet::FollowSelectedAccount);
  ConnectCommand(ebFindAccountNumber_, &QLineEdit::textChanged,
                 &TFRMWallet::ebFindAccountNumberChange);
  // Leaving the search field clears it, which emits textChanged and so runs
  // ebFindAccountNumberChange with an empty text. That path only resets the colours, so the row
  // that was found stays selected.
  new TFocusOutFilter(ebFindAccountNumber_, [this] { ebFindAccountNumberExit(); });
  // Enter and leaving the field both end an edit.
  for (QLineEdit* edit : {ebFilterAccountByBalanceMin_, ebFilterAccountByBalanceMax_}) {
    ConnectCommand(edit, &QLineEdit::editingFinished, &TFRMWallet::BalanceFilterEdited);
  }
  for (QLineEdit* edit : {ebBlockChainBlockStart_, ebBlockChainBlockEnd_}) {
    ConnectCommand(edit, &QLineEdit::editingFinished, &TFRMWallet::BlockChainRangeEdited);
  }
  for (QLineEdit* edit : {ebFilterOperationsStartBlock_, ebFilterOperationsEndBlock_}) {
    ConnectCommand(edit, &QLineEdit::editingFinished, &TFRMWallet::OperationsRangeEdited);
  }
  ConnectCommand(dgAccounts_, &QTableView::doubleClicked, &TFRMWallet::miNewOperationClick);
  ConnectCommand(dgPendingOperations_, &QTableView::doubleClicked,
                 &TFRMWallet::MiDecodePayloadClick);
  // ConnectCommand accepts only window methods without parameters. These two grids open the
  // decoder themselves and need arguments, so the guard is written out by hand here and below.
  connect(dgAccountOperations_, &QTableView::doubleClicked, this, [this] {
    TCommandGuard::Run(prompts_, [this] {
      accountOperationsGrid_->OpenDecoderForSelection(walletKeys_.get(), params_.get(), prompts_);
    });
  });
  connect(dgOperationsExplorer_, &QTableView::doubleClicked, this, [this] {
    TCommandGuard::Run(prompts_, [this] {
      operationsExplorerGrid_->OpenDecoderForSelection(walletKeys_.get(), params_.get(), prompts_);
    });
  });
}

// The key list can be used only while the box is ticked. Both the box and a choice in the key list
// end in AccountsListChanged, so the two ways of filtering refresh the same things.
void TFRMWallet::cbExploreMyAccountsClick() {
  cbMyPrivateKeys_->setEnabled(cbExploreMyAccounts_->isChecked());
  AccountsListChanged();
}

// The refresh comes first because it can change which account the current row stands for; what
// depends on the selected account is brought up to date after it.
void TFRMWallet::AccountsListChanged() {
  RefreshAccountsList(true);
  FollowSelectedAccount();
}

void TFRMWallet::BalanceFilterEdited() {
  ApplyBalanceFilter();
}

// Searches the window's children at all depths by object name and returns null when no action has
// that name, so callers must test the result.
QAction* TFRMWallet::FindEntry(const char* name) const {
  return findChild<QAction*>(QString::fromLatin1(name));
}

// ---- Shared checks ----

void TFRMWallet::CheckNodeReady() {
  // Without a node the command ends with ESilentAbort, which carries no message; a node that is
  // not ready gives an Exception with its reason. Commands that need the network call this first,
  // before they read any selection.
  if (!node_) throw ESilentAbort();
  std::string reason;
  if (!node_->IsReady(reason)) {
    throw Exception(Text(FormatQ(rs::rsyoucannotdot(), {"\n", "\n", reason})));
  }
}

// The result is 64 bits wide so that -1 can mean "no current row" without taking a value from the
// 32-bit account numbers. The grid counts rows from 1 and the model from 0, so model row 0 is
// asked for as row 1.
int64_t TFRMWallet::CurrentAccount() const {
  const QModelIndex current = dgAccounts_->currentIndex();
  if (!current.isValid()) return -1;
  return accountsGrid_->AccountAtRow(current.row() + 1);
}

// An account counts as owned when its public key is found among the wallet's keys; the index is
// negative when it is not.
bool TFRMWallet::OwnsAccount(uint32_t account) const {
  return walletKeys_->IndexOfAccountKey(
             accountsGrid_->ReadAccount(account).accountInfo.accountKey) >= 0;
}

// ---- Information texts ----

void TFRMWallet::AccountInfoText(QStringList& lines, uint32_t account) const {
  AccountInfoText(lines, accountsGrid_->ReadAccount(account), accountsGrid_->ChainBlocksCount());
}

// Works only from its arguments, so the text can be built for an account that is not in the grid.
// It appends to lines and leaves earlier content alone. The sale parts come last because the
// method returns early where they do not apply.
void TFRMWallet::AccountInfoText(QStringList& lines, const TAccount& account,
                                 uint32_t blocksCount) {
  auto add = [&lines](const std::string& pattern, std::initializer_list<std::string> args) {
    lines << FormatQ(ToQString(pattern), args);
  };
  const TAccountInfo& info = account.accountInfo;
  add("Account: %s %s Type:%d",
      {AccountText(account.account), account.name.empty() ? std::string() : "Name: " + account.name,
       DecimalText(account.account_type)});
  lines << QString();
  add("Current balance: %s", {MoneyText(static_cast<int64_t>(account.balance))});
  lines << QString();
  // Both values are widened before the subtraction, since unsigned 32-bit values would wrap if the
  // account's block were above the count. With 1000 blocks and an update in block 990 the line
  // says 10 blocks ago.
  add("Updated on block: %d  (%d blocks ago)",
      {DecimalText(account.updated_block),
       DecimalText(int64_t{blocksCount} - int64_t{account.updated_block})});
  add("Public key type: %s", {TAccountComp::CurveName(info.accountKey.EC_OpenSSL_NID)});
  add("Base58 Public key: %s", {TAccountComp::ExportPublicKey(info.accountKey)});
  if (!TAccountComp::IsAccountForSale(info)) return;
  lines << QString();
  lines << QStringLiteral("** Account is for sale: **");
  add("Price: %s", {MoneyText(static_cast<int64_t>(info.price))});
  add("Seller account (where to pay): %s", {AccountText(info.account_to_pay)});
  // An empty new key means the sale is not tied to one buyer, so the private sale part and its
  // lock state are left out.
  if (info.new_publicKey == TECDSA_Public{}) return;
  lines << QString();
  lines << QStringLiteral("** Private sale **");
  add("New Base58 Public key: %s", {TAccountComp::ExportPublicKey(info.new_publicKey)});
  lines << QString();
  // The lock is judged against the same block count that is printed. With a lock until block 1200
  // and 1000 blocks, the text shows current 1000 and remains 200.
  if (TAccountComp::IsAccountLocked(info, blocksCount)) {
    add("PURCHASE IS SECURE UNTIL BLOCK %d (current %d, remains %d)",
        {DecimalText(info.locked_until_block), DecimalText(blocksCount),
         DecimalText(int64_t{info.locked_until_block} - int64_t{blocksCount})});
  } else {
    add("PURCHASE IS NOT SECURE (Expired on block %d, current %d)",
        {DecimalText(info.locked_until_block), DecimalText(blocksCount)});
  }
}

// An invalid resume adds no lines at all, so a caller that needs a message for that case must test
// valid itself, as MiAccountInformationClick does.
void TFRMWallet::OperationInfoText(QStringList& lines, const TOperationResume& resume,
                                   uint32_t blocksCount) {
  if (!resume.valid) return;
  auto add = [&lines](const std::string& pattern, std::initializer_list<std::string> args) {
    lines << FormatQ(ToQString(pattern), args);
  };
  // Blocks are numbered from 0, so with 1000 blocks the last one is 999 and an operation marked
  // with block 1000 or higher is still pending. A negative opblock means that the position in the
  // block is not known, and then only the block is printed.
  if (resume.block >= blocksCount) {
    lines << QStringLiteral("** Pending operation not included on blockchain **");
  } else if (resume.opblock >= 0) {
    add("Block: %d/%d", {DecimalText(resume.block), DecimalText(resume.opblock)});
  } else {
    add("Block: %d", {DecimalText(resume.block)});
  }
  lines << ToQString(resume.optxt);
  add("OpType:%d Subtype:%d", {DecimalText(resume.optype), DecimalText(resume.subtype)});
  add("Operation Hash (ophash): %s", {TCrypto::ToHexaString(resume.ophash)});
  if (!resume.old_ophash.empty()) {
    add("Old Operation Hash (old_ophash): %s", {TCrypto::ToHexaString(resume.old_ophash)});
  }
  if (!resume.payload.empty()) {
    add("Payload length:%d", {DecimalText(static_cast<int64_t>(resume.payload.size()))});
    // The readable form is added only when all bytes can be printed; the hexadecimal form follows
    // in either case, so no payload goes unshown.
    if (TCrypto::AllBytesPrintable(resume.payload)) {
      add("Payload (human): %s", {resume.payload});
    }
    add("Payload (Hexadecimal): %s", {TCrypto::ToHexaString(resume.payload)});
  }
  // A negative balance stands for "not known" and gives no line, while a balance of zero is
  // printed.
  if (resume.balance >= 0) add("Final balance: %s", {MoneyText(resume.balance)});
}

void TFRMWallet::MiAccountInformationClick() {
  if (!node_) return;
  const uint32_t blocksCount = node_->Bank().BlocksCount();
  QStringList lines;
  QString title;
  // Stays at -1 on pages that show operations only. The checks below use this to choose the title
  // and to tell whether there is anything to show.
  int64_t account = -1;
  TOperationResume operation;
  switch (CurrentPage()) {
    case pgOperations:
      operation = operationsExplorerGrid_->SelectedResume();
      break;
    case pgPendingOperations:
      operation = pendingOperationsGrid_->SelectedResume();
      break;
    case pgOverview:
      account = CurrentAccount();
      if (account < 0) throw Exception(Text(rs::rsselectanacco()));
      AccountInfoText(lines, static_cast<uint32_t>(account));
      title = FormatQ(rs::rsaccountinfo(), {AccountText(static_cast<uint32_t>(account))});
      operation = accountOperationsGrid_->SelectedResume();
      break;
    default:
      break;
  }
  // Reached with neither value when no operation is selected, or when the page has no list to take
  // one from. The check stands before the dialog is built, so an empty window never opens.
  if (account < 0 && !operation.valid) throw Exception(Text(rs::rsnoinfoavaila()));
  if (operation.valid) {
    // An operation shown alone supplies the title. After an account text the account's title is
    // kept and an empty line parts the two blocks.
    if (account < 0) {
      title = rs::rsoperationinf2();
    } else {
      lines << QString();
    }
    lines << rs::rsoperationinf();
    OperationInfoText(lines, operation, blocksCount);
  }
  TFRMMemoText memo(this);
  memo.SetContent(title, lines.join(QLatin1Char('\n')));
  memo.exec();
}

// ---- New and batch operations ----

void TFRMWallet::miNewOperationClick() {
  // The node is checked before the selection, so a node that is not ready is reported even when no
  // row is selected.
  CheckNodeReady();
  TOrderedCardinalList senders;
  if (accountsGrid_->GetSelectedAccounts(senders) <= 0) {
    throw Exception(Text(rs::rsnorowselecte()));
  }
  RunOperationDialog(senders);
}

void TFRMWallet::bbSelectedAccountsOperationClick() {
  CheckNodeReady();
  TOrderedCardinalList& selected = selectedAccountsGrid_->AccountsList();
  if (selected.Count() == 0) throw Exception(Text(rs::rsmustselectat()));
  // The dialog gets a copy of the list, so it does not depend on the grid's own list while it is
  // open. The grid is updated afterwards because an operation can change the accounts it shows.
  TOrderedCardinalList senders;
  senders.CopyFrom(selected);
  RunOperationDialog(senders);
  selectedAccountsGrid_->UpdateData();
}

// Shared by the single and the batch command; both check the node and refuse an empty selection
// first, so senders holds at least one account here. The call returns only when the modal dialog
// closes.
void TFRMWallet::RunOperationDialog(const TOrderedCardinalList& senders) {
  TFRMOperation dialog(prompts_, node_, this);
  dialog.SetSenderAccounts(senders.ToArray());
  dialog.SetDefaultFee(params_->GetParam("DefaultFee").GetAsInt64(0));
  dialog.SetWalletKeys(walletKeys_.get());
  dialog.exec();
}

// ---- Selected accounts ----

void TFRMWallet::sbSelectedAccountsAddClick() {
  const int64_t current = CurrentAccount();
  if (current < 0) throw Exception(Text(rs::rsnoaccountsel()));
  TOrderedCardinalList selection;
  accountsGrid_->GetSelectedAccounts(selection);
  std::vector<uint32_t> checked{static_cast<uint32_t>(current)};
  for (int i = 0; i < selection.Count(); ++i) checked.push_back(selection.Get(i));
  // All accounts are checked before the first one is added, so a refusal leaves the selected list
  // unchanged. sbSelectedAccountsAddAllClick differs: it checks and adds one account at a time.
  for (uint32_t account : checked) {
    if (!OwnsAccount(account)) {
      throw Exception(Text(FormatQ(rs::rsyoucannotadd(), {AccountText(account), "\n", "\n"})));
    }
  }
  TOrderedCardinalList& list = selectedAccountsGrid_->AccountsList();
  list.Disable();
  for (int i = 0; i < selection.Count(); ++i) list.Add(selection.Get(i));
  list.Enable();
  selectedAccountsGrid_->UpdateData();
}

void TFRMWallet::sbSelectedAccountsAddAllClick() {
  TOrderedCardinalList& list = selectedAccountsGrid_->AccountsList();
  // The accounts that the grid lists, in its order; the ones added before a refusal stay.
  std::vector<uint32_t> listed;
  // When the grid lists every account its explicit list is not used, and the numbers run from 0 to
  // the account count less one. Without a bank the count is 0 and nothing is added.
  if (accountsGrid_->ListAllAccounts()) {
    const uint32_t count = accountsGrid_->Bank() ? accountsGrid_->Bank()->AccountsCount() : 0;
    for (uint32_t account = 0; account < count; ++account) listed.push_back(account);
  } else {
    const TOrderedCardinalList& shown = accountsGrid_->AccountsList();
    for (int i = 0; i < shown.Count(); ++i) listed.push_back(shown.Get(i));
  }
  // Shared by the normal end and the refusal, since the throw would otherwise leave the grids
  // without the accounts added so far.
  auto update = [this] {
    accountsGrid_->UpdateData();
    selectedAccountsGrid_->UpdateData();
  };
  for (uint32_t account : listed) {
    // For listed accounts 10, 11 and 12 where 11 is not owned, 10 is added, both grids are
    // updated, the error names 11, and 12 is never reached.
    if (!OwnsAccount(account)) {
      update();
      throw Exception(Text(FormatQ(rs::rscannotoperate(), {DecimalText(account)})));
    }
    list.Add(account);
  }
  update();
}

void TFRMWallet::sbSelectedAccountsDelClick() {
  const QModelIndex current = dgSelectedAccounts_->currentIndex();
  // Without a current row the account is -1 and nothing is removed, but the grid is still updated.
  // As in CurrentAccount, the model row is raised by one for the grid.
  const int64_t account =
      current.isValid() ? selectedAccountsGrid_->AccountAtRow(current.row() + 1) : -1;
  if (account >= 0) selectedAccountsGrid_->AccountsList().Remove(static_cast<uint32_t>(account));
  selectedAccountsGrid_->UpdateData();
}

void TFRMWallet::sbSelectedAccountsDelAllClick() {
  selectedAccountsGrid_->AccountsList().Clear();
  selectedAccountsGrid_->UpdateData();
}

// Both labels are read from the selected-accounts grid, not kept as separate totals, so they
// cannot drift away from the list.
void TFRMWallet::OnSelectedAccountsChanged() {
  lblSelectedAccountsCount_->setText(
      QString::number(selectedAccountsGrid_->AccountsList().Count()));
  lblSelectedAccountsBalance_->setText(
      ToQString(MoneyText(selectedAccountsGrid_->AccountsBalance())));
}

// Both branches lead to the accounts page; only a true pageChange goes through ShowPage. The inner
// tab is set afterwards in either case, so the selected list is in view.
void TFRMWallet::ShowSelectedAccountsPage(bool pageChange) {
  if (pageChange) {
    ShowPage(pgMyAccounts);
  } else {
    pageControl_->setCurrentIndex(pgMyAccounts);
  }
  pcAccountsOptions_->setCurrentIndex(kMultiSelectAccountsTab);
}

void TFRMWallet::MiAddaccounttoSelectedClick() {
  // The page is switched before the command runs, so if the add is refused the user already has
  // the list in question on screen.
  ShowSelectedAccountsPage(true);
  sbSelectedAccountsAddClick();
}

void TFRMWallet::MiRemoveaccountfromselectedClick() {
  ShowSelectedAccountsPage(true);
  sbSelectedAccountsDelClick();
}

void TFRMWallet::MiMultiaccountoperationClick() {
  ShowSelectedAccountsPage(false);
  bbSelectedAccountsOperationClick();
}

// ---- Finding accounts ----

void TFRMWallet::MiFindaccountClick() {
  ShowPage(pgMyAccounts);
  ebFindAccountNumber_->setFocus();
}

void TFRMWallet::ebFindAccountNumberChange() {
  // The normal colours come from the style, not from the field, because an earlier run may have
  // left the field's own palette red.
  const QPalette normal = ebFindAccountNumber_->style()->standardPalette();
  const QString text = ebFindAccountNumber_->text().trimmed();
  if (text.isEmpty()) {
    SetEditColours(*ebFindAccountNumber_, normal.color(QPalette::Base), TGridColours::GreyText());
    return;
  }
  uint32_t account = 0;
  // Text that is no account number turns the background red. A valid number that the grid cannot
  // select keeps the normal background and gets red text, so the two failures look different.
  if (!TAccountComp::TextToAccountNumber(Text(text), account)) {
    SetEditColours(*ebFindAccountNumber_, TGridColours::Red(), normal.color(QPalette::Text));
    return;
  }
  const bool found = accountsGrid_->SelectAccountRow(account);
  SetEditColours(*ebFindAccountNumber_, normal.color(QPalette::Base),
                 found ? normal.color(QPalette::Text) : TGridColours::Red());
}

void TFRMWallet::ebFindAccountNumberExit() {
  ebFindAccountNumber_->clear();
}

// Returns the nearest account whose balance is strictly above minimum, or -1. With balances 5, 9,
// 3, 12 for accounts 0 to 3, going up from account 1 with minimum 9 gives 3, and going down from
// account 2 with minimum 3 gives 1.
int64_t TFRMWallet::FindHigherBalance(const std::function<uint64_t(uint32_t)>& balanceOf,
                                      uint32_t accountsCount, uint32_t from, uint64_t minimum,
                                      bool upwards) {
  if (upwards) {
    // The counter has 64 bits, so adding 1 to the highest 32-bit number does not wrap round to
    // account 0.
    for (uint64_t account = uint64_t{from} + 1; account < accountsCount; ++account) {
      if (balanceOf(static_cast<uint32_t>(account)) > minimum) return static_cast<int64_t>(account);
    }
    return -1;
  }
  // A signed counter lets the loop end below account 0. The start is capped at the last account,
  // and with no accounts it is -1, so the loop does not run. The start account is tested too, but
  // cannot match when minimum is its own balance.
  for (int64_t account = std::min<int64_t>(from, int64_t{accountsCount} - 1); account >= 0;
       --account) {
    if (balanceOf(static_cast<uint32_t>(account)) > minimum) return account;
  }
  return -1;
}

void TFRMWallet::FindHighBalance(bool upwards) {
  if (!node_) return;
  ShowPage(pgMyAccounts);
  const TDNSafeBox& safeBox = node_->Bank().SafeBox();
  const uint32_t count = safeBox.AccountsCount();
  const int64_t current = CurrentAccount();
  // Must stand before the next line, where count - 1 would wrap for an empty safe box.
  if (count == 0) return;
  // Without a current row the search starts at the end it moves away from: account 0 going up, the
  // last account going down. That account's balance then becomes the one to beat.
  const uint32_t start = current >= 0 ? static_cast<uint32_t>(current) : (upwards ? 0 : count - 1);
  // The number comes from the grid while the count comes from the safe box, so it is checked
  // before it is used to read an account.
  if (start >= count) return;
  const uint64_t minimum = safeBox.Account(start).balance;
  const int64_t found =
      FindHigherBalance([&safeBox](uint32_t account) { return safeBox.Account(account).balance; },
                        count, start, minimum, upwards);
  if (found >= 0) {
    accountsGrid_->SelectAccountRow(static_cast<uint32_t>(found));
    return;
  }
  throw Exception(Text(FormatQ(upwards ? rs::rsnotfoundanya() : rs::rsnotfoundanya2(),
                               {AccountText(start), MoneyText(static_cast<int64_t>(minimum))})));
}

void TFRMWallet::MiFindnextaccountwithhighbalanceClick() {
  FindHighBalance(true);
}

void TFRMWallet::MiFindpreviousaccountwithhighbalanceClick() {
  FindHighBalance(false);
}

// ---- Operations and payloads ----

void TFRMWallet::MiFindOperationbyOpHashClick() {
  QString value;
  // A cancelled prompt ends the command without a message.
  if (!prompts_.Input(rs::rssearchoperat(), rs::rsinsertoperat(), value, false)) return;
  TFRMPayloadDecoder decoder(prompts_, this);
  decoder.SetNodeSource(gridSource_.get());
  // The decoder starts with an empty operation because there is only a hash so far. The search
  // must run before exec, which does not return until the dialog is closed.
  decoder.Init(TOperationResume{}, walletKeys_.get(), params_.get());
  decoder.FindByOpHash(value);
  decoder.exec();
}

void TFRMWallet::MiDecodePayloadClick() {
  TOperationsGrid* grid = nullptr;
  // The menu entry serves several pages, so the grid is picked by the page in view. On other pages
  // the command does nothing.
  switch (CurrentPage()) {
    case pgOperations:
      grid = operationsExplorerGrid_;
      break;
    case pgPendingOperations:
      grid = pendingOperationsGrid_;
      break;
    case pgMyAccounts:
      grid = accountOperationsGrid_;
      break;
    default:
      return;
  }
  grid->OpenDecoderForSelection(walletKeys_.get(), params_.get(), prompts_);
}

// ---- Dialogs ----

void TFRMWallet::miPrivatekeysClick() {
  {
    // The inner block destroys the dialog before the key list is refreshed. The refresh does not
    // depend on how the dialog was closed, because keys may have been edited in either case.
    TFRMWalletKeys dialog(prompts_, this);
    dialog.SetWalletKeys(walletKeys_.get());
    dialog.exec();
  }
  RefreshWalletKeysCombo();
}

void TFRMWallet::miOptionsClick() {
  TFRMTavrokWalletConfig dialog(prompts_, this);
  dialog.SetAppParams(params_.get());
  dialog.SetWalletKeys(walletKeys_.get());
  dialog.SetDataFolder(dataFolder_);
  // Anything but acceptance leaves here, so settings are saved and applied only after the user
  // confirms.
  if (dialog.exec() != QDialog::Accepted) return;
  SaveSettings();
  ApplyConfiguration();
}

void TFRMWallet::IPnodes1Click() {
  // The dialog receives a plain reference, so this shared pointer must live as long as the dialog
  // to keep the network object alive.
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  if (!netData) return;
  TFRMNodesIp dialog(prompts_, *netData, this);
  dialog.SetAppParams(params_.get());
  dialog.exec();
}

void TFRMWallet::sbSearchAccountClick() {
  if (!node_) return;
  TFRMAccountSelect dialog(prompts_, this);
  dialog.SetNode(node_);
  dialog.SetBank(&node_->Bank());
  dialog.SetWalletKeys(walletKeys_.get());
  dialog.exec();
}

void TFRMWallet::bbMineCoinsClick() {
  // The window is shown without blocking, so it must outlive this method and is created on the
  // heap. Closing it deletes it; if it is still open when the main window goes, its parent deletes
  // it. Each click opens another one.
  auto* window = new TFrmMineCoins(this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->SetAppParams(params_.get());
  window->show();
}

void TFRMWallet::bbChangeKeyNameClick() {
  const int index = SelectedWalletKeyIndex();
  // The value kNoComboEntry ends the command silently, while any other index outside the wallet's
  // keys is reported as a missing choice.
  if (index == kNoComboEntry) return;
  if (index < 0 || index >= walletKeys_->Count()) throw Exception(Text(rs::rsmustselectak()));
  // The variable is both the prompt's starting text and its result, so the user edits the present
  // name. A cancelled prompt leaves the key as it is.
  QString name = ToQString(walletKeys_->GetKey(index).Name);
  if (prompts_.Input(rs::rschangekeynam(), rs::rsinputnewname(), name, false)) {
    walletKeys_->SetKeyName(index, Text(name));
  }
  RefreshWalletKeysCombo();
}

void TFRMWallet::bbRequestMoneyClick() {
  const int64_t account = CurrentAccount();
  if (account >= 0 && !OwnsAccount(static_cast<uint32_t>(account))) {
    throw Exception(Text(
        FormatQ(rs::rsyoucannotadd(), {AccountText(static_cast<uint32_t>(account)), "\n", "\n"})));
  }
}

// ---- Messages to peers ----

std::string TFRMWallet::MessageToSend(const QString& text) {
  std::string message = Text(text);
  // Works byte by byte and keeps the length: bytes from 32 to 127 stay and each other byte becomes
  // a dot, so "Hi", a line break and "you" turn into "Hi.you". The same converted text is
  // confirmed, sent and logged.
  for (char& byte : message) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 32 || code > 127) byte = '.';
  }
  return message;
}

void TFRMWallet::bbSendAMessageClick() {
  CheckNodeReady();
  const QList<QListWidgetItem*> selected = lbNetConnections_->selectedItems();
  if (selected.isEmpty()) throw Exception(Text(rs::rsselectatleas()));
  const std::string message = MessageToSend(memoMessageToSend_->toPlainText());
  // Refuses a message that is empty or made of spaces alone; trimming is only for this test, and
  // the message is sent with its spaces.
  if (QString::fromStdString(message).trimmed().isEmpty()) {
    throw Exception(Text(rs::rsnomessage()));
  }
  const std::string count = DecimalText(selected.size());
  // No is the default answer, so a hasty confirmation does not send anything.
  if (!prompts_.AskYesNo(TPrompts::TIcon::Confirmation, TPrompts::ApplicationTitle(),
                         FormatQ(rs::rssendthismess(), {count, "\n", "\n", "\n", message, "\n"}),
                         TPrompts::TAnswer::No)) {
    return;
  }
  // A link that has gone since the list was filled is skipped.
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  for (const QListWidgetItem* item : selected) {
    // The list row is the key to the connection. The shared pointer keeps the connection object
    // alive through the send and the log line below.
    const std::shared_ptr<TNetConnection> link = MessageConnection(lbNetConnections_->row(item));
    if (!link || !netData || !netData->IsLiveConnection(link.get())) continue;
    std::string errors;
    node_->SendNodeMessage(link, message, errors);
    memoMessages_->appendPlainText(
        FormatQ(rs::rssentto(), {Text(DateTimeText()), link->RemoteAddressText(), message}));
  }
  prompts_.Information(FormatQ(rs::rsmessagesentt(), {count, "\n", message, "\n"}));
}

// ---- Block ranges ----

int64_t TFRMWallet::BlockRangeValue(const QString& text) {
  // The whole trimmed text must be a number: " 250 " gives 250, while an empty text, "12a" or a
  // number too large for 64 bits gives -1. A minus sign is accepted, and BlockRangeText shows
  // every negative value as an empty field.
  const std::string digits = Text(text.trimmed());
  int64_t value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return -1;
  return value;
}

QString TFRMWallet::BlockRangeText(int64_t value) {
  return value < 0 ? QString() : QString::fromStdString(DecimalText(value));
}

void TFRMWallet::BlockChainRangeEdited() {
  // The flag is shared with OperationsRangeEdited and stops a handler from starting again while
  // one is still changing the fields or the grid.
  if (filterEditsBusy_) return;
  filterEditsBusy_ = true;
  try {
    blockChainGrid_->SetBlocks(BlockRangeValue(ebBlockChainBlockStart_->text()),
                               BlockRangeValue(ebBlockChainBlockEnd_->text()));
    // The fields are filled from the grid, not from what was typed, so they show the range that
    // the grid holds after SetBlocks.
    ebBlockChainBlockStart_->setText(BlockRangeText(blockChainGrid_->BlockStart()));
    ebBlockChainBlockEnd_->setText(BlockRangeText(blockChainGrid_->BlockEnd()));
  } catch (...) {
    // The flag must be cleared on failure too, or both range handlers would ignore every later
    // edit.
    filterEditsBusy_ = false;
    throw;
  }
  filterEditsBusy_ = false;
}

void TFRMWallet::OperationsRangeEdited() {
  if (filterEditsBusy_) return;
  filterEditsBusy_ = true;
  try {
    const int64_t start = BlockRangeValue(ebFilterOperationsStartBlock_->text());
    const int64_t end = BlockRangeValue(ebFilterOperationsEndBlock_->text());
    // Here the parsed values are written back before the grid is called, so "12a" turns into an
    // empty field even if SetBlocks throws.
    ebFilterOperationsStartBlock_->setText(BlockRangeText(start));
    ebFilterOperationsEndBlock_->setText(BlockRangeText(end));
    operationsExplorerGrid_->SetBlocks(start, end);
  } catch (...) {
    filterEditsBusy_ = false;
    throw;
  }
  filterEditsBusy_ = false;
}

// ---- Language ----

void TFRMWallet::SwitchLanguage(const char* language) {
  if (!language_) return;
  // The language is applied before it is stored. If the file cannot be written, the new language
  // is already in use in this run, the error is raised and the question about restarting is not
  // asked.
  language_->Apply(language);
  const QString iniFile = QString::fromLatin1(TLanguage::kIniFileName);
  if (!TLanguage::WriteIniLanguage(iniFile, language)) {
    throw Exception(Text(FormatQ(rs::rscannotwrite(), {Text(iniFile)})));
  }
  AskRestart();
}

void TFRMWallet::AskRestart() {
  if (prompts_.AskYesNo(TPrompts::TIcon::Confirmation, rs::rsrestartappli(), rs::rsyouneedresta(),
                        TPrompts::TAnswer::No)) {
    QCoreApplication::quit();
  }
}

void TFRMWallet::MenuItem13Click() {
  SwitchLanguage(TLanguage::kHungarian);
}

void TFRMWallet::mmEnglishClick() {
  SwitchLanguage(TLanguage::kEnglish);
}

// ---- Tray icon ----

void TFRMWallet::TrayIconDoubleClick() {
  trayIcon_->hide();
  // A QTimer with interval 0 fires on each pass of the event loop, so a missing interval is set to
  // 1000 ms before the start.
  if (timerUpdateStatus_->interval() <= 0) timerUpdateStatus_->setInterval(1000);
  timerUpdateStatus_->start();
  // The order matters: showNormal brings back a hidden or minimised window, raise puts it above
  // the others, and activateWindow then asks for the keyboard focus, which a window that is not
  // visible cannot take.
  showNormal();
  raise();
  activateWindow();
}

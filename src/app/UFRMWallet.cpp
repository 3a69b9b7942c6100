/*
 * Builds the desktop wallet's main window, brings up the node, the wallet keys and the servers
 * behind it, and takes them down again in order. The constructor lays out widgets and menus and
 * opens the log and the settings; the first show then posts Activate, which configures the node
 * and starts a TThreadActivate. That thread restores the chain and hands two closing steps back to
 * the GUI thread, after which the pages replace the covering panel. A timer then repaints labels
 * from the node's state, with null members marking what does not exist yet or any more.
 * RunShutdownSteps depends on its order: users of the node and the wallet go before the objects
 * they point to.
 */
#include "app/UFRMWallet.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/UAppParams.h"
#include "app/UCommandGuard.h"
#include "app/UGridUtils.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/UWalletStatus.h"
#include "app/dialogs/UFRMAbout.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UMainThread.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UNodeNotifyEvents.h"
#include "net/UNodeServerAddressText.h"
#include "rpc/UPoolMiningServer.h"
#include "rpc/URPC.h"

namespace rs = ufrmwallet;

namespace {

constexpr int kStatusTimerMs = 1000;
constexpr int kAccountTimerMs = 5000;
constexpr uint16_t kDefaultInternetServerPort = 4004;
constexpr uint16_t kDefaultMinerServerPort = 4009;

// Replaces each "%s" with the next value, reading the pattern once, so a "%s" inside an inserted
// value is not expanded. With too few values the rest stays as written: "a %s b %s" with one value
// "x" gives "a x b %s". Surplus values are ignored.
QString FillText(const QString& pattern, std::initializer_list<QString> values) {
  QString result;
  auto value = values.begin();
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    // The length test comes before the look at the next character, so a "%" that ends the pattern
    // is copied as it is and nothing past the end is read.
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' &&
        value != values.end()) {
      result += *value++;
      // Steps over the "s"; the loop's own increment then passes the "%".
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

void SetLabel(QLabel* label, const TStatusText& status) {
  // Text and colour are set together, so a label never keeps the colour of an earlier status. The
  // palette is copied, changed in its text colour alone and put back, which leaves the label's
  // other colours as they were.
  label->setText(status.text);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, status.colour);
  label->setPalette(palette);
}

// Reads a port setting and falls back to the default when the number does not fit a port. Zero is
// let through. GetParam appends a missing name to the store as unset, so the mere reading of a
// port can add a record that the next save writes.
uint16_t PortParam(TAppParams& params, const char* name, uint16_t defaultPort) {
  const int32_t value = params.GetParam(name).GetAsInteger(defaultPort);
  // The check must precede the cast, which keeps only the low 16 bits: a stored 70000 would
  // otherwise come out as 4464 instead of the default.
  if (value < 0 || value > 65535) return defaultPort;
  return static_cast<uint16_t>(value);
}

QString NowText() {
  return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

}  // namespace

// ---- TThreadActivate ----

void TThreadActivate::BCExecute() {
  // An empty text means success to StartupThreadEnded, so both handlers below must leave something
  // in it.
  std::string error;
  try {
    RunSteps();
  } catch (const std::exception& e) {
    error = e.what();
    // An exception without a text would otherwise be reported to the window as a successful start.
    if (error.empty()) error = "Unknown error";
    TLog::BroadcastLog(TLogType::lterror, ClassName(), "Start-up failed: " + error);
  } catch (...) {
    error = "Unknown error";
    TLog::BroadcastLog(TLogType::lterror, ClassName(), "Start-up failed: " + error);
  }
  // The window ignores close requests until this queued call has run, so it is still there.
  TFRMWallet* window = window_;
  // The call captures copies of the window pointer and the text, not this thread object, which
  // frees itself on termination and may be gone when the GUI thread gets to the call. It is queued
  // on success and on failure alike, since it is what lets the window close again.
  TMainThread::Queue([window, error] { window->StartupThreadEnded(error); });
}

// Does the slow part of the start-up away from the GUI thread, in an order that matters: the chain
// is restored before the genesis block is adopted, and the server goes active once the chain
// stands and the known servers are added. Any failure leaves as an exception, which BCExecute
// turns into the text for the window.
void TThreadActivate::RunSteps() {
  // The shared pointer keeps the node alive until these steps are over, whatever the window does
  // with its own reference.
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) throw Exception("No node");
  SetDebugStep("Restoring the chain");
  node->Bank().RestoreFromDisk(MaxBlockNumber);
  std::string errors;
  if (!node->AdoptGenesisBlock(errors)) throw Exception(errors);
  SetDebugStep("Adding servers");
  // Without a network instance this step is passed over and the start-up goes on.
  if (const auto netData = TNetData::ExistingInstance()) {
    for (const TNodeServerAddress& address : TNodeServerAddressText::Parse(peerCache_)) {
      netData->AddServer(address);
    }
  }
  SetDebugStep("Activating the node server");
  node->NetServer().SetActive(true);
  // The two GUI steps; an error there comes back as its text.
  for (auto step : {&TFRMWallet::ThreadRefreshAccounts, &TFRMWallet::FinishLoading}) {
    // Captured by reference and read right after the call, which relies on Synchronize returning
    // only when the GUI thread has run the step.
    std::string guiError;
    TFRMWallet* window = window_;
    TMainThread::Synchronize([window, step, &guiError] {
      // The exception is caught on the GUI thread, where it must not reach the event loop, and
      // raised again on this thread from its text. That ends the loop, so a failed account refresh
      // keeps FinishLoading from running.
      try {
        (window->*step)();
      } catch (const std::exception& e) {
        guiError = e.what();
      }
    });
    if (!guiError.empty()) throw Exception(guiError);
  }
}

// ---- TFRMWallet: creation ----

TFRMWallet::TFRMWallet(TPrompts& prompts, TLanguage* language, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts), language_(language) {
  // Read once and before anything else, because the later steps ask this flag when they decide
  // whether to trace.
  traceForTests_ = qEnvironmentVariableIsSet("TAVROK_TEST_TRACE");
  setObjectName(QStringLiteral("FRMWallet"));
  // The order is fixed: BuildMenus and FormCreate work on widgets and members that BuildLayout
  // sets.
  BuildLayout();
  BuildMenus();
  FormCreate();
}

TFRMWallet::~TFRMWallet() {
  // Shutdown acts once, so an earlier direct call leaves nothing for the destructor to do.
  Shutdown();
}

// Sets up all that needs no node: log, data folder, settings, node events, grids and tray icon.
// node_ is still null here, so the refresh routines called below show their blank or "no node"
// states. An exception from here leaves the constructor and there is no window.
void TFRMWallet::FormCreate() {
  for (QPlainTextEdit* memo : {memoNetConnections_, memoNetServers_, memoNetBlackLists_,
                               memoMessages_, memoMessageToSend_}) {
    memo->clear();
  }
  timerUpdateStatus_->stop();
  walletKeys_ = std::make_unique<TWalletKeysExt>();
  for (QLabel* panel : statusPanels_) panel->clear();
  log_ = std::make_unique<TLog>();
  log_->SetOnNewLog(
      [this](TLogType type, TDateTime time, uint32_t threadId, const std::string& sender,
             const std::string& text) { OnNewLog(type, time, threadId, sender, text); });
  // No log type goes to a file until ApplyConfiguration has read the settings that ask for it.
  log_->SetFileLogTypes(TLogTypes{});

  dataFolder_ = TFolderHelper::GetDataFolder();
  std::error_code failure;
  // This form reports through the error code and does not throw, so the result has to be tested. A
  // folder that is already there is no failure.
  std::filesystem::create_directories(dataFolder_, failure);
  if (failure || !std::filesystem::is_directory(dataFolder_)) {
    throw Exception("Cannot create dir: " + dataFolder_);
  }
  params_ = std::make_unique<TAppParams>();
  // The store locks its file, so a second process on the same data folder fails here with an
  // exception, before it can touch the wallet or the chain data.
  params_->SetFileName(dataFolder_ + "/AppParams.prm");

  notifyEvents_ = std::make_unique<TNodeNotifyEvents>();
  notifyEvents_->SetOnBlocksChanged([this](TNodeNotifyEvents&) { OnNewAccount(); });
  notifyEvents_->SetOnNodeMessageEvent(
      [this](const std::shared_ptr<TNetConnection>& connection, const std::string& text) {
        OnNodeMessage(connection, text);
      });

  accountsGrid_ = new TAccountsGrid(this);
  accountsGrid_->SetDrawGrid(dgAccounts_);
  accountsGrid_->SetMultiSelect(true);
  selectedAccountsGrid_ = new TAccountsGrid(this);
  selectedAccountsGrid_->SetDrawGrid(dgSelectedAccounts_);
  selectedAccountsGrid_->SetOnUpdated([this](TAccountsGrid&) { OnSelectedAccountsChanged(); });
  accountOperationsGrid_ = new TOperationsGrid(this);
  accountOperationsGrid_->SetDrawGrid(dgAccountOperations_);
  accountOperationsGrid_->SetRequireAccount(true);
  pendingOperationsGrid_ = new TOperationsGrid(this);
  pendingOperationsGrid_->SetDrawGrid(dgPendingOperations_);
  pendingOperationsGrid_->SetAccountNumber(-1);
  pendingOperationsGrid_->SetPendingOperations(true);
  operationsExplorerGrid_ = new TOperationsGrid(this);
  operationsExplorerGrid_->SetDrawGrid(dgOperationsExplorer_);
  operationsExplorerGrid_->SetAccountNumber(-1);
  operationsExplorerGrid_->SetPendingOperations(false);
  blockChainGrid_ = new TBlockChainGrid(this);
  blockChainGrid_->SetDrawGrid(dgBlockChainExplorer_);

  walletKeys_->SetOnChanged([this](TWalletKeys&) { OnWalletChanged(); });
  // Needs the accounts grid and the block chain grid created above, since it loads a layout into
  // one and sets an option on the other. It also applies the configuration, of which only the log
  // and the miner key mode take effect while there is no node or server.
  LoadSettings();
  RefreshWalletKeysCombo();
  RefreshBlockChainState();
  RefreshStatusBar();
  ShowPage(pgOverview);
  pcAccountsOptions_->setCurrentIndex(0);

  trayIcon_ = new QSystemTrayIcon(this);
  trayIcon_->setToolTip(windowTitle());
  // A window without an icon of its own would give the tray an empty one, so the style's computer
  // icon stands in.
  trayIcon_->setIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                           : windowIcon());
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) TrayIconDoubleClick();
          });
  if (QSystemTrayIcon::isSystemTrayAvailable()) trayIcon_->setVisible(true);

  SetBlocksFound(0);
  // The pages stay hidden and disabled until FinishLoading turns them on; the covering panel takes
  // their place and shows the progress or the start-up error.
  pageControl_->setVisible(false);
  pageControl_->setEnabled(false);
  coveringPanel_ = new QLabel(centralWidget());
  coveringPanel_->setObjectName(QStringLiteral("CoveringPanel"));
  coveringPanel_->setAlignment(Qt::AlignCenter);
  coveringPanel_->setWordWrap(true);
  QFont font = coveringPanel_->font();
  font.setPointSize(15);
  coveringPanel_->setFont(font);
  coveringPanel_->setAutoFillBackground(true);
  // Position 1 lies between the top bar at 0 and the page stack. The cast holds because
  // BuildLayout gives the central widget a QVBoxLayout; another kind of layout there would make it
  // invalid.
  static_cast<QBoxLayout*>(centralWidget()->layout())->insertWidget(1, coveringPanel_, 1);
  // The refreshes above ran before the panel existed, so this call gives it its first text.
  RefreshNodeStatus();
}

// Creates the widgets and stores them in the members the rest of the class uses without null
// tests. Layout and parent widgets own them. Data is not touched here, only structure, captions
// and object names.
void TFRMWallet::BuildLayout() {
  setWindowTitle(QStringLiteral("Tavrok Wallet, JSON-RPC Miner & Explorer"));
  setMinimumSize(865, 600);
  // This call replaces the whole set of window flags. The set given has minimise and close buttons
  // but no maximise button.
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  setCentralWidget(central);

  auto* topBar = new QHBoxLayout();
  auto* sendButton = new QPushButton(tr("Send"), central);
  sendButton->setObjectName(QStringLiteral("SpeedButton1"));
  speedButton1_ = sendButton;
  auto* logo = new QLabel(QStringLiteral("TAVROK"), central);
  QFont logoFont = logo->font();
  logoFont.setPointSize(18);
  logoFont.setBold(true);
  logo->setFont(logoFont);
  topBar->addWidget(sendButton);
  topBar->addWidget(logo);
  topBar->addStretch(1);
  bbMineCoins_ = new QPushButton(tr("Mine Coins"), central);
  bbMineCoins_->setObjectName(QStringLiteral("bbMineCoins"));
  topBar->addWidget(bbMineCoins_);
  layout->addLayout(topBar);

  pageControl_ = new QStackedWidget(central);
  pageControl_->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(pageControl_, 1);

  // Overview.
  auto* overview = new QWidget(pageControl_);
  auto* overviewLayout = new QVBoxLayout(overview);
  auto* overviewGroup = new QGroupBox(tr("Overview"), overview);
  auto* overviewGrid = new QGridLayout(overviewGroup);
  // Here column counts caption and value pairs, not grid columns: pair 2 puts its caption in grid
  // column 4 and its value in column 5. The label comes back through the reference, which sets the
  // member named in the call.
  auto addValue = [&](int row, int column, const QString& caption, QLabel*& value) {
    overviewGrid->addWidget(new QLabel(caption, overviewGroup), row, column * 2);
    value = new QLabel(overviewGroup);
    overviewGrid->addWidget(value, row, column * 2 + 1);
  };
  addValue(0, 0, tr("Accounts:"), lblAccountsCount_);
  addValue(1, 0, tr("Balance:"), lblAccountsBalance_);
  addValue(0, 1, tr("Miner Clients:"), lblMinersClients_);
  addValue(1, 1, tr("Blocks Found:"), lblBlocksFound_);
  lblBlocksFound_->setToolTip(tr("Blocks found while Miner is running..."));
  addValue(0, 2, tr("Pending Operations:"), lblOperationsPending_);
  addValue(1, 2, tr("Node Status:"), lblNodeStatus_);
  lblNodeStatus_->setObjectName(QStringLiteral("lblNodeStatus"));
  lblAccountsCount_->setObjectName(QStringLiteral("lblAccountsCount"));
  lblAccountsBalance_->setObjectName(QStringLiteral("lblAccountsBalance"));
  lblMinersClients_->setObjectName(QStringLiteral("lblMinersClients"));
  lblBlocksFound_->setObjectName(QStringLiteral("lblBlocksFound"));
  lblOperationsPending_->setObjectName(QStringLiteral("lblOperationsPending"));
  overviewLayout->addWidget(overviewGroup);
  auto* accountsGroup = new QGroupBox(tr("Accounts"), overview);
  auto* accountsLayout = new QVBoxLayout(accountsGroup);
  auto* accountsTop = new QHBoxLayout();
  cbExploreMyAccounts_ =
      new QCheckBox(tr("Explore accounts with one of my Wallet Keys"), accountsGroup);
  cbExploreMyAccounts_->setChecked(true);
  cbExploreMyAccounts_->setObjectName(QStringLiteral("cbExploreMyAccounts"));
  cbMyPrivateKeys_ = new QComboBox(accountsGroup);
  cbMyPrivateKeys_->setObjectName(QStringLiteral("cbMyPrivateKeys"));
  bbAccountsRefresh_ = new QPushButton(tr("Refresh"), accountsGroup);
  bbAccountsRefresh_->setObjectName(QStringLiteral("bbAccountsRefresh"));
  connect(bbAccountsRefresh_, &QPushButton::clicked, this, [this] { RefreshAccountsList(true); });
  bbRequestMoney_ = new QPushButton(tr("Request Tavrok"), accountsGroup);
  bbRequestMoney_->setObjectName(QStringLiteral("bbRequestMoney"));
  bbRequestMoney_->setVisible(false);
  accountsTop->addWidget(cbExploreMyAccounts_);
  accountsTop->addWidget(cbMyPrivateKeys_, 1);
  accountsTop->addWidget(bbAccountsRefresh_);
  accountsTop->addWidget(bbRequestMoney_);
  accountsLayout->addLayout(accountsTop);
  // The shared accounts area: the grids live in holders and move to the page shown.
  dgAccounts_ = new QTableView(accountsGroup);
  dgAccounts_->setObjectName(QStringLiteral("dgAccounts"));
  // The index says which grid a holder belongs to: 0 for the accounts, 1 for the account's
  // operations, 2 for the selected accounts. Code that moves the grids between pages has to keep
  // to this order.
  overviewHolders_[0] = Holder(accountsGroup);
  overviewHolders_[0]->layout()->addWidget(dgAccounts_);
  accountsLayout->addWidget(overviewHolders_[0], 2);
  overviewAccountsPages_ = new QTabWidget(accountsGroup);
  dgAccountOperations_ = new QTableView(overviewAccountsPages_);
  dgAccountOperations_->setObjectName(QStringLiteral("dgAccountOperations"));
  overviewHolders_[1] = Holder(overviewAccountsPages_);
  overviewHolders_[1]->layout()->addWidget(dgAccountOperations_);
  overviewAccountsPages_->addTab(overviewHolders_[1], tr("Account history"));
  auto* multiple = new QWidget(overviewAccountsPages_);
  auto* multipleLayout = new QHBoxLayout(multiple);
  dgSelectedAccounts_ = new QTableView(multiple);
  dgSelectedAccounts_->setObjectName(QStringLiteral("dgSelectedAccounts"));
  overviewHolders_[2] = Holder(multiple);
  overviewHolders_[2]->layout()->addWidget(dgSelectedAccounts_);
  auto* selectButtons = new QVBoxLayout();
  auto addSelectButton = [&](const char* name, const QString& text) {
    auto* button = new QPushButton(text, multiple);
    button->setObjectName(QString::fromLatin1(name));
    selectButtons->addWidget(button);
    return button;
  };
  sbSelectedAccountsAdd_ = addSelectButton("sbSelectedAccountsAdd", QStringLiteral(">"));
  sbSelectedAccountsAddAll_ = addSelectButton("sbSelectedAccountsAddAll", QStringLiteral(">>"));
  sbSelectedAccountsDel_ = addSelectButton("sbSelectedAccountsDel", QStringLiteral("<"));
  sbSelectedAccountsDelAll_ = addSelectButton("sbSelectedAccountsDelAll", QStringLiteral("<<"));
  // Added between the fourth and the fifth button, the stretch keeps the four arrows at the top
  // and pushes the batch button to the bottom.
  selectButtons->addStretch(1);
  bbSelectedAccountsOperation_ =
      addSelectButton("bbSelectedAccountsOperation", tr("Batch Operations"));
  multipleLayout->addLayout(selectButtons);
  multipleLayout->addWidget(overviewHolders_[2], 1);
  overviewAccountsPages_->addTab(multiple, tr("Multiple Operations"));
  accountsLayout->addWidget(overviewAccountsPages_, 1);
  overviewLayout->addWidget(accountsGroup, 1);
  pageControl_->addWidget(overview);

  pageControl_->addWidget(BuildAccountExplorerPage());

  auto* pending = new QWidget(pageControl_);
  auto* pendingLayout = new QVBoxLayout(pending);
  dgPendingOperations_ = new QTableView(pending);
  dgPendingOperations_->setObjectName(QStringLiteral("dgPendingOperations"));
  pendingLayout->addWidget(dgPendingOperations_);
  pageControl_->addWidget(pending);
  pageControl_->addWidget(BuildRangePage(tr("Filter by blocks range"), ebBlockChainBlockStart_,
                                         ebBlockChainBlockEnd_, dgBlockChainExplorer_));
  pageControl_->addWidget(BuildRangePage(tr("Filter by blocks range"),
                                         ebFilterOperationsStartBlock_, ebFilterOperationsEndBlock_,
                                         dgOperationsExplorer_));
  // One builder makes both range pages and hands back its widgets through the references, so the
  // names that tell the two pages apart are given here, after both calls.
  ebBlockChainBlockStart_->setObjectName(QStringLiteral("ebBlockChainBlockStart"));
  ebBlockChainBlockEnd_->setObjectName(QStringLiteral("ebBlockChainBlockEnd"));
  ebFilterOperationsStartBlock_->setObjectName(QStringLiteral("ebFilterOperationsStartBlock"));
  ebFilterOperationsEndBlock_->setObjectName(QStringLiteral("ebFilterOperationsEndBlock"));
  dgBlockChainExplorer_->setObjectName(QStringLiteral("dgBlockChainExplorer"));
  dgOperationsExplorer_->setObjectName(QStringLiteral("dgOperationsExplorer"));

  auto* logs = new QWidget(pageControl_);
  auto* logsLayout = new QVBoxLayout(logs);
  cbShowDebugLogs_ = new QCheckBox(tr("Show Debug Logs"), logs);
  cbShowDebugLogs_->setObjectName(QStringLiteral("cbShowDebugLogs"));
  cbShowDebugLogs_->setVisible(false);
  logsLayout->addWidget(cbShowDebugLogs_);
  memoLogs_ = new QPlainTextEdit(logs);
  memoLogs_->setObjectName(QStringLiteral("memoLogs"));
  memoLogs_->setReadOnly(true);
  memoLogs_->setLineWrapMode(QPlainTextEdit::NoWrap);
  logsLayout->addWidget(memoLogs_);
  pageControl_->addWidget(logs);

  auto* stats = new QWidget(pageControl_);
  auto* statsLayout = new QVBoxLayout(stats);
  auto addMemo = [](QWidget* page, QVBoxLayout* pageLayout, const QString& caption,
                    QPlainTextEdit*& memo, bool readOnly) {
    pageLayout->addWidget(new QLabel(caption, page));
    memo = new QPlainTextEdit(page);
    memo->setReadOnly(readOnly);
    pageLayout->addWidget(memo);
  };
  addMemo(stats, statsLayout, tr("Active Connections:"), memoNetConnections_, true);
  addMemo(stats, statsLayout, tr("Known Node Servers:"), memoNetServers_, true);
  addMemo(stats, statsLayout, tr("Blacklisted Nodes"), memoNetBlackLists_, true);
  memoNetConnections_->setObjectName(QStringLiteral("memoNetConnections"));
  memoNetServers_->setObjectName(QStringLiteral("memoNetServers"));
  memoNetBlackLists_->setObjectName(QStringLiteral("memoNetBlackLists"));
  pageControl_->addWidget(stats);

  auto* messages = new QWidget(pageControl_);
  auto* messagesLayout = new QVBoxLayout(messages);
  addMemo(messages, messagesLayout, tr("Messages:"), memoMessages_, true);
  addMemo(messages, messagesLayout, tr("Message to send:"), memoMessageToSend_, false);
  memoMessages_->setObjectName(QStringLiteral("memoMessages"));
  memoMessageToSend_->setObjectName(QStringLiteral("memoMessageToSend"));
  messagesLayout->addWidget(new QLabel(tr("Available Connections:"), messages));
  lbNetConnections_ = new QListWidget(messages);
  lbNetConnections_->setObjectName(QStringLiteral("lbNetConnections"));
  lbNetConnections_->setSelectionMode(QAbstractItemView::MultiSelection);
  messagesLayout->addWidget(lbNetConnections_);
  bbSendAMessage_ = new QPushButton(tr("Send a Message"), messages);
  bbSendAMessage_->setObjectName(QStringLiteral("bbSendAMessage"));
  messagesLayout->addWidget(bbSendAMessage_);
  messagesLayout->addWidget(new QLabel(
      tr("(Messages will be encrypted, so only dest connection will be able to read it)"),
      messages));
  pageControl_->addWidget(messages);
  // Runs when the widgets of the pages exist but before the bottom labels, the status panels and
  // the timers do, so it must not use any of those.
  ConnectCommands();

  // Bottom bar.
  auto* bottom = new QGridLayout();
  // Same scheme as in the overview grid: two caption and value pairs fill grid columns 0 to 3,
  // which leaves column 4 for the time averages.
  auto addBottom = [&](int row, int column, const QString& caption, QLabel*& value) {
    bottom->addWidget(new QLabel(caption, central), row, column * 2);
    value = new QLabel(central);
    bottom->addWidget(value, row, column * 2 + 1);
  };
  addBottom(0, 0, tr("Block count"), lblCurrentBlock_);
  addBottom(0, 1, tr("Accounts"), lblCurrentAccounts_);
  addBottom(1, 0, tr("Difficulty"), lblCurrentDifficulty_);
  addBottom(1, 1, tr("Last block"), lblCurrentBlockTime_);
  lblTimeAverage_ = new QLabel(central);
  lblTimeAverageAux_ = new QLabel(central);
  bottom->addWidget(lblTimeAverage_, 0, 4);
  bottom->addWidget(lblTimeAverageAux_, 1, 4);
  bottom->setColumnStretch(4, 1);
  layout->addLayout(bottom);

  // Status bar: node server, connections, chain.
  const int widths[3] = {130, 430, 50};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(this);
    statusPanels_[i]->setMinimumWidth(widths[i]);
    if (i == 0) statusPanels_[i]->setAlignment(Qt::AlignCenter);
    // Only the last panel gets a stretch factor, so the chain text takes the width the other two
    // leave.
    statusBar()->addWidget(statusPanels_[i], i == 2 ? 1 : 0);
  }

  // Neither interval nor start is set for this timer here; ActivateSteps does both once there is a
  // node to report on.
  timerUpdateStatus_ = new QTimer(this);
  connect(timerUpdateStatus_, &QTimer::timeout, this, &TFRMWallet::TimerUpdateStatusTimer);
  timer1_ = new QTimer(this);
  timer1_->setInterval(kAccountTimerMs);
  connect(timer1_, &QTimer::timeout, this, &TFRMWallet::Timer1Timer);
  // This timer runs from construction on, so its handler can be called while there is still no
  // node.
  timer1_->start();
}

// Makes one action owned by the window; built says whether it is enabled. It connects nothing, so
// the caller has to attach the command to the returned action.
QAction* TFRMWallet::AddEntry(QMenu* menu, const QString& text, const QKeySequence& shortcut,
                              bool visible, bool built) {
  auto* action = new QAction(text, this);
  action->setShortcut(shortcut);
  action->setEnabled(built);
  // A hidden entry stays out of its menu but keeps its short-cut on the window.
  if (visible) {
    menu->addAction(action);
  } else {
    addAction(action);
  }
  return action;
}

void TFRMWallet::BuildMenus() {
  // Every entry runs its command through the guard: an error shows the default error box.
  auto entry = [this](QMenu* menu, const QString& text, const QKeySequence& shortcut, bool visible,
                      void (TFRMWallet::*command)(), const char* name) {
    // The action is returned so that a caller can keep it, as for the payload entry, or change it,
    // as the language entries do.
    QAction* action = AddEntry(menu, text, shortcut, visible, true);
    action->setObjectName(QString::fromLatin1(name));
    // The member pointer is captured by value, since the connection outlives this call and the
    // helper itself.
    connect(action, &QAction::triggered, this, [this, command] {
      TCommandGuard::Run(prompts_, [this, command] { (this->*command)(); });
    });
    return action;
  };
  QMenu* wallet = menuBar()->addMenu(tr("Wallet"));
  entry(wallet, tr("Private Keys"), QKeySequence(Qt::CTRL | Qt::Key_P), true,
        &TFRMWallet::miPrivatekeysClick, "miPrivatekeys");
  entry(wallet, tr("Options"), QKeySequence(Qt::CTRL | Qt::Key_O), true,
        &TFRMWallet::miOptionsClick, "miOptions");
  entry(wallet, tr("Available Node List"), QKeySequence(), true, &TFRMWallet::IPnodes1Click,
        "IPnodes1");
  wallet->addSeparator();
  QAction* close = AddEntry(wallet, tr("Close"), QKeySequence(), true, true);
  // Goes through closeEvent like the window's own close button, so it too is refused while the
  // start-up thread runs.
  connect(close, &QAction::triggered, this, &QWidget::close);

  QMenu* operations = menuBar()->addMenu(tr("Operations"));
  entry(operations, tr("New single Operation"), QKeySequence(Qt::Key_F9), true,
        &TFRMWallet::miNewOperationClick, "miNewOperation");
  entry(operations, tr("Find Operation by OpHash"), QKeySequence(Qt::Key_F5), true,
        &TFRMWallet::MiFindOperationbyOpHashClick, "MiFindOperationbyOpHash");
  miDecodePayload_ = entry(operations, tr("Decode Payload"), QKeySequence(Qt::Key_F2), true,
                           &TFRMWallet::MiDecodePayloadClick, "MiDecodePayload");
  entry(operations, tr("Find account"), QKeySequence(Qt::CTRL | Qt::Key_F), false,
        &TFRMWallet::MiFindaccountClick, "MiFindaccount");
  entry(operations, tr("Account Information"), QKeySequence(Qt::Key_F1), true,
        &TFRMWallet::MiAccountInformationClick, "MiAccountInformation");
  entry(operations, tr("Add account to selected"), QKeySequence(Qt::Key_F6), false,
        &TFRMWallet::MiAddaccounttoSelectedClick, "MiAddaccounttoSelected");
  entry(operations, tr("Remove account from selected"), QKeySequence(Qt::Key_F7), false,
        &TFRMWallet::MiRemoveaccountfromselectedClick, "MiRemoveaccountfromselected");
  entry(operations, tr("Multi account operation"), QKeySequence(), false,
        &TFRMWallet::MiMultiaccountoperationClick, "MiMultiaccountoperation");
  entry(operations, tr("Find previous account with high balance"),
        QKeySequence(Qt::CTRL | Qt::Key_F3), true,
        &TFRMWallet::MiFindpreviousaccountwithhighbalanceClick,
        "MiFindpreviousaccountwithhighbalance");
  entry(operations, tr("Find next account with high balance"), QKeySequence(Qt::Key_F3), true,
        &TFRMWallet::MiFindnextaccountwithhighbalanceClick, "MiFindnextaccountwithhighbalance");

  QMenu* tools = menuBar()->addMenu(tr("Tools"));
  const std::pair<QString, int> pages[] = {{tr("Overview"), pgOverview},
                                           {tr("Operations Explorer"), pgOperations},
                                           {tr("Pending Operations"), pgPendingOperations},
                                           {tr("Block Explorer"), pgBlockChain},
                                           {tr("Messages"), pgMessages},
                                           {tr("Node Stats"), pgNodeStats},
                                           {tr("Logs"), pgLogs}};
  for (const auto& [text, page] : pages) {
    QAction* action = AddEntry(tools, text, QKeySequence(), true, true);
    // The init capture copies the page number into the handler, which runs long after the loop
    // variable is gone.
    connect(action, &QAction::triggered, this, [this, page = page] { ShowPage(page); });
  }

  QMenu* languageMenu = menuBar()->addMenu(tr("Language"));
  // Without a language object there is nothing to switch, so both language entries are then shown
  // disabled.
  entry(languageMenu, QStringLiteral("Magyar"), QKeySequence(), true, &TFRMWallet::MenuItem13Click,
        "MenuItem13")
      ->setEnabled(language_ != nullptr);
  entry(languageMenu, QStringLiteral("English"), QKeySequence(), true, &TFRMWallet::mmEnglishClick,
        "mmEnglish")
      ->setEnabled(language_ != nullptr);

  QMenu* about = menuBar()->addMenu(tr("About"));
  QAction* aboutEntry = AddEntry(about, tr("About Tavrok..."), QKeySequence(), true, true);
  connect(aboutEntry, &QAction::triggered, this, &TFRMWallet::miAboutTavrokClick);
}

// ---- Activation ----

void TFRMWallet::showEvent(QShowEvent* event) {
  // Qt sends this event each time the window is shown again, for example after it was hidden, so
  // the flag below holds the activation to the first time.
  QMainWindow::showEvent(event);
  if (firstActivation_) return;
  firstActivation_ = true;
  // The rest of the first activation runs from the event loop, once the window shows.
  QTimer::singleShot(0, this, &TFRMWallet::Activate);
}

// Runs the node set-up and then what needs its result. An error in the set-up ends the process
// through FailStartup. When the steps succeed, the start-up thread is already at work while the
// code below runs.
void TFRMWallet::Activate() {
  try {
    ActivateSteps();
  } catch (const std::exception& e) {
    FailStartup(FillText(rs::rsanerroroccur(), {QStringLiteral("\n"), QStringLiteral("\n"),
                                                QString::fromStdString(e.what()),
                                                QStringLiteral("\n"), QStringLiteral("\n")}));
    return;
  }
  // The combo was filled once in FormCreate, before the wallet file was read, so it is filled
  // again from the loaded keys.
  RefreshWalletKeysCombo();
  RefreshAccountsList(false);
  TAppParam& firstTime = params_->GetParam("FirstTime");
  // An unset parameter reads as true, which makes a fresh settings file count as the first run.
  // The false is stored, and with it saved to the file, before the box opens, so ending the
  // program while the box is up does not bring it back.
  if (firstTime.GetAsBoolean(true)) {
    firstTime.SetAsBoolean(false);
    miAboutTavrokClick();
  }
}

// Connects wallet, network, node, RPC server, storage and grids, then starts the restoring thread.
// Whatever that thread uses, such as the storage folder, the port and the peer list, has to be set
// before it starts. Errors go up to Activate.
void TFRMWallet::ActivateSteps() {
  InitCrypto();
  try {
    walletKeys_->SetFileName(dataFolder_ + "/WalletKeys.dat");
  } catch (const std::exception& e) {
    // Wraps the cause in a message about the wallet file; Activate then puts that text into its
    // own general start-up message.
    throw Exception(FillText(rs::rscannotopenyo(), {QStringLiteral("\n"), QStringLiteral("\n"),
                                                    QString::fromStdString(e.what())})
                        .toStdString());
  }
  const std::shared_ptr<TNetData> netData = TNetData::Instance();
  const TRawBytes fixed = params_->GetParam("TryToConnectOnlyWithFixedServers").GetAsString("");
  // An empty setting gives an empty list directly, without a call to the parser.
  netData->SetFixedServers(fixed.empty() ? TNodeServerAddressArray{}
                                         : TNodeServerAddressText::Parse(fixed));

  node_ = TNode::GlobalNode();
  node_->NetServer().SetBindAddress(kListenAddress);
  node_->NetServer().SetPort(PortParam(*params_, "InternetServerPort", kDefaultInternetServerPort));
  // Stored peers come first and the built-in seeds follow after a ";". The same text goes to the
  // node and to the start-up thread, which parses it and adds each address.
  peerCache_ = params_->GetParam("PeerCache").GetAsString("") + ";" + kSeedNodes;
  node_->SetPeerCache(peerCache_);

  rpcServer_ = std::make_unique<TRPCServer>();
  rpcServer_->SetBindAddress(kListenAddress);
  // A plain pointer is handed over, so the RPC server has to be destroyed before the wallet keys.
  // RunShutdownSteps resets it near its start for that reason.
  rpcServer_->SetWalletKeys(walletKeys_.get());
  rpcServer_->SetNode(node_.get());
  rpcServer_->SetActive(params_->GetParam("JSONRPCEnabled").GetAsBoolean(false));
  rpcServer_->SetValidIPs(params_->GetParam("JSONRPCAllowedIPs").GetAsString("127.0.0.1"));

  // The wallet keeps a pointer into the node's bank, which RunShutdownSteps clears again before
  // the node is freed.
  walletKeys_->SetSafeBox(&node_->Bank().SafeBox());
  node_->Bank().SetStorageClass(&TFileStorage::CreateStorage);
  // The storage class must be set first, as it decides what Storage() gives. If that were not a
  // TFileStorage, the cast of a reference would raise std::bad_cast and the start-up would end
  // with a message.
  auto& storage = dynamic_cast<TFileStorage&>(node_->Bank().Storage());
  storage.SetDatabaseFolder(dataFolder_ + "/Data");
  // Comes after the folder is set and before the thread starts, whose first step restores the
  // chain from this storage.
  storage.Initialize();

  selectedAccountsGrid_->SetNode(node_);
  selectedAccountsGrid_->SetBank(&node_->Bank());
  walletKeys_->SetOnChanged([this](TWalletKeys&) { OnWalletChanged(); });
  accountsGrid_->SetNode(node_);
  accountsGrid_->SetBank(&node_->Bank());
  accountOperationsGrid_->SetNode(node_);
  accountOperationsGrid_->SetBank(&node_->Bank());
  // One source serves the grids, which get it as a plain pointer. It has to outlive their use of
  // it, and DetachGrids takes it away from them at shutdown.
  gridSource_ = std::make_unique<TNodeGridSource>(node_);
  for (TAccountsGrid* grid : {accountsGrid_, selectedAccountsGrid_}) {
    grid->SetNodeSource(gridSource_.get());
  }
  for (TOperationsGrid* grid :
       {accountOperationsGrid_, operationsExplorerGrid_, pendingOperationsGrid_}) {
    if (grid) grid->SetNodeSource(gridSource_.get());
  }

  // From here closeEvent refuses to close the window, until StartupThreadEnded, the call the
  // thread queues as its last act, clears the flag.
  startupRunning_ = true;
  TDNThread::StartFreeOnTerminate(std::make_shared<TThreadActivate>(*this, peerCache_));

  notifyEvents_->SetNode(node_);
  SetNetDataEvents(true);
  timerUpdateStatus_->setInterval(kStatusTimerMs);
  timerUpdateStatus_->start();
  // LoadSettings has applied the configuration once without a node; this second run reaches the
  // node and the RPC server. The mining server is still missing, because FinishLoading creates it
  // on this same GUI thread later.
  ApplyConfiguration();
}

void TFRMWallet::FailStartup(const QString& text) {
  // A start-up that cannot go on: the box, the log flushed, and a failure status for whoever
  // started the program. No teardown runs: the node's threads may be half started.
  prompts_.Show(TPrompts::TIcon::Error, TPrompts::ApplicationTitle(), text);
  if (log_) {
    // The entry is delivered by hand because no further turn of the event loop follows to do it.
    log_->AddLogEntry(TLogType::lterror, "TFRMWallet", text.toStdString());
    log_->DeliverPendingLogs();
  }
  // _Exit runs no destructors and need not flush stdio, so buffered output is written out first.
  std::fflush(nullptr);
  std::_Exit(1);
}

// A wrapper without arguments, so that both GUI steps in TThreadActivate::RunSteps have the same
// member pointer type.
void TFRMWallet::ThreadRefreshAccounts() {
  RefreshAccountsList(true);
}

// The last start-up step, run on the GUI thread at the request of TThreadActivate. It creates the
// mining server, uncovers the pages and marks the window as loaded. An exception here is passed
// back to that thread and ends as a failed start-up.
void TFRMWallet::FinishLoading() {
  poolMiningServer_ =
      std::make_unique<TPoolMiningServer>(std::make_shared<TNodePoolMiningLink>(node_));
  poolMiningServer_->SetBindAddress(kListenAddress);
  poolMiningServer_->SetPort(
      PortParam(*params_, "JSONRPCMinerServerPort", kDefaultMinerServerPort));
  poolMiningServer_->SetMinerAccountKey(GetMinerAccountKey());
  poolMiningServer_->SetMinerPayload(params_->GetParam("MinerName").GetAsString(""));
  node_->Operations().SetAccountKey(GetMinerAccountKey());
  // Address, port, key and payload are all set before this, so no miner is served with a half
  // configured server.
  poolMiningServer_->SetActive(params_->GetParam("JSONRPCMinerServerActive").GetAsBoolean(true));
  // Fired on the miner's link thread: the next key is chosen on the GUI thread, which owns the
  // settings it reads (the posted call is dropped when the window is gone).
  poolMiningServer_->SetOnMinerNewBlockFound([this](TPoolMiningServer&) {
    QMetaObject::invokeMethod(
        this, [this] { OnMinerNewBlockFound(); }, Qt::QueuedConnection);
  });
  delete coveringPanel_;
  // RefreshNodeStatus and StartupThreadEnded use this pointer as the sign that the panel is still
  // there, so it must not dangle.
  coveringPanel_ = nullptr;
  pageControl_->setVisible(true);
  pageControl_->setEnabled(true);
  loaded_ = true;
  RefreshStatusBar();
  RefreshBlockChainState();
}

// Receives the outcome of the start-up thread on the GUI thread; an empty text means success.
// Clearing startupRunning_ comes first, because from then on the window may close.
void TFRMWallet::StartupThreadEnded(const std::string& error) {
  startupRunning_ = false;
  // While this is set, RefreshNodeStatus leaves the covering panel alone; otherwise the next tick
  // of the status timer would overwrite the error with the ordinary status text.
  startupFailed_ = !error.empty();
  // The panel can be gone even after a failure, when the error came from FinishLoading after it
  // had deleted the panel.
  if (startupFailed_ && coveringPanel_) {
    SetLabel(coveringPanel_, {FillText(rs::rsstartupfailed(), {QString::fromStdString(error)}),
                              TGridColours::Red()});
  }
  if (traceForTests_) {
    if (startupFailed_) {
      Trace(QStringLiteral("startup-failed: ") + QString::fromStdString(error));
    } else {
      RefreshStatusBar();
      // This branch relies on FinishLoading having created the mining server. The last arg call
      // takes two strings at once and fills %6 and %7 together, so a percent sign and digit in the
      // first text cannot be taken for a placeholder.
      Trace(QStringLiteral("loaded: blocks=%1 rpc=%2 node-port=%3 miner-port=%4 miner=%5 panel0=%6 "
                           "status=%7")
                .arg(node_->Bank().BlocksCount())
                .arg(rpcServer_->Active() ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(node_->NetServer().BoundPort())
                .arg(poolMiningServer_->BoundPort())
                .arg(poolMiningServer_->Active() ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(statusPanels_[0]->text(), lblNodeStatus_->text()));
    }
  }
  AfterLoadedForTests();
}

void TFRMWallet::AfterLoadedForTests() {
  const QString grabFile = qEnvironmentVariable("TAVROK_TEST_GRAB");
  if (!grabFile.isEmpty()) grab().save(grabFile);
  // Posted instead of called, so the window closes after the current handler has returned.
  // startupRunning_ is false by then and closeEvent accepts.
  if (qEnvironmentVariableIsSet("TAVROK_TEST_CLOSE")) QTimer::singleShot(0, this, &QWidget::close);
}

void TFRMWallet::closeEvent(QCloseEvent* event) {
  // The start-up thread hands steps to this window; it may close once the thread has ended.
  if (startupRunning_) {
    // The request is dropped and not remembered: once the start-up is over, closing has to be
    // asked for again.
    event->ignore();
    return;
  }
  event->accept();
}

void TFRMWallet::miAboutTavrokClick() {
  // The box reads the safe box of the node, so there is nothing to show before ActivateSteps has
  // set node_.
  if (!node_) return;
  TFRMAbout about(node_->Bank().SafeBox(), this);
  if (traceForTests_) {
    Trace(QStringLiteral("about-box"));
    // Has to be set before exec, which blocks; the timer fires inside the dialog's own event loop
    // and closes it, so a traced run does not wait for a user.
    QTimer::singleShot(0, &about, &QDialog::accept);
  }
  about.exec();
}

// ---- Settings ----

void TFRMWallet::LoadSettings() {
  // The accounts grid takes the layout stored at the last shutdown.
  const TRawBytes layout = params_->GetParam("GridAccountsStreamV2").GetAsString("");
  if (!layout.empty()) {
    // A layout that cannot be read costs only the layout: the error is logged and the start goes
    // on.
    try {
      TMemoryStream stream(layout);
      stream.SetPosition(0);
      accountsGrid_->LoadFromStream(stream);
      accountsGrid_->InitGrid();
    } catch (const std::exception& e) {
      TLog::BroadcastLog(TLogType::lterror, "TFRMWallet",
                         std::string("Stored accounts grid layout not used: ") + e.what());
    }
  }
  // FindParam and not GetParam, which would append the missing name and make the test useless.
  // Asking for presence rather than for text also means that a name the user has emptied stays
  // empty instead of being replaced at the next start.
  if (!params_->FindParam("MinerName")) {
    params_->GetParam("MinerName")
        .SetAsString(
            FillText(rs::rsnewnodebuild(), {NowText(), QString(), QString()}).toStdString());
  }
  blockChainGrid_->SetShowTimeAverages(true);
  ApplyConfiguration();
}

// Stores the accounts grid layout that LoadSettings reads back. It needs both the grid and the
// settings store, so RunShutdownSteps calls it before either goes. SetAsStream reads from position
// 0, so the stream needs no rewind, and it saves the file itself.
void TFRMWallet::SaveSettings() {
  TMemoryStream stream;
  accountsGrid_->SaveToStream(stream);
  params_->GetParam("GridAccountsStreamV2").SetAsStream(stream);
}

// Brings the running objects in line with the settings and can be called at any stage, because
// each part is skipped while its object does not exist. It runs from LoadSettings with no node and
// again from ActivateSteps with one.
void TFRMWallet::ApplyConfiguration() {
  if (!params_) return;
  if (log_) {
    log_->SetOnNewLog(
        [this](TLogType type, TDateTime time, uint32_t threadId, const std::string& sender,
               const std::string& text) { OnNewLog(type, time, threadId, sender, text); });
    if (params_->GetParam("SaveLogFiles").GetAsBoolean(false)) {
      TLogTypes types{TLogType::ltinfo, TLogType::ltupdate, TLogType::lterror};
      // Debug lines reach the file only when both settings are on, since this one is read only if
      // file logging is enabled.
      if (params_->GetParam("SaveDebugLogs").GetAsBoolean(false)) types.Include(TLogType::ltdebug);
      log_->SetFileLogTypes(types);
      log_->SetFileName(dataFolder_ + "/TavroktWallet.log");
    } else {
      log_->SetFileLogTypes(TLogTypes{});
      log_->SetFileName("");
    }
  }
  const TRawBytes minerName = params_->GetParam("MinerName").GetAsString("");
  if (node_) {
    TNetServer& server = node_->NetServer();
    const bool wasActive = server.Active();
    const uint16_t port = PortParam(*params_, "InternetServerPort", kDefaultInternetServerPort);
    // The server is stopped and started only for a changed port, so applying other settings does
    // not interrupt it. A server that was not active stays inactive; at start-up it is the thread
    // that activates it later.
    if (server.Port() != port) {
      if (wasActive) server.SetActive(false);
      server.SetPort(port);
      if (wasActive) server.SetActive(true);
    }
    node_->Operations().SetBlockPayload(minerName);
    node_->SetBlockLogFileName(dataFolder_ + "/blocks.log");
  }
  if (poolMiningServer_) {
    const uint16_t port = PortParam(*params_, "JSONRPCMinerServerPort", kDefaultMinerServerPort);
    if (poolMiningServer_->Port() != port) {
      // No earlier state is kept here as for the node server, because the call below sets the
      // active state from the settings in any case.
      poolMiningServer_->SetActive(false);
      poolMiningServer_->SetPort(port);
    }
    poolMiningServer_->SetActive(params_->GetParam("JSONRPCMinerServerActive").GetAsBoolean(true));
    poolMiningServer_->SetKeyAndPayload(GetMinerAccountKey(), minerName);
  }
  if (rpcServer_) {
    rpcServer_->SetActive(params_->GetParam("JSONRPCEnabled").GetAsBoolean(false));
    rpcServer_->SetValidIPs(params_->GetParam("JSONRPCAllowedIPs").GetAsString("127.0.0.1"));
  }
  const int32_t mode = params_->GetParam("MinerPrivateKeyType").GetAsInteger(1);
  // The range check keeps the cast within the three modes: a stored 7 or -1 becomes mpk_Random. An
  // unset parameter gives mode 1.
  minerPrivateKeyType_ =
      (mode < 0 || mode > 2) ? TMinerPrivateKey::mpk_Random : static_cast<TMinerPrivateKey>(mode);
}

// Chooses the key that mined blocks are credited to. The mode proposes a key, which is used if the
// wallet holds its private part. Otherwise an unlocked wallet gets a new key and a locked one
// supplies a key it already has. A call can therefore add a key to the wallet, so it is not a mere
// getter.
TECDSA_Public TFRMWallet::GetMinerAccountKey() {
  TECDSA_Public result;
  if (!walletKeys_ || !params_) return result;
  TWalletKeysExt& wallet = *walletKeys_;
  std::mt19937 random(std::random_device{}());
  switch (minerPrivateKeyType_) {
    case TMinerPrivateKey::mpk_NewEachTime:
      // Leaves result as a default key and counts on the lookup below not finding it, which leads
      // on to the creation of a new key.
      break;
    case TMinerPrivateKey::mpk_Selected:
      result = TAccountComp::RawStringToAccountKey(
          params_->GetParam("MinerPrivateKeySelectedPublicKey").GetAsString(""));
      break;
    case TMinerPrivateKey::mpk_Random:
      // The test guards the distribution: with an empty wallet its range would be 0 to -1, which
      // is not allowed.
      if (wallet.Count() > 0) {
        result = wallet.GetKey(std::uniform_int_distribution<int>(0, wallet.Count() - 1)(random))
                     .AccountKey;
      }
      break;
  }
  int index = wallet.IndexOfAccountKey(result);
  // An entry without an encrypted private key counts as not found, because coins credited to it
  // could not be spent from this wallet. In random mode such a pick leads to the steps below and
  // not to a second draw.
  if (index >= 0 && wallet.GetKey(index).EncryptedKey.empty()) index = -1;
  if (index >= 0) return wallet.GetKey(index).AccountKey;

  if (!wallet.IsValidPassword()) {
    // A key added to a locked wallet would be stored under the empty password: use a key the
    // wallet already protects.
    std::vector<int> withPrivateKey;
    for (int i = 0; i < wallet.Count(); ++i) {
      if (!wallet.GetKey(i).EncryptedKey.empty()) withPrivateKey.push_back(i);
    }
    TLog::BroadcastLog(TLogType::ltinfo, "TFRMWallet",
                       "Wallet is locked: no new key for the miner, a wallet key is used");
    // With no usable key at all the caller gets a default key. The return also protects the next
    // line, where size() - 1 of an empty list would wrap to a huge number.
    if (withPrivateKey.empty()) return TECDSA_Public{};
    // The draw is a position in the filtered list, not a wallet index: with entries 0, 3 and 4
    // usable, drawing 1 gives wallet key 3.
    const int pick =
        withPrivateKey[std::uniform_int_distribution<size_t>(0, withPrivateKey.size() - 1)(random)];
    return wallet.GetKey(pick).AccountKey;
  }
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(TECPrivateKey::kDefaultCurve);
  // The private key goes into the wallet before the public key is returned, so no block can be
  // credited to a key that is held nowhere.
  wallet.AddPrivateKey("New for miner " + NowText().toStdString(), key);
  return key.GetPublicKey();
}

void TFRMWallet::OnMinerNewBlockFound() {
  // The call was queued, so it can arrive after RunShutdownSteps has already destroyed the mining
  // server; hence the test.
  if (poolMiningServer_) poolMiningServer_->SetMinerAccountKey(GetMinerAccountKey());
}

// ---- Refresh routines ----

void TFRMWallet::RefreshNodeStatus() {
  // Gathers the facts, leaves wording and colour to TWalletStatusTexts, and shows the result on
  // the overview label and, during start-up, on the covering panel. Without a node or network
  // instance the fields keep their initial values.
  TNodeStatusInput input;
  input.hasNode = node_ != nullptr;
  if (node_) {
    input.ready = node_->IsReady(input.notReadyReason);
    if (const auto netData = TNetData::ExistingInstance()) {
      input.activeConnections = netData->NetStatistics().ActiveCount;
      input.discoveringServers = netData->IsDiscoveringServers();
      input.gettingNewBlockChain = netData->IsGettingNewBlockChainFromClient();
    }
  }
  const TStatusText status = TWalletStatusTexts::NodeStatus(input);
  SetLabel(lblNodeStatus_, status);
  if (coveringPanel_ && !startupFailed_) {
    SetLabel(coveringPanel_, {TWalletStatusTexts::CoveringPanelText(status.text), status.colour});
  }
}

void TFRMWallet::RefreshStatusBar() {
  // Done before the node test, so that the node label and the first two panels are right without a
  // node too; only the chain panel is cleared in that case.
  RefreshNodeStatus();
  OnNetStatisticsChanged();
  if (!node_) {
    statusPanels_[2]->clear();
    return;
  }
  std::string reason;
  const bool usable = node_->ChainIsUsable(reason);
  statusPanels_[2]->setText(TWalletStatusTexts::ChainPanelText(
      true, usable, reason, node_->Bank().LastOperationBlock().timestamp));
}

void TFRMWallet::OnNetStatisticsChanged() {
  TNetStatusInput input;
  input.hasNode = node_ != nullptr;
  if (node_) {
    input.serverActive = node_->NetServer().Active();
    input.serverPort = node_->NetServer().Port();
    if (const auto netData = TNetData::ExistingInstance()) {
      // One copy is taken and used for all the fields, so the counts shown together come from the
      // same moment.
      const TNetStatistics statistics = netData->NetStatistics();
      input.activeCount = statistics.ActiveCount;
      input.incomingCount = statistics.IncomingCount;
      input.outgoingCount = statistics.OutgoingCount;
      input.bytesIn = statistics.BytesIn;
      input.bytesOut = statistics.BytesOut;
    }
  }
  statusPanels_[0]->setText(TWalletStatusTexts::ServerPanelText(input));
  statusPanels_[1]->setText(TWalletStatusTexts::ConnectionsPanelText(input));
}

// Repaints the labels on chain, pool, averages and miners from the node; without a node the chain
// labels are cleared. It runs on each tick of the status timer, so it should stay quick.
void TFRMWallet::RefreshBlockChainState() {
  RefreshNodeStatus();
  if (!node_) {
    for (QLabel* label :
         {lblCurrentBlock_, lblCurrentAccounts_, lblCurrentBlockTime_, lblOperationsPending_,
          lblCurrentDifficulty_, lblTimeAverage_, lblTimeAverageAux_}) {
      label->clear();
    }
    return;
  }
  TDNBank& bank = node_->Bank();
  const uint32_t blocks = bank.BlocksCount();
  lblCurrentBlock_->setText(TWalletStatusTexts::BlockCountText(blocks));
  lblCurrentAccounts_->setText(QString::number(bank.AccountsCount()));
  // An empty chain has no last block whose time could be shown, so the label stays blank.
  lblCurrentBlockTime_->setText(blocks == 0 ? QString()
                                            : QString::fromStdString(ElapsedTextSinceUnixTime(
                                                  bank.LastOperationBlock().timestamp)));
  int pendingCount = 0;
  uint32_t nextTarget = 0;
  {
    // The pool's header changes on the miner's and the network's threads.
    const TBlockLock pool(node_->Operations());
    // Both values are copied under one lock and shown after it is released, which keeps them
    // consistent and keeps the miner and network threads from waiting on label updates.
    pendingCount = node_->Operations().Count();
    nextTarget = node_->Operations().OperationBlock().compact_target;
  }
  lblOperationsPending_->setText(QString::number(pendingCount));
  // The compact target is shown as eight upper-case hex digits with leading zeros: 0x24ab becomes
  // "000024AB".
  lblCurrentDifficulty_->setText(
      QStringLiteral("%1").arg(nextTarget, 8, 16, QLatin1Char('0')).toUpper());
  const double average = bank.AverageBlockSeconds(DifficultyWindowBlocks);
  SetLabel(lblTimeAverage_, TWalletStatusTexts::TimeAverageText(average));
  double aux[5];
  // The array size and the loop bound must agree with the number of windows TWalletStatusTexts
  // works with; a change there has to be made here too.
  for (int i = 0; i < 5; ++i) aux[i] = bank.AverageBlockSeconds(TWalletStatusTexts::kAuxWindows[i]);
  lblTimeAverageAux_->setText(TWalletStatusTexts::TimeAverageAuxText(aux));

  TMinerStatusInput miner;
  miner.hasServer = poolMiningServer_ != nullptr;
  if (poolMiningServer_) {
    miner.active = poolMiningServer_->Active();
    miner.clients = poolMiningServer_->ClientsCount();
  }
  SetLabel(lblMinersClients_, TWalletStatusTexts::MinerClientsText(miner));
  // A stopped or missing server shows 0, not the last count it reached.
  SetBlocksFound(miner.hasServer && miner.active ? poolMiningServer_->BlocksFound() : 0);
}

void TFRMWallet::SetBlocksFound(int32_t count) {
  blocksFound_ = count;
  SetLabel(lblBlocksFound_, TWalletStatusTexts::BlocksFoundText(count));
}

QString TFRMWallet::StatusPanelText(int panel) const {
  // Valid panels are 0 to 2, as BuildLayout creates them.
  return statusPanels_.at(panel)->text();
}

// ---- Timers and events ----

void TFRMWallet::TimerUpdateStatusTimer() {
  // A timer slot is called from the event loop, which no exception may enter. A failed refresh is
  // logged and the next tick tries again.
  try {
    RefreshStatusBar();
    RefreshBlockChainState();
    RefreshNodeStatus();
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, "TFRMWallet",
                       FillText(rs::rsexceptionatt(),
                                {QStringLiteral("Exception"), QString::fromStdString(e.what())})
                           .toStdString());
  }
}

void TFRMWallet::OnNewLog(TLogType logType, double time, uint32_t threadId,
                          const std::string& sender, const std::string& text) {
  // Filters only what goes to the memo on the logs page; which types are written to the file is
  // set separately in ApplyConfiguration.
  if (logType == TLogType::ltdebug && !cbShowDebugLogs_->isChecked()) return;
  // The third argument marks a line of the main thread: the line's thread must be the one running
  // now, and that one must be the main thread.
  const std::string line = TLog::FormatLogLine(
      logType, time, threadId == TLog::CurrentThreadId() && TMainThread::IsMainThread(), threadId,
      sender, text);
  TLogMemo::AppendLine(*memoLogs_, QString::fromStdString(line));
}

void TFRMWallet::Trace(const QString& line) const {
  if (!traceForTests_) return;
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  // Flushed line by line, so a reader of the output sees each step at once, even if the process
  // ends abruptly afterwards.
  std::fflush(stderr);
}

// ---- Shutdown ----

void TFRMWallet::Shutdown() {
  if (shutDown_) return;
  // Set before any work, because the event processing below can run handlers that lead back here.
  shutDown_ = true;
  hide();
  QCoreApplication::processEvents();
  TLog::BroadcastLog(TLogType::ltinfo, "TFRMWallet", "Destroying form - START");
  // Passed by reference and updated before each named step, so the handler below can say where an
  // exception arose. The steps after that point are not run.
  std::string step;
  try {
    RunShutdownSteps(step);
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, "TFRMWallet",
                       "Error destroying Form step: " + step + " Errors (Exception): " + e.what());
    Trace(QStringLiteral("step-failed: ") + QString::fromStdString(step));
  }
  TLog::BroadcastLog(TLogType::ltinfo, "TFRMWallet", "Destroying form - END");
  Trace(QStringLiteral("step: END"));
  // The log goes last, after the final messages have been sent to it.
  log_.reset();
  QThread::msleep(100);
}

// Takes the parts down from the outside in: timers and servers first, then settings, events and
// grids, then the node, and the wallet keys last. Moving a step can leave one object with a
// pointer to another that is gone, and the two processEvents calls would give queued handlers the
// chance to use it.
void TFRMWallet::RunShutdownSteps(std::string& step) {
  auto named = [&](const char* name) {
    step = name;
    Trace(QStringLiteral("step: ") + QString::fromLatin1(name));
  };
  // The timers stop first, so no tick can refresh the window from half destroyed objects while
  // events are processed further down.
  timerUpdateStatus_->stop();
  timer1_->stop();
  rpcServer_.reset();
  poolMiningServer_.reset();
  named("Saving params");
  if (params_) {
    // Has to come while the accounts grid and the store both exist. The store's destructor does
    // not save, so the layout would otherwise be lost.
    SaveSettings();
    params_.reset();
  }
  named("Assigning nil events");
  // The handler writes to the memo of this window; from here on log lines no longer reach it.
  if (log_) log_->SetOnNewLog(nullptr);
  if (notifyEvents_) notifyEvents_->SetNode(nullptr);
  // The grids must let go of node, bank and source before node_ is reset and the node is freed.
  DetachGrids();
  SetNetDataEvents(false);
  named("Destroying NodeNotifyEvents");
  notifyEvents_.reset();
  named("Assigning Nil to TNetData");
  SetNetDataEvents(false);
  named("Destroying grids operators");
  delete accountOperationsGrid_;
  // Set to null like the other two below, since DetachGrids and similar code test these pointers
  // before use.
  accountOperationsGrid_ = nullptr;
  delete operationsExplorerGrid_;
  operationsExplorerGrid_ = nullptr;
  delete blockChainGrid_;
  blockChainGrid_ = nullptr;
  named("Ordered Accounts Key list");
  if (orderedAccountsKeyList_ && node_) {
    // The list leaves the account state under its lock.
    const TSafeBoxLock hold(node_->Bank().SafeBox());
    orderedAccountsKeyList_.reset();
  }
  named("Desactivating Node");
  if (node_) node_->NetServer().SetActive(false);
  // Remembered because node_ is reset before the calls that depend on it. If the window was never
  // activated there was no node, and the shared network and node instances are left alone.
  const bool hadNode = node_ != nullptr;
  node_.reset();
  // The safe box belongs to the node's bank, so the wallet has to drop its pointer before
  // FreeNode.
  if (walletKeys_) walletKeys_->SetSafeBox(nullptr);
  if (hadNode) TNetData::FreeInstance();
  named("Processing messages 1");
  // Runs the calls still queued for the GUI thread before FreeNode is called. node_, params_ and
  // both servers are null by now, which is why handlers test them.
  QCoreApplication::processEvents();
  named("Destroying Node");
  if (hadNode) TNode::FreeNode();
  named("Destroying Wallet");
  walletKeys_.reset();
  named("Processing messages 2");
  QCoreApplication::processEvents();
}

// Cuts the ties between the grids and the node without deleting a grid. The null tests allow for
// grids that were not created or are already deleted; the block chain grid has no node source to
// clear.
void TFRMWallet::DetachGrids() {
  for (TOperationsGrid* grid :
       {accountOperationsGrid_, operationsExplorerGrid_, pendingOperationsGrid_}) {
    if (grid) {
      grid->SetNode(nullptr);
      grid->SetBank(nullptr);
      grid->SetNodeSource(nullptr);
    }
  }
  for (TAccountsGrid* grid : {accountsGrid_, selectedAccountsGrid_}) {
    if (grid) {
      grid->SetNodeSource(nullptr);
      grid->SetNode(nullptr);
      grid->SetBank(nullptr);
    }
  }
  if (blockChainGrid_) {
    blockChainGrid_->SetNode(nullptr);
    blockChainGrid_->SetBank(nullptr);
  }
}

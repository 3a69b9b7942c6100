// TFRMWallet: the desktop wallet's one main window. It owns the wallet key store, the log, the
// parameter store, the node-notification component, the grids, the JSON-RPC server and the
// pool-mining server, and keeps the process-wide node from its first activation until it is
// destroyed. Its creation builds the owned objects and covers the window with a waiting panel;
// its first showing starts the crypto library, the key file, the node, the JSON-RPC server, the
// storage and the start-up thread (TThreadActivate); that thread restores the chain and switches
// the node's server on, then hands the accounts refresh and FinishLoading to the GUI thread.
// Destroying the window (Shutdown) runs the named, logged teardown in a fixed order.
//
// Created by the program entry on the GUI thread; every member runs on the GUI thread. Worker
// threads reach it only through the events the log, the node and the network manager deliver
// there, and the start-up thread through TMainThread hand-overs.
//
// Test-only environment (read once at creation; documented with the tests in tests/app):
//   TAVROK_TEST_TRACE=1     boxes are written to stderr as "box: <text>" and answered OK; the
//                           about box is accepted at once ("about-box"); the loaded state
//                           ("loaded: <node status>") and each shutdown step ("step: <name>")
//                           are written to stderr;
//   TAVROK_TEST_GRAB=<file> once loaded, a picture of the window is saved there;
//   TAVROK_TEST_CLOSE=1     once loaded (and grabbed), the window closes itself.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UNodeGridSource.h"
#include "chain/UOperationResume.h"
#include "core/UAccounts.h"
#include "core/UOrderedLists.h"
#include "core/UThread.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QTableView;
class QTabWidget;
class QTimer;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSystemTrayIcon;
class QVBoxLayout;
class TAccountsGrid;
class TAppParams;
class TBlockChainGrid;
class TLanguage;
class TLog;
class TNetConnection;
class TNode;
class TNodeNotifyEvents;
class TOperationsGrid;
class TOrderedCardinalList;
class TOrderedAccountKeysList;
class TPoolMiningServer;
class TPrompts;
class TRPCServer;
class TWalletKeysExt;
enum class TLogType : uint8_t;

// The start-up thread: restores the chain, adds the seed peers and switches the node's server
// on, then hands two steps to the GUI thread and waits for each. It never touches the window
// itself; its end (with the error text of a failure, if any) is queued to the window, which
// ignores close requests until then.
class TThreadActivate : public TDNThread {
 public:
  TThreadActivate(class TFRMWallet& window, std::string peerCache)
      : window_(&window), peerCache_(std::move(peerCache)) {}
  ~TThreadActivate() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadActivate"; }

 protected:
  void BCExecute() override;

 private:
  void RunSteps();
  TFRMWallet* window_;
  std::string peerCache_;
};

// The miner key modes of "MinerPrivateKeyType".
enum class TMinerPrivateKey : uint8_t { mpk_NewEachTime = 0, mpk_Random = 1, mpk_Selected = 2 };

class TFRMWallet : public QMainWindow {
  Q_OBJECT

 public:
  // The built-in seed peers: joined with ";" and without ports (the default port applies).
  static constexpr const char* kSeedNodes =
      "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7";
  // The address every listening server of the program binds to.
  static constexpr const char* kListenAddress = "127.0.0.1";
  static constexpr int64_t kMaxBalanceFilter = 10000000000000;

  // FormCreate. Raises when the data folder cannot be made or the parameter file cannot be
  // opened (another running copy holds it).
  TFRMWallet(TPrompts& prompts, TLanguage* language, QWidget* parent = nullptr);
  // Shutdown, when it has not run yet.
  ~TFRMWallet() override;

  // The named, logged teardown; once.
  void Shutdown();

  // Settings shared by the start-up and the options dialog.
  void LoadSettings();
  void SaveSettings();
  void ApplyConfiguration();
  // The key that receives mining rewards; may add a key to an unlocked wallet.
  TECDSA_Public GetMinerAccountKey();

  // Refresh routines of the status bar and the bottom labels.
  void RefreshNodeStatus();
  void RefreshStatusBar();
  void OnNetStatisticsChanged();
  void RefreshBlockChainState();
  void SetBlocksFound(int32_t count);

  // The start-up thread's GUI steps and end.
  void ThreadRefreshAccounts();
  void FinishLoading();
  void StartupThreadEnded(const std::string& error);

  void miAboutTavrokClick();

  // ---- Commands of the menus, buttons and short-cuts (UFRMWalletCommands.cpp) ----
  //
  // Each runs on the GUI thread; an error it raises is shown by the default error box and ends
  // the command (the menus and buttons run them through TCommandGuard).

  // Ends the command silently (ESilentAbort) without node; raises while the node is not ready.
  void CheckNodeReady();
  // The description lines of account n as the node's pending state sees it.
  void AccountInfoText(QStringList& lines, uint32_t account) const;
  static void AccountInfoText(QStringList& lines, const TAccount& account, uint32_t blocksCount);
  // The description lines of an operation summary (nothing for an invalid one).
  static void OperationInfoText(QStringList& lines, const TOperationResume& resume,
                                uint32_t blocksCount);
  // The restart question after a language change; Yes ends the application.
  void AskRestart();

  void miNewOperationClick();
  void bbSelectedAccountsOperationClick();
  void sbSelectedAccountsAddClick();
  void sbSelectedAccountsAddAllClick();
  void sbSelectedAccountsDelClick();
  void sbSelectedAccountsDelAllClick();
  void OnSelectedAccountsChanged();
  void MiAddaccounttoSelectedClick();
  void MiRemoveaccountfromselectedClick();
  void MiMultiaccountoperationClick();
  void MiFindaccountClick();
  void ebFindAccountNumberChange();
  void ebFindAccountNumberExit();
  void MiFindnextaccountwithhighbalanceClick();
  void MiFindpreviousaccountwithhighbalanceClick();
  void MiAccountInformationClick();
  void MiFindOperationbyOpHashClick();
  void MiDecodePayloadClick();
  void miPrivatekeysClick();
  void miOptionsClick();
  void IPnodes1Click();
  void sbSearchAccountClick();
  void bbMineCoinsClick();
  void bbChangeKeyNameClick();
  void bbRequestMoneyClick();
  void bbSendAMessageClick();
  void BlockChainRangeEdited();
  void OperationsRangeEdited();
  void MenuItem13Click();
  void mmEnglishClick();
  void TrayIconDoubleClick();
  // The accounts-list controls: "Explore accounts with one of my Wallet Keys", the keys combo
  // and the balance edits.
  void cbExploreMyAccountsClick();
  void AccountsListChanged();
  void BalanceFilterEdited();

  // The first account after from (upwards) or from from down to 0 (downwards) whose balance is
  // greater than minimum; -1 when there is none. balanceOf reads one account at a time.
  static int64_t FindHigherBalance(const std::function<uint64_t(uint32_t)>& balanceOf,
                                   uint32_t accountsCount, uint32_t from, uint64_t minimum,
                                   bool upwards);
  // The message text as sent: every byte outside 32..127 becomes ".".
  static std::string MessageToSend(const QString& text);
  // A block-range edit's value: its decimal number, -1 when it holds none; and the text an edit
  // shows for a value (empty when negative).
  static int64_t BlockRangeValue(const QString& text);
  static QString BlockRangeText(int64_t value);

  // For tests: the controls the commands act on.
  QLineEdit* FindAccountEdit() const { return ebFindAccountNumber_; }
  QPlainTextEdit* MessageToSendMemo() const { return memoMessageToSend_; }
  QPlainTextEdit* MessagesMemo() const { return memoMessages_; }
  QListWidget* MessageConnectionsList() const { return lbNetConnections_; }
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
  QLabel* SelectedAccountsCountLabel() const { return lblSelectedAccountsCount_; }
  QLabel* SelectedAccountsBalanceLabel() const { return lblSelectedAccountsBalance_; }
  std::array<QLineEdit*, 4> BlockRangeEdits() const {
    return {ebBlockChainBlockStart_, ebBlockChainBlockEnd_, ebFilterOperationsStartBlock_,
            ebFilterOperationsEndBlock_};
  }

  // For tests and the start-up thread.
  const std::shared_ptr<TNode>& Node() const { return node_; }
  bool Loaded() const { return loaded_; }
  bool StartupThreadRunning() const { return startupRunning_; }
  QLabel* NodeStatusLabel() const { return lblNodeStatus_; }
  QLabel* CoveringPanel() const { return coveringPanel_; }
  QPlainTextEdit* LogMemo() const { return memoLogs_; }
  QString StatusPanelText(int panel) const;
  TAppParams& Params() { return *params_; }
  TWalletKeysExt& WalletKeys() { return *walletKeys_; }
  std::string DataFolder() const { return dataFolder_; }
  void OnNewLog(TLogType logType, double time, uint32_t threadId, const std::string& sender,
                const std::string& text);

  // ---- The views: what the window shows and when it refreshes (UFRMWalletViews.cpp) ----

  // The pages of the main page control, in order.
  enum TPage : int {
    pgOverview = 0,
    pgMyAccounts,
    pgPendingOperations,
    pgBlockChain,
    pgOperations,
    pgLogs,
    pgNodeStats,
    pgMessages,
  };
  // Selects the page, then PageControlChange (as every Tools entry does).
  void ShowPage(int page);
  // "Decode Payload" follows the page; the grids of the hidden pages leave the node; the accounts
  // area moves to the overview or the account explorer; the messages page lists connections.
  void PageControlChange();
  int CurrentPage() const;
  // false repaints the accounts grid; true rebuilds its list (all accounts, the accounts of the
  // combo's wallet keys, the balance filter).
  void RefreshAccountsList(bool refreshData);
  // The account-operations grid shows the account of the accounts grid's current row.
  void FollowSelectedAccount();
  // Refills the keys combo from the wallet (and creates the ordered account-keys list once
  // the node exists), keeping the entry of the same wallet key selected.
  void RefreshWalletKeysCombo();
  // The wallet index behind the combo's current entry: -1 for "(All my private keys)",
  // kNoComboEntry when no entry is selected.
  static constexpr int kNoComboEntry = -2;
  int SelectedWalletKeyIndex() const;
  // Reads the two balance edits into the stored filter; true when it changed (then the accounts
  // list is rebuilt). A nested call does nothing and gives false.
  bool ApplyBalanceFilter();
  void cbFilterAccountsClick();
  int64_t MinAccountBalance() const { return minAccountBalance_; }
  int64_t MaxAccountBalance() const { return maxAccountBalance_; }
  // The connected peers of the messages page, each list entry standing for one connection.
  void RefreshMessageConnections();
  // The connection of a messages-page list row, none when it has gone.
  std::shared_ptr<TNetConnection> MessageConnection(int row) const;

  // Event handlers (GUI thread, except OnWalletChanged: any thread).
  void OnWalletChanged();
  void WalletChangedMessage();
  void OnNewAccount();
  void OnNodeMessage(const std::shared_ptr<TNetConnection>& connection, const std::string& text);
  void OnNetHelloReceived();
  void OnNetConnectionsUpdated();
  void RefreshNetConnectionsMemo();
  void OnNetNodeServersUpdated();
  void OnNetBlackListUpdated();

  // For tests and the commands.
  TAccountsGrid& AccountsGrid() { return *accountsGrid_; }
  TAccountsGrid& SelectedAccountsGrid() { return *selectedAccountsGrid_; }
  TOperationsGrid& AccountOperationsGrid() { return *accountOperationsGrid_; }
  TOperationsGrid& PendingOperationsGrid() { return *pendingOperationsGrid_; }
  TOperationsGrid& OperationsExplorerGrid() { return *operationsExplorerGrid_; }
  TBlockChainGrid& BlockChainGrid() { return *blockChainGrid_; }
  int KeysComboRefills() const { return keysComboRefills_; }
  int32_t BlocksFound() const { return blocksFound_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildLayout();
  void BuildMenus();
  QAction* AddEntry(QMenu* menu, const QString& text, const QKeySequence& shortcut, bool visible,
                    bool built);
  void Activate();
  void ActivateSteps();
  void FailStartup(const QString& text);
  void TimerUpdateStatusTimer();
  void Timer1Timer();
  void OnMinerNewBlockFound();
  void SetNetDataEvents(bool attach);
  QWidget* BuildAccountExplorerPage();
  QWidget* BuildRangePage(const QString& caption, QLineEdit*& start, QLineEdit*& end,
                          QTableView*& grid);
  static QWidget* Holder(QWidget* parent);
  void MoveAccountsArea(bool toExplorer);
  bool BalanceFilterApplies() const;
  void FillAccountsList(TOrderedCardinalList& list, bool filter);
  void DetachGrids();
  void Trace(const QString& line) const;
  void AfterLoadedForTests();
  void RunShutdownSteps(std::string& step);

  // ---- Commands (UFRMWalletCommands.cpp) ----
  // Connects the menus' and the pages' controls to their commands.
  void ConnectCommands();
  // Connects a signal to a command through TCommandGuard.
  template <typename Sender, typename Signal>
  void ConnectCommand(Sender* sender, Signal signal, void (TFRMWallet::*command)());
  QAction* FindEntry(const char* name) const;
  // The account of the accounts grid's current row, -1 for none.
  int64_t CurrentAccount() const;
  bool OwnsAccount(uint32_t account) const;
  void ShowSelectedAccountsPage(bool pageChange);
  void RunOperationDialog(const TOrderedCardinalList& senders);
  void FindHighBalance(bool upwards);
  void SwitchLanguage(const char* language);

  TPrompts& prompts_;
  TLanguage* language_;
  QLabel* coveringPanel_ = nullptr;
  std::shared_ptr<TNode> node_;
  std::unique_ptr<TNodeGridSource> gridSource_;  // what the grids read of the node
  bool firstActivation_ = false;
  std::unique_ptr<TWalletKeysExt> walletKeys_;
  std::unique_ptr<TLog> log_;
  std::unique_ptr<TAppParams> params_;
  std::unique_ptr<TNodeNotifyEvents> notifyEvents_;
  TAccountsGrid* accountsGrid_ = nullptr;
  TAccountsGrid* selectedAccountsGrid_ = nullptr;
  TOperationsGrid* accountOperationsGrid_ = nullptr;
  TOperationsGrid* pendingOperationsGrid_ = nullptr;
  TOperationsGrid* operationsExplorerGrid_ = nullptr;
  TBlockChainGrid* blockChainGrid_ = nullptr;
  TMinerPrivateKey minerPrivateKeyType_ = TMinerPrivateKey::mpk_Random;
  int64_t minAccountBalance_ = 0;
  int64_t maxAccountBalance_ = kMaxBalanceFilter;
  int32_t blocksFound_ = 0;
  std::unique_ptr<TPoolMiningServer> poolMiningServer_;
  std::unique_ptr<TRPCServer> rpcServer_;
  // The views' state.
  std::unique_ptr<TOrderedAccountKeysList> orderedAccountsKeyList_;  // under the safebox's lock
  bool filterEditsBusy_ = false;  // the re-entrance flag of the filter and range edits
  std::atomic<bool> walletChangedPosted_{false};       // message 1025 queued
  std::atomic<bool> connectionsChangedPosted_{false};  // message 1026 queued
  int keysComboRefills_ = 0;
  std::vector<std::weak_ptr<TNetConnection>> messageConnections_;  // lbNetConnections' rows
  std::string dataFolder_;
  std::string peerCache_;
  bool startupRunning_ = false;
  bool loaded_ = false;
  bool startupFailed_ = false;
  bool shutDown_ = false;
  bool traceForTests_ = false;

  // Visual components.
  QStackedWidget* pageControl_ = nullptr;
  std::array<QLabel*, 3> statusPanels_{};
  QLabel* lblCurrentBlock_ = nullptr;
  QLabel* lblCurrentAccounts_ = nullptr;
  QLabel* lblCurrentDifficulty_ = nullptr;
  QLabel* lblCurrentBlockTime_ = nullptr;
  QLabel* lblTimeAverage_ = nullptr;
  QLabel* lblTimeAverageAux_ = nullptr;
  QLabel* lblAccountsCount_ = nullptr;
  QLabel* lblAccountsBalance_ = nullptr;
  QLabel* lblMinersClients_ = nullptr;
  QLabel* lblBlocksFound_ = nullptr;
  QLabel* lblOperationsPending_ = nullptr;
  QLabel* lblNodeStatus_ = nullptr;
  QComboBox* cbMyPrivateKeys_ = nullptr;
  QCheckBox* cbExploreMyAccounts_ = nullptr;
  QTableView* dgAccounts_ = nullptr;
  QTableView* dgAccountOperations_ = nullptr;
  QTableView* dgSelectedAccounts_ = nullptr;
  QTableView* dgPendingOperations_ = nullptr;
  QTableView* dgBlockChainExplorer_ = nullptr;
  QTableView* dgOperationsExplorer_ = nullptr;
  QPlainTextEdit* memoLogs_ = nullptr;
  QPlainTextEdit* memoNetConnections_ = nullptr;
  QPlainTextEdit* memoNetServers_ = nullptr;
  QPlainTextEdit* memoNetBlackLists_ = nullptr;
  QPlainTextEdit* memoMessages_ = nullptr;
  QPlainTextEdit* memoMessageToSend_ = nullptr;
  QListWidget* lbNetConnections_ = nullptr;
  QPushButton* bbSendAMessage_ = nullptr;
  QPushButton* sbSearchAccount_ = nullptr;
  QPushButton* bbChangeKeyName_ = nullptr;
  QPushButton* bbAccountsRefresh_ = nullptr;
  QPushButton* bbRequestMoney_ = nullptr;
  QPushButton* bbMineCoins_ = nullptr;
  QPushButton* speedButton1_ = nullptr;
  QPushButton* sbSelectedAccountsAdd_ = nullptr;
  QPushButton* sbSelectedAccountsAddAll_ = nullptr;
  QPushButton* sbSelectedAccountsDel_ = nullptr;
  QPushButton* sbSelectedAccountsDelAll_ = nullptr;
  QPushButton* bbSelectedAccountsOperation_ = nullptr;
  QLineEdit* ebFindAccountNumber_ = nullptr;
  QCheckBox* cbFilterAccounts_ = nullptr;
  QLineEdit* ebFilterAccountByBalanceMin_ = nullptr;
  QLineEdit* ebFilterAccountByBalanceMax_ = nullptr;
  QLineEdit* ebBlockChainBlockStart_ = nullptr;
  QLineEdit* ebBlockChainBlockEnd_ = nullptr;
  QLineEdit* ebFilterOperationsStartBlock_ = nullptr;
  QLineEdit* ebFilterOperationsEndBlock_ = nullptr;
  QCheckBox* cbShowDebugLogs_ = nullptr;
  QTabWidget* pcAccountsOptions_ = nullptr;  // tsAccountOperations, tsMultiSelectAccounts
  QTabWidget* overviewAccountsPages_ = nullptr;
  QLabel* lblSelectedAccountsCount_ = nullptr;
  QLabel* lblSelectedAccountsBalance_ = nullptr;
  QAction* miDecodePayload_ = nullptr;
  // The accounts area (accounts grid, account history, selected accounts) is shown on the
  // overview and on the account explorer; each page holds one place for each of its parts.
  std::array<QWidget*, 3> overviewHolders_{};
  std::array<QWidget*, 3> explorerHolders_{};
  QTimer* timerUpdateStatus_ = nullptr;
  QTimer* timer1_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
};

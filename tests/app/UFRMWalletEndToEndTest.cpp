// The whole desktop program in this process, end to end: a temporary HOME with the pre-mined
// chain on disk and the fixture wallet, the real main window started and activated (its node,
// its servers on free loopback ports, its start-up thread), the built-in miner of the Mine Coins
// window mining at the chain's minimum target, the commands on the running node, and the
// shutdown. The second node of the network tests runs as a process of its own (the headless
// test node), never in this process. Each test runs in a process of its own (one node per
// process), in its HOME as working directory (the language file and the miner's "header").
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/UFRMWallet.h"
#include "app/UGridUtils.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMMineCoins.h"
#include "app/dialogs/UFRMOperation.h"
#include "chain/PreminedStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UWalletKeys.h"
#include "net/NodeProcessHarness.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TRunningWalletTest : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    InitCrypto();
    RegisterOperationTypes();
    ::setenv("HOME", home_.Path().c_str(), 1);
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.Path());
  }

  void TearDown() override {
    if (window_) Stop();
    std::filesystem::current_path(previousFolder_);
  }

  std::string DataFolder() const { return home_.Path() + "/Tavrok"; }

  // The pre-mined chain's first blocks on disk, the fixture wallet, free ports, no about box;
  // peerCache names the peers the program dials first.
  void Prepare(uint32_t blocks, const std::string& peerCache = "") {
    std::filesystem::create_directories(DataFolder() + "/Data");
    premined::StoreChain(DataFolder() + "/Data", premined::MainChain(), blocks);
    std::filesystem::copy_file(premined::WalletFile(), DataFolder() + "/WalletKeys.dat");
    TAppParams params;
    params.SetFileName(DataFolder() + "/AppParams.prm");
    params.GetParam("InternetServerPort").SetAsInteger(FreeLoopbackPort());
    params.GetParam("JSONRPCMinerServerPort").SetAsInteger(FreeLoopbackPort());
    params.GetParam("FirstTime").SetAsBoolean(false);
    params.GetParam("PeerCache").SetAsString(peerCache);
  }

  // Creates and shows the window; true once its start-up has ended.
  bool Start() {
    window_ = std::make_unique<TFRMWallet>(prompts_, nullptr);
    window_->show();
    return PumpUntil([&] { return window_->Loaded() && !window_->StartupThreadRunning(); }, 60s);
  }

  void Stop() {
    for (TFrmMineCoins* miner : window_->findChildren<TFrmMineCoins*>()) miner->close();
    window_->Shutdown();
    window_.reset();
  }

  TNode& Node() const { return *window_->Node(); }
  uint32_t BlocksCount() const { return Node().Bank().BlocksCount(); }

  QAction* Entry(const char* name) const {
    return window_->findChild<QAction*>(QString::fromLatin1(name));
  }
  QAction* ToolsEntry(const char* text) const {
    for (QAction* menu : window_->menuBar()->actions()) {
      if (menu->text() != "Tools") continue;
      for (QAction* action : menu->menu()->actions()) {
        if (action->text() == text) return action;
      }
    }
    return nullptr;
  }
  QStringList BoxTexts() const {
    QStringList texts;
    for (const auto& record : prompts_.Records()) texts << record.text;
    return texts;
  }

  // Opens a Mine Coins window from the top bar and starts its miner on a few processors.
  TFrmMineCoins& StartMining() {
    auto* button = window_->findChild<QPushButton*>("bbMineCoins");
    EXPECT_NE(button, nullptr);
    button->click();
    const QList<TFrmMineCoins*> windows = window_->findChildren<TFrmMineCoins*>();
    EXPECT_EQ(windows.size(), 1);
    TFrmMineCoins& miner = *windows.last();
    auto* processors = miner.findChild<QSlider*>("tbCPUCount");
    processors->setValue(std::min(4, processors->maximum()));
    miner.findChild<QPushButton*>("BitBtn1")->click();
    EXPECT_TRUE(miner.Running());
    return miner;
  }

  // The accounts grid lists every account of the chain.
  void ListAllAccounts() {
    auto* mine = window_->findChild<QCheckBox*>("cbExploreMyAccounts");
    ASSERT_NE(mine, nullptr);
    if (mine->isChecked()) mine->click();
    ASSERT_TRUE(window_->AccountsGrid().ListAllAccounts());
  }

  // Makes the accounts grid's rows of these accounts selected, the first one current.
  void SelectAccounts(std::initializer_list<uint32_t> accounts) {
    TAccountsGrid& grid = window_->AccountsGrid();
    QTableView* view = grid.DrawGrid();
    QModelIndexList rows;
    for (uint32_t account : accounts) {
      ASSERT_TRUE(grid.SelectAccountRow(account)) << account;
      rows << view->currentIndex();
    }
    QItemSelectionModel* selection = view->selectionModel();
    selection->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
    selection->clearSelection();
    for (const QModelIndex& row : rows) {
      selection->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  TTemporaryFolder home_;
  std::filesystem::path previousFolder_;
  TScriptedPrompts prompts_;
  std::unique_ptr<TFRMWallet> window_;
};

TEST_F(TRunningWalletTest, StartsOnThePreminedChainMinesABlockAndShutsDown) {
  Prepare(premined::kMainBlocks);
  ASSERT_TRUE(Start());
  ASSERT_EQ(BlocksCount(), premined::kMainBlocks);
  std::string reason;
  EXPECT_TRUE(Node().IsReady(reason)) << reason;

  TFrmMineCoins& miner = StartMining();
  ASSERT_TRUE(PumpUntil([&] { return BlocksCount() == premined::kMainBlocks + 1; }, 240s))
      << miner.StatusText().toStdString();
  miner.close();
  // The block's reward went to a key of the wallet.
  const TBlockAccount mined = Node().Bank().SafeBox().Block(premined::kMainBlocks);
  EXPECT_GE(window_->WalletKeys().IndexOfAccountKey(mined.blockchainInfo.account_key), 0);
  EXPECT_TRUE(PumpUntil([&] { return window_->findChildren<TFrmMineCoins*>().isEmpty(); }, 10s));
  Stop();

  // The next start restores the mined block from disk.
  ASSERT_TRUE(Start());
  EXPECT_EQ(BlocksCount(), premined::kMainBlocks + 1);
  EXPECT_EQ(BoxTexts(), QStringList());
}

// Mine one block, send one transaction through the operation dialog, see it pending in the
// grid, mine the next block and see the transaction in it.
TEST_F(TRunningWalletTest, ATransactionFromTheOperationDialogIsPendingThenInTheNextBlock) {
  Prepare(premined::kMainBlocks);
  ASSERT_TRUE(Start());
  TFrmMineCoins* miner = &StartMining();
  ASSERT_TRUE(PumpUntil([&] { return BlocksCount() == premined::kMainBlocks + 1; }, 240s));
  miner->close();
  ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<TFrmMineCoins*>().isEmpty(); }, 10s));

  // A sender of the wallet with coins, and another account as the destination.
  const TDNSafeBox& safeBox = Node().Bank().SafeBox();
  TWalletKeysExt& wallet = window_->WalletKeys();
  int64_t sender = -1;
  for (uint32_t account = 0; account < safeBox.AccountsCount() && sender < 0; ++account) {
    const TAccount state = safeBox.Account(account);
    if (state.balance >= 20000 && state.accountInfo.state == TAccountState::as_Normal &&
        wallet.IndexOfAccountKey(state.accountInfo.accountKey) >= 0) {
      sender = account;
    }
  }
  ASSERT_GE(sender, 0);
  const uint32_t destination = sender == 0 ? 1 : 0;
  const uint64_t destinationBefore = safeBox.Account(destination).balance;
  SelectAccounts({static_cast<uint32_t>(sender)});

  // The dialog is modal: it is filled and executed from the event loop once it shows.
  prompts_.AnswerMessage(TPrompts::TAnswer::Yes);
  bool executed = false;
  QTimer filler;
  filler.setInterval(50);
  QObject::connect(&filler, &QTimer::timeout, [&] {
    auto* dialog = window_->findChild<TFRMOperation*>();
    if (!dialog || !dialog->isVisible() || executed) return;
    executed = true;
    dialog->findChild<QLineEdit*>("ebDestAccount")
        ->setText(QString::fromStdString(TAccountComp::AccountNumberToText(destination)));
    dialog->findChild<QLineEdit*>("ebAmount")->setText("1.2345");
    dialog->findChild<QRadioButton*>("rbNotEncrypted")->click();
    dialog->findChild<QPlainTextEdit*>("memoPayload")->setPlainText("end to end");
    dialog->findChild<QPushButton*>("bbExecute")->click();
  });
  filler.start();
  window_->findChild<QPushButton*>("SpeedButton1")->click();
  filler.stop();
  ASSERT_TRUE(executed);
  ASSERT_EQ(prompts_.Records().size(), 2u) << BoxTexts().join("\n").toStdString();
  EXPECT_TRUE(prompts_.Records()[1].text.startsWith("Successfully executed 1 operations!"))
      << prompts_.Records()[1].text.toStdString();
  ASSERT_EQ(Node().Operations().Count(), 1);

  // Pending: the pending-operations page lists it.
  ToolsEntry("Pending Operations")->trigger();
  TOperationsGrid& pending = window_->PendingOperationsGrid();
  auto listsTheTransfer = [&](const TOperationsGrid& grid, uint32_t block) {
    for (const TOperationResume& resume : grid.Resumes()) {
      if (resume.optype == 1 && resume.block == block && resume.payload == "end to end" &&
          (resume.amount == -12345 || resume.amount == 12345)) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return listsTheTransfer(pending, premined::kMainBlocks + 1); }, 10s));

  // A following block carries it: the next one, unless the miner was still on a job made before
  // the transfer arrived (the pool renews a job for new operations at most every 10 s). The
  // destination's balance tells, not the pool, which is refilled after every block.
  miner = &StartMining();
  ASSERT_TRUE(PumpUntil(
      [&] { return safeBox.Account(destination).balance == destinationBefore + 12345; }, 240s));
  miner->close();
  ASSERT_LE(BlocksCount(), premined::kMainBlocks + 4);
  // The pool is sanitised against the new block just after it is added.
  EXPECT_TRUE(PumpUntil([&] { return Node().Operations().Count() == 0; }, 10s));
  EXPECT_EQ(safeBox.Account(destination).balance, destinationBefore + 12345);
  EXPECT_TRUE(PumpUntil([&] { return pending.Resumes().empty(); }, 10s));
  ToolsEntry("Operations Explorer")->trigger();
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (uint32_t block = premined::kMainBlocks + 1; block < BlocksCount(); ++block) {
          if (listsTheTransfer(window_->OperationsExplorerGrid(), block)) return true;
        }
        return false;
      },
      10s));
  Stop();
}

TEST_F(TRunningWalletTest, HighBalanceSearchesReportTheirNotFoundTexts) {
  Prepare(premined::kMainBlocks);
  ASSERT_TRUE(Start());
  const TDNSafeBox& safeBox = Node().Bank().SafeBox();
  const uint32_t last = safeBox.AccountsCount() - 1;

  // The accounts grid shows every account, so that any account can be the current one.
  ListAllAccounts();
  SelectAccounts({last});
  Entry("MiFindnextaccountwithhighbalance")->trigger();
  SelectAccounts({0});
  Entry("MiFindpreviousaccountwithhighbalance")->trigger();
  const auto money = [&](uint32_t account) {
    return TAccountComp::FormatMoney(static_cast<int64_t>(safeBox.Account(account).balance));
  };
  EXPECT_EQ(BoxTexts(),
            QStringList({QString::fromStdString("Not found any account higher than " +
                                                TAccountComp::AccountNumberToText(last) +
                                                " with balance higher than " + money(last)),
                         QString::fromStdString("Not found any account lower than 0-10 with "
                                                "balance higher than " +
                                                money(0))}));

  // From an account of the middle the search stops at the first higher balance.
  uint32_t from = 1;
  while (from < last && safeBox.Account(from).balance >= safeBox.Account(from + 1).balance) ++from;
  ASSERT_LT(from, last);
  prompts_.ClearRecords();
  SelectAccounts({from});
  Entry("MiFindnextaccountwithhighbalance")->trigger();
  EXPECT_EQ(BoxTexts(), QStringList());
  EXPECT_EQ(window_->AccountsGrid().AccountAtRow(
                window_->AccountsGrid().DrawGrid()->currentIndex().row() + 1),
            int64_t{from} + 1);
}

TEST_F(TRunningWalletTest, AccountInformationAndTheSelectedAccounts) {
  Prepare(premined::kMainBlocks);
  ASSERT_TRUE(Start());
  TAccountsGrid& grid = window_->AccountsGrid();
  grid.DrawGrid()->setCurrentIndex(QModelIndex());
  Entry("MiAccountInformation")->trigger();
  EXPECT_EQ(BoxTexts(), QStringList({"Select an account"}));

  // Batch operations with nothing selected.
  prompts_.ClearRecords();
  window_->findChild<QPushButton*>("bbSelectedAccountsOperation")->click();
  EXPECT_EQ(BoxTexts(), QStringList({"Must select at least 1 account"}));

  // Three accounts of the wallet's keys selected: all three are added.
  TWalletKeysExt& wallet = window_->WalletKeys();
  const TDNSafeBox& safeBox = Node().Bank().SafeBox();
  std::vector<uint32_t> owned;
  uint32_t foreign = 0;
  bool hasForeign = false;
  for (uint32_t account = 0; account < safeBox.AccountsCount(); ++account) {
    if (wallet.IndexOfAccountKey(safeBox.Account(account).accountInfo.accountKey) >= 0) {
      owned.push_back(account);
    } else if (!hasForeign) {
      foreign = account;
      hasForeign = true;
    }
  }
  ASSERT_GE(owned.size(), 3u);
  ListAllAccounts();
  prompts_.ClearRecords();
  SelectAccounts({owned[0], owned[1], owned[2]});
  window_->findChild<QPushButton*>("sbSelectedAccountsAdd")->click();
  EXPECT_EQ(BoxTexts(), QStringList());
  TOrderedCardinalList& selected = window_->SelectedAccountsGrid().AccountsList();
  ASSERT_EQ(selected.Count(), 3);
  EXPECT_EQ(selected.ToArray(), (TCardinalsArray{owned[0], owned[1], owned[2]}));
  EXPECT_EQ(window_->SelectedAccountsCountLabel()->text().toStdString(), "3");
  int64_t balance = 0;
  for (int i = 0; i < 3; ++i) balance += static_cast<int64_t>(safeBox.Account(owned[i]).balance);
  EXPECT_EQ(window_->SelectedAccountsBalanceLabel()->text().toStdString(),
            TAccountComp::FormatMoney(balance));

  // One of them not the wallet's: nothing is added and the box names it.
  if (hasForeign) {
    SelectAccounts({owned[3], foreign});
    window_->findChild<QPushButton*>("sbSelectedAccountsAdd")->click();
    EXPECT_EQ(BoxTexts(), QStringList({QString::fromStdString(
                              "You cannot add " + TAccountComp::AccountNumberToText(foreign) +
                              " account because private key not found in your wallet.\n\nYou're "
                              "not the owner!")}));
    EXPECT_EQ(selected.Count(), 3);
  }

  // "<<" empties the list.
  window_->findChild<QPushButton*>("sbSelectedAccountsDelAll")->click();
  EXPECT_EQ(selected.Count(), 0);
  EXPECT_EQ(window_->SelectedAccountsCountLabel()->text().toStdString(), "0");
}

TEST_F(TRunningWalletTest, SendMessageFiltersItsText) {
  Prepare(premined::kMainBlocks);
  ASSERT_TRUE(Start());
  QListWidget* connections = window_->MessageConnectionsList();
  QPushButton* send = window_->findChild<QPushButton*>("bbSendAMessage");
  send->click();
  EXPECT_EQ(BoxTexts(), QStringList({"Select at least one connection"}));

  // An entry whose connection has gone: the question still names the selected count.
  connections->addItem("Server: IP:127.0.0.5:4004");
  connections->item(0)->setSelected(true);
  window_->MessageToSendMemo()->setPlainText("   ");
  prompts_.ClearRecords();
  send->click();
  EXPECT_EQ(BoxTexts(), QStringList({"No message"}));

  window_->MessageToSendMemo()->setPlainText("line one\nline two");
  prompts_.ClearRecords();
  prompts_.AnswerMessage(TPrompts::TAnswer::No);
  send->click();
  ASSERT_EQ(prompts_.Records().size(), 1u);
  EXPECT_EQ(prompts_.Records()[0].icon, TPrompts::TIcon::Confirmation);
  EXPECT_EQ(prompts_.Records()[0].text.toStdString(),
            "Send this message to 1 nodes?\nNOTE: Sending unauthorized messages will be "
            "considered spam and you will be banned\n\nMessage: line one.line two\n");
  EXPECT_EQ(window_->MessagesMemo()->toPlainText().toStdString(), "");
}

TEST_F(TRunningWalletTest, TrayDoubleClickHidesTheIconAndRestoresTheWindow) {
  Prepare(premined::kMainBlocks);
  ASSERT_TRUE(Start());
  window_->hide();
  QSystemTrayIcon* tray = window_->TrayIcon();
  ASSERT_NE(tray, nullptr);
  tray->show();
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window_->isVisible());
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(tray->isVisible());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
}

// The program and a second node in a process of its own exchange the mined block.
TEST_F(TRunningWalletTest, ABlockMinedByTheProgramReachesASecondNode) {
  nodetest::TTestNodeProcess peer({.address = "127.0.0.2", .blocks = premined::kMainBlocks});
  ASSERT_TRUE(peer.WaitReady());
  Prepare(premined::kMainBlocks, peer.Endpoint());
  ASSERT_TRUE(Start());
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto netData = TNetData::ExistingInstance();
        return netData && netData->NetStatistics().ActiveCount > 0;
      },
      60s));

  TFrmMineCoins& miner = StartMining();
  ASSERT_TRUE(PumpUntil([&] { return BlocksCount() == premined::kMainBlocks + 1; }, 240s))
      << miner.StatusText().toStdString();
  miner.close();
  const std::string height = "New block height:" + std::to_string(premined::kMainBlocks) + " ";
  EXPECT_TRUE(PumpUntil([&] { return peer.LogText().find(height) != std::string::npos; }, 30s));
  Stop();
  EXPECT_EQ(peer.Stop(), 0);
}

}  // namespace

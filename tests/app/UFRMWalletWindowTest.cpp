// The main window in this process, before its first activation (no node): the frame's no-node
// states and the end of a failed start-up on the covering panel. HOME points at a temporary
// folder for the whole program, so the window's data folder lies there.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableView>
#include <cstdlib>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/UFRMWallet.h"
#include "app/UGridUtils.h"
#include "app/UPrompts.h"
#include "core/UCrypto.h"
#include "core/UWalletKeys.h"
#include "support/TestSupport.h"

namespace {

class TWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    ::setenv("HOME", home_.Path().c_str(), 1);
  }
  TTemporaryFolder home_;
  TScriptedPrompts prompts_;
};

TEST_F(TWindowTest, WithoutNodeTheFrameShowsInitializingAndEmptyPanels) {
  TFRMWallet window(prompts_, nullptr);
  EXPECT_EQ(window.NodeStatusLabel()->text().toStdString(), "Initializing...");
  EXPECT_EQ(window.NodeStatusLabel()->palette().color(QPalette::WindowText), TGridColours::Red());
  ASSERT_NE(window.CoveringPanel(), nullptr);
  EXPECT_EQ(window.CoveringPanel()->text().toStdString(),
            "Please wait until finished: Initializing...");
  for (int panel = 0; panel < 3; ++panel)
    EXPECT_EQ(window.StatusPanelText(panel).toStdString(), "");
  EXPECT_TRUE(std::filesystem::exists(home_.Path() + "/Tavrok/AppParams.prm"));
  EXPECT_FALSE(window.Params().GetParam("MinerName").GetAsString("").empty());
}

TEST_F(TWindowTest, FailedStartUpThreadLeavesItsReasonInRedAndLetsTheWindowClose) {
  TFRMWallet window(prompts_, nullptr);
  window.StartupThreadEnded("Storage gone");
  window.RefreshStatusBar();  // the status refresh no longer writes over the reason
  ASSERT_NE(window.CoveringPanel(), nullptr);
  EXPECT_EQ(window.CoveringPanel()->text().toStdString(), "Start-up failed: Storage gone");
  EXPECT_EQ(window.CoveringPanel()->palette().color(QPalette::WindowText), TGridColours::Red());
  EXPECT_TRUE(window.close());
}

TEST_F(TWindowTest, HiddenEntriesKeepTheirShortCutsAndEveryEntryIsEnabled) {
  TFRMWallet window(prompts_, nullptr);
  struct TCase {
    const char* text;
    QKeySequence shortcut;
    bool inMenu;
  };
  const TCase cases[] = {
      {"Find account", QKeySequence(Qt::CTRL | Qt::Key_F), false},
      {"Add account to selected", QKeySequence(Qt::Key_F6), false},
      {"Remove account from selected", QKeySequence(Qt::Key_F7), false},
      {"Private Keys", QKeySequence(Qt::CTRL | Qt::Key_P), true},
      {"New single Operation", QKeySequence(Qt::Key_F9), true},
  };
  QList<QAction*> inMenus;
  for (QAction* menu : window.menuBar()->actions()) inMenus += menu->menu()->actions();
  for (const TCase& c : cases) {
    QAction* found = nullptr;
    for (QAction* action : window.findChildren<QAction*>()) {
      if (action->text() == c.text) found = action;
    }
    ASSERT_NE(found, nullptr) << c.text;
    EXPECT_EQ(found->shortcut(), c.shortcut) << c.text;
    EXPECT_EQ(inMenus.contains(found), c.inMenu) << c.text;
    EXPECT_EQ(window.actions().contains(found), !c.inMenu) << c.text;
    EXPECT_TRUE(found->isEnabled()) << c.text;
  }
}

TEST_F(TWindowTest, AccountsGridLayoutSavedAtShutdownIsAppliedAtTheNextStart) {
  int defaultWidth = 0;
  {
    TFRMWallet window(prompts_, nullptr);
    auto* grid = window.findChild<QTableView*>("dgAccounts");
    ASSERT_NE(grid, nullptr);
    defaultWidth = grid->columnWidth(1);
    grid->setColumnWidth(1, defaultWidth + 77);
    window.Shutdown();
  }
  TFRMWallet window(prompts_, nullptr);
  auto* grid = window.findChild<QTableView*>("dgAccounts");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->columnWidth(1), defaultWidth + 77);
}

TEST_F(TWindowTest, MinerKeyIsNeverGeneratedWhileTheWalletIsLocked) {
  InitCrypto();
  TFRMWallet window(prompts_, nullptr);
  TWalletKeysExt& wallet = window.WalletKeys();
  auto setMode = [&](int mode) {
    window.Params().GetParam("MinerPrivateKeyType").SetAsInteger(mode);
    window.ApplyConfiguration();
  };

  // A wallet that is locked and empty gives the empty key and stays empty.
  ASSERT_FALSE(wallet.IsValidPassword());
  setMode(0);
  EXPECT_EQ(window.GetMinerAccountKey(), TECDSA_Public{});
  EXPECT_EQ(wallet.Count(), 0);

  // Unlocked (the empty password): mode 0 adds a key named for the miner.
  wallet.Clear();
  ASSERT_TRUE(wallet.IsValidPassword());
  const TECDSA_Public first = window.GetMinerAccountKey();
  ASSERT_EQ(wallet.Count(), 1);
  EXPECT_EQ(wallet.GetKey(0).AccountKey, first);
  EXPECT_EQ(wallet.GetKey(0).Name.rfind("New for miner ", 0), 0u) << wallet.GetKey(0).Name;

  // A mode outside 0..2 acts as the random mode: the one key, nothing added.
  setMode(7);
  EXPECT_EQ(window.GetMinerAccountKey(), first);
  EXPECT_EQ(wallet.Count(), 1);

  // Locked again under a password: mode 0 falls back to the stored key.
  wallet.SetPassword("secret");
  ASSERT_TRUE(wallet.Lock());
  setMode(0);
  EXPECT_EQ(window.GetMinerAccountKey(), first);
  EXPECT_EQ(wallet.Count(), 1);
  // Mode 2 naming a key the wallet lacks falls back the same way.
  window.Params().GetParam("MinerPrivateKeySelectedPublicKey").SetAsString("nothing");
  setMode(2);
  EXPECT_EQ(window.GetMinerAccountKey(), first);
  EXPECT_EQ(wallet.Count(), 1);
}

}  // namespace

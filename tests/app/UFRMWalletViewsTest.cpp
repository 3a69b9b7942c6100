// The main window's views in this process. Without a node: the keys combo and its coalesced
// refresh, the balance filter. With the window loaded over the pre-mined main chain (file storage
// and the fixture wallet in a temporary HOME, free loopback ports): the accounts list, the page
// change, node messages, the network memos against a test node in its own process, and one
// block mined by the built-in miner through the window's pool-mining server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTableView>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/UFRMWallet.h"
#include "app/UGridUtils.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMMineCoins.h"
#include "chain/PreminedChains.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UWalletKeys.h"
#include "net/NodeProcessHarness.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "rpc/UPoolMinerThreads.h"
#include "support/TestSupport.h"

namespace {

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

std::vector<std::string> ComboTexts(const QComboBox& combo) {
  std::vector<std::string> texts;
  for (int i = 0; i < combo.count(); ++i) texts.push_back(combo.itemText(i).toStdString());
  return texts;
}

std::unique_ptr<TECPrivateKey> NewKey() {
  auto key = std::make_unique<TECPrivateKey>();
  key->GenerateRandomPrivateKey(TECPrivateKey::kDefaultCurve);
  return key;
}

// ---- Without a node ----

class TViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    InitCrypto();
    ::setenv("HOME", home_.Path().c_str(), 1);
    window_ = std::make_unique<TFRMWallet>(prompts_, nullptr);
    Pump(20);
  }
  void TearDown() override { window_.reset(); }

  QComboBox& Combo() { return *window_->findChild<QComboBox*>("cbMyPrivateKeys"); }
  QLineEdit& Edit(const char* name) { return *window_->findChild<QLineEdit*>(name); }

  TTemporaryFolder home_;
  TScriptedPrompts prompts_;
  std::unique_ptr<TFRMWallet> window_;
};

TEST_F(TViewsTest, TenWalletChangesBeforeTheEventLoopRunsRefillTheComboOnce) {
  TWalletKeysExt& wallet = window_->WalletKeys();
  wallet.Clear();  // unlocked, empty password
  Pump(20);
  const int before = window_->KeysComboRefills();
  for (int i = 0; i < 10; ++i) wallet.AddPrivateKey("key " + std::to_string(i), *NewKey());
  EXPECT_EQ(window_->KeysComboRefills(), before);
  Pump(100);
  EXPECT_EQ(window_->KeysComboRefills(), before + 1);
  EXPECT_EQ(Combo().count(), 11);
  // The next change posts again.
  wallet.SetKeyName(0, "renamed");
  Pump(100);
  EXPECT_EQ(window_->KeysComboRefills(), before + 2);
}

TEST_F(TViewsTest, ComboShowsSortedNamesHashesOfNamelessKeysAndMarksKeysWithoutPrivateKey) {
  TWalletKeysExt& wallet = window_->WalletKeys();
  wallet.Clear();
  const std::unique_ptr<TECPrivateKey> nameless = NewKey();
  wallet.AddPrivateKey("bravo", *NewKey());
  wallet.AddPrivateKey("", *nameless);
  wallet.AddPrivateKey("Alpha", *NewKey());
  wallet.AddPublicKey("zulu", NewKey()->GetPublicKey());
  Pump(100);
  const std::string hash = TCrypto::ToHexaString(
      TCrypto::Sha256(TAccountComp::AccountKeyToRawString(nameless->GetPublicKey())));
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_EQ(ComboTexts(Combo()), (std::vector<std::string>{"(All my private keys)", "Alpha",
                                                           "bravo", "Sha256=" + hash, "zulu(*)"}));
  // Each entry stands for its wallet index (the wallet keeps its keys in key order); the first
  // for all keys.
  EXPECT_EQ(Combo().itemData(0).toInt(), -1);
  for (int i = 1; i < Combo().count(); ++i) {
    const TWalletKey key = wallet.GetKey(Combo().itemData(i).toInt());
    const std::string text = Combo().itemText(i).toStdString();
    EXPECT_EQ(text.rfind(key.Name.empty() ? "Sha256=" : key.Name, 0), 0u) << text;
  }

  // The entry of the same key stays selected over a refill.
  Combo().setCurrentIndex(Combo().findText("bravo"));
  EXPECT_EQ(wallet.GetKey(window_->SelectedWalletKeyIndex()).Name, "bravo");
  // The wallet keeps its keys in key order: a key deleted before it moves its index.
  while (wallet.GetKey(0).Name == "bravo") wallet.AddPrivateKey("aaa", *NewKey());
  Pump(100);
  wallet.Delete(0);
  Pump(100);
  EXPECT_EQ(Combo().currentText().toStdString(), "bravo");
  EXPECT_EQ(wallet.GetKey(window_->SelectedWalletKeyIndex()).Name, "bravo");

  // A locked wallet marks every key.
  wallet.SetPassword("secret");
  ASSERT_TRUE(wallet.Lock());
  Pump(100);
  ASSERT_EQ(Combo().count(), wallet.Count() + 1);
  for (int i = 1; i < Combo().count(); ++i) {
    EXPECT_TRUE(Combo().itemText(i).endsWith("(*)")) << Combo().itemText(i).toStdString();
  }
  EXPECT_EQ(Combo().currentText().toStdString(), "bravo(*)");
}

TEST_F(TViewsTest, BalanceFilterNormalisesItsBoundsAndShowsThem) {
  struct TCase {
    const char* min;
    const char* max;
    int64_t storedMin;
    int64_t storedMax;
    const char* shownMin;
    const char* shownMax;
  };
  const int64_t none = TFRMWallet::kMaxBalanceFilter;
  const TCase cases[] = {
      {"", "", 0, none, "", ""},
      {"5", "1", 50000, none, "5.0000", ""},
      {"5", "0", 50000, none, "5.0000", ""},
      {"1", "3", 10000, 30000, "1.0000", "3.0000"},
      {"no", "2.5", 0, 25000, "", "2.5000"},
      {"0.00001", "x", 0, none, "", ""},
      {"1", "999999999.9999", 10000, 9999999999999, "1.0000", "999,999,999.9999"},
      {"0", "1000000000", 0, none, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.min) + " / " + c.max);
    Edit("ebFilterAccountByBalanceMin").setText(c.min);
    Edit("ebFilterAccountByBalanceMax").setText(c.max);
    const int64_t oldMin = window_->MinAccountBalance();
    const int64_t oldMax = window_->MaxAccountBalance();
    const bool changed = window_->ApplyBalanceFilter();
    EXPECT_EQ(window_->MinAccountBalance(), c.storedMin);
    EXPECT_EQ(window_->MaxAccountBalance(), c.storedMax);
    EXPECT_EQ(changed, oldMin != c.storedMin || oldMax != c.storedMax);
    EXPECT_EQ(Edit("ebFilterAccountByBalanceMin").text().toStdString(), c.shownMin);
    EXPECT_EQ(Edit("ebFilterAccountByBalanceMax").text().toStdString(), c.shownMax);
    // A second reading of what the edits now show changes nothing.
    EXPECT_FALSE(window_->ApplyBalanceFilter());
  }
  // Without the filter check the bounds are grey; with it they take the parent's colour.
  QLineEdit& min = Edit("ebFilterAccountByBalanceMin");
  EXPECT_EQ(min.palette().color(QPalette::Text), TGridColours::GreyText());
  window_->findChild<QCheckBox*>("cbFilterAccounts")->click();
  EXPECT_EQ(min.palette().color(QPalette::Text),
            min.parentWidget()->palette().color(QPalette::Text));
}

TEST_F(TViewsTest, NodeMessagesWithoutPeerAndTheModalBox) {
  auto& memo = *window_->findChild<QPlainTextEdit*>("memoMessages");
  window_->OnNodeMessage(nullptr, "hello");
  const QRegularExpression internal(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Internal message: hello$");
  EXPECT_TRUE(internal.match(memo.toPlainText()).hasMatch()) << memo.toPlainText().toStdString();
  EXPECT_TRUE(prompts_.Records().empty());

  window_->Params().GetParam("ShowModalMessages").SetAsBoolean(true);
  window_->OnNodeMessage(nullptr, "plain");
  window_->OnNodeMessage(nullptr, std::string("a\x01", 2));
  ASSERT_EQ(prompts_.Records().size(), 2u);
  const QString plain = prompts_.Records()[0].text;
  const QRegularExpression plainBox("^\\S+ \\S+ Message from \nLength 5 bytes\n\nplain$");
  EXPECT_TRUE(plainBox.match(plain).hasMatch()) << plain.toStdString();
  EXPECT_EQ(prompts_.Records()[0].icon, TPrompts::TIcon::Information);
  EXPECT_EQ(prompts_.Records()[0].caption, TPrompts::ApplicationTitle());
  const QString binary = prompts_.Records()[1].text;
  EXPECT_TRUE(binary.endsWith("Length 2 bytes\n\nValue in hexadecimal:\n6101"))
      << binary.toStdString();
}

// ---- The window loaded over the pre-mined chain ----

class TLoadedWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    InitCrypto();
    RegisterOperationTypes();
    ::setenv("HOME", home_.Path().c_str(), 1);
    const std::string data = home_.Path() + "/Tavrok";
    std::filesystem::create_directories(data + "/Data");
    {
      TDNBank importer;
      importer.SetStorageClass(&TFileStorage::CreateStorage);
      auto& storage = dynamic_cast<TFileStorage&>(importer.Storage());
      storage.SetDatabaseFolder(data + "/Data");
      ASSERT_TRUE(storage.Initialize());
      importer.RestoreFromDisk(MaxBlockNumber);
      premined::AddBlocks(importer, premined::MainChain(), premined::kMainBlocks);
    }
    std::filesystem::copy_file(premined::WalletFile(), data + "/WalletKeys.dat");
    {
      TAppParams params;
      params.SetFileName(data + "/AppParams.prm");
      params.GetParam("InternetServerPort").SetAsInteger(FreeLoopbackPort());
      params.GetParam("JSONRPCMinerServerPort").SetAsInteger(FreeLoopbackPort());
      params.GetParam("FirstTime").SetAsBoolean(false);
      params.GetParam("MinerName").SetAsString("viewtest");
      params.GetParam("MinerPrivateKeyType").SetAsInteger(1);
    }
    window_ = std::make_unique<TFRMWallet>(prompts_, nullptr);
    window_->show();
    ASSERT_TRUE(
        PumpUntil([&] { return window_->Loaded() && !window_->StartupThreadRunning(); }, 60000));
    ASSERT_EQ(window_->Node()->Bank().BlocksCount(), premined::kMainBlocks);
  }
  void TearDown() override {
    if (window_) window_->Shutdown();
    window_.reset();
  }

  TDNSafeBox& SafeBox() { return window_->Node()->Bank().SafeBox(); }
  template <typename T>
  T& Child(const char* name) {
    T* child = window_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return *child;
  }
  std::string LabelText(const char* name) { return Child<QLabel>(name).text().toStdString(); }
  // The accounts the grid lists, in order.
  std::vector<uint32_t> Listed() { return window_->AccountsGrid().AccountsList().ToArray(); }
  // The chain's accounts that pass keep, walked by hand.
  std::vector<uint32_t> AccountsWhere(const std::function<bool(const TAccount&)>& keep) {
    std::vector<uint32_t> accounts;
    for (uint32_t i = 0; i < SafeBox().AccountsCount(); ++i) {
      if (keep(SafeBox().Account(i))) accounts.push_back(i);
    }
    return accounts;
  }

  TTemporaryFolder home_;
  TScriptedPrompts prompts_;
  std::unique_ptr<TFRMWallet> window_;
};

// A test node in a process of its own, running before the window starts.
class TPeerWindowTest : public TLoadedWindowTest {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<nodetest::TTestNodeProcess>(
        nodetest::TTestNodeOptions{.address = "127.0.0.2", .blocks = premined::kMainBlocks});
    ASSERT_TRUE(peer_->WaitReady());
    TLoadedWindowTest::SetUp();
  }
  void TearDown() override {
    TLoadedWindowTest::TearDown();
    peer_.reset();
  }
  std::unique_ptr<nodetest::TTestNodeProcess> peer_;
};

TEST_F(TLoadedWindowTest, AccountsListFollowsTheKeysComboTheExploreCheckAndTheBalanceFilter) {
  TWalletKeysExt& wallet = window_->WalletKeys();
  ASSERT_EQ(wallet.Count(), premined::kKeyCount);
  std::set<TRawBytes> walletKeys;
  for (int i = 0; i < wallet.Count(); ++i) walletKeys.insert(wallet.GetKey(i).SortKey);
  auto owned = [&](const TAccount& account) {
    return walletKeys.count(TAccountComp::AccountKeyToRawString(account.accountInfo.accountKey)) >
           0;
  };
  auto& combo = Child<QComboBox>("cbMyPrivateKeys");
  ASSERT_EQ(combo.count(), premined::kKeyCount + 1);

  // All my keys (entry 0).
  combo.setCurrentIndex(0);
  window_->RefreshAccountsList(true);
  const std::vector<uint32_t> mine = AccountsWhere(owned);
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(Listed(), mine);
  EXPECT_FALSE(window_->AccountsGrid().ListAllAccounts());
  EXPECT_EQ(LabelText("lblAccountsCount"), std::to_string(mine.size()));
  int64_t balance = 0;
  for (uint32_t account : mine) balance += SafeBox().Account(account).balance;
  EXPECT_EQ(LabelText("lblAccountsBalance"), TAccountComp::FormatMoney(balance));

  // One key's entry.
  combo.setCurrentIndex(1);
  const TRawBytes one = wallet.GetKey(window_->SelectedWalletKeyIndex()).SortKey;
  window_->RefreshAccountsList(true);
  EXPECT_EQ(Listed(), AccountsWhere([&](const TAccount& account) {
              return TAccountComp::AccountKeyToRawString(account.accountInfo.accountKey) == one;
            }));

  // With the filter on: my accounts between 1 and 50 coins, both included.
  combo.setCurrentIndex(0);
  Child<QCheckBox>("cbFilterAccounts").setChecked(true);
  Child<QLineEdit>("ebFilterAccountByBalanceMin").setText("1");
  Child<QLineEdit>("ebFilterAccountByBalanceMax").setText("50");
  EXPECT_TRUE(window_->ApplyBalanceFilter());
  auto inRange = [](const TAccount& account) {
    return account.balance >= 10000 && account.balance <= 500000;
  };
  EXPECT_EQ(Listed(), AccountsWhere([&](const TAccount& a) { return owned(a) && inRange(a); }));

  // Not exploring my keys: every account of the chain in range; without the filter, all.
  Child<QCheckBox>("cbExploreMyAccounts").setChecked(false);
  window_->RefreshAccountsList(true);
  const std::vector<uint32_t> ranged = AccountsWhere(inRange);
  EXPECT_EQ(Listed(), ranged);
  EXPECT_EQ(LabelText("lblAccountsCount"), std::to_string(ranged.size()));
  EXPECT_FALSE(Child<QPushButton>("bbChangeKeyName").isEnabled());
  Child<QCheckBox>("cbFilterAccounts").setChecked(false);
  window_->RefreshAccountsList(true);
  EXPECT_TRUE(window_->AccountsGrid().ListAllAccounts());
  EXPECT_EQ(LabelText("lblAccountsCount"), std::to_string(premined::kMainBlocks * 5));

  // The account history follows the accounts grid's current row.
  auto& grid = Child<QTableView>("dgAccounts");
  grid.setCurrentIndex(grid.model()->index(7, 0));
  window_->FollowSelectedAccount();
  EXPECT_EQ(window_->AccountOperationsGrid().AccountNumber(), 7);
}

TEST_F(TLoadedWindowTest, PageSwitchingKeepsTheRightGridsAttachedAndMovesTheAccountsArea) {
  struct TCase {
    int page;
    bool selected, pending, blocks, explorer, decode;
  };
  using W = TFRMWallet;
  const TCase cases[] = {
      {W::pgOverview, true, false, false, false, false},
      {W::pgPendingOperations, false, true, false, false, true},
      {W::pgBlockChain, false, false, true, false, false},
      {W::pgOperations, false, false, false, true, true},
      {W::pgMyAccounts, false, false, false, false, true},
      {W::pgLogs, false, false, false, false, false},
      {W::pgOverview, true, false, false, false, false},
  };
  QAction* decode = nullptr;
  for (QAction* action : window_->findChildren<QAction*>()) {
    if (action->text() == "Decode Payload") decode = action;
  }
  ASSERT_NE(decode, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    window_->ShowPage(c.page);
    EXPECT_EQ(window_->SelectedAccountsGrid().Node() != nullptr, c.selected);
    EXPECT_EQ(window_->PendingOperationsGrid().Node() != nullptr, c.pending);
    EXPECT_EQ(window_->BlockChainGrid().Node() != nullptr, c.blocks);
    EXPECT_EQ(window_->OperationsExplorerGrid().Node() != nullptr, c.explorer);
    EXPECT_EQ(decode->isEnabled(), c.decode);
    // The accounts grid and the account history always follow the node.
    EXPECT_NE(window_->AccountsGrid().Node(), nullptr);
    EXPECT_NE(window_->AccountOperationsGrid().Node(), nullptr);
  }
  // The block explorer shows the chain once its page has been shown.
  window_->ShowPage(W::pgBlockChain);
  EXPECT_FALSE(window_->BlockChainGrid().Rows().empty());

  // The accounts area sits on the page that shows it.
  auto* explorerPage = window_->findChild<QWidget*>("tsMyAccounts");
  auto& grid = Child<QTableView>("dgAccounts");
  auto& history = Child<QTableView>("dgAccountOperations");
  window_->ShowPage(W::pgMyAccounts);
  EXPECT_TRUE(explorerPage->isAncestorOf(&grid));
  EXPECT_TRUE(window_->findChild<QWidget*>("tsAccountOperations")->isAncestorOf(&history));
  window_->ShowPage(W::pgOverview);
  EXPECT_FALSE(explorerPage->isAncestorOf(&grid));
  EXPECT_FALSE(explorerPage->isAncestorOf(&history));
}

TEST_F(TLoadedWindowTest, NodeMessagesReachTheMemoThroughTheNodesNotifications) {
  auto& memo = Child<QPlainTextEdit>("memoMessages");
  window_->Node()->QueueNodeMessage(nullptr, "from the node");
  EXPECT_TRUE(PumpUntil(
      [&] { return memo.toPlainText().contains("Internal message: from the node"); }, 5000))
      << memo.toPlainText().toStdString();
}

std::string ListText(TNetData& netData) {
  std::string text;
  for (const TNodeServerAddress& a : netData.NodeServersAddresses()) {
    text += "\n" + a.Ip + ":" + std::to_string(a.Port) + " self=" + std::to_string(a.IsSelf) +
            " black=" + std::to_string(a.Blacklisted) + " " + a.BlacklistReason +
            " conn=" + std::to_string(a.HasConnection()) + " seen=" + std::to_string(a.LastSeen);
  }
  return text;
}

TEST_F(TPeerWindowTest, PeerMemosAndPeerCacheFollowARealLoopbackPeer) {
  nodetest::TTestNodeProcess& peer = *peer_;
  const std::shared_ptr<TNetData> netData = TNetData::ExistingInstance();
  ASSERT_NE(netData, nullptr);
  // The node learns of the peer and dials it.
  TNodeServerAddress address;
  address.Ip = peer.Address();
  address.Port = peer.Port();
  netData->AddServer(address);
  netData->DiscoverServers();
  const QString endpoint = QString::fromStdString(peer.Endpoint());

  auto& connections = Child<QPlainTextEdit>("memoNetConnections");
  auto& servers = Child<QPlainTextEdit>("memoNetServers");
  // The memos are rewritten on each change of the address or connection list; the peer's HELLO
  // may come after the last change, so changes are raised until they show it. Under load the
  // network manager may purge the entry while its first link still waits for the HELLO, and then
  // dial the peer a second time; that link marks the address as this node's own ("Duplicate
  // connection") and the memo leaves it out, the one other outcome accepted here.
  const auto entryOfPeer = [&] {
    for (const TNodeServerAddress& entry : netData->NodeServersAddresses()) {
      if (entry.Ip == peer.Address() && entry.Port == peer.Port()) return entry;
    }
    return TNodeServerAddress{};
  };
  bool active = false;
  EXPECT_TRUE(PumpUntil(
      [&] {
        active = servers.toPlainText().contains("Server IP:" + endpoint + " ** ACTIVE **");
        if (active || entryOfPeer().IsSelf) return true;
        netData->NotifyNodeServersUpdated();
        Pump(100);
        return false;
      },
      30000))
      << servers.toPlainText().toStdString() << ListText(*netData);
  if (!active) {
    const TNodeServerAddress entry = entryOfPeer();
    EXPECT_EQ(entry.BlacklistReason.rfind("Duplicate connection with ", 0), 0u)
        << ListText(*netData);
    netData->NotifyNodeServersUpdated();
    Pump(200);
    EXPECT_FALSE(servers.toPlainText().contains("Server IP:" + endpoint));
  }
  EXPECT_TRUE(servers.toPlainText().startsWith("NodeServers Updated: "));
  // The HELLO stores the peers that answered.
  EXPECT_TRUE(PumpUntil(
      [&] { return window_->Params().GetParam("PeerCache").GetAsString("") == peer.Endpoint(); },
      10000))
      << window_->Params().GetParam("PeerCache").GetAsString("");
  EXPECT_EQ(window_->Node()->PeerCache(), peer.Endpoint());

  // The messages page lists the link; a message from it reaches the memo with its address.
  window_->ShowPage(TFRMWallet::pgMessages);
  auto& list = Child<QListWidget>("lbNetConnections");
  // Discovery may have opened a second link to the same peer before it saw the first.
  ASSERT_GE(list.count(), 1);
  for (int row = 0; row < list.count(); ++row) {
    EXPECT_EQ(list.item(row)->text(), "Server: IP:" + endpoint);
  }
  const std::shared_ptr<TNetConnection> link = window_->MessageConnection(0);
  ASSERT_NE(link, nullptr);
  window_->Node()->QueueNodeMessage(link, "hi there");
  auto& memo = Child<QPlainTextEdit>("memoMessages");
  EXPECT_TRUE(PumpUntil([&] { return memo.toPlainText().contains("RECEIVED> hi there"); }, 5000));
  EXPECT_TRUE(memo.toPlainText().contains(" Message received from " + endpoint + " Length 8 bytes"))
      << memo.toPlainText().toStdString();

  // A blacklisted peer shows in the blacklist memo.
  netData->BlacklistPeer("127.0.0.3", 4321, false, "bad frames");
  auto& blacklist = Child<QPlainTextEdit>("memoNetBlackLists");
  EXPECT_TRUE(PumpUntil(
      [&] {
        return blacklist.toPlainText().contains("Blacklist IP:127.0.0.3:4321 LastConnection:") &&
               blacklist.toPlainText().contains(" Reason: bad frames");
      },
      5000))
      << blacklist.toPlainText().toStdString();
  EXPECT_TRUE(blacklist.toPlainText().startsWith("BlackList Updated: "));
  // One line shown; the total also counts entries of this node itself (a second link to the
  // peer marks its address so).
  const QRegularExpression total("\nTotal Blacklisted IPs: 1 \\(Total [12]\\)$");
  EXPECT_TRUE(total.match(blacklist.toPlainText()).hasMatch())
      << blacklist.toPlainText().toStdString();

  // The peer goes: the memo shows the link no more as a remote server.
  peer.Stop();
  EXPECT_TRUE(PumpUntil(
      [&] { return !connections.toPlainText().contains("Remote Server: IP:" + endpoint); }, 30000))
      << connections.toPlainText().toStdString();
}

// The slower test: the built-in miner on every core finds one block at the chain's minimum target
// through the window's pool-mining server, and the window counts it.
TEST_F(TLoadedWindowTest, MineCoinsFindsOneBlockAndTheMainWindowCountsIt) {
  TFrmMineCoins mine;
  mine.SetAppParams(&window_->Params());
  mine.SetHeaderFilePath(home_.File("header"));
  auto& cpus = *mine.findChild<QSlider*>("tbCPUCount");
  cpus.setValue(cpus.maximum());
  auto& output = *mine.findChild<QPlainTextEdit*>("mmOutput");
  // A solution the server refuses (its job already replaced) counts for nothing: mining starts
  // again until the window counts a block, and stops at each solution so that it counts one.
  for (int round = 0; round < 5 && window_->BlocksFound() == 0; ++round) {
    const auto solutionLines = [&] {
      return output.toPlainText().split('\n', Qt::SkipEmptyParts).size();
    };
    const auto before = solutionLines();
    mine.findChild<QPushButton*>("BitBtn1")->click();
    const bool solved = PumpUntil([&] { return solutionLines() > before; }, 240000);
    mine.findChild<QPushButton*>("BitBtn2")->click();
    ASSERT_TRUE(solved);
    PumpUntil([&] { return window_->BlocksFound() >= 1; }, 10000);
  }
  ASSERT_GE(window_->BlocksFound(), 1)
      << window_->LogMemo()->toPlainText().right(4000).toStdString();
  const QString line = output.toPlainText().split('\n').first();
  const QRegularExpression format(
      "^\\d\\d:\\d\\d:\\d\\d Block:350 NOnce:\\d+ Timestamp:\\d+ Miner:viewtest.*$");
  EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(PumpUntil([&] { return LabelText("lblBlocksFound") == "1"; }, 5000))
      << LabelText("lblBlocksFound");
  EXPECT_EQ(window_->BlocksFound(), 1);
  EXPECT_EQ(window_->Node()->Bank().BlocksCount(), premined::kMainBlocks + 1);
  EXPECT_EQ(LabelText("lblBlocksFound"), "1");
}

}  // namespace

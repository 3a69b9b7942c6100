/*
 * Drives the node address dialog against real parameter and network objects, with a scripted
 * prompt object standing in for message boxes. The fixture points the parameters at a temporary
 * file and seeds two known addresses. A test then opens the form, finds its widgets by object
 * name, changes them and clicks. The outcome is read from four places: the widgets, the recorded
 * boxes, the stored parameters and the fixed server list. Since the form may show a box while it
 * loads, tests clear the records at the point from which they want to count.
 */
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMNodesIp.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "net/UNetData.h"
#include "support/TestSupport.h"

namespace {

const std::string kTitle = "Tavrok Wallet, Miner & Explorer";
const std::string kAlert =
    "Message|Warning|" + kTitle +
    "|ALERT:\nIf \"Connect ONLY to these nodes\" is checked \nand no valid server found, you will "
    "be alone!|";
const std::string kRestart =
    "Message|Information|" + kTitle + "|Restart application to take effect|";
const std::string kNoValidIp = "Message|Error|" + kTitle + "|No valid IP in list!|";

// Flattens each recorded prompt to "kind|icon|caption|text|", so that a whole sequence of boxes
// can be compared with one vector and a mismatch prints readably. No prompts gives an empty
// vector.
std::vector<std::string> Lines(const TScriptedPrompts& prompts) {
  // Indexed by the numeric value of the icon, so the order and length here must follow the icon
  // enumeration.
  static const char* icons[] = {"None", "Information", "Warning", "Error", "Confirmation"};
  std::vector<std::string> lines;
  for (const auto& record : prompts.Records()) {
    lines.push_back((record.kind == TScriptedPrompts::TKind::Message ? "Message|" : "Other|") +
                    std::string(icons[static_cast<int>(record.icon)]) + "|" +
                    record.caption.toStdString() + "|" + record.text.toStdString() + "|");
  }
  return lines;
}

std::string Text(const TNodeServerAddressArray& addresses) {
  std::string text;
  for (const TNodeServerAddress& address : addresses) {
    text += (text.empty() ? "" : "|") + address.Ip + ":" + std::to_string(address.Port);
  }
  return text;
}

// Returns the raw file content as hexadecimal, so that two snapshots compare byte for byte. A
// failed read is reported with the path but does not stop the test.
std::string FileHexa(const std::string& path) {
  TRawBytes bytes;
  EXPECT_TRUE(TFileUtil::ReadWholeFile(path, bytes)) << path;
  return TCrypto::ToHexaString(bytes);
}

class TFRMNodesIpTest : public ::testing::Test {
 protected:
  TFRMNodesIpTest() : netData_([] { return 1700000000u; }) {
    // Qt needs an application object before the first widget is created, so this has to come
    // before any test calls Open.
    TestApplication();
    params_.SetFileName(folder_.File("AppParams.prm"));
    // These two are what the memo falls back to when no fixed peers are stored.
    for (const char* ip : {"127.0.0.5", "127.0.0.6"}) {
      TNodeServerAddress known;
      known.Ip = ip;
      known.Port = 4004;
      netData_.AddServer(known);
    }
  }

  // Builds a new form and then binds the parameters, which is the step that fills the memo and the
  // switch. Whatever is to be loaded must therefore be stored before this call.
  void Open() {
    form_ = std::make_unique<TFRMNodesIp>(prompts_, netData_);
    form_->SetAppParams(&params_);
  }

  QPlainTextEdit& Memo() const {
    return *form_->findChild<QPlainTextEdit*>(QStringLiteral("memoNodesIp"));
  }
  QCheckBox& OnlyThese() const {
    return *form_->findChild<QCheckBox*>(QStringLiteral("cbTryOnlyWithThisServers"));
  }
  void ClickOk() { form_->findChild<QPushButton*>(QStringLiteral("bbOk"))->click(); }
  std::string Param(const char* name) { return params_.GetParam(name).GetAsString(""); }

  TTemporaryFolder folder_;
  TAppParams params_;
  TNetData netData_;
  TScriptedPrompts prompts_;
  // Declared last so that it is destroyed first: the form was given the prompts, the network data
  // and the parameters, and they must outlive it.
  std::unique_ptr<TFRMNodesIp> form_;
};

TEST_F(TFRMNodesIpTest, OpensOnTheStoredFixedPeersOrTheKnownAddresses) {
  struct TCase {
    const char* what;
    const char* stored;  // "TryToConnectOnlyWithFixedServers"; nullptr: absent
    const char* memo;
    bool checked;
    std::vector<std::string> boxes;
  };
  const TCase cases[] = {
      {"absent", nullptr, "127.0.0.5:4004\n127.0.0.6:4004", false, {}},
      {"only blanks", "   ", "127.0.0.5:4004\n127.0.0.6:4004", false, {}},
      // Loading the switch on counts as a click: the warning is shown.
      {"stored", " 127.0.0.2:4010;localhost", "127.0.0.2:4010\nlocalhost:4004", true, {kAlert}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is shared by the rows, so it is emptied first; otherwise the value of an earlier
    // row would reach the next one.
    params_.ClearAndSave();
    if (c.stored != nullptr)
      params_.GetParam("TryToConnectOnlyWithFixedServers").SetAsString(c.stored);
    // Cleared before Open, not after it, because the boxes shown while loading are part of what is
    // compared.
    prompts_.ClearRecords();
    Open();
    EXPECT_EQ(c.memo, Memo().toPlainText().toStdString());
    EXPECT_EQ(c.checked, OnlyThese().isChecked());
    EXPECT_EQ(c.checked, OnlyThese().font().bold());
    EXPECT_EQ(c.boxes, Lines(prompts_));
  }

  // Without a store the memo stays empty.
  TFRMNodesIp unbound(prompts_, netData_);
  EXPECT_EQ("", unbound.findChild<QPlainTextEdit*>()->toPlainText().toStdString());
}

TEST_F(TFRMNodesIpTest, SwitchWarnsWhenTurnedOnAndShowsItsState) {
  Open();
  prompts_.ClearRecords();
  OnlyThese().click();
  EXPECT_TRUE(OnlyThese().font().bold());
  EXPECT_EQ(Qt::red, OnlyThese().palette().color(QPalette::WindowText));
  OnlyThese().click();
  EXPECT_FALSE(OnlyThese().font().bold());
  // Two clicks but one warning: turning the switch off is silent.
  EXPECT_EQ(std::vector<std::string>{kAlert}, Lines(prompts_));
}

TEST_F(TFRMNodesIpTest, OkStoresTheListAndHandsTheFixedPeersOver) {
  struct TCase {
    const char* what;
    const char* memo;
    bool onlyThese;
    bool accepted;
    const char* peerCache;  // "(unchanged)": nothing written
    const char* fixedParam;
    const char* fixedServers;
    std::vector<std::string> boxes;
  };
  const TCase cases[] = {
      {"empty, switch off", "", false, true, "", "", "", {}},
      {"empty, switch on", "", true, false, "(unchanged)", "", "127.0.0.9:4004", {kNoValidIp}},
      // Hosts this build never connects to are left out of every list.
      {"only outside hosts, switch on",
       "8.8.8.8:4004\n10.0.0.1\nexample.com",
       true,
       false,
       "(unchanged)",
       "",
       "127.0.0.9:4004",
       {kNoValidIp}},
      {"missing port, switch off", "127.0.0.1\n8.8.8.8", false, true, "127.0.0.1:4004", "", "", {}},
      {"switch on",
       " 127.0.0.1:4005\n\n192.168.1.2;localhost:0",
       true,
       true,
       "127.0.0.1:4005;localhost:4004",
       "127.0.0.1:4005;localhost:4004",
       "127.0.0.1:4005|localhost:4004",
       {kRestart}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    params_.ClearAndSave();
    params_.GetParam("PeerCache").SetAsString("127.0.0.9");
    TNodeServerAddress earlier;
    earlier.Ip = "127.0.0.9";
    earlier.Port = 4004;
    netData_.SetFixedServers({earlier});
    Open();
    Memo().setPlainText(QString::fromLatin1(c.memo));
    {
      const QSignalBlocker quiet(OnlyThese());  // the warning is not what is tested here
      OnlyThese().setChecked(c.onlyThese);
    }
    // Taken after the form is opened and edited, so a difference found later can come only from
    // the click on OK.
    const std::string fileBefore = FileHexa(params_.FileName());
    prompts_.ClearRecords();
    ClickOk();
    EXPECT_EQ(c.accepted, form_->result() == QDialog::Accepted);
    EXPECT_EQ(c.boxes, Lines(prompts_));
    // For a refused list the whole file is compared, which also catches a write to a parameter
    // this test does not read.
    if (std::string(c.peerCache) == "(unchanged)") {
      EXPECT_EQ(fileBefore, FileHexa(params_.FileName()));
    } else {
      EXPECT_EQ(c.peerCache, Param("PeerCache"));
      EXPECT_EQ(c.fixedParam, Param("TryToConnectOnlyWithFixedServers"));
    }
    EXPECT_EQ(c.fixedServers, Text(netData_.FixedServers()));
  }
}

TEST_F(TFRMNodesIpTest, SwitchesLanguageWhileOpenAndWarnsWithTheShownCaption) {
  Open();
  TLanguage language;
  ASSERT_TRUE(language.Apply("hu"));
  EXPECT_EQ("Csomópontok IP-címei", form_->windowTitle().toStdString());
  prompts_.ClearRecords();
  OnlyThese().click();
  EXPECT_EQ(std::vector<std::string>{"Message|Warning|" + kTitle +
                                     "|FIGYELEM:\nHa a(z) \"KIZÁRÓLAG ezekhez a csomópontokhoz "
                                     "csatlakozzon\" be van jelölve, \nés nem található érvényes "
                                     "szerver, egyedül marad!|"},
            Lines(prompts_));
  // Applying a second language to the same open form checks that its texts are replaced again, not
  // just once.
  ASSERT_TRUE(language.Apply("en"));
  EXPECT_EQ("Connect ONLY to these nodes", OnlyThese().text().toStdString());
}

}  // namespace

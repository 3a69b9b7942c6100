// The program's start-up, shutdown and the main window's frame. The status texts and the log
// memo are checked in this process; the start-up and shutdown by starting the real program as a
// child with a temporary HOME on the offscreen platform. The child reads these test-only
// variables (see UFRMWallet.h): TAVROK_TEST_TRACE (boxes and steps on stderr, boxes answered OK),
// TAVROK_TEST_CLOSE (close once loaded) and TAVROK_TEST_GRAB (a picture of the loaded window).
// Its ports come from the parameter file, set here to free loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/UGridUtils.h"
#include "app/ULanguage.h"
#include "app/UWalletStatus.h"
#include "support/TestSupport.h"

namespace {

// ---- Status texts ----

TEST(WalletStatusTexts, NodeStatusByState) {
  // Each row drives NodeStatus with one combination of flags, so the table as a whole fixes which
  // condition wins when several hold.
  struct TCase {
    bool hasNode;
    bool ready;
    const char* reason;
    int32_t active;
    bool discovering;
    bool obtaining;
    const char* text;
    QColor colour;
  };
  // The rows run in order of precedence. No node beats everything, then a node that is not ready
  // shows its reason even with 3 connections. Zero connections beats discovering and obtaining,
  // and discovering beats obtaining when both are set. Green appears once the node is ready and
  // has a connection.
  const TCase cases[] = {
      {false, false, "", 0, false, false, "Initializing...", TGridColours::Red()},
      {true, false, "Restoring from file", 3, false, false, "Restoring from file",
       TGridColours::Red()},
      {true, true, "", 0, true, true, "Alone in the world...", TGridColours::Red()},
      {true, true, "", 2, true, true, "Discovering servers", TGridColours::Green()},
      {true, true, "", 2, false, true, "Obtaining new blockchain", TGridColours::Green()},
      {true, true, "", 1, false, false, "Running", TGridColours::Green()},
  };
  for (const TCase& c : cases) {
    TNodeStatusInput input;
    input.hasNode = c.hasNode;
    input.ready = c.ready;
    input.notReadyReason = c.reason;
    input.activeConnections = c.active;
    input.discoveringServers = c.discovering;
    input.gettingNewBlockChain = c.obtaining;
    const TStatusText status = TWalletStatusTexts::NodeStatus(input);
    EXPECT_EQ(status.text.toStdString(), c.text);
    EXPECT_EQ(status.colour, c.colour) << c.text;
  }
  EXPECT_EQ(TWalletStatusTexts::CoveringPanelText("Alone in the world...").toStdString(),
            "Please wait until finished: Alone in the world...");
}

TEST(WalletStatusTexts, StatusBarPanels) {
  TNetStatusInput none;
  EXPECT_EQ(TWalletStatusTexts::ServerPanelText(none).toStdString(), "");
  EXPECT_EQ(TWalletStatusTexts::ConnectionsPanelText(none).toStdString(), "");
  // The last two values are byte counts shown in whole Kb, rounded down: 2047 / 1024 gives 1 and
  // 6143 / 1024 gives 5. The initialiser is positional, so reordering the struct's fields would
  // silently change what is tested.
  TNetStatusInput running{true, true, 4004, 3, 1, 2, 2047, 1024 * 5 + 1023};
  EXPECT_EQ(TWalletStatusTexts::ServerPanelText(running).toStdString(), "Active (Port 4004)");
  EXPECT_EQ(TWalletStatusTexts::ConnectionsPanelText(running).toStdString(),
            "Connections:3 Clients:1 Servers:2 - Rcvd:1 Kb Send:5 Kb");
  // A stopped server gets a text of its own, unlike the default input above, whose panel stays
  // empty.
  running.serverActive = false;
  EXPECT_EQ(TWalletStatusTexts::ServerPanelText(running).toStdString(), "Server stopped");
  EXPECT_EQ(TWalletStatusTexts::ChainPanelText(false, true, "", 0).toStdString(), "");
  EXPECT_EQ(TWalletStatusTexts::ChainPanelText(true, false, "No connection", 0).toStdString(),
            "NO BLOCKCHAIN: No connection");
  // The panel shows local time, so the expected text is worked out in the zone of the machine
  // running the test rather than written as a constant.
  const QString local =
      QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime().toString("dd/MM/yyyy hh:mm:ss");
  EXPECT_EQ(TWalletStatusTexts::ChainPanelText(true, true, "", 1700000000).toStdString(),
            ("Last account time:" + local).toStdString());
}

TEST(WalletStatusTexts, BottomLabels) {
  EXPECT_EQ(TWalletStatusTexts::BlockCountText(0).toStdString(), "(none)");
  // Blocks are numbered from 0, so the range ends at the count minus one; an empty chain has no
  // range and shows "(none)".
  EXPECT_EQ(TWalletStatusTexts::BlockCountText(1).toStdString(), "1 (0..0)");
  EXPECT_EQ(TWalletStatusTexts::BlockCountText(351).toStdString(), "351 (0..350)");

  // The deviation is (300 - average) / 300, positive when blocks come faster than the optimum:
  // 149.96 / 300 gives 49.99%, and 450 gives -50.00%. The average itself is shown with one
  // decimal, so 150.04 reads 150.0.
  const TStatusText fast = TWalletStatusTexts::TimeAverageText(150.04);
  EXPECT_EQ(fast.text.toStdString(), "Last 100: 150.0 sec. (Optimal 300s) Deviation 49.99%");
  EXPECT_EQ(fast.colour, QColor(128, 128, 0));
  const TStatusText slow = TWalletStatusTexts::TimeAverageText(450);
  EXPECT_EQ(slow.text.toStdString(), "Last 100: 450.0 sec. (Optimal 300s) Deviation -50.00%");
  EXPECT_EQ(slow.colour, TGridColours::Navy());
  // An average exactly on the optimum takes the same colour as a slow one.
  EXPECT_EQ(TWalletStatusTexts::TimeAverageText(300).colour, TGridColours::Navy());

  // The five averages stand for the last 200, 150, 75, 50 and 25 blocks, in that order. 2.25 is
  // exact in binary and so a true tie at one decimal; the expected 2.2 fixes how it is rounded.
  const double averages[5] = {1, 2.25, 3.5, 400, 0};
  EXPECT_EQ(TWalletStatusTexts::TimeAverageAuxText(averages).toStdString(),
            "Last 200: 1.0 sec. - 150: 2.2 sec. - 75: 3.5 sec. - 50: 400.0 sec. - 25: 0.0 sec.");

  struct TMinerCase {
    TMinerStatusInput input;
    std::string text;
    QColor colour;
  };
  // The second row has 4 clients but an inactive server: the client count must be ignored then.
  const TMinerCase miners[] = {
      {{false, false, 0}, "JSON-RPC server not active", TGridColours::Red()},
      {{true, false, 4}, "JSON-RPC server not active", TGridColours::Red()},
      {{true, true, 0}, "No JSON-RPC clients", TGridColours::GreyText()},
      {{true, true, 7}, "7 connected JSON-RPC clients", TGridColours::Navy()},
  };
  for (const TMinerCase& c : miners) {
    const TStatusText status = TWalletStatusTexts::MinerClientsText(c.input);
    EXPECT_EQ(status.text.toStdString(), c.text);
    EXPECT_EQ(status.colour, c.colour) << c.text;
  }
  EXPECT_EQ(TWalletStatusTexts::BlocksFoundText(0), (TStatusText{"0", TGridColours::GreyText()}));
  EXPECT_EQ(TWalletStatusTexts::BlocksFoundText(3), (TStatusText{"3", TGridColours::Green()}));
}

// ---- Log memo ----

TEST(LogMemo, CutToTwoHundredFiftyBeforeTheLineAboveThreeHundred) {
  // Qt needs an application object before the first widget is built.
  TestApplication();
  struct TCase {
    int linesBefore;
    int linesAfter;
    int firstOldLine;  // the old line that now comes first
  };
  const TCase cases[] = {{0, 1, -1}, {300, 301, 0}, {301, 251, 51}, {400, 251, 150}};
  for (const TCase& c : cases) {
    QPlainTextEdit memo;
    for (int i = 0; i < c.linesBefore; ++i) memo.appendPlainText(QString("line %1").arg(i));
    TLogMemo::AppendLine(memo, "new");
    const QStringList lines = memo.toPlainText().split('\n');
    ASSERT_EQ(TLogMemo::LineCount(memo), c.linesAfter) << c.linesBefore;
    ASSERT_EQ(lines.size(), c.linesAfter);
    EXPECT_EQ(lines.last().toStdString(), "new");
    if (c.firstOldLine >= 0) {
      EXPECT_EQ(lines.first().toStdString(), QString("line %1").arg(c.firstOldLine).toStdString());
    }
  }
}

// ---- The program ----

uint16_t FreeLoopbackPort() {
  // Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The
  // socket is closed before returning, so the program under test can bind that number itself.
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(handle);
  return ntohs(address.sin_port);
}

// Gives each test its own home folder, prepared before any child starts, and the helpers to run
// the program there. Start only launches it; RunToEnd launches it with the close variable, waits
// and returns the trace. A test can start several children on the same home, which is how a second
// start and a second instance are checked.
class TProgramRun : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    nodePort_ = FreeLoopbackPort();
    minerPort_ = FreeLoopbackPort();
    std::filesystem::create_directories(DataFolder());
    // The child runs in the home folder; its language file asks for the source texts.
    ASSERT_TRUE(TLanguage::WriteIniLanguage(QString::fromStdString(home_.File("TavrokWallet.ini")),
                                            TLanguage::kEnglish));
    // This object lives only until SetUp returns, so the parameter file is no longer held here
    // when a child opens it; a file held by another process stops the program, as the
    // second-instance test shows.
    TAppParams params;
    params.SetFileName(DataFolder() + "/AppParams.prm");
    params.GetParam("InternetServerPort").SetAsInteger(nodePort_);
    params.GetParam("JSONRPCMinerServerPort").SetAsInteger(minerPort_);
  }

  std::string DataFolder() const { return home_.Path() + "/Tavrok"; }

  QProcessEnvironment Environment(bool close) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home_.Path()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TAVROK_TEST_TRACE", "1");
    // Without this variable the child keeps running after it has loaded, and the test has to end
    // it.
    if (close) environment.insert("TAVROK_TEST_CLOSE", "1");
    return environment;
  }

  void Start(QProcess& process, bool close, const QString& grab = QString()) const {
    QProcessEnvironment environment = Environment(close);
    if (!grab.isEmpty()) environment.insert("TAVROK_TEST_GRAB", grab);
    // Environment and working directory take effect only for a process started afterwards, so both
    // are set before start.
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(home_.Path()));
    process.start(TAVROK_PROGRAM, QStringList{});
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Runs the program until it ends; its stderr lines that the trace wrote.
  QStringList RunToEnd(int& exitCode, const QString& grab = QString(),
                       QByteArray* output = nullptr) const {
    QProcess process;
    Start(process, true, grab);
    EXPECT_TRUE(process.waitForFinished(120000));
    // A crash is reported as -1, so it cannot be mistaken for the exit codes 0 and 1 the tests
    // expect.
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray errors = process.readAllStandardError();
    if (output) *output = errors;
    return TraceLines(errors);
  }

  // Keeps the order of the output and drops whatever else the program or Qt writes to stderr. Of a
  // box whose text spans several lines only the first survives, since the others lack the prefix.
  static QStringList TraceLines(const QByteArray& output) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split('\n')) {
      if (line.startsWith("box: ") || line.startsWith("about-box") || line.startsWith("loaded: ") ||
          line.startsWith("step") || line.startsWith("startup-failed")) {
        lines << line;
      }
    }
    return lines;
  }

  // The expected line for a new chain holding one block and no peers. QString::arg replaces every
  // %1, so the node port fills both its places.
  QString LoadedLine() const {
    return QString(
               "loaded: blocks=1 rpc=off node-port=%1 miner-port=%2 miner=on "
               "panel0=Active (Port %1) status=Alone in the world...")
        .arg(nodePort_)
        .arg(minerPort_);
  }

  // The tests compare the whole list, so a step added, renamed or moved in the program's shutdown
  // must be changed here too.
  static QStringList ShutdownSteps() {
    return {"step: Saving params",
            "step: Assigning nil events",
            "step: Destroying NodeNotifyEvents",
            "step: Assigning Nil to TNetData",
            "step: Destroying grids operators",
            "step: Ordered Accounts Key list",
            "step: Desactivating Node",
            "step: Processing messages 1",
            "step: Destroying Node",
            "step: Destroying Wallet",
            "step: Processing messages 2",
            "step: END"};
  }

  TTemporaryFolder home_;
  uint16_t nodePort_ = 0;
  uint16_t minerPort_ = 0;
};

TEST_F(TProgramRun, FirstStartCreatesItsFilesAndShowsTheAboutBoxOnceThenShutsDownInOrder) {
  const QString artefacts = TAVROK_TEST_ARTEFACTS;
  QDir().mkpath(artefacts);
  const QString picture = artefacts + "/main-window.png";
  // A picture left by an earlier run would satisfy the size check below even if this run drew
  // none.
  QFile::remove(picture);

  int exitCode = -1;
  const QStringList first = RunToEnd(exitCode, picture);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(first, QStringList({"about-box", LoadedLine()}) + ShutdownSteps());
  for (const char* file : {"/AppParams.prm", "/WalletKeys.dat", "/Data", "/blocks.log"}) {
    EXPECT_TRUE(std::filesystem::exists(DataFolder() + file)) << file;
  }
  EXPECT_GT(std::filesystem::file_size(DataFolder() + "/Data/BlockChainStream.blocks"), 0u);
  EXPECT_TRUE(QFileInfo(picture).size() > 0) << picture.toStdString();

  {
    // The inner scope releases the parameter file before the second run needs it. The defaults
    // passed here are the opposite of what is expected, so a parameter that was never stored fails
    // the check.
    TAppParams params;
    params.SetFileName(DataFolder() + "/AppParams.prm");
    EXPECT_FALSE(params.GetParam("FirstTime").GetAsBoolean(true));
    EXPECT_FALSE(params.GetParam("GridAccountsStreamV2").GetAsString("").empty());
    EXPECT_FALSE(params.GetParam("MinerName").GetAsString("").empty());
  }

  // Same home again: the stored FirstTime flag now keeps the about box away, while the rest of the
  // trace is unchanged.
  const QStringList second = RunToEnd(exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(second, QStringList({LoadedLine()}) + ShutdownSteps());
}

TEST_F(TProgramRun, SecondInstanceOnTheSameHomeFailsOnTheParameterFile) {
  QProcess first;
  Start(first, false);
  QByteArray output;
  // Output arrives in pieces, so it is gathered until the marker is complete. The state check ends
  // the loop if the child dies before loading.
  while (!output.contains("loaded: ") && first.state() == QProcess::Running) {
    first.waitForReadyRead(1000);
    output += first.readAllStandardError();
  }
  ASSERT_TRUE(output.contains("loaded: ")) << output.toStdString();

  int exitCode = -1;
  const QStringList second = RunToEnd(exitCode);
  EXPECT_EQ(exitCode, 1);
  const QString expected = QString(
                               "box: Cannot open the parameter file %1/AppParams.prm: another "
                               "running copy of the program is using it")
                               .arg(QString::fromStdString(DataFolder()));
  // The box is the whole trace: the second copy stops before loading and runs none of the shutdown
  // steps.
  EXPECT_EQ(second, QStringList({expected}));

  // This child was started without the close variable and would not end by itself.
  first.kill();
  first.waitForFinished(10000);
}

TEST_F(TProgramRun, ActivationErrorShowsItsBoxAndExitsWithOne) {
  struct TCase {
    const char* blockingFolder;  // made a folder where the program wants a file
    const char* text;
  };
  // A folder standing where a file belongs makes opening it for writing fail for any user, even
  // root, whom file permissions would not stop.
  const TCase cases[] = {
      {"/WalletKeys.dat",
       "Cannot open your wallet... Perhaps another instance of Tavrok is active!"},
      {"/Data/BlockChainStream.blocks", "BlockChainStream.blocks\": Is a directory"},
  };
  for (const TCase& c : cases) {
    // Both places are cleared first, so that each case has just its own obstacle.
    std::filesystem::remove_all(DataFolder() + "/Data");
    std::filesystem::remove_all(DataFolder() + "/WalletKeys.dat");
    std::filesystem::create_directories(DataFolder() + c.blockingFolder);
    int exitCode = -1;
    QByteArray output;
    const QStringList lines = RunToEnd(exitCode, QString(), &output);
    EXPECT_EQ(exitCode, 1) << c.blockingFolder;
    EXPECT_EQ(lines, QStringList({"box: An error occurred during initialization. Application "
                                  "cannot continue:"}))
        << c.blockingFolder;
    // The cause and the closing words stand on later lines of the box, which the trace filter
    // drops, so they are looked for in the raw output.
    EXPECT_TRUE(output.contains(c.text)) << output.toStdString();
    EXPECT_TRUE(output.contains("Application will close...")) << output.toStdString();
    std::filesystem::remove_all(DataFolder() + c.blockingFolder);
  }
}

}  // namespace

/*
 * Runs the mining dialog against a small pool server inside the test, or against a loopback port
 * without a listener. The dialog reads the port from the parameters when mining starts, so a test
 * sets the port before it clicks Start. Status and output arrive through the event loop, so the
 * tests pump it until a condition holds or a time limit passes. Several tests pump on after a stop
 * to show that nothing late reaches the window.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <functional>
#include <memory>
#include <string>

#include "app/AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/ULanguage.h"
#include "app/dialogs/UFRMMineCoins.h"
#include "core/UTavrokProtocol.h"
#include "net/UBlockSocket.h"
#include "rpc/TestPool.h"
#include "rpc/UPoolMinerThreads.h"
#include "support/TestSupport.h"

namespace {

// A job whose target every few hashes meet.
TTestJob EasyJob() {
  TTestJob job;
  job.block = 7;
  job.version = 2;
  // Fills the part with a fixed byte pattern, so each run mines the same job data.
  for (int i = 0; i < 90; ++i) job.part1.push_back(static_cast<char>(i * 7 + 1));
  job.payload_start = "tavrok";
  for (int i = 0; i < 40; ++i) job.part3.push_back(static_cast<char>(i * 13 + 5));
  job.target_pow = TRawBytes(32, '\xFF');
  // With the first byte as the highest, a hash meets the target when that byte is at most 0x0F: 16
  // of 256 values, about one hash in sixteen. The compact form is derived from the same bytes, so
  // the two targets agree.
  job.target_pow[0] = '\x0F';
  job.target = TTavrokProtocol::TargetToCompact(job.target_pow);
  job.timestamp = 1700000000;
  return job;
}

// Runs the event loop (and with it the calls handed to the GUI thread) until done() holds, at
// most timeoutMs; gives done() at the end.
// A loopback port that nothing listens on.
class TFrmMineCoinsTest : public ::testing::Test {
 protected:
  TFrmMineCoinsTest() {
    TestApplication();
    // Parameters and the header file live in the fixture's temporary folder, so no run reads or
    // changes a user's settings.
    params_.SetFileName(folder_.File("AppParams.prm"));
    form_ = std::make_unique<TFrmMineCoins>();
    form_->SetAppParams(&params_);
    form_->SetHeaderFilePath(folder_.File("header"));
  }
  ~TFrmMineCoinsTest() override {
    // The form holds a pointer to params_ and is destroyed first, while the parameters still
    // exist.
    form_.reset();
    // Let the stopped miner's threads end before the next test.
    QCoreApplication::processEvents();
  }

  // A port of 0 would leave the dialog on the default 4009, where another pool may listen.
  void UsePort(uint16_t port) {
    ASSERT_NE(0, port);
    params_.GetParam("JSONRPCMinerServerPort").SetAsInteger(port);
  }
  QPushButton& Button(const char* name) {
    return *form_->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  QSlider& CPUCount() { return *form_->findChild<QSlider*>(QStringLiteral("tbCPUCount")); }
  QString Output() {
    return form_->findChild<QPlainTextEdit*>(QStringLiteral("mmOutput"))->toPlainText();
  }
  // Start, Stop and the track bar as "SsT", a lower-case letter for a disabled control.
  std::string Controls() {
    // An idle dialog gives "SsT" and a running one "sSt": the number of processors can be changed
    // only between runs.
    return std::string(Button("BitBtn1").isEnabled() ? "S" : "s") +
           (Button("BitBtn2").isEnabled() ? "S" : "s") + (CPUCount().isEnabled() ? "T" : "t");
  }
  std::string Status() { return form_->StatusText().toStdString(); }

  TTemporaryFolder folder_;
  TAppParams params_;
  std::unique_ptr<TFrmMineCoins> form_;
};

TEST_F(TFrmMineCoinsTest, OpensIdleWithOneToAllProcessors) {
  EXPECT_EQ("Mine Coins", form_->windowTitle().toStdString());
  EXPECT_EQ("SsT", Controls());
  EXPECT_EQ(1, CPUCount().minimum());
  EXPECT_EQ(1, CPUCount().value());
  EXPECT_EQ(TCPUDeviceThread::ProcessorCount(), CPUCount().maximum());
  EXPECT_EQ("", Status());
}

TEST_F(TFrmMineCoinsTest, SwitchesLanguageWithTheStatusShown) {
  UsePort(FreeLoopbackPort());
  // Starting and stopping at once leaves a status on show, so the language switch has a text to
  // translate and not just an empty one.
  Button("BitBtn1").click();
  Button("BitBtn2").click();
  TLanguage language;
  ASSERT_TRUE(language.Apply("hu"));
  EXPECT_EQ("Érmék bányászása", form_->windowTitle().toStdString());
  EXPECT_EQ("Leállítva", Status());
  EXPECT_EQ("Indítás", Button("BitBtn1").text().toStdString());
  ASSERT_TRUE(language.Apply("en"));
  EXPECT_EQ("Stopped", Status());
}

TEST_F(TFrmMineCoinsTest, StoppedRunAddsNothingAfterwards) {
  TTestPool pool(EasyJob());
  UsePort(pool.BoundPort());
  struct TCase {
    const char* what;
    bool waitForAHit;
  };
  // Both cases use the same form, so the second one also shows that mining can be started again
  // after a stop.
  for (const TCase& c : {TCase{"stopped at once", false}, TCase{"stopped after a hit", true}}) {
    SCOPED_TRACE(c.what);
    Button("BitBtn1").click();
    EXPECT_EQ("sSt", Controls());
    EXPECT_TRUE(form_->Running());
    if (c.waitForAHit) {
      ASSERT_TRUE(PumpUntil([&] { return !Output().isEmpty(); }, 30000));
    } else {
      EXPECT_EQ("Starting...", Status());
    }
    // Nothing pumps the event loop between this copy and the click on Stop, so a line that appears
    // later must come from the stopped run.
    const QString before = Output();
    Button("BitBtn2").click();
    EXPECT_EQ("Stopped", Status());
    EXPECT_EQ("SsT", Controls());
    EXPECT_FALSE(form_->Running());
    // Whatever the stopped run still does or had queued never reaches the window.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ("Stopped", Status());
    EXPECT_EQ(before, Output());
  }
}

TEST_F(TFrmMineCoinsTest, WithoutThePoolServerItIsNotMining) {
  UsePort(FreeLoopbackPort());
  Button("BitBtn1").click();
  EXPECT_TRUE(PumpUntil([&] { return Status() == "*** Not mining ***"; }, 10000)) << Status();
  // The condition never holds, so this handles events for the full 300 ms and gives a late status
  // change time to show up.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ("*** Not mining ***", Status());
  EXPECT_EQ("", Output().toStdString());
  form_->close();
  EXPECT_FALSE(form_->Running());
}

TEST_F(TFrmMineCoinsTest, ShowsEachSolutionAndStopsWhenClosed) {
  TTestPool pool(EasyJob());
  UsePort(pool.BoundPort());
  Button("BitBtn1").click();
  ASSERT_TRUE(PumpUntil([&] { return !Output().isEmpty(); }, 30000));
  EXPECT_EQ("MINING", Status());
  // Several solutions may be listed by now; the first line is enough to compare with the pool.
  const QString first = Output().split(QLatin1Char('\n')).first();
  // Captures the nonce and the timestamp. The miner text is the job's payload start and may be
  // followed by padding spaces.
  const QRegularExpression line(QStringLiteral(
      "^\\d\\d:\\d\\d:\\d\\d Block:7 NOnce:(\\d+) Timestamp:(\\d+) Miner:tavrok *$"));
  const QRegularExpressionMatch match = line.match(first);
  ASSERT_TRUE(match.hasMatch()) << first.toStdString();
  // A solution can appear in the window before the pool has received it, so the test waits for the
  // first submit.
  ASSERT_TRUE(PumpUntil([&] { return !pool.Submits().empty(); }, 10000));
  bool submitted = false;
  for (const TTestSubmit& submit : pool.Submits()) {
    // Nonce and timestamp must match in the same submit, because the pair identifies the solution
    // shown.
    submitted = submitted || (std::to_string(submit.nonce) == match.captured(1).toStdString() &&
                              std::to_string(submit.timestamp) == match.captured(2).toStdString());
  }
  EXPECT_TRUE(submitted) << first.toStdString();

  form_->close();
  EXPECT_FALSE(form_->Running());
  EXPECT_EQ("Stopped", Status());
  // Closing only hides the form; the fixture still owns it, so its output can be read and compared
  // afterwards.
  const QString atClose = Output();
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(atClose, Output());
}

}  // namespace

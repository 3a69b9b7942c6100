/*
 * Runs one CPU mining session at a time for the window: Start creates a pool-miner thread and a
 * device thread working for it, and Stop, closing or destruction ends both through StopRun. Device
 * events arrive on worker threads and reach the window through the TEventGate made for that run,
 * which queues them to the GUI thread and drops them once closed. poolMinerThread_ doubles as the
 * running flag. The status is kept as a pointer to the function that gives its text, so a language
 * change can fetch it again.
 */
#include "app/dialogs/UFRMMineCoins.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTime>
#include <QVBoxLayout>
#include <mutex>

#include "app/UAppParams.h"
#include "app/UQtText.h"
#include "core/UMainThread.h"
#include "rpc/UPoolMinerThreads.h"

namespace ufrmminecoins {

namespace {

QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmminecoins", text);
}

}  // namespace

QString rsstarting() {
  return Tr("Starting...");
}
QString rsstopping() {
  return Tr("Stopping...");
}
QString rsstopped() {
  return Tr("Stopped");
}
QString rsmining() {
  return Tr("MINING");
}
QString rsnotmining() {
  return Tr("*** Not mining ***");
}
QString rsblockfound() {
  // DeviceFoundNonce supplies five values in this order: time, block, nonce, timestamp, payload. A
  // translation has to keep the same number and order of placeholders.
  return Tr("%s Block:%s NOnce:%s Timestamp:%s Miner:%s");
}

}  // namespace ufrmminecoins

namespace {

namespace rs = ufrmminecoins;

constexpr const char* kJSONRPCMinerServerPort = "JSONRPCMinerServerPort";

}  // namespace

// The way from one run's device events to the window: a handler hands its call to the GUI
// thread, which runs it only while the gate is open. Stop closes it, so nothing of a stopped run
// reaches the window, not even a call queued just before. Shared with the device's handlers;
// Close and the check run on the GUI thread, Pass on any thread.
class TFrmMineCoins::TEventGate : public std::enable_shared_from_this<TEventGate> {
 public:
  explicit TEventGate(TFrmMineCoins* window) : window_(window) {}

  // Runs on the device's threads. The test here merely saves queueing useless calls; the one that
  // decides is made in OpenWindow on the GUI thread, since the gate may close between queueing and
  // running. The mutex is released before the call is queued.
  void Pass(std::function<void(TFrmMineCoins&)> call) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (closed_) return;
    }
    // The queued closure owns a reference to the gate, so the gate is still there to be asked
    // after StopRun has reset gate_.
    TMainThread::Queue([self = shared_from_this(), call = std::move(call)] {
      if (TFrmMineCoins* window = self->OpenWindow()) call(*window);
    });
  }

  void Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
  }

 private:
  // Gives null when the run was stopped or the window is gone, as QPointer clears itself on
  // destruction. The window is used right after this check on the GUI thread, where it is also
  // closed and destroyed, so it cannot vanish in between.
  TFrmMineCoins* OpenWindow() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_ ? nullptr : window_.data();
  }

  std::mutex mutex_;
  bool closed_ = false;
  QPointer<TFrmMineCoins> window_;
};

TFrmMineCoins::TFrmMineCoins(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("FrmMineCoins"));

  Label1_ = new QLabel(this);
  Label1_->setObjectName(QStringLiteral("Label1"));
  tbCPUCount_ = new QSlider(Qt::Horizontal, this);
  tbCPUCount_->setObjectName(QStringLiteral("tbCPUCount"));
  // The upper end of the range comes from the processor count in FormCreate.
  tbCPUCount_->setMinimum(1);
  tbCPUCount_->setValue(1);
  tbCPUCount_->setPageStep(1);
  tbCPUCount_->setTickPosition(QSlider::TicksBelow);
  Label1_->setBuddy(tbCPUCount_);
  BitBtn1_ = new QPushButton(this);
  BitBtn1_->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1_->setDefault(true);
  BitBtn2_ = new QPushButton(this);
  BitBtn2_->setObjectName(QStringLiteral("BitBtn2"));
  BitBtn2_->setEnabled(false);
  // The cancel button: Escape presses Stop.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, BitBtn2_, [this] {
    if (BitBtn2_->isEnabled()) BitBtn2_->click();
  });
  mmOutput_ = new QPlainTextEdit(this);
  mmOutput_->setObjectName(QStringLiteral("mmOutput"));
  mmOutput_->setReadOnly(true);
  mmOutput_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StatusBar1_ = new QStatusBar(this);
  StatusBar1_->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1_->setSizeGripEnabled(false);
  statusPanel_ = new QLabel(StatusBar1_);
  statusPanel_->setObjectName(QStringLiteral("StatusBar1Panel"));
  statusPanel_->setMinimumWidth(50);
  StatusBar1_->addWidget(statusPanel_, 1);

  connect(BitBtn1_, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2_, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

  auto* controls = new QHBoxLayout();
  controls->addWidget(Label1_);
  controls->addWidget(tbCPUCount_, 1);
  controls->addWidget(BitBtn1_);
  controls->addWidget(BitBtn2_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(mmOutput_, 1);
  layout->addWidget(StatusBar1_);

  FormCreate();
  Retranslate();
}

TFrmMineCoins::~TFrmMineCoins() {
  // Covers a window that is destroyed without a close event. StopRun touches no widgets, which
  // keeps it fit for use here.
  StopRun();
}

void TFrmMineCoins::FormCreate() {
  tbCPUCount_->setMaximum(TCPUDeviceThread::ProcessorCount());
}

void TFrmMineCoins::Retranslate() {
  setWindowTitle(rs::Tr("Mine Coins"));
  Label1_->setText(rs::Tr("CPU Count"));
  BitBtn1_->setText(rs::Tr("Start"));
  BitBtn2_->setText(rs::Tr("Stop"));
  // status_ stays null until the first Start, and the panel is empty until then.
  statusPanel_->setText(status_ != nullptr ? status_() : QString());
}

void TFrmMineCoins::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QWidget::changeEvent(event);
}

void TFrmMineCoins::closeEvent(QCloseEvent* event) {
  if (Running()) BitBtn2Click();
  QWidget::closeEvent(event);
}

QString TFrmMineCoins::StatusText() const {
  return statusPanel_->text();
}

void TFrmMineCoins::SetStatus(QString (*text)()) {
  status_ = text;
  statusPanel_->setText(text());
}

// Read afresh at each Start. The value is checked as a 32-bit number before narrowing: 70000 cast
// straight to uint16_t would turn into port 4464, whereas here 0 and 70000 both fall back to 4009
// and 65535 is kept.
uint16_t TFrmMineCoins::MinerServerPort() const {
  if (appParams_ == nullptr) return kDefaultMinerServerPort;
  const int32_t port =
      appParams_->GetParam(kJSONRPCMinerServerPort).GetAsInteger(kDefaultMinerServerPort);
  if (port < 1 || port > 65535) return kDefaultMinerServerPort;
  return static_cast<uint16_t>(port);
}

void TFrmMineCoins::BitBtn1Click() {
  if (Running()) return;
  SetStatus(rs::rsstarting);
  // Each run gets its own gate. Reusing one would mean reopening it, and calls still queued from
  // the run before would then get through.
  gate_ = std::make_shared<TEventGate>(this);
  poolMinerThread_ = TPoolMinerThread::CreateBuiltIn(MinerServerPort());
  device_ = TCPUDeviceThread::Create(poolMinerThread_, TMinerValuesForWork{});
  if (!headerFilePath_.empty()) device_->SetHeaderFilePath(headerFilePath_);
  // The handlers hold the gate weakly, so they do not keep it alive once StopRun has let it go;
  // lock then gives null and the event is dropped.
  const std::weak_ptr<TEventGate> gate = gate_;
  device_->SetOnStateChanged([gate](TCustomMinerDeviceThread& sender) {
    // The state is read on the device's thread and travels by value, so the GUI thread never has
    // to touch sender, which may be gone by then.
    const bool mining = sender.IsMining();
    if (auto open = gate.lock()) {
      open->Pass([mining](TFrmMineCoins& window) { window.DeviceStateChanged(mining); });
    }
  });
  device_->SetOnMinerValuesChanged([](TCustomMinerDeviceThread&) {});
  device_->SetOnFoundNonce(
      [gate](TCustomMinerDeviceThread& sender, uint32_t timestamp, uint32_t nonce) {
        const TMinerValuesForWork work = sender.MinerValuesForWork();
        if (auto open = gate.lock()) {
          open->Pass([block = work.block, timestamp, nonce,
                      payload = work.payload_start](TFrmMineCoins& window) {
            window.DeviceFoundNonce(block, timestamp, nonce, payload);
          });
        }
      });
  // The handlers are in place before the device is unpaused, so that its first events are not
  // lost.
  device_->SetCPUs(tbCPUCount_->value());
  device_->SetPaused(false);
  BitBtn2_->setEnabled(true);
  BitBtn1_->setEnabled(false);
  tbCPUCount_->setEnabled(false);
}

void TFrmMineCoins::BitBtn2Click() {
  SetStatus(rs::rsstopping);
  StopRun();
  BitBtn2_->setEnabled(false);
  BitBtn1_->setEnabled(true);
  tbCPUCount_->setEnabled(true);
  // StopRun has closed the gate by now, so a mining state queued earlier cannot overwrite this
  // text.
  SetStatus(rs::rsstopped);
}

// Can be called repeatedly, for example by Stop and then by the destructor, because each pointer
// is tested and then reset. The gate closes first, so events raised while the threads wind down
// are already ignored.
void TFrmMineCoins::StopRun() {
  if (gate_) gate_->Close();
  gate_.reset();
  if (device_) {
    device_->SetOnStateChanged(nullptr);
    device_->SetOnMinerValuesChanged(nullptr);
    device_->SetOnFoundNonce(nullptr);
    device_->Terminate();
  }
  // The pool-miner thread ends, stops and lets its device go, and frees itself; nobody waits.
  if (poolMinerThread_) poolMinerThread_->Terminate();
  device_.reset();
  // From here Running() is false and Start may begin a new run.
  poolMinerThread_.reset();
}

void TFrmMineCoins::DeviceStateChanged(bool isMining) {
  SetStatus(isMining ? rs::rsmining : rs::rsnotmining);
}

void TFrmMineCoins::DeviceFoundNonce(uint32_t block, uint32_t timestamp, uint32_t nonce,
                                     const std::string& payload) {
  // This is the local time at which the GUI thread handles the event; the block's own timestamp is
  // listed separately.
  const std::string time = ToBytes(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
  mmOutput_->appendPlainText(FormatQ(
      rs::rsblockfound(),
      {time, std::to_string(block), std::to_string(nonce), std::to_string(timestamp), payload}));
}

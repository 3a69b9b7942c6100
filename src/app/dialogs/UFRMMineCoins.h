// The mine-coins window: runs the built-in CPU miner against the node's own pool-mining server
// at 127.0.0.1, on the configured miner-server port, and lists the solutions it finds. The main
// window makes a new one each time it is asked, shows it without blocking and lets it free
// itself when closed (WA_DeleteOnClose); each window runs its own miner. GUI thread only: the
// miner's events arrive on its worker threads and are handed to the GUI thread, queued, and
// dropped once the run they belong to has been stopped.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class TAppParams;
class TCPUDeviceThread;
class TCustomMinerDeviceThread;
class TPoolMinerThread;

namespace ufrmminecoins {
QString rsstarting();
QString rsstopping();
QString rsstopped();
QString rsmining();
QString rsnotmining();
QString rsblockfound();
}  // namespace ufrmminecoins

class TFrmMineCoins : public QWidget {
  Q_OBJECT

 public:
  static constexpr uint16_t kDefaultMinerServerPort = 4009;

  explicit TFrmMineCoins(QWidget* parent = nullptr);
  // Stops a run still going, as Stop does.
  ~TFrmMineCoins() override;

  // The store whose "JSONRPCMinerServerPort" each Start connects to (none: 4009); it must
  // outlive the window.
  void SetAppParams(TAppParams* appParams) { appParams_ = appParams; }
  // Where the miner rewrites its last hit; by default "header" in the working directory.
  void SetHeaderFilePath(const std::string& path) { headerFilePath_ = path; }
  // The mining state shown in the status bar.
  QString StatusText() const;
  bool Running() const { return poolMinerThread_ != nullptr; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class TEventGate;

  void FormCreate();
  void Retranslate();
  void SetStatus(QString (*text)());
  uint16_t MinerServerPort() const;

  void BitBtn1Click();
  void BitBtn2Click();
  void StopRun();
  // Handed over from the device's threads.
  void DeviceStateChanged(bool isMining);
  void DeviceFoundNonce(uint32_t block, uint32_t timestamp, uint32_t nonce,
                        const std::string& payload);

  TAppParams* appParams_ = nullptr;
  std::string headerFilePath_;
  std::shared_ptr<TPoolMinerThread> poolMinerThread_;
  std::shared_ptr<TCPUDeviceThread> device_;
  std::shared_ptr<TEventGate> gate_;
  // The status key shown (retranslated on a language change).
  QString (*status_)() = nullptr;

  QLabel* Label1_;
  QSlider* tbCPUCount_;
  QPushButton* BitBtn1_;
  QPushButton* BitBtn2_;
  QPlainTextEdit* mmOutput_;
  QStatusBar* StatusBar1_;
  QLabel* statusPanel_;
};

// The options dialog: shows the settings kept in the parameter store, writes them back on OK once
// every check has passed (a failed check writes nothing), sets or changes the wallet password
// and opens the data folder. It applies nothing itself: after an OK the main window stores its
// layout and applies the configuration. The main window creates it for one modal showing, gives
// it the parameter store, the key store and the data folder, and frees it afterwards; both stores
// are the main window's and must outlive the dialog. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "core/UBaseTypes.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TAppParams;
class TPrompts;
class TWalletKeys;

namespace ufrmtavrokwalletconfig {
QString rsdefaultd();
QString rsexceptionats();
QString rswalletpasswo2();
QString rswalletwithpa();
QString rswalletwithou();
QString rschangewallet();
QString rsserverportan();
QString rsinvalidfeeva();
QString rsmustselectap();
QString rsinvalidpriva();
QString rswalletpasswo();
QString rsinsertwallet();
QString rsinvalidpassw();
QString rschangepasswo();
QString rstypenewpassw();
QString rspasswordcann();
QString rstypenewpassw2();
QString rstwopasswords();
QString rspasswordchan();
QString rsifyoulosethi();
}  // namespace ufrmtavrokwalletconfig

class TFRMTavrokWalletConfig : public QDialog {
  Q_OBJECT

 public:
  // The miner key modes ("MinerPrivateKeyType").
  enum TMinerPrivateKey : int32_t { mpk_NewEachTime = 0, mpk_Random = 1, mpk_Selected = 2 };
  static constexpr int32_t kDefaultInternetServerPort = 4004;
  static constexpr int32_t kDefaultMinerServerPort = 4009;
  static constexpr int32_t kMaxPort = 25000;
  // What the dialog shows while "JSONRPCAllowedIPs" is absent.
  static constexpr const char* kDefaultAllowedIPs = "127.0.0.1;";

  // prompts shows every box of the dialog and must outlive it.
  explicit TFRMTavrokWalletConfig(TPrompts& prompts, QWidget* parent = nullptr);
  ~TFRMTavrokWalletConfig() override;

  // Loads every option from the store (none: nothing is loaded).
  void SetAppParams(TAppParams* appParams);
  // Shows the wallet's password state and its owned keys for the miner key choice.
  void SetWalletKeys(TWalletKeys* walletKeys);
  // The folder that "Open Data Folder" opens.
  void SetDataFolder(const std::string& dataFolder) { dataFolder_ = dataFolder; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Everything that OK writes, read from the controls and checked.
  struct TOptions;

  void FormCreate();
  void Retranslate();
  void ConnectCommand(QPushButton* button, void (TFRMTavrokWalletConfig::*handler)());
  void LoadOptions();
  void UpdateDependentControls();
  void RefreshWalletControls();
  void FillMinerKeys();
  QString PasswordButtonText() const;
  TOptions CheckedOptions();
  // The raw account key of the chosen miner key; raises when none or no longer held.
  TRawBytes CheckedMinerKey() const;
  void WriteOptions(const TOptions& options);

  void bbOkClick();
  void bbUpdatePasswordClick();
  void bbOpenDataFolderClick();

  TPrompts& prompts_;
  TAppParams* appParams_ = nullptr;
  TWalletKeys* walletKeys_ = nullptr;
  std::string dataFolder_;

  QPushButton* bbUpdatePassword_;
  QLabel* lblMinerName_;
  QLineEdit* ebMinerName_;
  QLabel* lblMinerNameInfo_;
  QLabel* lblInternetServerPort_;
  QSpinBox* udInternetServerPort_;
  QLabel* lblDefaultInternetServerPort_;
  QCheckBox* cbJSONRPCPortEnabled_;
  QLabel* lblJSONRPCAllowedIPs_;
  QLineEdit* ebJSONRPCAllowedIPs_;
  QLabel* lblJSONRPCAllowedIPsInfo_;
  QCheckBox* cbJSONRPCMinerServerActive_;
  QLabel* lblJSONRPCMinerServerPort_;
  QSpinBox* udJSONRPCMinerServerPort_;
  QLabel* lblDefaultJSONRPCMinerServerPort_;
  QGroupBox* gbMinerPrivateKey_;
  QButtonGroup* minerKeyModes_;
  QRadioButton* rbGenerateANewPrivateKeyEachBlock_;
  QRadioButton* rbUseARandomKey_;
  QRadioButton* rbMineAllwaysWithThisKey_;
  QComboBox* cbPrivateKeyToMine_;
  QLabel* lblDefaultFee_;
  QLineEdit* ebDefaultFee_;
  QCheckBox* cbSaveLogFiles_;
  QCheckBox* cbSaveDebugLogs_;
  QCheckBox* cbShowLogs_;
  QCheckBox* cbShowModalMessages_;
  QPushButton* bbOpenDataFolder_;
  QPushButton* bbOk_;
  QPushButton* bbCancel_;
};

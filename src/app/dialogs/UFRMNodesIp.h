// The peers dialog ("Node IP Addresses"): shows the peer addresses the node would use, lets the
// user edit them and choose to connect only to them. OK stores the list ("PeerCache") and the
// connect-only switch ("TryToConnectOnlyWithFixedServers") and hands the fixed peers to the
// network manager at once; only the loopback addresses this build may reach are kept. The main
// window creates it for one modal showing with its network manager, gives it the parameter store
// and frees it afterwards; the store and the manager must outlive it. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "net/UNetData.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TAppParams;
class TPrompts;

namespace ufrmnodesip {
QString rsalertifische();
QString rsnovalidipinl();
QString rsrestartappli();
}  // namespace ufrmnodesip

class TFRMNodesIp : public QDialog {
  Q_OBJECT

 public:
  // prompts shows every box; netData gives the current addresses and takes the fixed peers.
  TFRMNodesIp(TPrompts& prompts, TNetData& netData, QWidget* parent = nullptr);
  ~TFRMNodesIp() override;

  // Stores the parameter store (none: unset) and loads the addresses.
  void SetAppParams(TAppParams* appParams);

  // The parsed list without the hosts this build never connects to.
  static TNodeServerAddressArray ReachableAddresses(const std::string& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void Retranslate();
  void LoadAddresses();
  void ShowSwitchLook();
  void cbTryOnlyWithThisServersClick();
  void bbOkClick();

  TPrompts& prompts_;
  TNetData& netData_;
  TAppParams* appParams_ = nullptr;

  QLabel* lblNodesIp_;
  QPlainTextEdit* memoNodesIp_;
  QCheckBox* cbTryOnlyWithThisServers_;
  QPushButton* bbOk_;
  QPushButton* bbCancel_;
};

// The about box: the program's title, its build and protocol versions and the credits (its own
// licence and those of the libraries it uses). Created for one modal showing by the main window,
// which owns it; GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TDNSafeBox;

namespace ufrmabout {
QString rsbuild();
QString rsblockchainpr();
}  // namespace ufrmabout

class TFRMAbout : public QDialog {
  Q_OBJECT

 public:
  // safeBox: the account state of the node's chain, whose protocol the protocol line shows.
  TFRMAbout(const TDNSafeBox& safeBox, QWidget* parent = nullptr);

  // "BlockChain Protocol: <chain> (2)  -  Net Protocol: 6 (6)" in the current language.
  static QString ProtocolLineText(int32_t chainProtocol);
  // The credits shown in Memo1 (licence texts stay in their own language).
  static QString CreditsText();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void Retranslate();

  int32_t chainProtocol_;
  QLabel* lblTitle_;
  QLabel* lblBuild_;
  QLabel* lblProtocolVersion_;
  QPlainTextEdit* Memo1_;
  QPushButton* bbClose_;
};

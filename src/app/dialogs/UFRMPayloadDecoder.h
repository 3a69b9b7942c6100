// The operation information window: shows one operation summary in detail and reads its
// payload as plain text, with the private keys of the wallet or with a list of passwords, in
// that order and as far as the chosen methods allow. The user can look an operation up by its
// hash through the node.
//
// Which methods are tried and whether the result shows in hexadecimal live in the parameter
// store; the password list lives in memory only, for the rest of the process's run, shared by
// every decoder window (a list that an older parameter file still holds is taken into memory
// and cleared in the file when a decoder opens).
//
// Created for one modal showing by its opener (the main window or a grid), which owns it and
// hands in the wallet, the parameter store, the node's lookup and the prompts; all must outlive
// it. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "chain/UOperationResume.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class TAppParams;
class TGridNodeSource;
class TPrompts;
class TWalletKeys;

namespace ufrmpayloaddecoder {
QString rsencryptedwit2();  // "Encrypted with pwd:\"%s\""
}  // namespace ufrmpayloaddecoder

class TFRMPayloadDecoder : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kParamNotEncrypted = "PayloadDecoder.notencrypted";
  static constexpr const char* kParamUsingPrivateKeys = "PayloadDecoder.usingprivatekeys";
  static constexpr const char* kParamUsingPasswords = "PayloadDecoder.usingpasswords";
  static constexpr const char* kParamPasswords = "PayloadDecoder.passwords";
  static constexpr const char* kParamShowAsHexadecimal = "PayloadDecoder.showashexadecimal";

  explicit TFRMPayloadDecoder(TPrompts& prompts, QWidget* parent = nullptr);

  // Stores the wallet and the store, shows the operation, marks the methods saved, turns to the
  // decoded page and decodes.
  void Init(const TOperationResume& resume, TWalletKeys* wallet, TAppParams* params);
  // The node's lookup for FindByOpHash (none: no hash is found).
  void SetNodeSource(TGridNodeSource* source) { source_ = source; }

  // Looks the hash text up and shows its operation; raises with the user's text on failure.
  void FindByOpHash(const QString& text);
  // The Find button: asks for the hash, then FindByOpHash.
  void bbFindClick();
  void ShowOperation(const TOperationResume& resume);
  void DecodePayload();
  void SaveDecodeMethods();
  // Leaving a page; false keeps the page.
  bool PageControlChanging();

  const TOperationResume& Operation() const { return resume_; }
  bool MethodsSaved() const { return methodsSaved_; }

  // The process-wide password list.
  static QStringList& Passwords();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Retranslate();
  void LoadDecodeMethods();
  void MethodsChanged();
  bool DecodeWithWalletKeys(const TRawBytes& payload, TRawBytes& decrypted,
                            QString& curveName) const;
  bool DecodeWithPasswords(const TRawBytes& payload, TRawBytes& decrypted, QString& password) const;
  void ShowDecoded(const QString& text, const QColor& textColour, const QColor& background);
  void SetMoney(QLabel& label, int64_t money);

  TPrompts& prompts_;
  TOperationResume resume_;
  TWalletKeys* wallet_ = nullptr;
  TAppParams* params_ = nullptr;
  TGridNodeSource* source_ = nullptr;
  bool methodsSaved_ = false;
  bool loading_ = false;
  int currentPage_ = 0;

  QTabWidget* PageControl_;
  QWidget* tsDecoded_;
  QWidget* tsDecodeMethods_;
  QLabel* lblBlockCaption_;
  QLabel* lblBlock_;
  QLabel* lblDateTimeCaption_;
  QLabel* lblDateTime_;
  QLabel* lblOperationCaption_;
  QLabel* lblOperationTxt_;
  QLabel* lblAmountCaption_;
  QLabel* lblAmount_;
  QLabel* lblFeeCaption_;
  QLabel* lblFee_;
  QLabel* lblSenderCaption_;
  QLabel* lblSender_;
  QLabel* lblReceiverCaption_;
  QLabel* lblReceiver_;
  QLabel* lblReceiverInfo_;
  QLabel* lblOphashCaption_;
  QLineEdit* ebOphash_;
  QPushButton* bbFind_;
  QLabel* lblDecodeMethod_;
  QPlainTextEdit* memoDecoded_;
  QLabel* lblOriginalPayload_;
  QPlainTextEdit* memoOriginalPayloadInHexa_;
  QCheckBox* cbMethodPublicPayload_;
  QCheckBox* cbUsingPrivateKeys_;
  QCheckBox* cbUsingPasswords_;
  QLabel* lblPasswordsInfo_;
  QPlainTextEdit* memoPasswords_;
  QCheckBox* cbShowAsHexadecimal_;
  QPushButton* bbSaveMethods_;
  QPushButton* bbClose_;
};

// The wallet keys dialog and the new-key dialog. TFRMWalletKeys lists the keys of a wallet key
// store and renames, deletes and locks them, sets or changes the wallet password, exports a
// public key, a password-protected private key or the whole store, and imports a private key, a
// public key or another key file; it never shows a private number. TFRMNewPrivateKeyType
// generates a key on a chosen curve. The main window creates TFRMWalletKeys for one modal
// showing, gives it the store (SetWalletKeys) and its prompts, and frees it afterwards; the key
// dialog creates the new-key dialog the same way. GUI thread only; changes that other threads
// make to the store reach the dialog as a posted message.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/UWalletChangeHook.h"
#include "core/UWalletKeys.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TECPrivateKey;
class TPrompts;

// A private key as the user types it for an import: a raw private number in hexadecimal, whose
// length names its curve, or the hexadecimal of a password-protected export (marker, salt and two
// to four cipher blocks: 64, 80 or 96 bytes). Plain value; any thread.
struct TPrivateKeyText {
  enum class TKind { Empty, NotHexadecimal, UnknownLength, RawNumber, ProtectedExport };

  // Reads text without the blanks and control characters around it.
  static TPrivateKeyText Read(const std::string& text);

  TKind kind = TKind::Empty;
  uint16_t curve = 0;  // RawNumber: the curve that the number's length names
  std::string hexa;    // the text as read, without the blanks around it
  TRawBytes bytes;     // the bytes that hexa spells
};

namespace ufrmwalletkeys {
// "Invalid text... You must enter an hexadecimal value ("0".."9" or "A".."F")".
QString rsinvalidtexty();
}  // namespace ufrmwalletkeys

class TFRMWalletKeys : public QDialog {
  Q_OBJECT

 public:
  // The window message that a change of the store posts to the dialog.
  static constexpr QEvent::Type kWalletChangedMessage = TWalletChangeHook::kWalletChangedMessage;

  // prompts shows every box of the dialog and must outlive it.
  explicit TFRMWalletKeys(TPrompts& prompts, QWidget* parent = nullptr);
  // Puts back the change handler that the bound store had before.
  ~TFRMWalletKeys() override;

  // Binds the dialog to a store (none: unbound): nothing for the bound one; otherwise the
  // previous store gets its former change handler back, the new store's handler is kept and
  // chained behind the dialog's own, and the list is filled. The store must outlive the binding.
  void SetWalletKeys(TWalletKeys* walletKeys);
  TWalletKeys* WalletKeys() const { return walletKeys_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void Retranslate();
  void ConnectCommand(QPushButton* button, void (TFRMWalletKeys::*handler)());
  void OnWalletChangedMessage();

  void FillKeyList();
  void ShowSelectedKey();
  // The store index of the selected line, checked against the key the line was made for (a
  // change made elsewhere may not have been listed yet); nullopt without a usable selection.
  std::optional<int> SelectedIndex() const;
  std::optional<TWalletKey> SelectedKey() const;
  // The key at index, nullopt when the list is shorter by now.
  std::optional<TWalletKey> KeyAt(int index) const;
  void EnsureUnlocked();
  void AskPasswordUntilUnlocked();
  void ChangePassword();
  void ImportEncryptedPrivateKey(const TRawBytes& exported, std::unique_ptr<TECPrivateKey>& key);

  void bbChangeNameClick();
  void bbDeleteClick();
  void bbLockClick();
  void bbUpdatePasswordClick();
  void bbExportPublicKeyClick();
  void bbExportPrivateKeyClick();
  void bbExportAllWalletKeysClick();
  void bbImportPrivateKeyClick();
  void bbImportPublicKeyClick();
  void bbImportKeysFileClick();
  void bbGenerateNewKeyClick();

  TPrompts& prompts_;
  TWalletKeys* walletKeys_ = nullptr;
  TWalletChangeHook walletHook_;

  QListWidget* lbWalletKeys_;
  QLabel* lblWalletState_;
  QLabel* lblEncryptionTypeCaption_;
  QLabel* lblEncryptionType_;
  QLabel* lblKeyNameCaption_;
  QLabel* lblKeyName_;
  QLabel* lblPrivateKeyCaption_;
  QPlainTextEdit* memoPrivateKey_;
  QPushButton* bbChangeName_;
  QPushButton* bbDelete_;
  QPushButton* bbExportPublicKey_;
  QPushButton* bbExportPrivateKey_;
  QPushButton* bbLock_;
  QPushButton* bbUpdatePassword_;
  QPushButton* bbExportAllWalletKeys_;
  QPushButton* bbImportPrivateKey_;
  QPushButton* bbImportPublicKey_;
  QPushButton* bbImportKeysFile_;
  QPushButton* bbGenerateNewKey_;
  QPushButton* bbClose_;
};

class TFRMNewPrivateKeyType : public QDialog {
  Q_OBJECT

 public:
  explicit TFRMNewPrivateKeyType(TPrompts& prompts, QWidget* parent = nullptr);
  ~TFRMNewPrivateKeyType() override;

  // The store that receives the generated key; must outlive the dialog.
  void SetWalletKeys(TWalletKeys* walletKeys) { walletKeys_ = walletKeys; }
  // The key generated by the last OK (owned by the dialog), or nullptr.
  const TECPrivateKey* GeneratedPrivateKey() const { return generatedPrivateKey_.get(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void Retranslate();
  void bbOkClick();

  TPrompts& prompts_;
  TWalletKeys* walletKeys_ = nullptr;
  std::unique_ptr<TECPrivateKey> generatedPrivateKey_;

  QLabel* lblName_;
  QLineEdit* ebName_;
  QGroupBox* rgKeyType_;
  QButtonGroup* keyTypes_;
  QPushButton* bbOk_;
  QPushButton* bbCancel_;
};

/*
 * Shows the keys of a wallet store in a modal dialog and runs commands on them: rename, delete,
 * lock, password change, export, import and generation. The buttons' commands run through
 * TCommandGuard, take the selected key back from the list item rather than from its row, and
 * refill the list after altering the store. FillKeyList rebuilds the lines and ends in
 * ShowSelectedKey, which draws the details. The store can change while a box is open, also from
 * another thread, so commands keep a copy of the key and look up its index again before acting. A
 * second small dialog picks a name and a curve, generates a private key and adds it to the same
 * store.
 */
#include "app/dialogs/UFRMWalletKeys.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "app/UCommandGuard.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"

namespace ufrmwalletkeys {

namespace {

// Looks the text up on each call, so a caller gets the language installed at that moment; texts
// already placed in controls must be set again after a language change. The context name must
// match the one in the translation files, otherwise the English text comes back. A translation has
// to keep the number and order of the %s marks, because FormatQ's callers pass their values by
// position.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmwalletkeys", text);
}

}  // namespace

QString rsinvalidtexty() {
  return Tr("Invalid text... You must enter an hexadecimal value (\"0\"..\"9\" or \"A\"..\"F\")");
}

QString rswalletkeys() {
  return Tr("Wallet keys");
}
QString rswalletwithou() {
  return Tr("Wallet without password");
}
QString rswalletispass() {
  return Tr("Wallet is password protected");
}
QString rswalletisencr() {
  return Tr("Wallet is encrypted... need password!");
}
QString rschangepasswo() {
  return Tr("Change password");
}
QString rsinputpasswor() {
  return Tr("Input password");
}
QString rsencryptednee() {
  return Tr("%s (Encrypted, need password)");
}
QString rswithoutkey() {
  return Tr("%s (* without key)");
}
QString rsnoname() {
  return Tr("(No name)");
}
QString rsnoprivatekey() {
  return Tr("(No private key)");
}
QString rsprivatekeyav() {
  return Tr("(Private key available)");
}
QString rswalletkeyise() {
  return Tr("Wallet key is encrypted!%s%sYou must enter password to continue...");
}
QString rscannotcontin() {
  return Tr("Cannot continue without valid password");
}
QString rsenterwalletp() {
  return Tr("Enter wallet password");
}
QString rswalletpasswo() {
  return Tr("Wallet password");
}
QString rsinvalidpassw() {
  return Tr("Invalid password");
}
QString rsenternewpass() {
  return Tr("Enter new password");
}
QString rspasswordcann() {
  return Tr("Password cannot start or end with a space character");
}
QString rsenternewpasa() {
  return Tr("Enter new password again");
}
QString rstwopasswords() {
  return Tr("Two passwords are different!");
}
QString rspasswordchan() {
  return Tr("Password changed!");
}
QString rsifyoulosethi() {
  return Tr("(If you lose this password, you will lose your wallet forever!)");
}
QString rsdeletekey() {
  return Tr("Delete key");
}
QString rsareyousurety() {
  return Tr(
      "Are you sure you want to delete the selected private key?%s%s%s%sPlease note that this "
      "will forever remove access to accounts using this key...");
}
QString rsareyousureto() {
  return Tr("Are you sure you want to delete?");
}
QString rsthepublickey() {
  return Tr(
      "The public key has been copied to the clipboard%s%sPublic key value:%s%s%s%sLength=%s "
      "bytes");
}
QString rsinsertapassw() {
  return Tr("Insert a password to export");
}
QString rsexportprivat() {
  return Tr("Export private key");
}
QString rsrepeatthepas() {
  return Tr("Repeat the password to export");
}
QString rscancelledope() {
  return Tr("Cancelled operation");
}
QString rspasswordsdoe() {
  return Tr("Passwords does not match!");
}
QString rsthepasswordh() {
  return Tr("The password has been encrypted with your password and copied to the clipboard.");
}
QString rsencryptedkey() {
  return Tr("Encrypted key value (Copied to the clipboard):");
}
QString rslengthbytes() {
  return Tr("Length=%s bytes");
}
QString rsyourwalletis() {
  return Tr("Your wallet is empty. No keys!");
}
QString rsyourwalletha() {
  return Tr(
      "Your wallet has NO PASSWORD%s%sIt is recommend to protect your wallet with a password "
      "prior to exporting it!%s%sContinue without password protection?");
}
QString rswalletkeysfi() {
  return Tr("Wallet keys file (*.dat);;All files (*)");
}
QString rsthisfileexis() {
  return Tr("This file exists:%s%s%sOverwrite?");
}
QString rswalletkeyexp() {
  return Tr("Wallet key exported to a file:%s%s");
}
QString rscannotexport() {
  return Tr("Cannot export onto the wallet's own file");
}
QString rscannotfindfi() {
  return Tr("Cannot find file %s");
}
QString rswalletfileha() {
  return Tr("Wallet file has no valid data");
}
QString rsenterthewall() {
  return Tr("Enter the wallet file password:");
}
QString rsimport() {
  return Tr("Import");
}
QString rspasswordente() {
  return Tr("Password entered is not valid, retry?");
}
QString rswalletfileke() {
  return Tr(
      "Wallet file keys were already in your wallet. Nothing imported%s%sFile:%s%s%sTotal keys in "
      "wallet: %s");
}
QString rswalletfileim() {
  return Tr(
      "Wallet file imported successfully%s%sFile:%s%s%sTotal keys in wallet: %s%sImported private "
      "keys: %s%sImported public keys only: %s%sDuplicated (not imported): %s");
}
QString rsinsertthepas() {
  return Tr("Insert the password protected private key or raw private key");
}
QString rsimportprivat() {
  return Tr("Import private key");
}
QString rsnovalidkey() {
  return Tr("No valid key");
}
QString rsinvalidlyfor() {
  return Tr(
      "Invalidly formatted private key string. Ensure it is an encrypted private key export or "
      "raw private key hexstring.");
}
QString rsenterthepass() {
  return Tr("Enter the password:");
}
QString rsinvalidpassc() {
  return Tr("Invalid password or corrupted data!");
}
QString rsinvalidpasse() {
  return Tr("Invalid password!");
}
QString rsinvalidpassa() {
  return Tr("Invalid password and/or corrupted data!");
}
QString rssetaname() {
  return Tr("Set a name");
}
QString rsnameforthisp() {
  return Tr("Name for this private key:");
}
QString rsimporteds() {
  return Tr("Imported %s");
}
QString rsimportedpriv() {
  return Tr("Imported private key");
}
QString rsinsertthepub() {
  return Tr("Insert the public key in hexa format or imported format");
}
QString rsimportpublic() {
  return Tr("Import publick key");
}
QString rsinvalidpubli() {
  return Tr("Invalid public key value (Not hexa or not an imported format)%s%s");
}
QString rsthisdataisno() {
  return Tr("This data is not a valid public key%s%s");
}
QString rsthiskeyexist() {
  return Tr("This key exists on your wallet");
}
QString rsimportedpubs() {
  return Tr("Imported public key %s");
}
QString rsimportedpubl() {
  return Tr("Imported public key");
}
QString rsnewprivateke() {
  return Tr("New Private Key");
}

}  // namespace ufrmwalletkeys

namespace {

namespace rs = ufrmwalletkeys;

// Texts that stay in English in every language.
constexpr const char* kChangeName = "Change name";
constexpr const char* kInputNewKeyName = "Input new key name:";
constexpr const char* kKeyAlreadyInWallet = "This key is already in your wallet!";
constexpr const char* kSelectAKeyType = "Select a key type";

// Index of the key in the store when the list was filled. The list is sorted by text, so a row
// number says nothing about this index, and the index itself goes stale once the store changes.
constexpr int kIndexRole = Qt::UserRole;
// Raw bytes of the account key behind the line. They identify the key whatever its index or name
// becomes, and SelectedIndex checks the stored index against them.
constexpr int kSortKeyRole = Qt::UserRole + 1;

// A string rather than a character, because line breaks are passed to FormatQ as values for the %s
// marks.
const std::string kLF = "\n";

using TIcon = TPrompts::TIcon;
using TButtons = TPrompts::TButtons;
using TAnswer = TPrompts::TAnswer;

// Ends the running command with a message. Being noreturn, it also lets the cases of a switch end
// in it without a break.
[[noreturn]] void Raise(const QString& text) {
  throw Exception(ToBytes(text));
}

std::string Text(const QString& text) {
  return ToBytes(text);
}

// The text without the blanks and control characters at either end.
QString TrimBlanks(const QString& text) {
  // Works on the half-open range first..last. For " a b " it stops at first = 1 and last = 4 and
  // returns the three characters "a b"; inner blanks stay. A text of blanks only ends with first
  // equal to last and gives an empty string.
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text.at(first).unicode() <= u' ') ++first;
  while (last > first && text.at(last - 1).unicode() <= u' ') --last;
  return text.mid(first, last - first);
}

// The local date and time in a form that no locale changes.
std::string NowText() {
  return Text(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

// True when both names lead to one file (also through links or different spellings).
bool SameFile(const std::string& a, const std::string& b) {
  // An empty name stands for no file and matches nothing, not even another empty name.
  if (a.empty() || b.empty()) return false;
  std::error_code failed;
  // This compares the files themselves, so links are seen through, but it reports an error when a
  // file is missing, as the target of a first export is. The error code overload keeps that
  // ordinary case from throwing.
  if (std::filesystem::equivalent(a, b, failed) && !failed) return true;
  failed.clear();
  // Fallback for names whose file does not exist yet: the existing part of the path is resolved,
  // the rest is normalised as text, and the two results are compared.
  const auto canonicalA = std::filesystem::weakly_canonical(a, failed);
  if (failed) return false;
  const auto canonicalB = std::filesystem::weakly_canonical(b, failed);
  return !failed && canonicalA == canonicalB;
}

// The curve whose raw private number has this many bytes, or 0.
uint16_t CurveOfRawNumberLength(size_t length) {
  // Two lengths are accepted where the bit size does not fill the top byte: 283 bits take 36
  // bytes, but a number whose top 3 bits are zero fits in 35; likewise 521 bits take 66 bytes or
  // 65. None of these lengths may coincide with one in IsProtectedExportLength, since the length
  // alone decides how a pasted key is read.
  switch (length) {
    case 32:
      return 714;  // secp256k1
    case 35:
    case 36:
      return 729;  // secp283k1
    case 48:
      return 715;  // secp384r1
    case 65:
    case 66:
      return 716;  // secp521r1
    default:
      return 0;
  }
}

// Marker, salt and two to four cipher blocks: the lengths of an exported private key.
bool IsProtectedExportLength(size_t length) {
  return length == 64 || length == 80 || length == 96;
}

void SetTextColor(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color) {
  // Starts from the application's palette and not from the widget's current one, so a colour set
  // by an earlier call is dropped. Passing no colour therefore brings back the normal look.
  QPalette palette = QApplication::palette(&widget);
  if (color) palette.setColor(role, *color);
  widget.setPalette(palette);
}

}  // namespace

// ---- TPrivateKeyText ----

TPrivateKeyText TPrivateKeyText::Read(const std::string& text) {
  // Sorts a pasted key by its decoded length alone. 64 hex digits give 32 bytes, a raw number for
  // curve 714; 128 digits give 64 bytes, a protected export; 40 digits give 20 bytes, an unknown
  // length. Nothing is decrypted or checked against the curve here; bbImportPrivateKeyClick does
  // the rest.
  TPrivateKeyText read;
  // The characters are compared as unsigned: where char is signed, bytes of 0x80 and above would
  // be negative and be cut off as if they were blanks.
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  read.hexa = text.substr(first, last - first);
  // Blank input leaves with the kind a new object starts with, before the decoder sees it. From
  // here on, empty bytes can thus be taken to mean that the text was not hexadecimal.
  if (read.hexa.empty()) return read;
  read.bytes = TCrypto::HexaToRaw(read.hexa);
  if (read.bytes.empty()) {
    read.kind = TKind::NotHexadecimal;
  } else if (const uint16_t curve = CurveOfRawNumberLength(read.bytes.size()); curve != 0) {
    read.kind = TKind::RawNumber;
    read.curve = curve;
  } else if (IsProtectedExportLength(read.bytes.size())) {
    read.kind = TKind::ProtectedExport;
  } else {
    read.kind = TKind::UnknownLength;
  }
  return read;
}

// ---- the change hook ----

// Posts the wallet-changed message to the dialog from whatever thread changed the store, until
// the dialog detaches it (a handler copy may still run after the dialog unhooked).
// ---- TFRMWalletKeys ----

TFRMWalletKeys::TFRMWalletKeys(TPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), walletHook_(*this) {
  // Builds all controls before connecting anything, because ShowSelectedKey touches nearly all of
  // them. The texts come next and the first fill last; until SetWalletKeys supplies a store, that
  // fill leaves an empty list and hidden details.
  setObjectName(QStringLiteral("FRMWalletKeys"));
  setModal(true);

  lbWalletKeys_ = new QListWidget(this);
  lbWalletKeys_->setObjectName(QStringLiteral("lbWalletKeys"));
  lbWalletKeys_->setSelectionMode(QAbstractItemView::SingleSelection);
  lblWalletState_ = new QLabel(this);
  lblWalletState_->setObjectName(QStringLiteral("lblWalletState"));

  auto* details = new QGridLayout();
  const auto label = [this](const char* name) {
    auto* created = new QLabel(this);
    created->setObjectName(QString::fromLatin1(name));
    return created;
  };
  lblEncryptionTypeCaption_ = label("lblEncryptionTypeCaption");
  lblEncryptionType_ = label("lblEncryptionType");
  lblKeyNameCaption_ = label("lblKeyNameCaption");
  lblKeyName_ = label("lblKeyName");
  lblPrivateKeyCaption_ = label("lblPrivateKeyCaption");
  memoPrivateKey_ = new QPlainTextEdit(this);
  memoPrivateKey_->setObjectName(QStringLiteral("memoPrivateKey"));
  memoPrivateKey_->setReadOnly(true);
  // Caps the box at about four text lines; it holds a short state text, not a key.
  memoPrivateKey_->setMaximumHeight(memoPrivateKey_->fontMetrics().lineSpacing() * 4);
  details->addWidget(lblEncryptionTypeCaption_, 0, 0);
  details->addWidget(lblEncryptionType_, 0, 1);
  details->addWidget(lblKeyNameCaption_, 1, 0);
  details->addWidget(lblKeyName_, 1, 1);
  details->addWidget(lblPrivateKeyCaption_, 2, 0);
  details->addWidget(memoPrivateKey_, 2, 1);

  const auto button = [this](const char* name) {
    auto* created = new QPushButton(this);
    created->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one
    // of them, Delete for instance.
    created->setAutoDefault(false);
    return created;
  };
  bbChangeName_ = button("bbChangeName");
  bbDelete_ = button("bbDelete");
  bbExportPublicKey_ = button("bbExportPublicKey");
  bbExportPrivateKey_ = button("bbExportPrivateKey");
  bbLock_ = button("bbLock");
  bbUpdatePassword_ = button("bbUpdatePassword");
  bbExportAllWalletKeys_ = button("bbExportAllWalletKeys");
  bbImportPrivateKey_ = button("bbImportPrivateKey");
  bbImportPublicKey_ = button("bbImportPublicKey");
  bbImportKeysFile_ = button("bbImportKeysFile");
  bbGenerateNewKey_ = button("bbGenerateNewKey");
  bbClose_ = button("bbClose");

  auto* keyButtons = new QHBoxLayout();
  for (QPushButton* each : {bbChangeName_, bbDelete_, bbExportPublicKey_, bbExportPrivateKey_}) {
    keyButtons->addWidget(each);
  }
  keyButtons->addStretch(1);
  auto* right = new QVBoxLayout();
  right->addLayout(details);
  right->addLayout(keyButtons);
  right->addStretch(1);
  auto* top = new QHBoxLayout();
  top->addWidget(lbWalletKeys_, 1);
  top->addLayout(right, 2);

  auto* walletButtons = new QGridLayout();
  walletButtons->addWidget(bbLock_, 0, 0);
  walletButtons->addWidget(bbUpdatePassword_, 0, 1);
  walletButtons->addWidget(bbExportAllWalletKeys_, 0, 2);
  walletButtons->addWidget(bbGenerateNewKey_, 0, 3);
  walletButtons->addWidget(bbImportPrivateKey_, 1, 0);
  walletButtons->addWidget(bbImportPublicKey_, 1, 1);
  walletButtons->addWidget(bbImportKeysFile_, 1, 2);
  walletButtons->addWidget(bbClose_, 1, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(lblWalletState_);
  layout->addLayout(walletButtons);
  resize(760, 420);

  // Follows both mouse and keyboard moves through the list. FillKeyList silences this signal while
  // it rebuilds and calls ShowSelectedKey itself.
  connect(lbWalletKeys_, &QListWidget::currentRowChanged, this,
          [this](int) { TCommandGuard::Run(prompts_, [this] { ShowSelectedKey(); }); });
  ConnectCommand(bbChangeName_, &TFRMWalletKeys::bbChangeNameClick);
  ConnectCommand(bbDelete_, &TFRMWalletKeys::bbDeleteClick);
  ConnectCommand(bbLock_, &TFRMWalletKeys::bbLockClick);
  ConnectCommand(bbUpdatePassword_, &TFRMWalletKeys::bbUpdatePasswordClick);
  ConnectCommand(bbExportPublicKey_, &TFRMWalletKeys::bbExportPublicKeyClick);
  ConnectCommand(bbExportPrivateKey_, &TFRMWalletKeys::bbExportPrivateKeyClick);
  ConnectCommand(bbExportAllWalletKeys_, &TFRMWalletKeys::bbExportAllWalletKeysClick);
  ConnectCommand(bbImportPrivateKey_, &TFRMWalletKeys::bbImportPrivateKeyClick);
  ConnectCommand(bbImportPublicKey_, &TFRMWalletKeys::bbImportPublicKeyClick);
  ConnectCommand(bbImportKeysFile_, &TFRMWalletKeys::bbImportKeysFileClick);
  ConnectCommand(bbGenerateNewKey_, &TFRMWalletKeys::bbGenerateNewKeyClick);
  connect(bbClose_, &QPushButton::clicked, this, &QDialog::accept);

  Retranslate();
  FormCreate();
  // Centres the dialog on its parent, and so must come after resize. With 760 by 420 the own
  // centre is (379, 209); a parent centred at (800, 500) puts the top left corner at (421, 291).
  if (parent != nullptr) move(parent->frameGeometry().center() - rect().center());
}

TFRMWalletKeys::~TFRMWalletKeys() = default;

void TFRMWalletKeys::ConnectCommand(QPushButton* button, void (TFRMWalletKeys::*handler)()) {
  // Wraps the member function in the command guard, so an exception thrown by Raise or by the
  // store ends in the guard and does not travel through Qt's signal code. The button's checked
  // flag is dropped. Using the dialog as context ends the connection when the dialog goes.
  connect(button, &QPushButton::clicked, this,
          TCommandGuard::Guarded(prompts_, [this, handler](bool) { (this->*handler)(); }));
}

void TFRMWalletKeys::FormCreate() {
  // Switched on before the first fill, so each added item lands at its place in text order.
  lbWalletKeys_->setSortingEnabled(true);
  FillKeyList();
}

void TFRMWalletKeys::Retranslate() {
  // Sets the fixed captions. The text of bbUpdatePassword_ is left out because it depends on
  // whether the wallet is unlocked; FillKeyList sets it.
  setWindowTitle(rs::rswalletkeys());
  lblEncryptionTypeCaption_->setText(rs::Tr("Encryption type:"));
  lblKeyNameCaption_->setText(rs::Tr("Key name:"));
  lblPrivateKeyCaption_->setText(rs::Tr("Private key:"));
  bbChangeName_->setText(rs::Tr("Change Name"));
  bbDelete_->setText(rs::Tr("Delete"));
  bbExportPublicKey_->setText(rs::Tr("Export Public key"));
  bbExportPrivateKey_->setText(rs::Tr("Export Private key"));
  bbLock_->setText(rs::Tr("Lock"));
  bbExportAllWalletKeys_->setText(rs::Tr("Export all Wallet keys to a file"));
  bbImportPrivateKey_->setText(rs::Tr("Import Private key"));
  bbImportPublicKey_->setText(rs::Tr("Import Public key"));
  bbImportKeysFile_->setText(rs::Tr("Import Wallet keys file"));
  bbGenerateNewKey_->setText(rs::Tr("Generate a new Key"));
  bbClose_->setText(rs::Tr("Close"));
}

void TFRMWalletKeys::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    Retranslate();
    // The lines, the wallet state and the password button carry translated text too, so they are
    // rebuilt. The guard is needed because this is called from Qt's event delivery, which
    // exceptions must not cross.
    TCommandGuard::Run(prompts_, [this] { FillKeyList(); });
  }
  QDialog::changeEvent(event);
}

bool TFRMWalletKeys::event(QEvent* event) {
  // The change arrives as a posted event and so is handled in the dialog's own thread, whichever
  // thread altered the store. It can also be delivered while a prompt of a running command is
  // open, and the list may then be refilled in the middle of that command.
  if (event->type() == kWalletChangedMessage) {
    OnWalletChangedMessage();
    return true;
  }
  return QDialog::event(event);
}

void TFRMWalletKeys::OnWalletChangedMessage() {
  TCommandGuard::Run(prompts_, [this] { FillKeyList(); });
}

void TFRMWalletKeys::SetWalletKeys(TWalletKeys* walletKeys) {
  // The hook is bound before the fill, so a change that happens during the fill still posts its
  // message and leads to another one. When Bind declines, the dialog keeps what it had.
  if (!walletHook_.Bind(walletKeys)) return;
  walletKeys_ = walletKeys;
  FillKeyList();
}

// ---- the list ----

void TFRMWalletKeys::FillKeyList() {
  // Must be read before the list is cleared. SelectedIndex answers with the key's present index,
  // so the selection follows the key: if the key at index 3 was selected and the one at index 1
  // has been deleted, this gives 2, and the new line carrying index 2 is selected below. If the
  // selected key itself is gone, nothing is selected.
  const std::optional<int> selected = SelectedIndex();
  {
    // clear and setCurrentRow would otherwise emit currentRowChanged and draw details from a
    // half-filled list. The blocker ends with this block, and the single ShowSelectedKey after it
    // brings the details up to date.
    const QSignalBlocker blocker(lbWalletKeys_);
    lbWalletKeys_->clear();
    lblWalletState_->clear();
    bbLock_->setVisible(false);
    if (walletKeys_ != nullptr) {
      const bool unlocked = walletKeys_->IsValidPassword();
      // An empty password means an unprotected wallet only together with a valid password state.
      // Locking is offered only when there is a password to ask for afterwards.
      const bool withoutPassword = walletKeys_->WalletPassword().empty();
      bbLock_->setVisible(unlocked && !withoutPassword);
      if (unlocked) {
        lblWalletState_->setText(withoutPassword ? rs::rswalletwithou() : rs::rswalletispass());
        SetTextColor(*lblWalletState_, QPalette::WindowText, QColor(Qt::darkGreen));
        bbUpdatePassword_->setText(rs::rschangepasswo());
      } else {
        lblWalletState_->setText(rs::rswalletisencr());
        SetTextColor(*lblWalletState_, QPalette::WindowText, QColor(Qt::red));
        bbUpdatePassword_->setText(rs::rsinputpasswor());
      }
      const int count = walletKeys_->Count();
      for (int i = 0; i < count; ++i) {
        // Another thread may shorten the list meanwhile; its change message refills it again.
        const std::optional<TWalletKey> listed = KeyAt(i);
        if (!listed) break;
        const TWalletKey& key = *listed;
        // An unnamed key is shown by the hash of its account key, so that several unnamed keys can
        // still be told apart.
        QString line = key.Name.empty()
                           ? QStringLiteral("Sha256=") +
                                 ToQString(TCrypto::ToHexaString(TCrypto::Sha256(key.SortKey)))
                           : ToQString(key.Name);
        // Without a usable private key there are two cases. A public key named Main reads "Main (*
        // without key)"; one whose private key is still encrypted gets both remarks: "Main
        // (Encrypted, need password) (* without key)".
        if (!key.PrivateKey) {
          if (!key.EncryptedKey.empty()) line = FormatQ(rs::rsencryptednee(), {Text(line)});
          line = FormatQ(rs::rswithoutkey(), {Text(line)});
        }
        // Created without a parent: addItem hands it to the list, whose clear deletes it. The data
        // is attached first, so the item is complete when it enters the list.
        auto* item = new QListWidgetItem(line);
        item->setData(kIndexRole, i);
        // The size is passed explicitly because the sort key is binary and may contain zero bytes.
        item->setData(kSortKeyRole,
                      QByteArray(key.SortKey.data(), static_cast<qsizetype>(key.SortKey.size())));
        lbWalletKeys_->addItem(item);
      }
    }
    if (selected) {
      // Searches by stored index, since sorting may have put the key on any row.
      for (int row = 0; row < lbWalletKeys_->count(); ++row) {
        if (lbWalletKeys_->item(row)->data(kIndexRole).toInt() == *selected) {
          lbWalletKeys_->setCurrentRow(row);
          break;
        }
      }
    }
  }
  ShowSelectedKey();
}

std::optional<int> TFRMWalletKeys::SelectedIndex() const {
  const QListWidgetItem* item = lbWalletKeys_->currentItem();
  // In Qt an item can be current, with the keyboard focus on it, without being selected. Such an
  // item does not count, so no command acts on a line that isn't highlighted.
  if (walletKeys_ == nullptr || item == nullptr || !item->isSelected()) return std::nullopt;
  const int index = item->data(kIndexRole).toInt();
  const QByteArray sortKey = item->data(kSortKeyRole).toByteArray();
  const TRawBytes listed(sortKey.constData(), static_cast<size_t>(sortKey.size()));
  // The usual case: the stored index still leads to the key the line was made for. Comparing the
  // sort keys matters, because after a deletion the same index may hold a different key.
  if (const std::optional<TWalletKey> key = KeyAt(index); key && key->SortKey == listed) {
    return index;
  }
  // The store changed after the list was filled: the line still names its key.
  const int current = walletKeys_->IndexOfAccountKey(TAccountComp::RawStringToAccountKey(listed));
  // The key behind the line has left the store, which callers treat like no selection.
  if (current < 0) return std::nullopt;
  return current;
}

std::optional<TWalletKey> TFRMWalletKeys::KeyAt(int index) const {
  if (walletKeys_ == nullptr || index < 0) return std::nullopt;
  // Trying and catching is deliberate: another thread could shorten the list between a test of
  // Count and the read. The caller gets its own TWalletKey object, which it can hold while prompts
  // are open.
  try {
    return walletKeys_->GetKey(index);
  } catch (const Exception&) {
    return std::nullopt;  // no longer in the list
  }
}

std::optional<TWalletKey> TFRMWalletKeys::SelectedKey() const {
  const std::optional<int> index = SelectedIndex();
  if (!index) return std::nullopt;
  return KeyAt(*index);
}

void TFRMWalletKeys::ShowSelectedKey() {
  // Reads the key anew from the store, so the details show its present state and not the one from
  // the last fill.
  const std::optional<TWalletKey> key = SelectedKey();
  const bool selected = key.has_value();
  for (QWidget* widget : std::initializer_list<QWidget*>{
           lblEncryptionTypeCaption_, lblEncryptionType_, lblPrivateKeyCaption_, memoPrivateKey_,
           bbExportPrivateKey_, bbExportPublicKey_, bbChangeName_, bbDelete_}) {
    widget->setVisible(selected);
  }
  // The name row is hidden for an unnamed key, while the other details stay.
  const bool named = selected && !key->Name.empty();
  lblKeyNameCaption_->setVisible(named);
  lblKeyName_->setVisible(named);
  if (!selected) {
    // Hidden controls are emptied as well, so nothing of the previous key remains in them.
    lblEncryptionType_->clear();
    lblKeyName_->clear();
    memoPrivateKey_->clear();
    return;
  }
  lblEncryptionType_->setText(ToQString(TAccountComp::CurveName(key->AccountKey.EC_OpenSSL_NID)));
  lblKeyName_->setText(key->Name.empty() ? rs::rsnoname() : ToQString(key->Name));
  // The private number itself is never shown: it leaves the wallet only encrypted, through
  // "Export private key".
  if (key->PrivateKey) {
    memoPrivateKey_->setPlainText(rs::rsprivatekeyav());
    SetTextColor(*memoPrivateKey_, QPalette::Text, std::nullopt);
  } else {
    memoPrivateKey_->setPlainText(rs::rsnoprivatekey());
    SetTextColor(*memoPrivateKey_, QPalette::Text, QColor(Qt::red));
  }
}

// ---- the password ----

void TFRMWalletKeys::EnsureUnlocked() {
  // Returns with the wallet unlocked, or raises and thereby ends the calling command. The one
  // exception is a missing store, for which it simply returns, so callers must still cope with a
  // null walletKeys_ themselves.
  if (walletKeys_ == nullptr || walletKeys_->IsValidPassword()) return;
  prompts_.Warning(FormatQ(rs::rswalletkeyise(), {kLF, kLF}));
  AskPasswordUntilUnlocked();
  // The user may have given up on the password box, so the state of the store decides and not the
  // way the box was closed.
  if (!walletKeys_->IsValidPassword()) Raise(rs::rscannotcontin());
}

void TFRMWalletKeys::AskPasswordUntilUnlocked() {
  // Refills only after success, since unlocking changes the remarks on the lines, the wallet state
  // and the Lock button. Giving up changes nothing on screen.
  if (!prompts_.AskPasswordUntilUnlocked(*walletKeys_, rs::rswalletpasswo(), rs::rsenterwalletp(),
                                         rs::rsinvalidpassw())) {
    return;
  }
  FillKeyList();
}

void TFRMWalletKeys::ChangePassword() {
  // Must be called with the wallet unlocked, which bbUpdatePasswordClick checks: on a locked store
  // SetPassword serves as an attempt to unlock, as the file import uses it. Leaving either box
  // keeps the old password. Two empty entries pass both checks and hand the store an empty
  // password.
  QString first;
  if (!prompts_.Input(rs::rschangepasswo(), rs::rsenternewpass(), first, true)) return;
  // Rejected rather than trimmed, so the password in force is exactly what was typed. " abc" trims
  // to "abc", differs and is refused; "a bc" passes.
  if (TrimBlanks(first) != first) Raise(rs::rspasswordcann());
  QString second;
  if (!prompts_.Input(rs::rschangepasswo(), rs::rsenternewpasa(), second, true)) return;
  if (first != second) Raise(rs::rstwopasswords());
  walletKeys_->SetPassword(ToBytes(first));
  prompts_.Warning(rs::rspasswordchan() + QStringLiteral("\n\n") + rs::rsifyoulosethi());
  FillKeyList();
}

void TFRMWalletKeys::bbUpdatePasswordClick() {
  if (walletKeys_ == nullptr) return;
  if (walletKeys_->IsValidPassword()) {
    ChangePassword();
  } else {
    AskPasswordUntilUnlocked();
  }
}

void TFRMWalletKeys::bbLockClick() {
  if (walletKeys_ == nullptr) return;
  walletKeys_->Lock();
  FillKeyList();
}

// ---- one key ----

void TFRMWalletKeys::bbChangeNameClick() {
  const std::optional<TWalletKey> key = SelectedKey();
  if (!key) return;
  // The box opens with the present name. An emptied name is accepted, and the list then shows the
  // key by its hash.
  QString name = ToQString(key->Name);
  if (!prompts_.Input(QString::fromLatin1(kChangeName), QString::fromLatin1(kInputNewKeyName), name,
                      false)) {
    return;
  }
  // The list may have moved while the box was open: rename the key that was asked about.
  const int current = walletKeys_->IndexOfAccountKey(key->AccountKey);
  // A negative index means the key was removed while the box was open; there is nothing left to
  // rename.
  if (current >= 0) walletKeys_->SetKeyName(current, ToBytes(name));
  FillKeyList();
}

void TFRMWalletKeys::bbDeleteClick() {
  const std::optional<TWalletKey> selected = SelectedKey();
  if (!selected) return;
  // Refers to the local copy, which stays valid even if the list is refilled or the key disappears
  // while the questions are open.
  const TWalletKey& key = *selected;
  const QString caption = rs::rsdeletekey();
  // Both this question and the next must be answered with yes before anything is deleted.
  if (!prompts_.AskYesNo(TIcon::Warning, caption,
                         FormatQ(rs::rsareyousurety(), {kLF, key.Name, kLF, kLF}))) {
    return;
  }
  if (!prompts_.AskYesNo(TIcon::Warning, caption, rs::rsareyousureto())) return;
  // The list may have moved while the questions were open: delete the key that was asked about.
  const int current = walletKeys_->IndexOfAccountKey(key.AccountKey);
  if (current >= 0) walletKeys_->Delete(current);
  FillKeyList();
}

void TFRMWalletKeys::bbExportPublicKeyClick() {
  EnsureUnlocked();
  const std::optional<TWalletKey> key = SelectedKey();
  if (!key) return;
  const std::string exported = TAccountComp::ExportPublicKey(key->AccountKey);
  QGuiApplication::clipboard()->setText(ToQString(exported));
  // The seven values follow the %s marks in order: three line breaks, the key, two line breaks,
  // the length. The length counts the characters of the exported text, not the bytes of the raw
  // key.
  prompts_.Information(FormatQ(rs::rsthepublickey(), {kLF, kLF, kLF, exported, kLF, kLF,
                                                      DecimalText(int64_t(exported.size()))}));
}

void TFRMWalletKeys::bbExportPrivateKeyClick() {
  EnsureUnlocked();
  // Read after unlocking, because a copy taken from the locked wallet would carry no private key.
  const std::optional<TWalletKey> key = SelectedKey();
  // A key held only as a public key has nothing to export, and the command ends without a message.
  if (!key || !key->PrivateKey) return;
  const QString caption = rs::rsexportprivat();
  QString password;
  if (!prompts_.Input(caption, rs::rsinsertapassw(), password, true)) return;
  QString repeated;
  // Leaving the first box ends the command silently; leaving the second is reported, as is a
  // mismatch. In either case the clipboard is untouched.
  if (!prompts_.Input(caption, rs::rsrepeatthepas(), repeated, true)) Raise(rs::rscancelledope());
  if (password != repeated) Raise(rs::rspasswordsdoe());
  // The raw key is encrypted with the password just typed, not with the wallet's, and written as
  // hex, the form that TPrivateKeyText::Read recognises by length on import. Hex doubles the size,
  // so 64 encrypted bytes are reported as a length of 128.
  const std::string exported = TCrypto::ToHexaString(
      TAESComp::EncryptText(key->PrivateKey->ExportToRaw(), ToBytes(password)));
  QGuiApplication::clipboard()->setText(ToQString(exported));
  prompts_.Information(rs::rsthepasswordh() + QStringLiteral("\n\n") + rs::rsencryptedkey() +
                       QStringLiteral("\n") + ToQString(exported) + QStringLiteral("\n\n") +
                       FormatQ(rs::rslengthbytes(), {DecimalText(int64_t(exported.size()))}));
}

// ---- the whole store ----

void TFRMWalletKeys::bbExportAllWalletKeysClick() {
  if (walletKeys_ == nullptr) return;
  if (walletKeys_->Count() == 0) Raise(rs::rsyourwalletis());
  // Asks only for a wallet that is unlocked and has an empty password. For a locked one the first
  // test fails and the question is skipped.
  if (walletKeys_->IsValidPassword() && walletKeys_->WalletPassword().empty() &&
      !prompts_.AskYesNo(TIcon::Warning, QString(),
                         FormatQ(rs::rsyourwalletha(), {kLF, kLF, kLF, kLF}))) {
    return;
  }
  QString fileName;
  if (!prompts_.SaveFile(QString(), rs::rswalletkeysfi(), QStringLiteral("dat"), fileName)) return;
  const std::string path = ToBytes(fileName);
  // A backup written over the wallet itself would be no backup, and replaces the file that the
  // store holds.
  if (SameFile(path, walletKeys_->WalletFileName())) Raise(rs::rscannotexport());
  // Asked only once the wallet's own file is ruled out, so no confirmation can lead to overwriting
  // it. The message has three marks after "exists:", and the last value holds two line breaks at
  // once.
  if (QFileInfo::exists(fileName) &&
      !prompts_.AskYesNo(TIcon::Confirmation, QString(),
                         FormatQ(rs::rsthisfileexis(), {kLF, path, kLF + kLF}))) {
    return;
  }
  walletKeys_->ExportToFile(path);
  prompts_.Information(FormatQ(rs::rswalletkeyexp(), {kLF, path}));
}

void TFRMWalletKeys::bbImportKeysFileClick() {
  if (walletKeys_ == nullptr) return;
  // The user's own wallet is unlocked first; the password asked for further down belongs to the
  // chosen file.
  EnsureUnlocked();
  QString fileName;
  if (!prompts_.OpenFile(QString(), rs::rswalletkeysfi(), QStringLiteral("dat"), fileName)) return;
  const std::string path = ToBytes(fileName);
  if (!QFileInfo::exists(fileName)) Raise(FormatQ(rs::rscannotfindfi(), {path}));
  // Read-only into a store bound to no file: unlocking it never rewrites the user's file.
  TWalletKeys fileKeys;
  fileKeys.LoadFromFile(path);
  if (fileKeys.Count() == 0) Raise(rs::rswalletfileha());
  QString password;
  // Tested before the first question, so a file that needs no password asks for none. Each round
  // tries one password on the temporary store; leaving the box or declining the retry ends the
  // import with the wallet unchanged.
  while (!fileKeys.IsValidPassword()) {
    if (!prompts_.Input(rs::rsimport(), rs::rsenterthewall(), password, true)) return;
    fileKeys.SetPassword(ToBytes(password));
    if (!fileKeys.IsValidPassword() &&
        prompts_.Message(TIcon::Error, QString(), rs::rspasswordente(), TButtons::YesNo,
                         TAnswer::No) != TAnswer::Yes) {
      return;
    }
  }
  int privateKeys = 0;
  int publicKeys = 0;
  // Counts the keys in the file, not those in the wallet. Take 5 keys: one already held with its
  // private key, one held as public whose private key the file has, two new private and one new
  // public. That gives privateKeys = 3, publicKeys = 1 and 5 - 3 - 1 = 1 duplicate.
  const int total = fileKeys.Count();
  for (int i = 0; i < total; ++i) {
    const TWalletKey key = fileKeys.GetKey(i);
    const int present = walletKeys_->IndexOfAccountKey(key.AccountKey);
    if (present >= 0) {
      // A key the wallet holds only as a public key takes the private key, keeping its name.
      const TWalletKey held = walletKeys_->GetKey(present);
      // An encrypted key on the held entry means the wallet has the private key already, so the
      // file's copy counts as a duplicate.
      if (key.PrivateKey && held.EncryptedKey.empty()) {
        walletKeys_->AddPrivateKey(held.Name, *key.PrivateKey);
        ++privateKeys;
      }
    } else if (key.PrivateKey) {
      walletKeys_->AddPrivateKey(key.Name, *key.PrivateKey);
      ++privateKeys;
    } else {
      walletKeys_->AddPublicKey(key.Name, key.AccountKey);
      ++publicKeys;
    }
  }
  FillKeyList();
  // Reached when the wallet already had everything the file offers; the message then differs from
  // that of a successful import.
  if (privateKeys + publicKeys == 0) {
    prompts_.Warning(FormatQ(rs::rswalletfileke(), {kLF, kLF, path, kLF, kLF, DecimalText(total)}));
    return;
  }
  prompts_.Information(
      FormatQ(rs::rswalletfileim(),
              {kLF, kLF, path, kLF, kLF, DecimalText(total), kLF, DecimalText(privateKeys), kLF,
               DecimalText(publicKeys), kLF, DecimalText(total - privateKeys - publicKeys)}));
}

// ---- imports of one key ----

void TFRMWalletKeys::ImportEncryptedPrivateKey(const TRawBytes& exported,
                                               std::unique_ptr<TECPrivateKey>& key) {
  // Hands the result back through key and leaves it untouched when the user gives up, so the
  // caller has to pass an empty pointer and test it afterwards. A wrong password leads to another
  // round for as long as the user chooses to retry.
  QString password;
  for (;;) {
    if (!prompts_.Input(rs::rsimportprivat(), rs::rsenterthepass(), password, true)) return;
    TRawBytes raw;
    QString failure;
    if (!TAESComp::DecryptText(exported, ToBytes(password), raw)) {
      failure = rs::rsinvalidpassc();
    } else if (raw.empty()) {
      failure = rs::rsinvalidpasse();
    } else {
      // The loop ends here even if the decrypted bytes turn out not to form a key; the caller's
      // test of key and HasKey catches that.
      key = TECPrivateKey::ImportFromRaw(raw);
      return;
    }
    if (prompts_.Message(TIcon::Error, QString(), failure, TButtons::RetryCancel, TAnswer::Retry) !=
        TAnswer::Retry) {
      return;
    }
  }
}

void TFRMWalletKeys::bbImportPrivateKeyClick() {
  EnsureUnlocked();
  if (walletKeys_ == nullptr) return;
  QString answer;
  if (!prompts_.Input(rs::rsimportprivat(), rs::rsinsertthepas(), answer, false)) return;
  const TPrivateKeyText read = TPrivateKeyText::Read(ToBytes(answer));
  std::unique_ptr<TECPrivateKey> key;
  switch (read.kind) {
    case TPrivateKeyText::TKind::Empty:
      Raise(rs::rsnovalidkey());
    case TPrivateKeyText::TKind::NotHexadecimal:
      Raise(rs::rsinvalidtexty());
    case TPrivateKeyText::TKind::UnknownLength:
      Raise(rs::rsinvalidlyfor());
    case TPrivateKeyText::TKind::RawNumber:
      key = std::make_unique<TECPrivateKey>();
      // The trimmed hex text is loaded, not the decoded bytes, together with the curve derived
      // from its length.
      key->LoadFromHexa(read.curve, read.hexa);
      break;
    case TPrivateKeyText::TKind::ProtectedExport:
      ImportEncryptedPrivateKey(read.bytes, key);
      break;
  }
  // Covers a raw number or decrypted data that gave no key, and also a password box the user left,
  // so giving up shows this message too.
  if (!key || !key->HasKey()) {
    prompts_.Message(TIcon::None, QString(), rs::rsinvalidpassa(), TButtons::Ok, TAnswer::Ok);
    return;
  }
  // The match is made on the public key. Only an entry that already has its private key stops the
  // import; an entry with just the public key goes on and is given the private one.
  const int present = walletKeys_->IndexOfAccountKey(key->GetPublicKey());
  if (present >= 0 && walletKeys_->GetKey(present).PrivateKey) {
    Raise(QString::fromLatin1(kKeyAlreadyInWallet));
  }
  QString name = FormatQ(rs::rsimporteds(), {NowText()});
  if (!prompts_.Input(rs::rssetaname(), rs::rsnameforthisp(), name, false)) return;
  walletKeys_->AddPrivateKey(ToBytes(name), *key);
  prompts_.Information(rs::rsimportedpriv());
  FillKeyList();
}

void TFRMWalletKeys::bbImportPublicKeyClick() {
  EnsureUnlocked();
  if (walletKeys_ == nullptr) return;
  QString answer;
  if (!prompts_.Input(rs::rsimportpublic(), rs::rsinsertthepub(), answer, false)) return;
  const std::string text = Text(answer);
  TECDSA_Public accountKey;
  std::string errors;
  // Tries the export format first and plain hex of the raw key second. If the text is not hex
  // either, the message carries the reason from the first attempt.
  if (!TAccountComp::ImportPublicKey(text, accountKey, errors)) {
    const TRawBytes raw = TCrypto::HexaToRaw(text);
    if (raw.empty()) Raise(FormatQ(rs::rsinvalidpubli(), {kLF, errors}));
    accountKey = TAccountComp::RawStringToAccountKey(raw);
  }
  // Needed above all for the hex path, where bytes of any content get this far.
  if (!TAccountComp::IsValidAccountKey(accountKey, errors)) {
    Raise(FormatQ(rs::rsthisdataisno(), {kLF, errors}));
  }
  // Unlike the private key import, an existing entry of either sort ends the command, as a public
  // key would add nothing to it.
  if (walletKeys_->IndexOfAccountKey(accountKey) >= 0) Raise(rs::rsthiskeyexist());
  QString name = FormatQ(rs::rsimportedpubs(), {NowText()});
  if (!prompts_.Input(rs::rssetaname(), rs::rsnameforthisp(), name, false)) return;
  walletKeys_->AddPublicKey(ToBytes(name), accountKey);
  FillKeyList();
  prompts_.Information(rs::rsimportedpubl());
}

void TFRMWalletKeys::bbGenerateNewKeyClick() {
  EnsureUnlocked();
  // The form adds the new key to the store itself, so the result of exec is not needed, and the
  // refill afterwards does no harm when the user cancelled.
  TFRMNewPrivateKeyType form(prompts_, this);
  form.SetWalletKeys(walletKeys_);
  form.exec();
  FillKeyList();
}

// ---- TFRMNewPrivateKeyType ----

TFRMNewPrivateKeyType::TFRMNewPrivateKeyType(TPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("FRMNewPrivateKeyType"));
  setModal(true);

  lblName_ = new QLabel(this);
  lblName_->setObjectName(QStringLiteral("lblName"));
  ebName_ = new QLineEdit(this);
  ebName_->setObjectName(QStringLiteral("ebName"));
  lblName_->setBuddy(ebName_);
  rgKeyType_ = new QGroupBox(this);
  rgKeyType_->setObjectName(QStringLiteral("rgKeyType"));
  // Keeps the choices exclusive and maps each to a number, which FormCreate sets to the curve id.
  keyTypes_ = new QButtonGroup(rgKeyType_);
  keyTypes_->setExclusive(true);
  // Given the group box as parent, the layout installs itself there and is owned by it. FormCreate
  // reaches it through layout(), which would be null without this line.
  new QVBoxLayout(rgKeyType_);

  bbOk_ = new QPushButton(this);
  bbOk_->setObjectName(QStringLiteral("bbOk"));
  // Enter in the name field thus acts as OK.
  bbOk_->setDefault(true);
  bbCancel_ = new QPushButton(this);
  bbCancel_->setObjectName(QStringLiteral("bbCancel"));
  connect(bbOk_, &QPushButton::clicked, this,
          TCommandGuard::Guarded(prompts_, [this](bool) { bbOkClick(); }));
  connect(bbCancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* name = new QHBoxLayout();
  name->addWidget(lblName_);
  name->addWidget(ebName_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(bbOk_);
  buttons->addWidget(bbCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(name);
  layout->addWidget(rgKeyType_);
  layout->addLayout(buttons);

  FormCreate();
  Retranslate();
  if (parent != nullptr) {
    // Has to come before the move: the centre is taken from the dialog's own size, which depends
    // on how many curves were added.
    adjustSize();
    move(parent->frameGeometry().center() - rect().center());
  }
}

TFRMNewPrivateKeyType::~TFRMNewPrivateKeyType() = default;

void TFRMNewPrivateKeyType::FormCreate() {
  // Proposes the current time as name, so that a key accepted without typing still gets a
  // recognisable one.
  ebName_->setText(ToQString(NowText()));
  std::vector<uint16_t> curves;
  TAccountComp::SupportedCurveIds(curves);
  for (const uint16_t curve : curves) {
    auto* choice = new QRadioButton(ToQString(TAccountComp::CurveName(curve)), rgKeyType_);
    choice->setObjectName(QStringLiteral("rgKeyType_%1").arg(curve));
    // The curve id doubles as button id, so checkedId returns the curve directly: the button for
    // 714 gives 714. No button is checked at the start, which forces a deliberate choice.
    keyTypes_->addButton(choice, curve);
    rgKeyType_->layout()->addWidget(choice);
  }
}

void TFRMNewPrivateKeyType::Retranslate() {
  // The radio buttons are absent here because their curve names are not translated.
  setWindowTitle(rs::rsnewprivateke());
  lblName_->setText(rs::Tr("Name:"));
  rgKeyType_->setTitle(rs::Tr("Key type"));
  bbOk_->setText(rs::Tr("OK"));
  bbCancel_->setText(rs::Tr("Cancel"));
}

void TFRMNewPrivateKeyType::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QDialog::changeEvent(event);
}

void TFRMNewPrivateKeyType::bbOkClick() {
  if (walletKeys_ == nullptr) return;
  const int curve = keyTypes_->checkedId();
  // QButtonGroup answers -1 when nothing is checked. The test must precede the cast to uint16_t,
  // which would turn -1 into 65535.
  if (curve < 0) Raise(QString::fromLatin1(kSelectAKeyType));
  // A key left from an earlier OK that failed further on is dropped, so every attempt generates a
  // new one.
  generatedPrivateKey_.reset();
  generatedPrivateKey_ = std::make_unique<TECPrivateKey>();
  generatedPrivateKey_->GenerateRandomPrivateKey(static_cast<uint16_t>(curve));
  // Stored before accept: if the store raises here, the dialog stays open and OK can be pressed
  // again.
  walletKeys_->AddPrivateKey(ToBytes(ebName_->text()), *generatedPrivateKey_);
  accept();
}

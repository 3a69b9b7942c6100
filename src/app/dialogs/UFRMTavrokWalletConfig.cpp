/*
 * Shows the node's and miner's settings in a modal dialog, copying them from the parameter store
 * into widgets and back on OK. The constructor builds the controls with defaults; SetAppParams and
 * SetWalletKeys then hand in the store and the wallet, in either order, because the miner key list
 * takes its entries from the wallet and its selection from the store, and both calls refill it. OK
 * gathers the widgets into a TOptions, raising at the first bad value, and only then writes. A
 * password change acts on the wallet at once, apart from OK. Store and wallet are used again on
 * later clicks, so both must outlive the dialog's use.
 */
#include "app/dialogs/UFRMTavrokWalletConfig.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <vector>

#include "app/UAppParams.h"
#include "app/UCommandGuard.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UWalletKeys.h"

namespace ufrmtavrokwalletconfig {

namespace {

// The English text is itself the lookup key within this context, so rewording one here loses its
// translations until they are redone; a text with no translation comes back unchanged.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmtavrokwalletconfig", text);
}

}  // namespace

// A function rather than a constant, like the texts below, so that each call gives the language in
// force at that moment. Translations must keep the placeholder, which FormatQ fills with both
// default ports.
QString rsdefaultd() {
  return Tr("(Default %d)");
}
QString rsexceptionats() {
  return Tr("Exception at SetAppParams: %s");
}
// First of the four captions of the password button; PasswordButtonText picks among them by the
// state of the wallet.
QString rswalletpasswo2() {
  return Tr("(Wallet password)");
}
QString rswalletwithpa() {
  return Tr("Wallet with password, change it!");
}
QString rswalletwithou() {
  return Tr("Wallet without password, protect it!");
}
QString rschangewallet() {
  return Tr("Change Wallet password");
}
QString rsserverportan() {
  return Tr("Server port and JSON-RPC Server miner port are equal!");
}
QString rsinvalidfeeva() {
  return Tr("Invalid Fee value");
}
QString rsmustselectap() {
  return Tr("Must select a private key");
}
QString rsinvalidpriva() {
  return Tr("Invalid private key");
}
QString rswalletpasswo() {
  return Tr("Wallet Password");
}
QString rsinsertwallet() {
  return Tr("Insert Wallet Password");
}
QString rsinvalidpassw() {
  return Tr("Invalid password");
}
QString rschangepasswo() {
  return Tr("Change password");
}
QString rstypenewpassw() {
  return Tr("Type new password");
}
QString rspasswordcann() {
  return Tr("Password cannot start or end with a space character");
}
QString rstypenewpassw2() {
  return Tr("Type new password again");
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

}  // namespace ufrmtavrokwalletconfig

namespace {

namespace rs = ufrmtavrokwalletconfig;

// The parameter keys of the dialog.
constexpr const char* kInternetServerPort = "InternetServerPort";
// Stored as the int64 amount, not as the text shown; FormatMoney and TextToMoney convert between
// the two.
constexpr const char* kDefaultFee = "DefaultFee";
constexpr const char* kJSONRPCMinerServerActive = "JSONRPCMinerServerActive";
// Holds one of the mpk_ values, which are also the ids of the radio buttons. These names find
// values saved by earlier runs: with a renamed key the saved value is no longer found and the
// default given to its getter applies.
constexpr const char* kMinerPrivateKeyType = "MinerPrivateKeyType";
// Holds the raw account key, not a name or a wallet position, so the choice survives renaming or
// reordering the wallet's keys. It counts only while the type above is mpk_Selected.
constexpr const char* kMinerPrivateKeySelectedPublicKey = "MinerPrivateKeySelectedPublicKey";
constexpr const char* kSaveLogFiles = "SaveLogFiles";
constexpr const char* kShowLogs = "ShowLogs";
constexpr const char* kSaveDebugLogs = "SaveDebugLogs";
constexpr const char* kMinerName = "MinerName";
constexpr const char* kShowModalMessages = "ShowModalMessages";
constexpr const char* kJSONRPCMinerServerPort = "JSONRPCMinerServerPort";
constexpr const char* kJSONRPCEnabled = "JSONRPCEnabled";
constexpr const char* kJSONRPCAllowedIPs = "JSONRPCAllowedIPs";

constexpr const char* kClassName = "TFRMTavrokWalletConfig";

// The combo entries carry the raw account key they were made for and its wallet index then.
constexpr int kAccountKeyRole = Qt::UserRole;
constexpr int kWalletIndexRole = Qt::UserRole + 1;

const std::string kLF = "\n";

// Ends a check with a text for the user. Being noreturn, it lets the checks below go on without an
// else branch; the throw also skips the rest of the handler, so a refused OK never reaches
// accept().
[[noreturn]] void Raise(const QString& text) {
  throw Exception(ToBytes(text));
}

// Cuts every character up to U+0020 from both ends, so tabs and line breaks go as well as spaces.
// For " ab " first stops at 1 and last at 3, giving mid(1, 2) = "ab". For two spaces first runs to
// 2, last stays there and the result is empty.
QString TrimBlanks(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text.at(first).unicode() <= u' ') ++first;
  while (last > first && text.at(last - 1).unicode() <= u' ') --last;
  return text.mid(first, last - first);
}

// The length is passed explicitly because raw keys may contain zero bytes, at which a plain C
// string conversion would stop.
QByteArray ToByteArray(const TRawBytes& bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TRawBytes FromByteArray(const QByteArray& bytes) {
  return TRawBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Builds a port field that cannot hold 0 or anything above kMaxPort. The range has to be set
// before a value: a new QSpinBox allows only 0 to 99 and would cut a larger port down to 99.
QSpinBox* NewPortBox(QWidget* parent, const char* upDownName, const char* editName) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(upDownName));
  box->setRange(1, TFRMTavrokWalletConfig::kMaxPort);
  // The box's own edit carries the edit's name, the box the up-down's.
  if (auto* edit = box->findChild<QLineEdit*>()) edit->setObjectName(QString::fromLatin1(editName));
  return box;
}

}  // namespace

// Carries the checked values from CheckedOptions to WriteOptions, so that nothing is written while
// a check can still fail.
struct TFRMTavrokWalletConfig::TOptions {
  int32_t internetServerPort = 0;
  int64_t defaultFee = 0;
  int32_t minerKeyType = mpk_Random;
  // Left unset in the other modes, which makes WriteOptions leave the stored key alone; a user who
  // later returns to the fixed key finds the former one selected again.
  std::optional<TRawBytes> minerKey;  // mode 2 only
  bool minerServerActive = false;
  bool saveLogFiles = false;
  bool showLogs = false;
  bool saveDebugLogs = false;
  TRawBytes minerName;
  bool showModalMessages = false;
  int32_t minerServerPort = 0;
  bool jsonRpcEnabled = false;
  TRawBytes jsonRpcAllowedIPs;
};

TFRMTavrokWalletConfig::TFRMTavrokWalletConfig(TPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("FRMTavrokWalletConfig"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  const auto label = [this](const char* name) {
    auto* created = new QLabel(this);
    created->setObjectName(QString::fromLatin1(name));
    return created;
  };
  const auto checkBox = [this](const char* name) {
    auto* created = new QCheckBox(this);
    created->setObjectName(QString::fromLatin1(name));
    return created;
  };
  const auto edit = [this](const char* name) {
    auto* created = new QLineEdit(this);
    created->setObjectName(QString::fromLatin1(name));
    return created;
  };

  bbUpdatePassword_ = new QPushButton(this);
  bbUpdatePassword_->setObjectName(QStringLiteral("bbUpdatePassword"));
  lblMinerName_ = label("lblMinerName");
  ebMinerName_ = edit("ebMinerName");
  lblMinerName_->setBuddy(ebMinerName_);
  lblMinerNameInfo_ = label("lblMinerNameInfo");
  lblInternetServerPort_ = label("lblInternetServerPort");
  udInternetServerPort_ = NewPortBox(this, "udInternetServerPort", "ebInternetServerPort");
  lblInternetServerPort_->setBuddy(udInternetServerPort_);
  lblDefaultInternetServerPort_ = label("lblDefaultInternetServerPort");
  cbJSONRPCPortEnabled_ = checkBox("cbJSONRPCPortEnabled");
  lblJSONRPCAllowedIPs_ = label("lblJSONRPCAllowedIPs");
  ebJSONRPCAllowedIPs_ = edit("ebJSONRPCAllowedIPs");
  lblJSONRPCAllowedIPs_->setBuddy(ebJSONRPCAllowedIPs_);
  lblJSONRPCAllowedIPsInfo_ = label("lblJSONRPCAllowedIPsInfo");
  cbJSONRPCMinerServerActive_ = checkBox("cbJSONRPCMinerServerActive");
  lblJSONRPCMinerServerPort_ = label("lblJSONRPCMinerServerPort");
  udJSONRPCMinerServerPort_ =
      NewPortBox(this, "udJSONRPCMinerServerPort", "ebJSONRPCMinerServerPort");
  lblJSONRPCMinerServerPort_->setBuddy(udJSONRPCMinerServerPort_);
  lblDefaultJSONRPCMinerServerPort_ = label("lblDefaultJSONRPCMinerServerPort");

  gbMinerPrivateKey_ = new QGroupBox(this);
  gbMinerPrivateKey_->setObjectName(QStringLiteral("gbMinerPrivateKey"));
  // Makes the three modes exclude each other and gives the chosen one back as a number through
  // checkedId().
  minerKeyModes_ = new QButtonGroup(gbMinerPrivateKey_);
  // The mode serves as the button's id, so checkedId() can go to the store without a mapping. Ids
  // must not be negative, as CheckedOptions reads a negative id as "none checked".
  const auto radio = [this](const char* name, int mode) {
    auto* created = new QRadioButton(gbMinerPrivateKey_);
    created->setObjectName(QString::fromLatin1(name));
    minerKeyModes_->addButton(created, mode);
    return created;
  };
  rbGenerateANewPrivateKeyEachBlock_ = radio("rbGenerateANewPrivateKeyEachBlock", mpk_NewEachTime);
  rbUseARandomKey_ = radio("rbUseARandomKey", mpk_Random);
  rbMineAllwaysWithThisKey_ = radio("rbMineAllwaysWithThisKey", mpk_Selected);
  cbPrivateKeyToMine_ = new QComboBox(gbMinerPrivateKey_);
  cbPrivateKeyToMine_->setObjectName(QStringLiteral("cbPrivateKeyToMine"));
  auto* keyLayout = new QGridLayout(gbMinerPrivateKey_);
  keyLayout->addWidget(rbGenerateANewPrivateKeyEachBlock_, 0, 0, 1, 2);
  keyLayout->addWidget(rbUseARandomKey_, 1, 0, 1, 2);
  keyLayout->addWidget(rbMineAllwaysWithThisKey_, 2, 0);
  keyLayout->addWidget(cbPrivateKeyToMine_, 2, 1);
  keyLayout->setColumnStretch(1, 1);

  lblDefaultFee_ = label("lblDefaultFee");
  ebDefaultFee_ = edit("ebDefaultFee");
  lblDefaultFee_->setBuddy(ebDefaultFee_);
  cbSaveLogFiles_ = checkBox("cbSaveLogFiles");
  cbSaveDebugLogs_ = checkBox("cbSaveDebugLogs");
  cbShowLogs_ = checkBox("cbShowLogs");
  cbShowModalMessages_ = checkBox("cbShowModalMessages");
  bbOpenDataFolder_ = new QPushButton(this);
  bbOpenDataFolder_->setObjectName(QStringLiteral("bbOpenDataFolder"));
  bbOk_ = new QPushButton(this);
  bbOk_->setObjectName(QStringLiteral("bbOk"));
  bbOk_->setDefault(true);
  bbCancel_ = new QPushButton(this);
  bbCancel_->setObjectName(QStringLiteral("bbCancel"));

  // These three handlers can throw, so they are connected through the command guard; Cancel has
  // nothing that could fail and goes straight to reject.
  ConnectCommand(bbOk_, &TFRMTavrokWalletConfig::bbOkClick);
  ConnectCommand(bbUpdatePassword_, &TFRMTavrokWalletConfig::bbUpdatePasswordClick);
  ConnectCommand(bbOpenDataFolder_, &TFRMTavrokWalletConfig::bbOpenDataFolderClick);
  connect(bbCancel_, &QPushButton::clicked, this, &QDialog::reject);
  // toggled also fires when LoadOptions changes a box from code, not just on a user's click, so
  // the dependent controls follow in both cases.
  connect(cbSaveLogFiles_, &QCheckBox::toggled, this, [this] { UpdateDependentControls(); });
  connect(cbJSONRPCPortEnabled_, &QCheckBox::toggled, this, [this] { UpdateDependentControls(); });

  auto* grid = new QGridLayout();
  int row = 0;
  grid->addWidget(bbUpdatePassword_, row++, 0, 1, 3);
  grid->addWidget(lblMinerName_, row, 0);
  grid->addWidget(ebMinerName_, row++, 1, 1, 2);
  grid->addWidget(lblMinerNameInfo_, row++, 1, 1, 2);
  grid->addWidget(lblInternetServerPort_, row, 0);
  grid->addWidget(udInternetServerPort_, row, 1);
  grid->addWidget(lblDefaultInternetServerPort_, row++, 2);
  grid->addWidget(cbJSONRPCPortEnabled_, row++, 0, 1, 3);
  grid->addWidget(lblJSONRPCAllowedIPs_, row, 0);
  grid->addWidget(ebJSONRPCAllowedIPs_, row++, 1, 1, 2);
  grid->addWidget(lblJSONRPCAllowedIPsInfo_, row++, 1, 1, 2);
  grid->addWidget(cbJSONRPCMinerServerActive_, row++, 0, 1, 3);
  grid->addWidget(lblJSONRPCMinerServerPort_, row, 0);
  grid->addWidget(udJSONRPCMinerServerPort_, row, 1);
  grid->addWidget(lblDefaultJSONRPCMinerServerPort_, row++, 2);
  grid->addWidget(gbMinerPrivateKey_, row++, 0, 1, 3);
  grid->addWidget(lblDefaultFee_, row, 0);
  grid->addWidget(ebDefaultFee_, row++, 1);
  grid->addWidget(cbSaveLogFiles_, row, 0);
  grid->addWidget(cbSaveDebugLogs_, row++, 1, 1, 2);
  grid->addWidget(cbShowLogs_, row, 0);
  grid->addWidget(cbShowModalMessages_, row++, 1, 1, 2);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(bbOpenDataFolder_);
  buttons->addStretch(1);
  buttons->addWidget(bbOk_);
  buttons->addWidget(bbCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed border: not resizable

  // Defaults come first and texts second; both must be in place before the size is taken below,
  // since the captions decide how wide the dialog gets.
  FormCreate();
  Retranslate();
  if (parent != nullptr) {
    adjustSize();
    // Centres the dialog on its parent. With the parent's centre at (500, 400) and a dialog of 300
    // x 200, rect().center() is (149, 99) and the top left corner goes to (351, 301).
    move(parent->frameGeometry().center() - rect().center());
  }
}

TFRMTavrokWalletConfig::~TFRMTavrokWalletConfig() = default;

// Connects a button to a member function wrapped by TCommandGuard, so that an exception from Raise
// or from the wallet passes through the guard and not directly into Qt's signal delivery. New
// buttons whose handler may raise should be connected this way.
void TFRMTavrokWalletConfig::ConnectCommand(QPushButton* button,
                                            void (TFRMTavrokWalletConfig::*handler)()) {
  connect(button, &QPushButton::clicked, this,
          TCommandGuard::Guarded(prompts_, [this, handler](bool) { (this->*handler)(); }));
}

// Gives the state shown until a store and a wallet are handed in. No radio button is checked here;
// CheckedOptions treats that as mpk_Random.
void TFRMTavrokWalletConfig::FormCreate() {
  udInternetServerPort_->setValue(kDefaultInternetServerPort);
  udJSONRPCMinerServerPort_->setValue(kDefaultMinerServerPort);
  ebDefaultFee_->setText(ToQString(TAccountComp::FormatMoney(0)));
  ebMinerName_->clear();
  bbUpdatePassword_->setEnabled(false);
  // Needed explicitly: the check boxes start unchecked, so no toggled signal has run yet to
  // disable the controls that depend on them.
  UpdateDependentControls();
  RefreshWalletControls();
}

// Sets captions only and leaves entered values alone, so it can run again at any time while the
// user is editing.
void TFRMTavrokWalletConfig::Retranslate() {
  setWindowTitle(rs::Tr("Options"));
  lblMinerName_->setText(rs::Tr("Miner Name:"));
  lblMinerNameInfo_->setText(rs::Tr("This name will be included in each new block you mine!"));
  lblInternetServerPort_->setText(rs::Tr("Internet Server Port"));
  lblDefaultInternetServerPort_->setText(
      FormatQ(rs::rsdefaultd(), {DecimalText(kDefaultInternetServerPort)}));
  cbJSONRPCPortEnabled_->setText(rs::Tr("JSON-RPC Server port enabled (HTTP)"));
  lblJSONRPCAllowedIPs_->setText(rs::Tr("Allowed IP's"));
  lblJSONRPCAllowedIPsInfo_->setText(rs::Tr("Ip's separated by semicolon or empty for all"));
  cbJSONRPCMinerServerActive_->setText(rs::Tr("JSON-RPC Server Miner (TCP/IP, no HTTP)"));
  lblJSONRPCMinerServerPort_->setText(rs::Tr("JSON-RPC Port"));
  lblDefaultJSONRPCMinerServerPort_->setText(
      FormatQ(rs::rsdefaultd(), {DecimalText(kDefaultMinerServerPort)}));
  gbMinerPrivateKey_->setTitle(rs::Tr(" Miner Server Private Key: "));
  rbGenerateANewPrivateKeyEachBlock_->setText(
      rs::Tr("Generate a new private key for each generated block"));
  rbUseARandomKey_->setText(rs::Tr("Use a random existing key"));
  rbMineAllwaysWithThisKey_->setText(rs::Tr("Always mine with this key:"));
  lblDefaultFee_->setText(rs::Tr("Default fee for operation"));
  cbSaveLogFiles_->setText(rs::Tr("Save log file"));
  cbSaveDebugLogs_->setText(rs::Tr("Save debug logs too"));
  cbShowLogs_->setText(rs::Tr("Show logs"));
  cbShowModalMessages_->setText(rs::Tr("Show modal messages"));
  bbOpenDataFolder_->setText(rs::Tr("Open Data Folder"));
  bbOk_->setText(rs::Tr("OK"));
  bbCancel_->setText(rs::Tr("Cancel"));
  // This caption depends on the wallet's state as well as the language, so it is worked out anew
  // instead of being a fixed text.
  bbUpdatePassword_->setText(PasswordButtonText());
}

// Qt sends LanguageChange when a translator is installed or removed; the captions are then renewed
// in the open dialog.
void TFRMTavrokWalletConfig::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QDialog::changeEvent(event);
}

// Disables the dependent controls without clearing them, so unticking and ticking the parent box
// brings back what was entered.
void TFRMTavrokWalletConfig::UpdateDependentControls() {
  cbSaveDebugLogs_->setEnabled(cbSaveLogFiles_->isChecked());
  ebJSONRPCAllowedIPs_->setEnabled(cbJSONRPCPortEnabled_->isChecked());
}

// ---- loading ----

void TFRMTavrokWalletConfig::SetAppParams(TAppParams* appParams) {
  // Kept even when null: the dialog then stays on its present values, and OK closes it without
  // writing.
  appParams_ = appParams;
  if (appParams_ != nullptr) {
    // A failure while loading is logged and not passed to the caller. Controls set before the
    // failure show stored values, the later ones keep what they had.
    try {
      LoadOptions();
    } catch (const std::exception& error) {
      TLog::BroadcastLog(TLogType::lterror, kClassName,
                         ToBytes(FormatQ(rs::rsexceptionats(), {error.what()})));
    }
  }
  UpdateDependentControls();
}

// Requires appParams_ to be set. Each getter is given the value to use when the store has none;
// only the miner server defaults to on, the other check boxes to off.
void TFRMTavrokWalletConfig::LoadOptions() {
  TAppParams& params = *appParams_;
  // The spin box clamps to its range, so a stored 0 would show as 1.
  udInternetServerPort_->setValue(
      params.GetParam(kInternetServerPort).GetAsInteger(kDefaultInternetServerPort));
  ebDefaultFee_->setText(
      ToQString(TAccountComp::FormatMoney(params.GetParam(kDefaultFee).GetAsInt64(0))));
  cbJSONRPCMinerServerActive_->setChecked(
      params.GetParam(kJSONRPCMinerServerActive).GetAsBoolean(true));
  // A number that matches neither case, such as one left by a damaged file, falls back to a random
  // key.
  switch (params.GetParam(kMinerPrivateKeyType).GetAsInteger(mpk_Random)) {
    case mpk_NewEachTime:
      rbGenerateANewPrivateKeyEachBlock_->setChecked(true);
      break;
    case mpk_Selected:
      rbMineAllwaysWithThisKey_->setChecked(true);
      break;
    default:
      rbUseARandomKey_->setChecked(true);
      break;
  }
  // Filled again here because the stored key can be looked up only now that appParams_ is set; a
  // wallet handed in earlier had its list filled with nothing selected.
  RefreshWalletControls();
  cbSaveLogFiles_->setChecked(params.GetParam(kSaveLogFiles).GetAsBoolean(false));
  cbShowLogs_->setChecked(params.GetParam(kShowLogs).GetAsBoolean(false));
  cbSaveDebugLogs_->setChecked(params.GetParam(kSaveDebugLogs).GetAsBoolean(false));
  ebMinerName_->setText(ToQString(params.GetParam(kMinerName).GetAsString("")));
  cbShowModalMessages_->setChecked(params.GetParam(kShowModalMessages).GetAsBoolean(false));
  udJSONRPCMinerServerPort_->setValue(
      params.GetParam(kJSONRPCMinerServerPort).GetAsInteger(kDefaultMinerServerPort));
  cbJSONRPCPortEnabled_->setChecked(params.GetParam(kJSONRPCEnabled).GetAsBoolean(false));
  ebJSONRPCAllowedIPs_->setText(
      ToQString(params.GetParam(kJSONRPCAllowedIPs).GetAsString(kDefaultAllowedIPs)));
}

// ---- the wallet ----

void TFRMTavrokWalletConfig::SetWalletKeys(TWalletKeys* walletKeys) {
  // May be null. The button is then disabled, and any entries still in the key list are refused by
  // CheckedMinerKey.
  walletKeys_ = walletKeys;
  RefreshWalletControls();
}

// The order of the tests matters: the password is looked at only once the wallet is known to be
// unlocked, so a locked wallet is never reported as unprotected.
QString TFRMTavrokWalletConfig::PasswordButtonText() const {
  if (walletKeys_ == nullptr) return rs::rswalletpasswo2();
  if (!walletKeys_->IsValidPassword()) return rs::rswalletwithpa();
  if (walletKeys_->WalletPassword().empty()) return rs::rswalletwithou();
  return rs::rschangewallet();
}

// Must follow every change of the wallet pointer or its lock state. The key list is rebuilt as
// well, with its selection taken from the store and not from what the combo showed.
void TFRMTavrokWalletConfig::RefreshWalletControls() {
  bbUpdatePassword_->setText(PasswordButtonText());
  FillMinerKeys();
  bbUpdatePassword_->setEnabled(walletKeys_ != nullptr);
}

// Rebuilds the list in three steps: collect the keys that can mine, sort them by the text shown,
// then add them and note the row of the stored key.
void TFRMTavrokWalletConfig::FillMinerKeys() {
  if (walletKeys_ == nullptr) return;
  struct TEntry {
    QString text;
    TRawBytes accountKey;
    int index;
  };
  std::vector<TEntry> entries;
  const int count = walletKeys_->Count();
  // The count can be out of date by the time a key is read, so GetKey may throw; the entries
  // gathered up to then are still used.
  for (int i = 0; i < count; ++i) {
    TWalletKey key;
    try {
      key = walletKeys_->GetKey(i);
    } catch (const Exception&) {
      break;  // shortened meanwhile by another thread
    }
    // Without a private key the entry cannot be mined with, so it is not offered. CheckedMinerKey
    // applies the same test again on OK.
    if (key.EncryptedKey.empty()) continue;
    const QString text =
        key.Name.empty() ? ToQString(TCrypto::ToHexaString(key.SortKey)) : ToQString(key.Name);
    entries.push_back({text, key.SortKey, i});
  }
  // Ignores case, and being stable it keeps entries such as "Main" and "main" in wallet order.
  // Unnamed keys are sorted among the names by their hexadecimal text.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
  });

  TRawBytes selected;
  if (appParams_ != nullptr) {
    const TRawBytes stored =
        appParams_->GetParam(kMinerPrivateKeySelectedPublicKey).GetAsString("");
    if (!stored.empty()) {
      // Decoding and encoding again brings the stored bytes into the form AccountKeyToRawString
      // produces, which is what the entries are compared with.
      selected = TAccountComp::AccountKeyToRawString(TAccountComp::RawStringToAccountKey(stored));
    }
  }
  cbPrivateKeyToMine_->clear();
  // Stays -1 if no key is stored or the stored one is no longer offered. The combo then shows no
  // choice, and OK in the fixed key mode asks for one.
  int selectedRow = -1;
  for (const TEntry& entry : entries) {
    // Taken before addItem, so count() is the row this entry is about to get: with two entries
    // present it becomes row 2. The empty test keeps "nothing stored" from matching an entry.
    if (!selected.empty() && entry.accountKey == selected)
      selectedRow = cbPrivateKeyToMine_->count();
    cbPrivateKeyToMine_->addItem(entry.text);
    const int row = cbPrivateKeyToMine_->count() - 1;
    cbPrivateKeyToMine_->setItemData(row, ToByteArray(entry.accountKey), kAccountKeyRole);
    cbPrivateKeyToMine_->setItemData(row, entry.index, kWalletIndexRole);
  }
  // The combo selects its first entry by itself; only the stored key is to be chosen.
  cbPrivateKeyToMine_->setCurrentIndex(selectedRow);
}

void TFRMTavrokWalletConfig::bbUpdatePasswordClick() {
  // From here on the wallet is changed directly: a later Cancel of the dialog does not bring the
  // old password back.
  if (walletKeys_ == nullptr) return;
  // A locked wallet has to be opened with its present password before a new one can be set; giving
  // up at that prompt ends the command with nothing changed.
  if (!walletKeys_->IsValidPassword()) {
    if (!prompts_.AskPasswordUntilUnlocked(*walletKeys_, rs::rswalletpasswo(), rs::rsinsertwallet(),
                                           rs::rsinvalidpassw())) {
      return;
    }
    // Unlocked now, whatever follows: the button names the new state.
    RefreshWalletControls();
  }
  QString first;
  if (!prompts_.Input(rs::rschangepasswo(), rs::rstypenewpassw(), first, true)) return;
  // Refuses "abc " and also a password of blanks only, since both differ from their trimmed form.
  // An empty text equals its trimmed form and passes.
  if (TrimBlanks(first) != first) Raise(rs::rspasswordcann());
  QString second;
  if (!prompts_.Input(rs::rschangepasswo(), rs::rstypenewpassw2(), second, true)) return;
  // An exact comparison, case included; the wallet is not touched until both entries agree.
  if (first != second) Raise(rs::rstwopasswords());
  walletKeys_->SetPassword(ToBytes(first));
  prompts_.Warning(rs::rspasswordchan() + QStringLiteral("\n\n") + rs::rsifyoulosethi());
  RefreshWalletControls();
}

void TFRMTavrokWalletConfig::bbOpenDataFolderClick() {
  // Does nothing until a folder has been set, as an empty path gives no usable URL.
  if (dataFolder_.empty()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(dataFolder_)));
}

// ---- OK ----

TRawBytes TFRMTavrokWalletConfig::CheckedMinerKey() const {
  // The row is -1 when nothing is selected, so it is tested before any entry data is read.
  const int row = cbPrivateKeyToMine_->currentIndex();
  if (row < 0) Raise(rs::rsmustselectap());
  const TRawBytes accountKey =
      FromByteArray(cbPrivateKeyToMine_->itemData(row, kAccountKeyRole).toByteArray());
  // The store may have changed since the list was filled: the entry's key must still be held
  // with its private key, wherever it stands now.
  if (walletKeys_ == nullptr || accountKey.empty()) Raise(rs::rsinvalidpriva());
  // Searches by key and not by the position noted in the entry: a key listed at index 3 that moved
  // to 2 after a removal is still found.
  const int index = walletKeys_->IndexOfAccountKey(TAccountComp::RawStringToAccountKey(accountKey));
  if (index < 0) Raise(rs::rsinvalidpriva());
  // Stays false if the key vanishes between the search and the read, so that case ends in the same
  // message as a key without its private part.
  bool owned = false;
  try {
    owned = !walletKeys_->GetKey(index).EncryptedKey.empty();
  } catch (const Exception&) {
    // removed meanwhile by another thread
  }
  if (!owned) Raise(rs::rsinvalidpriva());
  return accountKey;
}

// Reads all the widgets and raises at the first value that fails: ports, then fee, then miner key,
// so one click reports one problem. It writes nothing to the store, but may reset the fee field.
TFRMTavrokWalletConfig::TOptions TFRMTavrokWalletConfig::CheckedOptions() {
  TOptions options;
  options.internetServerPort = udInternetServerPort_->value();
  options.minerServerPort = udJSONRPCMinerServerPort_->value();
  // Applies even while the miner server is switched off, so equal ports cannot be saved now and
  // collide when it is switched on.
  if (options.internetServerPort == options.minerServerPort) Raise(rs::rsserverportan());
  // Text that is no amount is replaced by the stored fee, or by 0 without a store, before raising;
  // the user returns to a valid field.
  if (!TAccountComp::TextToMoney(ToBytes(ebDefaultFee_->text()), options.defaultFee)) {
    const int64_t stored =
        appParams_ != nullptr ? appParams_->GetParam(kDefaultFee).GetAsInt64(0) : 0;
    ebDefaultFee_->setText(ToQString(TAccountComp::FormatMoney(stored)));
    Raise(rs::rsinvalidfeeva());
  }
  // checkedId() is -1 while no button is checked, which is the case if no store was ever loaded.
  const int mode = minerKeyModes_->checkedId();
  options.minerKeyType = mode < 0 ? mpk_Random : mode;
  if (options.minerKeyType == mpk_Selected) options.minerKey = CheckedMinerKey();
  options.minerServerActive = cbJSONRPCMinerServerActive_->isChecked();
  options.saveLogFiles = cbSaveLogFiles_->isChecked();
  options.showLogs = cbShowLogs_->isChecked();
  // Read even while the box is disabled, so debug logs can be saved as on with log files off. The
  // list of allowed IPs is likewise kept while its server is off.
  options.saveDebugLogs = cbSaveDebugLogs_->isChecked();
  options.minerName = ToBytes(ebMinerName_->text());
  options.showModalMessages = cbShowModalMessages_->isChecked();
  options.jsonRpcEnabled = cbJSONRPCPortEnabled_->isChecked();
  options.jsonRpcAllowedIPs = ToBytes(ebJSONRPCAllowedIPs_->text());
  return options;
}

// The caller must have checked appParams_ for null and passed values from CheckedOptions; nothing
// is tested again here.
void TFRMTavrokWalletConfig::WriteOptions(const TOptions& options) {
  TAppParams& params = *appParams_;
  params.GetParam(kDefaultFee).SetAsInt64(options.defaultFee);
  params.GetParam(kInternetServerPort).SetAsInteger(options.internetServerPort);
  // The key goes in before the type, so the store does not say mpk_Selected while it still holds
  // an earlier key.
  if (options.minerKey)
    params.GetParam(kMinerPrivateKeySelectedPublicKey).SetAsString(*options.minerKey);
  params.GetParam(kMinerPrivateKeyType).SetAsInteger(options.minerKeyType);
  params.GetParam(kJSONRPCMinerServerActive).SetAsBoolean(options.minerServerActive);
  params.GetParam(kSaveLogFiles).SetAsBoolean(options.saveLogFiles);
  params.GetParam(kShowLogs).SetAsBoolean(options.showLogs);
  params.GetParam(kSaveDebugLogs).SetAsBoolean(options.saveDebugLogs);
  params.GetParam(kMinerName).SetAsString(options.minerName);
  params.GetParam(kShowModalMessages).SetAsBoolean(options.showModalMessages);
  params.GetParam(kJSONRPCMinerServerPort).SetAsInteger(options.minerServerPort);
  params.GetParam(kJSONRPCEnabled).SetAsBoolean(options.jsonRpcEnabled);
  params.GetParam(kJSONRPCAllowedIPs).SetAsString(options.jsonRpcAllowedIPs);
}

void TFRMTavrokWalletConfig::bbOkClick() {
  // Every check runs before the first write: a refused OK leaves the store as it was.
  const TOptions options = CheckedOptions();
  // Without a store the values are still checked, and the dialog then closes as accepted with
  // nothing saved.
  if (appParams_ != nullptr) WriteOptions(options);
  accept();
}

/*
 * Lets the user edit the list of peer addresses and a switch that restricts the node to them.
 * SetAppParams triggers the loading: the memo is filled from the stored fixed servers if there are
 * some, otherwise from the network manager's known addresses. OK parses the memo, drops hosts that
 * are not allowed, and writes the result to the parameter store and the network manager. Without a
 * parameter store the memo starts empty and OK closes the dialog without saving.
 */
#include "app/dialogs/UFRMNodesIp.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/UAppParams.h"
#include "app/UCommandGuard.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "core/UExceptions.h"
#include "net/UNodeServerAddressText.h"

namespace ufrmnodesip {

namespace {

QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmnodesip", text);
}

}  // namespace

QString rsalertifische() {
  // The three placeholders take a line break, the switch's caption and another line break, in that
  // order.
  return Tr("ALERT:%sIf \"%s\" is checked %sand no valid server found, you will be alone!");
}
QString rsnovalidipinl() {
  return Tr("No valid IP in list!");
}
QString rsrestartappli() {
  return Tr("Restart application to take effect");
}

}  // namespace ufrmnodesip

namespace {

namespace rs = ufrmnodesip;

constexpr const char* kPeerCache = "PeerCache";
constexpr const char* kTryToConnectOnlyWithFixedServers = "TryToConnectOnlyWithFixedServers";

// Counts spaces and control characters as blank, and an empty text too, since all_of holds for an
// empty range. The cast matters where char is signed: byte 0xC3 would be -61 there and pass for a
// blank.
bool IsBlankText(const TRawBytes& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

TFRMNodesIp::TFRMNodesIp(TPrompts& prompts, TNetData& netData, QWidget* parent)
    : QDialog(parent), prompts_(prompts), netData_(netData) {
  setObjectName(QStringLiteral("FRMNodesIp"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  lblNodesIp_ = new QLabel(this);
  lblNodesIp_->setObjectName(QStringLiteral("lblNodesIp"));
  memoNodesIp_ = new QPlainTextEdit(this);
  memoNodesIp_->setObjectName(QStringLiteral("memoNodesIp"));
  memoNodesIp_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoNodesIp_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoNodesIp_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lblNodesIp_->setBuddy(memoNodesIp_);
  cbTryOnlyWithThisServers_ = new QCheckBox(this);
  cbTryOnlyWithThisServers_->setObjectName(QStringLiteral("cbTryOnlyWithThisServers"));
  bbOk_ = new QPushButton(this);
  bbOk_->setObjectName(QStringLiteral("bbOk"));
  bbOk_->setDefault(true);
  bbCancel_ = new QPushButton(this);
  bbCancel_->setObjectName(QStringLiteral("bbCancel"));

  // A change made by loading counts as a click as well.
  connect(cbTryOnlyWithThisServers_, &QCheckBox::toggled, this,
          TCommandGuard::Guarded(prompts_, [this](bool) { cbTryOnlyWithThisServersClick(); }));
  connect(bbOk_, &QPushButton::clicked, this,
          TCommandGuard::Guarded(prompts_, [this](bool) { bbOkClick(); }));
  connect(bbCancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(bbOk_);
  buttons->addWidget(bbCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblNodesIp_);
  layout->addWidget(memoNodesIp_, 1);
  layout->addWidget(cbTryOnlyWithThisServers_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // fixed size

  Retranslate();
  // appParams_ is still null here, so this only empties the memo; the addresses come with
  // SetAppParams.
  FormCreate();
  if (parent != nullptr) {
    // The layout has to settle the size first, or rect() would give the centre of an unfinished
    // window.
    adjustSize();
    move(parent->frameGeometry().center() - rect().center());
  }
}

TFRMNodesIp::~TFRMNodesIp() = default;

void TFRMNodesIp::FormCreate() {
  LoadAddresses();
}

void TFRMNodesIp::Retranslate() {
  setWindowTitle(rs::Tr("Node IP Addresses"));
  lblNodesIp_->setText(rs::Tr("Availble Node IP's to connect:"));
  cbTryOnlyWithThisServers_->setText(rs::Tr("Connect ONLY to these nodes"));
  bbOk_->setText(rs::Tr("OK"));
  bbCancel_->setText(rs::Tr("Cancel"));
}

void TFRMNodesIp::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QDialog::changeEvent(event);
}

void TFRMNodesIp::SetAppParams(TAppParams* appParams) {
  appParams_ = appParams;
  LoadAddresses();
}

// Keeps the order of the text and may return an empty list; bbOkClick decides whether that is
// acceptable. LoadAddresses does not filter, so a host shown in the memo can still be dropped on
// OK.
TNodeServerAddressArray TFRMNodesIp::ReachableAddresses(const std::string& text) {
  TNodeServerAddressArray addresses = TNodeServerAddressText::Parse(text);
  std::erase_if(addresses, [](const TNodeServerAddress& address) {
    return !TNetData::IsAllowedPeerHost(address.Ip);
  });
  return addresses;
}

void TFRMNodesIp::LoadAddresses() {
  memoNodesIp_->clear();
  if (appParams_ == nullptr) return;
  // The stored value is both the switch and the list: a text with content means connect only to
  // these addresses, a blank one means the switch is off.
  const TRawBytes fixed = appParams_->GetParam(kTryToConnectOnlyWithFixedServers).GetAsString("");
  TNodeServerAddressArray addresses;
  if (!IsBlankText(fixed)) {
    // If the box was unchecked, this fires toggled at once, so the alert is raised before the memo
    // is filled.
    cbTryOnlyWithThisServers_->setChecked(true);
    addresses = TNodeServerAddressText::Parse(fixed);
  } else {
    cbTryOnlyWithThisServers_->setChecked(false);
    netData_.GetNodeServersAddresses(addresses, false, 0);
  }
  QStringList lines;
  for (const TNodeServerAddress& address : addresses) {
    lines.append(ToQString(TNodeServerAddressText::ItemText(address)));
  }
  memoNodesIp_->setPlainText(lines.join(QLatin1Char('\n')));
  // Needed because toggled stays silent when the loaded state equals the current one.
  ShowSwitchLook();
}

void TFRMNodesIp::ShowSwitchLook() {
  if (cbTryOnlyWithThisServers_->isChecked()) {
    QFont font = cbTryOnlyWithThisServers_->font();
    font.setBold(true);
    cbTryOnlyWithThisServers_->setFont(font);
    QPalette palette = cbTryOnlyWithThisServers_->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    palette.setColor(QPalette::ButtonText, Qt::red);
    cbTryOnlyWithThisServers_->setPalette(palette);
  } else {
    // Back to the parent's font and colours.
    cbTryOnlyWithThisServers_->setFont(QFont());
    cbTryOnlyWithThisServers_->setPalette(QPalette());
  }
}

void TFRMNodesIp::cbTryOnlyWithThisServersClick() {
  ShowSwitchLook();
  // Turning the switch off restores the normal look and asks for no confirmation.
  if (!cbTryOnlyWithThisServers_->isChecked()) return;
  prompts_.Warning(
      FormatQ(rs::rsalertifische(), {"\n", ToBytes(cbTryOnlyWithThisServers_->text()), "\n"}));
}

// Everything is parsed and checked before the first write, so a refused list leaves the stored
// parameters and the network manager as they were and the dialog is not accepted. An empty list is
// refused only while the switch is on; with it off, an empty peer cache is stored.
void TFRMNodesIp::bbOkClick() {
  const TNodeServerAddressArray addresses =
      ReachableAddresses(ToBytes(memoNodesIp_->toPlainText()));
  const bool onlyThese = cbTryOnlyWithThisServers_->isChecked();
  if (addresses.empty() && onlyThese) throw Exception(ToBytes(rs::rsnovalidipinl()));
  const std::string text = TNodeServerAddressText::ToText(addresses);
  if (appParams_ != nullptr) {
    // The edited list goes into the peer cache whichever way the switch stands.
    appParams_->GetParam(kPeerCache).SetAsString(text);
    if (!onlyThese) {
      // Switching off has to clear both places: the parameter decides the next loading, the
      // network manager the running node.
      appParams_->GetParam(kTryToConnectOnlyWithFixedServers).SetAsString("");
      netData_.SetFixedServers({});
    } else {
      appParams_->GetParam(kTryToConnectOnlyWithFixedServers).SetAsString(text);
      // The stored text and the list handed over come from the same filtered addresses, so the two
      // agree.
      netData_.SetFixedServers(addresses);
      prompts_.Information(rs::rsrestartappli());
    }
  }
  accept();
}

/*
 * Builds a modal, fixed-size dialog with a title, a build line, a protocol line, a read-only
 * credits memo and one closing button. The constructor reads the chain's protocol from the safe
 * box once and keeps only the number, so the safe box is not needed afterwards. It creates the
 * controls first and then fills them through Retranslate (fixed captions) and FormCreate (lines
 * with formatted values). A language change runs the same two methods again, so neither may create
 * widgets or depend on running just once.
 */
#include "app/dialogs/UFRMAbout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/UQtText.h"
#include "core/UConst.h"
#include "core/USafeBox.h"

namespace ufrmabout {

// The text is looked up on each call and not cached, so a call after a language switch returns the
// new language. A translation must keep the %s, which FormCreate fills.
QString rsbuild() {
  return QCoreApplication::translate("ufrmabout", "Build: %s");
}

// ProtocolLineText fills the four placeholders by position, so a translation has to keep their
// number and order.
QString rsblockchainpr() {
  return QCoreApplication::translate("ufrmabout",
                                     "BlockChain Protocol: %d (%d)  -  Net Protocol: %d (%d)");
}

}  // namespace ufrmabout

namespace {

// Adjacent literals are joined without a line break, so each line needs its own \n.
const char kCredits[] =
    "Tavrok Wallet, Miner & Explorer\n"
    "Copyright (c) The Tavrok developers\n"
    "\n"
    "Distributed under the MIT License:\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in\n"
    "all copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN\n"
    "THE SOFTWARE.\n"
    "\n"
    "This program uses the following libraries, each under its own licence:\n"
    "\n"
    "Qt 6 - Copyright (c) The Qt Company Ltd. and other contributors.\n"
    "  GNU Lesser General Public License, version 3.\n"
    "OpenSSL 3 - Copyright (c) The OpenSSL Project Authors.\n"
    "  Apache License, version 2.0.\n"
    "zlib - Copyright (c) Jean-loup Gailly and Mark Adler.\n"
    "  zlib License.\n"
    "nlohmann-json (JSON for Modern C++) - Copyright (c) Niels Lohmann.\n"
    "  MIT License.\n"
    "libcurl - Copyright (c) Daniel Stenberg and many contributors.\n"
    "  curl License (an MIT/X derivative).\n"
    "libsecp256k1 - Copyright (c) The libsecp256k1 contributors.\n"
    "  MIT License.\n";

}  // namespace

TFRMAbout::TFRMAbout(const TDNSafeBox& safeBox, QWidget* parent)
    : QDialog(parent), chainProtocol_(safeBox.CurrentProtocol()) {
  setObjectName(QStringLiteral("FRMAbout"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  lblTitle_ = new QLabel(this);
  lblTitle_->setObjectName(QStringLiteral("lblTitle"));
  QFont titleFont = lblTitle_->font();
  titleFont.setBold(true);
  // Scales the inherited size, so the title follows the application font: 10 points become 15.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  lblTitle_->setFont(titleFont);
  lblBuild_ = new QLabel(this);
  lblBuild_->setObjectName(QStringLiteral("lblBuild"));
  lblProtocolVersion_ = new QLabel(this);
  lblProtocolVersion_->setObjectName(QStringLiteral("lblProtocolVersion"));

  Memo1_ = new QPlainTextEdit(this);
  Memo1_->setObjectName(QStringLiteral("Memo1"));
  Memo1_->setReadOnly(true);
  Memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1_->setPlainText(CreditsText());
  // Wide enough for the licence lines, which are at most 80 characters.
  const QFontMetrics metrics(Memo1_->font());
  // With an n 8 pixels wide the minimum width is 84 * 8 = 672 pixels, four widths more than the
  // longest line. The height shows 16 lines and the rest scrolls.
  Memo1_->setMinimumSize(metrics.horizontalAdvance(QString(84, QLatin1Char('n'))),
                         metrics.lineSpacing() * 16);

  bbClose_ = new QPushButton(this);
  bbClose_->setObjectName(QStringLiteral("bbClose"));
  bbClose_->setDefault(true);
  connect(bbClose_, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(bbClose_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblTitle_);
  layout->addWidget(lblBuild_);
  layout->addWidget(lblProtocolVersion_);
  layout->addWidget(Memo1_, 1);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a dialog border: not resizable

  // The texts go in before adjustSize, which would otherwise measure empty labels and spoil the
  // centring.
  Retranslate();
  FormCreate();
  if (parent != nullptr) {
    adjustSize();
    // move takes the top-left corner, so the dialog's own centre is subtracted: a parent centre of
    // (500, 400) and a 600 by 300 dialog give (201, 251).
    move(parent->frameGeometry().center() - rect().center());
  }
}

QString TFRMAbout::ProtocolLineText(int32_t chainProtocol) {
  // The chain's own protocol comes first and the program's constant follows in brackets, so the
  // two differ while the chain runs another protocol.
  return FormatQ(ufrmabout::rsblockchainpr(),
                 {DecimalText(chainProtocol), DecimalText(CurrentProtocol),
                  DecimalText(NetProtocolVersion), DecimalText(NetProtocolAvailable)});
}

QString TFRMAbout::CreditsText() {
  return QString::fromUtf8(kCredits);
}

// Uses the stored number, so a repeated call shows the same protocol even if the chain has moved
// on since.
void TFRMAbout::FormCreate() {
  lblBuild_->setText(FormatQ(ufrmabout::rsbuild(), {AppVersionText}));
  lblProtocolVersion_->setText(ProtocolLineText(chainProtocol_));
}

void TFRMAbout::Retranslate() {
  setWindowTitle(QCoreApplication::translate("ufrmabout", "About..."));
  lblTitle_->setText(QCoreApplication::translate("ufrmabout", "Tavrok Wallet, Miner & Explorer"));
  bbClose_->setText(QCoreApplication::translate("ufrmabout", "Close"));
}

void TFRMAbout::changeEvent(QEvent* event) {
  // Both calls are needed, because the patterns of the two formatted lines are translated in
  // FormCreate and not in Retranslate.
  if (event->type() == QEvent::LanguageChange) {
    Retranslate();
    FormCreate();
  }
  QDialog::changeEvent(event);
}

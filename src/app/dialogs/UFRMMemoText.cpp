/*
 * Shows a caption and a block of read-only text in a modal window with a Close button. The
 * constructor builds the controls, then sets the translated texts and empties the memo, so
 * SetContent can follow at any later time. Once SetContent has given a caption, captionSet_ keeps
 * a language change from putting the default title back, while the button text still follows the
 * language.
 */
#include "app/dialogs/UFRMMemoText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

TFRMMemoText::TFRMMemoText(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FRMMemoText"));
  // Only the system menu: a close box, no minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);

  Memo_ = new QPlainTextEdit(this);
  Memo_->setObjectName(QStringLiteral("Memo"));
  Memo_->setReadOnly(true);
  Memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("PanelBottom"));
  bbCancel_ = new QPushButton(bottom);
  bbCancel_->setObjectName(QStringLiteral("bbCancel"));
  connect(bbCancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout(bottom);
  buttons->addStretch(1);
  buttons->addWidget(bbCancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo_, 1);
  layout->addWidget(bottom);
  resize(640, 480);

  Retranslate();
  FormCreate();
  // Centring relies on the size set by resize above: over a parent centred at (800, 500), the 640
  // by 480 window moves to (481, 261), because its rect centre is (319, 239).
  if (parent != nullptr) move(parent->frameGeometry().center() - rect().center());
}

void TFRMMemoText::FormCreate() {
  Memo_->clear();
}

void TFRMMemoText::SetContent(const QString& caption, const QString& text) {
  setWindowTitle(caption);
  captionSet_ = true;
  Memo_->setPlainText(text);
}

void TFRMMemoText::Retranslate() {
  if (!captionSet_) setWindowTitle(QCoreApplication::translate("ufrmmemotext", "Information"));
  bbCancel_->setText(QCoreApplication::translate("ufrmmemotext", "Close"));
}

void TFRMMemoText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Retranslate();
  QDialog::changeEvent(event);
}

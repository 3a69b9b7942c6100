/*
 * Translates the enums of TPrompts into Qt's buttons and icons, runs the real dialogs with them
 * and translates the results back. The shorthands, such as AskYesNo and AskPasswordUntilUnlocked,
 * rest on the virtual Message and Input, so the same logic runs over real and scripted boxes. The
 * scripted side takes its answers from three queues, one each for messages, inputs and files, and
 * adds a record for each box it is asked to show. Both sides pass captions through CaptionOrTitle,
 * so a recorded caption is the one a real box would get.
 */
#include "app/UPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "app/UQtText.h"
#include "core/UWalletKeys.h"

namespace {

QString CaptionOrTitle(const QString& caption) {
  return caption.isEmpty() ? TPrompts::ApplicationTitle() : caption;
}

// The switch names every enumerator and has no default, so a compiler can warn when one is added
// without a mapping. The return after it serves only values outside the enumeration.
QMessageBox::StandardButton ToStandard(TPrompts::TAnswer answer) {
  switch (answer) {
    case TPrompts::TAnswer::Ok:
      return QMessageBox::Ok;
    case TPrompts::TAnswer::Cancel:
      return QMessageBox::Cancel;
    case TPrompts::TAnswer::Yes:
      return QMessageBox::Yes;
    case TPrompts::TAnswer::No:
      return QMessageBox::No;
    case TPrompts::TAnswer::Retry:
      return QMessageBox::Retry;
  }
  return QMessageBox::NoButton;
}

QMessageBox::StandardButtons ToStandard(TPrompts::TButtons buttons) {
  switch (buttons) {
    case TPrompts::TButtons::Ok:
      return QMessageBox::Ok;
    case TPrompts::TButtons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case TPrompts::TButtons::YesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case TPrompts::TButtons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TPrompts::TButtons::RetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon ToQtIcon(TPrompts::TIcon icon) {
  switch (icon) {
    case TPrompts::TIcon::None:
      return QMessageBox::NoIcon;
    case TPrompts::TIcon::Information:
      return QMessageBox::Information;
    case TPrompts::TIcon::Warning:
      return QMessageBox::Warning;
    case TPrompts::TIcon::Error:
      return QMessageBox::Critical;
    case TPrompts::TIcon::Confirmation:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// The answer of a box closed without a button: Cancel where offered, else No, else OK.
TPrompts::TAnswer EscapeAnswer(TPrompts::TButtons buttons) {
  switch (buttons) {
    case TPrompts::TButtons::Ok:
      return TPrompts::TAnswer::Ok;
    case TPrompts::TButtons::YesNo:
      return TPrompts::TAnswer::No;
    case TPrompts::TButtons::OkCancel:
    case TPrompts::TButtons::YesNoCancel:
    case TPrompts::TButtons::RetryCancel:
      return TPrompts::TAnswer::Cancel;
  }
  return TPrompts::TAnswer::Cancel;
}

}  // namespace

// ---- TPrompts ----

void TPrompts::Show(TIcon icon, const QString& caption, const QString& text) {
  Message(icon, caption, text, TButtons::Ok, TAnswer::Ok);
}

bool TPrompts::AskPasswordUntilUnlocked(TWalletKeys& wallet, const QString& caption,
                                        const QString& prompt, const QString& invalidText) {
  // Declared outside the loop, so after a wrong password the next box starts with the text typed
  // before, shown masked.
  QString password;
  // The wallet is tested before each box: one that is already unlocked gives true without asking,
  // and one unlocked elsewhere while a box was up ends the loop at the next test. With one wrong
  // scripted password and nothing queued after it, the second Input finds no answer and the result
  // is false.
  while (!wallet.IsValidPassword()) {
    if (!Input(caption, prompt, password, true)) return false;
    if (!wallet.UnlockWithPassword(ToBytes(password)) && !invalidText.isEmpty()) {
      Error(invalidText);
    }
  }
  return true;
}

bool TPrompts::AskYesNo(TIcon icon, const QString& caption, const QString& text,
                        TAnswer defaultButton) {
  return Message(icon, caption, text, TButtons::YesNo, defaultButton) == TAnswer::Yes;
}

QString TPrompts::ApplicationTitle() {
  // Read on each call, so a box shows the name that is set at that moment.
  const QString title = QGuiApplication::applicationDisplayName();
  return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

// ---- TQtPrompts ----

TPrompts::TAnswer TQtPrompts::Message(TIcon icon, const QString& caption, const QString& text,
                                      TButtons buttons, TAnswer defaultButton) {
  QMessageBox box(ToQtIcon(icon), CaptionOrTitle(caption), text, ToStandard(buttons),
                  parent_ != nullptr ? parent_ : QApplication::activeWindow());
  box.setDefaultButton(ToStandard(defaultButton));
  // exec() runs a nested event loop until the box closes, so other events of the application are
  // handled meanwhile and the caller's state may have changed on return. A result that is none of
  // the five buttons goes to EscapeAnswer.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return TAnswer::Ok;
    case QMessageBox::Cancel:
      return TAnswer::Cancel;
    case QMessageBox::Yes:
      return TAnswer::Yes;
    case QMessageBox::No:
      return TAnswer::No;
    case QMessageBox::Retry:
      return TAnswer::Retry;
    default:
      return EscapeAnswer(buttons);
  }
}

bool TQtPrompts::Input(const QString& caption, const QString& prompt, QString& value, bool masked) {
  bool accepted = false;
  const QString entered = QInputDialog::getText(
      parent_ != nullptr ? parent_ : QApplication::activeWindow(), CaptionOrTitle(caption), prompt,
      masked ? QLineEdit::Password : QLineEdit::Normal, value, &accepted);
  // An accepted empty text is stored and counts as true; only the flag tells it from a cancelled
  // box, for which getText returns an empty string too.
  if (accepted) value = entered;
  return accepted;
}

bool TQtPrompts::OpenFile(const QString& caption, const QString& filter,
                          const QString& defaultSuffix, QString& fileName) {
  QFileDialog dialog(parent_ != nullptr ? parent_ : QApplication::activeWindow(),
                     CaptionOrTitle(caption), fileName, filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(defaultSuffix);
  // constFirst() requires a non-empty list, hence the second test. fileName is written only after
  // both, so a cancelled dialog leaves the proposal as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  return true;
}

bool TQtPrompts::SaveFile(const QString& caption, const QString& filter,
                          const QString& defaultSuffix, QString& fileName) {
  QFileDialog dialog(parent_ != nullptr ? parent_ : QApplication::activeWindow(),
                     CaptionOrTitle(caption), fileName, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile also accepts a name that does not exist yet, unlike ExistingFile in OpenFile.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  // The callers ask their own overwrite question.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  return true;
}

// ---- TScriptedPrompts ----

TPrompts::TAnswer TScriptedPrompts::Message(TIcon icon, const QString& caption, const QString& text,
                                            TButtons buttons, TAnswer defaultButton) {
  // A box with OK alone asks nothing: it takes no scripted answer.
  if (buttons == TButtons::Ok) {
    // The record is filled by position, so these values must follow the field order of TRecord;
    // the two bools at the end could be swapped without a compile error.
    records_.push_back(
        {TKind::Message, icon, CaptionOrTitle(caption), text, QString(), false, false});
    return TAnswer::Ok;
  }
  // Noted before the pop, since taking the last answer empties the queue as well. With Yes queued
  // once and two questions defaulting to No, the first returns Yes and is recorded as scripted,
  // the second returns No and is recorded as unscripted.
  const bool unscripted = messages_.empty();
  TAnswer answer = defaultButton;
  if (!unscripted) {
    answer = messages_.front();
    messages_.pop_front();
  }
  records_.push_back(
      {TKind::Message, icon, CaptionOrTitle(caption), text, QString(), false, unscripted});
  return answer;
}

bool TScriptedPrompts::Input(const QString& caption, const QString& prompt, QString& value,
                             bool masked) {
  const bool unscripted = inputs_.empty();
  // Recorded before value is overwritten, so the record holds the proposal and not the answer.
  records_.push_back(
      {TKind::Input, TIcon::None, CaptionOrTitle(caption), prompt, value, masked, unscripted});
  if (unscripted) return false;
  // Moved out first, because pop_front destroys the element. A queued nullopt is used up here and
  // returns false with a record marked as scripted, unlike an empty queue.
  std::optional<QString> answer = std::move(inputs_.front());
  inputs_.pop_front();
  if (!answer) return false;
  value = *answer;
  return true;
}

// The default suffix is ignored, so a scripted file name must be given complete.
bool TScriptedPrompts::OpenFile(const QString& caption, const QString& filter,
                                const QString& /*defaultSuffix*/, QString& fileName) {
  return File(TKind::OpenFile, caption, filter, fileName);
}

bool TScriptedPrompts::SaveFile(const QString& caption, const QString& filter,
                                const QString& /*defaultSuffix*/, QString& fileName) {
  return File(TKind::SaveFile, caption, filter, fileName);
}

// Open and save dialogs share one queue: with "a" and "b" queued, an open followed by a save gets
// "a" and then "b", whatever kind the test had in mind.
bool TScriptedPrompts::File(TKind kind, const QString& caption, const QString& filter,
                            QString& fileName) {
  const bool unscripted = files_.empty();
  records_.push_back(
      {kind, TIcon::None, CaptionOrTitle(caption), filter, fileName, false, unscripted});
  if (unscripted) return false;
  std::optional<QString> answer = std::move(files_.front());
  files_.pop_front();
  if (!answer) return false;
  fileName = *answer;
  return true;
}

// The information window: a caption and a read-only text that is never wrapped (long lines
// scroll sideways). Created for one modal showing by the main window, which owns it; GUI thread
// only.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

class TFRMMemoText : public QDialog {
  Q_OBJECT

 public:
  explicit TFRMMemoText(QWidget* parent = nullptr);

  // The window caption, then the memo's whole text.
  void SetContent(const QString& caption, const QString& text);
  QPlainTextEdit& Memo() { return *Memo_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FormCreate();
  void Retranslate();

  bool captionSet_ = false;
  QPlainTextEdit* Memo_;
  QPushButton* bbCancel_;
};

// Every message box, question, input box and file dialog of the desktop wallet goes through one
// TPrompts: TQtPrompts shows the real boxes, TScriptedPrompts answers from a script and records
// every box for tests. The main window owns the one TQtPrompts and hands it to the dialogs it
// creates; GUI thread only. An empty caption stands for the application's title.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;
class TWalletKeys;

class TPrompts {
 public:
  enum class TIcon { None, Information, Warning, Error, Confirmation };
  enum class TButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
  enum class TAnswer { Ok, Cancel, Yes, No, Retry };

  virtual ~TPrompts() = default;

  // A box with the given buttons; the answer is the button pressed (closing the box counts as
  // Cancel, or No where there is no Cancel). The default button is the one Enter presses.
  virtual TAnswer Message(TIcon icon, const QString& caption, const QString& text, TButtons buttons,
                          TAnswer defaultButton) = 0;
  // An input box starting with value; false when cancelled (value is then unchanged). A masked
  // box hides what is typed.
  virtual bool Input(const QString& caption, const QString& prompt, QString& value,
                     bool masked) = 0;
  // File dialogs; filter is in Qt's form ("Wallet keys (*.keys);;All files (*)"). fileName
  // starts as the proposal and is the chosen file on true.
  virtual bool OpenFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                        QString& fileName) = 0;
  virtual bool SaveFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                        QString& fileName) = 0;

  // Shorthands: an OK box; a Yes/No question that is true on Yes.
  void Show(TIcon icon, const QString& caption, const QString& text);
  void Information(const QString& text) { Show(TIcon::Information, QString(), text); }
  void Warning(const QString& text) { Show(TIcon::Warning, QString(), text); }
  void Error(const QString& text) { Show(TIcon::Error, QString(), text); }
  bool AskYesNo(TIcon icon, const QString& caption, const QString& text,
                TAnswer defaultButton = TAnswer::No);
  // The default error box of a failed command: the error's text, the application's title as
  // caption and the error icon.
  void ShowErrorBox(const QString& text) { Show(TIcon::Error, QString(), text); }
  // Asks for the wallet's password until it opens the wallet or the box is cancelled; true once
  // the wallet is unlocked. A wrong password shows invalidText as an error (nothing when it is
  // empty). A typed password only ever unlocks: a wallet another thread has unlocked meanwhile
  // is never re-encrypted under it.
  bool AskPasswordUntilUnlocked(TWalletKeys& wallet, const QString& caption, const QString& prompt,
                                const QString& invalidText);

  // The application's title, the caption of boxes given an empty caption.
  static QString ApplicationTitle();
};

// The real boxes, parented to a window (none: the active window).
class TQtPrompts : public TPrompts {
 public:
  explicit TQtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  TAnswer Message(TIcon icon, const QString& caption, const QString& text, TButtons buttons,
                  TAnswer defaultButton) override;
  bool Input(const QString& caption, const QString& prompt, QString& value, bool masked) override;
  bool OpenFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                QString& fileName) override;
  bool SaveFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                QString& fileName) override;

 private:
  QWidget* parent_;
};

// Answers from a script, in order per kind of box, and records every box shown. A box with OK
// alone takes no answer. A box without a scripted answer gets its default button (questions) or
// is cancelled (input and file boxes), and is recorded as unscripted so that a test can tell.
class TScriptedPrompts : public TPrompts {
 public:
  enum class TKind { Message, Input, OpenFile, SaveFile };
  struct TRecord {
    TKind kind;
    TIcon icon;       // None for input and file boxes
    QString caption;  // as shown: an empty caption is recorded as the application's title
    QString text;     // message text, input prompt or file filter
    QString value;    // input: the proposed value; file: the proposed file name
    bool masked;
    bool unscripted;
  };

  void AnswerMessage(TAnswer answer) { messages_.push_back(answer); }
  // nullopt cancels the box.
  void AnswerInput(std::optional<QString> value) { inputs_.push_back(std::move(value)); }
  void AnswerFile(std::optional<QString> fileName) { files_.push_back(std::move(fileName)); }

  const std::vector<TRecord>& Records() const { return records_; }
  // Scripted answers not used yet.
  size_t PendingAnswers() const { return messages_.size() + inputs_.size() + files_.size(); }
  void ClearRecords() { records_.clear(); }

  TAnswer Message(TIcon icon, const QString& caption, const QString& text, TButtons buttons,
                  TAnswer defaultButton) override;
  bool Input(const QString& caption, const QString& prompt, QString& value, bool masked) override;
  bool OpenFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                QString& fileName) override;
  bool SaveFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                QString& fileName) override;

 private:
  bool File(TKind kind, const QString& caption, const QString& filter, QString& fileName);

  std::deque<TAnswer> messages_;
  std::deque<std::optional<QString>> inputs_;
  std::deque<std::optional<QString>> files_;
  std::vector<TRecord> records_;
};

// The desktop wallet's application object: the Qt application with the system's settings. It
// puts LC_NUMERIC back to "C" right after Qt has set the process locale, names the application,
// lets worker threads hand calls to the GUI thread (TMainThread) through the event loop, and shows
// any error that escapes an event handler in the default error box instead of letting it cross
// the event loop. Created once by the program entry (and by GUI tests) on the main thread.
#pragma once

#include <QApplication>

class TPrompts;

class TTavrokApplication : public QApplication {
  Q_OBJECT

 public:
  static constexpr const char* kApplicationTitle = "Tavrok Wallet, Miner & Explorer";

  TTavrokApplication(int& argc, char** argv);
  ~TTavrokApplication() override;

  // The prompts that show errors escaping event handlers; none: they are only swallowed.
  void SetPrompts(TPrompts* prompts) { prompts_ = prompts; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void ShowEscapedError(const QString& text) noexcept;

  TPrompts* prompts_ = nullptr;
};

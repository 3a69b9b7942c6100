#include "app/UTavrokApplication.h"

#include <QEvent>
#include <clocale>

#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "core/UMainThread.h"

namespace {

// Posted to the application whenever a worker hands a call to the main thread.
class TMainThreadCallsEvent : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const int kind = QEvent::registerEventType();
    return static_cast<QEvent::Type>(kind);
  }
  TMainThreadCallsEvent() : QEvent(Kind()) {}
};

}  // namespace

TTavrokApplication::TTavrokApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt has just taken the user's locale for everything; number texts must not depend on it.
  std::setlocale(LC_NUMERIC, "C");
  setApplicationName(QStringLiteral("Tavrok"));
  setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
  // postEvent may be called from any thread; the hook is removed before the application goes.
  TMainThread::SetWakeUpHook(
      [this] { QCoreApplication::postEvent(this, new TMainThreadCallsEvent()); });
}

TTavrokApplication::~TTavrokApplication() {
  TMainThread::SetWakeUpHook(nullptr);
}

bool TTavrokApplication::notify(QObject* receiver, QEvent* event) {
  if (event->type() == TMainThreadCallsEvent::Kind() && receiver == this) {
    TMainThread::CheckSynchronize(0);
    return true;
  }
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowEscapedError(ToQString(e.what()));
  } catch (...) {
    ShowEscapedError(QStringLiteral("Unknown error"));
  }
  return false;
}

void TTavrokApplication::ShowEscapedError(const QString& text) noexcept {
  // Without prompts (before the main window exists) the error is dropped rather than let through.
  if (prompts_ == nullptr) return;
  try {
    prompts_->ShowErrorBox(text);
  } catch (...) {
  }
}

/*
 * Checks what the application object does for the whole process: it keeps the number format
 * neutral, shows errors that escape event handlers, and runs calls from worker threads in the main
 * event loop.
 */
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <thread>

#include "app/AppTestSupport.h"
#include "app/UPrompts.h"
#include "app/UTavrokApplication.h"
#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "support/TestSupport.h"

namespace {

TEST(TTavrokApplication, KeepsNumberTextsFreeOfTheLocale) {
  TTavrokApplication& application = TestApplication();
  // A null locale only asks for the current setting. Qt adopts the user's locale on Unix at
  // startup, which could otherwise bring decimal commas into number texts.
  EXPECT_STREQ("C", std::setlocale(LC_NUMERIC, nullptr));
  EXPECT_EQ("Tavrok Wallet, Miner & Explorer", application.applicationDisplayName().toStdString());
}

// An object whose event handler raises, as a stray handler could.
class TRaisingObject : public QObject {
 public:
  // Other event types keep their normal handling.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw Exception("Escaped a handler");
    return QObject::event(event);
  }
};

TEST(TTavrokApplication, ShowsErrorsEscapingEventHandlers) {
  TTavrokApplication& application = TestApplication();
  TScriptedPrompts prompts;
  application.SetPrompts(&prompts);
  TRaisingObject object;
  // The queue takes ownership of the event, so it must be on the heap; the next line delivers it
  // without a running loop.
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::sendPostedEvents(&object, QEvent::User);
  // Detached before the first assertion, which may leave the test while prompts is about to go out
  // of scope.
  application.SetPrompts(nullptr);
  ASSERT_EQ(1u, prompts.Records().size());
  const TScriptedPrompts::TRecord& box = prompts.Records().front();
  EXPECT_EQ(TScriptedPrompts::TKind::Message, box.kind);
  EXPECT_EQ(TPrompts::TIcon::Error, box.icon);
  EXPECT_EQ("Tavrok Wallet, Miner & Explorer", box.caption.toStdString());
  EXPECT_EQ("Escaped a handler", box.text.toStdString());
}

TEST(TTavrokApplication, RunsCallsHandedOverByWorkersInItsEventLoop) {
  TestApplication();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> workerDone{false};
  QEventLoop loop;
  std::thread worker([&] {
    TMainThread::Synchronize([&] { ranOnMain = TMainThread::IsMainThread(); });
    workerDone = true;
    // Queued, so that quit runs in the loop's own thread.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // A safety stop so that a broken hand-over fails the test instead of hanging it.
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  // Sampled before the fallback below, which would also set workerDone and hide a loop that
  // delivered nothing.
  const bool deliveredByTheLoop = workerDone;
  while (!workerDone) TMainThread::CheckSynchronize(100);  // releases the worker when broken
  worker.join();
  EXPECT_TRUE(deliveredByTheLoop);
  EXPECT_TRUE(ranOnMain);
}

}  // namespace

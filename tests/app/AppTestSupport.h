// The one application object of a desktop test program, created on first use on the main thread
// (the offscreen platform is selected by the test build) and kept until the process ends.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

#include "app/UTavrokApplication.h"
#include "net/UBlockSocket.h"

inline TTavrokApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tavrok-test";
  static char* argv[] = {name, nullptr};
  static TTavrokApplication* application = new TTavrokApplication(argc, argv);
  return *application;
}

// A loopback port that is free at this moment (the socket that found it is closed again).
inline uint16_t FreeLoopbackPort() {
  TTCPBlockSocket socket;
  if (!socket.CreateSocket() || !socket.Bind("127.0.0.1", 0)) return 0;
  const uint16_t port = socket.GetLocalSinPort();
  socket.CloseSocket();
  return port;
}

// Widget texts in failure messages, as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// Runs the event loop until done() or the time is up; done()'s last answer.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return PumpUntil(done, static_cast<int>(limit.count()));
}

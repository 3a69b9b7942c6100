// The one application object of a desktop test program, created on first use on the main thread
// (the offscreen platform is selected by the test build) and kept until the process ends.
#pragma once

#include "app/UTavrokApplication.h"

inline TTavrokApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tavrok-test";
  static char* argv[] = {name, nullptr};
  static TTavrokApplication* application = new TTavrokApplication(argc, argv);
  return *application;
}

#include <QString>
#include <ostream>

// Widget texts in failure messages, as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

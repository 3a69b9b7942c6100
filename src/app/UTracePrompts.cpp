/*
 * Answers each box without opening a window, so a run does not wait for a user.
 */
#include "app/UTracePrompts.h"

#include <cstdio>

TPrompts::TAnswer TTracePrompts::Message(TIcon, const QString&, const QString& text, TButtons,
                                         TAnswer defaultButton) {
  std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
  std::fflush(stderr);
  return defaultButton;
}

// Returning false also ends the loop of AskPasswordUntilUnlocked, which would otherwise ask again.
bool TTracePrompts::Input(const QString&, const QString&, QString&, bool) {
  return false;
}

bool TTracePrompts::OpenFile(const QString&, const QString&, const QString&, QString&) {
  return false;
}

bool TTracePrompts::SaveFile(const QString&, const QString&, const QString&, QString&) {
  return false;
}

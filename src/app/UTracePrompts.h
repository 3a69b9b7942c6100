// The prompts of a program run under test (TAVROK_TEST_TRACE): every box is written to stderr
// as "box: <text>" and answered with its default button; input boxes and file dialogs are
// cancelled. Owned by the program entry; GUI thread only.
#pragma once

#include "app/UPrompts.h"

class TTracePrompts : public TPrompts {
 public:
  TAnswer Message(TIcon icon, const QString& caption, const QString& text, TButtons buttons,
                  TAnswer defaultButton) override;
  bool Input(const QString& caption, const QString& prompt, QString& value, bool masked) override;
  bool OpenFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                QString& fileName) override;
  bool SaveFile(const QString& caption, const QString& filter, const QString& defaultSuffix,
                QString& fileName) override;
};

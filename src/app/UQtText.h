// The one crossing between the system's byte strings (UTF-8 texts) and the QString of widgets,
// and the format helper for translated templates. Pure functions; any thread.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>

#include "core/UBaseTypes.h"

// A UTF-8 byte string as a widget text (invalid sequences become replacement characters).
QString ToQString(const TRawBytes& text);
// A widget text as a UTF-8 byte string.
TRawBytes ToBytes(const QString& text);

// Fills the "%s" and "%d" placeholders of a (translated) template in order, with the system's own
// format helper; numbers are given as their locale-free decimal text.
QString FormatQ(const QString& pattern, std::initializer_list<std::string> args);
std::string DecimalText(int64_t value);

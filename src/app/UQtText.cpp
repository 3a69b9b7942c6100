/*
 * Converts with explicit lengths in both directions, so null bytes inside a text survive.
 */
#include "app/UQtText.h"

#include <charconv>

#include "core/UResourceStrings.h"

QString ToQString(const TRawBytes& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TRawBytes ToBytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return TRawBytes(utf8.constData(), static_cast<size_t>(utf8.size()));
}

QString FormatQ(const QString& pattern, std::initializer_list<std::string> args) {
  return ToQString(FormatText(ToBytes(pattern), args));
}

std::string DecimalText(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminator,
  // so the string ends at result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/*
 * Turns JSON text into a tree of objects, arrays, named members and scalars, and writes such a
 * tree back as text. Parsing is event-driven: the nlohmann parser calls a builder that hangs each
 * value under the innermost open object or array, so no second document is built in between.
 * Writing walks the tree recursively, with one output string shared by all levels. Typed reads end
 * in the scalar's conversions, which report failure so that the caller's default can be used.
 * Access by name or by array index finds or creates its entry, so even a read can change the tree.
 * Parents own their children through unique_ptr, and references handed out last only as long as
 * the item stays in its place.
 */
#include "rpc/UJSONFunctions.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/UStreams.h"
#include "core/UTime.h"

namespace {

// ---- Text helpers ----

// Calls emit(codePoint) for each character of a UTF-8 text. A byte that does not start a valid,
// shortest-form sequence stands for the character U+00XX of its own value, so any bytes decode.
template <typename Emit>
void DecodeUTF8Lenient(const std::string& text, Emit&& emit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  // Also checks the end of the text, so a sequence cut off there counts as invalid instead of
  // being read past the end.
  auto continuation = [&](size_t at, uint8_t low, uint8_t high) {
    return at < size && bytes[at] >= low && bytes[at] <= high;
  };
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    size_t length = 0;
    uint32_t codePoint = lead;
    if (lead < 0x80) {
      // Leads C0 and C1 are left out because they could only encode characters below 80, which
      // have a one-byte form. Example: C3 A9 gives (3 << 6) | 29 = E9 in hexadecimal.
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (continuation(i + 1, 0x80, 0xBF)) {
        length = 2;
        codePoint = ((lead & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
      }
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // The second byte has a narrower range after two leads: E0 needs at least A0, or the
      // character would fit in two bytes, and ED allows at most 9F, which keeps out the surrogates
      // D800 to DFFF.
      const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
      const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
      if (continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF)) {
        length = 3;
        codePoint = ((lead & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      // After F0 the second byte starts at 90, as smaller values would fit in three bytes; after
      // F4 it ends at 8F, which caps the result at U+10FFFF.
      const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
      const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
      if (continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) &&
          continuation(i + 3, 0x80, 0xBF)) {
        length = 4;
        codePoint = ((lead & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) |
                    ((bytes[i + 2] & 0x3Fu) << 6) | (bytes[i + 3] & 0x3Fu);
      }
    }
    // Only the lead byte is consumed, and decoding resumes at the byte right after it. A text
    // ending in E2 82 thus yields U+00E2 and then U+0082. The length of 1 also guarantees that the
    // loop moves on.
    if (length == 0) {
      length = 1;
      codePoint = lead;
    }
    emit(codePoint);
    i += length;
  }
}

void AppendEscapedUnit(std::string& out, uint32_t unit) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  switch (unit) {
    case 8:
      out += "\\b";
      return;
    case 9:
      out += "\\t";
      return;
    case 10:
      out += "\\n";
      return;
    case 12:
      out += "\\f";
      return;
    case 13:
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '/':
      out += "\\/";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (unit < 32 || unit > 122) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
  } else {
    out += static_cast<char>(unit);
  }
}

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  DecodeUTF8Lenient(text, [&](uint32_t codePoint) {
    // Characters beyond 16 bits become a surrogate pair. For U+1F600 the offset is F600: its upper
    // ten bits, 3D, give D83D and its lower ten, 200, give DE00.
    if (codePoint > 0xFFFF) {
      const uint32_t offset = codePoint - 0x10000;
      AppendEscapedUnit(out, 0xD800 + (offset >> 10));
      AppendEscapedUnit(out, 0xDC00 + (offset & 0x3FF));
    } else {
      AppendEscapedUnit(out, codePoint);
    }
  });
  out += '"';
}

// ---- Number texts (never locale-dependent) ----

template <typename T>
std::string IntegerText(T value) {
  // The longest 64-bit numbers take 20 characters, sign included, so 24 suffice. to_chars writes
  // no terminating zero, hence the string is built from the end pointer.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The shortest text that reads back as the same double ("1.5", "2", "1e+20").
std::string ShortestDoubleText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// An optional sign followed by decimal digits, the whole text, within the 64-bit range.
bool ReadDecimalInt64(std::string_view text, int64_t& result) {
  // from_chars accepts a leading minus but no plus, so the plus is removed here. Without the
  // second test "+-5" would then be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
  // Both tests are needed: the error code catches numbers out of range, the end pointer catches
  // trailing characters as in "12abc" or "1.5". In the latter case the result has already been
  // written, so callers must ignore it when this returns false.
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// A decimal number with "." as separator and an optional exponent, the whole text; no
// infinities or NaN, nothing beyond the double range.
bool ReadDecimalDouble(std::string_view text, double& result) {
  // The text is checked by hand first because from_chars would also take "inf" and "nan" and would
  // stop quietly at trailing characters.
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const size_t digitsStart = at;
  size_t digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, while "." and an empty text
  // do not.
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t exponentDigits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (at != text.size()) return false;
  // from_chars takes no "+" and reads the rest of the grammar above exactly.
  const bool negative = digitsStart > 0 && text[0] == '-';
  // The sign is cut off here and applied to the result at the end, which treats "+1.5" and "-1.5"
  // alike.
  const std::string_view unsigned_part = text.substr(digitsStart);
  double magnitude = 0;
  const auto parsed =
      std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), magnitude);
  // A number beyond the double range, such as "1e999", passes the grammar but is refused here by
  // the error code.
  if (parsed.ec != std::errc() || parsed.ptr != unsigned_part.data() + unsigned_part.size())
    return false;
  result = negative ? -magnitude : magnitude;
  return true;
}

// Nearest integer, ties to even, whatever the floating-point rounding mode.
double RoundHalfToEven(double value) {
  // floor makes the fraction non-negative for negative values too. 2.5 gives 2 and 3.5 gives 4;
  // -2.5 has the lower neighbour -3, which is odd, so it gives -2. NaN and the infinities come out
  // as they went in, and ToMoney() refuses them by its range check.
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

// Only the first text is folded, so the second must be given in lower case. Folding covers A to Z
// and does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// These characters are allowed at any position of a member name; CheckValidName() adds '-' for the
// later positions.
bool IsNameStartChar(char c) {
  return c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

}  // namespace

// ---- Free functions ----

std::string QuoteJSONString(const std::string& text) {
  std::string out;
  // Room for the text and its quotes when nothing needs escaping; the string grows by itself
  // otherwise.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

// Writes at most fifteen significant digits and at most eleven fraction digits, whichever limit is
// reached first, and never an exponent. So 0.1 + 0.2 is written as 0.3 and 1e20 as a 1 with twenty
// zeros. JSON has no infinities or NaN, so these become null.
std::string FormatJSONNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // Fifteen significant digits, correctly rounded: "-d.dddddddddddddde+XX".
  char scientific[40];
  const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                     std::chars_format::scientific, 14);
  const std::string_view text(scientific, static_cast<size_t>(written.ptr - scientific));
  const bool negative = text.front() == '-';
  const size_t mantissaStart = negative ? 1 : 0;
  // The exponent is taken from the rounded text, not from the value: 999.9999999999999 rounds to
  // 1.00000000000000e+03 and is therefore handled as 1000.
  const size_t exponentAt = text.find('e');
  int exponent = 0;
  {
    std::string_view exponentText = text.substr(exponentAt + 1);
    // from_chars refuses a plus sign, and to_chars writes one before exponents that are not
    // negative.
    if (exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  }
  std::string integerPart;
  std::string fractionPart;
  if (exponent >= 3) {
    // Fifteen digits leave at most eleven for the fraction: the significant digits bind.
    std::string digits;
    digits += text[mantissaStart];
    // Skips the point after the first digit, leaving fifteen bare digits. For 1234.5 they are
    // 123450000000000; exponent 3 puts the first four in the integer part and the other eleven in
    // the fraction, whose zeros are trimmed below.
    digits.append(text.substr(mantissaStart + 2, exponentAt - mantissaStart - 2));
    // From exponent 14 on, all fifteen digits belong to the integer part, and zeros fill the
    // places behind them: exponent 20 adds six zeros for 21 digits in all.
    if (exponent >= 14) {
      integerPart = digits + std::string(static_cast<size_t>(exponent - 14), '0');
    } else {
      integerPart = digits.substr(0, static_cast<size_t>(exponent) + 1);
      fractionPart = digits.substr(static_cast<size_t>(exponent) + 1);
    }
  } else {
    // Below 1000 the eleven fraction digits bind.
    char fixed[40];
    const auto fixedEnd =
        std::to_chars(fixed, fixed + sizeof fixed, std::fabs(value), std::chars_format::fixed, 11);
    const std::string_view fixedText(fixed, static_cast<size_t>(fixedEnd.ptr - fixed));
    const size_t point = fixedText.find('.');
    integerPart = std::string(fixedText.substr(0, point));
    fractionPart = std::string(fixedText.substr(point + 1));
  }
  while (!fractionPart.empty() && fractionPart.back() == '0') fractionPart.pop_back();
  // A small negative value can round to nothing, as -1e-12 does, and negative zero has a sign as
  // well; both are written as "0", not "-0".
  const bool zero = fractionPart.empty() && integerPart.find_first_not_of('0') == std::string::npos;
  std::string result = (negative && !zero) ? "-" : "";
  result += integerPart;
  if (!fractionPart.empty()) result += "." + fractionPart;
  return result;
}

// ---- TDNJSONScalar ----

TDNJSONScalar TDNJSONScalar::DateTime(TDateTime value) {
  // The value is stored in the same field as a double and only the kind differs: AsString() then
  // gives a formatted date, while ToJSON() still writes the plain number.
  TDNJSONScalar scalar(value);
  scalar.kind_ = TDNJSONScalarKind::jskDateTime;
  return scalar;
}

// The kind decides which field holds the value: signed_ serves Booleans and the signed integers,
// unsigned_ the unsigned ones, double_ doubles and date-times, text_ texts. Reading a field that
// does not belong to the kind gives no meaningful value.
std::string TDNJSONScalar::AsString() const {
  switch (kind_) {
    case TDNJSONScalarKind::jskNull:
      return std::string();
    case TDNJSONScalarKind::jskBoolean:
      return signed_ != 0 ? "true" : "false";
    case TDNJSONScalarKind::jskInt32:
    case TDNJSONScalarKind::jskInt64:
      return IntegerText(signed_);
    case TDNJSONScalarKind::jskCardinal:
    case TDNJSONScalarKind::jskUInt64:
      return IntegerText(unsigned_);
    case TDNJSONScalarKind::jskDouble:
      return ShortestDoubleText(double_);
    case TDNJSONScalarKind::jskDateTime:
      return FormatDateTime(double_);
    case TDNJSONScalarKind::jskText:
      return text_;
  }
  return std::string();
}

// Works on the text form, whatever the kind. A double converts only if its text is plain digits,
// so 2.0 ("2") does and 1.5 does not. Null has an empty text and Booleans have words, so these
// fail, as do unsigned values above the signed range.
bool TDNJSONScalar::ToInt64(int64_t& result) const {
  return ReadDecimalInt64(AsString(), result);
}

bool TDNJSONScalar::ToInteger(int32_t& result) const {
  int64_t wide = 0;
  // The wide value is checked before narrowing, so an out-of-range number fails instead of
  // wrapping, and the result stays untouched.
  if (!ToInt64(wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  result = static_cast<int32_t>(wide);
  return true;
}

// Two kinds are taken directly; the others go through their text, where null and Booleans fail. A
// stored NaN or infinity is passed on as it is, whereas the texts "nan" and "inf" are refused.
bool TDNJSONScalar::ToDouble(double& result) const {
  switch (kind_) {
    case TDNJSONScalarKind::jskInt32:
      result = static_cast<double>(signed_);
      return true;
    case TDNJSONScalarKind::jskDouble:
      result = double_;
      return true;
    default:
      return ReadDecimalDouble(AsString(), result);
  }
}

// Gives the amount in ten-thousandths: 2.5 becomes 25000, and 1.23456 becomes 12345.6 and is
// rounded to 12346. Texts that hold a decimal number work as well.
bool TDNJSONScalar::ToMoney(int64_t& result) const {
  double coins = 0;
  if (!ToDouble(coins)) return false;
  const double units = RoundHalfToEven(coins * 10000.0);
  // Both bounds are exact powers of two; NaN fails both comparisons.
  if (!(units >= -9223372036854775808.0 && units < 9223372036854775808.0)) return false;
  // The cast is defined only for values that fit, which the check above ensures. 2 to the power 63
  // itself is excluded there, as the largest signed 64-bit number is one less.
  result = static_cast<int64_t>(units);
  return true;
}

bool TDNJSONScalar::ToBoolean(bool& result) const {
  switch (kind_) {
    case TDNJSONScalarKind::jskNull:
      return false;
    case TDNJSONScalarKind::jskBoolean:
    case TDNJSONScalarKind::jskInt32:
    case TDNJSONScalarKind::jskInt64:
      result = signed_ != 0;
      return true;
    case TDNJSONScalarKind::jskCardinal:
    case TDNJSONScalarKind::jskUInt64:
      result = unsigned_ != 0;
      return true;
    case TDNJSONScalarKind::jskDouble:
    case TDNJSONScalarKind::jskDateTime:
      result = double_ != 0;
      return true;
    // Accepts the two words in any letter case, then any decimal number: "TRUE" and "0.5" are
    // true, "0" is false. Other texts such as "yes" fail, which lets the caller's default apply.
    case TDNJSONScalarKind::jskText: {
      if (EqualsIgnoringCase(text_, "true")) {
        result = true;
        return true;
      }
      if (EqualsIgnoringCase(text_, "false")) {
        result = false;
        return true;
      }
      double number = 0;
      if (!ReadDecimalDouble(text_, number)) return false;
      result = number != 0;
      return true;
    }
  }
  return false;
}

bool TDNJSONScalar::ToDateTime(TDateTime& result) const {
  switch (kind_) {
    case TDNJSONScalarKind::jskDateTime:
    case TDNJSONScalarKind::jskDouble:
      result = double_;
      return true;
    case TDNJSONScalarKind::jskInt32:
    case TDNJSONScalarKind::jskInt64:
      result = static_cast<double>(signed_);
      return true;
    case TDNJSONScalarKind::jskCardinal:
    case TDNJSONScalarKind::jskUInt64:
      result = static_cast<double>(unsigned_);
      return true;
    // A text counts only if it is a decimal number such as "45000.5". Null and Boolean values do
    // not convert.
    case TDNJSONScalarKind::jskText:
      return ReadDecimalDouble(text_, result);
    default:
      return false;
  }
}

// The kind is not kept across writing and parsing: a double 2.0 is written as 2 and comes back as
// a 32-bit integer, and a date-time comes back as a number.
std::string TDNJSONScalar::ToJSON() const {
  switch (kind_) {
    case TDNJSONScalarKind::jskNull:
      return "null";
    case TDNJSONScalarKind::jskBoolean:
      return signed_ != 0 ? "true" : "false";
    case TDNJSONScalarKind::jskInt32:
    case TDNJSONScalarKind::jskInt64:
      return IntegerText(signed_);
    case TDNJSONScalarKind::jskCardinal:
      return IntegerText(unsigned_);
    case TDNJSONScalarKind::jskDouble:
    case TDNJSONScalarKind::jskDateTime:
      return FormatJSONNumber(double_);
    case TDNJSONScalarKind::jskUInt64:
    case TDNJSONScalarKind::jskText:
      return QuoteJSONString(AsString());
  }
  return "null";
}

// Values of different kinds are unequal even if the number is the same: a 32-bit 5 differs from a
// 64-bit 5. A NaN is unequal to itself, as usual for doubles.
bool TDNJSONScalar::operator==(const TDNJSONScalar& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case TDNJSONScalarKind::jskNull:
      return true;
    case TDNJSONScalarKind::jskBoolean:
    case TDNJSONScalarKind::jskInt32:
    case TDNJSONScalarKind::jskInt64:
      return signed_ == other.signed_;
    case TDNJSONScalarKind::jskCardinal:
    case TDNJSONScalarKind::jskUInt64:
      return unsigned_ == other.unsigned_;
    case TDNJSONScalarKind::jskDouble:
    case TDNJSONScalarKind::jskDateTime:
      return double_ == other.double_;
    case TDNJSONScalarKind::jskText:
      return text_ == other.text_;
  }
  return false;
}

// ---- TDNJSONData ----

std::string TDNJSONData::ToJSON(bool pretty, const std::string& prefix) const {
  std::string out;
  AppendJSON(out, pretty, prefix);
  return out;
}

void TDNJSONData::SaveToStream(TStream& stream) const {
  stream.WriteRaw(ToCompactJSON());
}

namespace {

// A deep copy of any model value.
std::unique_ptr<TDNJSONData> CloneValue(const TDNJSONData& source) {
  // Members need their own branch: Create() would make one without a name, and Assign() has no
  // case for members and would throw.
  if (const auto* member = dynamic_cast<const TDNJSONNameValue*>(&source)) {
    auto copy = std::make_unique<TDNJSONNameValue>(member->Name());
    if (member->Value() != nullptr) copy->SetValue(CloneValue(*member->Value()));
    return copy;
  }
  std::unique_ptr<TDNJSONData> copy = source.Create();
  // Assign() fills the new empty value and calls back into this function for array elements, so
  // the copy shares no node with its source.
  copy->Assign(source);
  return copy;
}

}  // namespace

// Merges rather than replaces. Object members are matched by name and unmatched ones stay, array
// elements are appended, and scalars are overwritten. Assigning {"b":3} to {"a":1,"b":2} gives
// {"a":1,"b":3}, but assigning [2] to [1] gives [1,2]. Differing kinds throw.
void TDNJSONData::Assign(const TDNJSONData& source) {
  auto* targetObject = dynamic_cast<TDNJSONObject*>(this);
  const auto* sourceObject = dynamic_cast<const TDNJSONObject*>(&source);
  if (targetObject != nullptr && sourceObject != nullptr) {
    const int count = sourceObject->Count();
    for (int i = 0; i < count; ++i) {
      const TDNJSONNameValue& member = sourceObject->Member(i);
      const TDNJSONData* value = member.Value();
      if (dynamic_cast<const TDNJSONObject*>(value) != nullptr) {
        // Finds or creates the member; a value of another kind is first replaced by an empty
        // object. The nested Assign() then merges by the same rules.
        targetObject->ObjectByName(member.Name()).Assign(*value);
      } else if (dynamic_cast<const TDNJSONArray*>(value) != nullptr) {
        targetObject->ArrayByName(member.Name()).Assign(*value);
      } else if (dynamic_cast<const TDNJSONVariantValue*>(value) != nullptr) {
        targetObject->ValueByName(member.Name()).Assign(*value);
      } else {
        // Reached for a member without a value, reported as "nil", or with a value that is no
        // object, array or scalar. Members assigned before this one keep their new values.
        throw Exception("Error in TDNJSONData.Assign decoding " + member.Name() + " (" +
                        (value != nullptr ? value->ClassName() : "nil") + ")");
      }
    }
    return;
  }
  auto* targetArray = dynamic_cast<TDNJSONArray*>(this);
  const auto* sourceArray = dynamic_cast<const TDNJSONArray*>(&source);
  if (targetArray != nullptr && sourceArray != nullptr) {
    const int count = sourceArray->Count();  // fixed first: the source may be this array
    for (int i = 0; i < count; ++i) {
      targetArray->Insert(targetArray->Count(), CloneValue(sourceArray->Items(i)));
    }
    return;
  }
  auto* targetScalar = dynamic_cast<TDNJSONVariantValue*>(this);
  const auto* sourceScalar = dynamic_cast<const TDNJSONVariantValue*>(&source);
  if (targetScalar != nullptr && sourceScalar != nullptr) {
    targetScalar->SetValue(sourceScalar->Value());
    return;
  }
  throw Exception(std::string("Error in TDNJSONData.Assign assigning a ") + source.ClassName() +
                  " to a " + ClassName());
}

// ---- Parsing ----

namespace {

using TJson = nlohmann::json;

// Builds the model straight from the parser's events. A member name that breaks the name rule
// is remembered and raised after the whole text has parsed, so that a syntax error anywhere wins
// (the text then simply does not parse).
class TModelBuilder {
 public:
  // The return value of these event methods steers the parser: true continues, false makes
  // sax_parse stop and return false.
  bool null() { return PlaceScalar(TDNJSONScalar()); }
  bool boolean(bool value) { return PlaceScalar(TDNJSONScalar(value)); }
  // The library reports integers with a minus sign here and the others as unsigned. The cast picks
  // the scalar's width: -5 is stored in 32 bits, -3000000000 in 64.
  bool number_integer(TJson::number_integer_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX)
      return PlaceScalar(TDNJSONScalar(static_cast<int32_t>(value)));
    return PlaceScalar(TDNJSONScalar(static_cast<int64_t>(value)));
  }
  // Takes the narrowest signed type that fits, so that small numbers have the same kind whatever
  // their sign. 2147483647 is 32-bit, 2147483648 is 64-bit, and only numbers from
  // 9223372036854775808 on stay unsigned.
  bool number_unsigned(TJson::number_unsigned_t value) {
    if (value <= static_cast<uint64_t>(INT32_MAX))
      return PlaceScalar(TDNJSONScalar(static_cast<int32_t>(value)));
    if (value <= static_cast<uint64_t>(INT64_MAX))
      return PlaceScalar(TDNJSONScalar(static_cast<int64_t>(value)));
    return PlaceScalar(TDNJSONScalar(static_cast<uint64_t>(value)));
  }
  // Integers too large for 64 bits also arrive here, as the library falls back to a double for
  // them.
  bool number_float(TJson::number_float_t value, const std::string& /*text*/) {
    return PlaceScalar(TDNJSONScalar(static_cast<double>(value)));
  }
  bool string(std::string& value) { return PlaceScalar(TDNJSONScalar(std::move(value))); }
  // JSON text has no binary values; the library reports them only for its binary formats.
  bool binary(TJson::binary_t& /*value*/) {
    kindError_ = "Invalid TJSON Data type binary";
    return false;
  }
  bool start_object(std::size_t /*elements*/) { return Open(std::make_unique<TDNJSONObject>()); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t /*elements*/) { return Open(std::make_unique<TDNJSONArray>()); }
  bool end_array() { return Close(); }

  // Prepares the target that the next Place() call fills. The parser reports names only inside an
  // object, which is what makes the cast of the innermost list valid.
  bool key(std::string& name) {
    TLevel& level = levels_.back();
    auto* object = static_cast<TDNJSONObject*>(level.list);
    // The map spares a linear search per name, which would make large objects slow. Its indexes
    // stay right because members are only appended during a parse.
    const auto found = level.names.find(name);
    if (found != level.names.end()) {
      // A repeated name: the later value replaces the earlier one, in the first one's place.
      target_ = &object->Member(found->second);
      return true;
    }
    try {
      // The constructor checks the name and throws before anything is registered. It receives a
      // copy, so the name can be moved into the map afterwards. The raw pointer stays valid
      // because only ownership moves into the object, not the member itself.
      auto member = std::make_unique<TDNJSONNameValue>(name);
      target_ = member.get();
      level.names.emplace(std::move(name), object->Count());
      object->Insert(object->Count(), std::move(member));
    } catch (const Exception& e) {
      // Only the first bad name is kept. With no target, Place() sets the member's value aside and
      // the parse goes on.
      if (!nameError_) nameError_ = e.Message();
      target_ = nullptr;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& error) {
    parseError_ = error.what();
    return false;
  }

  std::unique_ptr<TDNJSONData> TakeRoot() { return std::move(root_); }
  const std::string& ParseError() const { return parseError_; }
  const std::optional<std::string>& NameError() const { return nameError_; }
  const std::string& KindError() const { return kindError_; }

 private:
  // The list pointer does not own: the list belongs to its parent, to root_ or to refused_, each
  // of which outlives the level.
  struct TLevel {
    TDNJSONList* list;
    std::unordered_map<std::string, int> names;  // objects only: name -> member index
  };

  bool PlaceScalar(TDNJSONScalar value) {
    auto scalar = std::make_unique<TDNJSONVariantValue>();
    scalar->SetValue(std::move(value));
    Place(std::move(scalar));
    return true;
  }

  bool Open(std::unique_ptr<TDNJSONList> list) {
    // Writing, copying and destroying a tree recurse once per level, so the limit also bounds
    // their stack use. The library does not call parse_error() when a handler stops it, so the
    // message is set here.
    if (levels_.size() >= static_cast<size_t>(TDNJSONData::kMaxParseDepth)) {
      parseError_ = "nesting deeper than " + IntegerText(TDNJSONData::kMaxParseDepth) + " levels";
      return false;
    }
    // Taken before ownership moves into the tree, because the level needs the pointer afterwards.
    TDNJSONList* raw = list.get();
    Place(std::move(list));
    levels_.push_back(TLevel{raw, {}});
    return true;
  }

  bool Close() {
    // The list already hangs in the tree, so closing only makes its parent the innermost level
    // again.
    levels_.pop_back();
    return true;
  }

  void Place(std::unique_ptr<TDNJSONData> value) {
    // With no open level this is the top value of the text, which may also be a lone scalar.
    if (levels_.empty()) {
      root_ = std::move(value);
      return;
    }
    TDNJSONList* list = levels_.back().list;
    if (auto* array = dynamic_cast<TDNJSONArray*>(list)) {
      array->Insert(array->Count(), std::move(value));
    } else if (target_ != nullptr) {
      target_->SetValue(std::move(value));
      // Cleared at once, as each name takes one value; for a nested object the names inside it set
      // their own targets.
      target_ = nullptr;
    } else {
      // The value of a refused member: kept alive until the parse ends, then dropped.
      refused_.push_back(std::move(value));
    }
  }

  std::unique_ptr<TDNJSONData> root_;
  std::vector<TLevel> levels_;
  TDNJSONNameValue* target_ = nullptr;
  std::vector<std::unique_ptr<TDNJSONData>> refused_;
  std::string parseError_;
  std::string kindError_;
  std::optional<std::string> nameError_;
};

}  // namespace

// Returns the tree, or nullptr after logging when the text does not parse, which includes empty
// input, trailing characters, invalid UTF-8 and too deep nesting. A well-formed text with a
// forbidden member name throws instead, so callers must handle both outcomes.
std::unique_ptr<TDNJSONData> TDNJSONData::ParseBytes(const std::string& bytes) {
  TModelBuilder builder;
  const bool parsed = TJson::sax_parse(bytes.begin(), bytes.end(), &builder,
                                       TJson::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
  if (!builder.KindError().empty()) throw EDNParametresError(builder.KindError());
  if (!parsed) {
    TLog::BroadcastLog(TLogType::ltdebug, "TDNJSONData",
                       "Error processing JSON: " + builder.ParseError());
    return nullptr;
  }
  if (builder.NameError()) throw Exception(*builder.NameError());
  return builder.TakeRoot();
}

std::unique_ptr<TDNJSONData> TDNJSONData::ParseText(const std::string& text) {
  std::string ascii;
  ascii.reserve(text.size());
  DecodeUTF8Lenient(text, [&](uint32_t codePoint) {
    ascii += codePoint < 0x80 ? static_cast<char>(codePoint) : '?';
  });
  return ParseBytes(ascii);
}

// ---- TDNJSONList ----

void TDNJSONList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index (" + IntegerText(index) + ") out of bounds");
}

TDNJSONData& TDNJSONList::Items(int index) {
  CheckIndex(index);
  return *items_[static_cast<size_t>(index)];
}

const TDNJSONData& TDNJSONList::Items(int index) const {
  CheckIndex(index);
  return *items_[static_cast<size_t>(index)];
}

void TDNJSONList::ValidateInsert(int index, const TDNJSONData* item) const {
  // The index may equal Count(), which appends; Items() and Delete() do not allow that value.
  if (index < 0 || index > Count()) {
    throw Exception("Invalid insert at index " + IntegerText(index) +
                    " (Count:" + IntegerText(Count()) + ")");
  }
  if (item == nullptr) throw Exception("Object is nil");
}

void TDNJSONList::Insert(int index, std::unique_ptr<TDNJSONData> item) {
  // Runs before the list changes, so a refused item leaves it as it was; the item itself is
  // destroyed with its pointer. The check is virtual, which lets objects add their own rule.
  ValidateInsert(index, item.get());
  items_.insert(items_.begin() + index, std::move(item));
}

void TDNJSONList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

// Destroys the items from last to first.
void TDNJSONList::Clear() {
  while (!items_.empty()) items_.pop_back();
}

// Does not run ValidateInsert(): the caller must pass an item that is not null, because Items()
// dereferences it unchecked. The old item is destroyed, and references to it become invalid.
void TDNJSONList::ReplaceItem(int index, std::unique_ptr<TDNJSONData> item) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)] = std::move(item);
}

// ---- TDNJSONArray ----

std::unique_ptr<TDNJSONData> TDNJSONArray::Create() const {
  return std::make_unique<TDNJSONArray>();
}

void TDNJSONArray::AppendJSON(std::string& out, bool pretty, const std::string& prefix) const {
  if (pretty) out += prefix;
  out += '[';
  // Each nested level is indented by three more spaces. Line breaks come only after commas, so the
  // brackets share a line with the first and last item. Scalars ignore the prefix and get no
  // indentation of their own.
  const std::string inner = pretty ? prefix + "   " : std::string();
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) {
      out += ',';
      if (pretty) out += '\n' + prefix;
    }
    Items(i).AppendJSON(out, pretty, inner);
  }
  out += ']';
}

template <typename T>
T& TDNJSONArray::ItemAt(int index) {
  // Only a negative index is an error. An index past the end fills the gap with new scalars, so
  // index 2 on an empty array leaves three items.
  if (index < 0) throw EListError("List index (" + IntegerText(index) + ") out of bounds");
  while (index >= Count()) Insert(Count(), std::make_unique<TDNJSONVariantValue>());
  // An item of another kind is replaced by an empty one of the wanted kind, and its content is
  // lost.
  if (auto* wanted = dynamic_cast<T*>(&Items(index))) return *wanted;
  auto fresh = std::make_unique<T>();
  T& result = *fresh;
  ReplaceItem(index, std::move(fresh));
  return result;
}

TDNJSONVariantValue& TDNJSONArray::ValueAt(int index) {
  return ItemAt<TDNJSONVariantValue>(index);
}
TDNJSONObject& TDNJSONArray::ObjectAt(int index) {
  return ItemAt<TDNJSONObject>(index);
}
TDNJSONArray& TDNJSONArray::ArrayAt(int index) {
  return ItemAt<TDNJSONArray>(index);
}

// ---- TDNJSONNameValue ----

TDNJSONNameValue::TDNJSONNameValue(std::string name) : name_(std::move(name)) {
  // An empty name passes, as there is no character to refuse; Create() relies on that.
  CheckValidName(name_);
}

std::unique_ptr<TDNJSONData> TDNJSONNameValue::Create() const {
  return std::make_unique<TDNJSONNameValue>(std::string());
}

void TDNJSONNameValue::AppendJSON(std::string& out, bool pretty, const std::string& prefix) const {
  if (pretty) out += prefix;
  AppendQuoted(out, name_);
  out += ':';
  // A member whose value was never set is still written, as null, so that the text stays valid
  // JSON.
  if (value_ == nullptr) {
    out += "null";
  } else {
    value_->AppendJSON(out, pretty, pretty ? prefix + "   " : std::string());
  }
}

void TDNJSONNameValue::CheckValidName(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // '-' is allowed except in first place: "a-b" passes and "-a" fails. Bytes outside ASCII fail
    // as well. Positions in the message count from 1, so a space in "a b" is reported at 2/3.
    if (IsNameStartChar(c) || (i > 0 && c == '-')) continue;
    throw Exception("Invalid char " + std::string(1, c) + " at pos " + IntegerText(i + 1) + "/" +
                    IntegerText(name.size()));
  }
}

// ---- TDNJSONObject ----

std::unique_ptr<TDNJSONData> TDNJSONObject::Create() const {
  return std::make_unique<TDNJSONObject>();
}

void TDNJSONObject::AppendJSON(std::string& out, bool pretty, const std::string& prefix) const {
  if (pretty) out += prefix;
  out += '{';
  const std::string inner = pretty ? prefix + "   " : std::string();
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) {
      out += ',';
      if (pretty) out += '\n' + prefix;
    }
    Items(i).AppendJSON(out, pretty, inner);
  }
  out += '}';
}

void TDNJSONObject::ValidateInsert(int index, const TDNJSONData* item) const {
  // Must come first: it refuses null, so ClassName() below can be called on the item. Member()
  // relies on the kind check that follows for its unchecked cast.
  TDNJSONList::ValidateInsert(index, item);
  if (dynamic_cast<const TDNJSONNameValue*>(item) == nullptr) {
    throw Exception(
        std::string("Object inside a TDNJSONData must be a TDNJSONNameValue (currently ") +
        item->ClassName() + ")");
  }
}

TDNJSONNameValue& TDNJSONObject::Member(int index) {
  return static_cast<TDNJSONNameValue&>(Items(index));
}

const TDNJSONNameValue& TDNJSONObject::Member(int index) const {
  return static_cast<const TDNJSONNameValue&>(Items(index));
}

int TDNJSONObject::IndexOfName(const std::string& name) const {
  // A linear search with exact letter case; the first match wins if a name occurs twice.
  for (int i = 0; i < Count(); ++i) {
    if (Member(i).Name() == name) return i;
  }
  return -1;
}

TDNJSONNameValue* TDNJSONObject::FindName(const std::string& name) {
  const int index = IndexOfName(name);
  return index < 0 ? nullptr : &Member(index);
}

const TDNJSONNameValue* TDNJSONObject::FindName(const std::string& name) const {
  const int index = IndexOfName(name);
  return index < 0 ? nullptr : &Member(index);
}

template <typename T>
T& TDNJSONObject::MemberValue(const std::string& name) {
  // Finds or creates the member, then makes sure its value has the wanted kind. A missing value or
  // one of another kind is replaced by an empty one, so asking for a scalar where an object stands
  // discards that object.
  TDNJSONNameValue* member = FindName(name);
  if (member == nullptr) {
    auto fresh = std::make_unique<TDNJSONNameValue>(name);
    member = fresh.get();
    Insert(Count(), std::move(fresh));
  }
  if (auto* wanted = dynamic_cast<T*>(member->Value())) return *wanted;
  auto value = std::make_unique<T>();
  T& result = *value;
  member->SetValue(std::move(value));
  return result;
}

TDNJSONVariantValue& TDNJSONObject::ValueByName(const std::string& name) {
  return MemberValue<TDNJSONVariantValue>(name);
}
TDNJSONObject& TDNJSONObject::ObjectByName(const std::string& name) {
  return MemberValue<TDNJSONObject>(name);
}
TDNJSONArray& TDNJSONObject::ArrayByName(const std::string& name) {
  return MemberValue<TDNJSONArray>(name);
}

void TDNJSONObject::DeleteName(const std::string& name) {
  const int index = IndexOfName(name);
  if (index >= 0) Delete(index);
}

// Looks without creating anything, unlike the typed reads. A missing name counts as null; objects
// and arrays do not.
bool TDNJSONObject::IsNull(const std::string& name) const {
  const TDNJSONNameValue* member = FindName(name);
  if (member == nullptr) return true;
  const auto* scalar = dynamic_cast<const TDNJSONVariantValue*>(member->Value());
  return scalar != nullptr && scalar->IsNull();
}

std::string TDNJSONObject::AsString(const std::string& name, const std::string& defaultValue) {
  const TDNJSONVariantValue& value = ValueByName(name);
  // The default applies only to a null that Stored() does not report as stored; a stored null
  // reads as an empty text.
  if (value.IsNull()) return value.Stored() ? std::string() : defaultValue;
  return value.AsString(defaultValue);
}

int32_t TDNJSONObject::AsInteger(const std::string& name, int32_t defaultValue) {
  // A name that was missing stays behind as a new member after this call; the same holds for the
  // other typed reads. Null does not convert, so it gives the default.
  return ValueByName(name).AsInteger(defaultValue);
}

int64_t TDNJSONObject::AsInt64(const std::string& name, int64_t defaultValue) {
  return ValueByName(name).AsInt64(defaultValue);
}

uint32_t TDNJSONObject::AsCardinal(const std::string& name, uint32_t defaultValue) {
  return ValueByName(name).AsCardinal(defaultValue);
}

double TDNJSONObject::AsDouble(const std::string& name, double defaultValue) {
  return ValueByName(name).AsDouble(defaultValue);
}

bool TDNJSONObject::AsBoolean(const std::string& name, bool defaultValue) {
  return ValueByName(name).AsBoolean(defaultValue);
}

int64_t TDNJSONObject::AsMoney(const std::string& name, int64_t defaultValue) {
  return ValueByName(name).AsMoney(defaultValue);
}

TDateTime TDNJSONObject::AsDateTime(const std::string& name, TDateTime defaultValue) {
  return ValueByName(name).AsDateTime(defaultValue);
}

// ---- TDNJSONVariantValue ----

std::unique_ptr<TDNJSONData> TDNJSONVariantValue::Create() const {
  return std::make_unique<TDNJSONVariantValue>();
}

void TDNJSONVariantValue::AppendJSON(std::string& out, bool /*pretty*/,
                                     const std::string& /*prefix*/) const {
  out += value_.ToJSON();
}

std::string TDNJSONVariantValue::AsString(const std::string& /*defaultValue*/) const {
  // Every kind has a text; null's is empty.
  return value_.AsString();
}

int32_t TDNJSONVariantValue::AsInteger(int32_t defaultValue) const {
  int32_t result = 0;
  // The default covers every failed conversion: null, text that is no integer, and numbers outside
  // 32 bits.
  return value_.ToInteger(result) ? result : defaultValue;
}

int64_t TDNJSONVariantValue::AsInt64(int64_t defaultValue) const {
  int64_t result = 0;
  return value_.ToInt64(result) ? result : defaultValue;
}

uint32_t TDNJSONVariantValue::AsCardinal(uint32_t defaultValue) const {
  // Goes through 64 bits and keeps the lower 32: 4294967295 is read as it is, and -1 gives the
  // same number.
  return static_cast<uint32_t>(AsInt64(defaultValue));
}

double TDNJSONVariantValue::AsDouble(double defaultValue) const {
  double result = 0;
  return value_.ToDouble(result) ? result : defaultValue;
}

bool TDNJSONVariantValue::AsBoolean(bool defaultValue) const {
  bool result = false;
  return value_.ToBoolean(result) ? result : defaultValue;
}

int64_t TDNJSONVariantValue::AsMoney(int64_t defaultValue) const {
  int64_t result = 0;
  // The default is returned unscaled, so it must already be in ten-thousandths: 10000 stands for
  // 1.
  return value_.ToMoney(result) ? result : defaultValue;
}

TDateTime TDNJSONVariantValue::AsDateTime(TDateTime defaultValue) const {
  TDateTime result = 0;
  return value_.ToDateTime(result) ? result : defaultValue;
}

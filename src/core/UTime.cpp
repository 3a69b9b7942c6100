/*
 * Converts between date-time values, which count days as a floating number, and 32-bit Unix
 * seconds, and turns both into text. A date-time value carries no zone, so the caller must know
 * whether it is local or UTC. Conversions between the two use the offset in force at the time of
 * the call, whatever date the value names. Elapsed texts work on the difference of two Unix times.
 */
#include "core/UTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "core/UResourceStrings.h"

namespace {

// Texts with %s get their number through FormatText; the two singular ones are returned as they
// stand.
const TResourceString rsSecondsAgo("utime.rssecondsago", "%s seconds ago");
const TResourceString rs1MinuteAgo("utime.rs1minuteago", "1 minute ago");
const TResourceString rsMinutesAgo("utime.rsminutesago", "%s minutes ago");
const TResourceString rs1HourAgo("utime.rs1hourago", "1 hour ago");
const TResourceString rsHoursAgo("utime.rshoursago", "%s hours ago");
const TResourceString rsDaysAgo("utime.rsdaysago", "%s days ago");

struct TDateTimeFields {
  tm fields{};
  int milliseconds = 0;
};

// Splits a date-time value into calendar fields (the value's own zone is kept).
TDateTimeFields SplitDateTime(TDateTime value) {
  // Fractions of a day are seldom exact in binary, so rounding to whole milliseconds comes before
  // the split.
  const int64_t totalMs = std::llround((value - kUnixEpochDateTime) * kSecondsPerDay * 1000.0);
  int64_t seconds = totalMs / 1000;
  int64_t ms = totalMs % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
  // and 999 ms.
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  TDateTimeFields result;
  const time_t asTime = static_cast<time_t>(seconds);
  // gmtime_r adds no zone offset, so local values stay local.
  gmtime_r(&asTime, &result.fields);
  result.milliseconds = static_cast<int>(ms);
  return result;
}

}  // namespace

TDateTime NowLocalDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const double seconds = static_cast<double>(now.tv_sec + local.tm_gmtoff) + now.tv_nsec / 1e9;
  return seconds / kSecondsPerDay + kUnixEpochDateTime;
}

int LocalTimeOffsetMinutes() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // Positive east of Greenwich: 19800 seconds give 330, and LocalDateTimeToUTC turns 12:00 into
  // 06:30.
  return static_cast<int>(local.tm_gmtoff / 60);
}

TDateTime LocalDateTimeToUTC(TDateTime local) {
  return local - LocalTimeOffsetMinutes() / (24.0 * 60.0);
}

TDateTime UTCDateTimeToLocal(TDateTime utc) { return utc + LocalTimeOffsetMinutes() / (24.0 * 60.0); }

uint32_t DateTimeToUnixSeconds(TDateTime value) {
  const double seconds = std::nearbyint((value - kUnixEpochDateTime) * kSecondsPerDay);
  // Goes through a signed integer because converting a negative double straight to unsigned is
  // undefined.
  return static_cast<uint32_t>(static_cast<int64_t>(seconds));
}

TDateTime UnixSecondsToDateTime(uint32_t seconds) { return seconds / kSecondsPerDay + kUnixEpochDateTime; }

uint32_t UnivDateTimeToUnix() { return DateTimeToUnixSeconds(LocalDateTimeToUTC(NowLocalDateTime())); }

std::string ElapsedTextSinceUnixTime(uint32_t unixTime) {
  return ElapsedTextSinceUnixTime(unixTime, UnivDateTimeToUnix());
}

std::string ElapsedTextSinceUnixTime(uint32_t unixTime, uint32_t nowUnixTime) {
  // Negative when unixTime lies ahead of now: 30 seconds ahead gives "-30 seconds ago" in the
  // default text.
  const int32_t d = static_cast<int32_t>(nowUnixTime - unixTime);
  // The magnitude picks the unit, and the division drops the rest: 150 gives 2 minutes, 7300 gives
  // 2 hours. Widening first keeps the lowest 32-bit value from overflowing.
  const int64_t a = std::llabs(int64_t{d});
  if (a < 60) return FormatText(rsSecondsAgo.Text(), {std::to_string(d)});
  if (a < 120) return rs1MinuteAgo.Text();
  if (a < 3600) return FormatText(rsMinutesAgo.Text(), {std::to_string(d / 60)});
  if (a < 7200) return rs1HourAgo.Text();
  if (a < 86400) return FormatText(rsHoursAgo.Text(), {std::to_string(d / 3600)});
  return FormatText(rsDaysAgo.Text(), {std::to_string(d / 86400)});
}

std::string ElapsedTextSinceDateTime(TDateTime local) {
  return ElapsedTextSinceUnixTime(DateTimeToUnixSeconds(LocalDateTimeToUTC(local)));
}

std::string FormatDateTimeMs(TDateTime value) {
  const TDateTimeFields split = SplitDateTime(value);
  char text[40];
  // tm counts years from 1900 and months from 0.
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", split.fields.tm_year + 1900,
                split.fields.tm_mon + 1, split.fields.tm_mday, split.fields.tm_hour, split.fields.tm_min,
                split.fields.tm_sec, split.milliseconds);
  return text;
}

// Nineteen characters reach up to the seconds for a four-digit year. The milliseconds are cut, not
// rounded.
std::string FormatDateTime(TDateTime value) { return FormatDateTimeMs(value).substr(0, 19); }

// Conversions between local date-times of the GUI, UTC date-times and the 32-bit Unix seconds
// that blocks, peers and JSON-RPC carry, and the elapsed-time texts of the views. Conversions
// use the machine's current offset from UTC. Stateless: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/ULog.h"

constexpr double kUnixEpochDateTime = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

TDateTime NowLocalDateTime();
// The machine's current offset from UTC in whole minutes (positive east of Greenwich).
int LocalTimeOffsetMinutes();
TDateTime LocalDateTimeToUTC(TDateTime local);
TDateTime UTCDateTimeToLocal(TDateTime utc);
// (value - 25569) x 86400 rounded half to even, cut to its low 32 bits.
uint32_t DateTimeToUnixSeconds(TDateTime value);
TDateTime UnixSecondsToDateTime(uint32_t seconds);
// DateTimeToUnixSeconds(LocalDateTimeToUTC(now)): the current time of the whole system.
uint32_t UnivDateTimeToUnix();
// "5 seconds ago", "1 minute ago", ..., "3 days ago" in the current language.
std::string ElapsedTextSinceUnixTime(uint32_t unixTime);
std::string ElapsedTextSinceUnixTime(uint32_t unixTime, uint32_t nowUnixTime);
std::string ElapsedTextSinceDateTime(TDateTime local);

// "yyyy-mm-dd hh:nn:ss.zzz" of a date-time value, without any locale.
std::string FormatDateTimeMs(TDateTime value);
// "yyyy-mm-dd hh:nn:ss" of a date-time value, without any locale.
std::string FormatDateTime(TDateTime value);

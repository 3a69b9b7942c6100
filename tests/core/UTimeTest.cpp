/*
 * Checks the time helpers against fixed values: the elapsed-time phrases, the conversions between
 * Unix seconds and day-based date-times, the local and UTC pair, and the date texts. One test
 * installs a translator for the phrases and takes it out again, and the last one fills the
 * placeholders of FormatText.
 */
#include "core/UTime.h"

#include <gtest/gtest.h>

#include "core/UResourceStrings.h"

TEST(UTimeTest, ElapsedTextTable) {
  const uint32_t now = 1700000000;
  struct TCase {
    int64_t secondsAgo;
    const char* expected;
  };
  // Rows below zero are times after now. -300 / 60 = -5 keeps its minus sign, while -90 expects
  // the singular text, which shows none.
  const TCase cases[] = {
      {0, "0 seconds ago"},        {59, "59 seconds ago"},     {60, "1 minute ago"},
      {119, "1 minute ago"},       {120, "2 minutes ago"},     {3599, "59 minutes ago"},
      {3600, "1 hour ago"},        {7199, "1 hour ago"},       {7200, "2 hours ago"},
      {86399, "23 hours ago"},     {86400, "1 days ago"},      {-5, "-5 seconds ago"},
      {-90, "1 minute ago"},       {-300, "-5 minutes ago"},   {-86400 * 3, "-3 days ago"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ElapsedTextSinceUnixTime(static_cast<uint32_t>(now - c.secondsAgo), now), c.expected) << c.secondsAgo;
  }
}

TEST(UTimeTest, ElapsedTextFollowsTheTranslator) {
  TResourceStrings::SetTranslator([](const std::string& key) -> std::optional<std::string> {
    if (key == "utime.rsminutesago") return std::string("%s perce");
    return std::nullopt;
  });
  EXPECT_EQ(ElapsedTextSinceUnixTime(1000, 1000 + 600), "10 perce");
  EXPECT_EQ(ElapsedTextSinceUnixTime(1000, 1000 + 60), "1 minute ago");
  // The translator is shared by the whole program; left in place, it would change the texts that
  // later tests expect.
  TResourceStrings::SetTranslator(nullptr);
  EXPECT_EQ(ElapsedTextSinceUnixTime(1000, 1000 + 600), "10 minutes ago");
}

TEST(UTimeTest, UnixSecondsConversions) {
  EXPECT_EQ(DateTimeToUnixSeconds(25569.0), 0u);
  // Day 25569 is 1970-01-01, and half a day is 43200 seconds.
  EXPECT_EQ(DateTimeToUnixSeconds(25569.5), 43200u);
  EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(86400), 25570.0);
  // Block timestamps are unsigned: a time after 2038 stays after 2038.
  EXPECT_GT(UnixSecondsToDateTime(0x80000000u), UnixSecondsToDateTime(0x7FFFFFFFu));
  // The largest 32-bit time must come back without losing a second to the rounding of the double.
  EXPECT_EQ(DateTimeToUnixSeconds(UnixSecondsToDateTime(0xFFFFFFFFu)), 0xFFFFFFFFu);
}

TEST(UTimeTest, LocalAndUtcRoundTrip) {
  const TDateTime local = 45000.25;
  EXPECT_DOUBLE_EQ(UTCDateTimeToLocal(LocalDateTimeToUTC(local)), local);
  EXPECT_DOUBLE_EQ(local - LocalDateTimeToUTC(local), LocalTimeOffsetMinutes() / 1440.0);
}

TEST(UTimeTest, DateTimeTextsIgnoreTheLocale) {
  EXPECT_EQ(FormatDateTimeMs(25569.0), "1970-01-01 00:00:00.000");
  // 45351 - 25569 = 19782 days after 1970-01-01, a leap day.
  EXPECT_EQ(FormatDateTime(45351.5), "2024-02-29 12:00:00");
}

TEST(UResourceStringsTest, FormatTextReplacesPlaceholdersInOrder) {
  EXPECT_EQ(FormatText("%s of %d: %s", {"a", "2", "c"}), "a of 2: c");
  EXPECT_EQ(FormatText("100%% %s", {"done"}), "100% done");
  // A placeholder with no value left stays in the text.
  EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and %s");
}

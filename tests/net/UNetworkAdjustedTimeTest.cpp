/*
 * Checks the clock that shifts this node's time by the median offset of its peers. A peer's
 * timestamp becomes an offset against an injected UTC clock, kept once per IP with a count of its
 * links, and the median of these offsets feeds the adjusted time and the latest timestamp for a
 * new block. The table test pins the median rule alone; the others feed samples through AddNewIp
 * and RemoveIp and read the results and log lines.
 */
#include <gtest/gtest.h>

#include <climits>

#include "net/UNetworkAdjustedTime.h"
#include "support/TestSupport.h"

namespace {

// The clock stands still at this value, so no result depends on when the tests run; the literal
// 1700000005 in a log check below is this value plus 5.
constexpr uint32_t kNow = 1700000000;

TNetworkAdjustedTime::TUtcClock FixedClock(uint32_t now = kNow) {
  return [now] { return now; };
}

}  // namespace

TEST(UNetworkAdjustedTimeTest, MedianRuleTable) {
  struct TCase {
    std::vector<int32_t> offsets;
    int32_t expected;
  };
  // Fewer than four offsets give 0. From four on, an odd count gives the middle of the sorted
  // offsets and an even count the mean of the middle two, cut toward zero: -3 and 0 give -1, -5
  // and -4 give -4.
  const TCase cases[] = {
      {{}, 0},
      {{50}, 0},
      {{-100, 7, 300}, 0},
      {{-10, 0, 2, 30}, 1},
      {{30, -10, 2, 0}, 1},
      {{-3, -3, 0, 5}, -1},
      {{-8, -1, 4, 9, 100}, 4},
      {{1, 2, 3, 4, 5, 6}, 3},
      {{-6, -5, -4, -3}, -4},
      // Far-apart offsets neither overflow the order nor the mean of the middle two.
      {{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, 0},
      {{-2000000000, -2000000000, 2000000000, -2000000000}, -2000000000},
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, INT32_MAX},
      {{INT32_MAX, INT32_MIN, 0, 5, -5}, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TNetworkAdjustedTime::MedianOffset(c.offsets), c.expected)
        << testing::PrintToString(c.offsets);
  }
}

TEST(UNetworkAdjustedTimeTest, SamplesAreTakenPerIpAgainstTheUtcClock) {
  TNetworkAdjustedTime time(FixedClock());
  time.AddNewIp("127.0.0.1", kNow - 10);
  time.AddNewIp("127.0.0.2", kNow);
  time.AddNewIp("127.0.0.3", kNow + 2);
  EXPECT_EQ(time.Offset(), 0) << "three samples are not trusted";
  time.AddNewIp("127.0.0.4", kNow + 30);
  EXPECT_EQ(time.Offset(), 1);
  EXPECT_EQ(time.AdjustedTime(), kNow + 1);
  // The limit lies 15 seconds past the adjusted time: 1 + 15 = 16.
  EXPECT_EQ(time.MaxTimestampForNewBlock(), kNow + 16);
  // A later link from a known IP replaces that IP's offset and adds a reference.
  time.AddNewIp("127.0.0.4", kNow + 50);
  EXPECT_EQ(time.SampleCount(), 4);
  EXPECT_EQ(time.SampleTotal(), 5);
  EXPECT_EQ(time.ReferencesOf("127.0.0.4"), 2);
  EXPECT_EQ(time.Offset(), 1);
  // The fifth IP makes the count odd: of -10, 0, 2, 50 and 100 the middle one is 2.
  time.AddNewIp("127.0.0.5", kNow + 100);
  EXPECT_EQ(time.Offset(), 2);
}

TEST(UNetworkAdjustedTimeTest, SampleGoesWithItsLastLink) {
  TCollectingLog log;
  TNetworkAdjustedTime time(FixedClock());
  time.AddNewIp("127.0.0.9", kNow + 5);
  time.AddNewIp("127.0.0.9", kNow + 5);
  EXPECT_EQ(time.ReferencesOf("127.0.0.9"), 2);
  EXPECT_EQ(time.SampleTotal(), 2);
  time.RemoveIp("127.0.0.9");
  EXPECT_EQ(time.ReferencesOf("127.0.0.9"), 1);
  EXPECT_EQ(time.SampleCount(), 1);
  time.RemoveIp("127.0.0.9");
  EXPECT_EQ(time.SampleCount(), 0);
  EXPECT_EQ(time.SampleTotal(), 0);

  // IPs are compared exactly: another spelling is another IP, and an unknown one changes nothing.
  time.AddNewIp("LOCALHOST", kNow);
  time.RemoveIp("localhost");
  EXPECT_EQ(time.SampleCount(), 1);
  EXPECT_EQ(time.SampleTotal(), 1);
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, "TNetworkAdjustedTime");
  EXPECT_EQ(errors[0].text, "RemoveIp not found (localhost) - Total:1/1 Offset:0");
  bool added = false;
  for (const auto& entry : log.Entries(TLogType::ltdebug)) {
    if (entry.text == "AddNewIp (127.0.0.9,1700000005) - Total:1/2 Offset:0") added = true;
  }
  EXPECT_TRUE(added);
}

TEST(UNetworkAdjustedTimeTest, MedianChangeIsLoggedWithTheSortedOffsets) {
  TCollectingLog log;
  TNetworkAdjustedTime time(FixedClock());
  // Three samples leave the offset at 0 and the fourth moves it to 1, the mean of 0 and 2, hence a
  // single info line. Adding 20 gives the addresses the distinct endings 50, 10, 22 and 20.
  for (int32_t offset : {30, -10, 2, 0}) {
    time.AddNewIp("127.0.1." + std::to_string(offset + 20), kNow + offset);
  }
  const auto infos = log.Entries(TLogType::ltinfo);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].text,
            "Updated NAT median offset. My offset is now 1 (before 0) based on 4/4 connections "
            ",-10,0,2,30");
}

TEST(UNetworkAdjustedTimeTest, OffsetMovesTheLatestBlockTimestamp) {
  TNetworkAdjustedTime time(FixedClock());
  for (int i = 0; i < 5; ++i) time.AddNewIp("127.0.0." + std::to_string(i + 1), kNow + 20);
  EXPECT_EQ(time.Offset(), 20);
  EXPECT_EQ(time.MaxTimestampForNewBlock(), kNow + 35);
  // Peers behind this node move it back.
  TNetworkAdjustedTime behind(FixedClock());
  for (int i = 0; i < 4; ++i) behind.AddNewIp("127.0.0." + std::to_string(i + 1), kNow - 3600);
  EXPECT_EQ(behind.Offset(), -3600);
  EXPECT_EQ(behind.AdjustedTime(), kNow - 3600);
}

/*
 * Drives TLog through its outlets: a file, a handler delivered on the main thread, and a handler
 * called in the logging thread. Entries enter through AddLogEntry on one log or through
 * BroadcastLog to the logs that accept broadcasts, so several tests switch broadcasts off to keep
 * foreign entries out of their counts. Delivery to the main thread happens only while the test
 * pumps calls, which PumpUntil does between logging and checking. The file tests write inside a
 * temporary folder and read the result back through FileLines.
 */
#include "core/ULog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "core/UMainThread.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "support/TestSupport.h"

namespace {

// Splits at CRLF and drops the terminators. A closing CRLF adds no empty last element, because
// start then equals the size: "a\r\nb\r\n" gives {"a", "b"}. Text after the last CRLF still counts
// as a line.
std::vector<std::string> FileLines(const std::string& path) {
  TRawBytes content;
  EXPECT_TRUE(TFileUtil::ReadWholeFile(path, content));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Pumps calls handed to the main thread until done() or a generous limit.
template <typename Predicate>
void PumpUntil(Predicate done) {
  // The bound on the rounds makes a lost entry show up as a failed check in the caller instead of
  // a hang.
  for (int i = 0; i < 1000 && !done(); ++i) TMainThread::CheckSynchronize(10);
}

}  // namespace

TEST(TLogTest, LogLineFormat) {
  // 2024-02-29 13:05:09.007 as a date-time value.
  const TDateTime time = 45351.0 + (13 * 3600 + 5 * 60 + 9.007) / 86400.0;
  struct TCase {
    TLogType type;
    bool main;
    uint32_t thread;
    const char* expected;
  };
  // The MAIN or TID prefix follows the flag, not the thread number, which is padded to eight hex
  // digits, so 7 becomes 00000007.
  const TCase cases[] = {
      {TLogType::ltinfo, true, 0x1A2B, "2024-02-29 13:05:09.007 MAIN:00001A2B [Info] <TNode> hello\r\n"},
      {TLogType::ltupdate, false, 0xFFFFFFFF, "2024-02-29 13:05:09.007 TID:FFFFFFFF [Update] <TNode> hello\r\n"},
      {TLogType::lterror, false, 7, "2024-02-29 13:05:09.007 TID:00000007 [Error] <TNode> hello\r\n"},
      {TLogType::ltdebug, true, 0, "2024-02-29 13:05:09.007 MAIN:00000000 [Debug] <TNode> hello\r\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TLog::FormatLogLine(c.type, time, c.main, c.thread, "TNode", "hello"), c.expected);
  }
}

TEST(TLogTest, FileReceivesOnlyItsTypesAfterTheStartLine) {
  TTemporaryFolder folder;
  const std::string path = folder.Path() + "/deeper/still/TavroktWallet.log";
  TLog log;
  log.SetReceiveBroadcasts(false);
  // The two inner folders do not exist yet, so setting the name has to create them.
  log.SetFileName(path);
  log.SetFileName(path);  // the same name again: no second start line
  log.AddLogEntry(TLogType::ltdebug, "TTest", "debug is not written");
  log.AddLogEntry(TLogType::lterror, "TTest", "error is written");
  std::thread worker([&] { log.AddLogEntry(TLogType::ltupdate, "TTest", "from a worker"); });
  worker.join();
  TLog::BroadcastLog(TLogType::lterror, "TTest", "broadcast is not received");

  const std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" MAIN:"), std::string::npos);
  // The time stamp takes 23 characters and " MAIN:" with eight digits takes 14. " TID:" is one
  // shorter, so the worker's line is searched instead of cut.
  EXPECT_EQ(lines[0].substr(23 + 14), " [Info] <TLog> Log file start: " + path);
  EXPECT_EQ(lines[1].substr(23 + 14), " [Error] <TTest> error is written");
  EXPECT_NE(lines[2].find(" TID:"), std::string::npos);
  EXPECT_NE(lines[2].find("[Update] <TTest> from a worker"), std::string::npos);

  // The new set replaces the old one: debug now adds a fourth line and error adds none.
  log.SetFileLogTypes({TLogType::ltdebug});
  log.AddLogEntry(TLogType::ltdebug, "TTest", "now debug is written");
  log.AddLogEntry(TLogType::lterror, "TTest", "and error is not");
  EXPECT_EQ(FileLines(path).size(), 4u);
}

TEST(TLogTest, FileIsAppendedAcrossLogs) {
  TTemporaryFolder folder;
  const std::string path = folder.File("a.log");
  {
    // The scope ends the first log before the second opens the same file; each contributes one
    // start line.
    TLog first;
    first.SetFileName(path);
  }
  TLog second;
  second.SetFileName(path);
  EXPECT_EQ(FileLines(path).size(), 2u);
}

TEST(TLogTest, BroadcastReachesOnlyLogsThatReceiveBroadcasts) {
  TCollectingLog listening;
  TCollectingLog deaf;
  deaf.Log().SetReceiveBroadcasts(false);
  TLog::BroadcastLog(TLogType::ltinfo, "TTest", "to all");
  deaf.Log().AddLogEntry(TLogType::ltinfo, "TTest", "direct");
  ASSERT_EQ(listening.Entries().size(), 1u);
  EXPECT_EQ(listening.Entries()[0].text, "to all");
  ASSERT_EQ(deaf.Entries().size(), 1u);
  EXPECT_EQ(deaf.Entries()[0].text, "direct");
}

TEST(TLogTest, EntriesReachTheMainThreadHandlerInOrderNoneLostOrDoubled) {
  TLog log;
  log.SetReceiveBroadcasts(false);
  std::map<std::string, std::vector<int>> received;
  std::atomic<int> count{0};
  bool allOnMain = true;
  // The handler changes the map without a lock, which holds only because the calls arrive on the
  // thread that pumps.
  log.SetOnNewLog([&](TLogType, TDateTime, uint32_t, const std::string& sender, const std::string& text) {
    allOnMain = allOnMain && TMainThread::IsMainThread();
    received[sender].push_back(std::stoi(text));
    count.fetch_add(1);
  });
  constexpr int kThreads = 4;
  constexpr int kEntries = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i) log.AddLogEntry(TLogType::ltdebug, "W" + std::to_string(t), std::to_string(i));
    });
  }
  PumpUntil([&] { return count.load() == kThreads * kEntries; });
  for (auto& writer : writers) writer.join();
  PumpUntil([&] { return count.load() == kThreads * kEntries; });
  EXPECT_TRUE(allOnMain);
  ASSERT_EQ(received.size(), static_cast<size_t>(kThreads));
  for (const auto& [sender, numbers] : received) {
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kEntries)) << sender;
    // Order is checked per writer; how the four writers interleave is left open.
    for (int i = 0; i < kEntries; ++i) ASSERT_EQ(numbers[i], i) << sender;
  }
}

TEST(TLogTest, EntriesWithoutAHandlerAreNotQueued) {
  TLog log;
  log.SetReceiveBroadcasts(false);
  // No handler is set yet, so this entry must not turn up once one is.
  log.AddLogEntry(TLogType::ltinfo, "TTest", "lost");
  int delivered = 0;
  log.SetOnNewLog([&](TLogType, TDateTime, uint32_t, const std::string&, const std::string&) { ++delivered; });
  log.AddLogEntry(TLogType::ltinfo, "TTest", "kept");
  PumpUntil([&] { return delivered > 0; });
  EXPECT_EQ(delivered, 1);
}

TEST(TLogTest, TeardownWithQueuedEntriesIsClean) {
  // The rounds wait 0, 40, 80, 120 and 160 ms, so teardown meets the delivery thread at different
  // moments.
  for (int round = 0; round < 5; ++round) {
    int delivered = 0;
    auto log = std::make_unique<TLog>();
    log->SetOnNewLog([&](TLogType, TDateTime, uint32_t, const std::string&, const std::string&) { ++delivered; });
    std::thread writer([&] {
      for (int i = 0; i < 2000; ++i) log->AddLogEntry(TLogType::ltinfo, "TTest", "queued");
    });
    writer.join();
    // Let the delivery thread block in its hand-over to the main thread, then destroy the log
    // on the main thread without pumping first.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 40));
    log.reset();
    EXPECT_LE(delivered, 2000);
  }
}

TEST(TLogTest, HandlerInTheLoggingThreadSeesEveryEntry) {
  TLog log;
  log.SetReceiveBroadcasts(false);
  std::thread::id seenOn;
  std::string seenText;
  log.SetOnEntryInThread([&](TLogType, TDateTime, uint32_t, const std::string&, const std::string& text) {
    seenOn = std::this_thread::get_id();
    seenText = text;
  });
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    log.AddLogEntry(TLogType::ltdebug, "TTest", "in thread");
  });
  // The join orders the worker's writes before the reads below, so plain variables are enough.
  worker.join();
  EXPECT_EQ(seenOn, workerId);
  EXPECT_EQ(seenText, "in thread");
}

// The system's logging: one class-level call (TLog::BroadcastLog) that hands an entry to every
// TLog that accepts broadcasts. A TLog writes chosen types to its file, passes each entry to a
// handler on the logging thread, and queues entries that its delivery thread hands to a
// handler on the main (GUI) thread every 100 ms. Any thread may log; a TLog is created and
// destroyed by its owner on the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/UThread.h"

enum class TLogType : uint8_t { ltinfo = 0, ltupdate = 1, lterror = 2, ltdebug = 3 };

// A set of log types, one bit per type.
class TLogTypes {
 public:
  constexpr TLogTypes() = default;
  constexpr TLogTypes(std::initializer_list<TLogType> types) {
    for (TLogType type : types) Include(type);
  }
  constexpr void Include(TLogType type) { bits_ |= Bit(type); }
  constexpr void Exclude(TLogType type) { bits_ &= static_cast<uint8_t>(~Bit(type)); }
  constexpr bool Contains(TLogType type) const { return (bits_ & Bit(type)) != 0; }
  constexpr bool operator==(const TLogTypes&) const = default;

 private:
  static constexpr uint8_t Bit(TLogType type) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(type)); }
  uint8_t bits_ = 0;
};

// Local date-time: days since 30 December 1899.
using TDateTime = double;

// "Info", "Update", "Error", "Debug".
const char* LogTypeText(TLogType type);

using TNewLogEvent = std::function<void(TLogType logType, TDateTime time, uint32_t threadId,
                                        const std::string& sender, const std::string& logText)>;

struct TLogData {
  TLogType logType = TLogType::ltinfo;
  TDateTime time = 0;
  uint32_t threadId = 0;
  std::string sender;
  std::string logText;
};

class TLog;

// Delivers a log's queued entries on the main thread every 100 ms.
class TThreadSafeLogEvent : public TDNThread {
 public:
  explicit TThreadSafeLogEvent(TLog& log) : log_(log) {}
  const char* ClassName() const override { return "TThreadSafeLogEvent"; }

 protected:
  void BCExecute() override;

 private:
  TLog& log_;
};

class TLog {
 public:
  TLog();
  virtual ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  virtual const char* ClassName() const { return "TLog"; }

  // Hands the entry to every log that receives broadcasts, in creation order.
  static void BroadcastLog(TLogType logType, const std::string& sender, const std::string& logText);
  // One entry for this log alone.
  void AddLogEntry(TLogType logType, const std::string& sender, const std::string& logText);

  // Opens (creating folders as needed) or closes the file; raises EFOpenError when the file
  // cannot be opened. Writes a "Log file start: " entry to this log when a file was opened.
  void SetFileName(const std::string& fileName);
  std::string FileName() const;
  TLogTypes FileLogTypes() const;
  void SetFileLogTypes(TLogTypes types);
  bool ReceiveBroadcasts() const { return receiveBroadcasts_.load(); }
  void SetReceiveBroadcasts(bool receive) { receiveBroadcasts_.store(receive); }
  // The main-thread handler; entries are queued only while it is set.
  void SetOnNewLog(TNewLogEvent handler);
  bool HasOnNewLog() const;
  // The handler called on the logging thread, under the file lock.
  void SetOnEntryInThread(TNewLogEvent handler);

  // Main thread: hands every queued entry to the main-thread handler, in order.
  void DeliverPendingLogs();

  // The log line of the file, ending CR LF.
  static std::string FormatLogLine(TLogType logType, TDateTime time, bool mainThread, uint32_t threadId,
                                   const std::string& sender, const std::string& logText);
  static uint32_t CurrentThreadId();

 protected:
  // Called after every entry, outside the file lock.
  virtual void AfterLogEntry(TLogType /*logType*/, const std::string& /*sender*/,
                             const std::string& /*logText*/) {}

 private:
  class TLogFile;

  mutable std::mutex fileLock_;
  std::unique_ptr<TLogFile> file_;
  std::string fileName_;
  TLogTypes fileLogTypes_{TLogType::ltinfo, TLogType::ltupdate, TLogType::lterror};
  TNewLogEvent onEntryInThread_;

  mutable std::mutex queueLock_;
  std::deque<TLogData> queue_;
  TNewLogEvent onNewLog_;

  std::atomic<bool> receiveBroadcasts_{true};
  std::unique_ptr<TThreadSafeLogEvent> deliveryThread_;
};

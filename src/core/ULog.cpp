/*
 * Moves an entry from the logging thread to its targets in one pass: AddLogEntry writes the file
 * and calls the in-thread handler at once, then leaves a copy in a queue. The delivery thread
 * later has DeliverPendingLogs empty that queue on the main thread. BroadcastLog reaches the logs
 * through a process-wide registry that the constructor and destructor maintain. Where locks nest,
 * the order is registry, fileLock_, queueLock_; another order could deadlock.
 */
#include "core/ULog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "core/UStreams.h"
#include "core/UTime.h"

namespace {

// Every TLog from its creation to its destruction, in creation order. Re-entrant, because a
// handler called while broadcasting may log again.
struct TLogRegistry {
  std::recursive_mutex lock;
  std::vector<TLog*> logs;
};

TLogRegistry& Registry() {
  static auto* registry = new TLogRegistry();  // outlives every log, also at exit
  return *registry;
}

void AppendHex8(std::string& text, uint32_t value) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof(digits), "%08X", value);
  text.append(digits, static_cast<size_t>(length));
}

}  // namespace

// The log file, opened for appending; closed with the object.
class TLog::TLogFile {
 public:
  explicit TLogFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw EFOpenError("Unable to open file \"" + path + "\": " + std::strerror(errno));
  }
  ~TLogFile() { ::close(fd_); }
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // A failed write loses the line but never the caller's work.
  void Append(const std::string& line) {
    const char* data = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop continues with the rest. An interrupted
    // call is repeated, while a result of zero ends the loop so that it cannot spin.
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      left -= static_cast<size_t>(written);
    }
  }

 private:
  int fd_ = -1;
};

const char* LogTypeText(TLogType type) {
  switch (type) {
    case TLogType::ltinfo: return "Info";
    case TLogType::ltupdate: return "Update";
    case TLogType::lterror: return "Error";
    case TLogType::ltdebug: return "Debug";
  }
  return "";
}

void TThreadSafeLogEvent::BCExecute() {
  while (!Terminated()) {
    SleepUnlessTerminated(100);
    // Without a handler DeliverPendingLogs would do nothing, so the main thread is not disturbed.
    // Termination may also have come during the sleep.
    if (Terminated() || !log_.HasOnNewLog()) continue;
    Synchronize([this] { log_.DeliverPendingLogs(); });
  }
}

TLog::TLog() {
  {
    TLogRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    registry.logs.push_back(this);
  }
  deliveryThread_ = std::make_unique<TThreadSafeLogEvent>(*this);
  deliveryThread_->Start();
}

TLog::~TLog() {
  // Clearing the handlers first stops new queueing and makes a delivery still on its way return
  // early. The thread must end before the members go, because it holds a reference to this log.
  SetOnNewLog(nullptr);
  SetOnEntryInThread(nullptr);
  deliveryThread_->Terminate();
  deliveryThread_->WaitFor();
  deliveryThread_.reset();
  {
    TLogRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    registry.logs.erase(std::remove(registry.logs.begin(), registry.logs.end(), this), registry.logs.end());
  }
  std::lock_guard fileGuard(fileLock_);
  file_.reset();
  std::lock_guard queueGuard(queueLock_);
  queue_.clear();
}

void TLog::BroadcastLog(TLogType logType, const std::string& sender, const std::string& logText) {
  TLogRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  for (TLog* log : registry.logs) {
    if (log->ReceiveBroadcasts()) log->AddLogEntry(logType, sender, logText);
  }
}

void TLog::AddLogEntry(TLogType logType, const std::string& sender, const std::string& logText) {
  // Taken before the locks, so the time is that of the call, not of the end of a wait for another
  // thread.
  const TDateTime now = NowLocalDateTime();
  const uint32_t threadId = CurrentThreadId();
  {
    std::lock_guard guard(fileLock_);
    if (file_ && fileLogTypes_.Contains(logType)) {
      file_->Append(FormatLogLine(logType, now, TMainThread::IsMainThread(), threadId, sender, logText));
    }
    // The type filter applies to the file alone; this handler gets every type. It runs with the
    // non-recursive fileLock_ held, so it must not add an entry to this same TLog.
    if (onEntryInThread_) onEntryInThread_(logType, now, threadId, sender, logText);
    // Queued while fileLock_ is still held, so that queue and file keep the same order.
    std::lock_guard queueGuard(queueLock_);
    if (onNewLog_) queue_.push_back(TLogData{logType, now, threadId, sender, logText});
  }
  AfterLogEntry(logType, sender, logText);
}

void TLog::SetFileName(const std::string& fileName) {
  {
    std::lock_guard guard(fileLock_);
    if (fileName == fileName_) return;
    // The old file closes before the new one opens. An empty name, or a folder that cannot be
    // made, leaves the log without a file and without a start entry.
    file_.reset();
    fileName_ = fileName;
    if (fileName.empty()) return;
    if (!TFileUtil::ForceDirectories(TFileUtil::ExtractFileDir(fileName))) return;
    file_ = std::make_unique<TLogFile>(fileName);
  }
  // Logged after the block, because AddLogEntry takes fileLock_ itself.
  AddLogEntry(TLogType::ltinfo, ClassName(), "Log file start: " + fileName);
}

std::string TLog::FileName() const {
  std::lock_guard guard(fileLock_);
  return fileName_;
}

TLogTypes TLog::FileLogTypes() const {
  std::lock_guard guard(fileLock_);
  return fileLogTypes_;
}

void TLog::SetFileLogTypes(TLogTypes types) {
  std::lock_guard guard(fileLock_);
  fileLogTypes_ = types;
}

void TLog::SetOnNewLog(TNewLogEvent handler) {
  std::lock_guard guard(queueLock_);
  onNewLog_ = std::move(handler);
}

bool TLog::HasOnNewLog() const {
  std::lock_guard guard(queueLock_);
  return static_cast<bool>(onNewLog_);
}

void TLog::SetOnEntryInThread(TNewLogEvent handler) {
  std::lock_guard guard(fileLock_);
  onEntryInThread_ = std::move(handler);
}

void TLog::DeliverPendingLogs() {
  std::deque<TLogData> entries;
  TNewLogEvent handler;
  {
    std::lock_guard guard(queueLock_);
    if (!onNewLog_) return;
    // Swapping takes the whole batch at once, and the copied handler stays valid if it is replaced
    // meanwhile. Entries logged by the handler itself wait for the next delivery.
    entries.swap(queue_);
    handler = onNewLog_;
  }
  // The handler runs outside the queue lock, so that it may log itself.
  for (const TLogData& entry : entries) {
    handler(entry.logType, entry.time, entry.threadId, entry.sender, entry.logText);
  }
}

std::string TLog::FormatLogLine(TLogType logType, TDateTime time, bool mainThread, uint32_t threadId,
                                const std::string& sender, const std::string& logText) {
  // An lterror entry of sender ECIES with the text "bad key" from main thread 4660 gives the time,
  // then " MAIN:00001234 [Error] <ECIES> bad key" and CR LF.
  std::string line = FormatDateTimeMs(time);
  line += mainThread ? " MAIN:" : " TID:";
  AppendHex8(line, threadId);
  line += " [";
  line += LogTypeText(logType);
  line += "] <";
  line += sender;
  line += "> ";
  line += logText;
  line += "\r\n";
  return line;
}

uint32_t TLog::CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

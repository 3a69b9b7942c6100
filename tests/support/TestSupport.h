// Helpers shared by the test programs: temporary folders and a log that collects entries.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/ULog.h"

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTemporaryFolder {
 public:
  TTemporaryFolder();
  ~TTemporaryFolder();
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A log that records every entry it receives on the logging thread.
class TCollectingLog {
 public:
  struct TEntry {
    TLogType type;
    std::string sender;
    std::string text;
  };
  TCollectingLog();
  std::vector<TEntry> Entries() const;
  // Entries of the given type only.
  std::vector<TEntry> Entries(TLogType type) const;
  TLog& Log() { return log_; }

 private:
  mutable std::mutex mutex_;
  std::vector<TEntry> entries_;
  TLog log_;
};

// Upper-case hexadecimal of bytes, for comparing whole values in failure messages.
std::string HexOf(const std::string& bytes);
// The bytes that an upper- or lower-case hexadecimal text spells (the text must be valid).
std::string BytesOfHex(const std::string& hex);

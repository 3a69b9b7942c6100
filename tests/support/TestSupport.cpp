#include "support/TestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

TTemporaryFolder::TTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrok-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTemporaryFolder::~TTemporaryFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

TCollectingLog::TCollectingLog() {
  log_.SetOnEntryInThread([this](TLogType type, TDateTime, uint32_t, const std::string& sender,
                                 const std::string& text) {
    std::lock_guard guard(mutex_);
    entries_.push_back({type, sender, text});
  });
}

std::vector<TCollectingLog::TEntry> TCollectingLog::Entries() const {
  std::lock_guard guard(mutex_);
  return entries_;
}

std::vector<TCollectingLog::TEntry> TCollectingLog::Entries(TLogType type) const {
  std::vector<TEntry> result;
  for (const TEntry& entry : Entries()) {
    if (entry.type == type) result.push_back(entry);
  }
  return result;
}

std::string HexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string BytesOfHex(const std::string& hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hexadecimal digit in test data");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hexadecimal test data");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
  return bytes;
}

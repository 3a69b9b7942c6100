/*
 * Gives tests throwaway surroundings and lets them spell binary data by hand. The byte writers
 * stack on one another: the 16-bit one fixes the byte order, and wider integers and length
 * prefixes are joined from it, while the readers undo the same layout. Collected log entries are
 * shared between the logging thread and the test under one mutex.
 */
#include "support/TestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "core/UCrypto.h"

TTemporaryFolder::TTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrok-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so path_ is taken from pattern only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTemporaryFolder::~TTemporaryFolder() {
  std::error_code ignored;
  // A test may have taken away its own rights on the folder; without them remove_all could not
  // empty it. Errors are dropped because a destructor must not throw.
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
  // Checked first because the loop reads digits in pairs, up to hex[i + 1]. "4a" gives 4 * 16 + 10
  // = 74.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hexadecimal test data");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
  return bytes;
}

std::string U16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string U32(uint32_t value) {
  return U16(value & 0xFFFF) + U16(static_cast<uint16_t>(value >> 16));
}

std::string U64(uint64_t value) {
  return U32(static_cast<uint32_t>(value)) + U32(static_cast<uint32_t>(value >> 32));
}

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Goes from the highest byte down; at() throws when fewer than four bytes remain.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

uint64_t U64At(const std::string& bytes, size_t at) {
  return U32At(bytes, at) | uint64_t{U32At(bytes, at + 4)} << 32;
}

std::string Str(const std::string& bytes) {
  // The prefix holds 16 bits, so bytes may be at most 65535 long.
  return U16(static_cast<uint16_t>(bytes.size())) + bytes;
}

TECDSA_Public PublicKeyOf(const char* privateHexa) {
  TECPrivateKey key;
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve, privateHexa);
  return key.GetPublicKey();
}

// Helpers shared by the test programs: temporary folders and a log that collects entries.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UConst.h"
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

// Little-endian integers and length-prefixed strings, written independently of the stream code so
// that tests can build and read binary forms by hand.
std::string U16(uint16_t value);
std::string U32(uint32_t value);
std::string U64(uint64_t value);
uint32_t U32At(const std::string& bytes, size_t at);
uint64_t U64At(const std::string& bytes, size_t at);
// A 16-bit length, then the bytes.
std::string Str(const std::string& bytes);

// The public key of a secp256k1 private number given in hexadecimal.
TECDSA_Public PublicKeyOf(const char* privateHexa);

// Upper-case hexadecimal of bytes, for comparing whole values in failure messages.
std::string HexOf(const std::string& bytes);
// The bytes that an upper- or lower-case hexadecimal text spells (the text must be valid).
std::string BytesOfHex(const std::string& hex);

// Puts a network profile in force while it lives and restores the previous one.
class TScopedNetworkProfile {
 public:
  explicit TScopedNetworkProfile(const TNetworkProfile& profile)
      : previous_(TNetworkProfile::Current()) {
    TNetworkProfile::Select(profile);
  }
  ~TScopedNetworkProfile() { TNetworkProfile::Select(previous_); }
  TScopedNetworkProfile(const TScopedNetworkProfile&) = delete;
  TScopedNetworkProfile& operator=(const TScopedNetworkProfile&) = delete;

 private:
  const TNetworkProfile& previous_;
};

// Selects the easy test network for a whole test program; register it once per program with
// testing::AddGlobalTestEnvironment(new TTestNetworkEnvironment).
class TTestNetworkEnvironment : public testing::Environment {
 public:
  void SetUp() override { TNetworkProfile::Select(TNetworkProfile::Test()); }
};

// The message of the E that call raises, or "(no <what>)" when it raises none.
template <typename E, typename F>
std::string ExceptionMessageOf(F&& call, const char* what = "exception") {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return std::string("(no ") + what + ")";
}

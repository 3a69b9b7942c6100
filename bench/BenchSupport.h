// Shared pieces of the benchmark programs: a scratch folder for the run. Any thread once the
// first call has returned.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsupport {

// "$TMPDIR/tavrok-bench-XXXXXX" (or under /tmp), made at the first call and removed with its
// files when the program ends.
inline const std::string& BenchFolder() {
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                                 "/tavrok-bench-XXXXXX");
    if (::mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(BenchFolder(), error);
    });
    return path;
  }();
  return *folder;
}

}  // namespace benchsupport

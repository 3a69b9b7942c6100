// A scratch folder for the fuzz targets that read files: made once per process under the system's
// temporary folder, emptied between inputs and removed when the process exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/UStreams.h"

inline const std::string& FuzzFolder() {
  // Never destroyed, so that the removal at exit still finds it.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                                 "/tavrok-fuzz-XXXXXX");
    if (::mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(FuzzFolder(), error);
    });
    return path;
  }();
  return *folder;
}

inline void EmptyFuzzFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FuzzFolder(), error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

inline void WriteFuzzFile(const std::string& path, const std::string& bytes) {
  TFileStream file(path, TFileStream::TMode::fmCreate);
  file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

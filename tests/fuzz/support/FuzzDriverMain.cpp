// The driver of one fuzz target in the ordinary build:
//   <driver> replay [FOLDER...]   runs the target once over its own seeds and every file in the
//                                 folders (the committed corpus); exit 0 when nothing aborted
//   <driver> write-seeds FOLDER   writes the target's seeds into FOLDER as seed-NNN files
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/FuzzSupport.h"

namespace {

void RunOne(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Replay(int argc, char** argv) {
  size_t count = 0;
  for (const std::string& seed : FuzzSeeds()) {
    RunOne(seed);
    ++count;
  }
  for (int i = 2; i < argc; ++i) {
    std::error_code error;
    if (!std::filesystem::is_directory(argv[i], error)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      RunOne(ReadWholeFile(entry.path()));
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}

int WriteSeeds(const std::string& folder) {
  std::filesystem::create_directories(folder);
  size_t index = 0;
  for (const std::string& seed : FuzzSeeds()) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03zu", index++);
    std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary | std::ios::trunc);
    out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name);
      return 1;
    }
  }
  std::printf("wrote %zu seeds to %s\n", index, folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  FuzzInitialiseOnce();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "replay") return Replay(argc, argv);
  if (mode == "write-seeds" && argc == 3) return WriteSeeds(argv[2]);
  std::fprintf(stderr, "usage: %s replay [FOLDER...] | write-seeds FOLDER\n", argv[0]);
  return 2;
}

// The child of the file storage's crash test: opens the storage in the given folder, restores its
// account state from the storage's checkpoint and stored blocks, then stores further blocks and
// prints the number of each block on its own line once SaveBlock has returned, until it has
// stored the given number of blocks or is killed.
//
//   FileStorageCrashChild <folder> <blocks>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "chain/FileStorageCrashSupport.h"
#include "core/UMainThread.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <blocks>\n", argv[0]);
    return 2;
  }
  TMainThread::SetMainThread();
  try {
    const uint32_t blocks = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    storagetest::TGrowingBank bank;
    TFileStorage storage;
    storage.SetDatabaseFolder(argv[1]);
    storage.SetBank(&bank);
    std::string errors;
    if (!storagetest::RestoreGrowingChain(storage, bank, errors)) {
      std::fprintf(stderr, "restore: %s\n", errors.c_str());
      return 3;
    }
    while (bank.SafeBox().BlocksCount() < blocks) {
      const uint32_t n = bank.SafeBox().BlocksCount();
      if (!storagetest::StoreNextCrashBlock(storage, bank)) {
        std::fprintf(stderr, "block %u not saved\n", n);
        return 4;
      }
      const std::string line = std::to_string(n) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return 5;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

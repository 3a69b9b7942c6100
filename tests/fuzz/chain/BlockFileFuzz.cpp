// Opening a block file: its tables, entries and block data. The input is the whole file. A
// read-only open and a writable open (which cuts a damaged or unfinished tail) must agree on the
// stored blocks, every stored block must read without a fault, and a second writable open must
// find the file as the first left it.
#include <string>
#include <vector>

#include "chain/FuzzFolder.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "support/FuzzSupport.h"

namespace {

constexpr int64_t kMaxBlocksRead = 64;

struct TOpened {
  bool opened = false;
  int64_t first = 0;
  int64_t last = -1;
};

TOpened OpenAndRead(bool readOnly) {
  TOpened result;
  TFileStorage storage;
  storage.SetDatabaseFolder(FuzzFolder());
  storage.SetReadOnly(readOnly);
  try {
    storage.Initialize();
  } catch (const Exception&) {
    return result;
  }
  result.opened = true;
  result.first = storage.GetFirstBlockNumber();
  result.last = storage.GetLastBlockNumber();
  for (int64_t n = result.first; n <= result.last && n < result.first + kMaxBlocksRead; ++n) {
    TDNOperationsComp block;
    storage.BlockExists(static_cast<uint32_t>(n));
    storage.LoadBlock(block, static_cast<uint32_t>(n));
  }
  return result;
}

std::string BlockFile() {
  return FuzzFolder() + "/" + TFileStorage::kBlockFileName;
}

std::string FileBytes() {
  TRawBytes bytes;
  TFileUtil::ReadWholeFile(BlockFile(), bytes);
  return bytes;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  RegisterOperationTypes();
  EmptyFuzzFolder();
  {
    TFileStorage storage;
    storage.SetDatabaseFolder(FuzzFolder());
    storage.Initialize();
    TECPrivateKey key;
    key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
    // Blocks 998 and 999 in the first segment, 1998 in the second.
    for (uint32_t n : {998u, 999u, 1998u}) {
      TDNOperationsComp block;
      block.SetAccountKey(key.GetPublicKey());
      block.SetBlockPayload("seed " + std::to_string(n));
      TMemoryStream form;
      block.SaveStorageForm(form);
      std::string bytes = form.Bytes();
      for (int i = 0; i < 4; ++i) bytes[5 + i] = static_cast<char>(n >> (8 * i));  // block number
      TMemoryStream numbered(bytes);
      std::string errors;
      block.LoadStorageForm(numbered, errors);
      storage.SaveBlock(block);
    }
  }
  const std::string whole = FileBytes();
  EmptyFuzzFolder();
  std::string damaged = whole;
  damaged[16000 + (whole.size() - 16000) / 2] ^= 0x01;
  return {whole,
          whole.substr(0, whole.size() - 7),
          whole.substr(0, whole.size() - 16100),
          whole.substr(0, 16000 + 5),
          damaged,
          std::string(16000, '\0')};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  RegisterOperationTypes();
  EmptyFuzzFolder();
  const std::string input = FuzzBytes(data, size);
  WriteFuzzFile(BlockFile(), input);
  const TOpened view = OpenAndRead(true);
  FUZZ_CHECK(FileBytes() == input);  // a read-only open changes nothing
  const TOpened writer = OpenAndRead(false);
  FUZZ_CHECK(view.opened == writer.opened);
  if (writer.opened) {
    FUZZ_CHECK(view.last == writer.last);
    FUZZ_CHECK(writer.last < 0 || view.first == writer.first);
    const std::string recovered = FileBytes();
    const TOpened again = OpenAndRead(false);
    FUZZ_CHECK(again.opened && again.last == writer.last);
    FUZZ_CHECK(FileBytes() == recovered);
  }
  return 0;
}

// The node's answers to a peer's chain requests (GET BLOCKS, GET OPERATIONS BLOCK, GET SAFEBOX)
// over a chain of the genesis block in file storage. The first byte picks the request, the rest
// is its data part. Whatever it holds, an answer never names more blocks than the chain has,
// and a refusal always carries its reason.
#include <memory>
#include <string>
#include <vector>

#include "chain/FuzzFolder.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UStreams.h"
#include "net/UNetServing.h"
#include "support/FuzzSupport.h"

namespace {

std::string U32Bytes(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

TDNBank& Chain() {
  static TDNBank* bank = [] {
    RegisterOperationTypes();
    auto* chain = new TDNBank();
    chain->SetStorageClass(&TFileStorage::CreateStorage);
    dynamic_cast<TFileStorage&>(chain->Storage()).SetDatabaseFolder(FuzzFolder() + "/Data");
    chain->Storage().Initialize();
    std::string errors;
    chain->AdoptGenesisBlock(errors);
    return chain;
  }();
  return *bank;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  return {std::string(1, '\0') + U32Bytes(0) + U32Bytes(0),
          std::string(1, '\0') + U32Bytes(5) + U32Bytes(1000),
          std::string(1, '\0') + U32Bytes(10) + U32Bytes(5),
          std::string(1, '\1') + U32Bytes(0) + U32Bytes(0),
          std::string(1, '\1') + U32Bytes(0),
          std::string(1, '\2') + U32Bytes(100) + std::string("\x20\x00", 2) + std::string(32, 'h') +
              U32Bytes(0) + U32Bytes(99),
          std::string(1, '\2') + U32Bytes(0)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  if (size == 0) return 0;
  TDNBank& bank = Chain();
  TMemoryStream request(FuzzBytes(data + 1, size - 1));
  TNetServeReply reply;
  switch (data[0] % 3) {
    case 0:
      reply = TNetChainServing::GetBlocks(bank, request);
      break;
    case 1:
      reply = TNetChainServing::GetOperationsBlock(bank, request);
      break;
    default:
      reply = TNetChainServing::GetSafeBox(bank, request);
      break;
  }
  using TKind = TNetServeReply::TKind;
  if (reply.kind == TKind::rkBadPeer || reply.kind == TKind::rkBadPeerPlain ||
      reply.kind == TKind::rkError) {
    FUZZ_CHECK(!reply.text.empty());
  }
  if (reply.kind == TKind::rkAnswer && data[0] % 3 != 2) {
    FUZZ_CHECK(reply.data.size() >= 4);
    uint32_t count = 0;
    for (int i = 3; i >= 0; --i) count = (count << 8) | static_cast<uint8_t>(reply.data[i]);
    FUZZ_CHECK(count <= bank.BlocksCount());
  }
  return 0;
}

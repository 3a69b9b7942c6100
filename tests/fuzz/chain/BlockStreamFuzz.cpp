// The block streams of peers and of the block files, in every format byte. The first byte picks
// the reader (network or storage bodies); the rest is the stream. Whatever reads must write back
// in network form and read again to the same header and operations.
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "support/FuzzSupport.h"

namespace {

std::string NetworkForm(const TDNOperationsComp& block, bool headerOnly) {
  TMemoryStream stream;
  block.SaveNetworkForm(headerOnly, stream);
  return stream.Bytes();
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  RegisterOperationTypes();
  TECPrivateKey key;
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
  TDNOperationsComp block;
  block.SetAccountKey(key.GetPublicKey());
  block.SetBlockPayload("seed");
  std::string errors;
  TOpTransaction transfer(5, 1, 6, key, 12345, 10, "payload");
  TOpBuyAccount purchase(5, 2, 22, 0, 5000, 6000, 3, key.GetPublicKey(), key, "");
  block.AddOperation(false, transfer, errors);
  block.AddOperation(false, purchase, errors);
  const std::string network = NetworkForm(block, false);
  const std::string header = NetworkForm(block, true);
  TMemoryStream storage;
  // The storage form keeps its own layout, so it is saved apart from the two network forms and
  // gives the storage reader a seed it is meant to accept.
  block.SaveStorageForm(storage);
  // Formats 0 and 1: the same without the two protocol fields.
  const std::string older = std::string(1, '\0') + network.substr(5);
  const std::string olderHeader = std::string(1, '\1') + header.substr(5);
  std::vector<std::string> seeds;
  // Each form goes to both readers, so each also meets layouts meant for the other. The reader
  // byte comes first, and the half-length copy ends the stream partway through.
  for (char reader : {'\0', '\1'}) {
    for (const std::string& form : {network, header, storage.Bytes(), older, olderHeader}) {
      seeds.push_back(reader + form);
      seeds.push_back(reader + form.substr(0, form.size() / 2));
    }
    // Only the format byte changes here: substr(1) drops the old one and keeps the rest of the
    // network form.
    seeds.push_back(reader + std::string("\x05") + network.substr(1));
  }
  // The count constructor is needed because a "\0" literal would convert to an empty string and
  // lose the reader byte.
  seeds.push_back(std::string(1, '\0') +
                  TCrypto::HexaToRaw(TNetworkProfile::Production().GenesisBlock));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  RegisterOperationTypes();
  // Without this return, data[0] would be read from an empty input and size - 1 would wrap round.
  if (size == 0) return 0;
  // Only the lowest bit counts: 0 and 2 pick the network reader, 1 and 3 the storage reader.
  const bool storageReader = (data[0] & 1) != 0;
  TMemoryStream stream(FuzzBytes(data + 1, size - 1));
  TDNOperationsComp block;
  std::string errors;
  const bool read =
      storageReader ? block.LoadStorageForm(stream, errors) : block.LoadNetworkForm(stream, errors);
  // A refusal must give a reason, and an accepted stream must leave errors empty.
  if (!read) {
    FUZZ_CHECK(!errors.empty());
    return 0;
  }
  FUZZ_CHECK(errors.empty());
  const TOperationBlock& h = block.OperationBlock();
  // A block read as a header alone has no operations to compare with its hash and fee, so both
  // checks pass it by.
  FUZZ_CHECK(block.IsOnlyOperationBlock() ||
             h.operations_hash == block.OperationsHashTree().HashTree());
  FUZZ_CHECK(block.IsOnlyOperationBlock() || h.fee == block.OperationsHashTree().TotalFee());
  // A header-only block is written header-only again, whichever reader it came through.
  TMemoryStream again(NetworkForm(block, block.IsOnlyOperationBlock()));
  TDNOperationsComp back;
  FUZZ_CHECK(back.LoadNetworkForm(again, errors));
  // The reader must use up all that the writer produced; bytes left over in the fuzz input itself
  // are not checked.
  FUZZ_CHECK(again.Remaining() == 0);
  FUZZ_CHECK(TDNOperationsComp::SameBlockHeader(back.OperationBlock(), h));
  FUZZ_CHECK(back.Count() == block.Count());
  FUZZ_CHECK(back.DigestPart3() == block.DigestPart3());
  return 0;
}

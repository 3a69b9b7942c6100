// The operations-list stream of blocks, peer messages and "rawoperations". The first byte picks
// the form (network, storage, extended storage); the rest is the stream. What reads must write
// back the bytes it consumed and keep its hash through a network round trip.
#include "chain/OperationStreamFuzz.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationsHashTree.h"

namespace {

std::string ListStream(const TOperationsHashTree& tree, bool forStorage) {
  TMemoryStream stream;
  tree.SaveToStream(stream, forStorage);
  return stream.Bytes();
}

bool CarriesRawKey(const TOperationsHashTree& tree) {
  for (int i = 0; i < tree.OperationsCount(); ++i) {
    switch (tree.GetOperation(i).OpType()) {
      case 2:  // change key
      case 4:  // list for sale
      case 7:  // change key signed by another account
        return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  using namespace operationfuzz;
  RegisterOperationTypes();
  TOperationsHashTree tree;
  tree.AddOperation(TOpTransaction(5, 1, 6, SeedKey(), 12345, 10, "payload"));
  tree.AddOperation(
      TOpBuyAccount(5, 2, 22, 0, 5000, 6000, 3, SeedKey().GetPublicKey(), SeedKey(), ""));
  std::vector<std::string> seeds;
  for (char mode : {'\0', '\1', '\2'}) {
    const std::string list = ListStream(tree, mode != '\0');
    seeds.push_back(mode + list);
    seeds.push_back(mode + list.substr(0, list.size() - 5));
    seeds.push_back(mode + std::string("\x01\x00\x00\x00\x09\x00\x00\x00", 8));
  }
  seeds.push_back(std::string(1, '\0') + std::string(4, '\0'));
  seeds.push_back(std::string(1, '\0') + std::string("\xFF\xFF\xFF\xFF", 4));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  RegisterOperationTypes();
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const bool fromStorage = mode != 0;
  const bool extended = mode == 2;
  const std::string bytes = FuzzBytes(data + 1, size - 1);
  TMemoryStream stream(bytes);
  TOperationsHashTree tree;
  std::string errors;
  if (!tree.LoadFromStream(stream, fromStorage, extended, errors)) {
    FUZZ_CHECK(!errors.empty());
    return 0;
  }
  const std::string consumed = bytes.substr(0, static_cast<size_t>(stream.Position()));
  if (!fromStorage || extended) {
    const std::string written = ListStream(tree, fromStorage);
    // Bodies that carry a key in its raw form write the empty or unreadable raw key in its one
    // long form; every other body comes back byte for byte, and what is written reads back to
    // itself.
    if (!CarriesRawKey(tree)) FUZZ_CHECK(written == consumed);
    TMemoryStream rewritten(written);
    TOperationsHashTree again;
    FUZZ_CHECK(again.LoadFromStream(rewritten, fromStorage, extended, errors));
    FUZZ_CHECK(ListStream(again, fromStorage) == written);
  }
  TMemoryStream network(ListStream(tree, false));
  TOperationsHashTree back;
  FUZZ_CHECK(back.LoadFromStream(network, false, false, errors));
  FUZZ_CHECK(back.HashTree() == tree.HashTree());
  FUZZ_CHECK(back.TotalFee() == tree.TotalFee());
  return 0;
}

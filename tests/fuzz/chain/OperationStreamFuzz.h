// The shared body of the fuzz targets of one operation class's stream readers: the fuzzer's
// bytes are read in network form, in storage form and in extended storage form; whatever reads
// must write back exactly the bytes it consumed, hash as its network body and describe itself.
#pragma once

#include <string>
#include <vector>

#include "chain/UOperation.h"
#include "chain/UOperationTypes.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "support/FuzzSupport.h"

namespace operationfuzz {

enum class TForm { network, storage, extendedStorage };

inline std::string Written(const TDNOperation& operation, TForm form) {
  TMemoryStream stream;
  switch (form) {
    case TForm::network:
      operation.SaveNetworkForm(stream);
      break;
    case TForm::storage:
      // The form written before the extended tail existed.
      operation.SaveToStream(stream, false);
      stream.WriteUInt32(operation.PreviousSignerUpdatedBlock());
      stream.WriteUInt32(operation.PreviousDestinationUpdatedBlock());
      break;
    case TForm::extendedStorage:
      operation.SaveStorageForm(stream);
      break;
  }
  return stream.Bytes();
}

template <typename T>
void ReadEveryForm(const std::string& bytes) {
  for (TForm form : {TForm::network, TForm::storage, TForm::extendedStorage}) {
    T operation;
    TMemoryStream stream(bytes);
    const bool read = form == TForm::network
                          ? operation.LoadNetworkForm(stream)
                          : operation.LoadStorageForm(stream, form == TForm::extendedStorage);
    if (!read) continue;
    const std::string consumed = bytes.substr(0, static_cast<size_t>(stream.Position()));
    FUZZ_CHECK(Written(operation, form) == consumed);
    FUZZ_CHECK(operation.Sha256() == TCrypto::Sha256(operation.NetworkBody()));
    FUZZ_CHECK(operation.GetHashBuffer(false).size() >= 28);
    FUZZ_CHECK(!operation.ToString().empty());
    FUZZ_CHECK(TDNOperation::OperationHash(operation, 1).size() == 32);
  }
}

// Valid forms of the given operations and a near miss of each: cut short, one byte flipped.
inline std::vector<std::string> SeedsOf(const std::vector<const TDNOperation*>& operations) {
  std::vector<std::string> seeds;
  for (const TDNOperation* operation : operations) {
    for (TForm form : {TForm::network, TForm::storage, TForm::extendedStorage}) {
      const std::string bytes = Written(*operation, form);
      seeds.push_back(bytes);
      seeds.push_back(bytes.substr(0, bytes.size() / 2));
      std::string flipped = bytes;
      flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x5A);
      seeds.push_back(flipped);
    }
  }
  seeds.push_back(std::string());
  return seeds;
}

// The test key with the private number 0A.
inline const TECPrivateKey& SeedKey() {
  static TECPrivateKey key;
  if (!key.HasKey()) key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
  return key;
}

}  // namespace operationfuzz

// The checkpoint reader: a checkpoint file's header and its restore into a chain. The input is
// the file "checkpoint0.safebox". Whatever it holds, a restore loads a state only when the state
// has the hash that the file names, and the file is served only for the count it holds.
#include <string>
#include <vector>

#include "chain/FuzzFolder.h"
#include "chain/UBankBase.h"
#include "chain/UFileStorage.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"
#include "support/FuzzSupport.h"

namespace {

class TFuzzBank : public TDNBankBase {
 public:
  ~TFuzzBank() override { DetachBlocks(); }
  TDNSafeBox& SafeBox() override { return safeBox_; }
  const TDNSafeBox& SafeBox() const override { return safeBox_; }

 private:
  TDNSafeBox safeBox_;
};

std::string Snapshot(uint32_t blocks) {
  TECPrivateKey key;
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve, "0A");
  TDNSafeBox safeBox;
  while (safeBox.BlocksCount() < blocks) {
    TOperationBlock h;
    h.block = safeBox.BlocksCount();
    h.account_key = key.GetPublicKey();
    h.reward = TTavrokProtocol::BlockReward(h.block);
    h.protocol_version = 1;
    h.protocol_available = 2;
    h.timestamp = 1796083200u + h.block * 300;
    h.compact_target = safeBox.NextBlockCompactTarget(false);
    h.initial_safe_box_hash = safeBox.SafeBoxHash();
    h.operations_hash = TCrypto::Sha256(std::string());
    h.proof_of_work = TCrypto::Sha256(h.initial_safe_box_hash);
    safeBox.AddBlock(h);
  }
  TMemoryStream stream;
  safeBox.SaveToStream(stream, 0, blocks - 1);
  return stream.Bytes();
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
  const std::string small = Snapshot(3);
  std::string changed = small;
  changed[changed.size() / 2] ^= 0x20;
  return {small, small.substr(0, small.size() - 5), changed, Snapshot(12)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  EmptyFuzzFolder();
  const std::string file = FuzzFolder() + "/checkpoint0.safebox";
  WriteFuzzFile(file, FuzzBytes(data, size));
  TDNSafeBoxHeader header;
  const bool headerRead = TFileStorage::ReadSafeBoxFileHeader(file, header);
  TFuzzBank bank;
  TFileStorage storage;
  storage.SetDatabaseFolder(FuzzFolder());
  storage.SetBank(&bank);
  const bool restored = storage.RestoreBank(0xFFFFFFFF);
  if (restored) {
    FUZZ_CHECK(headerRead && header.startBlock == 0);
    FUZZ_CHECK(bank.SafeBox().BlocksCount() == header.blocksCount);
    FUZZ_CHECK(bank.SafeBox().SafeBoxHash() == header.safeBoxHash);
  }
  for (uint32_t count : {header.blocksCount, 0u, 1000u}) {
    const std::unique_ptr<TStream> served = storage.CreateSafeBoxStream(count);
    FUZZ_CHECK(served == nullptr || (headerRead && header.blocksCount == count));
  }
  return 0;
}

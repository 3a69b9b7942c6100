// The pre-mined chains under tests/data, for the tests of the chain and of the subsystems above
// it (tools/MineTestChains.cpp makes them; see the README). Blocks of the shipped network:
//   MainChain(): blocks 0..349, operations of every type but the recovery of funds;
//   ForkChain(): blocks 0..299 of the main chain, then 80 blocks of its own (more work).
// Each block is its stream in storage form (TDNOperationsComp::LoadStorageForm). The files are
// read once per test program; any thread may read the lists afterwards.
// File layout, little-endian: | "TavrokChain" | version u32 = 1 | first block u32 | count u32 |
// then per block | length u32 | block stream |.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperationsComp.h"
#include "core/UBaseTypes.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"

namespace premined {

inline constexpr uint32_t kMainBlocks = 350;
inline constexpr uint32_t kForkStart = 300;
inline constexpr uint32_t kForkBlocks = 80;
// Keys 0..5 mined the blocks and hold every account the operations touch.
inline constexpr int kKeyCount = 6;

inline std::string DataFile(const std::string& name) {
  return std::string(TAVROK_TEST_DATA_DIR) + "/" + name;
}

// The wallet (empty password) that holds the keys 0..5.
inline std::string WalletFile() {
  return DataFile("WalletKeys.dat");
}

// Key i: the secp256k1 private number SHA-256("Tavrok pre-mined chain key <i>").
inline void LoadKey(TECPrivateKey& key, int i) {
  key.LoadFromHexa(TECPrivateKey::kDefaultCurve,
                   TCrypto::ToHexaString(TCrypto::Sha256(
                       TRawBytes("Tavrok pre-mined chain key " + std::to_string(i)))));
}

// The block streams of a chain file; first gets the number of its first block. A file that is
// missing or damaged raises std::runtime_error.
inline std::vector<TRawBytes> ReadChainFile(const std::string& path, uint32_t& first) {
  TRawBytes bytes;
  if (!TFileUtil::ReadWholeFile(path, bytes)) throw std::runtime_error("cannot read " + path);
  TMemoryStream stream(bytes);
  char magic[11] = {};
  uint32_t version = 0;
  uint32_t count = 0;
  if (stream.Read(magic, 11) != 11 || std::memcmp(magic, "TavrokChain", 11) != 0 ||
      !stream.ReadUInt32(version) || version != 1 || !stream.ReadUInt32(first) ||
      !stream.ReadUInt32(count) || count > stream.Remaining() / 4) {
    throw std::runtime_error("not a chain file: " + path);
  }
  std::vector<TRawBytes> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!stream.ReadUInt32(length) || length > stream.Remaining()) {
      throw std::runtime_error("damaged chain file: " + path);
    }
    TRawBytes block(length, '\0');
    stream.Read(block.data(), length);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

inline const std::vector<TRawBytes>& MainChain() {
  static const std::vector<TRawBytes> chain = [] {
    uint32_t first = 0;
    std::vector<TRawBytes> blocks = ReadChainFile(DataFile("PreminedMain.chain"), first);
    if (first != 0 || blocks.size() != kMainBlocks) throw std::runtime_error("main chain size");
    return blocks;
  }();
  return chain;
}

inline const std::vector<TRawBytes>& ForkChain() {
  static const std::vector<TRawBytes> chain = [] {
    uint32_t first = 0;
    std::vector<TRawBytes> own = ReadChainFile(DataFile("PreminedFork.chain"), first);
    if (first != kForkStart || own.size() != kForkBlocks) throw std::runtime_error("fork size");
    std::vector<TRawBytes> blocks(MainChain().begin(), MainChain().begin() + kForkStart);
    blocks.insert(blocks.end(), own.begin(), own.end());
    return blocks;
  }();
  return chain;
}

// Reads a block stream into block (attached to a chain or not); raises on a bad stream.
inline void ReadBlock(const TRawBytes& stream, TDNOperationsComp& block) {
  TMemoryStream in(stream);
  std::string errors;
  if (!block.LoadStorageForm(in, errors)) throw std::runtime_error("block stream: " + errors);
}

// Adds blocks [bank.BlocksCount(), end) of chain to bank; raises with the refusal's text.
inline void AddBlocks(TDNBank& bank, const std::vector<TRawBytes>& chain, uint32_t end) {
  TDNOperationsComp block(&bank);
  while (bank.BlocksCount() < end) {
    const uint32_t number = bank.BlocksCount();
    ReadBlock(chain.at(number), block);
    TBlockAccount added;
    std::string errors;
    if (!bank.AddNewBlock(block, 0, added, errors)) {
      throw std::runtime_error("block " + std::to_string(number) + ": " + errors);
    }
  }
}

}  // namespace premined

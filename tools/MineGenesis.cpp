// Mines block 0 of the shipped network and of the test network once, on every processor with the
// miner's own SHA-256, and prints src/core/UGenesisBlocks.h, which holds their block streams.
// Each block has no operations, a fixed timestamp and payload, the network's minimum target and
// a miner key made fresh for it whose private half is dropped at once (it is never written).
//   build/release/tools/mine_genesis > src/core/UGenesisBlocks.h
#include <cstdio>
#include <iostream>
#include <string>

#include "chain/UOperationsComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UMainThread.h"
#include "core/UNonceSearch.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"

namespace {

// 2026-12-01 00:00:00 UTC: well before any pre-mined chain that starts from these blocks.
constexpr uint32_t kGenesisTimestamp = 1796083200;

struct TGenesisJob {
  const TNetworkProfile& profile;
  const char* constantName;
  const char* payload;
};

// A public key whose private half exists only inside this function.
TECDSA_Public FreshMinerKey() {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(TECPrivateKey::kDefaultCurve);
  return key.GetPublicKey();
}

// The block stream (format 2) of the mined block 0, or an empty text with the error.
std::string MineGenesis(const TGenesisJob& job, std::string& error) {
  TNetworkProfile::Select(job.profile);
  TDNOperationsComp block;
  block.SetAccountKey(FreshMinerKey());
  block.SetBlockPayload(job.payload);
  block.SetTimestamp(kGenesisTimestamp);
  TOperationBlock header = block.OperationBlock();
  if (header.block_payload != job.payload) {
    error = "the payload breaks the payload rules";
    return "";
  }
  if (!TNonceSearch::MineHeader(header, 0, error)) return "";
  block.SetTimestamp(header.timestamp);
  block.SetNOnce(header.nonce);
  const TOperationBlock& mined = block.OperationBlock();
  if (mined.proof_of_work != header.proof_of_work ||
      mined.proof_of_work != TTavrokProtocol::ComputeProofOfWork(mined) ||
      mined.proof_of_work > TTavrokProtocol::TargetFromCompact(mined.compact_target)) {
    error = "the nonce search and the block disagree on the proof of work";
    return "";
  }
  TMemoryStream stream;
  block.SaveNetworkForm(false, stream);
  std::cerr << job.profile.Name << ": nonce " << mined.nonce << " timestamp " << mined.timestamp
            << " proof of work " << TCrypto::ToHexaString(mined.proof_of_work) << "\n";
  return TCrypto::ToHexaString(stream.Bytes());
}

// The constant as C++ text, cut into lines of 96 digits.
std::string Constant(const char* name, const std::string& hexa) {
  std::string text = "inline constexpr char " + std::string(name) + "[] =";
  for (size_t at = 0; at < hexa.size(); at += 96) text += "\n    \"" + hexa.substr(at, 96) + "\"";
  return text + ";\n";
}

}  // namespace

int main() {
  TMainThread::SetMainThread();
  InitCrypto();
  const TGenesisJob jobs[] = {
      {TNetworkProfile::Production(), "ProductionGenesisBlock",
       "Tavrok genesis block, 1 December 2026"},
      {TNetworkProfile::Test(), "TestGenesisBlock", "Tavrok test network genesis block"},
  };
  std::string out =
      "// Block 0 of the shipped network and of the test network: their block streams (format 2,\n"
      "// no operations) in upper-case hexadecimal. Made once by tools/MineGenesis.cpp (see the\n"
      "// README); never edit by hand: the expected proof of work of block 0 is read from here.\n"
      "#pragma once\n";
  for (const TGenesisJob& job : jobs) {
    std::string error;
    const std::string hexa = MineGenesis(job, error);
    if (hexa.empty()) {
      std::cerr << job.profile.Name << ": " << error << "\n";
      return 1;
    }
    out += "\n" + Constant(job.constantName, hexa);
  }
  std::cout << out;
  return 0;
}

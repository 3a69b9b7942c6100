#include "core/UConst.h"

#include <array>
#include <cstddef>

#include "core/UGenesisBlocks.h"

namespace {

// The proof of work of a genesis block stream in hexadecimal, with its terminating zero. A block
// stream without operations ends with | proof_of_work: length 32 u16, 32 bytes | count 0 u32 |.
constexpr size_t kHexaDigits = 64;
template <size_t N>
constexpr std::array<char, kHexaDigits + 1> ProofOfWorkOfGenesis(const char (&stream)[N]) {
  constexpr size_t kEnd = N - 1 - 8;  // before the operations count
  std::array<char, kHexaDigits + 1> hexa{};
  for (size_t i = 0; i < kHexaDigits; ++i) hexa[i] = stream[kEnd - kHexaDigits + i];
  return hexa;
}
template <size_t N>
constexpr bool EndsAsGenesis(const char (&stream)[N]) {
  constexpr char kTail[] = "00000000";  // no operations
  constexpr char kLength[] = "2000";    // 32 bytes of proof of work
  const size_t end = N - 1 - 8;
  for (size_t i = 0; i < 8; ++i) {
    if (stream[end + i] != kTail[i]) return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (stream[end - kHexaDigits - 4 + i] != kLength[i]) return false;
  }
  return true;
}
static_assert(EndsAsGenesis(ProductionGenesisBlock) && EndsAsGenesis(TestGenesisBlock),
              "a genesis block stream ends with its proof of work and no operations");

constexpr auto kProductionGenesisProofOfWork = ProofOfWorkOfGenesis(ProductionGenesisBlock);
constexpr auto kTestGenesisProofOfWork = ProofOfWorkOfGenesis(TestGenesisBlock);

constexpr TNetworkProfile kProductionProfile{
    "production", ProductionGenesisText, ProductionMinimumCompactTarget,
    kProductionGenesisProofOfWork.data(), ProductionGenesisBlock};

constexpr TNetworkProfile kTestProfile{"test", ProductionGenesisText, TestMinimumCompactTarget,
                                       kTestGenesisProofOfWork.data(), TestGenesisBlock};

}  // namespace

// Constant-initialised, so that the profile is in force before any dynamic initialiser runs.
constinit const TNetworkProfile* TNetworkProfile::current_ = &kProductionProfile;

const TNetworkProfile& TNetworkProfile::Production() {
  return kProductionProfile;
}
const TNetworkProfile& TNetworkProfile::Test() {
  return kTestProfile;
}

static_assert(sizeof(ProductionGenesisText) == 36 + 1, "the genesis text has 36 characters");

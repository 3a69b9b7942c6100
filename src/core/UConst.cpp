#include "core/UConst.h"

namespace {

constexpr TNetworkProfile kProductionProfile{"production", ProductionGenesisText,
                                             ProductionMinimumCompactTarget,
                                             GenesisProofOfWorkPlaceholder};

constexpr TNetworkProfile kTestProfile{"test", ProductionGenesisText, TestMinimumCompactTarget,
                                       GenesisProofOfWorkPlaceholder};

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
static_assert(sizeof(GenesisProofOfWorkPlaceholder) == 64 + 1, "a proof of work is 64 digits");

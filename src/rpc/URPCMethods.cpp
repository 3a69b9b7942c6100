#include "rpc/URPC.h"

// Each group of methods binds its names here as it is built; a standard name that no group has
// bound yet answers "Method not found".
void RegisterStandardRPCMethods(TRPCContext& /*context*/) {}

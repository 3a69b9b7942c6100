#include "rpc/URPC.h"
#include "rpc/URPCNodeMethods.h"
#include "rpc/URPCOperationMethods.h"
#include "rpc/URPCQueryMethods.h"
#include "rpc/URPCWalletMethods.h"

// Every group of methods lives in a unit of its own that binds its standard names, as in
//   void RegisterQueryMethods(TRPCContext& context) {
//     context.RegisterMethod("getblockcount", [](TRPCCall& call) { ... return true; });
//   }
// and is called from here. A standard name that no group binds answers "Method not found".
void RegisterStandardRPCMethods(TRPCContext& context) {
  RegisterWalletMethods(context);
  RegisterNodeMethods(context);
  RegisterQueryMethods(context);
  RegisterOperationMethods(context);
}

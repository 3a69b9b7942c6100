/*
 * Registers the operation classes with the block code's registry, so that they can be found by
 * type number or index.
 */
#include "chain/UOperationTypes.h"

#include <mutex>

#include "chain/UOpChangeAccountInfo.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpListAccount.h"
#include "chain/UOpRecoverFounds.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationsComp.h"

void RegisterOperationTypes() {
  static std::once_flag once;
  // Concurrent callers wait until the first has finished. If registration throws, a later call
  // runs it again.
  std::call_once(once, [] {
    // The order of these calls fixes each class's index in the registry.
    TDNOperationsComp::RegisterOperationClass(TOpTransaction::Class());
    TDNOperationsComp::RegisterOperationClass(TOpChangeKey::Class());
    TDNOperationsComp::RegisterOperationClass(TOpRecoverFounds::Class());
    TDNOperationsComp::RegisterOperationClass(TOpListAccountForSale::Class());
    TDNOperationsComp::RegisterOperationClass(TOpDelistAccountForSale::Class());
    TDNOperationsComp::RegisterOperationClass(TOpBuyAccount::Class());
    TDNOperationsComp::RegisterOperationClass(TOpChangeKeySigned::Class());
    TDNOperationsComp::RegisterOperationClass(TOpChangeAccountInfo::Class());
  });
}

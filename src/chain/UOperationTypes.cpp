#include "chain/UOperationTypes.h"

#include <mutex>

#include "chain/UOpTransaction.h"
#include "chain/UOperationsComp.h"

void RegisterOperationTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    TDNOperationsComp::RegisterOperationClass(TOpTransaction::Class());
    TDNOperationsComp::RegisterOperationClass(TOpBuyAccount::Class());
  });
}

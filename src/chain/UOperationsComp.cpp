#include "chain/UOperationsComp.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// The registered classes in registration order. Guarded so that a late registration can never
// race a reader; after start-up only readers come.
class TOperationClassRegistry {
 public:
  static TOperationClassRegistry& Instance() {
    static TOperationClassRegistry registry;
    return registry;
  }

  void Register(const TOperationClass& operationClass) {
    std::unique_lock guard(lock_);
    if (IndexOfLocked(operationClass) < 0) classes_.push_back(&operationClass);
  }
  int IndexOf(const TOperationClass& operationClass) const {
    std::shared_lock guard(lock_);
    return IndexOfLocked(operationClass);
  }
  int IndexOfType(uint32_t opType) const {
    std::shared_lock guard(lock_);
    for (size_t i = 0; i < classes_.size(); ++i) {
      if (classes_[i]->opType == opType) return static_cast<int>(i);
    }
    return -1;
  }
  int Count() const {
    std::shared_lock guard(lock_);
    return static_cast<int>(classes_.size());
  }
  const TOperationClass* At(int index) const {
    std::shared_lock guard(lock_);
    if (index < 0 || static_cast<size_t>(index) >= classes_.size()) return nullptr;
    return classes_[static_cast<size_t>(index)];
  }

 private:
  int IndexOfLocked(const TOperationClass& operationClass) const {
    for (size_t i = 0; i < classes_.size(); ++i) {
      if (classes_[i] == &operationClass) return static_cast<int>(i);
    }
    return -1;
  }

  mutable std::shared_mutex lock_;
  std::vector<const TOperationClass*> classes_;
};

}  // namespace

void TDNOperationsComp::RegisterOperationClass(const TOperationClass& operationClass) {
  TOperationClassRegistry::Instance().Register(operationClass);
}

int TDNOperationsComp::IndexOfOperationClass(const TOperationClass& operationClass) {
  return TOperationClassRegistry::Instance().IndexOf(operationClass);
}

int TDNOperationsComp::IndexOfOpType(uint32_t opType) {
  return TOperationClassRegistry::Instance().IndexOfType(opType);
}

const TOperationClass* TDNOperationsComp::OperationClassOfType(uint32_t opType) {
  const TOperationClassRegistry& registry = TOperationClassRegistry::Instance();
  return registry.At(registry.IndexOfType(opType));
}

int TDNOperationsComp::RegisteredOperationClassCount() {
  return TOperationClassRegistry::Instance().Count();
}

const TOperationClass* TDNOperationsComp::RegisteredOperationClass(int index) {
  return TOperationClassRegistry::Instance().At(index);
}

// TDNOperationsComp: the block under construction or check. For now its class-level part only:
// the registry that turns an operation type number read from a stream into an operation class.
// The registry is filled at start-up (RegisterOperationTypes) and only read afterwards; every
// function here may be called from any thread.
#pragma once

#include <cstdint>

#include "chain/UOperation.h"

class TDNOperationsComp {
 public:
  // ---- Registry of operation classes ----

  // Appends the class unless that very class is registered already.
  static void RegisterOperationClass(const TOperationClass& operationClass);
  // Position of that very class, or -1.
  static int IndexOfOperationClass(const TOperationClass& operationClass);
  // Position of the first registered class of that type number, or -1. The number is compared
  // in full: 0x101 is not type 1.
  static int IndexOfOpType(uint32_t opType);
  // The first registered class of that type number, or nullptr.
  static const TOperationClass* OperationClassOfType(uint32_t opType);
  static int RegisteredOperationClassCount();
  // The class at position index, or nullptr outside the registry.
  static const TOperationClass* RegisteredOperationClass(int index);
};

// The start-up registration of every operation class with the registry of TDNOperationsComp.
// Any thread; the program calls it once at start, and later calls (the node's constructor, test
// programs) change nothing.
#pragma once

// Registers the operation classes in type order, once per process.
void RegisterOperationTypes();

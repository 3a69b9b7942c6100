/*
 * Sets up the process once, though targets ask for it on every input, and turns a failed check
 * into a message and an abort.
 */
#include "support/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/UCrypto.h"
#include "core/UMainThread.h"

void FuzzInitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    TMainThread::SetMainThread();
    InitCrypto();
  });
}

void FuzzCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", condition, file, line);
  std::abort();
}

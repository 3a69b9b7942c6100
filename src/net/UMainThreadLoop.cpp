/*
 * Runs queued calls in short slices, 10 ms in Run and 1 ms in RunUntil, and tests the stop flag or
 * the condition between them.
 */
#include "net/UMainThreadLoop.h"

#include "core/UMainThread.h"
#include "net/UTickCount.h"

namespace {
constexpr uint32_t kSliceMs = 10;
}

void TMainThreadLoop::Run() {
  while (!stopped_.load()) TMainThread::CheckSynchronize(kSliceMs);
}

bool TMainThreadLoop::RunUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  const uint64_t deadline = TickCount64() + timeoutMs;
  while (!condition()) {
    if (TickCount64() > deadline) return false;
    TMainThread::CheckSynchronize(1);
  }
  return true;
}

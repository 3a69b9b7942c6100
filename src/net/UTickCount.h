// The network layer's millisecond tick: a 64-bit monotonic clock that never wraps. Any thread.
#pragma once

#include <time.h>

#include <cstdint>

inline uint64_t TickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The main thread's loop in a process without a window (tests, a node run on its own): it runs
// the calls that workers hand to the main thread (TMainThread) the way a window's event loop
// would. Run and RunUntil on the main thread only; Stop from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TMainThreadLoop {
 public:
  // Runs handed-over calls until Stop() is called.
  void Run();
  void Stop() { stopped_.store(true); }
  // Runs handed-over calls until condition() holds (true) or timeoutMs pass (false).
  static bool RunUntil(const std::function<bool()>& condition, uint32_t timeoutMs);

 private:
  std::atomic<bool> stopped_{false};
};

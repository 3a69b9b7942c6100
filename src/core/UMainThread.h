// Hands calls to the GUI (main) thread. Without a GUI the main thread pumps the calls itself
// (CheckSynchronize); the desktop program binds a wake-up hook that makes its event loop pump.
// All functions may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TMainThread {
 public:
  // Marks the calling thread as the main thread. Called once, first thing, by every program.
  static void SetMainThread();
  static bool IsMainThread();

  // Runs call on the main thread and waits until it has run; an exception it raises is raised
  // again here. On the main thread itself the call runs at once. When abandon is given and
  // becomes true before the main thread has started the call, the call is dropped and the
  // result is false; otherwise the result is true.
  static bool Synchronize(const std::function<void()>& call,
                          const std::atomic<bool>* abandon = nullptr);
  // Queues call for the main thread and returns at once. Exceptions it raises are dropped.
  static void Queue(std::function<void()> call);

  // Main thread only: runs every call handed over so far, waiting up to timeoutMs for the first
  // one when none is there. Gives true when at least one call ran.
  static bool CheckSynchronize(uint32_t timeoutMs = 0);

  // Called (on the handing thread) every time a call is handed over; the desktop program posts
  // an event that runs CheckSynchronize on its GUI thread. Empty by default.
  static void SetWakeUpHook(std::function<void()> hook);
};

// Runs the desktop wallet's command handlers so that no exception crosses the event loop: an
// error a handler raises is shown in the default error box (its text, the application's title,
// the error icon) and the command ends there; ESilentAbort ends it without a box. Stateless; GUI
// thread only.
#pragma once

#include <functional>
#include <stdexcept>

class TPrompts;

// Raised by a command that ends silently: the guard shows no box for it.
class ESilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

class TCommandGuard {
 public:
  // Runs handler; false when it raised (the error box has then been shown).
  static bool Run(TPrompts& prompts, const std::function<void()>& handler) noexcept;

  // handler wrapped for a signal connection; prompts must outlive the connection.
  template <typename F>
  static auto Guarded(TPrompts& prompts, F handler) {
    return [&prompts, handler = std::move(handler)](auto&&... args) {
      Run(prompts, [&] { handler(args...); });
    };
  }
};

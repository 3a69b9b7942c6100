#include "app/UCommandGuard.h"

#include <exception>

#include "app/UPrompts.h"
#include "app/UQtText.h"

bool TCommandGuard::Run(TPrompts& prompts, const std::function<void()>& handler) noexcept {
  QString failure;
  try {
    handler();
    return true;
  } catch (const ESilentAbort&) {
    return false;
  } catch (const std::exception& e) {
    failure = ToQString(e.what());
  } catch (...) {
    failure = QStringLiteral("Unknown error");
  }
  try {
    prompts.ShowErrorBox(failure);
  } catch (...) {
    // A box that cannot be shown leaves nothing more to do for this command.
  }
  return false;
}

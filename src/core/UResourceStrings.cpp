/*
 * Collects the program's texts in one registry as their constants are constructed, and looks each
 * one up through the current translator when it is read, falling back to English.
 */
#include "core/UResourceStrings.h"

#include <mutex>
#include <shared_mutex>

namespace {

struct TResourceRegistry {
  std::shared_mutex lock;
  std::vector<const TResourceString*> texts;
  TResourceStrings::TTranslator translator;
};

TResourceRegistry& Registry() {
  // Created on first use, so constants of any unit can register whatever the order of static
  // initialisation; never deleted, so texts stay readable while other statics are destroyed.
  static auto* registry = new TResourceRegistry();
  return *registry;
}

}  // namespace

TResourceString::TResourceString(const char* key, const char* englishText)
    : key_(key), englishText_(englishText) {
  TResourceRegistry& registry = Registry();
  std::unique_lock guard(registry.lock);
  registry.texts.push_back(this);
}

std::string TResourceString::Text() const { return TResourceStrings::Translate(*this); }

void TResourceStrings::SetTranslator(TTranslator translator) {
  TResourceRegistry& registry = Registry();
  std::unique_lock guard(registry.lock);
  registry.translator = std::move(translator);
}

std::vector<const TResourceString*> TResourceStrings::All() {
  TResourceRegistry& registry = Registry();
  std::shared_lock guard(registry.lock);
  return registry.texts;
}

std::string TResourceStrings::Translate(const TResourceString& text) {
  TResourceRegistry& registry = Registry();
  // Held while the translator runs, so the translator must not call SetTranslator or construct a
  // TResourceString.
  std::shared_lock guard(registry.lock);
  if (registry.translator) {
    if (std::optional<std::string> translated = registry.translator(text.Key())) return *translated;
  }
  return text.EnglishText();
}

std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string result;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char kind = pattern[i + 1];
      if (kind == '%') {
        result += '%';
        ++i;
        continue;
      }
      // Both kinds insert the argument's text unchanged: "%d of %d" with the single argument "3"
      // gives "3 of %d".
      if ((kind == 's' || kind == 'd') && next != args.end()) {
        result += *next++;
        ++i;
        continue;
      }
    }
    result += pattern[i];
  }
  return result;
}

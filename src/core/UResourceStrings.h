// Translatable user texts. Each unit declares its texts as TResourceString constants with a key
// and the English default; the desktop program binds a translator that maps a key to the text of
// the current language. Any thread may read a text; the translator is set on the main thread
// before workers start and whenever the language changes.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class TResourceString {
 public:
  // Registers the text; constants are created at static initialisation.
  TResourceString(const char* key, const char* englishText);

  const char* Key() const { return key_; }
  const char* EnglishText() const { return englishText_; }
  // The text in the current language (the English default without a translation).
  std::string Text() const;

 private:
  const char* key_;
  const char* englishText_;
};

class TResourceStrings {
 public:
  using TTranslator = std::function<std::optional<std::string>(const std::string& key)>;
  static void SetTranslator(TTranslator translator);
  // Every registered text, in registration order.
  static std::vector<const TResourceString*> All();
  static std::string Translate(const TResourceString& text);
};

// Replaces the placeholders "%s" and "%d" of pattern by args in order; "%%" gives "%".
// Missing arguments leave their placeholder as it is.
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args);

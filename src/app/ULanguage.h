// The user-interface language: English is the source language of every text; "hu" installs the
// program's Hungarian catalogue (compiled into the library) and Qt's own one for standard buttons
// when it is installed. Applying a language takes effect at once: every window gets LanguageChange
// and retranslates itself. While a TLanguage lives, the Qt-free texts of the libraries
// (TResourceString) are translated through the same catalogue. One instance, owned by the program
// entry; GUI thread only (the translated texts themselves may be read on any thread).
#pragma once

#include <QObject>
#include <QTranslator>
#include <memory>
#include <string>

class TLanguage : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kHungarian = "hu";
  static constexpr const char* kEnglish = "en";
  // Where the program's catalogues lie: ":/i18n/tavrok_<language>.qm".
  static constexpr const char* kCatalogueFolder = ":/i18n";

  // Starts in English and binds the libraries' texts to Qt's translation.
  explicit TLanguage(QObject* parent = nullptr);
  // Removes its catalogues and unbinds the libraries' texts.
  ~TLanguage() override;

  // The language setting: "TavrokWallet.ini" in the working directory, section "Localize", key
  // "language", "hu" when the file or the key is missing.
  static constexpr const char* kIniFileName = "TavrokWallet.ini";
  static std::string ReadIniLanguage(const QString& iniFile);
  // Writes the key, keeping the file's other entries; false when the file cannot be written.
  static bool WriteIniLanguage(const QString& iniFile, const std::string& language);

  // "hu" or "en": installed at once, true. Any other code changes nothing and gives false.
  bool Apply(const std::string& language);
  // The language of the ini file; a value that is neither "hu" nor "en" gives English, the
  // source language of every text.
  void ApplyFromIni(const QString& iniFile);
  const std::string& Current() const { return current_; }
  // True when Qt's own catalogue for the current language was found and installed.
  bool QtCatalogueLoaded() const { return qtCatalogue_ != nullptr; }

 private:
  void RemoveCatalogues();

  std::unique_ptr<QTranslator> programCatalogue_;
  std::unique_ptr<QTranslator> qtCatalogue_;
  std::string current_ = kEnglish;
};

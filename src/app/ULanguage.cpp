/*
 * Switches the user interface between Hungarian and English by installing Qt translators on the
 * application, and keeps the choice in an ini file. The constructor hooks the libraries' resource
 * strings to the same translators, so they follow later switches without being bound again. Apply
 * does the switch: it drops the old catalogues, loads the new ones and delivers the change events
 * before returning.
 */
#include "app/ULanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <map>

#include "core/ULog.h"
#include "core/UResourceStrings.h"

namespace {

// Translates the libraries' texts: a key "unit.id" is looked up in the context "unit", the unit's
// name as the ids spell it, with the English text as source.
void BindLibraryTexts() {
  // The translator lambda outlives this function, so it shares ownership of the map, which is
  // filled only once, here.
  auto english = std::make_shared<std::map<std::string, std::string>>();
  for (const TResourceString* text : TResourceStrings::All()) {
    (*english)[text->Key()] = text->EnglishText();
  }
  TResourceStrings::SetTranslator([english](const std::string& key) -> std::optional<std::string> {
    const auto found = english->find(key);
    const size_t dot = key.find('.');
    if (found == english->end() || dot == std::string::npos) return std::nullopt;
    const std::string context = key.substr(0, dot);
    // Qt returns the source text when no installed catalogue has a translation, so in English this
    // yields the English text.
    const QString translated = QCoreApplication::translate(context.c_str(), found->second.c_str());
    const QByteArray utf8 = translated.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
  });
}

}  // namespace

TLanguage::TLanguage(QObject* parent) : QObject(parent) {
  BindLibraryTexts();
}

TLanguage::~TLanguage() {
  TResourceStrings::SetTranslator(nullptr);
  RemoveCatalogues();
}

std::string TLanguage::ReadIniLanguage(const QString& iniFile) {
  const QSettings ini(iniFile, QSettings::IniFormat);
  return ini.value(QStringLiteral("Localize/language"), QString::fromLatin1(kHungarian))
      .toString()
      .toStdString();
}

bool TLanguage::WriteIniLanguage(const QString& iniFile, const std::string& language) {
  QSettings ini(iniFile, QSettings::IniFormat);
  ini.setValue(QStringLiteral("Localize/language"), QString::fromStdString(language));
  // QSettings buffers changes; syncing first makes status() report whether this write reached the
  // file.
  ini.sync();
  return ini.status() == QSettings::NoError;
}

void TLanguage::ApplyFromIni(const QString& iniFile) {
  // Apply is false only for an unknown code. A Hungarian catalogue that fails to load still counts
  // as applied and does not lead to this fallback.
  if (!Apply(ReadIniLanguage(iniFile))) Apply(kEnglish);
}

bool TLanguage::Apply(const std::string& language) {
  if (language != kHungarian && language != kEnglish) return false;
  RemoveCatalogues();
  // Set before loading, so Current() gives "hu" even if the catalogue fails and the texts stay
  // English.
  current_ = language;
  if (language != kEnglish) {
    const QString code = QString::fromStdString(language);
    auto program = std::make_unique<QTranslator>();
    if (program->load(QStringLiteral("tavrok_") + code, QString::fromLatin1(kCatalogueFolder))) {
      QCoreApplication::installTranslator(program.get());
      programCatalogue_ = std::move(program);
    } else {
      TLog::BroadcastLog(TLogType::lterror, "TLanguage",
                         "Cannot load the catalogue of the language " + language);
    }
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_") + code,
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(qt.get());
      qtCatalogue_ = std::move(qt);
    }
  }
  // Installing a catalogue only posts the change to the windows; deliver it now so that every
  // text is in the new language when this returns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  return true;
}

// Each translator is detached from the application before it is freed; the pointers end up null,
// so a repeated call does nothing.
void TLanguage::RemoveCatalogues() {
  if (programCatalogue_) QCoreApplication::removeTranslator(programCatalogue_.get());
  if (qtCatalogue_) QCoreApplication::removeTranslator(qtCatalogue_.get());
  programCatalogue_.reset();
  qtCatalogue_.reset();
}

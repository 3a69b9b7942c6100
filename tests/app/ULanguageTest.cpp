/*
 * Checks that applying a language retranslates windows that are already open, that an unknown code
 * changes nothing, that texts made by the libraries follow the language, and that the choice
 * survives a trip through an ini file. Translation works on the whole application, not on one
 * window, so the tests share it: they end in English, by applying "en" or by letting the language
 * object die, or the next test would start in Hungarian.
 */
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QSettings>

#include "app/AppTestSupport.h"
#include "app/ULanguage.h"
#include "app/dialogs/UFRMAbout.h"
#include "app/dialogs/UFRMMemoText.h"
#include "core/USafeBox.h"
#include "core/UTime.h"
#include "support/TestSupport.h"

namespace {

// Searches the form's children by object name, labels before buttons. An unknown name gives
// "(none)", so a renamed control fails the comparison instead of dereferencing null.
std::string Text(const QWidget& form, const char* name) {
  const auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
  if (label != nullptr) return label->text().toStdString();
  const auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
  return button == nullptr ? std::string("(none)") : button->text().toStdString();
}

TEST(TLanguage, SwitchesOpenWindowsAtOnce) {
  TestApplication();
  TLanguage language;
  TDNSafeBox safeBox;
  TFRMAbout about(safeBox);
  TFRMMemoText information;
  TFRMMemoText account;
  // Only this memo window gets a caption of its own; the other keeps the default one, which has to
  // follow the language.
  account.SetContent(QStringLiteral("Account 12"), QStringLiteral("text"));

  struct TStep {
    const char* language;
    const char* aboutCaption;
    const char* protocolLine;
    const char* build;
    const char* close;
    const char* informationCaption;
  };
  // The windows were built before the first step, so matching texts can only come from
  // retranslation. Going back to "hu" at the end shows that the switch works in both directions.
  const TStep steps[] = {
      {"hu", "Névjegy...", "Blokklánc-protokoll: 1 (2)  -  Hálózati protokoll: 6 (6)",
       "Összeállítás: 1.1.2", "Bezárás", "Információ"},
      {"en", "About...", "BlockChain Protocol: 1 (2)  -  Net Protocol: 6 (6)", "Build: 1.1.2",
       "Close", "Information"},
      {"hu", "Névjegy...", "Blokklánc-protokoll: 1 (2)  -  Hálózati protokoll: 6 (6)",
       "Összeállítás: 1.1.2", "Bezárás", "Információ"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.language);
    ASSERT_TRUE(language.Apply(step.language));
    EXPECT_EQ(step.language, language.Current());
    EXPECT_EQ(step.aboutCaption, about.windowTitle().toStdString());
    EXPECT_EQ(step.protocolLine, Text(about, "lblProtocolVersion"));
    EXPECT_EQ(step.build, Text(about, "lblBuild"));
    EXPECT_EQ(step.close, Text(about, "bbClose"));
    EXPECT_EQ(step.informationCaption, information.windowTitle().toStdString());
    // The memo window's bbCancel carries the same text as bbClose, so one expected value serves
    // both.
    EXPECT_EQ(step.close, Text(information, "bbCancel"));
    EXPECT_EQ("Account 12", account.windowTitle().toStdString());  // the caller's caption stays
  }
  ASSERT_TRUE(language.Apply("en"));
}

TEST(TLanguage, RefusesOtherLanguagesAndKeepsTheCurrentOne) {
  TestApplication();
  TLanguage language;
  ASSERT_TRUE(language.Apply("hu"));
  // Codes match exactly: another case ("HU") or an added region ("hu_HU") is refused just like an
  // unsupported language or an empty text.
  for (const char* code : {"de", "", "HU", "hu_HU"}) {
    EXPECT_FALSE(language.Apply(code)) << code;
    // Hungarian was chosen as the start so that a silent fall back to English would show here.
    EXPECT_EQ("hu", language.Current());
  }
  // The translation itself must still be in force, not just the reported code.
  EXPECT_EQ("Bezárás", QCoreApplication::translate("ufrmabout", "Close").toStdString());
  ASSERT_TRUE(language.Apply("en"));
}

TEST(TLanguage, TranslatesTheLibrariesTextsWhileItLives) {
  TestApplication();
  struct TCase {
    uint32_t elapsed;
    const char* english;
    const char* hungarian;
  };
  // Elapsed seconds are cut down to whole units of the largest fitting size: 90 / 60 gives 1
  // minute, 7300 / 3600 gives 2 hours.
  const TCase cases[] = {{5, "5 seconds ago", "5 másodperce"},
                         {90, "1 minute ago", "1 perce"},
                         {7300, "2 hours ago", "2 órája"},
                         {3 * 86400, "3 days ago", "3 napja"}};
  {
    TLanguage language;
    ASSERT_TRUE(language.Apply("hu"));
    for (const TCase& test : cases) {
      EXPECT_EQ(test.hungarian, ElapsedTextSinceUnixTime(1000, 1000 + test.elapsed));
    }
    ASSERT_TRUE(language.Apply("en"));
    for (const TCase& test : cases) {
      EXPECT_EQ(test.english, ElapsedTextSinceUnixTime(1000, 1000 + test.elapsed));
    }
    // Hungarian is left on so that the English text after the block can only come from the
    // destructor.
    ASSERT_TRUE(language.Apply("hu"));
  }
  // Gone with its catalogues: the libraries speak English again.
  EXPECT_EQ("5 seconds ago", ElapsedTextSinceUnixTime(1000, 1005));
}

TEST(TLanguage, TakesTheLanguageFromTheIniFile) {
  TestApplication();
  struct TCase {
    const char* content;  // nullptr: no file
    const char* read;
    const char* applied;
  };
  // A missing file and a missing key both read as "hu". An unsupported "de" is read back as
  // written, but applying it ends in "en", hence the two expected columns.
  const TCase cases[] = {{nullptr, "hu", "hu"},
                         {"[Other]\nx=1\n", "hu", "hu"},
                         {"[Localize]\nlanguage=en\n", "en", "en"},
                         {"[Localize]\nlanguage=hu\n", "hu", "hu"},
                         {"[Localize]\nlanguage=de\n", "de", "en"}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.content == nullptr ? "no file" : test.content);
    // A folder each: Qt keeps what it read of an ini file while its size and time look the same.
    TTemporaryFolder folder;
    const QString ini = QString::fromStdString(folder.File(TLanguage::kIniFileName));
    if (test.content != nullptr) {
      // The file closes at the end of this block, which flushes the content before it is read
      // below.
      QFile file(ini);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(test.content);
    }
    EXPECT_EQ(test.read, TLanguage::ReadIniLanguage(ini));
    TLanguage language;
    language.ApplyFromIni(ini);
    EXPECT_EQ(test.applied, language.Current());
    language.Apply("en");
  }
  TTemporaryFolder folder;
  const QString ini = QString::fromStdString(folder.File(TLanguage::kIniFileName));
  {
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The foreign section comes first, so the write has to replace "hu" while leaving Events as it
    // was.
    file.write("[Events]\nTransaction=http://127.0.0.1:9/\n[Localize]\nlanguage=hu\n");
  }
  ASSERT_TRUE(TLanguage::WriteIniLanguage(ini, "en"));
  EXPECT_EQ("en", TLanguage::ReadIniLanguage(ini));
  // Reads the file through Qt directly, so the check does not depend on the class under test.
  const QSettings written(ini, QSettings::IniFormat);
  EXPECT_EQ("http://127.0.0.1:9/",
            written.value(QStringLiteral("Events/Transaction")).toString().toStdString());
}

TEST(TLanguage, LoadsQtsOwnCatalogueWhenInstalled) {
  TestApplication();
  const QString qtCatalogue =
      QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_hu.qm");
  // The catalogue belongs to the Qt installation, so its absence skips the test instead of failing
  // it.
  if (!QFile::exists(qtCatalogue)) GTEST_SKIP() << "Qt's Hungarian catalogue is not installed";
  TLanguage language;
  ASSERT_TRUE(language.Apply("hu"));
  EXPECT_TRUE(language.QtCatalogueLoaded());
  // This context and text are Qt's own, used for its standard buttons.
  EXPECT_EQ("Mégse", QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString());
  ASSERT_TRUE(language.Apply("en"));
  EXPECT_FALSE(language.QtCatalogueLoaded());
  EXPECT_EQ("Cancel", QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString());
}

}  // namespace

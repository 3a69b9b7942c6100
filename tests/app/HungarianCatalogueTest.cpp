// The Hungarian catalogue against the program's sources: every translatable text has a finished
// entry, each entry keeps its source's placeholders, accelerator and outer blanks, differs from
// the English text unless both languages write it alike, and the catalogue compiled into the
// program gives exactly these translations.
#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTabWidget>
#include <QXmlStreamReader>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/UAppParams.h"
#include "app/UFRMWallet.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/dialogs/UFRMAbout.h"
#include "app/dialogs/UFRMAccountSelect.h"
#include "app/dialogs/UFRMMemoText.h"
#include "app/dialogs/UFRMMineCoins.h"
#include "app/dialogs/UFRMNodesIp.h"
#include "app/dialogs/UFRMPayloadDecoder.h"
#include "app/dialogs/UFRMTavrokWalletConfig.h"
#include "app/dialogs/UFRMWalletKeys.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"
#include "core/UTime.h"
#include "core/UWalletKeys.h"
#include "net/UNetData.h"
#include "support/TestSupport.h"

namespace {

const QString kSourceDir = QStringLiteral(TAVROK_SOURCE_DIR);
// Must stay below kSourceDir: objects at namespace scope in one file are initialised in the order
// they are declared, and this one reads the other.
const QString kCatalogue = kSourceDir + QStringLiteral("/i18n/tavrok_hu.ts");

// Texts written alike in both languages: names and terms that Hungarian keeps as they are.
const std::set<std::string> kSameInBothLanguages = {"OK", "OpHash:"};

// One message element of the catalogue, flattened together with the name of the context it stands
// in.
struct TEntry {
  std::string context;
  std::string source;
  std::string translation;
  std::string type;  // "unfinished", "vanished", "obsolete" or empty for a finished entry
};

// Pulls the XML apart in one pass: a context's name is remembered, a message starts a new entry,
// and the translation element completes and stores it. This relies on name coming before the
// messages and source before translation. A file that cannot be opened is recorded as a failure
// and gives an empty list, because the ASSERT macros cannot be used in a function that returns a
// value.
std::vector<TEntry> ReadCatalogue(const QString& path) {
  std::vector<TEntry> entries;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot open " << path.toStdString();
    return entries;
  }
  QXmlStreamReader xml(&file);
  std::string context;
  TEntry entry;
  // atEnd() also turns true after a parse error, so malformed XML ends the loop and is reported by
  // the check behind it.
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QStringView name = xml.name();
    if (name == QLatin1String("name")) {
      context = xml.readElementText().toStdString();
    } else if (name == QLatin1String("message")) {
      // Starts from empty fields so that a message lacking a source cannot inherit the text of the
      // one before it.
      entry = TEntry{context, {}, {}, {}};
    } else if (name == QLatin1String("source")) {
      entry.source = xml.readElementText().toStdString();
    } else if (name == QLatin1String("translation")) {
      // The attribute has to be read first: readElementText() moves the reader on to the end tag,
      // where no attributes are left.
      entry.type = xml.attributes().value(QLatin1String("type")).toString().toStdString();
      entry.translation = xml.readElementText().toStdString();
      entries.push_back(entry);
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return entries;
}

std::string Name(const TEntry& entry) {
  return entry.context + " / \"" + entry.source + "\"";
}

// The placeholders in order: "%s", "%d", "%.2d", "%%" of the format functions, "%1"... of Qt.
std::vector<std::string> Placeholders(const std::string& text) {
  // The "%%" branch comes first, so "%%d" yields "%%" and its "d" stays plain text. "%.2d" matches
  // through the precision part, and "%1" falls through to the numbered branch because no
  // conversion letter follows its digit.
  static const QRegularExpression pattern(
      QStringLiteral("%(?:%|[-+ 0#]*[0-9]*(?:\\.[0-9]+)?[sdux]|L?[0-9]+|n)"));
  std::vector<std::string> found;
  auto match = pattern.globalMatch(QString::fromStdString(text));
  while (match.hasNext()) found.push_back(match.next().captured().toStdString());
  return found;
}

// An accelerator is "&" before a letter or digit ("&&" is a plain ampersand, "Miner & Explorer"
// has none).
int Accelerators(const std::string& text) {
  // Counted on UTF-16 text, since an accented Hungarian letter takes several bytes in UTF-8 and
  // would not be recognised as a letter byte by byte.
  const QString value = QString::fromStdString(text);
  int count = 0;
  for (qsizetype i = 0; i + 1 < value.size(); ++i) {
    if (value[i] != QLatin1Char('&')) continue;
    if (value[i + 1] == QLatin1Char('&')) {
      // Steps over the second ampersand; otherwise "&&A" would count as an accelerator on "A".
      ++i;
    } else if (value[i + 1].isLetterOrNumber()) {
      ++count;
    }
  }
  return count;
}

// Describes the spaces around a text as "leading+trailing": for "  ab " the first other character
// is at 2 and the last at 3 of 5, which gives "2+1". An empty text or one made of spaces gives
// "all", because there is no position to calculate with.
std::string OuterBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "all";
  return std::to_string(first) + "+" + std::to_string(text.size() - 1 - text.find_last_not_of(' '));
}

TEST(HungarianCatalogue, EveryTranslatableTextOfTheSourcesHasAFinishedEntry) {
  // The update script run over the sources into a copy of the catalogue: a text without an
  // entry arrives there unfinished.
  TTemporaryFolder folder;
  const QString copy = QString::fromStdString(folder.File("tavrok_hu.ts"));
  ASSERT_TRUE(QFile::copy(kCatalogue, copy));
  QProcess update;
  // Setting a process environment replaces the whole inherited one, PATH included, so the system's
  // variables are the starting point and LUPDATE is added to them.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LUPDATE"), QStringLiteral(TAVROK_LUPDATE));
  update.setProcessEnvironment(environment);
  // Error output joins the normal output, so the failure messages below show both.
  update.setProcessChannelMode(QProcess::MergedChannels);
  update.start(QStringLiteral("bash"),
               {kSourceDir + QStringLiteral("/scripts/update-translations.sh"),
                QStringLiteral("--keep-obsolete"), QStringLiteral("--ts"), copy,
                kSourceDir + QStringLiteral("/src")});
  // Waits up to five minutes, as the limit is in milliseconds. The call is also false when bash
  // could not be started.
  ASSERT_TRUE(update.waitForFinished(300000)) << "the update script did not end";
  const std::string output = update.readAll().toStdString();
  // Checked before the exit code, which has a meaning only after a normal exit.
  ASSERT_EQ(QProcess::NormalExit, update.exitStatus()) << output;
  ASSERT_EQ(0, update.exitCode()) << output;

  const std::vector<TEntry> updated = ReadCatalogue(copy);
  std::set<std::string> contexts;
  std::vector<std::string> missing;
  for (const TEntry& entry : updated) {
    // The script was told to keep entries whose text has left the sources; they need no
    // translation, and their contexts must not count as found.
    if (entry.type == "vanished" || entry.type == "obsolete") continue;
    contexts.insert(entry.context);
    if (!entry.type.empty() || entry.translation.empty()) missing.push_back(Name(entry));
  }
  // Comparing whole lists names all the missing texts in one failure.
  EXPECT_EQ(std::vector<std::string>{}, missing) << output;
  // Each way of marking a text was found: form texts, units' Tr helpers, the libraries' texts.
  for (const char* context :
       {"TFRMWallet", "ufrmwallet", "ufrmwalletkeys", "utime", "unode", "utcpip", "uappparams"}) {
    // A kind of marking that the scan overlooks would turn its entries into vanished ones, which
    // the loop skips, so the list of missing texts alone would not reveal it.
    EXPECT_EQ(1u, contexts.count(context)) << context;
  }
}

TEST(HungarianCatalogue, EntriesAreFinishedAndKeepTheirSourcesForm) {
  const std::vector<TEntry> entries = ReadCatalogue(kCatalogue);
  // A catalogue read as empty or nearly so would otherwise pass the loop with little or nothing
  // checked.
  ASSERT_GT(entries.size(), 250u);
  std::set<std::pair<std::string, std::string>> seen;
  for (const TEntry& entry : entries) {
    SCOPED_TRACE(Name(entry));
    // The key is context and source together; the same English text may appear under several
    // contexts.
    EXPECT_TRUE(seen.insert({entry.context, entry.source}).second) << "twice in the catalogue";
    EXPECT_EQ("", entry.type);
    ASSERT_FALSE(entry.translation.empty());
    // Order counts as well as content, because printf-style arguments are matched by position.
    // Qt's numbered placeholders are held to the same order.
    EXPECT_EQ(Placeholders(entry.source), Placeholders(entry.translation));
    EXPECT_EQ(Accelerators(entry.source), Accelerators(entry.translation));
    EXPECT_EQ(OuterBlanks(entry.source), OuterBlanks(entry.translation));
    if (kSameInBothLanguages.count(entry.source) == 0) {
      EXPECT_NE(entry.source, entry.translation) << "left in English";
    } else {
      // The exception list is checked in this direction too: a listed text that gains a different
      // translation fails until it is taken off the list.
      EXPECT_EQ(entry.source, entry.translation);
    }
  }
}

TEST(HungarianCatalogue, TheCompiledCatalogueGivesEveryEntry) {
  TestApplication();
  const std::vector<TEntry> entries = ReadCatalogue(kCatalogue);
  std::map<std::pair<std::string, std::string>, std::string> byText;
  for (const TEntry& entry : entries) byText[{entry.context, entry.source}] = entry.translation;
  ElapsedTextSinceUnixTime(0, 0);  // the time texts are registered with the core's unit

  TLanguage language;
  ASSERT_TRUE(language.Apply(TLanguage::kHungarian));
  for (const TEntry& entry : entries) {
    // translate() gives back the source text when it finds nothing, so an entry absent from the
    // compiled catalogue shows up here as English.
    EXPECT_EQ(
        entry.translation,
        QCoreApplication::translate(entry.context.c_str(), entry.source.c_str()).toStdString())
        << Name(entry);
  }
  // The libraries' texts reach the catalogue through their keys' unit names.
  size_t libraryTexts = 0;
  for (const TResourceString* text : TResourceStrings::All()) {
    const std::string key = text->Key();
    // The part of the key before its first dot serves as the context, so a key beginning "utime."
    // is looked up under "utime".
    const auto found = byText.find({key.substr(0, key.find('.')), text->EnglishText()});
    ASSERT_NE(byText.end(), found) << key;
    EXPECT_EQ(found->second, text->Text()) << key;
    ++libraryTexts;
  }
  // Without registered texts the loop above would pass without checking anything.
  EXPECT_GE(libraryTexts, 6u);
  // The application object outlives this test, so English is restored for the tests that follow.
  ASSERT_TRUE(language.Apply(TLanguage::kEnglish));
}

// The texts a window shows that the catalogue has a translation for, still in English: a text
// whose code asks another context than the one its catalogue entry was filed under.
std::vector<std::string> EnglishTextsOf(const QWidget& window,
                                        const std::set<std::string>& english) {
  // Gathers the title and the texts of child widgets at any depth, hidden ones included, as
  // findChildren() searches recursively. A text counts as English only when the whole of it equals
  // a catalogue source; one with values already filled in does not match.
  std::vector<QString> shown{window.windowTitle()};
  for (const QLabel* label : window.findChildren<QLabel*>()) shown.push_back(label->text());
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    shown.push_back(button->text());
  }
  for (const QGroupBox* group : window.findChildren<QGroupBox*>()) shown.push_back(group->title());
  for (const QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
    for (int tab = 0; tab < tabs->count(); ++tab) shown.push_back(tabs->tabText(tab));
  }
  for (const QAction* action : window.findChildren<QAction*>()) shown.push_back(action->text());
  std::vector<std::string> found;
  for (const QString& text : shown) {
    if (english.count(text.toStdString()) != 0) {
      found.push_back(window.metaObject()->className() + std::string(": ") + text.toStdString());
    }
  }
  return found;
}

TEST(HungarianCatalogue, EveryWindowShowsItsTextsInHungarian) {
  TestApplication();
  TTemporaryFolder home;
  ::setenv("HOME", home.Path().c_str(), 1);
  std::set<std::string> english;
  for (const TEntry& entry : ReadCatalogue(kCatalogue)) {
    // Texts written alike in both languages are left out, as "OK" on a Hungarian window would
    // otherwise be reported.
    if (entry.source != entry.translation) english.insert(entry.source);
  }

  TLanguage language;
  // Applied before the windows are built, so texts set in their constructors are already asked for
  // in Hungarian.
  ASSERT_TRUE(language.Apply(TLanguage::kHungarian));
  // These objects are handed to the windows and are declared ahead of them, so they are destroyed
  // after them even when an assertion ends the test early.
  TScriptedPrompts prompts;
  TDNSafeBox safeBox;
  TNetData netData;
  TAppParams params;
  params.SetFileName(home.File("Dialogs.prm"));
  TWalletKeys walletKeys;

  std::vector<std::unique_ptr<QWidget>> windows;
  windows.push_back(std::make_unique<TFRMAbout>(safeBox));
  windows.push_back(std::make_unique<TFRMMemoText>());
  windows.push_back(std::make_unique<TFRMAccountSelect>(prompts));
  auto nodes = std::make_unique<TFRMNodesIp>(prompts, netData);
  nodes->SetAppParams(&params);
  windows.push_back(std::move(nodes));
  windows.push_back(std::make_unique<TFRMPayloadDecoder>(prompts));
  auto options = std::make_unique<TFRMTavrokWalletConfig>(prompts);
  options->SetAppParams(&params);
  options->SetWalletKeys(&walletKeys);
  windows.push_back(std::move(options));
  auto keys = std::make_unique<TFRMWalletKeys>(prompts);
  keys->SetWalletKeys(&walletKeys);
  windows.push_back(std::move(keys));
  windows.push_back(std::make_unique<TFRMNewPrivateKeyType>(prompts));
  windows.push_back(std::make_unique<TFrmMineCoins>());
  auto main = std::make_unique<TFRMWallet>(prompts, &language);
  // Taken before the pointer moves into the list; the window itself stays where it is, so the
  // reference remains valid for Shutdown().
  TFRMWallet& mainWindow = *main;
  windows.push_back(std::move(main));

  std::vector<std::string> inEnglish;
  for (const auto& window : windows) {
    for (std::string& text : EnglishTextsOf(*window, english)) inEnglish.push_back(std::move(text));
  }
  EXPECT_EQ(std::vector<std::string>{}, inEnglish);
  mainWindow.Shutdown();
  // The windows go before the language changes back, so the switch no longer reaches them.
  windows.clear();
  ASSERT_TRUE(language.Apply(TLanguage::kEnglish));
}

}  // namespace

/*
 * Checks two ways of prompting the user and the guard that turns exceptions into error boxes. The
 * scripted prompts take answers queued beforehand and record each box, and the tests flatten those
 * records into lines to compare a whole sequence at once. The Qt prompts open modal boxes that
 * block the caller, so a timer set up before the call inspects the box and presses a button from
 * inside its event loop.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/AppTestSupport.h"
#include "app/UCommandGuard.h"
#include "app/UPrompts.h"
#include "core/UExceptions.h"
#include "support/TestSupport.h"

namespace {

using TKind = TScriptedPrompts::TKind;
using TIcon = TPrompts::TIcon;
using TAnswer = TPrompts::TAnswer;

// A record as one comparable line.
std::string Line(const TScriptedPrompts::TRecord& record) {
  // Both tables are indexed by the enum's number, so they must keep the order of the enumerators
  // in TKind and TIcon.
  static const char* kinds[] = {"Message", "Input", "OpenFile", "SaveFile"};
  static const char* icons[] = {"None", "Information", "Warning", "Error", "Confirmation"};
  // The five fields are always present, even when empty, so a message without a value ends in a
  // bar: "Message|Error|caption|bad|". The flags follow only when set.
  return std::string(kinds[static_cast<int>(record.kind)]) + "|" +
         icons[static_cast<int>(record.icon)] + "|" + record.caption.toStdString() + "|" +
         record.text.toStdString() + "|" + record.value.toStdString() +
         (record.masked ? "|masked" : "") + (record.unscripted ? "|unscripted" : "");
}

std::vector<std::string> Lines(const TScriptedPrompts& prompts) {
  std::vector<std::string> lines;
  for (const auto& record : prompts.Records()) lines.push_back(Line(record));
  return lines;
}

TEST(TScriptedPrompts, AnswersInOrderAndRecordsEveryBox) {
  TestApplication();
  TScriptedPrompts prompts;
  // Answers are queued in the order in which the boxes below ask for them.
  prompts.AnswerMessage(TAnswer::Yes);
  prompts.AnswerInput(QStringLiteral("new name"));
  // No value stands for a cancelled box: Input then returns false and leaves the caller's text
  // alone.
  prompts.AnswerInput(std::nullopt);
  prompts.AnswerFile(QStringLiteral("/tmp/keys.dat"));

  EXPECT_TRUE(prompts.AskYesNo(TIcon::Warning, QStringLiteral("Delete key"),
                               QStringLiteral("Are you sure?")));
  // The variable is both the proposed text and the result: the record keeps "old name", while the
  // variable ends as "new name".
  QString name = QStringLiteral("old name");
  EXPECT_TRUE(prompts.Input(QStringLiteral("Change name"), QStringLiteral("Input new key name:"),
                            name, false));
  EXPECT_EQ("new name", name.toStdString());
  QString password = QStringLiteral("unchanged");
  EXPECT_FALSE(prompts.Input(QString(), QStringLiteral("Password:"), password, true));
  EXPECT_EQ("unchanged", password.toStdString());
  QString file;
  EXPECT_TRUE(
      prompts.SaveFile(QString(), QStringLiteral("All files (*)"), QStringLiteral("dat"), file));
  EXPECT_EQ("/tmp/keys.dat", file.toStdString());
  // The script must be used up here, because the next calls test what happens without one.
  EXPECT_EQ(0u, prompts.PendingAnswers());
  // Nothing scripted: the default button, a cancelled box.
  EXPECT_EQ(TAnswer::No, prompts.Message(TIcon::Confirmation, QString(), QStringLiteral("Again?"),
                                         TPrompts::TButtons::YesNo, TAnswer::No));
  QString unanswered = QStringLiteral("x");
  EXPECT_FALSE(prompts.OpenFile(QStringLiteral("Open"), QString(), QString(), unanswered));
  // A plain notice has nothing to answer, so it is not marked as unscripted although the queue is
  // empty.
  prompts.Information(QStringLiteral("Done"));

  // Values are those passed in, not the answers given. Where the call left the caption empty, the
  // application's display name stands in.
  const std::vector<std::string> expected = {
      "Message|Warning|Delete key|Are you sure?|",
      "Input|None|Change name|Input new key name:|old name",
      "Input|None|Tavrok Wallet, Miner & Explorer|Password:|unchanged|masked",
      "SaveFile|None|Tavrok Wallet, Miner & Explorer|All files (*)|",
      "Message|Confirmation|Tavrok Wallet, Miner & Explorer|Again?||unscripted",
      "OpenFile|None|Open||x|unscripted",
      "Message|Information|Tavrok Wallet, Miner & Explorer|Done|",
  };
  EXPECT_EQ(expected, Lines(prompts));
}

TEST(TCommandGuard, ShowsTheDefaultErrorBoxAndEndsTheCommand) {
  TestApplication();
  struct TCase {
    const char* title;
    std::function<void()> handler;
    bool succeeded;
    std::vector<std::string> boxes;
  };
  // Counts the statements reached over all cases: 1 at the end means that the faultless handler
  // ran once and that the line after the throw did not.
  int steps = 0;
  // One case for each kind of error: the program's own exception, a standard one, and a thrown
  // int, which carries no text and so gets a fixed message.
  const std::vector<TCase> cases = {
      {"no error", [&] { ++steps; }, true, {}},
      {"system error",
       [&] {
         throw Exception("No row selected");
         ++steps;
       },
       false,
       {"Message|Error|Tavrok Wallet, Miner & Explorer|No row selected|"}},
      {"standard error",
       [] { throw std::runtime_error("bad"); },
       false,
       {"Message|Error|Tavrok Wallet, Miner & Explorer|bad|"}},
      {"foreign error",
       [] { throw 7; },
       false,
       {"Message|Error|Tavrok Wallet, Miner & Explorer|Unknown error|"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.title);
    TScriptedPrompts prompts;
    EXPECT_EQ(test.succeeded, TCommandGuard::Run(prompts, test.handler));
    EXPECT_EQ(test.boxes, Lines(prompts));
  }
  EXPECT_EQ(1, steps);
}

// Qt does not support exceptions passing through its signal delivery, so the wrapped slot has to
// stop them itself.
TEST(TCommandGuard, GuardedSlotsKeepErrorsOutOfTheEventLoop) {
  TestApplication();
  TScriptedPrompts prompts;
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked,
                   TCommandGuard::Guarded(prompts, [](bool) { throw Exception("Invalid fee"); }));
  // The second click shows that the connection still works after an error and reports it again.
  button.click();
  button.click();
  EXPECT_EQ(
      std::vector<std::string>(2, "Message|Error|Tavrok Wallet, Miner & Explorer|Invalid fee|"),
      Lines(prompts));
}

TEST(TQtPrompts, ShowsAMessageBoxWithItsCaptionTextAndDefaultButton) {
  TestApplication();
  TQtPrompts prompts;
  std::string seen;
  // A zero timer fires only once an event loop runs, here the one of the modal box. It must be
  // started before AskYesNo, which does not return until a button is pressed.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      seen = "no box";
      return;
    }
    // Read before the click, since the click closes the box.
    seen = box->windowTitle().toStdString() + "|" + box->text().toStdString() + "|" +
           (box->defaultButton() == box->button(QMessageBox::No) ? "No default" : "other default");
    // Presses the button that is not the default, so a true result cannot come from the default
    // answer.
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(prompts.AskYesNo(TIcon::Confirmation, QString(),
                               QStringLiteral("Restart application?"), TAnswer::No));
  EXPECT_EQ("Tavrok Wallet, Miner & Explorer|Restart application?|No default", seen);
}

TEST(TQtPrompts, RetryAndCancelBoxGivesTheButtonPressed) {
  TestApplication();
  TQtPrompts prompts;
  // Retry is the default, so the Cancel round proves that the result follows the button pressed.
  for (const auto pressed : {QMessageBox::Retry, QMessageBox::Cancel}) {
    std::string seen;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        seen = "no box";
        return;
      }
      // With both buttons present and the right default, the parts join to "Retry Cancel Retry
      // default"; a missing part shows which condition failed.
      seen = std::string(box->button(QMessageBox::Retry) != nullptr ? "Retry " : "") +
             (box->button(QMessageBox::Cancel) != nullptr ? "Cancel " : "") +
             (box->defaultButton() == box->button(QMessageBox::Retry) ? "Retry default" : "other");
      box->button(pressed)->click();
    });
    const TAnswer answer =
        prompts.Message(TIcon::Error, QString(), QStringLiteral("Invalid password!"),
                        TPrompts::TButtons::RetryCancel, TAnswer::Retry);
    EXPECT_EQ("Retry Cancel Retry default", seen);
    EXPECT_EQ(pressed == QMessageBox::Retry ? TAnswer::Retry : TAnswer::Cancel, answer);
  }
}

}  // namespace

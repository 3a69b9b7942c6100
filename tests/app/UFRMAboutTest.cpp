/*
 * Checks two small dialogs through the child widgets found by object name. Both are opened on the
 * shared test application; the first reads the chain's protocol from a safe box it is given, the
 * second is filled after construction. Text is compared as UTF-8 strings so that a failure prints
 * it readably.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "app/AppTestSupport.h"
#include "app/dialogs/UFRMAbout.h"
#include "app/dialogs/UFRMMemoText.h"
#include "core/USafeBox.h"
#include "support/TestSupport.h"

namespace {

// A missing label gives a text such as "(no lblBuild)", so the comparison fails with the widget's
// name in its message and no null pointer is read.
QString LabelText(const QWidget& form, const char* name) {
  const auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
  return label == nullptr ? QStringLiteral("(no %1)").arg(QString::fromLatin1(name))
                          : label->text();
}

TEST(TFRMAbout, ShowsTheBuildAndTheProtocolsInOrder) {
  TestApplication();
  TDNSafeBox safeBox;  // a chain still at protocol 1
  ASSERT_EQ(1, safeBox.CurrentProtocol());
  TFRMAbout about(safeBox);
  EXPECT_EQ("BlockChain Protocol: 1 (2)  -  Net Protocol: 6 (6)",
            LabelText(about, "lblProtocolVersion").toStdString());
  EXPECT_EQ("Build: 1.1.2", LabelText(about, "lblBuild").toStdString());
  EXPECT_EQ("About...", about.windowTitle().toStdString());
  EXPECT_EQ("Tavrok Wallet, Miner & Explorer", LabelText(about, "lblTitle").toStdString());
  // Only the first number follows the argument: the chain's protocol goes from 1 to 2 while the
  // number in brackets stays 2.
  EXPECT_EQ("BlockChain Protocol: 2 (2)  -  Net Protocol: 6 (6)",
            TFRMAbout::ProtocolLineText(2).toStdString());
}

TEST(TFRMAbout, CreditsTheProjectAndItsLibrariesInAReadOnlyUnwrappedMemo) {
  TestApplication();
  TDNSafeBox safeBox;
  TFRMAbout about(safeBox);
  const auto* memo = about.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
  ASSERT_NE(nullptr, memo);
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(QPlainTextEdit::NoWrap, memo->lineWrapMode());
  EXPECT_EQ(Qt::ScrollBarAlwaysOn, memo->verticalScrollBarPolicy());
  const QString credits = memo->toPlainText();
  for (const char* name :
       {"Tavrok", "MIT License", "Qt 6", "GNU Lesser General Public License", "OpenSSL",
        "Apache License", "zlib", "nlohmann-json", "libcurl", "curl License", "libsecp256k1"}) {
    EXPECT_TRUE(credits.contains(QString::fromLatin1(name))) << name;
  }
  auto* close = about.findChild<QPushButton*>(QStringLiteral("bbClose"));
  ASSERT_NE(nullptr, close);
  EXPECT_EQ("Close", close->text().toStdString());
  // The dialog has to be visible before the click, or the check that it is hidden afterwards would
  // hold without the button doing anything.
  about.show();
  close->click();
  EXPECT_EQ(QDialog::Accepted, about.result());
  EXPECT_FALSE(about.isVisible());
}

TEST(TFRMMemoText, ShowsItsContentUnwrappedAndClosesWithCancel) {
  TestApplication();
  TFRMMemoText window;
  EXPECT_EQ("Information", window.windowTitle().toStdString());
  auto* memo = window.findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
  ASSERT_NE(nullptr, memo);
  EXPECT_EQ(memo, &window.Memo());
  EXPECT_TRUE(memo->toPlainText().isEmpty());
  EXPECT_TRUE(memo->isReadOnly());

  // The line is 16 + 400 = 416 characters long, wider than the window, and its spaces would give a
  // wrapping memo places to break.
  const QString longLine = QStringLiteral("Account 1234-56 ") + QString(400, QLatin1Char('x'));
  window.SetContent(QStringLiteral("Account Information"), longLine + QStringLiteral("\nsecond"));
  EXPECT_EQ("Account Information", window.windowTitle().toStdString());
  EXPECT_EQ(longLine + QStringLiteral("\nsecond"), memo->toPlainText());
  window.show();
  // Line counts and scroll ranges come from the layout, which is settled only once the shown
  // window has handled its pending events.
  QCoreApplication::processEvents();
  EXPECT_EQ(2, memo->document()->blockCount());
  EXPECT_EQ(1, memo->document()->firstBlock().layout()->lineCount());  // not wrapped
  EXPECT_GT(memo->horizontalScrollBar()->maximum(), 0);                // scrolls sideways

  auto* close = window.findChild<QPushButton*>(QStringLiteral("bbCancel"));
  ASSERT_NE(nullptr, close);
  EXPECT_EQ("Close", close->text().toStdString());
  close->click();
  // This button ends the dialog as Rejected, where the close button of the other dialog gives
  // Accepted.
  EXPECT_EQ(QDialog::Rejected, window.result());
}

}  // namespace

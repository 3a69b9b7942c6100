/*
 * Builds each status text by looking up a translated template and filling its placeholders through
 * Fill, with figures first turned into strings by Number, OneDecimal or TwoDecimalPercent. Where
 * several states can hold at once, the methods return at the first test that matches, so the order
 * of the tests is the priority of the messages. Nothing is kept between calls; only AppendLine
 * changes an object, the memo it is given.
 */
#include "app/UWalletStatus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <charconv>
#include <cmath>

#include "app/UGridUtils.h"
#include "core/UConst.h"

namespace ufrmwallet {
namespace {
// The context and the English text together are the lookup key: rewording a literal below loses
// its translation until the translation files follow, and the English text is shown instead.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmwallet", text);
}
}  // namespace
QString rsinitializing() {
  return Tr("Initializing...");
}
QString rsaloneinthewo() {
  return Tr("Alone in the world...");
}
QString rsdiscoverings() {
  return Tr("Discovering servers");
}
QString rsobtainingnew() {
  return Tr("Obtaining new blockchain");
}
QString rsrunning() {
  return Tr("Running");
}
QString rspleasewaitun() {
  return Tr("Please wait until finished: %s");
}
QString rsactiveport() {
  return Tr("Active (Port %s)");
}
QString rsserverstoppe() {
  return Tr("Server stopped");
}
// Values are matched by position, so a translation must keep the placeholders in this order.
QString rsconnectionsd() {
  return Tr("Connections:%d Clients:%d Servers:%d - Rcvd:%d Kb Send:%d Kb");
}
QString rsnoblockchain() {
  return Tr("NO BLOCKCHAIN: %s");
}
QString rslastaccountt() {
  return Tr("Last account time:%s");
}
QString rsnone() {
  return Tr("(none)");
}
QString rslast00secopt() {
  return Tr("Last %s: %s sec. (Optimal %ss) Deviation %s");
}
QString rslastdssecdss() {
  return Tr("Last %d: %s sec. - %d: %s sec. - %d: %s sec. - %d: %s sec. - %d: %s sec.");
}
QString rsjsonrpcserve() {
  return Tr("JSON-RPC server not active");
}
QString rsnojsonrpccli() {
  return Tr("No JSON-RPC clients");
}
QString rsconnectedjso() {
  return Tr("%s connected JSON-RPC clients");
}
QString rsanerroroccur() {
  return Tr(
      "An error occurred during initialization. Application cannot continue:%s%s%s%s%s"
      "Application will close...");
}
QString rscannotloadto() {
  return Tr(
      "Cannot load %s%sTo use this software make sure this file is available on you system "
      "or reinstall the application");
}
QString rscannotopenyo() {
  return Tr("Cannot open your wallet... Perhaps another instance of Tavrok is active!%s%s%s");
}
QString rsnewnodebuild() {
  return Tr("New Node %s - %s Build:%s");
}
QString rsexceptionatt() {
  return Tr("Exception at TimerUpdate %s: %s");
}
QString rsstartupfailed() {
  return Tr("Start-up failed: %s");
}
}  // namespace ufrmwallet

namespace rs = ufrmwallet;

namespace {

// Fills "%s" and "%d" in order with the given texts.
QString Fill(QString pattern, std::initializer_list<QString> values) {
  // The pattern is scanned once and inserted values are not scanned again, so a "%s" inside a
  // reason stays as text. "%s" and "%d" are treated alike. Placeholders left when the values run
  // out are copied as they stand, and surplus values are dropped. In "(Optimal %ss)" only the
  // first s belongs to the placeholder, so "300" gives "(Optimal 300s)".
  QString result;
  auto value = values.begin();
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == u's' || pattern[i + 1] == u'd') && value != values.end()) {
      result += *value++;
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

QString Number(int64_t value) {
  return QString::number(static_cast<qlonglong>(value));
}

QColor Olive() {
  return QColor(128, 128, 0);
}

}  // namespace

// A node that is ready, has 3 connections and is both discovering servers and fetching a
// blockchain shows "Discovering servers" in green. The reason for not being ready is shown as
// given, without translation.
TStatusText TWalletStatusTexts::NodeStatus(const TNodeStatusInput& input) {
  if (!input.hasNode) return {rs::rsinitializing(), TGridColours::Red()};
  if (!input.ready) return {QString::fromStdString(input.notReadyReason), TGridColours::Red()};
  if (input.activeConnections <= 0) return {rs::rsaloneinthewo(), TGridColours::Red()};
  if (input.discoveringServers) return {rs::rsdiscoverings(), TGridColours::Green()};
  if (input.gettingNewBlockChain) return {rs::rsobtainingnew(), TGridColours::Green()};
  return {rs::rsrunning(), TGridColours::Green()};
}

QString TWalletStatusTexts::CoveringPanelText(const QString& nodeStatus) {
  return Fill(rs::rspleasewaitun(), {nodeStatus});
}

QString TWalletStatusTexts::ServerPanelText(const TNetStatusInput& input) {
  if (!input.hasNode) return QString();
  if (input.serverActive) return Fill(rs::rsactiveport(), {Number(input.serverPort)});
  return rs::rsserverstoppe();
}

QString TWalletStatusTexts::ConnectionsPanelText(const TNetStatusInput& input) {
  if (!input.hasNode) return QString();
  // Integer division drops the remainder: 1023 bytes show as 0 Kb and 2047 as 1 Kb.
  return Fill(rs::rsconnectionsd(),
              {Number(input.activeCount), Number(input.incomingCount), Number(input.outgoingCount),
               Number(input.bytesIn / 1024), Number(input.bytesOut / 1024)});
}

QString TWalletStatusTexts::ChainPanelText(bool hasNode, bool usable, const std::string& reason,
                                           uint32_t lastBlockUnixTime) {
  if (!hasNode) return QString();
  if (!usable) return Fill(rs::rsnoblockchain(), {QString::fromStdString(reason)});
  // Widening the unsigned 32-bit time to 64 bits keeps times after January 2038 positive.
  const QDateTime local =
      QDateTime::fromSecsSinceEpoch(static_cast<qint64>(lastBlockUnixTime)).toLocalTime();
  return Fill(rs::rslastaccountt(), {local.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))});
}

QString TWalletStatusTexts::BlockCountText(uint32_t blocksCount) {
  // Without this test, blocksCount - 1 would wrap to 4294967295 for zero. Blocks count from 0, so
  // 1 gives "1 (0..0)" and 1000 gives "1000 (0..999)".
  if (blocksCount == 0) return rs::rsnone();
  return Number(blocksCount) + QStringLiteral(" (0..") + Number(blocksCount - 1) +
         QStringLiteral(")");
}

QString TWalletStatusTexts::OneDecimal(double value) {
  char text[64];
  // to_chars ignores the locale, so the separator is always a point, and it rounds: 299.96 becomes
  // "300.0".
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return QString::fromLatin1(text, result.ptr - text);
}

QString TWalletStatusTexts::TwoDecimalPercent(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return QString::fromLatin1(text, result.ptr - text) + QStringLiteral("%");
}

TStatusText TWalletStatusTexts::TimeAverageText(double averageSeconds) {
  constexpr double kTarget = 300;
  // The deviation is positive when the average is under the target: 270 gives "10.00%" and 330
  // gives "-10.00%".
  const QString text =
      Fill(rs::rslast00secopt(),
           {QStringLiteral("100"), OneDecimal(averageSeconds), QStringLiteral("300"),
            TwoDecimalPercent((kTarget - averageSeconds) / kTarget * 100)});
  // The colour follows the unrounded average, so 299.96 reads "300.0" and is still olive, while
  // exactly 300 is navy.
  return {text, averageSeconds < kTarget ? Olive() : TGridColours::Navy()};
}

// The parameter is a plain pointer despite the 5, so the caller must supply five values, with
// averages[i] belonging to kAuxWindows[i].
QString TWalletStatusTexts::TimeAverageAuxText(const double averages[5]) {
  return Fill(rs::rslastdssecdss(),
              {Number(kAuxWindows[0]), OneDecimal(averages[0]), Number(kAuxWindows[1]),
               OneDecimal(averages[1]), Number(kAuxWindows[2]), OneDecimal(averages[2]),
               Number(kAuxWindows[3]), OneDecimal(averages[3]), Number(kAuxWindows[4]),
               OneDecimal(averages[4])});
}

TStatusText TWalletStatusTexts::MinerClientsText(const TMinerStatusInput& input) {
  // A missing server and an inactive one give the same text; the client count matters only after
  // this test.
  if (!input.hasServer || !input.active) return {rs::rsjsonrpcserve(), TGridColours::Red()};
  if (input.clients <= 0) return {rs::rsnojsonrpccli(), TGridColours::GreyText()};
  return {Fill(rs::rsconnectedjso(), {Number(input.clients)}), TGridColours::Navy()};
}

TStatusText TWalletStatusTexts::BlocksFoundText(int32_t count) {
  return {Number(count), count < 1 ? TGridColours::GreyText() : TGridColours::Green()};
}

int TLogMemo::LineCount(const QPlainTextEdit& memo) {
  const QTextDocument* document = memo.document();
  // An empty document still holds one block, so blockCount() alone would report 1.
  if (document->isEmpty()) return 0;
  return document->blockCount();
}

void TLogMemo::AppendLine(QPlainTextEdit& memo, const QString& line) {
  const int lines = LineCount(memo);
  // The count is taken before the new line is added, so the memo can reach 301 lines. The next
  // call then removes 301 - 250 = 51 lines and appends one, leaving 251, and the following 50
  // calls need no cut.
  if (lines > kTrimAbove) {
    QTextCursor cursor(memo.document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    // KeepAnchor stretches the selection from the start over the oldest lines and their line
    // breaks, so the first line kept moves to the top without a blank line before it.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lines - kTrimTo);
    cursor.removeSelectedText();
    cursor.endEditBlock();
  }
  memo.appendPlainText(line);
}

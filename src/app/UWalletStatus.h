// The texts and colours of the main window's status bar, bottom labels and node status, and the
// log memo's bounded append. Pure functions over plain values, so that the window only gathers
// the node's figures and shows what these give. GUI thread (they build QString and QColor).
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <string>

class QPlainTextEdit;

namespace ufrmwallet {
QString rsinitializing();
QString rsaloneinthewo();
QString rsdiscoverings();
QString rsobtainingnew();
QString rsrunning();
QString rspleasewaitun();
QString rsactiveport();
QString rsserverstoppe();
QString rsconnectionsd();
QString rsnoblockchain();
QString rslastaccountt();
QString rsnone();
QString rslast00secopt();
QString rslastdssecdss();
QString rsjsonrpcserve();
QString rsnojsonrpccli();
QString rsconnectedjso();
QString rsanerroroccur();
QString rscannotloadto();
QString rscannotopenyo();
QString rsnewnodebuild();
QString rsexceptionatt();
QString rsstartupfailed();
}  // namespace ufrmwallet

struct TStatusText {
  QString text;
  QColor colour;
  bool operator==(const TStatusText&) const = default;
};

// What the node-status refresh sees of the node and the network manager.
struct TNodeStatusInput {
  bool hasNode = false;
  bool ready = false;
  std::string notReadyReason;
  int32_t activeConnections = 0;
  bool discoveringServers = false;
  bool gettingNewBlockChain = false;
};

// The network figures of the first two status-bar panels.
struct TNetStatusInput {
  bool hasNode = false;
  bool serverActive = false;
  uint16_t serverPort = 0;
  int32_t activeCount = 0;
  int32_t incomingCount = 0;
  int32_t outgoingCount = 0;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

// The pool-mining server's state for the miner-clients label.
struct TMinerStatusInput {
  bool hasServer = false;
  bool active = false;
  int32_t clients = 0;
};

class TWalletStatusTexts {
 public:
  // The node status label (and the covering panel's colour).
  static TStatusText NodeStatus(const TNodeStatusInput& input);
  // "Please wait until finished: <status>".
  static QString CoveringPanelText(const QString& nodeStatus);
  // Panels 0 and 1 of the status bar.
  static QString ServerPanelText(const TNetStatusInput& input);
  static QString ConnectionsPanelText(const TNetStatusInput& input);
  // Panel 2: empty without node; "NO BLOCKCHAIN: <reason>" or the last block's local time.
  static QString ChainPanelText(bool hasNode, bool usable, const std::string& reason,
                                uint32_t lastBlockUnixTime);
  // "(none)" without blocks, else "<count> (0..<last>)".
  static QString BlockCountText(uint32_t blocksCount);
  // The 100-block average line and its colour (olive under 300 s, else navy).
  static TStatusText TimeAverageText(double averageSeconds);
  // The five other averages, for the windows 200, 150, 75, 50 and 25 in that order.
  static QString TimeAverageAuxText(const double averages[5]);
  static constexpr int kAuxWindows[5] = {200, 150, 75, 50, 25};
  static TStatusText MinerClientsText(const TMinerStatusInput& input);
  // The blocks-found label: grey below 1, else green.
  static TStatusText BlocksFoundText(int32_t count);
  // A number written with one decimal ("0.0"), locale-free.
  static QString OneDecimal(double value);
  static QString TwoDecimalPercent(double value);
};

// The log memo: more than kTrimAbove lines are cut from the top to kTrimTo in one edit before a
// line is added.
class TLogMemo {
 public:
  static constexpr int kTrimAbove = 300;
  static constexpr int kTrimTo = 250;
  static int LineCount(const QPlainTextEdit& memo);
  static void AppendLine(QPlainTextEdit& memo, const QString& line);
};

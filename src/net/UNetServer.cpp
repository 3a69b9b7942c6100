/*
 * Switches the peer listener on and off and serves each accepted socket for as long as
 * HandleNewConnection runs. The socket is wrapped in a link that is pumped until it drops, the
 * server goes inactive or the thread is told to stop. The link is then disconnected, given a fresh
 * unused client and removed from netData_, in that order. A step text is updated along the way, so
 * a caught exception is logged with the stage it reached.
 */
#include "net/UNetServer.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/ULog.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNetPayloads.h"

namespace {

constexpr uint32_t kPumpPauseMs = 10;
constexpr uint32_t kDisconnectWaitMs = 5000;
constexpr uint32_t kAfterDisconnectMs = 5;
constexpr uint32_t kBeforeFreeMs = 500;

}  // namespace

TNetServer::TNetServer(std::shared_ptr<TNetData> netData) : netData_(std::move(netData)) {
  // This override also passes the limit to netData_, so it relies on the initialiser list having
  // set that member.
  SetMaxConnections(TNetData::kDefaultMaxConnections);
  SetClientClass(&NetTcpIpClientClassOf<TBufferedNetTcpIpClient>);
  SetPort(kDefaultPort);
}

TNetServer::~TNetServer() {
  // Done here because netData_ still exists and this class's override still applies; from the base
  // destructor it could no longer be reached.
  SetActive(false);
}

void TNetServer::SetActive(bool active) {
  if (active) {
    TLog::BroadcastLog(TLogType::ltinfo, ClassName(),
                       "Activating server on port " + std::to_string(Port()));
  } else {
    TLog::BroadcastLog(TLogType::ltinfo, ClassName(), "Closing server");
  }
  TNetTcpIpServer::SetActive(active);
  // Tests the resulting state, not the requested one, so an activation that leaves the server
  // inactive disconnects the clients too.
  if (!Active()) netData_->DisconnectClients();
}

void TNetServer::SetMaxConnections(int limit) {
  TNetTcpIpServer::SetMaxConnections(limit);
  netData_->SetMaxConnections(limit);
}

void TNetServer::HandleNewConnection(TTcpIpSocketThread& socketThread,
                                     const std::shared_ptr<TNetTcpIpClient>& client) {
  auto accepted = std::dynamic_pointer_cast<TBufferedNetTcpIpClient>(client);
  if (!accepted || !accepted->Connected()) return;
  std::string step = "Starting";
  // Declared outside the try so the clean-up can reach it after an exception. It stays null if
  // Create fails, and then there is nothing to clean up.
  std::shared_ptr<TNetServerClient> link;
  try {
    TLog::BroadcastLog(TLogType::ltinfo, ClassName(),
                       "Starting ClientSocket accept " + accepted->RemoteAddressText());
    link = TNetServerClient::Create(netData_);
    step = "Assigning client";
    link->SetClient(accepted);
    netData_->IncStatistics(1, 1, 0, 0, 0, 0);
    netData_->PurgeBlacklistedServers();
    step = "Checking blacklisted";
    if (netData_->IsBlackListed(accepted->RemoteHost(), 0)) {
      TLog::BroadcastLog(TLogType::ltinfo, ClassName(),
                         "Refusing Blacklist ip: " + accepted->RemoteAddressText());
      link->SendError(TNetTransferType::ntp_autosend, CT_NetOp_Error, 0, CT_NetError_IPBlackListed,
                      TNetErrorPayload::BlacklistedText(accepted->RemoteAddressText()));
      socketThread.SleepUnlessTerminated(kBlacklistedCloseMs);
    } else {
      step = "Processing buffer and sleep...";
      while (link->Connected() && Active() && !socketThread.Terminated()) {
        link->ProcessIncoming();
        socketThread.SleepUnlessTerminated(kPumpPauseMs);
      }
    }
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       "Exception processing client thread at step: " + step + " - (" +
                           ExceptionClassName(e) + ") " + e.what());
  }
  if (!link) return;
  try {
    TLog::BroadcastLog(
        TLogType::ltdebug, ClassName(),
        "Finalizing ServerAccept " + link->IdentityText() + " " + link->RemoteAddressText());
    step = "Disconnecting NetServerClient";
    link->SetConnected(false);
    // Waits in 10 ms steps, at most 500 of them. The counter adds nominal pauses, so the real wait
    // is shorter when termination cuts the sleeps short.
    for (uint32_t waited = 0; link->Connected() && waited < kDisconnectWaitMs;
         waited += kPumpPauseMs) {
      socketThread.SleepUnlessTerminated(kPumpPauseMs);
    }
    socketThread.SleepUnlessTerminated(kAfterDisconnectMs);
    step = "Assigning old client";
    // The accepted client belongs to the server, which lets it go when this returns.
    link->SetClient(std::make_shared<TBufferedNetTcpIpClient>());
    socketThread.SleepUnlessTerminated(kBeforeFreeMs);
    step = "Freeing NetServerClient";
    // Takes the raw pointer, so the shared pointer must still be held here and is released only
    // afterwards.
    netData_->RemoveConnection(link.get());
    link.reset();
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       "Exception processing client thread at step: " + step + " - (" +
                           ExceptionClassName(e) + ") " + e.what());
    // The failure may have come before the removal above, and without this call netData_ would not
    // be told that the link is finished.
    netData_->RemoveConnection(link.get());
  }
}

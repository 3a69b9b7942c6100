// TNetServer: the node's listening server of the peer-to-peer protocol (port 4004, at most 100
// links by default). Every accepted socket becomes a TNetServerClient that the socket's thread
// pumps every 10 ms while it is connected and the server is active; a blacklisted IP gets the
// blacklist ERROR frame and is closed after 5 seconds (sooner when the server stops).
// Owned by the node; switched on and off from the main thread or a JSON-RPC thread, never from
// a socket thread. Switching it off also closes every outgoing link.
#pragma once

#include <memory>

#include "net/UTCPIP.h"

class TNetData;

class TNetServer : public TNetTcpIpServer {
 public:
  static constexpr uint16_t kDefaultPort = 4004;
  static constexpr uint32_t kBlacklistedCloseMs = 5000;

  explicit TNetServer(std::shared_ptr<TNetData> netData);
  ~TNetServer() override;

  const char* ClassName() const override { return "TNetServer"; }
  void SetActive(bool active) override;
  // The listener's limit and the network manager's MaxConnections.
  void SetMaxConnections(int limit) override;

 protected:
  void HandleNewConnection(TTcpIpSocketThread& socketThread,
                           const std::shared_ptr<TNetTcpIpClient>& client) override;

 private:
  std::shared_ptr<TNetData> netData_;
};

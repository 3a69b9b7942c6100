// TThreadDiscoverConnection: one try of one known peer address. It notes the attempt on the
// address (a frame received later clears the failed count), opens a TNetClient to it and waits
// half a second for the link to come up; a link that did not come up is marked for
// finalisation (the clients-destroy thread frees it), a live one stays, pumped by its own thread.
// The network manager's DiscoverServers starts one per address it chooses, as a self-freeing
// thread that the manager's Shutdown terminates and joins; when its body ends the thread hands
// TNetData::OnDiscoveryThreadEnd to the main thread.
#pragma once

#include <memory>

#include "core/UThread.h"
#include "net/UNetData.h"

class TThreadDiscoverConnection : public TDNThread {
 public:
  static constexpr uint32_t kConnectedCheckMs = 500;

  // The manager must have counted the thread in (DiscoverServers does).
  TThreadDiscoverConnection(std::weak_ptr<TNetData> netData, TNodeServerAddress address)
      : netData_(std::move(netData)), address_(std::move(address)) {}
  ~TThreadDiscoverConnection() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadDiscoverConnection"; }

 protected:
  void BCExecute() override;

 private:
  void TryAddress(TNetData& netData);

  std::weak_ptr<TNetData> netData_;
  const TNodeServerAddress address_;
};

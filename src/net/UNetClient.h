// TNetClient: a link this node opened. Its own pump thread (TNetClientThread) runs
// ProcessIncoming every millisecond while it is connected. Made unconnected by discovery,
// connected with ConnectTo; once disconnected and marked for finalisation the clients-destroy
// thread unlists it and lets it go. The pump thread is part of the link: it is started by
// Create and stopped and joined by the destructor, before anything of the link goes.
#pragma once

#include <memory>

#include "core/UThread.h"
#include "net/UNetConnection.h"

class TNetClient;

class TNetClientThread : public TDNThread {
 public:
  explicit TNetClientThread(TNetClient& client) : client_(client) {}
  ~TNetClientThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TNetClientThread"; }

 protected:
  void BCExecute() override;

 private:
  TNetClient& client_;
};

class TNetClient final : public TNetConnection {
 public:
  // A listed, unconnected link with its pump thread running.
  static std::shared_ptr<TNetClient> Create(std::shared_ptr<TNetData> netData);
  ~TNetClient() override;

 private:
  explicit TNetClient(std::shared_ptr<TNetData> netData)
      : TNetConnection(std::move(netData), "TNetClient", false) {}

  std::unique_ptr<TNetClientThread> thread_;
};

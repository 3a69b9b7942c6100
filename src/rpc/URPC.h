// The JSON-RPC 2.0 server over HTTP: the settings object TRPCServer (one per process, owned by
// the main window), its listener thread TRPCServerThread, and one self-freeing TRPCProcess thread
// per accepted connection, which runs one TRPCExchange.
//
// Request threads reach the node, the wallet key store, the method table and the settings only
// through the server's TRPCContext, which they share; they never touch the TRPCServer object.
// TRPCServer's members are called by its owner's thread (the GUI thread); Instance() by any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/UThread.h"
#include "net/UBlockSocket.h"
#include "rpc/UNewOperationsNotifier.h"
#include "rpc/URPCContext.h"

class TDNOperationsComp;
class TNode;
class TNodeNotifyEvents;
class TWalletKeysExt;

// Accepts connections on the server's port and starts one TRPCProcess for each, at most
// TRPCContext::kMaxRequestThreads at once (further connections wait in the backlog). Owned and
// joined by its server.
class TRPCServerThread : public TDNThread {
 public:
  TRPCServerThread(std::shared_ptr<TRPCContext> context, std::string bindAddress, uint16_t port);
  ~TRPCServerThread() override;
  const char* ClassName() const override { return "TRPCServerThread"; }

  // Waits until the socket listens or has failed to; the port listened on, or 0.
  uint16_t WaitUntilListening();

 protected:
  void BCExecute() override;

 private:
  bool OpenListeningSocket();
  void MarkReady(uint16_t boundPort);
  // Accepts every pending connection while there is room; false when nothing was pending.
  bool AcceptPending(uint32_t waitMs);
  void StartProcess(int handle);

  std::shared_ptr<TRPCContext> context_;
  std::string bindAddress_;
  uint16_t port_;
  TTCPBlockSocket socket_;
  std::mutex readyMutex_;
  std::condition_variable readyChanged_;
  bool ready_ = false;
  uint16_t boundPort_ = 0;
};

// One HTTP exchange on an accepted connection; frees itself when it ends.
class TRPCProcess : public TDNThread {
 public:
  TRPCProcess(std::shared_ptr<TRPCContext> context, int acceptedHandle);
  ~TRPCProcess() override;
  const char* ClassName() const override { return "TRPCProcess"; }

  // The dispatcher of the context (see TRPCContext::ProcessMethod).
  bool ProcessMethod(const std::string& method, TDNJSONObject& params, TDNJSONObject& reply,
                     int32_t& errorNumber, std::string& errorText);

 protected:
  void BCExecute() override;

 private:
  // After the reply: shut down for writing, read what the client still sends (bounded), so that
  // closing never resets the connection before the client has read its reply.
  void CloseGracefully();

  std::shared_ptr<TRPCContext> context_;
  TTCPBlockSocket socket_;
};

class TRPCServer {
 public:
  static constexpr uint16_t kDefaultPort = 4003;
  // How long destroying the server waits for request threads to end.
  static constexpr uint32_t kRequestsDrainMs = 10000;

  // Inactive, port 4003, allowed "127.0.0.1;localhost", no origin, no node, no wallet. The first
  // server created becomes Instance().
  TRPCServer();
  // Switches the server off, wakes and waits (bounded) for request threads, then forgets the
  // node and wallet once no method uses them; clears Instance() when it is this server.
  ~TRPCServer();
  TRPCServer(const TRPCServer&) = delete;
  TRPCServer& operator=(const TRPCServer&) = delete;

  // The first server of the process while it lives, or nullptr.
  static TRPCServer* Instance();

  bool Active() const { return active_; }
  // On: starts the listener and returns once it listens or has logged why it cannot. Off: stops
  // it and waits for it; request threads already running go on.
  void SetActive(bool active);

  TWalletKeysExt* WalletKeys() const { return context_->WalletKeys(); }
  void SetWalletKeys(TWalletKeysExt* walletKeys) { context_->SetWalletKeys(walletKeys); }
  TNode* Node() const { return context_->Node(); }
  // The node of the methods; it is also the node whose operations-changed notice (delivered on
  // the main thread) posts the pending pool, when it is the process's node. Main thread.
  void SetNode(TNode* node);

  uint16_t Port() const { return port_; }
  // Used at the next activation; port 0 takes a free port (BoundPort tells which).
  void SetPort(uint16_t port) { port_ = port; }
  // The port listened on while active, or 0.
  uint16_t BoundPort() const { return boundPort_; }
  // "0.0.0.0" by default; used at the next activation.
  const std::string& BindAddress() const { return bindAddress_; }
  void SetBindAddress(const std::string& address) { bindAddress_ = address; }

  std::string ValidIPs() const { return context_->Settings().validIPs; }
  void SetValidIPs(const std::string& validIPs);
  bool IsValidClientIP(const std::string& address) const {
    return context_->IsValidClientIP(address);
  }
  std::string AllowedOrigin() const { return context_->Settings().allowedOrigin; }
  void SetAllowedOrigin(const std::string& origin) { context_->SetAllowedOrigin(origin); }

  // Shorter waits for tests (5000 ms each receive, 30000 ms the whole exchange by default).
  void SetTimeouts(uint32_t receiveTimeoutMs, uint32_t exchangeDeadlineMs) {
    context_->SetTimeouts(receiveTimeoutMs, exchangeDeadlineMs);
  }

  // The ini file of the new-operation notices ("tavrok.ini" in the working directory), read
  // afresh at every change of the pending pool.
  std::string IniFileName() const { return notifier_->IniFileName(); }
  void SetIniFileName(const std::string& fileName) { notifier_->SetIniFileName(fileName); }
  // The handler of the node's operations-changed event (on the thread that delivers node
  // events): posts every pending operation to the address of the ini file, whether the server
  // is active or not. It copies the pool under the pool's lock and returns; the posts run on
  // the notifier's worker thread.
  void PostNewOperations(const TDNOperationsComp& pendingPool) {
    notifier_->OnOperationsChanged(pendingPool);
  }
  TNewOperationsNotifier& Notifier() { return *notifier_; }

  // Binds a method name (see TRPCMethodTable::Register); any time, also while active.
  void RegisterMethod(const std::string& name, TRPCMethod method) {
    context_->RegisterMethod(name, std::move(method));
  }
  const std::shared_ptr<TRPCContext>& Context() const { return context_; }

 private:
  std::shared_ptr<TRPCContext> context_;
  std::unique_ptr<TRPCServerThread> listener_;
  bool active_ = false;
  uint16_t port_ = kDefaultPort;
  uint16_t boundPort_ = 0;
  std::string bindAddress_ = "0.0.0.0";
  std::unique_ptr<TNewOperationsNotifier> notifier_;
  // Bound to the node of SetNode; destroyed before the notifier.
  std::unique_ptr<TNodeNotifyEvents> nodeEvents_;
};

// Binds every method that the build has to the table (called by TRPCServer's constructor).
void RegisterStandardRPCMethods(TRPCContext& context);

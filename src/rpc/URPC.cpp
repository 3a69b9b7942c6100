/*
 * Runs the listening thread and the per-connection threads of an HTTP JSON-RPC server, and the
 * object that switches them on and off. The listener accepts a socket and hands its handle to a
 * new thread, which runs one exchange and then closes the connection. Both kinds of thread share a
 * context whose count of running requests limits how many connections are taken at once. Switching
 * on blocks until the listener has bound its port or failed. Destruction needs its order: node
 * events end first, then the listener, and only then is the context detached and the remaining
 * requests waited for.
 */
#include "rpc/URPC.h"

#include <sys/socket.h>

#include <cerrno>
#include <exception>

#include "core/UExceptions.h"
#include "core/ULog.h"
#include "net/UNode.h"
#include "net/UNodeNotifyEvents.h"
#include "rpc/URPCHTTP.h"

namespace {

constexpr uint32_t kListenerWaitMs = 100;  // how soon the listener notices that it must stop
constexpr uint32_t kLingerMs = 10000;
// Limits the whole drain in CloseGracefully, not each read.
constexpr uint32_t kDrainMs = 1000;
// Beyond the largest body taken, so that a client still sending a refused body reads its reply.
constexpr int64_t kDrainBytes = 32 * 1024 * 1024;

// Guards gInstance, which the first server sets and only that same server clears.
std::mutex gInstanceMutex;
TRPCServer* gInstance = nullptr;

// An accepted socket as the exchange's connection.
class TSocketConnection : public TRPCConnection {
 public:
  // Borrows the socket, which must outlive this object. The peer's address is read once here, so
  // later questions do not go back to the socket.
  explicit TSocketConnection(TTCPBlockSocket& socket)
      : socket_(socket), ip_(socket.GetRemoteSinIP()), port_(socket.GetRemoteSinPort()) {}

  int64_t Receive(char* buffer, int64_t count, uint32_t timeoutMs) override {
    // A timeout, a closed peer and a receive error all come back as 0, so the caller cannot tell
    // them apart.
    if (!socket_.CanRead(timeoutMs)) return 0;
    return std::max<int64_t>(socket_.RecvBuffer(buffer, count), 0);
  }
  bool Send(const std::string& bytes) override {
    // A partial send counts as a failure.
    return socket_.SendBuffer(bytes.data(), static_cast<int64_t>(bytes.size())) ==
           static_cast<int64_t>(bytes.size());
  }
  std::string RemoteIP() const override { return ip_; }
  uint16_t RemotePort() const override { return port_; }

 private:
  TTCPBlockSocket& socket_;
  std::string ip_;
  uint16_t port_;
};

}  // namespace

// ---- TRPCServerThread ----

TRPCServerThread::TRPCServerThread(std::shared_ptr<TRPCContext> context, std::string bindAddress,
                                   uint16_t port)
    : context_(std::move(context)), bindAddress_(std::move(bindAddress)), port_(port) {
  TLog::BroadcastLog(TLogType::ltinfo, ClassName(),
                     "Activating RPC-JSON Server on port " + std::to_string(port_));
}

TRPCServerThread::~TRPCServerThread() {
  // The thread must have ended before the members it uses, such as the socket and the condition
  // variable, are destroyed.
  StopAndWait();
  TLog::BroadcastLog(TLogType::ltinfo, ClassName(), "Stoping RPC-JSON Server");
}

uint16_t TRPCServerThread::WaitUntilListening() {
  std::unique_lock<std::mutex> guard(readyMutex_);
  // The flag covers both a spurious wakeup and a listener that was ready before the wait began. It
  // is never reset, so later calls return at once.
  readyChanged_.wait(guard, [this] { return ready_; });
  return boundPort_;
}

// The port and the flag change under one lock, so a woken waiter sees both. BCExecute must get
// here on success and on failure, or SetActive would wait forever.
void TRPCServerThread::MarkReady(uint16_t boundPort) {
  std::lock_guard<std::mutex> guard(readyMutex_);
  ready_ = true;
  boundPort_ = boundPort;
  readyChanged_.notify_all();
}

bool TRPCServerThread::OpenListeningSocket() {
  if (socket_.CreateSocket()) {
    socket_.SetLinger(true, kLingerMs);
    // Address reuse only helps when it is set before Bind.
    socket_.SetReuseAddress();
    if (socket_.Bind(bindAddress_, port_) && socket_.Listen()) return true;
  }
  TLog::BroadcastLog(TLogType::lterror, ClassName(),
                     "Cannot bind port " + std::to_string(port_) + ": " + socket_.LastErrorDesc());
  return false;
}

void TRPCServerThread::BCExecute() {
  if (!OpenListeningSocket()) {
    // Port 0 releases the waiting SetActive and tells it that nothing is listening.
    MarkReady(0);
    return;
  }
  // Asked from the socket rather than taken from port_, because with port_ 0 the system picks the
  // number.
  MarkReady(socket_.GetLocalSinPort());
  while (!Terminated()) {
    try {
      // At the limit nothing is accepted. The wait is short, so that the loop still notices
      // termination while all slots stay taken.
      if (context_->RunningRequests() >= TRPCContext::kMaxRequestThreads) {
        SetDebugStep("Waiting for a request slot");
        context_->WaitForRequestSlot(kListenerWaitMs);
        continue;
      }
      SetDebugStep("Accepting");
      AcceptPending(kListenerWaitMs);
    } catch (const std::exception& e) {
      TLog::BroadcastLog(TLogType::lterror, "TTCPBlockSocket",
                         std::string("Error ") + ExceptionClassName(e) + ":" + e.what());
      // An error does not end the listener; the pause keeps a repeating one from using a whole
      // processor.
      SleepUnlessTerminated(1);
    }
  }
}

// Only the first accept waits. Those that follow use a wait of 0, so a burst of connections is
// taken in one pass.
bool TRPCServerThread::AcceptPending(uint32_t waitMs) {
  int handle = socket_.Accept(waitMs);
  if (handle < 0) {
    // A failed accept (not the end of the wait) must not spin.
    if (socket_.LastError() != ETIMEDOUT) SleepUnlessTerminated(1);
    return false;
  }
  StartProcess(handle);
  // The count is read again before each accept because StartProcess has just raised it.
  while (!Terminated() && context_->RunningRequests() < TRPCContext::kMaxRequestThreads) {
    handle = socket_.Accept(0);
    if (handle < 0) break;
    StartProcess(handle);
  }
  return true;
}

void TRPCServerThread::StartProcess(int handle) {
  // The constructor raises the running count here, on the listener's thread, so the limit holds
  // even before the new thread gets to run.
  auto process = std::make_shared<TRPCProcess>(context_, handle);
  TDNThread::StartFreeOnTerminate(std::move(process));
}

// ---- TRPCProcess ----

TRPCProcess::TRPCProcess(std::shared_ptr<TRPCContext> context, int acceptedHandle)
    : context_(std::move(context)), socket_(acceptedHandle) {
  context_->RequestStarted();
}

TRPCProcess::~TRPCProcess() {
  // The order matters: the thread ends, the socket closes, and the count falls last. Whoever sees
  // the count reach zero therefore knows that the sockets are closed too.
  StopAndWait();
  socket_.CloseSocket();
  context_->RequestEnded();
}

bool TRPCProcess::ProcessMethod(const std::string& method, TDNJSONObject& params,
                                TDNJSONObject& reply, int32_t& errorNumber,
                                std::string& errorText) {
  return context_->ProcessMethod(method, params, reply, errorNumber, errorText);
}

void TRPCProcess::BCExecute() {
  // Refused once the context is detaching; the thread then ends without an exchange.
  if (!context_->RegisterSocket(socket_)) return;
  // Unregisters on every way out, exceptions included, so the context never keeps a pointer to a
  // destroyed socket.
  struct TUnregister {
    TRPCContext& context;
    TTCPBlockSocket& socket;
    ~TUnregister() { context.UnregisterSocket(socket); }
  } unregister{*context_, socket_};
  SetDebugStep("Exchanging");
  TSocketConnection connection(socket_);
  TRPCExchange exchange(*context_, connection);
  // Without a true result the drain is skipped and the destructor closes the socket directly.
  if (exchange.Run()) {
    SetDebugStep("Closing");
    CloseGracefully();
  }
}

void TRPCProcess::CloseGracefully() {
  if (::shutdown(socket_.Handle(), SHUT_WR) != 0) return;
  const uint32_t start = GetTickCount();
  int64_t drained = 0;
  char buffer[16384];
  while (drained < kDrainBytes) {
    // The time limit spans all reads: after 300 ms, the next wait lasts at most 700 ms.
    const uint32_t elapsed = TicksElapsed(start, GetTickCount());
    if (elapsed >= kDrainMs || !socket_.CanRead(kDrainMs - elapsed)) return;
    const int64_t count = socket_.RecvBuffer(buffer, sizeof(buffer));
    // 0 means that the client has closed its side, a negative count that the read failed.
    if (count <= 0) return;
    drained += count;
  }
}

// ---- TRPCServer ----

TRPCServer::TRPCServer()
    : context_(std::make_shared<TRPCContext>()),
      notifier_(std::make_unique<TNewOperationsNotifier>("tavrok.ini")),
      nodeEvents_(std::make_unique<TNodeNotifyEvents>()) {
  // The events join the process's node on creation; they follow SetNode only.
  nodeEvents_->SetNode(nullptr);
  // The handler captures this server, which is why the destructor drops nodeEvents_ before
  // anything else. The shared pointer keeps the node alive while its pool is copied.
  nodeEvents_->SetOnOperationsChanged([this](TNodeNotifyEvents& sender) {
    // The handler copies the pool and hands the copy to the notifier's worker: nothing here
    // waits on the network.
    if (const std::shared_ptr<TNode> node = sender.Node()) PostNewOperations(node->Operations());
  });
  // Done before the server is published below, so whoever finds it through Instance() finds its
  // methods bound.
  RegisterStandardRPCMethods(*context_);
  std::lock_guard<std::mutex> guard(gInstanceMutex);
  if (gInstance == nullptr) gInstance = this;
}

TRPCServer::~TRPCServer() {
  nodeEvents_.reset();
  try {
    // An exception must not leave a destructor, so it is logged and the teardown goes on.
    SetActive(false);
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, "TRPCServer", std::string("Error stopping: ") + e.what());
  }
  // Comes after the listener has stopped, so no new request thread can appear. It waits without a
  // time limit for methods in progress; the bounded wait below covers the rest of each request,
  // such as sending the reply.
  context_->Detach();
  if (!context_->WaitForNoRequests(kRequestsDrainMs)) {
    TLog::BroadcastLog(
        TLogType::lterror, "TRPCServer",
        "JSON-RPC requests still running: " + std::to_string(context_->RunningRequests()));
  }
  std::lock_guard<std::mutex> guard(gInstanceMutex);
  if (gInstance == this) gInstance = nullptr;
}

void TRPCServer::SetNode(TNode* node) {
  context_->SetNode(node);
  std::shared_ptr<TNode> existing = TNode::ExistingNode();
  // The events need a shared owner, which only the process's own node offers here. With another
  // node the methods still work, but its pool changes are not posted.
  nodeEvents_->SetNode(node != nullptr && existing.get() == node ? existing : nullptr);
}

TRPCServer* TRPCServer::Instance() {
  std::lock_guard<std::mutex> guard(gInstanceMutex);
  return gInstance;
}

void TRPCServer::SetActive(bool active) {
  // Asking for the current state does nothing, so a new port or address takes effect only after
  // switching off and on again.
  if (active == active_) return;
  active_ = active;
  if (active) {
    listener_ = std::make_unique<TRPCServerThread>(context_, bindAddress_, port_);
    listener_->Start();
    boundPort_ = listener_->WaitUntilListening();
    if (ValidIPs().empty()) {
      TLog::BroadcastLog(TLogType::lterror, "TRPCServer", "JSON-RPC server open to every address");
    }
  } else {
    // Destroying the listener joins its thread.
    listener_.reset();
    boundPort_ = 0;
  }
  TLog::BroadcastLog(TLogType::ltupdate, "TRPCServer",
                     std::string("Updated RPC Server to Active=") + (active ? "TRUE" : "FALSE"));
}

void TRPCServer::SetValidIPs(const std::string& validIPs) {
  // An unchanged list is not logged again.
  if (!context_->SetValidIPs(validIPs)) return;
  if (validIPs.empty()) {
    TLog::BroadcastLog(TLogType::ltupdate, "TRPCServer", "Updated RPC Server valid IPs to ALL");
    if (active_) {
      TLog::BroadcastLog(TLogType::lterror, "TRPCServer", "JSON-RPC server open to every address");
    }
  } else {
    TLog::BroadcastLog(TLogType::ltupdate, "TRPCServer",
                       "Updated RPC Server valid IPs to: " + validIPs);
  }
}

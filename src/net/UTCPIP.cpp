/*
 * Moves bytes over TCP for both sides of a link. The plain client wraps one blocking socket;
 * receiving runs under lock_ and sending under sendLock_, so the two directions do not block each
 * other, and code that needs both takes lock_ first. The buffered client adds a thread that passes
 * bytes between the socket and two memory buffers. The server's listener thread accepts sockets
 * and gives them to socket threads, which call back into ServeAcceptedSocket. A failed wait,
 * receive or send ends in Discconnect, after the lock is released.
 */
#include "net/UTCPIP.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "core/UResourceStrings.h"
#include "core/UTime.h"
#include "net/UTickCount.h"

namespace {

const TResourceString rsCannotConnect("utcpip.rscannotconnect",
                                      "Cannot connect to a server at: %s Reason: %s");
const TResourceString rsErrorConnecting("utcpip.rserrorconnecting", "Error Connecting to %s: %s");
const TResourceString rsDiscconnectException(
    "utcpip.rsdiscconnectexception", "Exception at TNetTcpIpClient.Discconnect step %s - %s");
const TResourceString rsErrorWaitingForData("utcpip.rserrorwaitingfordata",
                                            "Error WaitingForData from %s: %s");
const TResourceString rsReceivingError("utcpip.rsreceivingerror",
                                       "Closing connection from %s (Receiving error): %s %s");
const TResourceString rsExceptionReceiving("utcpip.rsexceptionreceiving",
                                           "Exception receiving buffer from %s %s (%s):%s");
const TResourceString rsSendingError("utcpip.rssendingerror",
                                     "Closing connection from %s (Sending error): %s %s");

std::string Hex8(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, four bits at a time: 104 gives 00000068.
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

std::string Decimal(int64_t value) {
  return std::to_string(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNetTcpIpClient

TNetTcpIpClient::TNetTcpIpClient() : socket_(NewSocket()) {}

TNetTcpIpClient::~TNetTcpIpClient() {
  try {
    Discconnect();
  } catch (const std::exception& e) {
    LogText(TLogType::lterror, e.what());
  }
}

std::unique_ptr<TTCPBlockSocket> TNetTcpIpClient::NewSocket() const {
  auto socket = std::make_unique<TTCPBlockSocket>();
  socket->SetConnectionTimeout(kConnectTimeoutMs);
  socket->SetSendStallTimeout(sendStallTimeoutMs_.load());
  return socket;
}

// Both locks are needed: a reader or a sender may be using the old socket, which is destroyed
// here. Connect and AttachAcceptedSocket already hold lock_ when they call, so it has to be
// re-entrant.
void TNetTcpIpClient::ReplaceSocket(std::unique_ptr<TTCPBlockSocket> socket) {
  TDNLockGuard clientGuard(lock_);
  TDNLockGuard sendGuard(sendLock_);
  socket_ = std::move(socket);
}

void TNetTcpIpClient::LogText(TLogType type, const std::string& text) const {
  TLog::BroadcastLog(type, ClassName(), text);
}

std::string TNetTcpIpClient::RemoteHost() const {
  std::lock_guard guard(fieldsMutex_);
  return remoteHost_;
}

void TNetTcpIpClient::SetRemoteHost(const std::string& host) {
  std::lock_guard guard(fieldsMutex_);
  remoteHost_ = host;
}

void TNetTcpIpClient::SetOnConnect(TNetTcpIpClientEvent handler) {
  std::lock_guard guard(fieldsMutex_);
  onConnect_ = std::move(handler);
}

void TNetTcpIpClient::SetOnDisconnect(TNetTcpIpClientEvent handler) {
  std::lock_guard guard(fieldsMutex_);
  onDisconnect_ = std::move(handler);
}

TNetTcpIpClientEvent TNetTcpIpClient::OnDisconnectHandler() const {
  std::lock_guard guard(fieldsMutex_);
  return onDisconnect_;
}

std::string TNetTcpIpClient::RemoteAddressText() const {
  return RemoteHost() + ":" + Decimal(RemotePort());
}

// The handler is copied under the mutex and called outside it, so it can call RemoteHost or
// SetOnConnect without waiting for a mutex its own thread holds.
void TNetTcpIpClient::FireOnConnect() {
  TNetTcpIpClientEvent handler;
  {
    std::lock_guard guard(fieldsMutex_);
    handler = onConnect_;
  }
  if (handler) handler(*this);
}

// Ends a current connection, then connects a new socket under lock_, which stays held through the
// OnConnect handler. A refused attempt is logged and gives false; an exception is logged and
// recorded, and Discconnect follows after the lock is released.
bool TNetTcpIpClient::Connect() {
  if (Connected()) Discconnect();
  bool failed = false;
  {
    TDNLockGuard guard(lock_);
    try {
      ReplaceSocket(NewSocket());
      if (socket_->Connect(RemoteHost(), RemotePort())) {
        // The name is replaced by the address and port the socket reports, so RemoteHost and a
        // later Connect use the address reached and not the name first given.
        SetRemoteHost(socket_->GetRemoteSinIP());
        SetRemotePort(socket_->GetRemoteSinPort());
        lastSocketError_.store(0);
        connected_.store(true);
        FireOnConnect();
      } else {
        LogText(TLogType::ltdebug, FormatText(rsCannotConnect.Text(),
                                              {RemoteAddressText(), socket_->LastErrorDesc()}));
      }
    } catch (const std::exception& e) {
      SetSocketError(socket_->LastError());
      LogText(TLogType::lterror,
              FormatText(rsErrorConnecting.Text(), {RemoteAddressText(), std::string(e.what())}));
      failed = true;
    }
  }
  // An exception thrown by the OnConnect handler also ends up here with connected_ already true,
  // and Discconnect takes that back. If the connection was not made it returns at once.
  if (failed) Discconnect();
  return Connected();
}

// May be called from several threads. The one that finds connected_ true under lock_ shuts the
// socket down and calls OnDisconnect after releasing the lock; the others return, so one
// connection gives one call. step names the stage for the exception text.
void TNetTcpIpClient::Discconnect() {
  if (!Connected()) return;
  std::string step = "disconnecting";
  try {
    bool disconnectedHere = false;
    {
      TDNLockGuard guard(lock_);
      if (Connected()) {
        step = "Closing socket";
        // Shut down, not closed: a concurrent wait or send on this descriptor returns, and the
        // descriptor cannot be reused under it.
        socket_->Shutdown();
        connected_.store(false);
        disconnectedHere = true;
      }
      step = "Relasing flock";
    }
    if (!disconnectedHere) return;
    step = "Calling OnDisconnect";
    const TNetTcpIpClientEvent handler = OnDisconnectHandler();
    if (handler) {
      handler(*this);
    } else {
      LogText(TLogType::lterror, "OnDisconnect is nil");
    }
  } catch (const std::exception& e) {
    throw Exception(FormatText(rsDiscconnectException.Text(), {step, std::string(e.what())}));
  }
}

bool TNetTcpIpClient::WaitForData(uint32_t timeoutMs) {
  bool hasData = false;
  bool failed = false;
  {
    TDNLockGuard guard(lock_);
    if (!Connected()) return false;
    hasData = socket_->CanRead(timeoutMs);
    // No data without a socket error is a plain timeout and leaves the connection open.
    if (!hasData && socket_->LastError() != 0) {
      SetSocketError(socket_->LastError());
      LogText(TLogType::lterror, FormatText(rsErrorWaitingForData.Text(),
                                            {RemoteAddressText(), socket_->LastErrorDesc()}));
      failed = true;
    }
  }
  // Outside the guard: otherwise the OnDisconnect handler would run with lock_ still held by this
  // thread.
  if (failed) Discconnect();
  return hasData;
}

int64_t TNetTcpIpClient::ReceiveBytes(void* buffer, int64_t count) {
  int64_t result = 0;
  bool failed = false;
  {
    TDNLockGuard guard(lock_);
    if (!Connected()) return 0;
    try {
      result = socket_->RecvBuffer(buffer, count);
      if (result <= 0 || socket_->LastError() != 0) {
        const int code = socket_->LastError();
        LogText(TLogType::ltdebug,
                FormatText(rsReceivingError.Text(),
                           {RemoteAddressText(), Decimal(code), socket_->LastErrorDesc()}));
        SetSocketError(code);
        result = 0;
        failed = true;
      } else {
        bytesReceived_.fetch_add(static_cast<uint64_t>(result));
      }
    } catch (const std::exception& e) {
      SetSocketError(socket_->LastError());
      LogText(TLogType::lterror, FormatText(rsExceptionReceiving.Text(),
                                            {RemoteAddressText(), socket_->LastErrorDesc(),
                                             ExceptionClassName(e), std::string(e.what())}));
      result = 0;
      failed = true;
    }
  }
  if (failed) Discconnect();
  if (result > 0) lastCommunicationTime_.store(NowLocalDateTime());
  return result;
}

int64_t TNetTcpIpClient::SendStream(TStream& stream) {
  int64_t result = -1;
  bool failed = false;
  {
    TDNLockGuard guard(sendLock_);
    if (!Connected()) return -1;
    try {
      const int64_t start = stream.Position();
      socket_->SendStream(stream);
      // Measured by the stream's position, and counted even when the send then fails: 1000 of 4000
      // bytes add 1000 to bytesSent_ while the result stays -1.
      const int64_t sent = std::max<int64_t>(0, stream.Position() - start);
      bytesSent_.fetch_add(static_cast<uint64_t>(sent));
      if (socket_->LastError() != 0) {
        const int code = socket_->LastError();
        LogText(TLogType::ltdebug,
                FormatText(rsSendingError.Text(),
                           {RemoteAddressText(), Decimal(code), socket_->LastErrorDesc()}));
        SetSocketError(code);
        failed = true;
      } else {
        result = sent;
      }
    } catch (const std::exception& e) {
      SetSocketError(socket_->LastError());
      LogText(TLogType::lterror, "Exception sending stream to " + RemoteAddressText() + ": " +
                                     socket_->LastErrorDesc());
      failed = true;
    }
  }
  // Must wait until sendLock_ is free: Discconnect takes lock_, and ReplaceSocket takes lock_
  // before sendLock_, so calling it inside the guard could deadlock with a reconnect.
  if (failed) Discconnect();
  if (result > 0) lastCommunicationTime_.store(NowLocalDateTime());
  return result;
}

void TNetTcpIpClient::SetSocketError(int code) {
  lastSocketError_.store(code);
  if (code != 0) {
    LogText(TLogType::ltdebug, "Error " + Hex8(static_cast<uint32_t>(code)) +
                                   " with connection to " + RemoteAddressText());
  }
}

// Takes over a socket the server accepted, with the limits an outgoing one gets. OnConnect is not
// fired.
void TNetTcpIpClient::AttachAcceptedSocket(std::unique_ptr<TTCPBlockSocket> socket) {
  if (Connected()) Discconnect();
  TDNLockGuard guard(lock_);
  socket->SetConnectionTimeout(kConnectTimeoutMs);
  socket->SetSendStallTimeout(sendStallTimeoutMs_.load());
  const std::string host = socket->GetRemoteSinIP();
  const uint16_t port = socket->GetRemoteSinPort();
  ReplaceSocket(std::move(socket));
  SetRemoteHost(host);
  SetRemotePort(port);
  lastSocketError_.store(0);
  // Set last, so a thread that sees Connected() finds the new socket and address in place.
  connected_.store(true);
}

// ---------------------------------------------------------------------------------------------
// TBufferedNetTcpIpClient

TBufferedNetTcpIpClient::TBufferedNetTcpIpClient()
    : lastReceivedTick_(TickCount64()),
      thread_(std::make_unique<TBufferedNetTcpIpClientThread>(*this)) {
  thread_->Start();
}

TBufferedNetTcpIpClient::~TBufferedNetTcpIpClient() {
  StopIOThread();
}

// Order matters: Terminate makes the loop end at its next test, Discconnect frees a blocked send,
// and then WaitFor can return. A failed Discconnect is logged so that the wait still happens. A
// second call finds no thread and returns.
void TBufferedNetTcpIpClient::StopIOThread() {
  if (!thread_) return;
  thread_->Terminate();
  // A send that waits on a peer that does not read returns once the socket is shut down.
  try {
    Discconnect();
  } catch (const std::exception& e) {
    LogText(TLogType::lterror, e.what());
  }
  thread_->WaitFor();
  thread_.reset();
}

// Looks at the receive buffer, not the socket. Bytes already buffered give true even after a
// disconnect, and a timeout of 0 makes one check.
bool TBufferedNetTcpIpClient::WaitForData(uint32_t timeoutMs) {
  const uint64_t deadline = TickCount64() + timeoutMs;
  while (true) {
    {
      TDNLockGuard guard(bufferLock_);
      if (receiveBuffer_.Size() > 0) return true;
    }
    const uint64_t now = TickCount64();
    if (!Connected() || now >= deadline) return false;
    // Short slices: a disconnect is noticed without a wake-up of its own.
    std::unique_lock lock(arrivalMutex_);
    // With 35 ms left the waits are up to 10, 10, 10 and 5 ms. A notification that comes between
    // the size check and this wait costs about one slice.
    bytesArrived_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(deadline - now, 10)));
  }
}

// The caller gets the buffer with bufferLock_ held and must call UnlockReceivedData from the same
// thread. Until then the I/O thread cannot add bytes, and queueing for sending waits as well.
TMemoryStream& TBufferedNetTcpIpClient::LockReceivedData() {
  TDNThread::LockCriticalSection(this, bufferLock_);
  return receiveBuffer_;
}

void TBufferedNetTcpIpClient::UnlockReceivedData() {
  bufferLock_.Release();
}

int64_t TBufferedNetTcpIpClient::UnsentBytes() const {
  TDNLockGuard guard(bufferLock_);
  return static_cast<int64_t>(sendBuffer_.size()) + inFlightBytes_.load();
}

// Shared end of both QueueForSending forms. Bytes waiting, bytes in flight and the new ones
// together may reach kMaxUnsentBytes; one more drops the queue and closes the connection, which
// bounds the memory a slow peer can use up.
void TBufferedNetTcpIpClient::Append(const char* bytes, size_t count) {
  bool overCap = false;
  int64_t unsent = 0;
  {
    TDNLockGuard guard(bufferLock_);
    unsent = static_cast<int64_t>(sendBuffer_.size()) + inFlightBytes_.load() +
             static_cast<int64_t>(count);
    if (unsent > kMaxUnsentBytes) {
      // A swap gives the memory back; clear could keep the capacity.
      TRawBytes().swap(sendBuffer_);
      overCap = true;
    } else {
      sendBuffer_.append(bytes, count);
    }
  }
  if (!overCap) return;
  LogText(TLogType::lterror, "Closing connection to " + RemoteAddressText() + ": " +
                                 Decimal(unsent) + " bytes would wait to be sent, more than " +
                                 Decimal(kMaxUnsentBytes));
  Discconnect();
}

void TBufferedNetTcpIpClient::QueueForSending(TStream& stream) {
  const int64_t position = stream.Position();
  // Memory streams are queued whole without an intermediate copy. Other streams are read from the
  // start and get their position back, so in both cases the current position has no effect on what
  // is sent.
  if (const auto* memory = dynamic_cast<const TMemoryStream*>(&stream)) {
    Append(memory->Bytes().data(), memory->Bytes().size());
    return;
  }
  TRawBytes bytes(static_cast<size_t>(std::max<int64_t>(0, stream.Size())), '\0');
  stream.SetPosition(0);
  const int64_t read = stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(position);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(0, read)));
  Append(bytes.data(), bytes.size());
}

void TBufferedNetTcpIpClient::QueueForSending(const TRawBytes& bytes) {
  Append(bytes.data(), bytes.size());
}

// New bytes go to the end while the reader keeps its place: with 100 bytes and the reader at 40,
// 20 more are written at 100 and the position returns to 40.
void TBufferedNetTcpIpClient::AppendReceived(const char* bytes, int64_t count) {
  TDNLockGuard guard(bufferLock_);
  const int64_t position = receiveBuffer_.Position();
  receiveBuffer_.SetPosition(receiveBuffer_.Size());
  receiveBuffer_.Write(bytes, count);
  receiveBuffer_.SetPosition(position);
  std::lock_guard lock(arrivalMutex_);
  bytesArrived_.notify_all();
}

// The queue is emptied and the in-flight count set under one lock, so UnsentBytes does not miss
// bytes on their way between the two. Sending then needs no bufferLock_, and callers can go on
// queueing.
TRawBytes TBufferedNetTcpIpClient::TakeSendBuffer() {
  TDNLockGuard guard(bufferLock_);
  TRawBytes taken;
  taken.swap(sendBuffer_);
  inFlightBytes_.store(static_cast<int64_t>(taken.size()));
  return taken;
}

void TBufferedNetTcpIpClient::SendTaken(TRawBytes bytes) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  TMemoryStream scratch(std::move(bytes));
  SendStream(scratch);
  inFlightBytes_.store(0);
  LogText(TLogType::ltdebug, FormatText("Sent %d bytes", {Decimal(size)}));
}

// ---------------------------------------------------------------------------------------------
// TBufferedNetTcpIpClientThread

void TBufferedNetTcpIpClientThread::BCExecute() {
  while (!Terminated()) {
    while (!Terminated() && !client_.Connected()) {
      // Refreshed while there is no connection, so the value is about 100 ms old at most when one
      // begins and does not show the earlier silence.
      client_.lastReceivedTick_.store(TickCount64());
      SleepUnlessTerminated(100);
    }
    if (client_.Connected() && !Terminated()) {
      SetDebugStep("Reading");
      ReadPass();
      if (client_.Connected() && !Terminated()) {
        SetDebugStep("Writing");
        WritePass();
      }
    } else {
      client_.lastReceivedTick_.store(TickCount64());
    }
    SetDebugStep("Sleeping");
    SleepUnlessTerminated(10);
  }
}

void TBufferedNetTcpIpClientThread::ReadPass() {
  auto waitForBytes = [this]() {
    if (client_.SocketHasData(10)) return true;
    if (client_.LastSocketError() != 0) client_.Discconnect();
    return false;
  };
  if (!waitForBytes()) return;
  char chunk[kReadChunk];
  int64_t total = 0;
  while (true) {
    const int64_t read = client_.ReceiveBytes(chunk, kReadChunk);
    if (read > 0) {
      client_.AppendReceived(chunk, read);
      client_.lastReceivedTick_.store(TickCount64());
      total += read;
    }
    // A read shorter than the chunk means nothing more is waiting, or the read failed. If
    // kReadChunk were 4096, 10000 waiting bytes could come as 4096, 4096 and 1808, and the last
    // ends the loop.
    if (read < kReadChunk) break;
    if (Terminated() || !client_.Connected() || !waitForBytes()) break;
  }
  if (total > 0) {
    int64_t bufferSize = 0;
    {
      TDNLockGuard guard(client_.bufferLock_);
      bufferSize = client_.receiveBuffer_.Size();
    }
    client_.LogText(TLogType::ltdebug, FormatText("Received %d bytes. Buffer length: %d bytes",
                                                  {Decimal(total), Decimal(bufferSize)}));
  }
}

void TBufferedNetTcpIpClientThread::WritePass() {
  TRawBytes bytes = client_.TakeSendBuffer();
  if (!bytes.empty()) client_.SendTaken(std::move(bytes));
}

// ---------------------------------------------------------------------------------------------
// TTcpIpSocketThread

TTcpIpSocketThread::TTcpIpSocketThread(TNetTcpIpServer& server,
                                       std::unique_ptr<TTCPBlockSocket> socket)
    : server_(server), socket_(std::move(socket)) {}

TTcpIpSocketThread::~TTcpIpSocketThread() {
  StopAndWait();
  try {
    socket_.reset();
  } catch (const std::exception& e) {
    TLog::BroadcastLog(
        TLogType::lterror, ClassName(),
        std::string("Exception destroying socket (") + ExceptionClassName(e) + "):" + e.what());
  }
}

void TTcpIpSocketThread::BCExecute() {
  if (Terminated() || !socket_) return;
  SetDebugStep("Serving");
  // Ownership moves on to the client, so the destructor finds a socket to free just when the
  // thread ended before serving.
  server_.ServeAcceptedSocket(*this, std::move(socket_));
}

// ---------------------------------------------------------------------------------------------
// TTcpIpServerListenerThread

void TTcpIpServerListenerThread::WaitUntilReady() {
  std::unique_lock lock(readyMutex_);
  readyChanged_.wait(lock, [this] { return ready_ || Finished(); });
}

void TTcpIpServerListenerThread::MarkReady() {
  {
    std::lock_guard lock(readyMutex_);
    ready_ = true;
  }
  readyChanged_.notify_all();
}

bool TTcpIpServerListenerThread::OpenListeningSocket() {
  if (!socket_.CreateSocket()) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       "Error initializing the socket: " + socket_.LastErrorDesc());
    return false;
  }
  socket_.SetLinger(true, 10000);
  // A restarted node rebinds its port at once, even while old connections linger.
  socket_.SetReuseAddress();
  const uint16_t port = server_.Port();
  if (!socket_.Bind(server_.BindAddress(), port) || !socket_.Listen()) {
    TLog::BroadcastLog(TLogType::lterror, ClassName(),
                       "Cannot bind port " + std::to_string(port) + ": " + socket_.LastErrorDesc());
    return false;
  }
  // The port is asked from the socket, because with port 0 the system picks one.
  server_.boundPort_.store(socket_.GetLocalSinPort());
  return true;
}

void TTcpIpServerListenerThread::BCExecute() {
  SetDebugStep("Binding");
  const bool listening = OpenListeningSocket();
  // Announced after a failed bind too, as SetActive is waiting for the attempt to end.
  MarkReady();
  if (!listening) return;
  while (!Terminated() && server_.active_.load()) {
    SetDebugStep("Accepting");
    AcceptOne();
    FreeFinishedSocketThreads();
    SleepUnlessTerminated(10);
  }
  SetDebugStep("Stopping socket threads");
  StopSocketThreads();
  socket_.CloseSocket();
  server_.boundPort_.store(0);
}

void TTcpIpServerListenerThread::AcceptOne() {
  if (!socket_.CanRead(100)) return;
  const auto alive = std::count_if(socketThreads_.begin(), socketThreads_.end(),
                                   [](const auto& thread) { return !thread->Finished(); });
  if (alive >= server_.MaxConnections()) return;  // the connection waits in the backlog
  const int handle = socket_.Accept(0);
  if (handle < 0) return;
  auto thread =
      std::make_unique<TTcpIpSocketThread>(server_, std::make_unique<TTCPBlockSocket>(handle));
  thread->Start();
  socketThreads_.push_back(std::move(thread));
}

void TTcpIpServerListenerThread::FreeFinishedSocketThreads() {
  // Runs backwards so that erasing does not shift entries still to be visited; the test comes
  // before the decrement, so the body does not see a wrapped unsigned index.
  for (size_t i = socketThreads_.size(); i-- > 0;) {
    if (socketThreads_[i]->Finished())
      socketThreads_.erase(socketThreads_.begin() + static_cast<long>(i));
  }
}

void TTcpIpServerListenerThread::StopSocketThreads() {
  // Every thread is told to stop before the first wait, so they wind down together and not one
  // after another.
  for (const auto& thread : socketThreads_) thread->Terminate();
  for (const auto& thread : socketThreads_) thread->WaitFor();
  socketThreads_.clear();
}

// ---------------------------------------------------------------------------------------------
// TNetTcpIpServer

TNetTcpIpServer::TNetTcpIpServer() = default;

TNetTcpIpServer::~TNetTcpIpServer() {
  // The listener holds a reference to this server and must be gone before the members are.
  TNetTcpIpServer::SetActive(false);
}

bool TNetTcpIpServer::Active() const {
  return hasListener_.load() && active_.load();
}

void TNetTcpIpServer::SetActive(bool active) {
  std::lock_guard guard(activeMutex_);
  if (active) {
    if (!listener_) {
      // Set before Start, since the listener's loop tests it and would otherwise end at once.
      active_.store(true);
      listener_ = std::make_unique<TTcpIpServerListenerThread>(*this);
      hasListener_.store(true);
      try {
        listener_->Start();
      } catch (...) {
        listener_.reset();
        hasListener_.store(false);
        active_.store(false);
        throw;
      }
      listener_->WaitUntilReady();
    }
    active_.store(true);
    return;
  }
  if (!listener_) return;
  active_.store(false);
  // Waits for the listener, which waits for its socket threads; a call from one of those threads,
  // such as from HandleNewConnection, would wait for itself.
  listener_->StopAndWait();
  listener_.reset();
  hasListener_.store(false);
  boundPort_.store(0);
}

std::string TNetTcpIpServer::BindAddress() const {
  std::lock_guard guard(bindAddressMutex_);
  return bindAddress_;
}

void TNetTcpIpServer::SetBindAddress(const std::string& address) {
  std::lock_guard guard(bindAddressMutex_);
  bindAddress_ = address;
}

void TNetTcpIpServer::SetClientClass(TNetTcpIpClientClass clientClass) {
  if (clientClass == clientClass_.load()) return;
  // Stopped before the class changes, so a running server does not mix two classes. It is not
  // started again here.
  SetActive(false);
  clientClass_.store(clientClass);
}

void TNetTcpIpServer::WaitForAllClientsGone() {
  if (Active()) SetActive(false);
  while (true) {
    {
      TDNListGuard<std::shared_ptr<TNetTcpIpClient>> clients(clients_);
      if (clients->empty()) return;
    }
    // The main thread keeps running queued calls, since a client's thread may be waiting for one
    // and would not finish if the main thread just slept.
    if (TMainThread::IsMainThread()) {
      TMainThread::CheckSynchronize(10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The default does nothing, so a connection ends right after it is accepted; an override serves
// the client, and the connection lasts no longer than that call.
void TNetTcpIpServer::HandleNewConnection(TTcpIpSocketThread& /*socketThread*/,
                                          const std::shared_ptr<TNetTcpIpClient>& /*client*/) {}

void TNetTcpIpServer::ServeAcceptedSocket(TTcpIpSocketThread& socketThread,
                                          std::unique_ptr<TTCPBlockSocket> socket) {
  const std::shared_ptr<TNetTcpIpClient> client = ClientClass()();
  client->AttachAcceptedSocket(std::move(socket));
  clients_.Add(client);
  // Whatever the handler does, the client leaves the list and its connection ends.
  struct TRelease {
    TDNThreadList<std::shared_ptr<TNetTcpIpClient>>& clients;
    const std::shared_ptr<TNetTcpIpClient>& client;
    ~TRelease() {
      clients.Remove(client);
      // This destructor can run while an exception from the handler passes through; a second one
      // leaving it would end the process.
      try {
        client->Discconnect();
      } catch (const std::exception& e) {
        TLog::BroadcastLog(
            TLogType::lterror, "TTcpIpSocketThread",
            std::string("Exception closing socket (") + ExceptionClassName(e) + "):" + e.what());
      }
    }
  } release{clients_, client};
  HandleNewConnection(socketThread, client);
}

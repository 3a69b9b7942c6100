// The program's TCP layer over TTCPBlockSocket.
//
// TNetTcpIpClient: one TCP connection with blocking calls (connect, wait, receive, send).
// TBufferedNetTcpIpClient: a client whose own I/O thread moves bytes between the socket and two
//   memory buffers, so that its owner only reads and writes buffers.
// TNetTcpIpServer: listens on a port, runs one thread per accepted socket and hands each
//   socket, wrapped in a client object, to HandleNewConnection for the connection's whole life.
//
// Clients are held by std::shared_ptr: the server's client list and every thread that keeps a
// connection beyond one call hold a strong reference. Socket failures never raise: they are
// logged, recorded as the last socket error and end the connection (OnDisconnect fires once).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ULog.h"
#include "core/UStreams.h"
#include "core/UThread.h"
#include "net/UBlockSocket.h"

class TNetTcpIpClient;

// A client's connect and disconnect events; the sender is the client.
using TNetTcpIpClientEvent = std::function<void(TNetTcpIpClient& sender)>;

// One TCP connection. Created disconnected; Connect() (outgoing) or AttachAcceptedSocket()
// (incoming) connects it, Discconnect() (explicit, on any socket error, or in the destructor)
// ends it; a disconnected client may connect again. Any thread may call any member: connect,
// disconnect, wait and receive are serialised by the client lock, sending by the send lock,
// so a blocked wait never stops a send.
class TNetTcpIpClient {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 5000;

  TNetTcpIpClient();
  virtual ~TNetTcpIpClient();
  TNetTcpIpClient(const TNetTcpIpClient&) = delete;
  TNetTcpIpClient& operator=(const TNetTcpIpClient&) = delete;

  virtual const char* ClassName() const { return "TNetTcpIpClient"; }

  // Connects to RemoteHost():RemotePort() within 5000 ms (a connected client is disconnected
  // first). On success the remote host and port become the peer's IP and port and
  // FireOnConnect runs, still under the client lock. A failure is logged and fires nothing.
  bool Connect();
  // Ends the connection; OnDisconnect fires exactly once per connection, outside the lock, even
  // when several threads call this together. Nothing happens on a disconnected client.
  void Discconnect();

  bool Connected() const { return connected_.load(); }
  std::string RemoteHost() const;
  uint16_t RemotePort() const { return remotePort_.load(); }
  uint64_t BytesReceived() const { return bytesReceived_.load(); }
  uint64_t BytesSent() const { return bytesSent_.load(); }
  // Used before Connect().
  void SetRemoteHost(const std::string& host);
  void SetRemotePort(uint16_t port) { remotePort_.store(port); }
  void SetOnConnect(TNetTcpIpClientEvent handler);
  void SetOnDisconnect(TNetTcpIpClientEvent handler);
  // "host:port".
  std::string RemoteAddressText() const;

  // Whether data is there within the time-out (the virtual WaitForData).
  bool HasData(uint32_t timeoutMs) { return WaitForData(timeoutMs); }
  // Whether the socket becomes readable within the time-out; a socket error disconnects.
  virtual bool WaitForData(uint32_t timeoutMs);
  // Up to count bytes; 0 on an error or at the end of the connection, which disconnects.
  int64_t ReceiveBytes(void* buffer, int64_t count);
  // Sends the stream from its position to its end; the bytes sent, or -1 on a socket error
  // (which disconnects) or when not connected.
  int64_t SendStream(TStream& stream);

  // Records the code; a code other than 0 is logged at debug level.
  void SetSocketError(int code);
  int LastSocketError() const { return lastSocketError_.load(); }
  // Local time of the last read or write that moved bytes (0 before any).
  TDateTime LastCommunicationTime() const { return lastCommunicationTime_.load(); }
  // How long a send may make no progress before it fails (30000 ms by default); applies to
  // the next connection.
  void SetSendStallTimeout(uint32_t ms) { sendStallTimeoutMs_.store(ms); }

  // Takes over a socket that a listener accepted: the client is connected to its peer at once.
  // No event fires. Used by TNetTcpIpServer.
  void AttachAcceptedSocket(std::unique_ptr<TTCPBlockSocket> socket);

 protected:
  // Calls OnConnect with this client when it is set.
  virtual void FireOnConnect();
  void LogText(TLogType type, const std::string& text) const;

 private:
  std::unique_ptr<TTCPBlockSocket> NewSocket() const;
  // Swaps in a new socket under both locks: the old descriptor is closed when no other
  // call can be using it.
  void ReplaceSocket(std::unique_ptr<TTCPBlockSocket> socket);
  TNetTcpIpClientEvent OnDisconnectHandler() const;

  TDNCriticalSection lock_{"TNetTcpIpClient_Lock"};
  TDNCriticalSection sendLock_{"TNetTcpIpClient_SendBufferLock"};
  std::unique_ptr<TTCPBlockSocket> socket_;  // replaced only under both locks
  std::atomic<bool> connected_{false};
  mutable std::mutex fieldsMutex_;  // guards remoteHost_ and the events
  std::string remoteHost_;
  TNetTcpIpClientEvent onConnect_;
  TNetTcpIpClientEvent onDisconnect_;
  std::atomic<uint16_t> remotePort_{0};
  std::atomic<uint64_t> bytesReceived_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<int> lastSocketError_{0};
  std::atomic<TDateTime> lastCommunicationTime_{0};
  std::atomic<uint32_t> sendStallTimeoutMs_{TTCPBlockSocket::kDefaultSendStallTimeoutMs};
};

class TBufferedNetTcpIpClient;

// The I/O thread of one buffered client: reads the socket into the receive buffer and writes
// the send buffer out, every 10 ms while connected (100 ms polls while not). Owned and joined
// by its client.
class TBufferedNetTcpIpClientThread : public TDNThread {
 public:
  explicit TBufferedNetTcpIpClientThread(TBufferedNetTcpIpClient& client) : client_(client) {}
  ~TBufferedNetTcpIpClientThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TBufferedNetTcpIpClientThread"; }

 protected:
  void BCExecute() override;

 private:
  static constexpr int64_t kReadChunk = 4096;
  void ReadPass();
  void WritePass();

  TBufferedNetTcpIpClient& client_;
};

// A client whose owner never touches the socket: sending appends to the send buffer, receiving
// reads the receive buffer, and the I/O thread (started by the constructor, joined by the
// destructor) does the socket work. Any thread may call any member.
class TBufferedNetTcpIpClient : public TNetTcpIpClient {
 public:
  // Bytes queued and not yet written beyond which the connection is closed.
  static constexpr int64_t kMaxUnsentBytes = 64 * 1024 * 1024;

  TBufferedNetTcpIpClient();
  ~TBufferedNetTcpIpClient() override;

  const char* ClassName() const override { return "TBufferedNetTcpIpClient"; }

  // True at once when the receive buffer holds bytes; otherwise waits up to the time-out for
  // the I/O thread to bring some (false at once when disconnected). The socket itself is left
  // to the I/O thread: a wait on it would hold the client lock against that thread.
  bool WaitForData(uint32_t timeoutMs) override;
  // The socket wait alone, as the I/O thread uses it.
  bool SocketHasData(uint32_t timeoutMs) { return TNetTcpIpClient::WaitForData(timeoutMs); }

  // Enter and leave the buffer lock; between them the owner reads and trims the receive
  // buffer (bytes are appended at its end, its position is left alone).
  TMemoryStream& LockReceivedData();
  void UnlockReceivedData();

  // Appends the whole stream (from its position 0; the stream's own position is left as it
  // was) at the end of the send buffer. Past kMaxUnsentBytes unsent the queue is dropped, the
  // connection closed and the reason logged.
  void QueueForSending(TStream& stream);
  void QueueForSending(const TRawBytes& bytes);

  // Tick (TickCount64) of the last chunk read; also kept current while disconnected.
  uint64_t LastReceivedTick() const { return lastReceivedTick_.load(); }
  // Bytes queued or being written.
  int64_t UnsentBytes() const;

 protected:
  // Stops and joins the I/O thread (once). A subclass whose events reach its own members calls
  // this first in its destructor.
  void StopIOThread();

 private:
  friend class TBufferedNetTcpIpClientThread;
  void Append(const char* bytes, size_t count);
  void AppendReceived(const char* bytes, int64_t count);
  // Moves the whole send buffer out (empty when nothing waits).
  TRawBytes TakeSendBuffer();
  void SendTaken(TRawBytes bytes);

  mutable TDNCriticalSection bufferLock_{"TBufferedNetTcpIpClient_Critical"};
  TRawBytes sendBuffer_;
  TMemoryStream receiveBuffer_;
  std::mutex arrivalMutex_;  // with bytesArrived_: wakes WaitForData when bytes come
  std::condition_variable bytesArrived_;
  std::atomic<int64_t> inFlightBytes_{0};
  std::atomic<uint64_t> lastReceivedTick_;
  std::unique_ptr<TBufferedNetTcpIpClientThread> thread_;
};

// Makes the client object of an accepted socket: the server's "client class".
using TNetTcpIpClientClass = std::shared_ptr<TNetTcpIpClient> (*)();

template <typename T>
std::shared_ptr<TNetTcpIpClient> NetTcpIpClientClassOf() {
  return std::make_shared<T>();
}

class TNetTcpIpServer;
class TTcpIpServerListenerThread;

// Serves one accepted socket: runs the server's handler for the connection's whole life.
// Owned by its listener thread, which terminates and joins it.
class TTcpIpSocketThread : public TDNThread {
 public:
  TTcpIpSocketThread(TNetTcpIpServer& server, std::unique_ptr<TTCPBlockSocket> socket);
  ~TTcpIpSocketThread() override;
  const char* ClassName() const override { return "TTcpIpSocketThread"; }

 protected:
  void BCExecute() override;

 private:
  TNetTcpIpServer& server_;
  std::unique_ptr<TTCPBlockSocket> socket_;
};

// Listens on the server's bind address and port, accepts while fewer socket threads than the
// connection limit are alive (the others wait in the system's backlog), and frees finished
// socket threads. Owned by its server.
class TTcpIpServerListenerThread : public TDNThread {
 public:
  explicit TTcpIpServerListenerThread(TNetTcpIpServer& server) : server_(server) {}
  ~TTcpIpServerListenerThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TTcpIpServerListenerThread"; }

  // Waits until the socket is listening or has failed to.
  void WaitUntilReady();

 protected:
  void BCExecute() override;

 private:
  bool OpenListeningSocket();
  void MarkReady();
  void AcceptOne();
  void FreeFinishedSocketThreads();
  void StopSocketThreads();

  TNetTcpIpServer& server_;
  TTCPBlockSocket socket_;
  std::vector<std::unique_ptr<TTcpIpSocketThread>> socketThreads_;
  std::mutex readyMutex_;
  std::condition_variable readyChanged_;
  bool ready_ = false;
};

// A listening TCP server. Switched on and off by its owner (SetActive); the listener and the
// socket threads run HandleNewConnection. A subclass switches the server off (SetActive(false))
// first in its own destructor, so that no handler runs in a half-destroyed object. SetActive,
// SetClientClass and WaitForAllClientsGone are never called from a socket thread.
class TNetTcpIpServer {
 public:
  static constexpr int kDefaultMaxConnections = 100;

  TNetTcpIpServer();
  virtual ~TNetTcpIpServer();
  TNetTcpIpServer(const TNetTcpIpServer&) = delete;
  TNetTcpIpServer& operator=(const TNetTcpIpServer&) = delete;

  virtual const char* ClassName() const { return "TNetTcpIpServer"; }

  // True while the listener thread exists and the server is switched on (also after the
  // listener failed to bind, until the server is switched off).
  bool Active() const;
  // On: starts the listener and returns once it listens or has logged why it cannot. Off:
  // stops the listener, which stops and joins every socket thread.
  virtual void SetActive(bool active);
  virtual void SetMaxConnections(int limit) { maxConnections_.store(limit); }
  int MaxConnections() const { return maxConnections_.load(); }
  uint16_t Port() const { return port_.load(); }
  // Port 0 takes any free port; BoundPort() tells which.
  void SetPort(uint16_t port) { port_.store(port); }
  // The port listened on while active, or 0.
  uint16_t BoundPort() const { return boundPort_.load(); }
  // The local address to listen on, "0.0.0.0" by default; used when switched on.
  std::string BindAddress() const;
  void SetBindAddress(const std::string& address);
  TNetTcpIpClientClass ClientClass() const { return clientClass_.load(); }
  // When the class changes, switches the server off and keeps the class.
  void SetClientClass(TNetTcpIpClientClass clientClass);

  // The clients being served, under the list lock "TNetTcpIpServer_NetClients".
  std::vector<std::shared_ptr<TNetTcpIpClient>>& LockClientList() { return clients_.LockList(); }
  void UnlockClientList() { clients_.UnlockList(); }
  // Switches the server off when active, then waits until no client is served.
  void WaitForAllClientsGone();

 protected:
  // Runs in the socket thread for the connection's whole life; does nothing here. The client
  // is connected to its peer and listed; it is disconnected and unlisted when this returns.
  virtual void HandleNewConnection(TTcpIpSocketThread& socketThread,
                                   const std::shared_ptr<TNetTcpIpClient>& client);

 private:
  friend class TTcpIpSocketThread;
  friend class TTcpIpServerListenerThread;
  void ServeAcceptedSocket(TTcpIpSocketThread& socketThread,
                           std::unique_ptr<TTCPBlockSocket> socket);

  std::mutex activeMutex_;  // serialises switching on and off
  std::unique_ptr<TTcpIpServerListenerThread> listener_;
  std::atomic<bool> hasListener_{false};
  std::atomic<bool> active_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<int> maxConnections_{kDefaultMaxConnections};
  std::atomic<TNetTcpIpClientClass> clientClass_{&NetTcpIpClientClassOf<TNetTcpIpClient>};
  mutable std::mutex bindAddressMutex_;
  std::string bindAddress_{"0.0.0.0"};
  TDNThreadList<std::shared_ptr<TNetTcpIpClient>> clients_{"TNetTcpIpServer_NetClients"};
};

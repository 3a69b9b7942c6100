// TNetConnection: one link to one peer over a buffered TCP client. It cuts the received bytes
// into frames, sends frames, sends requests and waits for their answers, hands every other
// frame to its handler, keeps what it knows about the peer, sends keep-alive hellos, closes
// idle and unresponsive links and disconnects (and blacklists) peers that send what it cannot
// accept. TNetServerClient is a link a peer opened to the node's server (pumped by the server's
// socket thread); TNetClient (UNetClient.h) is one this node opened.
//
// Ownership: links are made by Create functions that list them in the network manager
// (TNetData) as std::shared_ptr. Every thread that keeps a link beyond one call holds a strong
// reference; a link is freed when it is unlisted and its last reference goes. The link holds
// its manager, so the manager outlives it.
//
// Threads: any thread may call any public member. NetLock ("TNetConnection_NetLock",
// re-entrant) makes frame reading, frame sending and a whole request/response exchange
// exclusive; handlers run with it held. BufferLock ("TNetConnection_BufferLock") guards the
// operation buffers, always inside NetLock when both are held. What handlers write about the
// peer (header, work, version text, node key) is read as copies under a small mutex.
//
// Clocks: waits for bytes use real milliseconds; the keep-alive and idle rules use the
// manager's tick clock (TNetData::TickNow), which tests move by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "chain/UOperationsHashTree.h"
#include "core/UAccounts.h"
#include "core/UOrderedLists.h"
#include "core/UThread.h"
#include "net/UNetProtocol.h"
#include "net/UNetReceiveBuffer.h"
#include "net/UNetServing.h"
#include "net/UTCPIP.h"

class TDNOperationsComp;
class TNetData;
class TNodeChainView;
class TDNBank;

class TNetConnection : public std::enable_shared_from_this<TNetConnection> {
 public:
  // Idle time before a keep-alive hello: this many seconds plus a random 0..59.
  static constexpr int32_t kKeepAliveBaseSeconds = 90;
  // An incoming link that sends nothing is closed after this long.
  static constexpr uint64_t kSilentIncomingLimitMs = 60000;
  // Requests without answer at which a keep-alive closes the link instead.
  static constexpr int kMaxPendingAtKeepAlive = 2;
  // How long a read waits for more bytes of a frame before it gives up on them.
  static constexpr uint32_t kDataWaitMs = 100;

  virtual ~TNetConnection();
  TNetConnection(const TNetConnection&) = delete;
  TNetConnection& operator=(const TNetConnection&) = delete;

  // "TNetServerClient" or "TNetClient".
  const char* ClassName() const { return className_; }
  // A TNetServerClient: the peer opened the link.
  bool IsIncoming() const { return incoming_; }

  // The address that ends both protocol-version notices (empty unless set).
  static void SetDownloadPageAddress(const std::string& address);
  static std::string DownloadPageAddress();

  // ---- Life and link ----

  TNetData& NetData() const { return *netData_; }
  // The TCP client; Exception "TcpIpClient=NIL" (logged) when there is none.
  std::shared_ptr<TBufferedNetTcpIpClient> TcpIpClient() const;
  bool Connected() const;
  // The client's "host:port", or "NIL" without a client.
  std::string RemoteAddressText() const;
  // Replaces the TCP client (hooking its connect and disconnect events, unhooking the old
  // one's) and forgets the requests of this link.
  void SetClient(std::shared_ptr<TBufferedNetTcpIpClient> client);
  // Connects to ip:port (4004 when 0) and sends a HELLO request. False at once while another
  // connect is under way.
  bool ConnectTo(const std::string& ip, uint16_t port);
  // true reconnects to the client's remote host and port; false marks the link for
  // finalisation and disconnects it.
  void SetConnected(bool value);
  // Marks the link for closing: its pump disconnects it.
  void FinalizeConnection();
  bool DoFinalizeConnection() const { return doFinalizeConnection_.load(); }
  bool IsConnecting() const { return isConnecting_.load(); }
  // Logs the reason, blacklists a peer whose host is not local (or marks it as this node) and
  // disconnects.
  void DisconnectBadPeer(bool itsMyself, const std::string& reason);

  // ---- Frames and exchanges ----

  // One pump step: closes a marked link; handles buffered frames when no exchange runs; applies
  // the keep-alive and idle rules.
  void ProcessIncoming();
  // Sends a request when requestId > 0, then reads and handles frames until the response of
  // the same operation and id comes (true) or maxWaitMs pass (false). Exceptions come back with
  // " DoSendAndWaitForResponse step <n>" appended.
  bool DoSendAndWaitForResponse(uint16_t operation, uint32_t requestId, TStream* sendData,
                                TStream& receivedData, uint32_t maxWaitMs, TNetHeaderData& header);
  // Waits up to maxWaitMs for one whole frame and takes it out of the receive buffer. Bytes
  // that are not a frame are deleted and the peer disconnected as a bad peer.
  bool ReadFrame(uint32_t maxWaitMs, TNetHeaderData& header, TStream& data);
  // Writes one frame to the client's send buffer (data from its first byte, or none).
  void SendFrame(TNetTransferType type, uint16_t operation, uint16_t errorCode, uint32_t requestId,
                 TStream* data);
  void SendError(TNetTransferType type, uint16_t operation, uint32_t requestId, uint16_t errorCode,
                 const std::string& errorText);

  // ---- Messages sent (false, nothing sent, when not connected) ----

  // A request is registered first. True when the client is still connected.
  bool SendHello(TNetTransferType type, uint32_t requestId);
  // Asks for quantity blocks from firstBlock on (up to the peer's last block when quantity is
  // 0; one block of a peer whose version text is empty or not above "1.0.5"), only while the
  // peer's last block is not below the node's block count and not 0. The request is registered
  // and its answer goes to the GET BLOCKS answer handler, which adds the blocks to the node's
  // chain and asks for the next ones. requestId is 0 when nothing was sent.
  bool SendGetBlocks(uint32_t firstBlock, uint32_t quantity, uint32_t& requestId);
  // Encrypts the message for the peer's node key and sends it autosend.
  bool SendMessage(const TRawBytes& message);
  // Queues the operations not yet exchanged with this peer for the next ADD OPERATIONS; gives
  // how many were queued (0 after a logged error).
  int32_t AddOperationsToBufferForSend(const TOperationsHashTree& operations);
  // Queues the given operations (none: only what is queued already) and sends every queued one
  // in one ADD OPERATIONS, emptying the queue. True when still connected.
  bool SendAddOperations(const TOperationsHashTree* operations);
  // Forgets the operations exchanged with this peer, then sends the block with the node's total
  // work in a NEW BLOCK when it is the node's last block and not the peer's own last header.
  // True when sent and still connected.
  bool SendNewBlock(const TDNOperationsComp& block);

  // ---- What the link knows about its peer (copies) ----

  TOperationBlock RemoteHeader() const;
  uint64_t RemoteWork() const;
  std::string PeerVersionText() const;
  TECDSA_Public PeerNodeKey() const;
  TNetProtocolVersion PeerProtocol() const;
  int32_t ClockOffset() const { return clockOffset_.load(); }
  std::string ClockSampleIp() const;
  TDateTime CreatedAt() const { return createdAt_; }
  // The manager's tick (TNetData::TickNow) at creation.
  uint64_t CreatedTick() const { return createdTick_; }
  bool HasReceivedData() const { return hasReceivedData_.load(); }
  bool IsMyself() const { return isMyself_.load(); }
  bool IsDownloadingBlocks() const { return isDownloadingBlocks_.load(); }
  void SetIsDownloadingBlocks(bool value) { isDownloadingBlocks_.store(value); }
  bool IsWaitingForResponse() const { return isWaitingForResponse_.load(); }
  uint64_t LastReceiveTick() const { return lastReceiveTick_.load(); }
  uint64_t LastSendTick() const { return lastSendTick_.load(); }
  int32_t KeepAliveSeconds() const { return keepAliveSeconds_.load(); }
  // Whether an operation's SHA-256 was exchanged with this peer since the last new block.
  bool IsKnownOperation(const TRawBytes& sha256) const;
  int KnownOperationsCount() const;
  int OperationsToSendCount() const;

  // The link's lock, for TNetData::ConnectionLock and ConnectionUnlock.
  TDNCriticalSection& NetLock() { return netLock_; }
  // The link's identity as 8 hexadecimal digits, as log lines show it.
  std::string IdentityText() const;

 protected:
  TNetConnection(std::shared_ptr<TNetData> netData, const char* className, bool incoming);
  // Attaches the new link's first client and lists it; called by the Create functions.
  static void Register(const std::shared_ptr<TNetConnection>& connection);

 private:
  // The dispatch table: the handler of a frame that was not the awaited answer.
  void DispatchFrame(const TNetHeaderData& header, TStream& data);
  // The handlers.
  void DoProcess_Hello(const TNetHeaderData& header, TStream& data);
  void DoProcess_Message(const TNetHeaderData& header, TStream& data);
  void DoProcess_NewBlock(const TNetHeaderData& header, TStream& data);
  void DoProcess_AddOperations(const TNetHeaderData& header, TStream& data);
  // A peer holds a chain this node should download: chain synchronisation with it, on this
  // link's thread.
  void WantNewBlockChain(const std::string& reason);
  // The answer to SendGetBlocks: its blocks go straight to the node's chain (UNetSync.cpp).
  void DoProcess_GetBlocks_Response(const TNetHeaderData& header, TStream& data);
  // The requests a peer makes of this node's chain, answered from the node's bank.
  void DoProcess_GetBlocks_Request(const TNetHeaderData& header, TStream& data);
  void DoProcess_GetOperationsBlock_Request(const TNetHeaderData& header, TStream& data);
  void DoProcess_GetSafeBox_Request(const TNetHeaderData& header, TStream& data);
  // Answers one of them with what the chain served (TNetChainServing).
  void ServeFromChain(const TNetHeaderData& header, TStream& data,
                      TNetServeReply (*serve)(TDNBank& bank, TStream& request));
  // Every chain frame while no node exists: logged.
  void DoProcess_NeedsChain(const TNetHeaderData& header, TStream& data);

  bool ReadFrameLocked(uint32_t maxWaitMs, TNetHeaderData& header, TStream& data,
                       int64_t& bytesRead);
  // A frame was cut: checks its protocol numbers; false when the peer was disconnected.
  bool AcceptFrameProtocol(const TNetHeaderData& header);
  int64_t TakeReceivedBytes();
  void NoteBytesRead(int64_t bytesRead);
  bool DoSendAndWaitLocked(uint16_t operation, uint32_t requestId, TStream* sendData,
                           TStream& receivedData, uint32_t maxWaitMs, TNetHeaderData& header,
                           int& step);
  void ApplyKeepAliveRules();
  // Called with bufferLock_ held; the count of operations queued.
  int32_t QueueOperationsLocked(const TOperationsHashTree& operations);
  void OnTcpClientConnect();
  void OnTcpClientDisconnect();
  void DrawKeepAlive();
  void QueueNodeNotice(const std::string& text);
  std::shared_ptr<const TNodeChainView> Chain() const;
  std::string RemoteHost() const;
  void Log(TLogType type, const std::string& text) const;

  std::shared_ptr<TNetData> netData_;
  const char* const className_;
  const bool incoming_;
  mutable std::mutex clientMutex_;  // guards client_ (the pointer, not the client)
  std::shared_ptr<TBufferedNetTcpIpClient> client_;

  TDNCriticalSection netLock_{"TNetConnection_NetLock"};
  TNetReceiveBuffer receiveBuffer_;  // under netLock_

  std::atomic<bool> isConnecting_{false};
  std::atomic<bool> isWaitingForResponse_{false};
  std::atomic<bool> isMyself_{false};
  std::atomic<bool> doFinalizeConnection_{false};
  std::atomic<bool> protocolAlertShown_{false};
  std::atomic<bool> hasReceivedData_{false};
  std::atomic<bool> isDownloadingBlocks_{false};
  std::atomic<int32_t> clockOffset_{0};
  std::atomic<uint64_t> lastReceiveTick_{0};
  std::atomic<uint64_t> lastSendTick_{0};
  std::atomic<int32_t> keepAliveSeconds_{kKeepAliveBaseSeconds};
  const TDateTime createdAt_;
  const uint64_t createdTick_;

  mutable std::mutex peerMutex_;  // guards the peer records below
  TOperationBlock remoteHeader_;
  uint64_t remoteWork_ = 0;
  std::string peerVersionText_;
  TECDSA_Public peerNodeKey_;
  TNetProtocolVersion peerProtocol_;
  std::string clockSampleIp_;

  mutable TDNCriticalSection bufferLock_{"TNetConnection_BufferLock"};
  TOrderedRawList knownOperations_;
  TOperationsHashTree operationsToSend_;
};

// A link that a peer opened to the node's server; its socket thread pumps it.
class TNetServerClient final : public TNetConnection {
 public:
  // A listed link with a fresh, unconnected client.
  static std::shared_ptr<TNetServerClient> Create(std::shared_ptr<TNetData> netData);

 private:
  explicit TNetServerClient(std::shared_ptr<TNetData> netData)
      : TNetConnection(std::move(netData), "TNetServerClient", true) {}
};

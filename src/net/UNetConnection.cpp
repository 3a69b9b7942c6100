/*
 * Runs one link to a peer: it cuts received bytes into frames, hands each to its handler and sends
 * Hellos, operations, blocks and answers. Input flows from ProcessIncoming through
 * DoSendAndWaitForResponse and ReadFrame to DispatchFrame, and the handlers reply through
 * SendFrame. netLock_ covers an exchange on the wire, bufferLock_ the operation lists,
 * clientMutex_ the client pointer and peerMutex_ what the peer told about itself; netLock_ is
 * taken before bufferLock_. Invalid input ends in DisconnectBadPeer, which blacklists the peer. A
 * link must be owned by a shared_ptr before use, since it passes weak references to itself around.
 */
#include "net/UNetConnection.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "net/UNetData.h"
#include "net/UNetPayloads.h"
#include "net/UNetServing.h"
#include "net/UNode.h"
#include "net/UTickCount.h"

namespace {

template <typename T>
std::string Decimal(T value) {
  // 24 characters hold any 64-bit integer, the longest having 20. to_chars ignores the locale and
  // writes no terminator, hence the explicit end pointer below.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::mutex& DownloadPageMutex() {
  // Never deleted, so a thread that still runs while the process destroys its statics can lock it.
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Use the reference only while holding DownloadPageMutex.
std::string& DownloadPageSlot() {
  static auto* slot = new std::string();
  return *slot;
}

int32_t RandomKeepAliveExtra() {
  // One generator per thread needs no lock. Both ends of the range are included, so 0 to 59
  // seconds are added.
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, 59)(random);
}

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string HeaderText(const TOperationBlock& header) {
  return "Block:" + Decimal(header.block) + " Timestamp:" + Decimal(header.timestamp) +
         " Reward:" + Decimal(header.reward) + " Fee:" + Decimal(header.fee) +
         " Target:" + Decimal(header.compact_target) +
         " PoW:" + TCrypto::ToHexaString(header.proof_of_work);
}

// Leaves the flag false on every way out.
struct TFlagReset {
  explicit TFlagReset(std::atomic<bool>& value) : flag(value) {}
  ~TFlagReset() { flag.store(false); }
  TFlagReset(const TFlagReset&) = delete;
  TFlagReset& operator=(const TFlagReset&) = delete;
  std::atomic<bool>& flag;
};

}  // namespace

// ---- Life and link ----

void TNetConnection::SetDownloadPageAddress(const std::string& address) {
  std::lock_guard guard(DownloadPageMutex());
  DownloadPageSlot() = address;
}

std::string TNetConnection::DownloadPageAddress() {
  std::lock_guard guard(DownloadPageMutex());
  return DownloadPageSlot();
}

// The creation tick is read through the member netData_, because the parameter has been moved from
// by then; netData_ must therefore be declared ahead of createdTick_.
TNetConnection::TNetConnection(std::shared_ptr<TNetData> netData, const char* className,
                               bool incoming)
    : netData_(std::move(netData)),
      className_(className),
      incoming_(incoming),
      createdAt_(NowLocalDateTime()),
      createdTick_(netData_->TickNow()) {
  DrawKeepAlive();
}

// Separate from the constructor because weak_from_this() works only once a shared_ptr owns the
// link. The client is attached before listing, so whoever finds the link in the list finds a
// client in it.
void TNetConnection::Register(const std::shared_ptr<TNetConnection>& connection) {
  connection->SetClient(std::make_shared<TBufferedNetTcpIpClient>());
  connection->netData_->AddConnection(connection);
}

TNetConnection::~TNetConnection() {
  Log(TLogType::ltdebug, std::string("Destroying ") + ClassName() + " " + IdentityText());
  try {
    // Done while the events are still hooked, so that a disconnect event can give back the link's
    // statistics and clock sample. An exception must not leave a destructor, as that would end the
    // process.
    SetConnected(false);
  } catch (const std::exception& e) {
    Log(TLogType::lterror, std::string("Error disconnecting at destruction: ") + e.what());
  }
  netData_->RemoveConnection(this);
  netData_->UnregisterRequest(this, RemoteAddressText(), 0, 0);
  netData_->NotifyNetConnectionsUpdated();
  // The client goes under the link's lock; its I/O thread is joined there, so an event of it
  // that is still running finishes while every member of the link exists.
  TDNLockGuard guard(netLock_);
  std::shared_ptr<TBufferedNetTcpIpClient> client;
  {
    std::lock_guard clientGuard(clientMutex_);
    // Only the pointer is moved under clientMutex_; the client itself is destroyed after the mutex
    // is released. Its thread is joined then, and an event still running there calls
    // RemoteAddressText, which needs this mutex: holding it would deadlock.
    client.swap(client_);
  }
  if (client) {
    client->SetOnConnect(nullptr);
    client->SetOnDisconnect(nullptr);
  }
  client.reset();
}

// The returned copy keeps the client alive for the caller even if SetClient replaces it meanwhile.
// It is never null: a link without a client throws.
std::shared_ptr<TBufferedNetTcpIpClient> TNetConnection::TcpIpClient() const {
  {
    std::lock_guard guard(clientMutex_);
    if (client_) return client_;
  }
  Log(TLogType::lterror, "TcpIpClient=NIL");
  throw Exception("TcpIpClient=NIL");
}

bool TNetConnection::Connected() const {
  std::lock_guard guard(clientMutex_);
  return client_ && client_->Connected();
}

std::string TNetConnection::RemoteAddressText() const {
  std::lock_guard guard(clientMutex_);
  // "NIL" stands in when there is no client, so log lines can be built at any stage of the link's
  // life.
  return client_ ? client_->RemoteAddressText() : std::string("NIL");
}

std::string TNetConnection::RemoteHost() const {
  std::lock_guard guard(clientMutex_);
  return client_ ? client_->RemoteHost() : std::string();
}

void TNetConnection::SetClient(std::shared_ptr<TBufferedNetTcpIpClient> client) {
  std::shared_ptr<TBufferedNetTcpIpClient> old;
  {
    std::lock_guard guard(clientMutex_);
    if (client == client_) {
      netData_->NotifyNetConnectionsUpdated();
      return;
    }
    old = client_;
  }
  if (old) {
    // The old client may live on in a copy that another thread took; unhooked, it can no longer
    // report into this link.
    old->SetOnConnect(nullptr);
    old->SetOnDisconnect(nullptr);
  }
  // Comes before client_ is replaced, because RemoteAddressText has to name the old client's
  // address here.
  netData_->UnregisterRequest(this, RemoteAddressText(), 0, 0);
  if (client) {
    // The link outlives its clients' events: its destructor unhooks them and joins the
    // client's thread before any member goes.
    client->SetOnConnect([this](TNetTcpIpClient&) { OnTcpClientConnect(); });
    client->SetOnDisconnect([this](TNetTcpIpClient&) { OnTcpClientDisconnect(); });
  }
  {
    std::lock_guard guard(clientMutex_);
    client_ = std::move(client);
  }
  netData_->NotifyNetConnectionsUpdated();
}

bool TNetConnection::ConnectTo(const std::string& ip, uint16_t port) {
  // The exchange lets one caller through and turns a concurrent one away at once. The reset object
  // is made only after that, so the caller turned away does not clear the flag of the one still
  // connecting.
  if (isConnecting_.exchange(true)) return false;
  TFlagReset reset(isConnecting_);
  const std::shared_ptr<TBufferedNetTcpIpClient> client = TcpIpClient();
  if (client->Connected()) client->Discconnect();
  // The address is tied to this link before the attempt, and the failure path below unties it
  // again.
  netData_->SetAddressConnection(ip, port, weak_from_this());
  bool connected = false;
  {
    // Held over the address change and the connect, so no exchange on this link runs while its
    // client is being redirected.
    TDNLockGuard guard(netLock_);
    client->SetRemoteHost(ip);
    client->SetRemotePort(port == 0 ? 4004 : port);
    Log(TLogType::ltdebug, "Trying to connect to a server at: " + RemoteAddressText());
    netData_->NotifyNetConnectionsUpdated();
    connected = client->Connect();
  }
  if (!connected) {
    Log(TLogType::ltdebug, "Cannot connect to a server at: " + RemoteAddressText());
    netData_->DetachAddressConnection(weak_from_this());
    return false;
  }
  Log(TLogType::ltdebug, "Connected to a possible server at: " + RemoteAddressText());
  // True means that the Hello was handed over and the link is still up, not that the peer has
  // answered.
  return SendHello(TNetTransferType::ntp_request, netData_->NewRequestId());
}

void TNetConnection::SetConnected(bool value) {
  if (value == Connected()) return;
  std::shared_ptr<TBufferedNetTcpIpClient> client;
  {
    std::lock_guard guard(clientMutex_);
    // Works on a copy, since disconnecting can run OnTcpClientDisconnect, which takes clientMutex_
    // again through RemoteAddressText.
    client = client_;
  }
  if (!client) return;
  if (value) {
    ConnectTo(client->RemoteHost(), client->RemotePort());
  } else {
    FinalizeConnection();
    client->Discconnect();
  }
}

// Only marks the link. The disconnect itself is done by SetConnected, or by ProcessIncoming in its
// next round.
void TNetConnection::FinalizeConnection() {
  if (doFinalizeConnection_.load()) return;
  Log(TLogType::ltdebug, "Executing FinalizeConnection to " + RemoteAddressText());
  doFinalizeConnection_.store(true);
}

void TNetConnection::OnTcpClientConnect() {
  // Counts one more link and one more outgoing link; OnTcpClientDisconnect takes the same two
  // back, so a change here needs its counterpart there.
  netData_->IncStatistics(1, 0, 1, 0, 0, 0);
  Log(TLogType::ltinfo, "Connected to a server " + RemoteAddressText());
  netData_->NotifyNetConnectionsUpdated();
}

void TNetConnection::OnTcpClientDisconnect() {
  if (IsIncoming()) {
    netData_->IncStatistics(-1, -1, 0, 0, 0, 0);
  } else {
    // The fourth figure counts outgoing links that have sent data, added by NoteBytesRead. It is
    // taken back only where it was added: a link that answered gives -1, 0, -1, -1 and a silent
    // one -1, 0, -1, 0.
    netData_->IncStatistics(-1, 0, -1, hasReceivedData_.load() ? -1 : 0, 0, 0);
    netData_->DetachAddressConnection(weak_from_this());
  }
  Log(TLogType::ltinfo, "Disconnected from " + RemoteAddressText());
  netData_->NotifyNetConnectionsUpdated();
  std::string sampleIp;
  {
    std::lock_guard guard(peerMutex_);
    // Cleared, so that a reconnected link adds its sample again and removes it only once.
    sampleIp.swap(clockSampleIp_);
  }
  if (!sampleIp.empty()) netData_->NetworkAdjustedTime().RemoveIp(sampleIp);
}

// itsMyself is also passed as true for a second link to a node already connected. Both cases are
// logged as information, while a misbehaving peer is logged as an error.
void TNetConnection::DisconnectBadPeer(bool itsMyself, const std::string& reason) {
  isDownloadingBlocks_.store(false);
  if (itsMyself) {
    Log(TLogType::ltinfo, "Disconecting myself " + RemoteAddressText() + " > " + reason);
  } else {
    Log(TLogType::lterror, "Disconecting " + RemoteAddressText() + " > " + reason);
  }
  isMyself_.store(itsMyself);
  std::shared_ptr<TBufferedNetTcpIpClient> client;
  {
    std::lock_guard guard(clientMutex_);
    client = client_;
  }
  // Blacklisted before the disconnect, so that whoever reacts to the disconnect finds the address
  // already listed.
  if (client)
    netData_->BlacklistPeer(client->RemoteHost(), client->RemotePort(), itsMyself, reason);
  SetConnected(false);
}

// ---- Sending ----

void TNetConnection::SendFrame(TNetTransferType type, uint16_t operation, uint16_t errorCode,
                               uint32_t requestId, TStream* data) {
  const TRawBytes frame = TNetFrameCodec::BuildFrame(type, operation, errorCode, requestId, data);
  {
    // Callers such as SendNewBlock and DoSendAndWaitLocked already hold netLock_ when they get
    // here, so the lock must allow the same thread to take it again.
    TDNLockGuard guard(netLock_);
    std::string text = "Sending: " + TNetFrameCodec::TransferTypeText(type) +
                       " operation:" + TNetFrameCodec::OperationToText(operation) +
                       " id:" + Decimal(requestId) + " errorcode:" + Decimal(errorCode) +
                       " Size:" + Decimal(frame.size()) + "b ";
    if (data != nullptr) text += "(Data:" + Decimal(data->Size()) + "b) ";
    Log(TLogType::ltdebug, text + "to " + RemoteAddressText());
    TcpIpClient()->QueueForSending(frame);
    // ApplyKeepAliveRules measures silence from this tick, so each frame sent postpones the next
    // keep-alive Hello.
    lastSendTick_.store(netData_->TickNow());
    DrawKeepAlive();
  }
  netData_->IncStatistics(0, 0, 0, 0, 0, static_cast<int64_t>(frame.size()));
}

void TNetConnection::SendError(TNetTransferType type, uint16_t operation, uint32_t requestId,
                               uint16_t errorCode, const std::string& errorText) {
  TMemoryStream data;
  TNetErrorPayload::Write(data, errorText);
  SendFrame(type, operation, errorCode, requestId, &data);
}

bool TNetConnection::SendHello(TNetTransferType type, uint32_t requestId) {
  if (!Connected()) return false;
  if (type == TNetTransferType::ntp_request) {
    // Registered before it is sent, so that a quick answer finds its request. ReadFrame takes the
    // entry out when the response arrives; entries left over are what ApplyKeepAliveRules counts
    // as pending.
    netData_->RegisterRequest(this, RemoteAddressText(), CT_NetOp_Hello, requestId);
  }
  const std::shared_ptr<const TNodeChainView> chain = Chain();
  TNetHelloData hello;
  if (auto node = TNode::ExistingNode()) {
    TNetServer& server = node->NetServer();
    // The port is given only while the server is active. DoProcess_Hello on the other side lists
    // the sender as a server only when this port is not 0.
    if (server.Active()) hello.listeningPort = server.BoundPort();
  }
  hello.nodeKey = netData_->NodePublicKey();
  hello.time = netData_->UtcNow();
  hello.lastBlockHeader = chain->LastOperationBlock();
  TNodeServerAddressArray addresses;
  netData_->GetNodeServersAddresses(addresses, true, TNetHelloPayload::kHelloAddressesKept);
  hello.hasAddressList = true;
  for (const TNodeServerAddress& address : addresses) {
    hello.addresses.push_back(TNetHelloAddress{address.Ip, address.Port, address.LastSeen});
  }
  // Taken from the list just built, so that the count and the entries written agree.
  hello.addressCount = static_cast<uint32_t>(hello.addresses.size());
  hello.hasVersionText = true;
  hello.versionText = TNetHelloPayload::ClientVersionText();
  hello.hasWork = true;
  hello.work = chain->TotalWork();
  TMemoryStream data;
  TNetHelloPayload::Write(data, hello);
  SendFrame(type, CT_NetOp_Hello, 0, requestId, &data);
  return Connected();
}

bool TNetConnection::SendMessage(const TRawBytes& message) {
  if (!Connected()) return false;
  TMemoryStream data;
  // Encrypts with the key that the peer gave in its Hello, so a Hello must have been processed
  // before a message can be sent.
  if (!TNetMessagePayload::Write(data, PeerNodeKey(), message)) {
    Log(TLogType::lterror, "Cannot encrypt a message for " + RemoteAddressText());
    return false;
  }
  SendFrame(TNetTransferType::ntp_autosend, CT_NetOp_Message, 0, 0, &data);
  return true;
}

// bufferLock_ must be held. An operation whose hash is known is skipped, which keeps the peer from
// being offered it twice: if it sent A and the node now offers A and B, only B is queued and 1 is
// returned. SendNewBlock empties the known list, after which A could be queued again.
int32_t TNetConnection::QueueOperationsLocked(const TOperationsHashTree& operations) {
  int32_t count = 0;
  for (int i = 0; i < operations.OperationsCount(); ++i) {
    const TDNOperation& operation = operations.GetOperation(i);
    const TRawBytes sha256 = operation.Sha256();
    if (knownOperations_.IndexOf(sha256) >= 0) continue;
    knownOperations_.Add(sha256);
    if (operationsToSend_.IndexOfOperation(operation) >= 0) continue;
    operationsToSend_.AddOperation(operation);
    ++count;
  }
  return count;
}

// Only queues; nothing goes out before SendAddOperations. An exception is logged and reported as 0
// operations added.
int32_t TNetConnection::AddOperationsToBufferForSend(const TOperationsHashTree& operations) {
  try {
    TDNLockGuard guard(bufferLock_);
    return QueueOperationsLocked(operations);
  } catch (const std::exception& e) {
    Log(TLogType::lterror, std::string("Error at AddOperationsToBufferForSend (") +
                               ExceptionClassName(e) + "): " + e.what());
    return 0;
  }
}

bool TNetConnection::SendAddOperations(const TOperationsHashTree* operations) {
  if (!Connected()) return false;
  TDNLockGuard guard(netLock_);
  std::vector<TNetOperationForm> forms;
  int known = 0;
  {
    TDNLockGuard buffers(bufferLock_);
    // A null argument skips this step and just sends what earlier calls have queued.
    if (operations != nullptr) QueueOperationsLocked(*operations);
    known = knownOperations_.Count();
    for (int i = 0; i < operationsToSend_.OperationsCount(); ++i) {
      const TDNOperation& operation = operationsToSend_.GetOperation(i);
      TMemoryStream body;
      operation.SaveNetworkForm(body);
      forms.push_back(TNetOperationForm{operation.OpType(), body.Bytes()});
    }
    // Cleared under the same hold of bufferLock_ that copied the operations out. An operation
    // queued by another thread therefore lands either in this frame or in the next, neither lost
    // nor sent twice.
    operationsToSend_.Clear();
  }
  const int given = operations != nullptr ? operations->OperationsCount() : 0;
  // Having nothing new to send is no failure, so the result still tells only whether the link is
  // up.
  if (forms.empty()) {
    Log(TLogType::ltdebug, "Not sending any operations to " + RemoteAddressText() + " (inProc:" +
                               Decimal(given) + ", Received:" + Decimal(known) + ", Sent:0)");
    return Connected();
  }
  Log(TLogType::ltdebug, "Sending " + Decimal(forms.size()) + " Operations to " +
                             RemoteAddressText() + " (inProc:" + Decimal(given) +
                             ", Received:" + Decimal(known) + ")");
  TMemoryStream data;
  TNetAddOperationsPayload::Write(data, forms);
  SendFrame(TNetTransferType::ntp_autosend, CT_NetOp_AddOperations, 0, 0, &data);
  return Connected();
}

bool TNetConnection::SendNewBlock(const TDNOperationsComp& block) {
  TDNLockGuard guard(netLock_);
  {
    TDNLockGuard buffers(bufferLock_);
    // Emptied even when one of the checks below sends no block, so the lists start afresh with
    // every new block.
    knownOperations_.Clear();
    operationsToSend_.Clear();
  }
  const TOperationBlock& header = block.OperationBlock();
  // RemoteHeader holds the last header that the peer announced by a Hello or a new block, so a
  // block that came from this peer is not sent back to it.
  if (TDNOperationsComp::SameBlockHeader(header, RemoteHeader())) {
    Log(TLogType::ltdebug, "This connection has the same block, does not need to send");
    return false;
  }
  const auto chain = Chain();
  const uint32_t ownCount = chain->BlocksCount();
  // Blocks are numbered from 0: with block 99 as its last, the chain counts 100. A block that is
  // no longer the tip is not sent.
  if (ownCount != header.block + 1) {
    Log(TLogType::ltdebug, "The block number " + Decimal(header.block) +
                               " is not equal to current blocks stored in bank (" +
                               Decimal(ownCount) + "), finalizing");
    return false;
  }
  TMemoryStream blockForm;
  block.SaveNetworkForm(false, blockForm);
  TMemoryStream data;
  TNetNewBlockPayload::Write(data, blockForm.Bytes(), chain->TotalWork());
  SendFrame(TNetTransferType::ntp_autosend, CT_NetOp_NewBlock, 0, 0, &data);
  return Connected();
}

bool TNetConnection::IsKnownOperation(const TRawBytes& sha256) const {
  TDNLockGuard guard(bufferLock_);
  return knownOperations_.IndexOf(sha256) >= 0;
}

int TNetConnection::KnownOperationsCount() const {
  TDNLockGuard guard(bufferLock_);
  return knownOperations_.Count();
}

int TNetConnection::OperationsToSendCount() const {
  TDNLockGuard guard(bufferLock_);
  return operationsToSend_.OperationsCount();
}

// ---- Reading ----

bool TNetConnection::ReadFrame(uint32_t maxWaitMs, TNetHeaderData& header, TStream& data) {
  int64_t bytesRead = 0;
  bool taken = false;
  {
    TDNLockGuard guard(netLock_);
    taken = ReadFrameLocked(maxWaitMs, header, data, bytesRead);
  }
  // Counted after netLock_ is released and also when no full frame came, so the statistics include
  // partial frames.
  NoteBytesRead(bytesRead);
  // Any response clears its pending request, even one that comes too late for its waiter and is
  // handled by DispatchFrame.
  if (taken && header.header_type == TNetTransferType::ntp_response) {
    netData_->UnregisterRequest(this, RemoteAddressText(), header.operation, header.request_id);
  }
  return taken;
}

// Alternates between cutting a frame out of receiveBuffer_ and fetching more bytes. True means a
// complete frame in a protocol this node accepts; the frame's payload is then in data. netLock_
// must be held, as receiveBuffer_ has no lock of its own.
bool TNetConnection::ReadFrameLocked(uint32_t maxWaitMs, TNetHeaderData& header, TStream& data,
                                     int64_t& bytesRead) {
  data.SetSize(0);
  data.SetPosition(0);
  const uint64_t start = TickCount64();
  TNetFrameParse parse = TNetFrameParse::fpShortHeader;
  while (Connected()) {
    header = TNetHeaderData{};
    parse = receiveBuffer_.TakeFrame(header, data);
    if (parse == TNetFrameParse::fpFrame) return AcceptFrameProtocol(header);
    // Bytes that can never begin a frame are not worth waiting on.
    if (parse == TNetFrameParse::fpInvalid) break;
    SleepMs(1);
    std::shared_ptr<TBufferedNetTcpIpClient> client;
    {
      std::lock_guard clientGuard(clientMutex_);
      client = client_;
    }
    // A link with no new bytes ends this read early; DoSendAndWaitLocked calls again for as long
    // as its own time allows.
    if (!client || !client->HasData(kDataWaitMs)) break;
    const int64_t arrived = TakeReceivedBytes();
    bytesRead += arrived;
    // The limit is tested only when a pass brought nothing, so a large frame that keeps arriving
    // may take longer than maxWaitMs.
    if (arrived == 0 && TickCount64() > start + maxWaitMs) break;
  }
  if (!Connected()) return false;
  const int64_t size = receiveBuffer_.Size();
  const uint64_t elapsed = TickCount64() - start;
  // The bytes stay in receiveBuffer_ and the next read continues with them: if 5,000 of 8,000
  // bytes are in, the frame completes once the other 3,000 arrive. Anything else that is left over
  // costs the peer its link below.
  if (parse == TNetFrameParse::fpIncompleteData) {
    Log(TLogType::ltdebug, "Not enough data received - Received " + Decimal(size) +
                               " bytes from TcpClient buffer of " + RemoteAddressText() +
                               " after max " + Decimal(maxWaitMs) +
                               " miliseconds. Elapsed: " + Decimal(elapsed) +
                               " - HeaderData: " + TNetFrameCodec::HeaderDataToText(header));
    return false;
  }
  if (size == 0) return false;
  Log(TLogType::lterror, "Deleting " + Decimal(size) + " bytes from TcpClient buffer of " +
                             RemoteAddressText() + " after max " + Decimal(maxWaitMs) +
                             " miliseconds. Elapsed: " + Decimal(elapsed));
  receiveBuffer_.Clear();
  DisconnectBadPeer(false, "Invalid data received in buffer (" + Decimal(size) + " bytes)");
  return false;
}

int64_t TNetConnection::TakeReceivedBytes() {
  std::shared_ptr<TBufferedNetTcpIpClient> client;
  {
    std::lock_guard guard(clientMutex_);
    client = client_;
  }
  if (!client) return 0;
  // The reference may be used only until UnlockReceivedData below, which must be reached on every
  // path from here.
  TMemoryStream& received = client->LockReceivedData();
  const int64_t count = received.Size();
  if (count > 0) {
    // Counts as a sign of life for ApplyKeepAliveRules, even before the bytes make up a whole
    // frame.
    lastReceiveTick_.store(netData_->TickNow());
    DrawKeepAlive();
    receiveBuffer_.Append(received.Bytes().data(), count);
    received.Clear();
  }
  client->UnlockReceivedData();
  return count;
}

void TNetConnection::NoteBytesRead(int64_t bytesRead) {
  if (bytesRead <= 0) return;
  int32_t answered = 0;
  // The exchange runs first in the condition, so the flag is set for incoming links too. Only the
  // first bytes of an outgoing link count it as answered.
  if (!hasReceivedData_.exchange(true) && !IsIncoming()) answered = 1;
  netData_->IncStatistics(0, 0, 0, answered, bytesRead, 0);
}

// A peer that speaks a newer version than this node knows is dropped, while one that merely offers
// a newer version stays, with one notice per link. Were NetProtocolAvailable 6, version 7 would be
// dropped, and version 6 with 7 available would be kept.
bool TNetConnection::AcceptFrameProtocol(const TNetHeaderData& header) {
  {
    std::lock_guard guard(peerMutex_);
    peerProtocol_ = header.protocol;
  }
  const std::string versions = " (v " + Decimal(header.protocol.protocol_version) + " " +
                               Decimal(header.protocol.protocol_available) + ") ";
  if (header.protocol.protocol_version > NetProtocolAvailable) {
    QueueNodeNotice("Detected a higher Net protocol version at " + RemoteAddressText() + versions +
                    "... check that your version is Ok! Visit official download website for "
                    "possible updates: " +
                    DownloadPageAddress());
    DisconnectBadPeer(
        false, "Invalid Net protocol version found: " + Decimal(header.protocol.protocol_version) +
                   " available: " + Decimal(header.protocol.protocol_available));
    // The frame has already left the buffer, so returning false discards it unprocessed.
    return false;
  }
  if (header.protocol.protocol_available > NetProtocolAvailable &&
      !protocolAlertShown_.exchange(true)) {
    QueueNodeNotice(
        "Detected a new Net protocol version at " + RemoteAddressText() + versions +
        "... Visit official download website for possible updates: " + DownloadPageAddress());
  }
  return true;
}

// ---- Exchanges ----

bool TNetConnection::DoSendAndWaitForResponse(uint16_t operation, uint32_t requestId,
                                              TStream* sendData, TStream& receivedData,
                                              uint32_t maxWaitMs, TNetHeaderData& header) {
  header = TNetHeaderData{};
  // Records how far the call got; DoSendAndWaitLocked advances it by reference, and the handlers
  // below append it to the exception text.
  int step = 100;
  try {
    // Handlers run inside the wait and netLock_ lets its own thread in again, so without this test
    // a handler could start a second exchange within the first.
    if (isWaitingForResponse_.load()) {
      Log(TLogType::ltdebug, "Is waiting for response ...");
      return false;
    }
    if (!Connected()) return false;
    step = 110;
    // The wait for the lock is limited as well. The pump passes 0 and so leaves the link to
    // whichever thread is busy with it.
    if (!TDNThread::TryLockCriticalSection(this, maxWaitMs, netLock_)) return false;
    step = 120;
    // Releases the lock on every way out, exceptions included; TryLockCriticalSection leaves that
    // to the caller.
    struct TUnlock {
      TDNCriticalSection& lock;
      ~TUnlock() { lock.Release(); }
    } unlock{netLock_};
    return DoSendAndWaitLocked(operation, requestId, sendData, receivedData, maxWaitMs, header,
                               step);
  } catch (const Exception& e) {
    throw Exception(e.Message() + " DoSendAndWaitForResponse step " + Decimal(step));
  } catch (const std::exception& e) {
    throw Exception(std::string(e.what()) + " DoSendAndWaitForResponse step " + Decimal(step));
  }
}

bool TNetConnection::DoSendAndWaitLocked(uint16_t operation, uint32_t requestId, TStream* sendData,
                                         TStream& receivedData, uint32_t maxWaitMs,
                                         TNetHeaderData& header, int& step) {
  // The id is read as signed, so 0 and anything from 2^31 upwards mean "only read".
  // ProcessIncoming passes 0 to handle whatever has arrived without sending.
  const bool sendsRequest = static_cast<int32_t>(requestId) > 0;
  // Filled only when this call sets the flag, so a call that only reads does not touch it.
  std::optional<TFlagReset> reset;
  if (sendsRequest) {
    reset.emplace(isWaitingForResponse_);
    step = 200;
    // Set before the request goes out: while it is true, the pump does not read, which leaves the
    // response to this caller.
    isWaitingForResponse_.store(true);
    SendFrame(TNetTransferType::ntp_request, operation, 0, requestId, sendData);
  }
  const uint64_t start = TickCount64();
  bool result = false;
  while (true) {
    step = 300;
    const uint64_t elapsed = TickCount64() - start;
    // Never below 1, and the subtraction cannot wrap: with 5000 ms allowed, 1200 elapsed leave
    // 3800, and 5000 or more leave 1.
    const uint32_t remaining =
        elapsed >= maxWaitMs ? 1
                             : std::max<uint32_t>(1, maxWaitMs - static_cast<uint32_t>(elapsed));
    step = 400;
    if (ReadFrame(remaining, header, receivedData)) {
      step = 500;
      netData_->NoteFrameReceived(weak_from_this());
      step = 700;
      step = 800;
      Log(TLogType::ltdebug, "Received " + TNetFrameCodec::TransferTypeText(header.header_type) +
                                 " operation:" + TNetFrameCodec::OperationToText(header.operation) +
                                 " id:" + Decimal(header.request_id) +
                                 " Buffer size:" + Decimal(header.buffer_data_length));
      // Only a response with the same id and operation ends the wait. Other frames are dispatched
      // on the spot, so the peer's own requests are served meanwhile.
      if (header.header_type == TNetTransferType::ntp_response && header.request_id == requestId &&
          header.operation == operation) {
        result = true;
      } else {
        step = 1000;
        DispatchFrame(header, receivedData);
      }
    } else {
      // A link that went down brings no answer any more.
      if (!Connected()) break;
      SleepMs(1);
    }
    step = 900;
    // With maxWaitMs at 0 this holds after the first pass, so a pump round handles at most one
    // frame.
    if (result || TickCount64() - start >= maxWaitMs) break;
  }
  step = 990;
  return result;
}

// Sorts by operation first and by frame type second. A late response to GetOperationsBlock is only
// logged, while a response to GetBlocks has its own handler; a GetSafeBox frame that is not a
// request, or an unknown operation, costs the peer its link. The handlers rewind data themselves.
void TNetConnection::DispatchFrame(const TNetHeaderData& header, TStream& data) {
  const std::string text = TNetFrameCodec::HeaderDataToText(header);
  const bool isRequest = header.header_type == TNetTransferType::ntp_request;
  const bool isResponse = header.header_type == TNetTransferType::ntp_response;
  switch (header.operation) {
    case CT_NetOp_Hello:
      DoProcess_Hello(header, data);
      return;
    case CT_NetOp_Message:
      DoProcess_Message(header, data);
      return;
    case CT_NetOp_GetOperationsBlock:
      if (isRequest) {
        DoProcess_GetOperationsBlock_Request(header, data);
      } else {
        Log(TLogType::ltdebug, "Received old response of: " + text);
      }
      return;
    case CT_NetOp_GetBlocks:
      if (isRequest) {
        DoProcess_GetBlocks_Request(header, data);
      } else if (isResponse) {
        DoProcess_GetBlocks_Response(header, data);
      } else {
        DisconnectBadPeer(false, "Not resquest or response: " + text);
      }
      return;
    case CT_NetOp_NewBlock:
      DoProcess_NewBlock(header, data);
      return;
    case CT_NetOp_AddOperations:
      DoProcess_AddOperations(header, data);
      return;
    case CT_NetOp_GetSafeBox:
      if (isRequest) {
        DoProcess_GetSafeBox_Request(header, data);
      } else {
        DisconnectBadPeer(false, "Received " + text);
      }
      return;
    default:
      DisconnectBadPeer(false, "Invalid operation: " + text);
  }
}

// ---- The pump ----

void TNetConnection::ProcessIncoming() {
  // Carries out a disconnect that FinalizeConnection asked for, possibly from another thread.
  if (doFinalizeConnection_.load()) {
    Log(TLogType::ltdebug, "Executing DoFinalizeConnection at client " + RemoteAddressText());
    SetConnected(false);
  }
  if (!Connected()) return;
  // While another thread waits for a response, that thread reads and dispatches, and only the
  // keep-alive rules are applied here.
  if (!isWaitingForResponse_.load()) {
    TMemoryStream scratch;
    TNetHeaderData header;
    DoSendAndWaitForResponse(0, 0, nullptr, scratch, 0, header);
  }
  // Asked again because the frame just handled may have ended the link.
  if (Connected()) ApplyKeepAliveRules();
}

void TNetConnection::ApplyKeepAliveRules() {
  const uint64_t now = netData_->TickNow();
  const uint64_t keepAliveMs = static_cast<uint64_t>(keepAliveSeconds_.load()) * 1000;
  const bool silentIncoming = IsIncoming() && !hasReceivedData_.load();
  // Traffic in either direction is enough. With 120 seconds drawn, bytes received at tick 10,000
  // keep the link fresh up to tick 130,000. An incoming link that never sent anything also takes
  // this branch, so it gets no Hello and is closed once kSilentIncomingLimitMs has passed.
  const bool fresh = silentIncoming || lastReceiveTick_.load() + keepAliveMs >= now ||
                     lastSendTick_.load() + keepAliveMs >= now;
  if (fresh) {
    if (silentIncoming && now > createdTick_ + kSilentIncomingLimitMs) {
      Log(TLogType::ltdebug, "Disconnecting client without data " + RemoteAddressText());
      SetConnected(false);
    }
    return;
  }
  std::string pendingText;
  const int pending = netData_->PendingRequest(this, pendingText);
  // Each Hello adds a pending request and restarts the interval. A peer that stays silent
  // therefore gathers one more per interval until the limit closes the link.
  if (pending < kMaxPendingAtKeepAlive) {
    Log(TLogType::ltdebug,
        "Sending Hello to check connection to " + RemoteAddressText() + " > " + pendingText);
    SendHello(TNetTransferType::ntp_request, netData_->NewRequestId());
  } else {
    Log(TLogType::ltdebug, "Pending requests without response... closing connection to " +
                               RemoteAddressText() + " > " + pendingText);
    SetConnected(false);
  }
}

// Drawn anew with every send and receive. The random part spreads the links, so that they do not
// all send their Hellos at the same moment.
void TNetConnection::DrawKeepAlive() {
  keepAliveSeconds_.store(kKeepAliveBaseSeconds + RandomKeepAliveExtra());
}

// ---- Handlers ----

void TNetConnection::DoProcess_Hello(const TNetHeaderData& header, TStream& data) {
  const std::string text = TNetFrameCodec::HeaderDataToText(header);
  {
    std::lock_guard guard(peerMutex_);
    // Stays 0 unless this Hello carries a work figure, so an old one does not outlive it.
    remoteWork_ = 0;
  }
  data.SetPosition(0);
  TNetHelloData hello;
  std::string headerErrors;
  // The result tells how far the reading got. The checks below are spread out so that the parts
  // read before a fault are still used: a Hello with a bad block header, for instance, still
  // yields the key, the clock sample and the server address.
  const TNetHelloRead read = TNetHelloPayload::Read(data, hello, headerErrors);
  if (read == TNetHelloRead::hrNoPort) {
    DisconnectBadPeer(false, "Invalid data on buffer: " + text);
    return;
  }
  if (read == TNetHelloRead::hrNoNodeKey) {
    DisconnectBadPeer(false, "Invalid data on buffer. No Public key: " + text);
    return;
  }
  {
    std::lock_guard guard(peerMutex_);
    peerNodeKey_ = hello.nodeKey;
  }
  std::string keyErrors;
  if (!TAccountComp::IsValidAccountKey(hello.nodeKey, keyErrors)) {
    DisconnectBadPeer(false, "Invalid Public key: " + text + " errors: " + keyErrors);
    return;
  }
  if (read == TNetHelloRead::hrNoTime) {
    DisconnectBadPeer(false, "Invalid data on buffer. No TS: " + text);
    return;
  }
  TNetworkAdjustedTime& clock = netData_->NetworkAdjustedTime();
  // Kept as a signed number of seconds: a peer at 1,000 against an adjusted time of 1,010 gives
  // -10.
  const int32_t offset = static_cast<int32_t>(hello.time - clock.AdjustedTime());
  clockOffset_.store(offset);
  const std::string host = RemoteHost();
  bool firstHello = false;
  {
    std::lock_guard guard(peerMutex_);
    // Each connection gives one clock sample. Later Hellos, such as keep-alives, find the address
    // set and add none, which matches the single removal in OnTcpClientDisconnect.
    if (clockSampleIp_.empty()) {
      clockSampleIp_ = host;
      firstHello = true;
    }
  }
  if (firstHello) {
    clock.AddNewIp(host, hello.time);
    // Looks at the offset of the whole network, which suggests that the local clock is off; the
    // next test looks at this peer alone. Exactly 15 seconds still passes both.
    if (std::abs(clock.Offset()) > 15) {
      QueueNodeNotice("The detected network time is different from this system time in " +
                      Decimal(clock.Offset()) + " seconds! Please check your local time/timezone");
    }
    if (std::abs(offset) > 15) {
      Log(TLogType::lterror, "Detected a node (" + RemoteAddressText() +
                                 ") with incorrect timestamp: " + Decimal(hello.time) + " offset " +
                                 Decimal(offset));
    }
  }
  const bool itsMyKey = hello.nodeKey == netData_->NodePublicKey();
  // The address is the one the link really uses; only the port comes from the Hello. Local hosts
  // and this node itself are not listed.
  if (hello.listeningPort != 0 && !TNetData::IsLocalHost(host) && !itsMyKey) {
    TNodeServerAddress address;
    address.Ip = host;
    address.Port = hello.listeningPort;
    address.LastSeen = netData_->UtcNow();
    netData_->AddServer(address);
  }
  if (read == TNetHelloRead::hrBadHeader) {
    Log(TLogType::lterror, "Error decoding operations of HELLO: " + headerErrors);
    DisconnectBadPeer(false, "Error decoding operations of HELLO: " + headerErrors);
    return;
  }
  {
    std::lock_guard guard(peerMutex_);
    remoteHeader_ = hello.lastBlockHeader;
  }
  if (hello.hasAddressList) {
    for (const TNetHelloAddress& learnt : hello.addresses) {
      if (learnt.lastSeen == 0) continue;
      TNodeServerAddress address;
      address.Ip = learnt.ip;
      address.Port = learnt.port;
      // Second-hand knowledge: the time goes into LastSeenByPeer, while LastSeen above is set only
      // for the peer actually spoken to.
      address.LastSeenByPeer = learnt.lastSeen;
      netData_->AddServer(address);
    }
    if (hello.hasVersionText) {
      std::lock_guard guard(peerMutex_);
      peerVersionText_ = hello.versionText;
      if (hello.hasWork) remoteWork_ = hello.work;
    }
    if (hello.hasWork) {
      Log(TLogType::ltdebug, "Received HELLO with height: " + Decimal(hello.lastBlockHeader.block) +
                                 " Accumulated work " + Decimal(hello.work));
    }
    const uint64_t work = hello.hasWork ? hello.work : 0;
    // Accumulated work decides where it is given. Without it, height does: if the best known block
    // is 500, a peer at 501 becomes the new best and starts the chooser.
    if (work > Chain()->TotalWork() ||
        (work == 0 && netData_->BestRemoteHeader().block < hello.lastBlockHeader.block)) {
      netData_->SetBestRemoteHeader(hello.lastBlockHeader);
      netData_->StartChainChooser();
    }
  }
  Log(TLogType::ltdebug, "Hello received: " + HeaderText(hello.lastBlockHeader));
  if (header.header_type == TNetTransferType::ntp_autosend) {
    DisconnectBadPeer(false, "Invalid header type > " + text);
    return;
  }
  if (header.header_type == TNetTransferType::ntp_request) {
    // Sent ahead of the two checks below, so the requester is given this node's key even when the
    // link is about to be dropped.
    SendHello(TNetTransferType::ntp_response, header.request_id);
  }
  if (itsMyKey) {
    DisconnectBadPeer(true, "MySelf disconnecting...");
    return;
  }
  if (const std::shared_ptr<TNetConnection> duplicate = netData_->FindConnectionByNodeKey(*this);
      duplicate && duplicate->Connected()) {
    DisconnectBadPeer(true, "Duplicate connection with " + duplicate->RemoteAddressText());
    return;
  }
  netData_->NotifyHelloReceived();
}

void TNetConnection::DoProcess_Message(const TNetHeaderData& header, TStream& data) {
  std::string errors;
  TRawBytes message;
  bool accepted = false;
  if (header.header_type != TNetTransferType::ntp_autosend) {
    errors = "Not autosend";
  } else {
    data.SetPosition(0);
    // The payload is decrypted with this node's own key; a message that cannot be read counts
    // against the peer, like one that is not an autosend.
    accepted = TNetMessagePayload::Read(data, netData_->NodeKey(), message, errors);
  }
  if (!accepted) {
    DisconnectBadPeer(false, errors + " > " + TNetFrameCodec::HeaderDataToText(header) +
                                 " BuffSize: " + Decimal(data.Size()));
    return;
  }
  const std::string lead = "Received new message from " + RemoteAddressText() + " Message (" +
                           Decimal(message.size()) + " bytes)";
  // Other bytes go to the log as hexadecimal, which keeps control characters out of it.
  if (TCrypto::AllBytesPrintable(message)) {
    Log(TLogType::ltinfo, lead + ": " + message);
  } else {
    Log(TLogType::ltinfo, lead + " in hexadecimal: " + TCrypto::ToHexaString(message));
  }
  try {
    // An exception from the node's side is logged and does not cost the peer its link.
    if (auto node = TNode::ExistingNode()) node->QueueNodeMessage(weak_from_this().lock(), message);
  } catch (const std::exception& e) {
    Log(TLogType::lterror, std::string("Error processing received message. ") +
                               ExceptionClassName(e) + " " + e.what());
  }
}

void TNetConnection::DoProcess_GetBlocks_Request(const TNetHeaderData& header, TStream& data) {
  ServeFromChain(header, data, &TNetChainServing::GetBlocks);
}

void TNetConnection::DoProcess_GetOperationsBlock_Request(const TNetHeaderData& header,
                                                          TStream& data) {
  ServeFromChain(header, data, &TNetChainServing::GetOperationsBlock);
}

void TNetConnection::DoProcess_GetSafeBox_Request(const TNetHeaderData& header, TStream& data) {
  ServeFromChain(header, data, &TNetChainServing::GetSafeBox);
}

// The part shared by the three chain requests. The given function reads the request and returns a
// reply, whose kind decides whether an answer, an error or a disconnect follows, or nothing at
// all.
void TNetConnection::ServeFromChain(const TNetHeaderData& header, TStream& data,
                                    TNetServeReply (*serve)(TDNBank& bank, TStream& request)) {
  // The shared pointer keeps the node alive until the request has been served.
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) {
    DoProcess_NeedsChain(header, data);
    return;
  }
  data.SetPosition(0);
  TNetServeReply reply;
  try {
    reply = serve(node->Bank(), data);
  } catch (const std::exception& e) {
    // The chain could not be read (no storage yet): the peer is not at fault.
    Log(TLogType::lterror, "Error serving " + TNetFrameCodec::HeaderDataToText(header) + ": (" +
                               ExceptionClassName(e) + ") " + e.what());
    return;
  }
  switch (reply.kind) {
    case TNetServeReply::TKind::rkAnswer: {
      TMemoryStream answer(reply.data);
      // Repeats the operation and the id of the request, which are what the waiting side matches
      // in DoSendAndWaitLocked.
      SendFrame(TNetTransferType::ntp_response, header.operation, 0, header.request_id, &answer);
      return;
    }
    case TNetServeReply::TKind::rkError:
      SendError(TNetTransferType::ntp_response, header.operation, header.request_id,
                reply.errorCode, reply.text);
      return;
    case TNetServeReply::TKind::rkBadPeer:
      DisconnectBadPeer(false, reply.text + " > " + TNetFrameCodec::HeaderDataToText(header) +
                                   " BuffSize: " + Decimal(data.Size()));
      return;
    case TNetServeReply::TKind::rkBadPeerPlain:
      // Gives the bare reason, whereas rkBadPeer adds the frame's header and size to it.
      DisconnectBadPeer(false, reply.text);
      return;
    case TNetServeReply::TKind::rkNothing:
      return;
  }
}

void TNetConnection::DoProcess_NewBlock(const TNetHeaderData& header, TStream& data) {
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) {
    DoProcess_NeedsChain(header, data);
    return;
  }
  std::string errors;
  bool accepted = false;
  TDNOperationsComp block(&node->Bank());
  uint64_t work = 0;
  bool hasWork = false;
  if (header.header_type != TNetTransferType::ntp_autosend) {
    errors = "Not autosend";
  } else {
    data.SetPosition(0);
    std::string readErrors;
    // The payload reader calls this for the block part of the data, so the block is loaded
    // directly into the local object.
    const auto readBlock = [&block](TStream& stream, std::string& blockErrors) {
      return block.LoadNetworkForm(stream, blockErrors);
    };
    accepted = TNetNewBlockPayload::Read(data, readBlock, work, hasWork, readErrors);
    if (!accepted) errors = "Error decoding new account: " + readErrors;
  }
  if (!accepted) {
    DisconnectBadPeer(false, errors + " > " + TNetFrameCodec::HeaderDataToText(header) +
                                 " BuffSize: " + Decimal(data.Size()));
    return;
  }
  const TOperationBlock blockHeader = block.OperationBlock();
  if (hasWork) {
    Log(TLogType::ltdebug, "Received NEW BLOCK with height: " + Decimal(blockHeader.block) +
                               " Accumulated work " + Decimal(work));
  }
  {
    // Remembered before the block is judged, so that SendNewBlock can tell that this peer already
    // has it.
    std::lock_guard guard(peerMutex_);
    remoteWork_ = work;
    remoteHeader_ = blockHeader;
  }
  const std::shared_ptr<TNetConnection> self = weak_from_this().lock();
  const uint32_t ownCount = node->Bank().BlocksCount();
  TBlockAccount newBlock;
  std::string addErrors;
  // With a work figure, only a higher total is of interest. If this chain has 100 blocks and work
  // 1,000, then block 100 with work 1,010 is tried as the next block, block 105 with that work
  // leads to fetching the peer's chain, and work of 1,000 or less is ignored.
  if (work != 0) {
    if (work <= Chain()->TotalWork()) return;
    if (blockHeader.block == ownCount) {
      if (!node->AddNewBlockChain(self, block, newBlock, addErrors) &&
          node->Bank().BlocksCount() == blockHeader.block) {
        WantNewBlockChain("Higher Work with same block height. I'm a orphan blockchain candidate");
      }
    } else {
      WantNewBlockChain("Higher Work and distinct blocks count. Need to download BlocksCount:" +
                        Decimal(blockHeader.block + 1) + "  my BlocksCount:" + Decimal(ownCount));
    }
    return;
  }
  // Without a work figure only the height counts: with 100 blocks here, block 103 leads to a
  // download, block 100 is tried as the next one and block 99 is ignored.
  if (ownCount < blockHeader.block) {
    WantNewBlockChain("BlocksCount:" + Decimal(blockHeader.block + 1) +
                      " > my BlocksCount:" + Decimal(ownCount));
  } else if (ownCount == blockHeader.block) {
    if (!node->AddNewBlockChain(self, block, newBlock, addErrors)) {
      WantNewBlockChain("Has a distinct block. " + addErrors);
    }
  }
}

void TNetConnection::DoProcess_AddOperations(const TNetHeaderData& header, TStream& data) {
  const std::shared_ptr<TNode> node = TNode::ExistingNode();
  if (!node) {
    DoProcess_NeedsChain(header, data);
    return;
  }
  std::string errors;
  bool accepted = false;
  TOperationsHashTree operations;
  if (header.header_type != TNetTransferType::ntp_autosend) {
    errors = "Not autosend";
  } else {
    data.SetPosition(0);
    const auto readOperation = [&operations](uint8_t type, TStream& stream) {
      const TOperationClass* operationClass = TDNOperationsComp::OperationClassOfType(type);
      // An unknown type makes the whole payload fail. Operations are first gathered in a local
      // tree, so none of them reaches the node unless all could be read.
      if (operationClass == nullptr) return false;
      std::unique_ptr<TDNOperation> operation = operationClass->createBlank();
      if (!operation->LoadNetworkForm(stream)) return false;
      operations.AddOperation(*operation);
      return true;
    };
    uint32_t count = 0;
    accepted = TNetAddOperationsPayload::Read(data, readOperation, count, errors);
  }
  if (!accepted) {
    DisconnectBadPeer(false, errors + " > " + TNetFrameCodec::HeaderDataToText(header) +
                                 " BuffSize: " + Decimal(data.Size()));
    return;
  }
  if (operations.OperationsCount() == 0) return;
  {
    // What the peer sent is not echoed back to it.
    TDNLockGuard buffers(bufferLock_);
    for (int i = 0; i < operations.OperationsCount(); ++i) {
      const TDNOperation& operation = operations.GetOperation(i);
      const TRawBytes sha256 = operation.Sha256();
      if (knownOperations_.IndexOf(sha256) < 0) knownOperations_.Add(sha256);
      const int queued = operationsToSend_.IndexOfOperation(operation);
      // An operation waiting to be sent is withdrawn, since the peer has just shown that it has
      // it.
      if (queued >= 0) operationsToSend_.Delete(queued);
    }
  }
  std::string addErrors;
  // Called after bufferLock_ is released, so the node's work does not block other threads that
  // queue operations on this link. The link is passed along as the sender.
  node->AddOperations(weak_from_this().lock(), operations, nullptr, addErrors);
}

void TNetConnection::WantNewBlockChain(const std::string& reason) {
  const std::shared_ptr<TNetConnection> self = weak_from_this().lock();
  // The lock yields null once the last owner has let go, and then there is nobody left to download
  // for.
  if (self) netData_->GetNewBlockChainFromClient(self, reason);
}

void TNetConnection::DoProcess_NeedsChain(const TNetHeaderData& header, TStream& /*data*/) {
  // The peer is not at fault, so the link stays up. No answer is sent either, which leaves a
  // requester to its own time-out.
  Log(TLogType::ltdebug, "No chain to handle " + TNetFrameCodec::HeaderDataToText(header));
}

// ---- Helpers ----

void TNetConnection::QueueNodeNotice(const std::string& text) {
  // The null link marks the text as the node's own rather than a peer's. Without a node the notice
  // is dropped.
  if (auto node = TNode::ExistingNode()) node->QueueNodeMessage(nullptr, text);
}

std::shared_ptr<const TNodeChainView> TNetConnection::Chain() const {
  if (auto node = TNode::ExistingNode()) return node->ChainView();
  // Without a node an empty chain stands in, so callers need no null test. It is made once and
  // never deleted, which keeps it usable during process exit.
  static const auto* empty =
      new std::shared_ptr<const TNodeChainView>(std::make_shared<TEmptyNodeChain>());
  return *empty;
}

// Returns a copy made under the lock, as do the getters below, because a Hello or a new block may
// change these values at any time.
TOperationBlock TNetConnection::RemoteHeader() const {
  std::lock_guard guard(peerMutex_);
  return remoteHeader_;
}

uint64_t TNetConnection::RemoteWork() const {
  std::lock_guard guard(peerMutex_);
  return remoteWork_;
}

std::string TNetConnection::PeerVersionText() const {
  std::lock_guard guard(peerMutex_);
  return peerVersionText_;
}

TECDSA_Public TNetConnection::PeerNodeKey() const {
  std::lock_guard guard(peerMutex_);
  return peerNodeKey_;
}

TNetProtocolVersion TNetConnection::PeerProtocol() const {
  std::lock_guard guard(peerMutex_);
  return peerProtocol_;
}

std::string TNetConnection::ClockSampleIp() const {
  std::lock_guard guard(peerMutex_);
  return clockSampleIp_;
}

std::string TNetConnection::IdentityText() const {
  // The address is padded to at least 8 digits; a 64-bit one takes 16 plus the terminator, which
  // fits. It identifies a link only while that link exists.
  char text[24];
  std::snprintf(text, sizeof(text), "%08" PRIXPTR, reinterpret_cast<uintptr_t>(this));
  return text;
}

void TNetConnection::Log(TLogType type, const std::string& text) const {
  TLog::BroadcastLog(type, ClassName(), text);
}

// Follows the order of TNetClient::Create, owner first and listing second, but starts no thread:
// ProcessIncoming has to be called from elsewhere.
std::shared_ptr<TNetServerClient> TNetServerClient::Create(std::shared_ptr<TNetData> netData) {
  std::shared_ptr<TNetServerClient> link(new TNetServerClient(std::move(netData)));
  Register(link);
  return link;
}

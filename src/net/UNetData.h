// TNetData: the process-wide network manager's shared data. It holds the node's network key, the
// known peer addresses with their blacklist marks, the fixed servers, the registry of requests
// that wait for a response, the network statistics, the best block header a peer announced, the
// connection limit and the network-adjusted clock, and it turns changes made on any thread into
// five events delivered on the main thread. One instance per process is the singleton (created on
// first use, freed by the main window at shutdown); every member may be called from any thread
// unless its comment says otherwise.
//
// Locks: "TNetData_NodeServersAddresses" guards the address list and the statistics,
// "TNetData_RegisteredRequests" the request registry, "TNetData_NetConnections" the list of
// links; all are list locks (taken inside a link's lock, never around a blocking wait for one:
// ConnectionLock lets the list go before it tries the link). A link whose last reference goes
// is never dropped under a list lock. The best remote header has a small lock of its own; the
// counters and flags are atomics.
//
// Life: the singleton (Instance) starts the connection checker and the clients-destroy thread;
// Shutdown (run by FreeInstance and by the destructor) stops them, terminates and joins every
// self-freeing thread started through StartOwnedThread, disconnects every link and waits until
// the links are gone. The five events need no thread of their own: a raised flag queues one
// delivery on the main thread (TMainThread), which clears the flags it finds.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UCrypto.h"
#include "core/ULog.h"
#include "core/UThread.h"
#include "net/UNetProtocol.h"
#include "net/UNetSync.h"
#include "net/UNetworkAdjustedTime.h"

class TStream;
class TNetConnection;
class TDNBank;
class TDNOperationsComp;
struct TDNSafeBoxHeader;
class TThreadCheckConnections;
class TNetClientsDestroyThread;

// One known peer address.
struct TNodeServerAddress {
  // Host or IPv4 text as received.
  std::string Ip;
  uint16_t Port = 0;
  // UTC Unix seconds of this node's last successful exchange with the address; 0 = never.
  uint32_t LastSeen = 0;
  // UTC Unix seconds of the last contact another peer reported in its HELLO; 0 = none.
  uint32_t LastSeenByPeer = 0;
  // The live outgoing link to this address; empty (or expired) when there is none.
  std::weak_ptr<TNetConnection> Connection;
  // The address is this node itself, or a second link to a peer already connected.
  bool IsSelf = false;
  // When a discovery thread last tried it (local date-time); 0 = never.
  TDateTime LastAttempt = 0;
  // Connect attempts since the last frame received from it.
  int32_t FailedAttempts = 0;
  bool Blacklisted = false;
  std::string BlacklistReason;

  bool HasConnection() const { return !Connection.expired(); }
};

using TNodeServerAddressArray = std::vector<TNodeServerAddress>;

// The network counters; all kept under the address list's lock.
struct TNetStatistics {
  int32_t ActiveCount = 0;
  int32_t IncomingCount = 0;
  int32_t OutgoingCount = 0;
  // Connected outgoing links that have sent at least one byte.
  int32_t AnsweredOutgoingCount = 0;
  int32_t TotalCount = 0;
  int32_t TotalIncomingCount = 0;
  int32_t TotalOutgoingCount = 0;
  int64_t BytesIn = 0;
  int64_t BytesOut = 0;
  // Entries added to the address list minus entries deleted.
  int32_t AddressCount = 0;
  int32_t AddressesDeleted = 0;

  bool operator==(const TNetStatistics&) const = default;
};

// One request sent and not yet answered. The link is an identity only, never dereferenced; a link
// unregisters all its requests before it goes.
struct TNetRequestRegistered {
  const TNetConnection* Connection = nullptr;
  uint16_t Operation = 0;
  uint32_t RequestId = 0;
  TDateTime SendTime = 0;
};

// The five main-thread events, in their order of delivery.
enum class TNetDataEvent : uint8_t {
  neHelloReceived,
  neStatisticsChanged,
  neNetConnectionsUpdated,
  neNodeServersUpdated,
  neBlackListUpdated,
};
inline constexpr size_t kNetDataEventCount = 5;

// Raised flags and their handlers. Raising on any thread sets a flag and, when no delivery is
// pending, hands one delivery to the main thread (TMainThread::Queue); the delivery clears each
// raised flag and calls its handler, so several raisings in between give one call. Once
// detached, nothing is delivered any more; a delivery under way finishes first.
class TNetDataEvents : public std::enable_shared_from_this<TNetDataEvents> {
 public:
  using THandler = std::function<void()>;

  void SetHandler(TNetDataEvent event, THandler handler);
  void Raise(TNetDataEvent event);
  bool IsRaised(TNetDataEvent event) const;
  // Main thread: clears every raised flag and calls its handler, in event order. Gives the
  // number of handlers called.
  int DeliverRaised();
  // Drops every handler and stops all delivery; waits for a delivery under way.
  void Detach();

 private:
  void DeliverQueued();

  std::array<std::atomic<bool>, kNetDataEventCount> raised_{};
  std::atomic<bool> deliveryQueued_{false};
  std::atomic<bool> detached_{false};
  mutable std::mutex handlersMutex_;
  std::array<THandler, kNetDataEventCount> handlers_;
  std::recursive_mutex deliveryMutex_;
};

class TNetData : public std::enable_shared_from_this<TNetData> {
 public:
  // UTC Unix seconds now; tests give a fixed clock.
  using TUtcClock = std::function<uint32_t()>;
  using TNotifyEvent = std::function<void(TNetData& sender)>;
  // Milliseconds of a monotonic 64-bit clock (TickCount64); tests give a clock they move.
  using TTickClock = std::function<uint64_t()>;

  static constexpr int32_t kDefaultMaxConnections = 100;
  static constexpr int32_t kDefaultAddressCapacity = 150;
  static constexpr int32_t kMinAddressCapacity = 50;
  static constexpr int32_t kMaxAddressCapacity = 300;
  // How long this node's own contact, and a contact that a peer reported, keep an address fresh.
  static constexpr uint32_t kLastSeenFreshSeconds = 3600;
  static constexpr uint32_t kLastSeenByPeerFreshSeconds = 10800;
  // A blacklist mark lasts as long as the entry's LastSeen stays this fresh.
  static constexpr uint32_t kBlacklistSeconds = 3600;

  // A manager of its own (the singleton is made by Instance()). Generates the node key.
  explicit TNetData(TUtcClock utcNow = nullptr);
  ~TNetData();
  TNetData(const TNetData&) = delete;
  TNetData& operator=(const TNetData&) = delete;

  // ---- The singleton ----

  // The singleton, created on first use (under a mutex, so two threads get the same one).
  static std::shared_ptr<TNetData> Instance();
  // The singleton when it exists; never creates it.
  static std::shared_ptr<TNetData> ExistingInstance();
  static bool InstanceExists();
  // Shuts the singleton down and forgets it; it is destroyed when its last holder lets go.
  // Main thread, at shutdown.
  static void FreeInstance();

  // ---- Threads ----

  // Starts the connection checker and the clients-destroy thread (the singleton does at its
  // creation). Once only; nothing after Shutdown.
  void StartThreads();
  // Runs thread as a self-freeing thread that Shutdown terminates and joins. False (the thread
  // is not started) once Shutdown has begun.
  bool StartOwnedThread(const std::shared_ptr<TDNThread>& thread);
  // Detaches the events, stops the checker, terminates and joins the owned threads (end events
  // first cleared by their own Terminate), disconnects and marks every link, waits until the
  // clients-destroy thread has seen no link listed (30 s at most, then the rest is unlisted
  // with an error line) and stops that thread. Idempotent. Never from a link's own thread.
  void Shutdown();
  bool IsShuttingDown() const { return shuttingDown_.load(); }

  // ---- Clocks ----

  // UTC Unix seconds now (the given clock, else the system's).
  uint32_t UtcNow() const;
  // The link layer's keep-alive and idle clock, TickCount64 unless replaced.
  uint64_t TickNow() const;
  void SetTickClock(TTickClock clock);

  // ---- Frame texts and the frame parser ----

  // Parses one frame at the buffer's position (TNetFrameCodec::ParseFrame). incomplete is set
  // when a valid header waits for more data bytes; on false nothing is consumed.
  static bool ReadFrameHeader(TStream& buffer, TNetHeaderData& header, TStream& data,
                              bool& incomplete);
  static std::string OperationToText(uint16_t operation);
  static std::string HeaderDataToText(const TNetHeaderData& header);

  // ---- The node key ----

  // A fresh secp256k1 key made with this manager; HELLO carries its public key and MESSAGE
  // payloads are encrypted to it.
  const TECPrivateKey& NodeKey() const { return nodeKey_; }
  const TECDSA_Public& NodePublicKey() const { return nodePublicKey_; }

  // ---- Requests ----

  // The next request id (the first is 1).
  uint32_t NewRequestId();
  // addressText is the link's address text ("(NIL)" without a TCP client), for the log.
  void RegisterRequest(const TNetConnection* connection, const std::string& addressText,
                       uint16_t operation, uint32_t requestId);
  // Deletes the link's entries with this operation and id, or all its entries when both are 0;
  // true when one was deleted.
  bool UnregisterRequest(const TNetConnection* connection, const std::string& addressText,
                         uint16_t operation, uint32_t requestId);
  // With a link: its number of entries and "Op:<name> Id:<id> - " for each, newest first.
  // With nullptr: the number of all entries and an empty text.
  int PendingRequest(const TNetConnection* connection, std::string& text) const;

  // ---- Peer addresses ----

  // Adds or refreshes one address. Ignored: a blank IP; a host other than "localhost" or a
  // numeric IPv4 address in 127.0.0.0/8 (this build talks to loopback only); a stale address
  // (only LastSeen, older than 1 hour; only LastSeenByPeer, older than 3 hours); a time in the
  // future; a new address when the list is full. A listed address gets the later of each of
  // its times.
  void AddServer(const TNodeServerAddress& address);
  // Replaces the fixed servers (loopback entries only) and adds each of them.
  void SetFixedServers(const TNodeServerAddressArray& addresses);
  TNodeServerAddressArray FixedServers() const;
  // Purges stale entries, then gives copies of the fresh, never-failed, not blacklisted entries
  // (with onlyEverConnected only those once reached): all of them in list order when maximum is
  // 0 or less or not reached, else up to maximum drawn at random without repeats.
  void GetNodeServersAddresses(TNodeServerAddressArray& result, bool onlyEverConnected,
                               int maximum);
  // A copy of the whole list, in list order.
  TNodeServerAddressArray NodeServersAddresses() const;
  // First index from start (0 when negative) whose IP equals ip (letter case ignored) and whose
  // port is port (any port when 0); -1 when none.
  static int IndexOfNodeServer(const TNodeServerAddressArray& list, const std::string& ip,
                               uint16_t port, int start);
  // Whether an entry matching ip and port (any port when 0) is blacklisted and not this node.
  bool IsBlackListed(const std::string& ip, uint16_t port) const;
  // Deletes entries that are not blacklisted and have gone stale or failed.
  void PurgeStaleServers();
  // PurgeStaleServers, then deletes blacklisted entries not seen for an hour.
  void PurgeBlacklistedServers();
  int32_t AddressCapacity() const { return addressCapacity_.load(); }
  // Clamped to 50..300.
  void SetAddressCapacity(int32_t capacity);

  // What a link records about its peer's address.
  // A misbehaving peer: a host that is not local is blacklisted (the entry of host and port is
  // made when missing, outside the sort order and the capacity); a local one is only marked as
  // this node when itsMyself is set. Raises the blacklist and address events.
  void BlacklistPeer(const std::string& host, uint16_t port, bool itsMyself,
                     const std::string& reason);
  // The entry with exactly this IP and port gets the link as its connection.
  void SetAddressConnection(const std::string& ip, uint16_t port,
                            const std::weak_ptr<TNetConnection>& connection);
  // Every entry whose connection is this link: seen now, no failed attempts.
  void NoteFrameReceived(const std::weak_ptr<TNetConnection>& connection);
  // Every entry whose connection is this link has none any more (its connect failed or it
  // ended).
  void DetachAddressConnection(const std::weak_ptr<TNetConnection>& connection);
  // The entry of ip and port: tried now, one failed attempt more (until a frame comes).
  void NoteConnectAttempt(const std::string& ip, uint16_t port);
  // "localhost", "127.0.0.1", or beginning with "192.168." or "10." (letter case ignored):
  // hosts that are never blacklisted.
  static bool IsLocalHost(const std::string& host);
  // The only hosts this build connects to or learns: "localhost" or numeric IPv4 in 127/8.
  static bool IsAllowedPeerHost(const std::string& host);

  // ---- Statistics ----

  // Adds the deltas; positive active, incoming and outgoing deltas also count in the totals.
  // Raises the statistics event, and the connections event when a byte count is not 0.
  void IncStatistics(int32_t active, int32_t incoming, int32_t outgoing, int32_t answered,
                     int64_t bytesIn, int64_t bytesOut);
  // The connection checker's recount of the first four counters; raises nothing.
  void SetLinkCounts(int32_t active, int32_t incoming, int32_t outgoing, int32_t answered);
  TNetStatistics NetStatistics() const;

  // ---- Shared state ----

  // A copy, read under a small lock (handlers rewrite it while other threads read it).
  TOperationBlock BestRemoteHeader() const;
  void SetBestRemoteHeader(const TOperationBlock& header);
  bool IsDiscoveringServers() const { return isDiscoveringServers_.load(); }
  void SetIsDiscoveringServers(bool value) { isDiscoveringServers_.store(value); }
  bool IsGettingNewBlockChainFromClient() const { return isGettingNewBlockChain_.load(); }
  void SetIsGettingNewBlockChainFromClient(bool value) { isGettingNewBlockChain_.store(value); }
  // Takes the synchronisation flag when it is down; false when a synchronisation runs.
  bool TryBeginGettingNewBlockChain();
  bool NetworkActive() const { return networkActive_.load(); }
  int32_t MaxConnections() const { return maxConnections_.load(); }
  void SetMaxConnections(int32_t value) { maxConnections_.store(value); }
  TNetworkAdjustedTime& NetworkAdjustedTime() { return networkAdjustedTime_; }
  const TNetworkAdjustedTime& NetworkAdjustedTime() const { return networkAdjustedTime_; }

  // ---- The connection list ----

  // Lists a new link (the link layer does, at creation) and raises the connections event.
  void AddConnection(const std::shared_ptr<TNetConnection>& connection);
  // Unlists the link; true when it was listed. The reference leaves the list after the lock is
  // released, so a last reference never goes under it.
  bool RemoveConnection(const TNetConnection* connection);
  // A snapshot of the listed links, in creation order.
  std::vector<std::shared_ptr<TNetConnection>> Connections() const;
  // The link at index; Exception "Index out of range" when there is none.
  std::shared_ptr<TNetConnection> GetConnection(int index) const;
  bool TryGetConnection(int index, std::shared_ptr<TNetConnection>& connection) const;
  int ListedConnections() const;
  // All listed links, or the outgoing ones only.
  int ConnectionsCount(bool outgoingOnly) const;
  int OutgoingConnectionsCount() const;
  int IncomingConnectionsCount() const;
  bool ConnectionExists(const TNetConnection* connection) const;
  // Listed and connected.
  bool IsLiveConnection(const TNetConnection* connection) const;
  // Another listed link whose peer node key equals this one's; empty when none.
  std::shared_ptr<TNetConnection> FindConnectionByNodeKey(const TNetConnection& connection) const;
  // Only for a listed, connected link not marked for finalisation: tries its lock for at most
  // maxWaitMs after letting the list go. True when the link's lock is held.
  bool ConnectionLock(const void* sender, const TNetConnection& connection, uint32_t maxWaitMs);
  // Releases the lock that ConnectionLock took (also for a link no longer listed).
  void ConnectionUnlock(TNetConnection& connection);
  // Disconnects every outgoing link and marks it for finalisation; incoming ones stay.
  void DisconnectClients();
  // Stores the value; false disconnects the outgoing links, true starts discovery.
  void SetNetworkActive(bool active);

  // ---- Discovery ----

  // How many more answered outgoing links discovery aims at: 3 minus the answered outgoing
  // links while a peer is connected to this node, else 5 minus them.
  static int DiscoveryTarget(const TNetStatistics& statistics);
  // The addresses worth a try now, in list order: no live link, not blacklisted, not this
  // node, not tried in the last 3 minutes (10 after more than 2 failed attempts), and one of
  // the fixed servers (IP exactly, and port) when there are any.
  static TNodeServerAddressArray DiscoveryCandidates(
      const TNodeServerAddressArray& list, const TNodeServerAddressArray& fixedServers,
      TDateTime now, const std::function<bool(const TNodeServerAddress&)>& isBlacklisted);
  // Starts one discovery thread (TThreadDiscoverConnection) for each of up to target + 1
  // shuffled candidates; nothing while the network is off or discovery threads still run.
  // Gives the number of threads started.
  int DiscoverServers();
  // Random order: (r * 3 + 1) exchanges of two random items, r drawn below the count.
  void ShuffleList(TNodeServerAddressArray& list);
  // Main thread, after a discovery thread has ended: the addresses event, and once the last
  // one has ended the discovering flag goes down.
  void OnDiscoveryThreadEnd();
  // Discovery threads started and not yet ended.
  int RunningDiscoveryThreads() const { return discoveryThreads_.load(); }
  // Called by a discovery thread as its body ends.
  void NoteDiscoveryThreadDone() { --discoveryThreads_; }
  // The connection list itself, for the connection checker's try-lock.
  TDNThreadList<std::shared_ptr<TNetConnection>>& ConnectionList() { return netConnections_; }

  // ---- Chain synchronisation (UNetSync.cpp) ----
  //
  // Every step runs on the thread that asks for it (the chooser thread, or a link's thread from
  // its NEW BLOCK handler) and waits on one link at a time. Between two requests each step
  // gives up once the manager shuts down, the link goes down or the calling thread is told to
  // terminate.

  // Brings the node's chain level with the peer of connection: the missing blocks, a fork of
  // more work, or the peer's account state. Returns at once while discovery runs, while the
  // node's chain is not yet restored, and while another synchronisation runs. caller is the
  // thread that runs it, when it is a TDNThread that may be told to terminate.
  void GetNewBlockChainFromClient(const std::shared_ptr<TNetConnection>& connection,
                                  const std::string& reason, const TDNThread* caller = nullptr);
  // The peer's header of one block (empty unless exactly one came).
  bool GetPeerOperationBlock(TNetConnection& connection, uint32_t block, uint32_t waitMs,
                             TOperationBlock& header);
  // Blocks (or headers only) first..last of the peer, last lowered to the peer's last block;
  // each read into a new block attached to bank (or to none). False, sending nothing, when last
  // falls below first; false when no answer comes or it is an error or shorter than its count.
  // A block that does not read ends the list with a logged error; the result is then true.
  bool RequestOperationsBlocks(TNetConnection& connection, TDNBank* bank, uint32_t first,
                               uint32_t last, uint32_t waitMs, bool headersOnly,
                               std::vector<std::unique_ptr<TDNOperationsComp>>& blocks);
  // The last block of low..high that the peer shares with this node (TCommonBlockSearch over
  // the link); a peer that answers out of the range is disconnected as a bad peer.
  TCommonBlockSearch::TResult FindCommonBlock(TNetConnection& connection, uint32_t low,
                                              uint32_t high, TOperationBlock& header);
  // Builds the peer's chain from block start on (negative: from block 0) in a temporary chain
  // on an orphan folder and adopts it when it carries more work than the node's.
  void GetNewBank(TNetConnection& connection, int64_t start);
  // Downloads and loads the peer's account state. wholeChain is set, and nothing is asked,
  // when the peer's chain is too young for a snapshot or serves one of protocol 1: the chain
  // must then come whole.
  bool DownloadWholeSafeBox(TNetConnection& connection, bool& wholeChain);
  // One chunk of the peer's snapshot of count blocks with that hash; a chunk that does not
  // match the request disconnects the peer. protocol1 is set (and the peer kept) for a chunk of
  // protocol 1.
  bool DownloadSafeBoxChunk(TNetConnection& connection, uint32_t count, const TRawBytes& hash,
                            uint32_t first, uint32_t last, TStream& chunk,
                            TDNSafeBoxHeader& chunkHeader, std::string& errors, bool& protocol1);
  // Starts a TThreadGetNewBlockChainFromClient unless one runs (under a mutex, so never two);
  // true when one was started.
  bool StartChainChooser();
  bool ChainChooserRunning() const;

  // ---- Events ----

  // The handler of one event, called on the main thread with this manager; none by default.
  void SetOnEvent(TNetDataEvent event, TNotifyEvent handler);
  void NotifyHelloReceived() { events_->Raise(TNetDataEvent::neHelloReceived); }
  void NotifyStatisticsChanged() { events_->Raise(TNetDataEvent::neStatisticsChanged); }
  void NotifyNetConnectionsUpdated() { events_->Raise(TNetDataEvent::neNetConnectionsUpdated); }
  void NotifyNodeServersUpdated() { events_->Raise(TNetDataEvent::neNodeServersUpdated); }
  void NotifyBlackListUpdated() { events_->Raise(TNetDataEvent::neBlackListUpdated); }
  bool IsEventRaised(TNetDataEvent event) const { return events_->IsRaised(event); }
  // Main thread: delivers the raised events now (the queued delivery then finds nothing).
  int DeliverEvents() { return events_->DeliverRaised(); }

 private:
  void StopOwnedThreads();
  void DisconnectEveryLink();
  // Called with the address lock held.
  bool IsBlackListedLocked(const std::vector<TNodeServerAddress>& list, const std::string& ip,
                           uint16_t port) const;
  int PurgeStaleLocked(std::vector<TNodeServerAddress>& list, uint32_t now);
  void DeleteNodeServerAddress(std::vector<TNodeServerAddress>& list, size_t index);
  void AddServerLocked(std::vector<TNodeServerAddress>& list, const TNodeServerAddress& address,
                       bool& added);

  TUtcClock utcNow_;
  mutable std::mutex tickClockMutex_;
  TTickClock tickClock_;
  std::atomic<int32_t> addressCapacity_{kDefaultAddressCapacity};
  TECPrivateKey nodeKey_;
  TECDSA_Public nodePublicKey_;

  mutable TDNThreadList<TNetRequestRegistered> registeredRequests_{"TNetData_RegisteredRequests"};
  // Also guards statistics_, random_ and fixedServers_.
  mutable TDNThreadList<TNodeServerAddress> nodeServersAddresses_{"TNetData_NodeServersAddresses"};
  // The live links, in creation order; they are added by the link layer.
  mutable TDNThreadList<std::shared_ptr<TNetConnection>> netConnections_{"TNetData_NetConnections"};
  TNetStatistics statistics_;
  std::mt19937 random_;

  std::atomic<uint32_t> requestIdCounter_{0};
  std::atomic<bool> isDiscoveringServers_{false};
  std::atomic<int> discoveryThreads_{0};
  std::mutex discoverMutex_;  // one DiscoverServers at a time
  std::atomic<bool> isGettingNewBlockChain_{false};
  mutable std::mutex chooserMutex_;  // guards chooser_
  std::weak_ptr<TDNThread> chooser_;
  std::atomic<bool> networkActive_{true};
  std::atomic<int32_t> maxConnections_{kDefaultMaxConnections};

  mutable std::mutex bestRemoteHeaderMutex_;
  TOperationBlock bestRemoteHeader_;

  // Guarded by the address list's lock.
  TNodeServerAddressArray fixedServers_;

  TNetworkAdjustedTime networkAdjustedTime_;
  std::shared_ptr<TNetDataEvents> events_;

  std::mutex threadsMutex_;  // guards the thread members below and serialises Shutdown
  std::atomic<bool> shuttingDown_{false};
  bool shutDown_ = false;
  std::unique_ptr<TThreadCheckConnections> checkConnectionsThread_;
  std::unique_ptr<TNetClientsDestroyThread> clientsDestroyThread_;
  std::vector<std::weak_ptr<TDNThread>> ownedThreads_;
};

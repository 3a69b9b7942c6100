/*
 * Keeps what all links of the node share: the known peer addresses with their blacklist marks, the
 * requests still waiting for answers, the traffic statistics and the best header seen. The lock of
 * the address list also guards the fixed servers and the statistics, so helpers ending in Locked,
 * and the one that deletes an entry, expect the caller to hold it. A connect attempt raises an
 * entry's failure count and the first received frame clears it; the purges and the address
 * selection both rely on that pair. Change notices become flags that the main thread turns into
 * handler calls, so a burst of changes costs few calls. One process-wide instance is created on
 * first use and freed explicitly.
 */
#include "net/UNetData.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "core/UMainThread.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "net/UNetThreads.h"

namespace {

constexpr const char* kSender = "TNetData";

// 24 characters hold any 64-bit integer, whose longest text has 20. std::to_chars writes no
// terminating zero, so the length comes from result.ptr.
template <typename T>
std::string Decimal(T value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  return lower;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // compare clips the range to the text's length, so a text shorter than the prefix is simply
  // unequal.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The address list's order: IP text without regard to letter case, then port.
bool AddressBefore(const TNodeServerAddress& a, const TNodeServerAddress& b) {
  // Both sides are lowered first, so this order agrees with IndexOfNodeServer, which also ignores
  // case.
  const int byIp = LowerText(a.Ip).compare(LowerText(b.Ip));
  if (byIp != 0) return byIp < 0;
  return a.Port < b.Port;
}

// An empty text counts as blank, since nothing is found in it either. Only spaces are skipped; a
// tab makes the text non-blank.
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// Times are 32-bit on the wire; their sums are taken in 64 bits so that none wraps.
bool OlderThan(uint32_t time, uint32_t seconds, uint32_t now) {
  // The limit itself is not yet old: time 100 with 50 seconds turns old at 151, not at 150. A time
  // of 0, meaning never seen, is old as soon as now exceeds the seconds.
  return static_cast<uint64_t>(time) + seconds < now;
}

std::mutex& InstanceMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Never destroyed: the owner frees the singleton at shutdown (FreeInstance), while every other
// part of the process still exists.
std::shared_ptr<TNetData>& InstanceSlot() {
  static auto* slot = new std::shared_ptr<TNetData>();
  return *slot;
}

}  // namespace

// ---- TNetDataEvents ----

void TNetDataEvents::SetHandler(TNetDataEvent event, THandler handler) {
  std::lock_guard guard(handlersMutex_);
  handlers_[static_cast<size_t>(event)] = std::move(handler);
}

// The event's flag is set before deliveryQueued_ is tested, so whichever delivery is already
// queued will find it. Further raises before that delivery add no second queue entry. The queued
// call holds only a weak reference and does nothing once the events object is gone.
void TNetDataEvents::Raise(TNetDataEvent event) {
  if (detached_.load()) return;
  raised_[static_cast<size_t>(event)].store(true);
  if (deliveryQueued_.exchange(true)) return;
  std::weak_ptr<TNetDataEvents> weak = weak_from_this();
  TMainThread::Queue([weak] {
    if (auto events = weak.lock()) events->DeliverQueued();
  });
}

bool TNetDataEvents::IsRaised(TNetDataEvent event) const {
  return raised_[static_cast<size_t>(event)].load();
}

void TNetDataEvents::DeliverQueued() {
  // Cleared before the flags are read: an event raised while handlers run then queues a new
  // delivery. Clearing it afterwards could leave such an event flagged with nothing queued to
  // deliver it.
  deliveryQueued_.store(false);
  DeliverRaised();
}

// Calls the handler of every raised event, in the order of the event numbers, and gives how many
// were called. deliveryMutex_ lets one delivery run at a time and makes Detach wait for it.
int TNetDataEvents::DeliverRaised() {
  std::lock_guard delivery(deliveryMutex_);
  int calls = 0;
  for (size_t i = 0; i < kNetDataEventCount; ++i) {
    if (detached_.load()) break;
    // The flag is taken down before the call, so a raise made during the handler counts as a new
    // one. An event without a handler loses its flag here too.
    if (!raised_[i].exchange(false)) continue;
    THandler handler;
    {
      std::lock_guard guard(handlersMutex_);
      // Copied so that the handler runs without handlersMutex_ and may itself set or clear
      // handlers.
      handler = handlers_[i];
    }
    if (!handler) continue;
    handler();
    ++calls;
  }
  return calls;
}

void TNetDataEvents::Detach() {
  // Set before waiting for deliveryMutex_, so a running delivery stops after its current handler.
  // Once Detach returns, no delivery calls a handler again. The two mutexes are taken in the same
  // order as in DeliverRaised.
  detached_.store(true);
  std::lock_guard delivery(deliveryMutex_);
  std::lock_guard guard(handlersMutex_);
  for (THandler& handler : handlers_) handler = nullptr;
}

// ---- TNetData: life and the singleton ----

TNetData::TNetData(TUtcClock utcNow)
    : utcNow_(std::move(utcNow)),
      random_(std::random_device{}()),
      networkAdjustedTime_(utcNow_),
      events_(std::make_shared<TNetDataEvents>()) {
  // The initialiser list builds networkAdjustedTime_ from utcNow_, so utcNow_ must stay declared
  // before it in the class.
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "TNetData.Create");
  // The node key is new for each manager and is not loaded from anywhere here, so peers see
  // another key after a restart.
  nodeKey_.GenerateRandomPrivateKey(TECPrivateKey::kDefaultCurve);
  nodePublicKey_ = nodeKey_.GetPublicKey();
}

TNetData::~TNetData() {
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "TNetData.Destroy START");
  // FreeInstance has already called Shutdown on the instance it releases, so Shutdown must bear a
  // second call.
  Shutdown();
  PurgeBlacklistedServers();
  {
    // Entries go one by one from the end through DeleteNodeServerAddress, which keeps the address
    // statistics in step and moves no other entry.
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    while (!list->empty()) DeleteNodeServerAddress(*list, list->size() - 1);
    fixedServers_.clear();
  }
  registeredRequests_.Clear();
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "TNetData.Destroy END");
}

std::shared_ptr<TNetData> TNetData::Instance() {
  std::lock_guard guard(InstanceMutex());
  std::shared_ptr<TNetData>& slot = InstanceSlot();
  if (!slot) {
    // The threads start on a fully built object and with the mutex still held, so other callers
    // get the manager only after StartThreads has returned. StartThreads must not call Instance or
    // ExistingInstance on this thread, because the mutex is not re-entrant.
    slot = std::make_shared<TNetData>();
    slot->StartThreads();
  }
  return slot;
}

std::shared_ptr<TNetData> TNetData::ExistingInstance() {
  std::lock_guard guard(InstanceMutex());
  return InstanceSlot();
}

bool TNetData::InstanceExists() {
  return ExistingInstance() != nullptr;
}

void TNetData::FreeInstance() {
  std::shared_ptr<TNetData> freed;
  {
    std::lock_guard guard(InstanceMutex());
    // The slot is emptied first and Shutdown runs without the mutex, so threads that are ending
    // can still call ExistingInstance and get null instead of blocking. A later call of Instance
    // would create a new manager.
    freed.swap(InstanceSlot());
  }
  if (freed) freed->Shutdown();
  // Destroyed here, outside the mutex, unless another holder still has it.
}

uint32_t TNetData::UtcNow() const {
  return utcNow_ ? utcNow_() : UnivDateTimeToUnix();
}

// ---- Frame texts and the frame parser ----

bool TNetData::ReadFrameHeader(TStream& buffer, TNetHeaderData& header, TStream& data,
                               bool& incomplete) {
  // The parse result is split over two flags: a frame gives true, missing bytes give false with
  // incomplete set, and anything else gives false with incomplete cleared. Callers need both to
  // tell "wait for more" from "not a frame".
  const TNetFrameParse result = TNetFrameCodec::ParseFrame(buffer, header, data);
  incomplete = result == TNetFrameParse::fpIncompleteData;
  return result == TNetFrameParse::fpFrame;
}

std::string TNetData::OperationToText(uint16_t operation) {
  return TNetFrameCodec::OperationToText(operation);
}

std::string TNetData::HeaderDataToText(const TNetHeaderData& header) {
  return TNetFrameCodec::HeaderDataToText(header);
}

// ---- Requests ----

uint32_t TNetData::NewRequestId() {
  // One counter serves all links, so requests of different links draw from the same run of ids.
  return ++requestIdCounter_;
}

void TNetData::RegisterRequest(const TNetConnection* connection, const std::string& addressText,
                               uint16_t operation, uint32_t requestId) {
  size_t pending = 0;
  {
    TDNListGuard<TNetRequestRegistered> list(registeredRequests_);
    // The link pointer serves only as an identity to compare and is not followed. That is why the
    // caller passes the address text for the log.
    list->push_back(TNetRequestRegistered{connection, operation, requestId, NowLocalDateTime()});
    pending = list->size();
  }
  TLog::BroadcastLog(TLogType::ltdebug, kSender,
                     "Registering request to " + addressText + " Op:" + OperationToText(operation) +
                         " Id:" + Decimal(requestId) + " Total pending:" + Decimal(pending));
}

// Removes the link's entries that match both operation and id, or all entries of the link when
// both are 0. True when at least one was removed, which tells a caller whether the request was
// still pending.
bool TNetData::UnregisterRequest(const TNetConnection* connection, const std::string& addressText,
                                 uint16_t operation, uint32_t requestId) {
  std::vector<size_t> pendingAfterEach;
  {
    TDNListGuard<TNetRequestRegistered> list(registeredRequests_);
    const bool all = operation == 0 && requestId == 0;
    // Walking backwards keeps the indexes still to be visited valid after an erase. With three
    // entries, of which 0 and 2 belong to the link, clearing all of them records 2 and then 1 as
    // the pending totals, logged once the lock is released.
    for (size_t i = list->size(); i-- > 0;) {
      const TNetRequestRegistered& entry = (*list)[i];
      if (entry.Connection != connection) continue;
      if (!all && (entry.Operation != operation || entry.RequestId != requestId)) continue;
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
      pendingAfterEach.push_back(list->size());
    }
  }
  for (size_t pending : pendingAfterEach) {
    TLog::BroadcastLog(TLogType::ltdebug, kSender,
                       "Unregistering request to " + addressText +
                           " Op:" + OperationToText(operation) + " Id:" + Decimal(requestId) +
                           " Total pending:" + Decimal(pending));
  }
  return !pendingAfterEach.empty();
}

int TNetData::PendingRequest(const TNetConnection* connection, std::string& text) const {
  text.clear();
  TDNListGuard<TNetRequestRegistered> list(registeredRequests_);
  // A null link asks for the total over all links; the text then stays empty.
  if (connection == nullptr) return static_cast<int>(list->size());
  int count = 0;
  for (size_t i = list->size(); i-- > 0;) {
    const TNetRequestRegistered& entry = (*list)[i];
    if (entry.Connection != connection) continue;
    ++count;
    text += "Op:" + OperationToText(entry.Operation) + " Id:" + Decimal(entry.RequestId) + " - ";
  }
  return count;
}

// ---- Peer addresses ----

void TNetData::AddServer(const TNodeServerAddress& address) {
  bool added = false;
  {
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    AddServerLocked(*list, address, added);
  }
  if (added) NotifyNodeServersUpdated();
}

// Merges a known address into its entry or adds a new one; added is true only for a new one. The
// caller holds the list's lock and sends the notice after releasing it.
void TNetData::AddServerLocked(std::vector<TNodeServerAddress>& list,
                               const TNodeServerAddress& address, bool& added) {
  added = false;
  if (IsBlank(address.Ip) || !IsAllowedPeerHost(address.Ip)) return;
  const uint32_t now = UtcNow();
  // Age is tested here only when one of the two times is the sole evidence. An address with
  // neither time, such as a configured one, passes both tests.
  const bool onlyOwnContact = address.LastSeenByPeer == 0 && address.LastSeen != 0;
  const bool onlyReported = address.LastSeen == 0 && address.LastSeenByPeer != 0;
  if (onlyOwnContact && OlderThan(address.LastSeen, kLastSeenFreshSeconds, now)) return;
  if (onlyReported && OlderThan(address.LastSeenByPeer, kLastSeenByPeerFreshSeconds, now)) return;
  // Times ahead of this node's clock are refused, since they would stay fresh for too long.
  if (address.LastSeen > now || address.LastSeenByPeer > now) return;

  // The lookup comes before the capacity test, so a full list still refreshes what it knows. Each
  // time keeps its newer value; the entry's link, failures and blacklist mark are left alone.
  const int index = IndexOfNodeServer(list, address.Ip, address.Port, 0);
  if (index >= 0) {
    TNodeServerAddress& listed = list[static_cast<size_t>(index)];
    listed.LastSeen = std::max(listed.LastSeen, address.LastSeen);
    listed.LastSeenByPeer = std::max(listed.LastSeenByPeer, address.LastSeenByPeer);
    listed.LastAttempt = std::max(listed.LastAttempt, address.LastAttempt);
    return;
  }
  // Blacklist marks take no room from the peers.
  const auto counted = std::count_if(list.begin(), list.end(),
                                     [](const TNodeServerAddress& a) { return !a.Blacklisted; });
  if (counted >= AddressCapacity()) return;
  list.push_back(address);
  // Sorting moves entries, so indexes and references taken before this call no longer hold.
  std::stable_sort(list.begin(), list.end(), AddressBefore);
  // The statistics share the address list's lock, which the caller holds.
  ++statistics_.AddressCount;
  added = true;
  TLog::BroadcastLog(TLogType::ltdebug, kSender,
                     "Adding new server: " + address.Ip + ":" + Decimal(address.Port));
}

void TNetData::SetFixedServers(const TNodeServerAddressArray& addresses) {
  bool anyAdded = false;
  {
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    fixedServers_.clear();
    for (const TNodeServerAddress& address : addresses) {
      if (!IsAllowedPeerHost(address.Ip)) continue;
      // Recorded even when the address list then refuses the entry for its age or for lack of
      // room. Addresses fixed earlier leave this list but stay in the address list.
      fixedServers_.push_back(address);
      bool added = false;
      AddServerLocked(*list, address, added);
      anyAdded = anyAdded || added;
    }
  }
  if (anyAdded) NotifyNodeServersUpdated();
}

TNodeServerAddressArray TNetData::FixedServers() const {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  return fixedServers_;
}

// Gives copies of the addresses worth contacting or passing on: not blacklisted, without failed
// attempts, and either fresh or never seen at all. A maximum of 0 or less means no limit.
void TNetData::GetNodeServersAddresses(TNodeServerAddressArray& result, bool onlyEverConnected,
                                       int maximum) {
  result.clear();
  const uint32_t now = UtcNow();
  PurgeStaleServers();
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  TNodeServerAddressArray eligible;
  for (const TNodeServerAddress& entry : *list) {
    // Port 0 matches every port, so a mark on one port of a host holds back all its entries.
    if (IsBlackListedLocked(*list, entry.Ip, 0)) continue;
    const bool bothUnknown = entry.LastSeen == 0 && entry.LastSeenByPeer == 0;
    // A live link makes the own contact count as fresh however old LastSeen is.
    const bool ownContactFresh =
        entry.LastSeen != 0 && (entry.HasConnection() ||
                                static_cast<uint64_t>(now) <
                                    static_cast<uint64_t>(entry.LastSeen) + kLastSeenFreshSeconds);
    const bool reportedFresh =
        entry.LastSeenByPeer != 0 &&
        static_cast<uint64_t>(now) <
            static_cast<uint64_t>(entry.LastSeenByPeer) + kLastSeenByPeerFreshSeconds;
    if (!(ownContactFresh || reportedFresh || bothUnknown)) continue;
    if (entry.FailedAttempts != 0) continue;
    if (onlyEverConnected && entry.LastSeen == 0) continue;
    eligible.push_back(entry);
  }
  if (maximum <= 0 || eligible.size() < static_cast<size_t>(maximum)) {
    result = std::move(eligible);
    return;
  }
  // At least one address is eligible here, so size() - 1 cannot wrap. There are exactly maximum
  // draws and a repeated index is skipped: with 5 eligible and a maximum of 3, the draws 4, 1, 4
  // give two addresses. The maximum is thus an upper bound, not a promised count.
  std::vector<bool> drawn(eligible.size(), false);
  std::uniform_int_distribution<size_t> pick(0, eligible.size() - 1);
  for (int i = 0; i < maximum; ++i) {
    const size_t index = pick(random_);
    if (drawn[index]) continue;
    drawn[index] = true;
    result.push_back(eligible[index]);
  }
}

TNodeServerAddressArray TNetData::NodeServersAddresses() const {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  return *list;
}

// Port 0 matches any port, and a negative start counts as 0. The scan is linear and does not rely
// on the list being sorted, which matters because BlacklistPeer appends at the end. -1 when
// nothing matches.
int TNetData::IndexOfNodeServer(const TNodeServerAddressArray& list, const std::string& ip,
                                uint16_t port, int start) {
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < list.size(); ++i) {
    if (!SameTextIgnoringCase(list[i].Ip, ip)) continue;
    if (port == 0 || list[i].Port == port) return static_cast<int>(i);
  }
  return -1;
}

bool TNetData::IsBlackListed(const std::string& ip, uint16_t port) const {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  return IsBlackListedLocked(*list, ip, port);
}

bool TNetData::IsBlackListedLocked(const std::vector<TNodeServerAddress>& list,
                                   const std::string& ip, uint16_t port) const {
  // A host may be listed under several ports, so the search goes on after an entry that is not
  // marked. Entries marked as this node itself do not count as blacklisted.
  for (int i = IndexOfNodeServer(list, ip, port, 0); i >= 0;
       i = IndexOfNodeServer(list, ip, port, i + 1)) {
    const TNodeServerAddress& entry = list[static_cast<size_t>(i)];
    if (entry.Blacklisted && !entry.IsSelf) return true;
  }
  return false;
}

void TNetData::PurgeStaleServers() {
  const uint32_t now = UtcNow();
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  PurgeStaleLocked(*list, now);
}

int TNetData::PurgeStaleLocked(std::vector<TNodeServerAddress>& list, uint32_t now) {
  int deleted = 0;
  for (size_t i = list.size(); i-- > 0;) {
    const TNodeServerAddress& entry = list[i];
    if (entry.Blacklisted) continue;
    // A linked entry stays while it was seen lately, and while its link is still connecting or
    // waiting for the peer's first frame (connecting raises the failed attempts and only that
    // frame clears them), or discovery would dial the peer again. A link whose connect failed or
    // that ended is detached from its entry.
    if (entry.HasConnection() &&
        (entry.FailedAttempts > 0 || !OlderThan(entry.LastSeen, kLastSeenFreshSeconds, now))) {
      continue;
    }
    // Without a live link, a single failed attempt is enough to drop the entry.
    bool remove = entry.FailedAttempts > 0;
    if (!remove) {
      // Both times must be old and at least one must be known. A time of 0 counts as old, so the
      // last condition is what keeps an address that was never seen and never tried.
      remove = OlderThan(entry.LastSeen, kLastSeenFreshSeconds, now) &&
               OlderThan(entry.LastSeenByPeer, kLastSeenByPeerFreshSeconds, now) &&
               (entry.LastSeen != 0 || entry.LastSeenByPeer != 0);
    }
    if (!remove) continue;
    DeleteNodeServerAddress(list, i);
    ++deleted;
  }
  return deleted;
}

void TNetData::PurgeBlacklistedServers() {
  PurgeStaleServers();
  const uint32_t now = UtcNow();
  int deleted = 0;
  {
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    for (size_t i = list->size(); i-- > 0;) {
      const TNodeServerAddress& entry = (*list)[i];
      // BlacklistPeer puts the moment of the mark into LastSeen, so the blacklist period is
      // measured from there. PurgeStaleLocked skips marked entries; this is where they expire.
      if (!entry.Blacklisted || !OlderThan(entry.LastSeen, kBlacklistSeconds, now)) continue;
      DeleteNodeServerAddress(*list, i);
      ++deleted;
    }
  }
  if (deleted > 0) NotifyBlackListUpdated();
}

// The caller holds the list's lock and passes a valid index. Erasing here and not directly keeps
// AddressCount equal to the list's size; references to this and later entries end with the call.
void TNetData::DeleteNodeServerAddress(std::vector<TNodeServerAddress>& list, size_t index) {
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  --statistics_.AddressCount;
  ++statistics_.AddressesDeleted;
}

void TNetData::SetAddressCapacity(int32_t capacity) {
  if (capacity == addressCapacity_.load()) return;
  // The stored value is kept within the two limits. Lowering it removes nothing; AddServerLocked
  // just adds no new address until the count has fallen below it.
  addressCapacity_.store(std::clamp(capacity, kMinAddressCapacity, kMaxAddressCapacity));
}

void TNetData::BlacklistPeer(const std::string& host, uint16_t port, bool itsMyself,
                             const std::string& reason) {
  {
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    int index = IndexOfNodeServer(*list, host, port, 0);
    if (!IsLocalHost(host)) {
      if (index < 0) {
        // Appended without a capacity test, so a full list cannot keep a bad peer from being
        // recorded.
        list->push_back(TNodeServerAddress{});
        index = static_cast<int>(list->size()) - 1;
        ++statistics_.AddressCount;
      }
      TNodeServerAddress& entry = (*list)[static_cast<size_t>(index)];
      entry.Ip = host;
      entry.Port = port;
      entry.LastSeen = UtcNow();
      entry.IsSelf = itsMyself;
      entry.BlacklistReason = reason;
      entry.Blacklisted = true;
    } else if (itsMyself && index >= 0) {
      (*list)[static_cast<size_t>(index)].IsSelf = true;
    }
  }
  NotifyBlackListUpdated();
  NotifyNodeServersUpdated();
}

// Ties a link to the first entry with exactly this IP text and port, and does nothing when there
// is none. The entry holds a weak reference, so the list does not keep the link alive.
void TNetData::SetAddressConnection(const std::string& ip, uint16_t port,
                                    const std::weak_ptr<TNetConnection>& connection) {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  for (TNodeServerAddress& entry : *list) {
    if (entry.Ip == ip && entry.Port == port) {
      entry.Connection = connection;
      return;
    }
  }
}

namespace {

// Compared by owner, never locked: a last reference must not go under the address lock.
bool SameLink(const std::weak_ptr<TNetConnection>& a, const std::weak_ptr<TNetConnection>& b) {
  // Ownership can still be compared after the link has expired, so a dying link finds its entry.
  // Two empty references also compare as the same.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void TNetData::NoteFrameReceived(const std::weak_ptr<TNetConnection>& connection) {
  // Without this test, an empty reference would match the entries that have no link.
  if (connection.expired()) return;
  const uint32_t now = UtcNow();
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  for (TNodeServerAddress& entry : *list) {
    if (!SameLink(entry.Connection, connection) || entry.Connection.expired()) continue;
    entry.LastSeen = now;
    // Ends the trial that NoteConnectAttempt began: the address may be handed out again and is no
    // longer dropped for its failures.
    entry.FailedAttempts = 0;
  }
}

void TNetData::DetachAddressConnection(const std::weak_ptr<TNetConnection>& connection) {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  for (TNodeServerAddress& entry : *list) {
    if (SameLink(entry.Connection, connection)) entry.Connection.reset();
  }
}

void TNetData::NoteConnectAttempt(const std::string& ip, uint16_t port) {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  const int index = IndexOfNodeServer(*list, ip, port, 0);
  if (index < 0) return;
  TNodeServerAddress& entry = (*list)[static_cast<size_t>(index)];
  entry.LastAttempt = NowLocalDateTime();
  // Counted before the outcome is known. Until a frame arrives, the address is not handed out, and
  // PurgeStaleLocked deletes it unless a live link is attached.
  ++entry.FailedAttempts;
}

bool TNetData::IsLocalHost(const std::string& host) {
  const std::string lower = LowerText(host);
  return lower == "localhost" || lower == "127.0.0.1" || StartsWith(lower, "192.168.") ||
         StartsWith(lower, "10.");
}

bool TNetData::IsAllowedPeerHost(const std::string& host) {
  if (SameTextIgnoringCase(host, "localhost")) return true;
  in_addr address{};
  // Accepts only a full dotted IPv4 address, so host names other than localhost are refused
  // without a lookup.
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return reinterpret_cast<const uint8_t*>(&address.s_addr)[0] == 127;
}

// ---- Statistics ----

void TNetData::IncStatistics(int32_t active, int32_t incoming, int32_t outgoing, int32_t answered,
                             int64_t bytesIn, int64_t bytesOut) {
  {
    TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
    // The arguments are changes and may be negative, while the totals take only the increases: +1
    // and later -1 leaves ActiveCount where it was and TotalCount one higher.
    statistics_.ActiveCount += active;
    statistics_.IncomingCount += incoming;
    statistics_.OutgoingCount += outgoing;
    statistics_.AnsweredOutgoingCount += answered;
    if (active > 0) statistics_.TotalCount += active;
    if (incoming > 0) statistics_.TotalIncomingCount += incoming;
    if (outgoing > 0) statistics_.TotalOutgoingCount += outgoing;
    statistics_.BytesIn += bytesIn;
    statistics_.BytesOut += bytesOut;
  }
  NotifyStatisticsChanged();
  if (bytesIn != 0 || bytesOut != 0) NotifyNetConnectionsUpdated();
}

// Sets the current counts outright. The running totals stay as they are and no notice is sent.
void TNetData::SetLinkCounts(int32_t active, int32_t incoming, int32_t outgoing, int32_t answered) {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  statistics_.ActiveCount = active;
  statistics_.IncomingCount = incoming;
  statistics_.OutgoingCount = outgoing;
  statistics_.AnsweredOutgoingCount = answered;
}

TNetStatistics TNetData::NetStatistics() const {
  TDNListGuard<TNodeServerAddress> list(nodeServersAddresses_);
  return statistics_;
}

// ---- Shared state and events ----

TOperationBlock TNetData::BestRemoteHeader() const {
  std::lock_guard guard(bestRemoteHeaderMutex_);
  return bestRemoteHeader_;
}

void TNetData::SetBestRemoteHeader(const TOperationBlock& header) {
  std::lock_guard guard(bestRemoteHeaderMutex_);
  bestRemoteHeader_ = header;
}

void TNetData::SetOnEvent(TNetDataEvent event, TNotifyEvent handler) {
  // An empty handler must be stored as null: wrapped in the lambda below, it would pass the null
  // test in DeliverRaised and then be called.
  if (!handler) {
    events_->SetHandler(event, nullptr);
    return;
  }
  // The wrapper keeps a plain pointer to this manager, while the events object is shared and can
  // outlive it. The events must therefore be detached before the manager goes.
  events_->SetHandler(event, [this, handler = std::move(handler)] { handler(*this); });
}

/*
 * Exercises TNetData, the manager of known node servers, pending requests, traffic counters and
 * change events. The fixture builds a new manager for each of its tests and feeds it time through
 * an atomic clock, so ages such as "one hour ago" are exact to the second. Tests change the
 * manager through its public calls and then look at the copied address list, the statistics and
 * the raised events. A raised event stays pending until it is delivered, either by DeliverEvents
 * or by emptying the main-thread queue with CheckSynchronize. Tests that check for a raised event
 * after some setup therefore deliver first, to drop what the setup raised. The last tests cover a
 * manager's lifetime, concurrent access and the shared instance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "core/UAccountComp.h"
#include "core/UMainThread.h"
#include "net/NetTestSupport.h"
#include "net/UNetData.h"

namespace {

// Far enough from both ends of uint32_t that the offsets used below, from minus 10801 to plus
// 100000 seconds, cannot wrap.
constexpr uint32_t kNow = 1700000000;

// A manager on a clock that the test sets.
class TNetDataFixture : public testing::Test {
 protected:
  // The manager gets a callable, not a value, so a later SetNow counts from its next reading of
  // the clock. The lambda reads now_ through this, which ties the manager to the lifetime of the
  // fixture.
  TNetDataFixture() : data_([this] { return now_.load(); }) {}

  void SetNow(uint32_t now) { now_.store(now); }

  // Both times default to 0, which the manager takes as "never seen" and not as a very old
  // contact. Such an address is accepted and survives the purge of stale servers.
  static TNodeServerAddress Address(const std::string& ip, uint16_t port, uint32_t lastSeen = 0,
                                    uint32_t lastSeenByPeer = 0) {
    TNodeServerAddress address;
    address.Ip = ip;
    address.Port = port;
    address.LastSeen = lastSeen;
    address.LastSeenByPeer = lastSeenByPeer;
    return address;
  }

  // Gives "ip:port" texts in the manager's own order, so a comparison checks order as well as
  // content.
  std::vector<std::string> ListedAddresses() const {
    std::vector<std::string> texts;
    for (const TNodeServerAddress& a : data_.NodeServersAddresses()) {
      texts.push_back(a.Ip + ":" + std::to_string(a.Port));
    }
    return texts;
  }

  // Links are only identities here: the stand-in owns an int and is never dereferenced.
  static std::shared_ptr<TNetConnection> StandInLink() {
    // The aliasing constructor shares ownership of the int but exposes its address as a link. Two
    // links alive at the same time therefore differ, and a link expires when its last holder lets
    // go.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<TNetConnection>(owner, reinterpret_cast<TNetConnection*>(owner.get()));
  }

  // Must stay declared before data_. Members are built in declaration order and destroyed in
  // reverse, so the clock exists for as long as the manager that reads it.
  std::atomic<uint32_t> now_{kNow};
  TNetData data_;
};

}  // namespace

TEST_F(TNetDataFixture, StartsWithItsDefaults) {
  EXPECT_EQ(data_.MaxConnections(), 100);
  EXPECT_EQ(data_.AddressCapacity(), 150);
  EXPECT_TRUE(data_.NetworkActive());
  EXPECT_FALSE(data_.IsDiscoveringServers());
  EXPECT_FALSE(data_.IsGettingNewBlockChainFromClient());
  EXPECT_EQ(data_.BestRemoteHeader(), TOperationBlock{});
  EXPECT_EQ(data_.NetStatistics(), TNetStatistics{});
  EXPECT_TRUE(data_.FixedServers().empty());
  EXPECT_EQ(data_.NetworkAdjustedTime().Offset(), 0);
  // The node key: a fresh secp256k1 key of each manager.
  std::string errors;
  // 714 is OpenSSL's identifier for the secp256k1 curve.
  EXPECT_EQ(data_.NodePublicKey().EC_OpenSSL_NID, 714);
  EXPECT_TRUE(TAccountComp::IsValidAccountKey(data_.NodePublicKey(), errors)) << errors;
  EXPECT_EQ(data_.NodePublicKey(), data_.NodeKey().GetPublicKey());
  TNetData other;
  EXPECT_NE(other.NodePublicKey(), data_.NodePublicKey());
}

TEST_F(TNetDataFixture, AddressCapacityIsClamped) {
  // The kept range is 50 to 300, both ends included. The pairs 49/50 and 300/301 test its edges,
  // and a negative value ends at 50 like any other that is too small.
  const std::pair<int32_t, int32_t> cases[] = {{10, 50},   {49, 50},   {50, 50},    {200, 200},
                                               {300, 300}, {301, 300}, {1000, 300}, {-5, 50}};
  for (const auto& [given, kept] : cases) {
    data_.SetAddressCapacity(given);
    EXPECT_EQ(data_.AddressCapacity(), kept) << given;
  }
}

// An address needs an acceptable time and an acceptable host. Own contact counts up to 3600
// seconds back and a peer's report up to 10800, limits included, and one fresh time is enough. A
// time in the future refuses the address even when the other time is fresh. Accepted hosts are
// "localhost" in any case and full four-part addresses in 127/8.
TEST_F(TNetDataFixture, AddServerFreshnessAndHostTable) {
  struct TCase {
    const char* name;
    TNodeServerAddress address;
    bool added;
  };
  // Each case has its own port, so no case can find or refresh the entry of another.
  const TCase cases[] = {
      {"never seen by anyone", Address("127.0.0.1", 1), true},
      {"seen by this node 1 hour ago", Address("127.0.0.1", 2, kNow - 3600), true},
      {"seen by this node 1 hour and 1 second ago", Address("127.0.0.1", 3, kNow - 3601), false},
      {"seen by this node 2 hours ago", Address("127.0.0.1", 4, kNow - 7200), false},
      {"reported 3 hours ago", Address("127.0.0.1", 5, 0, kNow - 10800), true},
      {"reported 3 hours and 1 second ago", Address("127.0.0.1", 6, 0, kNow - 10801), false},
      {"old own contact, fresh report", Address("127.0.0.1", 7, kNow - 7200, kNow - 60), true},
      {"own contact in the future", Address("127.0.0.1", 8, kNow + 1), false},
      {"report in the future", Address("127.0.0.1", 9, kNow - 5, kNow + 1), false},
      {"blank", Address("   ", 10), false},
      {"empty", Address("", 11), false},
      {"localhost", Address("localhost", 12), true},
      {"LocalHost", Address("LocalHost", 13), true},
      {"top of 127/8", Address("127.255.255.254", 14), true},
      {"private network", Address("192.168.1.20", 15), false},
      {"public address", Address("8.8.8.8", 16), false},
      {"just outside 127/8", Address("128.0.0.1", 17), false},
      {"short form", Address("127.1", 18), false},
      {"trailing blank", Address("127.0.0.1 ", 19), false},
      {"IPv6 loopback", Address("::1", 20), false},
      {"host name", Address("example.org", 21), false},
  };
  for (const TCase& c : cases) {
    // Without this check, an entry left by an earlier case could pass for a successful add. The
    // port must not be 0 here, because 0 matches every port.
    const bool listedBefore = TNetData::IndexOfNodeServer(data_.NodeServersAddresses(),
                                                          c.address.Ip, c.address.Port, 0) >= 0;
    ASSERT_FALSE(listedBefore) << c.name;
    data_.AddServer(c.address);
    const bool listed = TNetData::IndexOfNodeServer(data_.NodeServersAddresses(), c.address.Ip,
                                                    c.address.Port, 0) >= 0;
    EXPECT_EQ(listed, c.added) << c.name;
  }
  // Ports 1, 2, 5, 7, 12, 13 and 14 were added.
  EXPECT_EQ(data_.NetStatistics().AddressCount, 7);
}

TEST_F(TNetDataFixture, ListIsSortedByIpWithoutCaseThenPort) {
  for (const auto& [ip, port] : std::vector<std::pair<std::string, uint16_t>>{{"localhost", 4004},
                                                                              {"127.0.0.2", 5},
                                                                              {"LOCALHOST", 1},
                                                                              {"127.0.0.2", 4},
                                                                              {"127.0.0.10", 9}}) {
    data_.AddServer(Address(ip, port));
  }
  EXPECT_EQ(ListedAddresses(),
            (std::vector<std::string>{"127.0.0.10:9", "127.0.0.2:4", "127.0.0.2:5", "LOCALHOST:1",
                                      "localhost:4004"}));
}

TEST_F(TNetDataFixture, FullListRefusesNewAddressesButRefreshesListedOnes) {
  // 50 is the lowest capacity that the manager keeps, so this is the smallest list that can be
  // full.
  data_.SetAddressCapacity(50);
  for (uint16_t port = 1; port <= 50; ++port)
    data_.AddServer(Address("127.0.0.1", port, kNow - 100));
  ASSERT_EQ(data_.NodeServersAddresses().size(), 50u);
  // Clears the event raised by the 50 adds. The check further down then sees just what the refused
  // address and the two refreshes raise.
  data_.DeliverEvents();

  data_.AddServer(Address("127.0.0.1", 51));
  EXPECT_EQ(data_.NodeServersAddresses().size(), 50u);
  // A listed address takes the later of each time, and the list does not announce a change.
  data_.AddServer(Address("127.0.0.1", 7, kNow - 50, kNow - 10));
  // Older times must not overwrite newer ones: kNow - 3000 loses to kNow - 50, and 0 loses to kNow
  // - 10.
  data_.AddServer(Address("127.0.0.1", 7, kNow - 3000, 0));
  // Ports 1 to 50 share one IP and sort by port, so port 7 is at index 6.
  const TNodeServerAddress refreshed = data_.NodeServersAddresses()[6];
  EXPECT_EQ(refreshed.Port, 7);
  EXPECT_EQ(refreshed.LastSeen, kNow - 50);
  EXPECT_EQ(refreshed.LastSeenByPeer, kNow - 10);
  EXPECT_FALSE(data_.IsEventRaised(TNetDataEvent::neNodeServersUpdated));

  // Blacklist marks take no room from the peers.
  data_.BlacklistPeer("127.0.0.2", 4004, false, "bad");
  data_.AddServer(Address("127.0.0.1", 52));
  EXPECT_EQ(data_.NodeServersAddresses().size(), 51u);
  // The list now holds 51 entries: 50 peers and one blacklist mark. With a capacity of 51 there is
  // room for one more peer, so port 53 brings the list to 52. If the mark counted, port 53 would
  // be refused.
  data_.SetAddressCapacity(51);
  data_.AddServer(Address("127.0.0.1", 53));
  EXPECT_EQ(data_.NodeServersAddresses().size(), 52u);
  EXPECT_TRUE(data_.IsEventRaised(TNetDataEvent::neNodeServersUpdated));
}

// The IP matches without regard to case, port 0 matches any port, and the search begins at the
// start index. The list here is not in the manager's sort order, so the lookup must not rely on
// sorting.
TEST_F(TNetDataFixture, IndexOfNodeServerTable) {
  const TNodeServerAddressArray list = {Address("127.0.0.1", 4004), Address("LocalHost", 4004),
                                        Address("127.0.0.1", 4005), Address("localhost", 1)};
  struct TCase {
    const char* ip;
    uint16_t port;
    int start;
    int expected;
  };
  const TCase cases[] = {
      {"127.0.0.1", 4004, 0, 0},  {"127.0.0.1", 4005, 0, 2}, {"127.0.0.1", 0, 1, 2},
      {"127.0.0.1", 0, -7, 0},    {"LOCALHOST", 1, 0, 3},    {"localhost", 0, 0, 1},
      {"localhost", 0, 2, 3},     {"127.0.0.1", 9, 0, -1},   {"127.0.0.3", 0, 0, -1},
      {"127.0.0.1", 4005, 3, -1}, {"localhost", 0, 99, -1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TNetData::IndexOfNodeServer(list, c.ip, c.port, c.start), c.expected)
        << c.ip << " " << c.port << " from " << c.start;
  }
}

TEST_F(TNetDataFixture, PurgeTables) {
  const uint32_t purgeAt = kNow + 100000;
  // AddServer refuses stale addresses, so the clock is first set to a moment when the entry is
  // still fresh. Entry f, for example, is reported at purgeAt - 20000 and added at that same
  // second; at purgeAt it would be turned away.
  auto addAt = [&](uint32_t clock, TNodeServerAddress address) {
    SetNow(clock);
    data_.AddServer(address);
  };
  // Both links are held until the test ends, so entry a still has a living link when HasConnection
  // is checked at the end.
  const auto linkA = StandInLink();
  const auto linkB = StandInLink();
  // a: a live link seen 100 s ago with failed attempts stays.
  addAt(purgeAt - 100, Address("127.0.0.10", 1, purgeAt - 100));
  data_.SetAddressConnection("127.0.0.10", 1, linkA);
  for (int i = 0; i < 3; ++i) data_.NoteConnectAttempt("127.0.0.10", 1);
  // b: a live link last seen over an hour ago goes.
  addAt(purgeAt - 4000, Address("127.0.0.11", 1, purgeAt - 4000));
  data_.SetAddressConnection("127.0.0.11", 1, linkB);
  // c: one failed attempt goes even when seen a minute ago.
  addAt(purgeAt - 60, Address("127.0.0.12", 1, purgeAt - 60));
  data_.NoteConnectAttempt("127.0.0.12", 1);
  // d: never seen by anyone stays.
  addAt(purgeAt, Address("127.0.0.13", 1));
  // e: an old own contact with a fresh report stays.
  addAt(purgeAt - 100, Address("127.0.0.14", 1, purgeAt - 4000, purgeAt - 100));
  // f: a report older than 3 hours goes.
  addAt(purgeAt - 20000, Address("127.0.0.15", 1, 0, purgeAt - 20000));
  // g and h: blacklisted 5000 s and 100 s before the purge.
  SetNow(purgeAt - 5000);
  data_.BlacklistPeer("127.0.0.16", 1, false, "old mark");
  SetNow(purgeAt - 100);
  data_.BlacklistPeer("127.0.0.17", 1, false, "new mark");
  ASSERT_EQ(data_.NodeServersAddresses().size(), 8u);
  // Blacklisting g and h raised the blacklist event. Delivering it here lets the check after the
  // first purge show that removing stale servers does not raise it.
  data_.DeliverEvents();

  SetNow(purgeAt);
  data_.PurgeStaleServers();
  EXPECT_EQ(ListedAddresses(),
            (std::vector<std::string>{"127.0.0.10:1", "127.0.0.13:1", "127.0.0.14:1",
                                      "127.0.0.16:1", "127.0.0.17:1"}));
  // The three deleted entries are b, c and f. Entry g stays although its mark is 5000 seconds old,
  // because blacklisted entries are left to the other purge. The count of 5 includes both marks.
  EXPECT_EQ(data_.NetStatistics().AddressesDeleted, 3);
  EXPECT_EQ(data_.NetStatistics().AddressCount, 5);
  EXPECT_FALSE(data_.IsEventRaised(TNetDataEvent::neBlackListUpdated));

  int blacklistCalls = 0;
  data_.SetOnEvent(TNetDataEvent::neBlackListUpdated, [&](TNetData& sender) {
    EXPECT_EQ(&sender, &data_);
    ++blacklistCalls;
  });
  data_.PurgeBlacklistedServers();
  EXPECT_EQ(ListedAddresses(), (std::vector<std::string>{"127.0.0.10:1", "127.0.0.13:1",
                                                         "127.0.0.14:1", "127.0.0.17:1"}));
  // A second run finds nothing old enough, so the total of deleted addresses stays at 4: three
  // stale servers and entry g. Both runs come before the single delivery, which calls the handler
  // once.
  data_.PurgeBlacklistedServers();
  data_.DeliverEvents();
  EXPECT_EQ(blacklistCalls, 1);
  EXPECT_EQ(data_.NetStatistics().AddressesDeleted, 4);

  // A link that has gone leaves no connection behind.
  EXPECT_TRUE(data_.NodeServersAddresses()[0].HasConnection());
}

// A mark belongs to an IP and port together, while a query with port 0 asks about any port of that
// IP. Passing true for the third argument marks the node itself, and such an entry does not count
// as blacklisted.
TEST_F(TNetDataFixture, BlacklistMarksAndTheSelfMark) {
  data_.AddServer(Address("127.0.0.1", 4004));
  data_.BlacklistPeer("127.0.0.2", 4004, false, "Invalid data received in buffer (10 bytes)");
  data_.BlacklistPeer("127.0.0.3", 4004, true, "MySelf disconnecting...");
  // Local hosts are never blacklisted; with its-myself their entry is marked.
  data_.BlacklistPeer("127.0.0.1", 4004, true, "MySelf disconnecting...");
  data_.BlacklistPeer("localhost", 4004, false, "bad");
  struct TCase {
    const char* ip;
    uint16_t port;
    bool blacklisted;
  };
  const TCase cases[] = {
      {"127.0.0.2", 4004, true},  {"127.0.0.2", 0, true},  {"127.0.0.2", 4005, false},
      {"127.0.0.3", 4004, false}, {"127.0.0.1", 0, false}, {"localhost", 0, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(data_.IsBlackListed(c.ip, c.port), c.blacklisted) << c.ip << ":" << c.port;
  }
  const TNodeServerAddressArray list = data_.NodeServersAddresses();
  const int own = TNetData::IndexOfNodeServer(list, "127.0.0.1", 4004, 0);
  // A result of -1 must end the test here, since the cast to size_t below would turn it into a
  // huge index.
  ASSERT_GE(own, 0);
  EXPECT_TRUE(list[static_cast<size_t>(own)].IsSelf);
  EXPECT_FALSE(list[static_cast<size_t>(own)].Blacklisted);
  const int bad = TNetData::IndexOfNodeServer(list, "127.0.0.2", 4004, 0);
  ASSERT_GE(bad, 0);
  EXPECT_EQ(list[static_cast<size_t>(bad)].BlacklistReason,
            "Invalid data received in buffer (10 bytes)");
  // The mark is stamped with the manager's clock, though this address was never added as a server.
  EXPECT_EQ(list[static_cast<size_t>(bad)].LastSeen, kNow);
  // Refusing to blacklist localhost also means that no entry is created for it.
  EXPECT_EQ(TNetData::IndexOfNodeServer(list, "localhost", 0, 0), -1);
  EXPECT_TRUE(data_.IsEventRaised(TNetDataEvent::neBlackListUpdated));
  EXPECT_TRUE(data_.IsEventRaised(TNetDataEvent::neNodeServersUpdated));

  const std::pair<const char*, bool> local[] = {
      {"localhost", true},    {"LOCALHOST", true}, {"127.0.0.1", true},  {"127.0.0.2", false},
      {"192.168.1.20", true}, {"10.0.0.1", true},  {"100.0.0.1", false}, {"192.169.0.1", false}};
  for (const auto& [host, isLocal] : local) EXPECT_EQ(TNetData::IsLocalHost(host), isLocal) << host;
}

TEST_F(TNetDataFixture, GetNodeServersAddressesSelectsFreshUnfailedEntries) {
  data_.AddServer(Address("127.0.0.1", 1, kNow - 10));     // ever connected
  data_.AddServer(Address("127.0.0.1", 2, 0, kNow - 10));  // only reported
  data_.AddServer(Address("127.0.0.1", 3));                // never seen
  data_.AddServer(Address("127.0.0.4", 4, kNow - 10));     // failed since
  data_.NoteConnectAttempt("127.0.0.4", 4);
  // Port 5 is never marked itself, yet it is missing from the result: a blacklisted entry on
  // another port of the same IP is enough to hold it back.
  data_.AddServer(Address("127.0.0.5", 5, kNow - 10));  // same IP as a blacklisted entry
  data_.BlacklistPeer("127.0.0.5", 6, false, "bad");
  // The failed entry is purged first; the rest keep their list order.
  TNodeServerAddressArray result;
  data_.GetNodeServersAddresses(result, false, 10);
  std::vector<std::string> texts;
  for (const auto& a : result) texts.push_back(a.Ip + ":" + std::to_string(a.Port));
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}));
  // With true, just entries that this node has contacted itself are chosen, so the one known from
  // a report and the one never seen drop out. A maximum of 0 does not mean "none", as the match is
  // still returned. The result replaces the three earlier entries instead of adding to them.
  data_.GetNodeServersAddresses(result, true, 0);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].Port, 1);
}

TEST_F(TNetDataFixture, RandomDrawHasNoRepeats) {
  for (uint16_t port = 1; port <= 30; ++port) data_.AddServer(Address("127.0.0.1", port));
  std::set<uint16_t> everDrawn;
  for (int round = 0; round < 50; ++round) {
    TNodeServerAddressArray result;
    data_.GetNodeServersAddresses(result, false, 10);
    // The draw promises at most 10 entries and at least one, so the test does not insist on
    // exactly 10.
    ASSERT_GE(result.size(), 1u);
    ASSERT_LE(result.size(), 10u);
    std::set<uint16_t> ports;
    for (const auto& a : result) ports.insert(a.Port);
    // The addresses differ only by port, so a repeated entry would make the set smaller than the
    // result.
    EXPECT_EQ(ports.size(), result.size()) << "a repeated entry in round " << round;
    everDrawn.insert(ports.begin(), ports.end());
  }
  // 500 draws over 30 entries reach well beyond the first ten.
  EXPECT_GT(everDrawn.size(), 20u);
  // Exactly as many entries as the maximum are drawn too.
  data_.SetAddressCapacity(50);
  TNodeServerAddressArray all;
  data_.GetNodeServersAddresses(all, false, 30);
  std::set<uint16_t> ports;
  for (const auto& a : all) ports.insert(a.Port);
  EXPECT_EQ(ports.size(), all.size());
}

TEST_F(TNetDataFixture, FixedServersKeepOnlyLoopbackAndJoinTheList) {
  data_.SetFixedServers(
      {Address("127.0.0.1", 4004), Address("8.8.8.8", 4004), Address("localhost", 4010)});
  const TNodeServerAddressArray fixed = data_.FixedServers();
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[1].Ip, "localhost");
  EXPECT_EQ(ListedAddresses(), (std::vector<std::string>{"127.0.0.1:4004", "localhost:4010"}));
  // Emptying the fixed list does not take its former members out of the address list.
  data_.SetFixedServers({});
  EXPECT_TRUE(data_.FixedServers().empty());
  EXPECT_EQ(data_.NodeServersAddresses().size(), 2u);
}

TEST_F(TNetDataFixture, RequestRegistry) {
  // Must exist before the first request is registered, because the expected lines at the end begin
  // with that one.
  TCollectingLog log;
  int a = 0;
  int b = 0;
  // The registry uses a link as a key, so the address of a local int is enough as long as nothing
  // dereferences it.
  const auto* linkA = reinterpret_cast<const TNetConnection*>(&a);
  const auto* linkB = reinterpret_cast<const TNetConnection*>(&b);
  EXPECT_EQ(data_.NewRequestId(), 1u);
  EXPECT_EQ(data_.NewRequestId(), 2u);
  data_.RegisterRequest(linkA, "127.0.0.1:4004", 16, 2);
  data_.RegisterRequest(linkA, "127.0.0.1:4004", 1, 3);
  data_.RegisterRequest(linkB, "127.0.0.2:4004", 1, 4);
  std::string text;
  EXPECT_EQ(data_.PendingRequest(linkA, text), 2);
  // The newest request comes first, and each one is followed by the separator, the last included.
  EXPECT_EQ(text, "Op:HELLO Id:3 - Op:GET BLOCKS Id:2 - ");
  // A null link counts the requests of all links, here 2 + 1, and leaves the text empty.
  EXPECT_EQ(data_.PendingRequest(nullptr, text), 3);
  EXPECT_EQ(text, "");

  // Link, operation and id must match the same request. Operation 1 with id 4 is pending, but on
  // linkB, so nothing is removed and no line is logged.
  EXPECT_FALSE(data_.UnregisterRequest(linkA, "127.0.0.1:4004", 1, 4));
  EXPECT_TRUE(data_.UnregisterRequest(linkA, "127.0.0.1:4004", 16, 2));
  EXPECT_EQ(data_.PendingRequest(linkA, text), 1);
  data_.RegisterRequest(linkA, "127.0.0.1:4004", 5, 9);
  // Operation 0 with id 0 removes everything pending on the link, here ids 3 and 9. Each removal
  // logs its own line, but with the zeros that were passed in and not the details of the removed
  // request.
  EXPECT_TRUE(data_.UnregisterRequest(linkA, "127.0.0.1:4004", 0, 0));
  EXPECT_EQ(data_.PendingRequest(linkA, text), 0);
  EXPECT_EQ(data_.PendingRequest(linkB, text), 1);
  // The address text plays no part in the match. It differs from the registered one here and
  // merely appears in the log.
  EXPECT_TRUE(data_.UnregisterRequest(linkB, "(NIL)", 1, 4));

  std::vector<std::string> lines;
  for (const auto& entry : log.Entries(TLogType::ltdebug)) {
    if (entry.sender == "TNetData") lines.push_back(entry.text);
  }
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "Registering request to 127.0.0.1:4004 Op:GET BLOCKS Id:2 Total pending:1",
          "Registering request to 127.0.0.1:4004 Op:HELLO Id:3 Total pending:2",
          "Registering request to 127.0.0.2:4004 Op:HELLO Id:4 Total pending:3",
          "Unregistering request to 127.0.0.1:4004 Op:GET BLOCKS Id:2 Total pending:2",
          "Registering request to 127.0.0.1:4004 Op:GET OPERATIONS BLOCK Id:9 Total pending:3",
          "Unregistering request to 127.0.0.1:4004 Op:UNKNOWN OPERATION 0000 Id:0 Total pending:2",
          "Unregistering request to 127.0.0.1:4004 Op:UNKNOWN OPERATION 0000 Id:0 Total pending:1",
          "Unregistering request to (NIL) Op:HELLO Id:4 Total pending:0",
      }));
}

TEST_F(TNetDataFixture, StatisticsTable) {
  struct TCase {
    const char* name;
    int32_t active, incoming, outgoing, answered;
    int64_t bytesIn, bytesOut;
    bool connectionsEvent;
  };
  // The numbers are changes, not totals. Steps that move bytes also raise the connections event,
  // while steps that change just the link counts raise the statistics event alone.
  const TCase steps[] = {
      {"incoming link accepted", 1, 1, 0, 0, 0, 0, false},
      {"outgoing link connected", 1, 0, 1, 0, 0, 0, false},
      {"first bytes on the outgoing link", 0, 0, 0, 1, 120, 0, true},
      {"frame sent", 0, 0, 0, 0, 0, 66, true},
      {"outgoing link closed", -1, 0, -1, -1, 0, 0, false},
  };
  for (const TCase& s : steps) {
    // Clears the events of the step before, so that each step is judged on its own.
    data_.DeliverEvents();
    data_.IncStatistics(s.active, s.incoming, s.outgoing, s.answered, s.bytesIn, s.bytesOut);
    EXPECT_TRUE(data_.IsEventRaised(TNetDataEvent::neStatisticsChanged)) << s.name;
    EXPECT_EQ(data_.IsEventRaised(TNetDataEvent::neNetConnectionsUpdated), s.connectionsEvent)
        << s.name;
  }
  // The current counts go up and down: active is 1 + 1 - 1 = 1 and outgoing is 1 - 1 = 0. The
  // totals ignore the closing step, so two links remain in TotalCount.
  TNetStatistics expected;
  expected.ActiveCount = 1;
  expected.IncomingCount = 1;
  expected.OutgoingCount = 0;
  expected.AnsweredOutgoingCount = 0;
  expected.TotalCount = 2;
  expected.TotalIncomingCount = 1;
  expected.TotalOutgoingCount = 1;
  expected.BytesIn = 120;
  expected.BytesOut = 66;
  EXPECT_EQ(data_.NetStatistics(), expected);
  // Overwrites the four current counts instead of adding to them, and leaves the totals and byte
  // counts as they were.
  data_.SetLinkCounts(4, 3, 1, 1);
  expected.ActiveCount = 4;
  expected.IncomingCount = 3;
  expected.OutgoingCount = 1;
  expected.AnsweredOutgoingCount = 1;
  EXPECT_EQ(data_.NetStatistics(), expected);
}

TEST_F(TNetDataFixture, EventsReachTheMainThreadOncePerBurstInTheirOrder) {
  std::vector<std::string> calls;
  // Builds a handler that notes its name. The name is copied into the handler, because the
  // parameter is gone when the handler runs, while calls is shared by reference.
  auto record = [&](const char* name) {
    return [&calls, name](TNetData&) {
      EXPECT_TRUE(TMainThread::IsMainThread());
      calls.push_back(name);
    };
  };
  data_.SetOnEvent(TNetDataEvent::neHelloReceived, record("hello"));
  data_.SetOnEvent(TNetDataEvent::neStatisticsChanged, record("statistics"));
  data_.SetOnEvent(TNetDataEvent::neNetConnectionsUpdated, record("connections"));
  data_.SetOnEvent(TNetDataEvent::neNodeServersUpdated, record("addresses"));
  data_.SetOnEvent(TNetDataEvent::neBlackListUpdated, record("blacklist"));
  // Empties the main-thread queue before the worker starts, so earlier deliveries cannot mix with
  // those under test.
  while (TMainThread::CheckSynchronize()) {
  }

  std::thread worker([&] {
    // Five changes with 10 bytes each raise the statistics and connections events again and again,
    // but each handler must run just once.
    for (int i = 0; i < 5; ++i) data_.IncStatistics(0, 0, 0, 0, 10, 0);
    data_.NotifyBlackListUpdated();
    data_.NotifyHelloReceived();
    data_.NotifyNodeServersUpdated();
  });
  // Joining first means that the worker has raised everything before calls is read.
  worker.join();
  EXPECT_TRUE(calls.empty()) << "nothing runs before the main thread takes the hand-over";
  while (TMainThread::CheckSynchronize()) {
  }
  // The worker raised blacklist before hello and addresses, so this order belongs to the delivery
  // and not to the moment of raising.
  EXPECT_EQ(calls, (std::vector<std::string>{"hello", "statistics", "connections", "addresses",
                                             "blacklist"}));
  calls.clear();
  data_.NotifyHelloReceived();
  // The handler is removed after the event is raised but before it is delivered. Delivery must
  // therefore use the handler set at that later time.
  data_.SetOnEvent(TNetDataEvent::neHelloReceived, nullptr);
  while (TMainThread::CheckSynchronize()) {
  }
  EXPECT_TRUE(calls.empty());
}

TEST(UNetDataTest, DeliveryAfterTheManagerIsGoneDoesNothing) {
  // Declared outside the block so that the handler's reference would stay valid even if the
  // handler ran after the manager's end.
  int calls = 0;
  {
    TNetData data;
    data.SetOnEvent(TNetDataEvent::neHelloReceived, [&](TNetData&) { ++calls; });
    data.NotifyHelloReceived();
  }
  // The event was still pending when the manager was destroyed, so emptying the queue must neither
  // call the handler nor touch the manager.
  while (TMainThread::CheckSynchronize()) {
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(TNetDataFixture, BestRemoteHeaderIsACopy) {
  const TOperationBlock header = SampleHeader(77);
  // Set before the writer starts, so that the first read cannot return the default header.
  data_.SetBestRemoteHeader(header);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      data_.SetBestRemoteHeader(SampleHeader(i % 2 ? 77 : 78));
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    const TOperationBlock read = data_.BestRemoteHeader();
    // The writer keeps switching between two complete headers. A read that mixed fields of both
    // would equal neither.
    ASSERT_TRUE(read == SampleHeader(77) || read == SampleHeader(78));
  }
  stop.store(true);
  writer.join();
}

TEST(UNetDataTest, SingletonIsCreatedOnceAndTheAccessorNeverCreates) {
  // Needs a process in which no instance exists yet. A test that runs earlier and calls Instance()
  // has to free it again.
  ASSERT_FALSE(TNetData::InstanceExists());
  EXPECT_EQ(TNetData::ExistingInstance(), nullptr);
  EXPECT_FALSE(TNetData::InstanceExists());
  // The vector has its full size from the start, so each thread writes its own slot and nothing is
  // reallocated under them. The slots are read after all threads have joined.
  std::vector<TNetData*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The returned shared_ptr is dropped at once. The raw pointers stay valid because the
    // singleton keeps its own reference until FreeInstance.
    threads.emplace_back([&seen, i] { seen[i] = TNetData::Instance().get(); });
  }
  for (auto& thread : threads) thread.join();
  for (TNetData* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(TNetData::ExistingInstance().get(), seen[0]);
  std::shared_ptr<TNetData> held = TNetData::ExistingInstance();
  TNetData::FreeInstance();
  EXPECT_FALSE(TNetData::InstanceExists());
  // A holder keeps its manager alive after the singleton is forgotten.
  EXPECT_EQ(held->MaxConnections(), 100);
}

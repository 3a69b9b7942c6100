// Peer discovery: how many links it aims at, which known addresses it tries, and the threads it
// starts against a prepared manager (statistics and address list), over loopback ports that
// nothing listens on or a raw listener that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/UTime.h"
#include "net/LoopbackSupport.h"
#include "net/UMainThreadLoop.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNode.h"

namespace {

constexpr TDateTime kMinute = 1.0 / 1440.0;

TNetStatistics Statistics(int32_t incoming, int32_t answered) {
  TNetStatistics statistics;
  statistics.IncomingCount = incoming;
  statistics.AnsweredOutgoingCount = answered;
  return statistics;
}

TEST(UNetDiscoveryTest, TargetFollowsIncomingAndAnsweredOutgoingLinks) {
  struct TCase {
    int32_t incoming, answered, target;
  };
  const TCase cases[] = {{1, 1, 2}, {0, 4, 1}, {0, 5, 0}, {0, 0, 5},
                         {3, 0, 3}, {2, 3, 0}, {0, 6, -1}};
  for (const TCase& c : cases) {
    EXPECT_EQ(TNetData::DiscoveryTarget(Statistics(c.incoming, c.answered)), c.target)
        << c.incoming << " incoming, " << c.answered << " answered";
  }
}

TNodeServerAddress Entry(const std::string& ip, uint16_t port, TDateTime lastAttempt = 0,
                         int32_t failed = 0) {
  TNodeServerAddress entry;
  entry.Ip = ip;
  entry.Port = port;
  entry.LastAttempt = lastAttempt;
  entry.FailedAttempts = failed;
  return entry;
}

std::string Names(const TNodeServerAddressArray& list) {
  std::string text;
  for (const auto& entry : list) text += entry.Ip + ":" + std::to_string(entry.Port) + " ";
  return text;
}

TEST(UNetDiscoveryTest, CandidatesAreTheAddressesWorthATryNow) {
  const TDateTime now = 46000.5;
  TNodeServerAddressArray list = {
      Entry("127.0.0.10", 4004),                        // never tried
      Entry("127.0.0.11", 4004, now - 2 * kMinute),     // tried 2 minutes ago
      Entry("127.0.0.12", 4004, now - 4 * kMinute),     // tried 4 minutes ago
      Entry("127.0.0.13", 4004, now - 4 * kMinute, 3),  // 3 failures: 10 minutes
      Entry("127.0.0.14", 4004, now - 11 * kMinute, 3),
      Entry("127.0.0.15", 4004, now - 4 * kMinute, 2),  // 2 failures: still 3 minutes
      Entry("127.0.0.16", 4004),                        // this node
      Entry("127.0.0.17", 4004),                        // blacklisted
  };
  list[6].IsSelf = true;
  const auto blacklisted = [](const TNodeServerAddress& entry) { return entry.Ip == "127.0.0.17"; };
  EXPECT_EQ(Names(TNetData::DiscoveryCandidates(list, {}, now, blacklisted)),
            "127.0.0.10:4004 127.0.0.12:4004 127.0.0.14:4004 127.0.0.15:4004 ");
  // With fixed servers only those are tried, the IP compared exactly and the port too.
  const TNodeServerAddressArray fixed = {Entry("127.0.0.10", 4004), Entry("127.0.0.12", 4005),
                                         Entry("127.0.0.14", 4004)};
  EXPECT_EQ(Names(TNetData::DiscoveryCandidates(list, fixed, now, blacklisted)),
            "127.0.0.10:4004 127.0.0.14:4004 ");
}

TEST(UNetDiscoveryTest, ShuffleKeepsEveryItem) {
  TNetData netData;
  TNodeServerAddressArray list;
  for (int i = 0; i < 9; ++i) list.push_back(Entry("127.0.0." + std::to_string(20 + i), 4004));
  const std::string before = Names(list);
  netData.ShuffleList(list);
  std::vector<std::string> sortedAfter;
  for (const auto& entry : list) sortedAfter.push_back(entry.Ip);
  std::sort(sortedAfter.begin(), sortedAfter.end());
  TNodeServerAddressArray single = {Entry("127.0.0.9", 1)};
  netData.ShuffleList(single);
  EXPECT_EQ(Names(single), "127.0.0.9:1 ");
  std::string after;
  for (const auto& ip : sortedAfter) after += ip + ":4004 ";
  EXPECT_EQ(after, before);
}

class TDiscoveryFixture : public ::testing::Test {
 protected:
  // count known addresses, each on a loopback port nothing listens on.
  void KnowAddresses(int count) {
    for (int i = 0; i < count; ++i) {
      TNodeServerAddress address = Entry("127.0.0." + std::to_string(30 + i), ClosedLoopbackPort());
      netData_->AddServer(address);
    }
  }
  bool DiscoveryEnds() {
    return TMainThreadLoop::RunUntil(
        [&] {
          return netData_->RunningDiscoveryThreads() == 0 && !netData_->IsDiscoveringServers();
        },
        15000);
  }
  int TriedAddresses() {
    int tried = 0;
    for (const auto& entry : netData_->NodeServersAddresses()) {
      tried += entry.FailedAttempts == 1 && entry.LastAttempt != 0;
    }
    return tried;
  }
  void TearDown() override { netData_->Shutdown(); }

  std::shared_ptr<TNetData> netData_ = std::make_shared<TNetData>();
};

TEST_F(TDiscoveryFixture, StartsTargetPlusOneThreadsWhenCandidatesAbound) {
  KnowAddresses(5);
  netData_->SetLinkCounts(2, 1, 1, 1);  // one incoming, one answered outgoing: aims at 2
  EXPECT_EQ(netData_->DiscoverServers(), 3);
  EXPECT_TRUE(netData_->IsDiscoveringServers());
  ASSERT_TRUE(DiscoveryEnds());
  EXPECT_EQ(TriedAddresses(), 3);
  // The next round first purges the three that failed, then tries the two left.
  EXPECT_EQ(netData_->DiscoverServers(), 2);
  ASSERT_TRUE(DiscoveryEnds());
  EXPECT_EQ(TriedAddresses(), 2);
  EXPECT_EQ(netData_->NodeServersAddresses().size(), 2u);
  EXPECT_EQ(netData_->DiscoverServers(), 0);
  EXPECT_EQ(netData_->NodeServersAddresses().size(), 0u);
}

TEST_F(TDiscoveryFixture, StartsOneThreadPerCandidateWhenTheyAreFew) {
  KnowAddresses(2);
  netData_->SetLinkCounts(1, 1, 0, 0);  // aims at 2, only 2 candidates
  EXPECT_EQ(netData_->DiscoverServers(), 2);
  ASSERT_TRUE(DiscoveryEnds());
  EXPECT_EQ(TriedAddresses(), 2);
}

TEST_F(TDiscoveryFixture, StartsNothingWhenTheTargetIsMetOrTheNetworkIsOff) {
  KnowAddresses(3);
  netData_->SetLinkCounts(5, 0, 5, 5);
  EXPECT_EQ(netData_->DiscoverServers(), 0);
  netData_->SetLinkCounts(4, 0, 4, 4);  // aims at 1: two threads
  netData_->SetNetworkActive(false);
  EXPECT_EQ(netData_->DiscoverServers(), 0);
  netData_->SetNetworkActive(true);  // starts discovery itself
  ASSERT_TRUE(DiscoveryEnds());
  EXPECT_EQ(TriedAddresses(), 2);
  EXPECT_FALSE(netData_->IsDiscoveringServers());
}

TEST_F(TDiscoveryFixture, ALinkWaitingForThePeersFirstFrameKeepsItsEntryUntilItDrops) {
  TLoopbackListener listener;
  netData_->AddServer(Entry("127.0.0.1", listener.Port()));
  ASSERT_EQ(netData_->DiscoverServers(), 1);
  std::unique_ptr<TTCPBlockSocket> peer = listener.Accept();  // never sends a frame
  ASSERT_TRUE(peer);
  ASSERT_TRUE(DiscoveryEnds());
  const auto connectedLinks = [&] {
    int connected = 0;
    for (const auto& link : netData_->Connections()) connected += link->Connected();
    return connected;
  };
  ASSERT_EQ(connectedLinks(), 1);
  const auto expectWaitingEntry = [&](const char* when) {
    const TNodeServerAddressArray list = netData_->NodeServersAddresses();
    ASSERT_EQ(list.size(), 1u) << when;
    EXPECT_EQ(list[0].FailedAttempts, 1) << when;
    EXPECT_EQ(list[0].LastSeen, 0u) << when;
    EXPECT_TRUE(list[0].HasConnection()) << when;
  };
  expectWaitingEntry("after the link's own hello");
  netData_->PurgeStaleServers();
  expectWaitingEntry("after a purge");
  // A peer reporting the address again finds it listed: no second link to the same peer (whose
  // hello would end in "Duplicate connection" and mark the address).
  netData_->AddServer(Entry("127.0.0.1", listener.Port()));
  EXPECT_EQ(netData_->DiscoverServers(), 0);
  EXPECT_EQ(netData_->Connections().size(), 1u);

  // Closed before its first frame: the link lets go of its entry, the attempt failed and the
  // entry goes at the next purge.
  peer.reset();
  ASSERT_TRUE(WaitUntil([&] {
    const TNodeServerAddressArray list = netData_->NodeServersAddresses();
    return connectedLinks() == 0 && !list.empty() && !list[0].HasConnection();
  }));
  netData_->PurgeStaleServers();
  EXPECT_EQ(netData_->NodeServersAddresses().size(), 0u);
}

}  // namespace

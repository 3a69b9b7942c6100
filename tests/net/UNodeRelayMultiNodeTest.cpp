// Three test nodes in processes of their own on the pre-mined main chain, node A in the middle
// (B and C dial it). This process speaks to A over one link from 127.0.0.9, a host that is not
// local, and reads what the nodes did from their logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"
#include "core/UNonceSearch.h"
#include "core/UStreams.h"
#include "net/NodeProcessHarness.h"
#include "net/UBlockSocket.h"
#include "net/UNetClient.h"
#include "net/UNetData.h"
#include "net/UNetPayloads.h"
#include "net/UNetProtocol.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// One tavrok_test_node; its standard input closed stops it.
class TTestNodeProcess {
 public:
  // Forks and starts the node program with pipes on its standard input and output, then blocks
  // until the node prints its READY line. Once the constructor returns, Port() is therefore known
  // and can be handed to the next node as a peer. An empty peers text leaves the option out.
  TTestNodeProcess(const std::string& home, const std::string& address, const std::string& peers)
      : home_(home) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // While the child held its own copy of this write end, it could never read end of file on
      // its standard input.
      close(in[1]);
      close(out[0]);
      std::vector<std::string> args = {
          TAVROK_TEST_NODE_PROGRAM, "--home", home, "--address", address, "--blocks", "350"};
      if (!peers.empty()) {
        args.push_back("--peers");
        args.push_back(peers);
      }
      // execv wants a null-terminated array of mutable char pointers. They point into the strings
      // of args, so args must not change from here on.
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it copied from the test process.
      _exit(127);
    }
    close(in[0]);
    // With this copy of the write end closed, a child that dies before it is ready ends the fgets
    // loop below, and the constructor throws instead of waiting on.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
    char line[256];
    while (fgets(line, sizeof(line), stdout_) != nullptr) {
      const std::string text(line);
      if (text.rfind("READY port=", 0) == 0) {
        // The prefix is 11 characters long, so "READY port=4004" leaves "4004"; stoi stops at the
        // line break that follows.
        port_ = static_cast<uint16_t>(std::stoi(text.substr(11)));
        return;
      }
    }
    throw std::runtime_error("the test node did not start");
  }
  // Closes the node's input as the request to stop, polls for its exit for about 10 seconds (200
  // times 50 ms), then kills it. Both ways reap the child with waitpid, so no zombie process stays
  // behind.
  ~TTestNodeProcess() {
    close(stdin_);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        fclose(stdout_);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    fclose(stdout_);
  }

  uint16_t Port() const { return port_; }
  // The whole program log so far.
  std::string Log() const {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
      if (entry.path().filename() != "node.log") continue;
      std::ifstream file(entry.path());
      std::stringstream content;
      content << file.rdbuf();
      text += content.str();
    }
    return text;
  }
  // Waits up to limit for a log line holding every one of the parts.
  bool WaitForLine(const std::vector<std::string>& parts, std::chrono::seconds limit) const {
    // The log is read anew from its start on each round, so a line written before this call counts
    // as well. The parts may stand in any order, but all within one line.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::istringstream lines(Log());
      std::string line;
      while (std::getline(lines, line)) {
        bool all = true;
        for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::string home_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
  uint16_t port_ = 0;
};

using nodetest::LinesOf;

class NodeRelayMultiNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterOperationTypes();
    std::string errors;
    ASSERT_TRUE(TTCPBlockSocket::SetOutgoingSourceAddress("127.0.0.9", errors)) << errors;
    // A must be up first, since B and C are given its port on their command lines. The source
    // address is set before this process makes any link, so that A sees it as 127.0.0.9.
    a_ = std::make_unique<TTestNodeProcess>(homeA_.Path(), "127.0.0.2", "");
    const std::string peerA = "127.0.0.2:" + std::to_string(a_->Port());
    b_ = std::make_unique<TTestNodeProcess>(homeB_.Path(), "127.0.0.3", peerA);
    c_ = std::make_unique<TTestNodeProcess>(homeC_.Path(), "127.0.0.4", peerA);
    // This process keeps a bank of its own on the same chain, from which the tests build
    // operations and blocks that fit the nodes' state.
    premined::AddBlocks(bank_, premined::MainChain(), premined::kMainBlocks);
    netData_ = TNetData::Instance();
    // B and C have to be linked to A before a test sends anything, or there would be nobody for A
    // to relay to.
    ASSERT_TRUE(b_->WaitForLine({"Hello received"}, 20s));
    ASSERT_TRUE(c_->WaitForLine({"Hello received"}, 20s));
  }
  void TearDown() override {
    link_.reset();
    TNetData::FreeInstance();
    netData_.reset();
    a_.reset();
    b_.reset();
    c_.reset();
    std::string errors;
    TTCPBlockSocket::SetOutgoingSourceAddress("", errors);
  }

  // A link to A that has had A's HELLO answer.
  std::shared_ptr<TNetClient> LinkToA() {
    auto link = TNetClient::Create(netData_);
    if (!link->ConnectTo("127.0.0.2", a_->Port())) throw std::runtime_error("no link to A");
    // Waits up to 5 seconds for the header from A's answer to show its last block, whose number is
    // one less than the block count. The link is returned even when that time runs out.
    for (int i = 0; i < 100 && link->RemoteHeader().block + 1 < premined::kMainBlocks; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return link;
  }

  // Builds a transfer of 7 with a fee of 1 to account 0, signed by key 3, from the first account
  // of that key holding more than 1000. The operation number has to be the account's present one
  // plus 1.
  std::unique_ptr<TOpTransaction> Transfer() {
    TECPrivateKey key;
    premined::LoadKey(key, 3);
    for (uint32_t n = 0; n < bank_.AccountsCount(); ++n) {
      const TAccount account = bank_.SafeBox().Account(n);
      if (account.accountInfo.accountKey == key.GetPublicKey() && account.balance > 1000) {
        return std::make_unique<TOpTransaction>(n, account.n_operation + 1, 0, key, 7, 1,
                                                TRawBytes("relayed"));
      }
    }
    throw std::runtime_error("no account of key 3");
  }

  // Takes the block as raw bytes rather than as an object, so that a test can also send a damaged
  // form.
  static void SendNewBlock(TNetConnection& link, const TRawBytes& blockForm) {
    TMemoryStream data;
    TNetNewBlockPayload::Write(data, blockForm, 0);
    link.SendFrame(TNetTransferType::ntp_autosend, CT_NetOp_NewBlock, 0, 0, &data);
  }

  // Members are destroyed in reverse order: the folders outlive the node processes that write in
  // them, and the network profile outlives everything else here.
  TScopedNetworkProfile production_{TNetworkProfile::Production()};
  TTemporaryFolder homeA_, homeB_, homeC_;
  std::unique_ptr<TTestNodeProcess> a_, b_, c_;
  TDNBank bank_;
  chaintest::TMemoryBlockStorage& storage_ = chaintest::MemoryStorageOf(bank_);
  std::shared_ptr<TNetData> netData_;
  std::shared_ptr<TNetClient> link_;
};

// B and C are given no peer but A, and this process links to A alone, so what they log about the
// operation and the block shows that A passed it on.
TEST_F(NodeRelayMultiNodeTest, AnOperationAndAMinedBlockReachTheOtherNodes) {
  link_ = LinkToA();
  ASSERT_TRUE(link_->Connected());
  auto transfer = Transfer();
  TOperationsHashTree tree;
  tree.AddOperation(*transfer);
  ASSERT_TRUE(link_->SendAddOperations(&tree));
  const std::string accepted = "Finalizing AddOperations Connection:";
  EXPECT_TRUE(a_->WaitForLine({accepted, "valids:1"}, 20s));
  EXPECT_TRUE(b_->WaitForLine({accepted, "valids:1"}, 20s));
  EXPECT_TRUE(c_->WaitForLine({accepted, "valids:1"}, 20s));

  // One block on top of the chain, carrying the operation, mined here on every core.
  TDNOperationsComp block(&bank_);
  block.Clear(true);
  std::string errors;
  ASSERT_TRUE(block.AddOperation(true, *transfer, errors)) << errors;
  TECPrivateKey miner;
  premined::LoadKey(miner, 0);
  block.SetAccountKey(miner.GetPublicKey());
  TOperationBlock header = block.OperationBlock();
  ASSERT_TRUE(TNonceSearch::MineHeader(header, 0, errors)) << errors;
  // MineHeader worked on a copy of the header. The timestamp and nonce it settled on must both go
  // back into the block, or the proof of work would not match the block sent.
  block.SetTimestamp(header.timestamp);
  block.SetNOnce(header.nonce);
  TMemoryStream form;
  block.SaveNetworkForm(false, form);
  SendNewBlock(*link_, form.Bytes());
  // The space at the end keeps a height from matching a longer number that starts with the same
  // digits, as 35 would match 350.
  const std::string height = "New block height:" + std::to_string(premined::kMainBlocks) + " ";
  EXPECT_TRUE(a_->WaitForLine({height}, 20s)) << LinesOf(a_->Log(), "lock");
  EXPECT_TRUE(b_->WaitForLine({height}, 20s));
  EXPECT_TRUE(c_->WaitForLine({height}, 20s));
  // The block carried the pending operation: the pools, sanitised on the new chain, hold
  // nothing to resend.
  EXPECT_EQ(LinesOf(b_->Log(), "Resending "), "");
  EXPECT_EQ(LinesOf(c_->Log(), "Resending "), "");
}

TEST_F(NodeRelayMultiNodeTest, ANodeThatRefusesABadBlockDisconnectsAndBlacklistsTheSender) {
  link_ = LinkToA();
  ASSERT_TRUE(link_->Connected());
  TDNOperationsComp block(&bank_);
  block.Clear(true);
  TMemoryStream form;
  block.SaveNetworkForm(false, form);
  TRawBytes cut = form.Bytes();
  // Half of a well-formed block form: the data ends in the middle, so A fails while decoding it,
  // before it can judge the block itself.
  cut.resize(cut.size() / 2);
  SendNewBlock(*link_, cut);
  EXPECT_TRUE(a_->WaitForLine({"Disconecting 127.0.0.9:", "Error decoding new account"}, 20s));
  // A's log line and the closing of the link on this side are separate events, so the link gets up
  // to 5 more seconds to drop.
  for (int i = 0; i < 100 && link_->Connected(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(link_->Connected());
  // The next link from that host is refused.
  auto again = TNetClient::Create(netData_);
  // The result is left unread because the refusal is A's decision, and A's log is where it is
  // checked.
  again->ConnectTo("127.0.0.2", a_->Port());
  EXPECT_TRUE(a_->WaitForLine({"Refusing Blacklist ip: 127.0.0.9:"}, 20s));
}

}  // namespace

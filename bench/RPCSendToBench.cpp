// "sendto" calls per second over loopback against a node on the pre-mined chain with the fixture
// wallet: each call reads the pending state under the node's operations lock, signs, and the
// pool verifies and applies the transfer. Next to it, in the same run, the signing alone and the
// verification alone of the same transfer, so that the price of the JSON-RPC exchange and the
// pool shows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

// Defined ahead of the test headers, because a macro reaches only the text that follows it.
#define TAVROK_TEST_DATA_DIR TAVROK_SOURCE_DIR "/tests/data"
#include "../tests/chain/MemoryStorage.h"
#include "../tests/chain/PreminedChains.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "core/UWalletKeys.h"
#include "net/UBlockSocket.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "rpc/URPC.h"

namespace {

// The node, wallet and server, made once for the program; the node is the process's singleton.
struct TSendToSetup {
  // The temporary folder; main removes it last.
  std::string home;
  // The server gets a plain pointer to this node, so the reference is held until the server is
  // stopped and detached.
  std::shared_ptr<TNode> node;
  TWalletKeysExt wallet;
  std::unique_ptr<TRPCServer> server;
  // With target, filled by ChooseAccounts; the two start equal, which there means that no target
  // is chosen yet.
  uint32_t sender = 0;
  uint32_t target = 0;
  // Stays null unless a wallet account with a balance above zero is found; the signing and
  // verifying benchmarks dereference it.
  std::shared_ptr<const TECPrivateKey> senderKey;

  // The order matters: HOME changes before the node is made, and chain and wallet are both in
  // place before ChooseAccounts reads them.
  TSendToSetup() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/tavrok-sendto-XXXXXX";
    home = mkdtemp(folder);
    setenv("HOME", home.c_str(), 1);
    node = TNode::GlobalNode();
    chaintest::MemoryStorageOf(node->Bank());
    premined::AddBlocks(node->Bank(), premined::MainChain(), premined::kMainBlocks);
    node->Operations().SanitizeOperations();
    TRawBytes walletBytes;
    TFileUtil::ReadWholeFile(premined::WalletFile(), walletBytes);
    // The wallet works on a copy, so that nothing it saves lands in the fixture.
    TFileUtil::WriteFileAtomically(home + "/WalletKeys.dat", walletBytes, 0600);
    wallet.SetFileName(home + "/WalletKeys.dat");
    wallet.SetSafeBox(&node->Bank().SafeBox());
    ChooseAccounts();
    server = std::make_unique<TRPCServer>();
    server->SetIniFileName(home + "/rpc.ini");
    server->SetBindAddress("127.0.0.1");
    // Port 0 lets the system pick a free port; BoundPort tells which one after the start.
    server->SetPort(0);
    server->SetNode(node.get());
    server->SetWalletKeys(&wallet);
    // Started last, when node and wallet are already attached.
    server->SetActive(true);
  }

  // The wallet's richest account sends to another account of the wallet.
  void ChooseAccounts() {
    const TDNSafeBox& box = node->Bank().SafeBox();
    uint64_t best = 0;
    for (uint32_t a = 0; a < box.AccountsCount(); ++a) {
      const TAccount account = box.Account(a);
      if (TAccountComp::IsNewAccountLocked(a, box.BlocksCount())) continue;
      const int index = wallet.IndexOfAccountKey(account.accountInfo.accountKey);
      if (index < 0) continue;
      if (account.balance > best) {
        best = account.balance;
        // The former richest account becomes the target. With balances 50, 30 and 80 in accounts
        // 0, 1 and 2, the pair goes from 0 to 0, then 0 to 1, and ends as 2 to 0.
        target = sender;
        sender = a;
        senderKey = wallet.GetKey(index).PrivateKey;
      } else if (target == sender) {
        target = a;
      }
    }
  }
};

// Built on the first call, which the benchmarks make before their timed loops.
TSendToSetup& Setup() {
  static TSendToSetup setup;
  return setup;
}

// The request names no operation number, so the same text can be sent on every iteration.
std::string SendToRequest(const TSendToSetup& setup) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"sendto","params":{"sender":)" +
                           std::to_string(setup.sender) + R"(,"target":)" +
                           std::to_string(setup.target) + R"(,"amount":0.0001,"fee":0.0001}})";
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads until the peer closes or a wait brings nothing, without parsing Content-Length. A failed
// connection gives an empty string.
std::string Exchange(uint16_t port, const std::string& request) {
  TTCPBlockSocket socket;
  if (!socket.Connect("127.0.0.1", port)) return std::string();
  socket.SendBuffer(request.data(), static_cast<int64_t>(request.size()));
  std::string answer;
  char buffer[4096];
  while (socket.CanRead(5000)) {
    const int64_t count = socket.RecvBuffer(buffer, sizeof(buffer));
    if (count <= 0) break;
    answer.append(buffer, static_cast<size_t>(count));
  }
  return answer;
}

void BM_SendToOverLoopback(benchmark::State& state) {
  TSendToSetup& setup = Setup();
  const std::string request = SendToRequest(setup);
  const uint16_t port = setup.server->BoundPort();
  for (auto _ : state) {
    const std::string answer = Exchange(port, request);
    if (answer.find("\"optype\":1") == std::string::npos) {
      // Without a header end, find gives npos, and npos + 1 wraps to 0, so the whole answer is
      // shown.
      state.SkipWithError(("sendto failed: " + answer.substr(answer.find("\r\n\r\n") + 1)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Empties the pool of the transfers this run left pending.
  setup.node->Operations().Clear(true);
}
// Real time, because the server works on other threads than the one measured. The 2000 calls take
// 2000 * 0.0002 = 0.4 from the sender, fees included.
BENCHMARK(BM_SendToOverLoopback)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

void BM_SignTransferOnly(benchmark::State& state) {
  TSendToSetup& setup = Setup();
  uint32_t n = 1;
  for (auto _ : state) {
    // The number grows with each iteration, so no two signed transfers are alike.
    TOpTransaction operation(setup.sender, n++, setup.target, *setup.senderKey, 1, 1, TRawBytes());
    benchmark::DoNotOptimize(operation.SignatureValid());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignTransferOnly)->Unit(benchmark::kMicrosecond);

void BM_VerifyTransferOnly(benchmark::State& state) {
  TSendToSetup& setup = Setup();
  // Signed once outside the loop, which leaves only the verification in the measured time.
  TOpTransaction operation(setup.sender, 1, setup.target, *setup.senderKey, 1, 1, TRawBytes());
  TOperationSignatureInputs inputs;
  operation.SignatureInputs(inputs);
  const TECDSA_Public publicKey = setup.senderKey->GetPublicKey();
  for (auto _ : state) {
    if (!TCrypto::ECDSAVerify(publicKey, inputs.signBuffer, inputs.signature)) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyTransferOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The server stops before its node and wallet are detached, and the wallet lets go of the state
  // before the node that owns it is released. The setup itself is static and lives on past main,
  // so its members must not keep pointers into the freed node.
  Setup().server->SetActive(false);
  Setup().server->SetNode(nullptr);
  Setup().server->SetWalletKeys(nullptr);
  Setup().wallet.SetSafeBox(nullptr);
  Setup().node.reset();
  TNode::FreeNode();
  TNetData::FreeInstance();
  std::filesystem::remove_all(Setup().home);
  benchmark::Shutdown();
  return 0;
}

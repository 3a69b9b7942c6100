// The node of the JSON-RPC method tests: a temporary HOME, the process's node holding the
// pre-mined main chain (or its first blocks) in a memory storage, a wallet holding the fixture
// keys (a copy of the fixture wallet file in that HOME, empty password, so unlocked) indexed over
// the chain, and a JSON-RPC server on a free loopback port serving the standard methods.
// One harness per test program at a time (the node is the process's singleton): keep it for a
// suite (SetUpTestSuite) and undo what a test changed (ClearPending). Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "chain/MemoryStorage.h"
#include "chain/PreminedChains.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperationsComp.h"
#include "core/USafeBoxTransaction.h"
#include "core/UWalletKeys.h"
#include "net/UNetData.h"
#include "net/UNode.h"
#include "rpc/RPCTestSupport.h"

namespace rpctest {

// Ordered: member order is part of every answer.
using ojson = nlohmann::ordered_json;

class TRPCNodeHarness {
 public:
  explicit TRPCNodeHarness(uint32_t blocks = premined::kMainBlocks) {
    const char* home = std::getenv("HOME");
    if (home != nullptr) oldHome_ = home;
    setenv("HOME", home_.Path().c_str(), 1);
    node_ = TNode::GlobalNode();
    chaintest::MemoryStorageOf(node_->Bank());
    premined::AddBlocks(node_->Bank(), premined::MainChain(), blocks);
    node_->Operations().SanitizeOperations();
    CopyFile(premined::WalletFile(), home_.File("WalletKeys.dat"));
    wallet_.SetFileName(home_.File("WalletKeys.dat"));
    wallet_.SetSafeBox(&node_->Bank().SafeBox());
    server_.Server().SetIniFileName(home_.File("rpc.ini"));
    server_.Server().SetNode(node_.get());
    server_.Server().SetWalletKeys(&wallet_);
    server_.Start();
  }

  ~TRPCNodeHarness() {
    server_.Server().SetActive(false);
    server_.Server().SetNode(nullptr);
    server_.Server().SetWalletKeys(nullptr);
    wallet_.SetSafeBox(nullptr);
    node_.reset();
    TNode::FreeNode();
    TNetData::FreeInstance();
    if (oldHome_) {
      setenv("HOME", oldHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  TRPCNodeHarness(const TRPCNodeHarness&) = delete;
  TRPCNodeHarness& operator=(const TRPCNodeHarness&) = delete;

  TNode& Node() { return *node_; }
  TDNBank& Bank() { return node_->Bank(); }
  TDNOperationsComp& Pool() { return node_->Operations(); }
  TWalletKeysExt& Wallet() { return wallet_; }
  TRPCServer& Server() { return server_.Server(); }
  uint16_t Port() const { return server_.Port(); }
  const std::string& Home() const { return home_.Path(); }

  // The reply's body text of one call with these params (an object, or any JSON text).
  std::string CallText(const std::string& method, const ojson& params = ojson::object()) {
    const ojson request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    const THTTPAnswer answer = Post(Port(), request.dump());
    EXPECT_EQ(answer.code, CURLE_OK) << method;
    return answer.body;
  }
  ojson Call(const std::string& method, const ojson& params = ojson::object()) {
    return ojson::parse(CallText(method, params), nullptr, false);
  }
  // "result" of a call, or {"error": code, "message": text} of a failed one.
  ojson Outcome(const std::string& method, const ojson& params = ojson::object()) {
    const ojson reply = Call(method, params);
    if (reply.contains("error") && !reply["error"].is_null())
      return {{"error", reply["error"]["code"]}, {"message", reply["error"]["message"]}};
    return reply["result"];
  }
  static ojson Error(int code, const std::string& message) {
    return {{"error", code}, {"message", message}};
  }

  // The private key of the wallet key that owns an account.
  std::shared_ptr<const TECPrivateKey> OwnerKey(uint32_t account) {
    const TECDSA_Public owner = Bank().SafeBox().Account(account).accountInfo.accountKey;
    const int index = wallet_.IndexOfAccountKey(owner);
    return index < 0 ? nullptr : wallet_.GetKey(index).PrivateKey;
  }

  // A transfer signed by the sender's wallet key, added to the pending pool; the pool's error
  // text, empty on success.
  std::string AddPendingTransfer(uint32_t sender, uint32_t target, uint64_t amount, uint64_t fee,
                                 const std::string& payload = std::string()) {
    const auto key = OwnerKey(sender);
    if (!key) return "no wallet key for " + std::to_string(sender);
    TDNOperationsComp& pool = Pool();
    pool.Lock();
    const uint32_t nOperation = pool.SafeBoxTransaction()->Account(sender).n_operation + 1;
    pool.Unlock();
    TOpTransaction operation(sender, nOperation, target, *key, amount, fee, TRawBytes(payload));
    std::string errors;
    if (!pool.AddOperation(true, operation, errors)) return errors.empty() ? "refused" : errors;
    return std::string();
  }
  // The pool emptied, on top of the chain again.
  void ClearPending() { Pool().Clear(true); }

 private:
  static void CopyFile(const std::string& from, const std::string& to) {
    TRawBytes bytes;
    ASSERT_TRUE(TFileUtil::ReadWholeFile(from, bytes)) << from;
    TFileUtil::WriteFileAtomically(to, bytes, 0600);
  }

  std::optional<std::string> oldHome_;
  TTemporaryFolder home_;
  std::shared_ptr<TNode> node_;
  TWalletKeysExt wallet_;
  TTestServer server_;
};

}  // namespace rpctest

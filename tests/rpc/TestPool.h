// A small pool for the miner's tests, speaking the pool-mining line protocol over loopback: it
// sends its job to each miner at connection and whenever the job changes, answers "miner-notify"
// requests with the job, and records every "miner-submit" (answering it with a result).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/UCrypto.h"
#include "net/UTCPIP.h"
#include "rpc/UPoolMining.h"

struct TTestJob {
  uint32_t block = 0;
  uint16_t version = 0;
  TRawBytes part1;
  TRawBytes payload_start;
  TRawBytes part3;
  uint32_t target = 0;
  TRawBytes target_pow;
  uint32_t timestamp = 0;
};

// One "miner-submit" as the pool read it.
struct TTestSubmit {
  std::string payloadHex;
  uint32_t timestamp = 0;
  int64_t nonceAsSent = 0;
  uint32_t nonce = 0;  // the low 32 bits of what was sent
};

class TTestPool : public TNetTcpIpServer {
 public:
  explicit TTestPool(const TTestJob& job) : job_(job) {
    SetClientClass(&NetTcpIpClientClassOf<TJSONRPCTcpIpClient>);
    SetBindAddress("127.0.0.1");
    SetPort(0);
    SetActive(true);
  }
  ~TTestPool() override { SetActive(false); }

  // Takes a new job and sends it to every connected miner.
  void SetJob(const TTestJob& job) {
    {
      std::lock_guard guard(mutex_);
      job_ = job;
    }
    auto& clients = LockClientList();
    for (const auto& client : clients) {
      if (auto rpc = std::dynamic_pointer_cast<TJSONRPCTcpIpClient>(client)) SendJob(*rpc, nullptr);
    }
    UnlockClientList();
  }
  // Ends every miner's connection.
  void DropMiners() {
    auto& clients = LockClientList();
    for (const auto& client : clients) client->Discconnect();
    UnlockClientList();
  }
  std::vector<TTestSubmit> Submits() const {
    std::lock_guard guard(mutex_);
    return submits_;
  }
  int Connections() const { return connections_.load(); }
  int NotifyRequests() const { return notifyRequests_.load(); }

  static TDNJSONObject* JobObject(const TTestJob& job, TDNJSONObject& object) {
    object.ValueByName("block").SetValue(job.block);
    object.ValueByName("version").SetValue(job.version);
    object.ValueByName("part1").SetValue(TCrypto::ToHexaString(job.part1));
    object.ValueByName("payload_start").SetValue(TCrypto::ToHexaString(job.payload_start));
    object.ValueByName("part3").SetValue(TCrypto::ToHexaString(job.part3));
    object.ValueByName("target").SetValue(job.target);
    object.ValueByName("target_pow").SetValue(TCrypto::ToHexaString(job.target_pow));
    object.ValueByName("timestamp").SetValue(job.timestamp);
    return &object;
  }

 protected:
  void HandleNewConnection(TTcpIpSocketThread& thread,
                           const std::shared_ptr<TNetTcpIpClient>& client) override {
    auto rpc = std::dynamic_pointer_cast<TJSONRPCTcpIpClient>(client);
    if (!rpc) return;
    ++connections_;
    SendJob(*rpc, nullptr);
    while (!thread.Terminated() && rpc->Connected() && Active()) {
      TDNJSONObject message;
      std::string answered;
      if (!rpc->ProcessBuffer(nullptr, 20, false, answered, message)) continue;
      const std::string method = message.AsString("method", "");
      TDNJSONScalar id;
      if (const TDNJSONNameValue* member = message.FindName("id")) {
        if (const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value()))
          id = value->Value();
      }
      if (method == "miner-notify") {
        ++notifyRequests_;
        SendJob(*rpc, &id);
      } else if (method == "miner-submit") {
        TDNJSONObject& solution = message.ArrayByName("params").ObjectAt(0);
        TTestSubmit submit;
        submit.payloadHex = solution.AsString("payload", "");
        submit.timestamp = static_cast<uint32_t>(solution.AsInt64("timestamp", 0));
        submit.nonceAsSent = solution.AsInt64("nonce", 0);
        submit.nonce = static_cast<uint32_t>(submit.nonceAsSent);
        {
          std::lock_guard guard(mutex_);
          submits_.push_back(submit);
        }
        TDNJSONObject result;
        result.ValueByName("nonce").SetValue(submit.nonce);
        rpc->SendReply(&result, id);
      }
    }
  }

 private:
  // As a notification (id nullptr) or as the answer to the request with that id.
  void SendJob(TJSONRPCTcpIpClient& rpc, const TDNJSONScalar* id) {
    TTestJob job;
    {
      std::lock_guard guard(mutex_);
      job = job_;
    }
    TDNJSONObject object;
    JobObject(job, object);
    if (id == nullptr) {
      rpc.SendRequest("miner-notify", &object, TDNJSONScalar());
    } else {
      rpc.SendReply(&object, *id);
    }
  }

  mutable std::mutex mutex_;
  TTestJob job_;
  std::vector<TTestSubmit> submits_;
  std::atomic<int> connections_{0};
  std::atomic<int> notifyRequests_{0};
};

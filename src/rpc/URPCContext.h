// What JSON-RPC request threads share with the server that started them.
//
// TRPCMethodTable: the method names in the order in which a call's name is compared, each bound
//   to its handler (or not yet bound). A value: the context hands out immutable snapshots.
// TRPCCall: one call as a method sees it: its name, parameters, reply, error number and text,
//   the node and the wallet key store, and the parameter rules shared by every method. Lives on
//   the request thread for that call only.
// TRPCContext: the one object through which request threads reach the node, the wallet key store,
//   the method table and the server's settings. Held by std::shared_ptr by the server and by every
//   request thread, so it outlives both; the node and wallet it points to are never freed under a
//   method: Detach() waits until no call uses them. Any thread may call any member.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "rpc/UJSONFunctions.h"

class TNode;
class TWalletKeysExt;
class TTCPBlockSocket;
class TRPCCall;

// A method: true when it succeeded and wrote its "result" into the reply; false with the call's
// error number and text set. It may raise; the exchange turns that into error 100.
using TRPCMethod = std::function<bool(TRPCCall& call)>;

class TRPCMethodTable {
 public:
  struct TEntry {
    std::string name;
    TRPCMethod method;  // empty while the method is not bound
  };

  // The standard method names in their order, none bound.
  TRPCMethodTable();

  // Binds a standard name to its method; a name outside the table is appended after them.
  void Register(const std::string& name, TRPCMethod method);
  // The method of the first entry with exactly this name (byte for byte), or nullptr when there
  // is none or it is not bound.
  const TRPCMethod* Find(const std::string& name) const;
  const std::vector<TEntry>& Entries() const { return entries_; }

  // The 43 standard names in their order of comparison.
  static const std::vector<std::string>& StandardNames();

 private:
  std::vector<TEntry> entries_;
};

// The settings a request thread reads, as one snapshot.
struct TRPCSettings {
  std::string validIPs = "127.0.0.1;localhost";  // empty: every address
  std::string allowedOrigin;                     // empty: no browser origin is served
  uint32_t receiveTimeoutMs = 5000;              // each receive of a request
  uint32_t exchangeDeadlineMs = 30000;           // the whole exchange
};

class TRPCContext {
 public:
  // At most this many request threads run at once; the listener waits at the cap.
  static constexpr int kMaxRequestThreads = 128;

  TRPCContext();
  TRPCContext(const TRPCContext&) = delete;
  TRPCContext& operator=(const TRPCContext&) = delete;

  // Node and wallet key store: not owned; set by the owner of the server before use.
  void SetNode(TNode* node);
  void SetWalletKeys(TWalletKeysExt* walletKeys);
  TNode* Node() const;
  TWalletKeysExt* WalletKeys() const;

  // Forgets the node and wallet after every call that uses them has ended (it waits); calls
  // that start afterwards see neither. Request threads still reading a request are woken (their
  // sockets shut down).
  void Detach();

  // A call's hold on the node and wallet: while it lives, Detach() waits.
  class TUse {
   public:
    explicit TUse(TRPCContext& context);
    ~TUse();
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    TNode* Node() const { return node_; }
    TWalletKeysExt* WalletKeys() const { return walletKeys_; }

   private:
    TRPCContext& context_;
    TNode* node_ = nullptr;
    TWalletKeysExt* walletKeys_ = nullptr;
  };

  void RegisterMethod(const std::string& name, TRPCMethod method);
  std::shared_ptr<const TRPCMethodTable> Methods() const;

  TRPCSettings Settings() const;
  // Whether the settings changed.
  bool SetValidIPs(const std::string& validIPs);
  void SetAllowedOrigin(const std::string& origin);
  // Shorter waits for tests; the defaults are 5000 ms and 30000 ms.
  void SetTimeouts(uint32_t receiveTimeoutMs, uint32_t exchangeDeadlineMs);
  // True when the allowed list is empty or holds the address as a whole entry (entries split at
  // ";", blanks around each removed).
  static bool IsValidClientIP(const std::string& validIPs, const std::string& address);
  bool IsValidClientIP(const std::string& address) const;

  // Request-thread accounting. RequestStarted() before the thread starts, RequestEnded() as the
  // thread's last use of the context.
  void RequestStarted();
  void RequestEnded();
  int RunningRequests() const;
  // Waits up to timeoutMs until fewer than kMaxRequestThreads run; true when there is room.
  bool WaitForRequestSlot(uint32_t timeoutMs);
  // Waits up to timeoutMs until no request thread runs; true when none does.
  bool WaitForNoRequests(uint32_t timeoutMs);

  // The sockets of running requests, shut down by Detach() so that waiting reads end at once.
  // A socket registered after Detach() is shut down at once; false then.
  bool RegisterSocket(TTCPBlockSocket& socket);
  void UnregisterSocket(TTCPBlockSocket& socket);
  bool Closing() const { return closing_.load(); }

  // The dispatcher: compares the name with the table's names in order and runs the first match.
  // No bound match: false with error 1001. A method's exception passes on to the caller.
  bool ProcessMethod(const std::string& method, TDNJSONObject& params, TDNJSONObject& reply,
                     int32_t& errorNumber, std::string& errorText);

 private:
  mutable std::mutex mutex_;  // guards every field below but the atomics
  std::condition_variable changed_;
  TNode* node_ = nullptr;
  TWalletKeysExt* walletKeys_ = nullptr;
  int users_ = 0;
  int runningRequests_ = 0;
  std::shared_ptr<const TRPCMethodTable> methods_;
  TRPCSettings settings_;
  std::set<TTCPBlockSocket*> sockets_;
  std::atomic<bool> closing_{false};
};

// One call, as a method sees it.
class TRPCCall {
 public:
  TRPCCall(const TRPCContext::TUse& use, const std::string& method, TDNJSONObject& params,
           TDNJSONObject& reply);

  const std::string& Method() const { return method_; }
  TDNJSONObject& Params() { return params_; }
  TDNJSONObject& Reply() { return reply_; }
  // nullptr while the server has none (or is shutting down).
  TNode* Node() const { return use_.Node(); }
  TWalletKeysExt* WalletKeys() const { return use_.WalletKeys(); }

  int32_t ErrorNumber() const { return errorNumber_; }
  const std::string& ErrorText() const { return errorText_; }
  // Sets the error and gives false, so that a method can end with `return call.Fail(...)`.
  bool Fail(int32_t number, const std::string& text);

  // The reply's "result" as an object or as an array, created on first use.
  TDNJSONObject& ResultAsObject() { return reply_.ObjectByName("result"); }
  TDNJSONArray& ResultAsArray() { return reply_.ArrayByName("result"); }

  // Parameter reading: a parameter is present when the params object has a member of exactly
  // this name. The getters create an absent member (as null), so test presence first.
  bool HasParam(const std::string& name) const { return params_.IndexOfName(name) >= 0; }
  // The member's scalar as an unsigned 32-bit number (low 32 bits); MaxAccountNumber or
  // MaxBlockNumber stand for "not given".
  uint32_t CardinalParam(const std::string& name, uint32_t defaultValue);
  uint32_t AccountParam(const std::string& name);
  uint32_t BlockParam(const std::string& name);
  int32_t IntegerParam(const std::string& name, int32_t defaultValue);
  // Coins as a double, times 10000, rounded to the nearest integer with ties to even; 0 when
  // absent or not a number.
  int64_t MoneyParam(const std::string& name);
  // Hexadecimal text decoded; empty for an absent member, an odd length or a bad digit.
  TRawBytes BytesParam(const std::string& name);
  std::string TextParam(const std::string& name, const std::string& defaultValue);

  // The public key given as prefix+"b58_pubkey" and/or prefix+"enc_pubkey"; false with the
  // error text (and the empty key) when missing, different or invalid. Sets no error number.
  bool ReadKeyParam(const std::string& prefix, TECDSA_Public& key, std::string& errors);

  // The wallet-lock test of the methods that sign: false with error 1015 when the wallet is
  // locked (or there is none).
  bool RequireUnlockedWallet();

 private:
  const TRPCContext::TUse& use_;
  std::string method_;
  TDNJSONObject& params_;
  TDNJSONObject& reply_;
  int32_t errorNumber_ = 0;
  std::string errorText_;
};

// JSON-RPC error numbers.
namespace rpc_errors {
inline constexpr int32_t kInternalError = 100;
inline constexpr int32_t kMethodNotFound = 1001;
inline constexpr int32_t kInvalidAccount = 1002;
inline constexpr int32_t kInvalidBlock = 1003;
inline constexpr int32_t kInvalidOperation = 1004;
inline constexpr int32_t kInvalidPubKey = 1005;
inline constexpr int32_t kInvalidAccountName = 1006;
inline constexpr int32_t kNotFound = 1010;
inline constexpr int32_t kWalletPasswordProtected = 1015;
inline constexpr int32_t kInvalidData = 1016;
}  // namespace rpc_errors

/*
 * Turns each change of the pending pool into a round of JSON notices and posts them over HTTP from
 * a worker thread. The event handler reads the address from the ini file, copies the pool's
 * notices and passes them to Hand, which keeps a single waiting round. The worker loops through
 * TakeRound, posts the notices in order and calls RoundEnded. One mutex guards the waiting round,
 * both counters and the ini file name; one condition variable serves both the worker and
 * WaitUntilIdle. The address is checked as text before a round is made, and again as a resolved
 * address when the socket is opened.
 */
#include "rpc/UNewOperationsNotifier.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "chain/UOperation.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/ULog.h"
#include "rpc/UJSONFunctions.h"

namespace {

constexpr const char* kSender = "TNewOperationsNotifier";
constexpr long kConnectTimeoutMs = 5000;
constexpr long kTotalTimeoutMs = 10000;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Folds only A to Z, independent of the locale; any other byte must match exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lowerA = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] - 'A' + 'a' : a[i];
    const auto lowerB = (b[i] >= 'A' && b[i] <= 'Z') ? b[i] - 'A' + 'a' : b[i];
    if (lowerA != lowerB) return false;
  }
  return true;
}

bool IsLoopbackIPv4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl takes any count other than the offered one as a write error, so the full size is
// claimed. Without a callback the reply would go to standard output.
size_t DropReply(char*, size_t size, size_t count, void*) {
  return size * count;
}

// A nonzero result makes libcurl abort the transfer. An empty function means that nothing can
// cancel it.
int CancelWhenAsked(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& poll = *static_cast<const std::function<bool()>*>(cancelled);
  return poll && poll() ? 1 : 0;
}

// The last guard: whatever the address resolved to, a socket is opened only towards loopback.
curl_socket_t OpenLoopbackSocket(void*, curlsocktype, curl_sockaddr* address) {
  bool loopback = false;
  // The length is checked before the cast, so a whole sockaddr_in is there to read. Only IPv4
  // passes: "localhost" resolved to ::1 gets no socket.
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address->addr);
    loopback = (ntohl(ipv4->sin_addr.s_addr) >> 24) == 127;
  }
  if (!loopback) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

struct TCurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

// ---- notices ----

TNewOperationNotice TNewOperationNotice::Of(const TDNOperation& operation) {
  TNewOperationNotice notice;
  notice.signerAccount = operation.SignerAccount();
  // The signer must be set first, because it is also the account from whose view the summary is
  // built.
  TOperationResume::BuildOperationResume(0, operation, notice.signerAccount, notice.summary);
  return notice;
}

std::string NewOperationNoticeJSON(const TNewOperationNotice& notice) {
  const TOperationResume& summary = notice.summary;
  // Negating in unsigned arithmetic: the lowest signed value negates to itself instead of
  // overflowing.
  const auto negated = [](int64_t money) {
    return static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(money));
  };
  TDNJSONObject object;
  object.ValueByName("from").SetValue(TAccountComp::AccountNumberToText(notice.signerAccount));
  object.ValueByName("to").SetValue(std::to_string(static_cast<uint32_t>(summary.dest_account)));
  // A summary amount of -25 is sent as 25 units; the balance below keeps its sign.
  object.ValueByName("amount").SetValue(TAccountComp::FormatMoney(negated(summary.amount)));
  object.ValueByName("fee").SetValue(TAccountComp::FormatMoney(negated(summary.fee)));
  object.ValueByName("balance").SetValue(TAccountComp::FormatMoney(summary.balance));
  object.ValueByName("ophash").SetValue(TCrypto::ToHexaString(summary.ophash));
  object.ValueByName("payload").SetValue(
      TCrypto::AllBytesPrintable(summary.payload) ? summary.payload : std::string());
  return object.ToCompactJSON();
}

// ---- settings ----

std::string IniTextValue(const std::string& text, const std::string& section,
                         const std::string& key) {
  // Stays false until the wanted header is met, so keys above the first section are ignored. A
  // section that appears twice is searched both times, and the first matching key wins.
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    // Moves on before the continue statements below, which would otherwise loop forever on the
    // same line.
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      inSection = close != std::string::npos &&
                  SameNameIgnoringCase(Trimmed(line.substr(1, close - 1)), section);
      continue;
    }
    const size_t equals = line.find('=');
    if (inSection && equals != std::string::npos &&
        SameNameIgnoringCase(Trimmed(line.substr(0, equals)), key)) {
      // Only the first "=" splits the line, so "Transaction = a=b" gives "a=b".
      return Trimmed(line.substr(equals + 1));
    }
  }
  return std::string();
}

std::string IniFileValue(const std::string& fileName, const std::string& section,
                         const std::string& key) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return std::string();
  // One byte more than the limit is asked for, so an oversized file shows without a separate size
  // query: 1048576 bytes pass, 1048577 are refused.
  std::string text(kMaxIniFileSize + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail bit, so the byte count decides, not the
  // stream state.
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kMaxIniFileSize) {
    TLog::BroadcastLog(TLogType::lterror, kSender, "Settings file " + fileName + " is too large");
    return std::string();
  }
  return IniTextValue(text, section, key);
}

bool IsLoopbackNoticeAddress(const std::string& url) {
  // Uses libcurl's own parser, the library that later does the post. With flags 0 an address
  // without a scheme is refused.
  std::unique_ptr<CURLU, TCurlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool loopback = false;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string schemeText = scheme;
    const std::string hostText = host;
    loopback =
        (SameNameIgnoringCase(schemeText, "http") || SameNameIgnoringCase(schemeText, "https")) &&
        (SameNameIgnoringCase(hostText, "localhost") || IsLoopbackIPv4(hostText));
  }
  // The strings from curl_url_get belong to the caller. Either may still be null here, which
  // curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  return loopback;
}

bool PostNotice(const std::string& url, const std::string& body,
                const std::function<bool()>& cancelled) {
  InitialiseCurlOnce();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) return false;
  std::unique_ptr<curl_slist, TCurlDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so its 3xx status reaches the final test and counts as delivered.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which is unsuitable for a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &OpenLoopbackSocket);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl keeps the pointer and does not copy the body, so body must live until the transfer
  // ends. The explicit size below saves it from looking for a terminating zero.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DropReply);
  // The progress callback is off by default; without this line CancelWhenAsked would not be
  // called.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CancelWhenAsked);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::function<bool()>*>(&cancelled));
  if (curl_easy_perform(handle) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status > 0 && status < 400;
}

// ---- worker ----

// Posts the rounds that its notifier hands over, one at a time. Owned and stopped by the notifier.
class TNewOperationsPosterThread : public TDNThread {
 public:
  explicit TNewOperationsPosterThread(TNewOperationsNotifier& owner) : owner_(owner) {}
  // The thread has to end here, while owner_ and the overridden BCExecute still exist.
  ~TNewOperationsPosterThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TNewOperationsPosterThread"; }

 protected:
  void BCExecute() override {
    while (std::optional<TNewOperationsNotifier::TRound> round = owner_.TakeRound(*this)) {
      // An exception gives up the rest of this round only; the loop then reports the round as
      // ended and waits for the next.
      try {
        PostRound(*round);
      } catch (const std::exception& e) {
        TLog::BroadcastLog(TLogType::lterror, kSender,
                           std::string("Error posting notices: ") + e.what());
      }
      // Each round taken needs exactly one such call, also after an early return, or WaitUntilIdle
      // could not see the counters meet.
      owner_.RoundEnded();
    }
  }

 private:
  void PostRound(const TNewOperationsNotifier::TRound& round) {
    const std::function<bool()> cancelled = [this] { return Terminated(); };
    for (const TNewOperationNotice& notice : round.notices) {
      if (Terminated()) return;
      SetDebugStep("Sending");
      // A failed post is not reported: the next notice follows.
      PostNotice(round.url, NewOperationNoticeJSON(notice), cancelled);
    }
    SetDebugStep("Waiting");
  }

  TNewOperationsNotifier& owner_;
};

// ---- notifier ----

TNewOperationsNotifier::TNewOperationsNotifier(std::string iniFileName)
    : iniFileName_(std::move(iniFileName)) {
  InitialiseCurlOnce();
}

TNewOperationsNotifier::~TNewOperationsNotifier() {
  if (!worker_) return;
  // The order matters: the stop flag is set first, then the sleeping worker is woken to see it,
  // and only then is the thread object destroyed, which waits for its end.
  worker_->Terminate();
  WakeWorker();
  worker_.reset();
}

void TNewOperationsNotifier::SetIniFileName(const std::string& fileName) {
  std::lock_guard<std::mutex> guard(mutex_);
  iniFileName_ = fileName;
}

std::string TNewOperationsNotifier::IniFileName() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return iniFileName_;
}

std::string TNewOperationsNotifier::NoticeAddress() const {
  // IniFileName returns a copy, so the mutex is not held while the file is read.
  const std::string url = IniFileValue(IniFileName(), kSection, kKey);
  if (url.empty()) return url;
  if (!IsLoopbackNoticeAddress(url)) {
    // The address may carry credentials: it is not logged.
    TLog::BroadcastLog(TLogType::lterror, kSender,
                       "New-operation notices refused: the address is not an http or https address "
                       "on this machine");
    return std::string();
  }
  return url;
}

void TNewOperationsNotifier::OnOperationsChanged(const TDNOperationsComp& pendingPool) {
  std::string url = NoticeAddress();
  if (url.empty()) return;
  TRound round{std::move(url), {}};
  pendingPool.Lock();
  // The lock is released by hand, so an exception while copying must pass through the catch block
  // or the pool would stay locked.
  try {
    round.notices.reserve(static_cast<size_t>(pendingPool.Count()));
    for (int i = 0; i < pendingPool.Count(); ++i) {
      round.notices.push_back(TNewOperationNotice::Of(pendingPool.GetOperation(i)));
    }
  } catch (...) {
    pendingPool.Unlock();
    throw;
  }
  pendingPool.Unlock();
  // Handed over after the unlock, so the pool's lock is never held while waiting for the
  // notifier's mutex.
  Hand(std::move(round));
}

void TNewOperationsNotifier::OnOperationsChanged(std::vector<TNewOperationNotice> notices) {
  std::string url = NoticeAddress();
  if (url.empty()) return;
  Hand(TRound{std::move(url), std::move(notices)});
}

void TNewOperationsNotifier::Hand(TRound round) {
  // Concurrent first callers wait here until one of them has started the worker. If starting
  // throws, the next call tries again.
  std::call_once(workerStarted_, [this] {
    worker_ = std::make_unique<TNewOperationsPosterThread>(*this);
    worker_->Start();
  });
  std::lock_guard<std::mutex> guard(mutex_);
  // Keeps the counters able to meet. With one round being posted and a second waiting, a third
  // gives queued 3 and ended 1; the two remaining posts bring ended to 3.
  if (pending_) ++ended_;  // the waiting round is superseded: only the newest pool matters
  pending_ = std::move(round);
  ++queued_;
  changed_.notify_all();
}

std::optional<TNewOperationsNotifier::TRound> TNewOperationsNotifier::TakeRound(
    const TDNThread& worker) {
  std::unique_lock<std::mutex> guard(mutex_);
  changed_.wait(guard, [&] { return pending_.has_value() || worker.Terminated(); });
  // Stopping goes before a waiting round, which is then left unposted.
  if (worker.Terminated()) return std::nullopt;
  std::optional<TRound> round = std::move(pending_);
  // A moved-from optional still holds a value. Without the reset the worker would at once take a
  // hollow round again and ended_ would overtake queued_.
  pending_.reset();
  return round;
}

void TNewOperationsNotifier::RoundEnded() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++ended_;
  changed_.notify_all();
}

void TNewOperationsNotifier::WakeWorker() {
  // The stop flag is not set under this mutex. Taking it here keeps the notification from falling
  // between the worker's test of the flag and its sleep, where it would be lost.
  std::lock_guard<std::mutex> guard(mutex_);
  changed_.notify_all();
}

uint64_t TNewOperationsNotifier::RoundsQueued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return queued_;
}

uint64_t TNewOperationsNotifier::RoundsEnded() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return ended_;
}

bool TNewOperationsNotifier::WaitUntilIdle(uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> guard(mutex_);
  // True at once when nothing was ever queued, false on time-out. A round handed over during the
  // wait must end too.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [this] { return ended_ == queued_; });
}

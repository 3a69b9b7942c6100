/*
 * Peer clock offsets are kept one per IP and reduced to a median that shifts this node's clock.
 * AddNewIp and RemoveIp change the samples under lock_ and both end in UpdateMedian, which sorts
 * them and publishes the result in the atomic offset_. AdjustedTime needs only that atomic.
 * Samples are reference counted, so each AddNewIp needs one matching RemoveIp for an IP's offset
 * to leave the median.
 */
#include "net/UNetworkAdjustedTime.h"

#include <algorithm>
#include <charconv>

#include "core/ULog.h"
#include "core/UTime.h"

namespace {

constexpr const char* kSender = "TNetworkAdjustedTime";

template <typename T>
std::string Decimal(T value) {
  // The longest 64-bit decimal, sign included, takes 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

}  // namespace

TNetworkAdjustedTime::TNetworkAdjustedTime(TUtcClock utcNow) : utcNow_(std::move(utcNow)) {}

uint32_t TNetworkAdjustedTime::UtcNow() const {
  // An empty clock function means the system's UTC time.
  return utcNow_ ? utcNow_() : UnivDateTimeToUnix();
}

void TNetworkAdjustedTime::AddNewIp(const std::string& ip, uint32_t peerTime) {
  std::string line;
  {
    TDNLockGuard guard(lock_);
    int index = IndexOfIp(ip);
    if (index < 0) {
      // Starts at zero references because the increment below, shared with known IPs, counts this
      // link.
      samples_.push_back(TSample{ip, 0, 0});
      index = static_cast<int>(samples_.size()) - 1;
    }
    // This reference is good only until UpdateMedian, whose sort moves other samples into its
    // place. As an example of the wrap below, peerTime 5 against an own clock of 4294967290 gives
    // an offset of 11.
    TSample& sample = samples_[static_cast<size_t>(index)];
    // The difference of two unsigned 32-bit times read as signed, as the wire values wrap.
    sample.offset = static_cast<int32_t>(peerTime - UtcNow());
    ++sample.references;
    ++sampleTotal_;
    UpdateMedian();
    line = "AddNewIp (" + ip + "," + Decimal(peerTime) + ") - Total:" + Decimal(samples_.size()) +
           "/" + Decimal(sampleTotal_) + " Offset:" + Decimal(offset_.load());
  }
  TLog::BroadcastLog(TLogType::ltdebug, kSender, line);
}

void TNetworkAdjustedTime::RemoveIp(const std::string& ip) {
  bool found = false;
  std::string totals;
  {
    TDNLockGuard guard(lock_);
    const int index = IndexOfIp(ip);
    if (index >= 0) {
      found = true;
      TSample& sample = samples_[static_cast<size_t>(index)];
      // The erase invalidates sample, so nothing after it may use the reference.
      if (--sample.references <= 0) samples_.erase(samples_.begin() + index);
      --sampleTotal_;
    }
    UpdateMedian();
    totals = "(" + ip + ") - Total:" + Decimal(samples_.size()) + "/" + Decimal(sampleTotal_) +
             " Offset:" + Decimal(offset_.load());
  }
  if (found) {
    TLog::BroadcastLog(TLogType::ltdebug, kSender, "RemoveIp " + totals);
  } else {
    TLog::BroadcastLog(TLogType::lterror, kSender, "RemoveIp not found " + totals);
  }
}

uint32_t TNetworkAdjustedTime::AdjustedTime() const {
  // A negative offset works through unsigned wrap-around: 1000 plus the converted -5 gives 995.
  return UtcNow() + static_cast<uint32_t>(offset_.load());
}

uint32_t TNetworkAdjustedTime::MaxTimestampForNewBlock() const {
  // The lock makes this wait for an update in progress, whereas a bare AdjustedTime call may still
  // use the previous offset.
  TDNLockGuard guard(lock_);
  return AdjustedTime() + kMaxFutureBlockSeconds;
}

int32_t TNetworkAdjustedTime::SampleTotal() const {
  TDNLockGuard guard(lock_);
  return sampleTotal_;
}

int TNetworkAdjustedTime::SampleCount() const {
  TDNLockGuard guard(lock_);
  return static_cast<int>(samples_.size());
}

int32_t TNetworkAdjustedTime::ReferencesOf(const std::string& ip) const {
  TDNLockGuard guard(lock_);
  const int index = IndexOfIp(ip);
  return index < 0 ? 0 : samples_[static_cast<size_t>(index)].references;
}

// A linear search, since the samples are ordered by offset and not by IP. The index is valid only
// until the next UpdateMedian or erase.
int TNetworkAdjustedTime::IndexOfIp(const std::string& ip) const {
  for (size_t i = 0; i < samples_.size(); ++i) {
    if (samples_[i].ip == ip) return static_cast<int>(i);
  }
  return -1;
}

int32_t TNetworkAdjustedTime::MedianOffset(std::vector<int32_t> offsets) {
  const size_t n = offsets.size();
  if (n < kMinTrustedSamples) return 0;
  // Compared, not subtracted: offsets far apart must not overflow into the wrong order.
  std::sort(offsets.begin(), offsets.end());
  // Five offsets give index 2, the third smallest.
  if (n % 2 == 1) return offsets[n / 2];
  // Summed in 64 bits, as two large offsets of the same sign would overflow 32. For -9, -4, 1, 20
  // the middle pair sums to -3 and yields -1.
  const int64_t sum = static_cast<int64_t>(offsets[n / 2 - 1]) + offsets[n / 2];
  return static_cast<int32_t>(sum / 2);
}

void TNetworkAdjustedTime::UpdateMedian() {
  const int32_t before = offset_.load();
  // Sorting the samples themselves also puts the logged offsets in ascending order.
  std::stable_sort(samples_.begin(), samples_.end(),
                   [](const TSample& a, const TSample& b) { return a.offset < b.offset; });
  std::vector<int32_t> offsets;
  offsets.reserve(samples_.size());
  for (const TSample& sample : samples_) offsets.push_back(sample.offset);
  const int32_t now = MedianOffset(offsets);
  offset_.store(now);
  // An unchanged median writes no log line, which keeps repeated links from filling the log.
  if (now == before) return;
  std::string list;
  for (int32_t offset : offsets) list += "," + Decimal(offset);
  TLog::BroadcastLog(TLogType::ltinfo, kSender,
                     "Updated NAT median offset. My offset is now " + Decimal(now) + " (before " +
                         Decimal(before) + ") based on " + Decimal(samples_.size()) + "/" +
                         Decimal(sampleTotal_) + " connections " + list);
}

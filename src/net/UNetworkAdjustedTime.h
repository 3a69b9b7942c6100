// The network-adjusted clock: one clock offset per peer IP (the peer's UTC clock minus this
// node's, from the first HELLO of each link) and their median, the offset by which this node
// moves its own UTC clock for blocks and mining work. Owned by the network manager (TNetData);
// any thread may call it: the samples are guarded by the lock "TNetworkAdjustedTime_TimesList"
// (a list lock), the offset is an atomic read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/UThread.h"

class TNetworkAdjustedTime {
 public:
  // The UTC Unix seconds of this node; tests give a fixed clock.
  using TUtcClock = std::function<uint32_t()>;
  // Fewer samples than this are not trusted: the offset stays 0.
  static constexpr size_t kMinTrustedSamples = 4;
  // How far ahead of the adjusted time a new block's timestamp may be.
  static constexpr uint32_t kMaxFutureBlockSeconds = 15;

  explicit TNetworkAdjustedTime(TUtcClock utcNow = nullptr);
  TNetworkAdjustedTime(const TNetworkAdjustedTime&) = delete;
  TNetworkAdjustedTime& operator=(const TNetworkAdjustedTime&) = delete;

  // Counts one more link from ip and sets that IP's sample to peerTime minus now (a later link
  // of the same IP replaces the offset); then recomputes the median.
  void AddNewIp(const std::string& ip, uint32_t peerTime);
  // Counts one link of ip less; the sample goes with its last link. An unknown IP changes
  // nothing (logged at level Error).
  void RemoveIp(const std::string& ip);

  // UTC Unix seconds now plus the offset; takes no lock.
  uint32_t AdjustedTime() const;
  // AdjustedTime() + 15: the latest timestamp that a new block may carry.
  uint32_t MaxTimestampForNewBlock() const;
  int32_t Offset() const { return offset_.load(); }
  // Links that contributed and have not gone yet.
  int32_t SampleTotal() const;
  // Distinct IPs with a sample.
  int SampleCount() const;
  // The reference count of ip's sample, 0 when it has none.
  int32_t ReferencesOf(const std::string& ip) const;

  // The median rule over offsets: 0 for fewer than 4; the middle one of an odd count; of an even
  // count the mean of the two middle ones, truncated toward zero.
  static int32_t MedianOffset(std::vector<int32_t> offsets);

 private:
  struct TSample {
    std::string ip;
    int32_t offset = 0;
    int32_t references = 0;
  };

  // Called with the lock held.
  int IndexOfIp(const std::string& ip) const;
  void UpdateMedian();
  uint32_t UtcNow() const;

  TUtcClock utcNow_;
  mutable TDNCriticalSection lock_{"TNetworkAdjustedTime_TimesList"};
  std::vector<TSample> samples_;
  int32_t sampleTotal_ = 0;
  std::atomic<int32_t> offset_{0};
};

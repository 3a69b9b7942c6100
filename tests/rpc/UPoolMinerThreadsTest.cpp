/*
 * Runs the CPU miner against a test pool on loopback and compares what it submits with a plain
 * double SHA-256 search written here. A job goes from the pool through the miner thread to the
 * device, which shares it among its hashing threads; their hits come back as submissions, a
 * callback and a header file. Jobs with 255 zero bits keep the threads busy without a hit, for the
 * tests of starting and stopping, and easy targets give hits quickly. Where the order of hits
 * matters, the test relies on one thread walking its range upwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "core/UCrypto.h"
#include "core/USha256.h"
#include "core/USha256Nonces.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"
#include "net/LoopbackSupport.h"
#include "rpc/TestPool.h"
#include "rpc/UPoolMinerThreads.h"
#include "support/TestSupport.h"

namespace {

// A target of the given number of leading zero bits, the rest ones.
TRawBytes TargetOfZeroBits(int bits) {
  // Bits are cleared from the highest bit of byte 0 downwards. With 15, byte 0 becomes 00, byte 1
  // becomes 01 and the other 30 stay FF. More than 256 would run past the end.
  TRawBytes target(32, '\xFF');
  for (int i = 0; i < bits; ++i)
    target[static_cast<size_t>(i / 8)] &= static_cast<char>(~(0x80 >> (i % 8)));
  return target;
}

// The two parts follow different byte patterns, so swapping or misplacing them changes the hash.
// Both patterns are fixed, so the hits of a job are the same in each run when payload and
// timestamp are too.
TTestJob JobOf(size_t part1Length, const std::string& payload, size_t part3Length, int zeroBits,
               uint32_t timestamp) {
  TTestJob job;
  job.block = 7;
  job.version = 2;
  for (size_t i = 0; i < part1Length; ++i) job.part1.push_back(static_cast<char>(i * 7 + 1));
  job.payload_start = payload;
  for (size_t i = 0; i < part3Length; ++i) job.part3.push_back(static_cast<char>(i * 13 + 5));
  job.target_pow = TargetOfZeroBits(zeroBits);
  // The compact form is derived from the full target, so a test chooses the difficulty in one
  // place.
  job.target = TTavrokProtocol::TargetToCompact(job.target_pow);
  job.timestamp = timestamp;
  return job;
}

// This order is what the miner must hash. The timestamp and nonce take four bytes each, so the
// nonce is the last four bytes of the message.
TRawBytes Message(const TTestJob& job, const TRawBytes& payload, uint32_t timestamp,
                  uint32_t nonce) {
  return job.part1 + payload + job.part3 + U32(timestamp) + U32(nonce);
}

// memcmp compares unsigned bytes from the first on, so both values are read as big-endian numbers.
// A hash equal to the target meets it.
bool MeetsTarget(const TRawBytes& message, const TRawBytes& target) {
  const TRawBytes proof = TCrypto::DoubleSha256(message);
  return std::memcmp(proof.data(), target.data(), 32) <= 0;
}

// The first count nonces from 0 whose plain double SHA-256 meets the job's target.
std::vector<uint32_t> PlainHits(const TTestJob& job, const TRawBytes& payload, uint32_t timestamp,
                                size_t count) {
  // Tries about 2^n nonces for each hit with n zero bits, around 65536 for 16. It ends only when
  // count hits are found, so it is meant for easy targets.
  std::vector<uint32_t> hits;
  for (uint32_t nonce = 0; hits.size() < count; ++nonce) {
    if (MeetsTarget(Message(job, payload, timestamp, nonce), job.target_pow)) hits.push_back(nonce);
  }
  return hits;
}

// A pool, and a miner with one CPU device connected to it.
class TMinerRun {
 public:
  // The pool comes up first because the miner needs its port. The device is created paused, so the
  // kernel and the callback are in place before Start lets it mine.
  explicit TMinerRun(const TTestJob& job, const TSha256NonceKernel* kernel = nullptr,
                     uint32_t retryWaitMs = 50)
      : pool(job) {
    miner = TPoolMinerThread::Create("127.0.0.1", pool.BoundPort(), retryWaitMs);
    device = TCPUDeviceThread::Create(miner, TMinerValuesForWork{});
    device->SetHeaderFilePath(folder.File("header"));
    device->SetNonceKernel(kernel);
    device->SetOnFoundNonce([this](TCustomMinerDeviceThread&, uint32_t timestamp, uint32_t nonce) {
      std::lock_guard guard(foundMutex);
      found.emplace_back(timestamp, nonce);
    });
  }
  // The callback uses found and foundMutex, which are declared last and so destroyed first. The
  // miner has to be ended before any member goes.
  ~TMinerRun() { Stop(); }
  void Start(int cpus) {
    // Set before the pause is lifted, so mining begins with the wanted number of threads.
    device->SetCPUs(cpus);
    device->SetPaused(false);
  }
  // Threads start and stop some time after the call that asks for it, so the state is polled. For
  // 0 threads, IsMining has to be false as well.
  bool Mining(int threads) {
    return WaitUntil([&] {
      return device->HashingThreadCount() == threads && device->IsMining() == (threads > 0);
    });
  }
  // Ends the miner as the mine-coins window does, and waits for it.
  void Stop() {
    // Makes a second call harmless: the destructor calls Stop again after a test has already done
    // so.
    if (!miner) return;
    device->Terminate();
    miner->Terminate();
    miner->WaitFor();
    // Only the miner is dropped. The device stays, so tests can still read its totals and thread
    // count afterwards.
    miner.reset();
  }
  std::vector<std::pair<uint32_t, uint32_t>> Found() {
    // Returns a copy made under the lock, as hits may still be arriving.
    std::lock_guard guard(foundMutex);
    return found;
  }

  TTemporaryFolder folder;
  TTestPool pool;
  std::shared_ptr<TPoolMinerThread> miner;
  std::shared_ptr<TCPUDeviceThread> device;
  std::mutex foundMutex;
  std::vector<std::pair<uint32_t, uint32_t>> found;
};

// This lies far ahead of the present clock, so the timestamp does not move during a test. That
// makes the hits repeatable and lets a plain search predict them.
const uint32_t kFuture = 0xF0000000;  // the miner then hashes at kFuture + 1, every batch

// Each thread gets 0xFFFFFFFF / cpus nonces, rounded down. For 4 that is 0x3FFFFFFF: the second
// range starts at 0x3FFFFFFF and the last ends at 4 x 0x3FFFFFFF - 1 = 0xFFFFFFFB. The few nonces
// above the last range are not searched.
TEST(TCPUDeviceThread, SplitsTheNoncesBetweenItsHashingThreads) {
  if (TCPUDeviceThread::ProcessorCount() < 4) GTEST_SKIP() << "fewer than 4 processors";
  TMinerRun run(JobOf(40, "p", 60, 255, kFuture));
  struct Case {
    int cpus;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
  };
  const Case cases[] = {
      {1, {{0, 0xFFFFFFFE}}},
      {4,
       {{0, 0x3FFFFFFE},
        {0x3FFFFFFF, 0x7FFFFFFD},
        {0x7FFFFFFE, 0xBFFFFFFC},
        {0xBFFFFFFD, 0xFFFFFFFB}}},
      {3, {{0, 0x55555554}, {0x55555555, 0xAAAAAAA9}, {0xAAAAAAAA, 0xFFFFFFFE}}},
      {2, {{0, 0x7FFFFFFE}, {0x7FFFFFFF, 0xFFFFFFFD}}},
  };
  run.Start(1);
  // The counts go 1, 4, 3, 2, so the ranges are checked after adding threads to a running device
  // and after removing them.
  for (const Case& c : cases) {
    run.device->SetCPUs(c.cpus);
    ASSERT_TRUE(run.Mining(c.cpus)) << c.cpus;
    EXPECT_EQ(run.device->NonceRanges(), c.ranges) << c.cpus;
  }
  // A count above the number of processors is cut down to it, and a negative one becomes 0. This
  // is also why the test needs four processors for its table.
  run.device->SetCPUs(TCPUDeviceThread::ProcessorCount() + 5);
  EXPECT_EQ(run.device->CPUs(), TCPUDeviceThread::ProcessorCount());
  run.device->SetCPUs(-3);
  EXPECT_EQ(run.device->CPUs(), 0);
  EXPECT_TRUE(run.Mining(0));
}

TEST(TCPUDeviceThread, PauseLostConnectionAndEmptyWorkStopTheHashingThreads) {
  const TTestJob job = JobOf(40, "p", 60, 255, kFuture);
  TMinerRun run(job, nullptr, 300);  // a pause long enough to see the link down
  std::vector<bool> states;
  std::mutex statesMutex;
  // The lock is needed because the device may report a change from another thread while the test
  // is running.
  run.device->SetOnStateChanged([&](TCustomMinerDeviceThread& sender) {
    std::lock_guard guard(statesMutex);
    states.push_back(sender.IsMining());
  });
  EXPECT_TRUE(run.Mining(0));  // paused, without work
  run.Start(2);
  ASSERT_TRUE(run.Mining(2));

  run.device->SetPaused(true);
  EXPECT_TRUE(run.Mining(0));
  EXPECT_EQ(run.device->DeviceStatus(), "CPU miner is paused");
  run.device->SetPaused(false);
  EXPECT_TRUE(run.Mining(2));
  EXPECT_EQ(run.device->DeviceStatus(), "CPU miner is active for 2 CPU's");
  EXPECT_EQ(run.device->DeviceName(), "CPU miner with 2 (" +
                                          std::to_string(TCPUDeviceThread::ProcessorCount()) +
                                          " CPU's available)");

  run.pool.DropMiners();
  EXPECT_TRUE(run.Mining(0));
  // Connections counts all connections so far: the first one and the one made after the drop give
  // 2.
  EXPECT_TRUE(WaitUntil([&] { return run.pool.Connections() == 2; }));  // it comes back
  EXPECT_TRUE(run.Mining(2));

  // Only the three byte parts are emptied. Block, target and timestamp stay, so those parts alone
  // are enough to make the work count as empty.
  TTestJob empty = job;
  empty.part1.clear();
  empty.part3.clear();
  empty.payload_start.clear();
  run.pool.SetJob(empty);
  EXPECT_TRUE(run.Mining(0));
  run.pool.SetJob(job);
  EXPECT_TRUE(run.Mining(2));

  run.Stop();
  // Checked without waiting: when Stop returns, the hashing threads are already gone.
  EXPECT_EQ(run.device->HashingThreadCount(), 0);
  EXPECT_FALSE(run.device->IsMining());
  std::lock_guard guard(statesMutex);
  EXPECT_NE(std::find(states.begin(), states.end(), false), states.end());
}

// Every hit is re-checked, submitted with the pool's payload start padded by "-", at the pool's
// timestamp + 1 when that lies in the future, and left in the "header" file.
TEST(TCPUDeviceThread, HitsAreSubmittedAndTheLastOneIsInTheHeaderFile) {
  const TTestJob job = JobOf(41, "tavrok", 70, 16, kFuture);
  TMinerRun run(job);
  run.Start(2);
  ASSERT_TRUE(WaitUntil(
      [&] {
        int low = 0, high = 0;
        // With two threads the second range starts at 0x7FFFFFFF, so this border tells which
        // thread found a hit. Two low hits are needed for the order check below and one high hit
        // for the negative form.
        for (const TTestSubmit& s : run.pool.Submits()) (s.nonce < 0x7FFFFFFF ? low : high)++;
        return low >= 2 && high >= 1;
      },
      30000));
  run.Stop();

  const std::vector<TTestSubmit> submits = run.pool.Submits();
  const TRawBytes payload = BytesOfHex(submits.front().payloadHex);
  ASSERT_EQ(payload.substr(0, 6), "tavrok");
  EXPECT_EQ(payload.substr(6), std::string(payload.size() - 6, '-'));
  int position = 0;
  // The padding is as short as it can be at this point: the full length lets the nonce fit the
  // last chunk, and one "-" fewer does not.
  EXPECT_TRUE(NonceFitsLastChunk(41 + payload.size() + 70 + 8, position));
  EXPECT_FALSE(NonceFitsLastChunk(41 + payload.size() - 1 + 70 + 8, position));

  std::vector<uint32_t> low;
  bool sawNegative = false;
  for (const TTestSubmit& s : submits) {
    EXPECT_EQ(s.payloadHex, submits.front().payloadHex);
    EXPECT_EQ(s.timestamp, kFuture + 1);
    EXPECT_TRUE(MeetsTarget(Message(job, payload, s.timestamp, s.nonce), job.target_pow))
        << s.nonce;
    if (s.nonce < 0x7FFFFFFF) {
      low.push_back(s.nonce);
      EXPECT_EQ(s.nonceAsSent, int64_t{s.nonce});
    } else {
      // 0xFFFFFFFD is the end of the second of two ranges.
      EXPECT_LE(s.nonce, 0xFFFFFFFDu);
      EXPECT_EQ(s.nonceAsSent, int64_t{s.nonce} - (int64_t{1} << 32));  // sent negative
      sawNegative = true;
    }
  }
  EXPECT_TRUE(sawNegative);
  // The first thread searches its range upwards from 0: its hits are the plain ones, in order.
  const std::vector<uint32_t> plain = PlainHits(job, payload, kFuture + 1, 2);
  // Checked before the next line, which takes the first two elements and would read past the end
  // of a shorter list.
  ASSERT_GE(low.size(), 2u);
  EXPECT_EQ(std::vector<uint32_t>(low.begin(), low.begin() + 2), plain);

  TRawBytes header;
  ASSERT_TRUE(TFileUtil::ReadWholeFile(run.folder.File("header"), header));
  ASSERT_EQ(header.size(), 41 + payload.size() + 70 + 8);
  // The file ends with the nonce, so it can be read back from the last four bytes and the whole
  // header rebuilt around it.
  const uint32_t headerNonce = U32At(header, header.size() - 4);
  EXPECT_EQ(HexOf(header), HexOf(Message(job, payload, kFuture + 1, headerNonce)));
  EXPECT_TRUE(MeetsTarget(header, job.target_pow));
  const auto found = run.Found();
  EXPECT_NE(std::find(found.begin(), found.end(), std::make_pair(kFuture + 1, headerNonce)),
            found.end());

  // A hit is counted just after it is sent, so the pool may hold it a moment before the totals do.
  EXPECT_TRUE(WaitUntil([&] {
    return run.device->TotalStats().wins >= static_cast<int32_t>(submits.size());
  }));
  const TMinerStats totals = run.device->TotalStats();
  EXPECT_EQ(totals.invalid, 0);
  EXPECT_EQ(totals.miners, 2);
  EXPECT_GE(totals.wins, static_cast<int32_t>(submits.size()));
  // To reach its second hit, the first thread had to pass all nonces below it, so the rounds
  // counted are at least that nonce.
  EXPECT_GE(totals.rounds, uint64_t{plain.back()});
  EXPECT_GT(run.device->LastStats().rounds, 0u);
}

// Every nonce kernel, inside the miner, finds what the plain double SHA-256 finds: messages of
// one, two and three blocks.
TEST(TCPUDeviceThread, EveryKernelFindsThePlainHits) {
  struct Shape {
    size_t part1;
    const char* payload;
    size_t part3;
  };
  const Shape shapes[] = {{4, "a", 3}, {41, "xyz", 70}, {90, "Tavrok miner", 99}};
  for (const TSha256NonceKernel& kernel : Sha256NonceKernels()) {
    for (const Shape& shape : shapes) {
      const TTestJob job = JobOf(shape.part1, shape.payload, shape.part3, 15, kFuture);
      // A new pool, miner and device for each pair, so the search starts at nonce 0 again and no
      // hit of another shape is mixed in.
      TMinerRun run(job, &kernel);
      // One thread alone, so submissions arrive in rising nonce order and the first three can be
      // compared as a list. At 15 zero bits, three hits take about 100000 nonces.
      run.Start(1);
      ASSERT_TRUE(WaitUntil([&] { return run.pool.Submits().size() >= 3; }, 30000)) << kernel.Name;
      run.Stop();
      const auto submits = run.pool.Submits();
      const TRawBytes payload = BytesOfHex(submits.front().payloadHex);
      const std::vector<uint32_t> plain = PlainHits(job, payload, kFuture + 1, 3);
      const std::vector<uint32_t> mined = {submits[0].nonce, submits[1].nonce, submits[2].nonce};
      EXPECT_EQ(mined, plain) << kernel.Name << " message of "
                              << job.part1.size() + payload.size() + job.part3.size() + 8;
      // A kernel that reported nonces which miss the target would still submit the right list,
      // since the re-check filters them out; they would show up here.
      EXPECT_EQ(run.device->TotalStats().invalid, 0) << kernel.Name;
    }
  }
}

TEST(TCPUDeviceThread, NewWorkReachesEveryHashingThread) {
  const TTestJob first = JobOf(41, "first", 70, 14, kFuture);
  TTestJob second = JobOf(60, "second", 75, 14, kFuture + 100);
  // JobOf fills part1 with the same pattern for both jobs, so without this the shorter part1 would
  // be the beginning of the longer one.
  second.part1[0] = 'S';
  TMinerRun run(first);
  run.Start(3);
  const std::string header = run.folder.File("header");
  const auto headerStartsWith = [&](const TRawBytes& prefix) {
    TRawBytes bytes;
    // A file shorter than the prefix does not compare equal, so it reads as "not yet", just like a
    // file that cannot be read.
    return TFileUtil::ReadWholeFile(header, bytes) && bytes.compare(0, prefix.size(), prefix) == 0;
  };
  // Shows that the first job was really being mined before it is replaced; otherwise the switch
  // might go untested.
  ASSERT_TRUE(WaitUntil([&] { return headerStartsWith(first.part1 + "first"); }));
  run.pool.SetJob(second);
  ASSERT_TRUE(WaitUntil([&] { return headerStartsWith(second.part1 + "second"); }));
  const auto secondCount = [&] {
    size_t count = 0;
    for (const TTestSubmit& s : run.pool.Submits())
      count += s.payloadHex.rfind(HexOf("second"), 0) == 0;
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return secondCount() >= 3; }));
  run.Stop();
  // Every submission is a hit of the job it names. Once a hit of the second job is sent, a hit
  // of the first can follow only from a thread that re-checked it before the work changed: at
  // most one per thread (a later one is re-checked against the second job and counted invalid).
  bool seenSecond = false;
  int firstAfterSecond = 0;
  for (const TTestSubmit& s : run.pool.Submits()) {
    const TRawBytes payload = BytesOfHex(s.payloadHex);
    const bool isSecond = payload.rfind("second", 0) == 0;
    // Each submission is judged against the job named by its own payload, so mixing one job's
    // payload with the other's timestamp or parts fails here.
    const TTestJob& job = isSecond ? second : first;
    EXPECT_EQ(payload.substr(0, job.payload_start.size()), job.payload_start);
    EXPECT_EQ(s.timestamp, job.timestamp + 1);
    EXPECT_TRUE(MeetsTarget(Message(job, payload, s.timestamp, s.nonce), job.target_pow))
        << s.nonce;
    seenSecond = seenSecond || isSecond;
    if (seenSecond && !isSecond) ++firstAfterSecond;
  }
  EXPECT_LE(firstAfterSecond, 3);
}

TEST(TCustomMinerDeviceThread, KeepsTheLastTenSecondsAndTheTotals) {
  // Without a pool thread the device stays idle, so the numbers below come only from the three
  // updates.
  auto device = TCPUDeviceThread::Create(nullptr, TMinerValuesForWork{});
  device->UpdateStats({2, 10000, 5, 6, 1, 0});
  device->UpdateStats({3, 20000, 5, 6, 0, 0});
  device->UpdateStats({1, 7, 1, 20000, 4, 0});  // began 20 s ago: outside the window at once
  // The window drops the rounds and wins of the third update, 10000 + 20000 = 30000 and 1 win, but
  // the thread count is still the one reported last.
  const TMinerStats last = device->LastStats();
  EXPECT_EQ(last.miners, 1);
  EXPECT_EQ(last.rounds, 30000u);
  EXPECT_EQ(last.wins, 1);
  // Paused since creation: no time counted.
  EXPECT_EQ(device->TotalStats(), (TMinerStats{3, 30007, 0, 0, 5, 0}));
  // Without a pool the device never mines.
  device->SetCPUs(1);
  device->SetPaused(false);
  EXPECT_EQ(device->HashingThreadCount(), 0);
  EXPECT_FALSE(device->IsMining());
}

// A hit is re-checked on the device's current work: one that fails is counted and logged, one
// that holds fires OnFoundNonce.
TEST(TCustomMinerDeviceThread, ReChecksEveryHit) {
  const TTestJob job = JobOf(41, "check", 70, 3, kFuture);
  TMinerValuesForWork work;
  work.part1 = job.part1;
  work.payload_start = job.payload_start;
  work.part3 = job.part3;
  work.target_pow = job.target_pow;
  auto device = TCPUDeviceThread::Create(nullptr, work);
  // The device pads the payload when it takes the work. Hits have to be searched with the padded
  // payload, or the re-check would hash another message.
  const TMinerValuesForWork padded = device->MinerValuesForWork();
  std::vector<uint32_t> good, bad;
  // With 3 zero bits about one nonce in eight meets the target, so both kinds turn up after a few
  // tries.
  for (uint32_t nonce = 0; good.empty() || bad.empty(); ++nonce) {
    const bool meets =
        MeetsTarget(Message(job, padded.payload_start, kFuture + 1, nonce), job.target_pow);
    (meets ? good : bad).push_back(nonce);
  }
  std::vector<std::pair<uint32_t, uint32_t>> fired;
  device->SetOnFoundNonce([&](TCustomMinerDeviceThread&, uint32_t timestamp, uint32_t nonce) {
    fired.emplace_back(timestamp, nonce);
  });
  TCollectingLog log;
  device->FoundNonce(kFuture + 1, good.front());
  device->FoundNonce(kFuture + 1, bad.front());
  EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{kFuture + 1, good.front()}}));
  EXPECT_EQ(device->TotalStats().invalid, 1);
  const TRawBytes proof =
      TCrypto::DoubleSha256(Message(job, padded.payload_start, kFuture + 1, bad.front()));
  // Eight hexadecimal digits and the closing zero.
  char nonceHex[9];
  std::snprintf(nonceHex, sizeof(nonceHex), "%08X", bad.front());
  EXPECT_EQ(LogTextsWith(log, TLogType::lterror, "Invalid Double Sha256 found."),
            std::vector<std::string>{"Invalid Double Sha256 found. Timestamp F0000001 nOnce " +
                                     std::string(nonceHex) + " DSHA256 " + HexOf(proof) +
                                     " Valid POW " + HexOf(job.target_pow)});
}

// A hashing thread goes round its own range: after its end it starts again at its start.
TEST(TCPUOpenSSLMinerThread, SearchesItsRangeCyclically) {
  const TTestJob job = JobOf(41, "cycle", 70, 3, kFuture);
  TMinerRun run(job);
  run.Start(0);  // the device mines through the one thread below alone
  // The pool's job arrives some time after the connection. Until then the device has other work,
  // and the thread below would search the wrong message.
  ASSERT_TRUE(WaitUntil([&] { return run.device->MinerValuesForWork().part1 == job.part1; }));
  const TMinerValuesForWork work = run.device->MinerValuesForWork();
  // A range of 16 nonces that holds at least two hits.
  std::vector<uint32_t> hits;
  uint32_t first = 0;
  // At 3 zero bits, 16 nonces hold two hits on average, so few blocks are tried. hits is emptied
  // for each block and so describes only the last one.
  for (; hits.size() < 2; first += 16) {
    hits.clear();
    for (uint32_t nonce = first; nonce < first + 16; ++nonce) {
      if (MeetsTarget(Message(job, work.payload_start, kFuture + 1, nonce), job.target_pow))
        hits.push_back(nonce);
    }
  }
  // The loop adds 16 once more after the block that was accepted; this goes back to its start.
  first -= 16;
  auto thread = std::make_unique<TCPUOpenSSLMinerThread>(*run.device);
  // The eight "0" characters hold the place of the timestamp and nonce, four bytes each, at the
  // end of the message. Both ends of the range are included, hence first + 15 for 16 nonces.
  thread->SetWork(work.part1 + work.payload_start + work.part3 + "00000000", work.timestamp,
                  work.target_pow, first, first + 15);
  // Two full rounds and the first hit of a third. For hits at 3 and 9 this gives 3, 9, 3, 9, 3,
  // which shows that the search restarts at its start and skips nothing.
  ASSERT_TRUE(WaitUntil([&] { return run.pool.Submits().size() >= 2 * hits.size() + 1; }));
  // The thread holds a reference to the device, so it is ended while run is still alive.
  // Afterwards no more hits are produced.
  thread.reset();
  const auto submits = run.pool.Submits();
  std::vector<uint32_t> expected = hits;
  expected.insert(expected.end(), hits.begin(), hits.end());
  expected.push_back(hits.front());
  std::vector<uint32_t> mined;
  for (size_t i = 0; i < expected.size(); ++i) mined.push_back(submits[i].nonce);
  EXPECT_EQ(mined, expected);
  // Covers the submissions beyond the expected list too, which may have arrived before the thread
  // ended.
  for (const TTestSubmit& s : submits) {
    EXPECT_GE(s.nonce, first);
    EXPECT_LE(s.nonce, first + 15);
  }
}

TEST(TPoolMinerThread, TheBuiltInMinerConnectsToTheLoopbackPoolAtTheGivenPort) {
  TTestPool pool(JobOf(40, "p", 60, 255, kFuture));
  // Only the port is passed, so the address checked below is the one the built-in miner chose by
  // itself.
  auto miner = TPoolMinerThread::CreateBuiltIn(pool.BoundPort());
  EXPECT_TRUE(WaitUntil([&] { return pool.Connections() == 1; }));
  EXPECT_EQ(miner->RemoteAddressText(), "127.0.0.1:" + std::to_string(pool.BoundPort()));
  miner->Terminate();
  miner->WaitFor();
  EXPECT_FALSE(miner->ClientConnected());
}

TEST(TMinerHeaderFile, ReplacesTheFileWholeAndSaysWhyItCannot) {
  TTemporaryFolder folder;
  std::string error;
  ASSERT_TRUE(TMinerHeaderFile::Write(folder.File("header"), std::string(300, 'a'), error));
  // Shorter than the first text on purpose: writing over the old bytes without cutting the file
  // would leave 298 of them.
  ASSERT_TRUE(TMinerHeaderFile::Write(folder.File("header"), "bc", error));
  TRawBytes bytes;
  ASSERT_TRUE(TFileUtil::ReadWholeFile(folder.File("header"), bytes));
  EXPECT_EQ(bytes, "bc");
  // The folder "none" does not exist. Write reports this instead of creating it, and puts the
  // reason into error.
  EXPECT_FALSE(TMinerHeaderFile::Write(folder.File("none/header"), "x", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

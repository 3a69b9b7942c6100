/*
 * Checks that verifying signatures on a pool of threads gives the same outcomes, in the same
 * order, as calling TCrypto::ECDSAVerify one by one. MixedBatch builds batches with valid, refused
 * and raising items; each outcome is turned into text, so whole batches compare as strings. The
 * tests cover complete batches through VerifyAll, running batches from Start whose results are
 * taken singly, and sources that make their checks on demand. Others add a shared cache, several
 * callers on one verifier, and the notice a source gets once a check is no longer read.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/UCrypto.h"
#include "core/USignatureCache.h"
#include "core/USignatureVerifier.h"
#include "support/TestSupport.h"

namespace {

// What a call of TCrypto::ECDSAVerify gave, as text: "1", "0" or the exception's message.
template <typename F>
std::string OutcomeOf(F&& call) {
  try {
    return call() ? "1" : "0";
  } catch (const Exception& e) {
    // Class name and message both go into the text, so two exception types with the same message
    // still differ. An exception not derived from Exception is not caught here.
    return std::string("<") + e.ClassName() + " " + e.Message() + ">";
  }
}

// Joins the outcomes in index order, so two results that changed places give a different text
// wherever their outcomes differ. Outcome() raises for a failed item, and OutcomeOf turns that
// into text as well.
std::string Outcomes(const std::vector<TSignatureCheckResult>& results) {
  std::string text;
  for (const TSignatureCheckResult& result : results)
    text += OutcomeOf([&] { return result.Outcome(); });
  return text;
}

// The outcome of each check made one by one on this thread.
std::vector<std::string> SequentialOutcomeList(const std::vector<TSignatureCheck>& checks) {
  // This reference uses neither the pool nor a cache, which makes it independent of what is being
  // tested.
  std::vector<std::string> list;
  for (const TSignatureCheck& c : checks) {
    list.push_back(
        OutcomeOf([&] { return TCrypto::ECDSAVerify(c.publicKey, c.message, c.signature); }));
  }
  return list;
}

// Count may not exceed the size of the list, as the index is not checked. Passing a smaller count
// gives the expected text for a prefix of the batch.
std::string Joined(const std::vector<std::string>& list, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += list[i];
  return text;
}

std::string SequentialOutcomes(const std::vector<TSignatureCheck>& checks) {
  const std::vector<std::string> list = SequentialOutcomeList(checks);
  return Joined(list, list.size());
}

// The private number -m/r mod n in hexadecimal: its key puts u1*G + u2*Q at infinity.
std::string InfinityKeyHexa(const TRawBytes& message, uint32_t r) {
  TBN_CTXPtr ctx(BN_CTX_new());
  BIGNUM* parsed = nullptr;
  BN_hex2bn(&parsed, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  TBIGNUMPtr order(parsed);
  TBIGNUMPtr m(BN_bin2bn(RawData(message), 32, nullptr));
  TBIGNUMPtr bnR(BN_new());
  BN_set_word(bnR.get(), r);
  // The inverse exists because n is prime and r is not a multiple of it. The multiplication gives
  // m/r, and subtracting that from n gives the negative modulo n.
  TBIGNUMPtr inverse(BN_mod_inverse(nullptr, bnR.get(), order.get(), ctx.get()));
  TBIGNUMPtr d(BN_new());
  BN_mod_mul(d.get(), m.get(), inverse.get(), order.get(), ctx.get());
  BN_mod_sub(d.get(), order.get(), d.get(), order.get(), ctx.get());
  TOpenSSLStringPtr hexa(BN_bn2hex(d.get()));
  // The returned string is copied from the buffer before the smart pointer releases it.
  return hexa.get();
}

// A batch of count checks: mostly valid, with refusals and errors at fixed places, on several
// keys and two curves.
std::vector<TSignatureCheck> MixedBatch(size_t count) {
  std::vector<std::unique_ptr<TECPrivateKey>> keys;
  for (const char* hexa : {"1234", "ABCDEF0123", "77777777777777777777"}) {
    keys.push_back(std::make_unique<TECPrivateKey>());
    keys.back()->LoadFromHexa(714, hexa);
  }
  keys.push_back(std::make_unique<TECPrivateKey>());
  // This key is new in every run, so its signatures are too. The tests therefore compare with
  // sequential outcomes computed in the same run instead of with stored ones.
  keys.back()->GenerateRandomPrivateKey(715);
  std::vector<TSignatureCheck> checks;
  for (size_t i = 0; i < count; ++i) {
    // The four keys take turns, so each index with remainder 3 modulo 4 uses the random key on the
    // other curve.
    const TECPrivateKey& key = *keys[i % keys.size()];
    TSignatureCheck check;
    check.publicKey = key.GetPublicKey();
    check.message = TCrypto::Sha256(TRawBytes("operation " + std::to_string(i)));
    check.signature = TCrypto::ECDSASign(key, check.message);
    // The changes come after signing, because a signature made over the changed values would be
    // valid again. Their places repeat every 13 items, so index 18 is refused like index 5.
    switch (i % 13) {
      case 5:
        check.message[3] ^= 0x10;
        break;  // refused
      case 8:
        check.signature.s = TRawBytes();
        break;  // refused at once
      case 11:
        check.publicKey.y = TCrypto::Sha256(check.publicKey.y);
        break;  // off the curve
      case 12:
        // The infinity key is calculated for curve 714 only. Index 12 uses the first key and
        // raises; index 51 also has remainder 12 but falls on the random key, so it is left valid.
        if (check.publicKey.EC_OpenSSL_NID == 714) {  // libcrypto raises
          TECPrivateKey infinity;
          infinity.LoadFromHexa(714, InfinityKeyHexa(check.message, 3));
          check.publicKey = infinity.GetPublicKey();
          check.signature = {TRawBytes(1, '\x03'), TRawBytes(1, '\x09')};
        }
        break;
      default:
        break;
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

TEST(TParallelSignatureVerifier, DefaultThreadCountLeavesOneCore) {
  // Counts the cores this process may run on according to its affinity mask, which can be fewer
  // than the machine has. Four cores give 3 threads, and a single core still gives 1.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const int cores = CPU_COUNT(&set);
  EXPECT_EQ(TParallelSignatureVerifier::DefaultThreadCount(),
            static_cast<unsigned>(cores > 1 ? cores - 1 : 1));
  EXPECT_EQ(TParallelSignatureVerifier().ThreadCount(),
            TParallelSignatureVerifier::DefaultThreadCount());
  EXPECT_EQ(TParallelSignatureVerifier(1).ThreadCount(), 1u);
}

TEST(TParallelSignatureVerifier, EveryThreadCountGivesTheSequentialOutcomes) {
  const std::vector<TSignatureCheck> checks = MixedBatch(240);
  const std::vector<std::string> one = SequentialOutcomeList(checks);
  const std::string expected = Joined(one, one.size());
  // The batch holds each kind of outcome, so a mix-up between items shows.
  ASSERT_NE(expected.find('0'), std::string::npos);
  ASSERT_NE(expected.find("<ECryptoException Error on Verify>"), std::string::npos);
  for (const unsigned threads :
       {1u, 2u, 3u, 4u, 7u, 16u, TParallelSignatureVerifier::DefaultThreadCount()}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TParallelSignatureVerifier verifier(threads);
    // Covers the empty batch, a single item, and the sizes just below and exactly at
    // kMinParallelBatch, as well as the full batch.
    for (const size_t size :
         {size_t{0}, size_t{1}, TParallelSignatureVerifier::kMinParallelBatch - 1,
          TParallelSignatureVerifier::kMinParallelBatch, checks.size()}) {
      // Each batch is a prefix of the full list, so its expected text is the same prefix of the
      // sequential outcomes.
      const std::vector<TSignatureCheck> batch(checks.begin(), checks.begin() + size);
      EXPECT_EQ(Outcomes(verifier.VerifyAll(batch)), Joined(one, size)) << "size " << size;
    }
    // The same pool serves batch after batch.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Outcomes(verifier.VerifyAll(checks)), expected) << "round " << round;
    }
  }
}

TEST(TParallelSignatureVerifier, ResultsRaiseWhatVerificationRaised) {
  const std::vector<TSignatureCheck> checks = MixedBatch(26);
  TParallelSignatureVerifier verifier(4);
  const std::vector<TSignatureCheckResult> results = verifier.VerifyAll(checks);
  // Has to be an ASSERT, because the lines below index up to 12.
  ASSERT_EQ(results.size(), checks.size());
  EXPECT_EQ(static_cast<int>(results[0].verdict), static_cast<int>(TSignatureCheckVerdict::Valid));
  EXPECT_EQ(static_cast<int>(results[5].verdict),
            static_cast<int>(TSignatureCheckVerdict::Invalid));
  EXPECT_EQ(static_cast<int>(results[12].verdict),
            static_cast<int>(TSignatureCheckVerdict::Failed));
  // The exception raised during verification is kept in the result, and Outcome() raises it on the
  // thread that asks.
  EXPECT_EQ(ExceptionMessageOf<ECryptoException>([&] { (void)results[12].Outcome(); }),
            "Error on Verify");
  EXPECT_EQ(results[0].error, nullptr);
}

TEST(TParallelSignatureVerifier, CacheRemembersOnlyValidItems) {
  const std::vector<TSignatureCheck> checks = MixedBatch(120);
  const std::vector<std::string> one = SequentialOutcomeList(checks);
  const std::string expected = Joined(one, one.size());
  TVerifiedSignatureCache cache(1000);
  TParallelSignatureVerifier verifier(5, &cache);
  EXPECT_EQ(Outcomes(verifier.VerifyAll(checks)), expected);
  // The numbers match because each item has its own message and 1000 places are enough for 120
  // items, so nothing is merged or evicted.
  EXPECT_EQ(cache.Count(), static_cast<size_t>(std::count(one.begin(), one.end(), "1")));
  // The second pass meets a cache that already holds the valid items, yet must report the same
  // outcomes, including the refusals and exceptions.
  EXPECT_EQ(Outcomes(verifier.VerifyAll(checks)), expected);
  std::string remembered;
  std::string valid;
  // Compares item by item, since an equal count alone would not show that the right items are in
  // the cache.
  for (size_t i = 0; i < checks.size(); ++i) {
    remembered +=
        cache.Contains(checks[i].publicKey, checks[i].message, checks[i].signature) ? '1' : '0';
    valid += one[i] == "1" ? '1' : '0';
  }
  EXPECT_EQ(remembered, valid);
}

TEST(TParallelSignatureVerifier, CallersOnSeveralThreadsTakeTurns) {
  const std::vector<TSignatureCheck> checks = MixedBatch(64);
  const std::string expected = SequentialOutcomes(checks);
  TParallelSignatureVerifier verifier(3);
  std::vector<std::string> seen(4);
  std::vector<std::thread> callers;
  // Four callers share one verifier with 3 threads. Each writes only to its own string, so a wrong
  // text means that batches got mixed.
  for (size_t t = 0; t < seen.size(); ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) seen[t] += Outcomes(verifier.VerifyAll(checks));
    });
  }
  for (auto& caller : callers) caller.join();
  for (size_t t = 0; t < seen.size(); ++t) EXPECT_EQ(seen[t], expected + expected + expected) << t;
}

TEST(TParallelSignatureVerifier, RunningBatchGivesTheSequentialOutcomesInOrderAndMayBeLeftEarly) {
  const std::vector<TSignatureCheck> checks = MixedBatch(240);
  const std::vector<std::string> one = SequentialOutcomeList(checks);
  for (const unsigned threads : {1u, 2u, 4u, TParallelSignatureVerifier::DefaultThreadCount()}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TParallelSignatureVerifier verifier(threads);
    struct TCase {
      size_t size;
      size_t taken;  // results taken before the batch is left
    };
    // The pairs include batches left with nothing taken, after one result and after 150 of 240.
    // Taken may not exceed size, so the second pair relies on kMinParallelBatch being at least 8.
    for (const TCase& c : {TCase{0, 0}, TCase{TParallelSignatureVerifier::kMinParallelBatch - 1, 7},
                           TCase{checks.size(), checks.size()}, TCase{checks.size(), 1},
                           TCase{checks.size(), 0}, TCase{checks.size(), 150}}) {
      SCOPED_TRACE("size " + std::to_string(c.size) + " taken " + std::to_string(c.taken));
      const std::vector<TSignatureCheck> batch(checks.begin(), checks.begin() + c.size);
      std::string taken;
      {
        // The running batch must end before VerifyAll is called below, which is what the inner
        // scope is for. The vector batch is declared outside it and so outlives the threads that
        // read it.
        auto running = verifier.Start(batch);
        for (size_t i = 0; i < c.taken; ++i)
          taken += OutcomeOf([&] { return running->Result(i).Outcome(); });
      }
      EXPECT_EQ(taken, Joined(one, c.taken));
      // The pool is free again for the next caller.
      EXPECT_EQ(Outcomes(verifier.VerifyAll(batch)), Joined(one, c.size));
    }
    // Results taken out of order, and twice, are the same.
    auto running = verifier.Start(checks);
    for (const size_t i : {size_t{200}, size_t{3}, size_t{12}, size_t{200}, size_t{239}}) {
      EXPECT_EQ(OutcomeOf([&] { return running->Result(i).Outcome(); }), one[i]) << i;
    }
  }
}

}  // namespace

namespace {

// A batch whose checks are made as they are asked for: none at every seventh index, raising
// at every eleventh.
class TGappedSource : public TSignatureCheckSource {
 public:
  // Keeps a reference, so the vector must live longer than the source and any batch started from
  // it.
  explicit TGappedSource(const std::vector<TSignatureCheck>& checks) : checks_(checks) {}
  size_t Count() const override { return checks_.size(); }
  const TSignatureCheck* CheckAt(size_t index) override {
    // Null means that there is no check at this index, and its result becomes Absent. This test
    // comes first, so index 77, a multiple of both 7 and 11, is a gap and does not raise.
    if (index % 7 == 0) return nullptr;
    // An exception thrown while making a check belongs to that index alone: its result raises it,
    // and the other results are still delivered.
    if (index % 11 == 0) throw Exception("no check at " + std::to_string(index));
    return &checks_[index];
  }

 private:
  const std::vector<TSignatureCheck>& checks_;
};

std::string OutcomeText(const TSignatureCheckResult& result) {
  // Absent is handled before Outcome() is asked, so that a gap gets a mark of its own, different
  // from valid, refused and raised.
  if (result.verdict == TSignatureCheckVerdict::Absent) return "-";
  return OutcomeOf([&] { return result.Outcome(); });
}

TEST(TParallelSignatureVerifier, RunningBatchWithACacheGivesTheSequentialOutcomesWhateverItKnows) {
  // The threads that make the checks settle those the cache knows and verify the rest: the
  // outcomes never depend on what the cache held.
  const std::vector<TSignatureCheck> checks = MixedBatch(120);
  const std::vector<std::string> sequential = SequentialOutcomeList(checks);
  std::vector<std::string> expected = sequential;
  // Tests the divisors in the same order as CheckAt, so index 77 is expected to be a gap here too.
  for (size_t i = 0; i < checks.size(); ++i) {
    if (i % 7 == 0)
      expected[i] = "-";
    else if (i % 11 == 0)
      expected[i] = "<Exception no check at " + std::to_string(i) + ">";
  }
  // Describes which indexes the cache is filled with beforehand. The lambdas capture nothing, so
  // they convert to plain function pointers.
  struct TKnown {
    const char* name;
    bool (*known)(size_t index);
  };
  const TKnown knowns[] = {
      {"nothing", [](size_t) { return false; }},
      {"the first hundred", [](size_t i) { return i < 100; }},
      {"every third", [](size_t i) { return i % 3 == 0; }},
      {"everything", [](size_t) { return true; }},
  };
  for (const unsigned threads : {1u, 2u, 4u, TParallelSignatureVerifier::DefaultThreadCount()}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    for (const TKnown& k : knowns) {
      SCOPED_TRACE(k.name);
      TVerifiedSignatureCache cache;
      for (size_t i = 0; i < checks.size(); ++i) {
        if (!k.known(i)) continue;
        const TSignatureCheck& c = checks[i];
        // The raising items of the batch raise here as well. That is ignored, because this loop
        // only fills the cache and such items must not get into it.
        try {
          cache.Verify(c.publicKey, c.message, c.signature);
        } catch (const Exception&) {
        }
      }
      // The cache is declared before the verifier and the source before the running batch, so both
      // outlive whatever uses them.
      TParallelSignatureVerifier verifier(threads, &cache);
      TGappedSource source(checks);
      std::string inOrder;
      {
        auto running = verifier.Start(source);
        for (size_t i = 0; i < checks.size(); ++i) inOrder += OutcomeText(running->Result(i));
        // Again, out of order.
        for (const size_t i : {size_t{77}, size_t{5}, size_t{119}, size_t{5}}) {
          EXPECT_EQ(OutcomeText(running->Result(i)), expected[i]) << i;
        }
      }
      EXPECT_EQ(inOrder, Joined(expected, expected.size()));
      // Only what verified is remembered.
      for (size_t i = 0; i < checks.size(); ++i) {
        const TSignatureCheck& c = checks[i];
        // An item is known if it verified in the batch or was entered before. Index 7 shows the
        // second case: the source returns no check for it, but with everything entered beforehand
        // its valid signature is in the cache.
        EXPECT_EQ(cache.Contains(c.publicKey, c.message, c.signature),
                  expected[i] == "1" || (k.known(i) && sequential[i] == "1"))
            << i;
      }
    }
  }
}

// A source that frees a check's signed bytes when told it is verified, recording who made each
// check and who was told.
class TReleasingSource : public TSignatureCheckSource {
 public:
  // Works on its own copy of the checks, because Verified empties their messages. The other two
  // vectors get their full size here, so threads write to separate elements and nothing is
  // reallocated while a batch runs.
  explicit TReleasingSource(const std::vector<TSignatureCheck>& checks)
      : checks_(checks), makers_(checks.size()), told_(checks.size()) {}
  size_t Count() const override { return checks_.size(); }
  const TSignatureCheck* CheckAt(size_t index) override {
    makers_[index] = std::this_thread::get_id();
    return &checks_[index];
  }
  void Verified(size_t index) override {
    told_[index].push_back(std::this_thread::get_id());
    // Swapping with an empty temporary gives up the message's storage, where clear() could keep
    // it. A verification still reading the message would then see other bytes, and its outcome
    // could differ from the sequential one.
    TRawBytes().swap(checks_[index].message);
  }
  // Makers() and Told() return the live vectors without a lock, so read them only after the
  // running batch has gone out of scope, as the test does.
  const std::vector<std::thread::id>& Makers() const { return makers_; }
  const std::vector<std::vector<std::thread::id>>& Told() const { return told_; }

 private:
  std::vector<TSignatureCheck> checks_;
  std::vector<std::thread::id> makers_;
  std::vector<std::vector<std::thread::id>> told_;
};

TEST(TParallelSignatureVerifier, ASourceIsToldOnTheMakersThreadWhenNothingReadsACheckAnyMore) {
  const std::vector<TSignatureCheck> checks = MixedBatch(200);
  const std::vector<std::string> one = SequentialOutcomeList(checks);
  for (const unsigned threads : {1u, 4u, TParallelSignatureVerifier::DefaultThreadCount()}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TVerifiedSignatureCache cache;
    TParallelSignatureVerifier verifier(threads, &cache);
    TReleasingSource source(checks);
    std::string inOrder;
    {
      auto running = verifier.Start(source);
      for (size_t i = 0; i < checks.size(); ++i) inOrder += OutcomeText(running->Result(i));
    }
    EXPECT_EQ(inOrder, Joined(one, one.size()));
    size_t told = 0;
    for (size_t i = 0; i < checks.size(); ++i) {
      // Index i belongs to one check, so its list names the threads that were told about it. An
      // empty list is allowed when there are several threads.
      const auto& thread = source.Told()[i];
      // Once at most (never when the caller verified the check too), by the check's maker.
      ASSERT_LE(thread.size(), 1u) << i;
      if (thread.empty()) continue;
      EXPECT_EQ(thread[0], source.Makers()[i]) << i;
      ++told;
    }
    // With one thread nobody else can verify the check too, so the source is told about each one.
    // That includes the refused and raising items: being told means that verification has
    // finished, not that it succeeded.
    if (threads == 1) {
      EXPECT_EQ(told, checks.size());
    }
    // How many items the caller verifies as well depends on timing, so there is no exact number
    // for more threads. Requiring more than half, here over 100 of 200, still shows that the
    // notice is the normal case.
    EXPECT_GT(told, checks.size() / 2);
  }
}

}  // namespace

// Wallet costs: loading and unlocking a key file of 1000 keys, loading a key file of 50000
// public-only keys (in the random order of their raw forms, as users collect them), and the
// ECIES envelope of a 255-byte payload next to the one ECDH that it contains.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/UAccounts.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UStreams.h"
#include "core/UWalletKeys.h"

namespace {

constexpr int kWalletKeys = 1000;
constexpr size_t kPayloadLength = 255;

// A temporary folder removed with its files when the program ends.
struct TBenchFolder {
  TBenchFolder() {
    path = (std::filesystem::temp_directory_path() / "tavrok-bench-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~TBenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// A wallet file of kWalletKeys keys under the password "pw", written once per process.
const std::string& WalletFile() {
  static const TBenchFolder folder;
  static const std::string path = [] {
    const std::string file = folder.path + "/WalletKeys.dat";
    TWalletKeys store;
    store.SetPassword("pw");
    for (int i = 0; i < kWalletKeys; ++i) {
      TECPrivateKey key;
      key.GenerateRandomPrivateKey(714);
      store.AddPrivateKey("key " + std::to_string(i), key);
    }
    store.ExportToFile(file);
    return file;
  }();
  return path;
}

void BM_LoadAndUnlock1000Keys(benchmark::State& state) {
  const std::string& file = WalletFile();
  for (auto _ : state) {
    TWalletKeys store;
    store.SetFileName(file);
    store.SetPassword("pw");
    if (!store.IsValidPassword() || store.Count() != kWalletKeys) {
      state.SkipWithError("wallet did not unlock");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kWalletKeys);
  state.SetLabel("items = keys");
}
BENCHMARK(BM_LoadAndUnlock1000Keys)->Unit(benchmark::kMillisecond);

// A key file of 50000 public-only keys with 32-byte coordinates (the store does not test that
// they lie on the curve), in an order unrelated to their raw forms.
void BM_Load50000PublicKeys(benchmark::State& state) {
  constexpr uint32_t kKeys = 50000;
  static const TRawBytes file = [] {
    TMemoryStream stream;
    TStreamOp::WriteString(stream, "TWalletKeys");
    stream.WriteUInt32(100);
    stream.WriteUInt32(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) {
      const TRawBytes seed = std::to_string(i);
      TStreamOp::WriteString(stream, "key " + seed);
      stream.WriteUInt16(714);
      TStreamOp::WriteString(stream, TCrypto::Sha256(seed + "x"));
      TStreamOp::WriteString(stream, TCrypto::Sha256(seed + "y"));
      TStreamOp::WriteString(stream, "");
    }
    return stream.Bytes();
  }();
  for (auto _ : state) {
    TWalletKeys store;
    TMemoryStream stream(file);
    store.LoadFromStream(stream);
    if (store.Count() != static_cast<int>(kKeys)) state.SkipWithError("keys lost");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_Load50000PublicKeys)->Unit(benchmark::kMillisecond)->Repetitions(3);

// Operations per second of each kind, measured in this run, for the ratios.
double gEcdhPerSecond = 0;

template <typename Body>
double Run(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

void SetRatio(benchmark::State& state, double perSecond) {
  if (gEcdhPerSecond > 0 && perSecond > 0)
    state.counters["ECDH_per_op"] = gEcdhPerSecond / perSecond;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_RawEcdh(benchmark::State& state) {
  TECPrivateKey own;
  own.GenerateRandomPrivateKey(714);
  TECPrivateKey peer;
  peer.GenerateRandomPrivateKey(714);
  unsigned char secret[32];
  gEcdhPerSecond = Run(state, [&] {
    const int length = ECDH_compute_key(secret, sizeof(secret), peer.GetPublicKeyPoint(),
                                        own.PrivateKey(), nullptr);
    benchmark::DoNotOptimize(length);
  });
}
#pragma GCC diagnostic pop
BENCHMARK(BM_RawEcdh);

void BM_EciesEncrypt255(benchmark::State& state) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TECDSA_Public publicKey = key.GetPublicKey();
  const TRawBytes payload(kPayloadLength, 'p');
  SetRatio(state, Run(state, [&] {
             TRawBytes envelope = EciesEncrypt(publicKey, payload);
             benchmark::DoNotOptimize(envelope);
           }));
}
BENCHMARK(BM_EciesEncrypt255);

void BM_EciesDecrypt255(benchmark::State& state) {
  TECPrivateKey key;
  key.GenerateRandomPrivateKey(714);
  const TRawBytes envelope = EciesEncrypt(key.GetPublicKey(), TRawBytes(kPayloadLength, 'p'));
  TRawBytes message;
  SetRatio(state, Run(state, [&] {
             if (!EciesDecrypt(key, false, envelope, message)) state.SkipWithError("no decrypt");
           }));
}
BENCHMARK(BM_EciesDecrypt255);

}  // namespace

BENCHMARK_MAIN();

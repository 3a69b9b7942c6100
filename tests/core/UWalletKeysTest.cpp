/*
 * Exercises a store of wallet keys: its file format byte by byte, the rules for password, lock and
 * unlock, saving to disk, change notices, and the extended store's index of accounts per key.
 * KeyFile builds files independently, so the store's reader and writer are checked against bytes
 * they did not produce. Stores are bound to a file in a temporary folder or read from a memory
 * stream, then compared as whole texts (HeldKeys, Index), which covers content and order at once.
 * The index tests also append blocks to an account state and move accounts between keys.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"
#include "core/UWalletKeys.h"
#include "support/TestSupport.h"

// The largest single allocation of this test program since the last reset, to show what a
// reader reserves. (g++ cannot see that the replaced operators below pair malloc with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Initialised at compile time, so it is ready for allocations made by static initialisers, and
// atomic because some tests allocate from several threads.
std::atomic<size_t> gLargestAllocation{0};
}  // namespace

void* operator new(size_t size) {
  size_t largest = gLargestAllocation.load(std::memory_order_relaxed);
  // A failed exchange loads the present value into largest, so the loop ends once another thread
  // has stored something at least as big. With size 100 and 50 read, a concurrent 200 makes the
  // exchange fail, largest becomes 200 and the loop stops.
  while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size)) {
  }
  // malloc(0) may return null, which would be taken for lack of memory, while operator new must
  // return a real pointer even for size 0.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Goes through the operator above, so that arrays are measured too.
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
// The sized forms are replaced as well: whichever form the compiler picks, memory that came from
// malloc has to go back through free.
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
  std::free(memory);
}

namespace {

// ---- an independent writer of the key file, for hand-built files ----

struct TRecord {
  std::string name;
  TECDSA_Public key;
  // The private key as the file holds it, already encrypted; empty for a public-only key.
  std::string encrypted;
};

// Writes the magic text, the version unless it is left out, the record count, then name, curve, x,
// y and encrypted key of each record. Texts carry a two-byte length, so the count stands at offset
// 2 + 11 + 4 = 17 and the first record at 21. Records go out in the order given, sorted or not and
// with duplicates, which lets tests hand the reader files the store would not write itself.
std::string KeyFile(const std::vector<TRecord>& records, bool withVersion = true) {
  std::string file = Str("TWalletKeys");
  if (withVersion) file += U32(100);
  file += U32(static_cast<uint32_t>(records.size()));
  for (const TRecord& r : records) {
    file +=
        Str(r.name) + U16(r.key.EC_OpenSSL_NID) + Str(r.key.x) + Str(r.key.y) + Str(r.encrypted);
  }
  return file;
}

// The same with the records in the store's order.
std::string SortedKeyFile(std::vector<TRecord> records) {
  std::sort(records.begin(), records.end(), [](const TRecord& a, const TRecord& b) {
    return TAccountComp::AccountKeyToRawString(a.key) < TAccountComp::AccountKeyToRawString(b.key);
  });
  return KeyFile(records);
}

// Gives a key with a known private value, so its public key and its place in the list are the same
// in every run.
std::shared_ptr<TECPrivateKey> KeyOf(const std::string& hexa, uint16_t curve = 714) {
  auto key = std::make_shared<TECPrivateKey>();
  key->LoadFromHexa(curve, hexa);
  return key;
}

// The place of a random key among others changes from run to run: tests that use it have to sort
// their expectation by raw key.
std::shared_ptr<TECPrivateKey> RandomKey(uint16_t curve = 714) {
  auto key = std::make_shared<TECPrivateKey>();
  key->GenerateRandomPrivateKey(curve);
  return key;
}

std::string HexaOf(const TECPrivateKey& key) {
  return TCrypto::PrivateKeyAsHexa(key.PrivateKey());
}

// What the store would write at this moment. Compared with the bytes on disk, it shows whether the
// last change was saved.
TRawBytes SavedBytes(const TWalletKeys& store) {
  TMemoryStream stream;
  store.SaveToStream(stream);
  return stream.Bytes();
}

TRawBytes FileBytes(const std::string& path) {
  TRawBytes bytes;
  // ASSERT macros work only in functions returning void, so a failed read is recorded here and the
  // test goes on.
  EXPECT_TRUE(TFileUtil::ReadWholeFile(path, bytes)) << path;
  return bytes;
}

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
  // Keeps the nine permission bits and drops the file type that st_mode also holds.
  return info.st_mode & 0777;
}

// Asks for mode 0600; tests that need another mode change it afterwards with chmod.
void WriteFile(const std::string& path, const TRawBytes& bytes) {
  TFileUtil::WriteFileAtomically(path, bytes, 0600);
}

// Makes every save into a folder fail while it lives. Tests run as root, where permission bits
// do not stop writes: the folder is moved away and a plain file takes its name, so no temporary
// file can be created in it.
class TUnwritableFolder {
 public:
  // movedTo has to lie outside the folder and on the same file system, because rename can move a
  // folder neither into itself nor to another file system.
  TUnwritableFolder(std::string folder, std::string movedTo)
      : folder_(std::move(folder)), moved_(std::move(movedTo)) {
    EXPECT_EQ(0, std::rename(folder_.c_str(), moved_.c_str()));
    WriteFile(folder_, "not a folder");
  }
  ~TUnwritableFolder() {
    // The plain file has to go first: a folder cannot be renamed onto an existing file that is not
    // a folder.
    EXPECT_EQ(0, std::remove(folder_.c_str()));
    EXPECT_EQ(0, std::rename(moved_.c_str(), folder_.c_str()));
  }
  // A copy would undo the two renames a second time when it is destroyed.
  TUnwritableFolder(const TUnwritableFolder&) = delete;
  TUnwritableFolder& operator=(const TUnwritableFolder&) = delete;

 private:
  std::string folder_;
  std::string moved_;
};

// The private keys held in memory, as hexadecimal texts in list order ("-" for none).
std::string HeldKeys(const TWalletKeys& store) {
  // A public-only key and a locked key both read "-". Three keys after a lock give "-,-,-",
  // whichever of them have an encrypted key, so tests check IsValidPassword next to this text.
  std::string text;
  for (int i = 0; i < store.Count(); ++i) {
    const TWalletKey key = store.GetKey(i);
    text += (i > 0 ? "," : "") + (key.PrivateKey ? HexaOf(*key.PrivateKey) : std::string("-"));
  }
  return text;
}

// Private key 1: its public key is the generator of secp256k1.
const std::string kGx = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
const std::string kGy = "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8";
const std::string kKeyA = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kKeyB = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kKeyC = "3333333333333333333333333333333333333333333333333333333333333333";

// GoogleTest builds a new fixture object for each test, so no test sees the folder object or the
// collected log lines of another.
class TWalletKeysTest : public ::testing::Test {
 protected:
  // Only a path: the file appears when a test writes it or binds a store to it.
  std::string WalletPath() const { return folder_.File("WalletKeys.dat"); }

  TTemporaryFolder folder_;
  TCollectingLog log_;
};

// ---- the key file ----

TEST_F(TWalletKeysTest, NewStoreIsLockedUntilClearedOrLoaded) {
  TWalletKeys store;
  EXPECT_FALSE(store.IsValidPassword());
  EXPECT_EQ(0, store.Count());
  store.Clear();
  EXPECT_TRUE(store.IsValidPassword());
  TWalletKeys loaded;
  // A stream without a single byte counts as an empty wallet, unlike a stream cut after its first
  // bytes, which is refused.
  TMemoryStream empty;
  loaded.LoadFromStream(empty);
  EXPECT_TRUE(loaded.IsValidPassword());
}

TEST_F(TWalletKeysTest, HandBuiltFileIsReadAndWrittenByteExactly) {
  // One public-only key, the generator point, written out in full.
  const std::string literal =
      "0B00"
      "5457616C6C65744B657973"  // "TWalletKeys"
      "64000000"                // version 100
      "01000000"                // one key
      "0100"
      "47"    // name "G"
      "CA02"  // curve 714
      "2000" +
      kGx + "2000" + kGy + "0000";  // no private key
  TWalletKeys store;
  TMemoryStream stream(BytesOfHex(literal));
  store.LoadFromStream(stream);
  ASSERT_EQ(1, store.Count());
  const TWalletKey key = store.GetKey(0);
  EXPECT_EQ("G", key.Name);
  EXPECT_EQ(714, key.AccountKey.EC_OpenSSL_NID);
  EXPECT_EQ(kGx, HexOf(key.AccountKey.x));
  EXPECT_EQ(kGy, HexOf(key.AccountKey.y));
  // Private key 1 times the generator is the generator itself, so the derived public key must
  // equal the point in the file.
  EXPECT_EQ(HexOf(KeyOf("1")->GetPublicKey().x), HexOf(key.AccountKey.x));
  EXPECT_EQ("", key.EncryptedKey);
  EXPECT_EQ(nullptr, key.PrivateKey);
  EXPECT_EQ(literal, HexOf(SavedBytes(store)));

  // Private and public-only keys, listed out of order in the file: read sorted, written sorted.
  const auto a = KeyOf(kKeyA);
  const auto b = KeyOf(kKeyB);
  const TRecord recordA{"key A", a->GetPublicKey(), TAESComp::EncryptText(kKeyA, "")};
  const TRecord recordB{"", b->GetPublicKey(), ""};
  // The order of the two raw keys is computed, not assumed, and decides which of the two files
  // below is the sorted one.
  const bool aFirst = TAccountComp::AccountKeyToRawString(recordA.key) <
                      TAccountComp::AccountKeyToRawString(recordB.key);
  const std::string sorted = aFirst ? KeyFile({recordA, recordB}) : KeyFile({recordB, recordA});
  const std::string unsorted = aFirst ? KeyFile({recordB, recordA}) : KeyFile({recordA, recordB});
  TMemoryStream second(unsorted);
  // The store still holds "G" here. The load replaces the list instead of merging into it, so the
  // saved bytes below hold the two new records alone.
  store.LoadFromStream(second);
  // Record A opens under the empty password and record B has nothing to decrypt, so the store is
  // unlocked straight after loading.
  EXPECT_TRUE(store.IsValidPassword());
  EXPECT_EQ(HexOf(sorted), HexOf(SavedBytes(store)));
  EXPECT_EQ(aFirst ? kKeyA + ",-" : "-," + kKeyA, HeldKeys(store));
}

TEST_F(TWalletKeysTest, EarliestFormWithoutVersionLoadsWithOneErrorLine) {
  const auto a = KeyOf(kKeyA);
  const auto b = KeyOf(kKeyB);
  const std::string legacy = KeyFile({{"a", a->GetPublicKey(), TAESComp::EncryptText(kKeyA, "")},
                                      {"b", b->GetPublicKey(), TAESComp::EncryptText(kKeyB, "")}},
                                     false);
  TWalletKeys store;
  TMemoryStream stream(legacy);
  store.LoadFromStream(stream);
  EXPECT_EQ(2, store.Count());
  EXPECT_TRUE(store.IsValidPassword());
  const auto errors = log_.Entries(TLogType::lterror);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("TWalletKeys", errors[0].sender);
  // Without a version field the record count, 2, stands where the version is expected. It is
  // logged as an unknown version and still serves as the count, since both records are loaded.
  EXPECT_EQ("Invalid PrivateKeys file version: 2", errors[0].text);
  // Written back in the current form.
  EXPECT_EQ("0B005457616C6C65744B6579736400000002000000", HexOf(SavedBytes(store).substr(0, 21)));
}

TEST_F(TWalletKeysTest, DamagedFilesAreRefusedWhole) {
  const auto a = KeyOf(kKeyA);
  const std::string good = KeyFile({{"a", a->GetPublicKey(), TAESComp::EncryptText(kKeyA, "")},
                                    {"b", KeyOf(kKeyB)->GetPublicKey(), ""}});
  std::string badMagic = good;
  // Offset 2 is the first letter of the magic text, after its two length bytes.
  badMagic[2] = 'X';
  std::string hugeCount = good;
  // Offset 17 is the record count: 2 length bytes, 11 letters and 4 version bytes come before it.
  hugeCount.replace(17, 4, U32(1000));
  std::string negativeCount = good;
  // All bits set read as -1 in a signed 32-bit count.
  negativeCount.replace(17, 4, U32(0xFFFFFFFF));
  struct TCase {
    const char* what;
    std::string bytes;
  };
  const TCase cases[] = {
      {"wrong magic", badMagic},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"second record cut", good.substr(0, good.size() - 40)},
      {"count without records", good.substr(0, 21)},
      {"count cut", good.substr(0, 19)},
      {"version missing", good.substr(0, 13)},
      {"magic cut", good.substr(0, 5)},
      {"count above the bytes", hugeCount},
      {"negative count", negativeCount},
  };
  for (const TCase& c : cases) {
    TWalletKeys store;
    // A key held beforehand tells a list emptied by the failed load from one left as it was.
    store.AddPublicKey("before", KeyOf(kKeyC)->GetPublicKey());
    TMemoryStream stream(c.bytes);
    try {
      store.LoadFromStream(stream);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const Exception& e) {
      EXPECT_EQ("Invalid TWalletKeys stream", e.Message()) << c.what;
    }
    // After a refused load the store holds neither the old keys nor the records read before the
    // damage, and it counts as locked.
    EXPECT_EQ(0, store.Count()) << c.what;
    EXPECT_FALSE(store.IsValidPassword()) << c.what;
  }
}

TEST_F(TWalletKeysTest, DeclaredCountReservesNothingBeyondTheRecordsRead) {
  // 6000 declared records fill the file with ten bytes each, as the smallest records would,
  // but the first one is already cut (its name would need 65535 bytes): the reader must not
  // size a table of records by the count (6000 records are over a megabyte in memory).
  const uint32_t count = 6000;
  // A smallest record is five two-byte fields: the lengths of name, x, y and encrypted key, and
  // the curve. The U16 is the first of them, which leaves 10 * 6000 - 2 = 59998 zero bytes. The
  // count thus fits the size of the file, and comparing the two cannot refuse it.
  const std::string file =
      Str("TWalletKeys") + U32(100) + U32(count) + U16(0xFFFF) + std::string(10 * count - 2, '\0');
  TWalletKeys store;
  TMemoryStream stream(file);
  // Reset after the file text and the stream are built: their own blocks of about 60000 bytes
  // would hide what the reader reserves.
  gLargestAllocation = 0;
  EXPECT_THROW(store.LoadFromStream(stream), Exception);
  // The bound covers the name as well: its declared 65535 bytes must not be reserved before the
  // reader finds that fewer are left. Small buffers and the error text still fit under it.
  EXPECT_LT(gLargestAllocation.load(), 4096u);
}

TEST_F(TWalletKeysTest, LoadedListEqualsTheListAddedKeyByKey) {
  // Records in any order, one account key twice: the list is sorted and the second record of
  // the key renames the first and replaces its encrypted key, as adding them one by one does.
  std::vector<TRecord> records;
  // Gives records[0] for C, [1] for A and [2] for B. The two added below are [3], A's key again
  // without an encrypted key, and [4], a random public key on curve 715.
  for (const std::string& hexa : {kKeyC, kKeyA, kKeyB}) {
    records.push_back(
        {"n" + hexa.substr(0, 1), KeyOf(hexa)->GetPublicKey(), TAESComp::EncryptText(hexa, "")});
  }
  records.push_back({"again", KeyOf(kKeyA)->GetPublicKey(), ""});
  records.push_back({"pub", RandomKey(715)->GetPublicKey(), ""});
  TWalletKeys loaded;
  TMemoryStream stream(KeyFile(records));
  loaded.LoadFromStream(stream);
  // The expected file: one record per key in byte order, the last name and encrypted key.
  std::vector<TRecord> expected = {
      records[0], {"again", records[1].key, ""}, records[2], records[4]};
  EXPECT_EQ(HexOf(SortedKeyFile(expected)), HexOf(SavedBytes(loaded)));
  // Only the keys whose last record has an encrypted key are held: B and C.
  std::vector<std::pair<TRawBytes, std::string>> held;
  for (const TRecord& r : expected) {
    // The owner is looked up by key, not by position, because the random key makes the sorted
    // order differ between runs. A's last record has no encrypted key, so A falls through to "-"
    // like the random one.
    const std::string hexa = r.key == records[2].key   ? kKeyB
                             : r.key == records[0].key ? kKeyC
                                                       : "-";
    held.emplace_back(TAccountComp::AccountKeyToRawString(r.key), hexa);
  }
  // Pairs compare by raw key first, which is the order of the store's list. The raw keys all
  // differ, so the second part does not decide.
  std::sort(held.begin(), held.end());
  std::string heldText;
  for (const auto& [raw, hexa] : held) heldText += (heldText.empty() ? "" : ",") + hexa;
  EXPECT_EQ(heldText, HeldKeys(loaded));
}

TEST_F(TWalletKeysTest, StaleTemporariesAreRemovedOnOpenAndAfterAFailedSave) {
  const std::string folder = folder_.File("data");
  ASSERT_TRUE(TFileUtil::ForceDirectories(folder));
  const std::string path = folder + "/WalletKeys.dat";
  {
    // This store ends with the block and gives up its hold on the file; otherwise binding the
    // second store below would be refused.
    TWalletKeys store;
    store.SetFileName(path);
    store.AddPrivateKey("a", *KeyOf(kKeyA));
  }
  // What saves killed midway leave, and names that only look alike.
  const std::vector<std::string> stale = {"WalletKeys.dat.tmpAb3xYz", "WalletKeys.dat.tmp000000"};
  // Three and seven characters after ".tmp" instead of six, a temporary of another file, and the
  // lock file: a removal by prefix alone would take some of them too.
  const std::vector<std::string> kept = {"WalletKeys.dat.tmpAbc", "WalletKeys.dat.tmpAb3xYz7",
                                         "Other.dat.tmpAb3xYz", "WalletKeys.dat.lock"};
  for (const std::string& name : stale) WriteFile(folder + "/" + name, "old keys");
  for (const std::string& name : kept) WriteFile(folder + "/" + name, "other");
  auto present = [&](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
      text += name + (TFileUtil::FileExists(folder + "/" + name) ? " present\n" : " gone\n");
    }
    return text;
  };
  TWalletKeys store;
  // Binding the store to its file is what clears the leftovers.
  store.SetFileName(path);
  EXPECT_EQ("WalletKeys.dat.tmpAb3xYz gone\nWalletKeys.dat.tmp000000 gone\n", present(stale));
  EXPECT_EQ(
      "WalletKeys.dat.tmpAbc present\nWalletKeys.dat.tmpAb3xYz7 present\n"
      "Other.dat.tmpAb3xYz present\nWalletKeys.dat.lock present\n",
      present(kept));
  // The cleanup leaves the wallet file itself alone: its key is loaded.
  EXPECT_EQ(1, store.Count());
  // A save that fails after its temporary was written: the wallet file is now a folder, so the
  // rename fails. The stale file left meanwhile goes too.
  WriteFile(folder + "/" + stale[0], "old keys");
  const std::string moved = folder_.File("saved-wallet");
  // The file has to move out of the way before a folder can be created under its name.
  ASSERT_EQ(0, std::rename(path.c_str(), moved.c_str()));
  ASSERT_TRUE(TFileUtil::ForceDirectories(path));
  EXPECT_THROW(store.AddPublicKey("b", KeyOf(kKeyB)->GetPublicKey()), EStreamError);
  EXPECT_EQ("WalletKeys.dat.tmpAb3xYz gone\nWalletKeys.dat.tmp000000 gone\n", present(stale));
  size_t temporaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with position 0 tests for a prefix. It counts any name that starts like a temporary,
    // so it also finds one left by the failed save, whose ending the test cannot know.
    if (entry.path().filename().string().rfind("WalletKeys.dat.tmp", 0) == 0) ++temporaries;
  }
  EXPECT_EQ(2u, temporaries);  // the two look-alikes only
}

TEST_F(TWalletKeysTest, DamagedFileIsNeverWrittenOver) {
  // The header takes 21 bytes, the name 3, the curve 2 and the length of x 2, so cutting at 30
  // leaves two bytes of x.
  const std::string damaged = KeyFile({{"a", KeyOf(kKeyA)->GetPublicKey(), ""}}).substr(0, 30);
  WriteFile(WalletPath(), damaged);
  TWalletKeys store;
  EXPECT_THROW(store.SetFileName(WalletPath()), Exception);
  EXPECT_EQ("", store.WalletFileName());
  // The failed open leaves the store without a file name, so this key stays in memory and the
  // damaged bytes remain on disk for a rescue.
  store.AddPublicKey("new", KeyOf(kKeyB)->GetPublicKey());
  EXPECT_EQ(HexOf(damaged), HexOf(FileBytes(WalletPath())));
  // Nor does the failed store keep the file locked.
  TWalletKeys other;
  EXPECT_THROW(other.SetFileName(WalletPath()), Exception);
}

TEST_F(TWalletKeysTest, KeysAreListedInByteOrderOfTheirRawKeys) {
  // Curve identifiers 715 and 729 give raw keys of different lengths: byte order puts 715
  // (0xCB 0x02) before 729 (0xD9 0x02) although its raw key is longer.
  TWalletKeys store;
  std::vector<TRawBytes> rawKeys;
  // Two keys each on 714 and 729, so the order within one curve is checked as well as the order
  // between curves.
  for (uint16_t curve : {729, 714, 716, 715, 714, 729}) {
    const auto key = RandomKey(curve);
    rawKeys.push_back(TAccountComp::AccountKeyToRawString(key->GetPublicKey()));
    store.AddPrivateKey("zz" + std::to_string(rawKeys.size()), *key);
  }
  std::sort(rawKeys.begin(), rawKeys.end());
  ASSERT_EQ(6, store.Count());
  std::string expected;
  std::string actual;
  for (int i = 0; i < 6; ++i) {
    expected += HexOf(rawKeys[static_cast<size_t>(i)]) + "\n";
    actual += HexOf(store.GetKey(i).SortKey) + "\n";
  }
  EXPECT_EQ(expected, actual);
  // The raw key starts with the low byte of the curve: 0xCA for 714, 0xCB for 715, 0xCC for 716,
  // 0xD9 for 729. That puts 714 at 0 and 1, 715 at 2, 716 at 3, and 729 at 4 and 5, whatever the
  // random keys are.
  EXPECT_EQ(715, store.GetKey(2).AccountKey.EC_OpenSSL_NID);
  EXPECT_EQ(716, store.GetKey(3).AccountKey.EC_OpenSSL_NID);
  EXPECT_EQ(729, store.GetKey(4).AccountKey.EC_OpenSSL_NID);

  int index = -1;
  EXPECT_TRUE(store.Find(store.GetKey(3).AccountKey, index));
  EXPECT_EQ(3, index);
  EXPECT_EQ(-1, store.IndexOfAccountKey(KeyOf(kKeyA)->GetPublicKey()));
  // Six keys make 0 to 5 the valid indexes; one past the end and -1 both throw instead of
  // returning an empty key.
  EXPECT_THROW(store.GetKey(6), Exception);
  EXPECT_THROW(store.GetKey(-1), Exception);
}

TEST_F(TWalletKeysTest, AddingAKnownKeyRenamesAndAttachesAMissingPrivateKey) {
  TWalletKeys store;
  store.SetFileName(WalletPath());
  const auto a = KeyOf(kKeyA);
  const int index = store.AddPrivateKey("first", *a);
  // Adding the known key again, as a private or as a public key, may change its name but must
  // leave these bytes alone.
  const TRawBytes encrypted = store.GetKey(index).EncryptedKey;
  EXPECT_EQ(index, store.AddPrivateKey("second", *a));
  EXPECT_EQ(1, store.Count());
  EXPECT_EQ("second", store.GetKey(index).Name);
  EXPECT_EQ(HexOf(encrypted), HexOf(store.GetKey(index).EncryptedKey));
  // The public form carries no private part, and that must not wipe the encrypted key already
  // stored.
  EXPECT_EQ(index, store.AddPublicKey("third", a->GetPublicKey()));
  EXPECT_EQ("third", store.GetKey(index).Name);
  EXPECT_EQ(HexOf(encrypted), HexOf(store.GetKey(index).EncryptedKey));

  // A key first stored public-only takes its private key when it is added as one.
  const auto b = KeyOf(kKeyB);
  const int bIndex = store.AddPublicKey("watch only", b->GetPublicKey());
  EXPECT_EQ(nullptr, store.GetKey(bIndex).PrivateKey);
  EXPECT_EQ(bIndex, store.AddPrivateKey("imported", *b));
  const TWalletKey imported = store.GetKey(bIndex);
  ASSERT_NE(nullptr, imported.PrivateKey);
  EXPECT_EQ(kKeyB, HexaOf(*imported.PrivateKey));
  TRawBytes plain;
  // The attached key is encrypted under the password in force, here the empty one, and the plain
  // text is its hexadecimal form.
  EXPECT_TRUE(TAESComp::DecryptText(imported.EncryptedKey, "", plain));
  EXPECT_EQ(kKeyB, plain);

  // The store copies the key it was given.
  EXPECT_NE(static_cast<const void*>(b.get()), static_cast<const void*>(imported.PrivateKey.get()));
  // Reading the file back shows that the attached private key was saved and not just held in
  // memory.
  TWalletKeys reloaded;
  TMemoryStream stream(FileBytes(WalletPath()));
  reloaded.LoadFromStream(stream);
  EXPECT_EQ(HeldKeys(store), HeldKeys(reloaded));
}

TEST_F(TWalletKeysTest, OverlongNameIsRefusedBeforeAnythingChanges) {
  TWalletKeys store;
  store.SetFileName(WalletPath());
  const auto a = KeyOf(kKeyA);
  // 65535 is the largest length that the two-byte length field of the file can state.
  const TRawBytes longest(65535, 'n');
  EXPECT_EQ(0, store.AddPrivateKey(longest, *a));
  EXPECT_THROW(store.SetKeyName(0, longest + "n"), Exception);
  // The refusal comes before the key enters the list, as the count below shows. A name that long,
  // once inside, could not be written by any later save.
  EXPECT_THROW(store.AddPublicKey(longest + "n", KeyOf(kKeyB)->GetPublicKey()), Exception);
  EXPECT_EQ(1, store.Count());
  EXPECT_EQ(longest.size(), store.GetKey(0).Name.size());
  store.SetKeyName(0, "short");  // the file can still be written
  EXPECT_EQ(HexOf(SavedBytes(store)), HexOf(FileBytes(WalletPath())));
}

// ---- password, lock and unlock ----

TEST_F(TWalletKeysTest, PasswordChangeLockAndUnlock) {
  TWalletKeys store;
  store.SetFileName(WalletPath());
  const auto a = KeyOf(kKeyA);
  const auto b = KeyOf(kKeyB);
  store.AddPrivateKey("a", *a);
  store.AddPrivateKey("b", *b);
  store.AddPublicKey("watch", KeyOf(kKeyC)->GetPublicKey());
  const std::string allHeld = HeldKeys(store);

  // SetPassword does two jobs. On an unlocked wallet, as here, it changes the password and
  // encrypts the private keys anew; on a locked one, as after the lock below, it tries to unlock.
  store.SetPassword("pw");
  EXPECT_TRUE(store.IsValidPassword());
  EXPECT_EQ("pw", store.WalletPassword());
  for (int i = 0; i < store.Count(); ++i) {
    const TWalletKey key = store.GetKey(i);
    // Public-only keys have nothing to decrypt, and their PrivateKey is null, so the comparison
    // below would dereference null.
    if (key.EncryptedKey.empty()) continue;
    TRawBytes plain;
    EXPECT_TRUE(TAESComp::DecryptText(key.EncryptedKey, "pw", plain)) << key.Name;
    EXPECT_EQ(HexaOf(*key.PrivateKey), plain);
  }
  EXPECT_EQ(HexOf(SavedBytes(store)), HexOf(FileBytes(WalletPath())));

  // Held as a shared pointer: the lock makes the store let go of its own reference, and this one
  // keeps the key object alive.
  const std::shared_ptr<const TECPrivateKey> handedOut =
      store.GetKey(store.IndexOfAccountKey(a->GetPublicKey())).PrivateKey;
  ASSERT_NE(nullptr, handedOut);
  EXPECT_TRUE(store.Lock());
  EXPECT_FALSE(store.IsValidPassword());
  EXPECT_EQ("", store.WalletPassword());
  EXPECT_EQ("-,-,-", HeldKeys(store));
  EXPECT_EQ(kKeyA, HexaOf(*handedOut));
  // A key handed out before the lock stays usable.
  const TRawBytes digest(32, '\x42');
  EXPECT_TRUE(TCrypto::ECDSAVerify(handedOut->GetPublicKey(), digest,
                                   TCrypto::ECDSASign(*handedOut, digest)));

  const TRawBytes fileBefore = FileBytes(WalletPath());
  // On the locked wallet this is a failed attempt to unlock: "wrong" does not become the password,
  // and the file keeps its bytes.
  store.SetPassword("wrong");
  EXPECT_FALSE(store.IsValidPassword());
  EXPECT_EQ("", store.WalletPassword());
  EXPECT_EQ(HexOf(fileBefore), HexOf(FileBytes(WalletPath())));

  store.SetPassword("pw");
  EXPECT_TRUE(store.IsValidPassword());
  EXPECT_EQ(allHeld, HeldKeys(store));
  EXPECT_EQ(HexOf(fileBefore), HexOf(FileBytes(WalletPath())));  // unlocking saves nothing

  // A reload starts locked under the empty password and unlocks with the new one.
  TWalletKeys reloaded;
  TMemoryStream stream(fileBefore);
  // Loading tries the empty password. The keys were saved under "pw", so the list is complete but
  // locked.
  reloaded.LoadFromStream(stream);
  EXPECT_FALSE(reloaded.IsValidPassword());
  reloaded.SetPassword("pw");
  EXPECT_TRUE(reloaded.IsValidPassword());
  EXPECT_EQ(allHeld, HeldKeys(reloaded));
}

TEST_F(TWalletKeysTest, OneStepUnlockAndPasswordChange) {
  TWalletKeys store;
  store.SetFileName(WalletPath());
  const auto a = KeyOf(kKeyA);
  store.AddPrivateKey("a", *a);
  store.SetPassword("pw");
  int notices = 0;
  // Installed after the set-up, so that adding the key and setting the first password are not
  // counted.
  store.SetOnChanged([&](TWalletKeys&) { ++notices; });
  struct TStep {
    const char* what;
    std::function<bool()> action;
    bool expected;
    const char* passwordAfter;  // the password in force afterwards ("" while locked)
    int expectedNotices;
  };
  // The steps run in order, each from the state the last one left. Unlocking an unlocked wallet
  // returns true but keeps "pw" in force, not "other". The second step makes it "pw2", which is
  // why "pw" fails after the lock. That failed attempt is still announced, while the refused
  // change is not.
  const TStep steps[] = {
      {"unlock an unlocked wallet", [&] { return store.UnlockWithPassword("other"); }, true, "pw",
       0},
      {"change while unlocked", [&] { return store.ChangePasswordIfUnlocked("pw2"); }, true, "pw2",
       1},
      {"lock", [&] { return store.Lock(); }, true, "", 1},
      {"change while locked", [&] { return store.ChangePasswordIfUnlocked("pw3"); }, false, "", 0},
      {"wrong unlock", [&] { return store.UnlockWithPassword("pw"); }, false, "", 1},
      {"right unlock", [&] { return store.UnlockWithPassword("pw2"); }, true, "pw2", 1},
  };
  for (const TStep& step : steps) {
    notices = 0;
    const TRawBytes fileBefore = FileBytes(WalletPath());
    EXPECT_EQ(step.action(), step.expected) << step.what;
    EXPECT_EQ(store.WalletPassword(), step.passwordAfter) << step.what;
    EXPECT_EQ(notices, step.expectedNotices) << step.what;
    // A step that reports failure must not have touched the file.
    if (!step.expected) {
      EXPECT_EQ(HexOf(FileBytes(WalletPath())), HexOf(fileBefore)) << step.what;
    }
  }
  // The snapshot shares the held keys and stays usable after a lock.
  const std::vector<TWalletKey> taken = store.GetKeys();
  ASSERT_EQ(taken.size(), 1u);
  // Comparing shared pointers compares addresses: the snapshot holds the same key object, not an
  // equal copy.
  EXPECT_EQ(taken[0].PrivateKey, store.GetKey(0).PrivateKey);
  store.Lock();
  ASSERT_TRUE(taken[0].PrivateKey);
  EXPECT_EQ(kKeyA, HexaOf(*taken[0].PrivateKey));
}

TEST_F(TWalletKeysTest, WalletUnderTheEmptyPasswordCannotBeLocked) {
  TWalletKeys store;
  store.AddPrivateKey("a", *KeyOf(kKeyA));
  store.DecryptAllKeys();
  EXPECT_TRUE(store.IsValidPassword());
  // Keys under the empty password open without anyone being asked, as a load shows, so a lock
  // would protect nothing. The call reports false and the keys stay held.
  EXPECT_FALSE(store.Lock());
  EXPECT_TRUE(store.IsValidPassword());
  EXPECT_EQ(kKeyA, HeldKeys(store));
}

TEST_F(TWalletKeysTest, WrongPasswordThatDecryptsToAnotherKeyDoesNotUnlock) {
  // Record A's encrypted key opens under "pw" to valid hexadecimal, but to B's private key: a
  // wrong password that passed the padding check. Record C is sound under "pw".
  const auto a = KeyOf(kKeyA);
  const auto c = KeyOf(kKeyC);
  const std::string file =
      SortedKeyFile({{"a", a->GetPublicKey(), TAESComp::EncryptText(kKeyB, "pw")},
                     {"c", c->GetPublicKey(), TAESComp::EncryptText(kKeyC, "pw")}});
  WriteFile(WalletPath(), file);
  TWalletKeys store;
  store.SetFileName(WalletPath());
  // Opening the file tries the empty password, which fits neither record.
  EXPECT_FALSE(store.IsValidPassword());

  store.SetPassword("pw");
  EXPECT_FALSE(store.IsValidPassword());
  // One key that does not match keeps the whole store locked: C, although it opened properly, is
  // not held either.
  EXPECT_EQ("-,-", HeldKeys(store));
  const auto errors = log_.Entries(TLogType::lterror);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("TWalletKeys", errors[0].sender);
  // The fixed ending is 34 characters long; the text before it is not compared.
  EXPECT_EQ(" does not belong to its public key",
            errors[0].text.substr(errors[0].text.size() - 34));

  // Nothing is re-encrypted or saved by later password attempts.
  store.SetPassword("other");
  EXPECT_FALSE(store.IsValidPassword());
  EXPECT_EQ(HexOf(file), HexOf(FileBytes(WalletPath())));
  EXPECT_EQ(HexOf(file), HexOf(SavedBytes(store)));
}

TEST_F(TWalletKeysTest, DecryptedTextThatIsNotAKeyIsLoggedAndSkipped) {
  const auto a = KeyOf(kKeyA);
  // "00" decrypts without trouble and is valid hexadecimal, but zero is not a valid private key:
  // the range starts at 1.
  const std::string file = KeyFile({{"a", a->GetPublicKey(), TAESComp::EncryptText("00", "")}});
  TWalletKeys store;
  TMemoryStream stream(file);
  store.LoadFromStream(stream);
  EXPECT_FALSE(store.IsValidPassword());
  const auto errors = log_.Entries(TLogType::lterror);
  ASSERT_EQ(1u, errors.size());
  // Compares the first 48 characters; the reason that may follow is left open.
  EXPECT_EQ("Fatal error when generating EC private key 1/1: ", errors[0].text.substr(0, 48));
}

TEST_F(TWalletKeysTest, KeyAddedWhileLockedMovesToTheWalletPasswordOnUnlock) {
  TWalletKeys store;
  store.SetFileName(WalletPath());
  store.AddPrivateKey("a", *KeyOf(kKeyA));
  store.SetPassword("pw");
  EXPECT_TRUE(store.Lock());
  // Added under the current (empty) password, as the miner does on a locked wallet.
  const auto b = KeyOf(kKeyB);
  const int bIndex = store.AddPrivateKey("new for miner", *b);
  // The file now holds keys under two passwords, "a" under "pw" and "b" under the empty one.
  // Adding a key whose private part is known does not unlock the others.
  EXPECT_FALSE(store.IsValidPassword());

  // To unlock, "a" has to open with the given password and "b" with the empty one. "b" is then
  // encrypted under "pw", so that one password opens the whole wallet from here on.
  store.SetPassword("pw");
  EXPECT_TRUE(store.IsValidPassword());
  TRawBytes plain;
  EXPECT_TRUE(TAESComp::DecryptText(store.GetKey(bIndex).EncryptedKey, "pw", plain));
  EXPECT_EQ(kKeyB, plain);
  TWalletKeys reloaded;
  // Reading from disk shows that the re-encrypted key was saved. An unlock that has nothing to
  // move to another password leaves the file as it is.
  TMemoryStream stream(FileBytes(WalletPath()));
  reloaded.LoadFromStream(stream);
  reloaded.SetPassword("pw");
  EXPECT_TRUE(reloaded.IsValidPassword());
  EXPECT_EQ(HeldKeys(store), HeldKeys(reloaded));
}

// ---- the file on disk ----

TEST_F(TWalletKeysTest, KeyFilesAndTheLockFileAreMode0600) {
  TWalletKeys store;
  // Binding to a missing file creates it at once, along with the lock file next to it.
  store.SetFileName(WalletPath());
  EXPECT_EQ(0600u, ModeOf(WalletPath()));
  EXPECT_EQ(0600u, ModeOf(WalletPath() + ".lock"));
  store.AddPrivateKey("a", *KeyOf(kKeyA));
  EXPECT_EQ(0600u, ModeOf(WalletPath()));
  store.ExportToFile(folder_.File("export.dat"));
  EXPECT_EQ(0600u, ModeOf(folder_.File("export.dat")));
  EXPECT_EQ(HexOf(SavedBytes(store)), HexOf(FileBytes(folder_.File("export.dat"))));

  // A file left readable by others by an earlier version is tightened by the next save.
  const std::string older = folder_.File("older.dat");
  WriteFile(older, FileBytes(WalletPath()));
  // WriteFile creates files with mode 0600, so the wider mode has to be set by hand.
  ASSERT_EQ(0, ::chmod(older.c_str(), 0644));
  TWalletKeys second;
  second.SetFileName(older);
  // The new name forces a save, and the save has to set the mode anew instead of copying that of
  // the old file.
  second.SetKeyName(0, "renamed");
  EXPECT_EQ(0600u, ModeOf(older));
}

TEST_F(TWalletKeysTest, SecondStoreOnTheSameFileIsRefused) {
  TWalletKeys first;
  first.SetFileName(WalletPath());
  first.AddPublicKey("a", KeyOf(kKeyA)->GetPublicKey());
  TWalletKeys second;
  try {
    // Both stores live in one process and are still kept apart, so the refusal cannot rest on
    // fcntl record locks alone: those belong to the process and would let the second store in.
    second.SetFileName(WalletPath());
    ADD_FAILURE() << "second store opened the wallet";
  } catch (const EFOpenError& e) {
    EXPECT_EQ("Wallet file \"" + WalletPath() + "\" is in use by another program", e.Message());
  }
  EXPECT_EQ("", second.WalletFileName());
  EXPECT_EQ(0, second.Count());

  // Binding to an empty name lets go of the file and its lock, after which the second store can
  // open it and finds the saved key.
  first.SetFileName("");
  second.SetFileName(WalletPath());
  EXPECT_EQ(1, second.Count());
}

TEST_F(TWalletKeysTest, LinkToTheWalletIsFollowedNotReplaced) {
  const std::string real = folder_.File("real.dat");
  // The target is an empty file, which loads as an empty wallet.
  WriteFile(real, "");
  std::filesystem::create_symlink(real, WalletPath());
  TWalletKeys store;
  store.SetFileName(WalletPath());
  store.AddPublicKey("a", KeyOf(kKeyA)->GetPublicKey());
  // A save that renames its temporary onto the link's own name would put a plain file there and
  // leave real.dat out of date. The link has to be resolved first.
  EXPECT_TRUE(std::filesystem::is_symlink(WalletPath()));
  EXPECT_EQ(HexOf(SavedBytes(store)), HexOf(FileBytes(real)));
  // Both names lead to the same lock.
  TWalletKeys second;
  EXPECT_THROW(second.SetFileName(real), EFOpenError);
}

TEST_F(TWalletKeysTest, KeyFileReadIntoAnUnboundStoreIsNeverWritten) {
  TWalletKeys wallet;
  wallet.SetFileName(WalletPath());
  wallet.Clear();
  wallet.AddPrivateKey("owned", *KeyOf(kKeyA));
  wallet.AddPublicKey("watched", KeyOf(kKeyB)->GetPublicKey());
  wallet.SetPassword("secret");
  const std::string backup = folder_.File("backup.dat");
  WriteFile(backup, FileBytes(WalletPath()));
  // Permission bits do not stop root, so the mode alone would prove nothing: content, modification
  // time and mode are all compared below.
  ASSERT_EQ(0, ::chmod(backup.c_str(), 0400));
  const TRawBytes before = FileBytes(backup);
  const auto modifiedBefore = std::filesystem::last_write_time(backup);

  TWalletKeys copy;
  // Reads the keys without binding the store to the file, so the file name stays empty and later
  // changes have nowhere to be saved.
  copy.LoadFromFile(backup);
  EXPECT_EQ("", copy.WalletFileName());
  EXPECT_EQ(2, copy.Count());
  EXPECT_FALSE(copy.IsValidPassword());
  EXPECT_EQ("-,-", HeldKeys(copy));
  copy.SetPassword("wrong");
  EXPECT_FALSE(copy.IsValidPassword());
  copy.SetPassword("secret");
  ASSERT_TRUE(copy.IsValidPassword());
  EXPECT_EQ(kKeyA,
            HexaOf(*copy.GetKey(copy.IndexOfAccountKey(KeyOf(kKeyA)->GetPublicKey())).PrivateKey));
  // Adding a key and changing the password would both save on a bound store; here they must stay
  // in memory.
  copy.AddPrivateKey("new", *KeyOf(kKeyC));
  copy.SetPassword("other");
  EXPECT_EQ(HexOf(before), HexOf(FileBytes(backup)));
  EXPECT_EQ(modifiedBefore, std::filesystem::last_write_time(backup));
  EXPECT_EQ(0400u, ModeOf(backup));

  // The wallet's own file, held by its store, is read as well and stays as it was.
  const TRawBytes walletBefore = FileBytes(WalletPath());
  TWalletKeys again;
  // Reading takes no lock on the file: it works while the first store still holds it.
  again.LoadFromFile(WalletPath());
  EXPECT_EQ(2, again.Count());
  EXPECT_EQ(HexOf(walletBefore), HexOf(FileBytes(WalletPath())));
}

TEST_F(TWalletKeysTest, KeyFileThatCannotBeReadIntoAStoreIsRefused) {
  // Announces one record but ends after its name.
  WriteFile(folder_.File("damaged.dat"), Str("TWalletKeys") + U32(100) + U32(1) + Str("cut"));
  struct TCase {
    const char* what;
    std::string file;
    bool bound;
    std::string message;
  };
  const std::string missing = folder_.File("missing.dat");
  // The bound case names the damaged file as well, yet expects the message about the binding: that
  // check has to come before the file is read, or the store would lose the key it holds.
  const std::vector<TCase> cases = {
      {"missing", missing, false, "(EFOpenError)"},
      {"damaged", folder_.File("damaged.dat"), false, "Invalid TWalletKeys stream"},
      {"bound store", folder_.File("damaged.dat"), true,
       "A wallet bound to a file cannot read another key file"},
  };
  for (const TCase& c : cases) {
    TWalletKeys store;
    if (c.bound) {
      store.SetFileName(WalletPath());
      store.AddPublicKey("kept", KeyOf(kKeyA)->GetPublicKey());
    }
    std::string message;
    try {
      store.LoadFromFile(c.file);
      message = "(no exception)";
    } catch (const EFOpenError&) {
      message = "(EFOpenError)";
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(c.message, message) << c.what;
    // The bound store keeps its one key, and the others, new before the load, stay empty.
    EXPECT_EQ(c.bound ? 1 : 0, store.Count()) << c.what;
  }
  // A failed read must not create the file it was looking for, unlike SetFileName, which does.
  EXPECT_FALSE(TFileUtil::FileExists(missing));
}

TEST_F(TWalletKeysTest, FailedSaveLeavesTheOldFileIntact) {
  const std::string folder = folder_.File("data");
  ASSERT_TRUE(TFileUtil::ForceDirectories(folder));
  const std::string path = folder + "/WalletKeys.dat";
  TWalletKeys store;
  store.SetFileName(path);
  store.AddPrivateKey("a", *KeyOf(kKeyA));
  const TRawBytes saved = FileBytes(path);
  int notices = 0;
  store.SetOnChanged([&](TWalletKeys&) { ++notices; });
  {
    const std::string moved = folder_.File("moved");
    // From here to the end of the block saves fail, since the folder's path names a plain file.
    const TUnwritableFolder unwritable(folder, moved);
    EXPECT_THROW(store.AddPublicKey("b", KeyOf(kKeyB)->GetPublicKey()), EStreamError);
    EXPECT_EQ(2, store.Count());  // kept in memory, written by the next save
    EXPECT_EQ(1, notices);        // and announced
    EXPECT_THROW(store.SetPassword("pw"), EStreamError);
    // The password change did not stick: the file still holds the old password.
    EXPECT_EQ("", store.WalletPassword());
    TRawBytes plain;
    // The encrypted key has gone back together with the password. Left under "pw" in memory, it
    // would reach the file with the next save while the empty password is still in force.
    EXPECT_TRUE(TAESComp::DecryptText(
        store.GetKey(store.IndexOfAccountKey(KeyOf(kKeyA)->GetPublicKey())).EncryptedKey, "",
        plain));
    // The real folder stands under its other name for now, so the untouched wallet is read from
    // there.
    EXPECT_EQ(HexOf(saved), HexOf(FileBytes(moved + "/WalletKeys.dat")));
  }
  // With the folder back, one small change writes the whole list, including "b", whose own save
  // had failed.
  store.SetKeyName(0, "renamed");
  EXPECT_EQ(HexOf(SavedBytes(store)), HexOf(FileBytes(path)));
  EXPECT_EQ(2, [&] {
    TWalletKeys reloaded;
    TMemoryStream stream(FileBytes(path));
    reloaded.LoadFromStream(stream);
    return reloaded.Count();
  }());
}

// ---- change notice and threads ----

TEST_F(TWalletKeysTest, ChangeEventFiresOncePerChangeAndNotForClear) {
  TWalletKeys store;
  int notices = 0;
  store.SetOnChanged([&](TWalletKeys& sender) {
    EXPECT_EQ(&store, &sender);
    ++notices;
  });
  const auto a = KeyOf(kKeyA);
  struct TStep {
    const char* what;
    std::function<void()> action;
    int expectedNotices;
  };
  // The steps build on one another: setting the present name or password again is no change and
  // gives no notice, the unlock needs the lock before it, and Delete(1) needs both keys added at
  // the start.
  const TStep steps[] = {
      {"add private key", [&] { store.AddPrivateKey("a", *a); }, 1},
      {"add public key", [&] { store.AddPublicKey("c", KeyOf(kKeyC)->GetPublicKey()); }, 1},
      {"same name", [&] { store.SetKeyName(0, store.GetKey(0).Name); }, 0},
      {"new name", [&] { store.SetKeyName(0, "renamed"); }, 1},
      {"password", [&] { store.SetPassword("pw"); }, 1},
      {"same password", [&] { store.SetPassword("pw"); }, 0},
      {"lock", [&] { store.Lock(); }, 1},
      {"unlock", [&] { store.SetPassword("pw"); }, 1},
      {"delete", [&] { store.Delete(1); }, 1},
      {"load",
       [&] {
         // The store reads back its own bytes. Loading is announced as a change without comparing
         // the lists, while clearing gives no notice.
         TMemoryStream stream(SavedBytes(store));
         store.LoadFromStream(stream);
       },
       1},
      {"clear", [&] { store.Clear(); }, 0},
  };
  for (const TStep& step : steps) {
    notices = 0;
    step.action();
    EXPECT_EQ(step.expectedNotices, notices) << step.what;
  }
}

TEST_F(TWalletKeysTest, HandlerRunsAfterTheLockIsReleased) {
  TWalletKeys store;
  bool otherThreadGotIn = false;
  store.SetOnChanged([&](TWalletKeys& sender) {
    // Would wait forever if the store still held its lock here.
    std::thread other([&] { otherThreadGotIn = sender.Count() >= 0; });
    // The handler waits for a second thread on purpose: with a recursive lock the calling thread
    // could get in again, and a lock still held would go unnoticed.
    other.join();
  });
  store.AddPublicKey("a", KeyOf(kKeyA)->GetPublicKey());
  EXPECT_TRUE(otherThreadGotIn);
}

TEST_F(TWalletKeysTest, ConcurrentAddsAreAllKept) {
  TWalletKeys store;
  store.SetFileName(WalletPath());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value: the loop changes it, and it ends before the threads need to be done.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 5; ++i) store.AddPrivateKey("t" + std::to_string(t), *RandomKey());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads add 5 random keys each, all different, so a lost update would show as a smaller
  // count.
  EXPECT_EQ(20, store.Count());
  TWalletKeys reloaded;
  // The adds also save from four threads; the file must end up with the complete list and not with
  // an older state written late.
  TMemoryStream stream(FileBytes(WalletPath()));
  reloaded.LoadFromStream(stream);
  EXPECT_EQ(HeldKeys(store), HeldKeys(reloaded));
}

// ---- the account index of TWalletKeysExt ----

class TWalletKeysExtTest : public ::testing::Test {
 protected:
  // Appends a block whose five accounts belong to key.
  void AddBlockFor(const TECDSA_Public& key) {
    TOperationBlock header;
    // The new block's number is the count of blocks so far, which gives block n the accounts 5n to
    // 5n + 4.
    header.block = state_.BlocksCount();
    header.account_key = key;
    header.reward = 500000;
    state_.AddBlock(header);
  }
  // Hands the account back with a new key and the next operation number; type, name and balance
  // stay the same. This is how the tests transfer an account without building an operation.
  void MoveAccount(uint32_t account, const TECDSA_Public& newKey) {
    const TAccount current = state_.Account(account);
    TAccountInfo info = current.accountInfo;
    info.accountKey = newKey;
    state_.UpdateAccount(account, info, current.name, current.account_type, current.balance,
                         current.n_operation + 1);
  }
  // "key:accounts" per index entry, in index order, for whole-value comparisons.
  std::string Index() {
    // Key A with its accounts and key C without any give "A:0,1,2,3,4 C: ". A wallet with no state
    // attached and one with no keys both give an empty text.
    std::string text;
    // The index changes with the account state, so the state's lock is held while the lists are
    // walked.
    state_.Lock();
    const TOrderedAccountKeysList* list = wallet_.AccountsKeyList();
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
      text += NameOf(list->AccountKey(i)) + ":";
      const TOrderedCardinalList& accounts = list->AccountKeyList(i);
      for (int j = 0; j < accounts.Count(); ++j) {
        text += (j > 0 ? "," : "") + std::to_string(accounts.Get(j));
      }
      text += " ";
    }
    state_.Unlock();
    return text;
  }
  std::string NameOf(const TECDSA_Public& key) const {
    for (const auto& [name, known] : names_) {
      if (known == key) return name;
    }
    // A key outside names_ shows up as "?", so an unexpected entry fails the comparison instead of
    // vanishing from it.
    return "?";
  }

  TTemporaryFolder folder_;
  TDNSafeBox state_;
  const TECDSA_Public a_ = KeyOf(kKeyA)->GetPublicKey();
  const TECDSA_Public b_ = KeyOf(kKeyB)->GetPublicKey();
  const TECDSA_Public c_ = KeyOf(kKeyC)->GetPublicKey();
  const TECDSA_Public x_ = KeyOf("4444")->GetPublicKey();
  // Copies the four keys above and therefore has to follow them: members are initialised in the
  // order of their declaration.
  const std::vector<std::pair<std::string, TECDSA_Public>> names_{
      {"A", a_}, {"B", b_}, {"C", c_}, {"X", x_}};
  // Declared last: destroyed before the state it indexes.
  TWalletKeysExt wallet_;
};

// Index entries are ordered by raw account key; the expectations below use this order.
std::string InIndexOrder(std::vector<std::pair<TECDSA_Public, std::string>> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return TAccountComp::AccountKeyToRawString(a.first) <
           TAccountComp::AccountKeyToRawString(b.first);
  });
  std::string text;
  // The space after each entry, the last one included, matches what Index() produces.
  for (const auto& entry : entries) text += entry.second + " ";
  return text;
}

TEST_F(TWalletKeysExtTest, AttachingIndexesTheAccountsOfEveryWalletKey) {
  AddBlockFor(a_);  // accounts 0..4
  AddBlockFor(x_);  // 5..9, not a wallet key
  AddBlockFor(b_);  // 10..14
  // The keys go in before the state is attached, so attaching has to find the accounts of blocks
  // that already exist.
  wallet_.AddPrivateKey("a", *KeyOf(kKeyA));
  wallet_.AddPublicKey("b", b_);
  wallet_.AddPublicKey("c", c_);
  EXPECT_EQ(nullptr, wallet_.AccountsKeyList());
  // Turns the number of accounts into a text of that length, which is empty when there are none.
  EXPECT_EQ("", HexOf(TRawBytes(wallet_.AccountsOfKey(a_).size(), 'x')));

  wallet_.SetSafeBox(&state_);
  EXPECT_EQ(&state_, wallet_.GetSafeBox());
  // C owns no account and still has its entry; X owns five but is not in the wallet and has none.
  EXPECT_EQ(InIndexOrder({{a_, "A:0,1,2,3,4"}, {b_, "B:10,11,12,13,14"}, {c_, "C:"}}), Index());
  EXPECT_EQ((TCardinalsArray{10, 11, 12, 13, 14}), wallet_.AccountsOfKey(b_));
  EXPECT_EQ(TCardinalsArray{}, wallet_.AccountsOfKey(x_));

  // Detaching drops the index, but asking for the accounts of a key still works and gives an empty
  // list.
  wallet_.SetSafeBox(nullptr);
  EXPECT_EQ(nullptr, wallet_.AccountsKeyList());
  EXPECT_EQ(TCardinalsArray{}, wallet_.AccountsOfKey(a_));
}

TEST_F(TWalletKeysExtTest, IndexFollowsTheKeyList) {
  AddBlockFor(a_);
  AddBlockFor(x_);
  // Attached while the key list is empty, so from here each key has to bring its existing accounts
  // into the index as it is added.
  wallet_.SetSafeBox(&state_);
  wallet_.AddPrivateKey("a", *KeyOf(kKeyA));
  EXPECT_EQ("A:0,1,2,3,4 ", Index());
  wallet_.AddPublicKey("x", x_);
  EXPECT_EQ(InIndexOrder({{a_, "A:0,1,2,3,4"}, {x_, "X:5,6,7,8,9"}}), Index());
  wallet_.AddPublicKey("x renamed", x_);  // a key already present is not added twice
  EXPECT_EQ(InIndexOrder({{a_, "A:0,1,2,3,4"}, {x_, "X:5,6,7,8,9"}}), Index());
  wallet_.Delete(wallet_.IndexOfAccountKey(x_));
  EXPECT_EQ("A:0,1,2,3,4 ", Index());
  wallet_.Clear();
  EXPECT_EQ("", Index());

  // A loaded file is indexed key by key.
  TWalletKeys source;
  source.AddPublicKey("x", x_);
  source.AddPublicKey("b", b_);
  TMemoryStream stream(SavedBytes(source));
  // The source is a plain TWalletKeys: both classes read the same file form.
  wallet_.LoadFromStream(stream);
  EXPECT_EQ(InIndexOrder({{x_, "X:5,6,7,8,9"}, {b_, "B:"}}), Index());
}

TEST_F(TWalletKeysExtTest, IndexFollowsTheAttachedState) {
  AddBlockFor(a_);
  wallet_.AddPrivateKey("a", *KeyOf(kKeyA));
  wallet_.AddPublicKey("c", c_);
  wallet_.SetSafeBox(&state_);
  AddBlockFor(a_);      // 5..9
  AddBlockFor(x_);      // 10..14
  MoveAccount(3, c_);   // from a wallet key to another
  MoveAccount(11, c_);  // from outside the wallet into it
  MoveAccount(6, x_);   // out of the wallet
  // A had 0 to 9 and lost 3 to C and 6 to X. C gained 3 and 11. Account 6 and the rest of X's
  // accounts, 10 and 12 to 14, are not in the index, because X is not a wallet key.
  EXPECT_EQ(InIndexOrder({{a_, "A:0,1,2,4,5,7,8,9"}, {c_, "C:3,11"}}), Index());
}

TEST_F(TWalletKeysExtTest, ConcurrentKeyAndStateChangesKeepTheIndexExact) {
  std::vector<TECDSA_Public> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(RandomKey()->GetPublicKey());
  wallet_.SetSafeBox(&state_);
  // A key may reach the state first, and then adding it to the wallet has to find its accounts, or
  // the wallet first, and then the new block has to extend its entry. Neither order may lose an
  // account or list it twice.
  std::thread blocks([&] {
    for (const TECDSA_Public& key : keys) AddBlockFor(key);
  });
  std::thread wallet([&] {
    for (const TECDSA_Public& key : keys) wallet_.AddPublicKey("k", key);
  });
  // A deadlock between the two threads would show as a join that does not return.
  blocks.join();
  wallet.join();
  for (uint32_t i = 0; i < keys.size(); ++i) {
    // One thread adds the blocks in the order of the keys, so key i owns block i: key 3 owns
    // accounts 15 to 19.
    const TCardinalsArray expected{5 * i, 5 * i + 1, 5 * i + 2, 5 * i + 3, 5 * i + 4};
    EXPECT_EQ(expected, wallet_.AccountsOfKey(keys[i])) << "key " << i;
  }
}

TEST_F(TWalletKeysExtTest, IndexAndNoticeFollowTheListWhenASaveFails) {
  AddBlockFor(a_);  // accounts 0..4
  AddBlockFor(x_);  // 5..9
  const std::string folder = folder_.File("data");
  ASSERT_TRUE(TFileUtil::ForceDirectories(folder));
  wallet_.SetFileName(folder + "/WalletKeys.dat");
  wallet_.SetSafeBox(&state_);
  wallet_.AddPrivateKey("a", *KeyOf(kKeyA));
  int notices = 0;
  // Set after the first key was saved, so the count covers just the changes whose save fails.
  wallet_.SetOnChanged([&](TWalletKeys&) { ++notices; });
  const std::string both = InIndexOrder({{a_, "A:0,1,2,3,4"}, {x_, "X:5,6,7,8,9"}});

  // Lives to the end of the test, so none of the changes below can reach the disk.
  const TUnwritableFolder unwritable(folder, folder_.File("moved"));
  // Each change stays in memory when its save fails: the index follows it, and it is announced.
  EXPECT_THROW(wallet_.AddPublicKey("x", x_), EStreamError);
  EXPECT_EQ(2, wallet_.Count());
  EXPECT_EQ(both, Index());
  EXPECT_EQ(1, notices);
  EXPECT_THROW(wallet_.Delete(wallet_.IndexOfAccountKey(a_)), EStreamError);
  EXPECT_EQ(-1, wallet_.IndexOfAccountKey(a_));
  EXPECT_EQ("X:5,6,7,8,9 ", Index());
  EXPECT_EQ(2, notices);
  // A is gone from memory despite the failed save, so this is a new entry, and its accounts have
  // to be collected from the state again.
  EXPECT_THROW(wallet_.AddPrivateKey("a again", *KeyOf(kKeyA)), EStreamError);
  EXPECT_EQ(both, Index());
  EXPECT_EQ((TCardinalsArray{0, 1, 2, 3, 4}), wallet_.AccountsOfKey(a_));
  EXPECT_EQ(3, notices);
  // A refusal before any change leaves both as they were, without notice.
  EXPECT_THROW(wallet_.AddPublicKey(TRawBytes(65536, 'n'), c_), Exception);
  EXPECT_EQ(both, Index());
  EXPECT_EQ(3, notices);
}

TEST_F(TWalletKeysExtTest, DamagedFileNamesTheExtendedClass) {
  WriteFile(folder_.File("WalletKeys.dat"), Str("TWalletKeyz") + U32(100) + U32(0));
  try {
    wallet_.SetFileName(folder_.File("WalletKeys.dat"));
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    // The message names the class of the store at hand, while the magic text in the file is the
    // same for both classes.
    EXPECT_EQ("Invalid TWalletKeysExt stream", e.Message());
  }
}

TEST(TWalletKeysExtLifeTest, StateFreedBeforeTheStore) {
  // The main window frees the node, and with it the account state, before its key store.
  auto wallet = std::make_unique<TWalletKeysExt>();
  auto state = std::make_unique<TDNSafeBox>();
  wallet->AddPublicKey("a", KeyOf(kKeyA)->GetPublicKey());
  wallet->SetSafeBox(state.get());
  state.reset();
  // The key's entry outlives the state; what has to go is its link to the account list, checked on
  // the next line.
  EXPECT_EQ(1, wallet->AccountsKeyList()->Count());
  EXPECT_EQ(nullptr, wallet->AccountsKeyList()->AccountList());
  // The store would reach into freed memory here if it still tried to detach itself from the
  // state.
  wallet.reset();
}

}  // namespace

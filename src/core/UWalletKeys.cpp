/*
 * Keeps a list of named keys sorted by raw account key, holds their private keys encrypted under
 * one password, and writes the whole list to a locked key file. An operation that changes the list
 * opens a TChangeScope, alters the records, saves, and finishes the scope, which releases the
 * locks before it calls the handler. Loading parses every record first, then sorts, replaces the
 * list and decrypts it. TWalletKeysExt wraps the list operations in an outer scope, so its account
 * index is brought in step before the handler runs.
 */
#include "core/UWalletKeys.h"

#include <openssl/crypto.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"

namespace {

constexpr const char* kMagic = "TWalletKeys";
// LoadFromStream takes any other value in this place for a record count. With 101 here, a file
// written with 100 would be read as one that declares 100 records.
constexpr uint32_t kVersion = 100;
// Smallest record: five empty strings or fields of two bytes each.
constexpr int64_t kMinRecordSize = 10;
constexpr unsigned kKeyFileMode = 0600;

// Clearing alone can leave the bytes in memory, and a plain memset before it may be optimised
// away, which OPENSSL_cleanse is not. Only the buffer that secret owns now is overwritten, so
// every copy needs its own call.
void Wipe(TRawBytes& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// The test for empty text is needed because all_of is true for an empty range.
bool AllHexDigits(const TRawBytes& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

std::string OfCount(int number, int count) {
  return std::to_string(number) + "/" + std::to_string(count);
}

// Refuses, before anything changes, a record that the key file could not hold.
void CheckStorable(const TRawBytes& name, const TECDSA_Public& accountKey) {
  // Each field is stored behind a u16 length, so 65535 bytes still fit and 65536 do not.
  for (const TRawBytes* field : {&name, &accountKey.x, &accountKey.y}) {
    if (field->size() > TStreamOp::kMaxStreamString) {
      throw Exception("Invalid stream size! " + std::to_string(field->size()));
    }
  }
}

// The list in ascending order of sort keys, made with one sort. Records with the same account
// key become one, holding the name and encrypted key of the last of them (the position of the
// first), as adding them one by one would leave it.
std::vector<TWalletKey> SortedKeyList(std::vector<TWalletKey> records) {
  // The sort must be stable: equal keys keep their file order, so the last one merged below is the
  // last one in the file. Records A "old", B, A "new" sort to A "old", A "new", B and end as A
  // "new", B.
  std::stable_sort(records.begin(), records.end(),
                   [](const TWalletKey& a, const TWalletKey& b) { return a.SortKey < b.SortKey; });
  std::vector<TWalletKey> list;
  list.reserve(records.size());
  for (TWalletKey& record : records) {
    if (!list.empty() && list.back().SortKey == record.SortKey) {
      list.back().Name = std::move(record.Name);
      list.back().EncryptedKey = std::move(record.EncryptedKey);
    } else {
      list.push_back(std::move(record));
    }
  }
  return list;
}

// Removes the temporary files that a save of the key file at path leaves when it is killed
// midway ("<file>.tmp" and six letters or digits): they may hold deleted keys or keys under an
// old password. Call while holding the file's lock.
void RemoveStaleTemporaries(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".tmp";
  std::error_code failed;
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // Matches are collected first and removed after the walk, because it is unspecified whether an
  // iterator notices files deleted while it runs.
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::string name = it->path().filename().string();
    // For "wallet.dat" the prefix "wallet.dat.tmp" has 14 characters, so only names of exactly 20
    // go on to the check of their tail. The key file itself and "wallet.dat.lock" never match.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const bool randomTail =
        std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
    std::error_code notFile;
    if (randomTail && it->is_regular_file(notFile)) stale.push_back(it->path());
  }
  // Removal is best effort: a file that cannot be deleted is skipped, so cleaning up never makes a
  // load or save fail.
  for (const std::filesystem::path& temporary : stale) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
}

}  // namespace

// An exclusive advisory lock on "<key file>.lock", held while the store is bound to the file.
// The key file itself is replaced on every save, so it cannot carry the lock.
class TWalletKeys::TFileLock {
 public:
  // Locks walletPath; texts name the file as the caller called it.
  TFileLock(const std::string& walletPath, const std::string& shownName)
      : file_(walletPath + ".lock", TFileStream::TMode::fmOpenOrCreate, kKeyFileMode) {
    // An flock lock belongs to the open file description, so a second store in this same process
    // is refused as well. LOCK_NB makes a taken lock fail at once instead of blocking the caller.
    // When the constructor throws, file_ is already built and gets closed.
    if (::flock(file_.Descriptor(), LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since building the message could overwrite errno.
      const int error = errno;
      if (error == EWOULDBLOCK) {
        throw EFOpenError("Wallet file \"" + shownName + "\" is in use by another program");
      }
      throw EFOpenError("Cannot lock wallet file \"" + shownName + "\": " + std::strerror(error));
    }
  }

 private:
  TFileStream file_;  // closing the descriptor releases the lock
};

// ---- change scope ----

TWalletKeys::TChangeScope::TChangeScope(TWalletKeys& keys) : keys_(keys) {
  keys_.EnterScope();
}

TWalletKeys::TChangeScope::~TChangeScope() {
  if (!finished_) keys_.LeaveScope(false);
}

void TWalletKeys::TChangeScope::Finish() {
  // Set before LeaveScope, which may run a handler that throws: the destructor must not leave the
  // scope a second time.
  finished_ = true;
  keys_.LeaveScope(true);
}

void TWalletKeys::EnterScope() {
  AcquireLocks();
  ++scopeDepth_;
}

// Scopes nest, and only the outermost one, where the depth falls to 0, reads and resets changed_.
// The handler is copied while the locks are held and called after their release, so it can call
// the store again or wait for other threads without holding them. A change marked in an inner
// scope that failed is still announced if the outer scope finishes.
void TWalletKeys::LeaveScope(bool notify) {
  TNotifyEvent handler;
  if (--scopeDepth_ == 0) {
    if (notify && changed_) handler = onChanged_;
    changed_ = false;
  }
  ReleaseLocks();
  if (handler) handler(*this);
}

// The exception is held back until the scope has finished, because leaving by the exception itself
// would drop the notice although the list in memory has changed.
void TWalletKeys::SaveAndFinish(TChangeScope& scope) {
  std::exception_ptr failure;
  try {
    SaveToFile();
  } catch (...) {
    failure = std::current_exception();
  }
  scope.Finish();
  if (failure) std::rethrow_exception(failure);
}

// ---- construction ----

TWalletKeys::TWalletKeys() = default;

// No lock is taken here, so no other thread may still be using the store.
TWalletKeys::~TWalletKeys() {
  onChanged_ = nullptr;
  fileLock_.reset();
  keys_.clear();
  Wipe(walletPassword_);
}

// ---- queries ----

int TWalletKeys::Count() const {
  TDNLockGuard guard(lock_);
  return static_cast<int>(keys_.size());
}

// Call it with lock_ held, and drop the reference before a record is inserted or erased, as either
// can move the records.
const TWalletKey& TWalletKeys::KeyAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= keys_.size()) {
    throw Exception("Invalid wallet key index " + std::to_string(index) + " of " +
                    std::to_string(keys_.size()));
  }
  return keys_[static_cast<size_t>(index)];
}

TWalletKey& TWalletKeys::KeyAt(int index) {
  return const_cast<TWalletKey&>(static_cast<const TWalletKeys&>(*this).KeyAt(index));
}

TWalletKey TWalletKeys::GetKey(int index) const {
  TDNLockGuard guard(lock_);
  return KeyAt(index);
}

std::vector<TWalletKey> TWalletKeys::GetKeys() const {
  TDNLockGuard guard(lock_);
  return keys_;
}

// The index is only meaningful while the list stays unchanged: callers that go on to use it hold a
// scope around both steps. With sort keys "b" and "d", looking for "c" gives false and 1, the
// place where inserting keeps the order.
bool TWalletKeys::Find(const TECDSA_Public& accountKey, int& index) const {
  const TRawBytes sortKey = TAccountComp::AccountKeyToRawString(accountKey);
  TDNLockGuard guard(lock_);
  // Plain byte order; a prefix sorts before the longer string.
  const auto it = std::lower_bound(
      keys_.begin(), keys_.end(), sortKey,
      [](const TWalletKey& key, const TRawBytes& wanted) { return key.SortKey < wanted; });
  index = static_cast<int>(it - keys_.begin());
  return it != keys_.end() && it->SortKey == sortKey;
}

int TWalletKeys::IndexOfAccountKey(const TECDSA_Public& accountKey) const {
  int index = 0;
  return Find(accountKey, index) ? index : -1;
}

std::string TWalletKeys::WalletFileName() const {
  TDNLockGuard guard(lock_);
  return walletFileName_;
}

TRawBytes TWalletKeys::WalletPassword() const {
  TDNLockGuard guard(lock_);
  return walletPassword_;
}

bool TWalletKeys::IsValidPassword() const {
  TDNLockGuard guard(lock_);
  return isValidPassword_;
}

TWalletKeys::TNotifyEvent TWalletKeys::OnChanged() const {
  TDNLockGuard guard(lock_);
  return onChanged_;
}

void TWalletKeys::SetOnChanged(TNotifyEvent handler) {
  TDNLockGuard guard(lock_);
  onChanged_ = std::move(handler);
}

// ---- changes of the key list ----

int TWalletKeys::AddPrivateKey(const TRawBytes& name, const TECPrivateKey& privateKey) {
  const TECDSA_Public accountKey = privateKey.GetPublicKey();
  CheckStorable(name, accountKey);
  // The key is turned to text and rebuilt before the scope opens, so a key that cannot be
  // converted raises while the list is untouched. The copy makes the store independent of the
  // caller's object.
  TRawBytes hexa = TCrypto::PrivateKeyAsHexa(privateKey.PrivateKey());
  auto copy = std::make_shared<TECPrivateKey>();
  copy->LoadFromHexa(privateKey.EC_OpenSSL_NID(), hexa);

  TChangeScope scope(*this);
  int index = 0;
  if (Find(accountKey, index)) {
    TWalletKey& record = keys_[static_cast<size_t>(index)];
    record.Name = name;
    if (record.EncryptedKey.empty()) {
      // A key held only as a public key takes the private key it was missing.
      record.EncryptedKey = TAESComp::EncryptText(hexa, walletPassword_);
      record.PrivateKey = std::move(copy);
    }
  } else {
    TWalletKey record;
    record.Name = name;
    record.AccountKey = accountKey;
    // Uses the current password even while the wallet is locked. TryUnlock later moves such a key
    // to the password that opens the others.
    record.EncryptedKey = TAESComp::EncryptText(hexa, walletPassword_);
    record.PrivateKey = std::move(copy);
    record.SortKey = TAccountComp::AccountKeyToRawString(accountKey);
    // Find left index at the insert position, which keeps the list sorted for the binary search.
    keys_.insert(keys_.begin() + index, std::move(record));
  }
  Wipe(hexa);
  MarkChanged();
  SaveAndFinish(scope);
  return index;
}

int TWalletKeys::AddPublicKey(const TRawBytes& name, const TECDSA_Public& accountKey) {
  CheckStorable(name, accountKey);
  TChangeScope scope(*this);
  int index = 0;
  if (Find(accountKey, index)) {
    keys_[static_cast<size_t>(index)].Name = name;
  } else {
    TWalletKey record;
    record.Name = name;
    record.AccountKey = accountKey;
    record.SortKey = TAccountComp::AccountKeyToRawString(accountKey);
    keys_.insert(keys_.begin() + index, std::move(record));
  }
  MarkChanged();
  SaveAndFinish(scope);
  return index;
}

void TWalletKeys::Delete(int index) {
  TChangeScope scope(*this);
  // Called only for its range check, which must come before erase, where a bad position would be
  // undefined behaviour.
  KeyAt(index);
  keys_.erase(keys_.begin() + index);
  MarkChanged();
  SaveAndFinish(scope);
}

// Does not mark a change, so by itself it neither saves nor notifies, and the bound file keeps its
// keys until the next save. It sets isValidPassword_ to true, which the loading code turns back to
// false straight after.
void TWalletKeys::Clear() {
  TChangeScope scope(*this);
  keys_.clear();
  isValidPassword_ = true;
  scope.Finish();
}

void TWalletKeys::SetKeyName(int index, const TRawBytes& name) {
  CheckStorable(name, CT_TECDSA_Public_Nul);
  TChangeScope scope(*this);
  TWalletKey& record = KeyAt(index);
  if (record.Name == name) {
    scope.Finish();
    return;
  }
  record.Name = name;
  MarkChanged();
  SaveAndFinish(scope);
}

// ---- password ----

std::shared_ptr<const TECPrivateKey> TWalletKeys::DecryptRecord(const TWalletKey& record,
                                                                const TRawBytes& password,
                                                                int number, int count) const {
  TRawBytes hexa;
  // A null result is the normal answer to a wrong password and is not logged. Number and count
  // serve only the log texts.
  if (!TAESComp::DecryptText(record.EncryptedKey, password, hexa)) return nullptr;
  // A wrong password passes the padding check now and then; its garbage is rarely hexadecimal
  // and never the private key of this record's public key.
  std::shared_ptr<TECPrivateKey> key;
  if (AllHexDigits(hexa)) {
    key = std::make_shared<TECPrivateKey>();
    bool belongs = false;
    try {
      key->LoadFromHexa(record.AccountKey.EC_OpenSSL_NID, hexa);
      // Deriving the public key again and comparing it with the record is the real proof of the
      // password; the padding and hexadecimal checks only sort out garbage early.
      belongs = key->GetPublicKey() == record.AccountKey;
    } catch (const std::exception& e) {
      TLog::BroadcastLog(
          TLogType::lterror, ClassName(),
          "Fatal error when generating EC private key " + OfCount(number, count) + ": " + e.what());
      key.reset();
    }
    if (key && !belongs) {
      TLog::BroadcastLog(
          TLogType::lterror, ClassName(),
          "Private key " + OfCount(number, count) + " does not belong to its public key");
      key.reset();
    }
  }
  Wipe(hexa);
  return key;
}

void TWalletKeys::DecryptAllKeys() {
  TChangeScope scope(*this);
  // Stays false until the loop is done, so an exception midway leaves the wallet locked.
  isValidPassword_ = false;
  bool allDecrypted = true;
  const int count = static_cast<int>(keys_.size());
  for (int i = 0; i < count; ++i) {
    TWalletKey& record = keys_[static_cast<size_t>(i)];
    record.PrivateKey.reset();
    // Public-only records have nothing to decrypt and do not count against the password. Of three
    // records, one public-only, one that opens and one that does not, the wallet ends locked but
    // keeps the one key that opened.
    if (record.EncryptedKey.empty()) continue;
    record.PrivateKey = DecryptRecord(record, walletPassword_, i + 1, count);
    if (!record.PrivateKey) allDecrypted = false;
  }
  isValidPassword_ = allDecrypted;
  scope.Finish();
}

// The argument must not refer to walletPassword_ itself, which is wiped before the copy.
// ChangePassword therefore keeps the old password in a copy of its own.
void TWalletKeys::ReplacePassword(const TRawBytes& password) {
  Wipe(walletPassword_);
  walletPassword_ = password;
}

void TWalletKeys::SetPassword(const TRawBytes& password) {
  TChangeScope scope(*this);
  // Repeating the current password does nothing, even on a locked wallet: no new attempt, no save
  // and no notice.
  if (password == walletPassword_) {
    scope.Finish();
    return;
  }
  // Marked before the outcome is known, so a refused unlock attempt also reaches the handler. When
  // ChangePassword throws, the scope is left unfinished and an outermost one gives no notice.
  MarkChanged();
  if (isValidPassword_) {
    ChangePassword(password);
  } else if (TryUnlock(password)) {
    SaveAndFinish(scope);
    return;
  }
  scope.Finish();
}

// Works in two passes. The first encrypts every key into a separate list and reads each result
// back, so a failure there leaves the records as they were. The second swaps the new texts in,
// replaces the password and saves, keeping the old texts for the way back. The decrypted keys stay
// valid throughout, since only their encrypted form changes.
void TWalletKeys::ChangePassword(const TRawBytes& password) {
  const int count = static_cast<int>(keys_.size());
  std::vector<TRawBytes> encrypted(keys_.size());
  for (int i = 0; i < count; ++i) {
    const TWalletKey& record = keys_[static_cast<size_t>(i)];
    if (record.EncryptedKey.empty()) continue;
    if (!record.PrivateKey) {
      TLog::BroadcastLog(TLogType::lterror, ClassName(),
                         "Fatal error: Private key not found " + OfCount(i + 1, count));
      return;  // re-encrypts nothing and saves nothing
    }
    TRawBytes hexa = TCrypto::PrivateKeyAsHexa(record.PrivateKey->PrivateKey());
    TRawBytes& target = encrypted[static_cast<size_t>(i)];
    target = TAESComp::EncryptText(hexa, password);
    TRawBytes check;
    const bool readsBack = TAESComp::DecryptText(target, password, check) && check == hexa;
    Wipe(check);
    Wipe(hexa);
    if (!readsBack) throw ECryptoException("Re-encrypted private key does not decrypt");
  }
  const TRawBytes oldPassword = walletPassword_;
  std::vector<TRawBytes> oldEncrypted;
  for (int i = 0; i < count; ++i) {
    TWalletKey& record = keys_[static_cast<size_t>(i)];
    // Public-only records add their empty text too, so positions here match those in keys_.
    oldEncrypted.push_back(record.EncryptedKey);
    if (!record.EncryptedKey.empty()) record.EncryptedKey = encrypted[static_cast<size_t>(i)];
  }
  ReplacePassword(password);
  try {
    SaveToFile();
  } catch (...) {
    // The file still holds the old password: so does the store.
    for (int i = 0; i < count; ++i) keys_[static_cast<size_t>(i)].EncryptedKey = oldEncrypted[i];
    ReplacePassword(oldPassword);
    throw;
  }
}

// The first pass only collects results, so a wrong password returns with nothing altered. Say K1
// is under "a" and K2 was added after Lock, under the empty password. Trying "a" opens K1 and
// falls back on the K2 held in memory, which is re-encrypted under "a". Trying "b" opens neither
// and stops at K1, which has no key in memory.
bool TWalletKeys::TryUnlock(const TRawBytes& password) {
  const int count = static_cast<int>(keys_.size());
  std::vector<std::shared_ptr<const TECPrivateKey>> decrypted(keys_.size());
  std::vector<bool> reencrypt(keys_.size(), false);
  for (int i = 0; i < count; ++i) {
    const TWalletKey& record = keys_[static_cast<size_t>(i)];
    if (record.EncryptedKey.empty()) continue;
    decrypted[static_cast<size_t>(i)] = DecryptRecord(record, password, i + 1, count);
    if (decrypted[static_cast<size_t>(i)]) continue;
    // A key that the current password opened (one added while locked) moves to the new one.
    if (!record.PrivateKey) return false;  // not the wallet's password: nothing changes
    decrypted[static_cast<size_t>(i)] = record.PrivateKey;
    reencrypt[static_cast<size_t>(i)] = true;
  }
  bool anyReencrypted = false;
  for (int i = 0; i < count; ++i) {
    TWalletKey& record = keys_[static_cast<size_t>(i)];
    if (record.EncryptedKey.empty()) continue;
    record.PrivateKey = decrypted[static_cast<size_t>(i)];
    if (reencrypt[static_cast<size_t>(i)]) {
      TRawBytes hexa = TCrypto::PrivateKeyAsHexa(record.PrivateKey->PrivateKey());
      record.EncryptedKey = TAESComp::EncryptText(hexa, password);
      Wipe(hexa);
      anyReencrypted = true;
    }
  }
  ReplacePassword(password);
  isValidPassword_ = true;
  // False means no save is needed, which is also the answer when the unlock succeeded without
  // re-encrypting. Read isValidPassword_ to learn whether it succeeded.
  return anyReencrypted;
}

bool TWalletKeys::UnlockWithPassword(const TRawBytes& password) {
  TChangeScope scope(*this);
  // SetPassword opens a nested scope, so its notice waits until the outer scope here finishes.
  if (!isValidPassword_) SetPassword(password);
  const bool unlocked = isValidPassword_;
  scope.Finish();
  return unlocked;
}

bool TWalletKeys::ChangePasswordIfUnlocked(const TRawBytes& password) {
  TChangeScope scope(*this);
  bool unlocked = false;
  if (isValidPassword_) {
    SetPassword(password);
    unlocked = isValidPassword_;
  }
  scope.Finish();
  return unlocked;
}

bool TWalletKeys::Lock() {
  TChangeScope scope(*this);
  ReplacePassword(TRawBytes());
  // Drops each decrypted key that the empty password does not open. The encrypted texts and the
  // file stay as they are.
  DecryptAllKeys();
  const bool locked = !isValidPassword_;
  MarkChanged();
  scope.Finish();
  return locked;
}

// ---- key file ----
//
// Key file (also the form of exported wallet files), integers little-endian, "string" is a
// u16 length followed by the bytes:
//   | magic   | string | "TWalletKeys"                                  |
//   | version | i32    | 100 (missing in the earliest files: see below) |
//   | count   | i32    | number of keys                                 |
//   per key, in list order:
//   | name          | string | Name                               |
//   | curve         | u16    | AccountKey curve identifier        |
//   | x             | string | AccountKey x                       |
//   | y             | string | AccountKey y                       |
//   | encrypted key | string | EncryptedKey (empty: public only)  |
// Earliest form: the value after the magic is the count itself; it is told apart by not being
// 100.

void TWalletKeys::SaveToStream(TStream& stream) const {
  TDNLockGuard guard(lock_);
  if (isReadingStream_) return;
  // Built before the stream is cut, so a failure while building leaves the old content in place.
  const TRawBytes bytes = KeyFileBytes();
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.WriteRaw(bytes);
}

// Call it with lock_ held. An empty list gives 21 bytes: 2 + 11 for the magic, 4 for the version
// and 4 for the count.
TRawBytes TWalletKeys::KeyFileBytes() const {
  TMemoryStream stream;
  TStreamOp::WriteString(stream, kMagic);
  stream.WriteUInt32(kVersion);
  stream.WriteUInt32(static_cast<uint32_t>(keys_.size()));
  for (const TWalletKey& record : keys_) {
    TStreamOp::WriteString(stream, record.Name);
    stream.WriteUInt16(record.AccountKey.EC_OpenSSL_NID);
    TStreamOp::WriteString(stream, record.AccountKey.x);
    TStreamOp::WriteString(stream, record.AccountKey.y);
    TStreamOp::WriteString(stream, record.EncryptedKey);
  }
  return stream.Bytes();
}

void TWalletKeys::LoadFromStream(TStream& stream) {
  TChangeScope scope(*this);
  // A virtual call: in TWalletKeysExt it empties the account index as well.
  Clear();
  isValidPassword_ = false;
  // Keeps SaveToFile and SaveToStream from writing a half-loaded list.
  isReadingStream_ = true;
  try {
    // An empty stream is a valid wallet without keys. SetFileName relies on this for the empty
    // file it creates.
    if (stream.Remaining() > 0) {
      const std::string invalid = std::string("Invalid ") + ClassName() + " stream";
      TRawBytes magic;
      uint32_t value = 0;
      if (TStreamOp::ReadString(stream, magic) < 0 || magic != kMagic ||
          !stream.ReadUInt32(value)) {
        throw Exception(invalid);
      }
      // Read as signed, so a value of 2^31 or more turns negative and is refused below.
      int64_t count = static_cast<int32_t>(value);
      if (value != kVersion) {
        TLog::BroadcastLog(TLogType::lterror, ClassName(),
                           "Invalid PrivateKeys file version: " + std::to_string(count));
      } else {
        if (!stream.ReadUInt32(value)) throw Exception(invalid);
        count = static_cast<int32_t>(value);
      }
      // With 50 bytes left, at most 50 / 10 = 5 records can follow, so a declared count of 6 is
      // refused before any is read.
      if (count < 0 || count > stream.Remaining() / kMinRecordSize) throw Exception(invalid);
      // The whole file is read before any key is taken: a damaged file loads nothing. The
      // records grow with what is really read, never by the declared count.
      std::vector<TWalletKey> records;
      for (int64_t i = 0; i < count; ++i) {
        TWalletKey record;
        if (TStreamOp::ReadString(stream, record.Name) < 0 ||
            !stream.ReadUInt16(record.AccountKey.EC_OpenSSL_NID) ||
            TStreamOp::ReadString(stream, record.AccountKey.x) < 0 ||
            TStreamOp::ReadString(stream, record.AccountKey.y) < 0 ||
            TStreamOp::ReadString(stream, record.EncryptedKey) < 0) {
          throw Exception(invalid);
        }
        record.SortKey = TAccountComp::AccountKeyToRawString(record.AccountKey);
        records.push_back(std::move(record));
      }
      keys_ = SortedKeyList(std::move(records));
      MarkChanged();
      // Runs after the list is sorted and before decryption, so an override can rely on the
      // account keys but finds no private keys yet.
      KeysLoaded();
    }
    DecryptAllKeys();
  } catch (...) {
    isReadingStream_ = false;
    Clear();
    isValidPassword_ = false;
    throw;
  }
  isReadingStream_ = false;
  // Covers the empty stream too, where the old keys are gone although no record was read.
  MarkChanged();
  scope.Finish();
}

void TWalletKeys::SaveToFile() {
  // Without a bound file, changes stay in memory and this returns as if saved.
  if (isReadingStream_ || walletFilePath_.empty()) return;
  try {
    TFileUtil::WriteFileAtomically(walletFilePath_, KeyFileBytes(), kKeyFileMode);
  } catch (...) {
    RemoveStaleTemporaries(walletFilePath_);
    throw;
  }
}

void TWalletKeys::ExportToFile(const std::string& fileName) const {
  TRawBytes bytes;
  {
    TDNLockGuard guard(lock_);
    bytes = KeyFileBytes();
  }
  // Written after the lock is released, so a slow disk does not hold up other threads. Leftover
  // temporaries are not removed here, because no lock is held for this file.
  TFileUtil::WriteFileAtomically(fileName, bytes, kKeyFileMode);
}

void TWalletKeys::LoadFromFile(const std::string& fileName) {
  TChangeScope scope(*this);
  if (!walletFileName_.empty()) {
    throw Exception("A wallet bound to a file cannot read another key file");
  }
  TFileStream file(fileName, TFileStream::TMode::fmOpenRead);
  const int64_t size = file.Size();
  // Checked before reading, so an oversized file never gets a buffer. The limit is 64 x 2^20 =
  // 67108864 bytes, and a file of exactly that size passes.
  if (size > kMaxKeyFileSize) {
    throw Exception("Wallet file \"" + fileName + "\" is too large (" + std::to_string(size) +
                    " bytes)");
  }
  TRawBytes bytes;
  if (!file.ReadRaw(bytes, size)) {
    throw EFOpenError("Cannot read wallet file \"" + fileName + "\"");
  }
  TMemoryStream stream(std::move(bytes));
  LoadFromStream(stream);
  scope.Finish();
}

// The keys stay in memory. With the path empty, later saves do nothing.
void TWalletKeys::ReleaseFile() {
  walletFileName_.clear();
  walletFilePath_.clear();
  fileLock_.reset();
}

void TWalletKeys::SetFileName(const std::string& fileName) {
  TChangeScope scope(*this);
  if (fileName == walletFileName_) {
    scope.Finish();
    return;
  }
  ReleaseFile();
  if (fileName.empty()) {
    scope.Finish();
    return;
  }
  try {
    // Saving renames a new file over the old one: a link to the wallet elsewhere is followed
    // rather than replaced.
    std::error_code failed;
    std::string path = std::filesystem::weakly_canonical(fileName, failed).string();
    if (failed || path.empty()) path = fileName;
    // Locks the resolved path, so two names that lead to one file through a link compete for the
    // same lock. It must be held before the steps below remove, create or read files.
    fileLock_ = std::make_unique<TFileLock>(path, fileName);
    RemoveStaleTemporaries(path);
    walletFileName_ = fileName;
    walletFilePath_ = path;
    if (!TFileUtil::FileExists(path)) {
      TFileUtil::WriteFileAtomically(path, TRawBytes(), kKeyFileMode);
    }
    TFileStream file(path, TFileStream::TMode::fmOpenRead);
    TRawBytes bytes;
    if (!file.ReadRaw(bytes, file.Size())) {
      throw EFOpenError("Cannot read wallet file \"" + fileName + "\"");
    }
    TMemoryStream stream(std::move(bytes));
    LoadFromStream(stream);
  } catch (...) {
    // Unbinds the file before the store is emptied, so no later change can write the empty list
    // over a file that failed to load.
    ReleaseFile();
    Clear();
    isValidPassword_ = false;
    throw;
  }
  scope.Finish();
}

// ---- TWalletKeysExt ----

TWalletKeysExt::TWalletKeysExt() = default;

TWalletKeysExt::~TWalletKeysExt() {
  accountsKeyList_.reset();
}

void TWalletKeysExt::AcquireLocks() {
  // The attached state may change while its lock is awaited: take it, then the store's lock,
  // and start again when another state was attached meanwhile.
  for (;;) {
    TDNSafeBox* state = safeBox_.load();
    if (state != nullptr) state->Lock();
    lock_.Acquire();
    if (safeBox_.load() == state) {
      // Recorded even when null, one entry for each open scope, so every ReleaseLocks unlocks
      // exactly the state that its own AcquireLocks locked. Nested scopes lock again on the same
      // thread, so both locks must be re-entrant.
      lockedStates_.push_back(state);
      return;
    }
    lock_.Release();
    if (state != nullptr) state->Unlock();
  }
}

void TWalletKeysExt::ReleaseLocks() {
  // Taken from the list before lock_ is released, since lock_ guards it.
  TDNSafeBox* state = lockedStates_.back();
  lockedStates_.pop_back();
  lock_.Release();
  if (state != nullptr) state->Unlock();
}

// A base operation may fail after it changed the list (a failed save keeps the change in
// memory): the index follows the list either way, the change is announced, and the failure
// passes on.
void TWalletKeysExt::FinishIndexed(TChangeScope& scope, const TECDSA_Public& accountKey,
                                   const std::exception_ptr& failure) {
  if (accountsKeyList_) {
    // Asks the list itself instead of assuming success, as the base operation may have thrown
    // before or after its change.
    if (IndexOfAccountKey(accountKey) >= 0) {
      accountsKeyList_->AddAccountKey(accountKey);
    } else {
      accountsKeyList_->RemoveAccountKey(accountKey);
    }
  }
  scope.Finish();
  if (failure) std::rethrow_exception(failure);
}

int TWalletKeysExt::AddPrivateKey(const TRawBytes& name, const TECPrivateKey& privateKey) {
  // This outer scope keeps the depth above 0 when the base method finishes its own, so the handler
  // runs only after FinishIndexed has updated the index.
  TChangeScope scope(*this);
  const TECDSA_Public accountKey = privateKey.GetPublicKey();
  int index = -1;
  std::exception_ptr failure;
  try {
    index = TWalletKeys::AddPrivateKey(name, privateKey);
  } catch (...) {
    failure = std::current_exception();
  }
  FinishIndexed(scope, accountKey, failure);
  return index;
}

int TWalletKeysExt::AddPublicKey(const TRawBytes& name, const TECDSA_Public& accountKey) {
  TChangeScope scope(*this);
  int index = -1;
  std::exception_ptr failure;
  try {
    index = TWalletKeys::AddPublicKey(name, accountKey);
  } catch (...) {
    failure = std::current_exception();
  }
  FinishIndexed(scope, accountKey, failure);
  return index;
}

void TWalletKeysExt::Delete(int index) {
  TChangeScope scope(*this);
  // Read before the base call, after which index means another record or none. A bad index raises
  // here, before the account index is touched.
  const TECDSA_Public accountKey = GetKey(index).AccountKey;
  // If the base call then fails with the record still listed, FinishIndexed adds the key back.
  if (accountsKeyList_) accountsKeyList_->RemoveAccountKey(accountKey);
  std::exception_ptr failure;
  try {
    TWalletKeys::Delete(index);
  } catch (...) {
    failure = std::current_exception();
  }
  FinishIndexed(scope, accountKey, failure);
}

// LoadFromStream has already emptied the index through Clear, so adding the loaded keys rebuilds
// it.
void TWalletKeysExt::KeysLoaded() {
  if (!accountsKeyList_) return;
  std::vector<TECDSA_Public> accountKeys;
  accountKeys.reserve(Keys().size());
  for (const TWalletKey& key : Keys()) accountKeys.push_back(key.AccountKey);
  accountsKeyList_->AddAccountKeys(accountKeys);
}

void TWalletKeysExt::Clear() {
  TChangeScope scope(*this);
  TWalletKeys::Clear();
  if (accountsKeyList_) accountsKeyList_->Clear();
  scope.Finish();
}

// Detaches and attaches in two separate steps, each taking the state's lock before the store's. A
// TChangeScope would not do, as the attached state itself changes. If building the new index
// throws, the store is left with no state attached.
void TWalletKeysExt::SetSafeBox(TDNSafeBox* safeBox) {
  TDNSafeBox* const old = safeBox_.load();
  if (old == safeBox) return;
  if (old != nullptr) {
    std::unique_ptr<TOrderedAccountKeysList> oldList;
    old->Lock();
    lock_.Acquire();
    oldList = std::move(accountsKeyList_);
    // Stored under lock_, so a thread that waited in AcquireLocks for the old state sees the
    // difference and starts again.
    safeBox_.store(nullptr);
    lock_.Release();
    oldList.reset();  // unregisters from the old state, under its lock
    old->Unlock();
  }
  if (safeBox != nullptr) {
    safeBox->Lock();
    lock_.Acquire();
    try {
      // The list is filled completely before it is published with its state, so no operation meets
      // a partly built index.
      auto list = std::make_unique<TOrderedAccountKeysList>(safeBox, false);
      std::vector<TECDSA_Public> accountKeys;
      for (const TWalletKey& key : Keys()) accountKeys.push_back(key.AccountKey);
      list->AddAccountKeys(accountKeys);
      accountsKeyList_ = std::move(list);
      safeBox_.store(safeBox);
    } catch (...) {
      lock_.Release();
      safeBox->Unlock();
      throw;
    }
    lock_.Release();
    safeBox->Unlock();
  }
}

TCardinalsArray TWalletKeysExt::AccountsOfKey(const TECDSA_Public& accountKey) {
  // Holds the state's lock while the account list is read, as the state may change it. Nothing is
  // marked as changed, so the query itself causes no notice.
  TChangeScope scope(*this);
  TCardinalsArray accounts;
  if (accountsKeyList_) {
    const int index = accountsKeyList_->IndexOfAccountKey(accountKey);
    if (index >= 0) accounts = accountsKeyList_->AccountKeyList(index).ToArray();
  }
  scope.Finish();
  return accounts;
}

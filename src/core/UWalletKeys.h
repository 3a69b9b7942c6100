// The wallet: a sorted list of named keys (public key, and for owned keys the private key
// encrypted with the wallet password) bound to one key file, rewritten whole after every change.
// The main window owns one TWalletKeysExt; the GUI thread and JSON-RPC request threads call it,
// and every public operation is serialised by the store's own lock "TWalletKeys_Lock".
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UOrderedLists.h"
#include "core/UThread.h"

class TDNSafeBox;
class TECPrivateKey;
class TStream;

// One wallet key.
struct TWalletKey {
  TRawBytes Name;  // given by the user; may be empty, not unique
  TECDSA_Public AccountKey;
  // The private number's hexadecimal text (as BN_bn2hex writes it) in the password-encrypted
  // form of TAESComp; empty for a key held only as a public key.
  TRawBytes EncryptedKey;
  // The key decrypted from EncryptedKey; none while locked, for public-only keys and for keys
  // that did not decrypt. Shared: a key handed out stays valid after the wallet is locked.
  std::shared_ptr<const TECPrivateKey> PrivateKey;
  // The raw account key (TAccountComp::AccountKeyToRawString): the sort key.
  TRawBytes SortKey;
};

// Lock order: "TWalletKeys_Lock" is taken after the node's operations lock and after the
// attached account state's "TDNSafeBox_Lock" (TWalletKeysExt takes that one first), never the
// other way round. OnChanged is called after the lock is released, on the changing thread.
class TWalletKeys {
 public:
  using TNotifyEvent = std::function<void(TWalletKeys& sender)>;

  // Empty list, no file, empty password, locked (not IsValidPassword), no handler.
  TWalletKeys();
  // Unsets OnChanged, releases the key file and forgets every key.
  virtual ~TWalletKeys();
  TWalletKeys(const TWalletKeys&) = delete;
  TWalletKeys& operator=(const TWalletKeys&) = delete;

  virtual const char* ClassName() const { return "TWalletKeys"; }

  int Count() const;
  // A copy of the key at index (its PrivateKey is shared with the store). An index outside
  // the list raises Exception.
  TWalletKey GetKey(int index) const;
  // Copies of every key in list order, taken at once (private keys shared with the store).
  std::vector<TWalletKey> GetKeys() const;
  int IndexOfAccountKey(const TECDSA_Public& accountKey) const;
  // Binary search by raw account key: true with its index, or false with the insert position.
  bool Find(const TECDSA_Public& accountKey, int& index) const;

  // Adds the key (the store keeps its own copy) encrypted with the current password, or, when
  // its public key is present, renames that record and gives a public-only record the private
  // key. Saves, fires OnChanged, gives the index. Raises ECryptoException for a key without a
  // private number, Exception for a name longer than 65535 bytes, and the file layer's
  // exception when saving fails (the key then stays in memory).
  virtual int AddPrivateKey(const TRawBytes& name, const TECPrivateKey& privateKey);
  // Adds a public-only key, or renames the record of a present one; saves, fires OnChanged.
  virtual int AddPublicKey(const TRawBytes& name, const TECDSA_Public& accountKey);
  // Removes the key at index; saves, fires OnChanged.
  virtual void Delete(int index);
  // Forgets every key and counts as unlocked; neither saves nor notifies.
  virtual void Clear();
  // Renames the key at index when the name differs; saves, fires OnChanged.
  void SetKeyName(int index, const TRawBytes& name);

  // Binds the store to a key file: nothing for the current name; otherwise releases the current
  // file, and for a non-empty name locks the file against every other store (in this or another
  // process), creates it (mode 0600) when missing and loads it. A file in use raises EFOpenError
  // "Wallet file ... is in use by another program"; a file that cannot be read raises the file
  // layer's exception; a damaged file raises Exception "Invalid <class name> stream". On any
  // failure the store is left empty and without a file, so it never writes over that file.
  void SetFileName(const std::string& fileName);
  std::string WalletFileName() const;

  // On an unlocked wallet: re-encrypts every key with password and saves (on a failed save the
  // old password and encrypted keys are restored and the exception passes on). On a locked
  // wallet: the unlock attempt; it succeeds only when every encrypted key decrypts under
  // password to the private key of its account key (a key already held in memory under the
  // current password counts, and is re-encrypted with password and saved). A failed attempt
  // changes nothing. Fires OnChanged; nothing at all when password is the current one.
  void SetPassword(const TRawBytes& password);
  TRawBytes WalletPassword() const;
  bool IsValidPassword() const;
  // One step under the store's lock, so that no other thread can lock or unlock in between:
  // on a locked wallet the unlock attempt of SetPassword; an unlocked wallet is left as it is.
  // True when the wallet is unlocked afterwards.
  bool UnlockWithPassword(const TRawBytes& password);
  // One step under the store's lock: false, and nothing changed, on a locked wallet; otherwise
  // SetPassword (re-encrypting and saving) and true when the wallet is unlocked afterwards.
  bool ChangePasswordIfUnlocked(const TRawBytes& password);
  // Sets the empty password and decrypts again, so every key under another password is
  // forgotten; fires OnChanged. True when the wallet is now locked (false when every key is
  // under the empty password).
  bool Lock();
  // Rebuilds every PrivateKey from EncryptedKey with the current password. The wallet counts as
  // unlocked when every record with an encrypted key decrypted to the private key of its
  // account key (a wallet without any counts as unlocked).
  void DecryptAllKeys();

  // Reads a key file from the stream's position (see the layout in the implementation),
  // replacing every key, and decrypts with the current password; fires OnChanged. A stream
  // that is not a whole key file raises Exception "Invalid <class name> stream" and leaves the
  // store empty.
  void LoadFromStream(TStream& stream);
  // Cuts the stream to length 0 and writes the whole key file from position 0; nothing while
  // loading.
  void SaveToStream(TStream& stream) const;
  // Writes the whole key file to fileName through a synced temporary file (mode 0600) renamed
  // over it; raises the file layer's exception on failure.
  void ExportToFile(const std::string& fileName) const;
  // Reads the key file fileName into the store as LoadFromStream does, opening it read-only and
  // never writing it; the store stays bound to no file, so unlocking it afterwards changes memory
  // only. A store bound to a file raises Exception (its file would take the keys read), a file
  // that cannot be opened or read raises EFOpenError, one larger than kMaxKeyFileSize Exception;
  // a damaged file raises Exception "Invalid <class name> stream" and leaves the store empty.
  void LoadFromFile(const std::string& fileName);
  static constexpr int64_t kMaxKeyFileSize = int64_t{64} << 20;

  TNotifyEvent OnChanged() const;
  void SetOnChanged(TNotifyEvent handler);

 protected:
  // Holds the store's locks for one public operation and fires OnChanged once, after the
  // outermost operation released them, when it changed something. Finish() ends the operation
  // normally; leaving without it (an exception) releases the locks without notice.
  class TChangeScope {
   public:
    explicit TChangeScope(TWalletKeys& keys);
    ~TChangeScope();
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;
    void Finish();

   private:
    TWalletKeys& keys_;
    bool finished_ = false;
  };

  // Takes every lock of an operation, outermost first, and releases them in reverse order; a
  // subclass that locks more (the account state) overrides both.
  virtual void AcquireLocks() { lock_.Acquire(); }
  virtual void ReleaseLocks() { lock_.Release(); }
  void MarkChanged() { changed_ = true; }
  // Called, with the locks held, after LoadFromStream replaced the whole list at once.
  virtual void KeysLoaded() {}
  // The records in list order; use them while holding lock_.
  const std::vector<TWalletKey>& Keys() const { return keys_; }
  // Saves unless loading or without a file, then fires OnChanged; a failed save still notifies
  // and then passes its exception on.
  void SaveAndFinish(TChangeScope& scope);

  mutable TDNCriticalSection lock_{"TWalletKeys_Lock"};

 private:
  class TFileLock;

  void EnterScope();
  void LeaveScope(bool notify);
  void SaveToFile();
  TRawBytes KeyFileBytes() const;
  // The record at index; an index outside the list raises Exception.
  const TWalletKey& KeyAt(int index) const;
  TWalletKey& KeyAt(int index);
  // The private key of record (1-based number of count) under password, verified against the
  // record's account key; none when it does not decrypt.
  std::shared_ptr<const TECPrivateKey> DecryptRecord(const TWalletKey& record,
                                                     const TRawBytes& password, int number,
                                                     int count) const;
  void ChangePassword(const TRawBytes& password);
  // True when keys were re-encrypted and the file needs saving.
  bool TryUnlock(const TRawBytes& password);
  void ReplacePassword(const TRawBytes& password);
  void ReleaseFile();

  std::vector<TWalletKey> keys_;
  TRawBytes walletPassword_;
  std::unique_ptr<TFileLock> fileLock_;
  bool isValidPassword_ = false;
  std::string walletFileName_;
  std::string walletFilePath_;  // the file written: walletFileName_ with links followed
  bool isReadingStream_ = false;
  TNotifyEvent onChanged_;
  int scopeDepth_ = 0;
  bool changed_ = false;
};

// The wallet plus an index of the accounts that its keys own in the attached account state,
// kept in step with every change of the key list. Same threads and lock order as TWalletKeys;
// its operations take the attached state's lock before the store's own.
class TWalletKeysExt : public TWalletKeys {
 public:
  TWalletKeysExt();
  // Frees the index before the store forgets its keys.
  ~TWalletKeysExt() override;

  const char* ClassName() const override { return "TWalletKeysExt"; }

  int AddPrivateKey(const TRawBytes& name, const TECPrivateKey& privateKey) override;
  int AddPublicKey(const TRawBytes& name, const TECDSA_Public& accountKey) override;
  void Delete(int index) override;
  void Clear() override;

  // Attaches an account state (or none): nothing for the attached one; otherwise the old index
  // is freed and, for a state, a new one is built over every wallet key. The state must stay
  // alive while attached: attach none before destroying it.
  void SetSafeBox(TDNSafeBox* safeBox);
  TDNSafeBox* GetSafeBox() const { return safeBox_.load(); }
  // The index (none without a state). The state changes it under its lock: read it while
  // holding that lock (TDNSafeBox::Lock).
  TOrderedAccountKeysList* AccountsKeyList() const { return accountsKeyList_.get(); }
  // The numbers of the accounts that accountKey owns in the attached state, in ascending order;
  // empty without a state or for a key outside the wallet.
  TCardinalsArray AccountsOfKey(const TECDSA_Public& accountKey);

 protected:
  void AcquireLocks() override;
  void ReleaseLocks() override;
  // Indexes every loaded key with one pass over the attached state.
  void KeysLoaded() override;

 private:
  // Brings the index in step with the list for accountKey after a base operation, ends scope
  // and raises failure (the base operation's exception) when there is one.
  void FinishIndexed(TChangeScope& scope, const TECDSA_Public& accountKey,
                     const std::exception_ptr& failure);

  std::atomic<TDNSafeBox*> safeBox_{nullptr};
  std::unique_ptr<TOrderedAccountKeysList> accountsKeyList_;
  // The state locked by each open operation, innermost last; used under lock_.
  std::vector<TDNSafeBox*> lockedStates_;
};

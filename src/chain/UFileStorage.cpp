/*
 * Keeps a chain's blocks in one file made of segments, each a fixed-size table of entries followed
 * by the data of the blocks it names, and puts snapshots of the account state beside it as
 * checkpoint files. Work on the block file runs under a guard that takes the storage lock and
 * opens the file on first use. Opening walks the tables and sets the first block, last block and
 * table positions that later calls share; a writable storage also cuts off what an interrupted
 * write left. Saves and deletions cut the file before they change entries, so a broken-off change
 * stays recognisable. A restore tries checkpoints from the largest down and takes the bank lock
 * before the storage lock.
 */
#include "chain/UFileStorage.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <utility>

#include "chain/UBankBase.h"
#include "chain/UBlockChain.h"
#include "chain/UOperationsComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/USafeBox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCheckpointExtension = ".safebox";
// Comes after the full file name, so a half-written "checkpoint2.safebox.tmp" does not end with
// ".safebox" and is never listed as a checkpoint.
constexpr const char* kTemporaryExtension = ".tmp";
// Most bytes that one stored block may take: a block carries far fewer operations than this.
constexpr uint32_t kMaxBlockBytes = 256u * 1024u * 1024u;

std::string Num(int64_t value) {
  return std::to_string(value);
}

// Reads errno, so it has to run before any other system call, such as the unlink of a cleanup, can
// overwrite the value.
std::string SystemReason() {
  return std::strerror(errno);
}

// Entries are little-endian on disk whatever the machine: number in bytes 0 to 3, data start in 4
// to 11, size in 12 to 15. The loop runs from the highest byte down, so the bytes 01 02 00 00 give
// 0x0201 = 513.
TBlockHeader DecodeEntry(const char* bytes) {
  auto u = [bytes](int at, int width) {
    uint64_t value = 0;
    for (int i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  TBlockHeader entry;
  entry.BlockNumber = static_cast<uint32_t>(u(0, 4));
  entry.RelStartPos = static_cast<int64_t>(u(4, 8));
  entry.BlockSize = static_cast<uint32_t>(u(12, 4));
  return entry;
}

// The exact inverse of DecodeEntry; a change to one layout needs the same change in the other, and
// existing block files would no longer read.
std::string EncodeEntry(const TBlockHeader& entry) {
  std::string bytes(TFileStorage::kEntryBytes, '\0');
  auto put = [&bytes](int at, int width, uint64_t value) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(0, 4, entry.BlockNumber);
  put(4, 8, static_cast<uint64_t>(entry.RelStartPos));
  put(12, 4, entry.BlockSize);
  return bytes;
}

// An all-zero entry marks a number without a stored block. A stored block 0 also has number 0 and
// start 0, but its size is at least 4 because of the length prefix, so the two stay distinct.
bool IsEmptyEntry(const TBlockHeader& entry) {
  return entry.BlockNumber == 0 && entry.RelStartPos == 0 && entry.BlockSize == 0;
}

// Overwrites from..to with zeros in pieces of at most one table. An empty or reversed range writes
// nothing, which callers use when the file ends before the range begins.
void WriteZeros(TFileStream& stream, int64_t from, int64_t to) {
  if (to <= from) return;
  static const std::string zeros(TFileStorage::kTableBytes, '\0');
  stream.SetPosition(from);
  while (from < to) {
    const int64_t n = std::min<int64_t>(to - from, static_cast<int64_t>(zeros.size()));
    stream.Write(zeros.data(), n);
    from += n;
  }
}

// A short read counts as a failure, so a caller never decodes a buffer that was filled only in
// part.
bool ReadAt(TFileStream& stream, int64_t position, void* buffer, int64_t count) {
  stream.SetPosition(position);
  return stream.Read(buffer, count) == count;
}

// Files of folder whose names end with suffix, in the folder's listing order.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
  // A folder that cannot be listed gives an empty or partial result, not an exception; callers
  // then act as if the remaining files did not exist.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        it->is_regular_file(error)) {
      names.push_back(folder + "/" + name);
    }
  }
  return names;
}

// A rename or deletion survives a power failure only once the folder itself is synced. A failure
// here is logged and not raised, because the file operation has already taken effect.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    TLog::BroadcastLog(TLogType::lterror, TFileStorage::kClassName,
                       "Cannot sync folder " + folder + ": " + SystemReason());
  }
}

// Writes bytes to path + ".tmp", syncs it and renames it over path, then syncs the folder.
void ReplaceFile(const std::string& path, const TRawBytes& bytes) {
  // The temporary file lies in the same folder as the target, so the rename stays within one file
  // system and replaces the old file in one step. Readers find the old content or the complete new
  // one.
  const std::string temporary = path + kTemporaryExtension;
  try {
    TFileStream file(temporary, TFileStream::TMode::fmCreate);
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Synced before the rename: otherwise a power failure could leave the final name on a file
    // whose bytes never reached the disk.
    file.Sync();
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before the unlink, which may change errno.
    const std::string reason = SystemReason();
    ::unlink(temporary.c_str());
    throw EStreamError("Cannot replace file " + path + ": " + reason);
  }
  SyncFolder(TFileUtil::ExtractFileDir(path));
}

// Whether the bytes from..to of the stream are all zero (or cannot be read).
bool AllZero(TFileStream& stream, int64_t from, int64_t to) {
  std::string buffer(1 << 16, '\0');
  while (from < to) {
    const int64_t n = std::min<int64_t>(to - from, static_cast<int64_t>(buffer.size()));
    if (!ReadAt(stream, from, buffer.data(), n)) return true;
    // Without a non-zero byte the search gives npos, the largest size_t, which is not below n; so
    // only a real hit inside the bytes just read ends the walk with false.
    if (buffer.find_first_not_of('\0', 0) < static_cast<size_t>(n)) return false;
    from += n;
  }
  return true;
}

// Copies the bytes from..to of the stream into a new file at path (synced, then renamed).
void CopyRangeToFile(TFileStream& stream, int64_t from, int64_t to, const std::string& path) {
  const std::string temporary = path + kTemporaryExtension;
  try {
    TFileStream file(temporary, TFileStream::TMode::fmCreate);
    stream.SetPosition(from);
    // A short copy raises, so RecoverTail never goes on to cut a tail that was not kept
    // completely.
    if (file.CopyFrom(stream, to - from) != to - from) {
      throw EStreamError("Cannot copy the tail of " + stream.Path());
    }
    file.Sync();
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = SystemReason();
    ::unlink(temporary.c_str());
    throw EStreamError("Cannot create file " + path + ": " + reason);
  }
  SyncFolder(TFileUtil::ExtractFileDir(path));
}

// Fourteen digits from year to second in UTC, so names built with it sort by time.
std::string UtcTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &utc);
  return text;
}

}  // namespace

// ---- TFolderHelper ----

std::string TFolderHelper::GetHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  // sysconf gives -1 when the system names no limit; the buffer then gets 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and then leaves found null, hence both
  // tests. A home of "/" from the password database is refused, so that the data folder does not
  // land in the root folder.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0' &&
      std::string(found->pw_dir) != "/") {
    return found->pw_dir;
  }
  throw Exception(
      "Cannot find the home folder of the user: HOME is not set and the password database has "
      "no home folder for user " +
      Num(::getuid()));
}

std::string TFolderHelper::GetDataFolder() {
  return GetHomeFolder() + "/Tavrok";
}

// ---- Open, check and recover ----

// Holds the storage lock with the block file open for the life of the guard.
class TFileStorage::TStreamGuard {
 public:
  // When LockStream raises it has already released the lock. The guard then never comes to exist
  // and its destructor does not run, so the lock is not released twice.
  explicit TStreamGuard(TFileStorage& storage) : storage_(storage), stream_(storage.LockStream()) {}
  ~TStreamGuard() { storage_.UnlockStream(); }
  TStreamGuard(const TStreamGuard&) = delete;
  TStreamGuard& operator=(const TStreamGuard&) = delete;
  TFileStream& Stream() const { return stream_; }

 private:
  TFileStorage& storage_;
  TFileStream& stream_;
};

// What the walk over the tables found.
struct TFileStorage::TWalk {
  // One stored block with its place: table number, entry index in that table, and dataEnd, the
  // absolute file position just behind its data.
  struct TStored {
    uint32_t number = 0;
    uint32_t segment = 0;
    uint32_t index = 0;
    int64_t dataEnd = 0;
  };
  // Absolute positions of the tables read so far, in file order; the first is 0.
  std::vector<int64_t> segmentStarts;
  int64_t firstBlock = 0;
  // The stored blocks of the last table read, and the last stored block before that table.
  std::vector<TStored> lastTable;
  // Tells whether before holds a block; without it before is only a default value.
  bool storedBefore = false;
  TStored before;
  // An inconsistent table behind the first one: where and why.
  bool damaged = false;
  uint32_t damagedSegment = 0;
  uint32_t damagedIndex = 0;
  std::string damage;
  // The last stored block whose data lies inside the file.
  bool kept = false;
  // Meaningful only when kept is true.
  TStored keep;
};

TFileStorage::TFileStorage() = default;

TFileStorage::~TFileStorage() {
  TDNLockGuard guard(storageLock_);
  ClearStream();
}

// The bank argument is not used; a storage gets its bank through SetBank, as DoMoveBlockChain does
// for the one it creates.
std::unique_ptr<TStorage> TFileStorage::CreateStorage(TDNBank&) {
  return std::make_unique<TFileStorage>();
}

void TFileStorage::Log(TLogType type, const std::string& text) const {
  TLog::BroadcastLog(type, ClassName(), text);
}

// The orphan is part of the folder path, so the open file belongs to the old folder and is closed;
// the next guard opens the one of the new folder.
void TFileStorage::SetOrphan(const std::string& orphan) {
  TDNLockGuard guard(storageLock_);
  TStorage::SetOrphan(orphan);
  ClearStream();
}

// The mode decides how the file is opened, whether it is locked against other writers and whether
// its tail may be repaired, so a change closes it and the next guard opens it anew.
void TFileStorage::SetReadOnly(bool readOnly) {
  TDNLockGuard guard(storageLock_);
  TStorage::SetReadOnly(readOnly);
  ClearStream();
}

// The folder exists only for file storages; from another kind of storage just the base settings
// are taken.
void TFileStorage::CopySettingsFrom(const TStorage& other) {
  TStorage::CopySettingsFrom(other);
  if (const auto* file = dynamic_cast<const TFileStorage*>(&other)) {
    SetDatabaseFolder(file->DatabaseFolder());
  }
}

std::string TFileStorage::DatabaseFolder() const {
  TDNLockGuard guard(storageLock_);
  return databaseFolder_;
}

void TFileStorage::SetDatabaseFolder(const std::string& folder) {
  TDNLockGuard guard(storageLock_);
  // The same folder leaves the open file, its flock and the table positions as they are.
  if (folder == databaseFolder_) return;
  databaseFolder_ = folder;
  ClearStream();
}

// A non-empty path replaces folder and file name for the block file only; checkpoints still go to
// the database folder. An empty path returns to the default name.
void TFileStorage::SetBlockChainFile(const std::string& path) {
  TDNLockGuard guard(storageLock_);
  ClearStream();
  blockChainFile_ = path;
}

// Creates the folder when it is absent, so even a query for names may write to the disk. It also
// runs from OpenStream with the storage lock already held, so that lock has to admit the same
// thread again.
std::string TFileStorage::GetFolder(const std::string& orphan) const {
  std::string folder;
  {
    TDNLockGuard guard(storageLock_);
    folder = databaseFolder_;
  }
  if (folder.empty()) throw Exception("No Database Folder");
  if (!orphan.empty()) folder += "/" + orphan;
  if (!TFileUtil::ForceDirectories(folder)) {
    throw Exception("Cannot create database folder: " + folder);
  }
  return folder;
}

// The caller holds the storage lock. The block numbers and table positions describe the open file
// only, so they are reset with it; lastBlock_ = -1 means that no block is stored or no file is
// open.
void TFileStorage::ClearStream() {
  stream_.reset();  // closing the descriptor also gives up the flock
  firstBlock_ = 0;
  lastBlock_ = -1;
  segmentStarts_.clear();
}

// On return the lock is held, the file is open and checked, and firstBlock_, lastBlock_ and
// segmentStarts_ describe it. On an exception the half-opened state is dropped and the lock
// released before the exception passes on, so a later call starts afresh.
TFileStream& TFileStorage::LockStream() {
  TDNThread::LockCriticalSection(this, storageLock_);
  try {
    if (!stream_) OpenStream();
  } catch (...) {
    ClearStream();
    storageLock_.Release();
    throw;
  }
  return *stream_;
}

void TFileStorage::OpenStream() {
  const std::string folder =
      blockChainFile_.empty() ? GetFolder(Orphan()) : TFileUtil::ExtractFileDir(blockChainFile_);
  const std::string name =
      blockChainFile_.empty() ? folder + "/" + kBlockFileName : blockChainFile_;
  if (ReadOnly()) {
    // Opening read-only must not create a file, so a missing one is an error here, while the
    // writable branch creates it.
    if (!TFileUtil::FileExists(name)) {
      throw Exception("FileStorage not exists for open ReadOnly: " + name);
    }
    stream_ = std::make_unique<TFileStream>(name, TFileStream::TMode::fmOpenRead);
  } else {
    stream_ = std::make_unique<TFileStream>(name, TFileStream::TMode::fmOpenOrCreate);
    // LOCK_NB makes a second writer fail at once instead of waiting. An flock belongs to the
    // opened file and not to the process, so two writable storages on one file exclude each other
    // even inside one process.
    if (::flock(stream_->Descriptor(), LOCK_EX | LOCK_NB) != 0) {
      const std::string reason = SystemReason();
      stream_.reset();
      throw Exception("Cannot open " + name +
                      " for writing: another running instance uses this data folder (" + reason +
                      ")");
    }
    // Done only with the flock held, so the temporary file of another writer that uses this block
    // file is not deleted while it is being written.
    if (blockChainFile_.empty()) RemoveStaleTemporaryFiles(folder);
  }
  std::string errors;
  // Runs after the flock, because on a writable storage the check may cut and rewrite the file. A
  // refused file raises, and LockStream then closes it.
  if (!CheckStream(*stream_, errors)) {
    Log(TLogType::lterror, errors);
    throw Exception("Error reading File: " + name + "\nErrors:\n" + errors);
  }
}

// Walks table after table, checks each entry against the one before it, and picks the last block
// whose data lies wholly in the file. A fault in the first table refuses the file; a fault in a
// later one keeps the blocks before it. Only the tables are read, not the block contents.
bool TFileStorage::CheckStream(TFileStream& stream, std::string& errors) {
  errors.clear();
  firstBlock_ = 0;
  lastBlock_ = -1;
  segmentStarts_.clear();
  const int64_t size = stream.Size();
  // An empty file, or one of just a table, counts as having no block; the table is not looked at,
  // and the next save starts the file again.
  if (size == 0 || size == kTableBytes) return true;
  if (size < kTableBytes) {
    errors =
        FormatText("Invalid stream size %d. Lower than minimum %d", {Num(size), Num(kTableBytes)});
    return false;
  }
  TWalk walk;
  std::string table(kTableBytes, '\0');
  // Carries what the next entry must continue: the number of the last position seen, and the start
  // and size of the last stored block in the current table.
  TBlockHeader previous;
  int64_t p = 0;
  // Every table whose bytes are all in the file is checked; a table that is cut short is the
  // zero-filled start of a segment still being made.
  for (uint32_t segment = 0; p + kTableBytes <= size && !walk.damaged; ++segment) {
    if (!ReadAt(stream, p, table.data(), kTableBytes)) break;
    walk.segmentStarts.push_back(p);
    // Only the last stored block of the earlier tables is remembered, and a table without blocks
    // leaves the one before it in place.
    if (!walk.lastTable.empty()) {
      walk.storedBefore = true;
      walk.before = walk.lastTable.back();
    }
    walk.lastTable.clear();
    for (uint32_t k = 0; k < kEntriesPerTable; ++k) {
      const TBlockHeader e = DecodeEntry(table.data() + k * kEntryBytes);
      std::string fault;
      if (p == 0 && k == 0) {
        // The first entry sets the number from which all positions in the file are counted, so a
        // file may begin at any block.
        walk.firstBlock = e.BlockNumber;
        if (e.RelStartPos != 0) {
          errors = FormatText("Invalid first block start rel pos %d", {Num(e.RelStartPos)});
          return false;
        }
        previous = e;
        if (e.BlockSize >= 4) {
          walk.lastTable.push_back({e.BlockNumber, 0, 0, kTableBytes + e.BlockSize});
        }
        continue;
      }
      // The nine values of both entry messages, made only for a message.
      auto values = [&] {
        return FormatText(
            " iPos=%d i=%d BlockNumber=%d relstart=%d size=%d - Last block:%d BlockNumber=%d "
            "relstart=%d size=%d",
            {Num(p), Num(k), Num(e.BlockNumber), Num(e.RelStartPos), Num(e.BlockSize),
             Num(walk.lastTable.empty() ? (walk.storedBefore ? walk.before.number : -1)
                                        : walk.lastTable.back().number),
             Num(previous.BlockNumber), Num(previous.RelStartPos), Num(previous.BlockSize)});
      };
      if (e.BlockNumber == 0) {
        if (!IsEmptyEntry(e)) fault = "Invalid empty block on block header." + values();
        // An empty entry still uses up a number, while start and size stay those of the last
        // stored block. With block 10 at start 0 and size 100 and an empty second entry, the third
        // must be block 12 at start 100.
        ++previous.BlockNumber;
      } else {
        // Data lies without gaps within a segment, and the start counts anew from the end of each
        // table. The smallest size is 4, the length prefix alone.
        const int64_t expectedStart = k > 0 ? previous.RelStartPos + previous.BlockSize : 0;
        if (e.BlockNumber != previous.BlockNumber + 1 || e.RelStartPos != expectedStart ||
            e.BlockSize < 4) {
          fault = "Invalid check on block header." + values();
        } else {
          previous = e;
          walk.lastTable.push_back(
              {e.BlockNumber, segment, k, p + kTableBytes + e.RelStartPos + int64_t{e.BlockSize}});
        }
      }
      if (!fault.empty()) {
        // Without a sound first table there is nothing to fall back on, so the file is refused and
        // left unchanged.
        if (segment == 0) {
          errors = fault;
          return false;
        }
        walk.damaged = true;
        walk.damagedSegment = segment;
        walk.damagedIndex = k;
        walk.damage = fault;
        break;
      }
    }
    // The next table follows the data of this one. If T is the table size and the last block of
    // the table at 0 has start 100 and size 50, the next table begins at T + 150.
    p += kTableBytes + previous.RelStartPos + previous.BlockSize;
    // Starts are relative to their own table, so start and size go back to zero while the number
    // runs on across tables.
    previous.RelStartPos = 0;
    previous.BlockSize = 0;
  }
  // The last stored block whose data is all in the file: an interrupted write leaves the entries
  // of the blocks it was writing pointing at or beyond the end of the file.
  for (auto it = walk.lastTable.rbegin(); it != walk.lastTable.rend(); ++it) {
    if (it->dataEnd <= size) {
      walk.kept = true;
      walk.keep = *it;
      break;
    }
  }
  // Reached when the last table has no block, or none whose data is complete; the kept block then
  // lies in an earlier segment.
  if (!walk.kept && walk.storedBefore && walk.before.dataEnd <= size) {
    walk.kept = true;
    walk.keep = walk.before;
  }
  firstBlock_ = walk.firstBlock;
  if (!walk.kept) {
    // No block is stored; a writable storage starts the file again with its next block.
    if (!ReadOnly()) RecoverTail(stream, walk);
    return true;
  }
  lastBlock_ = walk.keep.number;
  // Tables behind the kept block are left out even if they were read; GetBlockHeaderSegment works
  // out or makes them again when a later block needs them.
  segmentStarts_.assign(walk.segmentStarts.begin(),
                        walk.segmentStarts.begin() + walk.keep.segment + 1);
  if (!ReadOnly()) RecoverTail(stream, walk);
  return true;
}

// Brings the file back to end at the kept block, or to empty when none is kept. It changes nothing
// when the tail holds just zeros, as the prepared table of a segment without blocks does. Needs a
// writable stream and the results of the walk.
void TFileStorage::RecoverTail(TFileStream& stream, const TWalk& walk) {
  const int64_t size = stream.Size();
  const int64_t cut = walk.kept ? walk.keep.dataEnd : 0;
  // True when the last table names blocks beyond the kept one, which is the mark of a write or
  // deletion that was broken off.
  const bool entriesBeyond = walk.kept ? walk.lastTable.empty() == false &&
                                             walk.lastTable.back().number != walk.keep.number
                                       : (!walk.lastTable.empty() || walk.storedBefore);
  // Bytes behind the kept block that are neither zero nor the data of an interrupted write.
  const bool strayBytes =
      !walk.damaged && !entriesBeyond && size > cut && !AllZero(stream, cut, size);
  if (!walk.damaged && !entriesBeyond && !strayBytes) return;
  const std::string name = stream.Path();
  std::string aside;
  // Damaged and unexpected bytes are copied aside before the cut. The rest of a broken-off write
  // is dropped without a copy, because WriteBlock reports a block as saved only after its data is
  // synced.
  if ((walk.damaged || strayBytes) && size > cut) {
    aside = name + ".damaged-" + UtcTimeText();
    CopyRangeToFile(stream, cut, size, aside);
  }
  // The same order as a deletion: cut first, then clear the entries behind the kept block.
  stream.SetSize(cut);
  if (walk.kept) {
    const int64_t tableStart = walk.segmentStarts[walk.keep.segment];
    // Clears from the entry after the kept one to the end of the table: with index 4 kept, entries
    // 5 and up become empty.
    WriteZeros(stream, tableStart + (walk.keep.index + 1) * kEntryBytes, tableStart + kTableBytes);
  } else {
    firstBlock_ = 0;
    segmentStarts_.clear();
  }
  Sync(stream);
  std::string reason = walk.damaged ? walk.damage
                       : strayBytes ? "unexpected bytes behind the last block"
                                    : "the data of the last block was not completely written";
  std::string text = "Block file " + name + " recovered: " + reason + ". Kept " +
                     (walk.kept ? "blocks up to " + Num(walk.keep.number) : "no block");
  if (!aside.empty()) text += "; the cut tail of " + Num(size - cut) + " bytes is in " + aside;
  Log(TLogType::lterror, text);
}

// ---- Segments and entries ----

void TFileStorage::DropSegmentsAfter(uint32_t segment) {
  // Where a later table lies depends on the length of the data before it, so after a cut those
  // positions are stale and must be found again.
  if (segmentStarts_.size() > segment + 1) segmentStarts_.resize(segment + 1);
}

// fdatasync also writes a changed file size, which the cuts rely on. A failure raises, so no
// caller goes on as if its step had reached the disk.
void TFileStorage::Sync(TFileStream& stream) {
  if (::fdatasync(stream.Descriptor()) != 0) {
    throw EStreamError("Cannot sync file " + stream.Path() + ": " + SystemReason());
  }
}

// Gets the segment by division and then fills segmentStarts_ up to it, finding each table's
// position from the one before. With mayExtend missing tables are created on the way; without it
// the file is not changed. False when the number lies before the file's first block or a table
// does not fit.
bool TFileStorage::GetBlockHeaderSegment(TFileStream& stream, uint32_t blockNumber, bool mayExtend,
                                         uint32_t& segment, uint32_t& segmentFirstBlock) {
  if (blockNumber < firstBlock_) {
    Log(TLogType::lterror, FormatText("Block %d is lower than Stream First block %d",
                                      {Num(blockNumber), Num(firstBlock_)}));
    return false;
  }
  // With a first block of 10 and N entries per table, blocks 10 to 9 + N are in segment 0 and
  // block 10 + N opens segment 1.
  const uint64_t s = (blockNumber - static_cast<uint64_t>(firstBlock_)) / kEntriesPerTable;
  if (segmentStarts_.empty()) {
    if (!mayExtend) return false;
    segmentStarts_.push_back(0);
  }
  std::string table(kTableBytes, '\0');
  while (segmentStarts_.size() <= s) {
    const uint32_t i = static_cast<uint32_t>(segmentStarts_.size() - 1);
    const int64_t start = segmentStarts_[i];
    int64_t size = stream.Size();
    if (size < start + kTableBytes) {
      if (!mayExtend) {
        Log(TLogType::lterror,
            FormatText(
                "Stream size %d is lower than BlockHeader[%d] position %d + BlockHeaderSize %d",
                {Num(size), Num(i), Num(start), Num(kTableBytes)}));
        return false;
      }
      // Clears what already lies where the table belongs; the growth that follows supplies the
      // rest as zeros, so the whole table starts empty.
      WriteZeros(stream, std::min(size, start), size);
      stream.SetSize(start + kTableBytes);
      size = start + kTableBytes;
    }
    if (!ReadAt(stream, start, table.data(), kTableBytes)) return false;
    const uint64_t tableFirst = firstBlock_ + uint64_t{kEntriesPerTable} * i;
    int64_t next = start + kTableBytes;
    // Runs from the last entry back to the first stored block met, since its start plus size is
    // the end of the segment's data. If no block is found, the next table follows this one
    // directly.
    for (uint32_t k = kEntriesPerTable; k-- > 0;) {
      const TBlockHeader e = DecodeEntry(table.data() + k * kEntryBytes);
      if (e.BlockNumber == tableFirst + k && !(k == 0 && i > 0 && IsEmptyEntry(e))) {
        next += e.RelStartPos + e.BlockSize;
        break;
      }
      // An entry that is neither empty nor numbered for its position makes every later position
      // unreliable, so the search gives up instead of guessing.
      if (!IsEmptyEntry(e)) {
        Log(TLogType::lterror,
            FormatText("Fatal error. Found a Tblockheader with no 0 values searching for "
                       "block:%d at nCurrBlock:%d - Number:%d RelStartPos:%d Size:%d",
                       {Num(blockNumber), Num(tableFirst + k), Num(e.BlockNumber),
                        Num(e.RelStartPos), Num(e.BlockSize)}));
        return false;
      }
    }
    if (mayExtend && size < next + kTableBytes) {
      Log(TLogType::ltinfo,
          FormatText(
              "Increasing size for blockheader %d at pos:%d (current stream pos %d size "
              "%d) to position:%d",
              {Num(i + 1), Num(next), Num(stream.Position()), Num(size), Num(next + kTableBytes)}));
      // Whatever lies there is not a table of this file any more.
      WriteZeros(stream, next, std::min(size, next + kTableBytes));
      if (size < next + kTableBytes) stream.SetSize(next + kTableBytes);
    }
    // Without mayExtend this position may lie beyond the end of the file; the next round or
    // FindEntry compares it with the file size before reading there.
    segmentStarts_.push_back(next);
  }
  segment = static_cast<uint32_t>(s);
  segmentFirstBlock = static_cast<uint32_t>(firstBlock_ + uint64_t{kEntriesPerTable} * s);
  return true;
}

// Reads the entry of blockNumber and, with searchBackwards, steps down one number and one position
// at a time, also into earlier segments, until a stored block matches. found names the segment and
// entry really hit, which may differ from those asked for. A number outside the given segment
// raises.
bool TFileStorage::FindEntry(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                             uint32_t blockNumber, bool searchBackwards, TFoundEntry& found) {
  if (blockNumber < segmentFirstBlock) throw Exception("Dev error 20160917-1");
  if (blockNumber - uint64_t{segmentFirstBlock} >= kEntriesPerTable) {
    throw Exception("Dev error 20160917-2");
  }
  if (segment >= segmentStarts_.size()) return false;
  const int64_t size = stream.Size();
  if (size < segmentStarts_[segment] + kTableBytes) {
    Log(TLogType::lterror,
        FormatText("Invalid stream size %d < (%d + %d) Reading block %d",
                   {Num(size), Num(segmentStarts_[segment]), Num(kTableBytes), Num(blockNumber)}));
    return false;
  }
  uint32_t s = segment;
  uint32_t k = blockNumber - segmentFirstBlock;
  uint64_t expected = blockNumber;
  char bytes[kEntryBytes];
  for (;;) {
    if (!ReadAt(stream, segmentStarts_[s] + int64_t{k} * kEntryBytes, bytes, kEntryBytes)) {
      return false;
    }
    const TBlockHeader e = DecodeEntry(bytes);
    // In a file whose first entry is all zero, block 0 matches that empty entry; readers of block
    // data therefore also test that the size is at least 4.
    if (e.BlockNumber == expected && !(k == 0 && s > 0 && IsEmptyEntry(e))) {
      found = {s, k, e};
      return true;
    }
    if (!searchBackwards || (s == 0 && k == 0) || expected == 0) return false;
    --expected;
    if (k > 0) {
      --k;
    } else {
      --s;
      // Steps over to the last entry of the previous table, which holds the next lower number.
      k = kEntriesPerTable - 1;
    }
  }
}

// Gives start and size relative to the asked segment. A backward search that ends in an earlier
// segment leaves both 0, so start + size = 0 puts new data directly behind the table. BlockNumber
// is the number asked for, even when an earlier block supplied the values.
bool TFileStorage::ReadBlockHeader(TFileStream& stream, uint32_t segment,
                                   uint32_t segmentFirstBlock, uint32_t blockNumber,
                                   bool searchBackwards, TBlockHeader& header) {
  header = TBlockHeader{};
  TFoundEntry found;
  if (!FindEntry(stream, segment, segmentFirstBlock, blockNumber, searchBackwards, found)) {
    return false;
  }
  header.BlockNumber = blockNumber;
  if (found.segment == segment) {
    header.RelStartPos = found.entry.RelStartPos;
    header.BlockSize = found.entry.BlockSize;
  }
  return true;
}

// Follows the entry to the data and checks it twice: the range must lie inside the file, and the
// stored length plus its 4 prefix bytes must fit the size in the entry. With size 104 a length of
// up to 100 passes.
bool TFileStorage::ReadBlockBytes(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                                  uint32_t blockNumber, TRawBytes& bytes) {
  TBlockHeader h;
  if (!ReadBlockHeader(stream, segment, segmentFirstBlock, blockNumber, false, h)) return false;
  const int64_t tableEnd = segmentStarts_[segment] + kTableBytes;
  const int64_t d = tableEnd + h.RelStartPos;
  const int64_t size = stream.Size();
  if (h.RelStartPos < 0 || size < d + int64_t{h.BlockSize}) {
    Log(TLogType::lterror,
        FormatText("Invalid stream size. Block %d need to be at relative %d after %d = %d "
                   "BlockSize:%d (Size %d)",
                   {Num(blockNumber), Num(h.RelStartPos), Num(tableEnd), Num(d), Num(h.BlockSize),
                    Num(size)}));
    return false;
  }
  stream.SetPosition(d);
  uint32_t length = 0;
  if (h.BlockSize < 4 || !stream.ReadUInt32(length) || int64_t{h.BlockSize} < int64_t{length} + 4) {
    Log(TLogType::lterror, FormatText("Corruption at stream Block size. Block %d SizeH:%d SizeC:%d",
                                      {Num(blockNumber), Num(h.BlockSize), Num(length)}));
    return false;
  }
  return stream.ReadRaw(bytes, length);
}

// Puts the block in its place and makes it the last one of the file: everything behind it is
// removed, so writing a lower number again drops the later blocks. The segment must have been
// prepared by GetBlockHeaderSegment.
bool TFileStorage::WriteBlock(TFileStream& stream, uint32_t segment, uint32_t segmentFirstBlock,
                              uint32_t blockNumber, const TRawBytes& bytes) {
  if (blockNumber < segmentFirstBlock) throw Exception("Dev error 20160917-3");
  int64_t dataStart = 0;
  // The first block of a segment starts at 0. Any other starts behind the nearest stored block
  // before it: if block 5 has start 200 and size 50 and 6 and 7 are absent, block 8 starts at 250.
  if (blockNumber > segmentFirstBlock) {
    TBlockHeader previous;
    if (!ReadBlockHeader(stream, segment, segmentFirstBlock, blockNumber - 1, true, previous)) {
      throw Exception("Cannot found header of previous block " + Num(blockNumber));
    }
    dataStart = previous.RelStartPos + previous.BlockSize;
  }
  const int64_t tableStart = segmentStarts_[segment];
  const int64_t dataPosition = tableStart + kTableBytes + dataStart;
  const int64_t index = blockNumber - segmentFirstBlock;
  // 1. Cut at the block's data: later blocks and later segments go first.
  const bool cutsBlocks = stream.Size() > dataPosition;
  stream.SetSize(dataPosition);
  DropSegmentsAfter(segment);
  // 2. Clear the later entries of the table.
  WriteZeros(stream, tableStart + (index + 1) * kEntryBytes, tableStart + kTableBytes);
  // When blocks were cut, the cut reaches the disk before the new entry: a power failure must
  // not keep the entry and lose the cut, which would leave an inconsistent table.
  if (cutsBlocks) Sync(stream);
  // 3. The entry.
  const std::string entry =
      EncodeEntry({blockNumber, dataStart, static_cast<uint32_t>(bytes.size() + 4)});
  stream.SetPosition(tableStart + index * kEntryBytes);
  stream.Write(entry.data(), kEntryBytes);
  // 4. Length and data in one write.
  TRawBytes data(4, '\0');
  // The prefix is little-endian as well: a length of 300 = 0x012C is stored as 2C 01 00 00. It
  // counts the data without itself, while the entry's size includes these 4 bytes.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(bytes.size() >> (8 * i));
  data += bytes;
  stream.SetPosition(dataPosition);
  stream.Write(data.data(), static_cast<int64_t>(data.size()));
  // 5. On the disk before the block is reported saved.
  Sync(stream);
  // Set only after the sync, so a write that raised does not advance it. No higher number can
  // remain, since everything behind was cut.
  lastBlock_ = blockNumber;
  return true;
}

// ---- Blocks ----

bool TFileStorage::LoadBlockBytes(uint32_t blockNumber, TRawBytes& bytes) {
  // The guard comes first because opening the file is what sets lastBlock_; tested earlier, it
  // would still be -1 and every block would seem absent.
  TStreamGuard guard(*this);
  uint32_t segment = 0;
  uint32_t first = 0;
  // Numbers above the last block end here quietly, which is the normal end of a loop that reads
  // until nothing is left.
  if (int64_t{blockNumber} > lastBlock_) return false;
  if (!GetBlockHeaderSegment(guard.Stream(), blockNumber, false, segment, first)) return false;
  return ReadBlockBytes(guard.Stream(), segment, first, blockNumber, bytes);
}

bool TFileStorage::DoLoadBlockChain(TDNOperationsComp& block, uint32_t blockNumber) {
  TRawBytes bytes;
  if (!LoadBlockBytes(blockNumber, bytes)) return false;
  // Decoded outside the storage lock: the block's own lock comes before it.
  TMemoryStream stream(std::move(bytes));
  std::string errors;
  if (!block.LoadStorageForm(stream, errors)) {
    Log(TLogType::lterror,
        "Error reading OperationBlock " + Num(blockNumber) + " from stream. Errors: " + errors);
    return false;
  }
  return true;
}

// The block is put into its stored form before the storage lock is taken, the same order of block
// lock and storage lock as in loading. Returns false for a block that is too large or finds no
// place; failures of the file itself raise.
bool TFileStorage::DoSaveBlockChain(TDNOperationsComp& block) {
  TMemoryStream form;
  block.SaveStorageForm(form);
  const uint32_t n = block.OperationBlock().block;
  if (form.Size() > kMaxBlockBytes) {
    Log(TLogType::lterror, "Block " + Num(n) + " is too large to store: " + Num(form.Size()));
    return false;
  }
  bool saved = false;
  {
    TStreamGuard guard(*this);
    TFileStream& stream = guard.Stream();
    if (lastBlock_ < 0 && stream.Size() != 0) {
      // Nothing stored: the file starts again with this block.
      stream.SetSize(0);
      firstBlock_ = 0;
      segmentStarts_.clear();
    }
    // Only an empty file takes a new first number, so the first block saved decides where the
    // numbering of the file begins.
    if (segmentStarts_.empty() && stream.Size() == 0) {
      firstBlock_ = n;
      Log(TLogType::ltdebug,
          FormatText("Saving Block %d on a newer stream, stream first position=%d",
                     {Num(n), Num(firstBlock_)}));
    }
    uint32_t segment = 0;
    uint32_t first = 0;
    // May append one or more empty tables when n lies in a segment that the file does not have
    // yet.
    if (GetBlockHeaderSegment(stream, n, true, segment, first)) {
      saved = WriteBlock(stream, segment, first, n, form.Bytes());
    }
  }
  // A checkpoint only of the chain's newest block, never of blocks being moved.
  if (saved && !moving_ && Bank() != nullptr &&
      Bank()->SafeBox().BlocksCount() == uint64_t{n} + 1) {
    SaveBank();
  }
  return saved;
}

// Removes start and everything after it. Nothing happens when start is above the last block; at or
// below the first block the whole file is emptied.
void TFileStorage::DoDeleteBlocks(uint32_t start) {
  TStreamGuard guard(*this);
  TFileStream& stream = guard.Stream();
  if (lastBlock_ < 0 || int64_t{start} > lastBlock_) return;
  if (int64_t{start} <= firstBlock_) {
    stream.SetSize(0);
    Sync(stream);
    firstBlock_ = 0;
    lastBlock_ = -1;
    segmentStarts_.clear();
    return;
  }
  uint32_t segment = 0;
  uint32_t first = 0;
  if (!GetBlockHeaderSegment(stream, start, false, segment, first)) return;
  TFoundEntry found;
  // start itself may have no entry, so the search goes back to the nearest stored block, from
  // which the cut position follows.
  if (!FindEntry(stream, segment, first, start, true, found)) return;
  int64_t cutRel = 0;
  // When the nearest block lies in an earlier segment, this one has no data to keep: cutRel stays
  // 0 and the file ends right behind the table.
  if (found.segment == segment) {
    // From a stored block: its data start; from a number without an entry: where its data would
    // start, behind the stored block before it.
    cutRel = found.entry.BlockNumber == start ? found.entry.RelStartPos
                                              : found.entry.RelStartPos + found.entry.BlockSize;
  }
  const int64_t tableStart = segmentStarts_[segment];
  const int64_t index = start - first;
  // Cut and synced before the entries are cleared. A power failure in between leaves entries that
  // point beyond the end of the file, which RecoverTail clears; the reverse order would leave data
  // that no entry names.
  stream.SetSize(tableStart + kTableBytes + cutRel);
  Sync(stream);
  WriteZeros(stream, tableStart + index * kEntryBytes, tableStart + kTableBytes);
  Sync(stream);
  DropSegmentsAfter(segment);
  // With gaps in the numbering the last block need not be start - 1, so it is searched for.
  lastBlock_ = LastStoredBefore(stream, start);
}

int64_t TFileStorage::LastStoredBefore(TFileStream& stream, uint32_t blockNumber) {
  // Also keeps blockNumber - 1 from wrapping round when blockNumber is 0, since firstBlock_ is
  // never negative here.
  if (int64_t{blockNumber} <= firstBlock_) return -1;
  uint32_t segment = 0;
  uint32_t first = 0;
  TFoundEntry found;
  if (!GetBlockHeaderSegment(stream, blockNumber - 1, false, segment, first) ||
      !FindEntry(stream, segment, first, blockNumber - 1, true, found)) {
    return -1;
  }
  // The number in the entry itself, which is lower than the one asked for when the search had to
  // step back.
  return found.entry.BlockNumber;
}

bool TFileStorage::BlockExists(uint32_t blockNumber) {
  TStreamGuard guard(*this);
  TFileStream& stream = guard.Stream();
  if (int64_t{blockNumber} > lastBlock_) return false;
  uint32_t segment = 0;
  uint32_t first = 0;
  if (!GetBlockHeaderSegment(stream, blockNumber, false, segment, first)) return false;
  TBlockHeader h;
  if (!ReadBlockHeader(stream, segment, first, blockNumber, false, h)) return false;
  // An entry counts only with room for its length prefix, and a start of 0 is possible only for
  // the first block of a segment.
  return h.BlockNumber == blockNumber && h.BlockSize >= 4 &&
         (h.RelStartPos > 0 || blockNumber == first);
}

// Does not open the file: before first use, or after a setting closed it, the answer is 0.
int64_t TFileStorage::GetFirstBlockNumber() {
  TDNLockGuard guard(storageLock_);
  return firstBlock_;
}

// Does not open the file either; -1 means that no block is stored or the file has not been opened
// yet.
int64_t TFileStorage::GetLastBlockNumber() {
  TDNLockGuard guard(storageLock_);
  return lastBlock_;
}

// Taking the guard is the whole work: it opens, checks and, when writable, repairs the file. A
// failure comes out as an exception, not as false.
bool TFileStorage::DoInitialize() {
  TStreamGuard guard(*this);
  return true;
}

void TFileStorage::DoEraseStorage() {
  const std::string folder = GetFolder(Orphan());
  {
    TStreamGuard guard(*this);
    guard.Stream().SetSize(0);
    Sync(guard.Stream());
    // Closes the file while the guard still exists, so guard.Stream() must not be used after this.
    ClearStream();
  }
  DeleteCheckpoints(folder);
}

// The answer rests on file names alone; a checkpoint file that cannot be read still counts.
bool TFileStorage::HasVersion2Files() {
  return !FilesEndingWith(GetFolder(Orphan()), kCheckpointExtension).empty();
}

void TFileStorage::DoDeleteVersion1Files() {
  for (const std::string& name : FilesEndingWith(GetFolder(Orphan()), ".bank")) {
    ::unlink(name.c_str());
  }
}

// ---- Moving blocks ----

bool TFileStorage::DoMoveBlockChain(uint32_t start, const std::string& destinationOrphan,
                                    TStorage* destination) {
  // Copies blocks from start upwards until one does not load; nothing is deleted from this
  // storage. Returns false when the target refuses a block, in which case the blocks already
  // copied stay in the target.
  try {
    std::unique_ptr<TFileStorage> created;
    TStorage* target = destination;
    // Without a given target, a storage is made on the same database folder and bank under the
    // other orphan name; it is closed and freed when the move ends.
    if (target == nullptr) {
      created = std::make_unique<TFileStorage>();
      created->SetDatabaseFolder(DatabaseFolder());
      created->SetBank(Bank());
      created->SetOrphan(destinationOrphan);
      target = created.get();
    }
    auto* targetFile = dynamic_cast<TFileStorage*>(target);
    const auto q = std::string("\"");
    bool ok = true;
    // Stays at start - 1 when no block was copied, so the closing message then shows an empty
    // range.
    int64_t lastMoved = int64_t{start} - 1;
    {
      // The target's lock for the whole move, then this storage's lock for each block read.
      std::unique_ptr<TStreamGuard> targetGuard;
      if (targetFile != nullptr) targetGuard = std::make_unique<TStreamGuard>(*targetFile);
      // Declared after the guard and so destroyed before it: the flag is cleared while the
      // target's lock is still held, also when an exception leaves the loop.
      struct TMovingFlag {
        TFileStorage* storage;
        ~TMovingFlag() {
          if (storage != nullptr) storage->moving_ = false;
        }
      } flag{targetFile};
      if (targetFile != nullptr) targetFile->moving_ = true;
      TDNOperationsComp block;
      // The counter has 64 bits so that it can pass 0xFFFFFFFF and end the loop; a 32-bit one
      // would wrap to 0 and start over.
      for (uint64_t n = start; n <= 0xFFFFFFFFu && LoadBlock(block, static_cast<uint32_t>(n));
           ++n) {
        Log(TLogType::ltdebug, "Moving block from " + q + Orphan() + q + " to " + q +
                                   destinationOrphan + q + " " +
                                   TDNOperationsComp::BlockHeaderToText(block.OperationBlock()));
        if (!target->SaveBlock(block)) {
          Log(TLogType::lterror,
              "Cannot move block " + Num(n) + " to " + q + destinationOrphan + q);
          ok = false;
          break;
        }
        lastMoved = static_cast<int64_t>(n);
      }
    }
    Log(TLogType::ltdebug, "Moved blockchain from " + q + Orphan() + q + " to " + q +
                               destinationOrphan + q + " from block " + Num(start) + " to " +
                               Num(lastMoved));
    // Checkpoints follow only from an orphan folder to the main one, and only when no save failed;
    // those of the same name in the main folder are replaced.
    if (ok && destinationOrphan.empty() && !Orphan().empty()) {
      const std::string mainFolder = GetFolder("");
      for (const std::string& source : FilesEndingWith(GetFolder(Orphan()), kCheckpointExtension)) {
        const std::string target = mainFolder + "/" + fs::path(source).filename().string();
        // Each checkpoint is tried by itself: a failed copy is logged and leaves the result
        // unchanged, since the blocks have been copied already.
        try {
          Log(TLogType::ltinfo, "Copying safebox file " + source + " to " + target);
          CopyFile(source, target);
        } catch (const std::exception& e) {
          Log(TLogType::lterror,
              std::string("Error copying file: (") + ExceptionClassName(e) + ") " + e.what());
        }
      }
    }
    return ok;
  } catch (const std::exception& e) {
    Log(TLogType::lterror,
        std::string("Error at DoMoveBlockChain: (") + ExceptionClassName(e) + ") " + e.what());
    throw;
  }
}

// Reads the whole source into memory and writes it through ReplaceFile, so an interrupted copy
// never leaves a partial file under the destination name.
void TFileStorage::CopyFile(const std::string& source, const std::string& destination) {
  if (!TFileUtil::FileExists(source)) throw Exception("Source file not found: " + source);
  TRawBytes bytes;
  if (!TFileUtil::ReadWholeFile(source, bytes)) {
    throw EFOpenError("Unable to open file \"" + source + "\"");
  }
  ReplaceFile(destination, bytes);
}

// ---- Checkpoints ----

std::string TFileStorage::CheckpointFileName(const std::string& folder, uint32_t blocksCount) {
  // An empty name tells the caller that the folder cannot be created.
  if (!TFileUtil::ForceDirectories(folder)) return std::string();
  // Ten names are used in turn, a new one every 100 blocks: 1250 blocks give 12 and so
  // checkpoint2, and 2250 blocks give 22 and replace that same file.
  return folder + "/checkpoint" + Num((blocksCount / 100) % 10) + kCheckpointExtension;
}

// A stream error counts as a file without a usable header, so one bad checkpoint does not stop the
// search through the others.
bool TFileStorage::ReadSafeBoxFileHeader(const std::string& fileName, TDNSafeBoxHeader& header) {
  try {
    TFileStream file(fileName, TFileStream::TMode::fmOpenRead);
    return file.Size() > 0 && TDNSafeBox::ReadStreamHeader(file, header);
  } catch (const EStreamError&) {
    return false;
  }
}

void TFileStorage::WriteCheckpoint(const std::string& fileName, const TRawBytes& bytes) {
  ReplaceFile(fileName, bytes);
}

// True also means that there was nothing to do: a read-only storage, a move in progress, no bank
// or an empty one. Failures while writing raise.
bool TFileStorage::DoSaveBank() {
  if (ReadOnly() || moving_ || Bank() == nullptr) return true;
  TDNSafeBox& safeBox = Bank()->SafeBox();
  const uint32_t count = safeBox.BlocksCount();
  // Besides having nothing to save, a count of 0 would make count - 1 below wrap to the largest
  // number.
  if (count == 0) return true;
  const std::string name = CheckpointFileName(GetFolder(Orphan()), count);
  if (name.empty()) return true;
  Log(TLogType::ltinfo, "Saving Safebox blocks:" + Num(count) + " file:" + name);
  TMemoryStream snapshot;
  // The range includes its end, so 100 blocks are saved as 0 to 99. The state goes to memory first
  // and to the disk in one piece afterwards.
  safeBox.SaveToStream(snapshot, 0, count - 1);
  WriteCheckpoint(name, snapshot.Bytes());
  return true;
}

// A state of N blocks covers 0 to N - 1, so stored block N names it as its starting state: a
// checkpoint of 100 blocks is compared with block 100. When that block is absent or unreadable
// nothing contradicts the checkpoint, and it is accepted.
bool TFileStorage::CheckpointFitsStoredBlocks(uint32_t blocksCount, const TRawBytes& safeBoxHash) {
  if (!BlockExists(blocksCount)) return true;
  TRawBytes bytes;
  if (!LoadBlockBytes(blocksCount, bytes)) return true;
  TMemoryStream stream(std::move(bytes));
  TDNOperationsComp block;
  std::string errors;
  if (!block.LoadStorageForm(stream, errors)) return true;
  return block.OperationBlock().initial_safe_box_hash == safeBoxHash;
}

bool TFileStorage::LoadIntoBank(TStream& snapshot, std::string& errors) {
  // A chain takes the state with its last header and tells its subscribers; a bare account
  // state (tests, tools) reads it directly.
  if (auto* chain = dynamic_cast<TDNBank*>(Bank())) {
    // Without the first check a failed load leaves an empty chain, from which DoRestoreBank can
    // try the next checkpoint.
    return chain->LoadFromSafeBoxStream(snapshot, false, errors);
  }
  TBlockAccount last;
  return Bank()->SafeBox().LoadFromStream(snapshot, false, last, errors);
}

// Collects the checkpoints that fit maxBlock, tries them from the most blocks to the fewest, and
// returns true with the first whose loaded state has the hash its header names. False means that
// no checkpoint served.
bool TFileStorage::DoRestoreBank(uint32_t maxBlock) {
  if (Bank() == nullptr) return false;
  // The bank lock before the storage lock, as every other path takes them.
  auto* chain = dynamic_cast<TDNBank*>(Bank());
  // Held until the function returns, so no other thread changes the chain between two attempts,
  // and announcements to subscribers wait until it is released.
  std::unique_ptr<TDNBankLock> bankHold;
  if (chain != nullptr) bankHold = std::make_unique<TDNBankLock>(*chain);
  struct TCandidate {
    std::string name;
    TDNSafeBoxHeader header;
  };
  std::vector<TCandidate> candidates;
  {
    TStreamGuard guard(*this);  // opens and checks the block file as well
  }
  for (const std::string& name : FilesEndingWith(GetFolder(Orphan()), kCheckpointExtension)) {
    TDNSafeBoxHeader header;
    if (!ReadSafeBoxFileHeader(name, header)) continue;
    // Only a full state from block 0 can be restored: start 0, end 99, count 100 passes. The sum
    // is made in 64 bits so that the largest end does not wrap to 0.
    if (header.startBlock != 0 || uint64_t{header.endBlock} + 1 != header.blocksCount) continue;
    if (header.blocksCount > maxBlock) continue;
    candidates.push_back({name, header});
  }
  // The more blocks a checkpoint covers, the fewer stored blocks have to be applied after it.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.header.blocksCount > b.header.blocksCount;
  });
  for (const TCandidate& candidate : candidates) {
    const uint32_t count = candidate.header.blocksCount;
    if (!CheckpointFitsStoredBlocks(count, candidate.header.safeBoxHash)) {
      Log(TLogType::lterror, "Checkpoint " + candidate.name + " of " + Num(count) +
                                 " blocks does not lead to stored block " + Num(count) +
                                 ": skipped");
      continue;
    }
    Log(TLogType::ltinfo,
        "Loading SafeBox with " + Num(count) + " blocks from file " + candidate.name);
    TRawBytes bytes;
    if (!TFileUtil::ReadWholeFile(candidate.name, bytes)) {
      Log(TLogType::lterror,
          "Error reading bank from file: " + candidate.name + " Error: the file cannot be read");
      continue;
    }
    TMemoryStream snapshot(std::move(bytes));
    std::string errors;
    if (LoadIntoBank(snapshot, errors)) {
      // The reader trusts the block hashes that the file carries; a state whose bytes changed
      // under them reads, but its own hash then differs from the one the file names.
      const TRawBytes loadedHash = Bank()->SafeBox().SafeBoxHash();
      if (loadedHash == candidate.header.safeBoxHash) return true;
      errors = "the loaded state has the safebox hash " + TCrypto::ToHexaString(loadedHash) +
               ", the file names " + TCrypto::ToHexaString(candidate.header.safeBoxHash);
    }
    Log(TLogType::lterror, "Error reading bank from file: " + candidate.name + " Error: " + errors);
  }
  return false;
}

// Gives the caller its own open stream at the start of the file, or null when there is no
// checkpoint of exactly this many blocks.
std::unique_ptr<TStream> TFileStorage::DoCreateSafeBoxStream(uint32_t blocksCount) {
  const std::string name = CheckpointFileName(GetFolder(Orphan()), blocksCount);
  TDNSafeBoxHeader header;
  // The name alone proves nothing, because counts share names: asked for 1250 blocks, checkpoint2
  // may by now hold 2250. The header decides.
  if (name.empty() || !TFileUtil::FileExists(name) || !ReadSafeBoxFileHeader(name, header) ||
      header.blocksCount != blocksCount || header.startBlock != 0 ||
      uint64_t{header.endBlock} + 1 != blocksCount) {
    Log(TLogType::lterror,
        "Cannot load SafeBoxStream (block:" + Num(blocksCount) + ") file:" + name);
    return nullptr;
  }
  try {
    return std::make_unique<TFileStream>(name, TFileStream::TMode::fmOpenRead);
  } catch (const EStreamError&) {
    Log(TLogType::lterror,
        "Cannot load SafeBoxStream (block:" + Num(blocksCount) + ") file:" + name);
    return nullptr;
  }
}

// Such files are left when the process ends between creating and renaming a checkpoint. They are
// never read, and one that cannot be deleted is ignored.
void TFileStorage::RemoveStaleTemporaryFiles(const std::string& folder) const {
  for (const std::string& name :
       FilesEndingWith(folder, std::string(kCheckpointExtension) + kTemporaryExtension)) {
    ::unlink(name.c_str());
  }
}

void TFileStorage::DeleteCheckpoints(const std::string& folder) const {
  RemoveStaleTemporaryFiles(folder);
  for (const std::string& name : FilesEndingWith(folder, kCheckpointExtension)) {
    ::unlink(name.c_str());
  }
  // Makes the deletions last through a power failure, so that old checkpoints do not reappear
  // beside an emptied block file.
  SyncFolder(folder);
}

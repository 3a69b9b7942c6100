/*
 * Builds integer, raw-block and copy operations on the few virtual calls a stream supplies, then
 * supplies those calls for bytes in memory and for a POSIX descriptor. Both streams keep their own
 * position_, which may lie past the end: a read there gives 0 bytes and a write leaves zeros in
 * the gap. Short reads are reported through return values, while failed system calls in the file
 * stream raise exceptions carrying the errno text. Whole-file replacement works on a descriptor
 * directly and depends on its order: write, sync, close, rename, then sync the folder.
 */
#include "core/UStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/UExceptions.h"
#include "core/ULog.h"

namespace {

// Reads errno when called, so it must come before any other call that could overwrite the failure
// being reported.
std::string SystemReason() { return std::strerror(errno); }

template <typename T>
bool ReadLittleEndian(TStream& stream, T& value) {
  uint8_t bytes[sizeof(T)];
  // The value is assigned after a full read, so a short one leaves the caller's variable
  // untouched.
  if (stream.Read(bytes, sizeof(T)) != static_cast<int64_t>(sizeof(T))) return false;
  T result = 0;
  // Goes from the last byte down, whatever the machine's own byte order: bytes 34 12 (hex) give
  // 0x12 first, then 0x1234.
  for (size_t i = sizeof(T); i-- > 0;) result = static_cast<T>((result << 8) | bytes[i]);
  value = result;
  return true;
}

template <typename T>
void WriteLittleEndian(TStream& stream, T value) {
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  stream.Write(bytes, sizeof(T));
}

// A descriptor closed when the holder goes away.
class TUniqueFd {
 public:
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor over and leaves -1 behind, so the destructor will not close it a second
  // time.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void WriteAll(int fd, const char* data, size_t length, const std::string& path) {
  while (length > 0) {
    // The system may take fewer bytes than offered, so the loop continues from the first unwritten
    // byte; an interrupted call is simply repeated.
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EStreamError("Cannot write to file " + path + ": " + SystemReason());
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

int64_t TStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = Position();
  if (origin == TSeekOrigin::soEnd) base = Size();
  // A target before the start becomes 0: in a 10-byte stream, offset -4 from soEnd gives 6 and
  // offset -20 gives 0. A target past the end is passed on as it is.
  SetPosition(std::max<int64_t>(0, base + offset));
  return Position();
}

bool TStream::ReadUInt8(uint8_t& value) { return ReadLittleEndian(*this, value); }
bool TStream::ReadUInt16(uint16_t& value) { return ReadLittleEndian(*this, value); }
bool TStream::ReadUInt32(uint32_t& value) { return ReadLittleEndian(*this, value); }
bool TStream::ReadUInt64(uint64_t& value) { return ReadLittleEndian(*this, value); }
void TStream::WriteUInt8(uint8_t value) { WriteLittleEndian(*this, value); }
void TStream::WriteUInt16(uint16_t value) { WriteLittleEndian(*this, value); }
void TStream::WriteUInt32(uint32_t value) { WriteLittleEndian(*this, value); }
void TStream::WriteUInt64(uint64_t value) { WriteLittleEndian(*this, value); }

bool TStream::ReadRaw(TRawBytes& target, int64_t count) {
  // The count often comes from the data itself, so it is compared with what remains before any
  // memory is sized by it. On this path target keeps its old content.
  if (count < 0 || count > Remaining()) {
    // Move past what is there, as a plain read would, without reserving the asked size.
    if (count > 0) SetPosition(Size());
    return false;
  }
  target.resize(static_cast<size_t>(count));
  return Read(target.data(), count) == count;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  char buffer[65536];
  int64_t copied = 0;
  while (copied < count) {
    const int64_t chunk = std::min<int64_t>(sizeof(buffer), count - copied);
    const int64_t got = source.Read(buffer, chunk);
    // A source that ends early is no error here; the caller has to compare the returned count with
    // the one asked for.
    if (got <= 0) break;
    Write(buffer, got);
    copied += got;
  }
  return copied;
}

void TMemoryStream::SetPosition(int64_t position) { position_ = std::max<int64_t>(0, position); }

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t available = std::max<int64_t>(0, Size() - position_);
  // With 10 bytes, position 8 and count 5 this gives 2; a negative count, or a position past the
  // end, gives 0.
  const int64_t n = std::clamp<int64_t>(count, 0, available);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  const int64_t end = position_ + count;
  if (position_ == Size()) {
    // Appending: the new bytes are copied once, with no zero-filling first.
    bytes_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    position_ = end;
    return;
  }
  // Zeros fill any gap between the old end and the position: writing 4 bytes at 12 into 10 bytes
  // makes the size 16, with bytes 10 and 11 zero.
  if (end > Size()) bytes_.resize(static_cast<size_t>(end), '\0');
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= Capacity()) return;
  // A new string reserved from empty gets exactly the room asked for; growing the old one
  // could give it twice its old room instead.
  TRawBytes grown;
  grown.reserve(static_cast<size_t>(capacity));
  grown.append(bytes_);
  // The content moves to new memory, so pointers taken earlier from Bytes().data() are no longer
  // valid; position_ still fits because the size is unchanged.
  bytes_.swap(grown);
}

void TMemoryStream::SetSize(int64_t size) {
  bytes_.resize(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  bytes_.clear();
  position_ = 0;
}

TFileStream::TFileStream(const std::string& path, TMode mode, unsigned permissions)
    : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TMode::fmOpenRead: flags |= O_RDONLY; break;
    case TMode::fmOpenReadWrite: flags |= O_RDWR; break;
    case TMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TMode::fmOpenOrCreate: flags |= O_RDWR | O_CREAT; break;
  }
  writable_ = mode != TMode::fmOpenRead;
  // The permission bits matter only when the call creates the file, and the process's umask can
  // still remove some of them.
  fd_ = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd_ < 0) {
    // Copied before the message is put together, since building strings may change errno.
    const std::string reason = SystemReason();
    if (mode == TMode::fmCreate) throw EFCreateError("Unable to create file \"" + path + "\": " + reason);
    throw EFOpenError("Unable to open file \"" + path + "\": " + reason);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw EStreamError("Cannot read size of " + path_ + ": " + SystemReason());
  return info.st_size;
}

void TFileStream::SetPosition(int64_t position) { position_ = std::max<int64_t>(0, position); }

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < count) {
    // pread works from position_ and leaves the descriptor's own offset alone. Since position_
    // moves with each part read, an error midway leaves it after the bytes already obtained.
    const ssize_t got = ::pread(fd_, out + total, static_cast<size_t>(count - total), position_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EStreamError("Cannot read file " + path_ + ": " + SystemReason());
    }
    if (got == 0) break;
    total += got;
    position_ += got;
  }
  return total;
}

void TFileStream::Write(const void* buffer, int64_t count) {
  if (!writable_) throw EReadOnlyStorage("Stream write error: " + path_ + " is open for reading only");
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // Partial writes advance position_ too, so when a later part fails the earlier bytes stay in
    // the file and the position stands after them.
    const ssize_t written = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position_);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EStreamError("Cannot write to file " + path_ + ": " + SystemReason());
    }
    done += written;
    position_ += written;
  }
}

void TFileStream::SetSize(int64_t size) {
  if (!writable_) throw EReadOnlyStorage("Stream write error: " + path_ + " is open for reading only");
  if (::ftruncate(fd_, std::max<int64_t>(0, size)) != 0) {
    throw EStreamError("Cannot resize file " + path_ + ": " + SystemReason());
  }
  position_ = std::min(position_, std::max<int64_t>(0, size));
}

void TFileStream::Sync() {
  if (::fsync(fd_) != 0) throw EStreamError("Cannot sync file " + path_ + ": " + SystemReason());
}

void TFileUtil::WriteFileAtomically(const std::string& path, const TRawBytes& bytes,
                                    unsigned permissions) {
  const std::string folder = ExtractFileDir(path);
  std::string temporary = path + ".tmpXXXXXX";
  // mkostemp puts the real name into temporary, which the later rename and unlink rely on. Being
  // in the same folder keeps the rename within one file system, where it can replace the old file
  // in one step.
  TUniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) throw EFCreateError("Unable to create file \"" + temporary + "\": " + SystemReason());
  try {
    // mkostemp creates the file for its owner alone; fchmod sets the requested bits exactly,
    // without the umask.
    if (::fchmod(fd.Get(), static_cast<mode_t>(permissions)) != 0) {
      throw EStreamError("Cannot set mode of " + temporary + ": " + SystemReason());
    }
    WriteAll(fd.Get(), bytes.data(), bytes.size(), temporary);
    // Must precede the rename: otherwise a crash could leave path naming a file whose content
    // never reached the disk.
    if (::fsync(fd.Get()) != 0) throw EStreamError("Cannot sync file " + temporary + ": " + SystemReason());
    // Closed by hand because close can report a late write error, which the destructor would
    // ignore. Releasing first ensures one close even when it fails.
    if (::close(fd.Release()) != 0) throw EStreamError("Cannot close file " + temporary + ": " + SystemReason());
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw EStreamError("Cannot replace file " + path + ": " + SystemReason());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The new file is in place; a folder that cannot be synced only leaves the rename less
  // durable, so it is logged rather than reported as a failed write.
  TUniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0 || ::fsync(dir.Get()) != 0) {
    TLog::BroadcastLog(TLogType::lterror, "TFileUtil",
                       "Cannot sync folder of " + path + ": " + SystemReason());
  }
}

bool TFileUtil::ReadWholeFile(const std::string& path, TRawBytes& bytes) {
  try {
    TFileStream stream(path, TFileStream::TMode::fmOpenRead);
    // Size is taken once: a file that shrinks before the read gives false, and bytes added later
    // are not included.
    return stream.ReadRaw(bytes, stream.Size());
  } catch (const EStreamError&) {
    return false;
  }
}

bool TFileUtil::FileExists(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts, while a folder or a path that
  // cannot be examined gives false.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool TFileUtil::ForceDirectories(const std::string& path) {
  if (path.empty()) return true;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string parent = ExtractFileDir(path);
  // Parents are made outermost first: "a/b/c" asks for "a/b", which asks for "a". The comparison
  // with path stops the recursion at "/", which is its own parent.
  if (!parent.empty() && parent != path && !ForceDirectories(parent)) return false;
  // EEXIST counts as success because another process may create the folder after the stat. It also
  // covers a trailing slash: for "a/b/" the parent step has already made "a/b".
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives an empty string, which callers must
// take as the current folder.
std::string TFileUtil::ExtractFileDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

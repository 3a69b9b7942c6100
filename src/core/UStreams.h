// The stream family through which every binary form is read and written: an abstract seekable
// byte stream, a memory stream and a file stream over a POSIX descriptor, plus the whole-file
// replacement that every rewritten file goes through. A stream object is used by one thread at
// a time; the owner of the object decides which.
#pragma once

#include <cstdint>
#include <string>

#include "core/UBaseTypes.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  // Reads up to count bytes at the position and gives how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the position, growing the stream as needed; raises EStreamError when
  // the bytes cannot all be written.
  virtual void Write(const void* buffer, int64_t count) = 0;
  // Cuts or grows the stream (new bytes are zero); the position is kept but not past the end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Remaining() const { return Size() - Position(); }

  // Little-endian fixed-width integers. A read gives false, and leaves the value as it was,
  // when fewer bytes than its width are left (the position then moves past what was read).
  bool ReadUInt8(uint8_t& value);
  bool ReadUInt16(uint16_t& value);
  bool ReadUInt32(uint32_t& value);
  bool ReadUInt64(uint64_t& value);
  void WriteUInt8(uint8_t value);
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteUInt64(uint64_t value);

  // Reads exactly count bytes, or gives false with the position moved past what was read.
  bool ReadRaw(TRawBytes& target, int64_t count);
  void WriteRaw(const TRawBytes& bytes) { Write(bytes.data(), static_cast<int64_t>(bytes.size())); }

  // Copies count bytes from source's position to this stream's position; gives the count copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over bytes in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(TRawBytes initial) : bytes_(std::move(initial)) {}

  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;
  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;

  const TRawBytes& Bytes() const { return bytes_; }
  void Clear();
  // Bytes the stream can hold before its memory must grow; Reserve makes room for capacity
  // bytes (as good as exactly; nothing when there is room already) without changing the content.
  int64_t Capacity() const { return static_cast<int64_t>(bytes_.capacity()); }
  void Reserve(int64_t capacity);

 private:
  TRawBytes bytes_;
  int64_t position_ = 0;
};

// A stream over a file descriptor that it owns and closes.
class TFileStream : public TStream {
 public:
  enum class TMode {
    fmOpenRead,       // existing file, read only
    fmOpenReadWrite,  // existing file, read and write
    fmCreate,         // created or truncated, read and write
    fmOpenOrCreate,   // opened read and write, created when missing, not truncated
  };
  // Raises EFOpenError (open modes) or EFCreateError (create modes) with the path and the
  // system's reason. New files get the given permission bits.
  TFileStream(const std::string& path, TMode mode, unsigned permissions = 0644);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Size() const override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;
  int64_t Read(void* buffer, int64_t count) override;
  void Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;

  // Forces written bytes to the disk; raises EStreamError on failure.
  void Sync();
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool writable_ = false;
  int64_t position_ = 0;
};

// Whole-file helpers over POSIX.
class TFileUtil {
 public:
  // Replaces the file at path by bytes: writes a temporary file in the same folder with the
  // given permissions, syncs it, renames it over path and syncs the folder. The old file stays
  // intact on any failure, which raises EFCreateError or EStreamError.
  static void WriteFileAtomically(const std::string& path, const TRawBytes& bytes,
                                  unsigned permissions);
  // Gives false when the file cannot be read.
  static bool ReadWholeFile(const std::string& path, TRawBytes& bytes);
  static bool FileExists(const std::string& path);
  // Creates the folder with all missing parents; gives false when that fails.
  static bool ForceDirectories(const std::string& path);
  static std::string ExtractFileDir(const std::string& path);
};

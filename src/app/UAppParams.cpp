/*
 * Keeps named, typed settings in memory and writes the whole list back to one file after a change.
 * SetFileName takes the lock, reads the file into memory and parses it; from then on a parameter's
 * setters call Changed, which calls Save on the owning store. Getters convert the stored value to
 * the requested type and use the caller's default where it is unset or does not convert. A
 * parameter's type and value are separate fields, and the type decides the form written to the
 * file. Without a file name the store works in memory and Save does nothing.
 */
#include "app/UAppParams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "core/UAccounts.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UResourceStrings.h"
#include "core/UStreams.h"

namespace {

const TResourceString rsParamFileInUse(
    "uappparams.rsparamfileinuse",
    "Cannot open the parameter file %s: another running copy of the program is using it");
const TResourceString rsParamFileLockFailed("uappparams.rsparamfilelockfailed",
                                            "Cannot lock the parameter file %s: %s");

// Read and write for the owner alone; used for the lock file, the data file and each replacement
// of it.
constexpr unsigned kFileMode = 0600;

// The store that Instance returns. The TAppParams constructor and destructor maintain it; it does
// not own the store.
TAppParams* gProcessParams = nullptr;

// Changes A to Z alone, whatever the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Lower-casing keeps the length, so the size test settles most mismatches without making two
// copies.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// The result is a view into the caller's text, which must outlive it.
std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal integer text (optional sign, spaces around) within the range of T.
template <typename T>
bool ParseInteger(std::string_view text, T& value) {
  text = TrimSpaces(text);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  T parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be consumed: "12a" stops at the letter and is refused, as is a number
  // outside the range of T. The caller's value is untouched in both cases.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// Compares integers of different width and sign without a wrong implicit conversion. Negative
// values are settled first, so both sides of the last comparison are non-negative and can be
// widened to uint64_t. For example, 3000000000 does not fit int32_t (maximum 2147483647), and -1
// does not fit uint32_t.
template <typename Target, typename Source>
bool FitsIn(Source value) {
  if constexpr (std::is_signed_v<Source>) {
    if (value < 0) {
      return std::is_signed_v<Target> &&
             static_cast<int64_t>(value) >=
                 static_cast<int64_t>(std::numeric_limits<Target>::min());
    }
  }
  return static_cast<uint64_t>(value) <= static_cast<uint64_t>(std::numeric_limits<Target>::max());
}

// Converts a value to an integer type T; false when it does not convert.
template <typename T>
bool ValueToInteger(const TAppParam::TValue& value, T& result) {
  // Blank counts as zero, whereas an unset value matches no branch here and gives false.
  if (std::holds_alternative<TAppParam::TBlank>(value)) {
    result = 0;
    return true;
  }
  if (const auto* text = std::get_if<TRawBytes>(&value)) return ParseInteger(*text, result);
  if (const auto* flag = std::get_if<bool>(&value)) {
    result = *flag ? 1 : 0;
    return true;
  }
  bool converted = false;
  std::visit(
      [&](const auto& number) {
        using N = std::decay_t<decltype(number)>;
        // Text and bool have returned above; this condition also keeps the non-numeric
        // alternatives from being instantiated with FitsIn.
        if constexpr (std::is_integral_v<N> && !std::is_same_v<N, bool>) {
          if (FitsIn<T>(number)) {
            result = static_cast<T>(number);
            converted = true;
          }
        }
      },
      value);
  return converted;
}

std::string DecimalText(int64_t value) {
  // The longest int64_t text, the minimum value, takes 20 characters. std::to_chars adds no
  // terminating zero, so the string is built from the end pointer.
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  return std::string(buffer, end);
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

}  // namespace

// ---- TAppParam ----

TAppParam::TAppParam(std::string name, TAppParams* owner)
    : owner_(owner), name_(std::move(name)), value_(TUnset{}) {}

// A nameless shell for TAppParams::LoadFromStream to fill. Its value starts blank, not unset, and
// stays so if the record is cut off before its value flag.
TAppParam::TAppParam(TBlankRecord, TAppParams* owner) : owner_(owner), value_(TBlank{}) {}

// The default is returned for an unset value alone; a blank one gives empty text. Integers are
// widened to int64_t first, so an unsigned 3000000000 does not turn negative.
TRawBytes TAppParam::GetAsString(const TRawBytes& defaultValue) const {
  return std::visit(
      [&](const auto& value) -> TRawBytes {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, TUnset>) {
          return defaultValue;
        } else if constexpr (std::is_same_v<V, TBlank>) {
          return TRawBytes();
        } else if constexpr (std::is_same_v<V, TRawBytes>) {
          return value;
        } else if constexpr (std::is_same_v<V, bool>) {
          return value ? "True" : "False";
        } else {
          return DecimalText(static_cast<int64_t>(value));
        }
      },
      value_);
}

// A stored number outside the int32_t range gives the default and is not truncated: 3000000000
// held as an unsigned value yields defaultValue.
int32_t TAppParam::GetAsInteger(int32_t defaultValue) const {
  int32_t result = defaultValue;
  if (IsNull() || !ValueToInteger(value_, result)) return defaultValue;
  return result;
}

int64_t TAppParam::GetAsInt64(int64_t defaultValue) const {
  int64_t result = defaultValue;
  if (IsNull() || !ValueToInteger(value_, result)) return defaultValue;
  return result;
}

// Text is tried as "true" or "false" in any letter case, then as an integer: " TRUE " and "2" give
// true, "0" gives false, and "yes" gives the default.
bool TAppParam::GetAsBoolean(bool defaultValue) const {
  if (IsNull()) return defaultValue;
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
  if (const auto* text = std::get_if<TRawBytes>(&value_)) {
    const std::string lower = LowerAscii(std::string(TrimSpaces(*text)));
    if (lower == "true") return true;
    if (lower == "false") return false;
  }
  int64_t number = 0;
  if (!ValueToInteger(value_, number)) return defaultValue;
  return number != 0;
}

// Replaces the stream's former content and leaves it at position 0, ready for reading. A null
// parameter leaves it empty.
void TAppParam::GetAsStream(TStream& stream) const {
  stream.SetSize(0);
  stream.SetPosition(0);
  if (IsNull()) return;
  stream.WriteRaw(GetAsString(TRawBytes()));
  stream.SetPosition(0);
}

void TAppParam::SetAsString(const TRawBytes& text) {
  // Setting the same text again skips Changed, and with it a rewrite of the whole file.
  if (type_ == TAppParamType::ptString && GetAsString(TRawBytes()) == text) return;
  // Tested before any field changes, so a refused text leaves both the parameter and the file as
  // they were.
  if (text.size() > TStreamOp::kMaxStreamString) {
    throw Exception("Invalid stream size! " + std::to_string(text.size()));
  }
  type_ = TAppParamType::ptString;
  value_ = text;
  Changed();
}

void TAppParam::SetAsInteger(int32_t value) {
  type_ = TAppParamType::ptInteger;
  value_ = value;
  Changed();
}

void TAppParam::SetAsCardinal(uint32_t value) {
  type_ = TAppParamType::ptLongWord;
  value_ = value;
  Changed();
}

void TAppParam::SetAsInt64(int64_t value) {
  type_ = TAppParamType::ptInt64;
  value_ = value;
  Changed();
}

void TAppParam::SetAsBoolean(bool value) {
  type_ = TAppParamType::ptBoolean;
  value_ = value;
  Changed();
}

// Reads the stream from its start, wherever its position was, and stores the bytes as ptString,
// not ptStream.
void TAppParam::SetAsStream(TStream& stream) {
  stream.SetPosition(0);
  TRawBytes content;
  stream.ReadRaw(content, stream.Size());
  if (content.size() > TStreamOp::kMaxStreamString) {
    throw Exception("Invalid stream size! " + std::to_string(content.size()));
  }
  type_ = TAppParamType::ptString;
  value_ = std::move(content);
  Changed();
}

void TAppParam::SetParamName(const std::string& name) {
  if (name.size() > TStreamOp::kMaxStreamString) {
    throw Exception("Invalid stream size! " + std::to_string(name.size()));
  }
  name_ = name;
  Changed();
}

// Changes the type alone; the value is converted when it is saved or read. Text "42" under
// ptInteger is written as the number 42, and text "abc" as 0.
void TAppParam::SetParamType(TAppParamType type) {
  type_ = type;
  Changed();
}

// Leaves type_ as it is, so a later save converts the new value to the type already set.
void TAppParam::SetValue(TValue value) {
  if (const auto* text = std::get_if<TRawBytes>(&value);
      text != nullptr && text->size() > TStreamOp::kMaxStreamString) {
    throw Exception("Invalid stream size! " + std::to_string(text->size()));
  }
  value_ = std::move(value);
  Changed();
}

void TAppParam::Changed() {
  if (owner_ != nullptr) owner_->Save();
}

// Reads the fields in the order SaveToStream writes them: name, type byte, value flag, value.
// Returns false where the stream ends early, keeping the fields read so far. It assigns the fields
// directly and not through the setters, so loading does not trigger a save.
bool TAppParam::LoadFromStream(TStream& stream) {
  if (TStreamOp::ReadString(stream, name_) < 0) return false;
  uint8_t typeByte = 0;
  if (!stream.ReadUInt8(typeByte)) return false;
  // A type number above the known range is treated as a string, so its value is read as
  // length-prefixed text.
  type_ = typeByte > static_cast<uint8_t>(TAppParamType::ptStream)
              ? TAppParamType::ptString
              : static_cast<TAppParamType>(typeByte);
  uint8_t hasValue = 0;
  if (!stream.ReadUInt8(hasValue)) return false;
  // The type has already been kept, so an unset parameter still remembers it.
  if (hasValue == 0) {
    value_ = TUnset{};
    return true;
  }
  switch (type_) {
    case TAppParamType::ptString:
    case TAppParamType::ptStream: {
      TRawBytes text;
      if (TStreamOp::ReadString(stream, text) < 0) return false;
      value_ = std::move(text);
      return true;
    }
    case TAppParamType::ptInteger:
    case TAppParamType::ptLongWord: {
      uint32_t number = 0;
      if (!stream.ReadUInt32(number)) return false;
      // Both types take four bytes; the type decides the sign. The bytes FF FF FF FF load as -1
      // for ptInteger and as 4294967295 for ptLongWord.
      if (type_ == TAppParamType::ptInteger) {
        value_ = static_cast<int32_t>(number);
      } else {
        value_ = number;
      }
      return true;
    }
    case TAppParamType::ptInt64: {
      uint64_t number = 0;
      if (!stream.ReadUInt64(number)) return false;
      value_ = static_cast<int64_t>(number);
      return true;
    }
    case TAppParamType::ptBoolean: {
      uint8_t flag = 0;
      if (!stream.ReadUInt8(flag)) return false;
      value_ = flag != 0;
      return true;
    }
  }
  throw Exception("Development error 20160613-1");
}

// The form follows type_, not the alternative held in value_, because LoadFromStream picks its
// reader by the type byte. A value that does not convert to a numeric type is written as 0, or
// false for ptBoolean.
void TAppParam::SaveToStream(TStream& stream) const {
  TStreamOp::WriteString(stream, name_);
  stream.WriteUInt8(static_cast<uint8_t>(type_));
  if (IsNull()) {
    stream.WriteUInt8(0);
    return;
  }
  stream.WriteUInt8(1);
  switch (type_) {
    case TAppParamType::ptString:
    case TAppParamType::ptStream:
      TStreamOp::WriteString(stream, GetAsString(TRawBytes()));
      return;
    case TAppParamType::ptInteger:
      stream.WriteUInt32(static_cast<uint32_t>(GetAsInteger(0)));
      return;
    case TAppParamType::ptLongWord: {
      // Goes through int64_t because GetAsInteger would refuse values above 2147483647. Numbers
      // outside 0 to 4294967295 are written as 0.
      int64_t number = 0;
      ValueToInteger(value_, number);
      stream.WriteUInt32(static_cast<uint32_t>(FitsIn<uint32_t>(number) ? number : 0));
      return;
    }
    case TAppParamType::ptInt64:
      stream.WriteUInt64(static_cast<uint64_t>(GetAsInt64(0)));
      return;
    case TAppParamType::ptBoolean:
      stream.WriteUInt8(GetAsBoolean(false) ? 1 : 0);
      return;
  }
  throw Exception("Development error 20160613-2");
}

// ---- TAppParams ----

// The exclusive hold on the parameter file: an flock on "<file>.lock", released when closed. A
// lock file beside the data file keeps the hold across the renames that replace the data file.
class TAppParams::TLockFile {
 public:
  explicit TLockFile(const std::string& fileName) {
    const std::string lockName = fileName + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs started from this one; an inherited copy
    // would hold the lock after this object is gone.
    fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd_ < 0) {
      throw EFOpenError(FormatText(rsParamFileLockFailed.Text(), {fileName, SystemReason(errno)}));
    }
    int result;
    do {
      // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
      // holder. A call interrupted by a signal is repeated.
      result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      // Saved first, because close may overwrite errno. The close is done by hand since a
      // constructor that throws gets no destructor call.
      const int error = errno;
      ::close(fd_);
      if (error == EWOULDBLOCK) {
        throw EFOpenError(FormatText(rsParamFileInUse.Text(), {fileName}));
      }
      throw EFOpenError(FormatText(rsParamFileLockFailed.Text(), {fileName, SystemReason(error)}));
    }
  }
  ~TLockFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

 private:
  int fd_ = -1;
};

TAppParams::TAppParams() {
  // The first store becomes the process-wide one; stores made while it lives stay separate from
  // it.
  if (gProcessParams == nullptr) gProcessParams = this;
}

TAppParams::~TAppParams() {
  // Destroying another store leaves the process-wide one in place. No remaining store is promoted;
  // the next Instance call creates a new one.
  if (gProcessParams == this) gProcessParams = nullptr;
}

TAppParams& TAppParams::Instance() {
  static std::unique_ptr<TAppParams> created;
  // The constructor registers the new object in gProcessParams, so the pointer is set by the time
  // it is dereferenced.
  if (gProcessParams == nullptr) created = std::make_unique<TAppParams>();
  return *gProcessParams;
}

// Moves the store to another file and loads it. An empty name detaches the store and keeps its
// parameters in memory. If locking, opening or reading throws, the store is left without a file,
// so later changes are not written.
void TAppParams::SetFileName(const std::string& fileName) {
  if (fileName == fileName_) return;
  // The old lock goes first: an flock conflicts even within one process, so another spelling of
  // the same path would otherwise be blocked by the store's own lock.
  lock_.reset();
  fileName_.clear();
  if (fileName.empty()) return;

  // Taken before the data file is opened, so the content cannot change under another copy that
  // honours the lock. Held in a local until the read succeeds, so an exception releases it.
  auto lock = std::make_unique<TLockFile>(fileName);
  TRawBytes content;
  {
    TFileStream file(fileName, TFileStream::TMode::fmOpenOrCreate, kFileMode);
    struct stat info {};
    // An older file readable by others is made private now; should that fail, the next save
    // writes it with the private mode anyway.
    if (::fstat(file.Descriptor(), &info) == 0 && (info.st_mode & 077) != 0 &&
        ::fchmod(file.Descriptor(), kFileMode) != 0) {
      TLog::BroadcastLog(TLogType::lterror, "TAppParams",
                         "Cannot make " + fileName + " private: " + SystemReason(errno));
    }
    if (!file.ReadRaw(content, file.Size())) {
      throw EFOpenError("Cannot read the parameter file " + fileName);
    }
  }
  lock_ = std::move(lock);
  fileName_ = fileName;
  TMemoryStream stream(std::move(content));
  try {
    LoadFromStream(stream);
  } catch (const Exception&) {
    // A file of another kind: the store keeps what was read and the next save replaces it.
  }
}

// Creates a missing parameter unset and does not save; the file changes with the first setter
// call. Parameters are held by pointer, so the returned reference survives growth of the list, but
// not Delete, Clear or a reload.
TAppParam& TAppParams::GetParam(const std::string& name) {
  if (TAppParam* found = FindParam(name)) return *found;
  params_.push_back(std::make_unique<TAppParam>(name, this));
  return *params_.back();
}

TAppParam* TAppParams::FindParam(const std::string& name) {
  const int index = IndexOfParam(name);
  return index < 0 ? nullptr : params_[static_cast<size_t>(index)].get();
}

// A linear search that ignores ASCII letter case; if a loaded file holds equal names, the first
// one is found.
int TAppParams::IndexOfParam(const std::string& name) const {
  for (size_t i = 0; i < params_.size(); ++i) {
    if (SameName(params_[i]->ParamName(), name)) return static_cast<int>(i);
  }
  return -1;
}

void TAppParams::Delete(const std::string& name) {
  const int index = IndexOfParam(name);
  if (index < 0) return;
  params_.erase(params_.begin() + index);
  Save();
}

// Empties memory and leaves the file alone. LoadFromStream relies on this: a save here would
// replace the file with an empty list.
void TAppParams::Clear() {
  params_.clear();
}

void TAppParams::ClearAndSave() {
  Clear();
  Save();
}

TAppParam& TAppParams::ParamByIndex(int index) {
  if (index < 0 || index >= Count()) {
    throw Exception("Invalid parameter index " + std::to_string(index));
  }
  return *params_[static_cast<size_t>(index)];
}

// Writes the complete list each time, so several setter calls in a row cause as many file writes.
void TAppParams::Save() {
  if (fileName_.empty()) return;
  TMemoryStream stream;
  SaveToStream(stream);
  TFileUtil::WriteFileAtomically(fileName_, stream.Bytes(), kFileMode);
}

void TAppParams::SaveToStream(TStream& stream) const {
  TStreamOp::WriteString(stream, kMagic);
  stream.WriteUInt32(static_cast<uint32_t>(params_.size()));
  for (const auto& param : params_) param->SaveToStream(stream);
}

// Replaces the current list. A wrong magic text throws, while a stream that ends early returns
// false; in both cases the old parameters are already gone.
bool TAppParams::LoadFromStream(TStream& stream) {
  Clear();
  TRawBytes magic;
  if (TStreamOp::ReadString(stream, magic) < 0) return false;
  if (magic != kMagic) throw Exception("Invalid file type");
  uint32_t countField = 0;
  if (!stream.ReadUInt32(countField)) return false;
  // Each record appends one parameter and a cut record ends the reading, so the list never grows
  // beyond what the stream holds, whatever the count says.
  const int32_t count = static_cast<int32_t>(countField);
  for (int32_t i = 0; i < count; ++i) {
    // Appended before it is read, so a record cut short stays in the list with the fields it
    // received.
    params_.push_back(std::unique_ptr<TAppParam>(new TAppParam(TAppParam::TBlankRecord{}, this)));
    if (!params_.back()->LoadFromStream(stream)) return false;
  }
  return true;
}

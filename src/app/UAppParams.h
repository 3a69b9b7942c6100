// The desktop wallet's store of named, typed settings, mirrored whole in one binary file that the
// store holds for the life of the process (a lock on "<file>.lock" keeps a second process out).
// Every change that acts rewrites the file through a synced temporary file renamed over it. The
// main window owns the one store and hands it to the dialogs; GUI thread only, no lock. Values
// are byte strings and integers here; QString appears only where a widget shows them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/UBaseTypes.h"

class TStream;
class TAppParams;

// One byte in the file.
enum class TAppParamType : uint8_t {
  ptString = 0,
  ptInteger = 1,
  ptLongWord = 2,
  ptInt64 = 3,
  ptBoolean = 4,
  ptStream = 5,
};

// One named parameter. Owned by its TAppParams (a free-standing one saves nothing). Every setter
// that acts ends with the owner's Save, whose write errors reach the caller.
class TAppParam {
 public:
  // Unset: no value at all (the default applies). Blank: the state of a record cut short in the
  // file; reads as the empty text, 0 or false and is saved as a set value of its type.
  struct TUnset {
    bool operator==(const TUnset&) const = default;
  };
  struct TBlank {
    bool operator==(const TBlank&) const = default;
  };
  using TValue = std::variant<TUnset, TBlank, TRawBytes, int32_t, uint32_t, int64_t, bool>;

  // A new unset ptString parameter.
  explicit TAppParam(std::string name, TAppParams* owner = nullptr);

  const std::string& ParamName() const { return name_; }
  TAppParamType ParamType() const { return type_; }
  const TValue& Value() const { return value_; }
  bool IsNull() const { return std::holds_alternative<TUnset>(value_); }

  // The value converted to the asked type; the default while unset or when it does not convert.
  // Numbers convert to and from their decimal text, Booleans to 1 and 0 and to "True"/"False";
  // a text converts to a Boolean when it is "true"/"false" (any letter case) or a number.
  TRawBytes GetAsString(const TRawBytes& defaultValue) const;
  int32_t GetAsInteger(int32_t defaultValue) const;
  int64_t GetAsInt64(int64_t defaultValue) const;
  bool GetAsBoolean(bool defaultValue) const;
  // Empties the stream; a set value's text is written into it and the position set to 0.
  void GetAsStream(TStream& stream) const;

  // Acts only when the type is not ptString or the text differs from the current one (so the same
  // text twice rewrites the file once, and the empty text leaves an unset text unset). A text
  // longer than the file form can carry (65535 bytes) raises Exception and changes nothing.
  void SetAsString(const TRawBytes& text);
  // These always set type and value and save.
  void SetAsInteger(int32_t value);
  void SetAsCardinal(uint32_t value);
  void SetAsInt64(int64_t value);
  void SetAsBoolean(bool value);
  // The stream's whole content, from position 0, as a ptString value.
  void SetAsStream(TStream& stream);
  void SetParamName(const std::string& name);
  void SetParamType(TAppParamType type);
  void SetValue(TValue value);

 private:
  friend class TAppParams;
  struct TBlankRecord {};
  TAppParam(TBlankRecord, TAppParams* owner);

  // One record of the file: | name string | type u8 | has value u8 | value by type |.
  bool LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void Changed();

  TAppParams* owner_;
  std::string name_;
  TAppParamType type_ = TAppParamType::ptString;
  TValue value_;
};

// The store. The first store created is the process-wide one until it is destroyed.
class TAppParams {
 public:
  static constexpr const char* kMagic = "TAppParams";

  TAppParams();
  // Releases the file and its lock without a final save.
  ~TAppParams();
  TAppParams(const TAppParams&) = delete;
  TAppParams& operator=(const TAppParams&) = delete;

  // The process-wide store; one without a file is created when none exists.
  static TAppParams& Instance();

  // Opens the store on a file: the same name again does nothing; the empty name leaves the store
  // in memory only. Takes the lock on "<name>.lock" (refused with EFOpenError naming the file while
  // another process holds it), creates a missing file (mode 0600) and reads it; a file that does
  // not read (wrong magic, cut short) leaves what could be read, and the next save rewrites it.
  // On any failure the store is left without a file.
  void SetFileName(const std::string& fileName);
  const std::string& FileName() const { return fileName_; }

  // The parameter of that name (letter case ignored), appended unset when missing (the file gets
  // it with the next save).
  TAppParam& GetParam(const std::string& name);
  TAppParam* FindParam(const std::string& name);
  int IndexOfParam(const std::string& name) const;
  // Removes the parameter and saves; an unknown name does nothing.
  void Delete(const std::string& name);
  void Clear();
  void ClearAndSave();
  int Count() const { return static_cast<int>(params_.size()); }
  TAppParam& ParamByIndex(int index);

  // Rewrites the file from memory when a file is open.
  void Save();
  // | magic string "TAppParams" | count i32 | count records |.
  void SaveToStream(TStream& stream) const;
  // False when the magic or a record is cut short (what was read stays); Exception "Invalid file
  // type" on a wrong magic.
  bool LoadFromStream(TStream& stream);

 private:
  class TLockFile;

  std::vector<std::unique_ptr<TAppParam>> params_;
  std::string fileName_;
  std::unique_ptr<TLockFile> lock_;
};

// The system's own JSON value model: every JSON text that Tavrok reads or writes (JSON-RPC over
// HTTP, the pool-mining lines, the new-operation notices) passes through these trees. Objects keep
// their members in insertion order and create a member when it is read by name; the writer has a
// fixed, locale-free number format and escapes every text to pure ASCII.
//
// Ownership: a tree owns everything under it; getters hand out references that stay owned by the
// tree. Threads: no locks; a tree is used by one thread at a time, different trees may be used by
// different threads at once (nothing here touches process-wide state).
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/UExceptions.h"
#include "core/ULog.h"

class TStream;

// Raised when a parsed tree holds a kind of node that the model does not know.
TAVROK_DECLARE_EXCEPTION(EDNParametresError, Exception);
// An index outside a list: "List index (<index>) out of bounds".
TAVROK_DECLARE_EXCEPTION(EListError, Exception);

enum class TDNJSONScalarKind : uint8_t {
  jskNull,
  jskBoolean,
  jskInt32,     // signed integers of 8, 16 and 32 bits
  jskInt64,     // signed 64-bit integer
  jskCardinal,  // unsigned integers of 8, 16 and 32 bits
  jskUInt64,    // unsigned 64-bit integer; written as a quoted decimal number
  jskDouble,
  jskDateTime,  // a double counting days since 1899-12-30
  jskText,      // 8-bit characters, UTF-8 as a rule (other bytes are tolerated)
};

// One tagged scalar: the value that a TDNJSONVariantValue holds. A plain value type. Integers
// take the kind of their C++ type, except that an unsigned 64-bit value takes the signed 64-bit
// kind while it fits (a balance or a size is written as a plain number); only values above the
// signed range take the unsigned kind, which is written as a quoted decimal number.
class TDNJSONScalar {
 public:
  TDNJSONScalar() = default;
  TDNJSONScalar(std::nullptr_t) {}
  TDNJSONScalar(bool value) : kind_(TDNJSONScalarKind::jskBoolean), signed_(value ? 1 : 0) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TDNJSONScalar(T value) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = sizeof(T) <= 4 ? TDNJSONScalarKind::jskInt32 : TDNJSONScalarKind::jskInt64;
      signed_ = static_cast<int64_t>(value);
    } else if constexpr (sizeof(T) <= 4) {
      kind_ = TDNJSONScalarKind::jskCardinal;
      unsigned_ = value;
    } else if (static_cast<uint64_t>(value) <= static_cast<uint64_t>(INT64_MAX)) {
      kind_ = TDNJSONScalarKind::jskInt64;  // as a parsed number of that size
      signed_ = static_cast<int64_t>(value);
    } else {
      kind_ = TDNJSONScalarKind::jskUInt64;
      unsigned_ = static_cast<uint64_t>(value);
    }
  }
  TDNJSONScalar(double value) : kind_(TDNJSONScalarKind::jskDouble), double_(value) {}
  TDNJSONScalar(std::string value) : kind_(TDNJSONScalarKind::jskText), text_(std::move(value)) {}
  TDNJSONScalar(const char* value) : TDNJSONScalar(std::string(value)) {}
  static TDNJSONScalar DateTime(TDateTime value);

  TDNJSONScalarKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == TDNJSONScalarKind::jskNull; }

  // The conversions of the typed getters; each gives the default when the value does not
  // convert (see the getters of TDNJSONVariantValue).
  std::string AsString() const;
  bool ToInteger(int32_t& result) const;
  bool ToInt64(int64_t& result) const;
  bool ToDouble(double& result) const;
  bool ToBoolean(bool& result) const;
  bool ToDateTime(TDateTime& result) const;
  // Coins times 10000, rounded to the nearest integer with ties to even; false for NaN, the
  // infinities and results beyond the signed 64-bit range.
  bool ToMoney(int64_t& result) const;

  // The value's JSON text (numbers by the model's number rule, texts quoted).
  std::string ToJSON() const;

  bool operator==(const TDNJSONScalar& other) const;

 private:
  TDNJSONScalarKind kind_ = TDNJSONScalarKind::jskNull;
  int64_t signed_ = 0;     // Boolean, Int32, Int64
  uint64_t unsigned_ = 0;  // Cardinal, UInt64
  double double_ = 0;      // Double, DateTime
  std::string text_;       // Text
};

// Abstract root of every model value.
class TDNJSONData {
 public:
  TDNJSONData() = default;
  virtual ~TDNJSONData() = default;
  TDNJSONData(const TDNJSONData&) = delete;
  TDNJSONData& operator=(const TDNJSONData&) = delete;

  // "TDNJSONObject", "TDNJSONArray", "TDNJSONNameValue" or "TDNJSONVariantValue".
  virtual const char* ClassName() const = 0;
  // A new empty value of this value's class.
  virtual std::unique_ptr<TDNJSONData> Create() const = 0;

  // The value's JSON text; pretty adds line feeds and the prefix, grown by three blanks a level.
  std::string ToJSON(bool pretty, const std::string& prefix) const;
  // The form that every caller sends: no blanks at all, pure ASCII.
  std::string ToCompactJSON() const { return ToJSON(false, std::string()); }
  // Writes the compact text's bytes, with no terminator.
  void SaveToStream(TStream& stream) const;

  // Deep copy from source into this value: objects merge by member name (members that the
  // source lacks stay), arrays append copies of the source's items, scalars take the source's
  // value. Pairs of different classes raise Exception "Error in TDNJSONData.Assign assigning a
  // <source class> to a <target class>".
  void Assign(const TDNJSONData& source);

  // Parses bytes of UTF-8 JSON text (strict: no comments, no trailing commas, nothing after the
  // value). Gives a TDNJSONObject, TDNJSONArray or TDNJSONVariantValue after the root's kind, or
  // nothing when the text does not parse (logged at debug level, sender "TDNJSONData", as
  // "Error processing JSON: " + the parser's message). A member name that breaks the name rule
  // raises the name-check Exception; the tree is then dropped.
  static std::unique_ptr<TDNJSONData> ParseBytes(const std::string& bytes);
  // As ParseBytes, after turning every character outside ASCII into "?" (\u escapes survive).
  static std::unique_ptr<TDNJSONData> ParseText(const std::string& text);

  // Deeper nesting than this is refused by the parser as a parse error.
  static constexpr int kMaxParseDepth = 512;

  // Appends the JSON text to out; prefix is meaningful only when pretty.
  virtual void AppendJSON(std::string& out, bool pretty, const std::string& prefix) const = 0;
};

// An ordered list of owned child values.
class TDNJSONList : public TDNJSONData {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // The item at a 0-based index; an index outside 0..Count-1 raises EListError.
  TDNJSONData& Items(int index);
  const TDNJSONData& Items(int index) const;
  // ValidateInsert(index, item), then the list takes the item at index.
  void Insert(int index, std::unique_ptr<TDNJSONData> item);
  // Removes and destroys the item (EListError outside 0..Count-1).
  void Delete(int index);
  // Deletes all items, last first.
  void Clear();

 protected:
  // Raises Exception "Invalid insert at index <index> (Count:<count>)" unless 0 <= index <= Count.
  virtual void ValidateInsert(int index, const TDNJSONData* item) const;
  // Puts a new value at index in place of the old one, which is destroyed.
  void ReplaceItem(int index, std::unique_ptr<TDNJSONData> item);

 private:
  void CheckIndex(int index) const;
  std::vector<std::unique_ptr<TDNJSONData>> items_;
};

class TDNJSONObject;
class TDNJSONVariantValue;

// A JSON array: items of any model class.
class TDNJSONArray : public TDNJSONList {
 public:
  const char* ClassName() const override { return "TDNJSONArray"; }
  std::unique_ptr<TDNJSONData> Create() const override;
  void AppendJSON(std::string& out, bool pretty, const std::string& prefix) const override;

  // Get-or-create at a 0-based index: the array is first filled with null scalars up to index;
  // an item of another class at index is replaced by a new empty one. Callers append with
  // index Count().
  TDNJSONVariantValue& ValueAt(int index);
  TDNJSONObject& ObjectAt(int index);
  TDNJSONArray& ArrayAt(int index);

 private:
  template <typename T>
  T& ItemAt(int index);
};

// One member of an object: a valid name and an owned value.
class TDNJSONNameValue : public TDNJSONData {
 public:
  // The name is checked (Exception "Invalid char %s at pos %d/%d" for the first bad character).
  explicit TDNJSONNameValue(std::string name);
  const char* ClassName() const override { return "TDNJSONNameValue"; }
  std::unique_ptr<TDNJSONData> Create() const override;
  void AppendJSON(std::string& out, bool pretty, const std::string& prefix) const override;

  const std::string& Name() const { return name_; }
  // The value; nullptr only for the moment between making a member and giving it its value.
  TDNJSONData* Value() { return value_.get(); }
  const TDNJSONData* Value() const { return value_.get(); }
  void SetValue(std::unique_ptr<TDNJSONData> value) { value_ = std::move(value); }

  // A name is valid when its first character is ".", "_", a digit or an ASCII letter and every
  // later one is one of those or "-" (the empty name is valid); otherwise raises Exception
  // "Invalid char <c> at pos <1-based position>/<length>".
  static void CheckValidName(const std::string& name);

 private:
  std::string name_;
  std::unique_ptr<TDNJSONData> value_;
};

// A JSON object: every item is a TDNJSONNameValue, in insertion order.
class TDNJSONObject : public TDNJSONList {
 public:
  const char* ClassName() const override { return "TDNJSONObject"; }
  std::unique_ptr<TDNJSONData> Create() const override;
  void AppendJSON(std::string& out, bool pretty, const std::string& prefix) const override;

  // The first member with exactly this name (a linear scan), or -1 / nullptr. Never create.
  int IndexOfName(const std::string& name) const;
  TDNJSONNameValue* FindName(const std::string& name);
  const TDNJSONNameValue* FindName(const std::string& name) const;
  // Get-or-create: an absent member is appended (its name checked); a member holding a value of
  // another class gets a new empty value of the wanted class in its place.
  TDNJSONVariantValue& ValueByName(const std::string& name);
  TDNJSONObject& ObjectByName(const std::string& name);
  TDNJSONArray& ArrayByName(const std::string& name);
  void DeleteName(const std::string& name);
  // True when the member is absent or a scalar holding null. Never creates.
  bool IsNull(const std::string& name) const;

  // Typed getters: the member's value converted, or the default when it holds null or does not
  // convert. They go through ValueByName (an absent member becomes a null scalar; an object or
  // array member is replaced by one). AsString of a null that was stored (a parsed null) gives
  // the empty text.
  std::string AsString(const std::string& name, const std::string& defaultValue);
  int32_t AsInteger(const std::string& name, int32_t defaultValue);
  int64_t AsInt64(const std::string& name, int64_t defaultValue);
  uint32_t AsCardinal(const std::string& name, uint32_t defaultValue);
  double AsDouble(const std::string& name, double defaultValue);
  bool AsBoolean(const std::string& name, bool defaultValue);
  int64_t AsMoney(const std::string& name, int64_t defaultValue);
  TDateTime AsDateTime(const std::string& name, TDateTime defaultValue);

  // The member's name and value at index (Items(index) as a member).
  TDNJSONNameValue& Member(int index);
  const TDNJSONNameValue& Member(int index) const;

 protected:
  // Also refuses a nil item ("Object is nil") and an item that is not a member ("Object inside
  // a TDNJSONData must be a TDNJSONNameValue (currently <class>)").
  void ValidateInsert(int index, const TDNJSONData* item) const override;

 private:
  template <typename T>
  T& MemberValue(const std::string& name);
};

// One scalar value, null when new. Every store sets "stored" for good.
class TDNJSONVariantValue : public TDNJSONData {
 public:
  TDNJSONVariantValue() = default;
  const char* ClassName() const override { return "TDNJSONVariantValue"; }
  std::unique_ptr<TDNJSONData> Create() const override;
  void AppendJSON(std::string& out, bool pretty, const std::string& prefix) const override;

  const TDNJSONScalar& Value() const { return value_; }
  void SetValue(TDNJSONScalar value) {
    value_ = std::move(value);
    stored_ = true;
  }
  bool Stored() const { return stored_; }
  bool IsNull() const { return value_.IsNull(); }

  // Conversions of this scalar alone: null gives the empty text, and the default elsewhere.
  std::string AsString(const std::string& defaultValue) const;
  int32_t AsInteger(int32_t defaultValue) const;
  int64_t AsInt64(int64_t defaultValue) const;
  // AsInt64 with the same default, then its low 32 bits.
  uint32_t AsCardinal(uint32_t defaultValue) const;
  double AsDouble(double defaultValue) const;
  bool AsBoolean(bool defaultValue) const;
  int64_t AsMoney(int64_t defaultValue) const;
  TDateTime AsDateTime(TDateTime defaultValue) const;

 private:
  TDNJSONScalar value_;
  bool stored_ = false;
};

// The JSON string literal of a text: quotation marks around the text taken as UTF-16 code units,
// with \b \t \n \f \r, \" \/ \\, and \uXXXX (upper-case) for every other unit below 32 or above
// 122. Bytes that are not valid UTF-8 each stand for the character U+00XX. Pure ASCII.
std::string QuoteJSONString(const std::string& text);

// The model's number text of a double: at most 15 significant and 11 fraction digits, trailing
// zeros and a bare point dropped, never an exponent, "." whatever the locale, no "-0"; NaN and
// the infinities, which JSON cannot carry, are written null.
std::string FormatJSONNumber(double value);

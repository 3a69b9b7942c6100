/*
 * Pins the exact behaviour of the JSON tree: text output, access that creates members, typed
 * conversions, parsing and merging. Most tests build a tree in memory or through ParseObject, then
 * compare its compact text, because that one string shows member order, kinds and nulls together.
 * Table-driven tests list inputs beside expected results, and the failure cases compare whole
 * exception or log messages, so rewording a message breaks them. Getters can change the tree they
 * read, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/UStreams.h"
#include "rpc/UJSONFunctions.h"
#include "support/TestSupport.h"

namespace {

// Gives null both when the text does not parse and when its root is not an object, since the cast
// of a null pointer is null too. A root of another kind is freed with data on return. An exception
// for a bad member name passes through to the caller.
std::unique_ptr<TDNJSONObject> ParseObject(const std::string& text) {
  std::unique_ptr<TDNJSONData> data = TDNJSONData::ParseBytes(text);
  auto* object = dynamic_cast<TDNJSONObject*>(data.get());
  if (object == nullptr) return nullptr;
  // The tree has one owner at a time: data must let go before the typed pointer takes over, or
  // both would delete the same object.
  data.release();
  return std::unique_ptr<TDNJSONObject>(object);
}

// Puts the scalar into a value node first, so the expected texts cover the path that a member or
// array item takes when written.
std::string Written(const TDNJSONScalar& value) {
  TDNJSONVariantValue scalar;
  scalar.SetValue(value);
  return scalar.ToCompactJSON();
}

// ---- Writing ----

TEST(QuoteJSONString, EscapesToPureAsciiInUtf16Units) {
  // text is a std::string rather than a C string so that the case holding a single zero byte keeps
  // its length of 1.
  struct Case {
    std::string text;
    std::string quoted;
  };
  // U+1F600 shows the surrogate arithmetic: less 0x10000 it is 0xF600, whose upper ten bits 0x3D
  // give D83D and lower ten bits 0x200 give DE00. Characters above "z" are escaped although they
  // are ASCII, and so is the slash. The literal after \xFF is split because a following "b" would
  // be read as another hex digit.
  const Case cases[] = {
      {"", R"("")"},
      {"plain az09", R"("plain az09")"},
      {"\xC3\xA9", R"("\u00E9")"},  // e acute, two UTF-8 bytes
      {"a/b", R"("a\/b")"},
      {"\t", R"("\t")"},
      {"{x}", R"("\u007Bx\u007D")"},
      {"|~\x7F", R"("\u007C\u007E\u007F")"},
      {"z", R"("z")"},  // 122: the last character left alone
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\x01\x1F", R"("\b\f\n\r\u0001\u001F")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\xE2\x82\xAC", R"("\u20AC")"},            // euro sign, three bytes
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // U+1F600: one escape per surrogate
      // Bytes that are not valid UTF-8 each stand for U+00XX.
      {"\xE9", R"("\u00E9")"},
      {"a\xFF"
       "b",
       R"("a\u00FFb")"},
      {"\xC3", R"("\u00C3")"},                                // sequence cut short
      {"\xC0\x80", R"("\u00C0\u0080")"},                      // overlong form of 0
      {"\xED\xA0\x80", R"("\u00ED\u00A0\u0080")"},            // a surrogate encoded in UTF-8
      {"\xF4\x90\x80\x80", R"("\u00F4\u0090\u0080\u0080")"},  // beyond U+10FFFF
      {"\xE2\x82", R"("\u00E2\u0082")"},
  };
  // The failure message shows the input in hex, as several inputs hold control bytes or invalid
  // UTF-8.
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteJSONString(c.text), c.quoted) << "text " << HexOf(c.text);
  }
}

// Two limits apply and the tighter one wins. 12345678.9012345678 has 8 integer digits, so 15
// significant digits leave 7 decimals: 12345678.9012346. One third would have room for 15 digits
// but stops at 11 decimals. Large integers keep their length with zeros: 1234567890123456789
// becomes 1234567890123460000.
TEST(FormatJSONNumber, FifteenSignificantAndElevenFractionDigitsNoExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Around the last decimal, 6e-12 rounds up to 0.00000000001 while 1e-12 rounds down to 0. A
  // negative value that rounds to zero loses its sign, so "-0" is not written. NaN and infinity
  // have no JSON form and become null.
  const Case cases[] = {
      {1.5, "1.5"},
      {2.0, "2"},
      {0.1, "0.1"},
      {1e-12, "0"},
      {-1e-12, "0"},
      {-0.0, "0"},
      {0.0, "0"},
      {-0.25, "-0.25"},
      {1.2345, "1.2345"},
      {12345.6789, "12345.6789"},
      {123456789.0123, "123456789.0123"},
      {1234567890123 / 10000.0, "123456789.0123"},  // a money value above 10,000 coins
      {1.0 / 3.0, "0.33333333333"},
      {2.0 / 3.0, "0.66666666667"},
      {0.000000000006, "0.00000000001"},
      {999.9999999999999, "1000"},
      {12345678.9012345678, "12345678.9012346"},
      {-98765432109.87654, "-98765432109.8765"},
      {100.0, "100"},
      {1e20, "100000000000000000000"},
      {1234567890123456789.0, "1234567890123460000"},
      {-5e-7, "-0.0000005"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatJSONNumber(c.value), c.text) << "value " << c.value;
  }
}

TEST(TDNJSONVariantValue, WritesEachKind) {
  struct Case {
    TDNJSONScalar value;
    const char* text;
  };
  // The limit for plain digits is INT64_MAX: 9223372036854775807 is written as a number, and one
  // more is written as quoted text. The C++ type does not decide it, since small unsigned values
  // stay numbers.
  const Case cases[] = {
      {TDNJSONScalar(), "null"},
      {TDNJSONScalar(true), "true"},
      {TDNJSONScalar(false), "false"},
      {TDNJSONScalar(int32_t{-7}), "-7"},
      {TDNJSONScalar(int64_t{5}), "5"},
      {TDNJSONScalar(INT64_MIN), "-9223372036854775808"},
      {TDNJSONScalar(uint32_t{4000000000u}), "4000000000"},
      {TDNJSONScalar(uint8_t{200}), "200"},
      {TDNJSONScalar(UINT64_MAX), R"("18446744073709551615")"},
      {TDNJSONScalar(uint64_t{9223372036854775808u}), R"("9223372036854775808")"},
      {TDNJSONScalar(uint64_t{9223372036854775807u}), "9223372036854775807"},
      {TDNJSONScalar(size_t{3}), "3"},
      {TDNJSONScalar(0.1), "0.1"},
      {TDNJSONScalar::DateTime(45000.25), "45000.25"},
      {TDNJSONScalar("a\"b"), R"("a\"b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.value), c.text);
}

TEST(TDNJSONData, CompactAndPrettyForms) {
  TDNJSONObject object;
  object.ValueByName("a").SetValue(1);
  TDNJSONArray& array = object.ArrayByName("b");
  array.ValueAt(0).SetValue(true);
  // Asking for the item is enough to create it; with no value set it is written as null.
  array.ValueAt(1);
  array.ValueAt(2).SetValue("x");
  // The same holds for lists: these two calls leave an empty object and an empty array behind.
  object.ObjectByName("c");
  object.ArrayByName("d");
  EXPECT_EQ(object.ToCompactJSON(), R"({"a":1,"b":[true,null,"x"],"c":{},"d":[]})");
  // Saving to a stream without further arguments must give the compact form, byte for byte.
  TMemoryStream stream;
  object.SaveToStream(stream);
  EXPECT_EQ(stream.Bytes(), object.ToCompactJSON());

  TDNJSONObject small;
  small.ValueByName("a").SetValue(1);
  small.ArrayByName("b").ValueAt(0).SetValue(true);
  // Fixes the exact white space of the pretty form: three spaces before a member, a line break
  // only after the comma, and six spaces before the nested array's bracket.
  EXPECT_EQ(small.ToJSON(true, ""), "{   \"a\":1,\n   \"b\":      [true]}");
}

// ---- Get-or-create and the structure ----

TEST(TDNJSONObject, GettersCreateMembersAndReplaceLists) {
  TDNJSONObject empty;
  EXPECT_EQ(empty.AsInteger("n", 7), 7);
  // The read itself added the member: the default was returned but not stored, so the new member
  // is null.
  EXPECT_EQ(empty.ToCompactJSON(), R"({"n":null})");

  // A getter on a member holding a list replaces it with null.
  auto holding = ParseObject(R"({"n":{"x":1},"m":[1]})");
  ASSERT_NE(holding, nullptr);
  // The list cannot become an integer, so the default comes back and the list's content is lost
  // from the tree.
  EXPECT_EQ(holding->AsInteger("n", 3), 3);
  EXPECT_EQ(holding->AsString("m", "d"), "d");
  EXPECT_EQ(holding->ToCompactJSON(), R"({"n":null,"m":null})");

  // ObjectByName on a number replaces it with an empty object.
  auto number = ParseObject(R"({"x":5,"y":2})");
  number->ObjectByName("x");
  EXPECT_EQ(number->ToCompactJSON(), R"({"x":{},"y":2})");
  // Index 1 of a member that held a number: the number gives way to a new array, and item 0 is
  // filled with null to reach the index.
  number->ArrayByName("y").ValueAt(1).SetValue(1);
  EXPECT_EQ(number->ToCompactJSON(), R"({"x":{},"y":[null,1]})");

  // Presence tests never create.
  TDNJSONObject probe;
  probe.ObjectByName("o");
  // An absent member counts as null, while a member holding an empty object does not.
  EXPECT_TRUE(probe.IsNull("absent"));
  EXPECT_FALSE(probe.IsNull("o"));
  EXPECT_EQ(probe.IndexOfName("absent"), -1);
  EXPECT_EQ(probe.FindName("absent"), nullptr);
  EXPECT_EQ(probe.ToCompactJSON(), R"({"o":{}})");
  probe.DeleteName("o");
  // Deleting a name that is not there does nothing and raises nothing.
  probe.DeleteName("absent");
  EXPECT_EQ(probe.ToCompactJSON(), "{}");
}

TEST(TDNJSONObject, StoredNullDecidesAsString) {
  // A null that came from the text counts as a stored value, so AsString converts it to an empty
  // string instead of giving the default. AsInteger has no number to give and still falls back to
  // 7.
  auto parsed = ParseObject(R"({"n":null})");
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->AsString("n", "d"), "");
  EXPECT_EQ(parsed->AsInteger("n", 7), 7);
  EXPECT_TRUE(parsed->IsNull("n"));

  // Here the null exists only because a getter created the member. The second call must still see
  // it as not stored, or the answer would change from "d" to an empty string.
  TDNJSONObject empty;
  EXPECT_EQ(empty.AsString("n", "d"), "d");
  EXPECT_EQ(empty.AsString("n", "d"), "d");  // the member made by the first call is not stored

  TDNJSONObject set;
  // Setting null explicitly marks the member as stored, just as parsing one does.
  set.ValueByName("n").SetValue(nullptr);
  EXPECT_EQ(set.AsString("n", "d"), "");
}

TEST(TDNJSONArray, GetOrCreateByIndexFillsGapsWithNull) {
  TDNJSONArray array;
  // Creates items 0 to 3 in one call.
  array.ValueAt(3);
  EXPECT_EQ(array.ToCompactJSON(), "[null,null,null,null]");
  array.ValueAt(3).SetValue("v");
  // Item 1 already exists as a null value; asking for an object there replaces it in place,
  // without shifting its neighbours.
  array.ObjectAt(1).ValueByName("k").SetValue(2);
  // An index equal to the count appends one item.
  array.ArrayAt(array.Count());
  EXPECT_EQ(array.ToCompactJSON(), R"([null,{"k":2},null,"v",[]])");
  // Growth works only upwards: a negative index raises instead of creating anything.
  EXPECT_EQ(ExceptionMessageOf<EListError>([&] { array.ValueAt(-1); }),
            "List index (-1) out of bounds");
  // Later items move down by one, so indexes held from before a deletion no longer match.
  array.Delete(0);
  EXPECT_EQ(array.ToCompactJSON(), R"([{"k":2},null,"v",[]])");
  array.Clear();
  EXPECT_EQ(array.ToCompactJSON(), "[]");
}

TEST(TDNJSONList, StructuralMisuseRaises) {
  TDNJSONArray array;
  array.ValueAt(0);
  // Items only reads: index 1 of a one-item array raises, where ValueAt(1) would have added the
  // item.
  EXPECT_EQ(ExceptionMessageOf<EListError>([&] { array.Items(1); }),
            "List index (1) out of bounds");
  // Valid insert positions run from 0 to the count, so with one item 1 would append and 2 is
  // refused.
  EXPECT_EQ(ExceptionMessageOf<Exception>(
                [&] { array.Insert(2, std::make_unique<TDNJSONVariantValue>()); }),
            "Invalid insert at index 2 (Count:1)");
  EXPECT_EQ(ExceptionMessageOf<Exception>(
                [&] { array.Insert(-1, std::make_unique<TDNJSONVariantValue>()); }),
            "Invalid insert at index -1 (Count:1)");

  TDNJSONObject object;
  // An object accepts only name-value nodes as direct children. Null and other classes are
  // refused, and the message names the class it was given.
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { object.Insert(0, nullptr); }), "Object is nil");
  EXPECT_EQ(
      ExceptionMessageOf<Exception>([&] { object.Insert(0, std::make_unique<TDNJSONArray>()); }),
      "Object inside a TDNJSONData must be a TDNJSONNameValue (currently TDNJSONArray)");
  object.Insert(0, std::make_unique<TDNJSONNameValue>("m"));
  EXPECT_EQ(object.Count(), 1);
}

TEST(TDNJSONNameValue, NameRule) {
  struct Case {
    std::string name;
    std::string error;  // empty: valid
  };
  // Positions in the messages count from 1 and are followed by the name's length: the space in "a
  // b" is "2/3", and the space itself stands between the two words of the message. A digit may
  // come first but "-" may not, and an empty name passes.
  const Case cases[] = {
      {"", ""},
      {"a", ""},
      {"._Az09-x", ""},
      {"9-", ""},
      {"a b", "Invalid char   at pos 2/3"},
      {"$x", "Invalid char $ at pos 1/2"},
      {"-a", "Invalid char - at pos 1/2"},
      {"ab:", "Invalid char : at pos 3/3"},
      {"A", ""},
  };
  for (const Case& c : cases) {
    const std::string message =
        ExceptionMessageOf<Exception>([&] { TDNJSONNameValue::CheckValidName(c.name); }, "error");
    EXPECT_EQ(message, c.error.empty() ? "(no error)" : c.error) << "name " << c.name;
  }
  TDNJSONObject object;
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { object.ValueByName("a b"); }),
            "Invalid char   at pos 2/3");
  // The name is checked before the member is made, so a refused name leaves the object unchanged.
  EXPECT_EQ(object.Count(), 0);
}

// ---- Conversions ----

TEST(TDNJSONObject, TypedGettersConvertOrGiveTheDefault) {
  // One object serves all the getters below. This is possible because its members are scalars,
  // which a failed conversion leaves as they are; a list would be replaced by null.
  auto object = ParseObject(
      R"({"i":12,"s12":"12","half":1.5,"two":2.0,"big":2147483648,"huge":9223372036854775807,)"
      R"("over":18446744073709551615,"neg":-1,"text":"x","empty":"","plus":"+5",)"
      R"("t":true,"f":false,"sTrue":"TRUE","sNum":"0.0","d15":"1.5","dc":"1,5","sexp":"2e3",)"
      R"("snan":"nan","sinf":"inf"})");
  ASSERT_NE(object, nullptr);
  // AsInteger / AsInt64 / AsCardinal
  EXPECT_EQ(object->AsInteger("i", 7), 12);
  EXPECT_EQ(object->AsInteger("s12", 7), 12);
  // A fraction is not truncated: 1.5 gives the default, while 2.0 on the next line converts
  // because it is whole.
  EXPECT_EQ(object->AsInteger("half", 7), 7);
  EXPECT_EQ(object->AsInteger("two", 7), 2);
  // 2147483648 is one above the 32-bit signed maximum, so AsInteger refuses what AsInt64 accepts
  // below.
  EXPECT_EQ(object->AsInteger("big", 7), 7);
  EXPECT_EQ(object->AsInt64("big", 7), 2147483648);
  EXPECT_EQ(object->AsInt64("huge", 7), INT64_MAX);
  EXPECT_EQ(object->AsInt64("over", 7), 7);
  EXPECT_EQ(object->AsInteger("text", 7), 7);
  EXPECT_EQ(object->AsInteger("empty", 7), 7);
  EXPECT_EQ(object->AsInteger("plus", 7), 5);
  // Booleans do not count as 0 or 1 for the numeric getters.
  EXPECT_EQ(object->AsInteger("t", 7), 7);
  // AsCardinal wraps a negative number modulo 2^32 rather than refusing it, so -1 becomes
  // 4294967295.
  EXPECT_EQ(object->AsCardinal("neg", 9), 4294967295u);
  EXPECT_EQ(object->AsCardinal("big", 9), 2147483648u);
  EXPECT_EQ(object->AsCardinal("text", 9), 9u);
  // AsDouble
  EXPECT_EQ(object->AsDouble("half", 7), 1.5);
  EXPECT_EQ(object->AsDouble("i", 7), 12.0);
  // The double nearest to this integer is 2^63, and the literal rounds the same way, so the
  // comparison is exact.
  EXPECT_EQ(object->AsDouble("huge", 7), 9223372036854775807.0);
  EXPECT_EQ(object->AsDouble("over", 7), 18446744073709551615.0);
  EXPECT_EQ(object->AsDouble("d15", 7), 1.5);
  // Only the point is a decimal separator in text, whatever the locale would suggest.
  EXPECT_EQ(object->AsDouble("dc", 7), 7);
  EXPECT_EQ(object->AsDouble("sexp", 7), 2000.0);
  // The words "nan" and "inf" are not taken as numbers, so a text cannot bring a non-finite value
  // in.
  EXPECT_EQ(object->AsDouble("snan", 7), 7);
  EXPECT_EQ(object->AsDouble("sinf", 7), 7);
  EXPECT_EQ(object->AsDouble("empty", 7), 7);
  EXPECT_EQ(object->AsDouble("t", 7), 7);
  // AsBoolean
  EXPECT_TRUE(object->AsBoolean("t", false));
  EXPECT_FALSE(object->AsBoolean("f", true));
  EXPECT_TRUE(object->AsBoolean("i", false));
  EXPECT_TRUE(object->AsBoolean("sTrue", false));
  // Text that reads as a number follows the number's rule, so "0.0" is false. The default is true
  // here to prove that a conversion took place.
  EXPECT_FALSE(object->AsBoolean("sNum", true));
  // Checked with both defaults, because one alone could not tell a fallback from a fixed answer.
  EXPECT_TRUE(object->AsBoolean("text", true));
  EXPECT_FALSE(object->AsBoolean("text", false));
  // AsString
  EXPECT_EQ(object->AsString("i", "d"), "12");
  EXPECT_EQ(object->AsString("half", "d"), "1.5");
  EXPECT_EQ(object->AsString("over", "d"), "18446744073709551615");
  EXPECT_EQ(object->AsString("t", "d"), "true");
  // AsDateTime
  EXPECT_EQ(object->AsDateTime("half", 3), 1.5);
  EXPECT_EQ(object->AsDateTime("text", 3), 3);
}

TEST(TDNJSONObject, MoneyRoundsHalfToEvenAndGuardsTheRange) {
  struct Case {
    TDNJSONScalar value;
    int64_t money;
  };
  // Money is the value times 10,000 as a 64-bit integer. 0.00025 gives 2.5 units, which goes to
  // the even 2, and 0.00005 gives 0.5, which goes to 0. The range is not symmetric:
  // -922337203685477.5808 is exactly INT64_MIN, while the same positive amount is one past the
  // maximum.
  const Case cases[] = {
      {TDNJSONScalar(1.2345), 12345},
      {TDNJSONScalar(5), 50000},
      {TDNJSONScalar("0.0001"), 1},
      {TDNJSONScalar(123456789.0123), 1234567890123},
      {TDNJSONScalar(0.00005), 0},  // exactly half a unit: to even
      {TDNJSONScalar(0.00025), 2},
      {TDNJSONScalar(-0.00025), -2},
      {TDNJSONScalar(0.00004), 0},
      {TDNJSONScalar(-922337203685477.5808), INT64_MIN},
      // Beyond 64 bits, NaN and infinities: the default.
      {TDNJSONScalar(922337203685477.5808), -1},
      {TDNJSONScalar(1e300), -1},
      {TDNJSONScalar(-1e300), -1},
      {TDNJSONScalar(std::numeric_limits<double>::quiet_NaN()), -1},
      {TDNJSONScalar(std::numeric_limits<double>::infinity()), -1},
      {TDNJSONScalar(-std::numeric_limits<double>::infinity()), -1},
      {TDNJSONScalar(UINT64_MAX), -1},
      {TDNJSONScalar("x"), -1},
      {TDNJSONScalar(), -1},
  };
  // The default -1 is not the expected amount of a convertible case, so it marks a refusal
  // clearly.
  for (const Case& c : cases) {
    TDNJSONObject object;
    object.ValueByName("m").SetValue(c.value);
    EXPECT_EQ(object.AsMoney("m", -1), c.money) << object.ToCompactJSON();
  }
  auto parsed = ParseObject(R"({"m":1e400})");
  EXPECT_EQ(parsed, nullptr);  // the parser refuses a number beyond the double range
}

// ---- Parsing ----

TEST(TDNJSONData, ParseKeepsOrderKindsAndReplacesDuplicatesInPlace) {
  // The name "z" appears twice: the last value wins but keeps the first position, so the result
  // has 10 members and starts with the array. Integers take the narrowest fitting kind: 2147483648
  // needs 64 bits, and 9223372036854775808 needs the unsigned kind.
  auto object = ParseObject(
      R"({"z":1,"a":2147483648,"m":-2147483649,"u":9223372036854775808,"d":1.0,"s":"x",)"
      R"("t":true,"n":null,"arr":[1,[2],{}],"o":{"k":-0},"z":[3]})");
  ASSERT_NE(object, nullptr);
  // For arrays and objects kind is only a filler, since the loop compares it just for scalar
  // nodes.
  struct Member {
    const char* name;
    const char* className;
    TDNJSONScalarKind kind;
  };
  const Member members[] = {
      {"z", "TDNJSONArray", TDNJSONScalarKind::jskNull},
      {"a", "TDNJSONVariantValue", TDNJSONScalarKind::jskInt64},
      {"m", "TDNJSONVariantValue", TDNJSONScalarKind::jskInt64},
      {"u", "TDNJSONVariantValue", TDNJSONScalarKind::jskUInt64},
      {"d", "TDNJSONVariantValue", TDNJSONScalarKind::jskDouble},
      {"s", "TDNJSONVariantValue", TDNJSONScalarKind::jskText},
      {"t", "TDNJSONVariantValue", TDNJSONScalarKind::jskBoolean},
      {"n", "TDNJSONVariantValue", TDNJSONScalarKind::jskNull},
      {"arr", "TDNJSONArray", TDNJSONScalarKind::jskNull},
      {"o", "TDNJSONObject", TDNJSONScalarKind::jskNull},
  };
  ASSERT_EQ(object->Count(), 10);
  for (int i = 0; i < 10; ++i) {
    const TDNJSONNameValue& member = object->Member(i);
    EXPECT_EQ(member.Name(), members[i].name);
    EXPECT_STREQ(member.Value()->ClassName(), members[i].className) << members[i].name;
    if (const auto* scalar = dynamic_cast<const TDNJSONVariantValue*>(member.Value())) {
      EXPECT_EQ(scalar->Value().Kind(), members[i].kind) << members[i].name;
      // Parsed members count as stored, even null ones, which is what AsString relies on.
      EXPECT_TRUE(scalar->Stored());
    }
  }
  EXPECT_EQ(object->ValueByName("a").Value(), TDNJSONScalar(int64_t{2147483648}));
  EXPECT_EQ(object->ObjectByName("o").ValueByName("k").Value(), TDNJSONScalar(0));
  // Writing does not keep the number's kind: the double 1.0 comes out as 1, and the unsigned value
  // comes out quoted.
  EXPECT_EQ(object->ToCompactJSON(),
            R"({"z":[3],"a":2147483648,"m":-2147483649,"u":"9223372036854775808","d":1,)"
            R"("s":"x","t":true,"n":null,"arr":[1,[2],{}],"o":{"k":0}})");

  std::unique_ptr<TDNJSONData> array = TDNJSONData::ParseBytes(" [1, 2.5, \"s\"] ");
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array->ClassName(), "TDNJSONArray");
  EXPECT_EQ(array->ToCompactJSON(), R"([1,2.5,"s"])");
  // The root need not be a list; a bare number gives a scalar node.
  std::unique_ptr<TDNJSONData> scalar = TDNJSONData::ParseBytes("12");
  ASSERT_NE(scalar, nullptr);
  EXPECT_EQ(static_cast<TDNJSONVariantValue&>(*scalar).Value(), TDNJSONScalar(12));
}

TEST(TDNJSONData, TextsThatDoNotParseLogAndGiveNothing) {
  const char* texts[] = {
      "{]",           "", "{\"a\":1,}", "[1,]", "// c\n{}", "{} {}", "{'a':1}", "[NaN]",
      "\"\xC3\"",      // invalid UTF-8 inside a string
      "{\"a b\":1,]",  // a syntax error wins over a bad name
  };
  for (const char* text : texts) {
    // A new log for each text, so the count of one entry below belongs to that text alone.
    TCollectingLog log;
    EXPECT_EQ(TDNJSONData::ParseBytes(text), nullptr) << text;
    const auto entries = log.Entries(TLogType::ltdebug);
    ASSERT_EQ(entries.size(), 1u) << text;
    EXPECT_EQ(entries[0].sender, "TDNJSONData");
    // A search with rfind from position 0 is a prefix test; the rest of the message is the JSON
    // library's wording and is left open.
    EXPECT_EQ(entries[0].text.rfind("Error processing JSON: [json.exception.parse_error.", 0), 0u)
        << entries[0].text;
  }
}

TEST(TDNJSONData, BadMemberNamesRaiseTheNameCheck) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Unlike a syntax error, a bad name raises out of ParseBytes. Names are checked at any depth,
  // and in the last case the "-" is reported because it comes before "c d".
  const Case cases[] = {
      {R"({"a b":1})", "Invalid char   at pos 2/3"},
      {R"({"ok":{"$x":[1,{"y":2}]}})", "Invalid char $ at pos 1/2"},
      {R"([{"a":1},{"-":2},{"c d":3}])", "Invalid char - at pos 1/1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExceptionMessageOf<Exception>([&] { TDNJSONData::ParseBytes(c.text); }), c.error);
  }
}

TEST(TDNJSONData, ParseTextTurnsRawNonAsciiIntoQuestionMarks) {
  // The replacement is per character, not per byte: the two bytes of the accented letter give one
  // "?", and so do the four bytes of the emoji.
  std::unique_ptr<TDNJSONData> raw = TDNJSONData::ParseText("[\"caf\xC3\xA9 \xF0\x9F\x98\x80\"]");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->ToCompactJSON(), R"(["caf? ?"])");
  std::unique_ptr<TDNJSONData> escaped = TDNJSONData::ParseText(R"(["caf\u00E9"])");
  ASSERT_NE(escaped, nullptr);
  EXPECT_EQ(static_cast<TDNJSONArray&>(*escaped).ValueAt(0).AsString(""), "caf\xC3\xA9");
  // Bytes that are not UTF-8 become "?" too, one each.
  std::unique_ptr<TDNJSONData> invalid = TDNJSONData::ParseText("[\"\xE9\xFF\"]");
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->ToCompactJSON(), R"(["??"])");
  // ParseBytes takes the same raw UTF-8 as it is.
  std::unique_ptr<TDNJSONData> bytes = TDNJSONData::ParseBytes("[\"caf\xC3\xA9\"]");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->ToCompactJSON(), R"(["caf\u00E9"])");
}

TEST(TDNJSONData, NestingIsBounded) {
  const int limit = TDNJSONData::kMaxParseDepth;
  // Tests both sides of the bound: exactly the limit parses, one more level is refused.
  const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_NE(TDNJSONData::ParseBytes(deepest), nullptr);
  const std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  TCollectingLog log;
  EXPECT_EQ(TDNJSONData::ParseBytes(tooDeep), nullptr);
  const auto entries = log.Entries(TLogType::ltdebug);
  ASSERT_EQ(entries.size(), 1u);
  // The message carries the number as text, so a change of kMaxParseDepth must be made here too.
  EXPECT_EQ(entries[0].text, "Error processing JSON: nesting deeper than 512 levels");
}

TEST(TDNJSONData, WrittenTextParsesBackToTheSameText) {
  TDNJSONObject object;
  // Mixes characters that need different escapes: two-byte and four-byte UTF-8, a slash, a quote,
  // a backslash, a control byte and braces.
  object.ValueByName("text").SetValue("\xC3\xA9/\"\\\x01{}\xF0\x9F\x98\x80");
  object.ValueByName("n").SetValue(-12.5);
  // INT64_MAX is the largest integer written without quotes, so it comes back as a number and not
  // as text.
  object.ArrayByName("list").ObjectAt(0).ValueByName("x").SetValue(INT64_MAX);
  const std::string text = object.ToCompactJSON();
  std::unique_ptr<TDNJSONData> parsed = TDNJSONData::ParseBytes(text);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->ToCompactJSON(), text);
  EXPECT_EQ(static_cast<TDNJSONObject&>(*parsed).AsString("text", ""),
            "\xC3\xA9/\"\\\x01{}\xF0\x9F\x98\x80");
}

// ---- Assign ----

TEST(TDNJSONData, AssignMergesObjectsAppendsArraysAndCopiesScalars) {
  auto source = ParseObject(R"({"a":1,"o":{"p":0.1234567890123},"l":[2,{"q":"r"},[3]]})");
  auto target = ParseObject(R"({"keep":true,"a":"old","l":[0]})");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  target->Assign(*source);
  // Existing members keep their place and new ones go to the end, so "o" comes last. The scalar
  // "a" is overwritten, and the array "l" keeps its 0 and gains the source's items. The writer
  // cuts "p" to 11 decimals, so this text cannot prove an exact copy; the values are compared
  // directly below.
  EXPECT_EQ(target->ToCompactJSON(),
            R"({"keep":true,"a":1,"l":[0,2,{"q":"r"},[3]],"o":{"p":0.12345678901}})");
  // Copies are exact: array items keep their kinds and every bit of a double.
  auto doubles = ParseObject(R"({"l":[0.1234567890123,1e-12,18446744073709551615]})");
  TDNJSONObject copy;
  copy.Assign(*doubles);
  TDNJSONArray& list = copy.ArrayByName("l");
  EXPECT_EQ(list.ValueAt(0).AsDouble(0), 0.1234567890123);
  // This value would be written as 0, so a copy made through text would fail here.
  EXPECT_EQ(list.ValueAt(1).AsDouble(0), 1e-12);
  EXPECT_EQ(list.ValueAt(2).Value(), TDNJSONScalar(UINT64_MAX));
  // A changed copy leaves the source alone.
  list.ValueAt(0).SetValue(5);
  // Shows that the copy is deep: the two trees share no nodes.
  EXPECT_EQ(doubles->ArrayByName("l").ValueAt(0).AsDouble(0), 0.1234567890123);

  TDNJSONVariantValue scalar;
  scalar.Assign(doubles->ArrayByName("l").ValueAt(1));
  EXPECT_EQ(scalar.Value(), TDNJSONScalar(1e-12));
  EXPECT_TRUE(scalar.Stored());

  TDNJSONArray self;
  self.ValueAt(0).SetValue(1);
  // Assigning an array to itself must append only the items it had at the start, giving two items,
  // rather than chase its own growing end.
  self.Assign(self);
  EXPECT_EQ(self.ToCompactJSON(), "[1,1]");

  // A scalar cannot take an object; the message names the source class first, then the target's.
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { scalar.Assign(*source); }),
            "Error in TDNJSONData.Assign assigning a TDNJSONObject to a TDNJSONVariantValue");
  TDNJSONObject withMember;
  auto odd = std::make_unique<TDNJSONNameValue>("m");
  // Builds by hand a tree that parsing does not give, a name-value node as the value of another,
  // to reach the error for a member whose class cannot be copied.
  odd->SetValue(std::make_unique<TDNJSONNameValue>("inner"));
  withMember.Insert(0, std::move(odd));
  TDNJSONObject into;
  EXPECT_EQ(ExceptionMessageOf<Exception>([&] { into.Assign(withMember); }),
            "Error in TDNJSONData.Assign decoding m (TDNJSONNameValue)");
}

}  // namespace

/*
 * Exercises the parameter store from its byte format up to its behaviour between processes. Small
 * builders put file images together by hand, and the tests compare them in hexadecimal with what
 * the store reads, saves to a stream or leaves on disk, so the layout is pinned independently of
 * the store's own writer. Tests that need a file work in a temporary folder, and attaching one
 * with SetFileName() makes later setters write through to it. A forked child process checks that
 * an open file is refused to a second program.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/UAppParams.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

// Hand-built parts of the file form.
std::string Magic() {
  return Str("TAppParams");
}
// Takes a signed number so that a negative count can be built: -4 becomes the bytes of 0xFFFFFFFC.
std::string Count(int32_t count) {
  return U32(static_cast<uint32_t>(count));
}
std::string U8(uint8_t value) {
  return std::string(1, static_cast<char>(value));
}
// A record is the name, a type byte, a has-value byte and the value. Type 0 is text, whose value
// has the same length-prefixed form as the name.
std::string TextRecord(const std::string& name, const std::string& value) {
  return Str(name) + U8(0) + U8(1) + Str(value);
}
// With the has-value byte at 0 the record ends there, whatever its type; the next record follows
// directly.
std::string UnsetRecord(const std::string& name, uint8_t type) {
  return Str(name) + U8(type) + U8(0);
}

// Returns the raw bytes. A file that cannot be opened reads as an empty string, just like an empty
// file.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Replaces the whole content; the stream closes on return, so the bytes are there for the next
// reader.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// Saves through a memory stream, which works for a store with or without a file.
std::string SavedBytes(const TAppParams& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  return stream.Bytes();
}

// One parameter as a comparable line: name, type, and the value or "unset".
std::string Describe(TAppParam& param) {
  // The quotes keep a text that reads unset apart from a parameter without a value. A 32-bit Port
  // of 4004 becomes "Port|1|'4004'".
  std::string line =
      param.ParamName() + "|" + std::to_string(static_cast<int>(param.ParamType())) + "|";
  return line + (param.IsNull() ? std::string("unset") : "'" + param.GetAsString("?") + "'");
}

// Lists by index, so comparing the result checks the order of the parameters as well as their
// content.
std::vector<std::string> DescribeAll(TAppParams& params) {
  std::vector<std::string> lines;
  for (int i = 0; i < params.Count(); ++i) lines.push_back(Describe(params.ParamByIndex(i)));
  return lines;
}

// An image, the answer expected from loading it and the parameters expected afterwards. The
// parameters are compared even when loading reports false, because records read before the cut are
// kept.
struct TFileImageCase {
  const char* title;
  std::string image;
  bool loaded;
  std::vector<std::string> params;
  // What the next save writes (empty: the image itself).
  std::string saved;
};

TEST(TAppParams, ReadsFileImages) {
  const std::string cutValue = Str("Third") + U8(1) + U8(1) + U8(0x34);  // i32 cut after 1 byte
  // Damaged images load as far as they go. A record cut inside its value stays with its type and
  // reads empty, and the next save completes it: the i32 with one byte left is written as a full
  // zero. The count 0x7FFFFFFF with one record ends at the first record that cannot be read, which
  // remains as a nameless empty text, so two are saved. A negative count loads as none and ignores
  // what follows. All bits set read as 4294967295 in the unsigned type 2 but as -1 in the signed
  // type 3.
  const std::vector<TFileImageCase> cases = {
      {"empty file", "", false, {}, Magic() + Count(0)},
      {"magic cut short", Str("TAppParams").substr(0, 6), false, {}, Magic() + Count(0)},
      {"magic without count", Magic() + U16(7), false, {}, Magic() + Count(0)},
      {"magic and count 0", Magic() + Count(0), true, {}, ""},
      {"negative count", Magic() + Count(-4) + TextRecord("A", "x"), true, {}, Magic() + Count(0)},
      {"all types",
       Magic() + Count(6) + TextRecord("Name", "Miner 1") + Str("Port") + U8(1) + U8(1) +
           U32(4004) + Str("Unsigned") + U8(2) + U8(1) + U32(0xFFFFFFFF) + Str("Fee") + U8(3) +
           U8(1) + U64(0xFFFFFFFFFFFFFFFF) + Str("Flag") + U8(4) + U8(1) + U8(1) +
           UnsetRecord("Nothing", 5),
       true,
       {"Name|0|'Miner 1'", "Port|1|'4004'", "Unsigned|2|'4294967295'", "Fee|3|'-1'",
        "Flag|4|'True'", "Nothing|5|unset"},
       ""},
      {"type 9 read as text, has-value 7 read as set",
       Magic() + Count(1) + Str("Odd") + U8(9) + U8(7) + Str("abc"),
       true,
       {"Odd|0|'abc'"},
       Magic() + Count(1) + TextRecord("Odd", "abc")},
      {"Boolean byte 2 reads true",
       Magic() + Count(1) + Str("B") + U8(4) + U8(1) + U8(2),
       true,
       {"B|4|'True'"},
       Magic() + Count(1) + Str("B") + U8(4) + U8(1) + U8(1)},
      {"third record cut inside its value",
       Magic() + Count(3) + TextRecord("First", "1") + UnsetRecord("Second", 3) + cutValue,
       false,
       {"First|0|'1'", "Second|3|unset", "Third|1|''"},
       Magic() + Count(3) + TextRecord("First", "1") + UnsetRecord("Second", 3) + Str("Third") +
           U8(1) + U8(1) + U32(0)},
      {"text value cut short",
       Magic() + Count(1) + Str("T") + U8(0) + U8(1) + U16(10) + "abc",
       false,
       {"T|0|''"},
       Magic() + Count(1) + TextRecord("T", "")},
      {"count beyond the records",
       Magic() + Count(0x7FFFFFFF) + TextRecord("Only", "1"),
       false,
       {"Only|0|'1'", "|0|''"},
       Magic() + Count(2) + TextRecord("Only", "1") + TextRecord("", "")},
  };
  for (const TFileImageCase& test : cases) {
    SCOPED_TRACE(test.title);
    TAppParams params;
    TMemoryStream stream(test.image);
    EXPECT_EQ(test.loaded, params.LoadFromStream(stream));
    EXPECT_EQ(test.params, DescribeAll(params));
    // An empty expectation stands for a round trip that reproduces the image byte for byte.
    EXPECT_EQ(HexOf(test.saved.empty() ? test.image : test.saved), HexOf(SavedBytes(params)));
  }
}

TEST(TAppParams, CutRecordReadsEmptyNotTheDefault) {
  TAppParams params;
  // The record announces a Boolean value but ends before its byte.
  TMemoryStream stream(Magic() + Count(1) + Str("Cut") + U8(4) + U8(1));
  EXPECT_FALSE(params.LoadFromStream(stream));
  ASSERT_EQ(1, params.Count());
  TAppParam& cut = params.ParamByIndex(0);
  // The parameter counts as set, so the getters answer with empty, zero and false and ignore the
  // defaults passed to them. The defaults differ from those answers to make this visible.
  EXPECT_FALSE(cut.IsNull());
  EXPECT_EQ("", cut.GetAsString("default"));
  EXPECT_EQ(0, cut.GetAsInteger(5));
  EXPECT_EQ(0, cut.GetAsInt64(5));
  EXPECT_FALSE(cut.GetAsBoolean(true));
}

TEST(TAppParams, WrongMagicIsInvalidFileType) {
  TAppParams params;
  // Present before the load to show that a wrong magic also discards the old content: the list is
  // empty after the exception. A magic that is merely cut short gives false instead of throwing.
  params.GetParam("Kept").SetAsInteger(1);
  TMemoryStream stream(Str("TAppParamz") + Count(0));
  EXPECT_EQ("Invalid file type",
            ExceptionMessageOf<Exception>([&] { params.LoadFromStream(stream); }));
  EXPECT_EQ(0, params.Count());
}

TEST(TAppParams, WritesEveryTypeInTheFileForm) {
  TAppParams params;
  params.GetParam("S").SetAsString("text");
  params.GetParam("I").SetAsInteger(-2);
  params.GetParam("C").SetAsCardinal(0x80000000u);
  params.GetParam("L").SetAsInt64(-3);
  params.GetParam("B").SetAsBoolean(false);
  // Asking for an unknown name creates it, unset and with the text type, and it is saved as such.
  params.GetParam("U");
  TMemoryStream layout;
  layout.WriteRaw("\x01\x02");
  // A stream is stored as text, so its bytes come out below as an ordinary text record.
  params.GetParam("G").SetAsStream(layout);
  // Records follow the order in which the parameters were created. Negative numbers appear in
  // two's complement: -2 as 0xFFFFFFFE and -3 as 0xFFFFFFFFFFFFFFFD.
  const std::string expected = Magic() + Count(7) + TextRecord("S", "text") + Str("I") + U8(1) +
                               U8(1) + U32(0xFFFFFFFE) + Str("C") + U8(2) + U8(1) +
                               U32(0x80000000u) + Str("L") + U8(3) + U8(1) +
                               U64(0xFFFFFFFFFFFFFFFD) + Str("B") + U8(4) + U8(1) + U8(0) +
                               UnsetRecord("U", 0) + TextRecord("G", "\x01\x02");
  EXPECT_EQ(HexOf(expected), HexOf(SavedBytes(params)));

  TMemoryStream out;
  // Old bytes in the target show that GetAsStream() replaces the content. It also leaves the
  // position at 0, ready for reading, and an unset parameter empties the target.
  out.WriteRaw("old content");
  params.GetParam("G").GetAsStream(out);
  EXPECT_EQ(HexOf("\x01\x02"), HexOf(out.Bytes()));
  EXPECT_EQ(0, out.Position());
  params.GetParam("U").GetAsStream(out);
  EXPECT_EQ(0, out.Size());
}

// The answers of the four getters for one stored value, each called with the default noted beside
// its field.
struct TConversionCase {
  const char* title;
  TAppParam::TValue value;
  std::string asString;  // default "dflt"
  int32_t asInteger;     // default 5
  int64_t asInt64;       // default 6
  bool asBoolean;        // default true
};

TEST(TAppParam, ConvertsBetweenTypesOrGivesTheDefault) {
  // A getter falls back to its default when the value does not convert or does not fit. 4294967296
  // is one more than 32 bits hold, so the integer getter gives 5 while the 64-bit one returns it;
  // 3000000000 exceeds the signed limit of 2147483647 in the same way. Spaces around a number are
  // ignored for the numeric getters but kept in the text. Where the Boolean column is true for
  // "letters" or "1.5", that is the default. An unset value gives the defaults throughout, a blank
  // one gives empty, zero and false.
  const std::vector<TConversionCase> cases = {
      {"unset", TAppParam::TUnset{}, "dflt", 5, 6, true},
      {"letters", TRawBytes("letters"), "letters", 5, 6, true},
      {"decimal text", TRawBytes("123"), "123", 123, 123, true},
      {"signed text with spaces", TRawBytes(" -7 "), " -7 ", -7, -7, true},
      {"zero text", TRawBytes("0"), "0", 0, 0, false},
      {"text false", TRawBytes("FALSE"), "FALSE", 5, 6, false},
      {"text beyond 32 bits", TRawBytes("4294967296"), "4294967296", 5, 4294967296LL, true},
      {"text with a fraction", TRawBytes("1.5"), "1.5", 5, 6, true},
      {"empty text", TRawBytes(""), "", 5, 6, true},
      {"integer", int32_t{-42}, "-42", -42, -42, true},
      {"cardinal beyond i32", uint32_t{3000000000u}, "3000000000", 5, 3000000000LL, true},
      {"int64 beyond i32", int64_t{-5000000000LL}, "-5000000000", 5, -5000000000LL, true},
      {"Boolean true", true, "True", 1, 1, true},
      {"Boolean false", false, "False", 0, 0, false},
      {"blank", TAppParam::TBlank{}, "", 0, 0, false},
  };
  for (const TConversionCase& test : cases) {
    SCOPED_TRACE(test.title);
    // A parameter on its own, belonging to no store, so setting its value involves no file.
    TAppParam param("P");
    param.SetValue(test.value);
    EXPECT_EQ(test.asString, param.GetAsString("dflt"));
    EXPECT_EQ(test.asInteger, param.GetAsInteger(5));
    EXPECT_EQ(test.asInt64, param.GetAsInt64(6));
    EXPECT_EQ(test.asBoolean, param.GetAsBoolean(true));
  }
}

TEST(TAppParams, NamesIgnoreLetterCaseAndKeepTheFirstSpelling) {
  TAppParams params;
  params.GetParam("MinerName").SetAsString("node");
  TAppParam& found = params.GetParam("minername");
  EXPECT_EQ("MinerName", found.ParamName());
  EXPECT_EQ("node", found.GetAsString(""));
  EXPECT_EQ(1, params.Count());
  EXPECT_EQ(0, params.IndexOfParam("MINERNAME"));
  // FindParam() leaves the store as it was when the name is unknown, whereas GetParam() below adds
  // it; the counts show the difference.
  EXPECT_EQ(nullptr, params.FindParam("Other"));
  EXPECT_EQ(1, params.Count());
  params.GetParam("Other");
  EXPECT_EQ(2, params.Count());
  EXPECT_TRUE(params.GetParam("Other").IsNull());
}

TEST(TAppParams, SameTextTwiceRewritesOnceSameBooleanTwiceRewritesTwice) {
  TTemporaryFolder folder;
  const std::string path = folder.File("AppParams.prm");
  TAppParams params;
  params.SetFileName(path);
  params.GetParam("MinerName").SetAsString("node");
  params.GetParam("Flag").SetAsBoolean(true);
  // The setters have already written the file by now; no separate save is called.
  const std::string written = ReadFile(path);
  EXPECT_EQ(HexOf(Magic() + Count(2) + TextRecord("MinerName", "node") + Str("Flag") + U8(4) +
                  U8(1) + U8(1)),
            HexOf(written));

  // Marks the file so that a rewrite shows.
  WriteFile(path, "marker");
  // An unchanged text is recognised and causes no write, so the marker survives.
  params.GetParam("MinerName").SetAsString("node");
  EXPECT_EQ("marker", ReadFile(path));
  params.GetParam("Other").SetAsString("");  // empty text on an unset text: stays unset
  EXPECT_EQ("marker", ReadFile(path));
  EXPECT_TRUE(params.GetParam("Other").IsNull());
  // A Boolean is written even when it is unchanged. This save also carries "Other", which had been
  // created in memory without reaching the file.
  params.GetParam("Flag").SetAsBoolean(true);
  EXPECT_EQ(HexOf(Magic() + Count(3) + TextRecord("MinerName", "node") + Str("Flag") + U8(4) +
                  U8(1) + U8(1) + UnsetRecord("Other", 0)),
            HexOf(ReadFile(path)));
  WriteFile(path, "marker");
  params.GetParam("Flag").SetAsBoolean(true);
  EXPECT_NE("marker", ReadFile(path));
}

TEST(TAppParams, OpensCreatesAndKeepsTheFilePrivate) {
  TTemporaryFolder folder;
  const std::string path = folder.File("AppParams.prm");
  {
    // Lives in its own block so that it has let go of the file before the second store opens it.
    TAppParams params;
    params.SetFileName(path);
    EXPECT_EQ(path, params.FileName());
    EXPECT_EQ(0, params.Count());
    EXPECT_EQ("", ReadFile(path));  // created empty
    params.GetParam("InternetServerPort").SetAsInteger(4010);
    params.GetParam("DefaultFee").SetAsInt64(7);
    params.Delete("DefaultFee");
    // Deleting a name that does not exist is no error.
    params.Delete("Unknown");
  }
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  // The mask drops the file-type bits of the mode; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // The lock file beside the parameter file is still there after the store is gone, and it is just
  // as private.
  ASSERT_EQ(0, ::stat((path + ".lock").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);

  TAppParams reopened;
  reopened.SetFileName(path);
  // The deleted fee is missing, so the deletion reached the file as well.
  EXPECT_EQ(std::vector<std::string>{"InternetServerPort|1|'4010'"}, DescribeAll(reopened));
  reopened.ClearAndSave();
  // A cleared store writes a complete header with count 0, unlike the zero-length file made on
  // creation.
  EXPECT_EQ(HexOf(Magic() + Count(0)), HexOf(ReadFile(path)));
}

TEST(TAppParams, FileOfAnotherKindStartsEmptyAndIsOverwrittenAtTheFirstChange) {
  TTemporaryFolder folder;
  const std::string path = folder.File("AppParams.prm");
  // A well-formed image apart from the last letter of its magic. Loading it from a stream throws,
  // but opening it as the store's file does not.
  const std::string foreign = Str("TAppParamz") + Count(1) + TextRecord("A", "b");
  WriteFile(path, foreign);
  // Wider permissions to start with, so that the 0600 found after opening must come from the
  // store.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  TAppParams params;
  params.SetFileName(path);
  EXPECT_EQ(0, params.Count());
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);  // made private at once
  // Opening leaves the foreign bytes in place; the first setter below replaces them entirely.
  EXPECT_EQ(HexOf(foreign), HexOf(ReadFile(path)));
  params.GetParam("FirstTime").SetAsBoolean(false);
  EXPECT_EQ(HexOf(Magic() + Count(1) + Str("FirstTime") + U8(4) + U8(1) + U8(0)),
            HexOf(ReadFile(path)));
}

TEST(TAppParams, WithoutAFileSettersChangeMemoryOnly) {
  TTemporaryFolder folder;
  const std::string path = folder.File("AppParams.prm");
  TAppParams params;
  params.SetFileName(path);
  params.GetParam("A").SetAsInteger(1);
  // An empty name detaches the file while the parameters stay in memory.
  params.SetFileName("");
  EXPECT_EQ("", params.FileName());
  params.GetParam("A").SetAsInteger(2);
  params.GetParam("B").SetAsString("x");
  EXPECT_EQ(2, params.GetParam("A").GetAsInteger(0));
  // The file still holds the 1 written before it was detached, and nothing of "B".
  EXPECT_EQ(HexOf(Magic() + Count(1) + Str("A") + U8(1) + U8(1) + U32(1)), HexOf(ReadFile(path)));
}

TEST(TAppParams, TooLongATextIsRefusedAndTheStoreStaysSaveable) {
  TTemporaryFolder folder;
  TAppParams params;
  params.SetFileName(folder.File("AppParams.prm"));
  params.GetParam("Layout").SetAsString("short");
  // The length of a text is stored in 16 bits, so 65535 bytes is the longest that fits. One more
  // is refused before the old value is touched, as "short" is still there afterwards.
  EXPECT_EQ("Invalid stream size! 65536", ExceptionMessageOf<Exception>([&] {
              params.GetParam("Layout").SetAsString(std::string(65536, 'x'));
            }));
  EXPECT_EQ("short", params.GetParam("Layout").GetAsString(""));
  params.GetParam("Layout").SetAsString(std::string(65535, 'y'));
  TAppParams reopened;
  // The first store has to give up the file before the other one opens it, or the open would be
  // refused.
  params.SetFileName("");
  reopened.SetFileName(folder.File("AppParams.prm"));
  EXPECT_EQ(65535u, reopened.GetParam("Layout").GetAsString("").size());
}

// The message a second process gets when it opens the file, or "opened" when it can.
std::string OpenInAnotherProcess(const std::string& path) {
  // The child sends its result back through this pipe, since the two processes share no memory
  // after the fork.
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  // The child must not return into the test program it was copied from. It catches whatever is
  // thrown and ends with _exit(), which skips the destructors and exit handlers inherited from the
  // parent.
  if (child == 0) {
    ::close(channel[0]);
    std::string result = "opened";
    try {
      // Destroyed at the end of the try block, so a file that could be opened is released again
      // before the result is sent.
      TAppParams params;
      params.SetFileName(path);
    } catch (const EFOpenError& e) {
      result = e.what();
    } catch (...) {
      result = "other error";
    }
    const ssize_t written = ::write(channel[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  // Reading ends when the last write end is closed. The parent has closed its own copy just above;
  // otherwise read() would wait forever after the child had finished.
  std::string result;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, got);
  ::close(channel[0]);
  // Collected so that the child does not linger as a zombie; the status itself is not examined,
  // because the text already carries the answer.
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

TEST(TAppParams, ASecondProcessIsRefusedWhileTheFileIsOpen) {
  TTemporaryFolder folder;
  const std::string path = folder.File("AppParams.prm");
  TAppParams params;
  params.SetFileName(path);
  params.GetParam("PeerCache").SetAsString("127.0.0.2:4004");
  // A second write while the file is held: saving must not give up the lock, which the attempt
  // below tests from outside.
  params.GetParam("PeerCache").SetAsString("127.0.0.3:4004");  // the lock survives rewrites
  EXPECT_EQ("Cannot open the parameter file " + path +
                ": another running copy of the program is using it",
            OpenInAnotherProcess(path));
  // Detaching releases the lock at once, although the store itself lives on.
  params.SetFileName("");
  EXPECT_EQ("opened", OpenInAnotherProcess(path));
}

TEST(TAppParams, AnUnopenableFileLeavesTheStoreWithoutAFile) {
  TTemporaryFolder folder;
  // The folder does not exist and the store does not create it, so opening fails.
  const std::string path = folder.File("missing-folder/AppParams.prm");
  TAppParams params;
  EXPECT_NE("(no exception)", ExceptionMessageOf<EFOpenError>([&] { params.SetFileName(path); }));
  // The failed name is not kept; otherwise the setter below would try to write to it.
  EXPECT_EQ("", params.FileName());
  params.GetParam("A").SetAsInteger(1);  // memory only, no error
}

TEST(TAppParams, TheFirstStoreIsTheProcessWideOne) {
  // Relies on no earlier store still holding the process-wide role; the stores of the other tests
  // here are locals and end with their tests.
  auto first = std::make_unique<TAppParams>();
  TAppParams second;
  EXPECT_EQ(first.get(), &TAppParams::Instance());
  first.reset();
  // The role is not passed on to a store that is still alive: once the first is gone, Instance()
  // creates a new one without a file and keeps returning it.
  TAppParams& created = TAppParams::Instance();
  EXPECT_NE(&second, &created);
  EXPECT_EQ(&created, &TAppParams::Instance());
  EXPECT_EQ("", created.FileName());
}

}  // namespace

/*
 * Checks the memory and file streams and the file helpers against literal byte strings, so that a
 * change of byte order, position handling or exception type shows up as a failing test. Reading
 * and writing share one position, which has to be set back to 0 before a stream can be read by the
 * test that filled it. The file tests work inside a temporary folder and look at the result on
 * disk, permission bits included.
 */
#include "core/UStreams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/UExceptions.h"
#include "support/TestSupport.h"

TEST(TMemoryStreamTest, LittleEndianIntegersRoundTrip) {
  TMemoryStream stream;
  stream.WriteUInt8(0xAB);
  stream.WriteUInt16(0x1234);
  stream.WriteUInt32(0x89ABCDEF);
  stream.WriteUInt64(0x0102030405060708ull);
  EXPECT_EQ(HexOf(stream.Bytes()), "AB3412EFCDAB890807060504030201");
  stream.SetPosition(0);
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  ASSERT_TRUE(stream.ReadUInt8(a) && stream.ReadUInt16(b) && stream.ReadUInt32(c) && stream.ReadUInt64(d));
  EXPECT_EQ(a, 0xAB);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0x89ABCDEFu);
  EXPECT_EQ(d, 0x0102030405060708ull);
  // The 1 + 2 + 4 + 8 = 15 bytes are used up by now, so even a one-byte read has to report the
  // end.
  EXPECT_FALSE(stream.ReadUInt8(a));
}

TEST(TMemoryStreamTest, ShortReadsGiveFalseAndKeepTheValue) {
  TMemoryStream stream(BytesOfHex("0102"));
  uint32_t value = 77;
  EXPECT_FALSE(stream.ReadUInt32(value));
  EXPECT_EQ(value, 77u);
  stream.SetPosition(0);
  TRawBytes raw = "kept";
  // A huge count from outside is refused without reserving memory.
  EXPECT_FALSE(stream.ReadRaw(raw, int64_t{1} << 40));
  EXPECT_EQ(raw, "kept");
  stream.SetPosition(0);
  ASSERT_TRUE(stream.ReadRaw(raw, 2));
  EXPECT_EQ(HexOf(raw), "0102");
}

TEST(TMemoryStreamTest, WritesPastTheEndGrowAndSeekClamps) {
  TMemoryStream stream;
  // Moving past the end of an empty stream is allowed; the write at 3 then fills bytes 0 to 2 with
  // zeros and leaves the size at 4.
  stream.SetPosition(3);
  stream.WriteRaw("x");
  EXPECT_EQ(HexOf(stream.Bytes()), "00000078");
  EXPECT_EQ(stream.Seek(-10, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 3);
  // The position is 3 here; cutting the size to 2 pulls it back with it, so nothing remains to be
  // read.
  stream.SetSize(2);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_EQ(stream.Remaining(), 0);
}

TEST(TMemoryStreamTest, ReserveKeepsTheBytesAndWritesFillTheRoom) {
  TMemoryStream stream(std::string("abc"));
  stream.SetPosition(1);
  stream.Reserve(1000);
  EXPECT_GE(stream.Capacity(), 1000);
  // The upper bound keeps a request for 1000 bytes from being rounded up to 2000 or more.
  EXPECT_LT(stream.Capacity(), 2000);
  EXPECT_EQ(stream.Bytes(), "abc");
  EXPECT_EQ(stream.Position(), 1);
  stream.Reserve(10);  // never shrinks
  EXPECT_GE(stream.Capacity(), 1000);
  // Over the middle, then appending at the end, then past the end (zeros between).
  stream.Write("XY", 2);
  stream.Write("de", 2);
  stream.SetPosition(7);
  stream.Write("g", 1);
  // The explicit length of 8 keeps the zero bytes at positions 5 and 6 in the expected string,
  // which would otherwise end at the first of them.
  EXPECT_EQ(HexOf(stream.Bytes()), HexOf(std::string("aXYde\0\0g", 8)));
}

TEST(TFileStreamTest, CreateWriteReopenAndRead) {
  TTemporaryFolder folder;
  const std::string path = folder.File("data.bin");
  {
    // The inner block destroys the writing stream before the file is examined and opened again.
    TFileStream stream(path, TFileStream::TMode::fmCreate, 0600);
    stream.WriteUInt32(0xDEADBEEF);
    stream.WriteRaw("tail");
    stream.Sync();
    EXPECT_EQ(stream.Size(), 8);
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  TFileStream reader(path, TFileStream::TMode::fmOpenRead);
  uint32_t value = 0;
  ASSERT_TRUE(reader.ReadUInt32(value));
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_THROW(reader.WriteUInt8(1), EReadOnlyStorage);
  TMemoryStream copy;
  // The reader has already taken 4 of the 8 bytes, so a request for 100 copies what is left from
  // its position and returns that count.
  EXPECT_EQ(copy.CopyFrom(reader, 100), 4);
  EXPECT_EQ(copy.Bytes(), "tail");
}

TEST(TFileStreamTest, MissingFileRaisesWithItsPath) {
  TTemporaryFolder folder;
  try {
    TFileStream stream(folder.File("missing"), TFileStream::TMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(folder.File("missing")), std::string::npos);
  }
}

TEST(TFileUtilTest, AtomicWriteReplacesWholeOrNothing) {
  TTemporaryFolder folder;
  const std::string path = folder.File("WalletKeys.dat");
  TFileUtil::WriteFileAtomically(path, "first", 0600);
  TFileUtil::WriteFileAtomically(path, "second version", 0600);
  TRawBytes content;
  ASSERT_TRUE(TFileUtil::ReadWholeFile(path, content));
  EXPECT_EQ(content, "second version");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder in the way of the rename: the write fails and the old file is untouched.
  const std::string blocked = folder.File("blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((blocked + "/inner").c_str(), 0700), 0);
  EXPECT_THROW(TFileUtil::WriteFileAtomically(blocked, "x", 0600), EStreamError);
  EXPECT_THROW(TFileUtil::WriteFileAtomically(folder.File("no/such/dir/file"), "x", 0600), EFCreateError);
  ASSERT_TRUE(TFileUtil::ReadWholeFile(path, content));
  EXPECT_EQ(content, "second version");
}

TEST(TFileUtilTest, ForceDirectoriesAndPaths) {
  TTemporaryFolder folder;
  EXPECT_TRUE(TFileUtil::ForceDirectories(folder.File("a/b/c")));
  EXPECT_TRUE(TFileUtil::ForceDirectories(folder.File("a/b/c")));
  TFileUtil::WriteFileAtomically(folder.File("a/file"), "x", 0644);
  // A plain file stands where a folder is needed, so the path cannot be made; this is reported as
  // false, not by an exception.
  EXPECT_FALSE(TFileUtil::ForceDirectories(folder.File("a/file/d")));
  EXPECT_TRUE(TFileUtil::FileExists(folder.File("a/file")));
  // Folders do not count as files here, even when they exist.
  EXPECT_FALSE(TFileUtil::FileExists(folder.File("a/b")));
  EXPECT_EQ(TFileUtil::ExtractFileDir("/x/y/z.log"), "/x/y");
  EXPECT_EQ(TFileUtil::ExtractFileDir("z.log"), "");
  // The root keeps its slash; otherwise the result would look the same as for a name without a
  // folder.
  EXPECT_EQ(TFileUtil::ExtractFileDir("/z.log"), "/");
}

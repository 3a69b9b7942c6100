/*
 * Checks password-based AES-256-CBC encryption against known answers, by round trips and against
 * the openssl command-line tool. The in-memory tests derive keys, encrypt and decrypt, and show
 * that a refused input leaves the output empty. The tool tests put input and password into a
 * temporary folder, run a shell command and compare the bytes that come back, in both directions.
 * Encrypted data starts with the marker "Salted__" and an 8-byte salt, then the padded cipher
 * blocks; the tool's unsalted output has neither marker nor salt and must decrypt too.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "core/UAES.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

// A byte string literal with its zero bytes.
template <size_t N>
TRawBytes Bytes(const char (&literal)[N]) {
  // N counts the terminating zero of the literal, so N - 1 drops just that one: "p\0w\xFF" has N =
  // 5 and gives 4 bytes. Building the string from the pointer alone would stop at the first zero
  // byte.
  return TRawBytes(literal, N - 1);
}

// "Tavrok wallet key text" (22 bytes, two cipher blocks) encrypted by
// `openssl enc -aes-256-cbc -md sha256 -pass pass:secret`.
const std::string kToolBlobHex =
    "53616C7465645F5FFD438AF29B37B11542BF3D48A474823DE836825294F00D7F473BDBADBB435F3337B0A96EFD62"
    "7453";

TEST(TAESCompTest, DeriveKeyAndIVMatchesTheCommandLineTool) {
  // `openssl enc -aes-256-cbc -md sha256 -pass pass:pw -S 3132333435363738 -P`
  TRawBytes key;
  TRawBytes iv;
  // The salt is the eight characters 1 to 8, which the tool's -S option takes as hex 31 to 38. Key
  // and IV need 32 + 16 = 48 bytes, more than one SHA-256 digest, so the IV comes from a second
  // digest chained to the first.
  ASSERT_TRUE(TAESComp::DeriveKeyAndIV("pw", EVP_aes_256_cbc(), TRawBytes("12345678"), key, iv));
  EXPECT_EQ("8D1BCC720731778BA30C865D8ECD4A8BF3BB1E77959579FA9E1CEED56CEC7D97", HexOf(key));
  EXPECT_EQ("426FCB1084F2AED891AAFB427248EC25", HexOf(iv));
}

TEST(TAESCompTest, DeriveKeyAndIVWithoutSaltHashesThePasswordAlone) {
  TRawBytes key;
  TRawBytes iv;
  ASSERT_TRUE(TAESComp::DeriveKeyAndIV("pw", EVP_aes_256_cbc(), std::nullopt, key, iv));
  TRawBytes saltedKey;
  TRawBytes saltedIv;
  ASSERT_TRUE(TAESComp::DeriveKeyAndIV("pw", EVP_aes_256_cbc(), TRawBytes(), saltedKey, saltedIv));
  // SHA-256("pw"); an empty salt contributes no bytes, so both forms agree.
  EXPECT_EQ("30C952FAB122C3F9759F02A6D95C3758B246B4FEE239957B2D4FEE46E26170C4", HexOf(key));
  EXPECT_EQ(HexOf(saltedKey), HexOf(key));
  EXPECT_EQ(HexOf(saltedIv), HexOf(iv));
}

TEST(TAESCompTest, EncryptedLengthAndRoundTrip) {
  struct TCase {
    size_t plainLength;
    size_t encryptedLength;
  };
  // Padding adds 1 to 16 bytes, so the size is 16 + (n / 16 + 1) * 16. A length of 15 gives 32, 16
  // gains a whole padding block and gives 48, and 1000 gives 16 + 63 * 16 = 1024.
  for (const TCase& c : {TCase{0, 32}, TCase{1, 32}, TCase{15, 32}, TCase{16, 48}, TCase{17, 48},
                         TCase{1000, 1024}}) {
    TRawBytes plain(c.plainLength, '\0');
    // The values wrap at 256, so the longer cases hold zero bytes and bytes above 127.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
    const TRawBytes encrypted = TAESComp::EncryptText(plain, "password");
    EXPECT_EQ(c.encryptedLength, encrypted.size()) << "plain length " << c.plainLength;
    EXPECT_EQ("Salted__", encrypted.substr(0, 8));
    // The old content must be replaced, not extended; for plain length 0 the result has to be
    // empty.
    TRawBytes decrypted = "junk";
    EXPECT_TRUE(TAESComp::DecryptText(encrypted, "password", decrypted));
    EXPECT_EQ(HexOf(plain), HexOf(decrypted)) << "plain length " << c.plainLength;
  }
}

TEST(TAESCompTest, EachEncryptionUsesANewSalt) {
  const TRawBytes first = TAESComp::EncryptText("same text", "pw");
  const TRawBytes second = TAESComp::EncryptText("same text", "pw");
  // Bytes 8 to 15 are the salt, right behind the marker.
  EXPECT_NE(HexOf(first.substr(8, 8)), HexOf(second.substr(8, 8)));
  EXPECT_NE(HexOf(first), HexOf(second));
  TRawBytes plain;
  EXPECT_TRUE(TAESComp::DecryptText(second, "pw", plain));
  EXPECT_EQ("same text", plain);
}

TEST(TAESCompTest, PasswordBytesAreUsedExactly) {
  const TRawBytes password = Bytes("p\0w\xFF");
  const TRawBytes encrypted = TAESComp::EncryptText("zero inside", password);
  TRawBytes plain;
  EXPECT_TRUE(TAESComp::DecryptText(encrypted, password, plain));
  EXPECT_EQ("zero inside", plain);
}

TEST(TAESCompTest, WrongPasswordOrDamagedInputIsRefused) {
  // The format carries no checksum, so a wrong password shows only through bad padding. The fixed
  // blob gives the same outcome on each run, while a fresh salt would let a wrong password end in
  // valid padding about once in 256 runs.
  const TRawBytes blob = BytesOfHex(kToolBlobHex);
  TRawBytes flipped = blob;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  struct TCase {
    const char* what;
    TRawBytes input;
    TRawBytes password;
  };
  // With the last block missing, the first block decrypts correctly to "Tavrok wallet ke", but its
  // final byte 'e' is 101, beyond the largest padding value of 16, so it is refused.
  const TCase cases[] = {
      {"wrong password", blob, "Secret"},
      {"empty password", blob, ""},
      {"last byte flipped", flipped, "secret"},
      {"last block missing", blob.substr(0, 32), "secret"},
      {"length not a multiple of 16", blob.substr(0, 40), "secret"},
      {"one byte appended", blob + "x", "secret"},
      {"marker and salt only", blob.substr(0, 16), "secret"},
      {"marker, 15 bytes", blob.substr(0, 15), "secret"},
      {"marker alone", "Salted__", "secret"},
      {"empty input", "", "secret"},
      {"short unsalted input", "abc", "secret"},
  };
  for (const TCase& c : cases) {
    TRawBytes plain = "previous";
    EXPECT_FALSE(TAESComp::DecryptText(c.input, c.password, plain)) << c.what;
    EXPECT_EQ("", plain) << c.what;
  }
  TRawBytes plain;
  EXPECT_TRUE(TAESComp::DecryptText(blob, "secret", plain));
  EXPECT_EQ("Tavrok wallet key text", plain);
}

TEST(TAESCompTest, OneStringMayBeInputAndOutput) {
  TRawBytes text = TAESComp::EncryptText("in place", "pw");
  // Input and output are the same object, so the input has to be used up before the output is
  // cleared or written.
  EXPECT_TRUE(TAESComp::DecryptText(text, "pw", text));
  EXPECT_EQ("in place", text);
  text = TAESComp::EncryptText("in place", "pw");
  text.pop_back();  // no longer whole blocks: refused whatever the password
  EXPECT_FALSE(TAESComp::DecryptText(text, "pw", text));
  EXPECT_EQ("", text);
}

TEST(TAESCompTest, ByteArraysRoundTrip) {
  const TDynRawBytes plain{0, 1, 2, 255, 0};
  const TDynRawBytes encrypted = TAESComp::EncryptBytes(plain, "pw");
  EXPECT_EQ(32u, encrypted.size());
  TDynRawBytes decrypted{9};
  EXPECT_TRUE(TAESComp::DecryptBytes(encrypted, "pw", decrypted));
  EXPECT_EQ(plain, decrypted);
  // Here decrypted still holds the plain bytes of the call before, so finding it empty afterwards
  // proves that the refusal cleared it.
  EXPECT_FALSE(TAESComp::DecryptBytes(TDynRawBytes(encrypted.begin(), encrypted.end() - 1), "pw",
                                      decrypted));
  EXPECT_TRUE(decrypted.empty());
}

// Runs the openssl command-line tool on files of a temporary folder.
class TAESCompToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so a machine without the tool
    // reports skipped tests, not failures.
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the openssl command-line tool is not installed";
    }
  }

  // The tool's password argument: "pass:" for the empty password (the tool reads no empty
  // line from a file), else a file holding the password.
  std::string PassArgument(const std::string& password) {
    if (password.empty()) return "pass:";
    const std::string path = folder_.File("password");
    // The newline ends the line the tool reads and is not part of the password. Going through a
    // file also keeps the shell from splitting "correct horse" into two words.
    TFileUtil::WriteFileAtomically(path, password + "\n", 0600);
    return "file:" + path;
  }

  // Runs `openssl enc -aes-256-cbc -md sha256 <options>` on input and gives its output.
  TRawBytes RunTool(const std::string& options, const std::string& password,
                    const TRawBytes& input) {
    const std::string in = folder_.File("in");
    const std::string out = folder_.File("out");
    TFileUtil::WriteFileAtomically(in, input, 0600);
    // The options go in unquoted, so that one string such as "-e -nosalt" reaches the tool as two
    // switches.
    const std::string command = "openssl enc -aes-256-cbc -md sha256 " + options + " -pass " +
                                PassArgument(password) + " -in " + in + " -out " + out +
                                " 2>/dev/null";
    // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded and
    // the caller still compares whatever was read.
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    TRawBytes output;
    EXPECT_TRUE(TFileUtil::ReadWholeFile(out, output));
    return output;
  }

  // Each run overwrites the same file names in this folder, so runs within one test must follow
  // one another.
  TTemporaryFolder folder_;
};

TEST_F(TAESCompToolTest, ToolDecryptsOurOutput) {
  const TRawBytes plain = Bytes("wallet key \0\xFF text of more than one block");
  for (const std::string password : {"correct horse", ""}) {
    const TRawBytes encrypted = TAESComp::EncryptText(plain, password);
    EXPECT_EQ(HexOf(plain), HexOf(RunTool("-d", password, encrypted)))
        << "password \"" << password << "\"";
  }
}

TEST_F(TAESCompToolTest, WeDecryptTheToolsOutput) {
  const TRawBytes plain = Bytes("payload \0 with a zero byte");
  struct TCase {
    const char* options;
    const char* password;
  };
  // With -nosalt the tool writes bare cipher blocks and derives the key from the password alone,
  // so decryption has to recognise the form by the absent marker.
  for (const TCase& c : {TCase{"-e", "correct horse"}, TCase{"-e", ""},
                         TCase{"-e -nosalt", "correct horse"}, TCase{"-e -nosalt", ""}}) {
    const TRawBytes encrypted = RunTool(c.options, c.password, plain);
    TRawBytes decrypted;
    EXPECT_TRUE(TAESComp::DecryptText(encrypted, c.password, decrypted))
        << c.options << " password \"" << c.password << "\"";
    EXPECT_EQ(HexOf(plain), HexOf(decrypted)) << c.options << " password \"" << c.password << "\"";
  }
}

}  // namespace

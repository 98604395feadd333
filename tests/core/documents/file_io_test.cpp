// get_file_metadata, read_file_base64 and the file side of extract_pdf_text:
// answers, base64 padding, and the operating system's error texts.
#include "core/documents/file_io.h"
#include "common/os_error.h"
#include "core/documents/documents.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrix::documents {
namespace {

using test_support::TempDir;
using test_support::write_file;

// An encoder written out longhand, to check the library one on bulk data.
std::string reference_base64(const std::string& in) {
  // This is the standard base64 alphabet, with + and / as the last two symbols; the encoder never
  // emits line breaks.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four symbols; the loop stops with 0, 1 or 2 bytes left,
  // because i + 2 < size needs three bytes remaining.
  for (; i + 2 < in.size(); i += 3) {
    // The three bytes pack into 24 bits, read from the top as four 6-bit indexes; for "foo" this
    // gives Zm9v.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // With one byte left, its 8 bits fill the first symbol and two bits of the second, and "==" pads
  // the group to four symbols, so "f" gives Zg==.
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // With two bytes left, 16 bits fill three symbols and one '=' pads the group, so "fo" gives
    // Zm8=.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// These are the same texts the file commands are expected to report below, checked here with raw
// errno numbers.
TEST(OsErrorText, IsTheSystemMessageWithTheCode) {
  EXPECT_EQ(common::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(common::os_error_text(21), "Is a directory (os error 21)");
  EXPECT_EQ(common::os_error_text(13), "Permission denied (os error 13)");
}

// The whole dump is compared, so any member besides size would fail the test, including for an
// empty file.
TEST(GetFileMetadata, AnswersTheSizeAsTheOnlyMember) {
  TempDir dir;
  write_file(dir.file("empty"), "");
  write_file(dir.file("five"), "12345");
  const auto empty = get_file_metadata(dir.file("empty"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value().dump(), R"({"size":0})");
  const auto five = get_file_metadata(dir.file("five"));
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_EQ(five.value().dump(), R"({"size":5})");
}

TEST(GetFileMetadata, FollowsLinks) {
  TempDir dir;
  write_file(dir.file("target"), "123456789");
  // The expected 9 is the target's length and not the size of the link itself, which shows that
  // the size is read through the link.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  const auto result = get_file_metadata(dir.file("link"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["size"], 9);
}

TEST(GetFileMetadata, AFolderAnswersWhatTheFileSystemReports) {
  TempDir dir;
  struct stat st {};
  // A folder's reported size depends on the file system, so the test compares it with stat's
  // answer rather than with a fixed number.
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  const auto result = get_file_metadata(dir.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value()["size"], static_cast<std::uint64_t>(st.st_size));
}

TEST(GetFileMetadata, LargeSizesAreNotTruncated) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  write_file(path, "");
  const std::uint64_t size = 5ull << 30;  // past 32 bits, sparse so it costs nothing
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  const auto result = get_file_metadata(path);
  ASSERT_TRUE(result.ok()) << result.error();
  // Reading the value as uint64 catches a size cut to 32 bits, which would show up as 1 GiB
  // instead of 5 GiB.
  EXPECT_EQ(result.value()["size"].get<std::uint64_t>(), size);
}

// One failing path, run through each of three file commands; each command must report the same OS
// error text.
struct FailureCase {
  const char* name;
  std::string path;  // relative names are placed in a fresh folder
  std::string expected;
  bool has_size_anyway = false;  // get_file_metadata answers for it
};

class FileCommandFailures : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Turns a case's path into a real path inside dir. The angle-bracket markers build the folder
  // itself, a link to a missing file, or a name below a plain file.
  std::string resolve(const TempDir& dir) const {
    const std::string& p = GetParam().path;
    if (p == "<folder>") return dir.path().string();
    if (p == "<dangling>") {
      EXPECT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
      return dir.file("dangling");
    }
    if (p == "<under-a-file>") {
      write_file(dir.file("plain"), "x");
      return dir.file("plain") + "/inside";
    }
    // A path with an embedded NUL is appended to an existing file's name, so a reader that stopped
    // at the NUL would find the file instead of failing.
    if (p.find('\0') != std::string::npos) {
      write_file(dir.file("real"), "x");
      return dir.file("real") + p;
    }
    // The empty path is passed on as it is, because joining it to the folder would name the folder
    // itself.
    return p.empty() ? p : dir.file(p);
  }
};

TEST_P(FileCommandFailures, GetFileMetadata) {
  TempDir dir;
  const auto result = get_file_metadata(resolve(dir));
  // A folder has a size, so get_file_metadata succeeds for it, while the two readers still fail
  // with the directory error.
  if (GetParam().has_size_anyway) {
    EXPECT_TRUE(result.ok());
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().expected);
}

TEST_P(FileCommandFailures, ReadFileBase64) {
  TempDir dir;
  const auto result = read_file_base64(resolve(dir));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().expected);
}

TEST_P(FileCommandFailures, ExtractPdfText) {
  TempDir dir;
  const auto result = extract_pdf_text(resolve(dir));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileCommandFailures,
    ::testing::Values(FailureCase{"Missing", "missing.pdf", "No such file or directory (os error 2)"},
                      FailureCase{"EmptyPath", "", "No such file or directory (os error 2)"},
                      FailureCase{"DanglingLink", "<dangling>", "No such file or directory (os error 2)"},
                      FailureCase{"BelowAPlainFile", "<under-a-file>", "Not a directory (os error 20)"},
                      FailureCase{"Folder", "<folder>", "Is a directory (os error 21)", true},
                      // Cut at the NUL the path would name the existing file "real".
                      FailureCase{"EmbeddedNul", std::string("\0.pdf", 5), "Invalid argument (os error 22)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(FileCommandFailures, UnreadableFileIsPermissionDenied) {
  // The effective root user bypasses permission bits, so the chmod to 0 below would not make the
  // read fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_file(dir.file("locked"), "secret");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0), 0);
  // Both readers open the same locked file and must each report errno 13's text.
  for (const auto& result : {read_file_base64(dir.file("locked")), extract_pdf_text(dir.file("locked"))}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Permission denied (os error 13)");
  }
}

struct Base64Case {
  std::string bytes;
  std::string expected;
};

class ReadFileBase64Padding : public ::testing::TestWithParam<Base64Case> {};

TEST_P(ReadFileBase64Padding, EncodesTheWholeFile) {
  TempDir dir;
  write_file(dir.file("data"), GetParam().bytes);
  const auto result = read_file_base64(dir.file("data"));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result.value().is_string());
  EXPECT_EQ(result.value().get<std::string>(), GetParam().expected);
}

// The cases cover each remainder of length modulo 3, plus a lone NUL byte and three bytes whose
// encoding uses both + and /.
INSTANTIATE_TEST_SUITE_P(Cases, ReadFileBase64Padding,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                                           Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{std::string("\0", 1), "AA=="},
                                           Base64Case{"\xfb\xff\xbf", "+/+/"}));

TEST(ReadFileBase64, BulkBinaryDataMatchesTheLonghandEncoderOnOneLine) {
  TempDir dir;
  std::mt19937 random(7);
  // 3 MiB plus 2 bytes leaves a remainder of 2, so the bulk path also ends with one '=' of
  // padding; the fixed seed makes the data the same on every run.
  std::string bytes(3 * 1024 * 1024 + 2, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  write_file(dir.file("data"), bytes);
  const auto result = read_file_base64(dir.file("data"));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string text = result.value().get<std::string>();
  // Every three bytes, rounded up, give four symbols: (3145730 + 2) / 3 * 4 = 4194308.
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  // The output must be one unbroken line, so any encoder that wraps lines would fail here.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text, reference_base64(bytes));
}

TEST(ReadFileBase64, ReadsFilesThatReportNoSizeToTheirEnd) {
  // Files under /proc report a size of 0 but have content (this table
  // changes between the two reads only if mounts change meanwhile).
  const std::string expected = test_support::read_file("/proc/self/mountinfo");
  // An empty expected text would let a reader that trusts the reported size of 0 pass the
  // comparison.
  ASSERT_FALSE(expected.empty());
  const auto result = read_file_base64("/proc/self/mountinfo");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), reference_base64(expected));
}

TEST(ReadFileBase64, ReadsAPipeWhoseLengthIsUnknownToItsEnd) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  // A FIFO reports no length, so the reader has to keep reading until the writer closes its end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes(3 * 1024 * 1024 + 1, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  // The writer runs on its own thread because opening a FIFO for writing blocks until a reader
  // opens the other end.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  const auto result = read_file_base64(fifo);
  // The join comes after the read, because the writer's stream closes when its lambda ends, and
  // that close is what ends the reader's input.
  writer.join();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), reference_base64(bytes));
}

TEST(ReadFileBase64, FollowsLinks) {
  TempDir dir;
  write_file(dir.file("target"), "fo");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  const auto result = read_file_base64(dir.file("link"));
  ASSERT_TRUE(result.ok()) << result.error();
  // Zm8= encodes the target's "fo", which shows the link was followed to its target.
  EXPECT_EQ(result.value(), "Zm8=");
}

}  // namespace
}  // namespace kestrix::documents

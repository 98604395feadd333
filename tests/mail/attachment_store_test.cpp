// Saving attachments: safe and numbered names, names kept apart, own files
// replaced, folders made.
#include "mail/attachment_store.h"
#include "tests/support/limits.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kestrix::mail {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SaveAttachment, DifferentContentKeptApart) {
  test_support::TempDir dir("store");
  auto a = save_attachment(dir.path(), "invoice.pdf", "first invoice");
  auto b = save_attachment(dir.path(), "invoice.pdf", "second invoice");
  auto c = save_attachment(dir.path(), "invoice.pdf", "third invoice");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.value(), dir.path() / "invoice.pdf");
  // Numbering starts at 2 and goes before the extension, and each new content takes the next free
  // number.
  EXPECT_EQ(b.value(), dir.path() / "invoice (2).pdf");
  EXPECT_EQ(c.value(), dir.path() / "invoice (3).pdf");
  EXPECT_EQ(read(a.value()), "first invoice");
  EXPECT_EQ(read(b.value()), "second invoice");
  EXPECT_EQ(read(c.value()), "third invoice");
}

TEST(SaveAttachment, SameContentReplacesItsOwnFile) {
  test_support::TempDir dir("store");
  auto a = save_attachment(dir.path(), "invoice.pdf", "first");
  auto b = save_attachment(dir.path(), "invoice.pdf", "second");
  auto again_b = save_attachment(dir.path(), "invoice.pdf", "second");
  auto again_a = save_attachment(dir.path(), "invoice.pdf", "first");
  ASSERT_TRUE(a.ok() && b.ok() && again_a.ok() && again_b.ok());
  // Saving bytes that match an existing copy returns that copy, even a numbered one, instead of
  // adding a number, so the folder keeps exactly two files.
  EXPECT_EQ(again_a.value(), a.value());
  EXPECT_EQ(again_b.value(), b.value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(SaveAttachment, SameSizeDifferentBytesIsDifferent) {
  test_support::TempDir dir("store");
  auto a = save_attachment(dir.path(), "x", "aaaa");
  auto b = save_attachment(dir.path(), "x", "aaab");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  // Content is compared byte by byte: equal sizes alone do not make a match.
  EXPECT_EQ(b.value().filename(), "x (2)");
}

TEST(SaveAttachment, EmptyContent) {
  test_support::TempDir dir("store");
  auto a = save_attachment(dir.path(), "empty.pdf", "");
  auto b = save_attachment(dir.path(), "empty.pdf", "");
  ASSERT_TRUE(a.ok() && b.ok());
  // Two empty saves match each other, so the second returns the first file, which stays zero bytes
  // long.
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(fs::file_size(a.value()), 0u);
}

TEST(SaveAttachment, NeverFollowsALinkOrWritesIntoAFolder) {
  test_support::TempDir dir("store");
  test_support::TempDir outside("outside");
  const fs::path target = outside.path() / "victim";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, dir.path() / "a.pdf");
  fs::create_directory(dir.path() / "b.pdf");
  // The link points at a file holding these very bytes, yet it is not taken as an own copy: the
  // save moves on to "(2)" and the target outside stays unchanged. A folder under the name is
  // skipped the same way.
  auto a = save_attachment(dir.path(), "a.pdf", "keep");  // same bytes as the link's target
  auto b = save_attachment(dir.path(), "b.pdf", "data");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(a.value().filename(), "a (2).pdf");
  EXPECT_EQ(b.value().filename(), "b (2).pdf");
  EXPECT_EQ(read(target), "keep");
}

TEST(SaveAttachment, OsErrorsAreReported) {
  test_support::TempDir dir("store");
  auto r = save_attachment(dir.path() / "missing", "a.pdf", "x");
  ASSERT_FALSE(r.ok());
  // Errors read as the system's message followed by "(os error N)"; 2 is the folder that does not
  // exist.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // 300 characters plus ".pdf" exceed the 255-byte name limit common to Linux file systems, which
  // gives error 36.
  auto longer = save_attachment(dir.path(), std::string(300, 'n') + ".pdf", "x");
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error(), "File name too long (os error 36)");
}

TEST(SaveAttachment, FailedWriteLeavesNothingBehind) {
  test_support::TempDir dir("store");
  const std::string bytes(5000, 'p');
  {
    test_support::FileSizeLimit limit(1000);
    // 5000 bytes against a 1000-byte limit makes the write fail with error 27, and the folder must
    // be empty afterwards, so no partial file is left.
    auto r = save_attachment(dir.path(), "big.pdf", bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File too large (os error 27)");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // An own copy being replaced stays whole when the rewrite fails.
  ASSERT_TRUE(save_attachment(dir.path(), "big.pdf", bytes).ok());
  {
    test_support::FileSizeLimit limit(1000);
    // These bytes match big.pdf, so the save rewrites that file; the failed rewrite must leave the
    // old content whole and add no other file.
    EXPECT_FALSE(save_attachment(dir.path(), "big.pdf", bytes).ok());
  }
  EXPECT_EQ(read(dir.path() / "big.pdf"), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(EnsureFolder, CreatesParentsAndAcceptsExisting) {
  test_support::TempDir dir("store");
  const fs::path folder = dir.path() / "a" / "b" / "attachments";
  EXPECT_TRUE(ensure_folder(folder).ok());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(ensure_folder(folder).ok());
  { std::ofstream(dir.path() / "file") << "x"; }
  // A plain file where a parent folder should be gives error 20.
  auto r = ensure_folder(dir.path() / "file" / "attachments");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(SafeFileName, KeepsOnlyTheLastComponent) {
  // Only the text after the last slash or backslash is kept, and a leading letter-and-colon drive
  // prefix is dropped; "1:x.pdf" keeps its colon because the prefix must be a letter. Absent,
  // empty, "." and ".." names, and names left empty after stripping, fall back to attachment_ plus
  // the index: "x/.." with index 9 gives attachment_9.
  struct Case {
    std::optional<std::string> in;
    std::uint64_t index;
    const char* out;
  } cases[] = {
      {std::string("发票.pdf"), 3, "发票.pdf"},
      {std::string("../../x.pdf"), 1, "x.pdf"},
      {std::string("C:\\temp\\x.pdf"), 1, "x.pdf"},
      {std::string("C:x.pdf"), 1, "x.pdf"},
      {std::string("d:report.pdf"), 1, "report.pdf"},
      {std::string("/etc/passwd"), 1, "passwd"},
      {std::string("a/b\\c/Invoice Final.PDF"), 1, "Invoice Final.PDF"},
      {std::string("1:x.pdf"), 1, "1:x.pdf"},
      {std::nullopt, 2, "attachment_2"},
      {std::string(""), 4, "attachment_4"},
      {std::string("."), 5, "attachment_5"},
      {std::string(".."), 6, "attachment_6"},
      {std::string("dir/"), 7, "attachment_7"},
      {std::string("C:"), 8, "attachment_8"},
      {std::string("x/.."), 9, "attachment_9"},
  };
  // An absent name prints as (none) in a failure message.
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in, c.index), c.out) << c.in.value_or("(none)");
}

TEST(NumberedName, BeforeTheExtension) {
  // The number goes before the last dot only, so archive.tar.gz keeps .tar in the stem. A name
  // with no dot, or whose only dot comes first, takes the number at its end.
  EXPECT_EQ(numbered_name("invoice.pdf", 2), "invoice (2).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(numbered_name("attachment_3", 2), "attachment_3 (2)");
  EXPECT_EQ(numbered_name(".hidden", 2), ".hidden (2)");
}

}  // namespace
}  // namespace kestrix::mail

// Small helpers shared by the document tests: a temporary folder that is
// removed again, and whole-file writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrix::documents::testing {

// Creates a uniquely named folder under the system temporary directory and deletes it, with
// everything inside, when the object is destroyed. Copying is deleted, so exactly one object owns
// the folder and removes it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-documents-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside the buffer itself, which is why the pattern is a
    // mutable string. If it fails, the constructor throws and no object exists.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Errors are collected in an error_code rather than thrown, so the destructor never throws,
    // even if the folder is already gone.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // A fatal assertion in a void helper only returns from this helper. The calling test keeps
  // running after a failed write.
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
  // than an error.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestrix::documents::testing

// Whole-file reads and writes for tests. A write that fails throws, so a
// test never goes on with a fixture it did not get.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace test_support

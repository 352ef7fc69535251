/*
 * Gives each test its own directory on disk, with helpers to fill and inspect it. SetUp sets dir_
 * before the test body, and the helpers resolve bare names against it. The static read instead
 * takes a full path, such as write returns.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kyven::testing_support {

// A fresh directory per test, removed afterwards.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyven-test-XXXXXX").string();
    // mkdtemp overwrites the trailing X's in place, so pattern must be a writable buffer and
    // afterwards holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of this statement, flushing content before the path
    // is returned.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  static std::string read(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }

  // Every name in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  // Only builds the path: "a.bin", process 42, attempt 0 give ".a.bin.42.0.tmp" in dir_.
  std::string temporary(const std::string& name, int attempt) const {
    return path(fmt::format(".{}.{}.{}.tmp", name, ::getpid(), attempt));
  }

  std::filesystem::path dir_;
};

}  // namespace kyven::testing_support

#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

// A private directory for the files of one test, removed afterwards.
class TempFiles {
 public:
  TempFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyven-io-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~TempFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  std::string write(std::string_view name, std::string_view content) const {
    std::string file = path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

 private:
  std::filesystem::path dir_;
};

// Expected messages are written with "{}" where the path goes (only the
// first one: shown tokens may hold \u{...} escapes).
inline std::string with_path(std::string_view expected, const std::string& path) {
  const auto at = expected.find("{}");
  if (at == std::string_view::npos) {
    return std::string(expected);
  }
  return fmt::format("{}{}{}", expected.substr(0, at), path, expected.substr(at + 2));
}

// A temporary folder for a test, removed afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

// A folder of its own under the system's temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("quenlark-test-" + std::to_string(++counter) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Writes `content` to `name` in the folder; returns its path.
  std::string write(const std::string& name, std::string_view content) const {
    const auto p = path_ / utf8Path(name);
    std::ofstream(p, std::ios::binary) << content;
    return utf8(p);
  }
  std::string path(const std::string& name = "") const {
    return utf8(name.empty() ? path_ : path_ / utf8Path(name));
  }

  // Paths are UTF-8 in the program; std::filesystem would take a narrow string in the ANSI code
  // page on Windows.
  static std::filesystem::path utf8Path(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
  }
  static std::string utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support

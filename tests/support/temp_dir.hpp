#pragma once
// A directory of its own under the system's temporary directory for one
// test, removed with everything in it when the test is done. An empty path
// means none could be made; the tests that use it fail on their first write.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kez::test_support {

class TempDir {
 public:
  // `prefix` names the directory after the test that made it, so one left
  // behind by a killed run says where it came from.
  explicit TempDir(std::string_view prefix = "kez-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kez::test_support

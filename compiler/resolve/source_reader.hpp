#pragma once
// What discovery asks of the place module files live: canonical paths,
// directory listings with each entry's type (links not followed), the type
// of a root path (links followed) and whole file contents. `kezc` reads the
// disk; tests, benchmarks and fuzz targets hand the same discovery a
// program held in memory, so both go through every rule of the walk.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace kez::resolve {

class SourceReader {
 public:
  enum class Kind { File, Directory, Other };  // Other: links and special files

  struct Entry {
    std::string name;
    Kind kind = Kind::Other;
    std::error_code type_error;  // set when the entry's type could not be read
  };

  virtual ~SourceReader() = default;

  virtual std::expected<std::filesystem::path, std::error_code> canonical(
      const std::filesystem::path& path) const = 0;
  // The entries of a directory in no particular order.
  virtual std::expected<std::vector<Entry>, std::error_code> list_directory(
      const std::filesystem::path& directory) const = 0;
  // Following links; false when the path is missing or unreadable.
  virtual bool is_directory(const std::filesystem::path& path) const = 0;
  virtual bool is_regular_file(const std::filesystem::path& path) const = 0;
  // The file's bytes, or the reason they cannot be had.
  virtual std::expected<std::string, std::string> read_file(const std::filesystem::path& path) const = 0;
};

class DiskReader final : public SourceReader {
 public:
  std::expected<std::filesystem::path, std::error_code> canonical(
      const std::filesystem::path& path) const override;
  std::expected<std::vector<Entry>, std::error_code> list_directory(
      const std::filesystem::path& directory) const override;
  bool is_directory(const std::filesystem::path& path) const override;
  bool is_regular_file(const std::filesystem::path& path) const override;
  std::expected<std::string, std::string> read_file(const std::filesystem::path& path) const override;
};

// Files by path; a directory exists when some file lies below it. Relative
// paths are taken from "/", and paths are compared in lexically normal
// form, so "p/./a.kez" and "/p/a.kez" are one file. Holds no links.
class MemoryReader final : public SourceReader {
 public:
  // Replaces a file already at `path`.
  void add_file(const std::filesystem::path& path, std::string text);

  std::expected<std::filesystem::path, std::error_code> canonical(
      const std::filesystem::path& path) const override;
  std::expected<std::vector<Entry>, std::error_code> list_directory(
      const std::filesystem::path& directory) const override;
  bool is_directory(const std::filesystem::path& path) const override;
  bool is_regular_file(const std::filesystem::path& path) const override;
  std::expected<std::string, std::string> read_file(const std::filesystem::path& path) const override;

 private:
  static std::filesystem::path normal(const std::filesystem::path& path);

  std::map<std::filesystem::path, std::string> files_;
  // Each directory's own entries, by name.
  std::map<std::filesystem::path, std::map<std::string, Kind>> directories_;
};

}  // namespace kez::resolve

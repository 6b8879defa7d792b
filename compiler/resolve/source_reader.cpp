#include "compiler/resolve/source_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace kez::resolve {
namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<fs::path, std::error_code> DiskReader::canonical(const fs::path& path) const {
  std::error_code error;
  fs::path out = fs::canonical(path, error);
  if (error) return std::unexpected(error);
  return out;
}

std::expected<std::vector<SourceReader::Entry>, std::error_code> DiskReader::list_directory(
    const fs::path& directory) const {
  std::vector<Entry> entries;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return std::unexpected(error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(error);
    Entry entry{it->path().filename().native(), Kind::Other, {}};
    // The type read with the listing, without a call per entry where the
    // file system hands it over.
    fs::file_status status = it->symlink_status(entry.type_error);
    if (!entry.type_error) {
      if (fs::is_regular_file(status)) entry.kind = Kind::File;
      else if (fs::is_directory(status)) entry.kind = Kind::Directory;
    }
    entries.push_back(std::move(entry));
  }
  if (error) return std::unexpected(error);
  return entries;
}

bool DiskReader::is_directory(const fs::path& path) const {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool DiskReader::is_regular_file(const fs::path& path) const {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::expected<std::string, std::string> DiskReader::read_file(const fs::path& path) const {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(reason(errno));
  std::string text;
  char buffer[1 << 16];
  errno = 0;
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  // A path that turned into a directory since the walk reads as EISDIR.
  if (std::ferror(file.get())) return std::unexpected(reason(errno != 0 ? errno : EIO));
  return text;
}

fs::path MemoryReader::normal(const fs::path& path) {
  fs::path out = (path.is_absolute() ? path : fs::path("/") / path).lexically_normal();
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

void MemoryReader::add_file(const fs::path& path, std::string text) {
  fs::path file = normal(path);
  Kind kind = Kind::File;
  for (fs::path at = file; at != at.root_path(); at = at.parent_path()) {
    directories_[at.parent_path()].emplace(at.filename().native(), kind);
    kind = Kind::Directory;
  }
  files_[file] = std::move(text);
}

std::expected<fs::path, std::error_code> MemoryReader::canonical(const fs::path& path) const {
  fs::path out = normal(path);
  if (!files_.contains(out) && !directories_.contains(out)) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return out;
}

std::expected<std::vector<SourceReader::Entry>, std::error_code> MemoryReader::list_directory(
    const fs::path& directory) const {
  fs::path at = normal(directory);
  auto found = directories_.find(at);
  if (found == directories_.end()) {
    return std::unexpected(std::make_error_code(files_.contains(at) ? std::errc::not_a_directory
                                                                    : std::errc::no_such_file_or_directory));
  }
  std::vector<Entry> entries;
  for (const auto& [name, kind] : found->second) entries.push_back(Entry{name, kind, {}});
  return entries;
}

bool MemoryReader::is_directory(const fs::path& path) const { return directories_.contains(normal(path)); }

bool MemoryReader::is_regular_file(const fs::path& path) const { return files_.contains(normal(path)); }

std::expected<std::string, std::string> MemoryReader::read_file(const fs::path& path) const {
  fs::path at = normal(path);
  if (auto found = files_.find(at); found != files_.end()) return found->second;
  return std::unexpected(reason(directories_.contains(at) ? EISDIR : ENOENT));
}

}  // namespace kez::resolve

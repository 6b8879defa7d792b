/*
 * Supplies module discovery with paths, listings and file contents, either from the disk through
 * POSIX calls and std::filesystem or from maps held in memory. Failures come back as error codes
 * or as text, and both readers take the wording of read failures from the same helper. In memory,
 * add_file fills two maps that have to agree, one with file texts and one with directory entries,
 * and lookups bring their path to the same normal form first.
 */
#include "compiler/resolve/source_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/core/posix_io.hpp"

namespace kez::resolve {
namespace fs = std::filesystem;

namespace {

// Turns an errno value into its system text, such as "No such file or directory" for ENOENT. Tests
// compare this wording.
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
  // Closes the directory on each way out of the function.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), &closedir);
  if (!dir) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each pass because other calls in the loop may have set it.
    errno = 0;
    const dirent* found = readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
      break;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite its buffer. Kind stays Other
    // unless a regular file or directory is recognised below.
    Entry entry{std::string(name), Kind::Other, {}};
    // The type comes with the listing on most file systems; a call per entry
    // is made only where it does not.
    unsigned char type = found->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      // Looks the name up relative to the open directory and does not follow links, so a link
      // stays Other here too. A failure is stored in the entry and the listing goes on.
      if (fstatat(dirfd(dir.get()), found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.type_error = std::error_code(errno, std::generic_category());
      } else if (S_ISREG(status.st_mode)) {
        type = DT_REG;
      } else if (S_ISDIR(status.st_mode)) {
        type = DT_DIR;
      }
    }
    if (type == DT_REG) entry.kind = Kind::File;
    else if (type == DT_DIR) entry.kind = Kind::Directory;
    entries.push_back(std::move(entry));
  }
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason(errno));
  std::string text;
  // A path that turned into a directory since the walk reads as EISDIR.
  const int error = core::read_all(fd, text);
  ::close(fd);
  // The descriptor is already closed here, and `error` was saved before that, so close cannot
  // change it. Text read before a failure is dropped.
  if (error != 0) return std::unexpected(reason(error));
  return text;
}

fs::path MemoryReader::normal(const fs::path& path) {
  fs::path out = (path.is_absolute() ? path : fs::path("/") / path).lexically_normal();
  // Normalising can leave a trailing slash, as in "/p/" from "p/a/..", which would miss the key
  // "/p". The root has no file name either and is kept.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

void MemoryReader::add_file(const fs::path& path, std::string text) {
  fs::path file = normal(path);
  Kind kind = Kind::File;
  // Climbs to the root and lists each step in its parent: "/p/a.kez" adds file `a.kez` to "/p",
  // then directory `p` to "/".
  for (fs::path at = file; at != at.root_path(); at = at.parent_path()) {
    directories_[at.parent_path()].emplace(at.filename().native(), kind);
    kind = Kind::Directory;
  }
  files_[file] = std::move(text);
}

std::expected<fs::path, std::error_code> MemoryReader::canonical(const fs::path& path) const {
  fs::path out = normal(path);
  // Without links the normal form is already canonical, so only existence is left to check. A
  // reader with no files does not even have a root directory.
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
  // These are the same two reasons the disk gives for a directory and for a missing path.
  return std::unexpected(reason(directories_.contains(at) ? EISDIR : ENOENT));
}

}  // namespace kez::resolve

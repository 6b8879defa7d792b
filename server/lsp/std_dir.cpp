/*
 * Writes the embedded standard library to disk and hands out the directory. std_copy runs
 * materialize_std_copy once; that tries the shared base directory, then the user's own, each
 * through materialize_under. There every directory passes ensure_private_dir before anything is
 * written into it, and every file goes through write_if_changed. Errors travel up as text, and the
 * first one ends the attempt under that base.
 */
#include "server/lsp/std_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/core/posix_io.hpp"
#include "common/project/project.hpp"
#include "common/resources/library.hpp"

namespace kez::lsp {

using core::errno_text;
using core::write_all;

namespace fs = std::filesystem;

namespace {

using project::path_text;

// The file's content when it is a regular file reached without following a
// link; anything else counts as different.
std::optional<std::string> read_no_follow(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_NONBLOCK keeps it
  // from hanging on a FIFO that has no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  const int error = core::read_all(fd, text);
  ::close(fd);
  if (error != 0) return std::nullopt;
  return text;
}


}  // namespace

std::expected<void, std::string> write_if_changed(const fs::path& path, std::string_view contents) {
  // Only the content is compared; a file with the right bytes keeps its inode, times and mode.
  if (auto current = read_no_follow(path); current && *current == contents) return {};
  auto fail = [&](int error) { return std::unexpected("writing " + path_text(path) + ": " + errno_text(error)); };

  // In the target's own directory, because rename can't cross file systems.
  std::string temp = path.native() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno);
  // Readable by others like any installed library file; writable by none.
  if (::fchmod(fd, 0644) != 0 || !write_all(fd, contents) || ::fsync(fd) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error);
  }
  // close can still report a failed write, so the rename waits for it.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
  }
  // A rename replaces whatever sits at the path, a symbolic link included,
  // without following it.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
  }
  return {};
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  auto fail = [&](const std::string& why) { return std::unexpected("creating " + path_text(dir) + ": " + why); };
  // An existing entry is no error yet; it has to pass the same checks below as a new directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  struct stat info {};
  // lstat, because stat would describe a link's target and hide the link.
  if (::lstat(dir.c_str(), &info) != 0) return fail(errno_text(errno));
  if (S_ISLNK(info.st_mode)) return fail("is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return fail("not a directory");
  if (info.st_uid != ::geteuid()) return fail("not owned by the current user");
  // Only write bits count: 0755 passes, 0775 doesn't.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("writable by group or others");
  return {};
}

namespace {

std::expected<fs::path, std::string> materialize_under(const fs::path& base) {
  const auto& library = resources::embedded_std();
  if (!library) return std::unexpected(library.error().message);

  fs::path dir = base / ("v" + std::to_string(library->manifest.version));
  // Base first: mkdir makes one level at a time, and the version directory is only looked at
  // inside a base that passed.
  for (const fs::path& step : {base, dir}) {
    if (auto made = ensure_private_dir(step); !made) return std::unexpected(made.error());
  }

  auto write = [&](const std::string& relative, std::string_view text) -> std::expected<void, std::string> {
    fs::path file = dir / relative;
    // Manifest paths may name subdirectories; each is made like the copy's
    // own directory.
    fs::path parent = dir;
    // For "a/b/c.kezi" this makes a, then a/b. "std.toml" has no parent, so nothing is made.
    for (const fs::path& part : fs::path(relative).parent_path()) {
      parent /= part;
      if (auto made = ensure_private_dir(parent); !made) return std::unexpected(made.error());
    }
    return write_if_changed(file, text);
  };
  auto manifest = resources::embedded_text("std.toml");
  if (!manifest) return std::unexpected(manifest.error().message);
  if (auto written = write("std.toml", **manifest); !written) return std::unexpected(written.error());
  for (const auto* sources : {&library->declarations, &library->runtime_sources}) {
    for (const resources::StdSource& source : *sources) {
      if (auto written = write(source.path, *source.text); !written) return std::unexpected(written.error());
    }
  }
  return dir;
}

}  // namespace

std::expected<fs::path, std::string> materialize_embedded_std(const fs::path& temp) {
  return materialize_under(temp / "kez-std");
}

StdCopy materialize_std_copy(const fs::path& temp) {
  StdCopy out{materialize_embedded_std(temp), std::nullopt};
  if (out.dir) return out;
  // The shared directory belongs to whoever made it first on this machine;
  // another user's (or a planted) one must not leave navigation into the
  // library without a place.
  auto own = materialize_under(temp / ("kez-std-" + std::to_string(::geteuid())));
  if (own) {
    // Has to come before the next line, which overwrites the error in out.dir.
    out.shared_error = std::move(out.dir.error());
    out.dir = std::move(*own);
  } else {
    out.dir = std::unexpected(out.dir.error() + "; " + own.error());
  }
  return out;
}

const StdCopy& std_copy() {
  // Initialised on the first call, even with several threads calling. A failure is kept as well
  // and isn't tried again.
  static const StdCopy copy = [] {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) return StdCopy{std::unexpected("creating kez-std: " + error.message()), std::nullopt};
    return materialize_std_copy(temp);
  }();
  return copy;
}

const std::expected<fs::path, std::string>& materialized_embedded_std() { return std_copy().dir; }

}  // namespace kez::lsp

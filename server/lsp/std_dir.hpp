#pragma once
// The copy of the built-in standard library on disk, so that navigation
// can open its declaration files: <temp>/kez-std/v{version} (or the user's
// own <temp>/kez-std-{uid}/v{version} when the shared one is another's),
// written once per process and rewritten only where a file's content
// differs.
//
// The temporary directory may be shared with other users. The two
// directories the server makes there must be real directories (no
// symbolic links), owned by the server's user and writable by no one else;
// files are replaced by renaming a private temporary file over them, so a
// link planted in their place is replaced, never followed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kez::lsp {

// Writes `contents` at `path` unless the file already holds exactly that.
// `path`'s directory must exist. Errors: "writing {path}: {reason}".
std::expected<void, std::string> write_if_changed(const std::filesystem::path& path, std::string_view contents);

// Makes (or checks) a directory of the copy: created with mode 0700 when
// missing; refused when it is a symbolic link, not a directory, not owned
// by the current user, or writable by group or others. Errors: "creating
// {dir}: {reason}".
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// The copy of the built-in library under `temp`: every file written or
// found intact. The first failure ends it.
std::expected<std::filesystem::path, std::string> materialize_embedded_std(const std::filesystem::path& temp);

// The copy in use: the shared one under "kez-std", else the user's own
// under "kez-std-{uid}" (same layout), with why the shared one could not
// be used. When neither can be written, both reasons, joined by "; ".
struct StdCopy {
  std::expected<std::filesystem::path, std::string> dir;
  std::optional<std::string> shared_error;  // set when the user's own copy stands in
};
StdCopy materialize_std_copy(const std::filesystem::path& temp);

// Under the system's temporary directory, made on the first call and the
// same answer for the life of the process.
const StdCopy& std_copy();
const std::expected<std::filesystem::path, std::string>& materialized_embedded_std();

}  // namespace kez::lsp

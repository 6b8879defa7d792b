#pragma once
// The copy of the built-in standard library on disk, so that navigation
// can open its declaration files: <temp>/kez-std/v{version}, written once
// per process and rewritten only where a file's content differs.
//
// The temporary directory may be shared with other users. The two
// directories the server makes there must be real directories (no
// symbolic links), owned by the server's user and writable by no one else;
// files are replaced by renaming a private temporary file over them, so a
// link planted in their place is replaced, never followed.
#include <expected>
#include <filesystem>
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

// Under the system's temporary directory, made on the first call and the
// same answer, path or error, for the life of the process.
const std::expected<std::filesystem::path, std::string>& materialized_embedded_std();

}  // namespace kez::lsp

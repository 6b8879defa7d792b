#pragma once
// File URIs and the paths they name. Parsing is strict: a URI that is not
// well formed, names another scheme, or carries a query or a fragment names
// no path. Paths are byte strings, as the file system keeps them.
#include <optional>
#include <string>
#include <string_view>

namespace kez::lsp {

// Whether `text` is a well-formed absolute URI of any scheme: a scheme,
// ":", then only characters a URI may hold, with well-formed percent escapes
// and at most one "#".
bool is_uri(std::string_view text);

// The absolute path of a "file" URI (the scheme in any letter case). The
// host is empty or "localhost"; percent escapes are decoded to bytes; the
// path must not hold a NUL byte.
std::optional<std::string> file_uri_to_path(std::string_view uri);

// "file://" and the percent-encoded path: unreserved characters, "/" and
// the sub-delimiters a path may hold stay; every other byte, non-ASCII ones
// included, becomes an upper-case "%XX". Relative paths have no URI.
std::optional<std::string> path_to_file_uri(std::string_view path);

}  // namespace kez::lsp

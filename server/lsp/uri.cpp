/*
 * Converts between file URIs and byte-string paths, and checks the syntax of URIs of any scheme.
 * Both parsers first split off the scheme with the same helper, then walk the rest one byte at a
 * time and reject at the first bad byte. One character class decides what may stand unescaped in a
 * path, for decoding and encoding alike, so whatever the encoder leaves bare the decoder accepts.
 */
#include "server/lsp/uri.hpp"

#include <cctype>

namespace kez::lsp {
namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool is_sub_delim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// What a path segment may hold besides percent escapes, and "/".
bool is_path_char(char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only `text` is folded, so `lower` must already be in lower case or the comparison fails.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// `colon` is written even on failure, where it may be npos, so callers use it only after a true
// result.
bool has_scheme(std::string_view uri, std::size_t& colon) {
  colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) return false;
  for (char c : uri.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool is_uri(std::string_view text) {
  std::size_t colon = 0;
  if (!has_scheme(text, colon)) return false;
  bool fragment = false;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return false;
      i += 2;
    } else if (c == '#') {
      if (fragment) return false;
      fragment = true;
    } else if (!is_path_char(c) && c != '?' && c != '[' && c != ']') {
      return false;
    }
  }
  return true;
}

std::optional<std::string> file_uri_to_path(std::string_view uri) {
  std::size_t colon = 0;
  if (!has_scheme(uri, colon)) return std::nullopt;
  if (!equals_lower(uri.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);
  // Looks at the raw text, before decoding, so an escaped "%23" can still put a "#" in the path.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    // Without a slash this takes all of the rest as host; the npos check below must come before
    // remove_prefix.
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_lower(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size()) return std::nullopt;
      int high = hex_value(rest[i + 1]);
      int low = hex_value(rest[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      char byte = static_cast<char>(high * 16 + low);
      // Checked on the decoded byte, since "%00" passes as a well-formed escape.
      if (byte == '\0') return std::nullopt;
      path.push_back(byte);
      i += 2;
      continue;
    }
    if (!is_path_char(c)) return std::nullopt;
    path.push_back(c);
  }
  return path;
}

std::optional<std::string> path_to_file_uri(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + path.size());
  for (char c : path) {
    if (c == '\0') return std::nullopt;
    if (is_path_char(c)) {
      uri.push_back(c);
      continue;
    }
    // A plain char may be signed, and a negative value would index outside kHex. Byte 0xC3 gives
    // 12 and 3, hence "%C3".
    auto byte = static_cast<unsigned char>(c);
    uri.push_back('%');
    uri.push_back(kHex[byte >> 4]);
    uri.push_back(kHex[byte & 15]);
  }
  return uri;
}

}  // namespace kez::lsp

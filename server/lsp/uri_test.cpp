/*
 * Table-driven tests of the URI functions, with a final sweep over single byte values. The tables
 * pin each direction separately, accepted and rejected inputs side by side, and the sweep then
 * ties the directions together by feeding the output of one to the other. Failures print the input
 * or the URI concerned, which identifies the row.
 */
#include "server/lsp/uri.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kez::lsp {
namespace {

// A nullopt `path` means the URI must be refused.
struct UriCase {
  const char* uri;
  std::optional<std::string> path;
};

TEST(FileUri, ToPath) {
  const std::vector<UriCase> cases = {
      {"file:///home/u/a.kez", "/home/u/a.kez"},
      {"FILE:///x", "/x"},
      {"File:///x", "/x"},
      {"file://localhost/x", "/x"},
      {"file://LocalHost/x", "/x"},
      {"file:/x/y", "/x/y"},
      {"file:///a%20b/%5Bc%5D%23%3F%25", "/a b/[c]#?%"},
      {"file:///%c3%A9", "/\xC3\xA9"},
      {"file:///a:b@c/!$&'()*+,;=", "/a:b@c/!$&'()*+,;="},
      {"file:///", "/"},
      {"file:////share/x", "//share/x"},
      {"file:///x?q=1", std::nullopt},
      {"file:///x#frag", std::nullopt},
      {"file:///x?", std::nullopt},
      {"file://host/x", std::nullopt},
      {"file://localhost:8080/x", std::nullopt},
      {"file://user@localhost/x", std::nullopt},
      {"file://", std::nullopt},
      {"file:", std::nullopt},
      {"file:x", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
      {"https:///x", std::nullopt},
      {"fil e:///x", std::nullopt},
      {"1file:///x", std::nullopt},
      {"///x", std::nullopt},
      {"", std::nullopt},
      {"file:///a b", std::nullopt},
      {"file:///[x]", std::nullopt},
      {"file:///\xC3\xA9", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a%00b", std::nullopt},
  };
  for (const UriCase& c : cases) EXPECT_EQ(file_uri_to_path(c.uri), c.path) << c.uri;
}

TEST(FileUri, FromPath) {
  // Paths are std::string, not const char*, so that the row with an embedded NUL can give its
  // length of 4 and keep the bytes after it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/home/u/a.kez", "file:///home/u/a.kez"},
      {"/a b/c%d/e#f/g?h/[i]", "file:///a%20b/c%25d/e%23f/g%3Fh/%5Bi%5D"},
      {"/caf\xC3\xA9/\xF0\x9F\x98\x80", "file:///caf%C3%A9/%F0%9F%98%80"},
      {"/\xFF\x80", "file:///%FF%80"},
      {"/keep-._~!$&'()*+,;=:@/x", "file:///keep-._~!$&'()*+,;=:@/x"},
      {"/\"<>\\^`{|}\t", "file:///%22%3C%3E%5C%5E%60%7B%7C%7D%09"},
      {"/", "file:///"},
      {"relative/x", std::nullopt},
      {"", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(path_to_file_uri(path), uri) << path;
}

// Queries, fragments and bracketed text are fine here, though file_uri_to_path refuses them.
TEST(Uri, WellFormedOfAnyScheme) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"file:///a", true},
      {"untitled:Untitled-1", true},
      {"https://host:8080/p/a?b=c&d#frag", true},
      {"file:///a%20b%5b", true},
      {"x+y-z.w:", true},
      {"", false},
      {"no scheme", false},
      {":x", false},
      {"1x:y", false},
      {"file:///a b", false},
      {"file:///a%zz", false},
      {"file:///a%2", false},
      {"a:b#c#d", false},
      {"file:///\xC3\xA9", false},
      {"file:///a\"b", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_uri(text), valid) << text;
}

TEST(FileUri, EveryByteRoundTrips) {
  // Starts at 1 because a NUL byte has no URI. The counter is an int, as an unsigned char could
  // never reach 256 and end the loop.
  for (int byte = 1; byte < 256; ++byte) {
    std::string path = "/d/";
    path.push_back(static_cast<char>(byte));
    path += "x";
    std::optional<std::string> uri = path_to_file_uri(path);
    ASSERT_TRUE(uri.has_value()) << byte;
    EXPECT_EQ(file_uri_to_path(*uri), path) << *uri;
    EXPECT_TRUE(is_uri(*uri)) << *uri;
    // Encoding again gives the same text only because the URI came from the encoder; "%c3" from
    // elsewhere would come back as "%C3".
    EXPECT_EQ(path_to_file_uri(*file_uri_to_path(*uri)), uri) << *uri;
  }
}

}  // namespace
}  // namespace kez::lsp

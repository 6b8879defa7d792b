#include "compiler/parser/tokenize/tokenize.hpp"

#include <utility>

namespace kez::tokenize {

std::size_t count_line_breaks(std::string_view text) {
  std::size_t breaks = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; p < end; ++p) {
    // Bytes above the carriage return are the common case in comments and
    // strings: one test skips them.
    if (static_cast<unsigned char>(*p) > '\r') continue;
    if (*p == '\n') {
      ++breaks;
    } else if (*p == '\r') {
      ++breaks;
      if (p + 1 < end && p[1] == '\n') ++p;
    }
  }
  return breaks;
}

KezTokenize::KezTokenize(std::vector<lex::LexToken> tokens, std::string_view text)
    : tokens_(std::move(tokens)), text_(text) {}

}  // namespace kez::tokenize

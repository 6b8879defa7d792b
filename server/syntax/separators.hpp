// The parse errors of a missing `;` between two expression statements.
// kezc refuses such a program, so the editor reports it; the formatter
// writes the `;` itself, so for it the text is still whole.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::syntax {

inline constexpr std::string_view kMissingSeparatorAtTopLevel = "expected `;` or `<eof>`";
inline constexpr std::string_view kMissingSeparatorInBlock = "expected `;` or `}`";

// The message goes on to name the token found instead.
inline bool is_missing_separator(const ParseError& error) {
  const std::string_view message = error.message;
  return message.starts_with(std::string(kMissingSeparatorAtTopLevel) + ", found `") ||
         message.starts_with(std::string(kMissingSeparatorInBlock) + ", found `");
}

inline bool only_missing_separators(const std::vector<ParseError>& errors) {
  return std::all_of(errors.begin(), errors.end(), is_missing_separator);
}

}  // namespace kez::syntax

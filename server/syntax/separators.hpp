// The parse errors of a missing `;` between two expression statements.
// kezc refuses such a program, so the editor reports it; the formatter
// writes the `;` itself, so for it the text is still whole.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::syntax {

inline constexpr std::string_view kMissingSeparatorAtTopLevel = "expected `;` or `<eof>`";
inline constexpr std::string_view kMissingSeparatorInBlock = "expected `;` or `}`";

inline bool is_missing_separator(const ParseError& error) {
  return error.message == kMissingSeparatorAtTopLevel || error.message == kMissingSeparatorInBlock;
}

inline bool only_missing_separators(const std::vector<ParseError>& errors) {
  return std::all_of(errors.begin(), errors.end(), is_missing_separator);
}

}  // namespace kez::syntax

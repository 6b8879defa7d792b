#pragma once
// How `lex` turns the result of an unbudgeted lex_with_limit call into a token
// list. Split out so the stops for the impossible cases can be tested.
#include <expected>
#include <vector>

#include "common/lex/lex.hpp"

namespace kez::lex::detail {

std::vector<LexToken> unwrap_unlimited(std::expected<std::vector<LexToken>, TokenLimitError> result);

}  // namespace kez::lex::detail

#pragma once
// The foldable regions of one document, found by a plain scan of its text:
// brace blocks that span lines and runs of doc-comment lines. The scan never
// parses, so it answers at once on any text, broken or not, and braces count
// wherever they stand (in strings, comments and Lua blocks too).
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"

namespace kez::ide {

enum class FoldKind : std::uint8_t {
  Region,   // a brace block: from its `{` to just after its `}`
  Comment,  // doc-comment lines: from the first line's start to the last line's end
};

struct Fold {
  FoldKind kind = FoldKind::Region;
  core::TextRange range;
  friend bool operator==(const Fold&, const Fold&) = default;
};

// Brace blocks in the order their closing braces occur, then doc-comment
// runs of two lines or more in line order. A `}` without its `{` and a `{`
// never closed fold nothing; a block opened and closed on one line neither.
std::vector<Fold> folding_ranges(std::string_view text);

}  // namespace kez::ide

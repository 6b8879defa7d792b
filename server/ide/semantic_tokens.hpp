#pragma once
// Semantic highlighting of one file. The classification is deliberately
// narrow: locals and parameters with their uses, closure parameters, method
// names at call sites, the range operators, the keywords `mut`, `true`,
// `false` and `self`, literals and comments. Everything else is left to the
// editor's own grammar, except inside declarations that conditional
// compilation switches off, where every token is marked inactive so the
// editor can grey the declaration out.
#include <cstdint>
#include <memory>
#include <vector>

#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/ide/records.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::ide {

class Analysis;

// Legend indices of the types and modifier bits this classification uses.
namespace token_type {
inline constexpr std::uint8_t kMethod = 6;
inline constexpr std::uint8_t kVariable = 9;
inline constexpr std::uint8_t kParameter = 10;
inline constexpr std::uint8_t kKeyword = 12;
inline constexpr std::uint8_t kString = 13;
inline constexpr std::uint8_t kNumber = 14;
inline constexpr std::uint8_t kComment = 15;
inline constexpr std::uint8_t kOperator = 16;
}  // namespace token_type

namespace token_modifier {
inline constexpr std::uint8_t kDeclaration = 1u << 0;
inline constexpr std::uint8_t kDefaultLibrary = 1u << 3;
inline constexpr std::uint8_t kMutable = 1u << 5;
inline constexpr std::uint8_t kInactive = 1u << 6;
}  // namespace token_modifier

// Appends a token unless its range is empty. An empty range can only come
// from a source-map entry that error recovery left without text; it is
// dropped (and reported on standard error in debug builds) rather than
// sent, since the editor cannot show a token of length zero.
void add_semantic_token(std::vector<SemanticToken>& tokens, core::TextRange range, FileId file,
                        std::uint8_t token_type, std::uint8_t modifiers);

namespace closure_iterator {

// The file's classification without conditional compilation, normalized.
// `map` is the definition map the file's bodies belong to.
std::vector<SemanticToken> semantic_tokens(const Analysis& analysis, const std::shared_ptr<const analysis::DefMap>& map,
                                           FileId file);

}  // namespace closure_iterator

// Marks every token under `node` inactive: a token already in the list with
// the same file and range gets the inactive bit (the first such one), any
// other token is appended with its type from its syntax kind and only that
// bit.
void append_inactive_node_tokens(const syntax::SyntaxNode& node, FileId file, std::vector<SemanticToken>& tokens);

}  // namespace kez::ide

// Any byte string lexes without a crash into tokens that tile it exactly,
// each non-empty, with a kind in range and an error mark that fits its kind;
// each token is the one the one-token scanner makes at its start (what the
// compiler's cursor sees); a budget of one token fewer is refused at the
// last token; and lexed into one vector kept from input to input, as the
// editor keeps its array, it gives exactly the same tokens whatever the
// inputs before left there, as every build of the scanning loop does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/lex/lex.hpp"
#include "common/lex/scan.hpp"

namespace {

using kez::lex::LexErrorKind;
using kez::lex::LexToken;
using kez::lex::TokenKind;

bool mark_fits(const LexToken& t) {
  switch (t.error) {
    case LexErrorKind::None: return t.kind != TokenKind::Unknown;
    case LexErrorKind::UnknownCharacter: return t.kind == TokenKind::Unknown;
    case LexErrorKind::UnterminatedString: return t.kind == TokenKind::Str;
    case LexErrorKind::UnterminatedBlockComment: return t.kind == TokenKind::BlockComment;
    case LexErrorKind::UnterminatedLuaBlock: return t.kind == TokenKind::LuaBlock;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = kez::lex::lex(text);
  std::size_t at = 0;
  const auto* const begin = reinterpret_cast<const kez::lex::scan::Byte*>(data);
  for (const LexToken& t : tokens) {
    if (t.start != at || t.start >= t.end) std::abort();
    if (static_cast<std::size_t>(t.kind) >= kez::lex::TOKEN_KIND_COUNT) std::abort();
    if (t.kind == TokenKind::Eof || !mark_fits(t)) std::abort();
    const kez::lex::scan::Scanned one = kez::lex::scan::scan_token(begin, begin + t.start, begin + size);
    if (one.end != begin + t.end || one.kind != t.kind || one.error != t.error) std::abort();
    at = t.end;
  }
  if (at != size) std::abort();
  static std::vector<LexToken> kept;
  kez::lex::lex_into(text, kept);
  if (kept != tokens) std::abort();
  // The builds of the scanning loop this processor does not choose give the
  // same tokens.
  static std::vector<LexToken> other;
  kez::lex::scan::lex_into_baseline(text, other);
  if (other != tokens) std::abort();
#if KEZ_LEX_WIDE_RUN_ENDS
  if (kez::lex::scan::wide_run_ends_supported()) {
    kez::lex::scan::lex_into_wide(text, other);
    if (other != tokens) std::abort();
  }
#endif
  if (!tokens.empty()) {
    auto refused = kez::lex::lex_with_limit(text, tokens.size() - 1);
    if (refused.has_value() || refused.error().range != tokens.back().range()) std::abort();
  }
  return 0;
}

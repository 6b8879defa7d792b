#include "compiler/parser/tokenize/tokenize.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "common/lex/scan.hpp"

namespace kez::tokenize {

namespace {

using lex::scan::Byte;
using lex::TokenKind;

// Set bits of a block mask. The build targets baseline x86-64, where
// counting bits is a library call; line ends are sparse, so clearing one bit
// a step is cheaper.
inline std::size_t set_bits(unsigned mask) {
  std::size_t n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

// Line breaks in [p, end): each line feed, plus each carriage return not
// directly followed by a line feed.
std::size_t count_breaks(const Byte* p, const Byte* const end) {
  std::size_t breaks = 0;
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = lex::scan::load16(p);
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    const auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    breaks += set_bits(lf);
    if (cr != 0) [[unlikely]] {
      // A carriage return counts unless a line feed follows it, which may
      // be the first byte of the next block.
      unsigned followed = cr & (lf >> 1);
      if ((cr & 0x8000u) != 0 && end - p > 16 && p[16] == '\n') followed |= 0x8000u;
      breaks += set_bits(cr & ~followed);
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    // Bytes above the carriage return are the common case in comments and
    // strings: one test skips them.
    if (*p > '\r') continue;
    if (*p == '\n') {
      ++breaks;
    } else if (*p == '\r') {
      ++breaks;
      if (p + 1 < end && p[1] == '\n') ++p;
    }
  }
  return breaks;
}

// What the cursor must do for a token of each kind besides passing it on.
// Line comments stop before their line end, and words, numbers and
// punctuation never hold one: only the long tokens may span lines. Every
// kind that may carry an error mark other than an unknown character's has a
// trait, so the common token passes one test.
enum : std::uint8_t { kSpansLines = 1, kComment = 2 };

constexpr std::array<std::uint8_t, lex::TOKEN_KIND_COUNT> make_kind_traits() {
  std::array<std::uint8_t, lex::TOKEN_KIND_COUNT> traits{};
  traits[static_cast<std::size_t>(TokenKind::LineComment)] = kComment;
  traits[static_cast<std::size_t>(TokenKind::BlockComment)] = kComment | kSpansLines;
  traits[static_cast<std::size_t>(TokenKind::Str)] = kSpansLines;
  traits[static_cast<std::size_t>(TokenKind::LuaBlock)] = kSpansLines;
  return traits;
}

constexpr std::array<std::uint8_t, lex::TOKEN_KIND_COUNT> kKindTraits = make_kind_traits();

struct Blank {
  const Byte* end;
  std::size_t breaks;
};

// The whitespace run starting at `p` (a whitespace byte) and its line
// breaks, in one pass: blanks are most of the trivia the parser skips.
inline Blank scan_blank(const Byte* const p, const Byte* const end) {
  const Byte* q = p;
  std::size_t line_feeds = 0;
  bool carriage_return = false;
#if defined(__SSE2__)
  while (end - q >= 16) {
    const __m128i v = lex::scan::load16(q);
    const unsigned blank = lex::scan::space_bits(v);
    const auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    const auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    if (blank != 0xFFFFu) {
      const unsigned taken = lex::scan::first_clear(blank);
      const unsigned inside = (1u << taken) - 1;
      line_feeds += set_bits(lf & inside);
      carriage_return = carriage_return || (cr & inside) != 0;
      q += taken;
      goto counted;
    }
    line_feeds += set_bits(lf);
    carriage_return = carriage_return || cr != 0;
    q += 16;
  }
#endif
  while (q < end && lex::scan::has_class(*q, lex::scan::kSpace)) {
    line_feeds += *q == '\n';
    carriage_return = carriage_return || *q == '\r';
    ++q;
  }
#if defined(__SSE2__)
counted:
#endif
  // Carriage returns pair with line feeds; text with them is rare enough
  // to count again exactly.
  if (carriage_return) [[unlikely]] return {q, count_breaks(p, q)};
  return {q, line_feeds};
}

// Words, numbers and punctuation never span a line break; only these can.
bool may_hold_line_break(lex::TokenKind kind) {
  switch (kind) {
    case TokenKind::Whitespace:
    case TokenKind::LineComment:
    case TokenKind::BlockComment:
    case TokenKind::LuaBlock:
    case TokenKind::Str:
    case TokenKind::Unknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t count_line_breaks(std::string_view text) {
  const auto* p = reinterpret_cast<const Byte*>(text.data());
  return count_breaks(p, p + text.size());
}

KezTokenize::KezTokenize(std::string_view text) : text_(text) {}

KezTokenize::KezTokenize(std::vector<lex::LexToken> tokens, std::string_view text)
    : tokens_(std::move(tokens)), text_(text), listed_(true) {}

namespace {

// The next significant token from `p` into `into`, or the error met on the
// way; either way `p` and `line` move past what was read. Inlined into the
// filling loop so that the position and line stay in registers.
//
// The trivia run's start and the flags go into the slot as soon as they are
// known and are only rewritten on the rare paths that change them: held
// across the scan until the token was stored, they took registers the scan
// needs and went to the stack and back for every token. The slot's file
// fields are left alone: they are 0 in every slot from the start.
[[gnu::always_inline]] inline std::expected<void, CursorError> scan_significant(const Byte* const begin,
                                                                                 const Byte* const end, const Byte*& p,
                                                                                 std::size_t& line, CursorToken& into) {
  into.leading.start = static_cast<std::uint32_t>(p - begin);
  into.leading.line = static_cast<std::uint32_t>(line);
  into.blank_line_before = false;
  into.comment_before = false;
  while (p < end) {
    if (lex::scan::has_class(*p, lex::scan::kSpace)) {
      // Most blanks between tokens on a line are one space, and a token
      // follows it at once.
      if (*p == ' ' && p + 1 < end && !lex::scan::has_class(p[1], lex::scan::kSpace)) {
        ++p;
      } else {
        const Blank blank = scan_blank(p, end);
        line += blank.breaks;
        if (blank.breaks >= 2) into.blank_line_before = true;
        p = blank.end;
        continue;
      }
    }
    const lex::scan::Scanned token = lex::scan::scan_token(begin, p, end);
    // Offsets fit in 32 bits: the text is at most lex::MAX_TEXT_BYTES long.
    const auto start = static_cast<std::uint32_t>(p - begin);
    const auto len = static_cast<std::uint32_t>(token.end - p);
    // A token starts after at most `start` line breaks, so its line fits too.
    const auto token_line = static_cast<std::uint32_t>(line);
    p = token.end;
    if (const std::uint8_t trait = kKindTraits[static_cast<std::size_t>(token.kind)]; trait != 0) [[unlikely]] {
      if ((trait & kSpansLines) != 0) line += count_breaks(begin + start, p);
      // Only the tokens that may span lines carry the marks that stop the
      // walk; unknown characters (the other mark) pass as ordinary tokens,
      // which the grammar rejects with its own messages.
      if (token.error != lex::LexErrorKind::None) {
        return std::unexpected(CursorError{{start, len, token_line, 0}, token.error});
      }
      if ((trait & kComment) != 0) {
        into.comment_before = true;
        continue;
      }
    }
    into.range.start = start;
    into.range.len = len;
    into.range.line = token_line;
    into.leading.len = start - into.leading.start;
    into.kind = token.kind;
    return {};
  }
  const auto size = static_cast<std::size_t>(end - begin);
  into.range = token::SourceRange::at(size, 0, line, 0);
  into.leading.len = static_cast<std::uint32_t>(size - into.leading.start);
  // Only the end of a text of 4 GiB of line breaks has its trivia start on
  // line 2^32, which the cut to 32 bits above made 0 (lines count from 1):
  // held at the largest line instead, as a range made by `at` holds it.
  if (into.leading.line == 0) [[unlikely]] into.leading.line = 0xFFFF'FFFFu;
  into.kind = TokenKind::Eof;
  return {};
}

// The error that ended a fill, handed out once: the walk goes on past it.
std::unexpected<CursorError> take_error(std::optional<CursorError>& pending) {
  const CursorError error = *pending;
  pending.reset();
  return std::unexpected(error);
}

}  // namespace

std::expected<void, CursorError> KezTokenize::fill_from(std::uint32_t from) {
  next_ = from;
  filled_ = from;
  if (pending_error_) return take_error(pending_error_);
  std::uint32_t filled = from;
  if (listed_) [[unlikely]] {
    while (filled < kBuffered) {
      CursorToken& slot = buffer_[filled];
      if (auto read = read_listed(slot); !read) {
        pending_error_ = read.error();
        break;
      }
      ++filled;
      if (slot.kind == TokenKind::Eof) break;
    }
  } else {
    const auto* const begin = reinterpret_cast<const Byte*>(text_.data());
    const Byte* const end = begin + text_.size();
    const Byte* p = begin + pos_;
    std::size_t line = line_;
    // Tokens up to the first error or the end of the text; the error is
    // handed out after the tokens before it, exactly when an unbuffered
    // walk would have met it.
    CursorToken* slot = buffer_.data() + from;
    CursorToken* const full = buffer_.data() + kBuffered;
    while (slot != full) {
      if (auto scanned = scan_significant(begin, end, p, line, *slot); !scanned) {
        pending_error_ = scanned.error();
        break;
      }
      ++slot;
      // The end of file is made only once the text is used up.
      if (p == end && slot[-1].kind == TokenKind::Eof) break;
    }
    filled = static_cast<std::uint32_t>(slot - buffer_.data());
    pos_ = static_cast<std::size_t>(p - begin);
    line_ = line;
  }
  filled_ = filled;
  if (filled == from) return take_error(pending_error_);
  return {};
}

std::expected<void, CursorError> KezTokenize::read_listed(CursorToken& into) {
  const std::size_t count = tokens_.size();
  const std::size_t run_start = index_ < count ? tokens_[index_].start : text_.size();
  const std::size_t run_line = line_;
  bool blank_line = false;
  bool comment = false;
  while (index_ < count) {
    const lex::LexToken& token = tokens_[index_++];
    if (token.start >= token.end || token.end > text_.size()) {
      core::internal_stop("lexer token lies outside its text");
    }
    const std::size_t start = token.start;
    const std::size_t len = token.end - token.start;
    const std::size_t token_line = line_;
    if (may_hold_line_break(token.kind)) {
      const std::size_t breaks = count_line_breaks(text_.substr(start, len));
      line_ += breaks;
      if (breaks >= 2 && token.kind == TokenKind::Whitespace) blank_line = true;
    }
    if (lex::is_trivia(token.kind)) {
      if (token.has_error()) {
        return std::unexpected(CursorError{token::SourceRange::at(start, len, token_line, 0), token.error});
      }
      comment = comment || token.kind != TokenKind::Whitespace;
      continue;
    }
    const auto range = token::SourceRange::at(start, len, token_line, 0);
    if (token.has_error() && token.error != lex::LexErrorKind::UnknownCharacter) {
      return std::unexpected(CursorError{range, token.error});
    }
    into = CursorToken{range, token::SourceRange::at(run_start, start - run_start, run_line, 0), token.kind,
                       blank_line, comment};
    return {};
  }
  into = CursorToken{token::SourceRange::at(text_.size(), 0, line_, 0),
                     token::SourceRange::at(run_start, text_.size() - run_start, run_line, 0), TokenKind::Eof,
                     blank_line, comment};
  return {};
}

}  // namespace kez::tokenize

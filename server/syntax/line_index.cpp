#include "server/syntax/line_index.hpp"

#include <algorithm>
#include <cstddef>

#include "common/text/utf8.hpp"

namespace kez::syntax {

namespace {

constexpr std::size_t MAX_LEN = 0xFFFF'FFFFu;
constexpr std::size_t kMarkStride = 256;

}  // namespace

std::size_t line_ends(std::string_view text) {
  std::size_t ends = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++ends;
  }
  return ends;
}

LineIndex::LineIndex(std::string_view text) {
  text = text.substr(0, std::min(text.size(), MAX_LEN));
  len_ = static_cast<std::uint32_t>(text.size());
  line_starts_.push_back(0);
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The protocol ends a line at LF, at CR LF and at a lone CR; a client
    // that counts lines so would cut an edit's range short of ours.
    const bool lone_cr = byte == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    if (byte == '\n' || lone_cr) {
      line_starts_.push_back(static_cast<std::uint32_t>(i + 1));
      ascii_.push_back(ascii);
      ascii = true;
    } else if (byte >= 0x80) {
      ascii = false;
    }
  }
  ascii_.push_back(ascii);

  for (std::size_t line = 0; line < line_starts_.size(); ++line) {
    if (ascii_[line]) continue;
    const std::size_t start = line_starts_[line];
    // Up to the line's last byte (its `\n` or lone `\r`), which no column
    // query reads past.
    const std::size_t end = line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text.size();
    std::size_t at = start;
    std::size_t col = 0;
    std::size_t next_mark = start + kMarkStride;
    while (at < end) {
      if (at >= next_mark) {
        marks_.push_back(Mark{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(col)});
        next_mark = at + kMarkStride;
      }
      const text::Decoded d = text::decode_utf8(text, at);
      col += text::utf16_units(d.code_point);
      at += d.length;
    }
  }
}

// A text other than the indexed one may put a mark inside a character or
// past a line's end; the callers read only between the mark and a bound
// inside the text they were given, so the answer can be wrong for such a
// text but never out of range.
LineIndex::Mark LineIndex::mark_before_offset(std::uint32_t line, std::size_t start, std::size_t offset) const {
  const Mark none{static_cast<std::uint32_t>(start), 0};
  auto after = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                [](std::size_t value, const Mark& mark) { return value < mark.offset; });
  if (after == marks_.begin()) return none;
  const Mark& mark = *std::prev(after);
  const std::size_t line_end = line + 1 < line_starts_.size() ? line_starts_[line + 1] : len_;
  if (mark.offset <= start || mark.offset >= line_end) return none;
  return mark;
}

LineIndex::Mark LineIndex::mark_before_col(std::uint32_t line, std::size_t start, std::uint64_t col) const {
  const Mark none{static_cast<std::uint32_t>(start), 0};
  const std::size_t line_end = line + 1 < line_starts_.size() ? line_starts_[line + 1] : len_;
  auto by_offset = [](const Mark& mark, std::size_t value) { return mark.offset < value; };
  auto first = std::lower_bound(marks_.begin(), marks_.end(), std::size_t{line_starts_[line]} + 1, by_offset);
  auto last = std::lower_bound(first, marks_.end(), line_end, by_offset);
  auto after = std::upper_bound(first, last, col, [](std::uint64_t value, const Mark& mark) { return value < mark.col; });
  if (after == first) return none;
  const Mark& mark = *std::prev(after);
  if (mark.offset <= start) return none;
  return mark;
}

std::uint32_t LineIndex::offset(std::uint32_t line, std::uint32_t col, std::string_view text) const {
  // Bounds come from both the index and the text given, so a stale or
  // foreign text can give a wrong position but never an out-of-range one.
  const std::size_t n = std::min<std::size_t>(len_, text.size());
  if (line >= line_starts_.size()) return static_cast<std::uint32_t>(text::floor_char_boundary(text, n));
  const std::size_t start = std::min<std::size_t>(line_starts_[line], n);
  std::size_t end = line + 1 < line_starts_.size() ? std::min<std::size_t>(line_starts_[line + 1], n) : n;
  end = std::max(end, start);
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  std::size_t at = start;
  if (ascii_[line]) {
    // 64-bit sum: a column near 2^32 must not wrap to a small offset.
    at = std::min<std::uint64_t>(end, std::uint64_t{start} + col);
  } else {
    const Mark mark = mark_before_col(line, start, col);
    std::uint64_t remaining = col - mark.col;
    at = std::min<std::size_t>(mark.offset, end);
    while (at < end) {
      const text::Decoded d = text::decode_utf8(text, at);
      const std::size_t units = text::utf16_units(d.code_point);
      if (remaining < units) break;
      remaining -= units;
      at += d.length;
    }
    at = std::min(at, end);
  }
  return static_cast<std::uint32_t>(text::floor_char_boundary(text, at));
}

LineCol LineIndex::line_col(std::uint32_t offset, std::string_view text) const {
  const std::size_t n = std::min<std::size_t>(len_, text.size());
  const std::size_t at = text::floor_char_boundary(text, std::min<std::size_t>(offset, n));
  const auto next = std::upper_bound(line_starts_.begin(), line_starts_.end(), at);
  const auto line = static_cast<std::uint32_t>(next - line_starts_.begin() - 1);
  const std::size_t start = line_starts_[line];
  if (ascii_[line]) return {line, static_cast<std::uint32_t>(at - start)};
  const Mark mark = mark_before_offset(line, start, at);
  return {line, static_cast<std::uint32_t>(mark.col + text::utf16_length(text.substr(mark.offset, at - mark.offset)))};
}

}  // namespace kez::syntax

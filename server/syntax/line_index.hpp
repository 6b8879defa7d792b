#pragma once
// Byte offsets into one text and editor positions (zero-based line,
// zero-based column in UTF-16 code units) converted both ways. Lines end as
// the protocol ends them: at `\n`, at `\r\n` (one terminator) and at a lone
// `\r`.
//
// The index keeps no copy of the text: each query takes the text again. The
// positions come from the editor and are not trusted, so no number and no
// text, even one other than the indexed text, makes a query read outside
// that text; every result lies within it on a character start.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kez::syntax {

// The number of line ends in `text`, counted as the index counts them: a
// `\r\n` is one, a lone `\r` is one. Whatever reads line breaks out of
// trivia (comment placement, blank lines, documentation) counts with it, so
// a file with lone `\r` ends reads as its `\n` twin does.
std::size_t line_ends(std::string_view text);

struct LineCol {
  std::uint32_t line = 0;
  std::uint32_t col = 0;  // UTF-16 code units
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

class LineIndex {
 public:
  // One pass over the bytes. A text past 4 GiB is indexed up to that length.
  explicit LineIndex(std::string_view text);

  // The byte offset of (line, col). A line past the last gives the text's
  // length; a column past the line's content gives the content's end (before
  // its terminator); a column between the two units of a surrogate pair gives
  // the start of that character.
  std::uint32_t offset(std::uint32_t line, std::uint32_t col, std::string_view text) const;

  // The position of a byte offset; offsets past the end are clamped to it and
  // an offset inside a character is taken as that character's start.
  LineCol line_col(std::uint32_t offset, std::string_view text) const;

  std::uint32_t line_count() const { return static_cast<std::uint32_t>(line_starts_.size()); }
  const std::vector<std::uint32_t>& line_starts() const { return line_starts_; }
  std::uint32_t len() const { return len_; }

 private:
  // A character start inside a line that is not all ASCII, with its column.
  struct Mark {
    std::uint32_t offset = 0;
    std::uint32_t col = 0;
  };
  // The last mark of `line` at or before `offset`, else the line's start.
  Mark mark_before_offset(std::uint32_t line, std::size_t start, std::size_t offset) const;
  // The last mark of `line` at or before column `col`, else the line's start.
  Mark mark_before_col(std::uint32_t line, std::size_t start, std::uint64_t col) const;

  std::vector<std::uint32_t> line_starts_;
  // Per line: every byte before its terminator is below 0x80, so columns are
  // bytes.
  std::vector<bool> ascii_;
  // Every `kMarkStride` bytes or so along the lines that are not all ASCII,
  // in text order: a column there is counted from the mark before it, not
  // from the line's start, so one long line costs no more per position
  // than many short ones.
  std::vector<Mark> marks_;
  std::uint32_t len_ = 0;
};

}  // namespace kez::syntax

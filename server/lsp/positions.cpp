/*
 * Converts between byte offsets and protocol positions, and keeps the line indexes this needs. A
 * lookup compares the stored revision with the database's, rebuilds the index when they differ,
 * and evicts one entry when the cache grows too large. The conversions take text and index as a
 * pair, because the index reads the text to work out columns.
 */
#include "server/lsp/positions.hpp"

#include <string_view>

#include "common/core/stop.hpp"

namespace kez::lsp {

std::optional<IndexedText> LineIndexCache::get(const analysis::BaseDb& db, FileId file) {
  if (borrowed_) core::internal_stop("line index cache borrowed twice");
  // Clears the flag on every way out, early returns and exceptions included; otherwise the next
  // call would stop the program.
  struct Borrow {
    bool& flag;
    explicit Borrow(bool& f) : flag(f) { flag = true; }
    ~Borrow() { flag = false; }
  } borrow(borrowed_);

  std::optional<std::uint64_t> revision = db.vfs().file_revision(file);
  if (!revision) return std::nullopt;
  ++tick_;
  // An entry of another revision falls through and is replaced below, so a file has at most one
  // entry.
  if (auto it = entries_.find(file); it != entries_.end() && it->second.revision == *revision) {
    it->second.last_used = tick_;
    return it->second.indexed;
  }
  analysis::FileText text = db.vfs().file_text(file);
  if (!text) return std::nullopt;
  IndexedText indexed{text, std::make_shared<const syntax::LineIndex>(*text)};
  ++tick_;
  entries_.insert_or_assign(file, Entry{indexed, *revision, tick_});
  // Checked after the insert, when the map may hold 513 entries. The new one has the highest tick,
  // so it is not the one erased.
  if (entries_.size() > kCapacity) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    }
    entries_.erase(oldest);
  }
  return indexed;
}

Position to_position(const IndexedText& indexed, std::uint32_t offset) {
  syntax::LineCol at = indexed.index->line_col(offset, *indexed.text);
  return Position{at.line, at.col};
}

Range to_range(const IndexedText& indexed, core::TextRange range) {
  return Range{to_position(indexed, range.start), to_position(indexed, range.end)};
}

std::uint32_t to_offset(const IndexedText& indexed, Position position) {
  return indexed.index->offset(position.line, position.character, *indexed.text);
}

std::optional<core::TextRange> to_text_range(const IndexedText& indexed, const Range& range) {
  std::uint32_t start = to_offset(indexed, range.start);
  std::uint32_t end = to_offset(indexed, range.end);
  // Equal ends pass and give an empty range.
  if (end < start) return std::nullopt;
  return core::TextRange(start, end);
}

}  // namespace kez::lsp

#pragma once
// Protocol positions (line, UTF-16 column) and byte offsets, converted
// through one line index per file revision. The indexes are cached: a file
// whose text did not change keeps its index, and the least recently used of
// more than 512 goes.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "common/core/core.hpp"
#include "server/analysis/db.hpp"
#include "server/lsp/protocol.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::lsp {

using analysis::FileId;

// A file's text and the index built from exactly that text.
struct IndexedText {
  analysis::FileText text;
  std::shared_ptr<const syntax::LineIndex> index;
};

class LineIndexCache {
 public:
  static constexpr std::size_t kCapacity = 512;

  // The index of the file's current text in `db`; none for a file the
  // database holds no text for. Not re-entrant: the main thread alone uses
  // it, one call at a time, and a nested call stops the program.
  std::optional<IndexedText> get(const analysis::BaseDb& db, FileId file);

  // Drops the file's index, with the text it holds.
  void forget(FileId file) { entries_.erase(file); }

  std::size_t size() const { return entries_.size(); }
  bool holds(FileId file) const { return entries_.contains(file); }

 private:
  struct Entry {
    IndexedText indexed;
    std::uint64_t revision = 0;
    std::uint64_t last_used = 0;
  };

  std::map<FileId, Entry> entries_;
  std::uint64_t tick_ = 0;
  bool borrowed_ = false;
};

Position to_position(const IndexedText& indexed, std::uint32_t offset);
Range to_range(const IndexedText& indexed, core::TextRange range);
std::uint32_t to_offset(const IndexedText& indexed, Position position);
// None when the end lies before the start.
std::optional<core::TextRange> to_text_range(const IndexedText& indexed, const Range& range);

}  // namespace kez::lsp

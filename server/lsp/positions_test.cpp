/*
 * Checks the line index cache against a small in-memory database, and the position conversions
 * against texts with CR LF and characters outside the basic plane. The cache tests tell a reused
 * index from a rebuilt one by its pointer, and check eviction by asking which files are still
 * held.
 */
#include "server/lsp/positions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using analysis::SourceRootId;

// Each path is made from the file's id, as in `/w/0.kez`, so different ids do not clash under the
// one root.
std::shared_ptr<analysis::BaseDb> db_with(const std::vector<std::pair<FileId, std::string>>& files) {
  auto db = analysis::BaseDb::create();
  analysis::Change change;
  change.roots.emplace_back(analysis::SourceRootChange::Set{SourceRootId(1), analysis::kWorkspaceRoot});
  for (const auto& [file, text] : files) {
    change.set_file_with_path(file, SourceRootId(1), analysis::kSourceFile,
                              std::string_view("/w/" + std::to_string(file.value) + ".kez"), text);
  }
  db->apply_change(std::move(change));
  return db;
}

TEST(LineIndexCache, OneIndexPerRevision) {
  auto db = db_with({{FileId(0), "a\nb"}});
  LineIndexCache cache;
  auto first = cache.get(*db, FileId(0));
  ASSERT_TRUE(first);
  auto again = cache.get(*db, FileId(0));
  ASSERT_TRUE(again);
  EXPECT_EQ(first->index, again->index);  // the same shared index
  EXPECT_EQ(*again->text, "a\nb");

  analysis::Change edit;
  edit.set_file_text(FileId(0), "x\ny\nz");
  db->apply_change(std::move(edit));
  auto edited = cache.get(*db, FileId(0));
  ASSERT_TRUE(edited);
  // `first` still owns the old index, so its address cannot have been reused and a rebuilt index
  // must have another pointer.
  EXPECT_NE(edited->index, first->index);
  EXPECT_EQ(edited->index->line_count(), 3u);
  EXPECT_EQ(cache.size(), 1u);

  // The database has no file 9; a failed lookup must not add an entry.
  EXPECT_FALSE(cache.get(*db, FileId(9)));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(LineIndexCache, TheFileAfterTheLimitEvictsTheLeastRecentlyUsed) {
  std::vector<std::pair<FileId, std::string>> files;
  // The bound is inclusive: ids 0 to 512 make 513 files, one more than the cache holds.
  for (std::uint32_t i = 0; i <= LineIndexCache::kCapacity; ++i) files.emplace_back(FileId(i), "text");
  auto db = db_with(files);
  LineIndexCache cache;
  for (std::uint32_t i = 0; i < LineIndexCache::kCapacity; ++i) ASSERT_TRUE(cache.get(*db, FileId(i)));
  // File 0 is used again, so file 1 is now the least recently used.
  ASSERT_TRUE(cache.get(*db, FileId(0)));
  ASSERT_TRUE(cache.get(*db, FileId(LineIndexCache::kCapacity)));
  EXPECT_EQ(cache.size(), LineIndexCache::kCapacity);
  EXPECT_TRUE(cache.holds(FileId(0)));
  EXPECT_FALSE(cache.holds(FileId(1)));
  EXPECT_TRUE(cache.holds(FileId(2)));
  EXPECT_TRUE(cache.holds(FileId(LineIndexCache::kCapacity)));
}

// The index is built from the same string that the pair holds, as the conversions expect.
IndexedText indexed_text(const std::string& text) {
  auto shared = std::make_shared<const std::string>(text);
  return IndexedText{shared, std::make_shared<const syntax::LineIndex>(*shared)};
}

TEST(Positions, OffsetsFromEditorPositions) {
  struct Case {
    const char* name;
    std::string text;
    Position position;
    std::uint32_t offset;
  };
  const Case cases[] = {
      {"past the CR LF content stops at the CR", "a\r\nb", {0, 5}, 1},
      {"inside an astral character", "\xF0\x9F\x98\x80x\n", {0, 1}, 0},
      {"after an astral character", "\xF0\x9F\x98\x80x\n", {0, 2}, 4},
      {"a line past the end", "ab\ncd", {7, 0}, 5},
      {"second line", "ab\ncd", {1, 1}, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(to_offset(indexed_text(c.text), c.position), c.offset) << c.name;
}

TEST(Positions, RangesBothWays) {
  IndexedText text = indexed_text("let s = \"\xF0\x9F\x98\x80\";\nx");
  // After the emoji the column counts its two UTF-16 units.
  EXPECT_EQ(to_range(text, core::TextRange(9, 13)), (Range{{0, 9}, {0, 11}}));
  EXPECT_EQ(to_range(text, core::TextRange(16, 99)), (Range{{1, 0}, {1, 1}}));
  EXPECT_EQ(to_text_range(text, Range{{0, 9}, {0, 11}}), core::TextRange(9, 13));
  // The start is offset 16 and the end is offset 3, so there is no range.
  EXPECT_EQ(to_text_range(text, Range{{1, 0}, {0, 3}}), std::nullopt);
  EXPECT_EQ(to_text_range(text, Range{{0, 3}, {0, 3}}), core::TextRange(3, 3));
}

}  // namespace
}  // namespace kez::lsp

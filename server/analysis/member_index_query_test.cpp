// The member-index query: one index per map object, kept while early
// cutoff keeps the map, rebuilt for a new map.
#include "server/analysis/member_index_query.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "server/analysis/db.hpp"

namespace kez::analysis {
namespace {

const SourceRootId kMemberRoot{0};
const FileId kMemberMain{1};

TEST(MemberIndexQuery, OneIndexPerMapObject) {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kMemberRoot, kWorkspaceRoot});
  change.set_file_with_path(kMemberMain, kMemberRoot, kSourceFile, std::string_view("/w/main.kez"),
                            "struct P { x: i64 }\nimpl P { fn m(&self) -> i64 { 1 } }\n");
  db->apply_change(std::move(change));

  const auto index = db->member_index(kMemberMain);
  ASSERT_NE(index, nullptr);
  const std::uint64_t built = db->stats_for_test().member_indexes;
  EXPECT_EQ(db->member_index(kMemberMain), index);
  EXPECT_EQ(db->member_index_for_map(DefMapKey{kFileMap, kMemberMain.value}, db->def_map(kMemberMain)), index);
  EXPECT_EQ(db->stats_for_test().member_indexes, built);

  // A body edit of the same length keeps the map, and so the index.
  Change body_edit;
  body_edit.set_file_text(kMemberMain, "struct P { x: i64 }\nimpl P { fn m(&self) -> i64 { 2 } }\n");
  db->apply_change(std::move(body_edit));
  EXPECT_EQ(db->member_index(kMemberMain), index);

  // A new field makes a new map, and so a new index.
  Change item_edit;
  item_edit.set_file_text(kMemberMain, "struct P { x: i64, y: i64 }\nimpl P { fn m(&self) -> i64 { 2 } }\n");
  db->apply_change(std::move(item_edit));
  const auto rebuilt = db->member_index(kMemberMain);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, index);
  EXPECT_EQ(db->stats_for_test().member_indexes, built + 1);

  // Another map object under the same key replaces the entry.
  const auto other_map = db->def_map(kMemberMain);
  const auto under_other_key = db->member_index_for_map(DefMapKey{kFileMap, 99}, other_map);
  EXPECT_EQ(db->member_index_for_map(DefMapKey{kFileMap, 99}, other_map), under_other_key);
  EXPECT_EQ(db->member_index(FileId(42)), nullptr);
}

}  // namespace
}  // namespace kez::analysis

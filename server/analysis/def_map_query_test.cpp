// The database's definition-map queries: which edits keep a cached map
// (early cutoff) and which make it stale, what a stale verdict removes, ids
// kept across a rebuild while the old map is held, the maps that hold a
// definition, and that remembered verdicts and the shortcut for unchanged
// trees answer exactly what the full comparison answers.
#include "server/analysis/def_map_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

const SourceRootId kMainRoot{0};
const SourceRootId kDependencyRoot{1};
const ProjectId kMainProject{3};
const FileId kMain{1};
const FileId kStrings{2};
const FileId kDecl{10};

constexpr const char* kMainText =
    "use util::strings::trim\n"
    "/// A point.\n"
    "struct P { x: i64 }\n"
    "fn main() { let x = 1; }\n"
    "let top = 5\n";
constexpr const char* kStringsText = "pub fn trim(s: String) -> String { s }\n";

// The workspace /w with main.kez and util/strings.kez, a project over it
// whose dependency root /dep holds one declaration file.
std::shared_ptr<BaseDb> workspace(bool full_checks = false) {
  auto db = BaseDb::create();
  if (full_checks) db->check_def_maps_in_full_for_test();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kMainRoot, kWorkspaceRoot});
  change.roots.push_back(SourceRootChange::Set{kDependencyRoot, kLibraryRoot});
  change.set_file_with_path(kMain, kMainRoot, kSourceFile, "/w/main.kez", kMainText);
  change.set_file_with_path(kStrings, kMainRoot, kSourceFile, "/w/util/strings.kez", kStringsText);
  change.set_file_with_path(kDecl, kDependencyRoot, kDeclarationFile, "/dep/io.kezi", "pub fn print(s: String)\n");
  change.projects.emplace_back(ProjectChange::Set{
      ProjectData::make(kMain, {ProjectRoot{"/w", kMainRoot}}, {ProjectRoot{"/dep", kDependencyRoot}}), kMainProject});
  db->apply_change(std::move(change));
  return db;
}

void set_text(BaseDb& db, FileId file, const std::string& text) {
  Change change;
  change.set_file_text(file, text);
  db.apply_change(std::move(change));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no '" << from << "' in the fixture";
  else text.replace(at, from.size(), to);
  return text;
}

// Identity key to id for every definition of the map.
std::map<std::string, DefId> ids_by_key(const DefMap& map, const BaseDb& db) {
  return db.interner()->inspect([&](const IdentityInterner& interner) {
    std::map<std::string, DefId> out;
    for (const Definition& definition : map.definitions()) {
      const DefLoc* loc = interner.definition(definition.id);
      out[loc ? loc->key + "@" + std::to_string(loc->file) : "<free>"] = definition.id;
    }
    return out;
  });
}

// The names in every module's scope, for comparing maps of two databases.
std::string scopes(const DefMap& map) {
  std::string out;
  for (const ModuleData& module : map.modules()) {
    out += map.module_path(module.id).value_or("<root>") + ":";
    for (const auto& [name, ids] : module.scope) out += " " + name + "x" + std::to_string(ids.size());
    out += "\n";
  }
  return out;
}

// What an edit does to the maps of main.kez and of the project: both are
// kept, both are copied with their items moved (the same layout and ids,
// nothing built), or both are built again.
enum class Verdict { Keeps, Moves, Rebuilds };

struct Edit {
  const char* name;
  FileId file;
  std::string text;
  Verdict verdict;
  bool keeps() const { return verdict == Verdict::Keeps; }
};

std::vector<Edit> edits() {
  const std::string main = kMainText;
  const std::string strings = kStringsText;
  return {
      {"length-kept body edit", kMain, replaced(main, "let x = 1", "let x = 7"), Verdict::Keeps},
      {"length-kept top-level statement", kMain, replaced(main, "top = 5", "top = 6"), Verdict::Keeps},
      {"length-kept body edit in a module", kStrings, replaced(strings, "{ s }", "{ t }"), Verdict::Keeps},
      {"same text", kMain, main, Verdict::Keeps},
      // The chunk no longer spans the file.
      {"text after the last item", kMain, main + "let more = 1\n", Verdict::Moves},
      {"blank line above a documented item", kMain, replaced(main, "/// A point", "\n/// A point"), Verdict::Moves},
      {"longer body", kMain, replaced(main, "let x = 1", "let x = 10"), Verdict::Moves},
      {"shorter body in a module", kStrings, replaced(strings, "{ s }", "{}"), Verdict::Moves},
      {"line above every item", kMain, "\n" + main, Verdict::Moves},
      {"renamed, same length", kMain, replaced(main, "fn main", "fn mair"), Verdict::Rebuilds},
      {"new parameter", kMain, replaced(main, "main()", "main(a: i64)"), Verdict::Rebuilds},
      {"documentation", kMain, replaced(main, "A point", "A dot!!"), Verdict::Rebuilds},
      // The blank line parts the documentation from its item.
      {"blank line below documentation", kMain, replaced(main, "struct P", "\nstruct P"), Verdict::Rebuilds},
      {"import", kMain, replaced(main, "::trim", "::tri_"), Verdict::Rebuilds},
      {"visibility in a module", kStrings, replaced(strings, "pub fn", "    fn"), Verdict::Rebuilds},
      {"new item", kStrings, strings + "fn more() {}\n", Verdict::Rebuilds},
  };
}

TEST(DefMapQuery, EditsKeepOrReplaceFileAndProjectMaps) {
  for (bool full : {false, true}) {
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(std::string(edit.name) + (full ? " (full checks)" : ""));
      auto db = workspace(full);
      std::shared_ptr<const DefMap> file_map = db->def_map(kMain);
      std::shared_ptr<const DefMap> project_map = db->project_def_map(kMainProject);
      ASSERT_NE(project_map, nullptr);
      EXPECT_EQ(db->def_map(kMain), file_map);
      EXPECT_EQ(db->project_def_map(kMainProject), project_map);
      const std::uint64_t built = db->stats_for_test().def_maps;
      EXPECT_EQ(built, 2u);

      set_text(*db, edit.file, edit.text);
      std::shared_ptr<const DefMap> file_after = db->def_map(kMain);
      std::shared_ptr<const DefMap> project_after = db->project_def_map(kMainProject);
      EXPECT_EQ(file_after == file_map, edit.keeps());
      EXPECT_EQ(project_after == project_map, edit.keeps());
      const bool same_layout = edit.verdict != Verdict::Rebuilds;
      EXPECT_EQ(file_after->layout() == file_map->layout(), same_layout);
      EXPECT_EQ(project_after->layout() == project_map->layout(), same_layout);
      const std::uint64_t rebuilt = edit.verdict == Verdict::Rebuilds ? 2 : 0;
      const std::uint64_t moved = edit.verdict == Verdict::Moves ? 2 : 0;
      EXPECT_EQ(db->stats_for_test().def_maps, built + rebuilt);
      EXPECT_EQ(db->stats_for_test().moved_def_maps, moved);
      // Kept or not, each chunk spans its file's current text: the body at
      // an offset of top-level code is found by that range.
      for (const auto& map : {file_after, project_after}) {
        for (const Definition& definition : map->definitions()) {
          if (definition.kind != DefinitionKind::Chunk) continue;
          const auto size = static_cast<std::uint32_t>(db->file_text(definition.range.file)->size());
          EXPECT_EQ(definition.range.range, core::TextRange(0, size)) << definition.range.file.value;
        }
      }
      // Whatever the verdict, each file's current tree is the one its map
      // records: the trees a kept map was built from stand for the equal
      // ones lowered after the edit, and are not held beside them.
      for (const DefMapKey key : {DefMapKey{kFileMap, kMain.value}, DefMapKey{kProjectMap, kMainProject.value}}) {
        auto entry = db->def_map_entry_for_test(key);
        ASSERT_NE(entry, nullptr);
        for (const DeclarationDependency& dependency : entry->dependencies) {
          const auto current = key.kind == kProjectMap ? db->project_item_tree(kMainProject, dependency.file)
                                                       : db->item_tree(dependency.file);
          EXPECT_EQ(dependency.item_tree, current) << key.kind << " " << dependency.file.value;
        }
      }
      // A second request in the same state answers the same map.
      EXPECT_EQ(db->def_map(kMain), file_after);
      EXPECT_EQ(db->project_def_map(kMainProject), project_after);
      EXPECT_EQ(db->stats_for_test().def_maps, built + rebuilt);
      EXPECT_EQ(db->stats_for_test().moved_def_maps, moved);

      // Rebuilt while the old maps are held: what both maps define keeps
      // its id.
      const auto old_ids = ids_by_key(*project_map, *db);
      const auto new_ids = ids_by_key(*project_after, *db);
      std::size_t shared = 0;
      for (const auto& [key, id] : new_ids) {
        auto it = old_ids.find(key);
        if (it == old_ids.end()) continue;
        ++shared;
        EXPECT_EQ(it->second, id) << key;
      }
      EXPECT_GE(shared, new_ids.size() - 1);
    }
  }
}

TEST(DefMapQuery, ChangedDeclarationGivesNewMapsWithHeldIdsAndDropsTheirIndexes) {
  auto db = workspace();
  std::shared_ptr<const DefMap> old_file = db->def_map(kMain);
  std::shared_ptr<const DefMap> old_project = db->project_def_map(kMainProject);
  std::shared_ptr<const DefMap> strings_map = db->def_map(kStrings);
  set_text(*db, kMain, replaced(kMainText, "fn main()", "\nfn main(a: i64)"));
  const DefMapKey file_key{kFileMap, kMain.value};
  const DefMapKey project_key{kProjectMap, kMainProject.value};
  const DefMapKey strings_key{kFileMap, kStrings.value};
  // A text edit already empties the reference indexes; these stand for
  // indexes built after the edit on the maps that are now stale.
  for (DefMapKey key : {file_key, project_key, strings_key}) db->seed_map_indexes_for_test(key);
  EXPECT_EQ(db->cache_sizes_for_test().member_indexes, 3u);

  std::shared_ptr<const DefMap> new_file = db->def_map(kMain);
  std::shared_ptr<const DefMap> new_project = db->project_def_map(kMainProject);
  EXPECT_NE(new_file, old_file);
  EXPECT_NE(new_project, old_project);
  EXPECT_NE(new_file->layout(), old_file->layout());
  EXPECT_EQ(ids_by_key(*new_file, *db), ids_by_key(*old_file, *db));
  EXPECT_EQ(ids_by_key(*new_project, *db), ids_by_key(*old_project, *db));
  // The moved function has its new range in the new map only.
  auto range_of_main = [](const DefMap& map) {
    return map.resolve_name(map.root_module(), "main")->range.range.start;
  };
  EXPECT_EQ(range_of_main(*new_file), range_of_main(*old_file) + 1);
  // The map of strings.kez does not depend on main.kez.
  EXPECT_EQ(db->def_map(kStrings), strings_map);
  const CacheSizes sizes = db->cache_sizes_for_test();
  EXPECT_EQ(sizes.member_indexes, 1u);
  EXPECT_EQ(sizes.reference_indexes, 1u);
  EXPECT_EQ(sizes.def_maps, 3u);
}

// An edit that only moves items copies the maps: the same ids and layout,
// the member indexes kept, the reference indexes (which record places)
// dropped.
TEST(DefMapQuery, MovedItemsGiveMapsOfTheSameLayoutAndKeepTheMemberIndexes) {
  auto db = workspace();
  std::shared_ptr<const DefMap> old_file = db->def_map(kMain);
  std::shared_ptr<const DefMap> old_project = db->project_def_map(kMainProject);
  set_text(*db, kMain, replaced(kMainText, "fn main", "\nfn main"));
  const DefMapKey file_key{kFileMap, kMain.value};
  const DefMapKey project_key{kProjectMap, kMainProject.value};
  for (DefMapKey key : {file_key, project_key}) db->seed_map_indexes_for_test(key);

  std::shared_ptr<const DefMap> new_file = db->def_map(kMain);
  std::shared_ptr<const DefMap> new_project = db->project_def_map(kMainProject);
  EXPECT_NE(new_file, old_file);
  EXPECT_EQ(new_file->layout(), old_file->layout());
  EXPECT_EQ(new_project->layout(), old_project->layout());
  EXPECT_EQ(ids_by_key(*new_file, *db), ids_by_key(*old_file, *db));
  auto range_of_main = [](const DefMap& map) {
    return map.resolve_name(map.root_module(), "main")->range.range.start;
  };
  EXPECT_EQ(range_of_main(*new_file), range_of_main(*old_file) + 1);
  EXPECT_EQ(range_of_main(*new_project), range_of_main(*old_project) + 1);
  const CacheSizes sizes = db->cache_sizes_for_test();
  EXPECT_EQ(sizes.member_indexes, 2u);
  EXPECT_EQ(sizes.reference_indexes, 0u);
  EXPECT_EQ(sizes.def_maps, 2u);
  EXPECT_EQ(db->stats_for_test().def_maps, 2u);
}

// Every place a map gives, in map order: what an offset lookup, a body
// or a go-to reads.
std::vector<std::string> places(const DefMap& map, const BaseDb& db) {
  std::vector<std::string> out;
  for (const Definition& d : map.definitions()) {
    // A lookup by id reaches the very entry the walk in map order gives.
    out.push_back(d.name + " file " + std::to_string(d.range.file.value) + " " +
                  std::to_string(d.range.range.start) + ".." + std::to_string(d.range.range.end) + " name " +
                  std::to_string(d.name_range.range.start) + ".." + std::to_string(d.name_range.range.end) +
                  (map.definition(d.id) == &d ? "" : " lookup differs"));
  }
  for (FileId file : {kMain, kStrings}) {
    const auto size = static_cast<std::uint32_t>(db.file_text(file)->size());
    for (std::uint32_t offset = 0; offset <= size; ++offset) {
      std::string line = "at " + std::to_string(file.value) + ":" + std::to_string(offset) + " ranges";
      for (std::uint32_t i : map.in_file_ranges_holding(file, offset)) line += " " + std::to_string(i);
      line += " names";
      for (std::uint32_t i : map.in_file_names_holding(file, offset)) line += " " + std::to_string(i);
      out.push_back(line);
    }
  }
  return out;
}

// A map whose items were moved gives every place a map built afresh from
// the edited text gives.
TEST(DefMapQuery, MovedMapsGiveThePlacesOfAFreshBuild) {
  std::size_t checked = 0;
  for (const Edit& edit : edits()) {
    if (edit.verdict != Verdict::Moves) continue;
    SCOPED_TRACE(edit.name);
    auto db = workspace();
    ASSERT_NE(db->project_def_map(kMainProject), nullptr);
    db->def_map(kMain);
    set_text(*db, edit.file, edit.text);
    auto fresh = workspace();
    set_text(*fresh, edit.file, edit.text);
    EXPECT_EQ(places(*db->def_map(kMain), *db), places(*fresh->def_map(kMain), *fresh));
    EXPECT_EQ(places(*db->project_def_map(kMainProject), *db), places(*fresh->project_def_map(kMainProject), *fresh));
    EXPECT_EQ(db->stats_for_test().moved_def_maps, 2u);
    ++checked;
  }
  EXPECT_EQ(checked, 5u);
}

// A run of edits that each move items, in one file again and in another
// between: every copy shares what its edits left alone with the map it came
// from, yet gives the places of a fresh build, and a map held from before
// the run still gives its own.
TEST(DefMapQuery, MapsMovedOneAfterAnotherGiveThePlacesOfAFreshBuild) {
  const std::string main = kMainText;
  const std::string strings = kStringsText;
  const std::vector<std::pair<FileId, std::string>> run{
      {kMain, "\n" + main},
      {kStrings, replaced(strings, "{ s }", "{}")},
      {kMain, "\n\n" + main},
      {kMain, "\n\n" + main + "let more = 1\n"},
      {kStrings, "// trims\n" + replaced(strings, "{ s }", "{}")},
  };
  auto db = workspace();
  std::shared_ptr<const DefMap> held = db->project_def_map(kMainProject);
  ASSERT_NE(held, nullptr);
  const std::vector<std::string> held_places = places(*held, *db);
  auto fresh = workspace();
  for (std::size_t step = 0; step < run.size(); ++step) {
    SCOPED_TRACE(step);
    set_text(*db, run[step].first, run[step].second);
    set_text(*fresh, run[step].first, run[step].second);
    std::shared_ptr<const DefMap> moved = db->project_def_map(kMainProject);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->layout(), held->layout());
    EXPECT_EQ(places(*moved, *db), places(*fresh->project_def_map(kMainProject), *fresh));
    EXPECT_EQ(db->stats_for_test().moved_def_maps, step + 1);
  }
  // The held map's texts are gone: its offset lookups are walked over the
  // first texts' lengths.
  EXPECT_EQ(places(*held, *workspace()), held_places);
}

// The work an edit costs beyond its own file: one inside a function body
// and one that only moves the items below it build no map and no member
// index, and infer again only the bodies whose text changed.
TEST(DefMapQuery, EditsThatMoveItemsBuildNoMapNorMemberIndex) {
  constexpr const char* kText =
      "struct P { x: i64 }\n"
      "impl P { fn get(&self) -> i64 { self.x } }\n"
      "fn first(p: P) -> i64 { p.get() + 1 }\n"
      "fn second() -> i64 { first(P { x: 2 }) }\n";
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t inferred;  // bodies inferred again
  };
  const Case cases[] = {
      {"longer body", replaced(kText, "p.get() + 1", "p.get() + 100"), 1},
      {"statement added to a body", replaced(kText, "{ p.get() + 1 }", "{\n    let y = 2;\n    p.get() + y\n}"), 1},
      {"blank lines above every item", "\n\n" + std::string(kText), 0},
      {"comment between items", replaced(kText, "fn second", "// the second\nfn second"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = workspace();
    set_text(*db, kMain, kText);
    const DefMapKey key{kProjectMap, kMainProject.value};
    auto infer_all = [&] {
      std::shared_ptr<const DefMap> map = db->project_def_map(kMainProject);
      EXPECT_NE(db->member_index_for_map(key, map), nullptr);
      std::size_t bodies = 0;
      for (const Definition& d : map->definitions()) {
        if (d.range.file != kMain || (d.kind != DefinitionKind::Function && d.kind != DefinitionKind::Method)) continue;
        EXPECT_NE(db->infer(d.id), nullptr) << d.name;
        ++bodies;
      }
      return bodies;
    };
    EXPECT_EQ(infer_all(), 3u);
    const QueryStats before = db->stats_for_test();
    set_text(*db, kMain, c.text);
    EXPECT_EQ(infer_all(), 3u);
    const QueryStats after = db->stats_for_test();
    EXPECT_EQ(after.def_maps, before.def_maps);
    EXPECT_EQ(after.moved_def_maps, before.moved_def_maps + 1);
    EXPECT_EQ(after.member_indexes, before.member_indexes);
    EXPECT_EQ(after.inferences, before.inferences + c.inferred);
  }
}

TEST(DefMapQuery, StaleMapNobodyHoldsIsDroppedBeforeTheRebuild) {
  auto db = workspace();
  std::weak_ptr<const DefMap> old = db->def_map(kMain);
  const std::size_t live = db->interner()->inspect([](const IdentityInterner& in) { return in.live_definitions(); });
  set_text(*db, kMain, replaced(kMainText, "fn main()", "\nfn main(a: i64)"));
  std::shared_ptr<const DefMap> rebuilt = db->def_map(kMain);
  EXPECT_TRUE(old.expired());
  // The rebuild took the freed ids again; nothing leaked.
  EXPECT_EQ(db->interner()->inspect([](const IdentityInterner& in) { return in.live_definitions(); }), live);
  rebuilt.reset();
  EXPECT_EQ(db->cache_sizes_for_test().def_maps, 1u);
}

TEST(DefMapQuery, RemovedFileMakesItsDependantsStale) {
  auto db = workspace();
  std::shared_ptr<const DefMap> file_map = db->def_map(kMain);
  std::shared_ptr<const DefMap> project_map = db->project_def_map(kMainProject);
  ASSERT_NE(file_map->resolve_name(file_map->root_module(), "trim"), nullptr);
  Change change;
  change.remove_file(kStrings);
  db->apply_change(std::move(change));
  for (const auto& map : {db->def_map(kMain), db->project_def_map(kMainProject)}) {
    ASSERT_NE(map, nullptr);
    EXPECT_NE(map, file_map);
    EXPECT_NE(map, project_map);
    EXPECT_EQ(map->resolve_name(map->root_module(), "trim"), nullptr);
    EXPECT_EQ(map->resolve_name(map->root_module(), "util"), nullptr);
  }
}

TEST(DefMapQuery, UnknownProjectHasNoMapAndCountsEveryMiss) {
  auto db = workspace();
  for (std::uint64_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(db->project_def_map(ProjectId(99)), nullptr);
    EXPECT_EQ(db->stats_for_test().def_maps, i);
  }
  EXPECT_EQ(db->cache_sizes_for_test().def_maps, 0u);
}

TEST(DefMapQuery, DependenciesAreTheMapsFilesInOrderWithTheirTrees) {
  auto db = workspace();
  db->project_def_map(kMainProject);
  db->def_map(kStrings);
  struct Case {
    DefMapKey key;
    std::vector<std::pair<FileId, std::uint8_t>> files;
  };
  const Case cases[] = {
      {{kProjectMap, kMainProject.value}, {{kMain, kSourceFile}, {kStrings, kSourceFile}, {kDecl, kDeclarationFile}}},
      {{kFileMap, kStrings.value}, {{kStrings, kSourceFile}}},
  };
  for (const Case& c : cases) {
    auto entry = db->def_map_entry_for_test(c.key);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->dependencies.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const DeclarationDependency& dependency = entry->dependencies[i];
      EXPECT_EQ(dependency.file, c.files[i].first);
      EXPECT_EQ(dependency.kind, c.files[i].second);
      const auto current = c.key.kind == kProjectMap ? db->project_item_tree(kMainProject, dependency.file)
                                                     : db->item_tree(dependency.file);
      EXPECT_EQ(dependency.item_tree, current);
      EXPECT_EQ(dependency.fingerprint, current->fingerprint());
      const auto size = static_cast<std::uint32_t>(db->file_text(dependency.file)->size());
      EXPECT_EQ(dependency.chunk_range, dependency.kind == kSourceFile
                                            ? std::optional<core::TextRange>(core::TextRange(0, size))
                                            : std::nullopt);
    }
  }
}

TEST(DefMapQuery, FileWithoutKindIsNoDependency) {
  // A map of a workspace with strings.kez, cached in a database that does
  // not have that file.
  auto full = workspace();
  std::shared_ptr<const DefMap> map = full->def_map(kMain);
  auto partial = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kMainRoot, kWorkspaceRoot});
  change.set_file_with_path(kMain, kMainRoot, kSourceFile, "/w/main.kez", kMainText);
  partial->apply_change(std::move(change));
  partial->cache_def_map(kFileMap, kMain.value, map);
  auto entry = partial->def_map_entry_for_test({kFileMap, kMain.value});
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->dependencies.size(), 1u);
  EXPECT_EQ(entry->dependencies[0].file, kMain);
  EXPECT_EQ(partial->def_map(kMain), map);
  // No map, no entry.
  partial->cache_def_map(kFileMap, kStrings.value, nullptr);
  EXPECT_EQ(partial->def_map_entry_for_test({kFileMap, kStrings.value}), nullptr);
}

TEST(DefMapQuery, CurrentDefinitionMapNamesTheMapHoldingTheDefinition) {
  auto db = workspace();
  std::shared_ptr<const DefMap> file_map = db->def_map(kMain);
  std::shared_ptr<const DefMap> project_map = db->project_def_map(kMainProject);
  const DefId in_file = file_map->resolve_name(file_map->root_module(), "main")->id;
  const DefId in_project = project_map->resolve_name(project_map->root_module(), "main")->id;
  ASSERT_NE(in_file, in_project);
  EXPECT_EQ(db->current_definition_map(in_file), file_map);
  EXPECT_EQ(db->current_definition_map(in_project), project_map);
  // A member, and a definition of another file of the map.
  const DefId field = file_map->resolve_member(file_map->resolve_name(file_map->root_module(), "P")->id, "x")->id;
  EXPECT_EQ(db->current_definition_map(field), file_map);
  EXPECT_EQ(db->current_definition_map(file_map->resolve_name(file_map->root_module(), "trim")->id), file_map);

  const auto stats = db->stats_for_test();
  struct Case {
    const char* name;
    std::function<DefId()> id;
  };
  const Case none[] = {
      {"beyond every slot", [] { return DefId(1u << 30); }},
      {"released", [&] {
         const DefId id = db->interner()->intern_definition(kFileMap, kMain.value, kMain.value, "fn:gone#0");
         db->interner()->release({id}, {});
         return id;
       }},
      {"file map of a file without text", [&] {
         return db->interner()->intern_definition(kFileMap, 77, 77, "fn:f#0");
       }},
      {"project without a map", [&] {
         return db->interner()->intern_definition(kProjectMap, 99, kMain.value, "fn:main#0");
       }},
      {"live, but no map holds it", [&] {
         return db->interner()->intern_definition(kFileMap, kMain.value, kMain.value, "fn:elsewhere#0");
       }},
      {"the map's key under another file", [&] {
         return db->interner()->intern_definition(kFileMap, kMain.value, kStrings.value, "fn:main#0");
       }},
  };
  for (const Case& c : none) EXPECT_EQ(db->current_definition_map(c.id()), nullptr) << c.name;
  // Only the project without a map missed.
  EXPECT_EQ(db->stats_for_test().def_maps, stats.def_maps + 1);
}

TEST(DefMapQuery, IdReusedUnderAnotherFileAfterARebuildNamesNoMap) {
  auto db = workspace();
  DefId trim;
  {
    std::shared_ptr<const DefMap> map = db->def_map(kMain);
    trim = map->resolve_name(map->root_module(), "trim")->id;
  }
  // Nothing but the cache holds the map: the stale verdict frees its ids
  // and the rebuild hands them out again, last freed first.
  set_text(*db, kMain, replaced(kMainText, "fn main()", "\nfn main(a: i64)"));
  EXPECT_EQ(db->current_definition_map(trim), nullptr);
  std::shared_ptr<const DefMap> rebuilt = db->def_map(kMain);
  const Definition* now = rebuilt->definition(trim);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now->range.file, kStrings);
}

// The chunk spans exactly what a parse of the file spans, broken text and
// bytes that begin no token included.
TEST(DefMapQuery, ChunkRangeIsTheParsedFilesRange) {
  const std::string texts[] = {
      "",
      "\xEF\xBB\xBF" "fn f() {}",
      "#!/usr/bin/env kez\nfn f() {}\n",
      "let s = \"open",
      "/* never closed",
      std::string("fn\0f() {}\n", 11),
      "\xff\xfe\r\n fn g(",
      "fn f() {}\r\n\r\n   \t",
      std::string(3000, '(') + "x",
  };
  for (const std::string& text : texts) {
    auto db = BaseDb::create();
    Change change;
    change.set_file_text(kMain, text);
    db->apply_change(std::move(change));
    std::shared_ptr<const DefMap> map = db->def_map(kMain);
    ASSERT_FALSE(map->definitions().empty());
    const Definition& chunk = map->definitions().front();
    ASSERT_EQ(chunk.kind, DefinitionKind::Chunk);
    EXPECT_EQ(chunk.range.range, syntax::parse_source_file(text).root.text_range()) << ::testing::PrintToString(text);
  }
}

// Building needs the parse of a file only to lower its item tree: a thread
// that parsed nothing rebuilds the map after an edit with one parse.
TEST(DefMapQuery, RebuildOnAnotherThreadParsesOnlyTheEditedFile) {
  auto db = workspace();
  ASSERT_NE(db->project_def_map(kMainProject), nullptr);
  set_text(*db, kMain, replaced(kMainText, "fn main()", "\nfn main(a: i64)"));
  const std::uint64_t parses = db->stats_for_test().parses;
  std::shared_ptr<const DefMap> rebuilt;
  std::thread([&] { rebuilt = db->project_def_map(kMainProject); }).join();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(db->stats_for_test().parses, parses + 1);
}

TEST(DefMapQueryDeathTest, MapOfUnknownFileStops) {
  auto db = workspace();
  EXPECT_DEATH(db->def_map(FileId(55)), "cannot parse unknown file FileId\\(55\\)");
}

// Remembered verdicts and the shortcut for trees that are the recorded ones
// against a database that compares every dependency in full, over a long
// random walk of edits, clones and requests.
TEST(DefMapQuery, RememberedVerdictsMatchTheFullComparison) {
  const std::vector<Edit> all = edits();
  std::mt19937 random(20261212);
  auto fast = workspace(false);
  auto full = workspace(true);
  std::vector<std::shared_ptr<BaseDb>> snapshots;
  std::shared_ptr<const DefMap> fast_maps[3];
  std::shared_ptr<const DefMap> full_maps[3];
  std::size_t kept = 0;
  std::size_t rebuilt = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const unsigned action = random() % 10;
    if (action < 4) {
      // One edit applied to both, each from a clone half of the time, as
      // the host does while snapshots are alive.
      const Edit& edit = all[random() % all.size()];
      if (random() % 2 == 0) {
        snapshots.push_back(fast);
        fast = fast->clone();
      }
      set_text(*fast, edit.file, edit.text);
      set_text(*full, edit.file, edit.text);
    } else if (action < 5 && !snapshots.empty()) {
      // An old snapshot still answers from its own inputs.
      auto& snapshot = snapshots[random() % snapshots.size()];
      EXPECT_NE(snapshot->def_map(kMain), nullptr);
      if (snapshots.size() > 4) snapshots.erase(snapshots.begin());
    } else {
      const unsigned which = random() % 3;
      auto ask = [which](BaseDb& db) {
        return which == 0 ? db.def_map(kMain) : which == 1 ? db.def_map(kStrings) : db.project_def_map(kMainProject);
      };
      std::shared_ptr<const DefMap> a = ask(*fast);
      std::shared_ptr<const DefMap> b = ask(*full);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(a == fast_maps[which], b == full_maps[which]) << "map " << which;
      EXPECT_EQ(scopes(*a), scopes(*b));
      (a == fast_maps[which] ? kept : rebuilt) += 1;
      fast_maps[which] = a;
      full_maps[which] = b;
    }
  }
  EXPECT_EQ(fast->stats_for_test().def_maps, full->stats_for_test().def_maps);
  // The walk met both verdicts many times.
  EXPECT_GT(kept, 30u);
  EXPECT_GT(rebuilt, 30u);
}

// Workers ask a snapshot for maps and for the map of each definition while
// the host edits its own copies.
TEST(DefMapQuery, StressConcurrentRequestsOnSnapshots) {
  auto host = workspace();
  const std::vector<Edit> all = edits();
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<const BaseDb> snapshot = host;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([snapshot, w, &failed] {
        for (int i = 0; i < 30; ++i) {
          auto map = (i + w) % 2 == 0 ? snapshot->def_map(kMain) : snapshot->project_def_map(kMainProject);
          if (map == nullptr) {
            failed = true;
            continue;
          }
          for (const Definition& definition : map->definitions()) {
            if (snapshot->current_definition_map(definition.id) == nullptr) failed = true;
          }
        }
      });
    }
    BaseDb& writable = make_mut(host);
    set_text(writable, all[round % all.size()].file, all[round % all.size()].text);
    writable.def_map(kMain);
    for (std::thread& worker : workers) worker.join();
    EXPECT_FALSE(failed) << "round " << round;
  }
}

// A project of `modules` files under /w: main.kez and mod_N.kez, each with
// a function and one gated by the flag `x`, which the project sets.
std::shared_ptr<BaseDb> many_file_workspace(int modules) {
  auto db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kMainRoot, kWorkspaceRoot});
  change.set_file_with_path(kMain, kMainRoot, kSourceFile, "/w/main.kez", "fn main() { mod_0::f0(); }\n");
  for (int i = 0; i < modules; ++i) {
    const std::string n = std::to_string(i);
    change.set_file_with_path(FileId(100 + i), kMainRoot, kSourceFile, "/w/mod_" + n + ".kez",
                              "pub fn f" + n + "(a: i64) -> i64 { a + " + n + " }\n#[cfg(x)] fn gated" + n +
                                  "() {}\n#[cfg(not(x))] fn ungated" + n + "() {}\nstruct S" + n + " { v: i64 }\n");
  }
  core::CfgOptions cfg;
  cfg.flags.insert("x");
  change.projects.emplace_back(
      ProjectChange::Set{ProjectData::with_cfg(ProjectData::make(kMain, {ProjectRoot{"/w", kMainRoot}}, {}), cfg), kMainProject});
  db->apply_change(std::move(change));
  return db;
}

// Everything a definition says, to compare two maps of one interner.
std::vector<std::string> definition_lines(const DefMap& map) {
  std::vector<std::string> out;
  for (const Definition& d : map.definitions()) {
    out.push_back(d.name + " kind " + std::to_string(static_cast<int>(d.kind)) + " id " + std::to_string(d.id.value) +
                  " file " + std::to_string(d.range.file.value) + " " + std::to_string(d.range.range.start) + ".." +
                  std::to_string(d.range.range.end) + " module " + std::to_string(d.module.value));
  }
  return out;
}

// A project map of many files lowers their trees, and makes what its
// definitions take from them, on several threads; the map is the one a
// single thread lowering each file in turn builds, with the project's cfg
// in force, and each file was parsed and lowered once.
TEST(DefMapQuery, ManyFilesLoweredOnSeveralThreadsGiveTheMapOneThreadBuilds) {
  constexpr int kModules = 300;
  auto db = many_file_workspace(kModules);
  const auto map = db->project_def_map(kMainProject);
  ASSERT_NE(map, nullptr);
  const QueryStats stats = db->stats_for_test();
  EXPECT_EQ(stats.item_trees, kModules + 1u);
  EXPECT_EQ(stats.parses, kModules + 1u);

  // The same inputs, each tree lowered here on demand; the held map keeps
  // the ids, so equal maps have equal ids.
  const core::CfgOptions cfg = db->vfs().project(kMainProject)->cfg;
  const DefMapInputs sequential{
      db->vfs(),
      db->interner(),
      [&](FileId file) { return db->item_tree(file); },
      [&](ProjectId, FileId file) {
        const syntax::Parse parsed = syntax::parse_source_file(*db->file_text(file));
        return std::make_shared<const ItemTree>(ItemTree::lower_with_cfg(parsed.root, cfg));
      },
      [&](FileId file) { return core::TextRange(0, static_cast<std::uint32_t>(db->file_text(file)->size())); },
  };
  const std::optional<DefMap> expected = DefMap::build_project(sequential, kMainProject);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(definition_lines(*map), definition_lines(*expected));
  EXPECT_EQ(scopes(*map), scopes(*expected));
  ASSERT_EQ(map->definitions().size(), expected->definitions().size());
  std::size_t with_signature = 0;
  for (std::size_t i = 0; i < map->definitions().size(); ++i) {
    const Definition& got = map->definitions()[i];
    const Definition& want = expected->definitions()[i];
    EXPECT_EQ(got.signature(), want.signature()) << want.name;
    EXPECT_EQ(got.documentation(), want.documentation()) << want.name;
    with_signature += got.signature().variant_number() != 0;
  }
  // Each module's function and struct.
  EXPECT_GE(with_signature, 2u * kModules);
  const auto lines = definition_lines(*map);
  const auto has = [&](const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(name + " "); });
  };
  EXPECT_TRUE(has("gated7"));
  EXPECT_FALSE(has("ungated7"));

  // An edit of one file lowers that file alone.
  set_text(*db, FileId(105), "pub fn f5(a: i64) -> i64 { a }\npub fn extra() {}\n");
  ASSERT_NE(db->project_def_map(kMainProject), nullptr);
  EXPECT_EQ(db->stats_for_test().item_trees, stats.item_trees + 1);
}

// Files that repeat one another's names, and repeat names inside one
// file and among an item's members, made on several threads and on one,
// each with an interner of its own: ids are handed out in walk order, so
// the two maps give every definition the same id, key and owner, and keys
// count a name across files, not within a file only.
TEST(DefMapQuery, DefinitionsMadeOnSeveralThreadsGetTheIdsAndKeysOfOneThread) {
  constexpr int kModules = 40;
  auto db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kMainRoot, kWorkspaceRoot});
  change.set_file_with_path(kMain, kMainRoot, kSourceFile, "/w/main.kez", "fn same() {}\nfn main() {}\n");
  for (int i = 0; i < kModules; ++i) {
    // Every fourth module sits in a directory of its own, which gives the
    // walk directory modules between the files.
    const std::string n = std::to_string(i);
    const std::string path = i % 4 == 0 ? "/w/dir_" + n + "/inner.kez" : "/w/mod_" + n + ".kez";
    change.set_file_with_path(FileId(100 + i), kMainRoot, kSourceFile, path,
                              "pub fn same() {}\nfn same() {}\nstruct Twin { a: i64, a: i64, b: i64 }\n"
                              "enum Pick { One(i64), One(i64), Two }\nimpl Twin { fn m(self) {} fn m(self) {} }\n"
                              "use mod_1::same;\n");
  }
  change.projects.emplace_back(ProjectChange::Set{ProjectData::make(kMain, {ProjectRoot{"/w", kMainRoot}}, {}), kMainProject});
  db->apply_change(std::move(change));

  const auto inputs = [&](std::shared_ptr<SharedInterner> interner) {
    return DefMapInputs{
        db->vfs(),
        std::move(interner),
        [&](FileId file) { return db->item_tree(file); },
        [&](ProjectId project, FileId file) { return db->project_item_tree(project, file); },
        [&](FileId file) { return core::TextRange(0, static_cast<std::uint32_t>(db->file_text(file)->size())); },
    };
  };
  std::atomic<int> tasks_run{0};
  const ForEachIndex on_helpers = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
    for_each_on_helpers(count, 1, [&](std::size_t i) {
      tasks_run.fetch_add(1, std::memory_order_relaxed);
      task(i);
    });
  };
  const auto parallel_interner = std::make_shared<SharedInterner>();
  const auto serial_interner = std::make_shared<SharedInterner>();
  const std::optional<DefMap> parallel = DefMap::build_project(inputs(parallel_interner), kMainProject, on_helpers);
  const std::optional<DefMap> serial = DefMap::build_project(inputs(serial_interner), kMainProject);
  ASSERT_TRUE(parallel.has_value());
  ASSERT_TRUE(serial.has_value());
  EXPECT_GT(tasks_run.load(), 1);

  const auto described = [](const DefMap& map, const SharedInterner& interner) {
    std::vector<std::string> out;
    for (const Definition& d : map.definitions()) {
      const std::string key = interner.inspect([&](const IdentityInterner& in) {
        const DefLoc* loc = in.definition(d.id);
        return loc == nullptr ? std::string("<none>") : std::to_string(loc->file) + " " + loc->key;
      });
      out.push_back(std::to_string(d.id.value) + " " + key + " owner " +
                    (d.owner ? std::to_string(d.owner->value) : std::string("-")) + " " + d.name + " " +
                    std::to_string(d.signature().variant_number()));
    }
    return out;
  };
  // A fresh interner hands out ids in the order it is asked: map order.
  for (std::size_t i = 0; i < parallel->definitions().size(); ++i) {
    ASSERT_EQ(parallel->definitions()[i].id.value, i) << parallel->definitions()[i].name;
  }
  const std::vector<std::string> got = described(*parallel, *parallel_interner);
  EXPECT_EQ(got, described(*serial, *serial_interner));
  EXPECT_EQ(scopes(*parallel), scopes(*serial));
  EXPECT_EQ(parallel->members(), serial->members());
  EXPECT_EQ(definition_lines(*parallel), definition_lines(*serial));

  const auto has_key = [&](const std::string& key) {
    return std::any_of(got.begin(), got.end(), [&](const std::string& line) {
      return line.find(" " + key + " owner ") != std::string::npos;
    });
  };
  // main.kez's `same` first, then two in every module.
  EXPECT_TRUE(has_key("fn:same#0"));
  EXPECT_TRUE(has_key("fn:same#" + std::to_string(2 * kModules)));
  EXPECT_FALSE(has_key("fn:same#" + std::to_string(2 * kModules + 1)));
  EXPECT_TRUE(has_key("struct:Twin#" + std::to_string(kModules - 1) + "/field:a#1"));
  EXPECT_TRUE(has_key("enum:Pick#3/variant:One#1"));
  EXPECT_TRUE(has_key("impl:impl Twin#5/method:m#1"));
  EXPECT_TRUE(has_key("path_module:dir_4"));
}

// Snapshot threads that all miss the map of a many-file project lower its
// trees each with helpers of their own, while the host edits its copy.
TEST(DefMapQuery, StressManyFileMapsBuiltOnSnapshotThreads) {
  // Enough files that each build makes their definitions on helpers too,
  // the builds interning into one shared interner at once.
  auto host = many_file_workspace(240);
  for (int round = 0; round < 4; ++round) {
    std::shared_ptr<const BaseDb> snapshot = host;
    std::vector<std::vector<std::string>> seen(3);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < seen.size(); ++w) {
      workers.emplace_back([snapshot, w, &seen] {
        if (auto map = snapshot->project_def_map(kMainProject)) seen[w] = definition_lines(*map);
      });
    }
    BaseDb& writable = make_mut(host);
    set_text(writable, FileId(100 + round), "pub fn changed" + std::to_string(round) + "() {}\n");
    for (std::thread& worker : workers) worker.join();
    ASSERT_FALSE(seen[0].empty()) << "round " << round;
    for (const auto& lines : seen) EXPECT_EQ(lines, seen[0]) << "round " << round;
  }
}

}  // namespace
}  // namespace kez::analysis

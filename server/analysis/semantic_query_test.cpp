// The semantic queries of the database: bodies validated by revision and
// by the definition they were lowered for, inference kept only while its
// body, resolution and member index are the very objects it was computed
// from and the map keeps its layout, and the reference index slot with
// cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/reference_index.hpp"
#include "server/analysis/reference_index_test_support.hpp"
#include "server/analysis/scope.hpp"

namespace kez::analysis {
namespace {

const SourceRootId kQueryRoot{0};
const SourceRootId kOtherRoot{1};
const FileId kQueryMain{1};
const FileId kOther{2};
const ProjectId kQueryProject{0};

std::shared_ptr<BaseDb> database_with(const std::string& text) {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kQueryRoot, kWorkspaceRoot});
  change.set_file_with_path(kQueryMain, kQueryRoot, kSourceFile, std::string_view("/w/main.kez"), text);
  db->apply_change(std::move(change));
  return db;
}

void edit(BaseDb& db, FileId file, const std::string& text) {
  Change change;
  change.set_file_text(file, text);
  db.apply_change(std::move(change));
}

DefId id_of(const BaseDb& db, const std::string& name, FileId file = kQueryMain) {
  for (const Definition& definition : db.def_map(file)->definitions()) {
    if (definition.name == name) return definition.id;
  }
  ADD_FAILURE() << "no definition " << name;
  return DefId{};
}

// A lowering from scratch of the definition the map holds at `id`.
std::optional<Body> fresh_body(const BaseDb& db, const DefMap& map, DefId id) {
  const Definition* definition = map.definition(id);
  if (definition == nullptr) return std::nullopt;
  const syntax::Parse parsed = syntax::parse_source_file(*db.file_text(definition->range.file));
  if (definition->kind == DefinitionKind::Chunk) {
    return lower_chunk_body(id, definition->range.file, parsed.root).body;
  }
  for (const auto& event : parsed.root.preorder()) {
    if (event.kind == syntax::WalkEventKind::Enter && event.element.kind() == syntax::SyntaxKind::FnDecl &&
        event.element.text_range() == definition->range.range) {
      return lower_fn_body(id, definition->range.file, event.element).body;
    }
  }
  return std::nullopt;
}

const std::string kTwoFunctions = "fn a() -> i64 { 1 }\nfn b() -> i64 { let x = 2; x }\n";

TEST(SemanticQueries, BodyEditOfTheSameLengthKeepsEqualBodiesAndTheirInference) {
  auto db = database_with(kTwoFunctions);
  const DefId a = id_of(*db, "a");
  const DefId b = id_of(*db, "b");
  const auto map = db->def_map(kQueryMain);
  const auto body_b = db->body(b);
  const auto inferred_a = db->infer(a);
  const auto inferred_b = db->infer(b);
  ASSERT_NE(inferred_a, nullptr);
  ASSERT_NE(inferred_b, nullptr);
  EXPECT_EQ(db->infer(b), inferred_b);
  const QueryStats before = db->stats_for_test();

  edit(*db, kQueryMain, "fn a() -> i64 { 3 }\nfn b() -> i64 { let x = 2; x }\n");
  EXPECT_EQ(db->def_map(kQueryMain), map) << "the map survives early cutoff";
  EXPECT_EQ(db->infer(b), inferred_b);
  EXPECT_EQ(db->body(b), body_b) << "an equal body keeps its object";
  QueryStats after = db->stats_for_test();
  EXPECT_EQ(after.bodies, before.bodies + 1) << "the edited file's bodies are lowered again";
  EXPECT_EQ(after.local_resolutions, before.local_resolutions);
  EXPECT_EQ(after.inferences, before.inferences);

  const auto reinferred_a = db->infer(a);
  ASSERT_NE(reinferred_a, nullptr);
  EXPECT_NE(reinferred_a, inferred_a);
  after = db->stats_for_test();
  EXPECT_EQ(after.inferences, before.inferences + 1);
  EXPECT_EQ(after.member_indexes, before.member_indexes);
}

// A body that changed lets go of the one it replaces, and of the scopes
// and inference built on that, once it is lowered: a large body's old
// analysis is not kept beside the new one while that is built.
TEST(SemanticQueries, AChangedBodyLetsGoOfTheOldAnalysisOnceLowered) {
  auto db = database_with(kTwoFunctions);
  const DefId a = id_of(*db, "a");
  const DefId b = id_of(*db, "b");
  const std::weak_ptr<const Body> old_body = db->body(a);
  const std::weak_ptr<const BodyScopes> old_scopes = db->local_resolution(a)->scopes;
  const std::weak_ptr<const InferenceResult> old_inference = db->infer(a);
  const auto inferred_b = db->infer(b);
  ASSERT_FALSE(old_inference.expired());
  const CacheSizes before = db->cache_sizes_for_test();

  edit(*db, kQueryMain, "fn a() -> i64 { 3 }\nfn b() -> i64 { let x = 2; x }\n");
  ASSERT_NE(db->body(a), nullptr);
  EXPECT_TRUE(old_body.expired());
  EXPECT_TRUE(old_scopes.expired());
  EXPECT_TRUE(old_inference.expired());
  const CacheSizes lowered = db->cache_sizes_for_test();
  EXPECT_EQ(lowered.bodies, before.bodies);
  EXPECT_EQ(lowered.local_resolutions, before.local_resolutions - 1);
  EXPECT_EQ(lowered.inferences, before.inferences - 1);
  // An equal body keeps what was built on it.
  EXPECT_EQ(db->infer(b), inferred_b);
  const auto reinferred = db->infer(a);
  ASSERT_NE(reinferred, nullptr);
  EXPECT_EQ(reinferred->owner, a);
  EXPECT_EQ(db->cache_sizes_for_test(), before);
}

// The copy a reader of other files keeps while a file's change is
// analysed: without that file's bodies and inference, so that the database
// analysing the change holds the only old ones and drops them as it goes;
// the other files' results stay shared, and a reader that asks for the
// file's bodies after all gets them as its own text gives them.
TEST(SemanticQueries, ACopyWithoutAFilesBodiesLeavesTheirOldAnalysisToTheDatabaseThatReplacesIt) {
  auto db = database_with(kTwoFunctions);
  {
    Change change;
    change.set_file_with_path(kOther, kQueryRoot, kSourceFile, std::string_view("/w/other.kez"),
                              std::string("pub fn c() -> i64 { 4 }\n"));
    db->apply_change(std::move(change));
  }
  const DefId a = id_of(*db, "a");
  const DefId c = id_of(*db, "c", kOther);
  const std::weak_ptr<const InferenceResult> old_a = db->infer(a);
  ASSERT_NE(db->infer(id_of(*db, "b")), nullptr);
  const auto inferred_c = db->infer(c);
  ASSERT_NE(inferred_c, nullptr);

  const std::shared_ptr<const BaseDb> copy = db->clone_without_bodies_of(kQueryMain);
  const CacheSizes kept = copy->cache_sizes_for_test();
  EXPECT_EQ(kept.bodies, 1u);
  EXPECT_EQ(kept.local_resolutions, 1u);
  EXPECT_EQ(kept.inferences, 1u);
  const QueryStats copied = copy->stats_for_test();
  EXPECT_EQ(copy->infer(c), inferred_c);
  EXPECT_EQ(copy->stats_for_test(), copied);

  edit(*db, kQueryMain, "fn a() -> i64 { 30 }\nfn b() -> i64 { let x = 2; x }\n");
  ASSERT_NE(db->body(a), nullptr);
  EXPECT_TRUE(old_a.expired());

  const auto map = copy->def_map(kQueryMain);
  const auto again = copy->body(a);
  ASSERT_NE(again, nullptr);
  const std::optional<Body> from_old_text = fresh_body(*copy, *map, a);
  const std::optional<Body> from_new_text = fresh_body(*db, *db->def_map(kQueryMain), a);
  ASSERT_TRUE(from_old_text.has_value() && from_new_text.has_value());
  EXPECT_TRUE(*again == *from_old_text);
  EXPECT_FALSE(*again == *from_new_text);
  ASSERT_NE(copy->infer(a), nullptr);
}

TEST(SemanticQueries, MovedItemsKeepTheInferenceOfUnchangedBodies) {
  auto db = database_with(kTwoFunctions);
  const DefId a = id_of(*db, "a");
  const DefId b = id_of(*db, "b");
  const auto map = db->def_map(kQueryMain);
  const auto body_b = db->body(b);
  const auto inferred_b = db->infer(b);
  ASSERT_NE(db->infer(a), nullptr);
  const QueryStats before = db->stats_for_test();

  // A longer body of `a` moves `b`: the map is copied with `b` moved.
  edit(*db, kQueryMain, "fn a() -> i64 { 100 }\nfn b() -> i64 { let x = 2; x }\n");
  const auto moved = db->def_map(kQueryMain);
  EXPECT_NE(moved, map);
  EXPECT_EQ(moved->layout(), map->layout());
  EXPECT_EQ(moved->definition(b)->range.range.start, map->definition(b)->range.range.start + 2);
  EXPECT_EQ(db->body(b), body_b) << "the body itself is unchanged";
  EXPECT_EQ(db->infer(b), inferred_b);
  ASSERT_NE(db->infer(a), nullptr);
  const QueryStats after = db->stats_for_test();
  EXPECT_EQ(after.inferences, before.inferences + 1);
  EXPECT_EQ(after.member_indexes, before.member_indexes);
  EXPECT_EQ(after.def_maps, before.def_maps);
  EXPECT_EQ(after.moved_def_maps, before.moved_def_maps + 1);
}

TEST(SemanticQueries, AStaleMapRecomputesEveryInferenceOfIt) {
  auto db = database_with(kTwoFunctions);
  const DefId a = id_of(*db, "a");
  const DefId b = id_of(*db, "b");
  const auto body_b = db->body(b);
  const auto inferred_b = db->infer(b);
  ASSERT_NE(db->infer(a), nullptr);
  const QueryStats before = db->stats_for_test();

  // A parameter added to `a` changes what the file declares: the map is
  // built again, and with it the member index and every inference.
  edit(*db, kQueryMain, "fn a(n: i64) -> i64 { 1 }\nfn b() -> i64 { let x = 2; x }\n");
  EXPECT_EQ(db->body(b), body_b) << "the body itself is unchanged";
  const auto reinferred_b = db->infer(b);
  ASSERT_NE(reinferred_b, nullptr);
  EXPECT_NE(reinferred_b, inferred_b);
  ASSERT_NE(db->infer(a), nullptr);
  const QueryStats after = db->stats_for_test();
  EXPECT_EQ(after.inferences, before.inferences + 2);
  EXPECT_EQ(after.member_indexes, before.member_indexes + 1);
  EXPECT_EQ(after.def_maps, before.def_maps + 1);
}

TEST(SemanticQueries, DefinitionsWithoutABodyAnswerNothing) {
  auto db = database_with(
      "struct P { x: i64 }\n"
      "trait T { fn need(&self) -> i64; fn given(&self) -> i64 { 1 } }\n"
      "impl P { fn m(&self) -> i64 { self.x } }\n"
      "extern \"lua\" { fn tostring(value: f64) -> String; }\n");
  const auto map = db->def_map(kQueryMain);
  std::map<std::string, bool> has_body;
  for (const Definition& definition : map->definitions()) {
    const bool body = db->body(definition.id) != nullptr;
    EXPECT_EQ(db->local_resolution(definition.id).has_value(), body) << definition.name;
    EXPECT_EQ(db->infer(definition.id) != nullptr, body) << definition.name;
    EXPECT_EQ(db->body_source_map(definition.id) != nullptr, body) << definition.name;
    has_body[definition.name] = body;
  }
  const std::map<std::string, bool> expected = {{"<chunk>", true}, {"P", false},         {"T", false},
                                                {"need", false},   {"given", true},      {"m", true},
                                                {"tostring", false}};
  for (const auto& [name, body] : expected) {
    ASSERT_TRUE(has_body.contains(name)) << name;
    EXPECT_EQ(has_body[name], body) << name;
  }
}

TEST(SemanticQueries, UnknownAndReleasedIdsDropTheirEntries) {
  auto db = database_with(kTwoFunctions);
  const DefId unknown{12345};
  db->seed_caches_for_test(DefMapKey{kFileMap, 77}, unknown);
  EXPECT_EQ(db->cache_sizes_for_test().inferences, 1u);
  EXPECT_EQ(db->infer(unknown), nullptr);
  EXPECT_EQ(db->cache_sizes_for_test().inferences, 0u);
  EXPECT_EQ(db->body(unknown), nullptr);
  EXPECT_EQ(db->cache_sizes_for_test().bodies, 0u);
  EXPECT_FALSE(db->local_resolution(unknown).has_value());
  EXPECT_EQ(db->cache_sizes_for_test().local_resolutions, 0u);

  // An id whose map is gone: the file was removed.
  const DefId a = id_of(*db, "a");
  ASSERT_NE(db->infer(a), nullptr);
  Change removal;
  removal.remove_file(kQueryMain);
  db->apply_change(std::move(removal));
  EXPECT_EQ(db->infer(a), nullptr);
  EXPECT_EQ(db->cache_sizes_for_test().inferences, 0u);
}

TEST(SemanticQueries, BodiesFollowTheirDefinitionWhenIdsAreReused) {
  auto db = database_with("let top = 1\nfn a() -> i64 { 1 }\nfn b() -> String { \"s\" }\nfn c() { }\n");
  std::shared_ptr<const DefMap> map = db->def_map(kQueryMain);
  std::vector<DefId> ids;
  std::map<DefId, std::string> owner_before;
  for (const Definition& definition : map->definitions()) {
    ids.push_back(definition.id);
    owner_before[definition.id] = definition.name;
    db->body(definition.id);  // bodies only: nothing else holds the map
  }
  ASSERT_GE(db->cache_sizes_for_test().bodies, 4u);

  // A new root is a map-level change: the maps go, their ids are freed and
  // handed out again to the rebuilt map.
  const std::weak_ptr<const DefMap> old_map = map;
  {
    Change change;
    change.roots.push_back(SourceRootChange::Set{kOtherRoot, kWorkspaceRoot});
    db->apply_change(std::move(change));
  }
  map.reset();
  ASSERT_TRUE(old_map.expired());
  const auto rebuilt = db->def_map(kQueryMain);
  int moved = 0;
  for (const Definition& definition : rebuilt->definitions()) {
    if (owner_before.contains(definition.id) && owner_before[definition.id] != definition.name) ++moved;
    const auto body = db->body(definition.id);
    const std::optional<Body> fresh = fresh_body(*db, *rebuilt, definition.id);
    ASSERT_EQ(body != nullptr, fresh.has_value()) << definition.name;
    if (fresh) {
      EXPECT_EQ(*body, *fresh) << definition.name;
    }
  }
  EXPECT_GT(moved, 0) << "the rebuilt map reuses ids for other definitions";
}

// Every definition of a file with thousands of items finds its own body:
// the same one a preorder search of the whole tree for its kind and range
// gives. Looking a body up by scanning each level's children from the root
// made this file cost the square of its item count.
TEST(SemanticQueries, EveryBodyOfALargeFileIsItsOwn) {
  std::string text = "let top = 1;\ntrait T { fn need(&self) -> i64; fn given(&self) -> i64 { 1 } }\nstruct P { x: i64 }\n";
  text += "impl P { fn m(&self) -> i64 { self.x } fn n(&self) -> i64 { 2 } }\n";
  const int count = 12000;
  for (int i = 0; i < count; ++i) text += "fn f" + std::to_string(i) + "(a: i64) -> i64 { a + " + std::to_string(i) + " }\n";
  text += "fn broken( { ]\n";
  auto db = database_with(text);
  const syntax::Parse parsed = syntax::parse_source_file(text);
  // The first function or trait-method node in preorder for each range.
  std::map<std::pair<std::uint32_t, std::uint32_t>, syntax::SyntaxNode> nodes;
  for (const auto& event : parsed.root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    const syntax::SyntaxKind kind = event.element.kind();
    if (kind != syntax::SyntaxKind::FnDecl && kind != syntax::SyntaxKind::TraitMethodSig) continue;
    const core::TextRange range = event.element.text_range();
    nodes.try_emplace({range.start, range.end}, event.element);
  }
  int with_body = 0;
  for (const Definition& definition : db->def_map(kQueryMain)->definitions()) {
    const auto body = db->body(definition.id);
    std::optional<Body> expected;
    if (definition.kind == DefinitionKind::Chunk) {
      expected = lower_chunk_body(definition.id, kQueryMain, parsed.root).body;
    } else if (definition.function_kind == FunctionKind::Plain || definition.function_kind == FunctionKind::ImplMethod ||
               definition.function_kind == FunctionKind::TraitProvided) {
      auto node = nodes.find({definition.range.range.start, definition.range.range.end});
      if (node != nodes.end()) expected = lower_fn_body(definition.id, kQueryMain, node->second).body;
    }
    ASSERT_EQ(body != nullptr, expected.has_value()) << definition.name;
    if (!body) continue;
    EXPECT_EQ(*body, *expected) << definition.name;
    ++with_body;
  }
  // The chunk, `given`, `m`, `n`, `broken` and every `f`.
  EXPECT_EQ(with_body, count + 5);
}

TEST(SemanticQueries, RemovingARootLeavesNoBodyUnderAFreedId) {
  auto db = database_with(kTwoFunctions);
  for (const Definition& definition : db->def_map(kQueryMain)->definitions()) {
    db->body(definition.id);
    db->local_resolution(definition.id);
  }
  ASSERT_GT(db->cache_sizes_for_test().bodies, 0u);
  Change change;
  change.roots.push_back(SourceRootChange::Remove{kQueryRoot});
  db->apply_change(std::move(change));
  EXPECT_EQ(db->cache_sizes_for_test().bodies, 0u);
  EXPECT_EQ(db->cache_sizes_for_test().local_resolutions, 0u);
}

TEST(SemanticQueries, ACancelledReferenceIndexCachesNothing) {
  testing::InstalledInferringIndex installed;
  std::shared_ptr<BaseDb> db = BaseDb::create();
  {
    Change change;
    change.roots.push_back(SourceRootChange::Set{kQueryRoot, kWorkspaceRoot});
    change.set_file_with_path(kQueryMain, kQueryRoot, kSourceFile, std::string_view("/w/main.kez"), kTwoFunctions);
    change.set_file_with_path(kOther, kQueryRoot, kSourceFile, std::string_view("/w/other.kez"),
                              "pub fn c() -> i64 { 3 }\n");
    change.projects.emplace_back(
        ProjectChange::Set{ProjectData::make(kQueryMain, {ProjectRoot{"/w", kQueryRoot}}, {}), kQueryProject});
    db->apply_change(std::move(change));
  }
  EXPECT_EQ(db->project_reference_index(ProjectId{9}), nullptr) << "no such project";

  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(db->project_reference_index_cancellable(kQueryProject, cancel), nullptr);
  EXPECT_EQ(db->cache_sizes_for_test().reference_indexes, 0u);

  const auto index = db->project_reference_index(kQueryProject);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(db->cache_sizes_for_test().reference_indexes, 1u);
  const auto* inferring = dynamic_cast<const testing::InferringReferenceIndex*>(index.get());
  ASSERT_NE(inferring, nullptr);
  const auto map = db->project_def_map(kQueryProject);
  EXPECT_EQ(inferring->inferred.size(), map->definitions().size());
  for (const auto& [id, result] : inferring->inferred) EXPECT_EQ(result, db->infer(id));

  // Served from the cache, even with the flag set, while the map holds.
  const QueryStats before = db->stats_for_test();
  EXPECT_EQ(db->project_reference_index_cancellable(kQueryProject, cancel), index);
  EXPECT_EQ(db->stats_for_test().reference_indexes, before.reference_indexes);

  // Any text change drops it; a body edit keeps the map and the inference
  // of the other bodies, so the rebuild reuses them.
  edit(*db, kOther, "pub fn c() -> i64 { 4 }\n");
  EXPECT_EQ(db->cache_sizes_for_test().reference_indexes, 0u);
  const auto rebuilt = db->project_reference_index(kQueryProject);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, index);
  EXPECT_EQ(db->stats_for_test().inferences, before.inferences + 1);
}

TEST(SemanticQueries, WithoutAnInstalledBuilderTheIndexNamesNothingButHonoursTheFlag) {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kQueryRoot, kWorkspaceRoot});
  change.set_file_with_path(kQueryMain, kQueryRoot, kSourceFile, std::string_view("/w/main.kez"), kTwoFunctions);
  change.projects.emplace_back(ProjectChange::Set{ProjectData::make(kQueryMain, {ProjectRoot{"/w", kQueryRoot}}, {}), kQueryProject});
  db->apply_change(std::move(change));
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(db->project_reference_index_cancellable(kQueryProject, cancel), nullptr);
  const auto index = db->project_reference_index(kQueryProject);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(db->project_reference_index(kQueryProject), index);
  EXPECT_EQ(db->stats_for_test().reference_indexes, 2u);
}

}  // namespace
}  // namespace kez::analysis

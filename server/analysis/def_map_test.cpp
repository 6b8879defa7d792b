// Definition maps over small workspaces: identity keys and scope order,
// directory modules and their priorities, imports, members, ids kept across
// a rebuild, and every resolve query over the built map.
#include "server/analysis/def_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

// Builds small in-memory workspaces, derives a definition map from each and compares the map with
// exact expected text. A workspace turns file specs into one change for the virtual file system
// and hands the builder callbacks that parse on demand. The maps built from one workspace share
// its interner, which turns ids back into key text and keeps ids stable across rebuilds. Two dump
// helpers flatten a map into strings, so one comparison covers modules, scopes and definition
// order. The last tests share a fixture that runs tables of path and name queries over a single
// map.
struct FileSpec {
  std::uint32_t id;
  std::string path;
  std::string text;
  // A spec that gives no kind is a source file; with no root given either, it lands in source root
  // 0, the workspace's own.
  std::uint8_t kind = kSourceFile;
  std::uint32_t root = 0;
};

// A virtual file system with item trees lowered on demand, standing in for
// the database's caches.
class Workspace {
 public:
  // Gathers the roots, files and projects into a single change and applies it once, so the file
  // system goes from empty to complete in one step. The parameter is taken by value because the
  // project entries are moved into the change.
  explicit Workspace(const std::vector<FileSpec>& files, std::vector<ProjectChange::Set> projects = {}) {
    Change change;
    // A set, because several files share a root and each root must be declared once. With files in
    // roots 0, 1, 1 and 2 the change gets three root entries, in ascending order.
    std::set<std::uint32_t> roots;
    for (const FileSpec& file : files) roots.insert(file.root);
    for (std::uint32_t root : roots) {
      // Root 0 is registered as the workspace root and any other number as a library root, which
      // is how a test places a file in a dependency.
      change.roots.push_back(SourceRootChange::Set{SourceRootId(root), root == 0 ? kWorkspaceRoot : kLibraryRoot});
    }
    for (const FileSpec& file : files) {
      change.set_file_with_path(FileId(file.id), SourceRootId(file.root), file.kind, std::string_view(file.path),
                                file.text);
    }
    for (auto& project : projects) change.projects.push_back(std::move(project));
    vfs.apply_change(std::move(change));
  }

  // The callbacks capture this workspace by pointer, so it must stay alive and in place for as
  // long as a builder may call them. The second one lowers with the project's own configuration
  // options, the first with default ones.
  DefMapInputs inputs() {
    return DefMapInputs{
        vfs,
        interner,
        [this](FileId file) { return tree(file, core::CfgOptions{}); },
        [this](ProjectId project, FileId file) {
          // An unknown project gives a null pointer here; the tree is then lowered with default
          // options instead of dereferencing it.
          const ProjectData* data = vfs.project(project);
          return tree(file, data ? data->cfg : core::CfgOptions{});
        },
        [this](FileId file) {
          // A file without text parses as an empty string, so the callback still returns the range
          // of a root node.
          FileText text = vfs.file_text(file);
          return syntax::parse_source_file(text ? *text : std::string()).root.text_range();
        },
    };
  }

  // Builds the map of a lone root file: the empty optional says that no project is involved, so
  // modules come from the directories around that file.
  DefMap file_map(std::uint32_t root) { return DefMap::build_inner(inputs(), std::nullopt, FileId(root)); }

  // Looks the id up while the interner is being inspected. Both arms of the conditional yield a
  // string by value, so the text stays usable once the inspection ends. An id the interner does
  // not know prints as <free>, which makes a stale id visible in a failed comparison.
  std::string key(DefId id) const {
    return interner->inspect([&](const IdentityInterner& in) {
      const DefLoc* loc = in.definition(id);
      return loc ? loc->key : std::string("<free>");
    });
  }

  Vfs vfs;
  // Shared by the maps built from this workspace. The rebuild test needs that: a second map can
  // get the ids of the first because both ask the same interner.
  std::shared_ptr<SharedInterner> interner = std::make_shared<SharedInterner>();

 private:
  // Parses and lowers anew on each call and keeps no copy, so a tree lives only as long as
  // somebody holds the returned pointer. The test on copied definitions outliving their map
  // depends on this.
  std::shared_ptr<const ItemTree> tree(FileId file, const core::CfgOptions& cfg) {
    FileText text = vfs.file_text(file);
    syntax::Parse parse = syntax::parse_source_file(text ? *text : std::string());
    return std::make_shared<const ItemTree>(ItemTree::lower_with_cfg(parse.root, cfg));
  }
};

// One line per module in creation order: its path (or "<root>"), its file,
// and each scope name with the identity keys it denotes.
std::string dump(const DefMap& map, const Workspace& ws) {
  std::string out;
  for (const ModuleData& module : map.modules()) {
    // The root module has no path of its own, hence the placeholder.
    out += map.module_path(module.id).value_or("<root>");
    out += " file=" + (module.file ? std::to_string(module.file->value) : std::string("-"));
    // Names appear in the scope's own iteration order. The expected strings have capitals first,
    // as in `A`, `Bee`, `a`, whatever the order in the source.
    for (const auto& [name, ids] : module.scope) {
      out += " " + name + "=[";
      // The ids under one name keep their stored order, which matters to the tests: the first one
      // is what a plain lookup returns.
      for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? " " : "") + ws.key(ids[i]);
      out += "]";
    }
    out += "\n";
  }
  return out;
}

// Identity keys of all definitions, creation order.
std::string keys(const DefMap& map, const Workspace& ws) {
  std::string out;
  for (const Definition& definition : map.definitions()) {
    if (!out.empty()) out += ' ';
    out += ws.key(definition.id);
  }
  return out;
}

std::vector<std::string> segs(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

// The positional lookups answer what a scan of the file's definitions
// answers, at every offset: nested items, an empty name range (the chunk's),
// items ending where the next begins, and a file whose items another names.
TEST(DefMapBuild, PositionalLookupsAgreeWithAScanOfTheFile) {
  // The text is 128 bytes long. `fn k() {}` covers 74 to 83 and `fn l() {}` starts at 83 with no
  // gap, which gives the shared boundary the scan has to agree on.
  Workspace ws({{1, "/w/main.kez",
                 "mod m;\nfn f() { fn g() {} }\nstruct S { x: i64 }\nimpl S { fn h(&self) {} }\nfn k() {}fn l() {}\n"
                 "trait T { fn t(&self); }\nlet z = 1\n",
                 kSourceFile},
                {2, "/w/m.kez", "pub fn inner() {}\n", kSourceFile}});
  DefMap map = ws.file_map(1);
  for (const std::uint32_t file : {1u, 2u}) {
    const std::span<const std::uint32_t> in_file = map.definitions_in_file(FileId(file));
    // Without this check an empty list would make both sides of every comparison below empty, and
    // the test would pass having compared nothing.
    ASSERT_FALSE(in_file.empty()) << file;
    // Runs on past byte 128, the end of the main file, and far past the 18 bytes of the second
    // one, so offsets outside the text are compared too.
    for (std::uint32_t offset = 0; offset <= 140; ++offset) {
      std::vector<std::uint32_t> ranges;
      std::vector<std::uint32_t> names;
      // The scan collects positions within the file's own list, not indexes into definitions();
      // `in_file[i]` makes that second step. The lookups must return the same positions in the
      // same ascending order.
      for (std::uint32_t i = 0; i < in_file.size(); ++i) {
        const Definition& d = map.definitions()[in_file[i]];
        const auto holds = [&](const FileRange& r) {
          // The end counts as inside. At offset 83 both `k` and `l` hold the position, and an
          // empty range such as 0 to 0 still holds offset 0.
          return r.file == FileId(file) && r.range.start <= offset && offset <= r.range.end;
        };
        if (holds(d.range)) ranges.push_back(i);
        if (holds(d.name_range)) names.push_back(i);
      }
      EXPECT_EQ(map.in_file_ranges_holding(FileId(file), offset), ranges) << file << " at " << offset;
      EXPECT_EQ(map.in_file_names_holding(FileId(file), offset), names) << file << " at " << offset;
    }
  }
  // A file the map knows nothing about gives an empty answer, not a failure.
  EXPECT_TRUE(map.in_file_ranges_holding(FileId(9), 0).empty());
}

TEST(DefMapBuild, ChunkOnlyForSourceFilesAndNeverInScope) {
  struct Case {
    std::uint8_t kind;
    const char* keys;
  };
  for (const Case& c : {Case{kSourceFile, "chunk fn:f#0"}, Case{kDeclarationFile, "fn:f#0"}}) {
    Workspace ws({{1, "/w/main.kez", "fn f() {}\nlet x = 1\n", c.kind}});
    DefMap map = ws.file_map(1);
    EXPECT_EQ(keys(map, ws), c.keys) << int(c.kind);
    std::size_t chunks = 0;
    for (const Definition& d : map.definitions()) {
      // The flag follows the file's kind for every definition made from it, not just for
      // functions.
      EXPECT_EQ(d.declaration, c.kind == kDeclarationFile);
      if (d.kind != DefinitionKind::Chunk) continue;
      ++chunks;
      EXPECT_EQ(d.name, "<chunk>");
      EXPECT_EQ(d.function_kind, FunctionKind::Chunk);
      // Ten bytes for the function line and ten for the `let` line: the chunk spans the whole
      // text, while its name range is the empty one at the start.
      EXPECT_EQ(d.range.range, core::TextRange(0, 20));
      EXPECT_EQ(d.name_range.range, core::TextRange(0, 0));
      // The chunk carries the bare constant for source files. Other definitions mix that constant
      // with their item's fingerprint, as the fingerprint test shows.
      EXPECT_EQ(d.fingerprint, kSourceFingerprint);
    }
    EXPECT_EQ(chunks, c.kind == kSourceFile ? 1u : 0u);
    EXPECT_EQ(map.resolve_name(map.root_module(), "<chunk>"), nullptr);
    EXPECT_EQ(dump(map, ws), "<root> file=1 f=[fn:f#0]\n");
  }
}

// Two functions named `f` stay apart as f#0 and f#1. The plain lookup settles for the first, and
// the unique lookup returns null as soon as a name has two definitions.
TEST(DefMapBuild, RepeatedNamesGetOrdinalsInScopeOrder) {
  Workspace ws({{1, "/w/main.kez", "fn f() {}\nfn f(x: i64) {}\nstruct S { a: i64 }\n"}});
  DefMap map = ws.file_map(1);
  EXPECT_EQ(keys(map, ws), "chunk fn:f#0 fn:f#1 struct:S#0 struct:S#0/field:a#0");
  const ModuleData* root = map.module(map.root_module());
  ASSERT_NE(root, nullptr);
  const auto& ids = root->scope.at("f");
  ASSERT_EQ(ids.size(), 2u);
  // Offset 0 is where the first `f` is written, so the scope list follows source order.
  EXPECT_EQ(map.definition(ids[0])->range.range.start, 0u);
  EXPECT_EQ(map.resolve_name(map.root_module(), "f")->id, ids[0]);
  EXPECT_EQ(map.resolve_name_unique(map.root_module(), "f"), nullptr);
  EXPECT_EQ(map.resolve_name_unique(map.root_module(), "S")->kind, DefinitionKind::Struct);
}

TEST(DefMapBuild, FileBesideModFileLowerIdWins) {
  struct Case {
    std::uint32_t flat;
    std::uint32_t nested;
    const char* winner_item;
    const char* loser_item;
  };
  // The two cases swap the ids while the paths stay put. File 2 wins both times, once as a.kez and
  // once as a/mod.kez, so the id decides and not the form of the path.
  for (const Case& c : {Case{2, 3, "flat", "nested"}, Case{3, 2, "nested", "flat"}}) {
    Workspace ws({{1, "/w/main.kez", ""}, {c.flat, "/w/a.kez", "fn flat() {}"},
                  {c.nested, "/w/a/mod.kez", "fn nested() {}"}});
    DefMap map = ws.file_map(1);
    const Definition* a = map.resolve_name(map.root_module(), "a");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->target_module);
    EXPECT_EQ(map.module(*a->target_module)->file, FileId(2));
    EXPECT_NE(map.resolve_path(map.root_module(), segs({"a", c.winner_item}), ResolveMode::Direct), nullptr);
    EXPECT_EQ(map.resolve_path(map.root_module(), segs({"a", c.loser_item}), ResolveMode::Direct), nullptr);
    // The losing file contributes no definitions at all, so its items are missing from the whole
    // map and not merely out of scope.
    for (const Definition& d : map.definitions()) EXPECT_NE(d.name, c.loser_item);
    EXPECT_EQ(map.module_for_file(FileId(2)), a->target_module);
    // The loser belongs to no module, so asking for its module gives nothing.
    EXPECT_EQ(map.module_for_file(FileId(3)), std::nullopt);
  }
}

TEST(DefMapBuild, BareDirectoryModuleTakesFirstFileBelow) {
  // No file stands for `util` itself. The text file has no module extension and /other lies
  // outside the root file's directory, so neither may show up in the dump.
  Workspace ws({{1, "/w/main.kez", ""}, {4, "/w/util/strings.kez", "pub fn trim() {}"},
                {5, "/w/notes.txt", "not a module"}, {6, "/other/x.kez", "fn x() {}"}});
  DefMap map = ws.file_map(1);
  EXPECT_EQ(dump(map, ws),
            "<root> file=1 util=[path_module:util]\n"
            "util file=- strings=[path_module:util/strings]\n"
            "util::strings file=4 trim=[fn:trim#0]\n");
  const Definition* util = map.resolve_name(map.root_module(), "util");
  ASSERT_NE(util, nullptr);
  EXPECT_EQ(util->kind, DefinitionKind::Module);
  // With no file of its own, the directory module borrows file 4, the first one below it, and
  // points at an empty range at its start.
  EXPECT_EQ(util->range, (FileRange{core::TextRange(0, 0), FileId(4)}));
  EXPECT_EQ(util->module, map.root_module());
  EXPECT_EQ(util->visibility, Visibility::Public);
  EXPECT_EQ(util->fingerprint, kSourceFingerprint);
  const ModuleData* strings = map.module(map.module(*util->target_module)->children.at("strings"));
  ASSERT_NE(strings, nullptr);
  // Module paths are relative to the root file's directory, whereas the root module of a lone file
  // keeps that directory itself, /w, as its path.
  EXPECT_EQ(strings->path, VfsPath::make("util/strings"));
  EXPECT_EQ(strings->parent, util->target_module);
  EXPECT_EQ(map.module(map.root_module())->path, VfsPath::make("/w"));
  // A parent directory's definition comes before its child's, and the items of a module's file
  // come after both. The two chunks print the same key, so the key text alone does not tell their
  // files apart.
  EXPECT_EQ(keys(map, ws), "chunk path_module:util path_module:util/strings chunk fn:trim#0");
}

TEST(DefMapBuild, ProjectPrefersSourceThenOwnDeclarationThenEarlierDependency) {
  // Module m: a source file in the project against a dependency's
  // declaration. Module d: an own declaration file against dependency 1.
  // Module e: only in both dependencies.
  ProjectChange::Set project{ProjectData::make(FileId(1), {ProjectRoot{"/w", SourceRootId(0)}},
                                               {ProjectRoot{"/dep1", SourceRootId(1)},
                                                ProjectRoot{"/dep2", SourceRootId(2)}}),
                             ProjectId(7)};
  Workspace ws({{1, "/w/main.kez", ""},
                {10, "/dep1/m.kezi", "fn from_dep() {}", kDeclarationFile, 1},
                {2, "/w/m.kez", "fn from_source() {}"},
                {11, "/dep1/d.kezi", "fn from_dep1() {}", kDeclarationFile, 1},
                {3, "/w/d.kezi", "fn from_own() {}", kDeclarationFile},
                {20, "/dep2/e.kezi", "fn from_dep2() {}", kDeclarationFile, 2},
                {12, "/dep1/e.kezi", "fn from_dep1() {}", kDeclarationFile, 1},
                {13, "/dep1/src.kez", "fn dep_source() {}", kSourceFile, 1}},
               {project});
  std::optional<DefMap> map = DefMap::build_project(ws.inputs(), ProjectId(7));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->project(), ProjectId(7));
  // File 20 is listed before file 12, yet `e` comes from file 12, because dep1 stands before dep2
  // in the project's dependencies. dep1/src.kez is a source file in a dependency and leaves no
  // module.
  EXPECT_EQ(dump(*map, ws),
            "<root> file=1 d=[path_module:d] e=[path_module:e] m=[path_module:m]\n"
            "d file=3 from_own=[fn:from_own#0]\n"
            "e file=12 from_dep1=[fn:from_dep1#0]\n"
            "m file=2 from_source=[fn:from_source#0]\n");
  const Definition* own = map->resolve_path(map->root_module(), segs({"d", "from_own"}), ResolveMode::Direct);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->declaration);
  // In a project the root module's path is empty, unlike the /w that a map built from a lone file
  // has.
  EXPECT_EQ(map->module(map->root_module())->path, VfsPath::make(""));
}

TEST(DefMapBuild, ProjectMissingPiecesGiveNoMap) {
  struct Case {
    const char* name;
    std::vector<ProjectRoot> roots;
    std::uint32_t project;
  };
  // Each row breaks one link. The project is stored under id 7, so 8 is unknown; /elsewhere does
  // not contain the root file; and source root 3 is not the one the file was placed in.
  const Case cases[] = {
      {"unknown project", {ProjectRoot{"/w", SourceRootId(0)}}, 8},
      {"root elsewhere", {ProjectRoot{"/elsewhere", SourceRootId(0)}}, 7},
      {"other source root", {ProjectRoot{"/w", SourceRootId(3)}}, 7},
  };
  for (const Case& c : cases) {
    Workspace ws({{1, "/w/main.kez", "fn f() {}"}},
                 {ProjectChange::Set{ProjectData::make(FileId(1), c.roots, {}), ProjectId(7)}});
    // A missing piece is reported as an empty optional, so callers have to test the result before
    // using it.
    EXPECT_FALSE(DefMap::build_project(ws.inputs(), ProjectId(c.project))) << c.name;
  }
}

TEST(DefMapBuild, ImportsLandAfterOwnNamesAndNeverSeeImports) {
  Workspace ws({{1, "/w/main.kez",
                 "use a::b as c\nuse a::b as only\nuse only as d\nuse a::missing\nfn c() {}\n"},
                {2, "/w/a.kez", "pub fn b() {}"}});
  DefMap map = ws.file_map(1);
  // `c` lists its own function first although the `use` line is written above it. `d` is absent
  // because `only` is itself an import, and `missing` leaves no entry since `a` has no such name.
  EXPECT_EQ(dump(map, ws),
            "<root> file=1 a=[path_module:a] c=[fn:c#0 fn:b#0] only=[fn:b#0]\n"
            "a file=2 b=[fn:b#0]\n");
  const ModuleId root = map.root_module();
  EXPECT_EQ(map.resolve_name(root, "c")->name, "c");
  EXPECT_EQ(map.resolve_name_unique(root, "c"), nullptr);
  // An alias changes the scope entry but not the definition: looking up `only` gives the function
  // whose name is still `b`.
  EXPECT_EQ(map.resolve_name_unique(root, "only")->name, "b");
  EXPECT_FALSE(map.name_is_defined_lexically(root, "d"));
}

// An enum ends a path the way a module does when the last segment is one
// of its variants; no other member is importable.
TEST(DefMapBuild, ImportsReachVariantsOnly) {
  // Two of the paths end in a variant of `E`. The other five name a struct field, a variant's
  // field, something under a function, a variant that does not exist and a trait method.
  Workspace ws({{1, "/w/main.kez",
                 "use a::E::A\nuse a::E::{B as Bee}\nuse a::S::x\nuse a::E::A::y\nuse a::f::g\n"
                 "use a::E::Z\nuse a::T::m\n"},
                {2, "/w/a.kez",
                 "pub enum E { A { y: i64 }, B }\npub struct S { x: i64 }\npub fn f() {}\n"
                 "pub trait T { fn m(&self) }\n"}});
  DefMap map = ws.file_map(1);
  // The five refused paths add nothing to the root scope and do not disturb the two imports that
  // work.
  EXPECT_EQ(dump(map, ws),
            "<root> file=1 A=[enum:E#0/variant:A#0] Bee=[enum:E#0/variant:B#0] a=[path_module:a]\n"
            "a file=2 E=[enum:E#0] S=[struct:S#0] T=[trait:T#0] f=[fn:f#0]\n");
  const Definition* bee = map.resolve_name_unique(map.root_module(), "Bee");
  ASSERT_NE(bee, nullptr);
  EXPECT_EQ(bee->kind, DefinitionKind::Variant);
  EXPECT_EQ(map.definition(*bee->owner)->name, "E");
}

// kezc refuses `use self::x`: `self` is no module there. The same path
// without `self` still imports.
TEST(DefMapBuild, ImportsThroughSelfFindNothing) {
  Workspace ws({{1, "/w/main.kez", "use self::a::f;\nuse self::{g};\nuse a::h;\nfn g() {}\n"},
                {2, "/w/a.kez", "pub fn f() {}\npub fn h() {}\n"}});
  DefMap map = ws.file_map(1);
  // `f` is missing because its path went through `self`. The single `g` is the root's own
  // function; a working `self::{g}` would have listed it a second time.
  EXPECT_EQ(dump(map, ws),
            "<root> file=1 a=[path_module:a] g=[fn:g#0] h=[fn:h#0]\n"
            "a file=2 f=[fn:f#0] h=[fn:h#0]\n");
}

TEST(DefMapBuild, MembersOnlyThroughTheirOwner) {
  Workspace ws({{1, "/w/main.kez",
                 "struct P { x: i64 }\nenum E { A { y: i64 }, B }\ntrait T { fn m(&self) }\n"
                 "impl T for P { fn m(&self) {} }\n"}});
  DefMap map = ws.file_map(1);
  // A member's key is its owner's key plus a slash and its own part, so the field `y` of variant
  // `A` in enum `E` carries all three levels.
  EXPECT_EQ(keys(map, ws),
            "chunk struct:P#0 struct:P#0/field:x#0 enum:E#0 enum:E#0/variant:A#0 "
            "enum:E#0/variant:A#0/field:y#0 enum:E#0/variant:B#0 trait:T#0 trait:T#0/method:m#0 "
            "impl:impl T for P#0 impl:impl T for P#0/method:m#0");
  EXPECT_EQ(dump(map, ws), "<root> file=1 E=[enum:E#0] P=[struct:P#0] T=[trait:T#0]\n");
  const ModuleId root = map.root_module();
  // The members and the impl block all have definitions, as the keys above show, but neither
  // lookup may find them by bare name in the module.
  for (const char* member : {"x", "A", "B", "y", "m", "impl T for P"}) {
    EXPECT_EQ(map.resolve_name(root, member), nullptr) << member;
    EXPECT_FALSE(map.name_is_defined_lexically(root, member)) << member;
  }
  const Definition* e = map.resolve_name(root, "E");
  const Definition* a = map.resolve_member(e->id, "A");
  ASSERT_NE(a, nullptr);
  // The owner is the enum, while the module stays the one that holds the enum: ownership and
  // module membership are recorded separately.
  EXPECT_EQ(a->owner, e->id);
  EXPECT_EQ(a->module, root);
  EXPECT_NE(map.resolve_member(a->id, "y"), nullptr);
  EXPECT_EQ(map.resolve_member(e->id, "y"), nullptr);  // members of members stay with their owner
  EXPECT_EQ(map.resolve_member(map.resolve_name(root, "P")->id, "nope"), nullptr);
}

// A definition reads its documentation and signature from the item it was
// made of, members included; the chunk and a directory module have none.
// A copy keeps its item alive: the trees here belong to the map alone, so
// the copies below are read after the map and its trees are gone.
TEST(DefMapBuild, DefinitionsReadTheirItemsAndOutliveTheMap) {
  struct Case {
    const char* name;
    std::optional<std::string> documentation;
    std::uint8_t signature;  // the variant number
  };
  const std::vector<Case> cases{
      {"<chunk>", std::nullopt, 0},
      {"f", "Adds one.", 1},
      {"P", "A point.", 2},
      {"x", "Across.", 4},
      {"E", std::nullopt, 2},
      {"A", std::nullopt, 5},
      {"impl P", std::nullopt, 3},
      {"m", "Moves it.", 1},
      {"util", std::nullopt, 0},
  };
  // Declared outside the inner block so that the copies survive it. The workspace, the map and the
  // map's trees are destroyed at its closing brace, before anything is read.
  std::vector<Definition> copies;
  {
    Workspace ws({{1, "/w/main.kez",
                   "/// Adds one.\nfn f(a: i64) -> i64 { a + 1 }\n/// A point.\nstruct P {\n    /// Across.\n    x: i64,\n}\n"
                   "enum E { A(i64) }\nimpl P {\n    /// Moves it.\n    fn m(&self) {}\n}\n"},
                  {2, "/w/util/s.kez", "fn g() {}"}});
    DefMap map = ws.file_map(1);
    for (const Case& c : cases) {
      // Takes the first definition with that name in creation order. The copies are pushed in the
      // order of the cases, so copies[i] belongs to cases[i].
      const auto found = std::find_if(map.definitions().begin(), map.definitions().end(),
                                      [&](const Definition& d) { return d.name == c.name; });
      ASSERT_NE(found, map.definitions().end()) << c.name;
      copies.push_back(*found);
    }
  }
  ASSERT_EQ(copies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(copies[i].documentation(), cases[i].documentation) << cases[i].name;
    EXPECT_EQ(copies[i].signature().variant_number(), cases[i].signature) << cases[i].name;
  }
  // Index 1 is the case for `f`. Reading its parameter and return type shows that the item's
  // contents are still there, not just the variant number.
  const auto* f = std::get_if<CallableSignature>(&copies[1].signature().value);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->params.size(), 1u);
  EXPECT_EQ(f->params[0].name, "a");
  // Has to come before the next line, which follows the return type's syntax pointer.
  ASSERT_FALSE(f->return_type.is_missing());
  EXPECT_EQ(f->return_type.syntax->text, "i64");
}

TEST(DefMapBuild, FingerprintsMixTheFileKind) {
  for (std::uint8_t kind : {kSourceFile, kDeclarationFile}) {
    Workspace ws({{1, "/w/main.kez", "fn f() {}", kind}});
    syntax::Parse parse = syntax::parse_source_file("fn f() {}");
    // Lowers the same text independently of the map, giving the item's own fingerprint to compare
    // with. The function is the sole item, so index 0 is `f`.
    ItemTree tree = ItemTree::lower(parse.root);
    DefMap map = ws.file_map(1);
    const Definition* f = map.resolve_name(map.root_module(), "f");
    ASSERT_NE(f, nullptr);
    const Fingerprint& constant = kind == kDeclarationFile ? kDeclarationFingerprint : kSourceFingerprint;
    // Each word of the item's fingerprint is combined by exclusive or with the matching word of
    // the constant chosen by file kind.
    EXPECT_EQ(f->fingerprint.words[0], tree.items()[0].fingerprint().words[0] ^ constant.words[0]);
    EXPECT_EQ(f->fingerprint.words[1], tree.items()[0].fingerprint().words[1] ^ constant.words[1]);
  }
}

TEST(DefMapBuild, RebuildWhileHeldKeepsIdsAndDropFreesThem) {
  Workspace ws({{1, "/w/main.kez", "fn f() {}\nstruct S { a: i64 }"}, {2, "/w/util/s.kez", "fn g() {}"}});
  auto ids_of = [](const DefMap& map) {
    std::vector<std::uint32_t> out;
    for (const Definition& d : map.definitions()) out.push_back(d.id.value);
    // The offset keeps module ids apart from definition ids in the combined list, as long as
    // definition ids stay below a million.
    for (const ModuleData& m : map.modules()) out.push_back(1000000 + m.id.value);
    return out;
  };
  // Held through a pointer so that the test can destroy the map at a chosen point, while the
  // workspace and its interner live on.
  auto first = std::make_unique<DefMap>(ws.file_map(1));
  const std::size_t live = ws.interner->inspect([](const IdentityInterner& in) { return in.live_definitions(); });
  // Each definition of the map accounts for one live identity in the interner.
  EXPECT_EQ(live, first->definitions().size());
  {
    DefMap second = ws.file_map(1);
    // Both maps exist at this moment, so the second one finds the identities still live and gets
    // the same numbers in the same order.
    EXPECT_EQ(ids_of(second), ids_of(*first));
    EXPECT_EQ(keys(second, ws), keys(*first, ws));
  }
  // Dropping the second map frees nothing, because the first still holds the identities. Once that
  // goes too, the counts of definitions and modules fall to zero.
  EXPECT_EQ(ws.interner->inspect([](const IdentityInterner& in) { return in.live_definitions(); }), live);
  first.reset();
  EXPECT_EQ(ws.interner->inspect([](const IdentityInterner& in) { return in.live_definitions(); }), 0u);
  EXPECT_EQ(ws.interner->inspect([](const IdentityInterner& in) { return in.live_modules(); }), 0u);
}

TEST(DefMapBuild, DeepDirectoryNestingBuildsWithoutRecursion) {
  std::string path = "/w";
  for (int i = 0; i < 2000; ++i) path += "/d";
  Workspace ws({{1, "/w/main.kez", ""}, {2, path + "/leaf.kez", "fn deep() {}"}});
  DefMap map = ws.file_map(1);
  // The root, 2000 nested `d` modules and `leaf` make 2002.
  EXPECT_EQ(map.modules().size(), 2002u);
  const ModuleId leaf = *map.module_for_file(FileId(2));
  std::vector<std::string> segments(2000, "d");
  segments.push_back("leaf");
  segments.push_back("deep");
  const Definition* deep = map.resolve_path(map.root_module(), segments, ResolveMode::Direct);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->module, leaf);
  // Every `d` adds three characters with its `::`, and `leaf` adds four: 6004 in total.
  EXPECT_EQ(map.module_path(leaf)->size(), 2000u * 3 + 4);
  // The top directory module's definition takes the one file below it.
  EXPECT_EQ(map.resolve_name(map.root_module(), "d")->range.file, FileId(2));
}

TEST(DefMapBuildDeathTest, EachInvariantStopsThroughItsFault) {
  struct Case {
    DefMapFault fault;
    const char* message;
  };
  const Case cases[] = {
      {DefMapFault::RelowerRootFile, "duplicate chunk identity in one DefMap"},
      {DefMapFault::RepeatDefinitionKeys, "duplicate definition identity in one DefMap"},
      {DefMapFault::RelowerDirectoryTree, "duplicate implicit module identity"},
      {DefMapFault::RootItemsInUnknownModule, "definition module belongs to this DefMap"},
      {DefMapFault::DirectoryTreeUnderUnknownModule, "parent module belongs to this DefMap"},
      {DefMapFault::ModuleDefinitionInUnknownParent, "implicit module parent belongs to this DefMap"},
      {DefMapFault::ImportsInUnknownModule, "import module belongs to this DefMap"},
  };
  // Gives each fault something to act on: two functions with one name, a directory module with a
  // file below it, and an import through that directory.
  Workspace ws({{1, "/w/main.kez", "use util::s::g\nfn f() {}\nfn f() {}\n"}, {2, "/w/util/s.kez", "fn g() {}"}});
  // The same workspace builds without a fault.
  DefMap sound = DefMap::build_with_fault_for_test(ws.inputs(), FileId(1), DefMapFault::None);
  EXPECT_EQ(keys(sound, ws), "chunk fn:f#0 fn:f#1 path_module:util path_module:util/s chunk fn:g#0");
  for (const Case& c : cases) {
    // The statement runs in a child process, so the abort leaves this process and its workspace
    // intact for the next case. The message is matched as a pattern against the child's error
    // output.
    EXPECT_DEATH(DefMap::build_with_fault_for_test(ws.inputs(), FileId(1), c.fault), c.message) << c.message;
  }
}

// util/strings.kez holds trim and two g; util/other.kez is a sibling; the
// root defines its own g once and imports trim; util.kez, the modules'
// parent, defines mid.
class DefMapResolve : public ::testing::Test {
 protected:
  DefMapResolve()
      : ws_({{1, "/w/main.kez", "fn g() {}\nfn top() {}\nuse util::strings::trim\n"},
             {2, "/w/util/strings.kez", "pub fn trim() {}\nfn g() {}\nfn g() {}\nuse top\n"},
             {3, "/w/util/other.kez", "fn helper() {}\n"},
             {4, "/w/util.kez", "pub fn mid() {}\n"}}),
        map_(ws_.file_map(1)) {}

  // Finds a module by its printed path. The root has none and so cannot match; callers use
  // root_module() for it. An unknown path marks the test as failed and returns the root, so the
  // remaining rows still run.
  ModuleId module(const char* path) {
    for (const ModuleData& m : map_.modules()) {
      if (map_.module_path(m.id) == path) return m.id;
    }
    ADD_FAILURE() << "no module " << path;
    return map_.root_module();
  }
  // Adds the module to the key so that the expected text shows where a definition lives as well as
  // what it is. The module printed is the defining one, not the one the search began in.
  std::string resolved(ModuleId from, std::vector<std::string> path, ResolveMode mode) {
    const Definition* d = map_.resolve_path(from, path, mode);
    return d ? ws_.key(d->id) + "@" + map_.module_path(d->module).value_or("<root>") : "none";
  }

  // Must stay declared before the map: members are initialized in declaration order, and the map
  // is built from this workspace.
  Workspace ws_;
  DefMap map_;
};

TEST_F(DefMapResolve, ModulePaths) {
  EXPECT_EQ(map_.module_path(map_.root_module()), std::nullopt);
  EXPECT_EQ(map_.module_path(module("util")), "util");
  EXPECT_EQ(map_.module_path(module("util::strings")), "util::strings");
  // An unknown id gives the same empty answer as the root module, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(map_.module_path(ModuleId(9999)), std::nullopt);
  EXPECT_EQ(map_.module_for_file(FileId(3)), module("util::other"));
  EXPECT_EQ(map_.module_for_file(FileId(1)), map_.root_module());
  EXPECT_EQ(map_.module_for_file(FileId(42)), std::nullopt);
}

TEST_F(DefMapResolve, PathsByMode) {
  using M = ResolveMode;
  struct Case {
    const char* from;
    std::vector<std::string> path;
    ResolveMode mode;
    const char* expected;
  };
  // From util::other the path util::strings::trim resolves outward, since `util` is found in the
  // root, but not directly, since the start module has no `util`. The first `g` of strings is
  // expected as g#1, as the root's `g` already holds g#0.
  const Case cases[] = {
      {"util::other", segs({"util", "strings", "trim"}), M::Outward, "fn:trim#0@util::strings"},
      {"util::other", segs({"util", "strings", "trim"}), M::OutwardUnique, "fn:trim#0@util::strings"},
      {"util::other", segs({"util", "strings", "trim"}), M::Direct, "none"},
      {"util::other", segs({"helper"}), M::DirectUnique, "fn:helper#0@util::other"},
      {"util::other", segs({"g"}), M::Outward, "fn:g#0@<root>"},
      {"util::other", segs({"g"}), M::Direct, "none"},
      // Two g in strings: plain takes the first, unique goes on outward.
      {"util::strings", segs({"g"}), M::Outward, "fn:g#1@util::strings"},
      {"util::strings", segs({"g"}), M::OutwardUnique, "fn:g#0@<root>"},
      {"util::strings", segs({"g"}), M::DirectUnique, "none"},
      {"util::strings", segs({"g"}), M::Direct, "fn:g#1@util::strings"},
      // A function cannot stand in the middle.
      {"<root>", segs({"top", "x"}), M::Outward, "none"},
      {"<root>", segs({"util", "strings", "trim", "x"}), M::Outward, "none"},
      {"<root>", segs({"util", "nope"}), M::Outward, "none"},
      {"<root>", {}, M::Outward, "none"},
      // Segments after the first never search outward.
      {"<root>", segs({"util", "top"}), M::Outward, "none"},
      // The import of top into strings, which serves strings alone: a path
      // does not reach it, as kezc refuses `util::strings::top`.
      {"util::strings", segs({"top"}), M::DirectUnique, "fn:top#0@<root>"},
      {"<root>", segs({"util", "strings", "top"}), M::Outward, "none"},
      {"util::other", segs({"util", "strings", "top"}), M::OutwardUnique, "none"},
      {"<root>", segs({"util", "strings", "g"}), M::Outward, "fn:g#1@util::strings"},
      // A bare name falls back to the root alone, as kezc looks it up: the
      // parent's own items and its child modules are not in reach, nor is
      // what the root imports.
      {"util::other", segs({"mid"}), M::Outward, "none"},
      {"util::strings", segs({"mid"}), M::OutwardUnique, "none"},
      {"util::other", segs({"strings", "trim"}), M::Outward, "none"},
      {"util::other", segs({"trim"}), M::Outward, "none"},
      {"util::other", segs({"util", "mid"}), M::Outward, "fn:mid#0@util"},
      {"util", segs({"mid"}), M::Outward, "fn:mid#0@util"},
      {"util", segs({"strings", "trim"}), M::Outward, "fn:trim#0@util::strings"},
      {"<root>", segs({"trim"}), M::Outward, "fn:trim#0@util::strings"},
  };
  for (const Case& c : cases) {
    // The root is spelled with a placeholder in the table because it has no path to search for.
    ModuleId from = std::string(c.from) == "<root>" ? map_.root_module() : module(c.from);
    std::string joined;
    for (const auto& s : c.path) joined += s + "::";
    EXPECT_EQ(resolved(from, c.path, c.mode), c.expected) << c.from << " " << joined << int(c.mode);
  }
  // A start module the map does not know resolves nothing. There is no fallback to the root,
  // although the root does define `g`.
  EXPECT_EQ(resolved(ModuleId(9999), segs({"g"}), M::Outward), "none");
}

TEST_F(DefMapResolve, LexicalNamesAreTheModulesAndTheRootsOwn) {
  struct Case {
    const char* from;
    const char* name;
    bool expected;
  };
  // A module's own scope counts in full, imports and child modules included. Beyond it only what
  // the root itself defines is in reach, which is why `top` is true from util::other and `trim` is
  // not.
  const Case cases[] = {
      {"util::strings", "top", true},    // imported
      {"util::other", "top", true},      // defined in the root
      {"util::other", "trim", false},    // in a sibling, and imported by the root only
      {"util::other", "strings", false}, // the directory module, in util
      {"util::other", "mid", false},     // defined in the parent
      {"util", "mid", true},
      {"util", "strings", true},
      {"util", "helper", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_.name_is_defined_lexically(module(c.from), c.name), c.expected) << c.from << " " << c.name;
  }
  // Here too an unknown module gets no help from the root's own `g`, and an unknown definition id
  // gives a null pointer.
  EXPECT_FALSE(map_.name_is_defined_lexically(ModuleId(9999), "g"));
  EXPECT_EQ(map_.definition(DefId(9999)), nullptr);
}

}  // namespace
}  // namespace kez::analysis

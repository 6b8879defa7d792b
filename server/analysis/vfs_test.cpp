/*
 * Tests path normalisation and the virtual file system by feeding batches of edits through
 * `Vfs::apply_change` and comparing what the queries answer afterwards. Most sessions are table
 * rows: small helpers build `Op` values, `make_change` turns each inner list into one Change, and
 * a single loop applies the lists in order to a fresh Vfs. Only the state after the last Change is
 * compared, so a fault in a middle state shows only if it survives to the end. Projects, text
 * sharing and the two fatal stops have tests of their own, because the op script cannot express
 * them.
 */
#include "server/analysis/vfs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/core/stop.hpp"

namespace kez::analysis {
namespace {

TEST(VfsPath, NormalisesComponentByComponent) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // In "/x/../.." the first ".." removes "x"; the second finds only the root before it and stays,
  // giving "/..". In "a/../../b" the second ".." likewise has nothing left to remove, giving
  // "../b". Empty components vanish, so "a//b/" is "a/b", while a lone "/" keeps its root and does
  // not become the empty path.
  const Case cases[] = {
      {"a/./b/../c", "a/c"},
      {"../x", "../x"},
      {"/x/../..", "/.."},
      {"a/b/..", "a"},
      {"./.", ""},
      {"../..", "../.."},
      {"../../x", "../../x"},
      {"a/../../b", "../b"},
      {"/../x/..", "/.."},
      {"a//b/", "a/b"},
      {"/", "/"},
      {"", ""},
      {"/a/./b/../../c.kez", "/c.kez"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VfsPath::make(c.input).text(), c.expected) << c.input;
  }
}

// Text and `std::filesystem::path` arguments take different overloads, both in `VfsPath::make` and
// in `Change::set_file_with_path`; this pins that they end in the same normalised path.
TEST(VfsPath, SpellingsOfOnePathAreEqualAndOwnedOrBorrowedAgree) {
  EXPECT_EQ(VfsPath::make("src/./x/../m.kez"), VfsPath::make("src/m.kez"));
  EXPECT_EQ(VfsPath::make(std::filesystem::path("a/./b")), VfsPath::make("a/b"));
  EXPECT_EQ(VfsPath::make(std::string("a/./b")), VfsPath::make("a/b"));
  Change owned;
  owned.set_file_with_path(FileId(1), SourceRootId(0), 0, std::filesystem::path("x/../m.kez"), "");
  owned.set_file_with_path(FileId(2), SourceRootId(0), 0, std::string("./m.kez"), "");
  owned.set_file_with_path(FileId(3), SourceRootId(0), 0, "m.kez", "");
  for (const FileChange& change : owned.files) {
    // The stored path is an optional, so a change that carried no path would fail here too, not
    // just one with other text.
    EXPECT_EQ(std::get<FileChange::SetFileWithPath>(change.change).path, VfsPath::make("m.kez"));
  }
  // The leading slash is part of a path's identity: an absolute path never equals the relative one
  // with the same components.
  EXPECT_NE(VfsPath::make("/a"), VfsPath::make("a"));
}

// One step of a scripted session: each inner list is one Change.
struct Op {
  enum Kind { Root, RemoveRoot, Add, AddNoPath, Text, Remove } kind;
  // A root id for Root and RemoveRoot, a file id for the other kinds.
  std::uint32_t id = 0;
  // Read only for Add and AddNoPath: the root the file goes into.
  std::uint32_t root = 0;
  // The root kind for Root, the file kind for Add; the other kinds ignore it.
  std::uint8_t byte = 0;
  std::string path;
  std::string text;
};
// These helpers fill `Op` by position, so reordering its fields means changing each of them.
Op root(std::uint32_t id, std::uint8_t kind) { return {Op::Root, id, 0, kind, "", ""}; }
Op remove_root(std::uint32_t id) { return {Op::RemoveRoot, id, 0, 0, "", ""}; }
Op add(std::uint32_t file, std::uint32_t in_root, std::uint8_t kind, std::string path, std::string text) {
  return {Op::Add, file, in_root, kind, std::move(path), std::move(text)};
}
Op add_without_path(std::uint32_t file, std::uint32_t in_root, std::string text) {
  return {Op::AddNoPath, file, in_root, 0, "", std::move(text)};
}
Op text(std::uint32_t file, std::string text) { return {Op::Text, file, 0, 0, "", std::move(text)}; }
Op remove(std::uint32_t file) { return {Op::Remove, file, 0, 0, "", ""}; }

// Root ops and file ops land in separate vectors, so a list keeps the order within each group but
// not between the two. That is why the first scripted case may write its `add` before the `root`
// it needs.
Change make_change(const std::vector<Op>& ops) {
  Change change;
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::Root:
        change.roots.emplace_back(SourceRootChange::Set{SourceRootId(op.id), op.byte});
        break;
      case Op::RemoveRoot:
        change.roots.emplace_back(SourceRootChange::Remove{SourceRootId(op.id)});
        break;
      case Op::Add:
        change.set_file_with_path(FileId(op.id), SourceRootId(op.root), op.byte, op.path,
                                  op.text);
        break;
      case Op::AddNoPath:
        // Built by hand because `set_file_with_path` requires a path, and this op needs the change
        // to hold none.
        change.files.emplace_back(FileChange::SetFileWithPath{
            std::nullopt, std::make_shared<const std::string>(op.text), FileId(op.id), SourceRootId(op.root),
            kSourceFile});
        break;
      case Op::Text:
        change.set_file_text(FileId(op.id), op.text);
        break;
      case Op::Remove:
        change.remove_file(FileId(op.id));
        break;
    }
  }
  return change;
}

// The expected answer of each per-file query. A file the Vfs holds nothing for has kind 2,
// `kNoFileKind`, and is not read-only.
struct FileState {
  std::uint32_t file;
  std::optional<std::string> text;
  std::optional<std::uint64_t> revision;
  std::optional<std::uint64_t> last;  // the last revision handed out to it, removal included
  std::uint8_t kind;
  std::optional<std::uint32_t> root;
  std::optional<std::string> path;
  bool read_only;
};
struct RootState {
  std::uint32_t root;
  std::optional<std::uint8_t> kind;  // none: the root does not exist
  // In ascending id order, as the root's `std::set` yields them.
  std::vector<std::uint32_t> files;
};
struct PathState {
  // Normalised before the lookup, so a row may spell it in any equivalent form.
  std::string path;
  std::vector<std::uint32_t> files;  // empty: no entry for the path
};

// One session and its expected end state. Files, roots or paths left out of the lists are not
// checked, but `counter` still covers every revision the session handed out.
struct VfsCase {
  const char* name;
  std::vector<std::vector<Op>> changes;
  std::vector<FileState> files;
  std::vector<RootState> roots;
  std::vector<PathState> paths;
  std::uint64_t counter;
};

// Null becomes an empty list, so for paths this cannot tell a missing entry from an entry with no
// files left.
std::vector<std::uint32_t> raw(const std::set<FileId>* files) {
  std::vector<std::uint32_t> out;
  if (files == nullptr) return out;
  for (FileId f : *files) out.push_back(f.value);
  return out;
}

TEST(Vfs, AppliesChangesAsScripted) {
  const std::nullopt_t none = std::nullopt;
  // File rows read: id, text, revision, last revision, kind, root, path, read-only. In the root
  // removal case the adds of files 5, 3 and 9 take revisions 1 to 3; removing root 4 then gives
  // file 3 revision 4, file 5 revision 5 and file 9 revision 6, and the later text takes 7. In the
  // refill case the removal uses 3 and 4 and drops the texts, so adding "b" again counts as new
  // text and takes 5.
  const VfsCase cases[] = {
      {"a root made in the same change takes a file; kind 3 is stored as 1",
       {{add(1, 0, 3, "a/./b/../c.kez", "x"), root(0, 0)}},
       {{1, "x", 1, 1, 1, 0, "a/c.kez", false}},
       {{0, 0, {1}}},
       {{"a/c.kez", {1}}},
       1},
      {"the same text again keeps the revision; other text gets a new one",
       {{root(0, 0), add(1, 0, 0, "m.kez", "x")}, {text(1, "x")}, {add(1, 0, 0, "m.kez", "x")}, {text(1, "y")}},
       {{1, "y", 2, 2, 0, 0, "m.kez", false}},
       {{0, 0, {1}}},
       {},
       2},
      {"removing a never-seen file consumes a revision and leaves nothing",
       {{root(0, 0), add(1, 0, 0, "m.kez", "x")}, {remove(9)}},
       {{1, "x", 1, 1, 0, 0, "m.kez", false}, {9, none, none, 2, 2, none, none, false}},
       {},
       {},
       2},
      {"setting text of a file without a root gives it kind 0 and no root",
       {{text(4, "t")}},
       {{4, "t", 1, 1, 0, none, none, false}},
       {},
       {},
       1},
      {"a removed file keeps no text, kind, root or path",
       {{root(0, 1), add(1, 0, 1, "lib.kezi", "d")}, {remove(1)}},
       {{1, none, none, 2, 2, none, none, false}},
       {{0, 1, {}}},
       {{"lib.kezi", {}}},
       2},
      {"moving a file to another root and path drops the old entries",
       {{root(0, 0), root(1, 2), add(1, 0, 0, "old.kez", "x")}, {add(1, 1, 0, "new.kez", "x")}},
       {{1, "x", 1, 1, 0, 1, "new.kez", true}},
       {{0, 0, {}}, {1, 2, {1}}},
       {{"old.kez", {}}, {"new.kez", {1}}},
       1},
      {"a file re-added without a path loses its path entry",
       {{root(0, 0), add(1, 0, 0, "p.kez", "x")}, {add_without_path(1, 0, "x")}},
       {{1, "x", 1, 1, 0, 0, none, false}},
       {{0, 0, {1}}},
       {{"p.kez", {}}},
       1},
      {"two files with one path share it; removing one leaves the other",
       {{root(0, 0), add(1, 0, 0, "./same.kez", "a"), add(2, 0, 0, "same.kez", "b")}, {remove(1)}},
       {{2, "b", 2, 2, 0, 0, "same.kez", false}},
       {{0, 0, {2}}},
       {{"same.kez", {2}}},
       3},
      {"removing a root gives its files consecutive revisions in id order",
       {{root(4, 0), add(5, 4, 0, "e.kez", "5"), add(3, 4, 0, "c.kez", "3"), add(9, 4, 0, "i.kez", "9")},
        {remove_root(4)},
        {text(11, "later")}},
       {{3, none, none, 4, 2, none, none, false},
        {5, none, none, 5, 2, none, none, false},
        {9, none, none, 6, 2, none, none, false},
        {11, "later", 7, 7, 0, none, none, false},
        {12, none, none, none, 2, none, none, false}},
       {{4, none, {}}},
       {{"c.kez", {}}, {"e.kez", {}}},
       7},
      {"a root removed and filled again in one change ends in the new state",
       {{root(0, 0), add(1, 0, 0, "a.kez", "a"), add(2, 0, 0, "b.kez", "b")},
        {remove_root(0), root(0, 1), add(2, 0, 0, "b.kez", "b")}},
       {{1, none, none, 3, 2, none, none, false}, {2, "b", 5, 5, 0, 0, "b.kez", true}},
       {{0, 1, {2}}},
       {{"a.kez", {}}, {"b.kez", {2}}},
       5},
      {"a root's kind changes and its files stay",
       {{root(0, 0), add(1, 0, 0, "a.kez", "a")}, {root(0, 1)}},
       {{1, "a", 1, 1, 0, 0, "a.kez", true}},
       {{0, 1, {1}}},
       {},
       1},
      {"read-only follows the root kind",
       {{root(0, 0), root(1, 1), root(2, 2), root(3, 3), add(10, 0, 0, "w", ""), add(11, 1, 0, "l", ""),
         add(12, 2, 0, "r", ""), add(13, 3, 0, "e", "")}},
       {{10, "", 1, 1, 0, 0, "w", false},
        {11, "", 2, 2, 0, 1, "l", true},
        {12, "", 3, 3, 0, 2, "r", true},
        {13, "", 4, 4, 0, 3, "e", false}},
       {},
       {},
       4},
  };
  for (const VfsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Vfs vfs;
    // Each inner list is applied as its own batch; merging them would change the results, since
    // roots are applied before files within one Change.
    for (const auto& ops : c.changes) vfs.apply_change(make_change(ops));
    for (const FileState& f : c.files) {
      SCOPED_TRACE("file " + std::to_string(f.file));
      const FileId id(f.file);
      FileText text = vfs.file_text(id);
      // Wrapped in an optional so that a file with no text stays distinct from one whose text is
      // empty, as in the read-only case.
      EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, f.text);
      EXPECT_EQ(vfs.file_revision(id), f.revision);
      EXPECT_EQ(vfs.last_revision(id), f.last);
      EXPECT_EQ(vfs.file_kind(id), f.kind);
      auto file_root = vfs.file_root(id);
      EXPECT_EQ(file_root ? std::optional<std::uint32_t>(file_root->value) : std::nullopt, f.root);
      const VfsPath* path = vfs.file_path(id);
      EXPECT_EQ(path ? std::optional<std::string>(path->text()) : std::nullopt, f.path);
      EXPECT_EQ(vfs.is_file_read_only(id), f.read_only);
    }
    for (const RootState& r : c.roots) {
      SCOPED_TRACE("root " + std::to_string(r.root));
      const SourceRoot* source = vfs.source_root(SourceRootId(r.root));
      // An ASSERT, because the lines below dereference both the pointer and the expected kind. Its
      // failure ends the whole test, later cases included.
      ASSERT_EQ(source != nullptr, r.kind.has_value());
      if (source == nullptr) continue;
      EXPECT_EQ(source->kind, *r.kind);
      EXPECT_EQ(raw(&source->files), r.files);
    }
    for (const PathState& p : c.paths) {
      EXPECT_EQ(raw(vfs.files_with_path(VfsPath::make(p.path))), p.files) << p.path;
    }
    // Catches revisions no file row shows, such as the third one in the shared-path case, spent on
    // removing file 1.
    EXPECT_EQ(vfs.revision_counter(), c.counter);
  }
}

TEST(Vfs, ProjectsAreSetReplacedAndRemoved) {
  core::CfgOptions cfg;
  cfg.flags.insert("test");
  const ProjectData first = ProjectData::make(FileId(1), {{"/ws", SourceRootId(0)}}, {});
  const ProjectData second =
      ProjectData::with_cfg(ProjectData::make(FileId(2), {{"/ws", SourceRootId(0)}}, {{"/lib", SourceRootId(1)}}),
                            cfg);
  // `make` leaves the cfg options at their default; only `with_cfg` sets them.
  EXPECT_TRUE(first.cfg == core::CfgOptions());
  EXPECT_NE(first, second);

  Vfs vfs;
  Change set;
  set.projects.emplace_back(ProjectChange::Set{first, ProjectId(7)});
  // The same id twice in one Change: the later Set replaces the earlier one.
  set.projects.emplace_back(ProjectChange::Set{second, ProjectId(7)});
  vfs.apply_change(std::move(set));
  ASSERT_NE(vfs.project(ProjectId(7)), nullptr);
  EXPECT_EQ(*vfs.project(ProjectId(7)), second);

  Change remove;
  // Project 8 was never set. Removing it must do nothing and must not keep the next entry from
  // being applied.
  remove.projects.emplace_back(ProjectChange::Remove{ProjectId(8)});
  remove.projects.emplace_back(ProjectChange::Remove{ProjectId(7)});
  vfs.apply_change(std::move(remove));
  EXPECT_EQ(vfs.project(ProjectId(7)), nullptr);
  // Project edits take no revisions; only file writes and removals do.
  EXPECT_EQ(vfs.revision_counter(), 0u);
}

TEST(Vfs, TextsAreSharedNotCopied) {
  Vfs vfs;
  Change change;
  change.set_file_text(FileId(1), "shared");
  vfs.apply_change(std::move(change));
  Vfs copy = vfs;
  // Compares addresses, not contents: the copied Vfs must point at the very same string object, so
  // a snapshot costs no text copies.
  EXPECT_EQ(copy.file_text(FileId(1)).get(), vfs.file_text(FileId(1)).get());
}

TEST(VfsDeathTest, AddingToAnUnknownRootStops) {
  // The statement runs in a child process, so the program prefix set inside does not leak into
  // other tests. The pattern is anchored at both ends, which pins the whole message.
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        Vfs vfs;
        Change change;
        change.set_file_with_path(FileId(1), SourceRootId(7), 0, std::string_view("a.kez"), "x");
        vfs.apply_change(std::move(change));
      },
      "^kez-lsp: cannot add FileId\\(1\\) to unknown source root SourceRootId\\(7\\)\n$");
}

TEST(VfsDeathTest, RevisionSpaceEndsWithAStop) {
  Vfs vfs;
  // Leaves exactly one revision: the write below takes the maximum value, which is itself still
  // valid.
  vfs.start_revisions_after(std::numeric_limits<std::uint64_t>::max() - 1);
  Change last;
  last.set_file_text(FileId(1), "a");
  vfs.apply_change(std::move(last));
  EXPECT_EQ(vfs.file_revision(FileId(1)), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        vfs.remove_file(FileId(1));
      },
      "^kez-lsp: VFS revision space exhausted\n$");
}

}  // namespace
}  // namespace kez::analysis

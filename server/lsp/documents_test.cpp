/*
 * Exercises how documents are identified and placed: paths are normalised into keys, keys are
 * interned as file ids, and ids lead back to URIs, line indexes and projects. The server tests
 * intern or open documents first and then query, because most lookups depend on what earlier calls
 * recorded. Pure helpers, such as the prefix test and the import insertion point, are called
 * without a server.
 */
#include "server/lsp/documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// Expected paths are built from `dir.path()`, so the comparisons hold only if the temporary
// directory's own path is already free of symbolic links.
TEST(NormalizePhysicalPath, ResolvesLinksAndNewFilesInExistingDirectories) {
  TempDir dir;
  dir.write("real/a.kez", "");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_EQ(normalize_physical_path(dir.path() / "link/a.kez"), dir.path() / "real/a.kez");
  // The link is resolved before "..", which therefore steps up from `real` and lands in the
  // temporary directory again.
  EXPECT_EQ(normalize_physical_path(dir.path() / "link/./../link/a.kez"), dir.path() / "real/a.kez");
  // Not there yet: the parent's canonical form and the file name.
  EXPECT_EQ(normalize_physical_path(dir.path() / "link/new.kez"), dir.path() / "real/new.kez");
  // Neither there nor a parent that resolves: unchanged.
  EXPECT_EQ(normalize_physical_path(dir.path() / "gone/deeper/x.kez"), dir.path() / "gone/deeper/x.kez");
  // With no parent component there is nothing to resolve against, so the path returns before any
  // parent lookup.
  EXPECT_EQ(normalize_physical_path("relative-nowhere.kez"), fs::path("relative-nowhere.kez"));
}

TEST(PathPrefix, ComparesWholeComponents) {
  EXPECT_TRUE(is_path_prefix("/a/b", "/a/b/c.kez"));
  EXPECT_TRUE(is_path_prefix("/a/b", "/a/b"));
  // The trailing slash yields an empty last component, which is dropped before comparing; kept, it
  // would have to match "c".
  EXPECT_TRUE(is_path_prefix("/a/b/", "/a/b/c"));
  EXPECT_FALSE(is_path_prefix("/a/b", "/a/bc/d.kez"));
  // A prefix with more components than the path is refused by the size check, which also keeps the
  // comparison from running past the shorter list.
  EXPECT_FALSE(is_path_prefix("/a/b/c", "/a/b"));
  EXPECT_TRUE(is_path_prefix("/", "/x"));
}

TEST(DocumentKey, OneFileIdPerFileHoweverItsUriIsWritten) {
  TempDir dir;
  dir.write("real/a.kez", "fn f() {}\n");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  Harness h;
  Server& s = h.server;
  FileId through_target = s.ensure_file_id(dir.uri("real/a.kez"));
  FileId through_link = s.ensure_file_id(dir.uri("link/a.kez"));
  EXPECT_EQ(through_target, through_link);
  // The "localhost" authority names the same local file as an empty one, so both spellings reach
  // one key.
  EXPECT_EQ(s.ensure_file_id("file://localhost" + (dir.path() / "real/a.kez").native()), through_target);
  // The URI kept is the one the document was first seen with.
  EXPECT_EQ(s.uri_for_file(through_target), dir.uri("real/a.kez"));
  // Looking up by path shares the table used for URIs: the link resolves to the key already
  // interned, so no new id is handed out.
  EXPECT_EQ(s.ensure_file_id_for_path(dir.path() / "link/a.kez"), through_target);
  EXPECT_EQ(s.file_id_for_uri(dir.uri("link/../real/a.kez")), through_target);
}

// A query, a fragment or another scheme leaves no path to normalise, so the key falls back to the
// URI's exact text.
TEST(DocumentKey, UrisWithoutAPathKeyByTheirText) {
  Harness h;
  Server& s = h.server;
  const std::vector<std::string> uris = {"file:///w/a.kez?x=1", "file:///w/a.kez#top", "untitled:Untitled-1",
                                         "https://example.com/a.kez"};
  std::vector<FileId> files;
  for (const std::string& uri : uris) {
    EXPECT_EQ(s.doc_key(uri), uri);
    EXPECT_FALSE(uri_to_path(uri));
    files.push_back(s.ensure_file_id(uri));
  }
  // Distinct keys, distinct ids, counted from 0 in order of first sight.
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], FileId(static_cast<std::uint32_t>(i)));
  // Without its query this URI does have a path, so its key is that path, which none of the four
  // interned texts equals.
  EXPECT_EQ(s.file_id_for_uri("file:///w/a.kez"), std::nullopt);
  EXPECT_EQ(s.file_id_for_uri("untitled:Untitled-1"), FileId(2));
}

// A document that is no file enters the analysis in a directory of its
// own: the analysis takes a program's modules from its entry's directory,
// and an empty one would hold every path.
TEST(DocumentKey, DocumentsThatAreNoFilesGetADirectoryOfTheirOwn) {
  EXPECT_EQ(document_vfs_path("/w/a.kez"), std::filesystem::path("/w/a.kez"));
  EXPECT_EQ(document_vfs_path("untitled:Untitled-1"), std::filesystem::path("/untitled:Untitled-1/main.kez"));
  // Escaping "/" keeps the whole key in one directory name. Escaping "%" too, so that "%20"
  // becomes "%2520", keeps a key that already contains "%2F" distinct from one with a real slash.
  EXPECT_EQ(document_vfs_path("cell:/a/b%20c#1"), std::filesystem::path("/cell:%2Fa%2Fb%2520c#1/main.kez"));
}

TEST(DocumentKey, RelativePathsGetAPlaceholderUriEachTime) {
  Harness h;
  Server& s = h.server;
  FileId first = s.ensure_file_id_for_path("no/such/dir/x.kez");
  // The placeholder is built from the next id just before interning consumes it, so the number in
  // the URI and the id agree.
  EXPECT_EQ(s.uri_for_file(first), "file:///unknown/" + std::to_string(first.value));
  // The placeholder's key is not the path, so the path is new again.
  FileId second = s.ensure_file_id_for_path("no/such/dir/x.kez");
  EXPECT_NE(first, second);
  EXPECT_EQ(s.uri_for_file(second), "file:///unknown/" + std::to_string(second.value));
  EXPECT_FALSE(path_to_uri("no/such/dir/x.kez"));
}

// Each step supplies one more of the three things a position needs: an id, a text, and a project
// for the file.
TEST(ProjectPosition, NeedsAnInternedPlacedDocumentWithText) {
  TempDir dir;
  Harness h;
  Server& s = h.server;
  std::string uri = dir.uri("main.kez");
  EXPECT_EQ(s.project_position(uri, Position{0, 0}), std::nullopt);  // never interned
  FileId file = s.ensure_file_id(uri);
  EXPECT_EQ(s.project_position(uri, Position{0, 0}), std::nullopt);  // no text
  h.open(uri, "fn main() {\n  \xF0\x9F\x98\x80x\n}\n");
  EXPECT_EQ(s.project_position(uri, Position{1, 4}), (ide::ProjectPosition{file, 18, ProjectId(0)}));
  // A line past the end clamps to the end of the text, 22 bytes.
  EXPECT_EQ(s.project_position(uri, Position{9, 0}), (ide::ProjectPosition{file, 22, ProjectId(0)}));

  // In the analysis but placed in no project.
  FileId loose = s.ensure_file_id(dir.uri("loose.kez"));
  analysis::Change change;
  // This gives the file text directly, bypassing the open that would also have assigned it a
  // project.
  change.set_file_with_path(loose, SourceRootId(0), analysis::kSourceFile, dir.path() / "loose.kez", "x");
  s.apply_change(std::move(change));
  EXPECT_EQ(s.project_position(dir.uri("loose.kez"), Position{0, 0}), std::nullopt);
  // A location needs just a URI and a text, so it succeeds where the project position failed.
  EXPECT_EQ(s.ref_to_location(loose, core::TextRange(0, 1)),
            (Location{dir.uri("loose.kez"), Range{{0, 0}, {0, 1}}}));
  // A range whose end precedes its start converts to nothing rather than being swapped.
  EXPECT_EQ(s.text_range_for_file(loose, Range{{0, 1}, {0, 0}}), std::nullopt);
  EXPECT_EQ(s.range_for_file(FileId(77), core::TextRange(0, 0)), std::nullopt);
}

TEST(WorkspaceEdits, OnlyFilesWithTextAndUri) {
  TempDir dir;
  Harness h;
  Server& s = h.server;
  h.open(dir.uri("a.kez"), "fn a() {}\n");
  FileId a = *s.file_id_for_uri(dir.uri("a.kez"));
  // FileId 40 has text but was never interned, so it has no URI; 41 has
  // neither.
  analysis::Change change;
  change.set_file_with_path(FileId(40), SourceRootId(0), analysis::kSourceFile, std::string_view("/x/b.kez"), "b");
  s.apply_change(std::move(change));

  // Both entries are skipped, 40 for its missing URI and 41 for its missing text. An edit left
  // with no changes comes back as none, not as an empty edit.
  ide::SourceChange without_uri{{ide::FileEdit{FileId(40), {ide::TextEdit{core::TextRange(0, 1), "c"}}},
                                 ide::FileEdit{FileId(41), {ide::TextEdit{core::TextRange(0, 0), "d"}}}}};
  EXPECT_EQ(s.source_change_to_workspace_edit(without_uri), std::nullopt);

  ide::SourceChange edits{{ide::FileEdit{a, {ide::TextEdit{core::TextRange(0, 0), "first"}}},
                           ide::FileEdit{a, {ide::TextEdit{core::TextRange(3, 4), "b"},
                                             ide::TextEdit{core::TextRange(10, 10), "\n"}}},
                           ide::FileEdit{FileId(40), {ide::TextEdit{core::TextRange(0, 1), "c"}}}}};
  auto edit = s.source_change_to_workspace_edit(edits);
  ASSERT_TRUE(edit);
  // A second entry for one URI replaces the first.
  EXPECT_EQ(edit->changes, (std::map<std::string, std::vector<TextEdit>>{
                               {dir.uri("a.kez"), {TextEdit{Range{{0, 3}, {0, 4}}, "b"}, TextEdit{Range{{1, 0}, {1, 0}}, "\n"}}}}));
}

// Expected values are byte offsets at the start of a line or the end of the text. The braced `use`
// spans 9 + 7 + 7 + 3 bytes, giving 26; a bare `use` is too short to count, so the first code
// line, at 0, is chosen.
TEST(ImportInsertionPoint, AfterTheLastTopLevelDeclarationLine) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t expected;
  };
  const std::string two_uses = "use a::b;\r\nuse c::d;\r\nfn f() {}\r\n";
  const std::string comment_first = "// header\n\nfn main() {}\n";
  const std::string last_use_unterminated = "fn f() {}\nuse a::b;";
  const Case cases[] = {
      {"two uses with CR LF", two_uses, two_uses.find("fn")},
      {"comment and blank line", comment_first, comment_first.find("fn")},
      {"last line without terminator", last_use_unterminated, last_use_unterminated.size()},
      {"empty text", "", 0},
      {"only comments", "// a\n  // b\n", 12},
      {"mod declaration", "mod util;\nfn f() {}\n", 10},
      // An import inside a body or an inline module would land there too.
      {"indented use in a body", "use a;\nfn f() {\n    use b;\n}\n", 7},
      {"inline module header", "use a;\nmod m {\nfn g() {}\n}\n", 7},
      {"inline module only", "// x\nmod m {}\n", 5},
      {"braced use over lines", "use a::{\n    b,\n    c,\n};\nfn f() {}\n", 26},
      {"use shorter than a declaration", "use\nfn f() {}\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_import_insertion_point(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace kez::lsp

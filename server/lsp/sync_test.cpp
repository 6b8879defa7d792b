// Document synchronisation through notifications, and the diagnostics each
// one publishes, on an in-process server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "server/lsp/publication.hpp"
#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempDir;

const char* kParseError = "pub fn main() {\n    let x = ;\n}\n";
const char* kClean = "fn main() {}\n";

FileId file_of(Harness& h, const std::string& uri) {
  auto file = h.server.file_id_for_uri(uri);
  EXPECT_TRUE(file) << uri;
  return file.value_or(FileId(UINT32_MAX));
}

TEST(DocumentSync, OpenPublishesItsParseErrorsOnceWithTheVersion) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, kParseError, 1);
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  const Json& params = published[0];
  EXPECT_EQ(params["uri"], uri);
  EXPECT_EQ(params["version"], 1);
  // Each parse error is an empty range at its offset: the missing
  // expression at the `;`, the missing `;` at the next token.
  auto parse_error = [](const char* message, int line, int character) {
    Json at = {{"line", line}, {"character", character}};
    return Json{{"message", message}, {"range", {{"start", at}, {"end", at}}}, {"severity", 1},
                {"code", "E0001"},    {"source", "kez-ide"}};
  };
  EXPECT_EQ(params["diagnostics"], Json::array({parse_error("parse error: expected expression, found `;`", 1, 12),
                                                parse_error("parse error: expected `;`, found `}`", 2, 0)}));
  EXPECT_EQ(h.server.input_generation(), 1u);
}

TEST(DocumentSync, OnlyNewerVersionsChangeTheText) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, kClean, 5);
  ASSERT_EQ(h.published().size(), 1u);
  FileId file = file_of(h, uri);

  struct Step {
    std::int32_t version;
    const char* text;
    bool applied;
  };
  const Step steps[] = {
      {5, "fn same_version() {}\n", false},
      {6, "fn six() {}\n", true},
      {4, "fn older() {}\n", false},
      {INT32_MAX, "fn newest() {}\n", true},
      // Signed: the smallest version is older than every other.
      {INT32_MIN, "fn wrapped() {}\n", false},
  };
  std::string expected = kClean;
  std::uint64_t generation = h.server.input_generation();
  for (const Step& step : steps) {
    h.change(uri, step.version, {step.text});
    std::vector<Json> published = h.published();
    if (step.applied) {
      expected = step.text;
      ++generation;
      ASSERT_EQ(published.size(), 1u) << step.version;
      EXPECT_EQ(published[0]["version"], step.version);
    } else {
      EXPECT_TRUE(published.empty()) << step.version;
    }
    EXPECT_EQ(h.text_of(file), expected) << step.version;
    EXPECT_EQ(*h.server.open_documents().at(file).text, expected);
    EXPECT_EQ(h.server.input_generation(), generation);
  }
}

TEST(DocumentSync, TheLastOfSeveralChangesIsTheWholeText) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, kClean, 1);
  h.change(uri, 2, {"fn a() {}\n", "fn b() {}\n", "fn c() {}\n"});
  EXPECT_EQ(h.text_of(file_of(h, uri)), "fn c() {}\n");
  EXPECT_EQ(h.server.document_versions().at(file_of(h, uri)), 2);
  // No changes at all: nothing happens.
  (void)h.published();
  h.change(uri, 3, {});
  EXPECT_TRUE(h.published().empty());
  EXPECT_EQ(h.server.document_versions().at(file_of(h, uri)), 2);
}

// Whole-text synchronisation is announced, but a client may still send
// ranges; each applies to the text the changes before it left.
TEST(DocumentSync, RangedChangesApplyInOrder) {
  auto at = [](std::uint32_t line, std::uint32_t character) { return Position{line, character}; };
  auto edit = [](Position start, Position end, std::string text) {
    return TextDocumentContentChange{Range{start, end}, std::move(text)};
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<TextDocumentContentChange> changes;
    std::string expected;
  };
  const Case cases[] = {
      {"insert", "fn main() {}\n", {edit(at(0, 11), at(0, 11), " 1 ")}, "fn main() { 1 }\n"},
      {"replace across lines", "a\nbc\nd\n", {edit(at(0, 1), at(2, 0), "X")}, "aXd\n"},
      {"in sequence", "abc", {edit(at(0, 0), at(0, 1), "xy"), edit(at(0, 2), at(0, 3), "")}, "xyc"},
      {"a whole text resets", "abc", {TextDocumentContentChange{std::nullopt, "new"}, edit(at(0, 3), at(0, 3), "!")},
       "new!"},
      // Columns count UTF-16 units: the emoji is two, the e-acute one.
      {"utf-16 columns", "\"\xF0\x9F\x98\x80\xC3\xA9\"", {edit(at(0, 3), at(0, 4), "e")}, "\"\xF0\x9F\x98\x80" "e\""},
      {"crlf line ends", "a\r\nb\r\n", {edit(at(1, 0), at(1, 1), "c")}, "a\r\nc\r\n"},
      // Positions past a line or past the text clamp; an end before the
      // start deletes nothing.
      {"past the line", "ab\ncd", {edit(at(0, 9), at(0, 99), "!")}, "ab!\ncd"},
      {"past the text", "ab", {edit(at(7, 0), at(9, 0), "!")}, "ab!"},
      {"end before start", "abcd", {edit(at(0, 3), at(0, 1), "!")}, "abc!d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_content_changes(c.text, c.changes), c.expected) << c.name;
  }

  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, "fn main() {}\n", 1);
  auto send = [&](std::int32_t version) {
    h.notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", version}}},
              {"contentChanges", Json::array({{{"range", {{"start", {{"line", 0u}, {"character", 3u}}},
                                                          {"end", {{"line", 0u}, {"character", 7u}}}}},
                                               {"text", "run"}}})}});
  };
  send(2);
  EXPECT_EQ(h.text_of(file_of(h, uri)), "fn run() {}\n");
  EXPECT_EQ(*h.server.open_documents().at(file_of(h, uri)).text, "fn run() {}\n");
  send(2);  // not newer: the text stays
  EXPECT_EQ(h.text_of(file_of(h, uri)), "fn run() {}\n");
}

TEST(DocumentSync, ChangesToDocumentsThatAreNotOpenAreIgnored) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.change(uri, 1, {kClean});
  EXPECT_EQ(h.server.file_id_for_uri(uri), std::nullopt);
  h.open(uri, kClean, 1);
  h.close(uri);
  std::uint64_t generation = h.server.input_generation();
  (void)h.published();
  h.change(uri, 2, {"fn after_close() {}\n"});
  EXPECT_TRUE(h.published().empty());
  EXPECT_EQ(h.server.input_generation(), generation);
  EXPECT_EQ(h.text_of(file_of(h, uri)), "");
}

TEST(DocumentSync, ASecondOpenReplacesTextAndVersion) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, kClean, 9);
  h.open(uri, kParseError, 2);
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1]["version"], 2);
  EXPECT_EQ(published[1]["diagnostics"].size(), 2u);
  EXPECT_EQ(h.text_of(file_of(h, uri)), kParseError);
  EXPECT_EQ(h.server.document_versions().at(file_of(h, uri)), 2);
}

// The editor's text of an open document and the analysis' are one text,
// after an open and after a change alike: a document of megabytes was
// copied, and held twice.
TEST(DocumentSync, TheAnalysisSharesTheOpenDocumentsText) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, kClean, 1);
  const FileId file = file_of(h, uri);
  auto shared = [&] { return h.server.host().snapshot().db().file_text(file) == h.server.open_documents().at(file).text; };
  EXPECT_TRUE(shared());
  h.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", Json::array({{{"text", kParseError}}})}});
  EXPECT_EQ(h.text_of(file), kParseError);
  EXPECT_TRUE(shared());
}

TEST(Placement, WithoutFoldersTheFirstDocumentRootsProjectZero) {
  TempDir dir;
  Harness h;
  h.open(dir.uri("app/lib.kez"), kClean);
  h.open(dir.uri("app/nested/c.kez"), kClean);
  ASSERT_EQ(h.server.projects().size(), 1u);
  const WorkspaceProject& project = h.server.projects().at(ProjectId(0));
  ASSERT_EQ(project.roots.size(), 1u);
  EXPECT_EQ(project.roots[0].path, (dir.path() / "app").native());
  EXPECT_EQ(project.roots[0].root, SourceRootId(0));
  EXPECT_EQ(project.entry_file, file_of(h, dir.uri("app/lib.kez")));
  EXPECT_EQ(h.server.file_projects().at(file_of(h, dir.uri("app/nested/c.kez"))), ProjectId(0));

  // A later "main.kez" becomes the entry file.
  h.open(dir.uri("app/main.kez"), kClean);
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("app/main.kez")));
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).roots[0].path, (dir.path() / "app").native());
}

// Outside project 0's directory a document would lie outside its module
// tree, where nothing in it is reported, not even a parse error: it gets a
// project of its own, and project 0 stays as it was.
TEST(Placement, ADocumentOutsideEveryProjectGetsItsOwn) {
  TempDir dir;
  Harness h;
  h.open(dir.uri("app/main.kez"), kClean);
  (void)h.published();
  h.open(dir.uri("elsewhere/b.kez"), kParseError);
  const FileId b = file_of(h, dir.uri("elsewhere/b.kez"));
  ASSERT_EQ(h.server.projects().size(), 2u);
  const ProjectId own = h.server.file_projects().at(b);
  EXPECT_NE(own, ProjectId(0));
  EXPECT_EQ(h.server.projects().at(own).roots[0].path, (dir.path() / "elsewhere").native());
  EXPECT_EQ(h.server.projects().at(own).entry_file, b);
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).roots[0].path, (dir.path() / "app").native());
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("app/main.kez")));

  std::vector<Json> published = h.published();
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.front()["uri"], dir.uri("elsewhere/b.kez"));
  EXPECT_FALSE(published.front()["diagnostics"].empty());

  // A second document of that directory joins the same project.
  h.open(dir.uri("elsewhere/c.kez"), kClean);
  EXPECT_EQ(h.server.file_projects().at(file_of(h, dir.uri("elsewhere/c.kez"))), own);
  EXPECT_EQ(h.server.projects().size(), 2u);
}

WorkspaceProject project_at(const fs::path& root, std::uint32_t source_root) {
  WorkspaceProject project;
  project.roots.push_back(analysis::ProjectRoot{root.native(), SourceRootId(source_root)});
  return project;
}

TEST(Placement, TheDeepestRootWinsAndOnEqualDepthTheGreaterProject) {
  TempDir dir;
  Harness h;
  h.server.set_project_for_test(ProjectId(0), project_at(dir.path() / "outer", 1));
  h.server.set_project_for_test(ProjectId(1), project_at(dir.path() / "outer/inner", 2));
  h.server.set_project_for_test(ProjectId(2), project_at(dir.path() / "twin", 3));
  h.server.set_project_for_test(ProjectId(3), project_at(dir.path() / "twin", 4));
  struct Case {
    const char* file;
    std::uint32_t project;
  };
  const Case cases[] = {
      {"outer/inner/x.kez", 1}, {"outer/y.kez", 0},   {"outer/innerx/z.kez", 0},
      {"twin/t.kez", 3},        {"nowhere/n.kez", 4},
  };
  for (const Case& c : cases) {
    h.open(dir.uri(c.file), kClean);
    EXPECT_EQ(h.server.file_projects().at(file_of(h, dir.uri(c.file))), ProjectId(c.project)) << c.file;
  }
  // The projects were there: none was re-rooted, and only the document
  // outside all of them got one of its own.
  EXPECT_EQ(h.server.projects().size(), 5u);
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).roots[0].root, SourceRootId(1));
}

TEST(Close, PublishesAnEmptyListWithoutVersion) {
  TempDir dir;
  Harness h;
  std::string uri = dir.uri("main.kez");
  h.open(uri, kParseError, 3);
  (void)h.published();
  h.close(uri);
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], (Json{{"uri", uri}, {"diagnostics", Json::array()}}));
  EXPECT_FALSE(h.server.open_documents().contains(file_of(h, uri)));
  EXPECT_FALSE(h.server.document_versions().contains(file_of(h, uri)));
  // An unsaved new file leaves the analysis; its id and project stay.
  EXPECT_EQ(h.server.host().snapshot().db().vfs().file_kind(file_of(h, uri)), analysis::kNoFileKind);
  EXPECT_EQ(h.server.file_projects().at(file_of(h, uri)), ProjectId(0));

  // A close of a document that is not open, or not even known, still clears.
  for (const std::string& other : {uri, std::string("untitled:never-seen")}) {
    h.close(other);
    published = h.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], (Json{{"uri", other}, {"diagnostics", Json::array()}}));
  }
}

// A library file as a library scan leaves it: in the analysis under a
// read-only root, with its disk copy kept.
FileId enter_library_file(Harness& h, const fs::path& path, const std::string& text) {
  FileId file = h.server.ensure_file_id_for_path(path);
  analysis::Change change;
  change.roots.emplace_back(analysis::SourceRootChange::Set{SourceRootId(40), analysis::kLibraryRoot});
  change.set_file_with_path(file, SourceRootId(40), analysis::kDeclarationFile, path, text);
  h.server.apply_change(std::move(change));
  h.server.disk_files().insert_or_assign(
      file, DiskFile{path.native(), path.native(), shared_text(text), SourceRootId(40), analysis::kDeclarationFile});
  return file;
}

TEST(Close, ALibraryFileFallsBackToItsDiskText) {
  TempDir dir;
  Harness h;
  fs::path path = dir.write("lib/util.kezi", "fn from_disk()\n");
  FileId file = enter_library_file(h, path, "fn from_disk()\n");
  h.open(dir.uri("lib/util.kezi"), "fn edited()\n", 1);
  EXPECT_EQ(h.text_of(file), "fn edited()\n");
  h.close(dir.uri("lib/util.kezi"));
  EXPECT_EQ(h.text_of(file), "fn from_disk()\n");
  EXPECT_EQ(h.server.host().snapshot().db().vfs().file_kind(file), analysis::kDeclarationFile);
  std::vector<Json> published = h.published();
  ASSERT_FALSE(published.empty());
  EXPECT_FALSE(published.back().contains("version"));
  EXPECT_TRUE(published.back()["diagnostics"].empty());
}

TEST(Close, ReadsTheDiskAgainSinceClientsNeedNotSendSaves) {
  TempDir dir;
  Harness h;
  fs::path path = dir.write("lib/util.kezi", "fn old()\n");
  FileId file = enter_library_file(h, path, "fn old()\n");
  h.open(dir.uri("lib/util.kezi"), "fn old()\n", 1);
  h.change(dir.uri("lib/util.kezi"), 2, {"fn renamed()\n"});
  // The editor writes the file and sends no didSave.
  dir.write("lib/util.kezi", "fn renamed()\n");
  h.close(dir.uri("lib/util.kezi"));
  EXPECT_EQ(h.text_of(file), "fn renamed()\n");
  EXPECT_EQ(*h.server.disk_files().at(file).text, "fn renamed()\n");

  // A file that cannot be read keeps the copy it had: gone, or a
  // directory now.
  h.open(dir.uri("lib/util.kezi"), "fn open_again()\n", 3);
  fs::remove(path);
  h.close(dir.uri("lib/util.kezi"));
  EXPECT_EQ(h.text_of(file), "fn renamed()\n");
  fs::create_directory(path);
  h.open(dir.uri("lib/util.kezi"), "fn open_again()\n", 4);
  h.close(dir.uri("lib/util.kezi"));
  EXPECT_EQ(h.text_of(file), "fn renamed()\n");
}

TEST(Close, AnotherFileSeesTheDefinitionSavedBeforeTheClose) {
  TempDir dir;
  Harness h;
  fs::path util = dir.write("util.kez", "pub fn old() {}\n");
  h.open(dir.uri("main.kez"), kClean, 1);
  // util.kez as a workspace scan enters it: from disk, in the main root.
  FileId util_file = h.server.ensure_file_id_for_path(util);
  analysis::Change change;
  change.set_file_with_path(util_file, SourceRootId(0), analysis::kSourceFile, util, "pub fn old() {}\n");
  h.server.apply_change(std::move(change));
  h.server.disk_files().insert_or_assign(
      util_file, DiskFile{util.native(), util.native(), shared_text("pub fn old() {}\n"), SourceRootId(0), analysis::kSourceFile});

  h.open(dir.uri("util.kez"), "pub fn old() {}\n", 1);
  h.change(dir.uri("util.kez"), 2, {"pub fn fresh() {}\n"});
  dir.write("util.kez", "pub fn fresh() {}\n");
  h.save(dir.uri("util.kez"));
  h.close(dir.uri("util.kez"));

  auto snapshot = h.server.host().snapshot();
  auto map = snapshot.db().project_def_map(ProjectId(0));
  ASSERT_TRUE(map);
  auto root = map->module_for_file(file_of(h, dir.uri("main.kez")));
  ASSERT_TRUE(root);
  const std::vector<std::string> fresh = {"util", "fresh"};
  const std::vector<std::string> old = {"util", "old"};
  EXPECT_TRUE(map->resolve_path(*root, fresh, analysis::ResolveMode::Outward));
  EXPECT_FALSE(map->resolve_path(*root, old, analysis::ResolveMode::Outward));
}

TEST(Save, RefreshesTheDiskCopyButNotTheAnalysis) {
  TempDir dir;
  Harness h;
  fs::path path = dir.write("lib/util.kezi", "fn a()\n");
  FileId file = enter_library_file(h, path, "fn a()\n");
  h.open(dir.uri("lib/util.kezi"), "fn editor()\n", 4);
  (void)h.published();
  std::uint64_t generation = h.server.input_generation();
  dir.write("lib/util.kezi", "fn saved()\n");
  h.save(dir.uri("lib/util.kezi"));
  EXPECT_EQ(*h.server.disk_files().at(file).text, "fn saved()\n");
  EXPECT_EQ(h.text_of(file), "fn editor()\n");
  EXPECT_EQ(h.server.input_generation(), generation);
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["version"], 4);

  // A save of a document nobody interned publishes nothing.
  h.save(dir.uri("lib/unknown.kezi"));
  EXPECT_TRUE(h.published().empty());
}

TEST(Publication, FilesKnownFromDiskButNotOpenHaveNoVersion) {
  TempDir dir;
  Harness h;
  fs::path path = dir.write("lib/util.kezi", "fn a() { 1 }\n");
  enter_library_file(h, path, "fn a() { 1 }\n");
  // Placed in no project: an empty list, although the file breaks a rule.
  h.save(dir.uri("lib/util.kezi"));
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], (Json{{"uri", dir.uri("lib/util.kezi")}, {"diagnostics", Json::array()}}));
}

TEST(Publication, SeverityAndCodeComeFromTheCode) {
  auto text = std::make_shared<const std::string>("let s = \"\xF0\x9F\x98\x80\"; x\n");
  IndexedText indexed{text, std::make_shared<const syntax::LineIndex>(*text)};
  struct Case {
    std::optional<core::DiagnosticCode> code;
    std::int32_t severity;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {core::DiagnosticCode::LintUnsafeTableMutation, 2, "W0305"},
      {core::DiagnosticCode::LintUnusedVariable, 2, "W0300"},
      {core::DiagnosticCode::TypeMismatch, 1, "E0200"},
      {core::DiagnosticCode::NameInvalidDeclaration, 1, "E0108"},
      {std::nullopt, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // From just after the emoji to the end of the line.
    ide::Diagnostic diagnostic{"m", core::TextRange(13, 17), FileId(0), c.code, ide::DiagnosticClass::Semantic};
    Json json = to_json(to_protocol_diagnostic(diagnostic, indexed));
    EXPECT_EQ(json["severity"], c.severity);
    EXPECT_EQ(json["source"], "kez-ide");
    EXPECT_EQ(json["message"], "m");
    EXPECT_EQ(json["range"], (Json{{"start", {{"line", 0}, {"character", 11}}}, {"end", {{"line", 0}, {"character", 15}}}}));
    if (c.text) {
      EXPECT_EQ(json["code"], *c.text);
    } else {
      EXPECT_FALSE(json.contains("code"));
    }
    for (const char* absent : {"codeDescription", "relatedInformation", "tags", "data"}) {
      EXPECT_FALSE(json.contains(absent)) << absent;
    }
  }
}

TEST(Publication, ListKeepsTheOrderAndIsAllocatedOnce) {
  // One finding a line, as a file full of unused variables has them.
  std::string source;
  std::vector<ide::Diagnostic> found;
  for (std::uint32_t line = 0; line < 1000; ++line) {
    const auto start = static_cast<std::uint32_t>(source.size());
    source += "let unused_" + std::to_string(line) + " = 7;\n";
    found.push_back(ide::Diagnostic{"unused variable `unused_" + std::to_string(line) + "` in a long message",
                                    core::TextRange(start + 4, start + 8), FileId(0),
                                    core::DiagnosticCode::LintUnusedVariable, ide::DiagnosticClass::Semantic});
  }
  auto text = std::make_shared<const std::string>(source);
  IndexedText indexed{text, std::make_shared<const syntax::LineIndex>(*text)};
  const std::vector<ide::Diagnostic> expected = found;
  const std::vector<Diagnostic> converted = to_protocol_diagnostics(std::move(found), indexed);
  ASSERT_EQ(converted.size(), expected.size());
  // Grown one by one, the list held up to twice its size, and at each step
  // the old buffer beside the new.
  EXPECT_EQ(converted.capacity(), converted.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(converted[i], to_protocol_diagnostic(expected[i], indexed)) << i;
    EXPECT_EQ(converted[i].range.start.line, static_cast<std::uint32_t>(i));
  }
}

TEST(Notifications, CancelMatchesIdsByKindAndValue) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  h.server.start_query(RequestId("7"), [released](const std::atomic<bool>&) {
    released.wait();
    return std::optional<std::function<Json(Server&)>>([](Server&) { return Json("done"); });
  });
  ASSERT_EQ(h.server.pending_queries().size(), 1u);
  const CancelFlag& flag = h.server.pending_queries().begin()->second.cancel;
  h.notify("$/cancelRequest", {{"id", 7}});
  EXPECT_FALSE(flag->load());
  h.notify("$/cancelRequest", {{"id", "07"}});
  EXPECT_FALSE(flag->load());
  h.notify("$/cancelRequest", {{"id", "7"}});
  EXPECT_TRUE(flag->load());
  release.set_value();
  ASSERT_TRUE(h.server.turn());  // the job's result
  std::optional<Message> answer = h.out.recv();
  ASSERT_TRUE(answer && std::holds_alternative<Response>(*answer));
  ASSERT_TRUE(std::get<Response>(*answer).error);
  EXPECT_EQ(std::get<Response>(*answer).error->code, error_code::kRequestCancelled);
}

TEST(Notifications, OthersAreDroppedSilently) {
  Harness h;
  ::testing::internal::CaptureStderr();
  h.notify("textDocument/willSave", {{"textDocument", {{"uri", "file:///w/a.kez"}}}});
  h.notify("$/setTrace", {{"value", "off"}});
  h.notify("workspace/didChangeWorkspaceFolders", nullptr);
  h.notify("textdocument/didopen", nullptr);
  std::vector<Message> sent = h.drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(h.server.input_generation(), 0u);
}

TEST(Notifications, UndecodableParamsWriteTheMethodsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"$/cancelRequest", "cancelRequest"},
      {"textDocument/didOpen", "didOpen"},
      {"textDocument/didSave", "didSave"},
      {"textDocument/didClose", "didClose"},
      {"textDocument/didChange", "didChange"},
      {"workspace/didChangeWatchedFiles", "didChangeWatchedFiles"},
      {"workspace/didChangeConfiguration", "didChangeConfiguration"},
  };
  Harness h;
  for (const auto& [method, name] : cases) {
    ::testing::internal::CaptureStderr();
    h.notify(method, Json::array({1}));
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, std::string("kez-lsp: bad ") + name + " params: " + method + ": /: expected an object\n");
  }
  ::testing::internal::CaptureStderr();
  h.notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///w/a.kez"}}}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kez-lsp: bad didOpen params: textDocument/didOpen: /textDocument/languageId: required member is "
            "missing\n");
  EXPECT_TRUE(h.published().empty());
  EXPECT_EQ(h.server.input_generation(), 0u);
}

TEST(Close, TheProjectKeepsAnEntryWhenItsEntryFileLeaves) {
  TempDir dir;
  Harness h;
  h.open(dir.uri("a.kez"), kParseError, 1);
  h.open(dir.uri("main.kez"), kClean, 1);
  ASSERT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("main.kez")));
  h.close(dir.uri("main.kez"));
  (void)h.published();
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("a.kez")));
  h.change(dir.uri("a.kez"), 2, {kParseError});
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["diagnostics"].size(), 2u) << published[0].dump();

  // Another "main.kez" of the project is preferred; with no file left the
  // entry stays as it was.
  h.open(dir.uri("sub/main.kez"), kClean, 1);
  h.open(dir.uri("main.kez"), kClean, 1);
  h.close(dir.uri("main.kez"));
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("sub/main.kez")));
  h.close(dir.uri("sub/main.kez"));
  h.close(dir.uri("a.kez"));
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("a.kez")));

  // A document that joins the emptied project, new to it or opened there
  // before, takes the entry: under the entry that left it had no
  // diagnostics at all.
  (void)h.published();
  for (const char* name : {"b.kez", "sub/main.kez"}) {
    SCOPED_TRACE(name);
    h.open(dir.uri(name), kParseError, 1);
    EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri(name)));
    std::vector<Json> published = h.published();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back()["uri"], dir.uri(name));
    EXPECT_FALSE(published.back()["diagnostics"].empty()) << published.back().dump();
    h.close(dir.uri(name));
    (void)h.published();
  }
}

TEST(Close, TheShallowestMainFileBecomesTheEntry) {
  TempDir dir;
  Harness h;
  h.open(dir.uri("x.kez"), kClean, 1);
  h.open(dir.uri("a/b/main.kez"), kClean, 1);
  h.open(dir.uri("c/main.kez"), kClean, 1);
  h.open(dir.uri("main.kez"), kClean, 1);
  h.close(dir.uri("main.kez"));
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, file_of(h, dir.uri("c/main.kez")));
}

// Each publication as "file vVERSION [codes]", "-" for no version.
std::vector<std::string> brief(const std::vector<Json>& published) {
  std::vector<std::string> out;
  for (const Json& params : published) {
    const std::string uri = params["uri"];
    std::string line = uri.substr(uri.rfind('/') + 1) + " ";
    line += params.contains("version") ? "v" + params["version"].dump() : "-";
    line += " [";
    for (const Json& diagnostic : params["diagnostics"]) {
      line += (line.back() == '[' ? "" : " ") + diagnostic.value("code", std::string("?"));
    }
    out.push_back(line + "]");
  }
  return out;
}

// What one open document declares shows in another's diagnostics: an edit
// of the first republishes the second once the client pauses, so a mended
// mismatch does not stay.
TEST(Republish, AnEditRepublishesTheOtherOpenDocuments) {
  using Lines = std::vector<std::string>;
  TempDir dir;
  Harness h;
  const std::string uses = "pub fn main() {\n    let n: i64 = util::f();\n    n;\n}\n";
  h.open(dir.uri("main.kez"), uses, 1);
  h.open(dir.uri("util.kez"), "pub fn f() -> String { \"a\" }\n", 1);
  h.settle();
  EXPECT_EQ(brief(h.published()), (Lines{"main.kez v1 [E0100]", "util.kez v1 []", "main.kez v1 [E0200]"}));

  // While the client keeps sending, only the edited document is published.
  h.change(dir.uri("util.kez"), 2, {"pub fn f() -> i64 { 1 }\n"});
  EXPECT_EQ(brief(h.published()), Lines{"util.kez v2 []"});
  EXPECT_EQ(h.server.stale_documents(), std::set<FileId>{file_of(h, dir.uri("main.kez"))});
  h.settle();
  EXPECT_EQ(brief(h.published()), Lines{"main.kez v1 []"});

  // Closing an unsaved file takes its definitions away from the others too.
  h.change(dir.uri("util.kez"), 3, {"pub fn f() -> String { \"a\" }\n"});
  h.settle();
  EXPECT_EQ(brief(h.published()), (Lines{"util.kez v3 []", "main.kez v1 [E0200]"}));
  h.close(dir.uri("util.kez"));
  h.settle();
  EXPECT_EQ(brief(h.published()), (Lines{"util.kez - []", "main.kez v1 [E0100]"}));

  // A document published for its own change is no longer waiting, and a
  // closed one is never published again.
  h.open(dir.uri("util.kez"), "pub fn f() -> i64 { 1 }\n", 4);
  h.change(dir.uri("main.kez"), 2, {uses});
  EXPECT_EQ(h.server.stale_documents(), std::set<FileId>{file_of(h, dir.uri("util.kez"))});
  EXPECT_EQ(brief(h.published()), (Lines{"util.kez v4 []", "main.kez v2 []"}));
  h.close(dir.uri("util.kez"));
  h.settle();
  EXPECT_EQ(brief(h.published()), (Lines{"util.kez - []", "main.kez v2 [E0100]"}));
}

TEST(Republish, AScanResultRepublishesOpenDocumentsWithoutAnEdit) {
  TempDir dir;
  const std::string main_text = "pub fn main() {\n    let s: util::S = 1;\n    main();\n    s;\n}\n";
  dir.write("w/main.kez", main_text);
  dir.write("w/util.kez", "pub struct S { a: i64 }\n");
  Harness h;
  // Opened before the scan: util.kez is not known yet, so `util::S` names
  // nothing, as kezc would say of a program without that file.
  h.open(dir.uri("w/main.kez"), main_text, 4);
  std::vector<Json> before = h.published();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0]["diagnostics"].size(), 1u) << before[0].dump();
  EXPECT_EQ(before[0]["diagnostics"][0]["message"], "cannot resolve name `util::S`");

  h.server.index_workspace_folders({dir.uri("w")});
  ASSERT_TRUE(h.server.turn());  // the scan's result
  std::vector<Json> after = h.published();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["uri"], dir.uri("w/main.kez"));
  EXPECT_EQ(after[0]["version"], 4);
  ASSERT_EQ(after[0]["diagnostics"].size(), 1u) << after[0].dump();
  EXPECT_EQ(after[0]["diagnostics"][0]["code"], "E0200");
  EXPECT_EQ(after[0]["diagnostics"][0]["message"], "`s` annotated as `util::S` but initialized with `i64`");
}

// A finding that depends on a file only the scan brings in is cleared by
// the scan's result alone.
TEST(Republish, AMethodFoundInAScannedFileClearsItsFindingWithoutAnEdit) {
  TempDir dir;
  const std::string main_text = "pub struct P {}\npub fn main() {\n    let p = P {};\n    p.m();\n}\n";
  dir.write("w/main.kez", main_text);
  dir.write("w/util.kez", "impl P { pub fn m(&self) {} }\n");
  Harness h;
  h.open(dir.uri("w/main.kez"), main_text, 2);
  std::vector<Json> before = h.published();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0]["diagnostics"].size(), 1u) << before[0].dump();
  EXPECT_EQ(before[0]["diagnostics"][0]["code"], "E0210");
  EXPECT_EQ(before[0]["diagnostics"][0]["message"], "type `P` has no method `m`");

  h.server.index_workspace_folders({dir.uri("w")});
  ASSERT_TRUE(h.server.turn());  // the scan's result
  std::vector<Json> after = h.published();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["version"], 2);
  EXPECT_EQ(after[0]["diagnostics"], Json::array()) << after[0].dump();
}

}  // namespace
}  // namespace kez::lsp

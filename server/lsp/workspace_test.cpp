// The server applying scan results: projects and their entry files, the
// folder configuration whichever scan ends first, open documents across
// scans, library files and roots, failures, and the watcher registrations.
#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server/ide/diagnostics.hpp"
#include "server/lsp/disk_test_support.hpp"
#include "server/lsp/server.hpp"
#include "tests/support/paths.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::string uri_of(const fs::path& path) { return *path_to_uri(path); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A server on an in-memory connection whose scan results the test can also
// hand in itself. Holding the workers keeps the scans the server starts in
// the queue, so that only the results the test gives arrive, in its order.
struct ScanHarness {
  ScanHarness() : ScanHarness(OutgoingQueue<Message>::make(), Inbox<Message, BackgroundResult>()) {}
  ~ScanHarness() { release(); }

  void turn() { ASSERT_TRUE(server.turn()); }
  void deliver(BackgroundResult result) {
    (void)results.send(std::move(result));
    turn();
  }
  void notify(std::string method, Json params) {
    lane.push(Notification{std::move(method), std::move(params)});
    turn();
  }
  void respond(Response response) {
    lane.push(Message(std::move(response)));
    turn();
  }
  void open(const fs::path& path, const std::string& text) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri_of(path)}, {"languageId", "kez"}, {"version", 1}, {"text", text}}}});
  }

  // The folders indexed and their scan delivered, with the workers held so
  // nothing else runs in between.
  void scan_folders(const std::vector<fs::path>& folders) {
    hold_workers();
    std::vector<std::string> uris;
    for (const fs::path& folder : folders) uris.push_back(uri_of(folder));
    server.index_workspace_folders(uris);
    static const std::atomic<bool> go_on{false};
    deliver(WorkspaceScanned{1, scan_workspace_roots(folders, go_on)});
  }

  // One folder indexed under client `settings`, then its scan and the
  // library scan the settings start delivered as the first two results, in
  // either order, with the workers held.
  void configure_and_scan(const fs::path& folder, const Json& settings, bool library_first = false);

  // Returns once every worker runs a job that waits for `release`, so the
  // queue holds only what comes after.
  void hold_workers() {
    auto running = std::make_shared<std::atomic<unsigned>>(0);
    for (unsigned i = 0; i < server.pool().worker_count(); ++i) {
      server.start_query(RequestId{"hold-" + std::to_string(i)},
                         [gate = gate_future, running](const std::atomic<bool>&)
                             -> std::optional<std::function<Json(Server&)>> {
                           running->fetch_add(1);
                           gate.wait();
                           return std::nullopt;
                         });
    }
    while (running->load() < server.pool().worker_count()) std::this_thread::yield();
  }
  void release() {
    if (!released_) gate.set_value();
    released_ = true;
  }

  // The server's own requests sent so far. A request without a handler
  // goes last; its answer marks the end of what was sent before it.
  std::vector<Request> requests() {
    RequestId marker = "marker-" + std::to_string(++markers_);
    lane.push(Request{marker, "kez/marker", nullptr});
    turn();
    std::vector<Request> sent;
    while (std::optional<Message> message = out.recv()) {
      if (auto* response = std::get_if<Response>(&*message); response && response->id == marker) return sent;
      if (auto* request = std::get_if<Request>(&*message)) sent.push_back(std::move(*request));
    }
    ADD_FAILURE() << "the connection ended before the marker's answer";
    return sent;
  }

  // The diagnostics published so far, as (URI, messages), in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> publications() {
    RequestId marker = "marker-" + std::to_string(++markers_);
    lane.push(Request{marker, "kez/marker", nullptr});
    turn();
    std::vector<std::pair<std::string, std::vector<std::string>>> sent;
    while (std::optional<Message> message = out.recv()) {
      if (auto* response = std::get_if<Response>(&*message); response && response->id == marker) return sent;
      auto* notification = std::get_if<Notification>(&*message);
      if (!notification || notification->method != "textDocument/publishDiagnostics") continue;
      std::vector<std::string> messages;
      const Json params = params_of(*notification);
      for (const Json& diagnostic : params["diagnostics"]) messages.push_back(diagnostic["message"]);
      sent.emplace_back(params["uri"], std::move(messages));
    }
    ADD_FAILURE() << "the connection ended before the marker's answer";
    return sent;
  }

  const analysis::Vfs& vfs() { return server.host().snapshot().db().vfs(); }
  std::string text_of(FileId file) {
    analysis::FileText text = server.host().snapshot().db().file_text(file);
    return text ? *text : std::string();
  }

  Inbox<Message, BackgroundResult>::ClientLane lane;
  Inbox<Message, BackgroundResult>::ResultSender results;
  OutgoingQueue<Message>::Receiver out;
  std::promise<void> gate;
  std::shared_future<void> gate_future = gate.get_future().share();
  Server server;

 private:
  ScanHarness(std::pair<OutgoingSender, OutgoingQueue<Message>::Receiver> queue, Inbox<Message, BackgroundResult> inbox)
      : lane(inbox.client_lane()),
        results(inbox.result_sender()),
        out(std::move(queue.second)),
        server(Connection<BackgroundResult>{std::move(queue.first), std::move(inbox)}, 2) {}
  bool released_ = false;
  int markers_ = 0;
};

const std::atomic<bool> kScanGoesOn{false};

LibraryConfig library_config(const Json& settings, const std::vector<fs::path>& folders) {
  auto merged = merge_project_configs(settings, folders);
  EXPECT_TRUE(merged.has_value());
  auto request = LibraryScanRequest::from_settings(*merged);
  EXPECT_TRUE(request.has_value());
  auto config = request->scan(kScanGoesOn);
  EXPECT_TRUE(config.has_value()) << config.error();
  return std::move(*config);
}

void ScanHarness::configure_and_scan(const fs::path& folder, const Json& settings, bool library_first) {
  hold_workers();
  server.index_workspace_folders({uri_of(folder)});
  server.reload_configuration(settings);
  BackgroundResult workspace = WorkspaceScanned{1, scan_workspace_roots({folder}, kScanGoesOn)};
  BackgroundResult library = LibraryScanned{2, library_config(settings, {folder})};
  if (library_first) std::swap(workspace, library);
  deliver(std::move(workspace));
  deliver(std::move(library));
}

TEST(ScanResults, EachNonEmptyFolderBecomesAProjectWithItsEntryFile) {
  TempTree tree;
  tree.write("empty/notes.txt", "");
  tree.write("full/a.kez", "fn a() {}\n");
  tree.write("full/sub/main.kez", "fn main() {}\n");
  ScanHarness h;
  ::testing::internal::CaptureStderr();
  h.server.index_workspace_folders({uri_of(tree / "empty"), "untitled:Untitled-1", uri_of(tree / "full")});
  h.turn();  // the real scan's result
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "kez-lsp: indexed 2 source(s) under " + (tree / "full").string() + "\n");

  // The folder that is no file URI is dropped: the full folder is index 1.
  ASSERT_EQ(h.server.projects().size(), 1u);
  const WorkspaceProject& project = h.server.projects().at(ProjectId(1));
  FileId main = h.server.ensure_file_id_for_path(tree / "full/sub/main.kez");
  FileId a = h.server.ensure_file_id_for_path(tree / "full/a.kez");
  EXPECT_EQ(project.entry_file, main);
  ASSERT_EQ(project.roots.size(), 1u);
  EXPECT_EQ(project.roots[0].path, (tree / "full").string());
  EXPECT_EQ(h.server.file_projects().at(a), ProjectId(1));
  EXPECT_EQ(h.text_of(a), "fn a() {}\n");
  EXPECT_EQ(h.vfs().project(ProjectId(1))->entry, main);
  EXPECT_EQ(h.server.disk_files().at(a).kind, analysis::kSourceFile);
  // Source root 1 went to the empty folder; the project has root 2.
  EXPECT_EQ(project.roots[0].root, SourceRootId(2));
}

// Folders /a and /a/b both open, listed in either order: a file below b
// belongs to b's project, as a document opened there would, and enters the
// analysis once; a's project still sees b's files as its modules, and b's
// project is rooted at b.
TEST(ScanResults, NestedFoldersShareTheFilesOfTheInnerOne) {
  TempTree tree;
  fs::path outer_main = tree.write("a/main.kez", "print(\"{}\", b::util::twice(2));\n");
  fs::path inner_main = tree.write("a/b/main.kez", "print(\"{}\", util::twice(3));\n");
  fs::path util = tree.write("a/b/util.kez", "pub fn twice(x: i64) -> i64 { x * 2 }\n");
  fs::path loose = tree.write("a/c.kez", "pub fn c() {}\n");
  for (bool outer_first : {true, false}) {
    SCOPED_TRACE(outer_first ? "outer folder first" : "inner folder first");
    const std::vector<fs::path> folders =
        outer_first ? std::vector<fs::path>{tree / "a", tree / "a/b"} : std::vector<fs::path>{tree / "a/b", tree / "a"};
    const ProjectId outer(outer_first ? 0 : 1);
    const ProjectId inner(outer_first ? 1 : 0);
    ScanHarness h;
    ::testing::internal::CaptureStderr();
    h.scan_folders(folders);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("indexed 4 source(s) under " + (tree / "a").string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("indexed 2 source(s) under " + (tree / "a/b").string() + "\n"), std::string::npos) << log;

    ASSERT_EQ(h.server.projects().size(), 2u);
    const WorkspaceProject& a = h.server.projects().at(outer);
    const WorkspaceProject& b = h.server.projects().at(inner);
    ASSERT_EQ(b.roots.size(), 1u);
    EXPECT_EQ(a.roots[0].path, (tree / "a").string());
    EXPECT_EQ(b.roots[0].path, (tree / "a/b").string());
    EXPECT_EQ(a.roots[0].root, b.roots[0].root);
    EXPECT_EQ(a.entry_file, h.server.ensure_file_id_for_path(outer_main));
    EXPECT_EQ(b.entry_file, h.server.ensure_file_id_for_path(inner_main));

    const std::vector<std::pair<fs::path, ProjectId>> owners = {
        {outer_main, outer}, {loose, outer}, {inner_main, inner}, {util, inner}};
    for (const auto& [path, project] : owners) {
      const FileId file = h.server.ensure_file_id_for_path(path);
      EXPECT_EQ(h.server.file_projects().at(file), project) << path;
      EXPECT_EQ(h.vfs().file_root(file), a.roots[0].root) << path;
      EXPECT_EQ(h.server.disk_files().at(file).root, a.roots[0].root) << path;
    }
    // Each side resolves the function through its own module path.
    const ide::Analysis analysis = h.server.host().snapshot();
    for (const auto& [project, main] : {std::pair{outer, outer_main}, std::pair{inner, inner_main}}) {
      const std::vector<ide::Diagnostic> found =
          ide::diagnostics_in_project(analysis, project, h.server.ensure_file_id_for_path(main));
      EXPECT_TRUE(found.empty()) << main << ": " << (found.empty() ? "" : found[0].message);
    }
  }
}

TEST(ScanResults, AFolderURIOfOneSourceFileIndexesJustThatFile) {
  TempTree tree;
  tree.write("single/main.kez", "fn main() {}\n");
  tree.write("single/other.kez", "fn other() {}\n");
  ScanHarness h;
  ::testing::internal::CaptureStderr();
  h.server.index_workspace_folders({uri_of(tree / "single/main.kez")});
  h.turn();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kez-lsp: indexed 1 source(s) under " + (tree / "single/main.kez").string() + "\n");
  ASSERT_EQ(h.server.projects().size(), 1u);
  FileId main = h.server.ensure_file_id_for_path(tree / "single/main.kez");
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, main);
  EXPECT_EQ(h.text_of(main), "fn main() {}\n");
  EXPECT_EQ(h.vfs().file_kind(h.server.ensure_file_id_for_path(tree / "single/other.kez")), analysis::kNoFileKind);
}

// The folder's cfg comes with the library scan, the project with the
// workspace scan; either may arrive first.
TEST(ScanResults, FolderConfigurationHoldsWhicheverScanEndsFirst) {
  for (bool library_first : {true, false}) {
    TempTree tree;
    tree.write("w/main.kez", "#[cfg(fast)]\nfn f() {}\n");
    tree.write("w/.kezrc.toml", "[build]\ncfg = { fast = true, os = \"mac\" }\n");
    ScanHarness h;
    h.configure_and_scan(tree / "w", Json::object(), library_first);
    ASSERT_EQ(h.server.projects().size(), 1u) << library_first;
    const WorkspaceProject& project = h.server.projects().at(ProjectId(0));
    EXPECT_EQ(project.cfg_flags, std::set<std::string>{"fast"}) << library_first;
    const analysis::ProjectData* data = h.vfs().project(ProjectId(0));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->cfg.flags, std::set<std::string>{"fast"}) << library_first;
    EXPECT_EQ(data->cfg.values, (std::map<std::string, std::set<std::string>>{{"os", {"mac"}}})) << library_first;
  }
}

// A library directory the folder's project file names may lie inside the
// folder, whose scan finds its declaration files too.
TEST(ScanResults, LibraryFilesInsideTheFolderStayTheLibrarysWhicheverScanEndsFirst) {
  for (bool library_first : {true, false}) {
    TempTree tree;
    tree.write("w/main.kez", "fn main() {}\n");
    fs::path decl = tree.write("w/decl/util.kezi", "fn helper(x: i64) -> i64\n");
    tree.write("w/.kezrc.toml", "[workspace]\nlibrary = [\"decl\"]\n");
    ScanHarness h;
    h.configure_and_scan(tree / "w", Json::object(), library_first);
    FileId file = h.server.ensure_file_id_for_path(decl);
    FileId main = h.server.ensure_file_id_for_path(tree / "w/main.kez");
    ASSERT_TRUE(h.server.disk_files().contains(file) && h.server.disk_files().contains(main)) << library_first;
    EXPECT_NE(h.server.disk_files().at(file).root, h.server.disk_files().at(main).root)
        << "the folder's scan took the library's file back, library first: " << library_first;
  }
}

TEST(ScanResults, OpenDocumentsKeepTheEditorsText) {
  TempTree tree;
  fs::path a = tree.write("w/a.kez", "disk\n");
  ScanHarness h;
  h.hold_workers();
  h.server.index_workspace_folders({uri_of(tree / "w")});
  h.open(a, "editor\n");
  h.deliver(WorkspaceScanned{1, scan_workspace_roots({tree / "w"}, kScanGoesOn)});
  FileId file = h.server.ensure_file_id_for_path(a);
  EXPECT_EQ(h.text_of(file), "editor\n");
  EXPECT_EQ(*h.server.disk_files().at(file).text, "disk\n");
  EXPECT_EQ(h.server.file_projects().at(file), ProjectId(0));
}

TEST(ScanResults, OpenDocumentsOutsideTheFoldersArePlacedAgain) {
  TempTree tree;
  tree.write("w/main.kez", "fn main() {}\n");
  fs::path loose = tree.write("elsewhere/loose.kez", "fn loose() {}\n");
  ScanHarness h;
  h.hold_workers();
  h.server.index_workspace_folders({uri_of(tree / "w")});
  h.open(loose, "fn loose() {}\n");
  h.deliver(WorkspaceScanned{1, scan_workspace_roots({tree / "w"}, kScanGoesOn)});
  FileId file = h.server.ensure_file_id_for_path(loose);
  // Outside every folder: a project of its own, past the folders' ids.
  ASSERT_TRUE(h.server.file_projects().contains(file));
  const ProjectId own = h.server.file_projects().at(file);
  EXPECT_EQ(own, ProjectId(1));
  EXPECT_EQ(h.server.projects().at(own).roots[0].path, (tree / "elsewhere").string());
  EXPECT_EQ(h.server.projects().at(ProjectId(0)).roots[0].path, (tree / "w").string());
  EXPECT_EQ(h.text_of(file), "fn loose() {}\n");
}

TEST(ScanResults, OpenLibraryFilesStayInTheLibraryOrAmongLooseDocuments) {
  TempTree tree;
  fs::path decl = tree.write("lib/l.kezi", "fn l()\n");
  Json settings = {{"library", {(tree / "lib").string()}}};
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);  // scan 1
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  FileId file = h.server.ensure_file_id_for_path(decl);
  auto root = h.vfs().file_root(file);
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(h.vfs().source_root(*root)->is_read_only());
  EXPECT_EQ(h.text_of(file), "fn l()\n");

  h.open(decl, "fn l(x: Int)\n");
  // A new configuration with the same library: the open file is in the new
  // read-only root with the editor's text.
  h.server.reload_configuration(settings);  // scan 2
  h.deliver(LibraryScanned{2, library_config(settings, {})});
  auto new_root = h.vfs().file_root(file);
  ASSERT_TRUE(new_root.has_value());
  EXPECT_NE(*new_root, *root);
  EXPECT_TRUE(h.vfs().source_root(*new_root)->is_read_only());
  EXPECT_EQ(h.vfs().file_kind(file), analysis::kDeclarationFile);
  EXPECT_EQ(h.text_of(file), "fn l(x: Int)\n");
  EXPECT_EQ(*h.server.disk_files().at(file).text, "fn l()\n");
  EXPECT_EQ(h.vfs().source_root(*root), nullptr);  // the old root is gone

  // No library any more: the open file stays, under root 0.
  h.server.reload_configuration(Json::object());  // scan 3
  h.deliver(LibraryScanned{3, library_config(Json::object(), {})});
  EXPECT_EQ(h.vfs().file_root(file), SourceRootId(0));
  EXPECT_EQ(h.vfs().file_kind(file), analysis::kDeclarationFile);
  EXPECT_EQ(h.text_of(file), "fn l(x: Int)\n");
  EXPECT_FALSE(h.server.disk_files().contains(file));
}

// Computed before the scans, the first list would miss what the folder
// declares (or report what it does not), and be replaced moments later.
TEST(ScanResults, ADocumentOpenedDuringTheScansIsPublishedOnceBothAreApplied) {
  TempTree tree;
  const std::string main = "print(\"{}\", helpers::twice(1, 2));\n";
  tree.write("w/main.kez", main);
  tree.write("w/helpers.kez", "pub fn twice(x: i64) -> i64 { x * 2 }\n");
  ScanHarness h;
  h.hold_workers();
  h.server.index_workspace_folders({uri_of(tree / "w")});  // scan 1
  h.server.reload_configuration(Json::object());           // scan 2
  h.open(tree / "w/main.kez", main);
  EXPECT_TRUE(h.publications().empty());
  h.deliver(WorkspaceScanned{1, scan_workspace_roots({tree / "w"}, kScanGoesOn)});
  EXPECT_TRUE(h.publications().empty());
  EXPECT_EQ(h.server.deferred_publications().size(), 1u);
  h.deliver(LibraryScanned{2, library_config(Json::object(), {tree / "w"})});
  const auto published = h.publications();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, uri_of(tree / "w/main.kez"));
  EXPECT_EQ(published[0].second, std::vector<std::string>{"function `helpers::twice` expects 1 argument(s), got 2"});
  EXPECT_TRUE(h.server.deferred_publications().empty());

  // With no scan to wait for, an edit is published at once.
  h.notify("textDocument/didChange", {{"textDocument", {{"uri", uri_of(tree / "w/main.kez")}, {"version", 2}}},
                                      {"contentChanges", {{{"text", "print(\"{}\", helpers::twice(1));\n"}}}}});
  const auto edited = h.publications();
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_TRUE(edited[0].second.empty());
}

TEST(ScanResults, DependencyRootsJoinSharedAndFolderLibraries) {
  TempTree tree;
  tree.write("w0/main.kez", "");
  tree.write("w1/main.kez", "");
  tree.write("shared/s.kezi", "");
  tree.write("own/o.kezi", "");
  tree.write("net/n.kezi", "");
  Json settings = {{"library", {(tree / "shared").string()}},
                   {"workspaceSettings", {{{"projectIndex", 1}, {"library", {(tree / "own").string()}},
                                           {"libraryMounts", {{"m", (tree / "net").string()}}}}}}};
  ScanHarness h;
  h.hold_workers();
  h.server.index_workspace_folders({uri_of(tree / "w0"), uri_of(tree / "w1")});
  h.server.reload_configuration(settings);
  h.deliver(WorkspaceScanned{1, scan_workspace_roots({tree / "w0", tree / "w1"}, kScanGoesOn)});
  h.deliver(LibraryScanned{2, library_config(settings, {tree / "w0", tree / "w1"})});

  auto paths_of = [&](ProjectId id) {
    std::vector<std::string> out;
    for (const auto& root : h.vfs().project(id)->dependency_roots) out.push_back(root.path);
    return out;
  };
  EXPECT_EQ(paths_of(ProjectId(0)), (std::vector<std::string>{(tree / "shared").string()}));
  EXPECT_EQ(paths_of(ProjectId(1)), (std::vector<std::string>{tree.path().string(), (tree / "own").string(),
                                                               (tree / "shared").string()}));
  // The mounted file enters under its mount name.
  FileId mounted = h.server.ensure_file_id_for_path(tree / "net/n.kezi");
  ASSERT_NE(h.vfs().file_path(mounted), nullptr);
  EXPECT_EQ(h.vfs().file_path(mounted)->text(), (tree / "m/n.kezi").string());
}

TEST(ScanResults, FailedStaleAndCancelledScansChangeNothing) {
  TempTree tree;
  tree.write("lib/l.kezi", "fn l()\n");
  tree.write("nostd/fmt.kezi", "");
  Json settings = {{"library", {(tree / "lib").string()}}};
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);  // scan 1
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  FileId file = h.server.ensure_file_id_for_path(tree / "lib/l.kezi");
  auto generation = h.server.input_generation();

  ::testing::internal::CaptureStderr();
  Json bad_std = {{"library", Json::array()}, {"stdPath", (tree / "nostd").string()}};
  h.server.reload_configuration(bad_std);  // scan 2
  auto request = LibraryScanRequest::from_settings(*merge_project_configs(bad_std, {}));
  h.deliver(LibraryScanned{2, request->scan(kScanGoesOn)});
  h.server.reload_configuration(Json::object());  // scan 3, replaced at once by
  h.server.reload_configuration(Json::object());  // scan 4
  h.deliver(LibraryScanned{3, library_config(Json::object(), {})});  // stale
  h.deliver(LibraryScanned{4, std::unexpected(std::string(kLibraryScanCancelled))});
  h.server.reload_configuration(Json(3));  // not an object: reported, no scan
  h.server.reload_configuration(Json{{"library", 3}});  // does not validate: reported, no scan
  // Folders that disagree on the standard library: reported, no scan.
  h.server.reload_configuration(Json{{"workspaceSettings",
                                      {{{"projectIndex", 0}, {"stdPath", (tree / "a").string()}},
                                       {{"projectIndex", 1}, {"stdPath", (tree / "b").string()}}}}});
  h.deliver(LibraryScanned{5, library_config(Json::object(), {})});  // no such scan
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kez-lsp: library scan failed: kez.std.path " + (tree / "nostd").string() + ": reading " +
                (tree / "nostd/std.toml").string() +
                ": No such file or directory\n"
                "kez-lsp: project configuration failed: Kez settings must be an object\n"
                "kez-lsp: settings ignored: kez.library must be an array of paths\n"
                "kez-lsp: settings ignored: all workspace folders must use the same kez.std.path\n");
  EXPECT_EQ(h.server.input_generation(), generation);
  EXPECT_EQ(h.text_of(file), "fn l()\n");
}

// A configuration that leaves the analysis input as it was (the folders'
// empty one at start-up, or the same standard library again) installs no
// new library index and moves no generation, so a request running
// meanwhile is not answered as computed on changed input; one whose
// standard library differs does both.
TEST(ScanResults, AConfigurationThatChangesNothingKeepsTheGeneration) {
  TempTree tree;
  fs::copy(test_support::source_dir() / "common/resources/std", tree / "std");
  tree.write("std/fmt.kezi", read_text(tree / "std/fmt.kezi") + "\n// edited\n");
  const Json own_std = {{"stdPath", (tree / "std").string()}};
  ScanHarness h;
  h.hold_workers();
  const auto embedded = h.server.host().standard_library();
  const auto generation = h.server.input_generation();

  struct Step {
    Json settings;
    bool changes;
  };
  const std::vector<Step> steps = {
      {Json::object(), false},  // the embedded library, as at the start
      {own_std, true},
      {own_std, false},  // loaded again from disk: an equal copy
      {Json::object(), true},
      {Json::object(), false},
  };
  std::uint64_t scan = 0;
  auto expected_generation = generation;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.settings.dump());
    const auto library = h.server.host().standard_library();
    h.server.reload_configuration(step.settings);
    h.deliver(LibraryScanned{++scan, library_config(step.settings, {})});
    if (step.changes) ++expected_generation;
    EXPECT_EQ(h.server.input_generation(), expected_generation);
    EXPECT_EQ(h.server.host().standard_library() != library, step.changes);
  }
  EXPECT_EQ(steps.front().changes, false);
  EXPECT_NE(h.server.host().standard_library(), embedded) << "the embedded library was installed anew";
}

TEST(ScanResults, AScanTheFullQueueRefusesLeavesNoSlot) {
  TempTree tree;
  tree.write("lib/l.kezi", "");
  Json settings = {{"library", {(tree / "lib").string()}}};
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);  // scan 1, queued
  for (int i = 1; i < 8; ++i) {
    h.server.start_query(RequestId{"fill-" + std::to_string(i)},
                         [](const std::atomic<bool>&) -> std::optional<std::function<Json(Server&)>> { return {}; });
  }
  h.server.reload_configuration(settings);  // scan 2, refused; scan 1 cancelled
  auto generation = h.server.input_generation();
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  h.deliver(LibraryScanned{2, library_config(settings, {})});
  EXPECT_EQ(h.server.input_generation(), generation);
  EXPECT_TRUE(h.requests().empty());
}

TEST(WatcherRegistration, EachAppliedLibraryConfigurationReplacesTheRegistration) {
  TempTree tree;
  tree.write("lib/l.kezi", "");
  Json settings = {{"library", {(tree / "lib").string()}}};
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  std::vector<Request> sent = h.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, RequestId(std::int64_t{1}));
  EXPECT_EQ(sent[0].method, "client/registerCapability");
  Json glob = (tree / "lib").string() + "/**/*.kezi";
  EXPECT_EQ(sent[0].params,
            Json::parse(R"({"registrations": [{"id": "kez-library-watcher-1",
                "method": "workspace/didChangeWatchedFiles",
                "registerOptions": {"watchers": [{"globPattern": )" + glob.dump() + R"(, "kind": 7}]}}]})"));
  h.respond(Response::ok(std::int64_t{1}, nullptr));

  h.server.reload_configuration(settings);
  h.deliver(LibraryScanned{2, library_config(settings, {})});
  sent = h.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, RequestId(std::int64_t{2}));
  EXPECT_EQ(sent[0].method, "client/unregisterCapability");
  EXPECT_EQ(sent[0].params, Json::parse(R"({"unregisterations": [{"id": "kez-library-watcher-1",
                "method": "workspace/didChangeWatchedFiles"}]})"));
  EXPECT_EQ(sent[1].id, RequestId(std::int64_t{3}));
  EXPECT_EQ(sent[1].params["registrations"][0]["id"], "kez-library-watcher-3");
  h.respond(Response::ok(std::int64_t{2}, nullptr));
  // A failed registration is recorded, never printed.
  ::testing::internal::CaptureStderr();
  h.respond(Response::fail(std::int64_t{3}, -32601, "no watching here"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(h.server.watch_registration_failure().has_value());
  EXPECT_EQ(h.server.watch_registration_failure()->id, "kez-library-watcher-3");
  EXPECT_EQ(h.server.watch_registration_failure()->code, -32601);
  EXPECT_EQ(h.server.watch_registration_id(), std::nullopt);

  // Nothing to watch: nothing withdrawn (the registration failed), nothing made.
  h.server.reload_configuration(Json::object());
  h.deliver(LibraryScanned{3, library_config(Json::object(), {})});
  EXPECT_TRUE(h.requests().empty());
}

TEST(WatcherRegistration, NothingToWatchWithdrawsTheOldRegistration) {
  TempTree tree;
  tree.write("lib/l.kezi", "");
  Json settings = {{"library", {(tree / "lib").string()}}};
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  ASSERT_EQ(h.requests().size(), 1u);
  h.server.reload_configuration(Json::object());
  h.deliver(LibraryScanned{2, library_config(Json::object(), {})});
  std::vector<Request> sent = h.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "client/unregisterCapability");
  EXPECT_EQ(sent[0].id, RequestId(std::int64_t{2}));
  EXPECT_EQ(h.server.watch_registration_id(), std::nullopt);
}

Json watched(std::vector<std::pair<fs::path, int>> events) {
  Json changes = Json::array();
  for (auto& [path, type] : events) changes.push_back({{"uri", uri_of(path)}, {"type", static_cast<unsigned>(type)}});
  return {{"changes", changes}};
}

TEST(WatchedFiles, EventsBeforeAnyLibraryAreIgnored) {
  TempTree tree;
  fs::path decl = tree.write("lib/l.kezi", "fn l()\n");
  ScanHarness h;
  ::testing::internal::CaptureStderr();
  h.notify("workspace/didChangeWatchedFiles", watched({{decl, 1}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // taken, not refused
  FileId file = h.server.ensure_file_id_for_path(decl);
  EXPECT_EQ(h.vfs().file_kind(file), analysis::kNoFileKind);
  EXPECT_FALSE(h.server.disk_files().contains(file));
}

TEST(WatchedFiles, LibraryFilesFollowTheDiskExceptWhereOpen) {
  TempTree tree;
  fs::path kept = tree.write("lib/kept.kezi", "fn kept()\n");
  fs::path open = tree.write("lib/open.kezi", "fn open()\n");
  Json settings = {{"library", {(tree / "lib").string()}}, {"libraryMounts", {{"net", (tree / "network").string()}}}};
  tree.mkdir("network");
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  h.open(open, "fn open(editor: Int)\n");

  fs::path added = tree.write("network/sub/socket.kezi", "fn send()\n");
  tree.write("lib/kept.kezi", "fn kept(changed: Int)\n");
  fs::remove(open);
  h.notify("workspace/didChangeWatchedFiles",
           watched({{added, 1}, {kept, 2}, {open, 3}, {tree / "lib/never.kezi", 2}, {tree / "lib/gone.kezi", 9}}));

  FileId added_id = h.server.ensure_file_id_for_path(added);
  EXPECT_EQ(h.text_of(added_id), "fn send()\n");
  ASSERT_NE(h.vfs().file_path(added_id), nullptr);
  EXPECT_EQ(h.vfs().file_path(added_id)->text(), (tree / "net/sub/socket.kezi").string());
  EXPECT_EQ(h.text_of(h.server.ensure_file_id_for_path(kept)), "fn kept(changed: Int)\n");
  // The open file keeps its text; its disk copy is forgotten, so closing
  // it takes it out of the analysis.
  FileId open_id = h.server.ensure_file_id_for_path(open);
  EXPECT_EQ(h.text_of(open_id), "fn open(editor: Int)\n");
  EXPECT_FALSE(h.server.disk_files().contains(open_id));
  h.notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(open)}}}});
  EXPECT_EQ(h.vfs().file_kind(open_id), analysis::kNoFileKind);
}

// The files of project 0 whose definitions the analysis sees, as
// "name@file" with the file's name relative to `root`.
std::vector<std::string> visible(ScanHarness& h, const fs::path& root, std::string_view query) {
  std::vector<std::string> out;
  for (const ide::WorkspaceSymbol& symbol : h.server.host().snapshot().workspace_symbols_in_project(ProjectId(0), query)) {
    auto uri = h.server.uri_for_file(symbol.file);
    std::string file = uri ? fs::relative(*uri_to_path(*uri), root).string() : "?";
    out.push_back(symbol.name + "@" + file);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Clients may report changes to any file, the folders' sources included,
// and may coalesce or reorder the events of one change on disk. A source
// of a scanned folder then follows the disk in its project, whether or not
// a library is configured; it never turns into a library file.
TEST(WatchedFiles, FolderSourcesFollowTheDiskInTheirProject) {
  for (bool with_library : {false, true}) {
    SCOPED_TRACE(with_library ? "with a library" : "without a library");
    TempTree tree;
    tree.write("lib/l.kezi", "pub fn from_lib() -> Int\n");
    fs::path main = tree.write("w/main.kez", "let x = util::double(1);\n");
    fs::path util = tree.write("w/util.kez", "pub fn double(n: i64) -> i64 { n * 2 }\n");
    tree.write("w/.kezignore", "skipped.kez\n");
    const fs::path w = tree / "w";
    Json settings = with_library ? Json{{"library", {(tree / "lib").string()}}} : Json::object();
    ScanHarness h;
    h.configure_and_scan(w, settings);
    const SourceRootId root = h.server.projects().at(ProjectId(0)).roots[0].root;
    FileId util_id = h.server.ensure_file_id_for_path(util);
    ASSERT_EQ(visible(h, w, "double"), std::vector<std::string>{"double@util.kez"});

    // Changed on disk: the new text, still a source in the folder's root.
    tree.write("w/util.kez", "pub fn triple(n: i64) -> i64 { n * 3 }\n");
    h.notify("workspace/didChangeWatchedFiles", watched({{util, 2}}));
    EXPECT_EQ(h.vfs().file_kind(util_id), analysis::kSourceFile);
    EXPECT_EQ(h.vfs().file_root(util_id), root);
    EXPECT_EQ(visible(h, w, "triple"), std::vector<std::string>{"triple@util.kez"});
    EXPECT_TRUE(visible(h, w, "double").empty());

    // Moved to the other module layout; the events come in the wrong order
    // and with the wrong kinds, the disk decides.
    fs::create_directory(w / "util");
    fs::rename(util, w / "util/mod.kez");
    h.notify("workspace/didChangeWatchedFiles", watched({{w / "util/mod.kez", 3}, {util, 1}}));
    EXPECT_EQ(h.vfs().file_kind(util_id), analysis::kNoFileKind);
    EXPECT_FALSE(h.server.disk_files().contains(util_id));
    FileId moved = h.server.ensure_file_id_for_path(w / "util/mod.kez");
    EXPECT_EQ(h.vfs().file_kind(moved), analysis::kSourceFile);
    EXPECT_EQ(h.vfs().file_root(moved), root);
    EXPECT_EQ(visible(h, w, "triple"), std::vector<std::string>{"triple@util/mod.kez"});

    // What the folder's scan would not collect stays out of the project.
    fs::path hidden = tree.write("w/.cache/h.kez", "pub fn hidden() {}\n");
    fs::path built = tree.write("w/target/t.kez", "pub fn built() {}\n");
    fs::path skipped = tree.write("w/skipped.kez", "pub fn skipped() {}\n");
    h.notify("workspace/didChangeWatchedFiles", watched({{hidden, 1}, {built, 1}, {skipped, 1}}));
    for (const fs::path& path : {hidden, built, skipped}) {
      FileId file = h.server.ensure_file_id_for_path(path);
      EXPECT_NE(h.vfs().file_kind(file), analysis::kSourceFile) << path;
      EXPECT_FALSE(h.server.file_projects().contains(file)) << path;
    }
    EXPECT_TRUE(visible(h, w, "hidden").empty());
    EXPECT_TRUE(visible(h, w, "built").empty());
    EXPECT_TRUE(visible(h, w, "skipped").empty());

    // The entry file leaves and comes back.
    FileId main_id = h.server.ensure_file_id_for_path(main);
    fs::remove(main);
    h.notify("workspace/didChangeWatchedFiles", watched({{main, 3}}));
    EXPECT_EQ(h.vfs().file_kind(main_id), analysis::kNoFileKind);
    EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, moved);
    EXPECT_EQ(h.vfs().project(ProjectId(0))->entry, moved);
    tree.write("w/main.kez", "let y = util::triple(1);\n");
    h.notify("workspace/didChangeWatchedFiles", watched({{main, 1}}));
    EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, main_id);
    EXPECT_EQ(h.vfs().project(ProjectId(0))->entry, main_id);
    EXPECT_EQ(h.text_of(main_id), "let y = util::triple(1);\n");
    EXPECT_EQ(visible(h, w, "triple"), std::vector<std::string>{"triple@util/mod.kez"});

    // Whole directories reported as one event: one removed, one moved in
    // (its hidden subdirectory is not the project's).
    fs::remove_all(w / "util");
    h.notify("workspace/didChangeWatchedFiles", watched({{w / "util", 3}}));
    EXPECT_EQ(h.vfs().file_kind(moved), analysis::kNoFileKind);
    EXPECT_TRUE(visible(h, w, "triple").empty());
    tree.write("staging/helpers/mod.kez", "pub fn helped() {}\n");
    tree.write("staging/helpers/deep/more.kez", "pub fn deeper() {}\n");
    tree.write("staging/helpers/.git/x.kez", "pub fn git() {}\n");
    fs::rename(tree / "staging/helpers", w / "helpers");
    h.notify("workspace/didChangeWatchedFiles", watched({{w / "helpers", 1}}));
    EXPECT_EQ(visible(h, w, "helped"), std::vector<std::string>{"helped@helpers/mod.kez"});
    EXPECT_EQ(visible(h, w, "deeper"), std::vector<std::string>{"deeper@helpers/deep/more.kez"});
    EXPECT_TRUE(visible(h, w, "git").empty());
    // A dependency tree moved into the folder is not walked at all.
    tree.write("staging/node_modules/pkg/dep.kez", "pub fn dep() {}\n");
    tree.write("staging/node_modules/pkg/dep.kezi", "pub fn dep_decl() -> Int\n");
    fs::rename(tree / "staging/node_modules", w / "node_modules");
    h.notify("workspace/didChangeWatchedFiles", watched({{w / "node_modules", 1}}));
    EXPECT_EQ(h.vfs().file_kind(h.server.ensure_file_id_for_path(w / "node_modules/pkg/dep.kez")),
              analysis::kNoFileKind);
    EXPECT_EQ(h.vfs().file_kind(h.server.ensure_file_id_for_path(w / "node_modules/pkg/dep.kezi")),
              analysis::kNoFileKind);
    if (with_library) {
      tree.write("staging/more/m.kezi", "pub fn m() -> Int\n");
      fs::rename(tree / "staging/more", tree / "lib/more");
      h.notify("workspace/didChangeWatchedFiles", watched({{tree / "lib/more", 1}}));
      EXPECT_EQ(h.vfs().file_kind(h.server.ensure_file_id_for_path(tree / "lib/more/m.kezi")),
                analysis::kDeclarationFile);
      FileId declared = h.server.ensure_file_id_for_path(tree / "lib/l.kezi");
      ASSERT_EQ(h.vfs().file_kind(declared), analysis::kDeclarationFile);
      fs::remove_all(tree / "lib");
      h.notify("workspace/didChangeWatchedFiles", watched({{tree / "lib", 3}}));
      EXPECT_EQ(h.vfs().file_kind(declared), analysis::kNoFileKind);
      EXPECT_FALSE(h.server.disk_files().contains(declared));
    }
  }
}

// An open source keeps the editor's text whatever the disk does; on close
// it takes what the disk holds then.
TEST(WatchedFiles, OpenFolderSourcesKeepTheEditorsTextUntilClosed) {
  TempTree tree;
  tree.write("w/main.kez", "let x = util::double(1);\n");
  fs::path util = tree.write("w/util.kez", "pub fn double(n: i64) -> i64 { n * 2 }\n");
  const fs::path w = tree / "w";
  ScanHarness h;
  h.scan_folders({w});
  FileId util_id = h.server.ensure_file_id_for_path(util);

  h.open(util, "pub fn edited() {}\n");
  tree.write("w/util.kez", "pub fn saved() {}\n");
  h.notify("workspace/didChangeWatchedFiles", watched({{util, 2}}));
  EXPECT_EQ(h.text_of(util_id), "pub fn edited() {}\n");
  EXPECT_EQ(*h.server.disk_files().at(util_id).text, "pub fn saved() {}\n");

  // Deleted behind the editor, without an event: closing it does not bring
  // back the text last read from disk.
  fs::remove(util);
  h.notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(util)}}}});
  EXPECT_EQ(h.vfs().file_kind(util_id), analysis::kNoFileKind);
  EXPECT_FALSE(h.server.disk_files().contains(util_id));
  EXPECT_TRUE(visible(h, w, "saved").empty());
  EXPECT_TRUE(visible(h, w, "double").empty());

  // Created by the editor after the scan: once saved and closed it stays
  // in the project as a source.
  fs::path fresh = tree.write("w/fresh.kez", "pub fn made() {}\n");
  h.open(fresh, "pub fn made() {}\n");
  h.notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(fresh)}}}});
  FileId fresh_id = h.server.ensure_file_id_for_path(fresh);
  EXPECT_EQ(h.vfs().file_kind(fresh_id), analysis::kSourceFile);
  EXPECT_EQ(h.text_of(fresh_id), "pub fn made() {}\n");
  EXPECT_EQ(visible(h, w, "made"), std::vector<std::string>{"made@fresh.kez"});

  // Never saved: it leaves with the close.
  fs::path unsaved = w / "unsaved.kez";
  h.open(unsaved, "pub fn unsaved() {}\n");
  h.notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(unsaved)}}}});
  EXPECT_EQ(h.vfs().file_kind(h.server.ensure_file_id_for_path(unsaved)), analysis::kNoFileKind);
}

// A new project begins in an empty folder: the scan finds nothing, so the
// folder's project comes with its first source, whether the editor opens
// it first or the disk reports it first.
TEST(WatchedFiles, AFolderEmptyAtTheScanGetsItsProjectWithItsFirstSource) {
  for (bool opened_first : {true, false}) {
    SCOPED_TRACE(opened_first ? "opened first" : "reported first");
    TempTree tree;
    tree.write("other/main.kez", "let z = 0;\n");
    tree.mkdir("w");
    const fs::path w = tree / "w";
    ScanHarness h;
    h.scan_folders({tree / "other", w});
    ASSERT_FALSE(h.server.projects().contains(ProjectId(1)));

    fs::path main = tree.write("w/main.kez", "let x = util::double(1);\n");
    if (opened_first) {
      h.open(main, "let x = util::double(1);\n");
    } else {
      h.notify("workspace/didChangeWatchedFiles", watched({{main, 1}}));
    }
    ASSERT_TRUE(h.server.projects().contains(ProjectId(1)));
    const WorkspaceProject& project = h.server.projects().at(ProjectId(1));
    EXPECT_EQ(project.roots[0].path, w.string());
    EXPECT_NE(project.roots[0].root, SourceRootId(0));
    FileId main_id = h.server.ensure_file_id_for_path(main);
    EXPECT_EQ(project.entry_file, main_id);
    EXPECT_EQ(h.server.file_projects().at(main_id), ProjectId(1));

    fs::path util = tree.write("w/util.kez", "pub fn double(n: i64) -> i64 { n * 2 }\n");
    h.notify("workspace/didChangeWatchedFiles", watched({{util, 1}}));
    FileId util_id = h.server.ensure_file_id_for_path(util);
    EXPECT_EQ(h.vfs().file_root(util_id), project.roots[0].root);
    EXPECT_EQ(h.server.projects().at(ProjectId(1)).entry_file, main_id);
    std::vector<std::string> found;
    for (const ide::WorkspaceSymbol& symbol : h.server.host().snapshot().workspace_symbols_in_project(ProjectId(1), "double")) {
      found.push_back(symbol.name + "@" + std::to_string(symbol.file.value));
    }
    EXPECT_EQ(found, std::vector<std::string>{"double@" + std::to_string(util_id.value)});
    // The other folder's project is untouched.
    EXPECT_EQ(h.server.projects().at(ProjectId(0)).entry_file, h.server.ensure_file_id_for_path(tree / "other/main.kez"));
  }
}

// Without any watched-file event: the editor deletes the folder's
// "main.kez" and creates it again.
// An editor saving a folder's project file reports it as a watched file:
// the configuration is merged again, as after a configuration change, and
// the file never becomes a library file. Each reload is the next scan id;
// a result for an id the server did not start is dropped.
TEST(WatchedFiles, AFoldersProjectFileReloadsTheConfiguration) {
  TempTree tree;
  tree.write("lib/l.kezi", "pub fn from_lib() -> Int\n");
  tree.write("w/main.kez", "#[cfg(fast)]\nfn f() {}\n");
  const fs::path w = tree / "w";
  const fs::path project_file = w / ".kezrc.toml";
  const Json settings = {{"library", {(tree / "lib").string()}}};
  ScanHarness h;
  h.configure_and_scan(w, settings);
  auto flags = [&] { return h.vfs().project(ProjectId(0))->cfg.flags; };
  ASSERT_EQ(flags(), std::set<std::string>{});

  struct Step {
    std::string name;
    std::optional<std::string> text;  // none: deleted
    fs::path event;
    std::uint64_t scan_id;
    std::set<std::string> flags;
  };
  const std::vector<Step> steps = {
      {"created", "[build]\ncfg = { fast = true }\n", project_file, 3, {"fast"}},
      {"changed", "[build]\ncfg = { slow = true }\n", project_file, 4, {"slow"}},
      // Not a folder's project file: nothing is reloaded, so a result under
      // the next id finds no scan to match.
      {"nested", "[build]\ncfg = { fast = true }\n", w / "sub/.kezrc.toml", 5, {"slow"}},
      {"deleted", std::nullopt, project_file, 5, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.text) {
      tree.write(fs::relative(step.event, tree.path()).string(), *step.text);
    } else {
      fs::remove(step.event);
    }
    h.notify("workspace/didChangeWatchedFiles", watched({{step.event, step.text ? 2 : 3}}));
    h.deliver(LibraryScanned{step.scan_id, library_config(settings, {w})});
    EXPECT_EQ(flags(), step.flags);
    EXPECT_EQ(h.vfs().file_kind(h.server.ensure_file_id_for_path(step.event)), analysis::kNoFileKind);
  }

  // A project file that no longer parses is reported; the configuration in
  // force stays.
  tree.write("w/.kezrc.toml", "[build\n");
  ::testing::internal::CaptureStderr();
  h.notify("workspace/didChangeWatchedFiles", watched({{project_file, 1}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kez-lsp: project configuration failed: parsing " + project_file.string()), std::string::npos)
      << log;
}

TEST(Placement, AMainFileThatComesBackTakesTheEntryBack) {
  TempTree tree;
  fs::path main = tree.write("w/main.kez", "let x = 1;\n");
  fs::path util = tree.write("w/util.kez", "pub fn double(n: i64) -> i64 { n * 2 }\n");
  fs::path example = tree.write("w/examples/main.kez", "let y = 2;\n");
  const fs::path w = tree / "w";
  ScanHarness h;
  h.scan_folders({w});
  const FileId main_id = h.server.ensure_file_id_for_path(main);
  auto entry = [&h] { return h.server.projects().at(ProjectId(0)).entry_file; };
  ASSERT_EQ(entry(), main_id);

  // A deeper program opened does not take the folder's entry.
  h.open(example, "let y = 3;\n");
  EXPECT_EQ(entry(), main_id);

  h.open(main, "let x = 1;\n");
  fs::remove(main);
  h.notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(main)}}}});
  EXPECT_EQ(h.vfs().file_kind(main_id), analysis::kNoFileKind);
  EXPECT_EQ(entry(), h.server.ensure_file_id_for_path(example));

  tree.write("w/main.kez", "let x = util::double(1);\n");
  h.open(main, "let x = util::double(1);\n");
  EXPECT_EQ(entry(), main_id);
  EXPECT_EQ(h.vfs().project(ProjectId(0))->entry, main_id);
  EXPECT_EQ(h.vfs().file_root(main_id), h.server.projects().at(ProjectId(0)).roots[0].root);
  EXPECT_EQ(h.server.file_projects().at(h.server.ensure_file_id_for_path(util)), ProjectId(0));
}

// A document the build passes by is its own program in a root of its own,
// whether it is opened before the scan or after it; no document joins it
// by its path, not even one beside a scratch file at the folder's top,
// whose program would be rooted at the folder's own directory.
TEST(Placement, DocumentsTheBuildPassesByAreProgramsOfTheirOwn) {
  TempTree tree;
  tree.write("w/main.kez", "print(\"{}\", util::one());\n");
  tree.write("w/util.kez", "pub fn one() -> i64 { 1 }\n");
  const fs::path w = tree / "w";
  const fs::path scratch = tree.write("w/.scratch.kez", "let s: String = util::one();\n");
  const fs::path built = tree.write("w/dist/util.kez", "pub fn one() -> i64 { 2 }\n");
  ScanHarness h;
  h.hold_workers();
  h.server.index_workspace_folders({uri_of(w)});
  h.open(scratch, "let s: String = 1;\nprint(\"{}\", s);\n");
  h.deliver(WorkspaceScanned{1, scan_workspace_roots({w}, kScanGoesOn)});
  h.open(built, "pub fn one() -> i64 { 2 }\n");
  const fs::path fresh = w / "fresh.kez";  // not on disk yet
  h.open(fresh, "pub fn two() -> i64 { 2 }\n");

  const auto project_of = [&h](const fs::path& path) {
    return h.server.file_projects().at(h.server.ensure_file_id_for_path(path));
  };
  std::set<SourceRootId> roots;
  for (const fs::path& path : {scratch, built}) {
    const FileId file = h.server.ensure_file_id_for_path(path);
    const WorkspaceProject& own = h.server.projects().at(project_of(path));
    EXPECT_TRUE(own.passed_by) << path;
    EXPECT_EQ(own.entry_file, file) << path;
    EXPECT_EQ(own.roots.size(), 1u) << path;
    EXPECT_EQ(own.roots[0].path, path.parent_path().string());
    EXPECT_EQ(h.vfs().file_root(file), own.roots[0].root) << path;
    roots.insert(own.roots[0].root);
  }
  EXPECT_NE(project_of(scratch), project_of(built));
  const SourceRootId folder_root = h.server.projects().at(ProjectId(0)).roots[0].root;
  EXPECT_FALSE(roots.contains(folder_root));
  EXPECT_EQ(roots.size(), 2u);
  EXPECT_EQ(project_of(fresh), ProjectId(0));
  EXPECT_EQ(h.vfs().file_root(h.server.ensure_file_id_for_path(fresh)), folder_root);

  // Its own errors, on its own text; closed, it leaves the analysis, and
  // opened again it comes back to its program.
  const auto published = h.publications();
  const auto scratch_list = std::find_if(published.rbegin(), published.rend(),
                                         [&](const auto& p) { return p.first == uri_of(scratch); });
  ASSERT_NE(scratch_list, published.rend());
  EXPECT_EQ(scratch_list->second, std::vector<std::string>{"`s` annotated as `String` but initialized with `i64`"});
  const ProjectId own = project_of(scratch);
  const FileId scratch_id = h.server.ensure_file_id_for_path(scratch);
  h.notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(scratch)}}}});
  EXPECT_EQ(h.vfs().file_kind(scratch_id), analysis::kNoFileKind);
  h.open(scratch, "let s: String = \"s\";\n");
  EXPECT_EQ(project_of(scratch), own);
  EXPECT_EQ(h.vfs().file_root(scratch_id), h.server.projects().at(own).roots[0].root);
  EXPECT_EQ(h.text_of(scratch_id), "let s: String = \"s\";\n");
}

TEST(WatchedFiles, AChangeUnderTheStandardLibraryReloadsIt) {
  TempTree tree;
  fs::copy(test_support::source_dir() / "common/resources/std", tree / "std");
  fs::create_directory_symlink(tree / "std", tree / "std-link");
  // Configured through a link; the client reports canonical paths.
  Json settings = {{"stdPath", (tree / "std-link").string()}};
  ScanHarness h;
  h.hold_workers();
  h.server.reload_configuration(settings);
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  EXPECT_EQ(h.server.std_root(), tree / "std-link");
  auto first = h.server.host().snapshot().db().standard_library();
  ASSERT_NE(first, nullptr);

  // An event for a file whose content is as it was reloads an equal
  // library, which keeps the index in force.
  h.notify("workspace/didChangeWatchedFiles", watched({{tree / "std/fmt.kezi", 2}}));
  EXPECT_EQ(h.server.host().snapshot().db().standard_library(), first);

  tree.write("std/fmt.kezi", read_text(tree / "std/fmt.kezi") + "\n// edited\n");
  h.notify("workspace/didChangeWatchedFiles", watched({{tree / "std/fmt.kezi", 2}}));
  auto second = h.server.host().snapshot().db().standard_library();
  EXPECT_NE(second, first);

  // A library that no longer loads leaves the one in force.
  tree.write("std/std.toml", "not a manifest");
  h.notify("workspace/didChangeWatchedFiles", watched({{tree / "std/std.toml", 2}}));
  EXPECT_EQ(h.server.host().snapshot().db().standard_library(), second);
}

TEST(StdTargets, LocationsInTheStandardLibrarysDirectory) {
  ScanHarness h;
  ASSERT_TRUE(h.server.std_root().has_value());
  auto location = h.server.std_target_location("option.kezi", 0, 3);
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->uri, uri_of(*h.server.std_root() / "option.kezi"));
  EXPECT_EQ(location->range.start.line, 0u);
  EXPECT_EQ(location->range.end.character, 3u);
  EXPECT_FALSE(h.server.std_target_location("missing.kezi", 0, 0).has_value());

  // A configured directory takes over; columns count UTF-16 units.
  TempTree tree;
  fs::copy(test_support::source_dir() / "common/resources/std", tree / "std");
  tree.write("std/x.kezi", "// \u00e9\U0001F600\nfn f()\n");
  Json settings = {{"stdPath", (tree / "std").string()}};
  h.hold_workers();
  h.server.reload_configuration(settings);
  h.deliver(LibraryScanned{1, library_config(settings, {})});
  EXPECT_EQ(h.server.std_root(), tree / "std");
  auto utf16 = h.server.std_target_location("x.kezi", 9, 12);
  ASSERT_TRUE(utf16.has_value());
  EXPECT_EQ(utf16->uri, uri_of(tree / "std/x.kezi"));
  EXPECT_EQ(utf16->range, (Range{Position{0, 6}, Position{1, 2}}));
}

}  // namespace
}  // namespace kez::lsp

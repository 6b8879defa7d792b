/*
 * Sends definition, implementation and references requests through a test harness and compares the
 * answers with exact source ranges. Small helpers build the parameters and the expected locations,
 * and collect responses by id while checking that none comes twice. Definitions and
 * implementations are read back directly; references need the server loop turned until no query is
 * pending. The last test holds the only worker at a gate, so that a full queue, a cancel and an
 * edit take effect in a known order.
 */
#include "server/lsp/navigation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using testing::result_at;

// A range within one line, with zero-based columns and an exclusive end: `helper` in `fn helper()`
// starts at column 3 and is six long, so it is 3 to 9.
Json location(const std::string& uri, std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return {{"uri", uri},
          {"range", {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}}}};
}

TEST(DefinitionRequest, ProjectTargetsStandardLibraryFallbackAndNull) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "struct P { x: i64 }\n"
         "fn helper() -> i64 { 1 }\n"
         "fn main() {\n"
         "    let p = P { x: helper() };\n"  // line 3
         "    let y = p.x;\n"                // line 4
         "    print(\"é\");\n"               // line 5
         "    y\n"                           // line 6
         "}\n");
  EXPECT_EQ(result_at(h, "textDocument/definition", uri, 3, 20), location(uri, 1, 3, 9));  // helper
  EXPECT_EQ(result_at(h, "textDocument/definition", uri, 4, 14), location(uri, 0, 11, 12));  // p.x
  EXPECT_EQ(result_at(h, "textDocument/definition", uri, 6, 4), location(uri, 4, 8, 9));    // y
  // Column 4 is on the keyword, which names nothing in the project or in the library.
  EXPECT_EQ(result_at(h, "textDocument/definition", uri, 3, 4), nullptr);                   // `let`

  // A standard function has no project definition: its declaration inside
  // the standard library's directory answers.
  const Json builtin = result_at(h, "textDocument/definition", uri, 5, 5);
  ASSERT_TRUE(builtin.is_object()) << builtin.dump();
  EXPECT_TRUE(builtin["uri"].get<std::string>().ends_with("/fmt.kezi")) << builtin.dump();
  const Json& range = builtin["range"];
  EXPECT_EQ(range["start"]["line"], range["end"]["line"]);
  // The range covers just the name `print`, five characters long.
  EXPECT_EQ(range["end"]["character"].get<int>() - range["start"]["character"].get<int>(), 5) << builtin.dump();

  EXPECT_EQ(result_at(h, "textDocument/definition", dir.uri("unknown.kez"), 0, 0), nullptr);
}

// A project definition in a file the server has no URI for cannot be
// shown; the name is then looked up in the standard library instead.
TEST(DefinitionRequest, TargetWithoutAUriFallsBackToTheStandardLibrary) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, "fn main() { util::print(1); }\n");
  // The file is added to the root of the project that holds main.kez, so that `util::print` can
  // resolve to it. The lookups here find that root.
  const FileId main_file = *h.server.file_id_for_uri(uri);
  const ProjectId project = h.server.file_projects().at(main_file);
  const analysis::ProjectData* data = h.server.host().snapshot().db().vfs().project(project);
  ASSERT_NE(data, nullptr);
  ASSERT_FALSE(data->roots.empty());
  analysis::Change change;
  // Never interned by the server, so it has no URI.
  change.set_file_with_path(FileId(9000), data->roots.front().root, analysis::kSourceFile,
                            std::string_view((dir.path() / "util.kez").native()), "pub fn print(x: i64) {}\n");
  h.server.apply_change(std::move(change));
  // Guards the premise: if the file had a URI, the project definition would be shown and the
  // fallback would not be reached.
  ASSERT_FALSE(h.server.uri_for_file(FileId(9000)));
  // Column 19 lies inside `print`, which starts at 18 after `util::`.
  const Json builtin = result_at(h, "textDocument/definition", uri, 0, 19);
  ASSERT_TRUE(builtin.is_object()) << builtin.dump();
  EXPECT_TRUE(builtin["uri"].get<std::string>().ends_with("/fmt.kezi")) << builtin.dump();
}

TEST(ImplementationRequest, TraitMethodsAnswerEveryImplAndOthersNull) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "trait Shape { fn area(&self) -> i64; }\n"
         "struct Sq {}\n"
         "struct Ci {}\n"
         "impl Shape for Ci { fn area(&self) -> i64 { 3 } }\n"  // line 3
         "impl Shape for Sq { fn area(&self) -> i64 { 2 } }\n"  // line 4
         "impl Sq { fn side(&self) -> i64 { 1 } }\n");          // line 5
  // Column 18 is inside `area` in the trait. The implementations are expected in the order of the
  // impl blocks, Ci before Sq, although Sq is declared first.
  EXPECT_EQ(result_at(h, "textDocument/implementation", uri, 0, 18),
            Json::array({location(uri, 3, 23, 27), location(uri, 4, 23, 27)}));
  EXPECT_EQ(result_at(h, "textDocument/implementation", uri, 5, 14), nullptr);  // an inherent method
  EXPECT_EQ(result_at(h, "textDocument/implementation", uri, 1, 8), nullptr);   // a struct
  EXPECT_EQ(result_at(h, "textDocument/implementation", dir.uri("unknown.kez"), 0, 0), nullptr);

  // The parameters have no position, so they are refused before any lookup.
  testing::expect_invalid_params(h, "textDocument/implementation", {{"textDocument", {{"uri", uri}}}},
                                  "invalid goto-impl params: textDocument/implementation: ");
}

Json reference_params(const std::string& uri, std::uint32_t line, std::uint32_t character, bool declaration) {
  return {{"textDocument", {{"uri", uri}}},
          {"position", {{"line", line}, {"character", character}}},
          {"context", {{"includeDeclaration", declaration}}}};
}

// Sends a request and turns the loop until every worker-answered request
// is answered; then the one response to it.
Response answered(testing::Harness& h, const RequestId& id, const std::string& method, Json params) {
  // A request that is answered at once leaves nothing pending, and the loop below is then skipped.
  h.send(Request{id, method, std::move(params)});
  while (!h.server.pending_queries().empty()) EXPECT_TRUE(h.server.turn());
  std::optional<Response> found;
  // Draining also takes out notifications and responses to other ids; these are dropped, so a test
  // that needs them must not use this helper.
  for (Message& message : h.drain()) {
    auto* response = std::get_if<Response>(&message);
    if (response == nullptr || response->id != id) continue;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_FALSE(found) << "answered twice";
    found = *response;
  }
  EXPECT_TRUE(found) << method << " was not answered";
  // After a missing answer the caller gets an empty response, so its comparison fails instead of
  // reading an empty optional.
  return found.value_or(Response{});
}

// A worker held busy until the test lets it go.
struct Gate {
  // Set by the worker once it is inside the job, which tells the test that the job has left the
  // queue.
  std::promise<void> started;
  std::promise<void> open;
  // Must stay declared after `open`, because members are initialised in order of declaration and
  // this one takes its future from that promise.
  std::shared_future<void> opened = open.get_future().share();

  // The job keeps a pointer to the gate, so the gate must outlive it. It can run only once per
  // gate: setting `started` a second time throws.
  Server::QueryWork work() {
    return [this](const std::atomic<bool>&) -> std::optional<std::function<Json(Server&)>> {
      started.set_value();
      opened.wait();
      return [](Server&) { return Json(nullptr); };
    };
  }
};

// The responses among `messages`, by their id's text; each id once.
std::map<std::string, Response> responses_by_id(std::vector<Message> messages) {
  std::map<std::string, Response> out;
  for (Message& message : messages) {
    auto* response = std::get_if<Response>(&message);
    if (response == nullptr || !response->id) continue;
    const RequestId& id = *response->id;
    // The number 1 and the string "1" get the same key, so one test must not use both as ids.
    const std::string key = std::holds_alternative<std::int64_t>(id) ? std::to_string(std::get<std::int64_t>(id))
                                                                      : std::get<std::string>(id);
    // emplace keeps the first response for a key and reports false for a second, which fails the
    // test.
    EXPECT_TRUE(out.emplace(key, *response).second) << "answered twice: " << key;
  }
  return out;
}

void expect_error(const Response& response, std::int32_t code, const std::string& message) {
  // Stops here when there is no error, since the lines below dereference it. It leaves only this
  // helper; the calling test goes on.
  ASSERT_TRUE(response.error) << (response.result ? response.result->dump() : "");
  EXPECT_EQ(response.error->code, code);
  EXPECT_EQ(response.error->message, message);
}

TEST(ReferencesRequest, LocationsWithAndWithoutTheDeclaration) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "fn helper() -> i64 { 1 }\n"
         "fn main() {\n"
         "    let x = helper();\n"  // line 2
         "    let y = x + helper();\n"  // line 3
         "    y\n"
         "}\n");
  EXPECT_EQ(answered(h, 1, "textDocument/references", reference_params(uri, 2, 8, true)).result,
            Json::array({location(uri, 2, 8, 9), location(uri, 3, 12, 13)}));
  // Asked from the use instead, and without the declaration: the same variable now gives one
  // location.
  EXPECT_EQ(answered(h, 2, "textDocument/references", reference_params(uri, 3, 12, false)).result,
            Json::array({location(uri, 3, 12, 13)}));
  EXPECT_EQ(answered(h, 3, "textDocument/references", reference_params(uri, 0, 4, true)).result,
            Json::array({location(uri, 0, 3, 9), location(uri, 2, 12, 18), location(uri, 3, 16, 22)}));
  // Column 11 is just after the opening brace, where there is no name. The position is valid, so
  // the answer is an empty array and not null.
  EXPECT_EQ(answered(h, 4, "textDocument/references", reference_params(uri, 1, 11, true)).result, Json::array());

  // A document the server does not know is answered at once, with no job.
  h.send(Request{5, "textDocument/references", reference_params(dir.uri("unknown.kez"), 0, 0, true)});
  EXPECT_TRUE(h.server.pending_queries().empty());
  std::map<std::string, Response> responses = responses_by_id(h.drain());
  ASSERT_TRUE(responses.contains("5"));
  // This optional holds a JSON null. An empty optional would mean that the response carries no
  // result at all.
  EXPECT_EQ(responses["5"].result, std::optional<Json>(nullptr));
}

TEST(ReferencesRequest, MalformedParamsAreRefused) {
  testing::Harness h;
  testing::expect_invalid_params(h, "textDocument/references", {{"textDocument", 3}}, "invalid references params: ");
}

// Five jobs fit: one running and four queued. Requests 1 and 2 wait behind the gate, two fillers
// take the remaining places, and request 3 finds no room. The cancel and the edit then arrive
// before any queued job can start.
TEST(ReferencesRequest, FullQueueCancelAndStaleInput) {
  testing::TempDir dir;
  testing::Harness h(1);  // one worker, four queued jobs
  const std::string uri = dir.uri("main.kez");
  h.open(uri, "fn f() {}\nfn main() { f(); }\n");
  Gate gate;
  h.server.start_query("busy", gate.work());
  // Without this wait the blocking job might still sit in the queue and take one of the four
  // places, so that a later job would be refused too early.
  gate.started.get_future().wait();

  h.send(Request{1, "textDocument/references", reference_params(uri, 0, 3, true)});  // cancelled
  h.send(Request{2, "textDocument/references", reference_params(uri, 0, 3, true)});  // stale
  const Server::QueryWork filler = [](const std::atomic<bool>&) -> std::optional<std::function<Json(Server&)>> {
    return [](Server&) { return Json(nullptr); };
  };
  h.server.start_query("q3", filler);
  h.server.start_query("q4", filler);
  // The blocking job, requests 1 and 2, and the two fillers. One less would leave room for request
  // 3.
  ASSERT_EQ(h.server.pending_queries().size(), 5u);

  h.send(Request{3, "textDocument/references", reference_params(uri, 0, 3, true)});
  EXPECT_EQ(h.server.pending_queries().size(), 5u) << "a refused job leaves no pending query";
  std::map<std::string, Response> refused = responses_by_id(h.drain());
  ASSERT_TRUE(refused.contains("3"));
  expect_error(refused["3"], error_code::kRequestFailed, "analysis worker queue is full");
  h.notify("$/cancelRequest", Json{{"id", 3}});  // finds nothing to cancel
  h.notify("$/cancelRequest", Json{{"id", 1}});
  // Requests 1 and 2 took their snapshots before this edit. Request 1 is therefore outdated as
  // well as cancelled, and its expected error is the cancellation.
  h.change(uri, 2, {"fn f() {}\nfn main() { f(); f(); }\n"});
  // Opened only after the cancel and the edit, so their order against the queued jobs does not
  // depend on thread timing.
  gate.open.set_value();
  while (!h.server.pending_queries().empty()) ASSERT_TRUE(h.server.turn());

  // The earlier drain already took the refusal of request 3, so an entry for it here would be a
  // second answer.
  std::map<std::string, Response> responses = responses_by_id(h.drain());
  ASSERT_TRUE(responses.contains("1") && responses.contains("2"));
  expect_error(responses["1"], error_code::kRequestCancelled, "request cancelled");
  expect_error(responses["2"], error_code::kContentModified, "analysis input changed while the request was running");
  EXPECT_FALSE(responses.contains("3")) << "the refused request was answered once, at once";
}

}  // namespace
}  // namespace kez::lsp

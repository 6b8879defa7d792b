// Large documents: diagnostics computed on a worker, of which only the
// newest counts, and documents too large to analyse, which get the features
// that read their text alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/lsp/memory.hpp"
#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using testing::Harness;

// Functions without errors up to `bytes`, then one line whose missing
// expression is a parse error on the last line; `tag` names that line's
// function, so that two texts of one size differ.
std::string large_text(std::size_t bytes, const std::string& tag) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "fn filler_" + std::to_string(i) + "() {}\n";
  text += "fn " + tag + "() { let x = ; }\n";
  return text;
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

std::vector<Json> parse_errors(const Json& published) {
  std::vector<Json> out;
  for (const Json& diagnostic : published["diagnostics"]) {
    if (diagnostic["message"].get<std::string>().starts_with("parse error")) out.push_back(diagnostic);
  }
  return out;
}

// Turns until the worker's publications have all come back.
void await_background(Harness& h) {
  while (!h.server.background_publications().empty()) ASSERT_TRUE(h.server.turn());
}

std::vector<Json> notifications(std::vector<Message> messages, const std::string& method) {
  std::vector<Json> out;
  for (Message& message : messages) {
    auto* notification = std::get_if<Notification>(&message);
    if (notification && notification->method == method) out.push_back(params_of(*notification));
  }
  return out;
}

TEST(LargeDocuments, AWorkerPublishesTheNewestVersionAlone) {
  testing::TempDir dir;
  Harness h;
  const std::string uri = dir.uri("main.kez");
  const std::size_t size = Server::kBackgroundPublicationBytes + 1000;
  h.open(uri, large_text(size, "first"), 1);
  // The open's turn published nothing itself: a worker computes it.
  ASSERT_EQ(h.server.background_publications().size(), 1u);
  await_background(h);
  std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["version"], 1);

  // Two edits in a row: the first one's publication is set aside even when
  // its worker is done before the second edit is read.
  h.change(uri, 2, {large_text(size, "second")});
  h.change(uri, 3, {large_text(size + 50, "third")});
  await_background(h);
  published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["version"], 3);
  // The parse errors sit on the last line, as the main thread finds them
  // in a small document made of that line alone.
  const std::string third = large_text(size + 50, "third");
  const std::vector<Json> found = parse_errors(published[0]);
  ASSERT_FALSE(found.empty());
  h.open(dir.uri("small.kez"), "fn third() { let x = ; }\n", 1);
  const std::vector<Json> small = h.published();
  ASSERT_FALSE(small.empty());
  const std::vector<Json> expected = parse_errors(small[0]);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i]["message"], expected[i]["message"]);
    EXPECT_EQ(found[i]["range"]["start"]["line"], line_count(third) - 1);
    EXPECT_EQ(found[i]["range"]["start"]["character"], expected[i]["range"]["start"]["character"]);
  }
}

// While a worker computes a large document's diagnostics (and the project
// map its change makes stale), reading requests on other documents are
// answered from the analysis as it was before that change, so that none
// waits for the map; the large document's own requests read its new text.
// The worker's result, or any other change, ends that.
TEST(LargeDocuments, OtherDocumentsAreAnsweredFromTheSettledAnalysisMeanwhile) {
  testing::TempDir dir;
  Harness h;
  const std::string small = dir.uri("main.kez");
  const std::string large = dir.uri("big.kez");
  const std::string large_body =
      "pub fn marker() -> i64 { 1 }\n" + large_text(Server::kBackgroundPublicationBytes + 1000, "big");
  h.open(small, "fn use_it() -> i64 {\n    big::marker()\n}\n", 1);
  const Json before = testing::result_at(h, "textDocument/hover", small, 1, 10);

  h.open(large, large_body, 1);
  ASSERT_EQ(h.server.background_publications().size(), 1u);
  EXPECT_TRUE(h.server.answers_from_settled_analysis());
  // The client's lane is read before the worker's result, so the worker
  // being done already changes nothing here.
  EXPECT_EQ(testing::result_at(h, "textDocument/hover", small, 1, 10), before);
  EXPECT_FALSE(testing::result_at(h, "textDocument/hover", large, 0, 8).is_null());
  await_background(h);
  EXPECT_FALSE(h.server.answers_from_settled_analysis());
  const Json after = testing::result_at(h, "textDocument/hover", small, 1, 10);
  ASSERT_FALSE(after.is_null());
  EXPECT_NE(after.dump().find("marker"), std::string::npos) << after.dump();

  // An edit of the large document settles again; one of another document
  // ends it at once, as that document's requests must read its new text.
  h.change(large, 2, {large_body + "fn more() {}\n"});
  EXPECT_TRUE(h.server.answers_from_settled_analysis());
  h.change(small, 2, {"fn use_it() -> i64 {\n    big::marker() + 1\n}\n"});
  EXPECT_FALSE(h.server.answers_from_settled_analysis());
  EXPECT_EQ(testing::result_at(h, "textDocument/hover", small, 1, 10), after);
  await_background(h);
  h.settle();
  EXPECT_FALSE(h.server.answers_from_settled_analysis());
}

TEST(LargeDocuments, AClosedDocumentIsNotPublishedAgain) {
  testing::TempDir dir;
  Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, large_text(Server::kBackgroundPublicationBytes + 1000, "closed"), 1);
  ASSERT_EQ(h.server.background_publications().size(), 1u);
  h.close(uri);
  EXPECT_TRUE(h.server.background_publications().empty());
  // The set-aside worker still answers, once; this turn takes it.
  ASSERT_TRUE(h.server.turn());
  const std::vector<Json> published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].contains("version"));
  EXPECT_TRUE(published[0]["diagnostics"].empty());
}

// A large document opened and closed again and again while the lane gets no
// processor time, held here by a job that waits: a publication the lane has
// not started leaves its queue when its document closes, so the queue never
// fills, and every open still publishes on the lane, with the requests
// elsewhere answered from the settled analysis, never on this thread.
TEST(LargeDocuments, OpenAndCloseWhileTheLaneIsHeldKeepEveryPublicationOnTheLane) {
  testing::TempDir dir;
  Harness h;
  const std::string large = dir.uri("big.kez");
  h.open(dir.uri("main.kez"), "fn use_it() -> i64 {\n    1\n}\n", 1);
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_FALSE(h.server.large_document_lane_for_test().try_execute(make_job(
      [&started, open] {
        started.set_value();
        open.wait();
      },
      []() noexcept {})));
  started.get_future().wait();
  const std::string text = large_text(Server::kBackgroundPublicationBytes + 1000, "big");
  for (std::size_t round = 0; round < 2 * Server::kLargeDocumentQueue; ++round) {
    h.open(large, text, static_cast<std::int32_t>(round + 1));
    ASSERT_EQ(h.server.background_publications().size(), 1u) << "round " << round;
    EXPECT_TRUE(h.server.answers_from_settled_analysis()) << "round " << round;
    h.close(large);
    EXPECT_TRUE(h.server.background_publications().empty()) << "round " << round;
  }
  gate.set_value();

  // Once the lane runs again, the one open left is published, and none of
  // the set-aside ones.
  h.open(large, text, 100);
  ASSERT_EQ(h.server.background_publications().size(), 1u);
  await_background(h);
  std::vector<Json> versioned;
  for (const Json& published : h.published()) {
    if (published["uri"] == large && published.contains("version")) versioned.push_back(published);
  }
  ASSERT_EQ(versioned.size(), 1u);
  EXPECT_EQ(versioned[0]["version"], 100);
  EXPECT_FALSE(parse_errors(versioned[0]).empty());
}

std::atomic<std::thread::id> LOOP_THREAD;
std::atomic<int> LOOP_COLLECTIONS{0};

// Stands in for the allocator and counts the collections made on the
// thread that runs the loop, the test's own; the pool's workers collect on
// their own schedule and are not counted. Made before the harness, so that
// the server's threads are gone when the stand-in is taken away.
class LoopCollections {
 public:
  LoopCollections() {
    LOOP_THREAD.store(std::this_thread::get_id());
    LOOP_COLLECTIONS.store(0);
    set_free_memory_returner({
        .at_once = [](bool) {},
        .collect =
            [] {
              if (std::this_thread::get_id() == LOOP_THREAD.load()) LOOP_COLLECTIONS.fetch_add(1);
            },
    });
  }
  ~LoopCollections() { set_free_memory_returner({}); }
  LoopCollections(const LoopCollections&) = delete;
  LoopCollections& operator=(const LoopCollections&) = delete;

  int count() const { return LOOP_COLLECTIONS.load(); }
};

// The other open documents, published again in the turns after a large
// document's close, rebuild what its analysis built for the whole project
// and free the old, in pages only a collection afterwards gives back: the
// loop collects at the close, and once more when the last of them is out,
// not before and not again.
TEST(LargeDocuments, TheLoopCollectsAgainOnceTheDocumentsAClosedOneLeftStaleArePublished) {
  LoopCollections collections;
  testing::TempDir dir;
  Harness h;
  const std::string large = dir.uri("big.kez");
  h.open(dir.uri("main.kez"), "fn use_it() -> i64 {\n    1\n}\n", 1);
  h.open(dir.uri("other.kez"), "fn other() -> i64 {\n    2\n}\n", 1);
  h.open(large, large_text(Server::kBackgroundPublicationBytes + 1000, "big"), 1);
  await_background(h);
  h.settle();

  const int before_close = collections.count();
  h.close(large);
  const int at_close = collections.count();
  EXPECT_GT(at_close, before_close);
  ASSERT_EQ(h.server.stale_documents().size(), 2u);
  ASSERT_TRUE(h.server.turn());
  EXPECT_EQ(h.server.stale_documents().size(), 1u);
  EXPECT_EQ(collections.count(), at_close) << "collected before the last stale document was published";
  ASSERT_TRUE(h.server.turn());
  ASSERT_TRUE(h.server.stale_documents().empty());
  EXPECT_EQ(collections.count(), at_close + 1);

  // A small document's edit republishes the others too, and asks for no
  // collection of its own.
  h.change(dir.uri("main.kez"), 2, {"fn use_it() -> i64 {\n    3\n}\n"});
  h.settle();
  EXPECT_EQ(collections.count(), at_close + 1);
}

TEST(LargeDocuments, OverTheLimitADocumentFoldsButIsNotAnalysedAndIsToldSoOnce) {
  testing::TempDir dir;
  Harness h;
  const std::string uri = dir.uri("main.kez");
  const std::string over = large_text(kMaxAnalysedDocumentBytes, "over");
  ASSERT_GT(over.size(), kMaxAnalysedDocumentBytes);
  h.open(uri, over, 1);
  // Given to the analysis empty, it still changes the project's map, which
  // its publication rebuilds: on the large-document lane, as for any large
  // document, while the requests on other documents read the analysis as
  // it was.
  ASSERT_EQ(h.server.background_publications().size(), 1u);
  EXPECT_TRUE(h.server.answers_from_settled_analysis());
  await_background(h);
  std::vector<Message> sent = h.drain();
  std::vector<Json> shown = notifications(sent, "window/showMessage");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["type"], 2);
  EXPECT_NE(shown[0]["message"].get<std::string>().find("larger than 8 MiB"), std::string::npos) << shown[0].dump();
  std::vector<Json> published = notifications(sent, "textDocument/publishDiagnostics");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0]["diagnostics"].empty());

  // Folding reads the editor's text: one region per line's braces would
  // need a line break inside them, so a function over two lines is added.
  std::string folded = over + "fn two() {\n}\n";
  h.change(uri, 2, {folded});
  sent = h.drain();
  EXPECT_TRUE(notifications(sent, "window/showMessage").empty()) << "told again while it stays over the limit";
  const Json folds = testing::result_of(h, "textDocument/foldingRange", {{"textDocument", {{"uri", uri}}}});
  ASSERT_TRUE(folds.is_array());
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0]["startLine"], line_count(over));
  // What needs the analysis answers as for an empty document.
  EXPECT_TRUE(testing::result_at(h, "textDocument/hover", uri, 0, 4).is_null());

  // Under the limit it is analysed again, and over it once more it is told
  // again.
  const std::string under = large_text(Server::kBackgroundPublicationBytes + 1000, "under");
  h.change(uri, 3, {under});
  await_background(h);
  published = h.published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(parse_errors(published[0]).empty());
  h.change(uri, 4, {over});
  EXPECT_EQ(notifications(h.drain(), "window/showMessage").size(), 1u);
  EXPECT_EQ(h.server.oversized_documents().size(), 1u);
  h.close(uri);
  EXPECT_TRUE(h.server.oversized_documents().empty());
}

}  // namespace
}  // namespace kez::lsp

// References jobs on the worker pool while the document is edited and the
// client cancels some of them: built to run under ThreadSanitizer (make
// tsan). Every request is answered exactly once, with the references of
// its snapshot or with one of the errors a worker-answered request may get.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

// `count` functions, each calling the one before and f0 (f1 so calls f0
// twice); `main` calls f0 `extra` more times.
std::string program(int count, int extra) {
  std::string text = "fn f0() -> i64 { 0 }\n";
  for (int i = 1; i < count; ++i) {
    text += "fn f" + std::to_string(i) + "() -> i64 { f" + std::to_string(i - 1) + "() + f0() }\n";
  }
  text += "fn main() {\n";
  for (int i = 0; i < extra; ++i) text += "    f0();\n";
  text += "}\n";
  return text;
}

Json params(const std::string& uri) {
  return {{"textDocument", {{"uri", uri}}},
          {"position", {{"line", 0u}, {"character", 3u}}},
          {"context", {{"includeDeclaration", true}}}};
}

TEST(ReferencesStress, JobsRaceEditsAndCancels) {
  testing::TempDir dir;
  testing::Harness h(2);
  const std::string uri = dir.uri("main.kez");
  constexpr int kFunctions = 40;
  h.open(uri, program(kFunctions, 0));
  constexpr std::int64_t kRequests = 120;
  std::int32_t version = 1;
  for (std::int64_t id = 1; id <= kRequests; ++id) {
    h.send(Request{id, "textDocument/references", params(uri)});
    if (id % 5 == 0) h.change(uri, ++version, {program(kFunctions, static_cast<int>(id % 3))});
    if (id % 4 == 0) h.notify("$/cancelRequest", Json{{"id", id - 1}});
    // Take whatever results are in, so the pool's queue drains as well
    // as fills.
    if (id % 7 == 0 && !h.server.pending_queries().empty()) {
      ASSERT_TRUE(h.server.turn());
    }
  }
  while (!h.server.pending_queries().empty()) ASSERT_TRUE(h.server.turn());

  std::map<std::int64_t, int> answers;
  for (Message& message : h.drain()) {
    auto* response = std::get_if<Response>(&message);
    if (response == nullptr || !response->id || !std::holds_alternative<std::int64_t>(*response->id)) continue;
    ++answers[std::get<std::int64_t>(*response->id)];
    if (response->result) {
      ASSERT_TRUE(response->result->is_array());
      // f0's declaration, its `kFunctions` calls from the other
      // functions, and up to two calls from `main`.
      EXPECT_GE(response->result->size(), static_cast<std::size_t>(kFunctions + 1));
      EXPECT_LE(response->result->size(), static_cast<std::size_t>(kFunctions + 3));
      continue;
    }
    ASSERT_TRUE(response->error);
    const std::int32_t code = response->error->code;
    EXPECT_TRUE(code == error_code::kRequestCancelled || code == error_code::kContentModified ||
                code == error_code::kRequestFailed)
        << code << " " << response->error->message;
  }
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << id;

  // Once the edits stop, a request is served from the last text, which
  // calls f0 `kRequests % 3` more times from `main`.
  h.send(Request{kRequests + 1, "textDocument/references", params(uri)});
  while (!h.server.pending_queries().empty()) ASSERT_TRUE(h.server.turn());
  bool last_served = false;
  for (Message& message : h.drain()) {
    auto* response = std::get_if<Response>(&message);
    if (response == nullptr || response->id != std::optional<RequestId>(kRequests + 1)) continue;
    ASSERT_TRUE(response->result) << (response->error ? response->error->message : "");
    EXPECT_EQ(response->result->size(), static_cast<std::size_t>(kFunctions + 1 + kRequests % 3));
    last_served = true;
  }
  EXPECT_TRUE(last_served);
}

}  // namespace
}  // namespace kez::lsp

// A large document's publications run on workers while the main thread
// edits it and answers requests on another document from the same
// database: built with ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using testing::Harness;
using testing::TempDir;

std::string large_text(std::size_t bytes, int round) {
  std::string text = "pub fn helper() -> i64 { 1 }\n";
  for (int i = 0; text.size() < bytes; ++i) {
    text += "pub fn filler_" + std::to_string(i) + "() -> i64 { helper() + " + std::to_string(round) + " }\n";
  }
  return text;
}

TEST(PublicationStress, EditsAndRequestsBesideWorkerPublications) {
  TempDir dir;
  Harness h(3);
  const std::string small = dir.uri("main.kez");
  const std::string large = dir.uri("large.kez");
  h.open(small, "fn main() {\n    let total = large::helper();\n    print(total);\n}\n", 1);
  h.open(large, large_text(Server::kBackgroundPublicationBytes + 1000, 0), 1);
  constexpr int kRounds = 4;
  int asked = 0;
  for (int round = 1; round <= kRounds; ++round) {
    h.change(large, round + 1, {large_text(Server::kBackgroundPublicationBytes + 1000, round)});
    // Requests on the other document read the database the workers read;
    // their answers are read at the end, with every publication.
    for (const char* method : {"textDocument/hover", "textDocument/completion"}) {
      h.send(Request{"stress-" + std::to_string(++asked), method, testing::position_params(small, 1, 20)});
    }
    h.settle();
  }
  while (!h.server.background_publications().empty()) ASSERT_TRUE(h.server.turn());
  int answered = 0;
  int last = 0;
  for (Message& message : h.drain()) {
    if (auto* response = std::get_if<Response>(&message)) {
      EXPECT_FALSE(response->error);
      ++answered;
    } else if (auto* notification = std::get_if<Notification>(&message);
               notification && notification->method == "textDocument/publishDiagnostics" &&
               params_of(*notification)["uri"] == large) {
      last = params_of(*notification)["version"].get<int>();
    }
  }
  EXPECT_EQ(answered, asked);
  // Each edit set the one before aside: the last list is the last text's.
  EXPECT_EQ(last, kRounds + 1);
}

}  // namespace
}  // namespace kez::lsp

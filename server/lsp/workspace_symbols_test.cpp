/*
 * Tests ordering and the kind table on values built by hand, then sends real requests through a
 * server on the test harness. The helpers build symbols, print them in a compact form and wait for
 * the answer to one request.
 */
#include "server/lsp/workspace_symbols.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

// Only name, file and start vary, since the order depends on these; the range is one unit wide,
// and kind and container keep their defaults.
ide::WorkspaceSymbol symbol(std::string name, std::uint32_t file, std::uint32_t start) {
  ide::WorkspaceSymbol s;
  s.name = std::move(name);
  s.file = FileId(file);
  s.selection_range = core::TextRange{start, start + 1};
  return s;
}

// Gives each symbol as name@file:start, such as "a@1:9", so that a failed comparison is readable.
std::vector<std::string> described(const std::vector<ide::WorkspaceSymbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) {
    out.push_back(s.name + "@" + std::to_string(s.file.value) + ":" + std::to_string(s.selection_range.start));
  }
  return out;
}

// The two copies of a@1:9 are not neighbours in the input, so dropping one depends on sorting
// first: five go in and four come out.
TEST(WorkspaceSymbols, OrderedByNameThenPlaceWithRepeatsOfOnePlaceDropped) {
  // "B" sorts before "a": names compare as bytes.
  std::vector<ide::WorkspaceSymbol> found = {symbol("a", 2, 5), symbol("a", 1, 9), symbol("B", 3, 0),
                                             symbol("a", 1, 9), symbol("a", 1, 2)};
  EXPECT_EQ(described(order_workspace_symbols(found)),
            (std::vector<std::string>{"B@3:0", "a@1:2", "a@1:9", "a@2:5"}));
}

TEST(WorkspaceSymbols, AtMostFiftyAfterOrdering) {
  std::vector<ide::WorkspaceSymbol> found;
  // Counts down from 79 to 0, so the names arrive as f179 to f100. A cap applied before the sort
  // would keep f179 to f130 and fail below. Adding 100 keeps three digits in each name, which
  // makes byte order match numeric order.
  for (std::uint32_t i = 80; i-- > 0;) found.push_back(symbol("f" + std::to_string(100 + i), 1, i));
  std::vector<ide::WorkspaceSymbol> kept = order_workspace_symbols(found);
  ASSERT_EQ(kept.size(), kWorkspaceSymbolLimit);
  EXPECT_EQ(kept.front().name, "f100");
  EXPECT_EQ(kept.back().name, "f149");
}

TEST(WorkspaceSymbols, KindsFollowTheOutlineTable) {
  using K = analysis::DefinitionKind;
  const std::vector<std::pair<K, std::uint32_t>> table = {
      {K::Chunk, 2},  {K::Module, 2},  {K::Annotation, 11}, {K::Trait, 11},  {K::Function, 12},
      {K::ExternFunction, 12}, {K::Struct, 23}, {K::Field, 8}, {K::Enum, 10}, {K::Variant, 22},
      {K::Impl, 19},  {K::Method, 6},  {K::Type, 26}};
  for (const auto& [kind, expected] : table) EXPECT_EQ(symbol_kind(kind), expected) << int(kind);
}

// The request goes to a worker; its answer comes back on a later turn.
Json ask(testing::Harness& h, const std::string& query) {
  // Static, so ids stay distinct across calls and an answer to an earlier request cannot be taken
  // for this one.
  static int next = 0;
  const RequestId id = "ws-" + std::to_string(++next);
  h.send(Request{id, "workspace/symbol", Json{{"query", query}}});
  EXPECT_TRUE(h.server.turn());
  // Other messages may be in the queue, so only a response with this id counts.
  for (Message& message : h.drain()) {
    if (auto* response = std::get_if<Response>(&message); response && response->id == id) {
      EXPECT_FALSE(response->error) << response->error->message;
      return response->result.value_or(Json());
    }
  }
  // A non-fatal failure, since the fatal assertions need a function returning void; the caller
  // goes on with a null value.
  ADD_FAILURE() << "workspace/symbol was not answered";
  return Json();
}

TEST(WorkspaceSymbols, AnswerThroughTheServer) {
  testing::Harness h;
  EXPECT_EQ(ask(h, ""), Json::array());  // no project yet

  std::string text = "struct Point { x: i64 }\nimpl Point { fn norm(&self) {} }\n";
  // Sixty functions, make_100 to make_159, exceed the cap of 50 by themselves.
  for (int i = 0; i < 60; ++i) text += "fn make_" + std::to_string(100 + i) + "() {}\n";
  h.open("file:///ws/main.kez", text);

  Json all = ask(h, "");
  ASSERT_EQ(all.size(), kWorkspaceSymbolLimit);
  // "Point" comes first because an upper-case P sorts before a lower-case m in bytes.
  EXPECT_EQ(all[0]["name"], "Point");
  EXPECT_EQ(all[0]["kind"], 23u);
  EXPECT_EQ(all[0]["location"]["uri"], "file:///ws/main.kez");
  // The range covers the name alone: "struct " takes characters 0 to 6, and the five letters of
  // the name end before 12.
  EXPECT_EQ(all[0]["location"]["range"], Json::parse(R"({"start":{"line":0,"character":7},"end":{"line":0,"character":12}})"));
  EXPECT_EQ(all[1]["name"], "make_100");
  EXPECT_EQ(all[1]["kind"], 12u);

  // Lower-cased matching of a part of the name; members are never listed.
  Json some = ask(h, "MAKE_15");
  // Exactly make_150 to make_159 contain the queried part.
  ASSERT_EQ(some.size(), 10u);
  EXPECT_EQ(some[0]["name"], "make_150");
  EXPECT_EQ(ask(h, "norm"), Json::array());
}

}  // namespace
}  // namespace kez::lsp

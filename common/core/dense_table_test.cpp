#include "common/core/dense_table.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kez::core {
namespace {

// The shape of the syntax tree's node ids.
struct Id {
  std::uint32_t file = 0;
  std::uint32_t local = 0;
  friend auto operator<=>(const Id&, const Id&) = default;
};

// An insertion into a table answered as the same insertion into the model
// map: the same value stored, and new in both or in neither.
template <class Entry, class ModelIt>
void same_insert(const std::pair<Entry, bool>& got, const std::pair<ModelIt, bool>& expected) {
  EXPECT_EQ(got.first, expected.first->second);
  EXPECT_EQ(got.second, expected.second);
}

template <class Table>
std::vector<std::pair<Id, std::string>> entries(const Table& table) {
  std::vector<std::pair<Id, std::string>> out;
  for (const auto& [id, value] : table) out.emplace_back(id, value);
  return out;
}

TEST(DenseTable, AbsentAndPresentEntries) {
  DenseTable<Id, std::string> table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find({0, 0}), table.end());
  EXPECT_FALSE(table.contains({3, 7}));  // beyond every row: no growth, no crash
  EXPECT_EQ(table.get({3, 7}), nullptr);

  table[{1, 5}] = "five";
  EXPECT_EQ(table.size(), 1u);
  // Slots below the one written exist in storage but hold no entry.
  for (std::uint32_t local = 0; local < 5; ++local) EXPECT_FALSE(table.contains({1, local})) << local;
  EXPECT_FALSE(table.contains({0, 5}));
  EXPECT_FALSE(table.contains({1, 6}));
  ASSERT_NE(table.find({1, 5}), table.end());
  EXPECT_EQ(table.find({1, 5})->second, "five");
  EXPECT_EQ(table.at({1, 5}), "five");

  // A default value is still an entry.
  table[{1, 2}];
  EXPECT_TRUE(table.contains({1, 2}));
  EXPECT_EQ(table.at({1, 2}), "");
  EXPECT_EQ(table.size(), 2u);
}

TEST(DenseTable, InsertKeepsOrReplacesLikeAnOrderedMap) {
  DenseTable<Id, std::string> table;
  auto [first, fresh] = table.emplace({0, 3}, "a");
  EXPECT_TRUE(fresh);
  EXPECT_EQ(first, "a");
  auto [kept, again] = table.emplace({0, 3}, "b");
  EXPECT_FALSE(again);
  EXPECT_EQ(kept, "a");
  auto [replaced, replaced_fresh] = table.insert_or_assign({0, 3}, "c");
  EXPECT_FALSE(replaced_fresh);
  EXPECT_EQ(table.at({0, 3}), "c");
  EXPECT_EQ(table.size(), 1u);

  EXPECT_EQ(table.erase({0, 3}), 1u);
  EXPECT_EQ(table.erase({0, 3}), 0u);
  EXPECT_EQ(table.erase({9, 0}), 0u);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  // Erasing resets the slot, so a later operator[] sees a fresh value.
  EXPECT_EQ((table[{0, 3}]), "");
}

TEST(DenseTable, IteratesFileThenLocalWhateverTheInsertionOrder) {
  DenseTable<Id, std::string> table;
  const std::vector<Id> inserted = {{2, 0}, {0, 130}, {0, 1}, {2, 64}, {0, 63}, {0, 64}, {5, 200}, {2, 63}};
  for (const Id& id : inserted) table[id] = std::to_string(id.file) + ":" + std::to_string(id.local);
  const std::vector<std::pair<Id, std::string>> expected = {
      {{0, 1}, "0:1"},   {{0, 63}, "0:63"}, {{0, 64}, "0:64"}, {{0, 130}, "0:130"},
      {{2, 0}, "2:0"},   {{2, 63}, "2:63"}, {{2, 64}, "2:64"}, {{5, 200}, "5:200"},
  };
  EXPECT_EQ(entries(table), expected);
  EXPECT_EQ(table.size(), expected.size());
}

// Program files count up from zero while the standard library's files count
// down from the top of the id range; both kinds live in one table.
TEST(DenseTable, FileIdsFromBothEndsOfTheRange) {
  constexpr std::uint32_t top = 0xFFFFFFFFu;
  DenseTable<Id, int> table;
  const std::vector<Id> inserted = {{top, 2}, {3, 0}, {top - 1, 0}, {0, 9}, {1u << 20, 4}, {top, 0}, {(1u << 20) - 1, 1}};
  for (std::size_t i = 0; i < inserted.size(); ++i) table[inserted[i]] = static_cast<int>(i);
  std::vector<Id> keys;
  for (const auto& [id, value] : table) keys.push_back(id);
  EXPECT_EQ(keys, (std::vector<Id>{{0, 9}, {3, 0}, {(1u << 20) - 1, 1}, {1u << 20, 4}, {top - 1, 0}, {top, 0}, {top, 2}}));
  for (std::size_t i = 0; i < inserted.size(); ++i) EXPECT_EQ(table.at(inserted[i]), static_cast<int>(i));
  EXPECT_FALSE(table.contains({top - 2, 0}));
  EXPECT_FALSE(table.contains({top, 1}));

  DenseSet<Id> set;
  for (const Id& id : inserted) set.insert(id);
  EXPECT_EQ(std::vector<Id>(set.begin(), set.end()), keys);
  EXPECT_FALSE(set.contains({top - 2, 0}));
}

TEST(DenseTable, IterationWritesThroughAndFindStartsAnIteration) {
  DenseTable<Id, int> table;
  for (std::uint32_t local : {4u, 9u, 70u}) table[{1, local}] = static_cast<int>(local);
  for (auto&& [id, value] : table) value += 1000;
  EXPECT_EQ(table.at({1, 4}), 1004);
  EXPECT_EQ(table.at({1, 70}), 1070);

  auto it = table.find({1, 9});
  ASSERT_NE(it, table.end());
  ++it;
  ASSERT_NE(it, table.end());
  EXPECT_EQ((*it).first, (Id{1, 70}));
  ++it;
  EXPECT_EQ(it, table.end());

  const auto& view = table;
  DenseTable<Id, int>::const_iterator from_mutable = table.find({1, 4});
  EXPECT_EQ(from_mutable, view.find({1, 4}));
}

TEST(DenseTable, EqualityComparesEntriesNotStorage) {
  DenseTable<Id, int> a;
  DenseTable<Id, int> b;
  a[{0, 1}] = 7;
  b[{0, 1}] = 7;
  b[{3, 500}] = 1;  // grows b's storage far beyond a's
  EXPECT_FALSE(a == b);
  b.erase({3, 500});
  EXPECT_TRUE(a == b);
  b[{0, 1}] = 8;
  EXPECT_FALSE(a == b);
}

// Values too large for a slot live in a pool; the table behaves the same.
TEST(DenseTable, LargeValuesBehaveLikeSmallOnes) {
  struct Big {
    std::vector<int> items;
    std::uint64_t padding = 0;
    bool operator==(const Big&) const = default;
  };
  DenseTable<Id, Big> table;
  table[{0, 40}].items = {1, 2};
  table.insert_or_assign({0, 3}, Big{{3}, 0});
  table.emplace({0, 3}, Big{{99}, 0});
  table[{2, 1}].items.push_back(4);
  EXPECT_EQ(table.at({0, 3}).items, std::vector<int>{3});
  EXPECT_EQ(table.find({0, 40})->second.items, (std::vector<int>{1, 2}));
  EXPECT_FALSE(table.contains({0, 39}));
  EXPECT_EQ(table.erase({0, 40}), 1u);
  EXPECT_FALSE(table.contains({0, 40}));
  EXPECT_TRUE((table[{0, 40}].items.empty()));  // no trace of the erased value
  std::vector<Id> keys;
  for (const auto& [id, value] : table) keys.push_back(id);
  EXPECT_EQ(keys, (std::vector<Id>{{0, 3}, {0, 40}, {2, 1}}));
  DenseTable<Id, Big> copy = table;
  EXPECT_TRUE(copy == table);
  copy[{2, 1}].items.clear();
  EXPECT_FALSE(copy == table);
}

TEST(DenseTable, PlainIdsUseOneRow) {
  DenseTable<std::uint32_t, std::string> table;
  table[7] = "seven";
  table[0] = "zero";
  table.insert_or_assign(300, "many");
  std::vector<std::uint32_t> keys;
  for (const auto& [key, value] : table) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 7, 300}));
  EXPECT_FALSE(table.contains(8));
  EXPECT_EQ(table.at(300), "many");
}

// Random operations on the table and on an ordered map side by side: every
// lookup, the size and the whole iteration must agree after each step.
TEST(DenseTable, AgreesWithAnOrderedMapUnderRandomOperations) {
  std::mt19937 random(20261212);
  DenseTable<Id, int> table;
  std::map<Id, int> model;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t files[] = {0, 1, 7, 0xFFFFFFFFu, 0xFFFFFFFEu};
    const Id id{files[random() % 5], static_cast<std::uint32_t>(random() % 300)};
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 4) {
      case 0: table[id] = value; model[id] = value; break;
      case 1: table.insert_or_assign(id, value); model.insert_or_assign(id, value); break;
      case 2: table.emplace(id, value); model.emplace(id, value); break;
      case 3: EXPECT_EQ(table.erase(id), model.erase(id)); break;
    }
    EXPECT_EQ(table.contains(id), model.contains(id));
    if (step % 200 != 0) continue;
    ASSERT_EQ(table.size(), model.size());
    std::vector<std::pair<Id, int>> seen;
    for (const auto& [key, v] : table) seen.emplace_back(key, v);
    EXPECT_EQ(seen, (std::vector<std::pair<Id, int>>(model.begin(), model.end())));
    // The whole-table walk sees what the iterators see, erased slots included.
    std::vector<std::pair<Id, int>> walked;
    table.for_each([&](const Id& key, const int& v) { walked.emplace_back(key, v); });
    EXPECT_EQ(walked, seen);
  }
}

// Ids handed out in ascending order, the usual way a table fills: a row
// grows ahead of its entries, and the room it holds in advance (or that
// `reserve` gave it) must never show up as entries, for small values and
// pooled ones alike.
template <class Value>
void fill_ascending_and_compare(std::uint32_t stride, std::uint32_t reserved, Value (*make)(std::uint32_t)) {
  SCOPED_TRACE(::testing::Message() << "stride " << stride << ", reserved " << reserved);
  DenseTable<Id, Value> table;
  std::map<Id, Value> model;
  if (reserved != 0) table.reserve(1, reserved);
  for (std::uint32_t local = 5; local < 700; local += stride) {
    for (std::uint32_t file : {1u, 4u}) {
      table.insert_or_assign({file, local}, make(local));
      model.insert_or_assign({file, local}, make(local));
    }
    // The slot right after the newest entry may lie in a row's spare room.
    ASSERT_EQ(table.contains({1, local + 1}), model.contains({1, local + 1}));
  }
  ASSERT_EQ(table.size(), model.size());
  for (std::uint32_t local = 0; local < 1500; ++local) {
    for (std::uint32_t file : {0u, 1u, 4u}) {
      const Id id{file, local};
      ASSERT_EQ(table.contains(id), model.contains(id)) << file << ":" << local;
      if (model.contains(id)) {
        EXPECT_EQ(table.at(id), model.at(id));
      }
    }
  }
  std::vector<std::pair<Id, Value>> seen;
  for (const auto& [key, value] : table) seen.emplace_back(key, value);
  EXPECT_EQ(seen, (std::vector<std::pair<Id, Value>>(model.begin(), model.end())));
  std::vector<std::pair<Id, Value>> walked;
  table.for_each([&](const Id& key, const Value& value) { walked.emplace_back(key, value); });
  EXPECT_EQ(walked, seen);
}

TEST(DenseTable, AscendingIdsLeaveNoTraceOfTheRoomAhead) {
  struct Case {
    std::uint32_t stride;
    std::uint32_t reserved;
  };
  const Case cases[] = {{1, 0}, {3, 0}, {64, 0}, {1, 300}, {7, 2000}, {100, 1}};
  for (const Case& c : cases) {
    fill_ascending_and_compare<int>(c.stride, c.reserved, [](std::uint32_t n) { return static_cast<int>(n * 3); });
    fill_ascending_and_compare<std::vector<int>>(
        c.stride, c.reserved, [](std::uint32_t n) { return std::vector<int>{static_cast<int>(n), 1, 2, 3}; });
  }
}

// Mostly ascending ids, as the type checker writes them, with some that
// come early and some in other rows, against the map the table replaces:
// every lookup, the order of iteration and a value written through a found
// entry must agree.
TEST(SparseTable, AgreesWithAnOrderedMapUnderRandomOperations) {
  std::mt19937 random(20261213);
  SparseTable<Id, int> table;
  std::map<Id, int> model;
  std::uint32_t next_local = 0;
  Id previous;
  for (int step = 0; step < 6000; ++step) {
    const std::uint32_t files[] = {0, 2, 9, 0xFFFFFFFFu, 0xFFFFFFF0u};
    const std::uint32_t file = files[random() % 5];
    // Most ids are new ones at the end of the count so far; some are the
    // one just written again, the last entry of its row.
    const std::uint32_t pick = random() % 8;
    const std::uint32_t local = pick < 5 ? next_local++ : static_cast<std::uint32_t>(random() % (next_local + 1));
    const Id id = pick == 7 ? previous : Id{file, local};
    previous = id;
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 5) {
      case 0:
      case 1: table[id] = value; model[id] = value; break;
      case 2: same_insert(table.insert_or_assign(id, value), model.insert_or_assign(id, value)); break;
      case 3: same_insert(table.emplace(id, value), model.emplace(id, value)); break;
      case 4: EXPECT_EQ(table.erase(id), model.erase(id)); break;
    }
    EXPECT_EQ(table.contains(id), model.contains(id));
    const Id missing{file, next_local + 5};
    EXPECT_FALSE(table.contains(missing));
    EXPECT_EQ(table.find(missing), table.end());
    if (step % 300 != 0) continue;
    ASSERT_EQ(table.size(), model.size());
    std::vector<std::pair<Id, int>> seen;
    for (const auto& [key, v] : table) seen.emplace_back(key, v);
    EXPECT_EQ(seen, (std::vector<std::pair<Id, int>>(model.begin(), model.end())));
    for (const auto& [key, v] : model) {
      auto found = table.find(key);
      ASSERT_NE(found, table.end());
      EXPECT_EQ(found->first, key);
      EXPECT_EQ(found->second, v);
      EXPECT_EQ(table.at(key), v);
    }
  }
}

TEST(SparseTable, RowsEmptiedByEraseAreSkippedAndWritesGoThrough) {
  SparseTable<Id, std::string> table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  table[{4, 10}] = "d";
  table[{1, 7}] = "b";
  table[{1, 3}] = "a";
  table[{0xFFFFFFFFu, 0}] = "z";
  table[{2, 5}] = "c";
  EXPECT_EQ(table.erase({2, 5}), 1u);
  EXPECT_EQ(table.erase({2, 5}), 0u);
  EXPECT_EQ(table.erase({3, 5}), 0u);
  EXPECT_EQ(entries(table), (std::vector<std::pair<Id, std::string>>{
                                {{1, 3}, "a"}, {{1, 7}, "b"}, {{4, 10}, "d"}, {{0xFFFFFFFFu, 0}, "z"}}));
  table.find({1, 7})->second = "B";
  for (auto&& [key, value] : table)
    if (key.file == 4) value += "!";
  EXPECT_EQ(table.at({1, 7}), "B");
  EXPECT_EQ(table.at({4, 10}), "d!");
  EXPECT_EQ(table.size(), 4u);
  // An iterator turned const walks the same entries.
  SparseTable<Id, std::string>::const_iterator first = table.begin();
  EXPECT_EQ(first->second, "a");
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  EXPECT_FALSE(table.contains({1, 3}));
}

TEST(DenseSet, MembershipOrderAndEquality) {
  DenseSet<Id> set;
  EXPECT_FALSE(set.contains({0, 0}));
  EXPECT_TRUE(set.insert({1, 64}));
  EXPECT_FALSE(set.insert({1, 64}));
  set.insert({0, 200});
  set.insert({1, 0});
  set.insert({4, 63});
  EXPECT_EQ(set.size(), 4u);
  EXPECT_TRUE(set.contains({1, 0}));
  EXPECT_FALSE(set.contains({1, 1}));
  EXPECT_FALSE(set.contains({1, 100000}));
  EXPECT_FALSE(set.contains({9, 0}));
  EXPECT_EQ(std::vector<Id>(set.begin(), set.end()), (std::vector<Id>{{0, 200}, {1, 0}, {1, 64}, {4, 63}}));

  const std::set<Id> ordered = {{1, 0}, {1, 64}, {0, 200}, {4, 63}};
  EXPECT_TRUE(DenseSet<Id>(ordered) == set);
  EXPECT_EQ(set.erase({4, 63}), 1u);
  EXPECT_EQ(set.erase({4, 63}), 0u);
  EXPECT_FALSE(DenseSet<Id>(ordered) == set);
  EXPECT_EQ(std::vector<Id>(set.begin(), set.end()), (std::vector<Id>{{0, 200}, {1, 0}, {1, 64}}));
}

TEST(DenseSet, EmptyRowsBetweenMembersAreSkipped) {
  DenseSet<Id> set;
  set.insert({0, 5});
  set.insert({0, 6});
  set.erase({0, 5});
  set.erase({0, 6});  // row 0 keeps its storage with no bit set
  set.insert({3, 1});
  EXPECT_EQ(std::vector<Id>(set.begin(), set.end()), (std::vector<Id>{{3, 1}}));
  set.clear();
  EXPECT_EQ(set.begin(), set.end());
}

}  // namespace
}  // namespace kez::core

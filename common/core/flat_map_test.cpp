/*
 * Checks the sorted-vector map first with a few hand-picked tuple keys, whose order is
 * lexicographic, and then by applying the same random insertions to it and to a std::map and
 * comparing the two.
 */
#include "common/core/flat_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace kez::core {
namespace {

using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;

TEST(FlatMap, LookupsInsertsAndOrder) {
  FlatMap<Key, std::string> map;
  EXPECT_EQ(map.find({0, 0, 0}), map.end());
  map[{1, 10, 3}] = "b";
  map[{1, 20, 1}] = "c";  // in order: appended
  map[{0, 5, 2}] = "a";   // before everything
  map[{1, 15, 4}] = "mid";
  EXPECT_EQ(map.size(), 4u);
  // Differs from a stored key only in its last part: the search lands on {1, 15, 4}, the next
  // larger key, and find must reject it.
  EXPECT_FALSE(map.contains({1, 10, 4}));
  EXPECT_EQ(map.at({1, 15, 4}), "mid");
  auto [kept, fresh] = map.emplace({1, 10, 3}, "other");
  EXPECT_FALSE(fresh);
  EXPECT_EQ(kept->second, "b");
  std::vector<std::string> values;
  for (const auto& [key, value] : map) values.push_back(value);
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "mid", "c"}));
}

// Random keys into the flat map and an ordered map side by side.
TEST(FlatMap, AgreesWithAnOrderedMap) {
  std::mt19937 random(7);
  FlatMap<Key, int> flat;
  std::map<Key, int> model;
  for (int step = 0; step < 3000; ++step) {
    // Only 3 * 200 * 4 = 2400 keys are possible, so 3000 steps are bound to repeat some and reach
    // the existing-entry paths.
    const Key key{random() % 3, random() % 200, random() % 4};
    const int value = static_cast<int>(random() % 100);
    if (random() % 2 == 0) {
      flat[key] = value;
      model[key] = value;
    } else {
      EXPECT_EQ(flat.emplace(key, value).second, model.emplace(key, value).second);
    }
    // Drawn independently of the key just written, so lookups can miss as well as hit.
    const Key probe{random() % 3, random() % 200, random() % 4};
    auto found = flat.find(probe);
    ASSERT_EQ(found != flat.end(), model.contains(probe));
    if (found != flat.end()) {
      EXPECT_EQ(found->second, model.at(probe));
    }
  }
  // Comparing as vectors checks order too, since std::map iterates in ascending key order.
  const std::vector<std::pair<Key, int>> flat_entries(flat.begin(), flat.end());
  const std::vector<std::pair<Key, int>> model_entries(model.begin(), model.end());
  EXPECT_EQ(flat_entries, model_entries);
}

}  // namespace
}  // namespace kez::core

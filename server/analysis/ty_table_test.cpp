#include "server/analysis/ty_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::analysis {
namespace {

Ty point(std::string spelling) { return Ty::named(NamedTy::make(DefId(4), std::move(spelling), {})); }

std::vector<std::string> printed(const TyTable& table) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < table.size(); ++i) out.push_back(table[i].to_string());
  return out;
}

// Every id reads back the type it was given, equal types (made apart, or
// met again after others) are held once, and types that only print alike
// or differ deep inside are not merged.
TEST(TyTable, ReadsBackEveryTypeAndHoldsEqualOnesOnce) {
  const std::vector<Ty> types = {
      Ty::i64(),
      Ty::i64(),
      Ty::vec(Ty::string()),
      Ty::unknown(),
      Ty::vec(Ty::string()),
      Ty::i64(),
      Ty::vec(Ty::f64()),
      point("Point"),
      point("P"),
      Ty::option(Ty::vec(Ty::string())),
      Ty::unknown(),
  };
  const TyTable table(types);
  ASSERT_EQ(table.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(table[i], types[i]) << i;
    EXPECT_EQ(table[i].to_string(), types[i].to_string()) << i;
  }
  // i64, Vec<String>, unknown, Vec<f64>, Point, P, Option<Vec<String>>.
  EXPECT_EQ(table.distinct(), 7u);
  EXPECT_TRUE(TyTable(std::vector<Ty>{}).empty());
}

// Equality compares the types id by id, not how a table numbered them.
TEST(TyTable, EqualityIsById) {
  const TyTable a(std::vector<Ty>{Ty::i64(), Ty::string(), Ty::i64()});
  const TyTable b(std::vector<Ty>{Ty::i64(), Ty::string(), Ty::i64()});
  EXPECT_EQ(a, b);
  const TyTable reordered(std::vector<Ty>{Ty::string(), Ty::i64(), Ty::i64()});
  EXPECT_NE(a, reordered);
  EXPECT_NE(a, TyTable(std::vector<Ty>{Ty::i64(), Ty::string()}));
  EXPECT_NE(a, TyTable(std::vector<Ty>{Ty::i64(), Ty::string(), Ty::f64()}));
  EXPECT_EQ(printed(reordered), (std::vector<std::string>{"String", "i64", "i64"}));
}

}  // namespace
}  // namespace kez::analysis

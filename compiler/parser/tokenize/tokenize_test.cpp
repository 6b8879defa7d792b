#include "compiler/parser/tokenize/tokenize.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kez::tokenize {
namespace {

TEST(CountLineBreaks, TreatsCrLfAsOne) {
  struct Case {
    const char* text;
    std::size_t breaks;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"x", 0}, {"\n", 1}, {"\r", 1}, {"\r\n", 1},
                                         {"\n\r", 2}, {"\r\n\r\n", 2}, {"\r\r\n", 2}, {"a\nb\rc\r\nd", 3}}) {
    EXPECT_EQ(count_line_breaks(c.text), c.breaks) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kez::tokenize

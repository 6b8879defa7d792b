#include <gtest/gtest.h>

#include <string>

#include "server/ide/hover_messages.hpp"

namespace kez::ide {
namespace {

TEST(HoverMessages, FillsHolesInOrder) {
  EXPECT_EQ(fill_message(kHoverLocal, "x", std::string("i64")), "let x: i64");
  EXPECT_EQ(fill_message(kHoverRecordVariant, "C", ""), "C {  }");
  EXPECT_EQ(fill_message(kHoverRecordVariant, "C", "a: i64"), "C { a: i64 }");
  EXPECT_EQ(fill_message(kHoverInactive, "#[cfg(x)]"),
            "inactive: `#[cfg(x)]` is false for the current project configuration");
  // A part may hold "{}" itself; it is not filled again.
  EXPECT_EQ(fill_message(kHoverQualifiedName, "{}", "b"), "{}::b");
  // Too few parts leave the rest of the shape as written.
  EXPECT_EQ(fill_message(kHoverMethod, "f"), "fn f({}) -> {}");
}

}  // namespace
}  // namespace kez::ide

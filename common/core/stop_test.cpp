/*
 * Checks the exact standard error text of a stop.
 */
#include "common/core/stop.hpp"

#include <gtest/gtest.h>

namespace kez::core {
namespace {

TEST(InternalStop, PrintsPrefixAndMessageThenAborts) {
  // The statement runs in a child process, so neither the abort nor the new prefix reaches this
  // one.
  EXPECT_DEATH(
      {
        set_program_prefix("kezc: ");
        internal_stop("definition identity space exhausted");
      },
      "^kezc: definition identity space exhausted\n$");
}

}  // namespace
}  // namespace kez::core

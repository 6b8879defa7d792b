/*
 * Hands out paths fixed at compile time, each kept in a function-local static.
 */
#include "tests/support/paths.hpp"

namespace kez::test_support {

const std::filesystem::path& source_dir() {
  // Built on the first call, so static initializers in other files can use it.
  static const std::filesystem::path path = KEZ_SOURCE_DIR;
  return path;
}

const std::filesystem::path& kezc_binary() {
  static const std::filesystem::path path = KEZC_BINARY;
  return path;
}

const std::filesystem::path& kez_lsp_binary() {
  static const std::filesystem::path path = KEZ_LSP_BINARY;
  return path;
}

}  // namespace kez::test_support

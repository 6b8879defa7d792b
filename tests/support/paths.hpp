#pragma once
// Where the tests find the checkout and the programs they run. The paths
// are compiled into one small object of their own rather than into every
// test file, so a checkout in another directory compiles only that object
// anew and takes every other test object from the shared compiler cache.
#include <filesystem>

namespace kez::test_support {

// The checkout the build was configured from.
const std::filesystem::path& source_dir();

// The programs built beside the tests.
const std::filesystem::path& kezc_binary();
const std::filesystem::path& kez_lsp_binary();

}  // namespace kez::test_support

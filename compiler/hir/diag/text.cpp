/*
 * Turns a path's native string into lossily read UTF-8 text.
 */
#include "compiler/hir/diag/text.hpp"

namespace kez::hir {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace kez::hir

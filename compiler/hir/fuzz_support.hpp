#pragma once
// Shared by the fuzz targets that run programs through resolution: a failed
// property aborts so the fuzzer keeps the input, and the embedded standard
// declarations are loaded once per process.
#include <cstdlib>
#include <utility>

#include "compiler/hir/builtins/builtins.hpp"

namespace kez::fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

inline const builtins::StandardItems& standard() {
  static const builtins::StandardItems items = [] {
    auto loaded = builtins::load_embedded_builtins();
    require(loaded.has_value());
    return std::move(*loaded);
  }();
  return items;
}

}  // namespace kez::fuzz

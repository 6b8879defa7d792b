#pragma once
// The counters an editor shows above a document's functions, methods,
// structs and traits: how often a function is named, how many impls a type
// or trait has.
#include <cstdint>
#include <string>
#include <vector>

#include "server/ide/host.hpp"

namespace kez::ide {

struct CodeLensEntry {
  std::uint32_t offset = 0;  // the start of the definition's name
  std::string title;
  friend bool operator==(const CodeLensEntry&, const CodeLensEntry&) = default;
};

// In the order of the project's definitions; empty when the project has no
// map, reference index or member index.
std::vector<CodeLensEntry> code_lenses(const Analysis& analysis, ProjectId project, FileId file);

}  // namespace kez::ide

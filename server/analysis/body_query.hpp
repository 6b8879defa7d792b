#pragma once
// What the database keeps with a lowered body and with its local
// resolution. A body entry is served only while the declaring file's
// revision and the definition it was lowered for are unchanged: ids are
// reused once a map is freed, so the same id may later name another
// definition of the same unchanged file, and the revision alone would hand
// it the old owner's body. A resolution entry is served only for the very
// body object it was built from.
#include <cstdint>
#include <memory>

#include "common/core/core.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/item_tree.hpp"
#include "server/analysis/scope.hpp"

namespace kez::analysis {

struct BodyCacheEntry {
  std::shared_ptr<const Body> body;
  std::shared_ptr<const BodySourceMap> source_map;
  std::uint64_t revision = 0;
  // The definition the body was lowered for.
  core::TextRange range;
  FileId file;
  DefinitionKind kind = DefinitionKind::Chunk;
  FunctionKind function_kind = FunctionKind::Plain;
};

struct LocalResolutionCacheEntry {
  std::shared_ptr<const Body> body;
  std::shared_ptr<const BodyScopes> scopes;
  std::shared_ptr<const BodyResolution> resolution;
};

}  // namespace kez::analysis

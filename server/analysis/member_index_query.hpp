#pragma once
// What the database keeps with a member index: the map it was built from.
// An entry is served only for that very map object, so a rebuilt map
// rebuilds its index while a map kept by early cutoff keeps it.
#include <memory>

#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"

namespace kez::analysis {

struct MemberIndexCacheEntry {
  std::shared_ptr<const DefMap> def_map;
  std::shared_ptr<const MemberIndex> index;
};

}  // namespace kez::analysis

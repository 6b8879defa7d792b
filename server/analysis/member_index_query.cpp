#include "server/analysis/member_index_query.hpp"

#include <functional>
#include <utility>

#include "server/analysis/db.hpp"
#include "server/analysis/def_map_query.hpp"

namespace kez::analysis {

std::shared_ptr<const MemberIndex> BaseDb::member_index_for_map(DefMapKey key,
                                                               std::shared_ptr<const DefMap> map) const {
  if (map == nullptr) return nullptr;
  // The index reads no place of the map, so it serves every map of one
  // layout: one whose items only moved keeps it.
  if (auto hit = member_indexes_.get(key); hit && *hit && (*hit)->def_map->layout() == map->layout()) {
    return (*hit)->index;
  }
  count(&QueryStats::member_indexes);
  // The callables go to the helpers two tasks a thread at least: a small
  // project makes them on this thread alone.
  const ForEachIndex for_each = [](std::size_t tasks, const std::function<void(std::size_t)>& task) {
    for_each_on_helpers(tasks, 2, task);
  };
  auto index = std::make_shared<const MemberIndex>(MemberIndex::build_shared(map, standard_library_, for_each));
  member_indexes_.put(key, std::make_shared<const MemberIndexCacheEntry>(MemberIndexCacheEntry{std::move(map), index}));
  return index;
}

std::shared_ptr<const MemberIndex> BaseDb::member_index(FileId file) const {
  if (vfs_.file_text(file) == nullptr) return nullptr;
  return member_index_for_map(DefMapKey{kFileMap, file.value}, def_map(file));
}

}  // namespace kez::analysis

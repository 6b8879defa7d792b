#pragma once
// A reference-index builder for tests of the database: it asks for the
// inference of every definition of the map, polling the flag before each,
// so it loads the database the way the IDE layer's builder does.
#include <map>
#include <memory>

#include "server/analysis/db.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/reference_index.hpp"

namespace kez::analysis::testing {

struct InferringReferenceIndex : ReferenceIndex {
  // Every definition of the map, with its inference (null without a body).
  std::map<DefId, std::shared_ptr<const InferenceResult>> inferred;
};

inline std::shared_ptr<const ReferenceIndex> build_inferring_index(std::shared_ptr<const BaseDb> db,
                                                                   std::shared_ptr<const DefMap> map,
                                                                   const CancelFlag& cancel) {
  auto index = std::make_shared<InferringReferenceIndex>();
  for (const Definition& definition : map->definitions()) {
    if (cancel->load(std::memory_order_acquire)) return nullptr;
    index->inferred[definition.id] = db->infer(definition.id);
  }
  if (cancel->load(std::memory_order_acquire)) return nullptr;
  return index;
}

// Installs the builder for the scope of a test.
class InstalledInferringIndex {
 public:
  InstalledInferringIndex() : previous_(ReferenceIndex::install_builder(&build_inferring_index)) {}
  ~InstalledInferringIndex() { ReferenceIndex::install_builder(previous_); }
  InstalledInferringIndex(const InstalledInferringIndex&) = delete;
  InstalledInferringIndex& operator=(const InstalledInferringIndex&) = delete;

 private:
  ReferenceIndex::Builder previous_;
};

}  // namespace kez::analysis::testing

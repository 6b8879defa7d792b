#pragma once
// Every use of the local variable or definition under the cursor: the
// references request (inline, or as a cancellable worker job), document
// highlights, and the list a rename edits.
#include <optional>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/ide/host.hpp"
#include "server/ide/records.hpp"

namespace kez::ide {

// Normalised; empty when nothing at the position has uses to list. With
// `include_declaration` the declaration's name is among them.
std::vector<ReferenceResult> references(const Analysis& analysis, const ProjectPosition& position,
                                        bool include_declaration);

// The same, stopping once `cancel` is seen set: then none. The flag is read
// at the start, before each file an annotation's uses are looked for in,
// and inside the build of the project's reference index.
std::optional<std::vector<ReferenceResult>> references_cancellable(const Analysis& analysis,
                                                                   const ProjectPosition& position,
                                                                   bool include_declaration,
                                                                   const analysis::CancelFlag& cancel);

}  // namespace kez::ide

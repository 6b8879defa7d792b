#pragma once
// Checks of the annotations a file writes on its declarations: that the
// name is an annotation of the project, that the annotation may stand on
// that kind of declaration, that its arguments are named, known, unique and
// complete, and that a non-repeatable annotation stands at most once on one
// declaration. The findings join the file's diagnostics after cascade
// suppression: an annotation error is never follow-on noise of a parse
// error.
#include <vector>

#include "common/core/cfg.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/ide/diagnostics.hpp"

namespace kez::ide {

class Analysis;

// In walk order (preorder over the file's tree), then the repetitions by
// declaration. Empty when the file is none of `def_map`'s files. Attributes
// on code that `cfg` leaves inactive are not checked.
std::vector<Diagnostic> annotation_diagnostics(const Analysis& analysis, analysis::FileId file,
                                               const analysis::DefMap& def_map, const core::CfgOptions& cfg);

}  // namespace kez::ide

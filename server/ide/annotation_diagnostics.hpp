#pragma once
// Checks of the annotations a file writes on its declarations, as kezc
// makes them: that the name is an annotation of the project, that the
// annotation may stand on that kind of declaration (a runtime one only on
// a public one the generated Lua can find), that a non-repeatable
// annotation stands at most once on one declaration, and that its
// arguments are named, known, unique, complete and of their parameters'
// types. A use's faults are shown on the line kezc reports them on. The
// findings join the file's diagnostics after cascade suppression: an
// annotation error is never follow-on noise of a parse error.
#include <string_view>
#include <vector>

#include "common/core/cfg.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/ide/diagnostics.hpp"

namespace kez::ide {

class Analysis;

// What a path written as an annotation's argument (`Level::Low`) names,
// read from `module` as kezc reads it: a bare name through the module's
// scope, its imports included; a longer one through the modules and types
// the program declares, never through an import. Null when it names
// nothing.
const analysis::Definition* annotation_argument_target(const analysis::DefMap& def_map, analysis::ModuleId module,
                                                       std::string_view written);

// In walk order (preorder over the file's tree). Empty when the file is
// none of `def_map`'s files. Attributes on code that `cfg` leaves inactive
// are not checked.
std::vector<Diagnostic> annotation_diagnostics(const Analysis& analysis, analysis::FileId file,
                                               const analysis::DefMap& def_map, const core::CfgOptions& cfg);

}  // namespace kez::ide

#pragma once
// The limits of Lua that kezc holds its output to, as far as the item and
// syntax trees settle them: the locals of the root module's Lua chunk and
// how deep a function's statements nest. kezc refuses a program past
// either; the editor shows the refusal in kezc's words, and only where its
// count is certain, so a program kezc builds is never shown refused.
#include <vector>

#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/ide/diagnostics.hpp"

namespace kez::ide {

// The locals of the chunk that the item tree settles: one for each of the
// root module's functions, extern functions, public structs and enums, and
// modules that hold source (a module file beside the root file, or a
// directory with one below it), the runtime's table constructor once a
// module has a function, and each top-level `let` of the root file that the
// program reads. kezc's chunk needs these and the locals of the rest of
// the runtime its code uses, which only its lowering knows; this count is
// never more than kezc's.
std::size_t root_chunk_locals_at_least(const analysis::BaseDb& db, const analysis::DefMap& def_map);

// kezc's refusal on Lua's limits that the editor can tell for the program
// of `def_map`, if it stands in `file`: the chunk's locals on the root
// file's first line, or the deepest nesting function at its name. None in
// a program with a parse error, which kezc refuses first.
std::vector<Diagnostic> lua_limit_diagnostics(const analysis::BaseDb& db, const analysis::DefMap& def_map,
                                              analysis::FileId file);

}  // namespace kez::ide

#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

// The body walk's one way into statement typing: every body and top-level
// block goes through the full statement checker, so what it records for
// nested blocks holds for bodies too.
Ty Tc::block(const ast::Block& body) { return check_block(body); }

}  // namespace kez::typeck

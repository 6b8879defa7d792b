#include <string>
#include <utility>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

// Blocks and `let` bindings. Loops, `return`, `break` and the usage-based
// refinement of empty collections and closures are not typed yet; their
// statements leave no facts and report nothing.
Ty Tc::block(const ast::Block& body) {
  push();
  for (const auto& stmt : body.stmts) {
    if (const auto* expr = std::get_if<ast::Stmt::Expr>(&stmt)) {
      infer(expr->expr);
    } else if (const auto* let = std::get_if<ast::Stmt::Let>(&stmt)) {
      // The initialiser is typed before the name is bound, so it never
      // sees the binding it initialises.
      Ty init = infer(let->init);
      Ty bound = init;
      if (let->ty) {
        bound = ty_of(*let->ty);
        if (!bound.is_open() && !init.is_open() && !compatible(bound, init)) {
          err(let->init.range, "`" + let->name + "` annotated as `" + bound.name() + "` but initialized with `" +
                                   init.name() + "`");
        }
      }
      bind(let->name, std::move(bound));
      if (let->is_mut && !mutable_names.empty()) mutable_names.back().insert(let->name);
    }
  }
  Ty result = body.tail ? infer(*body.tail) : Ty::unit();
  pop();
  return result;
}

}  // namespace kez::typeck

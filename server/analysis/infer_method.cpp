// Method calls, `?.` chains, the standard `map` forms and iterator adapters.
#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

Ty InferenceContext::infer_method_call(ExprId, const Expr::MethodCall& method, const Ty*) {
  const Ty receiver = infer_expr(method.receiver);
  for (ExprId arg : method.args) infer_expr(arg);
  return receiver.is(TyKind::Never) ? Ty::never() : Ty::unknown();
}

}  // namespace kez::analysis

// Closures inlined at their call site, and local substitution.
#include <algorithm>

#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"

namespace kez::codegen {

bool closure_body_exits(const ast::ClosureBody& body);  // analysis.cpp

// Every binding of the program is in one sorted table, far larger than the
// cache, and a binary search from its middle misses at nearly every step.
// Functions are lowered in source order, so the search starts where the
// last one ended and widens its steps from there (forward, or back when the
// order turns), touching only the table's neighbourhood.
std::optional<std::uint32_t> Codegen::local_of_binding(const token::SourceRange& range) const {
  const BindingKey key = binding_key(range);
  const auto sites = facts.binding_sites.begin();
  const std::size_t n = facts.binding_sites.size();
  // Sites before `lo` are below the key and those from `hi` on are not.
  std::size_t lo = 0;
  std::size_t hi = n;
  const std::size_t at = std::min(binding_hint_, n);
  if (at < n && sites[at].first < key) {
    lo = at + 1;
    for (std::size_t step = 1; lo < n; step *= 2) {
      const std::size_t probe = std::min(at + step, n - 1);
      if (!(sites[probe].first < key)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  } else {
    hi = at;
    for (std::size_t step = 1; hi > 0; step *= 2) {
      const std::size_t probe = hi > step ? hi - step : 0;
      if (sites[probe].first < key) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  const auto found = std::lower_bound(sites + static_cast<std::ptrdiff_t>(lo), sites + static_cast<std::ptrdiff_t>(hi), key,
                                      [](const auto& site, const BindingKey& k) { return site.first < k; });
  const auto index = static_cast<std::size_t>(found - sites);
  binding_hint_ = index;
  if (index == n || key < found->first) return std::nullopt;
  binding_hint_ = index + 1;
  return found->second;
}

void Codegen::bind_local_substitution(const token::SourceRange& binding, Expr value) {
  const auto local = local_of_binding(binding);
  if (!local) core::internal_stop("resolved binding has a local identity");
  if (substitutions.empty()) core::internal_stop("local substitution requires a block scope");
  substitutions.back().insert_or_assign(*local, std::move(value));
}

std::optional<Expr> Codegen::gen_inlined_closure(const ast::Expr& expr, const ExprList& arguments) {
  auto* closure = std::get_if<ast::ExprKind::Closure>(&expr.kind);
  if (closure == nullptr) return std::nullopt;
  auto* block = std::get_if<ast::ClosureBody::Block>(&closure->body);
  const ast::Expr* body = block ? nullptr : std::get<ast::ClosureBody::Expr>(closure->body).expr.get();
  // An expression body holding `?` or `return` must leave the closure, not
  // the enclosing function: it needs the result local and exit label that a
  // block body gets.
  if (block != nullptr || closure_body_exits(closure->body)) {
    return inline_closure_as_block(*closure, arguments, block ? block->block.get() : nullptr, body);
  }
  std::unordered_map<std::uint32_t, Expr> scope;
  const std::size_t n = std::min(closure->params.size(), arguments.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto local = local_of_binding(closure->params[i].name_range);
    if (!local) core::internal_stop("resolved closure parameter has a local identity");
    scope.insert_or_assign(*local, arguments[i]);
  }
  substitutions.push_back(std::move(scope));
  Expr result = gen_inline(*body);
  substitutions.pop_back();
  return result;
}

std::optional<Expr> Codegen::inline_closure_as_block(const ast::ExprKind::Closure& closure, const ExprList& arguments,
                                                     const ast::Block* block, const ast::Expr* body) {
  const std::string result = temporary();
  const std::string done = temporary() + "_done";
  local(result, std::nullopt);
  builder.begin_do();
  const std::size_t n = std::min(closure.params.size(), arguments.size());
  for (std::size_t i = 0; i < n; ++i) local(layout.local_name(current_module, closure.params[i].name), arguments[i]);
  inline_returns.emplace_back(result, done);
  if (block != nullptr) {
    lower_block_to(*block, ValueTarget::assign(Expr::name(result)));
  } else {
    substitutions.emplace_back();
    lower_expr_to_inner(*body, ValueTarget::assign(Expr::name(result)));
    substitutions.pop_back();
  }
  inline_returns.pop_back();
  builder.end_block();
  builder.label(done);
  return Expr::name(result);
}

}  // namespace kez::codegen

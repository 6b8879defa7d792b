#include "server/ide/lints.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "server/analysis/flow.hpp"

namespace kez::ide {

namespace {

using analysis::BindingId;
using analysis::Body;
using analysis::Expr;
using analysis::ExprId;
using analysis::NameRefId;
using analysis::SourceRange;
using analysis::Stmt;

class BodyLinter {
 public:
  BodyLinter(const LintedBody& linted, const MethodReceivers* receivers)
      : linted_(linted),
        body_(linted.body),
        receivers_(receivers),
        graph_(analysis::flow::ControlFlowGraph::build(linted.body)),
        lua_blocks_(lua_blocks()) {}

  std::vector<Diagnostic> run() && {
    unused_variables();
    redundant_mut();
    unreachable_code();
    loops_without_exit();
    while_let_scrutinees();
    return std::move(out_);
  }

 private:
  // Ranges of elements lowered from another file, or not lowered from any,
  // point at nothing in this file.
  std::optional<core::TextRange> in_file(const analysis::SourceRangeTable& ranges, std::uint32_t id) const {
    if (id >= ranges.size() || ranges[id].file != linted_.file) return std::nullopt;
    return core::TextRange(ranges[id].start, ranges[id].end);
  }
  std::optional<core::TextRange> binding_range(BindingId id) const {
    return in_file(linted_.source_map.binding_ranges, id.value);
  }
  std::optional<core::TextRange> expr_range(ExprId id) const {
    return in_file(linted_.source_map.expr_ranges, id.value);
  }

  void emit(std::string message, core::TextRange range, core::DiagnosticCode code) {
    out_.push_back(Diagnostic{std::move(message), range, linted_.file, code, DiagnosticClass::Lint});
  }

  // The binding a name reference resolves to locally, when it is one of
  // this body's.
  std::optional<BindingId> local_binding(NameRefId id) const {
    const auto* target = linted_.resolution.target(id).get<analysis::LocalTarget::Binding>();
    if (!target || target->owner != body_.owner) return std::nullopt;
    return target->binding;
  }
  // A path of exactly one name that resolves to a local of this body.
  std::optional<BindingId> single_name_binding(ExprId id) const {
    const auto* path = body_.expr(id).get<Expr::Path>();
    if (!path || path->segments.size() != 1) return std::nullopt;
    return local_binding(path->segments.front());
  }

  std::vector<core::TextRange> lua_blocks() const;
  bool named_in_later_lua(BindingId id) const;
  std::vector<bool> used_across_alternatives() const;
  void unused_variables();
  void redundant_mut();
  ExprId place_root(ExprId place) const;
  std::vector<bool> assigned_bindings() const;
  void unreachable_code();
  std::optional<core::TextRange> statement_range(const Stmt& stmt) const;
  void loops_without_exit();
  void while_let_scrutinees();

  const LintedBody& linted_;
  const Body& body_;
  const MethodReceivers* receivers_;
  const analysis::flow::ControlFlowGraph graph_;
  // The `lua!` blocks of the body, in the file's text.
  const std::vector<core::TextRange> lua_blocks_;
  std::vector<Diagnostic> out_;
};

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `name` stands in `text` as a whole word.
bool names_word(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at == 0 || !is_identifier_byte(text[at - 1])) && (after == text.size() || !is_identifier_byte(text[after]))) {
      return true;
    }
  }
  return false;
}

// A `lua!` statement is lowered as a missing expression over its text.
std::vector<core::TextRange> BodyLinter::lua_blocks() const {
  std::vector<core::TextRange> out;
  if (linted_.text.empty()) return out;
  for (std::uint32_t i = 0; i < body_.exprs.size(); ++i) {
    if (!body_.exprs[i].get<Expr::Missing>()) continue;
    const std::optional<core::TextRange> range = expr_range(ExprId(i));
    if (!range || range->end > linted_.text.size()) continue;
    if (linted_.text.substr(range->start, range->length()).starts_with("lua!")) out.push_back(*range);
  }
  return out;
}

// Whether a `lua!` block of the body after the binding names it as a whole
// word. Such a block may read or assign the local, so the binding is
// neither unused nor a redundant `mut`; a mere mention in a Lua comment or
// string errs on the side of no warning.
bool BodyLinter::named_in_later_lua(BindingId id) const {
  const std::optional<core::TextRange> declared = binding_range(id);
  const std::optional<std::string>& name = body_.bindings[id].name;
  if (!declared || !name) return false;
  return std::any_of(lua_blocks_.begin(), lua_blocks_.end(), [&](core::TextRange block) {
    return block.start >= declared->end && names_word(linted_.text.substr(block.start, block.length()), *name);
  });
}

// In a match arm with alternatives, `A(x) | B(x) => x` binds `x` once per
// alternative and its uses resolve to none of them alone. A binding of such
// an arm that a use of its name inside the arm's guard or body names is used.
std::vector<bool> BodyLinter::used_across_alternatives() const {
  std::vector<bool> used(body_.bindings.size(), false);
  // The uses that resolve to no single binding, found once for every arm.
  std::vector<std::pair<const std::string*, core::TextRange>> ambiguous;
  for (std::uint32_t n = 0; n < body_.name_refs.size(); ++n) {
    const NameRefId id(n);
    if (!linted_.resolution.target(id).get<analysis::LocalTarget::Ambiguous>()) continue;
    const std::optional<std::string>& name = body_.name_ref(id).name;
    const std::optional<core::TextRange> range = in_file(linted_.source_map.name_ref_ranges, n);
    if (name && range) ambiguous.emplace_back(&*name, *range);
  }
  if (ambiguous.empty()) return used;
  const auto inside = [](core::TextRange inner, core::TextRange outer) {
    return outer.start <= inner.start && inner.end <= outer.end;
  };
  for (const Expr& e : body_.exprs) {
    const auto* match = e.get<Expr::Match>();
    if (!match) continue;
    for (const analysis::MatchArm& arm : match->arms) {
      if (arm.pats.size() < 2) continue;
      std::vector<core::TextRange> uses_in;
      for (const std::optional<ExprId>& part : {arm.guard, std::optional<ExprId>(arm.body)}) {
        if (!part) continue;
        if (auto range = expr_range(*part)) uses_in.push_back(*range);
      }
      std::set<std::string_view> names;
      for (const auto& [name, range] : ambiguous) {
        if (std::any_of(uses_in.begin(), uses_in.end(), [&](core::TextRange r) { return inside(range, r); })) {
          names.insert(*name);
        }
      }
      if (names.empty()) continue;
      for (const analysis::PatId pat : arm.pats) {
        const std::optional<core::TextRange> pattern = in_file(linted_.source_map.pat_ranges, pat.value);
        if (!pattern) continue;
        for (std::uint32_t b = 0; b < body_.bindings.size(); ++b) {
          const std::optional<std::string>& name = body_.bindings[BindingId(b)].name;
          const std::optional<core::TextRange> declared = binding_range(BindingId(b));
          if (name && declared && names.contains(*name) && inside(*declared, *pattern)) used[b] = true;
        }
      }
    }
  }
  return used;
}

void BodyLinter::unused_variables() {
  std::vector<bool> used(body_.bindings.size(), false);
  for (const analysis::LocalUse& use : linted_.resolution.local_uses) {
    if (use.owner == body_.owner && use.binding.value < used.size()) used[use.binding.value] = true;
  }
  const std::vector<bool> alternatives = used_across_alternatives();
  for (std::size_t i = 0; i < used.size(); ++i) used[i] = used[i] || alternatives[i];
  for (std::uint32_t i = 0; i < body_.bindings.size(); ++i) {
    const analysis::Binding& binding = body_.bindings[BindingId(i)];
    if (!binding.name || binding.name->starts_with('_') || *binding.name == "self" || used[i]) continue;
    if (named_in_later_lua(BindingId(i))) continue;
    if (auto range = binding_range(BindingId(i))) {
      emit("unused variable `" + *binding.name + "`", *range, core::DiagnosticCode::LintUnusedVariable);
    }
  }
}

// The local a place expression stores into: `p.x`, `v[0]` and `(p).x` all
// store into `p`.
ExprId BodyLinter::place_root(ExprId place) const {
  for (std::size_t steps = 0; steps <= body_.exprs.size(); ++steps) {
    const Expr& inner = body_.expr(place);
    if (const auto* field = inner.get<Expr::Field>()) {
      place = field->receiver;
    } else if (const auto* index = inner.get<Expr::Index>()) {
      place = index->base;
    } else if (const auto* paren = inner.get<Expr::Paren>()) {
      place = paren->inner;
    } else {
      break;
    }
  }
  return place;
}

// What keeps a `mut`: an assignment to the binding itself, an assignment
// into one of its fields or elements, or a call of a method that takes
// `&mut self` on it or on one of its fields or elements.
std::vector<bool> BodyLinter::assigned_bindings() const {
  std::vector<bool> assigned(body_.bindings.size(), false);
  auto mark = [&](std::optional<BindingId> id) {
    if (id && id->value < assigned.size()) assigned[id->value] = true;
  };
  for (const analysis::LocalUse& use : linted_.resolution.local_uses) {
    if (use.owner == body_.owner && use.assigned) mark(use.binding);
  }
  for (std::uint32_t i = 0; i < body_.exprs.size(); ++i) {
    const Expr& e = body_.exprs[i];
    if (const auto* assign = e.get<Expr::Assign>()) {
      // `p.x = 1` and `v[0] = 1` change `p` and `v`.
      mark(single_name_binding(place_root(assign->target)));
      continue;
    }
    const auto* call = e.get<Expr::MethodCall>();
    if (!call || !receivers_) continue;
    // kezc holds the root of the receiver to `mut` as well: `self.items.push(x)`
    // needs `&mut self`, and `b.items.push(x)` a `let mut b`.
    const std::optional<BindingId> binding = single_name_binding(place_root(call->receiver));
    if (!binding) continue;
    const std::optional<std::string>& method = body_.name_ref(call->method).name;
    if (!method) continue;
    const std::optional<analysis::Ty> receiver_ty = receivers_->expr_type(call->receiver);
    if (!receiver_ty) continue;
    // A receiver an error left of no known type may well be one whose
    // method takes `&mut self`; the error is what to mend, not the `mut`.
    if (receiver_ty->is(analysis::TyKind::Unknown)) {
      mark(binding);
      continue;
    }
    const auto resolved = receivers_->members.resolve_method(*receiver_ty, *method);
    if (resolved && resolved->receiver == analysis::ReceiverKind::RefMut) mark(binding);
  }
  return assigned;
}

void BodyLinter::redundant_mut() {
  const std::vector<bool> assigned = assigned_bindings();
  for (std::uint32_t i = 0; i < body_.bindings.size(); ++i) {
    const analysis::Binding& binding = body_.bindings[BindingId(i)];
    if (!binding.is_mutable || !binding.name || binding.name->starts_with('_') || assigned[i]) continue;
    if (named_in_later_lua(BindingId(i))) continue;
    if (auto range = binding_range(BindingId(i))) {
      emit("redundant `mut` \u2014 `" + *binding.name + "` is never assigned", *range,
           core::DiagnosticCode::LintRedundantMut);
    }
  }
}

// The part of a statement a reader should look at; a bare `return`,
// `break` or `continue` has nothing to point at.
std::optional<core::TextRange> BodyLinter::statement_range(const Stmt& stmt) const {
  if (const auto* let = std::get_if<Stmt::Let>(&stmt.kind)) return binding_range(let->binding);
  if (const auto* e = std::get_if<Stmt::Expr>(&stmt.kind)) return expr_range(e->expr);
  if (const auto* ret = std::get_if<Stmt::Return>(&stmt.kind)) {
    return ret->value ? expr_range(*ret->value) : std::nullopt;
  }
  if (const auto* w = std::get_if<Stmt::While>(&stmt.kind)) return expr_range(w->body);
  if (const auto* l = std::get_if<Stmt::Loop>(&stmt.kind)) return expr_range(l->body);
  if (const auto* f = std::get_if<Stmt::For>(&stmt.kind)) return binding_range(f->binding);
  if (const auto* brk = std::get_if<Stmt::Break>(&stmt.kind)) {
    return brk->value ? expr_range(*brk->value) : std::nullopt;
  }
  return std::nullopt;
}

void BodyLinter::unreachable_code() {
  const std::set<analysis::flow::NodeId> reachable =
      analysis::flow::ControlFlowGraph::reachable_from(graph_.nodes, graph_.entry);
  std::vector<core::TextRange> ranges;
  for (const auto& [key, node] : graph_.statement_nodes) {
    if (reachable.contains(node)) continue;
    const auto* block = body_.expr(key.block).get<Expr::Block>();
    if (!block || key.index >= block->stmts.size()) continue;
    if (auto range = statement_range(block->stmts[key.index])) ranges.push_back(*range);
  }
  std::sort(ranges.begin(), ranges.end(),
            [](core::TextRange a, core::TextRange b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
  for (core::TextRange range : ranges) emit("unreachable code", range, core::DiagnosticCode::LintUnreachableCode);
}

// The parser makes every `loop` an expression, whose range is the whole
// `loop`; a `loop` statement lowered from elsewhere keeps no range of its
// own and is not reported.
void BodyLinter::loops_without_exit() {
  std::map<std::uint32_t, ExprId> loop_of_body;
  for (std::uint32_t i = 0; i < body_.exprs.size(); ++i) {
    if (const auto* loop = body_.exprs[i].get<Expr::Loop>()) loop_of_body.emplace(loop->body.value, ExprId(i));
  }
  for (const analysis::flow::LoopRecord& loop : graph_.loops) {
    const std::set<analysis::flow::NodeId> reachable =
        analysis::flow::ControlFlowGraph::reachable_from(graph_.nodes, loop.body_entry);
    if (reachable.contains(loop.exit) || reachable.contains(graph_.exit)) continue;
    const auto expr = loop_of_body.find(loop.body.value);
    if (expr == loop_of_body.end()) continue;
    if (auto range = expr_range(expr->second)) {
      emit("`loop` without an exit may run forever", *range, core::DiagnosticCode::LintInfiniteLoop);
    }
  }
}

void BodyLinter::while_let_scrutinees() {
  for (const Expr& e : body_.exprs) {
    const auto* block = e.get<Expr::Block>();
    if (!block) continue;
    for (const Stmt& stmt : block->stmts) {
      const auto* loop = std::get_if<Stmt::While>(&stmt.kind);
      if (!loop) continue;
      const auto* let = std::get_if<analysis::Condition::Let>(&loop->condition.value);
      if (!let) continue;
      const auto* path = body_.expr(let->value).get<Expr::Path>();
      if (!path || path->segments.empty()) continue;
      const auto* target = linted_.resolution.target(path->segments.back()).get<analysis::LocalTarget::Binding>();
      if (!target) continue;
      const std::optional<core::TextRange> loop_body = expr_range(loop->body);
      const std::optional<core::TextRange> scrutinee = expr_range(let->value);
      if (!loop_body || !scrutinee) continue;
      const bool updated =
          std::any_of(linted_.resolution.local_uses.begin(), linted_.resolution.local_uses.end(),
                      [&](const analysis::LocalUse& use) {
                        if (!use.assigned || use.owner != target->owner || use.binding != target->binding) {
                          return false;
                        }
                        const auto& ranges = linted_.source_map.name_ref_ranges;
                        if (use.name_ref.value >= ranges.size()) return false;
                        const SourceRange& at = ranges[use.name_ref.value];
                        return at.file == linted_.file && at.start >= loop_body->start && at.end <= loop_body->end;
                      });
      if (!updated) {
        emit("`while let` scrutinee is never updated in the loop body", *scrutinee,
             core::DiagnosticCode::LintInfiniteLoop);
      }
    }
  }
}

}  // namespace

std::vector<Diagnostic> body_lints(const LintedBody& linted, const MethodReceivers* receivers) {
  return BodyLinter(linted, receivers).run();
}

std::vector<Diagnostic> unused_function_lints(const analysis::DefMap& def_map, analysis::FileId file,
                                              const OccurrenceContainers& containers,
                                              const std::vector<std::string_view>& lua_blocks) {
  std::vector<Diagnostic> out;
  for (const analysis::Definition& definition : def_map.definitions()) {
    if (definition.kind != analysis::DefinitionKind::Function || definition.name_range.file != file ||
        definition.visibility == analysis::Visibility::Public) {
      continue;
    }
    const std::vector<analysis::DefId> named_from = containers(definition.id);
    // Calls from its own body alone leave a function as unused as none.
    const bool used = std::any_of(named_from.begin(), named_from.end(),
                                  [&](analysis::DefId container) { return container != definition.id; });
    if (used) continue;
    if (std::any_of(lua_blocks.begin(), lua_blocks.end(),
                    [&](std::string_view block) { return names_word(block, definition.name); })) {
      continue;
    }
    out.push_back(Diagnostic{"unused function `" + definition.name + "`", definition.name_range.range, file,
                             core::DiagnosticCode::LintUnusedFunction, DiagnosticClass::Lint});
  }
  return out;
}

}  // namespace kez::ide

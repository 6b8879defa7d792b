// Any text's bodies can be walked without a crash: the scopes, the local
// resolution and the control-flow graph of every function and of the chunk.
// What is built stays consistent: scopes form a tree whose entries point at
// scopes that exist, targets name bindings of the body, and every edge of the
// graph names a node of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/analysis/body.hpp"
#include "server/analysis/flow.hpp"
#include "server/analysis/scope.hpp"
#include "server/syntax/parser.hpp"

namespace {

using namespace kez::analysis;

void require(bool ok) {
  if (!ok) std::abort();
}

void check_entries(const std::vector<std::optional<ScopeId>>& table, std::size_t ids, std::size_t scopes) {
  require(table.size() == ids);
  for (const auto& e : table) require(!e || e->value < scopes);
}

void check(const Body& body) {
  const BodyScopes scopes = BodyScopes::build(body);
  const std::size_t n = scopes.scopes.size();
  require(n > 0 && !scopes.scopes[0].parent);
  for (std::uint32_t i = 1; i < n; ++i) require(scopes.scopes[i].parent && scopes.scopes[i].parent->value < i);
  check_entries(scopes.expr_scopes, body.exprs.size(), n);
  check_entries(scopes.pat_scopes, body.pats.size(), n);
  check_entries(scopes.binding_scopes, body.bindings.size(), n);
  check_entries(scopes.name_ref_scopes, body.name_refs.size(), n);

  const BodyResolution res = BodyResolution::resolve_body(body, scopes);
  require(res.targets.size() == body.name_refs.size());
  for (const LocalTarget& t : res.targets) {
    if (const auto* b = t.get<LocalTarget::Binding>()) require(b->binding.value < body.bindings.size());
  }
  for (const LocalUse& u : res.local_uses) {
    for (ExprId c : u.closures) require(body.expr(c).get<Expr::Closure>() != nullptr);
  }

  const flow::ControlFlowGraph cfg = flow::ControlFlowGraph::build(body);
  for (const flow::Node& node : cfg.nodes) {
    for (flow::NodeId s : node.successors) require(s.value < cfg.nodes.size());
  }
  for (const flow::LoopRecord& l : cfg.loops) require(l.body_entry.value < cfg.nodes.size());
  require(flow::ControlFlowGraph::reachable_from(cfg.nodes, cfg.entry).count(cfg.entry) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parse = kez::syntax::parse_source_file(text);
  std::uint32_t owner = 0;
  for (const auto& ev : parse.root.preorder()) {
    if (ev.kind != kez::syntax::WalkEventKind::Enter) continue;
    const auto kind = ev.element.kind();
    if (kind != kez::syntax::SyntaxKind::FnDecl && kind != kez::syntax::SyntaxKind::TraitMethodSig) continue;
    check(lower_fn_body(DefId(++owner), FileId(1), ev.element).body);
  }
  check(lower_chunk_body(DefId(0), FileId(1), parse.root).body);
  return 0;
}

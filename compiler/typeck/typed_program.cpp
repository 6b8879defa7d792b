/*
 * Finds the definitions code generation asks for in the resolver's tables, mostly by module and
 * position in the syntax tree, and stops the compiler when an entry is missing. The item lookups
 * go through item_target() and then check that the target is of the expected kind.
 * validate_items() walks the module tree with the same lookups and discards their results, so a
 * gap in the item tables surfaces there rather than at a later lookup. It doesn't cover expression
 * targets or inherited methods, which are checked only when asked for.
 */
#include "compiler/typeck/typed_program.hpp"

#include <string>
#include <utility>

#include "common/core/stop.hpp"

namespace kez::typeck {

namespace {

std::string show(hir::ModuleId id) { return "ModuleId(" + std::to_string(id.value) + ")"; }
std::string show(hir::DefId id) { return "DefId(" + std::to_string(id.value) + ")"; }
std::string show(ast::ExprId id) {
  return "ExprId { file: " + std::to_string(id.file) + ", local: " + std::to_string(id.local) + " }";
}
std::string show(std::uint32_t n) { return std::to_string(n); }

// Fills each "{}" of `pattern` with the next part, in order.
template <class... Parts>
std::string format(std::string_view pattern, const Parts&... parts) {
  // Placeholders beyond the last part stay as written, and inserted text is not scanned again.
  // With module 2 and item 5, "typed item {}/{}" becomes "typed item ModuleId(2)/5".
  std::vector<std::string> texts{show(parts)...};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < texts.size()) {
      out += texts[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Being noreturn lets callers use an iterator straight after their check, and lets
// inherited_method() end without a return value.
[[noreturn]] void stop(const std::string& message) { core::internal_stop(message); }

const hir::ResolvedTarget& item_target(const hir::ResolvedHir& hir, hir::ModuleId module, std::uint32_t item) {
  auto it = hir.item_targets.find({module, item});
  // A failed resolution can leave an Error target in the table, so finding the key is not enough.
  if (it == hir.item_targets.end() || it->second.tag == hir::ResolvedTarget::Tag::Error) {
    stop(format("typed item {}/{} has no resolved target", module, item));
  }
  return it->second;
}

// An explicit stack of (module, items, next index): module nesting follows
// the directory tree, which need not be shallow.
struct Frame {
  hir::ModuleId module;
  // Borrowed from the syntax tree, which has to outlive the walk.
  const std::vector<ast::Item>* items;
  std::size_t next = 0;
};

}  // namespace

hir::ModuleId TypedProgram::child_module(hir::ModuleId module, std::uint32_t item) const {
  const auto& target = item_target(hir, module, item);
  if (target.tag != hir::ResolvedTarget::Tag::Module) {
    stop(format("typed item {}/{} is not a module", module, item));
  }
  return target.as_module();
}

hir::DefId TypedProgram::item_definition(hir::ModuleId module, std::uint32_t item) const {
  const auto& target = item_target(hir, module, item);
  if (target.tag != hir::ResolvedTarget::Tag::Def) {
    stop(format("typed item {}/{} is not a definition", module, item));
  }
  return target.as_def();
}

hir::DefId TypedProgram::extern_function(hir::ModuleId module, std::uint32_t block, std::uint32_t function) const {
  auto it = hir.extern_slots.find({module, block, function});
  if (it == hir.extern_slots.end()) {
    stop(format("typed extern {}/{}/{} has no definition", module, block, function));
  }
  return it->second;
}

hir::DefId TypedProgram::implementation_method(hir::ModuleId module, std::uint32_t impl, std::uint32_t method) const {
  auto it = hir.impl_method_slots.find({module, impl, method});
  if (it == hir.impl_method_slots.end()) {
    stop(format("typed impl method {}/{}/{} has no definition", module, impl, method));
  }
  return it->second;
}

hir::DefId TypedProgram::inherited_method(hir::DefId owner, hir::DefId trait_method) const {
  // More than one type can inherit the same trait method, so a match on the trait method only
  // narrows the search; the owner of the inheriting definition decides.
  for (const auto& [method, inherited_from] : hir.inherited_methods) {
    if (inherited_from != trait_method) continue;
    // The bound is checked before defs is indexed, and the tag before owner(), which is asked of
    // methods only.
    if (method.value >= hir.defs.size()) continue;
    const auto& kind = hir.defs[method.value].kind;
    if (kind.tag == hir::DefKind::Tag::Method && kind.owner() == owner) return method;
  }
  stop(format("trait method {} has no inherited definition for {}", trait_method, owner));
}

hir::ResolvedTarget TypedProgram::expression_target(ast::ExprId expr) const {
  auto it = hir.expr_targets.find(expr);
  if (it == hir.expr_targets.end() || it->second.tag == hir::ResolvedTarget::Tag::Error) {
    stop(format("typed expression {} has no resolved target", expr));
  }
  return it->second;
}

void TypedProgram::validate_items(hir::ModuleId root, const std::vector<ast::Item>& root_items) const {
  std::vector<Frame> stack{{root, &root_items, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.items->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before a child is pushed, so the parent later resumes at the next
    // sibling. That push may reallocate the stack and leave `frame` dangling, so the module is
    // copied out here; `item` refers to the syntax tree, not the stack, and stays valid.
    const auto index = static_cast<std::uint32_t>(frame.next++);
    const hir::ModuleId module = frame.module;
    const ast::Item& item = (*frame.items)[index];

    if (std::holds_alternative<ast::Item::Annotation>(item) || std::holds_alternative<ast::Item::Fn>(item) ||
        std::holds_alternative<ast::Item::Struct>(item)) {
      item_definition(module, index);
    } else if (const auto* decl = std::get_if<ast::Item::Enum>(&item)) {
      hir::DefId def = item_definition(module, index);
      for (std::uint32_t j = 0; j < decl->variants.size(); ++j) {
        // Variants are keyed by the enum's definition rather than by module and item index, so the
        // definition has to be found first.
        if (!hir.variant_slots.contains({def, j})) {
          stop(format("typed enum variant {}/{} has no definition", def, j));
        }
      }
    } else if (const auto* decl = std::get_if<ast::Item::Trait>(&item)) {
      hir::DefId def = item_definition(module, index);
      for (std::uint32_t j = 0; j < decl->methods.size(); ++j) {
        if (!hir.trait_method_slots.contains({def, j})) {
          stop(format("typed trait method {}/{} has no definition", def, j));
        }
      }
    } else if (const auto* decl = std::get_if<ast::Item::Impl>(&item)) {
      // Impls have a table of their own, keyed by module and index; checking it separately catches
      // a gap even when the impl has no methods.
      if (!hir.impls.contains({module, index})) {
        stop(format("typed impl {}/{} has no resolved target", module, index));
      }
      for (std::uint32_t j = 0; j < decl->methods.size(); ++j) implementation_method(module, index, j);
    } else if (const auto* decl = std::get_if<ast::Item::Extern>(&item)) {
      for (std::uint32_t j = 0; j < decl->functions.size(); ++j) extern_function(module, index, j);
    } else if (const auto* decl = std::get_if<ast::Item::Module>(&item)) {
      // The child's items are validated before the next sibling.
      stack.push_back(Frame{child_module(module, index), &decl->items, 0});
    }
    // use: nothing to look up.
  }
}

}  // namespace kez::typeck

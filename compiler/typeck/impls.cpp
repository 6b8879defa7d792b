#include <string>

#include "common/core/stop.hpp"
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {
std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// Where a report about a whole impl points: its first method's name, or
// for an impl without methods the type it names, so that the report names
// the file and line of the impl in whatever module it is written.
const ast::SourceRange& report_range(const ast::Item::Impl& impl) {
  return impl.methods.empty() ? impl.self_range : impl.methods.front().name_range;
}
}  // namespace

// The standard types have no table of the program's own to hold methods:
// the Lua for an impl of one would index a global that does not exist and
// fail as the program loads.
bool Tc::check_impl_target(const ast::Item::Impl& impl, hir::ModuleId module, std::uint32_t index) {
  auto target = hir.impls.find({module, index});
  const auto builtin = hir.builtin_module();
  if (target == hir.impls.end() || !builtin || module == *builtin) return true;
  const hir::DefId self_type = target->second.self_type;
  if (self_type.value >= hir.defs.size()) core::internal_stop("impl names a type outside the program");
  const hir::DefData& self = hir.defs[self_type.value];
  if (self.module != *builtin) return true;
  std::string message = "cannot implement methods for the standard type " + ticked(self.name);
  report(core::DiagnosticCode::NameInvalidDeclaration, report_range(impl), std::move(message));
  return false;
}

// A trait object or generic receiver calls whatever the value holds, so an
// impl that leaves out a required method, or declares it with another
// shape, would fail only at run time. Types are compared with
// `compatible`: the trait's own parameters and `Self` are open and accept
// whatever the impl writes there. The two number kinds do not mix: a call
// through the trait passes and expects what the trait declares, and no
// value is converted on its way into or out of the impl's method. Builtin
// traits declare no methods and are not checked.
void Tc::check_impl_against_trait(const ast::Item::Impl& impl, hir::ModuleId module, std::uint32_t index) {
  auto target = hir.impls.find({module, index});
  if (target == hir.impls.end() || !target->second.trait_target) return;
  const hir::TraitTarget& trait = *target->second.trait_target;
  if (trait.tag != hir::TraitTarget::Tag::Def || trait.def.value >= hir.defs.size()) return;
  const std::string& trait_name = hir.defs[trait.def.value].name;
  const hir::DefId self_type = target->second.self_type;
  const std::string self_name = self_type.value < hir.defs.size() ? hir.defs[self_type.value].name : "?";

  // Members first, in the impl's order.
  for (std::uint32_t j = 0; j < impl.methods.size(); ++j) {
    const ast::FnDecl& method = impl.methods[j];
    auto slot = hir.impl_method_slots.find({module, index, j});
    if (slot == hir.impl_method_slots.end()) continue;
    auto implemented = hir.implemented_trait_methods.find(slot->second);
    if (implemented == hir.implemented_trait_methods.end()) {
      err(method.name_range, "method " + ticked(method.name) + " is not a member of trait " + ticked(trait_name));
      continue;
    }
    const hir::DefId trait_method = implemented->second;
    auto receiver = trait_method_receivers.find(trait_method);
    if (receiver != trait_method_receivers.end() && receiver->second != method.has_self) {
      err(method.name_range, "method " + ticked(method.name) + (method.has_self ? " takes" : " lacks") +
                                 " a `self` receiver, unlike its declaration in trait " + ticked(trait_name));
      continue;
    }
    auto declared = method_sigs.find(trait_method);
    auto written = method_sigs.find(slot->second);
    if (declared == method_sigs.end() || written == method_sigs.end()) continue;
    const FnSig& want = *declared->second;
    const FnSig& have = *written->second;
    if (want.params->size() != have.params->size()) {
      err(method.name_range, "method " + ticked(method.name) + " takes " + std::to_string(have.params->size()) +
                                 " parameters but trait " + ticked(trait_name) + " declares " +
                                 std::to_string(want.params->size()));
      continue;
    }
    for (std::size_t k = 0; k < want.params->size(); ++k) {
      const Ty& a = (*want.params)[k];
      const Ty& b = (*have.params)[k];
      if (compatible_as_declared(a, b) && !numbers_differ(a, b)) continue;
      err(method.params[k].name_range, "parameter " + std::to_string(k + 1) + " of method " + ticked(method.name) +
                                           " has type " + ticked(b.name()) + " but trait " + ticked(trait_name) +
                                           " declares " + ticked(a.name()));
    }
    // What the trait declares is what callers through it get: a trait
    // object there met by a number would be used as one it is not.
    if (!compatible_as_declared(want.ret, have.ret) || numbers_differ(want.ret, have.ret)) {
      err(method.name_range, "method " + ticked(method.name) + " returns " + ticked(have.ret.name()) + " but trait " +
                                 ticked(trait_name) + " declares " + ticked(want.ret.name()));
    }
  }

  // Then every required method the impl leaves out, in the trait's order.
  for (std::uint32_t j = 0;; ++j) {
    auto slot = hir.trait_method_slots.find({trait.def, j});
    if (slot == hir.trait_method_slots.end()) break;
    const hir::DefId trait_method = slot->second;
    if (hir.default_methods.contains(trait_method)) continue;
    const std::string& name = hir.defs[trait_method.value].name;
    bool written = false;
    for (const auto& method : impl.methods) written = written || method.name == name;
    if (written) continue;
    std::string message = "impl of trait " + ticked(trait_name) + " for " + ticked(self_name) +
                          " is missing method " + ticked(name);
    // The impl as a whole lacks it: reported on its `impl` line, at the
    // trait's name written there, rather than at a method it does have.
    err(impl.trait_range, std::move(message));
  }
}

}  // namespace kez::typeck

#include "compiler/typeck/tc.hpp"

#include <algorithm>
#include <utility>

#include "common/core/stop.hpp"
#include "compiler/typeck/relations.hpp"

namespace kez::typeck {

namespace {

const hir::ModuleData* module_data(const hir::ResolvedHir& hir, hir::ModuleId module) {
  if (module.value >= hir.modules.size()) return nullptr;
  return &hir.modules[module.value];
}

template <class Table>
auto find_name(const Table& table, std::string_view name) -> std::optional<typename Table::mapped_type> {
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<hir::DefId> find_member(const hir::MemberTable& table, hir::DefId owner, std::string_view name) {
  auto it = table.find(std::pair<hir::DefId, std::string_view>{owner, name});
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Per written type argument of an impl's self type, the impl parameter
// it names; empty when it names none. Impls may precede their type, so the
// count is checked against the type's where the list is used.
std::vector<std::optional<ast::GenericParam>> impl_type_arguments(const ast::Item::Impl& impl) {
  std::vector<std::optional<ast::GenericParam>> out;
  bool any = false;
  for (const std::string& written : impl.self_type_args) {
    auto param = std::find_if(impl.generics.begin(), impl.generics.end(),
                              [&](const ast::GenericParam& p) { return !written.empty() && p.name == written; });
    if (param == impl.generics.end()) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(*param);
    any = true;
  }
  if (!any) out.clear();
  return out;
}

// The parameters a method sees: its impl's or trait's, with the bounds its
// own `where` clause puts on them there, then its own.
template <class Method>
std::vector<ast::GenericParam> method_generics(const std::vector<ast::GenericParam>& owner, const Method& method) {
  std::vector<ast::GenericParam> generics = merge_generics(owner, method.generics);
  for (const ast::GenericParam& extra : method.owner_bounds) {
    for (std::size_t i = 0; i < owner.size(); ++i) {
      if (generics[i].id != extra.id) continue;
      generics[i].bounds.insert(generics[i].bounds.end(), extra.bounds.begin(), extra.bounds.end());
      break;
    }
  }
  return generics;
}

}  // namespace

// ------------------------------------------------------------------ creation

Tc::Tc(const std::vector<ast::Item>& root_items, const hir::ResolvedHir& resolved) : hir(resolved) {
  collect_standard_receiver_types();
  collect_identity_declarations(root_items, hir.root_module);
  // A type that inherits a trait's default method shares the trait
  // method's very signature record.
  for (const auto& [inherited, trait_method] : hir.inherited_methods) {
    auto it = method_sigs.find(trait_method);
    if (it == method_sigs.end()) continue;
    auto sig = it->second;
    fn_sigs[inherited] = sig;
    method_sigs[inherited] = sig;
  }
}

std::shared_ptr<const FnSig> Tc::collect_sig(const std::vector<ast::GenericParam>& generics,
                                             const std::vector<ast::Param>& params,
                                             const ast::Box<ast::Type>& return_type) {
  set_gen_bounds(generics);
  FnSig sig = sig_of(params, return_type);
  if (!generics.empty()) sig.generics = std::make_shared<const std::vector<ast::GenericParam>>(generics);
  sig.bounds = gen_bounds;
  sig.bound_args = gen_bound_args;
  return std::make_shared<const FnSig>(std::move(sig));
}

void Tc::collect_identity_declarations(const std::vector<ast::Item>& root_items, hir::ModuleId root) {
  // Module items nest as deep as the directory tree; walk them with an
  // explicit stack, finishing a child module before the next sibling.
  struct Frame {
    hir::ModuleId module;
    const std::vector<ast::Item>* items;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{root, &root_items, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.items->size()) {
      stack.pop_back();
      continue;
    }
    const auto index = static_cast<std::uint32_t>(frame.next++);
    const hir::ModuleId module = frame.module;
    const ast::Item& item = (*frame.items)[index];
    const hir::ModuleData* data = module_data(hir, module);
    if (!data) continue;

    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      auto sig = collect_sig(fn->generics, fn->params, fn->return_type);
      if (auto def = find_name(data->values, fn->name)) fn_sigs[*def] = std::move(sig);
    } else if (const auto* decl = std::get_if<ast::Item::Struct>(&item)) {
      set_gen_bounds(decl->generics);
      std::vector<StructField> fields;
      fields.reserve(decl->fields.size());
      for (const auto& field : decl->fields) fields.push_back({field.name, ty_of(field.ty), field.name_range});
      if (auto def = find_name(data->types, decl->name)) {
        struct_fields[*def] = std::move(fields);
        if (!decl->generics.empty()) type_generics[*def] = decl->generics;
      }
    } else if (const auto* decl = std::get_if<ast::Item::Enum>(&item)) {
      set_gen_bounds(decl->generics);
      auto def = find_name(data->types, decl->name);
      if (!def) continue;
      if (!decl->generics.empty()) type_generics[*def] = decl->generics;
      for (const auto& variant : decl->variants) {
        auto variant_def = find_member(hir.variants, *def, variant.name);
        if (!variant_def) continue;
        if (const auto* tuple = std::get_if<ast::VariantKind::Tuple>(&variant.kind)) {
          std::vector<Ty> types;
          for (const auto& type : tuple->types) types.push_back(ty_of(type));
          variant_payloads[*variant_def] = VariantPayload::of_tuple(std::move(types));
        } else if (const auto* record = std::get_if<ast::VariantKind::Struct>(&variant.kind)) {
          std::vector<std::pair<std::string, Ty>> fields;
          for (const auto& field : record->fields) fields.emplace_back(field.name, ty_of(field.ty));
          variant_payloads[*variant_def] = VariantPayload::of_struct(std::move(fields));
        }
      }
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      auto target = hir.impls.find({module, index});
      if (target == hir.impls.end()) continue;
      const hir::DefId self_type = target->second.self_type;
      const auto receiver_params = impl_type_arguments(*impl);
      // A method's signature written with `Self` gives callers the impl's
      // type, as `self` has it.
      written_self = impl_self_ty(*impl, self_type, module);
      const auto& trait = target->second.trait_target;
      if (trait && trait->tag == hir::TraitTarget::Tag::Def && !impl->trait_arg_types.empty()) {
        std::vector<Ty> trait_args;
        trait_args.reserve(impl->trait_arg_types.size());
        for (const auto& written : impl->trait_arg_types) trait_args.push_back(ty_of(written));
        impl_trait_args[{self_type, trait->def}].push_back(ImplTraitArgs{*written_self, std::move(trait_args)});
      }
      for (const auto& method : impl->methods) {
        auto def = find_member(hir.methods, self_type, method.name);
        if (!def) continue;
        if (!receiver_params.empty()) impl_receiver_params[*def] = receiver_params;
        if (method.has_self && written_self && written_self->is(TyTag::Named) && !written_self->args().empty()) {
          impl_receiver_types[*def] = *written_self;
        }
        auto generics = method_generics(impl->generics, method);
        set_gen_bounds(generics);
        FnSig sig = sig_of(method.params, method.return_type);
        sig.generics = std::make_shared<const std::vector<ast::GenericParam>>(std::move(generics));
        sig.bounds = gen_bounds;
        sig.bound_args = gen_bound_args;
        sig.mut_receiver = method.has_self && method.self_mut;
        if (method.has_self) info.receiver_method_arity[*def] = static_cast<std::uint32_t>(method.params.size());
        auto shared = std::make_shared<const FnSig>(std::move(sig));
        fn_sigs[*def] = shared;
        method_sigs[*def] = shared;
      }
      written_self.reset();
    } else if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      auto trait_def = find_name(data->types, trait->name);
      if (!trait_def) continue;
      if (!trait->generics.empty()) trait_generics[*trait_def] = trait->generics;
      for (const auto& method : trait->methods) {
        auto def = find_member(hir.trait_methods, *trait_def, method.name);
        if (!def) continue;
        trait_method_receivers[*def] = method.has_self;
        auto generics = method_generics(trait->generics, method);
        set_gen_bounds(generics);
        FnSig sig = sig_of(method.params, method.return_type);
        written_self = Ty::param(trait_self_param(*trait_def), "Self");
        FnSig self_typed = sig_of(method.params, method.return_type);
        written_self.reset();
        sig.generics = std::make_shared<const std::vector<ast::GenericParam>>(std::move(generics));
        sig.bounds = gen_bounds;
        sig.bound_args = gen_bound_args;
        sig.mut_receiver = method.has_self && method.self_mut;
        if (self_typed.ret != sig.ret || *self_typed.params != *sig.params) {
          self_typed.generics = sig.generics;
          self_typed.bounds = sig.bounds;
          self_typed.bound_args = sig.bound_args;
          self_typed.mut_receiver = sig.mut_receiver;
          self_typed_sigs[*def] = std::make_shared<const FnSig>(std::move(self_typed));
        }
        auto shared = std::make_shared<const FnSig>(std::move(sig));
        fn_sigs[*def] = shared;
        method_sigs[*def] = shared;
      }
    } else if (const auto* block = std::get_if<ast::Item::Extern>(&item)) {
      for (const auto& fn : block->functions) {
        set_gen_bounds(fn.generics);
        FnSig sig = sig_of(fn.params, fn.return_type);
        if (!fn.generics.empty()) {
          sig.generics = std::make_shared<const std::vector<ast::GenericParam>>(fn.generics);
        }
        sig.bounds = gen_bounds;
        sig.bound_args = gen_bound_args;
        sig.variadic = fn.variadic;
        if (auto def = find_name(data->values, fn.name)) fn_sigs[*def] = std::make_shared<const FnSig>(std::move(sig));
      }
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      if (auto id = find_name(data->children, child->name)) stack.push_back(Frame{*id, &child->items, 0});
    }
    // annotation, use: nothing to collect.
  }
}

void Tc::set_gen_bounds(const std::vector<ast::GenericParam>& generics) {
  gen_bounds.clear();
  gen_bound_args.clear();
  for (const auto& param : generics) {
    std::vector<hir::TraitTarget> bounds;
    for (const auto& bound : param.bounds) {
      auto it = hir.trait_ref_targets.find(bound.id);
      if (it == hir.trait_ref_targets.end()) continue;
      bounds.push_back(it->second);
      if (bound.args.empty() || it->second.tag != hir::TraitTarget::Tag::Def) continue;
      std::vector<Ty> args;
      args.reserve(bound.args.size());
      for (const auto& argument : bound.args) args.push_back(ty_of(argument));
      gen_bound_args[param.id].emplace_back(it->second.def, std::move(args));
    }
    gen_bounds[param.id] = std::move(bounds);
  }
}

// ------------------------------------------------------------------ bodies

void Tc::check_items(const std::vector<ast::Item>& items, hir::ModuleId module) {
  const hir::ModuleData* data = module_data(hir, module);
  const hir::ModuleId outer_module = current_module;
  current_module = module;
  for (std::uint32_t index = 0; index < items.size(); ++index) {
    const ast::Item& item = items[index];
    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      check_fn(fn->generics, fn->params, fn->return_type, fn->body, fn->name_range, std::nullopt,
               collected_sig(module, index));
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      if (check_impl_target(*impl, module, index)) check_impl_against_trait(*impl, module, index);
      auto target = hir.impls.find({module, index});
      Ty self = target == hir.impls.end() ? Ty::unknown() : impl_self_ty(*impl, target->second.self_type, module);
      written_self = self;
      for (const auto& method : impl->methods) {
        auto generics = method_generics(impl->generics, method);
        check_fn(generics, method.params, method.return_type, method.body, method.name_range,
                 method.has_self ? std::optional<Ty>(self) : std::nullopt);
      }
      written_self.reset();
    } else if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      // `self` in a default body is any implementing type, known only
      // through the trait: typed as the trait object, its calls of the
      // trait's methods yield their declared types, so what the body does
      // with them (String methods, concatenation, division) is lowered for
      // those types instead of being left untyped.
      std::optional<hir::DefId> trait_def = data ? find_name(data->types, trait->name) : std::nullopt;
      const Ty self = trait_def ? Ty::dyn(*trait_def, trait->name) : Ty::unknown();
      // A parameter written `Self` is the same implementing type as `self`.
      written_self = self;
      for (const auto& method : trait->methods) {
        if (!method.body) continue;
        // A default body sees the trait's parameters and its own, with
        // their bounds: a parameter without any has no methods.
        check_fn(method_generics(trait->generics, method), method.params, method.return_type, *method.body, method.name_range,
                 method.has_self ? std::optional<Ty>(self) : std::nullopt);
      }
      written_self.reset();
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      if (!data) continue;
      auto id = find_name(data->children, child->name);
      if (!id) continue;
      check_items(child->items, *id);
      current_module = *id;
      block(child->body);
      current_module = module;
    }
  }
  current_module = outer_module;
}

// A function's signature is recorded under the definition its name finds
// in the module, the last item of that name; an earlier item of the same
// name (a duplicate) has none of its own and is typed from its text.
const FnSig* Tc::collected_sig(hir::ModuleId module, std::uint32_t index) const {
  const hir::ResolvedTarget* target = hir.item_targets.get({module, index});
  if (target == nullptr || !target->is_def()) return nullptr;
  const std::shared_ptr<const FnSig>* sig = fn_sigs.get(target->as_def());
  return sig == nullptr ? nullptr : sig->get();
}

void Tc::check_fn(const std::vector<ast::GenericParam>& generics, const std::vector<ast::Param>& params,
                  const ast::Box<ast::Type>& written_return, const ast::Block& body,
                  const ast::SourceRange& name_range, const std::optional<Ty>& self_type, const FnSig* known) {
  set_gen_bounds(generics);
  const std::size_t used_mark = used_branching_values.size();
  push();
  if (self_type) bind("self", *self_type);
  // The collected signature holds the very types the parameters' written
  // types give; taking them from it saves walking those types again.
  const std::vector<Ty>* known_params =
      known != nullptr && known->params->size() == params.size() ? known->params.get() : nullptr;
  // A function's parameters are bound one after another, so each one's
  // binding site is usually the entry after the previous one's.
  auto site = hir.binding_sites.end();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ast::Param& param = params[i];
    bind(param.name, known_params != nullptr ? (*known_params)[i] : ty_of(param.ty));
    const auto& at = param.name_range;
    const hir::BindingKey key{at.file, at.start, at.len};
    if (site != hir.binding_sites.end()) ++site;
    if (site == hir.binding_sites.end() || (*site).first != key) site = hir.binding_sites.position(key);
    if (site != hir.binding_sites.end()) param_locals.insert((*site).second);
  }
  const Ty expected = known_params != nullptr ? known->ret : written_return ? ty_of(*written_return) : Ty::unit();
  std::optional<Ty> saved = std::move(return_type);
  return_type = written_return ? std::optional<Ty>(expected) : std::nullopt;
  std::optional<Ty> saved_body_return = std::move(body_return);
  body_return = expected;

  // A call that is the body's value is held to the written return type as
  // an annotated `let` holds its call; a body checked inside this one has
  // its own.
  // Swapped out rather than moved: GCC 12 reads a moved-from optional's
  // payload as possibly uninitialized when it is destroyed.
  std::optional<std::pair<ast::ExprId, Ty>> outer_call;
  outer_call.swap(annotated_call);
  if (written_return && body.tail && std::holds_alternative<ast::ExprKind::Call>(body.tail->kind)) {
    annotated_call.emplace(body.tail->id, expected);
  }
  if (written_return && body.tail) place_branch_lists(expected, *body.tail);
  const Ty found = block(body);
  annotated_call.swap(outer_call);
  if (body.tail) coerce_to_float(expected, found, *body.tail);
  if (body.tail && !expected.is(TyTag::Unit)) check_if_value(*body.tail, found);

  // A body without a tail is checked through its `return` statements, and
  // a unit function may end in any expression.
  auto mismatch = [&](const Ty& value) {
    return "expected return type `" + expected.name() + "`, found `" + value.name() + "`";
  };
  // One that can also reach its end gives the caller nothing (nil) there.
  // It is shown at the function's name, as a block has no range of its
  // own. Declaration files' bodies stand for code elsewhere.
  if (!body.tail && !expected.is_open() && !compatible(expected, Ty::unit()) && !endless_blocks.contains(&body)) {
    const hir::ModuleData* data = module_data(hir, current_module);
    if (data == nullptr || !data->declaration) err(name_range, mismatch(Ty::unit()));
  }
  if (body.tail && !expected.is(TyTag::Unit)) {
    // A tail that never finishes (`if` and `else` that both return) gives
    // no value to hold against the type.
    const bool ends = never_ends(*body.tail, found);
    if (!ends && breaks_rigid(expected, found, true)) {
      drop_branch_function_values(*body.tail);
      err(body.tail->range, mismatch(found));
    } else if (!expected.is_open()) {
      if (!ends && !fits_written(expected, found, *body.tail) && !first_branch_fits(expected, *body.tail, true)) {
        drop_branch_function_values(*body.tail);
        err(body.tail->range, mismatch(found));
      } else {
        check_branch_values(expected, *body.tail, mismatch);
      }
    } else if (!ends) {
      // A trait object: each branch may build its own implementing type.
      check_branch_values(expected, *body.tail, mismatch);
    }
  }
  report_disagreeing_branches(used_mark);
  return_type = std::move(saved);
  body_return = std::move(saved_body_return);
  pop();
  gen_bounds.clear();
}

// ------------------------------------------------------------------ types

Ty Tc::named_type(hir::DefId def) const {
  if (def.value >= hir.defs.size()) core::internal_stop("named type of a definition outside the program");
  return cached_named_type(def);
}

const Ty& Tc::cached_named_type(hir::DefId def) const {
  if (named_types_.size() < hir.defs.size()) named_types_.resize(hir.defs.size());
  Ty& named = named_types_[def.value];
  if (named.is(TyTag::Unknown)) named = Ty::named(def, hir.defs[def.value].name);
  return named;
}

Ty Tc::applied_type(hir::DefId def, const GenericBindings& bindings) const {
  if (bindings.empty()) return named_type(def);
  auto generics = type_generics.find(def);
  if (generics == type_generics.end()) return named_type(def);
  std::vector<Ty> args;
  args.reserve(generics->second.size());
  bool any = false;
  for (const auto& param : generics->second) {
    auto bound = bindings.find(param.id);
    if (bound == bindings.end() || bound->second.is(TyTag::Unknown)) {
      args.push_back(Ty::unknown());
      continue;
    }
    args.push_back(bound->second);
    any = true;
  }
  if (!any) return named_type(def);
  return Ty::named(def, named_type(def).ident(), std::move(args));
}

GenericBindings Tc::type_arguments(const Ty& named) const {
  GenericBindings out;
  if (!named.is(TyTag::Named) || named.args().empty()) return out;
  auto generics = type_generics.find(named.def());
  if (generics == type_generics.end()) return out;
  const auto args = named.args();
  bool any = false;
  for (std::size_t i = 0; i < generics->second.size(); ++i) {
    const ast::GenericParam& param = generics->second[i];
    if (i < args.size() && !args[i].is(TyTag::Unknown)) {
      out.emplace(param.id, args[i]);
      any = true;
    } else {
      out.emplace(param.id, Ty::param(param.id, param.name));
    }
  }
  if (!any) out.clear();
  return out;
}

Ty Tc::member_type(const Ty& declared, const GenericBindings& arguments) {
  if (arguments.empty()) return declared;
  return subst_ty_changed(declared, arguments).value_or(declared);
}

Ty Tc::ty_of(const ast::Type& type) const { return ty_of_at(type, 0); }

Ty Tc::ty_of_at(const ast::Type& type, std::uint32_t depth) const {
  // Deeper than any Ty can be: the result would be unknown anyway.
  if (depth > Ty::kMaxDepth) return Ty::unknown();
  if (const auto* ref = std::get_if<ast::Type::Ref>(&type)) return ty_of_at(*ref->inner, depth + 1);
  if (const auto* fn = std::get_if<ast::Type::Fn>(&type)) {
    std::vector<Ty> params;
    params.reserve(fn->params.size());
    for (const auto& param : fn->params) params.push_back(ty_of_at(param, depth + 1));
    return Ty::fn(std::move(params), ty_of_at(*fn->ret, depth + 1));
  }
  if (const auto* tuple = std::get_if<ast::Type::Tuple>(&type)) {
    std::vector<Ty> elements;
    elements.reserve(tuple->elements.size());
    for (const auto& element : tuple->elements) elements.push_back(ty_of_at(element, depth + 1));
    return Ty::tuple(std::move(elements));
  }
  if (std::holds_alternative<ast::Type::Never>(type)) return Ty::never();
  if (std::holds_alternative<ast::Type::Unit>(type)) return Ty::unit();

  const auto& named = std::get<ast::Type::Named>(type);
  auto it = hir.type_targets.find(named.id);
  if (it == hir.type_targets.end()) return Ty::unknown();
  const hir::TypeTarget& target = it->second;
  // Arguments are taken by position; missing ones are unknown and extra
  // ones are never looked at.
  auto arg = [&](std::size_t n) {
    return n <= named.args.size() ? ty_of_at(named.args[n - 1], depth + 1) : Ty::unknown();
  };
  using Tag = hir::TypeTarget::Tag;
  switch (target.tag) {
    case Tag::Primitive:
      switch (static_cast<hir::TypeTarget::PrimitiveCode>(target.code)) {
        case hir::TypeTarget::PrimitiveCode::Integer: return Ty::i64();
        case hir::TypeTarget::PrimitiveCode::Float: return Ty::f64();
        case hir::TypeTarget::PrimitiveCode::Bool: return Ty::boolean();
        case hir::TypeTarget::PrimitiveCode::Box: return arg(1);
      }
      return Ty::unknown();
    case Tag::Builtin:
      switch (static_cast<core::BuiltinId>(target.code)) {
        case core::BuiltinId::String: return Ty::string();
        case core::BuiltinId::Option: return Ty::option(arg(1));
        case core::BuiltinId::Result: return Ty::result(arg(1), arg(2));
        case core::BuiltinId::Vec: return Ty::vec(arg(1));
        case core::BuiltinId::HashMap: return Ty::hash_map(arg(1), arg(2));
        // A written iterator has no chain behind it; typing it as an
        // iterator (not unknown) is what lets such a value be looped over.
        case core::BuiltinId::Iter: return Ty::iterator(arg(1), nullptr);
        default: return Ty::unknown();
      }
    case Tag::Def: {
      if (target.def.value >= hir.defs.size()) core::internal_stop("written type names a definition outside the program");
      const hir::DefData& def = hir.defs[target.def.value];
      switch (def.kind.tag) {
        case hir::DefKind::Tag::Struct:
        case hir::DefKind::Tag::Enum: {
          if (named.args.empty()) return cached_named_type(target.def);
          std::vector<Ty> args;
          args.reserve(named.args.size());
          for (const auto& written : named.args) args.push_back(ty_of_at(written, depth + 1));
          return Ty::named(target.def, def.name, std::move(args));
        }
        case hir::DefKind::Tag::Trait: return Ty::dyn(target.def, def.name);
        default: return Ty::unknown();
      }
    }
    case Tag::Generic: return Ty::param(target.generic, named.name);
    case Tag::SelfType: return written_self.value_or(Ty::unknown());
    case Tag::Infer:
    case Tag::Unresolved: return Ty::unknown();
  }
  return Ty::unknown();
}

ast::GenericParamId Tc::trait_self_param(hir::DefId trait) {
  // No file has this number, so no written parameter shares the identity.
  return ast::GenericParamId{0xFFFFFFFFu, trait.value};
}

Ty Tc::impl_self_ty(const ast::Item::Impl& impl, hir::DefId self_type, hir::ModuleId module) const {
  Ty self = named_type(self_type);
  // `self` of `impl<T> P<T>` is a P<T>: its fields and methods see T. That
  // of `impl P<i64>` is a P<i64>: left a bare P, its fields would have the
  // struct's own T, a parameter no bound of the impl speaks for.
  const auto written = impl_type_arguments(impl);
  auto generics = type_generics.find(self_type);
  if (impl.self_type_args.empty() || generics == type_generics.end() ||
      generics->second.size() != impl.self_type_args.size()) {
    return self;
  }
  std::vector<Ty> args;
  args.reserve(impl.self_type_args.size());
  for (std::size_t i = 0; i < impl.self_type_args.size(); ++i) {
    if (i < written.size() && written[i]) {
      args.push_back(Ty::param(written[i]->id, written[i]->name));
    } else if (i < impl.self_type_arg_types.size()) {
      args.push_back(ty_of(impl.self_type_arg_types[i]));
    } else {
      args.push_back(written_type_argument(impl.self_type_args[i], module));
    }
  }
  return Ty::named(self_type, self.ident(), std::move(args));
}

Ty Tc::written_type_argument(const std::string& written, hir::ModuleId module) const {
  // Only an argument written as one name is kept by the parser; any other
  // (`Vec<i64>`, `a::B`) is left open.
  if (written == "i64") return Ty::i64();
  if (written == "f64") return Ty::f64();
  if (written == "bool") return Ty::boolean();
  if (written == "String") return Ty::string();
  if (written.empty()) return Ty::unknown();
  auto found = hir.resolve_in_module(module, hir::Namespace::Type, written);
  if (!found || !found->is_def()) return Ty::unknown();
  const auto tag = hir.defs[found->as_def().value].kind.tag;
  if (tag != hir::DefKind::Tag::Struct && tag != hir::DefKind::Tag::Enum) return Ty::unknown();
  // A generic type written without its arguments is no type to settle on.
  if (type_generics.contains(found->as_def())) return Ty::unknown();
  return named_type(found->as_def());
}

FnSig Tc::sig_of(const std::vector<ast::Param>& params, const ast::Box<ast::Type>& return_type) const {
  std::vector<Ty> types;
  types.reserve(params.size());
  for (const auto& param : params) types.push_back(ty_of(param.ty));
  FnSig sig;
  sig.params = std::make_shared<const std::vector<Ty>>(std::move(types));
  sig.ret = return_type ? ty_of(*return_type) : Ty::unit();
  return sig;
}

// ------------------------------------------------------------------ scopes

void Tc::push() { scopes.push(); }

void Tc::pop() { scopes.pop(); }

void Tc::bind(std::string_view name, Ty ty) { scopes.bind(name, std::move(ty)); }

std::optional<Ty> Tc::lookup(std::string_view name) const {
  const Ty* found = scopes.lookup(name);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<BindingScope> Tc::binding_scope(std::string_view name) const {
  auto found = scopes.find(name);
  if (!found) return std::nullopt;
  return BindingScope{found->scope, found->is_mutable};
}

// ------------------------------------------------------------------ diagnostics

void Tc::report(core::DiagnosticCode code, const ast::SourceRange& range, std::string message) {
  diagnostics.push_back(hir::Diag::make(code, range.file, static_cast<std::uint32_t>(range.start),
                                        static_cast<std::uint32_t>(range.len), range.line, std::move(message)));
}

void Tc::err(const ast::SourceRange& range, std::string message) {
  report(core::DiagnosticCode::TypeMismatch, range, std::move(message));
}

void Tc::err_with_code(const ast::SourceRange& range, std::string message) {
  report(core::DiagnosticCode::TypeMissingMatchArm, range, std::move(message));
}

void Tc::invalid_binary(const ast::SourceRange& range, std::string message) {
  report(core::DiagnosticCode::TypeInvalidBinary, range, std::move(message));
}

std::expected<TypeInfo, std::vector<hir::Diag>> Tc::finish() && {
  std::vector<hir::Diag> errors;
  std::vector<hir::Diag> lints;
  for (auto& diag : diagnostics) (is_lint(diag) ? lints : errors).push_back(std::move(diag));
  diagnostics.clear();
  if (!errors.empty()) return std::unexpected(std::move(errors));
  TypeInfo out = std::move(info);
  out.lints = std::move(lints);
  return out;
}

std::expected<TypeInfo, std::vector<hir::Diag>> check_resolved_diagnostics(const ast::Program& program,
                                                                            const hir::ResolvedHir& hir) {
  Tc tc(program.items, hir);
  tc.check_items(program.items, hir.root_module);
  tc.block(program.body);
  tc.report_disagreeing_branches(0);
  tc.report_unsettled_function_values();
  return std::move(tc).finish();
}

}  // namespace kez::typeck

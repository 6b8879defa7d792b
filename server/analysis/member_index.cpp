/*
 * Turns the definitions of a program into lookup tables of lowered types: generic parameters and
 * their bounds, type templates, callable signatures, fields, variants, trait methods and impls.
 * build_shared runs the passes in a fixed order, and each reads tables the earlier ones filled.
 * Nearly all of them go through lower_type_syntax, which takes the written text of a type and the
 * definition it stands in, and sets up the parameters, the meaning of `Self` and the path lookup
 * for that place. Later queries read the finished tables, though owner_receiver_type lowers an
 * impl's header anew on each call.
 */
#include "server/analysis/member_index.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <utility>

namespace kez::analysis {
namespace {

// A trait named where a trait goes (a bound, an impl's trait) rather than
// where a type goes: no trait object.
Ty as_trait(Ty ty) {
  // Anything but a named trait object passes through unchanged, so this can be applied to a type
  // that may already have been converted.
  if (!ty.is(TyKind::Named) || !ty.named().trait_object) return ty;
  NamedTy named = ty.named();
  named.trait_object = false;
  return Ty::named(std::move(named));
}

// The generic list and `where` predicates of a signature that declares
// generic parameters (functions, aggregates, impls); none for the others.
struct GenericParts {
  // Both pointers are set together or both stay null, so a caller that has checked generics may
  // dereference where_predicates. They point into the signature and last only as long as it does.
  const std::vector<GenericParamData>* generics = nullptr;
  const std::vector<WherePredicateData>* where_predicates = nullptr;
};

GenericParts generic_parts(const ItemSignature& signature) {
  if (const auto* c = std::get_if<CallableSignature>(&signature.value)) return {&c->generics, &c->where_predicates};
  if (const auto* a = std::get_if<AggregateSignature>(&signature.value)) return {&a->generics, &a->where_predicates};
  if (const auto* i = std::get_if<ImplSignature>(&signature.value)) return {&i->generics, &i->where_predicates};
  return {};
}

// A reference with no syntax gives nullopt, which lower_type_syntax turns into the unknown type.
std::optional<std::string> text_of(const TypeRef& ref) {
  if (!ref.syntax) return std::nullopt;
  return ref.syntax->text;
}

template <class T>
void sort_unique(std::vector<T>& list) {
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::stable_sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool names_type(DefinitionKind kind) {
  // `Type` is never built today; a definition of that kind would still name
  // a type, so the resolver keeps accepting it.
  return kind == DefinitionKind::Struct || kind == DefinitionKind::Enum || kind == DefinitionKind::Trait ||
         kind == DefinitionKind::Type;
}

// Splits at each `::`, so `a::b::C` gives a, b and C. The result always holds at least one
// segment: a path without a separator comes back whole, and an empty one gives a single empty
// segment.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = path.find("::", start);
    if (sep == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      return segments;
    }
    segments.emplace_back(path.substr(start, sep - start));
    start = sep + 2;
  }
}

}  // namespace

// The id tells parameters apart; the name is only carried along, with `_` for a parameter that has
// none.
Ty generic_ty(const GenericParamDecl& decl) { return Ty::param(decl.id, decl.name ? *decl.name : "_"); }

// Lowers text as if it were written inside context. Missing text gives the unknown type. A
// self_type passed by the caller decides what `Self` means; without one it is looked up among the
// definitions enclosing context. The result depends on how far the passes have come, since
// parameters are read from generic_params.
Ty MemberIndex::lower_type_syntax(DefId context, const std::optional<std::string>& text, const Ty* self_type) const {
  if (!text) return Ty::unknown();
  const DefMap& map = *def_map;

  // Runs from context outwards to the definition with no owner, for example field, variant, enum.
  std::vector<DefId> chain;
  for (const Definition* def = map.definition(context); def != nullptr;) {
    chain.push_back(def->id);
    if (!def->owner) break;
    def = map.definition(*def->owner);
  }

  TypeLoweringContext lowering;
  // Walks the chain backwards, so the outermost parameters enter the scope first and those of
  // context itself last.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto params = generic_params.find(*it);
    if (params == generic_params.end()) continue;
    lowering = std::move(lowering).with_generic_params(params->second);
  }
  // kezc types `Self` in an impl's signatures and bodies as the impl's
  // type. The impl's own header is lowered without it: `Self` there names
  // nothing yet.
  if (self_type != nullptr) {
    lowering.preset_types.insert_or_assign("Self", *self_type);
  } else if (text->find("Self") != std::string::npos) {
    // The text search only spares the walk when `Self` cannot occur. Going from the inside out,
    // the nearest impl or trait decides.
    for (DefId id : chain) {
      const Definition* def = map.definition(id);
      // Skipping context also ends the recursion: owner_receiver_type lowers the impl's header
      // with the impl as context, and a header containing `Self` would otherwise ask for its own
      // type again without end.
      if (def == nullptr || id == context) continue;
      if (def->kind == DefinitionKind::Impl) {
        if (std::optional<Ty> impl_self = owner_receiver_type(id)) lowering.preset_types.insert_or_assign("Self", *impl_self);
        break;
      }
      if (def->kind == DefinitionKind::Trait) {
        // Inside a trait `Self` is a parameter of its own rather than the trait's type, because
        // the implementing type is not known there.
        lowering.preset_types.insert_or_assign("Self", Ty::param(trait_self_param(id), "Self"));
        break;
      }
    }
  }

  if (const Definition* def = map.definition(context)) {
    const ModuleId module = def->module;
    const StdLibraryIndex* library = std.get();
    // The lambdas below capture the map by reference and the library as a plain pointer. That
    // holds because lowering is a local, used up by the return at the end, while the index keeps
    // both objects alive.
    lowering.path_resolver = [&map, module, library](std::string_view path) -> std::optional<DefId> {
      const std::vector<std::string> segments = split_path(path);
      const Definition* found = map.resolve_path_in(module, segments, Namespace::Type, true);
      // A name that resolves to something other than a type ends the search here; it does not fall
      // through to the standard declarations.
      if (found != nullptr) return names_type(found->kind) ? std::optional<DefId>(found->id) : std::nullopt;
      if (segments.size() >= 2) {
        // A name a module does not hold kezc looks up there as a bare name:
        // among the root's types, then the standard ones.
        const std::span<const std::string> prefix(segments.data(), segments.size() - 1);
        const Definition* holder = map.resolve_path_in(module, prefix, Namespace::Module, true);
        // The fallback needs a prefix that really leads to a module and a module that lacks the
        // name. If the module does hold it, the failed lookup above stands and the path stays
        // unresolved.
        if (holder == nullptr || !holder->target_module ||
            map.resolve_qualified(*holder->target_module, segments.back()) != nullptr) {
          return std::nullopt;
        }
        if (const Definition* at_root = map.resolve_qualified(map.root_module(), segments.back(), true)) {
          return names_type(at_root->kind) ? std::optional<DefId>(at_root->id) : std::nullopt;
        }
        // A built-in type has no definition to name; written so it stays
        // unknown, which nothing is held to.
        if (library == nullptr || core::builtin_type(segments.back())) return std::nullopt;
        return library->type_def(segments.back());
      }
      // kezc looks for a name the program leaves free among the standard
      // declarations last, so `entry: AnnotationEntry` is that struct.
      if (library == nullptr || map.name_is_defined_in(module, path, Namespace::Type)) return std::nullopt;
      return library->type_def(path);
    };
    // Nullopt means the definition takes no part in arity checks, while 0 means a type declared
    // without parameters. The latter have no entry in generic_params, as collect_generic_params
    // stores only lists that are not empty.
    lowering.type_arity = [this, &map](DefId id) -> std::optional<std::size_t> {
      const Definition* found = map.definition(id);
      if (found == nullptr || (found->kind != DefinitionKind::Struct && found->kind != DefinitionKind::Enum &&
                               found->kind != DefinitionKind::Trait)) {
        return std::nullopt;
      }
      const auto params = generic_params.find(id);
      return params == generic_params.end() ? 0 : params->second.size();
    };
    lowering.is_trait = [&map](DefId id) {
      const Definition* found = map.definition(id);
      return found != nullptr && found->kind == DefinitionKind::Trait;
    };
  }
  return lowering.lower_syntax(*text);
}

GenericParamId MemberIndex::trait_self_param(DefId trait) {
  // No declaration has this index, so no written parameter shares it.
  return GenericParamId{trait.value, 0xFFFFFFFFu};
}

// The type a method's receiver has under this owner: the template for a trait, the lowered header
// type for an impl, nullopt for anything else, structs and enums included. The trait case reads
// type_templates, so it yields nothing before collect_type_templates has run.
std::optional<Ty> MemberIndex::owner_receiver_type(DefId owner) const {
  const Definition* def = def_map->definition(owner);
  if (def == nullptr) return std::nullopt;
  // The kind is tested as well because an aggregate signature alone does not single out traits.
  if (std::holds_alternative<AggregateSignature>(def->signature().value) && def->kind == DefinitionKind::Trait) {
    return type_template(owner);
  }
  if (const auto* impl = std::get_if<ImplSignature>(&def->signature().value)) return impl_self_type(owner, *impl);
  return std::nullopt;
}

namespace {

// How many type arguments a written type gives its outermost name:
// `W<i64, Vec<bool>>` two, `W` none.
std::size_t written_argument_count(std::string_view text) {
  // Text that cannot be tokenized counts as having no arguments.
  const std::vector<TypeToken> tokens = tokenize_type(text).value_or(std::vector<TypeToken>{});
  std::size_t depth = 0;
  std::size_t count = 0;
  for (const TypeToken& token : tokens) {
    if (token.kind == TypeTokenKind::Lt) {
      // Only commas at depth 1 separate the outermost arguments. In `W<i64, Vec<bool>>` the first
      // bracket sets count to 1, the comma makes it 2, and the inner brackets only move depth to 2
      // and back.
      if (++depth == 1) count = 1;
    } else if (token.kind == TypeTokenKind::Gt) {
      // Testing depth before the decrement keeps a stray closing bracket from wrapping the
      // unsigned counter. Once the outermost list closes, the rest of the text is ignored.
      if (depth > 0 && --depth == 0) break;
    } else if (token.kind == TypeTokenKind::Comma && depth == 1) {
      ++count;
    }
  }
  return count;
}

}  // namespace

Ty MemberIndex::impl_self_type(DefId impl, const ImplSignature& signature) const {
  std::optional<std::string> text = text_of(signature.self_ty);
  if (text) text = impl_type_as_kept(*text);
  Ty self = lower_type_syntax(impl, text);
  if (!self.is(TyKind::Named) || !text) return self;
  // kezc gives an impl written over as many arguments as its type declares
  // those arguments; one written over none, or over another count, is an
  // impl of the type itself and serves every value of it.
  const auto params = generic_params.find(self.named().def);
  // With a struct `W<T, U>`, an impl over `W<i64, bool>` writes two arguments and keeps them. One
  // over `W` or `W<i64>` writes zero or one, so it gets the template `W<T, U>` below. A type
  // without parameters has no entry and is returned as lowered.
  if (params == generic_params.end() || written_argument_count(*text) == params->second.size()) return self;
  return type_template(self.named().def).value_or(self);
}

// Gives a bound only when the type names a definition of kind Trait. Built-in traits and
// unresolved names yield nullopt, so callers handle built-ins separately.
std::optional<TraitBound> MemberIndex::trait_bound_of(const Ty& ty) const {
  if (!ty.is(TyKind::Named)) return std::nullopt;
  const Definition* trait = def_map->definition(ty.named().def);
  if (trait == nullptr || trait->kind != DefinitionKind::Trait) return std::nullopt;
  return TraitBound{trait->id, as_trait(ty)};
}

// Files one written bound under its parameter: traits of the program go to param_bounds, built-in
// ones to builtin_bounds, and a bare name that is both goes to both. A bound matching neither is
// dropped. Duplicates may pile up here; collect_bounds removes them at the end.
void MemberIndex::record_bound(DefId context, GenericParamId param, const std::optional<std::string>& text) {
  std::optional<TraitBound> bound = trait_bound_of(lower_type_syntax(context, text));
  const bool user_trait = bound.has_value();
  if (bound) param_bounds[param].push_back(std::move(*bound));
  // A bare built-in name counts even when it also resolved to a user trait:
  // the checks of built-in traits see only this table.
  if (!text) return;
  if (std::optional<core::BuiltinTrait> builtin = core::builtin_trait(*text)) {
    builtin_bounds[param].push_back(*builtin);
    return;
  }
  // Arguments written on a built-in trait (`PartialEq<String>`) leave it
  // that trait, as kezc names a bound by its path alone, when no trait of
  // the program has the name.
  std::string_view path = *text;
  const std::size_t open = path.find('<');
  if (user_trait || open == std::string_view::npos) return;
  // `PartialEq <String>` is cut to `PartialEq ` and then loses the trailing blank, so the name
  // matches.
  path = path.substr(0, open);
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.remove_suffix(1);
  if (std::optional<core::BuiltinTrait> builtin = core::builtin_trait(path)) builtin_bounds[param].push_back(*builtin);
}

void MemberIndex::collect_generic_params() {
  for (const Definition& def : def_map->definitions()) {
    const GenericParts parts = generic_parts(def.signature());
    if (parts.generics == nullptr || parts.generics->empty()) continue;
    std::vector<GenericParamDecl> decls;
    decls.reserve(parts.generics->size());
    for (std::size_t i = 0; i < parts.generics->size(); ++i) {
      // A parameter's identity is its declaring definition plus its position, counted from 0, so
      // two functions that each declare `T` never share an id.
      decls.push_back({(*parts.generics)[i].name, GenericParamId{def.id.value, static_cast<std::uint32_t>(i)}});
    }
    generic_params.insert_or_assign(def.id, std::move(decls));
  }
}

// Gathers bounds from both places they can be written, the parameter list and the `where` clause.
// It needs generic_params complete, because lowering a bound may name parameters of any enclosing
// definition or ask for the arity of another type.
void MemberIndex::collect_bounds() {
  for (const Definition& def : def_map->definitions()) {
    const GenericParts parts = generic_parts(def.signature());
    if (parts.generics == nullptr) continue;
    auto decls = generic_params.find(def.id);
    const std::size_t declared = decls == generic_params.end() ? 0 : decls->second.size();
    const std::size_t count = std::min(parts.generics->size(), declared);
    for (std::size_t i = 0; i < count; ++i) {
      for (const TypeRef& bound : (*parts.generics)[i].bounds) record_bound(def.id, decls->second[i].id, text_of(bound));
    }
    for (const WherePredicateData& predicate : *parts.where_predicates) {
      const Ty subject = lower_type_syntax(def.id, text_of(predicate.subject));
      // A predicate on an enclosing definition's parameter belongs to this
      // definition's scope only; the callable pass records it there.
      if (!subject.is(TyKind::Param) || subject.param_id().owner != def.id.value) continue;
      for (const TypeRef& bound : predicate.bounds) record_bound(def.id, subject.param_id(), text_of(bound));
    }
  }
  // `T: Show` written both in the list and in a `where` clause has been recorded twice by now and
  // becomes one entry.
  for (auto& [param, bounds] : param_bounds) sort_unique(bounds);
  for (auto& [param, builtins] : builtin_bounds) sort_unique(builtins);
}

void MemberIndex::collect_type_templates() {
  for (const Definition& def : def_map->definitions()) {
    if (def.kind != DefinitionKind::Struct && def.kind != DefinitionKind::Enum && def.kind != DefinitionKind::Trait) {
      continue;
    }
    std::vector<Ty> args;
    if (auto decls = generic_params.find(def.id); decls != generic_params.end()) {
      for (const GenericParamDecl& decl : decls->second) args.push_back(generic_ty(decl));
    }
    // The template is the type applied to its own parameters: a struct `W<T, U>` is stored as W
    // with the arguments T and U.
    type_templates.insert_or_assign(def.id, Ty::named(NamedTy::make(def.id, def.name, std::move(args))));
  }
}

// Builds everything known about one callable and returns it instead of storing it. It may run on
// several threads at once, so it must keep to reading the tables and must not touch anything
// shared.
MemberIndex::MadeCallable MemberIndex::make_callable(const Definition& def, const CallableSignature& signature) const {
  std::optional<Ty> receiver_ty;
  // Stays empty for a function without a receiver or without an owner, and also when the owner is
  // neither a trait nor an impl.
  if (signature.receiver && def.owner) receiver_ty = owner_receiver_type(*def.owner);

  std::vector<Ty> params;
  params.reserve(signature.params.size());
  for (const ParameterData& param : signature.params) params.push_back(lower_type_syntax(def.id, text_of(param.ty)));
  CallableTy ty = CallableTy::make(std::move(params), lower_type_syntax(def.id, text_of(signature.return_type)));
  ty.origin = def.id;

  std::vector<GenericParamId> generics;
  // Starts with the bounds collect_bounds stored for the callable's own parameters. The final list
  // becomes part of the template, while its counterpart `all` is regrouped by parameter into the
  // scoped bounds.
  std::vector<BoundPair> own;
  if (auto decls = generic_params.find(def.id); decls != generic_params.end()) {
    for (const GenericParamDecl& decl : decls->second) {
      generics.push_back(decl.id);
      auto bounds = param_bounds.find(decl.id);
      if (bounds == param_bounds.end()) continue;
      for (const TraitBound& bound : bounds->second) own.emplace_back(generic_ty(decl), bound);
    }
  }
  std::vector<BoundPair> all = own;
  // A `where` bound on the impl's or trait's parameter holds in this
  // callable alone, and its callers must meet it as they meet its own.
  for (const WherePredicateData& predicate : signature.where_predicates) {
    const Ty subject = lower_type_syntax(def.id, text_of(predicate.subject));
    // Unlike collect_bounds, this accepts a parameter of any owner. Predicates on the callable's
    // own parameters are therefore met a second time, and the sorting below removes the repeats.
    if (!subject.is(TyKind::Param)) continue;
    for (const TypeRef& written : predicate.bounds) {
      std::optional<TraitBound> bound = trait_bound_of(lower_type_syntax(def.id, text_of(written)));
      if (!bound) continue;
      // This line copies the bound and the next one moves it, so the two cannot be swapped.
      all.emplace_back(subject, *bound);
      own.emplace_back(subject, std::move(*bound));
    }
  }
  sort_unique(own);
  sort_unique(all);

  SharedGenerics shared_generics =
      generics.empty() ? member::no_generics() : std::make_shared<const std::vector<GenericParamId>>(std::move(generics));
  SharedBounds shared_bounds =
      own.empty() ? member::no_bounds() : std::make_shared<const std::vector<BoundPair>>(std::move(own));
  MadeCallable made{CallableTemplate{std::move(ty), std::move(receiver_ty), std::move(shared_generics),
                                     std::move(shared_bounds), signature.receiver},
                    {}};
  for (const auto& [param, bound] : all) {
    if (param.is(TyKind::Param)) made.scoped[param.param_id()].push_back(bound);
  }
  for (auto& [param, bounds] : made.scoped) sort_unique(bounds);
  return made;
}

void MemberIndex::collect_callables(const ForEachIndex& for_each) {
  std::vector<std::pair<const Definition*, const CallableSignature*>> found;
  for (const Definition& def : def_map->definitions()) {
    if (const auto* signature = std::get_if<CallableSignature>(&def.signature().value)) found.emplace_back(&def, signature);
  }
  // Lowering every signature's types is most of the index: each callable
  // is made on its own, reading only what the earlier passes stored, so
  // the callables are made on the threads `for_each` offers, each into its
  // own slot, and stored in map order afterwards.
  constexpr std::size_t kPerTask = 256;
  // Rounds up: 600 callables give (600 + 255) / 256 = 3 tasks, covering 0 to 255, 256 to 511 and
  // 512 to 599. With no callables there are no tasks.
  const std::size_t tasks = (found.size() + kPerTask - 1) / kPerTask;
  // Sized in full beforehand, so no slot moves while tasks write, and since the index ranges do
  // not overlap no lock is needed.
  std::vector<std::optional<MadeCallable>> made(found.size());
  const std::function<void(std::size_t)> task = [&](std::size_t at) {
    const std::size_t end = std::min(found.size(), (at + 1) * kPerTask);
    for (std::size_t i = at * kPerTask; i < end; ++i) made[i] = make_callable(*found[i].first, *found[i].second);
  };
  if (for_each && tasks > 1) {
    // for_each has to run every task and return only after the last one is done: task refers to
    // locals of this function, and the loop below dereferences every slot.
    for_each(tasks, task);
  } else {
    for (std::size_t at = 0; at < tasks; ++at) task(at);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    const DefId id = found[i].first->id;
    // Callables without scoped bounds get no entry, so a missing key means there are none.
    if (!made[i]->scoped.empty()) scoped_bounds.insert_or_assign(id, std::move(made[i]->scoped));
    callables.insert_or_assign(id, std::move(made[i]->callable));
  }
}

// Serves structs and record variants alike. Children whose signature is not a plain type are
// passed over, and the rest keep the order of the member list.
std::vector<FieldTemplate> MemberIndex::field_templates(DefId owner) const {
  std::vector<FieldTemplate> out;
  auto children = def_map->members().find(owner);
  if (children == def_map->members().end()) return out;
  for (DefId child_id : children->second) {
    const Definition* child = def_map->definition(child_id);
    if (child == nullptr) continue;
    const auto* ty = std::get_if<TypeRef>(&child->signature().value);
    if (ty == nullptr) continue;
    // Lowering with the field itself as context lets the owner chain bring in the parameters of
    // the struct, or of the variant's enum.
    out.push_back({child->name, lower_type_syntax(child->id, text_of(*ty)), child->id});
  }
  return out;
}

// Fills the member tables of structs, enums and traits. It must follow collect_type_templates,
// because an enum without a template gets no variants entry.
void MemberIndex::collect_type_members() {
  const auto& members = def_map->members();
  auto children_of = [&](DefId owner) -> std::span<const DefId> {
    auto it = members.find(owner);
    if (it == members.end()) return {};
    return it->second;
  };
  for (const Definition& def : def_map->definitions()) {
    switch (def.kind) {
      case DefinitionKind::Struct:
        fields.insert_or_assign(def.id, field_templates(def.id));
        break;
      case DefinitionKind::Enum: {
        auto enum_ty = type_templates.find(def.id);
        if (enum_ty == type_templates.end()) break;
        std::vector<VariantTemplate> list;
        for (DefId child_id : children_of(def.id)) {
          const Definition* child = def_map->definition(child_id);
          if (child == nullptr) continue;
          const auto* variant = std::get_if<VariantSignature>(&child->signature().value);
          if (variant == nullptr) continue;
          // Remains null unless the variant is a tuple. A record variant keeps its fields in
          // variant_fields under its own id instead.
          std::shared_ptr<const std::vector<Ty>> payload;
          if (variant->shape == VariantShape::Tuple) {
            std::vector<Ty> elements;
            for (const TypeRef& field : variant->fields) elements.push_back(lower_type_syntax(child->id, text_of(field)));
            payload = std::make_shared<const std::vector<Ty>>(std::move(elements));
          } else if (variant->shape == VariantShape::Record) {
            variant_fields.insert_or_assign(child->id, field_templates(child->id));
          }
          list.push_back({std::move(payload), child->name, enum_ty->second, child->id, def.id});
        }
        variants.insert_or_assign(def.id, std::move(list));
        break;
      }
      case DefinitionKind::Trait: {
        std::vector<DefId> methods;
        for (DefId child_id : children_of(def.id)) {
          const Definition* child = def_map->definition(child_id);
          if (child != nullptr && child->kind == DefinitionKind::Method) methods.push_back(child_id);
        }
        trait_members.insert_or_assign(def.id, std::move(methods));
        break;
      }
      default:
        break;
    }
  }
}

void MemberIndex::collect_implementations() {
  const auto& members = def_map->members();
  for (const Definition& def : def_map->definitions()) {
    const auto* signature = std::get_if<ImplSignature>(&def.signature().value);
    if (signature == nullptr) continue;
    ImplementationData impl;
    impl.def = def.id;
    impl.self_ty = impl_self_type(def.id, *signature);
    // An impl whose type cannot be determined is left out altogether, so implementation() returns
    // null for it.
    if (impl.self_ty.is(TyKind::Unknown)) continue;

    if (signature->trait_ref) {
      const std::optional<std::string> text = text_of(*signature->trait_ref);
      Ty trait = lower_type_syntax(def.id, text);
      if (trait.is(TyKind::Named)) {
        // The id is read before the type is moved away on the next line.
        impl.trait_id = trait.named().def;
        impl.trait_ty = as_trait(std::move(trait));
      } else {
        // A trait that does not lower to a named type must be a built-in one, or the impl is
        // dropped. A stored impl with neither trait_id nor builtin is thus one written without a
        // trait.
        if (!text) continue;
        impl.builtin = core::builtin_trait(*text);
        if (!impl.builtin) continue;
      }
    }

    if (auto decls = generic_params.find(def.id); decls != generic_params.end()) {
      for (const GenericParamDecl& decl : decls->second) {
        auto bounds = param_bounds.find(decl.id);
        if (bounds == param_bounds.end()) continue;
        for (const TraitBound& bound : bounds->second) impl.bounds.emplace_back(generic_ty(decl), bound.trait_id);
      }
    }
    if (auto children = members.find(def.id); children != members.end()) {
      for (DefId child_id : children->second) {
        const Definition* child = def_map->definition(child_id);
        if (child != nullptr && child->kind == DefinitionKind::Method) impl.entries.push_back(child_id);
      }
    }
    implementations.push_back(std::move(impl));
  }
  // The index tables below store positions in this vector, so sorting has to be finished before
  // they are filled. implementation() relies on the same order.
  std::stable_sort(implementations.begin(), implementations.end(),
                   [](const ImplementationData& a, const ImplementationData& b) { return a.def < b.def; });
  for (std::size_t i = 0; i < implementations.size(); ++i) {
    const Ty& self = implementations[i].self_ty;
    if (self.is(TyKind::Named)) impls_of_type[self.named().def].push_back(i);
    // An impl over a bare parameter has no head to be filed under and goes to its own list, which
    // a lookup by head has to consult in addition.
    if (self.is(TyKind::Param)) {
      blanket_impls.push_back(i);
    } else if (const auto head = impl_head(self)) {
      impls_by_head[*head].push_back(i);
    }
  }
}

// Binary search over the impls sorted by def. The pointer refers into the vector and becomes
// invalid if that is changed; null means no impl was stored under this id.
const ImplementationData* MemberIndex::implementation(DefId def) const {
  const auto at = std::lower_bound(implementations.begin(), implementations.end(), def,
                                   [](const ImplementationData& impl, DefId id) { return impl.def < id; });
  return at != implementations.end() && at->def == def ? &*at : nullptr;
}

// A coarse key for narrowing down impls. `W<i64>` and `W<bool>` share one head, so a match still
// leaves the arguments to be compared. Parameters and unknown types have none, as they could stand
// for any type.
std::optional<MemberIndex::ImplHead> MemberIndex::impl_head(const Ty& ty) {
  const auto kind = static_cast<std::uint8_t>(ty.kind());
  switch (ty.kind()) {
    case TyKind::Param:
    case TyKind::Unknown:
      return std::nullopt;
    case TyKind::Named:
      return ImplHead{kind, ty.named().def.value};
    case TyKind::Primitive:
      return ImplHead{kind, static_cast<std::uint32_t>(ty.primitive_kind())};
    case TyKind::Closure:
      // Closures take the key of function types, so both are found in the same list.
      return ImplHead{static_cast<std::uint8_t>(TyKind::Function), 0};
    default:
      return ImplHead{kind, 0};
  }
}

namespace member {

// Hands out a reference, so code can both raise and reset the count. Each thread has its own, and
// work done on other threads does not show up in it.
std::uint64_t& impls_tried_on_this_thread() {
  thread_local std::uint64_t tried = 0;
  return tried;
}

}  // namespace member

// def_map must not be null, as every pass dereferences it. std may be null, in which case no name
// resolves to a standard declaration. The index shares ownership of both, since queries such as
// declaring_type still read the map after the build.
MemberIndex MemberIndex::build_shared(std::shared_ptr<const DefMap> def_map, std::shared_ptr<const StdLibraryIndex> std,
                                      const ForEachIndex& for_each) {
  MemberIndex index;
  index.def_map = std::move(def_map);
  index.std = std::move(std);
  // Each pass reads what the earlier ones stored: bounds lower with the
  // generic parameters in scope, callables read bounds and templates.
  index.collect_generic_params();
  index.collect_bounds();
  index.collect_type_templates();
  index.collect_callables(for_each);
  index.collect_type_members();
  index.collect_implementations();
  return index;
}

std::optional<Ty> MemberIndex::type_template(DefId def) const {
  auto it = type_templates.find(def);
  if (it == type_templates.end()) return std::nullopt;
  return it->second;
}

// Finds the type a member is declared on: for a method in an impl the impl's type, for one in a
// trait the trait's template. A member owned directly by a struct or enum gives nullopt, because
// owner_receiver_type covers only traits and impls.
std::optional<Ty> MemberIndex::declaring_type(DefId member) const {
  const Definition* def = def_map->definition(member);
  if (def == nullptr || !def->owner) return std::nullopt;
  return owner_receiver_type(*def->owner);
}

}  // namespace kez::analysis

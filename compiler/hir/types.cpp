#include "compiler/hir/types.hpp"

#include <string>
#include <variant>

#include "compiler/ast/walk.hpp"

namespace kez::hir {

namespace {

using core::DiagnosticCode;

std::optional<TypeTarget> primitive_named(std::string_view name) {
  using Code = TypeTarget::PrimitiveCode;
  static constexpr std::string_view kIntegers[] = {"i8",  "u8",  "i16", "i32",   "i64",
                                                   "u16", "u32", "u64", "isize", "usize"};
  for (std::string_view integer : kIntegers) {
    if (name == integer) return TypeTarget::primitive(Code::Integer);
  }
  if (name == "f32" || name == "f64") return TypeTarget::primitive(Code::Float);
  if (name == "bool") return TypeTarget::primitive(Code::Bool);
  if (name == "Box") return TypeTarget::primitive(Code::Box);
  return std::nullopt;
}

// A one-segment name bound by a `use` wins over every lookup.
std::optional<ResolvedTarget> lookup_written_path(const ResolvedHir& hir, ModuleId m, const ImportTable& imports,
                                                  const std::vector<std::string>& segments) {
  if (segments.size() == 1) {
    auto found = imports.find(segments[0]);
    if (found != imports.end()) return found->second;
  }
  return hir.resolve_path(m, Namespace::Type, segments);
}

TypeTarget decide_named(ResolvedHir& hir, ModuleId m, const ImportTable& imports, const GenericScope& generics,
                        const std::string& name) {
  if (name == "Self") return TypeTarget::self_type();
  if (name == "_") return TypeTarget::infer();
  // A plain target, Error when nothing is found: with an optional here the
  // compiler tests the tag before the engaged flag, which reads the unset
  // payload of an empty result (harmless, but it hides real reports of
  // memory checkers among these).
  ResolvedTarget target = ResolvedTarget::error();
  if (name.find("::") == std::string::npos) {
    auto generic = generics.find(name);
    if (generic != generics.end()) return TypeTarget::of_generic(generic->second);
    // The one-segment case of `lookup_written_path`, without splitting.
    auto imported = imports.find(name);
    if (imported != imports.end()) {
      target = imported->second;
    } else if (auto found = hir.resolve_in_module(m, Namespace::Type, name)) {
      target = *found;
    }
  } else if (auto found = lookup_written_path(hir, m, imports, split_path(name))) {
    target = *found;
  }
  if (auto word = non_type_word(hir, target)) {
    not_a_type(hir, name, *word);
    return TypeTarget::unresolved();
  }
  if (target.is_def()) {
    DefId d = target.as_def();
    auto item = hir.language_item(d);
    if (item == builtins::LanguageItem::Option) return TypeTarget::builtin(core::BuiltinId::Option);
    if (item == builtins::LanguageItem::Result) return TypeTarget::builtin(core::BuiltinId::Result);
    const DefData& def = hir.def(d);
    if (hir.builtin_module() == def.module) {
      if (auto builtin = core::builtin_type(def.name)) return TypeTarget::builtin(*builtin);
    }
    return TypeTarget::of_def(d);
  }
  // Primitive names count only where no definition of that name is visible.
  if (auto primitive = primitive_named(name)) return *primitive;
  if (auto builtin = core::builtin_type(name)) return TypeTarget::builtin(*builtin);
  if (name == "str") return TypeTarget::builtin(core::BuiltinId::String);
  unresolved(hir, nullptr, name);
  return TypeTarget::unresolved();
}

// Every type written in a signature or a body is resolved in written
// order: a named type's arguments before the type itself, so diagnostics
// follow the text. Types nest only as deep as the parser's nesting budget;
// deep expression chains move to a large stack inside the walker.
class Walker final : public ast::Visitor {
 public:
  Walker(ResolvedHir& hir, ModuleId module, const ImportTable& imports, const GenericScope& generics,
         TypeNameCache* cache)
      : hir_(hir), module_(module), imports_(imports), generics_(generics), cache_(cache) {}

  bool expr(const ast::Expr& e) override { return !ast::is_leaf(e) && ast::expr_children(e, *this); }
  bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
  bool pattern(const ast::Pattern& p) override { return ast::pattern_children(p, *this); }
  bool type(const ast::Type& t) override {
    const auto* named = std::get_if<ast::Type::Named>(&t);
    // Most written types are bare names: no arguments to hand to the walker.
    if (named == nullptr || !named->args.empty()) ast::type_children(t, *this);
    if (named != nullptr) hir_.type_targets[named->id] = decide(named->name);
    return false;
  }

 private:
  TypeTarget decide(const std::string& name) {
    if (cache_ == nullptr || generics_.contains(name)) return decide_named(hir_, module_, imports_, generics_, name);
    // Only names that pass the tests below are ever kept, so a name found
    // here needs none of them.
    if (auto known = cache_->find(name); known != cache_->end()) return known->second;
    if (name == "Self" || name == "_" || name.find("::") != std::string::npos) {
      return decide_named(hir_, module_, imports_, generics_, name);
    }
    const std::size_t reported = hir_.diagnostics.size();
    TypeTarget target = decide_named(hir_, module_, imports_, generics_, name);
    if (hir_.diagnostics.size() == reported) cache_->emplace(name, target);
    return target;
  }

  ResolvedHir& hir_;
  ModuleId module_;
  const ImportTable& imports_;
  const GenericScope& generics_;
  TypeNameCache* cache_;
};

}  // namespace

void resolve_type(ResolvedHir& hir, ModuleId module, const ImportTable& imports, const GenericScope& generics,
                  const ast::Type& type, TypeNameCache* cache) {
  Walker(hir, module, imports, generics, cache).type(type);
}

void resolve_block_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                         const GenericScope& generics, const ast::Block& block, TypeNameCache* cache) {
  Walker(hir, module, imports, generics, cache).block(block);
}

void resolve_expression_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                              const GenericScope& generics, const ast::Expr& expr, TypeNameCache* cache) {
  Walker(hir, module, imports, generics, cache).expr(expr);
}

void resolve_pattern_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                           const GenericScope& generics, const ast::Pattern& pattern, TypeNameCache* cache) {
  Walker(hir, module, imports, generics, cache).pattern(pattern);
}

void resolve_trait_refs(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                        const std::vector<ast::GenericParam>& params) {
  for (const ast::GenericParam& param : params) {
    for (const ast::TraitRef& bound : param.bounds) {
      std::optional<ResolvedTarget> target = lookup_written_path(hir, module, imports, split_path(bound.path));
      std::optional<TraitTarget> trait;
      if (target && target->is_def() && hir.def(target->as_def()).kind.tag == DefKind::Tag::Trait) {
        trait = TraitTarget::of_def(target->as_def());
      } else if (auto builtin = core::builtin_trait(bound.path)) {
        trait = TraitTarget::builtin(*builtin);
      }
      // An unknown trait is left without an entry; the structural checks
      // name it together with its bound.
      if (trait) hir.trait_ref_targets[bound.id] = *trait;
    }
  }
}

void unresolved(ResolvedHir& hir, const ast::Expr* expr, std::string_view name) {
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = DiagnosticCode::NameUnresolved;
  if (!expr) {
    hir.diagnostics.push_back(std::move(diagnostic).with_argument("name", name));
    return;
  }
  diagnostic.file = expr->range.file;
  diagnostic.range = core::TextRange::at(static_cast<std::uint32_t>(expr->range.start),
                                         static_cast<std::uint32_t>(expr->range.len));
  hir.diagnostics.push_back(
      std::move(diagnostic).with_argument("name", name).with_argument("line", std::to_string(expr->range.line)));
}

std::optional<std::string_view> non_type_word(const ResolvedHir& hir, const ResolvedTarget& target) {
  if (target.tag == ResolvedTarget::Tag::Extern) return "a function";
  if (!target.is_def()) return std::nullopt;
  switch (hir.def(target.as_def()).kind.tag) {
    case DefKind::Tag::Function:
    case DefKind::Tag::ExternFunction: return "a function";
    case DefKind::Tag::Method:
    case DefKind::Tag::TraitMethod: return "a method";
    case DefKind::Tag::Variant: return "a variant";
    case DefKind::Tag::Annotation: return "an annotation";
    case DefKind::Tag::Struct:
    case DefKind::Tag::Enum:
    case DefKind::Tag::Trait: return std::nullopt;
  }
  return std::nullopt;
}

void not_a_type(ResolvedHir& hir, std::string_view name, std::string_view word) {
  core::StructuredDiagnostic diagnostic;
  // The path resolves, to the wrong kind of thing: a misuse, like a type
  // named where a value goes, rather than an unknown name.
  diagnostic.code = DiagnosticCode::TypeMismatch;
  hir.diagnostics.push_back(
      std::move(diagnostic).with_argument("name", name).with_argument("kind", "not a type").with_argument("what", word));
}

GenericScope generic_names(const std::vector<ast::GenericParam>& outer, const std::vector<ast::GenericParam>& own) {
  GenericScope scope;
  for (const auto* list : {&outer, &own}) {
    for (const ast::GenericParam& param : *list) scope[param.name] = param.id;
  }
  return scope;
}

}  // namespace kez::hir

#include "compiler/hir/body_resolve.hpp"

#include <set>
#include <string>
#include <utility>
#include <variant>

#include "common/core/stop.hpp"
#include "compiler/ast/deep.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/hir/types.hpp"

namespace kez::hir {

namespace {

using core::DiagnosticCode;

// The four constructors the back end knows by identity are recorded as
// builtins; every other definition keeps its own target.
ResolvedTarget rewrite_language_item(const ResolvedHir& hir, const ResolvedTarget& target) {
  if (!target.is_def()) return target;
  auto item = hir.language_item(target.as_def());
  if (!item) return target;
  switch (*item) {
    case builtins::LanguageItem::OptionSome: return ResolvedTarget::builtin_id(core::BuiltinId::Some);
    case builtins::LanguageItem::OptionNone: return ResolvedTarget::builtin_id(core::BuiltinId::None);
    case builtins::LanguageItem::ResultOk: return ResolvedTarget::builtin_id(core::BuiltinId::Ok);
    case builtins::LanguageItem::ResultErr: return ResolvedTarget::builtin_id(core::BuiltinId::Err);
    default: return target;
  }
}

// Places a diagnostic at an expression: its file, its range and its line.
core::StructuredDiagnostic at_expression(core::StructuredDiagnostic diagnostic, const ast::Expr* expr) {
  if (!expr) return diagnostic;
  diagnostic.file = expr->range.file;
  diagnostic.range = core::TextRange::at(static_cast<std::uint32_t>(expr->range.start),
                                         static_cast<std::uint32_t>(expr->range.len));
  return std::move(diagnostic).with_argument("line", std::to_string(expr->range.line));
}

// Where the diagnostics of one stretch of type resolution belong. The type
// resolver reports unknown type names without a position; they are placed
// afterwards at the nearest written name (a parameter, a field, the item),
// or at least in the module's file, so that they are not shown against the
// entry file.
struct Anchor {
  std::uint32_t file = 0;
  const token::SourceRange* range = nullptr;
};

void place_since(ResolvedHir& hir, std::size_t first, const Anchor& anchor) {
  for (std::size_t i = first; i < hir.diagnostics.size(); ++i) {
    core::StructuredDiagnostic& diagnostic = hir.diagnostics[i];
    if (diagnostic.file) continue;
    if (!anchor.range) {
      diagnostic.file = anchor.file;
      continue;
    }
    diagnostic.file = anchor.range->file;
    diagnostic.range = core::TextRange::at(static_cast<std::uint32_t>(anchor.range->start),
                                           static_cast<std::uint32_t>(anchor.range->len));
    diagnostic = std::move(diagnostic).with_argument("line", std::to_string(anchor.range->line));
  }
}

}  // namespace

// The types written in one module: in its items' signatures, fields and
// variants here, in its bodies as the body resolver meets them. What they
// report is held back and put in front of the module's body diagnostics
// when the module is done, where a pass over the types before the bodies
// would have put it.
class WrittenTypes {
 public:
  WrittenTypes(ResolvedHir& hir, ModuleId module, const ImportTable& imports)
      : hir_(hir), module_(module), imports_(imports), module_file_{hir.module(module).file, nullptr},
        first_(hir.diagnostics.size()) {}

  // Everything but the bodies, which the body resolver walks after
  // `enter_body`.
  void item(const ast::Item& item) { std::visit([&](const auto& kind) { this->item_types(kind); }, item); }

  void signature(const GenericScope& generics, const std::vector<ast::GenericParam>& own,
                 const std::vector<ast::Param>& parameters, const ast::Box<ast::Type>& ret,
                 const token::SourceRange& name_range) {
    resolve_trait_refs(hir_, module_, imports_, own);
    bound_arguments(generics, own, name_range);
    for (const ast::Param& param : parameters) type(generics, param.ty, at(param.name_range));
    if (ret) type(generics, *ret, at(name_range));
  }

  void trait_refs(const std::vector<ast::GenericParam>& params) { resolve_trait_refs(hir_, module_, imports_, params); }

  // The bounds a method's `where` clause puts on its impl's or trait's
  // parameters, resolved as the method's own are.
  void owner_bounds(const GenericScope& generics, const std::vector<ast::GenericParam>& bounds,
                    const token::SourceRange& name_range) {
    resolve_trait_refs(hir_, module_, imports_, bounds);
    bound_arguments(generics, bounds, name_range);
  }

  // The type arguments written in an impl's header, over its parameters.
  void impl_header(const ast::Item::Impl& impl) {
    const GenericScope generics = generic_names(impl.generics, {});
    bound_arguments(generics, impl.generics, impl.self_range);
    for (const ast::Type& argument : impl.self_type_arg_types) type(generics, argument, at(impl.self_range));
    for (const ast::Type& argument : impl.trait_arg_types) type(generics, argument, at(impl.trait_range));
  }

  // `generics` must outlive the body's walk.
  void enter_body(const GenericScope& generics, const token::SourceRange& name_range) {
    generics_ = &generics;
    anchor_ = at(name_range);
  }
  void enter_top_level() {
    generics_ = &no_generics_;
    anchor_ = module_file_;
  }

  // Unknown names in the types met from here on are reported at `range`.
  void report_at(const token::SourceRange& range) { anchor_ = at(range); }
  void written(const ast::Type& type) { this->type(*generics_, type, anchor_); }

  void finish() {
    hir_.diagnostics.insert(hir_.diagnostics.begin() + static_cast<std::ptrdiff_t>(first_),
                            std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
  }

 private:
  Anchor at(const token::SourceRange& range) const { return Anchor{range.file, &range}; }

  // The type arguments of the bounds on `own` (`C: Container<i64>`).
  void bound_arguments(const GenericScope& generics, const std::vector<ast::GenericParam>& own,
                       const token::SourceRange& range) {
    for (const ast::GenericParam& param : own) {
      for (const ast::TraitRef& bound : param.bounds) {
        for (const ast::Type& argument : bound.args) type(generics, argument, at(range));
      }
    }
  }

  void type(const GenericScope& generics, const ast::Type& type, const Anchor& anchor) {
    const std::size_t first = hir_.diagnostics.size();
    resolve_type(hir_, module_, imports_, generics, type, &names_);
    if (hir_.diagnostics.size() == first) return;
    place_since(hir_, first, anchor);
    auto reported = hir_.diagnostics.begin() + static_cast<std::ptrdiff_t>(first);
    held_.insert(held_.end(), std::make_move_iterator(reported), std::make_move_iterator(hir_.diagnostics.end()));
    hir_.diagnostics.erase(reported, hir_.diagnostics.end());
  }

  void fields(const GenericScope& generics, const std::vector<ast::Field>& fields) {
    for (const ast::Field& field : fields) type(generics, field.ty, at(field.name_range));
  }

  // An annotation parameter may be written `List<T>`, the same list as
  // `Vec<T>`, unless the module has a type of that name.
  void item_types(const ast::Item::Annotation& annotation) {
    const bool list_is_free = !hir_.resolve_in_module(module_, Namespace::Type, "List");
    for (const ast::Param& param : annotation.params) {
      const ast::Type* written = &param.ty;
      while (list_is_free) {
        const auto* named = std::get_if<ast::Type::Named>(written);
        if (named == nullptr || named->name != "List" || named->args.size() != 1) break;
        hir_.type_targets[named->id] = TypeTarget::builtin(core::BuiltinId::Vec);
        written = &named->args.front();
      }
      type(no_generics_, *written, at(param.name_range));
    }
  }

  void item_types(const ast::Item::Struct& item) {
    resolve_trait_refs(hir_, module_, imports_, item.generics);
    fields(generic_names({}, item.generics), item.fields);
  }

  void item_types(const ast::Item::Enum& item) {
    resolve_trait_refs(hir_, module_, imports_, item.generics);
    GenericScope generics = generic_names({}, item.generics);
    for (const ast::Variant& variant : item.variants) {
      if (auto* tuple = std::get_if<ast::VariantKind::Tuple>(&variant.kind)) {
        for (const ast::Type& element : tuple->types) type(generics, element, module_file_);
      } else if (auto* record = std::get_if<ast::VariantKind::Struct>(&variant.kind)) {
        fields(generics, record->fields);
      }
    }
  }

  void item_types(const ast::Item::Extern& block) {
    for (const ast::ExternFn& fn : block.functions) {
      GenericScope generics = generic_names({}, fn.generics);
      signature(generics, fn.generics, fn.params, fn.return_type, fn.name_range);
    }
  }

  // Items with bodies are taken one part at a time by the caller.
  void item_types(const ast::Item::Fn&) {}
  void item_types(const ast::Item::Impl&) {}
  void item_types(const ast::Item::Trait&) {}
  void item_types(const ast::Item::Module&) {}
  void item_types(const ast::Item::Use&) {}

  ResolvedHir& hir_;
  ModuleId module_;
  const ImportTable& imports_;
  Anchor module_file_;
  std::size_t first_;  // where the held reports go
  TypeNameCache names_;
  const GenericScope no_generics_;
  const GenericScope* generics_ = &no_generics_;
  Anchor anchor_;
  std::vector<core::StructuredDiagnostic> held_;
};

namespace {

// Imports have no range of their own; their diagnostics name the file of
// the module that writes them.
void resolve_imports(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items, ImportTable& table) {
  const std::uint32_t file = hir.module(module).file;
  for (const ast::Item& item : items) {
    const auto* use = std::get_if<ast::Item::Use>(&item);
    if (!use) continue;
    for (const ast::UseImport& import : use->imports) {
      std::string name = import.alias ? *import.alias : (import.path.empty() ? std::string() : import.path.back());
      std::optional<ResolvedTarget> found = hir.resolve_import(module, import.path);
      ResolvedTarget target = ResolvedTarget::error();
      if (!found || found->tag == ResolvedTarget::Tag::Error) {
        core::StructuredDiagnostic diagnostic;
        diagnostic.code = DiagnosticCode::NameUnresolved;
        diagnostic.file = file;
        hir.diagnostics.push_back(std::move(diagnostic).with_argument("name", join_path(import.path)));
      } else if (auto barrier = hir.private_barrier(module, *found)) {
        core::StructuredDiagnostic diagnostic;
        diagnostic.code = DiagnosticCode::NamePrivateAccess;
        diagnostic.file = file;
        hir.diagnostics.push_back(
            std::move(diagnostic).with_argument("name", barrier->name).with_argument("owner", barrier->owner));
      } else {
        target = rewrite_language_item(hir, *found);
      }
      table.insert_or_assign(name, target);
      hir.imports.push_back(ResolvedImport{name, target, module});
    }
  }
}

// Declaration collection reports duplicates and impls it cannot link
// without any position. Their module is known here, so each one that
// belongs to this module's items is given the module's file: the first
// such diagnostic with the same code and arguments, in the order collection
// met them.
bool has_argument(const core::StructuredDiagnostic& diagnostic, std::string_view name, std::string_view value) {
  const std::string* found = diagnostic.argument(name);
  return found && *found == value;
}

void place_first_unplaced(ResolvedHir& hir, std::uint32_t file, DiagnosticCode code,
                          const std::vector<std::pair<std::string_view, std::string_view>>& arguments,
                          const token::SourceRange* at = nullptr) {
  for (core::StructuredDiagnostic& diagnostic : hir.diagnostics) {
    if (diagnostic.file || diagnostic.code != code) continue;
    bool matches = true;
    for (const auto& [name, value] : arguments) matches = matches && has_argument(diagnostic, name, value);
    if (!matches) continue;
    diagnostic.file = file;
    if (at) {
      diagnostic.range =
          core::TextRange::at(static_cast<std::uint32_t>(at->start), static_cast<std::uint32_t>(at->len));
      diagnostic = std::move(diagnostic).with_argument("line", std::to_string(at->line));
    }
    return;
  }
}

void place_collection_diagnostics(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items) {
  const std::uint32_t file = hir.module(module).file;
  const std::string owner = hir.module(module).path.to_string();
  for (core::StructuredDiagnostic& diagnostic : hir.diagnostics) {
    if (diagnostic.file || diagnostic.code != DiagnosticCode::NameDuplicateDefinition) continue;
    if (diagnostic.argument("kind") || !has_argument(diagnostic, "owner", owner)) continue;
    diagnostic.file = file;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* enumeration = std::get_if<ast::Item::Enum>(&items[i])) {
      std::set<std::string_view> seen;
      for (const ast::Variant& variant : enumeration->variants) {
        if (seen.insert(variant.name).second) continue;
        place_first_unplaced(hir, file, DiagnosticCode::NameDuplicateDefinition,
                             {{"name", variant.name}, {"owner", enumeration->name}, {"kind", "variant"}});
      }
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&items[i])) {
      auto linked = hir.impls.find({module, static_cast<std::uint32_t>(i)});
      // At the name as written, when the parser gave it a line.
      auto written = [](const token::SourceRange& range) { return range.line != 0 ? &range : nullptr; };
      if (linked == hir.impls.end()) {
        // Unknown, or a member that is no type (`impl Vec::len`).
        for (DiagnosticCode code : {DiagnosticCode::NameUnresolved, DiagnosticCode::TypeMismatch}) {
          place_first_unplaced(hir, file, code, {{"name", impl->self_type}}, written(impl->self_range));
        }
      } else if (impl->trait_name && !linked->second.trait_target) {
        place_first_unplaced(hir, file, DiagnosticCode::NameUnresolved, {{"name", *impl->trait_name}},
                             written(impl->trait_range));
      }
    } else if (const auto* child = std::get_if<ast::Item::Module>(&items[i])) {
      // Collection walks a module's whole subtree at its item's position;
      // following the same order keeps repeated names with their own file.
      const ModuleData& data = hir.module(module);
      auto found = data.children.find(child->name);
      if (found != data.children.end()) place_collection_diagnostics(hir, found->second, child->items);
    }
  }
}

// The list of locals is the largest table resolution builds, and growing
// it by doubling copied every local made so far each time and left the
// old buffers behind as freshly touched memory. Parameters and the
// statements directly in bodies (mostly `let`s) are most of the bindings
// and can be counted from the items alone; the margin covers the rest
// (patterns, closures, loops) in typical code, and a program with more
// of those grows the list once. Modules nest as deep as the directory
// tree, so they are walked with an explicit stack.
void reserve_locals(ResolvedHir& hir, const std::vector<ast::Item>& items, const ast::Block& block) {
  std::size_t expected = block.stmts.size();
  std::vector<const std::vector<ast::Item>*> pending{&items};
  while (!pending.empty()) {
    const std::vector<ast::Item>& level = *pending.back();
    pending.pop_back();
    for (const ast::Item& item : level) {
      if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
        expected += fn->params.size() + fn->body.stmts.size();
      } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
        for (const ast::FnDecl& method : impl->methods) expected += 1 + method.params.size() + method.body.stmts.size();
      } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
        expected += child->body.stmts.size();
        pending.push_back(&child->items);
      }
    }
  }
  hir.locals.reserve(hir.locals.size() + expected + expected / 4);
}

// Resolves one module and the modules below it; the binding sites are
// sealed once, after all of them.
void resolve_bodies_below(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items,
                          const ast::Block& block);

}  // namespace

void resolve_module_bodies(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items,
                           const ast::Block& block) {
  reserve_locals(hir, items, block);
  resolve_bodies_below(hir, module, items, block);
  hir.binding_sites.seal();
}

namespace {

void resolve_bodies_below(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items,
                          const ast::Block& block) {
  if (module == hir.root_module) place_collection_diagnostics(hir, module, items);
  ImportTable imports;
  resolve_imports(hir, module, items, imports);

  WrittenTypes types(hir, module, imports);
  BodyResolver bodies(hir, imports, module, &types);
  for (const ast::Item& item : items) {
    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      const GenericScope generics = generic_names({}, fn->generics);
      types.signature(generics, fn->generics, fn->params, fn->return_type, fn->name_range);
      types.enter_body(generics, fn->name_range);
      bodies.function_body(fn->has_self, fn->self_mut, fn->params, fn->body);
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      types.trait_refs(impl->generics);
      types.impl_header(*impl);
      for (const ast::FnDecl& method : impl->methods) {
        const GenericScope generics = generic_names(impl->generics, method.generics);
        types.signature(generics, method.generics, method.params, method.return_type, method.name_range);
        types.owner_bounds(generics, method.owner_bounds, method.name_range);
        types.enter_body(generics, method.name_range);
        bodies.function_body(method.has_self, method.self_mut, method.params, method.body);
      }
    } else if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      types.trait_refs(trait->generics);
      for (const ast::TraitMethod& method : trait->methods) {
        const GenericScope generics = generic_names(trait->generics, method.generics);
        types.signature(generics, method.generics, method.params, method.return_type, method.name_range);
        types.owner_bounds(generics, method.owner_bounds, method.name_range);
        if (!method.body) continue;
        types.enter_body(generics, method.name_range);
        bodies.function_body(method.has_self, method.self_mut, method.params, *method.body);
      }
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      const ModuleData& data = hir.module(module);
      auto found = data.children.find(child->name);
      if (found == data.children.end()) continue;
      resolve_bodies_below(hir, found->second, child->items, child->body);
    } else {
      types.item(item);
    }
  }

  types.enter_top_level();
  bodies.top_level(block);
  types.finish();
}

}  // namespace

void immutable_assignment(ResolvedHir& hir, const ast::Expr& target, std::string_view name) {
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = DiagnosticCode::TypeImmutableAssignment;
  diagnostic = std::move(diagnostic).with_argument("name", name);
  hir.diagnostics.push_back(at_expression(std::move(diagnostic), &target));
}

BodyResolver::BodyResolver(ResolvedHir& hir, const ImportTable& imports, ModuleId module, WrittenTypes* types)
    : hir_(hir), import_table_(imports), module_(module), types_(types) {}

void BodyResolver::pop_scope() {
  if (scopes_.depth() == 0) core::internal_stop("body resolver scope stack is empty");
  scopes_.pop();
}

void BodyResolver::function_body(bool has_self, bool self_mut, const std::vector<ast::Param>& params,
                                 const ast::Block& body) {
  push_scope();
  if (has_self) bind("self", self_mut, nullptr);
  for (const ast::Param& param : params) bind(param.name, false, &param.name_range);
  statements(body);
  pop_scope();
}

void BodyResolver::bind(std::string_view name, bool is_mutable, const token::SourceRange* range) {
  LocalId id{static_cast<std::uint32_t>(hir_.locals.size())};
  hir_.locals.push_back(LocalData{std::string(name), id, module_, is_mutable});
  if (scopes_.depth() == 0) core::internal_stop("binding requires a body scope");
  scopes_.bind(name, id);
  if (range) hir_.binding_sites.insert(BindingKey{range->file, range->start, range->len}, id);
}


// The walker's callbacks lead back into the resolver, whose `block` opens
// a scope; the nodes that bind names or resolve paths are handled before
// their children are handed to the walker.
struct BodyResolver::Children final : ast::Visitor {
  explicit Children(BodyResolver& resolver) : resolver(resolver) {}
  bool expr(const ast::Expr& e) override {
    resolver.expression(e);
    return false;
  }
  bool block(const ast::Block& b) override {
    resolver.block(b);
    return false;
  }
  bool stmt(const ast::Stmt& s) override {
    resolver.statement(s, false);
    return false;
  }
  bool type(const ast::Type& t) override {
    resolver.written_type(t);
    return false;
  }
  BodyResolver& resolver;
};

void BodyResolver::block(const ast::Block& block) {
  push_scope();
  for (const ast::Stmt& stmt : block.stmts) statement(stmt, false);
  if (block.tail) expression(*block.tail);
  pop_scope();
}

void BodyResolver::statements(const ast::Block& block) {
  push_scope();
  for (const ast::Stmt& stmt : block.stmts) statement(stmt, true);
  if (block.tail) {
    report_types_at(block.tail->range);
    expression(*block.tail);
  }
  pop_scope();
}

void BodyResolver::report_types_at(const token::SourceRange& range) {
  if (types_) types_->report_at(range);
}

void BodyResolver::written_type(const ast::Type& type) {
  if (types_) types_->written(type);
}

// A statement of a body's own places the unknown type names written in it
// at its name, or at its first expression; one inside an expression's
// block leaves them where its enclosing statement put them.
void BodyResolver::statement(const ast::Stmt& stmt, bool own_place) {
  if (const auto* let = std::get_if<ast::Stmt::Let>(&stmt)) {
    if (own_place) report_types_at(let->name_range);
    if (let->ty) written_type(*let->ty);
    expression(let->init);
    bind(let->name, let->is_mut, &let->name_range);
  } else if (const auto* each = std::get_if<ast::Stmt::For>(&stmt)) {
    if (own_place) report_types_at(each->name_range);
    expression(*each->iterable);
    push_scope();
    bind(each->name, false, &each->name_range);
    loop_body(each->body, own_place);
    pop_scope();
  } else if (const auto* while_let = std::get_if<ast::Stmt::WhileLet>(&stmt)) {
    if (own_place) report_types_at(while_let->value.range);
    expression(while_let->value);
    push_scope();
    patterns_at(while_let->value, {&*while_let->pattern});
    loop_body(while_let->body, own_place);
    pop_scope();
  } else if (const auto* loop = std::get_if<ast::Stmt::While>(&stmt)) {
    if (own_place) report_types_at(loop->cond.range);
    expression(loop->cond);
    loop_body(loop->body, own_place);
  } else if (const auto* plain = std::get_if<ast::Stmt::Loop>(&stmt)) {
    loop_body(plain->body, own_place);
  } else if (const auto* expr = std::get_if<ast::Stmt::Expr>(&stmt)) {
    if (own_place) report_types_at(expr->expr.range);
    expression(expr->expr);
  } else if (const auto* ret = std::get_if<ast::Stmt::Return>(&stmt)) {
    if (!ret->value) return;
    if (own_place) report_types_at(ret->value->range);
    expression(*ret->value);
  } else if (const auto* brk = std::get_if<ast::Stmt::Break>(&stmt)) {
    if (!brk->value) return;
    if (own_place) report_types_at(brk->value->range);
    expression(*brk->value);
  }
  // `lua!` blocks and `continue` name nothing.
}

void BodyResolver::patterns_at(const ast::Expr& anchor, const std::vector<const ast::Pattern*>& patterns) {
  const ast::Expr* outer = pattern_anchor_;
  pattern_anchor_ = &anchor;
  for (const ast::Pattern* pattern : patterns) this->pattern(*pattern);
  pattern_anchor_ = outer;
}

// Recursion follows the tree; the walker moves deep operator and postfix
// chains to a large stack, so frames here stay small.
void BodyResolver::compound_expression(const ast::Expr& expr) {
  using K = ast::ExprKind;
  const K& kind = expr.kind;
  // The most common kinds bind nothing and resolve nothing themselves: their
  // children, in the walker's order, are taken here without its dispatch.
  // Each level still goes through `deep_call`, so long chains move to a
  // large stack as they do inside the walker.
  if (const auto* call = std::get_if<K::Call>(&kind)) {
    ast::deep_call([&] {
      expression(*call->callee);
      for (const ast::Expr& arg : call->args) expression(arg);
    });
    return;
  }
  if (const auto* call = std::get_if<K::MethodCall>(&kind)) {
    ast::deep_call([&] {
      expression(*call->receiver);
      for (const ast::Type& type : call->extra->turbofish) written_type(type);
      for (const ast::Expr& arg : call->args) expression(arg);
    });
    return;
  }
  if (const auto* binary = std::get_if<K::Binary>(&kind)) {
    ast::deep_call([&] {
      expression(*binary->lhs);
      expression(*binary->rhs);
    });
    return;
  }
  if (const auto* field = std::get_if<K::Field>(&kind)) {
    ast::deep_call([&] { expression(*field->base); });
    return;
  }
  Children children(*this);
  if (const auto* closure = std::get_if<K::Closure>(&kind)) {
    push_scope();
    for (const ast::ClosureParam& param : closure->params) bind(param.name, false, &param.name_range);
    ast::expr_children(expr, children);
    pop_scope();
  } else if (const auto* literal = std::get_if<K::StructLit>(&kind)) {
    struct_literal(expr, *literal);
    ast::expr_children(expr, children);
  } else if (const auto* match = std::get_if<K::Match>(&kind)) {
    expression(*match->scrutinee);
    for (const ast::MatchArm& arm : match->arms) {
      push_scope();
      std::vector<const ast::Pattern*> alternatives;
      alternatives.reserve(arm.patterns.size());
      for (const ast::Pattern& alternative : arm.patterns) alternatives.push_back(&alternative);
      patterns_at(arm.body, alternatives);
      if (arm.guard) expression(*arm.guard);
      expression(arm.body);
      pop_scope();
    }
  } else if (const auto* if_let = std::get_if<K::IfLet>(&kind)) {
    expression(*if_let->value);
    push_scope();
    patterns_at(*if_let->value, {&*if_let->pattern});
    block(*if_let->then_block);
    pop_scope();
    if (if_let->else_branch) ast::else_children(*if_let->else_branch, children);
  } else if (const auto* assign = std::get_if<K::Assign>(&kind)) {
    assignment(expr, *assign);
  } else {
    ast::expr_children(expr, children);
  }
}

void BodyResolver::path_expression(const ast::Expr& expr, std::span<const std::string> segments) {
  std::optional<ResolvedTarget> found;
  if (segments.size() == 1) {
    const std::string& name = segments[0];
    if (const LocalId* local = scopes_.lookup(name)) {
      hir_.expr_targets.insert_or_assign(expr.id, ResolvedTarget::local(*local));
      return;
    }
    if (auto known = module_values_.find(name); known != module_values_.end()) {
      hir_.expr_targets.insert_or_assign(expr.id, known->second);
      return;
    }
    auto import = import_table_.find(name);
    if (import != import_table_.end()) {
      found = import->second;
    } else {
      found = hir_.resolve_in_module(module_, Namespace::Value, name);
    }
  } else if (segments.size() == 2) {
    if (auto known = module_value_pairs_.find(SegmentPair{segments[0], segments[1]});
        known != module_value_pairs_.end()) {
      hir_.expr_targets.insert_or_assign(expr.id, known->second);
      return;
    }
    found = resolve_path(Namespace::Value, segments);
  } else {
    found = resolve_path(Namespace::Value, segments);
  }
  ResolvedTarget target = ResolvedTarget::error();
  if (found) {
    const std::size_t reported = hir_.diagnostics.size();
    target = check_access(rewrite_language_item(hir_, *found), &expr);
    if (hir_.diagnostics.size() == reported) {
      if (segments.size() == 1) {
        module_values_.emplace(segments[0], target);
      } else if (segments.size() == 2) {
        module_value_pairs_.emplace(SegmentPair{segments[0], segments[1]}, target);
      }
    }
  } else {
    report_unresolved_path(&expr, segments);
  }
  hir_.expr_targets.insert_or_assign(expr.id, target);
}

void BodyResolver::struct_literal(const ast::Expr& expr, const ast::ExprKind::StructLit& literal) {
  std::optional<ResolvedTarget> found = resolve_path(Namespace::Type, literal.path);
  if (!found) found = resolve_path(Namespace::Value, literal.path);
  ResolvedTarget target = ResolvedTarget::error();
  if (found) {
    target = check_access(*found, &expr);
  } else {
    report_unresolved_path(&expr, literal.path);
  }
  hir_.expr_targets.insert_or_assign(expr.id, target);
}

void BodyResolver::assignment(const ast::Expr& expr, const ast::ExprKind::Assign& assign) {
  const ast::Expr& target = *assign.target;
  expression(target);
  if (auto local = root_local_target(target)) {
    const LocalData& data = hir_.locals.at(local->value);
    if (!data.is_mutable) immutable_assignment(hir_, target, data.name);
  }
  expression(*assign.value);
}

std::optional<LocalId> BodyResolver::root_local_target(const ast::Expr& expr) const {
  const ast::Expr* place = &expr;
  while (true) {
    if (const auto* field = std::get_if<ast::ExprKind::Field>(&place->kind)) {
      place = &*field->base;
    } else if (const auto* index = std::get_if<ast::ExprKind::Index>(&place->kind)) {
      place = &*index->base;
    } else {
      break;
    }
  }
  if (!std::holds_alternative<ast::ExprKind::Path>(place->kind)) return std::nullopt;
  auto recorded = hir_.expr_targets.find(place->id);
  if (recorded == hir_.expr_targets.end() || recorded->second.tag != ResolvedTarget::Tag::Local) return std::nullopt;
  return recorded->second.as_local();
}

std::optional<ResolvedTarget> BodyResolver::resolve_path(Namespace ns, std::span<const std::string> segments) const {
  if (segments.empty()) return std::nullopt;
  auto import = import_table_.find(segments[0]);
  if (import == import_table_.end()) return hir_.resolve_path(module_, ns, segments);
  const ResolvedTarget& head = import->second;
  if (segments.size() == 1) return head;
  if (head.tag == ResolvedTarget::Tag::Module) {
    return hir_.resolve_path(head.as_module(), ns, segments.subspan(1));
  }
  if (head.is_def() && segments.size() == 2) {
    if (auto member = hir_.member(head.as_def(), segments[1])) return ResolvedTarget::def(*member);
  }
  return std::nullopt;
}

void BodyResolver::resolve_pattern_path(ast::PatternId id, std::span<const std::string> segments) {
  const bool pair = segments.size() == 2;
  if (pair) {
    if (auto known = module_pattern_pairs_.find(SegmentPair{segments[0], segments[1]});
        known != module_pattern_pairs_.end()) {
      hir_.pattern_targets.insert_or_assign(id, known->second);
      return;
    }
  }
  std::optional<ResolvedTarget> found = resolve_path(Namespace::Value, segments);
  if (!found) found = resolve_path(Namespace::Type, segments);
  ResolvedTarget target = ResolvedTarget::error();
  if (found) {
    const std::size_t reported = hir_.diagnostics.size();
    target = check_access(rewrite_language_item(hir_, *found), pattern_anchor_);
    if (pair && hir_.diagnostics.size() == reported) {
      module_pattern_pairs_.emplace(SegmentPair{segments[0], segments[1]}, target);
    }
  } else {
    report_unresolved_path(pattern_anchor_, segments);
  }
  hir_.pattern_targets.insert_or_assign(id, target);
}

ResolvedTarget BodyResolver::check_access(const ResolvedTarget& target, const ast::Expr* expr) {
  auto barrier = hir_.private_barrier(module_, target);
  if (!barrier) return target;
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = DiagnosticCode::NamePrivateAccess;
  diagnostic = std::move(diagnostic).with_argument("name", barrier->name).with_argument("owner", barrier->owner);
  hir_.diagnostics.push_back(at_expression(std::move(diagnostic), expr));
  return ResolvedTarget::error();
}

void BodyResolver::report_unresolved_path(const ast::Expr* expr, std::span<const std::string> segments) {
  if (segments.size() >= 2) {
    std::span<const std::string> prefix = segments.first(segments.size() - 1);
    std::optional<ResolvedTarget> owner = resolve_path(Namespace::Type, prefix);
    if (!owner) owner = resolve_path(Namespace::Module, prefix);
    if (owner) {
      std::string owner_text;
      std::string kind = "item";
      if (owner->is_def()) {
        const DefData& def = hir_.def(owner->as_def());
        owner_text = def.name;
        if (def.kind.tag == DefKind::Tag::Enum) kind = "enum";
      } else if (owner->tag == ResolvedTarget::Tag::Module) {
        owner_text = hir_.module(owner->as_module()).path.to_string();
        kind = "module";
      } else {
        owner_text = join_path(prefix);
      }
      core::StructuredDiagnostic diagnostic;
      diagnostic.code = DiagnosticCode::NameUnknownMember;
      diagnostic = std::move(diagnostic)
                       .with_argument("owner", owner_text)
                       .with_argument("member", segments.back())
                       .with_argument("kind", kind);
      hir_.diagnostics.push_back(at_expression(std::move(diagnostic), expr));
      return;
    }
  }
  unresolved(hir_, expr, join_path(segments));
}

void BodyResolver::pattern(const ast::Pattern& pattern) {
  using P = ast::Pattern;
  if (const auto* binding = std::get_if<P::Binding>(&pattern)) {
    bind(binding->name, false, &binding->name_range);
  } else if (const auto* literal = std::get_if<P::Literal>(&pattern)) {
    expression(*literal->expr);
  } else if (const auto* range = std::get_if<P::Range>(&pattern)) {
    expression(*range->lo);
    expression(*range->hi);
  } else if (const auto* path = std::get_if<P::Path>(&pattern)) {
    resolve_pattern_path(path->id, path->segments);
  } else if (const auto* tuple = std::get_if<P::TupleStruct>(&pattern)) {
    resolve_pattern_path(tuple->id, tuple->path);
    for (const ast::Pattern& element : tuple->elements) this->pattern(element);
  } else if (const auto* record = std::get_if<P::Struct>(&pattern)) {
    resolve_pattern_path(record->id, record->path);
    for (const auto& [name, field] : record->fields) this->pattern(field);
  }
  // A wildcard binds nothing.
}

}  // namespace kez::hir

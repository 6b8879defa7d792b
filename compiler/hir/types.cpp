#include "compiler/hir/types.hpp"

#include <string>
#include <variant>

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
  if (name.find("::") == std::string::npos) {
    auto generic = generics.find(name);
    if (generic != generics.end()) return TypeTarget::of_generic(generic->second);
  }
  std::optional<ResolvedTarget> target = lookup_written_path(hir, m, imports, split_path(name));
  if (target && target->is_def()) {
    DefId d = target->as_def();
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

// One explicit stack serves every walker, so the order of visits (and with
// it the order of diagnostics) is the written order, whatever the depth.
struct FinishNamed {
  const ast::Type::Named* named;
};
using Work = std::variant<const ast::Type*, FinishNamed, const ast::Expr*, const ast::Block*, const ast::Pattern*,
                          const ast::ElseBranch*>;

class Walker {
 public:
  Walker(ResolvedHir& hir, ModuleId module, const ImportTable& imports, const GenericScope& generics)
      : hir_(hir), module_(module), imports_(imports), generics_(generics) {}

  void run(Work first) {
    stack_.push_back(first);
    while (!stack_.empty()) {
      Work work = stack_.back();
      stack_.pop_back();
      std::visit([this](auto item) { visit(item); }, work);
    }
  }

 private:
  // Children are queued through a scratch list and pushed in reverse so the
  // first child is visited first.
  void queue(std::initializer_list<Work> items) {
    for (auto it = items.end(); it != items.begin();) stack_.push_back(*--it);
  }
  void queue_all(std::vector<Work>& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack_.push_back(*it);
    items.clear();
  }

  void visit(const ast::Type* type) {
    std::vector<Work> children;
    if (const auto* named = std::get_if<ast::Type::Named>(type)) {
      for (const ast::Type& arg : named->args) children.push_back(&arg);
      children.push_back(FinishNamed{named});
    } else if (const auto* ref = std::get_if<ast::Type::Ref>(type)) {
      if (ref->inner) children.push_back(&*ref->inner);
    } else if (const auto* fn = std::get_if<ast::Type::Fn>(type)) {
      for (const ast::Type& param : fn->params) children.push_back(&param);
      if (fn->ret) children.push_back(&*fn->ret);
    } else if (const auto* tuple = std::get_if<ast::Type::Tuple>(type)) {
      for (const ast::Type& element : tuple->elements) children.push_back(&element);
    }
    queue_all(children);
  }

  void visit(FinishNamed finish) {
    hir_.type_targets[finish.named->id] = decide_named(hir_, module_, imports_, generics_, finish.named->name);
  }

  void visit(const ast::Block* block) {
    std::vector<Work> children;
    for (const ast::Stmt& stmt : block->stmts) {
      if (const auto* let = std::get_if<ast::Stmt::Let>(&stmt)) {
        if (let->ty) children.push_back(&*let->ty);
        children.push_back(&let->init);
      } else if (const auto* expr = std::get_if<ast::Stmt::Expr>(&stmt)) {
        children.push_back(&expr->expr);
      } else if (const auto* ret = std::get_if<ast::Stmt::Return>(&stmt)) {
        if (ret->value) children.push_back(&*ret->value);
      } else if (const auto* brk = std::get_if<ast::Stmt::Break>(&stmt)) {
        if (brk->value) children.push_back(&*brk->value);
      } else if (const auto* loop = std::get_if<ast::Stmt::While>(&stmt)) {
        children.push_back(&loop->cond);
        children.push_back(&loop->body);
      } else if (const auto* loop = std::get_if<ast::Stmt::Loop>(&stmt)) {
        children.push_back(&loop->body);
      } else if (const auto* loop = std::get_if<ast::Stmt::For>(&stmt)) {
        children.push_back(loop->iterable.get());
        children.push_back(&loop->body);
      } else if (const auto* loop = std::get_if<ast::Stmt::WhileLet>(&stmt)) {
        if (loop->pattern) children.push_back(&*loop->pattern);
        children.push_back(&loop->value);
        children.push_back(&loop->body);
      }
    }
    if (block->tail) children.push_back(&*block->tail);
    queue_all(children);
  }

  void visit(const ast::ElseBranch* branch) {
    if (const auto* block = std::get_if<ast::ElseBranch::Block>(branch)) {
      queue({&block->block});
    } else if (const auto* nested = std::get_if<ast::ElseBranch::If>(branch)) {
      queue({&nested->expr});
    }
  }

  void visit(const ast::Pattern* pattern) {
    std::vector<Work> children;
    if (const auto* literal = std::get_if<ast::Pattern::Literal>(pattern)) {
      if (literal->expr) children.push_back(&*literal->expr);
    } else if (const auto* range = std::get_if<ast::Pattern::Range>(pattern)) {
      if (range->lo) children.push_back(&*range->lo);
      if (range->hi) children.push_back(&*range->hi);
    } else if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(pattern)) {
      for (const ast::Pattern& element : tuple->elements) children.push_back(&element);
    } else if (const auto* record = std::get_if<ast::Pattern::Struct>(pattern)) {
      for (const auto& field : record->fields) children.push_back(&field.second);
    }
    queue_all(children);
  }

  void visit(const ast::Expr* expr) {
    std::vector<Work> children;
    auto add = [&children](const auto& box) {
      if (box) children.push_back(&*box);
    };
    using K = ast::ExprKind;
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, K::VecLit>) {
            for (const ast::Expr& element : node.elements) children.push_back(&element);
          } else if constexpr (std::is_same_v<T, K::Closure>) {
            for (const ast::ClosureParam& param : node.params) {
              if (param.ty) children.push_back(&*param.ty);
            }
            if (node.return_type) children.push_back(&*node.return_type);
            if (const auto* block = std::get_if<ast::ClosureBody::Block>(&node.body)) {
              children.push_back(&block->block);
            } else if (const auto* body = std::get_if<ast::ClosureBody::Expr>(&node.body)) {
              add(body->expr);
            }
          } else if constexpr (std::is_same_v<T, K::Unary>) {
            add(node.operand);
          } else if constexpr (std::is_same_v<T, K::Try>) {
            add(node.inner);
          } else if constexpr (std::is_same_v<T, K::Field>) {
            add(node.base);
          } else if constexpr (std::is_same_v<T, K::Binary>) {
            add(node.lhs);
            add(node.rhs);
          } else if constexpr (std::is_same_v<T, K::Range>) {
            add(node.lo);
            add(node.hi);
          } else if constexpr (std::is_same_v<T, K::Index>) {
            add(node.base);
            add(node.index);
          } else if constexpr (std::is_same_v<T, K::Assign>) {
            add(node.target);
            add(node.value);
          } else if constexpr (std::is_same_v<T, K::Loop>) {
            children.push_back(&node.body);
          } else if constexpr (std::is_same_v<T, K::Block>) {
            children.push_back(&node.block);
          } else if constexpr (std::is_same_v<T, K::Call>) {
            add(node.callee);
            for (const ast::Expr& arg : node.args) children.push_back(&arg);
          } else if constexpr (std::is_same_v<T, K::MethodCall>) {
            add(node.receiver);
            for (const ast::Type& type : node.turbofish) children.push_back(&type);
            for (const ast::Expr& arg : node.args) children.push_back(&arg);
          } else if constexpr (std::is_same_v<T, K::StructLit>) {
            for (const auto& field : node.fields) children.push_back(&field.second);
          } else if constexpr (std::is_same_v<T, K::MapLit>) {
            for (const auto& entry : node.entries) {
              children.push_back(&entry.first);
              children.push_back(&entry.second);
            }
          } else if constexpr (std::is_same_v<T, K::Match>) {
            add(node.scrutinee);
            for (const ast::MatchArm& arm : node.arms) {
              for (const ast::Pattern& pattern : arm.patterns) children.push_back(&pattern);
              if (arm.guard) children.push_back(&*arm.guard);
              children.push_back(&arm.body);
            }
          } else if constexpr (std::is_same_v<T, K::If>) {
            add(node.cond);
            children.push_back(&node.then_block);
            add(node.else_branch);
          } else if constexpr (std::is_same_v<T, K::IfLet>) {
            add(node.pattern);
            add(node.value);
            children.push_back(&node.then_block);
            add(node.else_branch);
          }
        },
        static_cast<const K::variant&>(expr->kind));
    queue_all(children);
  }

  ResolvedHir& hir_;
  ModuleId module_;
  const ImportTable& imports_;
  const GenericScope& generics_;
  std::vector<Work> stack_;
};

}  // namespace

void resolve_type(ResolvedHir& hir, ModuleId module, const ImportTable& imports, const GenericScope& generics,
                  const ast::Type& type) {
  Walker(hir, module, imports, generics).run(&type);
}

void resolve_block_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                         const GenericScope& generics, const ast::Block& block) {
  Walker(hir, module, imports, generics).run(&block);
}

void resolve_expression_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                              const GenericScope& generics, const ast::Expr& expr) {
  Walker(hir, module, imports, generics).run(&expr);
}

void resolve_pattern_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                           const GenericScope& generics, const ast::Pattern& pattern) {
  Walker(hir, module, imports, generics).run(&pattern);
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

GenericScope generic_names(const std::vector<ast::GenericParam>& outer, const std::vector<ast::GenericParam>& own) {
  GenericScope scope;
  for (const auto* list : {&outer, &own}) {
    for (const ast::GenericParam& param : *list) scope[param.name] = param.id;
  }
  return scope;
}

}  // namespace kez::hir

#include "compiler/resolve/decl_rules.hpp"

#include <string>
#include <utility>
#include <variant>

namespace kez::resolve {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

bool has_code(const ast::Block& block) { return !block.stmts.empty() || block.tail; }

hir::Diag at_range(const ast::SourceRange& range, std::string message) {
  return hir::Diag::make(core::DiagnosticCode::NameInvalidDeclaration, range.file,
                         static_cast<std::uint32_t>(range.start),
                         static_cast<std::uint32_t>(range.len), range.line, std::move(message));
}

}  // namespace

std::optional<hir::Diag> validate_declaration_items(const std::vector<ast::Item>& items,
                                                    std::uint32_t file) {
  for (const ast::Item& item : items) {
    if (auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      if (has_code(fn->body)) {
        return at_range(fn->name_range,
                        "function `" + fn->name + "` in a declaration file must have an empty body");
      }
    } else if (auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      for (const ast::FnDecl& method : impl->methods) {
        if (has_code(method.body)) {
          return at_range(method.name_range, "method `" + method.name +
                                                 "` in a declaration file must have an empty body");
        }
      }
    } else if (auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      for (const ast::TraitMethod& method : trait->methods) {
        if (method.body && has_code(*method.body)) {
          return at_range(method.name_range,
                          "trait method `" + method.name +
                              "` in a declaration file must have an empty body");
        }
      }
    } else if (auto* module = std::get_if<ast::Item::Module>(&item)) {
      // The statements may come from a child's own file; the report still
      // names the declaration file that put the module under these rules.
      if (has_code(module->body)) {
        return hir::Diag::make(core::DiagnosticCode::NameInvalidDeclaration, file, 0, 0, 1,
                               "module `" + module->name +
                                   "` in a declaration file cannot contain executable statements");
      }
      if (auto nested = validate_declaration_items(module->items, file)) return nested;
    }
  }
  return std::nullopt;
}

void mark_decl(std::vector<ast::Item>& items) {
  for (ast::Item& item : items) {
    if (auto* module = std::get_if<ast::Item::Module>(&item)) {
      module->declaration = true;
      mark_decl(module->items);
    }
  }
}

namespace {

void stamp(ast::SourceRange& range, std::uint32_t file) { range.file = file; }

void set_file_generics(std::vector<ast::GenericParam>& generics, std::uint32_t file) {
  for (ast::GenericParam& param : generics) {
    param.id.file = file;
    for (ast::TraitRef& bound : param.bounds) bound.id.file = file;
  }
}

void set_file_params(std::vector<ast::Param>& params, std::uint32_t file) {
  for (ast::Param& param : params) {
    stamp(param.name_range, file);
    set_file_type(param.ty, file);
  }
}

void set_file_optional_type(ast::Box<ast::Type>& type, std::uint32_t file) {
  if (type) set_file_type(*type, file);
}

void set_file_fields(std::vector<ast::Field>& fields, std::uint32_t file) {
  for (ast::Field& field : fields) {
    stamp(field.name_range, file);
    set_file_type(field.ty, file);
  }
}

void set_file_fn(ast::FnDecl& fn, std::uint32_t file) {
  stamp(fn.name_range, file);
  set_file_generics(fn.generics, file);
  set_file_params(fn.params, file);
  set_file_optional_type(fn.return_type, file);
  set_file_block(fn.body, file);
}

void set_file_else(ast::ElseBranch& branch, std::uint32_t file) {
  std::visit(Overload{
                 [&](ast::ElseBranch::Block& b) { set_file_block(b.block, file); },
                 [&](ast::ElseBranch::If& i) { set_file_expr(i.expr, file); },
             },
             branch);
}

void set_file_stmt(ast::Stmt& stmt, std::uint32_t file) {
  std::visit(Overload{
                 [&](ast::Stmt::Lua& s) { stamp(s.range, file); },
                 [&](ast::Stmt::Let& s) {
                   stamp(s.name_range, file);
                   set_file_optional_type(s.ty, file);
                   set_file_expr(s.init, file);
                 },
                 [&](ast::Stmt::Expr& s) { set_file_expr(s.expr, file); },
                 [&](ast::Stmt::Return& s) {
                   if (s.value) set_file_expr(*s.value, file);
                 },
                 [&](ast::Stmt::While& s) {
                   set_file_expr(s.cond, file);
                   set_file_block(s.body, file);
                 },
                 [&](ast::Stmt::Loop& s) { set_file_block(s.body, file); },
                 [&](ast::Stmt::For& s) {
                   stamp(s.name_range, file);
                   set_file_expr(*s.iterable, file);
                   set_file_block(s.body, file);
                 },
                 [&](ast::Stmt::WhileLet& s) {
                   if (s.pattern) set_file_pattern(*s.pattern, file);
                   set_file_expr(s.value, file);
                   set_file_block(s.body, file);
                 },
                 [&](ast::Stmt::Break& s) {
                   if (s.value) set_file_expr(*s.value, file);
                 },
                 [&](ast::Stmt::Continue&) {},
             },
             stmt);
}

template <class T>
void set_file_box(ast::Box<T>& boxed, std::uint32_t file) {
  if (!boxed) return;
  if constexpr (std::is_same_v<T, ast::Expr>) {
    set_file_expr(*boxed, file);
  } else if constexpr (std::is_same_v<T, ast::Pattern>) {
    set_file_pattern(*boxed, file);
  } else if constexpr (std::is_same_v<T, ast::Type>) {
    set_file_type(*boxed, file);
  } else {
    set_file_else(*boxed, file);
  }
}

void set_file_exprs(std::vector<ast::Expr>& exprs, std::uint32_t file) {
  for (ast::Expr& expr : exprs) set_file_expr(expr, file);
}

template <class List>
void set_file_types(List& types, std::uint32_t file) {
  for (ast::Type& type : types) set_file_type(type, file);
}

}  // namespace

void set_file_type(ast::Type& type, std::uint32_t file) {
  std::visit(Overload{
                 [&](ast::Type::Named& t) {
                   t.id.file = file;
                   set_file_types(t.args, file);
                 },
                 [&](ast::Type::Ref& t) { set_file_box(t.inner, file); },
                 [&](ast::Type::Fn& t) {
                   set_file_types(t.params, file);
                   set_file_box(t.ret, file);
                 },
                 [&](ast::Type::Tuple& t) { set_file_types(t.elements, file); },
                 [&](ast::Type::Never&) {},
                 [&](ast::Type::Unit&) {},
             },
             type);
}

void set_file_pattern(ast::Pattern& pattern, std::uint32_t file) {
  std::visit(Overload{
                 [&](ast::Pattern::Wildcard&) {},
                 [&](ast::Pattern::Binding& p) { stamp(p.name_range, file); },
                 [&](ast::Pattern::Literal& p) { set_file_box(p.expr, file); },
                 [&](ast::Pattern::Range& p) {
                   set_file_box(p.lo, file);
                   set_file_box(p.hi, file);
                 },
                 [&](ast::Pattern::Path& p) { p.id.file = file; },
                 [&](ast::Pattern::TupleStruct& p) {
                   p.id.file = file;
                   for (ast::Pattern& element : p.elements) set_file_pattern(element, file);
                 },
                 [&](ast::Pattern::Struct& p) {
                   p.id.file = file;
                   for (auto& field : p.fields) set_file_pattern(field.second, file);
                 },
             },
             pattern);
}

void set_file_expr(ast::Expr& expr, std::uint32_t file) {
  expr.id.file = file;
  stamp(expr.range, file);
  using K = ast::ExprKind;
  std::visit(Overload{
                 [&](K::Int&) {},
                 [&](K::Float&) {},
                 [&](K::Str&) {},
                 [&](K::Bool&) {},
                 [&](K::Path&) {},
                 [&](K::VecLit& e) { set_file_exprs(e.elements, file); },
                 [&](K::Closure& e) {
                   // Parameter names key local bindings across phases by
                   // (file, start, length), so they need the id as well.
                   for (ast::ClosureParam& param : e.params) {
                     stamp(param.name_range, file);
                     set_file_optional_type(param.ty, file);
                   }
                   set_file_optional_type(e.return_type, file);
                   std::visit(Overload{
                                  [&](ast::ClosureBody::Block& b) { set_file_block(b.block, file); },
                                  [&](ast::ClosureBody::Expr& b) { set_file_box(b.expr, file); },
                              },
                              e.body);
                 },
                 [&](K::Unary& e) { set_file_box(e.operand, file); },
                 [&](K::Binary& e) {
                   set_file_box(e.lhs, file);
                   set_file_box(e.rhs, file);
                 },
                 [&](K::Loop& e) { set_file_block(e.body, file); },
                 [&](K::Call& e) {
                   set_file_box(e.callee, file);
                   set_file_exprs(e.args, file);
                 },
                 [&](K::MethodCall& e) {
                   set_file_box(e.receiver, file);
                   stamp(e.method_range, file);
                   set_file_types(e.turbofish, file);
                   set_file_exprs(e.args, file);
                 },
                 [&](K::Field& e) {
                   set_file_box(e.base, file);
                   stamp(e.name_range, file);
                 },
                 [&](K::StructLit& e) {
                   for (auto& field : e.fields) set_file_expr(field.second, file);
                 },
                 [&](K::MapLit& e) {
                   for (auto& entry : e.entries) {
                     set_file_expr(entry.first, file);
                     set_file_expr(entry.second, file);
                   }
                 },
                 [&](K::Try& e) { set_file_box(e.inner, file); },
                 [&](K::Match& e) {
                   set_file_box(e.scrutinee, file);
                   for (ast::MatchArm& arm : e.arms) {
                     for (ast::Pattern& pattern : arm.patterns) set_file_pattern(pattern, file);
                     if (arm.guard) set_file_expr(*arm.guard, file);
                     set_file_expr(arm.body, file);
                   }
                 },
                 [&](K::Range& e) {
                   set_file_box(e.lo, file);
                   set_file_box(e.hi, file);
                 },
                 [&](K::Index& e) {
                   set_file_box(e.base, file);
                   set_file_box(e.index, file);
                 },
                 [&](K::If& e) {
                   set_file_box(e.cond, file);
                   set_file_block(e.then_block, file);
                   set_file_box(e.else_branch, file);
                 },
                 [&](K::IfLet& e) {
                   set_file_box(e.pattern, file);
                   set_file_box(e.value, file);
                   set_file_block(e.then_block, file);
                   set_file_box(e.else_branch, file);
                 },
                 [&](K::Block& e) { set_file_block(e.block, file); },
                 [&](K::Assign& e) {
                   set_file_box(e.target, file);
                   set_file_box(e.value, file);
                 },
             },
             expr.kind);
}

void set_file_block(ast::Block& block, std::uint32_t file) {
  for (ast::Stmt& stmt : block.stmts) set_file_stmt(stmt, file);
  if (block.tail) set_file_expr(*block.tail, file);
}

void set_file_items(std::vector<ast::Item>& items, std::uint32_t file) {
  for (ast::Item& item : items) {
    std::visit(Overload{
                   [&](ast::Item::Annotation& a) {
                     stamp(a.name_range, file);
                     set_file_params(a.params, file);
                   },
                   [&](ast::Item::Fn& f) { set_file_fn(f, file); },
                   [&](ast::Item::Struct& s) {
                     set_file_generics(s.generics, file);
                     set_file_fields(s.fields, file);
                   },
                   [&](ast::Item::Enum& e) {
                     set_file_generics(e.generics, file);
                     for (ast::Variant& variant : e.variants) {
                       std::visit(Overload{
                                      [&](ast::VariantKind::Unit&) {},
                                      [&](ast::VariantKind::Tuple& t) { set_file_types(t.types, file); },
                                      [&](ast::VariantKind::Struct& s) {
                                        set_file_fields(s.fields, file);
                                      },
                                  },
                                  variant.kind);
                     }
                   },
                   [&](ast::Item::Impl& i) {
                     set_file_generics(i.generics, file);
                     for (ast::FnDecl& method : i.methods) set_file_fn(method, file);
                   },
                   [&](ast::Item::Trait& t) {
                     set_file_generics(t.generics, file);
                     for (ast::TraitMethod& method : t.methods) {
                       stamp(method.name_range, file);
                       set_file_generics(method.generics, file);
                       set_file_params(method.params, file);
                       set_file_optional_type(method.return_type, file);
                       if (method.body) set_file_block(*method.body, file);
                     }
                   },
                   [&](ast::Item::Extern& x) {
                     for (ast::ExternFn& fn : x.functions) {
                       stamp(fn.name_range, file);
                       set_file_generics(fn.generics, file);
                       set_file_params(fn.params, file);
                       set_file_optional_type(fn.return_type, file);
                     }
                   },
                   [&](ast::Item::Module& m) {
                     set_file_items(m.items, file);
                     set_file_block(m.body, file);
                   },
                   [&](ast::Item::Use&) {},
               },
               item);
  }
}

}  // namespace kez::resolve

/*
 * Checks that declaration files carry no executable code, flags module items as declarations, and
 * rewrites the file ids held in a syntax tree. The check and the flagging recurse over item lists
 * and through nested modules. The rewrite handles item-level parts such as names, generics and
 * parameters itself, and hands types, patterns, expressions and blocks to a tree visitor that
 * descends below them. The check copies file ids out of the ranges it reports, so a rewrite has to
 * run first if the reports are to name the new file.
 */
#include "compiler/resolve/decl_rules.hpp"

#include <string>
#include <utility>
#include <variant>

#include "compiler/ast/walk.hpp"

namespace kez::resolve {
namespace {

// Joins several lambdas into one callable, so std::visit picks the branch by the type of the
// alternative. No visit here has a catch-all branch, so a new alternative in the variant fails to
// compile until it gets its own.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// A lone tail expression counts as code even when the statement list is empty.
bool has_code(const ast::Block& block) { return !block.stmts.empty() || block.tail; }

// The file comes from the range, not from the caller, so a function whose name range lies in file
// 9 is reported there even when the check was started for file 2.
hir::Diag at_range(const ast::SourceRange& range, std::string message) {
  return hir::Diag::make(core::DiagnosticCode::NameInvalidDeclaration, range.file,
                         static_cast<std::uint32_t>(range.start),
                         static_cast<std::uint32_t>(range.len), range.line, std::move(message));
}

// `what` names the kind of function: "function", "method", "trait method".
hir::Diag body_not_empty(const char* what, const std::string& name, const ast::SourceRange& range) {
  return at_range(range, std::string(what) + " `" + name + "` in a declaration file must have an empty body");
}

}  // namespace

// `file` places only the reports about module statements; functions, methods and trait methods are
// located by their own name ranges. Items such as structs, externs and uses match no branch and
// pass.
std::optional<hir::Diag> validate_declaration_items(const std::vector<ast::Item>& items,
                                                    std::uint32_t file) {
  for (const ast::Item& item : items) {
    if (auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      if (has_code(fn->body)) return body_not_empty("function", fn->name, fn->name_range);
    } else if (auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      for (const ast::FnDecl& method : impl->methods) {
        if (has_code(method.body)) return body_not_empty("method", method.name, method.name_range);
      }
    } else if (auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      for (const ast::TraitMethod& method : trait->methods) {
        // A trait method may have no body at all, so presence is tested before the body is
        // dereferenced. A missing body and an empty one both pass.
        if (method.body && has_code(*method.body)) {
          return body_not_empty("trait method", method.name, method.name_range);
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
      // Reached only when the module has no statements of its own, so a module with both faults
      // reports the statements. Passing `file` down unchanged keeps module reports at any depth in
      // the file given to the outermost call.
      if (auto nested = validate_declaration_items(module->items, file)) return nested;
    }
  }
  return std::nullopt;
}

// The flag is only ever set, not cleared, so a second call changes nothing. Function bodies are
// not looked at.
void mark_decl(std::vector<ast::Item>& items) {
  for (ast::Item& item : items) {
    if (auto* module = std::get_if<ast::Item::Module>(&item)) {
      module->declaration = true;
      mark_decl(module->items);
    }
  }
}

namespace {

// Start, length and line stay as they were, so the range covers the same offsets under the new
// file id.
void stamp(ast::SourceRange& range, std::uint32_t file) { range.file = file; }

// Writes the file id into every node id and source range below a node. The
// stamping runs once per parsed file, before anything reads ids.
class Stamper final : public ast::MutableVisitor {
 public:
  explicit Stamper(std::uint32_t file) : file_(file) {}

  bool expr(ast::Expr& e) override {
    e.id.file = file_;
    stamp(e.range, file_);
    // Method and field names keep no file of their own: their ranges take
    // the expression's.
    if (auto* closure = std::get_if<ast::ExprKind::Closure>(&e.kind)) {
      // Parameter names key local bindings across phases by
      // (file, start, length), so they need the id as well.
      for (ast::ClosureParam& param : closure->params) stamp(param.name_range, file_);
    }
    // The node itself is stamped before its children. A leaf has nothing below it, so it returns
    // false without entering the child walker.
    return !ast::is_leaf(e) && ast::expr_children(e, *this);
  }

  bool block(ast::Block& b) override { return ast::block_children(b, *this); }

  // These ranges sit on the statement itself rather than on an expression, so the expression hook
  // would not reach them. What the statement contains is left to the child walk at the end.
  bool stmt(ast::Stmt& s) override {
    if (auto* lua = std::get_if<ast::Stmt::Lua>(&s)) {
      stamp(lua->range, file_);
    } else if (auto* let = std::get_if<ast::Stmt::Let>(&s)) {
      stamp(let->name_range, file_);
    } else if (auto* each = std::get_if<ast::Stmt::For>(&s)) {
      stamp(each->name_range, file_);
    } else if (auto* brk = std::get_if<ast::Stmt::Break>(&s)) {
      stamp(brk->range, file_);
    } else if (auto* skip = std::get_if<ast::Stmt::Continue>(&s)) {
      stamp(skip->range, file_);
    }
    return ast::stmt_children(s, *this);
  }

  // A binding carries a name range, while the path, tuple and record forms carry an id. For a
  // tuple pattern around a binding, the id is written here and the binding's range on the nested
  // call.
  bool pattern(ast::Pattern& p) override {
    if (auto* binding = std::get_if<ast::Pattern::Binding>(&p)) {
      stamp(binding->name_range, file_);
    } else if (auto* path = std::get_if<ast::Pattern::Path>(&p)) {
      path->id.file = file_;
    } else if (auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&p)) {
      tuple->id.file = file_;
    } else if (auto* record = std::get_if<ast::Pattern::Struct>(&p)) {
      record->id.file = file_;
    }
    return ast::pattern_children(p, *this);
  }

  bool type(ast::Type& t) override {
    // Other type forms get nothing written on themselves, but are still walked for the named types
    // inside them.
    if (auto* named = std::get_if<ast::Type::Named>(&t)) named->id.file = file_;
    return ast::type_children(t, *this);
  }

 private:
  std::uint32_t file_;
};

void set_file_generics(std::vector<ast::GenericParam>& generics, std::uint32_t file) {
  for (ast::GenericParam& param : generics) {
    param.id.file = file;
    // Each bound refers to a trait through an id of its own, separate from the parameter's id.
    for (ast::TraitRef& bound : param.bounds) bound.id.file = file;
  }
}

void set_file_params(std::vector<ast::Param>& params, std::uint32_t file) {
  for (ast::Param& param : params) {
    stamp(param.name_range, file);
    set_file_type(param.ty, file);
  }
}

// An empty box means there is no type to stamp, as for a function without a return type.
void set_file_optional_type(ast::Box<ast::Type>& type, std::uint32_t file) {
  if (type) set_file_type(*type, file);
}

// Serves both struct items and the struct-shaped variants of enums.
void set_file_fields(std::vector<ast::Field>& fields, std::uint32_t file) {
  for (ast::Field& field : fields) {
    stamp(field.name_range, file);
    set_file_type(field.ty, file);
  }
}

// What functions, trait methods and extern functions all declare: a name,
// generics, parameters and a return type.
template <class Signature>
void set_file_signature(Signature& fn, std::uint32_t file) {
  stamp(fn.name_range, file);
  set_file_generics(fn.generics, file);
  // Tested at compile time: a signature type without `owner_bounds` drops this call instead of
  // failing to compile, which lets one template serve all three kinds.
  if constexpr (requires { fn.owner_bounds; }) set_file_generics(fn.owner_bounds, file);
  set_file_params(fn.params, file);
  set_file_optional_type(fn.return_type, file);
}

// Takes functions whose body is a plain block. Trait methods hold an optional body, so the item
// visit stamps their signature and body separately.
void set_file_fn(ast::FnDecl& fn, std::uint32_t file) {
  set_file_signature(fn, file);
  set_file_block(fn.body, file);
}

}  // namespace

// The visitor holds nothing but the file id, so each call makes its own. The header declares these
// functions, which is why the helpers above can call them before this point.
void set_file_type(ast::Type& type, std::uint32_t file) { Stamper(file).type(type); }
void set_file_pattern(ast::Pattern& pattern, std::uint32_t file) { Stamper(file).pattern(pattern); }
void set_file_expr(ast::Expr& expr, std::uint32_t file) { Stamper(file).expr(expr); }
void set_file_block(ast::Block& block, std::uint32_t file) { Stamper(file).block(block); }

// Stamps in place and keeps the order and number of items.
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
                                      [&](ast::VariantKind::Tuple& t) {
                                        for (ast::Type& type : t.types) set_file_type(type, file);
                                      },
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
                       set_file_signature(method, file);
                       if (method.body) set_file_block(*method.body, file);
                     }
                   },
                   [&](ast::Item::Extern& x) {
                     // Extern functions are stamped as signatures only, with no body step.
                     for (ast::ExternFn& fn : x.functions) set_file_signature(fn, file);
                   },
                   [&](ast::Item::Module& m) {
                     // Nested items and the module's top-level statements all end up under the one
                     // id, whatever file each had before.
                     set_file_items(m.items, file);
                     set_file_block(m.body, file);
                   },
                   [&](ast::Item::Use&) {},
               },
               item);
  }
}

}  // namespace kez::resolve

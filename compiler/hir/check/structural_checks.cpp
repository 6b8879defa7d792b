#include "compiler/hir/check/structural_checks.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/core/core.hpp"
#include "compiler/ast/deep.hpp"
#include "compiler/ast/walk.hpp"

namespace kez::check {

namespace {

using core::DiagnosticCode;
using hir::DefId;
using hir::DefKind;
using hir::ResolvedTarget;

hir::Diag at_range(DiagnosticCode code, const token::SourceRange& range, std::string message) {
  return hir::Diag::make(code, range.file, static_cast<std::uint32_t>(range.start),
                         static_cast<std::uint32_t>(range.len), range.line, std::move(message));
}

// A diagnostic that belongs to a file but to no particular line in it.
hir::Diag in_file(DiagnosticCode code, std::uint32_t file, std::string message) {
  hir::Diag diag = hir::Diag::bare(code, std::move(message));
  diag.structured.file = file;
  return diag;
}

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }


// A variant target with the shape recorded for it.
// The label is written out only for a finding: most variants named in a
// program are used correctly.
struct VariantInfo {
  const hir::DefData* owner;
  const hir::DefData* variant;
  std::string label() const { return owner->name + "::" + variant->name; }  // "Enum::Variant"
  const VKind* shape;
};

class Checker {
 public:
  Checker(const hir::ResolvedHir& hir, const Info& info, std::vector<hir::Diag>& out)
      : hir_(hir), info_(info), out_(out) {}

  // Whether a literal the walk passed is not plain (see the header).
  bool unusual_literals() const { return unusual_literals_; }

  void items(const std::vector<ast::Item>& list) {
    for (const ast::Item& item : list) {
      if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
        block(fn->body);
      } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
        for (const ast::FnDecl& method : impl->methods) block(method.body);
      } else if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
        for (const ast::TraitMethod& method : trait->methods) {
          if (method.body) block(*method.body);
        }
      } else if (const auto* module = std::get_if<ast::Item::Module>(&item)) {
        items(module->items);
        block(module->body);
      }
    }
  }

  void block(const ast::Block& b) {
    for (const ast::Stmt& stmt : b.stmts) statement(stmt);
    if (b.tail) expr(*b.tail);
  }

 private:
  // The walker's callbacks lead back into the checker. Patterns are checked
  // only where their anchor is known (see `pattern`): inside a pattern, its
  // sub-patterns take the same anchor.
  struct Children final : ast::Visitor {
    explicit Children(Checker& checker, const token::SourceRange* anchor = nullptr)
        : checker(checker), anchor(anchor) {}
    bool expr(const ast::Expr& e) override {
      checker.expr(e);
      return false;
    }
    bool block(const ast::Block& b) override {
      checker.block(b);
      return false;
    }
    bool stmt(const ast::Stmt& s) override {
      checker.statement(s);
      return false;
    }
    bool pattern(const ast::Pattern& p) override {
      if (anchor) checker.pattern(p, *anchor);
      return false;
    }
    Checker& checker;
    const token::SourceRange* anchor;
  };

  // The walker's order of a statement's parts; written types hold nothing
  // to check.
  void statement(const ast::Stmt& stmt) {
    using St = ast::Stmt;
    if (const auto* let = std::get_if<St::Let>(&stmt)) {
      if (std::holds_alternative<ast::ExprKind::Closure>(let->init.kind)) {
        // A closure bound by `let` is always a Lua function of its own, so
        // the loops around the `let` are not around its body.
        const std::uint32_t around = std::exchange(loops_, 0);
        Children children(*this);
        ast::expr_children(let->init, children);
        loops_ = around;
      } else {
        expr(let->init);
      }
    } else if (const auto* line = std::get_if<St::Expr>(&stmt)) {
      expr(line->expr);
    } else if (const auto* ret = std::get_if<St::Return>(&stmt)) {
      if (ret->value) expr(*ret->value);
    } else if (const auto* brk = std::get_if<St::Break>(&stmt)) {
      if (loops_ == 0) outside_loop("break", brk->range);
      if (brk->value) expr(*brk->value);
    } else if (const auto* skip = std::get_if<St::Continue>(&stmt)) {
      if (loops_ == 0) outside_loop("continue", skip->range);
    } else if (const auto* loop = std::get_if<St::While>(&stmt)) {
      // A condition that needs statements is evaluated inside the Lua loop.
      in_loop([&] {
        expr(loop->cond);
        block(loop->body);
      });
    } else if (const auto* plain = std::get_if<St::Loop>(&stmt)) {
      in_loop([&] { block(plain->body); });
    } else if (const auto* each = std::get_if<St::For>(&stmt)) {
      expr(*each->iterable);
      in_loop([&] { block(each->body); });
    } else if (const auto* while_let = std::get_if<St::WhileLet>(&stmt)) {
      pattern(*while_let->pattern, while_let->value.range);
      in_loop([&] {
        expr(while_let->value);
        block(while_let->body);
      });
    }
    // `lua!` blocks hold no expressions.
  }

  template <class Walk>
  void in_loop(const Walk& walk) {
    ++loops_;
    walk();
    --loops_;
  }

  // Lua refuses to load a `break` outside a loop, and a `continue` (a goto
  // to the loop's label) finds no label there. Inside a closure that is not
  // bound by `let` the answer depends on where the generator puts its body
  // (a closure inlined into a fused iterator loop may break out of it), so
  // such closures count as loops.
  void outside_loop(std::string_view keyword, const token::SourceRange& range) {
    out_.push_back(at_range(DiagnosticCode::TypeInvalidBreak, range, ticked(keyword) + " outside of a loop"));
  }

  // Recursion follows the tree; the walker moves deep chains to a large
  // stack, so the frame stays small.
  //
  // Leaves, half of all expressions, are settled here, inlined where the
  // walk meets them, so that they never pay for the large frame of
  // `branch`, which does the rest.
  void expr(const ast::Expr& e) {
    using K = ast::ExprKind;
    if (!ast::is_leaf(e)) {
      branch(e);
    } else if (std::holds_alternative<K::Int>(e.kind) || std::holds_alternative<K::Str>(e.kind) ||
               std::holds_alternative<K::Float>(e.kind)) {
      literal(e);
    } else if (std::holds_alternative<K::Path>(e.kind)) {
      type_as_value(e);
    }
  }

  // How a struct, enum or trait is named in a message; empty for others.
  // A trait, reached through a `use` that also serves values, has no Lua
  // place at all.
  static std::string_view type_kind_word(DefKind::Tag tag) {
    switch (tag) {
      case DefKind::Tag::Struct: return "struct ";
      case DefKind::Tag::Enum: return "enum ";
      case DefKind::Tag::Trait: return "trait ";
      default: return {};
    }
  }

  // A struct or enum named as a value is its Lua class table, no instance:
  // `Point.x` would read nil and `let p: Point = Point;` would hold the
  // class. (A callee is the call's own check.)
  [[gnu::noinline]] void type_as_value(const ast::Expr& e) {
    const ResolvedTarget* target = expr_target(e.id);
    // So is a module a `use` names: bound or passed, it would be the
    // module's Lua table.
    if (target && target->tag == ResolvedTarget::Tag::Module) {
      const auto& path = std::get<ast::ExprKind::Path>(e.kind);
      out_.push_back(at_range(DiagnosticCode::TypeMismatch, e.range,
                              "module " + ticked(hir::join_path(path.segments)) + " is not a value"));
      return;
    }
    if (!target || !target->is_def()) return;
    const hir::DefData& def = hir_.def(target->as_def());
    const std::string_view what = type_kind_word(def.kind.tag);
    if (what.empty()) return;
    out_.push_back(at_range(DiagnosticCode::TypeMismatch, e.range, std::string(what) + ticked(def.name) + " is not a value"));
  }

  [[gnu::noinline]] void literal(const ast::Expr& e) {
    if (const auto* integer = std::get_if<ast::ExprKind::Int>(&e.kind)) {
      if (!plain_int_literal(integer->text)) unusual_literals_ = true;
    } else if (const auto* text = std::get_if<ast::ExprKind::Str>(&e.kind)) {
      if (!plain_string_literal(text->text)) unusual_literals_ = true;
    } else if (const auto* real = std::get_if<ast::ExprKind::Float>(&e.kind)) {
      if (!plain_float_literal(real->text)) unusual_literals_ = true;
    }
  }

  [[gnu::noinline]] void branch(const ast::Expr& e) {
    using K = ast::ExprKind;
    const K& kind = e.kind;
    // The most common kinds hold nothing to check themselves: their
    // children, in the walker's order, are taken here without its dispatch.
    // Each level still goes through `deep_call`, so long chains move to a
    // large stack as they do inside the walker.
    if (const auto* call = std::get_if<K::MethodCall>(&kind)) {
      ast::deep_call([&] {
        expr(*call->receiver);
        for (const ast::Expr& arg : call->args) expr(arg);
      });
      return;
    }
    if (const auto* binary = std::get_if<K::Binary>(&kind)) {
      ast::deep_call([&] {
        expr(*binary->lhs);
        expr(*binary->rhs);
      });
      return;
    }
    if (const auto* field = std::get_if<K::Field>(&kind)) {
      ast::deep_call([&] { expr(*field->base); });
      return;
    }
    Children children(*this);
    // A closure not bound by `let` counts as a loop: see `outside_loop`.
    if (std::holds_alternative<K::Loop>(kind) || std::holds_alternative<K::Closure>(kind)) {
      in_loop([&] { ast::expr_children(e, children); });
      return;
    }
    if (const auto* call = std::get_if<K::Call>(&kind)) {
      check_call(*call);
      // A call's arguments are checked before its callee, unlike the
      // walker's written order: the order the diagnostics have always
      // come in, which this restructuring keeps.
      for (const ast::Expr& arg : call->args) expr(arg);
      if (!std::holds_alternative<K::Path>(call->callee->kind)) expr(*call->callee);
      return;
    } else if (const auto* literal = std::get_if<K::StructLit>(&kind)) {
      check_struct_literal(e, *literal);
    } else if (const auto* match = std::get_if<K::Match>(&kind)) {
      expr(*match->scrutinee);
      for (const ast::MatchArm& arm : match->arms) {
        for (const ast::Pattern& alternative : arm.patterns) pattern(alternative, arm.body.range);
        if (arm.guard) expr(*arm.guard);
        expr(arm.body);
      }
      return;
    } else if (const auto* if_let = std::get_if<K::IfLet>(&kind)) {
      pattern(*if_let->pattern, if_let->value->range);
      expr(*if_let->value);
      block(*if_let->then_block);
      if (if_let->else_branch) ast::else_children(*if_let->else_branch, children);
      return;
    }
    ast::expr_children(e, children);
  }

  const ResolvedTarget* expr_target(const ast::ExprId& id) const {
    auto found = hir_.expr_targets.find(id);
    return found == hir_.expr_targets.end() ? nullptr : &found->second;
  }

  const ResolvedTarget* pattern_target(const ast::PatternId& id) const {
    auto found = hir_.pattern_targets.find(id);
    return found == hir_.pattern_targets.end() ? nullptr : &found->second;
  }

  std::optional<VariantInfo> variant_of(const ResolvedTarget* target) const {
    if (!target || !target->is_def()) return std::nullopt;
    const hir::DefData& def = hir_.def(target->as_def());
    if (def.kind.tag != DefKind::Tag::Variant) return std::nullopt;
    auto shape = info_.variant_shapes.find(def.id);
    if (shape == info_.variant_shapes.end()) return std::nullopt;
    return VariantInfo{&hir_.def(def.kind.owner()), &def, &shape->second};
  }

  const FieldNames* struct_fields_of(const ResolvedTarget* target) const {
    if (!target || !target->is_def()) return nullptr;
    auto found = info_.struct_fields.find(target->as_def());
    return found == info_.struct_fields.end() ? nullptr : &found->second;
  }

  // Some, Ok or Err as written in messages; nothing for other targets.
  static std::optional<std::string_view> one_payload_builtin(const ResolvedTarget* target) {
    if (!target || target->tag != ResolvedTarget::Tag::Builtin) return std::nullopt;
    switch (static_cast<core::BuiltinId>(target->builtin)) {
      case core::BuiltinId::Some: return "Some";
      case core::BuiltinId::Ok: return "Ok";
      case core::BuiltinId::Err: return "Err";
      default: return std::nullopt;
    }
  }

  static bool is_builtin_none(const ResolvedTarget* target) {
    return target && target->tag == ResolvedTarget::Tag::Builtin &&
           static_cast<core::BuiltinId>(target->builtin) == core::BuiltinId::None;
  }

  void check_call(const ast::ExprKind::Call& call) {
    const ast::Expr& callee = *call.callee;
    const ResolvedTarget* target = expr_target(callee.id);
    const std::size_t count = call.args.size();
    // A module reached by a path or a `use` is a Lua table, no function.
    if (target && target->tag == ResolvedTarget::Tag::Module) {
      if (const auto* path = std::get_if<ast::ExprKind::Path>(&callee.kind)) {
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, callee.range,
                                "cannot call module " + ticked(hir::join_path(path->segments))));
        return;
      }
    }
    if (auto name = one_payload_builtin(target)) {
      if (count != 1) {
        out_.push_back(at_range(DiagnosticCode::TypeArgumentCount, callee.range,
                                ticked(*name) + " takes exactly 1 argument"));
      }
      return;
    }
    if (is_builtin_none(target)) {
      out_.push_back(at_range(DiagnosticCode::TypeMismatch, callee.range,
                              "unit variant `Option::None` is not called with `()`"));
      return;
    }
    if (target && target->is_def()) {
      // A struct or enum named as a function would be called as a Lua global
      // that does not exist: the program would build and fail when it ran.
      const hir::DefData& def = hir_.def(target->as_def());
      if (const std::string_view what = type_kind_word(def.kind.tag); !what.empty()) {
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, callee.range,
                                "cannot call " + std::string(what) + ticked(def.name)));
        return;
      }
    }
    auto variant = variant_of(target);
    if (!variant) return;
    switch (variant->shape->tag) {
      case VKind::Tag::Unit:
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, callee.range,
                                "unit variant " + ticked(variant->label()) + " is not called with `()`"));
        break;
      case VKind::Tag::Tuple:
        if (count != variant->shape->count) {
          out_.push_back(at_range(DiagnosticCode::TypeArgumentCount, callee.range,
                                  "variant " + ticked(variant->label()) + " expects " +
                                      std::to_string(variant->shape->count) + " argument(s), got " +
                                      std::to_string(count)));
        }
        break;
      case VKind::Tag::Struct:
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, callee.range,
                                "struct variant " + ticked(variant->label()) + " must be built with `{ .. }`"));
        break;
    }
  }

  void check_struct_literal(const ast::Expr& e, const ast::ExprKind::StructLit& literal) {
    const ResolvedTarget* target = expr_target(e.id);
    if (auto variant = variant_of(target)) {
      if (variant->shape->tag == VKind::Tag::Struct) {
        validate_fields([&] { return "variant " + ticked(variant->label()); }, literal, variant->shape->fields,
                        e.range);
      } else {
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, e.range,
                                "variant " + ticked(variant->label()) + " is not a struct variant"));
      }
      return;
    }
    // The standard declarations give `Vec`, `String`, `HashMap` and `Iter`
    // a struct only to hang their methods on: their values are Lua's own
    // tables and strings, which a bare literal table is not.
    const bool standard_type = target && target->is_def() &&
                               hir_.def(target->as_def()).module == hir_.builtin_module() &&
                               core::builtin_type(hir_.def(target->as_def()).name).has_value();
    if (const auto* fields = struct_fields_of(target); fields && !standard_type) {
      validate_fields([&] { return "struct " + ticked(hir_.def(target->as_def()).name); }, literal, *fields, e.range);
      return;
    }
    // A function, enum or builtin named like a struct would build a bare
    // table its uses then take for a value of another kind.
    if (target && target->tag != ResolvedTarget::Tag::Error &&
        (standard_type || !(target->is_def() && hir_.def(target->as_def()).kind.tag == DefKind::Tag::Struct))) {
      out_.push_back(at_range(DiagnosticCode::TypeMismatch, e.range,
                              "struct literal " + ticked(hir::join_path(literal.path)) +
                                  " does not name a struct or an enum variant"));
    }
  }

  // `label` names the struct or variant, written out only for a finding.
  template <class Label>
  void validate_fields(const Label& label, const ast::ExprKind::StructLit& literal, const FieldNames& expected,
                       const token::SourceRange& range) {
    std::vector<std::string_view> written;
    written.reserve(literal.fields.size());
    for (const auto& [name, value] : literal.fields) {
      written.push_back(name);
      if (!expected.contains(name)) {
        out_.push_back(at_range(DiagnosticCode::TypeUnknownField, range, label() + " has no field " + ticked(name)));
      }
    }
    std::sort(written.begin(), written.end());
    for (const std::string& name : expected.names()) {
      if (!std::binary_search(written.begin(), written.end(), std::string_view(name))) {
        out_.push_back(at_range(DiagnosticCode::TypeUnknownField, range, label() + " is missing field " + ticked(name)));
      }
    }
  }

  // Patterns carry no range, so every finding is placed at the range the
  // caller names (the matched value, or the arm's body).
  void pattern(const ast::Pattern& p, const token::SourceRange& range) {
    if (const auto* path = std::get_if<ast::Pattern::Path>(&p)) {
      if (!names_a_variant(pattern_target(path->id))) not_a_variant(path->segments, range);
    } else if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&p)) {
      check_tuple_pattern(*tuple, range);
    } else if (const auto* record = std::get_if<ast::Pattern::Struct>(&p)) {
      check_struct_pattern(*record, range);
    }
    Children children(*this, &range);
    ast::pattern_children(p, children);
  }

  // Whether a pattern without fields can test for what it names. Anything
  // else (a struct, an enum, a function, a standard type) has no tag to test,
  // and would reach the code generator as a variant it is not.
  bool names_a_variant(const ResolvedTarget* target) const {
    if (!target || target->tag == ResolvedTarget::Tag::Error) return true;
    if (one_payload_builtin(target) || is_builtin_none(target)) return true;
    return target->is_def() && hir_.def(target->as_def()).kind.tag == DefKind::Tag::Variant;
  }

  void not_a_variant(const std::vector<std::string>& path, const token::SourceRange& range) {
    out_.push_back(at_range(DiagnosticCode::TypeMismatch, range,
                            "pattern " + ticked(hir::join_path(path)) + " does not name an enum variant"));
  }

  void check_tuple_pattern(const ast::Pattern::TupleStruct& tuple, const token::SourceRange& range) {
    const ResolvedTarget* target = pattern_target(tuple.id);
    if (!names_a_variant(target)) {
      not_a_variant(tuple.path, range);
      return;
    }
    const std::size_t count = tuple.elements.size();
    if (auto name = one_payload_builtin(target)) {
      if (count != 1) {
        out_.push_back(at_range(DiagnosticCode::TypeArgumentCount, range,
                                ticked(*name) + " pattern takes exactly 1 element"));
      }
      return;
    }
    if (is_builtin_none(target)) {
      out_.push_back(at_range(DiagnosticCode::TypeMismatch, range,
                              "unit variant `Option::None` has no tuple payload"));
      return;
    }
    auto variant = variant_of(target);
    if (!variant) return;
    switch (variant->shape->tag) {
      case VKind::Tag::Struct:
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, range,
                                "struct variant " + ticked(variant->label()) + " must be matched with `{ .. }`"));
        break;
      case VKind::Tag::Tuple:
        if (count != variant->shape->count) {
          out_.push_back(at_range(DiagnosticCode::TypeArgumentCount, range,
                                  "variant " + ticked(variant->label()) + " expects " +
                                      std::to_string(variant->shape->count) + " element(s) in pattern, got " +
                                      std::to_string(count)));
        }
        break;
      case VKind::Tag::Unit:
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, range,
                                "unit variant " + ticked(variant->label()) + " has no tuple payload"));
        break;
    }
  }

  void check_struct_pattern(const ast::Pattern::Struct& record, const token::SourceRange& range) {
    const ResolvedTarget* target = pattern_target(record.id);
    // The standard variants carry no named fields: `Some { a }` would test
    // nothing and match None as well.
    if (auto name = one_payload_builtin(target); name || is_builtin_none(target)) {
      const std::string label = !name ? "Option::None" : *name == "Some" ? "Option::Some" : "Result::" + std::string(*name);
      out_.push_back(at_range(DiagnosticCode::TypeMismatch, range, "variant " + ticked(label) + " is not a struct variant"));
      return;
    }
    if (target && target->tag != ResolvedTarget::Tag::Error &&
        !(target->is_def() && (hir_.def(target->as_def()).kind.tag == DefKind::Tag::Struct ||
                               hir_.def(target->as_def()).kind.tag == DefKind::Tag::Variant))) {
      out_.push_back(at_range(DiagnosticCode::TypeMismatch, range,
                              "pattern " + ticked(hir::join_path(record.path)) + " does not name a struct or an enum variant"));
      return;
    }
    if (auto variant = variant_of(target)) {
      if (variant->shape->tag != VKind::Tag::Struct) {
        out_.push_back(at_range(DiagnosticCode::TypeMismatch, range,
                                "variant " + ticked(variant->label()) + " is not a struct variant"));
        return;
      }
      for (const auto& field : record.fields) {
        if (!variant->shape->fields.contains(field.first)) {
          out_.push_back(at_range(DiagnosticCode::TypeUnknownField, range,
                                  "variant " + ticked(variant->label()) + " has no field " + ticked(field.first)));
        }
      }
      return;
    }
    if (const auto* fields = struct_fields_of(target)) {
      const std::string& name = hir_.def(target->as_def()).name;
      for (const auto& field : record.fields) {
        if (!fields->contains(field.first)) {
          out_.push_back(at_range(DiagnosticCode::TypeUnknownField, range,
                                  "struct " + ticked(name) + " has no field " + ticked(field.first)));
        }
      }
    }
  }

  const hir::ResolvedHir& hir_;
  const Info& info_;
  std::vector<hir::Diag>& out_;
  bool unusual_literals_ = false;
  // Loops (and closures) around the statement being checked.
  std::uint32_t loops_ = 0;
};

const std::string& argument_or_unknown(const core::StructuredDiagnostic& diagnostic, std::string_view name) {
  static const std::string kUnknown = "<unknown>";
  const std::string* value = diagnostic.argument(name);
  return value ? *value : kUnknown;
}

std::uint64_t line_of(const core::StructuredDiagnostic& diagnostic) {
  const std::string* text = diagnostic.argument("line");
  if (!text || text->empty()) return 0;
  std::uint64_t line = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), line);
  if (error != std::errc() || end != text->data() + text->size()) return 0;
  return line;
}

// A duplicate found while collecting declarations names its module but
// carries no file; the module's own file is where it was written.
std::optional<std::uint32_t> file_of_module_named(const hir::ResolvedHir& hir, std::string_view path) {
  for (const hir::ModuleData& module : hir.modules) {
    if (module.path.to_string() == path) return module.file;
  }
  return std::nullopt;
}

// Bound diagnostics have no range: they name the function whose parameters
// they belong to when it has one, else the file of the module.
struct BoundPlace {
  std::uint32_t file = 0;
  const token::SourceRange* range = nullptr;
};

void check_param_bounds(const hir::ResolvedHir& hir, const std::vector<ast::GenericParam>& params,
                        const BoundPlace& place, std::vector<hir::Diag>& out) {
  for (const ast::GenericParam& param : params) {
    for (const ast::TraitRef& bound : param.bounds) {
      if (hir.trait_ref_targets.contains(bound.id)) continue;
      std::string message =
          "unknown trait " + ticked(bound.path) + " in bound " + ticked(param.name + ": " + bound.path);
      if (place.range) {
        out.push_back(at_range(DiagnosticCode::TypeUnsatisfiedTraitBound, *place.range, std::move(message)));
      } else {
        out.push_back(in_file(DiagnosticCode::TypeUnsatisfiedTraitBound, place.file, std::move(message)));
      }
    }
  }
}

}  // namespace

FieldNames::FieldNames(std::vector<std::string> names) : names_(std::move(names)) {
  sorted_.resize(names_.size());
  for (std::uint32_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
  std::sort(sorted_.begin(), sorted_.end(), [&](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
}

bool FieldNames::contains(std::string_view name) const {
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [&](std::uint32_t index, std::string_view key) { return names_[index] < key; });
  return at != sorted_.end() && names_[*at] == name;
}

void collect_shapes(Info& info, const hir::ResolvedHir& hir, const std::vector<ast::Item>& items,
                    hir::ModuleId module) {
  const hir::ModuleData& data = hir.module(module);
  for (const ast::Item& item : items) {
    if (const auto* record = std::get_if<ast::Item::Struct>(&item)) {
      auto found = data.types.find(record->name);
      if (found == data.types.end()) continue;
      std::vector<std::string> names;
      std::set<std::string_view> seen;
      for (const ast::Field& field : record->fields) {
        if (seen.insert(field.name).second) {
          names.push_back(field.name);
          continue;
        }
        info.diagnostics.push_back(at_range(DiagnosticCode::NameDuplicateDefinition, field.name_range,
                                            "duplicate field " + ticked(field.name) + " in struct " +
                                                ticked(record->name)));
      }
      info.struct_fields.insert_or_assign(found->second, FieldNames(std::move(names)));
    } else if (const auto* enumeration = std::get_if<ast::Item::Enum>(&item)) {
      auto found = data.types.find(enumeration->name);
      if (found == data.types.end()) continue;
      for (const ast::Variant& variant : enumeration->variants) {
        auto member = hir.variants.find(std::pair<DefId, std::string_view>(found->second, variant.name));
        if (member == hir.variants.end()) continue;
        VKind shape;
        if (const auto* tuple = std::get_if<ast::VariantKind::Tuple>(&variant.kind)) {
          shape.tag = VKind::Tag::Tuple;
          shape.count = tuple->types.size();
        } else if (const auto* fields = std::get_if<ast::VariantKind::Struct>(&variant.kind)) {
          shape.tag = VKind::Tag::Struct;
          std::vector<std::string> names;
          for (const ast::Field& field : fields->fields) names.push_back(field.name);
          shape.fields = FieldNames(std::move(names));
        }
        info.variant_shapes.insert_or_assign(member->second, std::move(shape));
      }
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      auto found = data.children.find(child->name);
      if (found == data.children.end()) continue;
      collect_shapes(info, hir, child->items, found->second);
    }
  }
}

std::optional<hir::Diag> render_resolver_diagnostic(const core::StructuredDiagnostic& diagnostic,
                                                    const hir::ResolvedHir& hir) {
  auto arg = [&](std::string_view name) -> const std::string& { return argument_or_unknown(diagnostic, name); };
  std::optional<std::uint32_t> file = diagnostic.file;
  std::string message;
  switch (diagnostic.code) {
    case DiagnosticCode::NameUnresolved: {
      const std::string* kind = diagnostic.argument("kind");
      if (kind && *kind == "trait impl") {
        message = "a trait cannot be implemented for the primitive type " + ticked(arg("name"));
      } else if (kind && *kind == "impl") {
        message = "methods cannot be added to the primitive type " + ticked(arg("name"));
      } else {
        message = "cannot resolve name " + ticked(arg("name"));
      }
      break;
    }
    case DiagnosticCode::NameDuplicateDefinition: {
      const std::string* kind = diagnostic.argument("kind");
      const std::string* owner = diagnostic.argument("owner");
      if (kind && *kind == "variant") {
        message = "duplicate variant " + ticked(arg("name")) + " in enum " + ticked(arg("owner"));
      } else if (kind && *kind == "member") {
        message = "duplicate method " + ticked(arg("name")) + " of " + ticked(arg("owner"));
        if (const std::string* first = diagnostic.argument("first_line")) message += " (first at line " + *first + ")";
      } else if (kind && *kind == "method") {
        message = "type " + ticked(arg("owner")) + " has another method " + ticked(arg("name")) +
                  " beside the default of trait " + ticked(arg("trait")) + "; a type has one method of a name";
      } else if (owner && owner->empty()) {
        message = "duplicate top-level definition " + ticked(arg("name"));
      } else {
        message = "duplicate definition " + ticked(arg("name")) + " in module " + ticked(arg("owner"));
        if (!file && owner) file = file_of_module_named(hir, *owner);
      }
      break;
    }
    case DiagnosticCode::NamePrivateAccess:
      message = ticked(arg("name")) + " is private to " + arg("owner");
      break;
    case DiagnosticCode::NameUnknownMember: {
      const std::string* kind = diagnostic.argument("kind");
      if (kind && *kind == "enum") {
        message = "enum " + ticked(arg("owner")) + " has no variant " + ticked(arg("member"));
      } else {
        message = ticked(arg("owner")) + " has no member " + ticked(arg("member"));
      }
      break;
    }
    case DiagnosticCode::TypeImmutableAssignment:
      message = "cannot assign to immutable binding " + ticked(arg("name"));
      break;
    case DiagnosticCode::TypeMismatch: {
      // Resolution's one misuse: a path that names no type, written as one.
      const std::string* kind = diagnostic.argument("kind");
      if (!kind || *kind != "not a type") return std::nullopt;
      message = ticked(arg("name")) + " is " + arg("what") + ", not a type";
      break;
    }
    default: return std::nullopt;
  }
  std::uint32_t start = diagnostic.range ? diagnostic.range->start : 0;
  std::uint32_t length = diagnostic.range ? diagnostic.range->end - diagnostic.range->start : 0;
  return hir::Diag::make(diagnostic.code, file.value_or(0), start, length, line_of(diagnostic), std::move(message));
}

std::vector<hir::Diag> check_bounds(const hir::ResolvedHir& hir, const std::vector<ast::Item>& items,
                                    hir::ModuleId module) {
  std::vector<hir::Diag> out;
  const hir::ModuleData& data = hir.module(module);
  const BoundPlace in_module{data.file, nullptr};
  auto at_name = [](const token::SourceRange& range) { return BoundPlace{range.file, &range}; };
  for (const ast::Item& item : items) {
    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      check_param_bounds(hir, fn->generics, at_name(fn->name_range), out);
    } else if (const auto* record = std::get_if<ast::Item::Struct>(&item)) {
      check_param_bounds(hir, record->generics, in_module, out);
    } else if (const auto* enumeration = std::get_if<ast::Item::Enum>(&item)) {
      check_param_bounds(hir, enumeration->generics, in_module, out);
    } else if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
      check_param_bounds(hir, trait->generics, in_module, out);
      for (const ast::TraitMethod& method : trait->methods) {
        check_param_bounds(hir, method.generics, at_name(method.name_range), out);
        check_param_bounds(hir, method.owner_bounds, at_name(method.name_range), out);
      }
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      check_param_bounds(hir, impl->generics, in_module, out);
      for (const ast::FnDecl& method : impl->methods) {
        check_param_bounds(hir, method.generics, at_name(method.name_range), out);
        check_param_bounds(hir, method.owner_bounds, at_name(method.name_range), out);
      }
    } else if (const auto* block = std::get_if<ast::Item::Extern>(&item)) {
      for (const ast::ExternFn& fn : block->functions) {
        check_param_bounds(hir, fn.generics, at_name(fn.name_range), out);
      }
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      auto found = data.children.find(child->name);
      if (found == data.children.end()) continue;
      std::vector<hir::Diag> inner = check_bounds(hir, child->items, found->second);
      std::move(inner.begin(), inner.end(), std::back_inserter(out));
    }
  }
  return out;
}

std::vector<hir::Diag> check_extern_adapters(const hir::ResolvedHir& hir, const std::vector<ast::Item>& items,
                                             hir::ModuleId module) {
  std::vector<hir::Diag> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ast::Item& item = items[i];
    if (const auto* block = std::get_if<ast::Item::Extern>(&item)) {
      if (block->abi != "lua-result") continue;
      for (const ast::ExternFn& fn : block->functions) {
        if (fn.variadic) {
          out.push_back(at_range(DiagnosticCode::TypeInvalidFfiAdapter, fn.name_range,
                                 "`lua-result` adapters cannot be variadic"));
        }
        bool returns_result = false;
        if (fn.return_type) {
          if (const auto* named = std::get_if<ast::Type::Named>(&*fn.return_type)) {
            auto target = hir.type_targets.find(named->id);
            returns_result = target != hir.type_targets.end() &&
                             target->second == hir::TypeTarget::builtin(core::BuiltinId::Result);
          }
        }
        if (!returns_result) {
          out.push_back(at_range(DiagnosticCode::TypeInvalidFfiAdapter, fn.name_range,
                                 "`lua-result` adapter must return builtin `Result<T, E>`"));
        }
      }
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      auto target = hir.item_targets.find({module, static_cast<std::uint32_t>(i)});
      if (target == hir.item_targets.end() || target->second.tag != ResolvedTarget::Tag::Module) continue;
      std::vector<hir::Diag> inner = check_extern_adapters(hir, child->items, target->second.as_module());
      std::move(inner.begin(), inner.end(), std::back_inserter(out));
    }
  }
  return out;
}

bool plain_int_literal(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool plain_float_literal(std::string_view text) {
  // Digits on both sides of the one dot; any other shape (an exponent, a
  // separator, a bare dot at either end) is left to the exact check.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
  const auto digits = [](std::string_view run) {
    return std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

bool plain_string_literal(std::string_view quoted) {
  // Read as the generator reads it: the opening quote skipped, the
  // closing one (when there is one) left out.
  const std::size_t end = quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 1 : quoted.size();
  for (std::size_t i = quoted.empty() ? 0 : 1; i < end; ++i) {
    if (quoted[i] != '\\') continue;
    if (++i == end) return false;
    switch (quoted[i]) {
      case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case 'z':
      case '\\': case '"': case '\'':
        break;
      default: return false;
    }
  }
  return true;
}

std::vector<hir::Diag> collect_diags_resolved(const std::vector<ast::Item>& items, const ast::Block& block,
                                              const hir::ResolvedHir& hir) {
  bool unusual_literals = false;
  return collect_diags_resolved(items, block, hir, unusual_literals);
}

std::vector<hir::Diag> collect_diags_resolved(const std::vector<ast::Item>& items, const ast::Block& block,
                                              const hir::ResolvedHir& hir, bool& unusual_literals) {
  Info info;
  collect_shapes(info, hir, items, hir.root_module);
  std::vector<hir::Diag> out = std::move(info.diagnostics);
  info.diagnostics.clear();

  for (const core::StructuredDiagnostic& diagnostic : hir.diagnostics) {
    if (auto rendered = render_resolver_diagnostic(diagnostic, hir)) out.push_back(std::move(*rendered));
  }

  Checker checker(hir, info, out);
  checker.items(items);
  checker.block(block);
  unusual_literals = checker.unusual_literals();

  for (auto* pass : {&check_bounds, &check_extern_adapters}) {
    std::vector<hir::Diag> found = pass(hir, items, hir.root_module);
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace kez::check

#pragma once
// Body resolution: the second pass over the program. It resolves each
// module's `use` imports, the types written in items and bodies, gives every
// local binding its LocalId (in walk order) and records what every path
// expression, struct literal and pattern path denotes. Problems become
// resolver diagnostics in the record; nothing here stops on user input.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/hir/scoped_names.hpp"

namespace kez::hir {

// Completes `hir` for `module` and, recursively, every module below it:
// imports, then the items in order (child modules at their item's
// position), then the module's top-level statements. The types written in
// a body are resolved in the same walk as the body; what they report comes
// before everything the module's bodies report, in the order written.
void resolve_module_bodies(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items,
                           const ast::Block& block);

// Code 212 for an assignment through the immutable binding `name`, placed at
// the assignment's target.
void immutable_assignment(ResolvedHir& hir, const ast::Expr& target, std::string_view name);

// The types written in one module; defined beside resolve_module_bodies.
class WrittenTypes;

// Resolves the function bodies, method bodies, trait default bodies and the
// top-level block of one module, one after another. Scopes map names to
// locals, innermost last. Given the module's written types, the same walk
// resolves the types written inside the bodies.
class BodyResolver {
 public:
  BodyResolver(ResolvedHir& hir, const ImportTable& imports, ModuleId module, WrittenTypes* types = nullptr);

  // A body with its receiver and parameters bound in one enclosing scope.
  void function_body(bool has_self, bool self_mut, const std::vector<ast::Param>& params, const ast::Block& body);
  // The module's top-level statements.
  void top_level(const ast::Block& block) { statements(block); }

  void block(const ast::Block& block);
  // Paths and literals, over half of all expressions, are settled here,
  // inlined where the walk meets them, so that they never pay for the
  // large frame of `compound_expression`, which does the rest.
  void expression(const ast::Expr& expr) {
    if (const auto* path = std::get_if<ast::ExprKind::Path>(&expr.kind)) {
      path_expression(expr, path->segments);
    } else if (!ast::is_leaf(expr)) {
      compound_expression(expr);
    }
  }
  // Binds the pattern's names into the innermost scope.
  void pattern(const ast::Pattern& pattern);
  void bind(std::string_view name, bool is_mutable, const token::SourceRange* range);

  // What a path denotes, with this module's imports in front; records and
  // reports nothing.
  std::optional<ResolvedTarget> resolve_path(Namespace ns, std::span<const std::string> segments) const;
  void resolve_pattern_path(ast::PatternId id, std::span<const std::string> segments);
  // The target, or Error after reporting code 102 when it is private here.
  ResolvedTarget check_access(const ResolvedTarget& target, const ast::Expr* expr);
  // Code 105 when the path's prefix resolves, else code 100.
  void report_unresolved_path(const ast::Expr* expr, std::span<const std::string> segments);
  // The local at the root of a place expression (through fields and
  // indexing), when the root is a path to a local.
  std::optional<LocalId> root_local_target(const ast::Expr& expr) const;

  std::size_t depth() const { return scopes_.depth(); }

 private:
  void push_scope() { scopes_.push(); }
  void pop_scope();
  struct Children;
  // A body, or the body of a loop statement in one: unlike a block inside
  // an expression, each of its statements is where the unknown type names
  // written in it are reported.
  void statements(const ast::Block& block);
  // `own_place`: the statement is one of `statements`' own.
  void statement(const ast::Stmt& stmt, bool own_place);
  void loop_body(const ast::Block& body, bool own_place) { own_place ? statements(body) : block(body); }
  void written_type(const ast::Type& type);
  void report_types_at(const token::SourceRange& range);
  void path_expression(const ast::Expr& expr, std::span<const std::string> segments);
  [[gnu::noinline]] void compound_expression(const ast::Expr& expr);
  void struct_literal(const ast::Expr& expr, const ast::ExprKind::StructLit& literal);
  void assignment(const ast::Expr& expr, const ast::ExprKind::Assign& assign);
  // Patterns carry no range of their own; their diagnostics are placed at
  // the expression the pattern belongs to (the matched value, or a match
  // arm's body), so they show against the right file and line.
  void patterns_at(const ast::Expr& anchor, const std::vector<const ast::Pattern*>& patterns);

  ScopedNames<LocalId> scopes_;
  // One-segment value paths that name no local: the target each name was
  // found to denote here, when it was found and accessible. The answer is
  // the same for every use of the name in the module, so it is looked up
  // once; the failing cases report at every use and are not kept.
  std::unordered_map<std::string_view, ResolvedTarget, NameHash> module_values_;
  // Paths of two segments (`Enum::Variant`, `Type::function`) are kept the
  // same way, one table for expressions and one for patterns, which look
  // in a second namespace when the first has nothing.
  struct SegmentPair {
    std::string_view first;
    std::string_view second;
    friend bool operator==(const SegmentPair&, const SegmentPair&) = default;
  };
  struct SegmentPairHash {
    std::size_t operator()(const SegmentPair& pair) const {
      return (std::size_t{NameHash{}(pair.first)} << 32) ^ NameHash{}(pair.second);
    }
  };
  std::unordered_map<SegmentPair, ResolvedTarget, SegmentPairHash> module_value_pairs_;
  std::unordered_map<SegmentPair, ResolvedTarget, SegmentPairHash> module_pattern_pairs_;
  ResolvedHir& hir_;
  const ImportTable& import_table_;
  ModuleId module_;
  WrittenTypes* types_;
  const ast::Expr* pattern_anchor_ = nullptr;
};

}  // namespace kez::hir

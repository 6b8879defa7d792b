#pragma once
// The checks between name resolution and typing: constructor calls and
// patterns of the right form and arity, struct literals and patterns that
// name real fields, structs that do not repeat a field, trait bounds that
// resolved, `lua-result` externs that return a Result, and `break` and
// `continue` inside a loop. The same pass renders the resolver's own
// diagnostics. Any answer stops the compile.
//
// Folder compiler/hir/check, namespace kez::check: built into the kez_hir
// library; it reads the resolved program of compiler/hir/ and runs before
// the type checker in compiler/typeck/.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::check {

// The field names of a struct or struct variant. Every literal and pattern
// asks it about each field it writes, so the names are looked up in a sorted
// index: a scan per field would make a literal of a wide struct cost the
// square of its width.
class FieldNames {
 public:
  FieldNames() = default;
  explicit FieldNames(std::vector<std::string> names);
  bool contains(std::string_view name) const;
  // In declaration order.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::uint32_t> sorted_;  // indices into names_, by name
};

// The shape of one enum variant.
struct VKind {
  enum class Tag : std::uint8_t { Unit = 0, Tuple = 1, Struct = 2 };
  Tag tag = Tag::Unit;
  std::size_t count = 0;  // Tuple: number of payload types
  FieldNames fields;      // Struct: the field names
};

// Working state of one run; looked up by DefId, never iterated.
struct Info {
  std::vector<hir::Diag> diagnostics;
  std::map<hir::DefId, FieldNames> struct_fields;
  std::map<hir::DefId, VKind> variant_shapes;
};

// The whole pass over the program's top-level items and block (with the
// standard declarations inserted): shape diagnostics, rendered resolver
// diagnostics, body diagnostics, bound diagnostics, adapter diagnostics.
std::vector<hir::Diag> collect_diags_resolved(const std::vector<ast::Item>& items, const ast::Block& block,
                                              const hir::ResolvedHir& hir);
// The same, also telling whether some integer, float or string literal of the
// bodies is not plainly acceptable (see below). Only then does the driver
// walk the bodies again for the generator's exact literal check: nearly
// every program's literals are plain, and that second walk would touch the
// whole tree once more to find nothing.
std::vector<hir::Diag> collect_diags_resolved(const std::vector<ast::Item>& items, const ast::Block& block,
                                              const hir::ResolvedHir& hir, bool& unusual_literals);

// Literal texts the generator is sure to accept: at most 18 decimal digits
// (no value that long overflows 64 bits), digits on both sides of one dot,
// and a quoted string whose every escape is a single character Lua knows.
// Anything else may still be fine; these only answer for the common case,
// and never true for a text the generator's check would refuse.
bool plain_int_literal(std::string_view text);
bool plain_float_literal(std::string_view text);
bool plain_string_literal(std::string_view quoted);

// Struct fields and variant shapes of `items` (of `module`) and below.
void collect_shapes(Info& info, const hir::ResolvedHir& hir, const std::vector<ast::Item>& items,
                    hir::ModuleId module);

// One resolver diagnostic as the compiler shows it; nothing for codes the
// compiler does not show.
std::optional<hir::Diag> render_resolver_diagnostic(const core::StructuredDiagnostic& diagnostic,
                                                    const hir::ResolvedHir& hir);

std::vector<hir::Diag> check_bounds(const hir::ResolvedHir& hir, const std::vector<ast::Item>& items,
                                    hir::ModuleId module);
std::vector<hir::Diag> check_extern_adapters(const hir::ResolvedHir& hir, const std::vector<ast::Item>& items,
                                             hir::ModuleId module);

}  // namespace kez::check

#pragma once
// Warnings about code that is legal but suspicious: variables never used,
// `mut` bindings never changed, statements no path reaches, loops that
// cannot end, `while let` loops whose scrutinee never changes, and
// functions nobody calls. They are lints: never errors, and a file's
// diagnostics drop them on lines that hold a syntax error.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/scope.hpp"
#include "server/analysis/ty.hpp"
#include "server/ide/diagnostics.hpp"

namespace kez::ide {

// One body of the file being checked, with what its lowering and local
// resolution know about it.
struct LintedBody {
  analysis::FileId file;
  const analysis::Body& body;
  const analysis::BodySourceMap& source_map;
  const analysis::BodyResolution& resolution;
  // The file's text, for the `lua!` blocks of the body: the Lua inside is not
  // analysed, but the locals it names are the program's own. Empty: no
  // block is read.
  std::string_view text = {};
};

// What inference and the member index add to the redundant-`mut` lint: a
// method called on a `mut` binding keeps the `mut` when it takes
// `&mut self`. Without them only assignments keep it.
struct MethodReceivers {
  // The inferred type of an expression of the body; none when inference
  // gave it none.
  std::function<std::optional<analysis::Ty>(analysis::ExprId)> expr_type;
  const analysis::MemberIndex& members;
};

// The body lints in their fixed order: unused variables, redundant `mut`,
// unreachable code, loops without an exit, `while let` scrutinees never
// updated.
std::vector<Diagnostic> body_lints(const LintedBody& linted, const MethodReceivers* receivers);

// The bodies naming a definition: the container of each of its occurrences
// in the project's reference index, one entry per occurrence.
using OccurrenceContainers = std::function<std::vector<analysis::DefId>(analysis::DefId target)>;

// Private functions declared in `file` that no body but their own names.
// Methods, extern functions and `pub` functions are never reported, nor is
// a function that one of the file's `lua!` blocks (their texts) names: the
// Lua calls it by that name.
std::vector<Diagnostic> unused_function_lints(const analysis::DefMap& def_map, analysis::FileId file,
                                              const OccurrenceContainers& containers,
                                              const std::vector<std::string_view>& lua_blocks = {});

}  // namespace kez::ide

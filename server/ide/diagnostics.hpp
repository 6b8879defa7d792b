#pragma once
// The diagnostics one file shows in the editor: parse errors, the rules of
// declaration files, and the findings of the passes over its bodies. Nothing
// is cached here; each call recomputes from the database's cached queries.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/infer.hpp"
#include "server/syntax/parser.hpp"

namespace kez::ide {

class Analysis;

// What kind of pass produced a finding; on a line with a syntax error the
// findings of the other classes are follow-on noise and are dropped.
enum class DiagnosticClass : std::uint8_t { Syntax = 0, Lint = 1, Semantic = 2 };

struct Diagnostic {
  std::string message;
  core::TextRange range;  // empty for parse errors
  analysis::FileId file;
  std::optional<core::DiagnosticCode> code;
  DiagnosticClass diagnostic_class = DiagnosticClass::Syntax;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// By file, range start, range end, code (none first), class, then message
// byte-wise.
bool diagnostic_less(const Diagnostic& a, const Diagnostic& b);
// Same file, range, code, class and message. Findings that differ only in
// their message are distinct: one annotation missing two arguments reports
// both at its name.
bool diagnostic_duplicates(const Diagnostic& a, const Diagnostic& b);
// Stable sort in the order above, then the first of each run of duplicates.
void sort_and_dedup(std::vector<Diagnostic>& diagnostics);

// The range of the node's first direct identifier token, else the node's.
core::TextRange named_range(const syntax::SyntaxNode& node);

// Drops the findings that are not syntax errors on lines holding one.
void suppress_cascade(std::vector<Diagnostic>& diagnostics, std::string_view text);

// The parse errors of one file, each an empty range at its offset clamped
// to the text, then one at every prefix `&` of an expression, which only
// the editor's parser takes.
std::vector<Diagnostic> parse_diagnostics(const syntax::Parse& parse, std::string_view text, analysis::FileId file);

// What a declaration file may not hold: top-level statements (reported
// once, for the first) and bodies of functions, trait methods and impl
// methods.
std::vector<Diagnostic> declaration_file_diagnostics(const syntax::SyntaxNode& root, analysis::FileId file);

// A file held as a library declaration file, or one whose name ends in
// ".kezi" wherever it lies: kezc reads every such file as declarations, so
// one opened from the workspace, from the standard library's copy on disk
// or from anywhere else follows the same rules.
bool is_declaration_file(const analysis::BaseDb& db, analysis::FileId file);

// An inference finding as the editor shows it, at the body element it
// names; none when the source map holds no range for that element. `text`
// is the file's, for messages that name a line. Given the `body`, a value
// that does not fit is shown where kezc shows it: a block's at the value
// it ends with, and a block that ends without one at the `if` it is a
// branch of.
std::optional<Diagnostic> inference_diagnostic(const analysis::InferenceDiagnostic& finding,
                                               const analysis::BodySourceMap& source_map, std::string_view text,
                                               const analysis::Body* body = nullptr);

// The parse, declaration-file and body findings of a file of `def_map`,
// sorted, deduplicated and with cascades suppressed.
// Whether the caller has given up on the answer; asked between the
// phases of the work (each query of the database, each body), so that
// nothing is left half-built in a cache. An empty one never gives up.
using Cancelled = std::function<bool()>;

std::vector<Diagnostic> fast_diagnostics(const Analysis& analysis,
                                         const std::shared_ptr<const analysis::DefMap>& def_map,
                                         analysis::FileId file, const Cancelled& cancelled = {});

// The diagnostics of a file as seen from a project; empty when the project
// has no definition map or the file is none of its files.
// Once `cancelled` answers true the list is cut short: the caller drops it.
std::vector<Diagnostic> diagnostics_in_project(const Analysis& analysis, analysis::ProjectId project,
                                               analysis::FileId file, const Cancelled& cancelled = {});

}  // namespace kez::ide

// The language server's analysis against the compiler on the same programs.
//
// fail/<name>.kez: each file alone, compiled in process and loaded alone into
// a fresh database. Every error kezc reports with a code inference also
// produces must have an inference finding with that code on that line, and
// a parse failure must show the editor's first syntax error on kezc's line.
// The two front ends differ by design in places (kezc stops at its first
// failing phase, and some of its type checks are not inference); those
// cases are listed below with the reason.
//
// run/<name>/ and examples/<name>/: programs kezc builds and runs; the
// analysis must find no inference error anywhere in them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/core/core.hpp"
#include "common/project/project.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/item_names.hpp"
#include "server/analysis/trait_impls.hpp"
#include "server/analysis/vfs.hpp"
#include "server/ide/diagnostics.hpp"
#include "tests/differential/kezc_check.hpp"
#include "tests/differential/programs.hpp"
#include "tests/differential/known_reasons.hpp"

namespace kez {
namespace {

using namespace kez::differential;

namespace fs = std::filesystem;
using differential::kProject;
using differential::kRepo;
using differential::LoadedWorkspace;
using differential::load;
using differential::program_files;
using differential::programs;
using differential::slurp;
using core::DiagnosticCode;


// The codes an inference finding can carry.
const std::set<DiagnosticCode> kInferenceCodes = {
    DiagnosticCode::TypeMismatch,          DiagnosticCode::TypeExpectedBool,
    DiagnosticCode::TypeArgumentCount,     DiagnosticCode::TypeNotCallable,
    DiagnosticCode::TypeNotIterable,       DiagnosticCode::TypeUnknownMethod,
    DiagnosticCode::TypeInvalidUnary,      DiagnosticCode::TypeInvalidBinary,
    DiagnosticCode::TypeInvalidTry,        DiagnosticCode::TypeInvalidBreak,
    DiagnosticCode::TypeInvalidOptionalChain, DiagnosticCode::TypeUnsatisfiedTraitBound,
    DiagnosticCode::TypeImmutableAssignment, DiagnosticCode::LintUnsafeTableMutation,
    DiagnosticCode::TypeMissingMatchArm,
};

// The test reads the numeric value of the code, so it depends on how DiagnosticCode is numbered: 1
// and 6 count, 0 and 7 do not. Renumbering that enum changes which failing files are compared by
// syntax error instead of by inference finding.
bool is_parse_code(DiagnosticCode code) {
  const auto number = static_cast<std::uint16_t>(code);
  return number >= 1 && number <= 6;
}

// One finding reduced to what the two front ends can agree on.
struct Finding {
  DiagnosticCode code;
  std::uint64_t line;  // from 1
  // Defaulting this operator also gives Finding its equality, which known_difference and the
  // lookup of listed findings use. A member added to the struct would take part in both
  // comparisons.
  friend auto operator<=>(const Finding&, const Finding&) = default;
};

// Gives the code's text, an at sign and the line, for use in failure messages only; no comparison
// is made on this string.
std::string show(const Finding& f) { return std::string(core::as_str(f.code)) + "@" + std::to_string(f.line); }

std::string show(const std::vector<Finding>& findings) {
  std::string out;
  // The separator goes in front of a finding only once something has been written, so the text has
  // no space at either end.
  for (const Finding& f : findings) out += (out.empty() ? "" : " ") + show(f);
  return out.empty() ? "(none)" : out;
}

// A fresh directory holding a copy of one file, removed at the end, so the
// compiler sees no neighbouring files as modules.
class Alone {
 public:
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
  // and not a path. If it fails, the failure is recorded and both members stay empty, which the
  // destructor checks for.
  explicit Alone(const fs::path& file) {
    std::string pattern = (fs::temp_directory_path() / "kez-differential-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no temporary directory";
      return;
    }
    dir_ = pattern;
    fs::copy_file(file, dir_ / file.filename());
    // The copy keeps its file name; only the directory around it changes.
    path_ = dir_ / file.filename();
  }
  // The overload taking an error code is used because a filesystem error thrown out of a
  // destructor would end the whole test process. A directory that cannot be removed is left behind
  // without failing the test.
  ~Alone() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // The object owns its directory. A copy would remove the same directory a second time, possibly
  // while the other object's path is still in use. Declaring these two also means the class gets
  // no implicit move operations.
  Alone(const Alone&) = delete;
  Alone& operator=(const Alone&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_;
  fs::path path_;
};

// What `kezc check` reports for the root file: the diagnostics of the phase
// that failed (generation included, as `check` compiles everything), those
// placed in the root only.
std::vector<Finding> kezc_findings(const fs::path& root) {
  // No failure at all gives an empty list, which both callers take to mean that kezc accepts the
  // program.
  const auto failure = kezc_check(root);
  if (!failure) return {};
  std::vector<Finding> out;
  for (const hir::Diag& diag : failure->diagnostics) {
    // File 0 is the root. A diagnostic that names no file is kept as belonging to the root, while
    // one naming file 2, say, is dropped.
    if (diag.structured.file && *diag.structured.file != 0) continue;
    out.push_back(Finding{diag.structured.code, diag.line});
  }
  // The list stays in the order kezc gave it and is not sorted, because the failing-file test
  // looks at its first element to decide whether parsing failed.
  return out;
}

// The inference findings of every body the project map places in `file`,
// asked through the database's cached query, and the findings on its trait
// impls, each with its message.
std::vector<std::pair<Finding, std::string>> inference_findings(const analysis::BaseDb& db, analysis::FileId file,
                                                                 analysis::ProjectId project = kProject) {
  std::vector<std::pair<Finding, std::string>> out;
  // The map is looked up for the project passed in. With several programs in one database, the
  // default project would give the definitions of a different program.
  const auto map = db.project_def_map(project);
  if (map == nullptr) {
    ADD_FAILURE() << "the project has no definition map";
    return out;
  }
  // Findings carry offsets, and line_of needs the text to turn them into lines. One copy serves
  // all three sources of findings below.
  const std::string text(*db.file_text(file));
  for (const analysis::Definition& definition : map->definitions()) {
    // The map covers the whole project, so definitions of other files are passed over. A caller
    // that asks for each file in turn therefore gets a body's findings once, under the file that
    // holds it.
    if (definition.range.file != file) continue;
    const auto inferred = db.infer(definition.id);
    // A definition without an inference result is simply skipped. Once there is a result, a
    // missing source map is a failure, since its findings could not be given a line.
    if (inferred == nullptr) continue;
    const auto body = db.body(definition.id);
    const auto source_map = db.body_source_map(definition.id);
    if (source_map == nullptr) {
      ADD_FAILURE() << "an inferred body without a source map: " << definition.name;
      continue;
    }
    for (const analysis::InferenceDiagnostic& finding : inferred->diagnostics) {
      // The finding goes through the editor's own conversion, so the line compared is the one the
      // editor would show. A finding that cannot be converted fails the test here instead of
      // vanishing from the comparison.
      const auto shown = ide::inference_diagnostic(finding, *source_map, text, body.get());
      if (!shown) {
        ADD_FAILURE() << "an inference finding the editor cannot place, in " << definition.name;
        continue;
      }
      out.push_back({Finding{finding.code(), line_of(text, shown->range.start)}, shown->message});
    }
  }
  // The file's trait impls against their traits, as the editor shows them.
  if (const auto members = db.member_index_for_map({analysis::kProjectMap, project.value}, map)) {
    // The parse result is kept in a local because the address of its root is handed to the check;
    // the tree has to stay alive while the check reads it.
    const auto parse = db.parse(file);
    for (const analysis::TraitImplFinding& finding : analysis::trait_impl_findings(*members, *map, file, &parse->root)) {
      out.push_back({Finding{finding.code, line_of(text, finding.range.range.start)}, finding.message});
    }
  }
  // The literals kezc refuses under its type-mismatch code (numbers without
  // a value, escapes and numerals Lua refuses), found with the names
  // written outside bodies.
  if (const auto tree = db.project_item_tree(project, file)) {
    const auto parse = db.parse(file);
    for (const analysis::ItemNameFinding& finding :
         analysis::item_name_findings(*map, db.standard_library().get(), nullptr, file, parse->root, *tree)) {
      // Findings of this check under any other code are dropped. If they were let through, the
      // test over accepted programs would fail on them, as it treats each unlisted finding
      // returned here as an error.
      if (finding.code != DiagnosticCode::TypeMismatch) continue;
      out.push_back({Finding{finding.code, line_of(text, finding.range.start)}, finding.message});
    }
  }
  // Sorts by code, then line, then message. Callers that drop the message still have a sequence
  // ordered by code and line, which is what std::binary_search requires. Equal findings are not
  // merged.
  std::sort(out.begin(), out.end());
  return out;
}

// A kezc finding the analysis does not reproduce by design: what the
// analysis reports on that line instead (when it reports anything), and the
// rule of the analysis that makes them differ.
struct KnownDifference {
  // The bare file name, as compared with path.filename(), without any directory.
  std::string_view file;
  // Has to match kezc's finding in both code and line, so an edit that moves lines in the program
  // also means an edit to its row.
  Finding kezc;
  // When this is empty, the analysis must report nothing on the line kezc names, under whatever
  // code. When it is set, exactly this code and line must be among the analysis's findings.
  std::optional<Finding> instead;
  // Appears only in failure messages. It is a view, so it must point at text that lives as long as
  // the table, as the constants below do.
  std::string_view reason;
};

using C = DiagnosticCode;

constexpr std::string_view kOwnCode =
    "kezc reports this under its general type-mismatch code; the analysis has a code of its own for it";
constexpr std::string_view kUnknownIsSilent =
    "inference leaves what it cannot settle unknown and reports nothing about it";

const std::vector<KnownDifference> kKnownDifferences = {
    {"bounds_through_open_types.kez", {C::TypeMismatch, 17}, Finding{C::TypeUnsatisfiedTraitBound, 17}, kOwnCode},
    {"bounds_through_open_types.kez", {C::TypeMismatch, 21}, Finding{C::TypeUnsatisfiedTraitBound, 21}, kOwnCode},
    {"bounds_through_open_types.kez", {C::TypeMismatch, 25}, Finding{C::TypeUnsatisfiedTraitBound, 25}, kOwnCode},
    {"for_each_is_no_iterator_method.kez", {C::TypeMismatch, 4}, Finding{C::TypeUnknownMethod, 4}, kOwnCode},
    {"for_each_is_no_iterator_method.kez", {C::TypeMismatch, 5}, Finding{C::TypeUnknownMethod, 5}, kOwnCode},
    {"string_method_names.kez", {C::TypeMismatch, 2}, Finding{C::TypeUnknownMethod, 2}, kOwnCode},
    {"string_method_names.kez", {C::TypeMismatch, 5}, Finding{C::TypeUnknownMethod, 5}, kOwnCode},
    {"call_errors.kez", {C::TypeMismatch, 9}, Finding{C::TypeArgumentCount, 9}, kOwnCode},
    {"call_errors.kez", {C::TypeMismatch, 12}, Finding{C::TypeExpectedBool, 12}, kOwnCode},
    {"calls_and_fields_on_values.kez", {C::TypeMismatch, 13}, Finding{C::TypeNotCallable, 13}, kOwnCode},
    {"calls_and_fields_on_values.kez", {C::TypeMismatch, 14}, Finding{C::TypeNotCallable, 14}, kOwnCode},
    {"calls_and_fields_on_values.kez", {C::TypeMismatch, 16}, Finding{C::TypeUnknownField, 16}, kOwnCode},
    {"calls_and_fields_on_values.kez", {C::TypeMismatch, 18}, Finding{C::TypeNotCallable, 18}, kOwnCode},
    {"closure_parameters_from_later_calls.kez", {C::TypeMismatch, 17}, Finding{C::TypeNotCallable, 17}, kOwnCode},
    {"calls_and_fields_on_values.kez", {C::TypeMismatch, 20}, Finding{C::TypeUnknownField, 20}, kOwnCode},
    {"calls_and_fields_on_values.kez", {C::TypeMismatch, 22}, Finding{C::TypeUnknownField, 22}, kOwnCode},
    {"constructor_and_negation_types.kez", {C::TypeInvalidBinary, 14}, Finding{C::TypeInvalidUnary, 14}, kOwnCode},
    {"function_values_of_wrong_shape.kez", {C::TypeMismatch, 15}, Finding{C::TypeArgumentCount, 15}, kOwnCode},
    {"negations_refused_keep_their_type.kez", {C::TypeMismatch, 10}, Finding{C::TypeInvalidUnary, 10}, kOwnCode},
    {"functions_have_no_fields.kez", {C::TypeMismatch, 12}, Finding{C::TypeUnknownField, 12}, kOwnCode},
    {"functions_have_no_fields.kez", {C::TypeMismatch, 13}, Finding{C::TypeUnknownField, 13}, kOwnCode},
    {"functions_have_no_fields.kez", {C::TypeMismatch, 14}, Finding{C::TypeUnknownMethod, 14}, kOwnCode},
    {"loops_over_values_of_open_type.kez", {C::TypeMismatch, 19}, Finding{C::TypeNotIterable, 19}, kOwnCode},
    {"method_and_field_errors.kez", {C::TypeMismatch, 17}, Finding{C::TypeUnknownField, 17}, kOwnCode},
    {"method_and_field_errors.kez", {C::TypeMismatch, 18}, Finding{C::TypeUnknownMethod, 18}, kOwnCode},
    {"method_and_field_errors.kez", {C::TypeMismatch, 19}, Finding{C::TypeArgumentCount, 19}, kOwnCode},
    {"method_and_field_errors.kez", {C::TypeMismatch, 22}, Finding{C::TypeUnknownMethod, 22}, kOwnCode},
    {"methods_outside_bounds.kez", {C::TypeMismatch, 16}, Finding{C::TypeUnknownMethod, 16}, kOwnCode},
    {"values_of_generic_operators_and_adapters.kez", {C::TypeMismatch, 22}, Finding{C::TypeUnknownMethod, 22},
     kOwnCode},
    {"values_of_generic_operators_and_adapters.kez", {C::TypeMismatch, 23}, Finding{C::TypeUnknownMethod, 23},
     kOwnCode},
    {"mutable_receivers.kez", {C::TypeMismatch, 16}, Finding{C::TypeImmutableAssignment, 16}, kOwnCode},
    {"mutable_receivers.kez", {C::TypeMismatch, 19}, Finding{C::TypeImmutableAssignment, 19}, kOwnCode},
    {"string_source_arguments.kez", {C::TypeMismatch, 3}, Finding{C::TypeArgumentCount, 3}, kOwnCode},
    {"string_source_arguments.kez", {C::TypeMismatch, 6}, Finding{C::TypeArgumentCount, 6}, kOwnCode},
    {"try_on_plain_value.kez", {C::TypeMismatch, 2}, Finding{C::TypeInvalidTry, 2}, kOwnCode},
    {"types_called_as_functions.kez", {C::TypeMismatch, 11}, Finding{C::TypeNotCallable, 11}, kOwnCode},
    {"types_called_as_functions.kez", {C::TypeMismatch, 12}, Finding{C::TypeNotCallable, 12}, kOwnCode},
    {"types_called_as_functions.kez", {C::TypeMismatch, 13}, Finding{C::TypeNotCallable, 13}, kOwnCode},
    {"types_called_as_functions.kez", {C::TypeMismatch, 14}, Finding{C::TypeNotCallable, 14}, kOwnCode},
    {"types_called_as_functions.kez", {C::TypeMismatch, 15}, Finding{C::TypeNotCallable, 15}, kOwnCode},
    {"standard_library_types_called_or_named_as_values.kez", {C::TypeMismatch, 3}, Finding{C::TypeNotCallable, 3},
     kOwnCode},
    {"standard_library_types_called_or_named_as_values.kez", {C::TypeMismatch, 4}, Finding{C::TypeNotCallable, 4},
     kOwnCode},
    {"unknown_operand_types.kez", {C::TypeMismatch, 15}, Finding{C::TypeUnknownMethod, 15}, kOwnCode},
    {"loops_over_values_of_open_type.kez", {C::TypeMismatch, 11}, Finding{C::TypeNotIterable, 11}, kOwnCode},
    {"loops_over_values_of_open_type.kez", {C::TypeMismatch, 47}, Finding{C::TypeNotIterable, 47}, kOwnCode},
    {"calls_of_values_that_are_no_functions.kez", {C::TypeMismatch, 18}, Finding{C::TypeNotCallable, 18}, kOwnCode},
    {"impls_for_their_own_type_arguments.kez", {C::TypeMismatch, 27}, Finding{C::TypeUnknownMethod, 27}, kOwnCode},
    {"impls_for_their_own_type_arguments.kez", {C::TypeMismatch, 31}, Finding{C::TypeUnknownMethod, 31}, kOwnCode},
    {"impls_for_their_own_type_arguments.kez", {C::TypeMismatch, 33}, Finding{C::TypeUnknownMethod, 33}, kOwnCode},
    {"operator_impls_without_their_method.kez", {C::TypeInvalidBinary, 25}, Finding{C::TypeInvalidUnary, 25}, kOwnCode},
    {"alternative_bindings_typed.kez", {C::TypeMismatch, 15}, Finding{C::TypeUnknownMethod, 15}, kOwnCode},
    {"alternative_bindings_typed.kez", {C::TypeMismatch, 16}, Finding{C::TypeUnknownMethod, 16}, kOwnCode},
    {"format_templates_through_renamed_functions.kez", {C::TypeMismatch, 13}, Finding{C::TypeArgumentCount, 13},
     kOwnCode},
    {"variants_called_through_imports.kez", {C::TypeMismatch, 11}, Finding{C::TypeNotCallable, 11}, kOwnCode},
    {"variants_called_through_imports.kez", {C::TypeMismatch, 12}, Finding{C::TypeNotCallable, 12}, kOwnCode},
    {"user_unit_variant_shadows_standard.kez", {C::TypeMismatch, 5}, Finding{C::TypeNotCallable, 5}, kOwnCode},
    {"alternative_bindings_of_both_number_kinds.kez", {C::TypeMismatch, 20}, Finding{C::TypeUnknownMethod, 20},
     kOwnCode},
    {"alternative_bindings_of_both_number_kinds.kez", {C::TypeMismatch, 21}, Finding{C::TypeUnknownMethod, 21},
     kOwnCode},
    {"standard_method_arguments_of_other_kinds.kez", {C::TypeMismatch, 7}, Finding{C::TypeUnknownMethod, 7},
     kOwnCode},
    {"standard_method_arguments_of_other_kinds.kez", {C::TypeMismatch, 8}, Finding{C::TypeUnknownMethod, 8},
     kOwnCode},
    {"standard_method_arguments_of_other_kinds.kez", {C::TypeMismatch, 10}, Finding{C::TypeArgumentCount, 10},
     kOwnCode},
    {"standard_method_arguments_of_other_kinds.kez", {C::TypeMismatch, 13}, Finding{C::TypeArgumentCount, 13},
     kOwnCode},
    {"operands_that_leave.kez", {C::TypeMismatch, 14}, Finding{C::TypeExpectedBool, 14}, kOwnCode},
    {"operands_that_leave.kez", {C::TypeMismatch, 16}, Finding{C::TypeExpectedBool, 16}, kOwnCode},
    {"match_values_unknown_past_a_leaving_arm.kez", {C::TypeMismatch, 20}, Finding{C::TypeNotCallable, 20},
     kOwnCode},
    {"generic_functions_held_to_the_annotated_result.kez", {C::TypeMismatch, 37}, Finding{C::TypeUnknownMethod, 37},
     kOwnCode},
    {"fields_of_self_in_an_impl_for_a_trait.kez", {C::TypeMismatch, 13}, Finding{C::TypeUnknownField, 13},
     kOwnCode},
    {"generic_functions_reaching_no_place.kez", {C::TypeMismatch, 15}, Finding{C::TypeUnknownMethod, 15},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 9}, Finding{C::TypeUnknownField, 9},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 30}, Finding{C::TypeUnknownMethod, 30},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 35}, Finding{C::TypeUnknownField, 35},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 39}, Finding{C::TypeUnknownField, 39},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 43}, Finding{C::TypeUnknownField, 43},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 47}, Finding{C::TypeUnknownField, 47},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 51}, Finding{C::TypeUnknownMethod, 51},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 55}, Finding{C::TypeUnknownMethod, 55},
     kOwnCode},
    {"fields_and_methods_of_open_types.kez", {C::TypeMismatch, 61}, Finding{C::TypeUnknownMethod, 61},
     kOwnCode},
    {"fields_of_self_in_an_impl_for_a_trait.kez", {C::TypeMismatch, 7}, Finding{C::TypeUnknownField, 7},
     kOwnCode},
    {"fields_of_self_in_an_impl_for_a_trait.kez", {C::TypeMismatch, 18}, Finding{C::TypeUnknownField, 18},
     kOwnCode},
    {"values_left_unknown_by_an_error.kez", {C::TypeMismatch, 26}, Finding{C::TypeUnknownMethod, 26},
     kOwnCode},
    {"method_where_bounds_hold_in_that_method_alone.kez", {C::TypeMismatch, 29}, Finding{C::TypeUnknownMethod, 29},
     kOwnCode},
    {"method_where_bounds_hold_in_that_method_alone.kez", {C::TypeMismatch, 34},
     Finding{C::TypeUnsatisfiedTraitBound, 34}, kOwnCode},
    {"try_on_values_of_no_known_type.kez", {C::TypeMismatch, 9}, Finding{C::TypeInvalidTry, 9}, kOwnCode},
    {"try_on_values_of_no_known_type.kez", {C::TypeMismatch, 14}, Finding{C::TypeUnknownMethod, 14}, kOwnCode},
};

// A linear search whose first match wins. The pointer leads into the constant table, so it stays
// valid for the whole run; null means the finding is not listed and the analysis has to reproduce
// it exactly.
const KnownDifference* known_difference(std::string_view file, const Finding& finding) {
  for (const KnownDifference& known : kKnownDifferences) {
    if (known.file == file && known.kezc == finding) return &known;
  }
  return nullptr;
}

std::vector<fs::path> fail_files() {
  std::vector<fs::path> out;
  // Looks only at the directory itself, not below it. A missing directory throws here, before the
  // size check in the test is reached.
  for (const auto& entry : fs::directory_iterator(kRepo / "tests/e2e/fail")) {
    if (entry.path().extension() == ".kez") out.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes the files run, and fail, in the same
  // sequence on every machine.
  std::sort(out.begin(), out.end());
  return out;
}

// The comparison runs one way. Each kezc error with an inference code must have its counterpart in
// the analysis, but extra findings of the analysis are not failures in themselves; they matter
// only where a row of the table speaks about their line or code.
TEST(AnalysisVsKezc, FailingFilesShowKezcsInferenceErrorsOnTheirLines) {
  const auto files = fail_files();
  // Without a minimum, an empty or wrong directory would let the loop run zero times.
  ASSERT_GE(files.size(), 20u) << "the failing programs were not found";
  std::size_t compared = 0;
  std::set<std::pair<std::string, Finding>> listed_and_seen;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    // The copy has to be a named local: its directory is removed when it is destroyed, and kezc
    // reads from it on the next line. The analysis loads the original path instead, and is given
    // that single file.
    const Alone alone(path);
    const std::vector<Finding> reported = kezc_findings(alone.path());
    // This must be an assertion that stops the test, since reported.front() is read further down
    // and needs a non-empty list.
    ASSERT_FALSE(reported.empty()) << "kezc accepts a file meant to fail";

    LoadedWorkspace ws = load(path.parent_path(), {path}, path);
    // Relies on load giving its single file the id 1.
    const analysis::FileId file{1};
    const auto ours = inference_findings(*ws.db, file);
    std::vector<Finding> ours_only;
    // Dropping the messages keeps the order by code and line, so the binary searches below remain
    // valid without another sort.
    for (const auto& [finding, message] : ours) ours_only.push_back(finding);

    // A parse failure: the editor's first syntax error on kezc's line.
    if (is_parse_code(reported.front().code)) {
      const std::string text(*ws.db->file_text(file));
      // For parse failures only the position is compared: the line of the first syntax error on
      // each side. Codes and later errors are left out of it.
      const auto syntax = ide::parse_diagnostics(*ws.db->parse(file), text, file);
      ASSERT_FALSE(syntax.empty()) << "kezc fails to parse but the editor finds no syntax error";
      EXPECT_EQ(line_of(text, syntax.front().range.start), reported.front().line) << syntax.front().message;
      // A parse failure adds one to the count however many errors it has, whereas an inference
      // error below counts singly.
      ++compared;
      continue;
    }
    for (const Finding& finding : reported) {
      // Errors under other codes are passed over and do not add to the count either.
      if (!kInferenceCodes.contains(finding.code)) continue;
      ++compared;
      if (const KnownDifference* known = known_difference(name, finding)) {
        // Recorded before the expectations, so the stale check at the end depends only on what
        // kezc reported and not on whether the analysis gave the right replacement.
        listed_and_seen.insert({name, finding});
        // A listed difference must still be one. When the analysis begins to report kezc's own
        // code on that line, this fails and the row has to be removed.
        EXPECT_FALSE(std::binary_search(ours_only.begin(), ours_only.end(), finding))
            << show(finding) << " is listed as a difference (" << known->reason << ") but the analysis reports it";
        if (known->instead) {
          EXPECT_TRUE(std::binary_search(ours_only.begin(), ours_only.end(), *known->instead))
              << "for kezc's " << show(finding) << " the analysis should report " << show(*known->instead) << " ("
              << known->reason << "); it reports " << show(ours_only);
        } else {
          // Compares lines and ignores codes, since a row without a replacement promises silence
          // on the whole line.
          for (const Finding& ours : ours_only) {
            EXPECT_NE(ours.line, finding.line) << "for kezc's " << show(finding) << " the list expects nothing on the "
                                               << "line, but the analysis reports " << show(ours);
          }
        }
        // The plain comparison below would contradict the row, which has just required kezc's
        // finding to be absent from the analysis.
        continue;
      }
      EXPECT_TRUE(std::binary_search(ours_only.begin(), ours_only.end(), finding))
          << "kezc reports " << show(finding) << "; the analysis reports " << show(ours_only);
    }
  }
  // Guards against a run in which files exist but nearly all their errors are filtered out by
  // code, which would otherwise pass.
  EXPECT_GE(compared, 20u) << "too few findings compared for the check to mean anything";
  // A listed difference that no longer occurs must leave the list.
  for (const KnownDifference& known : kKnownDifferences) {
    EXPECT_TRUE(listed_and_seen.contains({std::string(known.file), known.kezc}))
        << known.file << " " << show(known.kezc) << " is listed but kezc no longer reports it";
  }
}

// A program kezc builds with an inference finding the analysis reports by
// design, and why.
struct KnownFinding {
  std::string_view program;  // relative to the repository
  std::string_view file;     // relative to the program
  // Matched by code and line; the wording of the message may change without touching the list.
  Finding finding;
  std::string_view reason;
};

// Where the editor does not yet follow kezc's deep join, and refuses a
// value kezc accepts. Each is a fault of the editor left open; mended, it
// leaves this list, as a listed finding no longer seen fails.
const std::vector<KnownFinding> kKnownFindings = {};

// The parameter is the index of a program group, so each group runs and reports as a test of its
// own.
class ProgramsKezcBuilds : public testing::TestWithParam<int> {};

// A listed finding of `group`'s programs seen, as program, file and finding.
using SeenFinding = std::tuple<std::string, std::string, Finding>;

// Checks the direction the failing files leave open: on programs kezc accepts, an unlisted finding
// of the analysis is a failure. First kezc must accept each program, then the whole group is
// loaded into one database and asked file by file.
TEST_P(ProgramsKezcBuilds, HaveNoInferenceErrors) {
  const auto dirs = differential::program_group(GetParam());
  ASSERT_GE(dirs.size(), 5u) << "the programs were not found";
  // Only what kezc accepts is evidence against the analysis.
  for (const fs::path& dir : dirs) {
    // Compiled where it lies, not through Alone, because a program may consist of several modules
    // beside its main.kez. A rejected program is reported and the loop goes on to the next.
    EXPECT_TRUE(kezc_findings(dir / "main.kez").empty()) << fs::relative(dir, kRepo).generic_string()
                                                         << ": kezc rejects the program";
  }
  differential::GroupWorkspace group = differential::group_workspace(dirs);
  const std::shared_ptr<analysis::BaseDb> db = analysis::BaseDb::create();
  // Only the change is moved out of the group; its list of programs is still read in the loop
  // below. All programs share this database and are told apart by project id.
  db->apply_change(std::move(group.change));
  std::size_t files_seen = 0;
  std::set<SeenFinding> listed_and_seen;
  for (const differential::ProgramInWorkspace& in : group.programs) {
    const std::string program = fs::relative(in.dir, kRepo).generic_string();
    SCOPED_TRACE(program);
    for (const auto& [file, relative] : in.paths) {
      ++files_seen;
      // The project has to be passed explicitly here. No filter by kInferenceCodes is applied, so
      // a finding under any code counts.
      for (const auto& [finding, message] : inference_findings(*db, file, in.project)) {
        const auto listed = std::find_if(kKnownFindings.begin(), kKnownFindings.end(), [&](const KnownFinding& k) {
          return k.program == program && k.file == relative && k.finding == finding;
        });
        // While kKnownFindings is empty this branch is not taken and each finding goes straight to
        // the failure below.
        if (listed != kKnownFindings.end()) {
          listed_and_seen.insert({program, relative, finding});
          continue;
        }
        ADD_FAILURE() << relative << ": " << show(finding) << " " << message;
      }
    }
  }
  // A lower bound of one file per program: a group of 7 programs must yield at least 7 files. It
  // catches a workspace that was built empty, in which the loops above would find nothing to
  // report.
  EXPECT_GE(files_seen, dirs.size());
  for (const KnownFinding& known : kKnownFindings) {
    // An entry is checked only in the group that holds its program. Without this, it would fail as
    // stale in each of the other groups, which never load that program.
    const bool here = std::any_of(dirs.begin(), dirs.end(), [&](const fs::path& dir) {
      return fs::relative(dir, kRepo).generic_string() == known.program;
    });
    if (!here) continue;
    EXPECT_TRUE(listed_and_seen.contains({std::string(known.program), std::string(known.file), known.finding}))
        << known.program << "/" << known.file << " " << show(known.finding)
        << " is listed but the analysis no longer reports it";
  }
}

// testing::Range leaves out its end, so the indices run from 0 to kProgramGroups - 1, the same
// ones the coverage test below walks through.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramsKezcBuilds, testing::Range(0, differential::kProgramGroups),
                         differential::group_name);

// Every program belongs to exactly one group, and every group has some.
TEST(ProgramGroups, CoverEveryProgramOnce) {
  std::vector<fs::path> grouped;
  for (int group = 0; group < differential::kProgramGroups; ++group) {
    const auto dirs = differential::program_group(group);
    EXPECT_FALSE(dirs.empty()) << group;
    // Groups are joined without removing duplicates, so that a program placed twice remains
    // visible. Groups {a, c} and {b} sort to a, b, c and match; {a, c} and {b, c} give a, b, c, c
    // and do not.
    grouped.insert(grouped.end(), dirs.begin(), dirs.end());
  }
  std::sort(grouped.begin(), grouped.end());
  // The joined list is sorted first, so this equality also needs programs() to return its paths in
  // sorted order.
  EXPECT_EQ(grouped, programs());
  // Two empty lists would be equal, so the comparison above needs a minimum size beside it.
  EXPECT_GE(grouped.size(), 40u) << "the programs were not found";
}

}  // namespace
}  // namespace kez

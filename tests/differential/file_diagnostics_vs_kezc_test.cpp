// What the editor shows for a whole file against what kezc reports, for
// the findings of every phase: the diagnostics the server publishes for
// each file (parse errors, names, inference, trait impls, annotations; the
// lints are warnings and never count), with every file of the program
// loaded as the server loads a workspace folder.
//
// fail/<name>.kez: every error kezc reports must have an error the editor
// shows on the same line, in kezc's own words unless the line is listed
// with the reason the words differ. An error kezc gives no line (an
// import, a duplicate found while collecting declarations) must be matched
// by the same message anywhere in the file.
//
// run/<name>/, examples/<name>/ and the workspaces below: programs kezc
// builds; the editor must show no error in any of their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"
#include "tests/differential/kezc_check.hpp"
#include "tests/differential/programs.hpp"
#include "tests/differential/known_reasons.hpp"
#include "tests/support/temp_dir.hpp"

// Its own namespace: the test programs compile in batches, and its helpers
// take names the other files here give theirs.
namespace kez::file_diagnostics_tests {
namespace {

using namespace kez::differential;

namespace fs = std::filesystem;
using core::DiagnosticCode;
using differential::kProject;
using differential::kRepo;
using differential::LoadedWorkspace;
using differential::load;
using differential::program_files;
using differential::programs;

// One error kezc reports: its file relative to the program, its line (0:
// none) and message.
struct KezcError {
  // Path with forward slashes, relative to the program's directory, so that it can be looked up as
  // a key of the map shown_errors returns. It stays empty when the diagnostic's file index lies
  // beyond the source paths kezc gave; no lookup then finds it.
  std::string file;
  std::uint64_t line = 0;
  // The default is a placeholder, since kezc_errors fills the code from the diagnostic. The number
  // behind the code matters later: words_must_agree and editor_only_reason both sort errors into
  // phases by it.
  DiagnosticCode code = DiagnosticCode::TypeMismatch;
  // Compared with the editor's message by plain string equality, so a difference in punctuation or
  // spacing counts as different words.
  std::string message;
};

// Findings whose words may not be listed as differing: the two parsers
// name the same token, and unresolved names have one text in both.
bool words_must_agree(DiagnosticCode code) {
  // Both ranges are inclusive: 6 and 107 must agree, 7 and 108 may be listed. The first range is
  // the same one editor_only_reason takes for parse errors, so a parse code added past 6 has to be
  // added in both places.
  const auto number = static_cast<std::uint16_t>(code);
  return (number >= 1 && number <= 6) || (number >= 100 && number <= 107);
}

// Runs kezc on the root file and flattens its failure into plain records. The paths are made
// relative to dir, which has to be the same folder the workspace is loaded from, or the names
// would not meet the editor's.
std::vector<KezcError> kezc_errors(const fs::path& dir, const fs::path& root) {
  const auto failure = kezc_check(root);
  // An empty list stands for a program kezc accepts. expect_no_errors requires it, while
  // compare_refused fails on it.
  if (!failure) return {};
  std::vector<KezcError> out;
  for (const hir::Diag& diag : failure->diagnostics) {
    // A diagnostic that names no file is counted against index 0, the first source path. An error
    // with neither file nor line is therefore looked for among the editor's errors in that one
    // file.
    const std::uint32_t index = diag.structured.file.value_or(0);
    std::string file;
    // An index past the end leaves the name empty instead of reading outside the list. Such an
    // error still goes into the result, so it shows up as a failed comparison and does not vanish.
    if (index < failure->source_paths.size()) {
      // With an error code passed, fs::relative returns an empty path on failure where it would
      // otherwise throw. The code itself is not looked at, since an empty name already fails to
      // match.
      std::error_code ignored;
      // Both sides are resolved before they are compared, so a temporary folder reached through a
      // symbolic link still gives a name like geo/shapes.kez and not one that climbs out through
      // parent directories.
      file = fs::relative(fs::weakly_canonical(failure->source_paths[index]), fs::weakly_canonical(dir), ignored)
                 .generic_string();
    }
    // The file and the code come from the structured part of the diagnostic, the line and the
    // message from the outer one. The line may be 0, and compare_refused treats that case apart.
    out.push_back(KezcError{file, diag.line, diag.structured.code, diag.message});
  }
  return out;
}

// An error the editor shows: line from 1, and message.
struct Shown {
  std::uint64_t line = 0;
  std::string message;
  // An editor diagnostic that has no code also arrives here as TypeMismatch. The value is read in
  // one place, where editor_only_reason asks whether the number is at least 200.
  DiagnosticCode code = DiagnosticCode::TypeMismatch;
};

// Separates errors from lints by number alone: 300 to 305 are left out, while 299 and 306 count as
// errors. A lint numbered outside that range would be compared with kezc's errors, so the bounds
// must grow with the lints.
bool is_error(const ide::Diagnostic& d) {
  // A diagnostic without a code counts as an error, so it has to be matched or explained like the
  // rest.
  if (!d.code) return true;
  const auto number = static_cast<std::uint16_t>(*d.code);
  return number < 300 || number > 305;
}

// The errors the server publishes for each file of the workspace, by the
// file's path relative to the folder.
std::map<std::string, std::vector<Shown>> shown_errors(const LoadedWorkspace& ws) {
  // Keyed by relative path, the same form as KezcError::file. The map also keeps the files in a
  // fixed order, so failures come out in the same order from run to run.
  std::map<std::string, std::vector<Shown>> out;
  // One analysis serves the whole loop, so the files are all checked against the same loaded
  // workspace.
  const ide::Analysis analysis(ws.db);
  for (const auto& [file, relative] : ws.paths) {
    const auto text = ws.db->file_text(file);
    // Without its text an offset cannot be turned into a line, so the file gets no entry at all.
    // The callers read a missing entry as a file without errors.
    if (!text) continue;
    // The entry is made before any diagnostic is seen, so a file without errors is present with an
    // empty list.
    auto& list = out[relative];
    for (const ide::Diagnostic& d : ide::diagnostics_in_project(analysis, kProject, file)) {
      // Asking about one file may give a diagnostic placed in another. It is dropped here because
      // its offset would be measured against the wrong text; if the other file is in the
      // workspace, it has its own turn in the outer loop.
      if (!is_error(d) || d.file != file) continue;
      list.push_back(Shown{line_of(*text, d.range.start), d.message, d.code.value_or(DiagnosticCode::TypeMismatch)});
    }
  }
  return out;
}

// Builds the tail of a failure message. Each error starts with its own line break, and the empty
// case starts with a space, so callers can append the result straight after their sentence.
std::string show(const std::vector<Shown>& shown) {
  std::string out;
  for (const Shown& s : shown) out += "\n    " + std::to_string(s.line) + ": " + s.message;
  return out.empty() ? " (none)" : out;
}

// Has no text for an empty list, unlike show: its caller, compare_refused, has already returned if
// kezc reported nothing. It prints the file too, because the errors may be spread over several
// modules.
std::string show_kezc(const std::vector<KezcError>& reported) {
  std::string out;
  for (const KezcError& e : reported) out += "\n    " + e.file + ":" + std::to_string(e.line) + ": " + e.message;
  return out;
}

// A fresh directory holding a copy of files, removed at the end, so the
// compiler sees no neighbouring files as modules.
using test_support::TempDir;

// A kezc error the editor does not show on its line, by design: what the
// rule is that makes them differ.
struct KnownDifference {
  // Compared with the label given to compare_refused: a file name such as x.kez or a directory
  // name under the failing programs. It is not the path of a module inside the program, so in a
  // program of several files an entry covers its line number in each of them.
  std::string_view file;
  // 0 lists an error kezc gives without a line. The check that the editor stays silent there is
  // then skipped, since there is no line to look at.
  std::uint64_t line;
  // Used in failure messages and not in matching, so it can be reworded freely.
  std::string_view reason;
};

// An entry excuses the error from both the line check and the wording check, and in return the
// editor must show nothing on that line. Entries have to name programs of the fail directory: the
// test over those files demands that every entry was met there, so one naming a workspace or a
// parse case would fail it.
const std::vector<KnownDifference> kKnownDifferences = {};

// A kezc error the editor shows on its line in other words, and why.
struct KnownWording {
  // Matched against the label, as in KnownDifference: the name of the program under the fail
  // directory and not of a module in it.
  std::string_view file;
  std::uint64_t line;
  // Part of the match, by exact equality. If one line has two kezc errors, the entry covers the
  // one with this text and the other must still agree word for word.
  std::string_view kezc;  // kezc's message
  std::string_view reason;
};

// An entry excuses the words alone; the editor must still show some error on the line. It has no
// effect for codes that words_must_agree accepts. As with kKnownDifferences, the test over the
// failing files requires each entry to be met, so the program has to be one of those.
const std::vector<KnownWording> kKnownWordings = {
    {"try_on_values_of_no_known_type.kez", 14, "`?` operator requires `Result` or `Option`, found `?`",
     "kezc refuses `?` again on the value a missing method left unknown, against its rule that an error is said "
     "once; the editor shows the missing method alone"},
};

// Why an error the editor shows on a line where kezc reports none is no
// fault: one of the short list of known reasons, or none.
// `before_types`: kezc's run ended before its type checker.
std::optional<std::string_view> editor_only_reason(const std::vector<KezcError>& reported, bool before_types,
                                                   const Shown& shown) {
  // The reasons are tried from the broadest to the narrowest, and the first that fits is returned.
  // The caller asks just whether there is one, so the order decides which text is given and not
  // whether the error is excused.
  const auto number = [](DiagnosticCode code) { return static_cast<std::uint16_t>(code); };
  const bool parse_error = std::any_of(reported.begin(), reported.end(), [&](const KezcError& e) {
    return number(e.code) >= 1 && number(e.code) <= 6;
  });
  // One parse error anywhere in the program excuses each editor error that kezc does not report,
  // whatever its file or code, because kezc got no further than the parser.
  if (parse_error) return kKezcStoppedAtParse;
  // Where kezc ended before type checking, codes from 200 up are excused. An editor error numbered
  // below 200, such as 104, is not covered by this and still needs another reason.
  if (before_types && number(shown.code) >= 200) return kKezcStoppedAtResolution;
  // Repeats in other files count: kezc reports the first for the program.
  const bool repeated = std::any_of(reported.begin(), reported.end(),
                                    [&](const KezcError& e) { return e.message == shown.message; });
  if (repeated) return kKezcReportsRepeatsOnce;
  // No general reason applies. The caller then looks for the line in kKnownEditorOnly and fails if
  // it is not there.
  return std::nullopt;
}

// A line of one program where the editor shows an error kezc does not
// report, for a reason of that program alone.
struct KnownLine {
  // Must equal the label the comparison uses. For kKnownEditorOnly that is the name passed to
  // compare_refused; for kKnownRefusals it is the directory relative to the repository, with
  // forward slashes.
  std::string_view program;
  // In kKnownRefusals this is a line of main.kez. In kKnownEditorOnly the file is not compared, so
  // the number holds for any file of the program.
  std::uint64_t line;
  std::string_view reason;
};

using SeenLines = std::set<std::pair<std::string, std::uint64_t>>;

// Every listed line of the programs `mine` accepts was met, so that one
// mended leaves the list; `gone` says what no longer happens there.
void expect_all_met(const std::vector<KnownLine>& listed, const SeenLines& seen,
                    const std::function<bool(std::string_view)>& mine, std::string_view gone) {
  // Uses EXPECT inside the loop, so one run names all the stale entries and does not stop at the
  // first.
  for (const KnownLine& known : listed) {
    // Several tests share one list, and a test can be run alone. Entries of programs another test
    // runs are passed over, since nothing could have put them in seen.
    if (!mine(known.program)) continue;
    // The set holds owned strings, so the entry's view is copied into a string to form the key.
    EXPECT_TRUE(seen.contains({std::string(known.program), known.line}))
        << known.program << ":" << known.line << " is listed (" << known.reason << ") but " << gone;
  }
}

// Lines of refused programs where the editor shows an error kezc does not
// report, and why the two differ there.
const std::vector<KnownLine> kKnownEditorOnly = {};

// Filled by compare_refused and read by expect_editor_only_met. It is one set for the whole
// process and is not cleared between tests; the program name in the key keeps their entries apart.
SeenLines& editor_only_seen() {
  static SeenLines seen;
  return seen;
}

// Call it after the comparisons of the test have run, since it reads what they recorded. The
// predicate should accept exactly the programs that test has compared: a wider one fails on
// entries that had no chance to be met, a narrower one lets stale entries stay.
void expect_editor_only_met(const std::function<bool(std::string_view)>& mine) {
  expect_all_met(kKnownEditorOnly, editor_only_seen(), mine,
                 "the editor no longer shows an error there that kezc does not");
}

// Lists the single-file programs directly under the fail directory. The iterator does not descend,
// and programs made of a directory are picked up separately by the test. A missing directory
// throws here, before the test's own count check.
std::vector<fs::path> fail_files() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(kRepo / "tests/e2e/fail")) {
    if (entry.path().extension() == ".kez") out.push_back(entry.path());
  }
  // The order of a directory iterator is unspecified; sorting makes the programs run, and fail, in
  // the same order on every machine.
  std::sort(out.begin(), out.end());
  return out;
}

// Compares one program kezc refuses; `listed_and_seen` collects the known
// differences met.
void compare_refused(const std::string& label, const fs::path& dir, const fs::path& root,
                     std::set<std::pair<std::string, std::uint64_t>>& listed_and_seen, std::size_t& compared,
                     std::set<std::pair<std::string, std::uint64_t>>& worded_and_seen) {
  // The comparison goes both ways: first each kezc error is looked for among the editor's, then
  // each editor error among kezc's. Both lists are built once, before either pass.
  const std::vector<KezcError> reported = kezc_errors(dir, root);
  // An ASSERT in a helper returns from the helper alone. The remaining programs of the calling
  // test are still compared, and this one adds nothing to compared.
  ASSERT_FALSE(reported.empty()) << label << ": kezc accepts a program meant to fail";
  LoadedWorkspace ws = load(dir, program_files(dir), root);
  const auto shown = shown_errors(ws);
  for (const KezcError& error : reported) {
    // Counted before any match is tried, so listed errors and errors without a line count as well.
    // ParseErrorsInKezcsWords depends on this when it expects one error for each case.
    ++compared;
    // The lookup is by file name first, so an editor error on the right line of the wrong file
    // does not satisfy kezc's error.
    const auto in_file = shown.find(error.file);
    const std::vector<Shown> none;
    // Both branches are const objects that outlive the reference, so nothing is copied. A file
    // without an entry is read as one where the editor shows nothing, and the checks below then
    // fail with their usual message.
    const std::vector<Shown>& ours = in_file == shown.end() ? none : in_file->second;
    const std::string where = label + "/" + error.file + ":" + std::to_string(error.line);
    const auto listed = std::find_if(kKnownDifferences.begin(), kKnownDifferences.end(), [&](const KnownDifference& k) {
      return k.file == label && k.line == error.line;
    });
    // A listed difference is settled before the ordinary checks and skips them. Recording it first
    // lets the end of the test tell that kezc still reports an error at this place.
    if (listed != kKnownDifferences.end()) {
      listed_and_seen.insert({label, error.line});
      // A difference mended leaves the list.
      if (error.line != 0) {
        EXPECT_TRUE(std::none_of(ours.begin(), ours.end(), [&](const Shown& s) { return s.line == error.line; }))
            << where << " is listed (" << listed->reason << ") but the editor shows an error there" << show(ours);
      }
      continue;
    }
    if (error.line == 0) {
      // Without a line the message is all there is to go by, so it must match exactly.
      // kKnownWordings cannot excuse such an error, because this branch ends before that list is
      // consulted.
      const bool same = std::any_of(ours.begin(), ours.end(), [&](const Shown& s) { return s.message == error.message; });
      EXPECT_TRUE(same) << where << ": kezc reports \"" << error.message << "\" without a line; the editor shows"
                        << show(ours);
      continue;
    }
    // Asks for an error on the line in any words, and does so before the wording list is read. An
    // entry there can therefore excuse other words but not a missing error.
    const bool on_line =
        std::any_of(ours.begin(), ours.end(), [&](const Shown& s) { return s.line == error.line; });
    // Does not stop on failure: the wording is still checked, so an error missing from its line
    // can be reported twice, once here and once for its words.
    EXPECT_TRUE(on_line) << where << ": kezc reports \"" << error.message << "\"; the editor shows" << show(ours);
    const bool same = std::any_of(ours.begin(), ours.end(), [&](const Shown& s) {
      return s.line == error.line && s.message == error.message;
    });
    // Label, line and kezc's full text must all agree. When kezc rewords the message, the entry no
    // longer matches, the exact comparison applies again, and the entry is later reported as not
    // met.
    const auto worded = std::find_if(kKnownWordings.begin(), kKnownWordings.end(), [&](const KnownWording& k) {
      return k.file == label && k.line == error.line && k.kezc == error.message;
    });
    // For parse errors and codes 100 to 107 the entry is ignored and not recorded, so listing one
    // gains nothing: the words are still compared, and the entry fails as unmet at the end.
    if (worded != kKnownWordings.end() && !words_must_agree(error.code)) {
      worded_and_seen.insert({label, error.line});
      // Words mended leave the list.
      EXPECT_FALSE(same) << where << " is listed (" << worded->reason << ") but the editor says \"" << error.message
                         << "\" there";
      continue;
    }
    // Some error on the line must carry this exact message. Further editor errors on the same line
    // do no harm, because any one match is enough.
    EXPECT_TRUE(same) << where << ": kezc reports \"" << error.message << "\"; the editor shows" << show(ours);
  }
  // The other way: an error the editor shows where kezc reports none is an
  // error made up, or one kezc lets through, unless a known reason says
  // why kezc is silent there.
  const bool before_types = kezc_stops_before_types(root);
  // Goes over all the files the editor has an entry for, including modules in which kezc reported
  // nothing, so a false error in a neighbouring module is found too.
  for (const auto& [file, errors] : shown) {
    for (const Shown& s : errors) {
      const bool kezc_there = std::any_of(reported.begin(), reported.end(), [&](const KezcError& e) {
        return e.file == file && (e.line == 0 ? e.message == s.message : e.line == s.line);
      });
      // The general reasons come before the list. A line excused by one of them is not recorded as
      // seen, so listing it as well would make its entry fail as unmet.
      if (kezc_there || editor_only_reason(reported, before_types, s)) continue;
      const bool listed = std::any_of(kKnownEditorOnly.begin(), kKnownEditorOnly.end(), [&](const KnownLine& k) {
        return k.program == label && k.line == s.line;
      });
      if (listed) {
        // Marks the entry as still needed; expect_editor_only_met reads the set once the test's
        // programs are done.
        editor_only_seen().insert({label, s.line});
        continue;
      }
      // Records the failure and goes on, so one run shows all the unexplained errors. kezc's whole
      // list is printed because the cause is often an error on another line or in another file.
      ADD_FAILURE() << label << "/" << file << ":" << s.line << ": the editor shows \"" << s.message
                    << "\" where kezc reports nothing; kezc reports:" << show_kezc(reported);
    }
  }
}

// Runs single files first, then directories, and checks the known lists last, when both passes
// have filled the sets. Moving those checks earlier would report entries of the directory programs
// as unmet.
TEST(FileDiagnosticsVsKezc, EveryErrorOfAFailingFileIsShownOnItsLine) {
  const auto files = fail_files();
  // Guards against passing on nothing when the directory is wrong or nearly empty. The number is a
  // floor, so adding programs needs no change here.
  ASSERT_GE(files.size(), 20u) << "the failing programs were not found";
  std::set<std::pair<std::string, std::uint64_t>> listed_and_seen;
  std::set<std::pair<std::string, std::uint64_t>> worded_and_seen;
  std::size_t compared = 0;
  for (const fs::path& path : files) {
    // The label keeps the extension, and so must the entries of the known lists for single files.
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    TempDir scratch("kez-differential");
    // The copy keeps its file name, and the path write returns serves as the program's root.
    // Labels and the names in KezcError::file therefore look alike for these programs.
    const fs::path copy = scratch.write(name, differential::slurp(path));
    compare_refused(name, scratch.path(), copy, listed_and_seen, compared, worded_and_seen);
  }
  // Refusals that need modules beside the program: a directory with its
  // main.kez.
  for (const auto& entry : fs::directory_iterator(kRepo / "tests/e2e/fail")) {
    // Plain files were dealt with in the loop above. What remains is one program for each
    // directory.
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    TempDir scratch("kez-differential");
    for (const fs::path& file : program_files(entry.path())) {
      // The path inside the program is kept, because it decides the module's name: geo/shapes.kez
      // is reached as geo::shapes. Copying the files flat would break the imports and change the
      // errors.
      scratch.write(fs::relative(file, entry.path()).generic_string(), differential::slurp(file));
    }
    // The label is the bare directory name here, while the root is the copy of main.kez, so a
    // program directory without that file cannot be compared.
    compare_refused(name, scratch.path(), scratch.path() / "main.kez", listed_and_seen, compared, worded_and_seen);
  }
  // A floor on errors, not programs, so it also notices when the programs are found but kezc's
  // errors are no longer collected from them.
  EXPECT_GE(compared, 100u) << "too few errors compared for the check to mean anything";
  // Its programs: the files and the directories of the failing ones.
  expect_editor_only_met(
      [](std::string_view program) { return fs::exists(kRepo / "tests/e2e/fail" / std::string(program)); });
  // Unlike expect_editor_only_met this has no filter: all entries must have been met by the
  // programs of this test.
  for (const KnownDifference& known : kKnownDifferences) {
    EXPECT_TRUE(listed_and_seen.contains({std::string(known.file), known.line}))
        << known.file << ":" << known.line << " is listed but kezc no longer reports an error there";
  }
  for (const KnownWording& known : kKnownWordings) {
    EXPECT_TRUE(worded_and_seen.contains({std::string(known.file), known.line}))
        << known.file << ":" << known.line << " is listed for its words but kezc no longer reports an error there";
  }
}

// Lines of programs kezc builds (relative to the repository) where the
// editor still refuses: faults of it left open, where it does not yet
// follow kezc's deep join.
const std::vector<KnownLine> kKnownRefusals = {};

// Filled by expect_no_errors, which both the repository's programs and the workspaces that build
// go through. The set is checked at the end of ProgramsKezcBuildsShowNoError, so the list has to
// name programs that test visits.
SeenLines& refusals_seen() {
  static SeenLines seen;
  return seen;
}

// The counterpart of compare_refused for programs kezc accepts. It needs no matching of lines or
// words: what the editor shows is either listed in kKnownRefusals or a failure.
void expect_no_errors(const std::string& label, const fs::path& dir, const fs::path& root) {
  // Acceptance is established first, since an editor error in a program kezc refuses would prove
  // nothing. On failure this returns from the helper alone, and the caller goes on with its next
  // program.
  ASSERT_TRUE(kezc_errors(dir, root).empty()) << label << ": kezc rejects the program";
  LoadedWorkspace ws = load(dir, program_files(dir), root);
  // Bound by value and not by reference, because the next step removes entries from the list; the
  // map's own lists stay as they were.
  for (auto [file, errors] : shown_errors(ws)) {
    // Removes the known refusals, so the failure text below names just the unexpected errors. The
    // predicate also records what it removes, and that is how an entry of the list comes to be
    // met.
    std::erase_if(errors, [&](const Shown& shown) {
      // KnownLine has no file member, so a refusal can be excused in main.kez alone. An error on
      // the same line number of another module still fails.
      const bool listed = file == "main.kez" && std::any_of(kKnownRefusals.begin(), kKnownRefusals.end(),
                                                            [&](const KnownLine& known) {
                                                              return known.program == label && known.line == shown.line;
                                                            });
      if (listed) refusals_seen().insert({label, shown.line});
      return listed;
    });
    // What is left after the removal must be nothing, checked for each file so that a failure
    // names the module.
    EXPECT_TRUE(errors.empty()) << label << "/" << file << ": the editor shows errors kezc does not report"
                                << show(errors);
  }
}

// Takes the programs in place rather than from a copy, so the folder's real modules and settings
// are what both sides read.
TEST(FileDiagnosticsVsKezc, ProgramsKezcBuildsShowNoError) {
  const auto dirs = programs();
  // Stops the test if the search for programs breaks; without it an empty list would pass.
  ASSERT_GE(dirs.size(), 40u) << "the programs were not found";
  for (const fs::path& dir : dirs) {
    // This relative path is the label, so an entry of kKnownRefusals is written as, for example,
    // examples/<name>. The generic form keeps the slashes the same on every platform.
    const std::string program = fs::relative(dir, kRepo).generic_string();
    SCOPED_TRACE(program);
    expect_no_errors(program, dir, dir / "main.kez");
  }
  // The filter accepts everything, because this test runs all the programs the list may name. An
  // entry for a workspace would fail here, having not been met yet when this test runs.
  expect_all_met(kKnownRefusals, refusals_seen(), [](std::string_view) { return true; },
                 "the editor no longer refuses it");
}

// Workspaces of several modules, written out for both front ends: the
// files, and the errors kezc reports in them (none for one it builds).
struct Workspace {
  // Serves as the label and as the key in the known lists, so names should stay distinct: two
  // workspaces with one name would share their entries.
  std::string_view name;
  // Pairs of relative path and text. The path makes the module's name, and the first pair becomes
  // the root handed to kezc, whatever it is called. A .kezrc.toml entry sets the features and cfg
  // values the program is read with.
  std::vector<std::pair<std::string_view, std::string_view>> files;  // main.kez first
  // Chooses the comparison: true requires that kezc accepts the program and the editor shows no
  // error, false requires that kezc reports at least one and that both sides agree. It stands last
  // so that entries which build can leave it out.
  bool builds = true;
};

const std::vector<Workspace> kWorkspaces = {
    // A trait object may hold any type: a tray of them is a container of
    // whatever a bound asks for, and inside a list it may stand for a struct.
    // Nor does `?` hold the error it passes on to a trait object's type.
    {"an error passed on where a trait object is returned",
     {{"main.kez",
       "trait Summary { fn text(&self) -> String; }\n"
       "fn f(r: Result<i64, String>) -> Result<i64, &dyn Summary> {\n    let v = r?;\n    Ok(v)\n}\n"
       "print(\"{}\", f(Ok(1)).is_ok());\n"}}},
    {"trait objects as a bound's trait arguments",
     {{"main.kez",
       "trait Container<T> { fn size(&self) -> i64; }\ntrait Shape { fn area(&self) -> i64; }\n"
       "struct Tray<T> { items: Vec<T> }\nstruct Bag { n: i64 }\n"
       "impl<T> Container<T> for Tray<T> { fn size(&self) -> i64 { self.items.len() } }\n"
       "fn count<C: Container<String>>(c: C) -> i64 { c.size() }\n"
       "fn count_bags<C: Container<Vec<Bag>>>(c: C) -> i64 { c.size() }\n"
       "let shapes: Tray<&dyn Shape> = Tray { items: [] };\nprint(\"{}\", count(shapes));\n"
       "let groups: Tray<Vec<&dyn Shape>> = Tray { items: [] };\nprint(\"{}\", count_bags(groups));\n"}}},
    {"a function beside the module of its name",
     {{"main.kez", "fn util() -> i64 { 1 }\nlet n: i64 = util() + util::helper();\nprint(\"{}\", n);\n"},
      {"util.kez", "pub fn helper() -> i64 { 2 }\n"}}},
    {"a module named like a standard function",
     {{"main.kez", "let s: String = format(\"{}\", format::twice(2));\nprint(\"{}\", s);\n"},
      {"format.kez", "pub fn twice(n: i64) -> i64 { n * 2 }\n"}}},
    {"imports with aliases, through directories",
     {{"main.kez",
       "use geo::shapes::Square as Sq;\nuse geo::shapes as sh;\nuse geo::shapes::area;\n"
       "let s = Sq { side: 2 };\nprint(\"{} {}\", area(s), sh::unit().side);\n"},
      {"geo/shapes.kez",
       "pub struct Square { pub side: i64 }\npub fn area(s: Square) -> i64 { s.side * s.side }\n"
       "pub fn unit() -> Square { Square { side: 1 } }\n"}}},
    {"a declaration file beside the sources",
     {{"main.kez", "let n: i64 = clock::ticks(2);\nprint(\"{}\", n);\n"},
      {"clock.kezi", "extern \"lua\" {\n    pub fn ticks(n: i64) -> i64;\n}\n"}}},
    {"calls against a declaration file",
     {{"main.kez", "let n: i64 = clock::ticks(2, 3);\nlet m = clock::tick(1);\n"},
      {"clock.kezi", "extern \"lua\" {\n    pub fn ticks(n: i64) -> i64;\n}\n"}},
     false},
    {"types through standard names in a module file",
     {{"main.kez", "print(\"{}\", geo::norm(geo::Point { x: 1 }));\n"},
      {"geo.kez",
       "pub struct Point { pub x: i64 }\npub fn norm(p: print::Point) -> i64 { 1 }\n"
       "pub fn far(p: Vec::foo, q: Vec::len::x) -> i64 { 2 }\n"}},
     false},
    {"imports through standard names in a module file",
     {{"main.kez", "print(\"{}\", util::f());\n"},
      {"util.kez", "use print::Color;\nuse Vec::foo;\nuse Vec::new as fresh;\npub fn f() -> i64 { 1 }\n"}},
     false},
    {"an import of a method the enum lacks, beside another type's method of that name",
     {{"main.kez", "use events::Event::{Click, add as Press};\nprint(\"{}\", stats::Counter { n: 1 }.add());\n"},
      {"events.kez", "pub enum Event { Click, Key }\n"},
      {"stats.kez", "pub struct Counter { pub n: i64 }\nimpl Counter {\n    pub fn add(&self) -> i64 { self.n }\n}\n"}},
     false},
    {"a caller of a function renamed in another file",
     {{"main.kez", "print(\"{}\", util::helper());\nlet n = util::helpr();\n"},
      {"util.kez", "pub fn helper() -> i64 { 2 }\n"}},
     false},
    {"a typo, an unknown module and a failed import",
     {{"main.kez",
       "use util::missing;\nlet total = 1;\nprint(\"{}\", totl + 1);\nprint(\"{}\", nowhere::f());\n"
       "fn g(p: Pointt) {}\n"},
      {"util.kez", "pub fn helper() -> i64 { 2 }\n"}},
     false},
    {"modules used as values and as structs, imported or not",
     {{"main.kez",
       "use text::case;\nfn show(s: String) -> String { s }\nprint(\"{}\", case::shout(\"fine\"));\n"
       "print(\"{}\", show(case));\nlet bound = case;\nlet child = text;\nlet nested = text::case;\n"
       "let built = case {};\nlet built_child = text {};\nlet built_nested = text::case {};\n"},
      {"text.kez", "pub fn frame(s: String) -> String { s }\n"},
      {"text/case.kez", "pub fn shout(s: String) -> String { s.to_uppercase() }\n"}},
     false},
    {"an enum's missing variant and a struct's missing function",
     {{"main.kez",
       "enum Color { Red, Green }\nstruct P { x: i64 }\nimpl P { pub fn new() -> P { P { x: 1 } } }\n"
       "let c = Color::Blue;\nlet p = P::make();\nlet q = P::new();\nprint(\"{}\", q.x);\n"}},
     false},
    {"private items reached from outside their module",
     {{"main.kez",
       "use util::secret;\nuse util::Hidden;\nlet n = util::helper();\nlet h = util::Hidden {};\n"
       "let c = util::Col::Red;\nmatch c {\n    util::Col::Red => print(\"r\"),\n    _ => print(\"o\"),\n}\n"
       "print(\"{}\", sub::deep::hid() + util::open());\n"},
      {"util.kez",
       "fn secret() -> i64 { 1 }\nfn helper() -> i64 { 2 }\nstruct Hidden {}\nenum Col { Red, Blue }\n"
       "pub fn open() -> i64 { secret() + helper() }\n"},
      {"sub.kez", "pub fn z() -> i64 { deep::hid() }\n"},
      {"sub/deep.kez", "fn hid() -> i64 { 1 }\npub fn vis() -> i64 { hid() }\n"}},
     false},
    {"private items reached from within",
     {{"main.kez",
       "use util::open;\nuse util::Shape;\nfn own() -> i64 { 3 }\nlet s = util::Shape::Round;\n"
       "print(\"{} {} {}\", open(), own(), sub::deep::vis() + sub::z());\nmatch s {\n"
       "    util::Shape::Round => print(\"r\"),\n    _ => print(\"o\"),\n}\n"},
      {"util.kez",
       "fn secret() -> i64 { 1 }\npub enum Shape { Round, Square }\npub fn open() -> i64 { secret() + own() }\n"
       "fn own() -> i64 { crate_root() }\nfn crate_root() -> i64 { 4 }\n"},
      {"sub.kez", "fn hidden() -> i64 { 5 }\npub fn z() -> i64 { hidden() }\n"},
      {"sub/deep.kez", "pub fn vis() -> i64 { 1 }\n"}}},
    {"paths through an imported function beside its namesake module",
     {{"main.kez",
       "use geo::shapes;\nuse geo::shapes as sh;\nuse clock::ticks as t;\nuse geo::Kind;\n"
       "print(\"{}\", shapes::area(2) + shapes() + sh::area(1) + t::x());\nlet k = Kind::A;\n"},
      {"geo.kez", "pub fn shapes() -> i64 { 1 }\npub enum Kind { A }\n"},
      {"geo/shapes.kez", "pub fn area(n: i64) -> i64 { n * n }\n"},
      {"clock.kezi", "extern \"lua\" {\n    pub fn ticks(n: i64) -> i64;\n}\n"}},
     false},
    {"imports of a name a module declares twice",
     {{"main.kez", "use colors::Color;\nuse shades::Shade;\nlet c = Color::Red;\nlet s = Shade::Dark;\n"},
      {"colors.kez", "pub enum Color { Red }\npub fn Color() -> i64 { 1 }\n"},
      {"shades.kez", "pub fn Shade() -> i64 { 1 }\npub enum Shade { Dark }\n"}},
     false},
    {"methods named by path outside their module",
     {{"main.kez",
       "use zoo::Animal::speak;\nuse zoo::Animal::name;\nuse zoo::Animal::greet;\nuse zoo::Animal::shout;\n"
       "use zoo::Animal as Beast;\nprint(\"{}\", zoo::Animal::make().n + Beast::make().n);\n"
       "print(\"{}\", zoo::Animal::open().n + zoo::Animal::twirl() + zoo::Trick::fold());\n"},
      {"zoo.kez",
       "pub trait Speak {\n    fn speak(&self) -> String;\n    fn greet(&self) -> String { \"hi\" }\n}\n"
       "pub trait Maker {\n    fn make() -> Animal;\n}\ntrait Trick {\n    fn twirl() -> i64 { 1 }\n"
       "    fn fold() -> i64;\n}\npub struct Animal { pub n: i64 }\n"
       "impl Speak for Animal {\n    fn speak(&self) -> String { \"moo\" }\n}\n"
       "impl Maker for Animal {\n    fn make() -> Animal { Animal { n: 1 } }\n}\n"
       "impl Trick for Animal {\n    fn fold() -> i64 { 2 }\n}\n"
       "impl Animal {\n    fn name(&self) -> String { \"cow\" }\n    pub fn shout(&self) -> String { \"MOO\" }\n"
       "    pub fn open() -> Animal { Animal { n: 2 } }\n}\n"}},
     false},
    {"methods named by path within their module",
     {{"main.kez", "print(\"{} {}\", zoo::talk(), zoo::pen::fence());\n"},
      {"zoo.kez",
       "use zoo::Animal::sound;\npub trait Speak {\n    fn sound() -> String;\n}\n"
       "trait Maker {\n    fn make() -> Animal;\n    fn twirl() -> i64 { 1 }\n}\n"
       "pub struct Animal { pub n: i64 }\nimpl Speak for Animal {\n    fn sound() -> String { \"moo\" }\n}\n"
       "impl Maker for Animal {\n    fn make() -> Animal { Animal { n: 1 } }\n}\n"
       "impl Animal {\n    fn hidden() -> i64 { 3 }\n}\n"
       "pub fn talk() -> String { format(\"{} {}\", sound(), Animal::make().n) }\n"},
      {"zoo/pen.kez",
       "use zoo::Animal::sound as say;\npub fn fence() -> i64 {\n"
       "    zoo::Animal::make().n + zoo::Animal::twirl() + zoo::Animal::hidden() + say().len()\n}\n"}}},
    {"paths through an import that failed",
     {{"main.kez",
       "use util::missing;\nuse util::gone as g;\nuse util::Nope;\nuse util::secret as sec;\n"
       "print(\"{}\", missing() + g + sec());\nprint(\"{}\", missing::deep() + g::h() + sec::x());\n"
       "let p = Nope { a: 1 };\nlet q = g::Point { x: 1 };\nmatch 1 { Nope::A => 1, _ => 2 };\n"
       "fn k(n: Nope, t: g::T) {}\nlet z = missing::a::b();\n"
       "use util::Hid;\nfn m(h: Hid, s: sec) -> i64 { 1 }\nlet w = Hid::A;\nmatch w {\n    Hid::B { x } => 1,\n"
       "    _ => 2,\n}\n"},
      {"util.kez", "pub fn helper() -> i64 { 2 }\nfn secret() -> i64 { 1 }\nenum Hid { A, B { x: i64 } }\n"}},
     false},
    {"bounds naming what is no trait",
     {{"main.kez",
       "use shapes::Area;\nfn f<T: Missing>(x: T) {}\nstruct S<T: Nope> { a: T }\n"
       "fn g<T: shapes::Square>(x: T) {}\nfn h<T: Area + Display>(x: T) -> String { format(\"{}\", x) }\n"
       "fn w<T>(x: T) where T: Absent {}\n"},
      {"shapes.kez", "pub trait Area {\n    fn area(&self) -> i64;\n}\npub struct Square {}\n"}},
     false},
    {"bounds naming traits of other modules and built-in ones",
     {{"main.kez",
       "use shapes::Area;\nfn h<T: Area + Display>(x: T) -> String { format(\"{} {}\", x, x.area()) }\n"
       "fn k<T: shapes::Area>(x: T) -> i64 where T: Clone { x.area() }\n"
       "print(\"{} {}\", h(shapes::Square { side: 2 }), k(shapes::Square { side: 3 }));\n"},
      {"shapes.kez",
       "pub trait Area {\n    fn area(&self) -> i64;\n}\npub struct Square { pub side: i64 }\n"
       "impl Area for Square {\n    fn area(&self) -> i64 { self.side * self.side }\n}\n"
       "impl Display for Square {\n    fn to_string(&self) -> String { \"square\" }\n}\n"
       "impl Clone for Square {\n    fn clone(&self) -> Square { Square { side: self.side } }\n}\n"}}},
    {"impls of what the program does not define",
     {{"main.kez",
       "impl shapes::Square {\n    fn twice(&self) -> i64 { 2 }\n}\nimpl Vec {\n    fn first(&self) -> i64 { 1 }\n}\n"
       "impl shapes::Area for i64 {\n    fn area(&self) -> i64 { 1 }\n}\nimpl Missing for shapes::Square {}\n"
       "impl bool {}\n"},
      {"shapes.kez", "pub trait Area {\n    fn area(&self) -> i64;\n}\npub struct Square {}\n"}},
     false},
    {"names in an impl's type arguments",
     {{"main.kez",
       "struct W<T> { x: T }\ntrait Tr<T> {}\nfn helper() {}\nenum E { A }\n"
       "impl<T> Tr<T> for W<values> {}\nimpl<T> W<Vec<(T, &Strng)>> {}\nimpl W<T> {}\n"
       "impl Tr<Missing> for W<i64> {}\nimpl W<helper> {}\nimpl W<E::A> {}\n"}},
     false},
    {"types of other modules, functions and generics in an impl's type arguments",
     {{"main.kez",
       "use util::Shade;\nstruct W<T> { x: T }\ntrait Named {}\ntrait Tr<T> {}\n"
       "impl<T> W<fn(T) -> Vec<T>> {}\nimpl<K, V> W<HashMap<K, Option<V>>> {}\nimpl W<Box<dyn Named>> {}\n"
       "impl Tr<i64> for W<util::Shade> {}\nimpl W<Shade> {}\nimpl W<Self> {}\nprint(\"{}\", 1);\n"},
      {"util.kez", "pub enum Shade { Dark }\n"}}},
    {"modules and functions named as types",
     {{"main.kez",
       "use util as u;\nfn h() {}\nfn f(a: util, b: Vec<util>) {}\nfn g(c: h, d: u) -> i64 {\n    let x: util = 1;\n"
       "    x\n}\nstruct S {\n    s: util,\n}\n"},
      {"util.kez", "pub fn helper() -> i64 { 2 }\n"}},
     false},
    {"functions, methods and variants named as types, beside a type of another module",
     {{"main.kez",
       "use E::A;\nuse util::helper;\nenum E { A, B }\nstruct P { x: i64 }\nimpl P {\n    fn new() -> P { P { x: 1 } }\n}\n"
       "trait Tr {\n    fn m(&self);\n}\nfn f(a: E::A, b: P::new, c: Tr::m, d: A, e: helper, g: Vec<E::B>) {}\n"
       "fn k(s: util::Sq, o: Option::Some) {}\n"},
      {"util.kez", "pub fn helper() -> i64 { 2 }\npub struct Sq {}\n"}},
     false},
    {"fields and missing members named as types",
     {{"main.kez", "enum E { A, B }\nstruct P { x: i64 }\nfn f(a: P::x, b: E::C) {}\n"}}, false},
    {"negated truths and strings in patterns",
     {{"main.kez",
       "fn f(n: i64, s: String) -> i64 {\n    match n {\n        -true..=3 => 1,\n        -false => 2,\n        _ => 3,\n"
       "    };\n    match s {\n        -\"a\" => 1,\n        _ => 2,\n    }\n}\n"}},
     false},
    {"built-in types written with too few or too many arguments",
     {{"main.kez",
       "fn f() -> Option {\n    1\n}\nfn g() -> HashMap<i64> {\n    [1]\n}\nfn h() -> Vec<> {\n    1\n}\n"
       "fn k() -> i64<bool> {\n    \"s\"\n}\nfn m() -> Vec<i64, bool> {\n    [true]\n}\n"}},
     false},
    {"built-in types written with too few or too many arguments, used as kezc reads them",
     {{"main.kez",
       "fn f() -> Option {\n    Some(1)\n}\nfn g() -> Vec<i64, bool> {\n    [1]\n}\nfn h() -> i64<bool> {\n    1\n}\n"
       "let n: i64 = h() + g()[1];\nprint(\"{}\", n);\n"}}},
    // Arguments that are not all types are passed over unread: the impl
    // serves every value of its type, and no name in them is looked up.
    {"impls over type arguments that are not all types",
     {{"main.kez",
       "struct W<T> { x: T }\nenum E<T> { A(T), B }\ntrait Named {\n    fn n(&self) -> i64;\n}\n"
       "impl W<&first Named> {\n    fn total(&self) -> i64 { 1 }\n}\nimpl E<i64 bool junk> {\n"
       "    fn k(&self) -> i64 { 2 }\n}\nimpl W<dyn Named, 1 + 2> {\n    fn m(&self) -> i64 { 3 }\n}\n"
       "let w: W<i64> = W { x: 1 };\nlet e: E<bool> = E::B;\nprint(\"{} {} {}\", w.total(), e.k(), w.m());\n"}}},
    {"an operator whose method takes a trait object",
     {{"main.kez",
       "trait Describe {\n    fn name(&self) -> String;\n}\nstruct V { x: i64 }\nstruct W { y: i64 }\n"
       "impl Add for V {\n    fn add(self, other: &dyn Describe) -> V { V { x: self.x + other.name().len() } }\n}\n"
       "impl Describe for V {\n    fn name(&self) -> String { \"v\" }\n}\n"
       "let a = V { x: 1 } + V { x: 2 };\nlet b = V { x: 1 } + W { y: 2 };\nprint(\"{} {}\", a.x, b.x);\n"}}},
    {"names in items a cfg keeps, and in items it leaves out",
     {{"main.kez",
       "#[cfg(feature = \"fast\")]\nfn speed() -> Strng {\n    \"fast\"\n}\n"
       "#[cfg(not(feature = \"fast\"))]\nfn speed() -> Strnig {\n    \"slow\"\n}\n"
       "#[cfg(target = \"lua\")]\nstruct P {\n    x: Nmber,\n}\n#[cfg(debug)]\nstruct Q {\n    x: Nmbr,\n}\n"
       "print(\"{}\", speed());\n"},
      {".kezrc.toml", "[build]\nfeatures = [\"fast\"]\n\n[build.cfg]\ntarget = \"lua\"\ndebug = false\n"}},
     false},
    {"a module named like a library, called as a function",
     {{"main.kez", "print(\"rows {}\", table::rows());\n"},
      {"table.kez", "pub fn rows() -> i64 {\n    3\n}\n\ntable(\"table module initialised\");\n"}},
     false},
    {"cfg conditions kezc cannot read",
     {{"main.kez", "#[cfg(all(feature = \"fast\", not(debug(1, 2))))]\nfn mode() -> i64 { 1 }\nprint(\"{}\", 1);\n"},
      {"util.kez", "pub struct S {\n    #[cfg(not(a, b))]\n    pub x: i64,\n}\n"}},
     false},
    {"fields and variants a cfg leaves out, naming what is no type",
     {{"main.kez",
       "fn platform() -> String { \"x\" }\nstruct Config {\n    name: String,\n    #[cfg(feature = \"verbose\")]\n"
       "    level: platform,\n}\nenum Mode {\n    #[cfg(feature = \"verbose\")]\n    Loud(Nope),\n    Quiet,\n}\n"
       "let c = Config { name: platform() };\nlet m = Mode::Quiet;\nprint(\"{}\", c.name);\n"}}},
    {"cfg conditions kezc reads, on items kept and left out",
     {{"main.kez",
       "#[cfg(any(debug, feature = \"fast\", true))]\nfn mode() -> i64 { 1 }\n#[cfg_attr(debug, \"x\")]\n"
       "struct S {\n    #[cfg(not(feature = \"fast\"))]\n    x: i64,\n}\n#[cfg(feature = \"never\")]\n"
       "struct T {\n    #[cfg(wrong(1))]\n    y: i64,\n}\nprint(\"{}\", mode());\n"},
      {".kezrc.toml", "[build]\nfeatures = [\"fast\"]\n"}}},
    {"types of the program written with other argument counts",
     {{"main.kez",
       "struct W<T> { x: T }\nenum E<T> { A(T), B }\nstruct S { x: i64 }\nstruct H { w: W, e: E<bool, bool> }\n"
       "impl W<i64, bool> {\n    fn get(self) -> i64 { 1 }\n}\n"
       "fn f(w: W, s: Vec<W<i64, i64>>, t: S<bool>) -> W<i64, bool> { W { x: s.len() + w.get() + t.x } }\n"
       "let h = H { w: W { x: 1 }, e: E::B };\nlet a: W = f(h.w, [W { x: 2 }], S { x: 3 });\n"
       "let c: S<i64> = S { x: 4 };\nprint(\"{} {}\", a.get(), c.x);\n"}}},
    {"impls over a bare type and over the declared count",
     {{"main.kez",
       "struct W<T> { x: T }\nimpl W {\n    fn one(self) -> i64 { 1 }\n}\nimpl W<i64> {\n    fn two(self) -> i64 { self.x }\n}\n"
       "struct H { w: W }\nlet h = H { w: W { x: 1 } };\nlet s = W { x: \"s\".to_string() };\n"
       "print(\"{} {} {}\", s.one(), h.w.two(), W { x: 5 }.two());\n"}}},
    {"a method of an impl over other arguments",
     {{"main.kez",
       "struct W<T> { x: T }\nimpl W<i64> {\n    fn two(self) -> i64 { self.x }\n}\n"
       "let s = W { x: \"s\".to_string() };\nprint(\"{}\", s.two());\n"}},
     false},
    {"a standard function named as a type",
     {{"main.kez", "print(\"{}\", table::rows());\n"},
      {"table.kez", "pub fn rows() -> print {\n    3\n}\nfn cells(n: format) -> i64 { 1 }\n"}},
     false},
    {"annotation arguments naming variants through imports, as kezc reads them",
     {{"main.kez",
       "use m::Level;\nuse m::Level::Low;\nuse m::Level::High as Top;\n#[targets(function)]\n"
       "annotation Log(l: Level, all: Vec<Level>);\n#[Log(l = Low, all = [m::Level::High, Top, Low])]\nfn f() {}\n"
       "print(\"{}\", m::pick() + m::other());\n"},
      {"m.kez",
       "pub enum Level { Low, High }\n#[targets(function)]\npub annotation Mark(l: Level);\n"
       "#[Mark(l = Level::Low)]\npub fn pick() -> i64 { 1 }\n#[Mark(l = High)]\npub fn other() -> i64 { 2 }\n"}}},
    {"annotation arguments naming a variant through an imported enum, another enum or nothing",
     {{"main.kez",
       "use m::Level;\nuse m::Other;\nuse m::Other::Slow;\n#[targets(function)]\nannotation Log(l: Level);\n"
       "#[Log(l = Level::Low)]\nfn f() {}\n#[Log(l = Other::Slow)]\nfn g() {}\n#[Log(l = Slow)]\nfn h() {}\n"
       "#[Log(l = m::Level::Lowest)]\nfn i() {}\n#[Log(l = m::pick)]\nfn j() {}\n#[Log(l = None)]\nfn k() {}\n"
       "print(\"{}\", m::pick());\n"},
      {"m.kez", "pub enum Level { Low, High }\npub enum Other { Slow }\npub fn pick() -> i64 { 1 }\n"}},
     false},
    {"annotation uses on enums, variants and structs without fields, in the entry file and a module's",
     {{"main.kez",
       "#[targets(function)]\npub annotation OnlyFunctions();\n\n#[OnlyFunctions]\npub enum Shade {\n    Dark,\n"
       "    #[OnlyFunctions]\n    Light,\n}\n\n#[OnlyFunctions]\nstruct Bare;\n\nprint(\"{}\", shapes::count());\n"},
      {"shapes.kez",
       "use OnlyFunctions;\n\n#[OnlyFunctions]\npub enum Kind {\n    #[OnlyFunctions]\n    Round,\n}\n\n"
       "#[OnlyFunctions]\npub struct Empty {}\n\npub fn count() -> i64 {\n    1\n}\n"}},
     false},
    {"annotation uses on declarations of a module file",
     {{"main.kez", "print(\"{}\", util::pick());\n"},
      {"util.kez",
       "#[targets(function, field)]\nannotation Tag(n: i64);\n#[Tag(n = true)]\npub fn pick() -> i64 { 1 }\n"
       "struct P {\n    #[Tag]\n    #[Tag(n = 1)]\n    x: i64,\n}\n"}},
     false},    // A module file renamed: the import of it and each path through the
    // name it would have bound, in a signature, a struct literal and calls.
    {"a module of a directory renamed under its importers",
     {{"main.kez",
       "use shapes::square;\nuse shapes::square::Square as Sq;\n\nfn area(s: shapes::square::Square) -> i64 {\n"
       "    s.side * s.side\n}\n\nprint(\"{}\", area(Sq { side: 3 }));\nprint(\"{}\", square::perimeter(square::unit()));\n"},
      {"shapes/sqare.kez",
       "pub struct Square {\n    side: i64,\n}\n\npub fn unit() -> Square {\n    Square { side: 1 }\n}\n\n"
       "pub fn perimeter(s: Square) -> i64 {\n    4 * s.side\n}\n"}},
     false},
    // A name a path reaches in a module is looked up as a bare name there:
    // the module's unit variants, then the root's names, then the standard
    // ones, and a type found so is looked into for its members.
    {"names a module reaches by looking further out",
     {{"main.kez",
       "use colors::helper;\nuse colors::print as say;\nuse shapes::Green;\nuse colors::Vec::new;\n"
       "struct Point { x: i64 }\nimpl Point {\n    fn origin() -> Point { Point { x: 0 } }\n}\n"
       "fn helper() -> i64 { 2 }\nenum Mode { On }\nlet a = colors::helper() + helper() + colors::red();\n"
       "let b = colors::Point::origin();\nlet c = colors::On;\nlet d = shapes::Red;\n"
       "let e: Vec<i64> = colors::Vec::new();\nlet f: Option<i64> = colors::None;\n"
       "say(\"{} {} {}\", colors::format(\"{}\", a), b.x, e.len());\n"},
      {"colors.kez", "pub fn red() -> i64 { 1 }\n"},
      {"shapes.kez", "pub enum Color { Red, Green }\n"}}},
    {"types a module's name reaches by looking further out",
     {{"main.kez",
       "struct Point { x: i64 }\nfn helper() -> i64 { 1 }\n"
       "fn f(c: shapes::Vec<i64>, p: shapes::Point, o: shapes::Option<i64>) -> i64 { c.len() + p.x }\n"
       "fn g(a: shapes::i64, b: shapes::helper, c: shapes::Nope, d: shapes::String) -> i64 { 1 }\n"
       "let d: shapes::Color = shapes::Green;\nprint(\"{}\", f([1], Point { x: 1 }, None));\n"},
      {"shapes.kez", "pub enum Color { Red, Green }\n"}},
     false},
    // An expression's path through a module is looked up among values,
    // further out as well: a trait is none, a type is no value, a struct
    // is not called.
    {"types and traits reached through a module as values",
     {{"main.kez",
       "struct Point { x: i64 }\nlet a = shapes::Color;\nlet b = shapes::Area;\nlet c = shapes::Point;\n"
       "let d = shapes::Sq(1);\nlet e = shapes::Area { x: 1 };\nlet f = shapes::Point(2);\nlet g = shapes::Vec;\n"
       "let h = shapes::Option;\nlet i = shapes::Color::Red(1);\nlet j = shapes::Red;\n"},
      {"shapes.kez", "pub enum Color { Red, Green }\npub trait Area { fn area(&self) -> i64; }\npub struct Sq { pub s: i64 }\n"}},
     false},
    // An impl's names and a bound's trait through a module are looked up
    // further out too: the root's trait and type are found so.
    {"an impl and bounds naming the root's trait and type through a module",
     {{"main.kez",
       "struct Point { x: i64 }\ntrait Named { fn name(&self) -> String; }\n"
       "impl shapes::Area for Point { fn area(&self) -> i64 { 1 } }\n"
       "impl shapes::Named for shapes::Sq { fn name(&self) -> String { \"sq\" } }\n"
       "impl shapes::Point { fn origin() -> i64 { 0 } }\nfn f<T: shapes::Area>(t: T) -> i64 { t.area() }\n"
       "fn g<T>(t: T) -> String where T: shapes::Named { t.name() }\n"
       "print(\"{} {} {}\", f(Point { x: 1 }), g(shapes::Sq { s: 1 }), Point::origin());\n"},
      {"shapes.kez", "pub trait Area { fn area(&self) -> i64; }\npub struct Sq { pub s: i64 }\n"}}},
    {"an impl and bounds through a module naming nothing, a standard trait or a type",
     {{"main.kez",
       "struct Point { x: i64 }\nimpl shapes::Nope for Point {}\nfn f<T: shapes::Point>(t: T) {}\n"
       "fn g<T: shapes::Display>(t: T) {}\n"},
      {"shapes.kez", "pub struct Sq { pub s: i64 }\n"}},
     false},
    {"an impl of a standard type reached through a module",
     {{"main.kez", "impl shapes::Vec {\n    fn first_two(&self) -> i64 { 1 }\n}\n"},
      {"shapes.kez", "pub struct Sq { pub s: i64 }\n"}},
     false},
    // A standard function, constructor or type's function kezc finds under
    // a module's name is typed as the standard one.
    {"standard names reached through a module, typed as they are",
     {{"main.kez",
       "let x: i64 = colors::format(\"{}\", 1);\ncolors::print(\"{} {}\", 1);\nlet y: i64 = colors::Some(1);\n"
       "let z: String = colors::red();\nlet v: i64 = colors::Vec::new();\nlet w: String = colors::None;\n"},
      {"colors.kez", "pub fn red() -> i64 { 1 }\n"}},
     false},
    {"standard functions imported through a module, typed as they are",
     {{"main.kez",
       "use colors::print;\nuse colors::format as fmt;\nuse colors::red;\nprint(\"{} {}\", 1);\n"
       "let s: i64 = fmt(\"{}\", 2);\nlet t: String = red();\nprint(\"{}\", s);\n"},
      {"colors.kez", "pub fn red() -> i64 { 1 }\n"}},
     false},
    // An extern function binds a Lua global: kezc lets every module reach
    // it, `pub` or not.
    {"an extern function of a module reached without pub",
     {{"main.kez", "use colors::type as ty;\nlet b = colors::type(2);\nprint(\"{} {}\", b, ty(3));\n"},
      {"colors.kez", "extern \"lua\" {\n    fn type(v: i64) -> String;\n}\n"}}},
    {"record patterns naming the root's struct and variants through a module",
     {{"main.kez",
       "struct Point { x: i64 }\nenum Mode { On, Dim(i64) }\nlet p = Point { x: 1 };\n"
       "match p {\n    colors::Point { z } => print(\"{}\", z),\n}\nlet r = Mode::Dim(1);\n"
       "match r {\n    colors::Mode::Dim { w } => print(\"d\"),\n    colors::On => print(\"o\"),\n}\n"},
      {"colors.kez", "pub fn red() -> i64 { 1 }\n"}},
     false},
    {"struct literals naming standard names through a module",
     {{"main.kez",
       "struct Point { x: i64 }\nlet a = colors::print { x: 1 };\nlet b = colors::Vec { };\n"
       "let c = colors::Point { x: 1 };\nlet d = colors::Some { v: 1 };\nlet e = colors::red { };\n"},
      {"colors.kez", "pub fn red() -> i64 { 1 }\n"}},
     false},
    {"unit variants reached through their module matched against other types",
     {{"main.kez",
       "enum Mode { On, Off }\nlet m = Mode::On;\nmatch m {\n    shapes::Red => print(\"r\"),\n    _ => print(\"x\"),\n}\n"
       "let n = 1;\nmatch n {\n    shapes::Green => print(\"g\"),\n    _ => print(\"x\"),\n}\n"
       "let c = shapes::Color::Red;\nmatch c {\n    shapes::Red => print(\"r\"),\n    shapes::Green => print(\"g\"),\n}\n"},
      {"shapes.kez", "pub enum Color { Red, Green }\n"}},
     false},
    {"a unit variant imported through its module, typed as its enum",
     {{"main.kez",
       "use shapes::Red as R;\nuse shapes::Color;\nlet d: Color = R;\nlet e: i64 = R;\nlet f: String = shapes::Green;\n"},
      {"shapes.kez", "pub enum Color { Red, Green }\n"}},
     false},
    {"a private enum's unit variant reached through its module",
     {{"main.kez", "use shapes::Green;\nlet d = shapes::Red;\n"}, {"shapes.kez", "enum Color { Red, Green }\n"}},
     false},
    // A module of the root named after another module's name, imported
    // there or not: the path does not reach through it, but its refusal
    // names the root's module as the owner; an alias names nothing.
    {"a root module named through another module",
     {{"main.kez", "print(\"{}\", m::n::f());\nprint(\"{}\", m::g::h());\nprint(\"{}\", m::k() + o::n::f());\n"},
      {"m.kez", "use n;\nuse n as g;\npub fn k() -> i64 { 1 }\n"},
      {"o.kez", "pub fn z() -> i64 { 1 }\n"},
      {"n.kez", "pub fn f() -> i64 { 1 }\npub fn h() -> i64 { 1 }\n"}},
     false},
    // A type's methods are one table across the files its impls are in.
    {"a method written twice in impls of two files",
     {{"main.kez",
       "use shapes::Circle;\nimpl Circle {\n    fn area(&self) -> f64 { 1.0 }\n    fn wide(&self) -> bool { true }\n}\n"
       "print(\"{}\", Circle { r: 1.0 }.r);\n"},
      {"shapes.kez", "pub struct Circle { pub r: f64 }\nimpl Circle {\n    pub fn area(&self) -> f64 { self.r }\n}\n"}},
     false},
    {"methods of one type in impls of two files",
     {{"main.kez",
       "use shapes::Circle;\nimpl Circle {\n    fn wide(&self) -> bool { true }\n}\n"
       "let c = Circle { r: 1.0 };\nprint(\"{} {}\", c.area(), c.wide());\n"},
      {"shapes.kez", "pub struct Circle { pub r: f64 }\nimpl Circle {\n    pub fn area(&self) -> f64 { self.r }\n}\n"}}},
};

// Writes each workspace into a directory of its own and sends it down one of the two comparisons.
// The expected errors are not written in the table: kezc's report is the standard, so a workspace
// needs just the flag saying whether it builds.
TEST(FileDiagnosticsVsKezc, WorkspacesOfSeveralModules) {
  // compare_refused asks for these sets, but this test does not read them. The lists behind them
  // are checked by the test over the failing files.
  std::set<std::pair<std::string, std::uint64_t>> listed_and_seen;
  std::set<std::pair<std::string, std::uint64_t>> worded_and_seen;
  std::size_t compared = 0;
  for (const Workspace& workspace : kWorkspaces) {
    SCOPED_TRACE(workspace.name);
    TempDir scratch("kez-differential");
    fs::path root;
    for (const auto& [relative, text] : workspace.files) {
      const fs::path written = scratch.write(std::string(relative), text);
      // Keeps the path of the first file written, which is why main.kez must lead the list.
      // Putting a module first would make that module the program.
      if (root.empty()) root = written;
    }
    if (workspace.builds) {
      expect_no_errors(std::string(workspace.name), scratch.path(), root);
    } else {
      compare_refused(std::string(workspace.name), scratch.path(), root, listed_and_seen, compared, worded_and_seen);
    }
  }
  // A low floor that catches the refused workspaces being skipped altogether. A single one that
  // kezc starts to accept already fails inside compare_refused.
  EXPECT_GE(compared, 5u);
  // Takes the entries that name a workspace from the table. Those naming a program of the fail
  // directory are left to the test that runs them.
  expect_editor_only_met([](std::string_view program) {
    return std::any_of(kWorkspaces.begin(), kWorkspaces.end(),
                       [&](const Workspace& workspace) { return workspace.name == program; });
  });
}

// Broken files, one parse error each as kezc stops at the first: the
// editor names the token it found there as kezc does.
TEST(FileDiagnosticsVsKezc, ParseErrorsInKezcsWords) {
  // Each pair is a name, used as the label, and the text of main.kez. A case must break in one
  // place as kezc sees it, because the count at the end allows one error for each. Follow-on
  // errors the editor shows are excused by the parse error kezc reports.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a missing `in`", "fn f() {\n    for x y {}\n}\n"},
      {"a closure without its closing bar", "let f = |x 1;\n"},
      {"a pattern that begins with `mut`", "let q = 1;\nmatch q {\n    mut x => 6,\n}\n"},
      {"a sign without its literal", "let q = 1;\nmatch q {\n    - => 1,\n}\n"},
      {"a reference receiver that is not `self`", "fn f(&x: i64) {}\n"},
      {"two statements on their own lines", "fn f() {}\nf()\nf()\n"},
      {"two expressions in a block", "fn h() {\n    a b\n}\n"},
      {"a field without its colon", "struct S {\n    x i64,\n}\n"},
      {"a `let` without its name", "let = 1;\n"},
      {"an array without its bracket", "let x = [1, 2;\n"},
      {"a parameter list without its parenthesis", "fn f(a: i64 {}\n"},
      {"a tuple variant without its parenthesis", "enum E { A(i64 }\n"},
      {"attributes before a statement", "#[inline] let x = 1;\n"},
      {"attributes and `pub` before a statement", "#[inline] pub let x = 1;\n"},
      {"attributes at the end of the file", "fn f() {}\n#[inline]\n"},
      {"a method path without type arguments", "let x = a.b::c();\n"},
      {"a table that opens with a bracket", "fn f() {\n    let t = #[1];\n}\n"},
      {"an operand missing at the end of the file", "let x = 1 +"},
      // The editor's parser keeps a prefix `&` for the formatter's sake.
      {"a `&` before an argument", "fn f(x: i64) {}\nlet y = 1;\nf(&y);\n"},
      {"a `&` before a value bound", "let y = 1;\nlet z = &y;\n"},
      {"a `&` before a `&`", "let x = 1;\nlet z = & &x;\n"},
      {"a `&mut` before a name", "let mut v = [1];\nfn g() {\n    let z = 1 + -&mut v;\n}\n"},
  };
  // Handed over because compare_refused needs them. Entries of the known lists cannot stand for
  // these cases, since the test over the failing files would find them unmet.
  std::set<std::pair<std::string, std::uint64_t>> listed_and_seen;
  std::set<std::pair<std::string, std::uint64_t>> worded_and_seen;
  std::size_t compared = 0;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir scratch("kez-differential");
    const fs::path root = scratch.write("main.kez", text);
    // For codes 1 to 6 words_must_agree holds, so the message has to match exactly and on the same
    // line; the wording list gives no way out.
    compare_refused(std::string(name), scratch.path(), root, listed_and_seen, compared, worded_and_seen);
  }
  // An exact count and not a floor: 22 cases must give 22 errors. A case with a second kezc error
  // raises the count, and one that kezc accepts adds nothing to it.
  EXPECT_EQ(compared, std::size(cases));
}

}  // namespace
}  // namespace kez::file_diagnostics_tests

#pragma once
// Why the editor and kezc differ on a line, for the differential tests that
// list such lines: one text per rule, so the two lists say it alike.
#include <string_view>

namespace kez::differential {

constexpr std::string_view kElseBlockPlacement =
    "a branch value that does not fit the declared type is shown at its `else` block, which opens on the line "
    "before the value";
constexpr std::string_view kValuelessBlockPlacement =
    "a branch block that ends without a value is shown at the block; kezc, which keeps no range for a block, shows "
    "it at its `if`";
constexpr std::string_view kIfWithoutElse =
    "an `if` without `else` types as unit and is checked only against a written or expected type";
constexpr std::string_view kMapKeys = "the key types a map may have are a rule of kezc's checker only";
constexpr std::string_view kNarrowCases =
    "a match is judged only by the cases its arms name: one named with narrower patterns inside counts as covered";
constexpr std::string_view kStringMethods =
    "a method not found on String is not reported (strings reach Lua's string library)";
constexpr std::string_view kGeneratedJumps =
    "whether a closure's body becomes a Lua function of its own, out of the loops around it, is a choice of kezc's "
    "code generation";
constexpr std::string_view kLaterLocals =
    "the analysis types an empty list from the later pushes as it infers them; kezc reads them before, and does not "
    "read a local bound after the `let`";
constexpr std::string_view kConstructorValues =
    "`Some`, `Ok` and `Err` named without a call are functions of one value to kezc's checker only";
constexpr std::string_view kPlacesAreLocals =
    "that a name is assigned to only when it names a local is a rule of kezc's checker only";
constexpr std::string_view kFunctionOperands =
    "a function whose value has no type of its own (`print`, a standard method) as an operand is a rule of kezc's "
    "checker only";
constexpr std::string_view kBoundMethods =
    "a method outside a bounded generic parameter's bounds is reported by kezc's checker only";
// No program of the suites is that large, so no line names it; it holds for
// any document the editor has open.
constexpr std::string_view kDocumentSizeLimit =
    "a document larger than 8 MiB open in the editor is not analysed: it shows none of kezc's findings, and the "
    "other files do not see what it declares";
constexpr std::string_view kMapArguments =
    "the argument of `Option::map` and `Result::map` is checked against the inner value by kezc's checker only";

}  // namespace kez::differential

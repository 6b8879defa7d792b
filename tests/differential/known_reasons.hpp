#pragma once
// Why the editor and kezc differ on a line, for the differential tests that
// list such lines: one text per rule, so the two lists say it alike.
#include <string_view>

namespace kez::differential {

// No program of the suites is that large, so no line names it; it holds for
// any document the editor has open.
constexpr std::string_view kDocumentSizeLimit =
    "a document larger than 8 MiB open in the editor is not analysed: it shows none of kezc's findings, and the "
    "other files do not see what it declares";

// Why the editor may show an error on a line where kezc reports none. The
// list is short on purpose: any other such line is a fault of one of the
// two, an error the editor makes up or one kezc lets through.
constexpr std::string_view kKezcStoppedAtParse =
    "kezc's parser stops at its first error and nothing of the file is checked further; the editor parses on and "
    "checks what it recovered";
constexpr std::string_view kKezcStoppedAtResolution =
    "kezc types nothing once a name, path or import does not resolve, or a pattern or an impl is refused for its "
    "shape (names and shapes are checked before any type); the editor checks the types of the rest";
constexpr std::string_view kKezcReportsRepeatsOnce =
    "kezc reports a repeated error once, at its first place; the editor shows it at each";

}  // namespace kez::differential

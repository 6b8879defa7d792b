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

}  // namespace kez::differential

#pragma once
// The server's lines on standard error. Each begins "kez-lsp: ", so a
// client that shows them, or a test that reads them, can tell them from
// anything else on the stream; text that spans lines (a parser's error with
// its source excerpt, a path holding a line break) gets the prefix on each.
#include <string_view>

namespace kez::lsp {

// Writes `text` as one or more prefixed lines in a single write, so lines
// from other threads never land inside it. Trailing line breaks are dropped.
void log_line(std::string_view text);

}  // namespace kez::lsp

#pragma once
// Requests that change text without asking the analysis: whole-document and
// range formatting through the source formatter, the edits typed after a
// line feed, and the plain-text search and replace of the command
// "kez.ssr".
#include <cstddef>
#include <string_view>
#include <vector>

#include "server/lsp/protocol.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::lsp {

class Server;

// The formatter's own settings apply; the client's options are not read.
inline constexpr std::size_t kFormatWidth = 100;
// A file's search stops after the edit that takes its list past 100, so a
// pattern found everywhere still gives a bounded answer.
inline constexpr std::size_t kSsrEditsPerFile = 100;

// No edit when the formatted text is the text itself (a text with syntax
// errors comes back unchanged); else one edit replacing the whole text.
std::vector<TextEdit> format_edits(std::string_view text);

// The edits that touch `range`: an edit ending before its start or starting
// after its end is dropped.
std::vector<TextEdit> edits_touching(std::vector<TextEdit> edits, const Range& range);

// After a line feed typed at `position` (the line where it was typed): a doc
// comment continues on the next line, and a line ending in `{` indents the
// next one four spaces past its own indentation.
std::vector<TextEdit> on_type_edits(std::string_view text, const syntax::LineIndex& index, Position position);

// Every non-overlapping occurrence of `pattern` in `text`, byte for byte,
// replaced by `replacement`, in text order and at most 101 of them.
// `pattern` must not be empty.
std::vector<TextEdit> ssr_edits(std::string_view text, const syntax::LineIndex& index, std::string_view pattern,
                                std::string_view replacement);

// The requests, each answered exactly once on the main thread.
void answer_formatting(Server& server, const RequestId& id, const DocumentFormattingParams& params);
void answer_range_formatting(Server& server, const RequestId& id, const DocumentRangeFormattingParams& params);
void answer_on_type_formatting(Server& server, const RequestId& id, const DocumentOnTypeFormattingParams& params);
// "workspace/executeCommand": the one command known is "kez.ssr" with a
// pattern and a replacement; the edit is answered, never applied.
void answer_execute_command(Server& server, const RequestId& id, const ExecuteCommandParams& params);

}  // namespace kez::lsp

#pragma once
// "textDocument/completion" and "completionItem/resolve". The conversion of
// an engine item decides everything the editor sees of it: kind, label
// details, sort key, what is inserted and where, the automatic import, the
// deprecation marks and the data that resolve reads back. Resolve fills in
// the documentation of the declaration that data names.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/core/core.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/completion_keywords.hpp"
#include "server/ide/host.hpp"
#include "server/lsp/positions.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

// Answers with more items than this are marked incomplete, never cut.
inline constexpr std::size_t kCompleteListLimit = 100;

// "${n:text}" for each text, n counting from `start` + 1.
using ide::completion::snippet_placeholders;

// The "NN_label" key: 99 less the item's score, 0 once the score passes 99.
std::string completion_sort_text(const ide::CompletionItem& item);

// The declaration a resolve looks up: "file_id", "start" and "end", each a
// non-negative integer of which the low 32 bits count. None for anything
// else, and for a start past the end: such data names no declaration.
std::optional<std::pair<FileId, core::TextRange>> parse_resolve_data(const Json& data);

// `document` is the text the item's ranges point into, with its index.
CompletionItem completion_to_lsp(const ide::CompletionItem& item, const IndexedText& document);

// The item with the documentation of the declaration its data names, when
// it has none yet and the declaration has some; otherwise as received.
CompletionItem resolve_completion_item(const ide::Analysis& analysis,
                                       const std::map<FileId, analysis::ProjectId>& file_projects,
                                       CompletionItem item);

class Server;
// An array of items, or an incomplete list past the limit; an empty array
// when the document or position cannot be resolved, never null.
void answer_completion(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
void answer_completion_resolve(Server& server, const RequestId& id, CompletionItem item);

}  // namespace kez::lsp

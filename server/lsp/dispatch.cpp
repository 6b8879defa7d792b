// Requests by method name. A method is matched only by its whole,
// case-sensitive name; anything else (a second "initialize" included) has
// no handler.
#include <algorithm>
#include <array>
#include <string_view>

#include "server/lsp/code_actions.hpp"
#include "server/lsp/code_lens.hpp"
#include "server/lsp/completion.hpp"
#include "server/lsp/document_links.hpp"
#include "server/lsp/document_symbols.hpp"
#include "server/lsp/folding.hpp"
#include "server/lsp/formatting.hpp"
#include "server/lsp/hierarchy.hpp"
#include "server/lsp/highlights.hpp"
#include "server/lsp/hover.hpp"
#include "server/lsp/inlay_hints.hpp"
#include "server/lsp/navigation.hpp"
#include "server/lsp/protocol.hpp"
#include "server/lsp/rename.hpp"
#include "server/lsp/selection.hpp"
#include "server/lsp/semantic_tokens.hpp"
#include "server/lsp/server.hpp"
#include "server/lsp/signature_help.hpp"
#include "server/lsp/workspace_symbols.hpp"

namespace kez::lsp {

namespace {

using Handler = void (*)(Server&, Request&, std::string_view invalid_prefix);

// Decodes the params of the method; on failure answers -32602 with the
// method's prefix followed by "<method>: <path>: <reason>".
template <class Params>
std::optional<Params> decode_or_reply(Server& server, const Request& request, std::string_view invalid_prefix) {
  // The decoder gets the method name as well as the params, so its error can say which request
  // failed and where in the params.
  auto decoded = decode<Params>(request.method, request.params);
  if (decoded) return std::move(*decoded);
  // The id comes from the request itself, not from the params, so the error reaches the right
  // request even when nothing in the params could be decoded.
  server.send_query_error(request.id, error_code::kInvalidParams,
                          std::string(invalid_prefix) + decoded.error().describe());
  // The error has already been sent by now. An empty result tells the caller to send nothing more,
  // so the request does not get two replies.
  return std::nullopt;
}

// Methods whose handler takes the decoded params and answers by itself.
template <class Params, void (*Answer)(Server&, const RequestId&, const Params&)>
void answer(Server& server, Request& request, std::string_view invalid_prefix) {
  // Params and Answer are template arguments, so each instantiation is a plain function with the
  // Handler signature. The route table can therefore store its address with no captured state.
  auto params = decode_or_reply<Params>(server, request, invalid_prefix);
  if (params) Answer(server, request.id, *params);
}

// Has a handler of its own because the params are the completion item itself, read by
// decode_completion_item rather than decode<Params>, and because the item is handed on as an
// rvalue, while answer() passes its params by const reference.
void resolve_completion(Server& server, Request& request, std::string_view invalid_prefix) {
  auto item = decode_completion_item(request.method, request.params);
  // Same contract as decode_or_reply: one error with the route's prefix in front of the decoder's
  // description, then return without calling the answer function.
  if (!item) {
    server.send_query_error(request.id, error_code::kInvalidParams,
                            std::string(invalid_prefix) + item.error().describe());
    return;
  }
  // The item is not used again after this call, so it can be moved out of the decoded result.
  answer_completion_resolve(server, request.id, std::move(*item));
}

// One row of the method table. reads_only comes last and defaults to false, so a row that leaves
// it out never gets the settled analysis; a new method has to opt in.
struct Route {
  std::string_view method;
  // Put before the decoder's description in an invalid-params error. It need not be unique:
  // definition, hover, signatureHelp and semanticTokens/full share "invalid params: ", and the
  // method name that follows tells them apart.
  std::string_view invalid_prefix;
  Handler handler;
  // Whether the answer only reads, so that it may come from the settled
  // analysis: an edit (rename, a code action, formatting) must be placed
  // in the texts the client holds now.
  bool reads_only = false;
};

using TDPP = TextDocumentPositionParams;

// Sorted by method name for the lookup.
constexpr auto kRoutes = [] {
  // The size must equal the number of rows. One row too many does not compile, but one too few
  // leaves a value-initialized Route with an empty method and a null handler, which a request with
  // an empty method name would then match and call.
  std::array<Route, 30> routes = {{
      {"callHierarchy/incomingCalls", "invalid call-hierarchy-incoming params: ",
       answer<HierarchyItemParams, answer_call_hierarchy_incoming>},
      {"callHierarchy/outgoingCalls", "invalid call-hierarchy-outgoing params: ",
       answer<HierarchyItemParams, answer_call_hierarchy_outgoing>},
      {"completionItem/resolve", "invalid resolve params: ", resolve_completion},
      {"textDocument/codeAction", "invalid code-action params: ", answer<CodeActionParams, answer_code_action>},
      {"textDocument/codeLens", "invalid code-lens params: ", answer<TextDocumentParams, answer_code_lens>, true},
      {"textDocument/completion", "invalid completion params: ", answer<TDPP, answer_completion>, true},
      {"textDocument/definition", "invalid params: ", answer<TDPP, answer_definition>, true},
      {"textDocument/documentHighlight", "invalid document-highlight params: ",
       answer<TDPP, answer_document_highlight>, true},
      {"textDocument/documentLink", "invalid document-link params: ",
       answer<TextDocumentParams, answer_document_link>, true},
      {"textDocument/documentSymbol", "invalid doc-symbol params: ",
       answer<TextDocumentParams, answer_document_symbol>, true},
      {"textDocument/foldingRange", "invalid folding-range params: ",
       answer<TextDocumentParams, answer_folding_range>, true},
      {"textDocument/formatting", "invalid formatting params: ", answer<DocumentFormattingParams, answer_formatting>},
      {"textDocument/hover", "invalid params: ", answer<TDPP, answer_hover>, true},
      {"textDocument/implementation", "invalid goto-impl params: ", answer<TDPP, answer_implementation>, true},
      {"textDocument/inlayHint", "invalid inlay-hint params: ",
       answer<TextDocumentRangeParams, answer_inlay_hint>, true},
      {"textDocument/onTypeFormatting", "invalid on-type-formatting params: ",
       answer<DocumentOnTypeFormattingParams, answer_on_type_formatting>},
      {"textDocument/prepareCallHierarchy", "invalid call-hierarchy-prepare params: ",
       answer<TDPP, answer_call_hierarchy_prepare>, true},
      {"textDocument/prepareRename", "invalid prepare-rename params: ", answer<TDPP, answer_prepare_rename>},
      {"textDocument/prepareTypeHierarchy", "invalid type-hierarchy-prepare params: ",
       answer<TDPP, answer_type_hierarchy_prepare>, true},
      {"textDocument/rangeFormatting", "invalid range-formatting params: ",
       answer<DocumentRangeFormattingParams, answer_range_formatting>},
      {"textDocument/references", "invalid references params: ", answer<ReferenceParams, answer_references>},
      {"textDocument/rename", "invalid rename params: ", answer<RenameParams, answer_rename>},
      {"textDocument/selectionRange", "invalid selection-range params: ",
       answer<SelectionRangeParams, answer_selection_range>, true},
      {"textDocument/semanticTokens/full", "invalid params: ",
       answer<TextDocumentParams, answer_semantic_tokens_full>, true},
      {"textDocument/semanticTokens/range", "invalid semantic-token-range params: ",
       answer<TextDocumentRangeParams, answer_semantic_tokens_range>, true},
      {"textDocument/signatureHelp", "invalid params: ", answer<TDPP, answer_signature_help>, true},
      {"typeHierarchy/subtypes", "invalid type-hierarchy-subtypes params: ",
       answer<HierarchyItemParams, answer_type_hierarchy_subtypes>},
      {"typeHierarchy/supertypes", "invalid type-hierarchy-supertypes params: ",
       answer<HierarchyItemParams, answer_type_hierarchy_supertypes>},
      {"workspace/executeCommand", "invalid execute-command params: ",
       answer<ExecuteCommandParams, answer_execute_command>},
      {"workspace/symbol", "invalid workspace-symbol params: ",
       answer<WorkspaceSymbolParams, answer_workspace_symbol>},
  }};
  // Sorting happens while the constant is being initialized, at compile time, so rows may be
  // written in any order. It must use the same ordering as find_route, whose binary search relies
  // on it.
  std::sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) { return a.method < b.method; });
  return routes;
}();

// Binary search over kRoutes. The returned pointer refers to the constant table, so it stays valid
// for the life of the program; null means that no row has this name.
const Route* find_route(std::string_view method) {
  auto it = std::lower_bound(kRoutes.begin(), kRoutes.end(), method,
                             [](const Route& route, std::string_view name) { return route.method < name; });
  // lower_bound only gives the first name not less than the one asked for, so equality has to be
  // checked too. For example, "textDocument/hove" lands on "textDocument/hover" and is rejected
  // here, while a name after "workspace/symbol" lands on end().
  if (it == kRoutes.end() || it->method != method) return nullptr;
  return &*it;
}

}  // namespace

// Runs one request from lookup to reply. The steps depend on their order: the route decides
// whether the settled snapshot may be used, the snapshot is chosen before the handler runs, and it
// is dropped once the handler returns.
void Server::handle_request(Request request) {
  const Route* route = find_route(request.method);
  if (!route) {
    send_query_error(request.id, error_code::kMethodNotFound, "unknown request: " + request.method);
    return;
  }
  // The settled snapshot is chosen only when there is one, the route only reads, and the params
  // name a document that is not in the pending set. If any of these fails, request_snapshot_ stays
  // unset. A hover on a non-pending document qualifies; a rename of the same document does not.
  if (settled_ && route->reads_only) {
    const std::optional<FileId> document = request_document(request);
    if (document && !settled_->pending.contains(*document)) request_snapshot_ = settled_->snapshot;
  }
  // The handler sends the reply itself, whether a result or an invalid-params error, so nothing is
  // sent from here.
  route->handler(*this, request, route->invalid_prefix);
  // The choice holds for one request only. Left set, it would carry over to the next one, which
  // may be an edit or concern a pending document.
  request_snapshot_.reset();
}

// Reads the document out of the raw JSON, because handle_request must choose a snapshot before the
// handler decodes the params. A wrong shape is not an error here: for {"textDocument": 3} the
// result is nullopt, and the handler's own decoding then reports the problem to the client.
std::optional<FileId> Server::request_document(const Request& request) const {
  if (!request.params.is_object()) return std::nullopt;
  const auto document = request.params.find("textDocument");
  if (document == request.params.end() || !document->is_object()) return std::nullopt;
  const auto uri = document->find("uri");
  // The type is checked before the conversion, so a uri that is a number or null gives nullopt
  // instead of reaching get<std::string>().
  if (uri == document->end() || !uri->is_string()) return std::nullopt;
  return file_id_for_uri(uri->get<std::string>());
}

}  // namespace kez::lsp

/*
 * Builds the JSON object that tells a client which requests it may send and with what options. The
 * semantic token legend is made from the name arrays in the ide layer; the rest is fixed here.
 */
#include "server/lsp/capabilities.hpp"

#include <array>
#include <string_view>

#include "server/ide/records.hpp"

namespace kez::lsp {

namespace {

template <std::size_t N>
Json string_list(const std::array<std::string_view, N>& names) {
  // Starting from an explicit array keeps the result an array even when there are no names.
  Json out = Json::array();
  for (std::string_view name : names) out.push_back(std::string(name));
  return out;
}

}  // namespace

Json server_capabilities() {
  // Clients read token types and modifiers by their position in these lists, so the order of the
  // arrays is part of the protocol.
  Json legend = {{"tokenTypes", string_list(ide::kSemanticTokenTypes)},
                 {"tokenModifiers", string_list(ide::kSemanticTokenModifiers)}};
  // An entry here invites requests, so it needs a handler behind it. Where `resolveProvider` is
  // false, clients send no follow-up request, and the first reply has to be complete.
  return Json{
      {"textDocumentSync", 1},
      {"hoverProvider", true},
      {"completionProvider", {{"resolveProvider", true}, {"triggerCharacters", {":", "."}}}},
      {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}, {"retriggerCharacters", {","}}}},
      {"definitionProvider", true},
      {"implementationProvider", true},
      {"referencesProvider", true},
      {"documentHighlightProvider", true},
      {"documentSymbolProvider", true},
      {"workspaceSymbolProvider", true},
      {"codeActionProvider", true},
      {"codeLensProvider", {{"resolveProvider", false}}},
      {"documentFormattingProvider", true},
      {"documentRangeFormattingProvider", true},
      {"documentOnTypeFormattingProvider", {{"firstTriggerCharacter", "\n"}}},
      {"renameProvider", {{"prepareProvider", true}}},
      {"documentLinkProvider", {{"resolveProvider", false}}},
      {"foldingRangeProvider", true},
      {"callHierarchyProvider", true},
      {"semanticTokensProvider", {{"legend", legend}, {"range", true}, {"full", true}}},
      {"selectionRangeProvider", true},
      {"inlayHintProvider", true},
  };
}

}  // namespace kez::lsp

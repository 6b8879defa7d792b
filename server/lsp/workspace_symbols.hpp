#pragma once
// The project-wide symbol search: a worker job over every project, whose
// answer the main thread orders, trims and converts.
#include <cstdint>
#include <vector>

#include "server/analysis/def_map.hpp"
#include "server/ide/symbols.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// The most symbols one answer holds.
inline constexpr std::size_t kWorkspaceSymbolLimit = 50;

// The protocol's symbol kind of a definition kind, for outlines and the
// workspace search alike.
std::uint32_t symbol_kind(analysis::DefinitionKind kind);

// By name (bytes), file, then name range; a definition two projects both
// report is kept once. At most the first `kWorkspaceSymbolLimit` stay.
std::vector<ide::WorkspaceSymbol> order_workspace_symbols(std::vector<ide::WorkspaceSymbol> symbols);

void answer_workspace_symbol(Server& server, const RequestId& id, const WorkspaceSymbolParams& params);

}  // namespace kez::lsp

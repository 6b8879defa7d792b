#pragma once
// The outline of one document and the project-wide symbol search. Only
// declarations that stand on their own are listed: members (fields,
// variants, methods), impl blocks and file chunks never are.
#include <optional>
#include <string>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"

namespace kez::ide {

struct DocumentSymbol {
  std::string name;
  std::vector<DocumentSymbol> children;
  core::TextRange range;            // the whole declaration
  core::TextRange selection_range;  // its name
  analysis::DefinitionKind kind = analysis::DefinitionKind::Function;
  friend bool operator==(const DocumentSymbol&, const DocumentSymbol&) = default;
};

struct WorkspaceSymbol {
  std::string name;
  // The module path of the definition's module; none in the root module.
  std::optional<std::string> container;
  core::TextRange range;
  core::TextRange selection_range;
  analysis::FileId file;
  analysis::DefinitionKind kind = analysis::DefinitionKind::Function;
  friend bool operator==(const WorkspaceSymbol&, const WorkspaceSymbol&) = default;
};

// No owning definition, and neither a chunk nor an impl.
bool is_listable(const analysis::Definition& definition);

// The symbols of the file's module, in the map's definition order; empty
// when the map does not hold the file.
std::vector<DocumentSymbol> document_symbols(const analysis::DefMap& map, analysis::FileId file);

WorkspaceSymbol workspace_symbol(const analysis::DefMap& map, const analysis::Definition& definition);

}  // namespace kez::ide

#pragma once
// Module discovery: the entry file's program grows one module item per
// module found in the project directory, the declaration libraries and the
// library mounts, each read, parsed under its own file id, filtered by
// `cfg` and held to the declaration-file rules.
//
// Folder compiler/resolve, namespace kez::resolve: discovery, the
// declaration-file rules and stamping. Its subfolder attributes/ holds
// kez::attributes (cfg filtering). What discovery reads comes through the
// SourceReader of source_reader.hpp (disk or memory). Diagnostics use hir::Diag from
// compiler/hir/diag/; declaration collection and name resolution, which run
// next, live in compiler/hir/; the parser in compiler/parser/.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/core/cfg.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/resolve/discovery.hpp"

namespace kez::parser {
struct ParseError;
}

namespace kez::resolve {

// Extends `program` in place; `source_paths` holds the entry's display text
// at index 0 and gains one entry per file read, indexed by file id. On
// failure the program is partly extended and must be dropped. `kezc` reads
// through a DiskReader, tests through a MemoryReader.
Status discover_modules_from_filesystem(const SourceReader& reader, ast::Program& program,
                                        const std::filesystem::path& entry,
                                        const std::vector<std::filesystem::path>& libraries,
                                        const std::map<std::string, std::filesystem::path>& mounts,
                                        const core::CfgOptions& options,
                                        std::vector<std::string>& source_paths);

// Turns the children of `node` into module items appended to `items`, their
// chunk entries put in front of `chunks`. Files are read, and given ids, in
// depth-first pre-order by name.
Status materialize_filesystem_modules(const SourceReader& reader, std::vector<ast::Item>& items,
                                      std::vector<ast::ChunkEntry>& chunks, ModuleTree& tree,
                                      std::uint32_t node, const core::CfgOptions& options,
                                      std::vector<std::string>& source_paths);

// A parse failure as the compiler reports it: the parser's own structured
// diagnostic, with the message prefixed "parse error: ".
hir::Diag parser_diagnostic(const parser::ParseError& error);

}  // namespace kez::resolve

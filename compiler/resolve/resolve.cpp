#include "compiler/resolve/resolve.hpp"

#include <utility>

#include "compiler/resolve/attributes/attributes.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/hir/diag/text.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::resolve {
namespace fs = std::filesystem;
using core::DiagnosticCode;

namespace {

// File ids of standard declaration files count down from the top of the
// 32-bit range; discovered files must stay well clear of them.
constexpr std::size_t kMaxDiscoveredFiles = std::size_t{1} << 31;

bool has_code(const ast::Block& block) { return !block.stmts.empty() || block.tail; }

// A module without statements whose every item is a declaration module is
// itself one (a directory that only groups declaration files).
bool only_declaration_children(const ast::Item::Module& module) {
  if (module.items.empty() || !module.body.stmts.empty()) return false;
  for (const ast::Item& item : module.items) {
    auto* child = std::get_if<ast::Item::Module>(&item);
    if (child == nullptr || !child->declaration) return false;
  }
  return true;
}

// Reads, parses and filters the file of one module into `module`; the
// parser writes the file id into every id and range itself.
Status load_module_file(const SourceReader& reader, ast::Item::Module& module,
                        const DiscoveredFile& file, const core::CfgOptions& options,
                        std::vector<std::string>& source_paths, std::uint32_t& file_id) {
  auto text = reader.read_file(file.path);
  if (text && !hir::is_valid_utf8(*text)) text = std::unexpected("file is not valid UTF-8");
  if (!text) {
    return std::unexpected(
        Diag::bare(DiagnosticCode::HostSourceRead, "reading " + file.display + ": " + text.error()));
  }
  if (source_paths.size() >= kMaxDiscoveredFiles) {
    return std::unexpected(Diag::bare(DiagnosticCode::HostProjectInvalid,
                                      "too many module files in one program"));
  }
  file_id = static_cast<std::uint32_t>(source_paths.size());
  source_paths.push_back(file.display);
  hir::blank_byte_order_mark(*text);

  auto parsed = parser::parse_with_semantic_file_and_budget(*text, file_id, parser::kFileTokenBudget,
                                                           parser::kFileNestingBudget);
  if (!parsed) return std::unexpected(parser_diagnostic(parsed.error()));
  if (auto error = attributes::filter_scope(parsed->items, parsed->chunks, options)) {
    // The condition has no position, but it is in this file: without a
    // file id the report would name the entry file.
    Diag diag = Diag::bare(DiagnosticCode::ParseUnexpectedToken, std::move(*error));
    diag.structured.file = file_id;
    return std::unexpected(std::move(diag));
  }
  // Standard metadata belongs to the entry program alone.
  module.items = std::move(parsed->items);
  module.body = std::move(parsed->body);
  module.chunks = std::move(parsed->chunks);
  return {};
}

}  // namespace

hir::Diag parser_diagnostic(const parser::ParseError& error) {
  return Diag{error.diagnostic, "parse error: " + error.message, error.line};
}

Status materialize_filesystem_modules(const SourceReader& reader, std::vector<ast::Item>& items,
                                      std::vector<ast::ChunkEntry>& chunks, ModuleTree& tree,
                                      std::uint32_t node, const core::CfgOptions& options,
                                      std::vector<std::string>& source_paths) {
  std::vector<ast::ChunkEntry> child_entries;
  // Copy the (name, node) pairs: the recursion below only reads the tree,
  // but moving each file out must not disturb the iteration.
  std::vector<std::pair<std::string, std::uint32_t>> children(tree.nodes[node].children.begin(),
                                                              tree.nodes[node].children.end());
  for (auto& [name, child] : children) {
    ast::Item::Module module;
    module.name = name;
    module.is_pub = true;  // discovered on disk
    std::optional<DiscoveredFile> file = std::move(tree.nodes[child].file);
    module.file_backed = file.has_value();

    std::uint32_t file_id = 0;
    if (file) {
      if (auto loaded = load_module_file(reader, module, *file, options, source_paths, file_id); !loaded) {
        return loaded;
      }
      module.file = file_id;
    }
    if (auto nested = materialize_filesystem_modules(reader, module.items, module.chunks, tree, child,
                                                     options, source_paths);
        !nested) {
      return nested;
    }

    if (file && file->declaration) {
      if (has_code(module.body)) {
        return std::unexpected(Diag::make(
            DiagnosticCode::NameInvalidDeclaration, file_id, 0, 0, 1,
            "declaration files cannot contain top-level executable statements"));
      }
      // Child modules are among the items by now, so everything below a
      // declaration file answers to the same rules.
      if (auto violation = validate_declaration_items(module.items, file_id)) {
        return std::unexpected(std::move(*violation));
      }
      mark_decl(module.items);
      module.declaration = true;
    } else if (only_declaration_children(module)) {
      mark_decl(module.items);
      module.declaration = true;
    }

    child_entries.push_back(ast::ChunkEntry::Item{items.size()});
    items.emplace_back(std::move(module));
  }
  child_entries.insert(child_entries.end(), std::make_move_iterator(chunks.begin()),
                       std::make_move_iterator(chunks.end()));
  chunks = std::move(child_entries);
  return {};
}

Status discover_modules_from_filesystem(const SourceReader& reader, ast::Program& program,
                                        const fs::path& entry,
                                        const std::vector<fs::path>& libraries,
                                        const std::map<std::string, fs::path>& mounts,
                                        const core::CfgOptions& options,
                                        std::vector<std::string>& source_paths) {
  auto tree = collect_module_tree(reader, entry, libraries, mounts);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return materialize_filesystem_modules(reader, program.items, program.chunks, *tree, ModuleTree::kRoot,
                                        options, source_paths);
}

}  // namespace kez::resolve

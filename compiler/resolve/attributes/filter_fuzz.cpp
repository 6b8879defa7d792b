// Any text that parses survives stamping, cfg filtering and the declaration
// rules, and filtering leaves a chunk order that names every surviving item
// once, in order, and every top-level statement once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compiler/resolve/attributes/attributes.hpp"
#include "compiler/resolve/decl_rules.hpp"
#include "compiler/parser/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kez::core::CfgOptions options;
  // The first byte picks which flags and features are on.
  if (data[0] & 1) options.flags.insert("debug");
  if (data[0] & 2) options.flags.insert("a");
  if (data[0] & 4) options.insert_value("feature", "fast");
  if (data[0] & 8) options.insert_value("feature", "a");
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto parsed = kez::parser::parse_with_semantic_file_and_budget(text, 0, kez::parser::kFileTokenBudget, kez::parser::kFileNestingBudget);
  if (!parsed) return 0;
  kez::ast::Program& program = *parsed;
  kez::resolve::set_file_items(program.items, 3);
  kez::resolve::set_file_block(program.body, 3);
  (void)kez::resolve::validate_declaration_items(program.items, 3);
  kez::resolve::mark_decl(program.items);
  if (kez::attributes::filter_scope(program.items, program.chunks, options)) return 0;

  std::size_t next_item = 0;
  std::size_t next_stmt = 0;
  for (const kez::ast::ChunkEntry& entry : program.chunks) {
    if (auto* item = std::get_if<kez::ast::ChunkEntry::Item>(&entry)) {
      if (item->index != next_item++) std::abort();
    } else if (std::get<kez::ast::ChunkEntry::Stmt>(entry).index != next_stmt++) {
      std::abort();
    }
  }
  if (next_item != program.items.size() || next_stmt != program.body.stmts.size()) std::abort();
  return 0;
}

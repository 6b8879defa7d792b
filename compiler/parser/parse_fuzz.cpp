// Any byte string goes through the whole file entry without a crash or a
// leak, on the large stack the compiler runs its pipeline on. A parsed
// program must be self-consistent (chunks name every item and statement
// once, in order; one blank-line flag per statement; names and ranges
// inside the text), must survive a deep copy, and its attributes must go
// through `cfg` expansion; a failure must name a parse code and a range
// inside the text. The first byte picks a small or the real nesting budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "common/core/cfg.hpp"
#include "common/core/large_stack.hpp"
#include "compiler/parser/parser.hpp"

namespace {

using kez::core::DiagnosticCode;

void require(bool condition) {
  if (!condition) std::abort();
}

// The file id every input is parsed as; the parser puts it in each range.
constexpr std::uint32_t kFile = 5;

void check_error(const kez::parser::ParseError& e, std::size_t size) {
  const DiagnosticCode code = e.diagnostic.code;
  require(code == DiagnosticCode::ParseUnexpectedToken || code == DiagnosticCode::ParseUnterminatedString ||
          code == DiagnosticCode::ParseUnterminatedComment || code == DiagnosticCode::ParseResourceLimit);
  require(e.diagnostic.range && e.diagnostic.range->end <= size && e.line >= 1);
  require(e.diagnostic.file == kFile);
}

void check_name(const kez::token::SourceRange& range, std::size_t size) {
  require(range.end() <= size && range.line >= 1 && range.file == kFile);
}

void expand(const std::vector<kez::core::Attribute>& attributes) {
  kez::core::CfgOptions options;
  options.flags.insert("test");
  (void)kez::core::expand_cfg_attributes(attributes, options);
}

void check_item(const kez::ast::Item& item, std::size_t size) {
  expand(item.attributes());
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, kez::ast::FnDecl> || std::is_same_v<T, kez::ast::Item::Annotation>) {
          check_name(node.name_range, size);
        } else if constexpr (std::is_same_v<T, kez::ast::Item::Struct>) {
          check_name(node.name_range, size);
          for (const auto& field : node.fields) {
            check_name(field.name_range, size);
            expand(field.attributes);
          }
        } else if constexpr (std::is_same_v<T, kez::ast::Item::Enum>) {
          check_name(node.name_range, size);
          for (const auto& variant : node.variants) {
            check_name(variant.name_range, size);
            expand(variant.attributes);
          }
        } else if constexpr (std::is_same_v<T, kez::ast::Item::Impl>) {
          for (const auto& method : node.methods) {
            check_name(method.name_range, size);
            expand(method.attributes);
          }
        } else if constexpr (std::is_same_v<T, kez::ast::TraitDecl>) {
          for (const auto& method : node.methods) check_name(method.name_range, size);
        } else if constexpr (std::is_same_v<T, kez::ast::Item::Extern>) {
          for (const auto& fn : node.functions) check_name(fn.name_range, size);
        } else if constexpr (std::is_same_v<T, kez::ast::Item::Module>) {
          require(false);  // never made by the parser
        }
      },
      static_cast<const kez::ast::Item::variant&>(item));
}

void check_program(const kez::ast::Program& program, std::size_t size) {
  std::size_t items = 0;
  std::size_t stmts = 0;
  for (const kez::ast::ChunkEntry& chunk : program.chunks) {
    if (const auto* item = std::get_if<kez::ast::ChunkEntry::Item>(&chunk)) {
      require(item->index == items++);
    } else {
      require(std::get<kez::ast::ChunkEntry::Stmt>(chunk).index == stmts++);
    }
  }
  require(items == program.items.size() && stmts == program.body.stmts.size());
  require(program.body.blank_before.size() == stmts && !program.body.tail);
  for (const kez::ast::Item& item : program.items) check_item(item, size);
  for (const kez::ast::Stmt& stmt : program.body.stmts) {
    if (const auto* lua = std::get_if<kez::ast::Stmt::Lua>(&stmt)) {
      check_name(lua->range, size);
      require(lua->code.size() + 2 <= lua->range.len);
    }
  }
}

}  // namespace

// Starting a thread per input costs a sanitized build about a hundred times
// the parse itself. Inputs up to this length cannot nest deep enough to
// strain the fuzzer's own stack (the unbounded `else if` and meta-item
// recursion need several bytes per level), so only longer ones move to the
// large stack the driver uses.
constexpr std::size_t kDirectLimit = 8 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t nesting = (data[0] & 1) ? 16 : kez::parser::kFileNestingBudget;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto work = [&] {
    auto program = kez::parser::parse_with_semantic_file_and_budget(text, kFile, kez::parser::kFileTokenBudget, nesting);
    if (!program) {
      check_error(program.error(), text.size());
      return;
    }
    check_program(*program, text.size());
    const kez::ast::Program copy = *program;
    require(copy.items.size() == program->items.size() && copy.chunks.size() == program->chunks.size());
  };
  if (text.size() <= kDirectLimit) {
    work();
  } else {
    kez::core::run_with_large_stack(work);
  }
  return 0;
}

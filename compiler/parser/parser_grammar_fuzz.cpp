// Any byte string goes through the expression, block, pattern and type
// entry points without a crash, and every exit leaves the parser as it was
// entered: depth back at 0, the struct-literal flag back at its value, and
// a result or an error that lies inside the text. The first byte picks the
// entry point and the starting flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compiler/parser/parser.hpp"

namespace {

using kez::core::DiagnosticCode;

void check_error(const kez::parser::ParseError& e, std::size_t size) {
  const DiagnosticCode code = e.diagnostic.code;
  if (code != DiagnosticCode::ParseUnexpectedToken &&
      code != DiagnosticCode::ParseUnterminatedString &&
      code != DiagnosticCode::ParseUnterminatedComment &&
      code != DiagnosticCode::ParseResourceLimit) {
    std::abort();
  }
  if (!e.diagnostic.range || e.diagnostic.range->end > size || e.line == 0) std::abort();
}

// The file id every input is parsed as; the parser puts it in each range.
constexpr std::uint32_t kFile = 5;

void check_range(const kez::token::SourceRange& range, std::size_t size) {
  if (range.end() > size || range.line == 0 || range.file != kFile) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A small budget as well as the real one, so that budget failures in the
  // middle of every construct are reached.
  const std::size_t budget = (selector & 8) ? 12 : kez::parser::kFileNestingBudget;
  auto parser = kez::parser::Parser::over_text(text, kFile, budget);
  if (!parser) {
    check_error(parser.error(), text.size());
    return 0;
  }
  const bool flag = (selector & 4) != 0;
  parser->no_struct_literal = flag;
  switch (selector & 3) {
    case 0: {
      auto r = parser->parse_expr();
      if (r)
        check_range(r->range, text.size());
      else
        check_error(r.error(), text.size());
      break;
    }
    case 1: {
      auto r = parser->parse_block();
      if (r && r->blank_before.size() != r->stmts.size()) std::abort();
      if (r && r->tail) check_range(r->tail->range, text.size());
      if (!r) check_error(r.error(), text.size());
      break;
    }
    case 2: {
      auto r = parser->parse_pattern();
      if (!r) check_error(r.error(), text.size());
      break;
    }
    default: {
      auto r = parser->parse_type();
      if (!r) check_error(r.error(), text.size());
      break;
    }
  }
  if (parser->depth() != 0 || parser->no_struct_literal != flag) std::abort();
  return 0;
}

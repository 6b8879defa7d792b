// Any text lowers without a crash: every function and trait method with a
// body, and the file's chunk. Each lowering keeps its source map whole (one
// range per id, inside the owner's node) and gives an equal body when done
// twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/analysis/body.hpp"
#include "server/syntax/parser.hpp"

namespace {

using kez::analysis::DefId;
using kez::analysis::FileId;
using kez::analysis::LoweredBody;
using kez::analysis::SourceRange;

void check_ranges(const std::vector<SourceRange>& ranges, std::size_t count, const LoweredBody& lowered) {
  if (ranges.size() != count) std::abort();
  for (const SourceRange& r : ranges) {
    if (r.start > r.end || r.file != lowered.source_map.file) std::abort();
    if (r.start < lowered.source_map.owner_range.start || r.end > lowered.source_map.owner_range.end) std::abort();
  }
}

void check(const LoweredBody& lowered, const LoweredBody& again) {
  const auto& body = lowered.body;
  const auto& map = lowered.source_map;
  check_ranges(map.expr_ranges, body.exprs.size(), lowered);
  check_ranges(map.pat_ranges, body.pats.size(), lowered);
  check_ranges(map.binding_ranges, body.bindings.size(), lowered);
  check_ranges(map.name_ref_ranges, body.name_refs.size(), lowered);
  if (body.root.value >= body.exprs.size()) std::abort();
  if (!(body == again.body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parse = kez::syntax::parse_source_file(text);
  std::uint32_t owner = 0;
  for (const auto& ev : parse.root.preorder()) {
    if (ev.kind != kez::syntax::WalkEventKind::Enter) continue;
    const auto kind = ev.element.kind();
    if (kind != kez::syntax::SyntaxKind::FnDecl && kind != kez::syntax::SyntaxKind::TraitMethodSig) continue;
    // Both lowerings are of one owner; arguments are evaluated in no set
    // order, so the owner is counted before either.
    const DefId id(++owner);
    check(kez::analysis::lower_fn_body(id, FileId(1), ev.element),
          kez::analysis::lower_fn_body(id, FileId(1), ev.element));
  }
  check(kez::analysis::lower_chunk_body(DefId(0), FileId(1), parse.root),
        kez::analysis::lower_chunk_body(DefId(0), FileId(1), parse.root));
  return 0;
}

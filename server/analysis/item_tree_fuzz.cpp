// Any text lowers to an item tree without crashing; lowering is a pure
// function (twice gives equal items and fingerprints) and every range it
// records lies inside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/core/stop.hpp"
#include "server/analysis/item_tree.hpp"
#include "server/syntax/parser.hpp"

namespace {

void check_ranges(const std::vector<kez::analysis::ItemTreeItem>& items, std::size_t size) {
  for (const auto& item : items) {
    if (item.range().end > size || item.name_range().end > size) kez::core::internal_stop("item range outside text");
    if (item.name_range().start < item.range().start || item.name_range().end > item.range().end) {
      kez::core::internal_stop("name range outside item range");
    }
    check_ranges(item.children(), size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kez::syntax::Parse parse = kez::syntax::parse_source_file(text);
  kez::core::CfgOptions cfg;
  cfg.flags.insert("x");
  const auto first = kez::analysis::ItemTree::lower_with_cfg(parse.root, cfg);
  const auto second = kez::analysis::ItemTree::lower_with_cfg(parse.root, cfg);
  if (first.items() != second.items() || first.imports() != second.imports() ||
      !(first.fingerprint() == second.fingerprint())) {
    kez::core::internal_stop("item tree lowering is not deterministic");
  }
  check_ranges(first.items(), size);
  static_cast<void>(kez::analysis::ItemTree::lower(parse.root));
  return 0;
}

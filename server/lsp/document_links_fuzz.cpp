// Doc-comment links of any text: each lies in the text as "[", non-empty
// text, "]" on one line, its target is that text after "file:///", and the
// links leave in text order without overlapping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/lsp/document_links.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint32_t previous_end = 0;
  for (const kez::lsp::TextLink& link : kez::lsp::doc_comment_links(text)) {
    require(link.range.start >= previous_end && link.range.end <= text.size());
    require(link.range.end >= link.range.start + 3);
    const std::string_view covered = text.substr(link.range.start, link.range.length());
    require(covered.front() == '[' && covered.back() == ']');
    const std::string_view inside = covered.substr(1, covered.size() - 2);
    require(inside.find_first_of("\n[]") == std::string_view::npos);
    require(link.target == "file:///" + std::string(inside));
    previous_end = link.range.end;
  }
  return 0;
}

// Any pattern text and any paths: no crash, no blow-up on runs of "*" and
// "**", and the walk rule agrees with the verdict on the path itself.
// Input: pattern text, a NUL byte, then paths one per line; a path ending
// in "/" is queried as a directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/lsp/ignore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::string_view patterns = input.substr(0, split);
  std::string_view paths = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  kez::lsp::IgnoreMatcher matcher("/fuzz");
  matcher.add_patterns(patterns);
  while (!paths.empty()) {
    std::size_t end = paths.find('\n');
    std::string_view path = paths.substr(0, end);
    paths.remove_prefix(end == std::string_view::npos ? paths.size() : end + 1);
    const bool is_dir = path.ends_with('/');
    if (is_dir) path.remove_suffix(1);
    const kez::lsp::IgnoreVerdict verdict = matcher.verdict(path, is_dir);
    const bool skipped = matcher.skips(path, is_dir);
    if (verdict == kez::lsp::IgnoreVerdict::Ignored && !skipped) std::abort();
    // Without a "/" there is no parent to consult.
    if (path.find('/') == std::string_view::npos && skipped != (verdict == kez::lsp::IgnoreVerdict::Ignored)) {
      std::abort();
    }
  }
  return 0;
}

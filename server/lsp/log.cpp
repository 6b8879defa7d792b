/*
 * Builds the prefixed text in one string, then writes and flushes it with one call each; empty
 * text still gives a line with the bare prefix.
 */
#include "server/lsp/log.hpp"

#include <cstdio>
#include <string>

namespace kez::lsp {

void log_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out = "kez-lsp: ";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Takes "\r\n" as one break: "a\r\nb" gives two lines, not three with an empty one between.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\nkez-lsp: ";
    } else {
      out += c;
    }
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kez::lsp

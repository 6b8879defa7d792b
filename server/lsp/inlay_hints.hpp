#pragma once
// "textDocument/inlayHint": the inferred types after bindings, each named
// type in them a part that the client command "kez.openLocation" opens.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/core/core.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// The standard-library locations one request has looked up: each (path,
// range) is located once, whatever the answer, however many parts name it.
class StdLocationTable {
 public:
  using Lookup = std::function<std::optional<Location>(std::string_view path, core::TextRange range)>;

  explicit StdLocationTable(Lookup lookup) : lookup_(std::move(lookup)) {}

  const std::optional<Location>& get(const std::string& path, core::TextRange range);

 private:
  Lookup lookup_;
  std::map<std::tuple<std::string, std::uint32_t, std::uint32_t>, std::optional<Location>> found_;
};

// The hints inside the requested range, both ends included, ordered by
// position; null for a document the server does not know or holds no text
// for, an empty array for one outside every project.
void answer_inlay_hint(Server& server, const RequestId& id, const TextDocumentRangeParams& params);

}  // namespace kez::lsp

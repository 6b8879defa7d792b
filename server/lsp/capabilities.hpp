#pragma once
// What the server announces in the initialize result.
#include "server/lsp/message.hpp"

namespace kez::lsp {

// The `capabilities` member of the initialize result.
Json server_capabilities();

}  // namespace kez::lsp

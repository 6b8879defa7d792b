#pragma once
// Diagnostics as the protocol shows them.
#include "server/ide/diagnostics.hpp"
#include "server/lsp/positions.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

// Lints (codes 300 to 305) are warnings, everything else an error; the
// range is converted against the text the diagnostic was computed from.
Diagnostic to_protocol_diagnostic(ide::Diagnostic diagnostic, const IndexedText& indexed);
// All of a file's findings, in their order; each message is moved over.
std::vector<Diagnostic> to_protocol_diagnostics(std::vector<ide::Diagnostic> found, const IndexedText& indexed);

}  // namespace kez::lsp

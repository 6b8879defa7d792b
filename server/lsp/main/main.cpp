// kez-lsp: the language server, spoken to over standard input and output.
#include "common/core/large_stack.hpp"
#include "common/core/stop.hpp"
#include "server/lsp/server.hpp"

int main() {
  kez::core::set_program_prefix("kez-lsp: ");
  // Handlers walk syntax trees as deep as the input nests.
  return kez::core::run_with_large_stack([] { return kez::lsp::main_loop(); });
}

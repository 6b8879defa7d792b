// Any bytes as everything a client sends to a whole server session: the
// real transport reads them from a pipe and the real Server answers. Nothing
// may crash or hang, every request read is answered exactly once, and every
// bad body gets the decoder's reply (see message_loop_check.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/core/large_stack.hpp"
#include "common/core/stop.hpp"
#include "server/lsp/message_loop_check.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kez::core::set_program_prefix("kez-lsp: ");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kez::lsp;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Handlers walk syntax trees as deep as the input nests, as in the program.
  const loop_check::SessionRun run =
      kez::core::run_with_large_stack([&] { return loop_check::run_session_on(input); });
  if (auto fault = loop_check::check_session(input, run)) {
    std::fprintf(stderr, "message loop: %s\n", fault->c_str());
    std::abort();
  }
  return 0;
}

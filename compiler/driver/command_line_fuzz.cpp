// Any argument list: parsing either fails with a message or yields options
// that keep the rules the rest of the driver relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/driver/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, as in a process's argument block.
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (const char* command : {"build", "check", "metadata"}) {
    const bool is_build = std::string(command) == "build";
    auto parsed = kez::driver::parse_command_args(args, command, is_build);
    if (!parsed) {
      if (parsed.error().empty()) std::abort();
      continue;
    }
    if (!parsed->has_input) std::abort();
    if (parsed->emit_modules && (!parsed->out_dir || parsed->out)) std::abort();
    if (!parsed->emit_modules && parsed->out_dir) std::abort();
    if (!is_build && (parsed->out || parsed->emit_modules || !parsed->lua_paths.empty())) std::abort();
    for (const std::string& feature : parsed->features) {
      if (feature.empty() || feature.find(',') != std::string::npos) std::abort();
    }
    for (const std::string& entry : parsed->cfg) {
      if (entry.empty()) std::abort();
    }
  }
  return 0;
}

// Arbitrary bytes as a Kez name through the Lua-safe name rules: every
// answer is a Lua identifier, and an escaped name decodes back to the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compiler/backend_layout/names.hpp"
#include "compiler/lua_ir/expr.hpp"

namespace {

using kez::lua_ir::is_lua_identifier;

void check(bool ok) {
  if (!ok) std::abort();
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

void fuzz_names(const std::string& name) {
  const std::string id = kez::backend_layout::user_identifier(name);
  check(is_lua_identifier(id));
  if (id != name) {
    // The escape is reversible, so two names never share a Lua name.
    check(id.rfind("__kez_user_", 0) == 0 && id.size() == 11 + 2 * name.size());
    for (std::size_t k = 0; k < name.size(); ++k) {
      const int byte = hex_value(id[11 + 2 * k]) * 16 + hex_value(id[12 + 2 * k]);
      check(byte == static_cast<unsigned char>(name[k]));
    }
  } else {
    check(!kez::backend_layout::is_reserved_name(name));
  }
  check(is_lua_identifier(kez::backend_layout::module_table_identifier(name)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_names(std::string(reinterpret_cast<const char*>(data), size < 24 ? size : 24));
  return 0;
}

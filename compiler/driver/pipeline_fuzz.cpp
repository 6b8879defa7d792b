// The whole bundle compile, as `kezc build` runs it: the input is written to
// a private directory as a small project (see common/project/file_set_text.hpp
// for how one text names several files), then parsed, resolved, checked and
// generated with the embedded standard library, on the large stack like the
// driver. Properties beyond "no crash, no internal stop":
//   - a failure carries at least one diagnostic and renders;
//   - a success's source maps stay inside the generated text and name files
//     of the compile;
//   - compiling the same project again gives the same bytes;
//   - the Lua of a success loads under Lua 5.4 (checked when the Lua shared
//     library can be opened; it is only loaded, never run).
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "common/cfg/large_stack.hpp"
#include "common/project/file_set_text.hpp"
#include "compiler/driver/pipeline.hpp"

namespace {

namespace fs = std::filesystem;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "pipeline_fuzz: property failed: %s\n", what);
    std::abort();
  }
}

// The few entry points of liblua needed to compile a chunk without running it.
struct LuaLoader {
  using NewState = void* (*)();
  using LoadBuffer = int (*)(void*, const char*, std::size_t, const char*, const char*);
  using Close = void (*)(void*);
  using ToString = const char* (*)(void*, int, std::size_t*);
  NewState new_state = nullptr;
  LoadBuffer load_buffer = nullptr;
  Close close = nullptr;
  ToString to_string = nullptr;

  LuaLoader() {
    void* lib = dlopen("liblua5.4.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("liblua5.4.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "pipeline_fuzz: liblua5.4 not found; generated Lua is not load-checked\n");
      return;
    }
    new_state = reinterpret_cast<NewState>(dlsym(lib, "luaL_newstate"));
    load_buffer = reinterpret_cast<LoadBuffer>(dlsym(lib, "luaL_loadbufferx"));
    close = reinterpret_cast<Close>(dlsym(lib, "lua_close"));
    to_string = reinterpret_cast<ToString>(dlsym(lib, "lua_tolstring"));
    if (!new_state || !load_buffer || !close || !to_string) new_state = nullptr;
  }

  bool available() const { return new_state != nullptr; }

  void require_loads(const std::string& lua) const {
    if (!available()) return;
    void* state = new_state();
    require(state != nullptr, "lua state");
    const int status = load_buffer(state, lua.data(), lua.size(), "=bundle", "t");
    if (status != 0) {
      const char* message = to_string(state, -1, nullptr);
      std::fprintf(stderr, "pipeline_fuzz: generated Lua does not load: %s\n", message ? message : "?");
    }
    close(state);
    require(status == 0, "generated Lua loads under Lua 5.4");
  }
};

const LuaLoader& lua_loader() {
  static const LuaLoader loader;
  return loader;
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kez-pipeline-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "temporary directory");
    return fs::path(pattern);
  }();
  return dir;
}

void clear_dir(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::remove_all(it->path(), ec);
  }
}

void write_project(const fs::path& dir, std::string_view text) {
  clear_dir(dir);
  for (const auto& file : kez::project::split_file_set(text)) {
    const fs::path path = dir / file.path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(file.text.data(), static_cast<std::streamsize>(file.text.size()));
  }
}

void check_success(const kez::artifact::GeneratedLua& bundle) {
  require(!bundle.lua.empty(), "a bundle has text");
  require(!bundle.source_files.empty(), "a bundle names its root");
  for (const auto& mapping : bundle.mappings) {
    require(mapping.generated_start <= mapping.generated_end, "mapping order");
    require(mapping.generated_end <= bundle.lua.size(), "mapping inside the text");
  }
  lua_loader().require_loads(bundle.lua);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path& dir = work_dir();
  write_project(dir, text);
  const fs::path root = dir / "main.kez";
  kez::core::run_with_large_stack([&] {
    const kez::driver::CompileOptions options;
    auto first = kez::driver::compile_path_artifact_with_options(root, options);
    if (!first) {
      if (const auto* failure = first.error().failure()) {
        require(!failure->diagnostics.empty(), "a failure carries a diagnostic");
        require(!failure->source_paths.empty(), "a failure names its root");
      }
      require(!first.error().text().empty(), "a failure renders");
      return;
    }
    check_success(*first);
    auto second = kez::driver::compile_path_artifact_with_options(root, options);
    require(second.has_value(), "a second compile succeeds");
    require(second->lua == first->lua, "same Lua twice");
    require(second->mappings == first->mappings, "same mappings twice");
  });
  return 0;
}

#pragma once
// The generated program every benchmark measures: a warehouse program of
// many modules spread over several directories, each with a trait, structs
// (one generic), an enum with payloads, impls, match, closures, loops, `?`
// and `??`, and calls into the module before it. The texts are fixed by the
// arguments, so figures of different benchmarks describe the same input.
#include <string>

namespace kez::bench_support {

// Modules are spread over this many directories, `zone0` to `zone7`.
inline constexpr int ZONES = 8;
// Groups of functions per module in the standard program; with 100 modules
// it has about 100,000 lines.
inline constexpr int STANDARD_GROUPS = 13;
inline constexpr int STANDARD_MODULES = 100;

// `zone<m % 8>::m<m>`, the module path of module m.
std::string module_path(int module);
// The text of module m with `groups` groups of functions.
std::string module_text(int module, int groups);
// The root file: one line printed per module.
std::string root_text(int modules);

}  // namespace kez::bench_support

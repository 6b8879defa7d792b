#pragma once
// Internal stops: a broken invariant of the program itself, never a user
// mistake. The message is fixed text; the program's prefix ("kezc: " or
// "kez-lsp: ") goes before it on standard error, then the process aborts.
#include <string_view>

namespace kez::core {

// Set once by each program's entry point before any work starts.
void set_program_prefix(std::string_view prefix);

[[noreturn]] void internal_stop(std::string_view message);

}  // namespace kez::core

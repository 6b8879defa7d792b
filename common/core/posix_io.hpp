#pragma once
// The small POSIX pieces every file writer of both programs needs.
#include <string>
#include <string_view>

namespace kez::core {

// The system's text for an errno value.
std::string errno_text(int error);

// Writes all of `bytes`, going on after interrupted and short writes.
// False on any other failure, with errno set by the failing call.
bool write_all(int fd, std::string_view bytes);

// Appends to `text` everything `fd` reads until its end, going on after
// interrupted reads. 0, or the errno of the read that failed (what was read
// before it stays in `text`).
int read_all(int fd, std::string& text);

}  // namespace kez::core

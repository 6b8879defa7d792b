#pragma once
// The small POSIX pieces every file writer of both programs needs.
#include <cstddef>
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
// before it stays in `text`). A reader that takes no text longer than some
// size passes it as `most`: a read that would take `text` past it stops
// with EFBIG (its bytes not added), so a device or a pipe that never ends
// is refused instead of filling memory.
int read_all(int fd, std::string& text, std::size_t most = std::string::npos);

}  // namespace kez::core

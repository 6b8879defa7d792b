#pragma once
// Unicode White_Space, independent of any locale: documentation and names
// are trimmed of exactly this set in both programs.
#include <string_view>

namespace kez::text {

bool is_white_space(char32_t c);

// `s` without leading / trailing white-space characters. Malformed bytes
// are never white space.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Whether `s` is empty or holds only white space.
bool is_blank(std::string_view s);

}  // namespace kez::text

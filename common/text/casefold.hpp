#pragma once
// Full Unicode lower-casing, the same on every platform: the tables are
// generated from a fixed copy of the Unicode Character Database
// (casefold_tables.inc, written by gen_casefold.py), never taken from the C
// library's locale. Used wherever names are matched without regard to case.
#include <string>
#include <string_view>

namespace kez::text {

// The lower-case form of `text`: one character may become several (U+0130
// LATIN CAPITAL LETTER I WITH DOT ABOVE gives "i" and U+0307), and a capital
// sigma at the end of a word becomes the final form. Language-specific rules
// do not apply. Malformed bytes are copied through unchanged.
std::string to_lowercase(std::string_view text);

// The lower-case mapping of one character when it maps to one character
// (the simple mapping); the character itself when it has none.
char32_t simple_lowercase(char32_t c);

}  // namespace kez::text

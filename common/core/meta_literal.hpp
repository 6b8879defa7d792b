#pragma once
// The literal rules of attribute arguments, shared by the compiler's parser
// and the language server's attribute lowering so that both read the same
// text as the same value and refuse the same texts with the same message.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/core/cfg.hpp"

namespace kez::core {

// The text with every `_` removed.
std::string without_underscores(std::string_view text);

// An integer literal's text: underscores removed, then an optional sign and
// decimal digits only, within the signed 64-bit range. Hexadecimal and binary
// texts are refused like overflow: "attribute integer is outside the i64 range".
std::expected<std::int64_t, std::string> attribute_int(std::string_view text);

// A float literal's text without underscores. It must read as a decimal
// floating-point number; one too large for a double (1e999) is still kept,
// since only its text travels. Otherwise "invalid attribute float".
std::expected<std::string, std::string> attribute_float(std::string_view text);

// The bytes between the quotes of a string literal's text, escapes left as
// written; "attribute string must use double quotes" when the text does not
// both begin and end with a double quote.
std::expected<std::string, std::string> attribute_string(std::string_view text);

// An attribute from its one top-level meta item: a word is the bare name,
// `name = value` one literal argument, `name(...)` the listed items. A
// literal has no name: "attribute name must be an identifier".
std::expected<Attribute, std::string> attribute_from_meta(MetaItem meta);

}  // namespace kez::core

/*
 * Builds checked text ranges and module paths, assembles diagnostics, and translates between
 * codes, names and ids by way of constant tables. A value that breaks a caller's duty, such as a
 * reversed range or an id outside its table, ends in `internal_stop`; a lookup that merely finds
 * nothing returns an empty optional or a null pointer. The diagnostic list, texts and order check
 * are all expanded from one table file by redefining a macro before each include, which keeps them
 * in step with the enum.
 */
#include "common/core/core.hpp"

#include <algorithm>
#include <ostream>

#include "common/core/stop.hpp"

namespace kez::core {

namespace {
constexpr std::string_view kInvalidRange = "text range start must not exceed end";

// Plain range comparisons do not depend on the locale and accept negative `char` values, which
// `std::isalpha` does not.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Equal bounds are accepted and give an empty range.
TextRange::TextRange(std::uint32_t start, std::uint32_t end) : start(start), end(end) {
  if (start > end) internal_stop(kInvalidRange);
}

TextRange TextRange::at(std::uint32_t start, std::uint32_t length) {
  // Sum in 64 bits so an overflowing range is caught instead of wrapping.
  const std::uint64_t end = std::uint64_t{start} + length;
  // Must come before the narrowing cast. Start 0xFFFFFFFF with length 1 gives 0x100000000, which
  // 32 bits would turn into 0; an end of exactly 0xFFFFFFFF still passes.
  if (end > 0xFFFF'FFFFu) internal_stop(kInvalidRange);
  return TextRange(start, static_cast<std::uint32_t>(end));
}

std::expected<ModulePath, InvalidModulePath> ModulePath::child(std::string_view segment) const {
  ModulePath next;
  next.segments.reserve(segments.size() + 1);
  next.segments = segments;
  next.segments.emplace_back(segment);
  // Checks the inherited segments too, because `segments` is a public member and can be filled
  // without any check.
  for (const std::string& s : next.segments) {
    if (!valid_identifier(s)) return std::unexpected(InvalidModulePath{});
  }
  return next;
}

std::string ModulePath::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += "::";
    out += segments[i];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const ModulePath& path) {
  const std::string text = path.to_string();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Formatted output consumes the width; do the same so it does not leak
  // onto whatever is written next.
  out.width(0);
  return out;
}

const std::array<DiagnosticCode, kDiagnosticCodeCount> ALL_DIAGNOSTIC_CODES = {
#define KEZ_DIAGNOSTIC(name, number, text) DiagnosticCode::name,
#include "common/core/diagnostic_codes.def"
};

namespace {
// The table expands to one comparison per entry, evaluated at compile time. Numbers 1, 2, 2 fail
// as a duplicate, and since `previous` starts at 0, an entry numbered 0 fails as well.
constexpr bool numbers_ascend() {
  std::uint16_t previous = 0;
#define KEZ_DIAGNOSTIC(name, number, text) \
  if (number <= previous) return false;  \
  previous = number;
#include "common/core/diagnostic_codes.def"
  return true;
}
// diagnostic_code_from_number and the order promised for the list rest on it.
static_assert(numbers_ascend(), "diagnostic codes must be listed in ascending numeric order");
}  // namespace

std::string_view as_str(DiagnosticCode code) {
  // Literals, so each text is static storage.
  switch (code) {
#define KEZ_DIAGNOSTIC(name, number, text) \
  case DiagnosticCode::name:               \
    return text;
#include "common/core/diagnostic_codes.def"
  }
  // Only reachable through a cast of a number outside the table.
  internal_stop("diagnostic code outside the code table");
}

// Searches the list instead of casting, so an unknown number gives an empty result and not an enum
// value on which `as_str` would stop.
std::optional<DiagnosticCode> diagnostic_code_from_number(std::uint16_t number) {
  for (DiagnosticCode code : ALL_DIAGNOSTIC_CODES) {
    if (static_cast<std::uint16_t>(code) == number) return code;
  }
  return std::nullopt;
}

StructuredDiagnostic StructuredDiagnostic::with_argument(std::string_view name,
                                                         std::string_view value) && {
  // Both texts are copied, so the views need to live only for the call.
  arguments.push_back(DiagnosticArgument{std::string(name), std::string(value)});
  return std::move(*this);
}

StructuredDiagnostic StructuredDiagnostic::with_argument(std::string_view name,
                                                         std::string_view value) const& {
  StructuredDiagnostic copy = *this;
  // The `std::move` selects the overload for temporaries. Without it this line would call its own
  // overload again without end.
  return std::move(copy).with_argument(name, value);
}

// The pointer refers into `arguments`, so it may dangle once another argument is appended or the
// diagnostic is gone.
const std::string* StructuredDiagnostic::argument(std::string_view name) const {
  for (const DiagnosticArgument& arg : arguments) {
    if (arg.name == name) return &arg.value;
  }
  return nullptr;
}

// The view borrows from the stored argument and shares its lifetime. A missing message and an
// empty one look the same to the caller.
std::string_view StructuredDiagnostic::message() const {
  const std::string* text = argument("message");
  return text ? std::string_view(*text) : std::string_view();
}

const std::array<std::pair<std::string_view, BuiltinId>, 6> BUILTIN_TYPES = {{
    {"String", BuiltinId::String},
    {"Option", BuiltinId::Option},
    {"Result", BuiltinId::Result},
    {"Vec", BuiltinId::Vec},
    {"HashMap", BuiltinId::HashMap},
    {"Iter", BuiltinId::Iter},
}};

namespace {
// The position is the numeric value of `BuiltinId`: `Ok` is 8 and reads the ninth entry.
// Reordering either side alone would return wrong names.
constexpr std::array<std::string_view, 10> kBuiltinNames = {
    "String", "Option", "Result", "Vec", "HashMap", "Iter", "Some", "None", "Ok", "Err",
};

// Used in both directions by position: "Hash" is found at index 9 and cast to the trait with value
// 9. The size is fixed, so a dropped name would compile and leave an empty entry at the end.
constexpr std::array<std::string_view, 25> kTraitNames = {
    "Copy",  "Clone", "Debug", "Display",  "Default",      "PartialEq", "Eq",
    "PartialOrd", "Ord", "Hash", "Sized", "Send", "Sync", "Add", "Sub", "Mul", "Div",
    "Rem", "Neg", "Not", "Iterator", "IntoIterator", "ToString", "From", "Into",
};

constexpr std::array<std::string_view, 6> kIteratorAdapters = {
    "map", "take", "skip", "filter", "enumerate", "filter_map",
};
}  // namespace

std::optional<BuiltinId> builtin_type(std::string_view name) {
  for (const auto& [type_name, id] : BUILTIN_TYPES) {
    if (type_name == name) return id;
  }
  return std::nullopt;
}

std::string_view builtin_name(BuiltinId id) {
  const auto index = static_cast<std::size_t>(id);
  // The enum can hold any 8-bit number through a cast, so the index is checked before the array is
  // read.
  if (index >= kBuiltinNames.size()) internal_stop("builtin id outside the builtin table");
  return kBuiltinNames[index];
}

std::optional<BuiltinTrait> builtin_trait(std::string_view name) {
  for (std::size_t i = 0; i < kTraitNames.size(); ++i) {
    if (kTraitNames[i] == name) return static_cast<BuiltinTrait>(i);
  }
  return std::nullopt;
}

std::string_view builtin_trait_name(BuiltinTrait trait) {
  const auto index = static_cast<std::size_t>(trait);
  if (index >= kTraitNames.size()) internal_stop("builtin trait outside the trait table");
  return kTraitNames[index];
}

bool is_transparent_iterator_adapter(std::string_view method) {
  return std::find(kIteratorAdapters.begin(), kIteratorAdapters.end(), method) !=
         kIteratorAdapters.end();
}

bool valid_identifier(std::string_view text) {
  // Has to come first, because the next line reads `text[0]`. Bytes outside ASCII fail the checks
  // below, so `a1` is valid while `1a` and accented letters are not.
  if (text.empty()) return false;
  if (!is_ascii_letter(text[0]) && text[0] != '_') return false;
  for (char c : text.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

}  // namespace kez::core

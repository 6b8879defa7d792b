#pragma once
// Small value records that every phase of both programs exchanges: byte
// ranges, module paths, structured diagnostics and the diagnostic code table,
// plus the fixed vocabulary lookups (builtin types and traits, iterator
// adapters, identifiers). Nothing here does I/O or keeps state.
//
// Also in common/core, namespace kez::core: attributes and the `cfg`
// condition language (cfg.hpp, meta_literal.hpp), the large-stack runner
// and the internal stop. Neighbours: common/lex (tokens), common/text
// (UTF-8, white space), common/project (the project file),
// common/resources (the standard library).
#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kez::core {

// Half-open byte range [start, end) into one source text. start <= end always
// holds for ranges built through the constructors; a violation is a defect of
// the caller and stops the program with "text range start must not exceed end".
struct TextRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  constexpr TextRange() = default;
  // The checked (start, end) constructor; the language server's spelling.
  TextRange(std::uint32_t start, std::uint32_t end);
  // Same as the constructor, for call sites that read better with a name.
  static TextRange make(std::uint32_t start, std::uint32_t end) { return TextRange(start, end); }
  // start .. start + length; stops when the sum does not fit in 32 bits.
  static TextRange at(std::uint32_t start, std::uint32_t length);

  std::uint32_t length() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Error of ModulePath::child; it does not say which segment failed.
struct InvalidModulePath {
  friend bool operator==(const InvalidModulePath&, const InvalidModulePath&) = default;
};

struct ModulePath {
  // Outermost module first; the root module is the empty list.
  std::vector<std::string> segments;

  // A new path with `segment` appended. Every segment, not only the new one,
  // must pass valid_identifier. The receiver is unchanged.
  std::expected<ModulePath, InvalidModulePath> child(std::string_view segment) const;

  // Segments joined with "::"; the root path is the empty text.
  std::string to_string() const;

  friend bool operator==(const ModulePath&, const ModulePath&) = default;
  friend auto operator<=>(const ModulePath&, const ModulePath&) = default;
};

// Writes the joined text directly: stream width and fill are not applied.
std::ostream& operator<<(std::ostream& out, const ModulePath& path);

enum class DiagnosticCode : std::uint16_t {
#define KEZ_DIAGNOSTIC(name, number, text) name = number,
#include "common/core/diagnostic_codes.def"
};

inline constexpr std::size_t kDiagnosticCodeCount = 0
#define KEZ_DIAGNOSTIC(name, number, text) +1
#include "common/core/diagnostic_codes.def"
    ;

// Every code, in numeric order.
extern const std::array<DiagnosticCode, kDiagnosticCodeCount> ALL_DIAGNOSTIC_CODES;

// Text form: "E" (or "W" for lints) and four digits, e.g. "E0001", "W0300".
// The view refers to static storage.
std::string_view as_str(DiagnosticCode code);
inline std::string_view error_code(DiagnosticCode code) { return as_str(code); }
// The code with this number, or nothing when no code has it.
std::optional<DiagnosticCode> diagnostic_code_from_number(std::uint16_t number);

struct DiagnosticArgument {
  std::string name;
  std::string value;
  friend bool operator==(const DiagnosticArgument&, const DiagnosticArgument&) = default;
};

// A diagnostic as the phases produce it. The human-readable text is the
// argument named "message" (added first by convention); names may repeat.
struct StructuredDiagnostic {
  DiagnosticCode code = DiagnosticCode::ParseUnexpectedToken;
  std::optional<std::uint32_t> file;
  std::optional<TextRange> range;
  std::vector<DiagnosticArgument> arguments;

  // Appends (never replaces) an argument; chains on temporaries.
  StructuredDiagnostic with_argument(std::string_view name, std::string_view value) &&;
  StructuredDiagnostic with_argument(std::string_view name, std::string_view value) const&;

  // Value of the first argument with this name, or nullptr.
  const std::string* argument(std::string_view name) const;
  // Shorthand for argument("message"), empty text when absent.
  std::string_view message() const;

  friend bool operator==(const StructuredDiagnostic&, const StructuredDiagnostic&) = default;
};

// The ten entities the compiler knows by identity: six builtin types (0-5)
// and the four builtin enum variants (6-9).
enum class BuiltinId : std::uint8_t {
  String = 0,
  Option = 1,
  Result = 2,
  Vec = 3,
  HashMap = 4,
  Iter = 5,
  Some = 6,
  None = 7,
  Ok = 8,
  Err = 9,
};

// (name, id) of the builtin types, in id order. Only these are found by name.
extern const std::array<std::pair<std::string_view, BuiltinId>, 6> BUILTIN_TYPES;

std::optional<BuiltinId> builtin_type(std::string_view name);
// Display name of any of the ten ids ("String" ... "Err").
std::string_view builtin_name(BuiltinId id);

enum class BuiltinTrait : std::uint8_t {
  Copy = 0,
  Clone = 1,
  Debug = 2,
  Display = 3,
  Default = 4,
  PartialEq = 5,
  Eq = 6,
  PartialOrd = 7,
  Ord = 8,
  Hash = 9,
  Sized = 10,
  Send = 11,
  Sync = 12,
  Add = 13,
  Sub = 14,
  Mul = 15,
  Div = 16,
  Rem = 17,
  Neg = 18,
  Not = 19,
  Iterator = 20,
  IntoIterator = 21,
  ToString = 22,
  From = 23,
  Into = 24,
};

std::optional<BuiltinTrait> builtin_trait(std::string_view name);
std::string_view builtin_trait_name(BuiltinTrait trait);

// The iterator methods the type checker looks through: "map", "take",
// "skip", "filter", "enumerate", "filter_map". Exact byte comparison.
bool is_transparent_iterator_adapter(std::string_view method);

// ASCII letter or "_" first, then ASCII letters, digits or "_"; not empty.
bool valid_identifier(std::string_view text);

}  // namespace kez::core

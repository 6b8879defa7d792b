#pragma once
// The fixed vocabulary that scope completion offers besides the names of the
// code: the keywords with ready-made snippets for the common constructs, the
// `if let` and `while let` snippets, the built-in types, and the standard
// library's types, `Option` and `Result` constructors and free functions.
//
// These tables are the editor's own. The compiler's list of built-in types
// answers a different question (what the checker accepts) and is not read.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez::ide::completion {

struct KeywordEntry {
  std::string_view keyword;
  // In the protocol's snippet syntax; none for a keyword without one.
  std::optional<std::string_view> snippet;
  // Left out where an expression starts: the keywords that begin items.
  bool item_level = false;
};

// Every keyword offered, in the order offered. `dyn` is a keyword of the
// lexer that is not worth offering; `where`, `type` and `move` are.
inline constexpr std::array<KeywordEntry, 28> KEYWORDS = {{
    {"fn", "fn ${1:name}(${2:params}) -> ${3:Ret} {\n    $0\n}", true},
    {"let", "let ${1:name} = ${2:expr};", false},
    {"mut", std::nullopt, false},
    {"if", "if ${1:cond} {\n    $0\n}", false},
    {"else", std::nullopt, false},
    {"while", "while ${1:cond} {\n    $0\n}", false},
    {"loop", "loop {\n    $0\n}", false},
    {"for", "for ${1:item} in ${2:iter} {\n    $0\n}", false},
    {"in", std::nullopt, false},
    {"return", std::nullopt, false},
    {"break", std::nullopt, false},
    {"continue", std::nullopt, false},
    {"match", "match ${1:expr} {\n    $0\n}", false},
    {"struct", "struct ${1:Name} {\n    ${2:fields}\n}", true},
    {"enum", "enum ${1:Name} {\n    ${2:variants}\n}", true},
    {"trait", "trait ${1:Name} {\n    $0\n}", true},
    {"impl", "impl ${1:Type} {\n    $0\n}", true},
    {"mod", "mod ${1:name} {\n    $0\n}", true},
    {"pub", std::nullopt, true},
    {"use", std::nullopt, true},
    {"as", std::nullopt, false},
    {"extern", std::nullopt, true},
    {"where", std::nullopt, false},
    {"type", std::nullopt, true},
    {"move", std::nullopt, false},
    {"self", std::nullopt, false},
    {"true", std::nullopt, false},
    {"false", std::nullopt, false},
}};

struct SnippetEntry {
  std::string_view label;
  std::string_view snippet;
};

// Offered in every position, type positions included.
inline constexpr std::array<SnippetEntry, 2> PATTERN_LOOP_SNIPPETS = {{
    {"if let", "if let ${1:pattern} = ${2:expr} {\n    $0\n}"},
    {"while let", "while let ${1:pattern} = ${2:expr} {\n    $0\n}"},
}};

struct BuiltinTypeEntry {
  std::string_view label;
  std::string_view shown;  // the name as the detail shows it
  std::optional<std::string_view> snippet;
};

inline constexpr std::array<BuiltinTypeEntry, 5> BUILTIN_TYPE_ENTRIES = {{
    {"i64", "i64", std::nullopt},
    {"f64", "f64", std::nullopt},
    {"bool", "bool", std::nullopt},
    {"str", "str", std::nullopt},
    {"Box", "Box<T>", "Box<${1:T}>$0"},
}};

struct ConstructorEntry {
  std::string_view label;
  std::string_view detail;
};

inline constexpr std::array<ConstructorEntry, 4> CONSTRUCTORS = {{
    {"Some", "Some(value) -> Option<T>"},
    {"None", "None: Option<T>"},
    {"Ok", "Ok(value) -> Result<T, E>"},
    {"Err", "Err(error) -> Result<T, E>"},
}};

// "${n:text}" for each text, n counting from `start` + 1: the placeholders
// of a generic type's parameters here and of a call's arguments in the
// protocol layer.
std::vector<std::string> snippet_placeholders(const std::vector<std::string>& texts, std::size_t start);

}  // namespace kez::ide::completion

#pragma once
// The words an annotation declaration's `targets(...)` takes. The compiler
// reads its schema with them and the language server offers them; their
// order is that of the compiler's target kinds.
#include <array>
#include <string_view>

namespace kez::core {

inline constexpr std::array<std::string_view, 7> kAnnotationTargetWords = {
    "struct", "enum", "function", "method", "field", "variant", "extern_function"};

}  // namespace kez::core

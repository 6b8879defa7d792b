#pragma once
// Every fixed text of a hover: the shapes of the signature and context
// lines the hover query builds, and the markdown the protocol layer wraps
// them in. Kept together so that a change of wording is one diff in one
// place; the footer's command ids are what editors run, so they stay as
// they are.
#include <string>
#include <string_view>

namespace kez::ide {

// ---- Signature and context lines ----

inline constexpr std::string_view kHoverInactive = "inactive: `{}` is false for the current project configuration";
// The inactive text names "cfg" when the switched-off item carries no
// `cfg` or `cfg_attr` attribute of its own.
inline constexpr std::string_view kHoverInactiveFallback = "cfg";
inline constexpr std::string_view kHoverLocal = "let {}: {}";
inline constexpr std::string_view kHoverField = "{}: {}";
inline constexpr std::string_view kHoverMethod = "fn {}({}) -> {}";
inline constexpr std::string_view kHoverTupleVariant = "{}({})";
inline constexpr std::string_view kHoverRecordVariant = "{} { {} }";
inline constexpr std::string_view kHoverQualifiedName = "{}::{}";
inline constexpr std::string_view kHoverStdMemberContext = "std::{}::{}";
inline constexpr std::string_view kHoverStdNameContext = "std::{}";
inline constexpr std::string_view kHoverStdRootContext = "std";
inline constexpr std::string_view kHoverBuiltinType = "{} {}{}";
inline constexpr std::string_view kHoverGenerics = "<{}>";
inline constexpr std::string_view kHoverStructKeyword = "struct";
inline constexpr std::string_view kHoverEnumKeyword = "enum";
inline constexpr std::string_view kHoverTypeKeyword = "type";
// A standard-library member the index has no entry for.
inline constexpr std::string_view kHoverUnknownStdMember = "<std>";
// A type, name or return type that is not known.
inline constexpr std::string_view kHoverUnknown = "?";
inline constexpr std::string_view kHoverListSeparator = ", ";
inline constexpr std::string_view kHoverPathSeparator = "::";
inline constexpr std::string_view kHoverReceiverSelf = "self";
inline constexpr std::string_view kHoverReceiverRef = "&self";
inline constexpr std::string_view kHoverReceiverMut = "&mut self";
inline constexpr std::string_view kHoverAnnotationParameter = "annotation parameter {}: {}";

// ---- Markdown of a hover and of a signature tooltip ----

inline constexpr std::string_view kMarkdownContextTick = "`";
inline constexpr std::string_view kMarkdownContextEnd = "\n\n";
inline constexpr std::string_view kMarkdownFenceOpen = "```kez\n";
inline constexpr std::string_view kMarkdownFenceClose = "\n```";
inline constexpr std::string_view kMarkdownSeparator = "\n\n---\n\n";
inline constexpr std::string_view kHoverFooter =
    "[Go to Definition](command:editor.action.revealDefinition)"
    " \u00b7 "
    "[Find References](command:editor.action.referenceSearch.trigger)"
    " \u00b7 "
    "[Peek Definition](command:editor.action.peekDefinition)";

// Fills the "{}" holes of `shape` in order with `parts`; a hole without a
// part stays as written, a part without a hole is dropped.
template <class... Parts>
std::string fill_message(std::string_view shape, const Parts&... parts) {
  const std::string_view values[] = {std::string_view(parts)..., std::string_view()};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '{' && i + 1 < shape.size() && shape[i + 1] == '}' && next < sizeof...(Parts)) {
      out += values[next++];
      ++i;
      continue;
    }
    out += shape[i];
  }
  return out;
}

}  // namespace kez::ide

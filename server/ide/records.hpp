#pragma once
// The plain records that editor queries answer with. They know nothing of
// the protocol: positions are byte ranges into a file's current text, and
// the protocol layer converts them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"

namespace kez::ide {

using analysis::DefId;
using analysis::DefinitionKind;
using analysis::FileId;
using analysis::ProjectId;

// The semantic-token legend, announced at start-up in exactly this order: a
// token's type is its index in the first list, a modifier its bit in the
// second.
inline constexpr std::array<std::string_view, 17> kSemanticTokenTypes = {
    "namespace", "type",     "struct",    "enum",    "interface", "function",
    "method",    "property", "enumMember", "variable", "parameter", "macro",
    "keyword",   "string",   "number",    "comment", "operator"};
inline constexpr std::array<std::string_view, 7> kSemanticTokenModifiers = {
    "declaration", "readonly", "static", "defaultLibrary", "unused", "mutable", "inactive"};

// Body owners: the chunk, functions and methods.
constexpr bool owns_body(DefinitionKind kind) {
  return kind == DefinitionKind::Chunk || kind == DefinitionKind::Function || kind == DefinitionKind::Method;
}

struct HoverResult {
  std::string signature;
  std::optional<std::string> context;
  std::optional<std::string> documentation;
  core::TextRange range;
  FileId file;

  HoverResult with_documentation(std::string_view text) &&;
  friend bool operator==(const HoverResult&, const HoverResult&) = default;
};

struct TextEdit {
  core::TextRange range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// By range start, then end, then new text byte-wise.
bool text_edit_less(const TextEdit& a, const TextEdit& b);

struct FileEdit {
  FileId file;
  std::vector<TextEdit> edits;
  friend bool operator==(const FileEdit&, const FileEdit&) = default;
};

struct RenameError {
  struct NothingToRename {
    friend bool operator==(const NothingToRename&, const NothingToRename&) = default;
  };
  struct NotAnIdentifier {
    std::string name;
    friend bool operator==(const NotAnIdentifier&, const NotAnIdentifier&) = default;
  };
  struct ReadOnlyFile {
    core::TextRange range;
    FileId file;
    friend bool operator==(const ReadOnlyFile&, const ReadOnlyFile&) = default;
  };
  struct OverlappingEdits {
    core::TextRange first_range;
    FileId first_file;
    core::TextRange second_range;
    FileId second_file;
    friend bool operator==(const OverlappingEdits&, const OverlappingEdits&) = default;
  };

  // A method that an operator calls by its name (`add` of an `Add` impl
  // for `a + b`): a new name would leave the operator without its method.
  struct OperatorMethod {
    std::string name;
    friend bool operator==(const OperatorMethod&, const OperatorMethod&) = default;
  };

  // The new name is taken where the renamed name reaches: another local
  // or definition already has it, so some use would come to name the other
  // one, or the other one's uses the renamed one. `range` and `file` are the
  // other's declaration, or the use whose meaning would change.
  struct NameConflict {
    std::string name;
    core::TextRange range;
    FileId file;
    friend bool operator==(const NameConflict&, const NameConflict&) = default;
  };

  // A name Lua code knows the definition by, which no edit of the sources
  // reaches: an extern function's (the Lua global it binds), or a
  // function's, method's or field's that a declaration file describes for
  // the Lua file defining it (`declaration_file`). Renamed, the program
  // would still build and then fail where it calls or reads the old name.
  struct KeptByLua {
    std::string name;
    bool declaration_file = false;
    friend bool operator==(const KeptByLua&, const KeptByLua&) = default;
  };

  std::variant<NothingToRename, NotAnIdentifier, ReadOnlyFile, OverlappingEdits, OperatorMethod, NameConflict,
               KeptByLua>
      value;
  friend bool operator==(const RenameError&, const RenameError&) = default;
};

class Analysis;

struct SourceChange {
  // Ascending by file, one entry per file.
  std::vector<FileEdit> file_edits;

  // Sorts the edits, drops exact repeats, and refuses an edit in a
  // read-only file or one that overlaps the edit kept before it in the same
  // file; the snapshot answers which files are read-only.
  static std::expected<SourceChange, RenameError> from_edits(std::vector<std::pair<FileId, TextEdit>> edits,
                                                             const Analysis& analysis);

  friend bool operator==(const SourceChange&, const SourceChange&) = default;
};

struct SemanticToken {
  core::TextRange range;
  FileId file;
  std::uint8_t modifiers = 0;  // bit n is legend modifier n
  std::uint8_t token_type = 0;  // legend index

  // Sorts, and merges the modifier bits of tokens with one file, range and
  // type; tokens of one range with different types all stay.
  static void normalize(std::vector<SemanticToken>& tokens);
  friend bool operator==(const SemanticToken&, const SemanticToken&) = default;
};

enum class ReferenceKind : std::uint8_t { Declaration = 0, Read = 1, Write = 2 };

struct ReferenceResult {
  core::TextRange range;
  FileId file;
  ReferenceKind kind = ReferenceKind::Read;

  // Sorts and keeps one entry per file and range: a declaration over a
  // write, a write over a read.
  static void normalize(std::vector<ReferenceResult>& references);
  friend bool operator==(const ReferenceResult&, const ReferenceResult&) = default;
};

struct TypeHintTooltip {
  std::string signature;
  std::optional<std::string> context;
  std::optional<std::string> documentation;

  TypeHintTooltip with_documentation(std::string_view text) &&;
  friend bool operator==(const TypeHintTooltip&, const TypeHintTooltip&) = default;
};

struct TypeHintTarget {
  struct File {
    core::TextRange range;
    FileId file;
    friend bool operator==(const File&, const File&) = default;
  };
  // A file of the standard library, by its path relative to the library's root.
  struct Standard {
    std::string path;
    core::TextRange range;
    friend bool operator==(const Standard&, const Standard&) = default;
  };

  std::variant<File, Standard> value;
  friend bool operator==(const TypeHintTarget&, const TypeHintTarget&) = default;
};

struct TypeHintLabelPart {
  std::string text;
  std::optional<TypeHintTooltip> tooltip;
  std::optional<TypeHintTarget> target;

  static TypeHintLabelPart make(std::string text);
  friend bool operator==(const TypeHintLabelPart&, const TypeHintLabelPart&) = default;
};

struct TypeHint {
  std::string label;
  std::vector<TypeHintLabelPart> label_parts;
  FileId file;
  std::uint32_t offset = 0;

  // One label part holding a copy of the label.
  static TypeHint make(FileId file, std::uint32_t offset, std::string label);
  // An empty list keeps the parts the hint has.
  TypeHint with_label_parts(std::vector<TypeHintLabelPart> parts) &&;
  friend bool operator==(const TypeHint&, const TypeHint&) = default;
};

struct CallSite {
  core::TextRange range;
  FileId file;
  friend bool operator==(const CallSite&, const CallSite&) = default;
};

struct CallHierarchyItem {
  std::string name;
  std::vector<CallSite> call_ranges;
  core::TextRange range;  // the definition's name
  ProjectId project;
  DefId definition;
  FileId file;
  DefinitionKind kind = DefinitionKind::Function;
  friend bool operator==(const CallHierarchyItem&, const CallHierarchyItem&) = default;
};

struct TypeHierarchyItem {
  std::string name;
  core::TextRange range;  // the definition's name
  ProjectId project;
  DefId definition;
  FileId file;
  DefinitionKind kind = DefinitionKind::Struct;
  friend bool operator==(const TypeHierarchyItem&, const TypeHierarchyItem&) = default;
};

}  // namespace kez::ide

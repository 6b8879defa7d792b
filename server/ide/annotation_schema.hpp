#pragma once
// The schema of a project's own annotations, read straight from the
// declaration's syntax: where an annotation may be written (`targets`), how
// long its values live (`retention`) and whether one item may carry it twice
// (`repeatable`). Completion, hover, navigation and the annotation checks all
// read the schema through these functions, so they agree on it.
//
// Each reader comes twice: over a declaration node (the tests and callers
// that already hold the tree) and over a snapshot and an annotation
// definition, which first finds the declaration in the definition's file.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/def_map.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide {
class Analysis;
}

namespace kez::ide::completion {

// Attributes the language itself gives a meaning to; they never name an
// annotation of the project.
bool is_builtin_attribute(std::string_view name);

// The segments of an attribute's name as lowering writes it: "a::b" gives
// "a" and "b".
std::vector<std::string> attribute_path_segments(std::string_view name);

// The type of an annotation parameter as written, or "?" when it has none.
std::string parameter_type_text(const syntax::SyntaxNode& param);

// The first annotation declaration under `root` (preorder) whose name token
// covers exactly `name_range`.
std::optional<syntax::ast::AnnotationDecl> find_annotation_declaration(const syntax::SyntaxNode& root,
                                                                       core::TextRange name_range);

// The target word of the item `attribute` is written on: "annotation",
// "method", "function", "struct", "enum", "field", "variant",
// "extern_function", or none for anything else.
std::optional<std::string_view> annotation_target_kind(const syntax::ast::Attribute& attribute);

// The bare words of the declaration's first `targets` attribute, merged and
// in byte order.
std::set<std::string> schema_targets(const syntax::ast::AnnotationDecl& decl);

// "annotation name(p: T, q: ?)" from the declaration's parameters; without a
// declaration "annotation name".
std::string signature_text(std::string_view name, const std::optional<syntax::ast::AnnotationDecl>& decl);

// The signature, then the targets as written, the retention and whether the
// annotation is repeatable, one per line; without a declaration the
// signature alone.
std::string hover_text(std::string_view name, const std::optional<syntax::ast::AnnotationDecl>& decl);

// The same questions asked of an annotation definition of a snapshot. A
// definition whose file no longer holds a matching declaration (its name
// moved, or the file left the database) has none.
std::optional<syntax::ast::AnnotationDecl> annotation_declaration(const Analysis& analysis,
                                                                  const analysis::Definition& definition);
std::set<std::string> annotation_schema_targets(const Analysis& analysis, const analysis::Definition& definition);
std::string annotation_signature(const Analysis& analysis, const analysis::Definition& definition);
std::string annotation_hover_text(const Analysis& analysis, const analysis::Definition& definition);

}  // namespace kez::ide::completion

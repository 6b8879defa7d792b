#pragma once
// Where the thing under the cursor is defined: a project definition, the
// place in the standard library that declares a built-in name, or the
// implementations of a trait method. The lookups here are also what
// references, rename and the hierarchies start from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/ty.hpp"
#include "server/ide/host.hpp"

namespace kez::ide {

// A definition's file and name range.
struct NavigationTarget {
  FileId file;
  core::TextRange range;
  friend bool operator==(const NavigationTarget&, const NavigationTarget&) = default;
};

// A place inside the standard library: the declaration file as the library
// lists it, and a byte range of that file.
struct BuiltinTarget {
  std::string path;
  core::TextRange range;
  friend bool operator==(const BuiltinTarget&, const BuiltinTarget&) = default;
};

// Where the standard library declares a member, with the member's
// documentation for hover.
struct BuiltinSource {
  std::string path;
  std::optional<std::string> documentation;
  core::TextRange range;
  friend bool operator==(const BuiltinSource&, const BuiltinSource&) = default;
};

// An annotation named by an attribute, with the attribute's name token
// under the cursor.
struct AnnotationHit {
  analysis::Definition definition;
  core::TextRange range;
  FileId file;
};

// The argument name under the cursor in `#[note(p = 1)]` and the
// parameter it names in the annotation's declaration; `text` is what hover
// shows.
struct AnnotationParameterTarget {
  core::TextRange declaration_range;
  FileId declaration_file;
  core::TextRange usage_range;
  FileId usage_file;
  std::string text;
  friend bool operator==(const AnnotationParameterTarget&, const AnnotationParameterTarget&) = default;
};

// The member name after `.` or `?.` under the cursor, with the inferred
// type of what stands before the dot.
struct DotAccess {
  std::string name;
  analysis::Ty receiver;
  core::TextRange range;
  FileId file;
};

// A definition found through a name reference of a body, with where that
// reference is and, when inference resolved the reference, the member's
// type there (a generic owner's parameters filled in).
struct MemberDefinitionHit {
  analysis::Definition definition;
  core::TextRange range;
  FileId file;
  std::optional<analysis::Ty> ty;
};

struct BuiltinMemberHit {
  analysis::MemberResolution resolution;
  analysis::StdSymbolId symbol = 0;
  core::TextRange range;
  FileId file;
};

struct BuiltinTypeHit {
  analysis::StdType type;
  core::TextRange range;
  FileId file;
};

struct StandardFunctionHit {
  analysis::StdFunction function;
  core::TextRange range;
  FileId file;
};

// The annotation an attribute names, with the cursor on one of the tokens of
// the attribute's name (any segment of a path). Built-in attributes and
// names that are no annotation give none.
std::optional<AnnotationHit> annotation_definition_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                      const analysis::DefMap& def_map);
// The cursor on the name of a `name = value` argument of an annotation
// attribute: the parameter of that name in the annotation's declaration.
std::optional<AnnotationParameterTarget> annotation_parameter_at(const Analysis& analysis, FileId file,
                                                                 std::uint32_t offset, const ProjectQueryData& data);
// A member name of a body (a field, a method) whose inferred resolution is
// a definition of the map, or a field name of a record pattern whose path
// names a struct or variant of the map with that field.
std::optional<MemberDefinitionHit> definition_member_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                        const ProjectQueryData& data);
// A member name of a body whose inferred resolution is a standard-library
// member; project members are passed over.
std::optional<BuiltinMemberHit> builtin_member_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                  const ProjectQueryData& data);
// An identifier that names a standard-library type or free function in the
// library the member index was built with. A project definition of the same
// name is not looked for: callers ask only after the project had nothing.
std::optional<BuiltinTypeHit> builtin_type_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                              const analysis::MemberIndex& members);
std::optional<StandardFunctionHit> standard_function_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                        const analysis::MemberIndex& members);
// The declaration of a standard-library member in its declaration file.
std::optional<BuiltinSource> builtin_source_definition(const analysis::StdLibraryIndex& library,
                                                       analysis::StdSymbolId symbol);

// The identifier after a dot and its receiver's type; none when the
// receiver has no inferred type.
std::optional<DotAccess> resolve_dot_access(const Analysis& analysis, FileId file, std::uint32_t offset,
                                            const analysis::DefMap& def_map);

// The definition under the cursor, for the queries that start from one.
std::optional<analysis::Definition> definition_at(const Analysis& analysis, FileId file, std::uint32_t offset,
                                                  const ProjectQueryData& data);

std::optional<NavigationTarget> goto_definition(const Analysis& analysis, const ProjectPosition& position);
std::optional<BuiltinTarget> goto_builtin_definition(const Analysis& analysis, const ProjectPosition& position);
// Every same-named method of every implementation of the trait whose method
// is under the cursor; sorted by file, start and end, without repeats.
std::vector<NavigationTarget> goto_implementation(const Analysis& analysis, const ProjectPosition& position);

}  // namespace kez::ide

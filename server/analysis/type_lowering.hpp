#pragma once
// Turning the text of a written type (a parameter, return or field type, a
// bound, an impl target, an annotation in a body) into a `Ty`. Lowering
// never fails: text that does not make a type is the unknown type.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/ids.hpp"
#include "server/analysis/ty.hpp"

namespace kez::analysis {

// A declared generic parameter; the name may be missing in broken code.
struct GenericParamDecl {
  std::optional<std::string> name;
  GenericParamId id;
};

// Resolves a path text (one name, or names joined by "::") to a definition.
using PathResolver = std::function<std::optional<DefId>(std::string_view path)>;
// The number of type parameters a struct, enum or trait declares; none for
// a definition whose count is not known here.
using TypeArity = std::function<std::optional<std::size_t>(DefId def)>;
// Whether a definition is a trait, whose name written as a type is a trait
// object.
using TraitTest = std::function<bool(DefId def)>;

class TypeLoweringContext {
 public:
  PathResolver path_resolver;  // may be empty
  TypeArity type_arity;        // may be empty
  TraitTest is_trait;          // may be empty
  std::map<std::string, GenericParamId, std::less<>> generic_names;
  std::map<std::string, Ty, std::less<>> preset_types;

  // Enters every named parameter in order; a later one hides an earlier one
  // of the same name, so callers pass the outermost owner's first.
  TypeLoweringContext with_generic_params(std::span<const GenericParamDecl> params) &&;

  Ty lower_syntax(std::string_view text) const;
};

enum class TypeTokenKind : std::uint8_t {
  Ident = 0,
  PathSep = 1,
  Lt = 2,
  Gt = 3,
  Comma = 4,
  LParen = 5,
  RParen = 6,
  Amp = 7,
  Arrow = 8,
  Bang = 9,
};

struct TypeToken {
  TypeTokenKind kind;
  std::string_view text;  // identifiers only
};

// Splits type text into tokens; none when a character fits no token.
// The scalar a written name stands for (`i32` and the other integer names
// are i64, `f32` is f64, `str` is String), or none.
std::optional<PrimitiveTy> primitive_named(std::string_view name);

std::optional<std::vector<TypeToken>> tokenize_type(std::string_view text);

// Whether `text`, the `<...>` written after an impl's type or trait, holds
// nothing but types as kezc's parser reads them (`dyn` only after `&`, no
// keyword for a name). kezc passes over any other list unread, keeping of
// each argument only a name written alone, and resolves none of its names.
bool reads_as_type_arguments(std::string_view text);

// An impl's written type as kezc keeps it: when its arguments are not all
// types, each one that is not a name alone becomes `_`, which is unknown.
std::string impl_type_as_kept(std::string_view text);

class TypeParser {
 public:
  TypeParser(std::span<const TypeToken> tokens, const TypeLoweringContext& context)
      : tokens_(tokens), context_(context) {}

  // One type from the current position; none when the tokens form none or
  // nest deeper than analysis walks go.
  std::optional<Ty> ty();
  // The rest of a function type after "fn" and "(".
  std::optional<Ty> function();
  // Types separated by "," up to `close`, which is consumed; a trailing
  // comma is allowed.
  std::optional<std::vector<Ty>> comma_separated(TypeTokenKind close);
  bool eat(TypeTokenKind kind, std::string_view text = {});

  bool at_end() const { return pos_ >= tokens_.size(); }

 private:
  bool peek(TypeTokenKind kind, std::string_view text = {}, std::size_t ahead = 0) const;
  std::optional<Ty> tuple_or_group();
  std::optional<Ty> path();
  Ty resolve(const std::string& path, bool has_separator, std::vector<Ty> args) const;

  std::span<const TypeToken> tokens_;
  const TypeLoweringContext& context_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
};

}  // namespace kez::analysis

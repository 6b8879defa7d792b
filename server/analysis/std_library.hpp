#pragma once
// The standard-library index: a flat table of the standard types, their
// members (methods, associated functions, enum variants) and the free
// functions of extern blocks, read from the declaration files. The language
// server never resolves the standard library through definition maps;
// inference and the member index ask this table for the members of the
// built-in types, and hover, completion and signature help read its entries.
//
// Signatures stay as text until a caller asks for a type: a member is typed
// only together with the owner type it is looked up on, whose arguments
// replace the owner's generic names.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"
#include "common/resources/library.hpp"
#include "server/analysis/item_tree.hpp"
#include "server/analysis/signature.hpp"
#include "server/analysis/ty.hpp"

namespace kez::analysis {

// FNV-1a 64 of "{path}::{owner}::{member}" ("{path}::{owner}.{field}" for
// a field, which may share its name with a method): stable across builds
// and runs, so an entry can be named by it; it lives only in memory.
using StdSymbolId = std::uint64_t;

// The definition ids of the standard types that no built-in type stands
// for, by name. Their members' and functions' type texts name them
// (`Vec<AnnotationEntry>`), so lowering those texts resolves through it.
using StdTypeDefs = std::map<std::string, DefId, std::less<>>;

// Whether `def` is one the index gives a standard type: a type named by it
// has the standard members of its name.
bool is_std_type_def(DefId def);

// The first component of the generic-parameter identity of every standard
// function's parameters; the second is the position in its list.
inline constexpr std::uint32_t STD_GENERIC_OWNER = 0xFFFFFFFFu;

struct StdType {
  std::string name;
  std::vector<std::string> generics;
  std::string path;  // the declaration file as the library lists it
  std::optional<std::string> documentation;
  core::TextRange name_range;
  ItemKind kind = ItemKind::Struct;  // Struct or Enum
  // Its identity as a named type; none for those a built-in type stands
  // for (`Vec`, `Option`), which are typed as that.
  std::optional<DefId> def;
};

enum class StdMemberKind : std::uint8_t { Method = 0, AssociatedFunction = 1, Variant = 2, Field = 3 };

struct StdMember {
  std::string owner;
  std::vector<std::string> owner_generics;
  std::string name;
  std::vector<std::string> generics;  // the member's own
  // Parameter type texts without the receiver; a variant's field types.
  std::vector<std::string> params;
  std::string path;
  std::optional<std::string> ret;  // a field's type
  std::optional<std::string> documentation;
  StdSymbolId symbol = 0;
  core::TextRange name_range;
  StdMemberKind kind = StdMemberKind::Method;
  std::optional<ReceiverKind> receiver;  // none for associated functions, variants and fields
  std::optional<VariantShape> shape;     // variants only
  // The library's own type names; null for a member made outside an index,
  // whose texts then know the built-in types only.
  std::shared_ptr<const StdTypeDefs> type_defs;

  // "fn {name}({params}) -> {ret}", the arrow only with a return type; a
  // variant shows as `fn Some(T)`, a field as `args: HashMap<String, Box>`.
  std::string signature() const;

  // The member's type on an owner with the given arguments, which take the
  // places of the owner's generic names in order; the member's own generic
  // names stay unknown. A unit variant is the owner type itself, a variant
  // with fields a function to it; without an owner type neither has one.
  // A field is its declared type.
  std::optional<Ty> instantiate_with_owner_args(const std::optional<Ty>& owner,
                                                std::vector<Ty> owner_args) const;
};

struct StdMemberParts {
  std::string owner;
  std::vector<std::string> owner_generics;
  std::string name;
  std::vector<std::string> generics;
  std::vector<std::string> params;
  std::string path;
  std::optional<std::string> ret;
  std::optional<std::string> documentation;
  core::TextRange name_range;
  StdMemberKind kind = StdMemberKind::Method;
  std::optional<ReceiverKind> receiver;
  std::optional<VariantShape> shape;
};

StdSymbolId std_symbol_id(std::string_view path, std::string_view owner, std::string_view member);
// A member from its parts, with its symbol id computed.
StdMember std_member(StdMemberParts parts);

struct StdParam {
  std::optional<std::string> name;
  std::string ty;
  friend bool operator==(const StdParam&, const StdParam&) = default;
};

struct StdFunction {
  std::string name;
  std::vector<std::string> generics;
  std::vector<StdParam> params;
  std::string path;
  std::optional<std::string> ret;
  std::optional<std::string> documentation;
  core::TextRange name_range;
  bool variadic = false;  // the parameters end with `...`
  std::shared_ptr<const StdTypeDefs> type_defs;  // as a member's

  // The i-th generic name is the parameter (STD_GENERIC_OWNER, i); no return
  // type is unit; no origin.
  CallableTy callable() const;
  // "fn {name}<{generics}>({name}: {type}, ..., ...) -> {ret}"; parts that
  // are absent are left out.
  std::string signature() const;
};

// The owner name under which the standard library declares the members of
// a built-in type or of a standard type (`AnnotationEntry`), with the
// type's arguments; none for every other type, user types named like a
// standard one included.
struct StdOwner {
  std::string_view name;
  std::vector<Ty> args;
  friend bool operator==(const StdOwner&, const StdOwner&) = default;
};
std::optional<StdOwner> std_owner(const Ty& ty);

// kezc lets a String call the functions of Lua's string library it does
// not declare (`s.upper()`, `s.sub(2, 3)`), in alphabetical order.
std::span<const std::string_view> lua_string_functions();
bool is_lua_string_function(std::string_view name);
// The result of such a call where kezc is sure of it: one string, or the
// length; unknown for those that may give several values or nil (`find`).
Ty lua_string_result(std::string_view name);
// Whether `ty` is a scalar kezc renders itself: its `to_string()`, which
// no declaration lists, is typed String.
bool renders_to_string(const Ty& ty);

// Whether a standard method exists only as the code each of its calls
// becomes (an option is a plain Lua value with no methods, and no runtime
// function maps a result): named as a value, `Option::unwrap` would be a
// table the running program does not have.
bool std_method_is_inline_only(std::string_view owner, std::string_view method);

// Immutable once built; shared by reference count.
class StdLibraryIndex {
 public:
  // Reads only the declaration sources, in the library's order. Fails on a
  // declaration with syntax errors or on two members with one symbol id.
  static std::expected<StdLibraryIndex, std::string> build(const resources::StdLibrary& library);

  // Sorted by name; entries of equal name keep their creation order.
  const std::vector<StdType>& types() const { return types_; }
  // In creation order; positions never change, `symbols` points into it.
  const std::vector<StdMember>& members() const { return members_; }
  const std::vector<StdFunction>& functions() const { return functions_; }
  const std::map<StdSymbolId, std::size_t>& symbols() const { return symbols_; }

  // The last entry of that name.
  const StdType* type_named(std::string_view name) const;
  // The identity of the standard type of that name no built-in type stands
  // for; none for every other name.
  std::optional<DefId> type_def(std::string_view name) const;
  const StdFunction* function_named(std::string_view name) const;
  // The members whose owner is `std_owner(ty)`'s name, in creation order.
  std::vector<const StdMember*> members_for(const Ty& ty) const;

 private:
  std::vector<StdType> types_;
  std::vector<StdMember> members_;
  std::vector<StdFunction> functions_;
  std::map<StdSymbolId, std::size_t> symbols_;
  std::shared_ptr<const StdTypeDefs> type_defs_;
};

// The index of the embedded standard library, or the text of the error that
// prevented it. Built on first use, once per process, by whichever thread
// comes first; every later call sees the same result.
const std::expected<std::shared_ptr<const StdLibraryIndex>, std::string>& standard_library();

// The index a new database starts from. The embedded library is part of the
// program, so an error here is a broken build: it stops the program with
// "embedded standard library must be valid: " and the error.
std::shared_ptr<const StdLibraryIndex> valid_standard_library(
    const std::expected<std::shared_ptr<const StdLibraryIndex>, std::string>& stored);

}  // namespace kez::analysis

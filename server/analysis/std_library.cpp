/*
 * Turns the standard library's declaration sources into an index of types, members and functions
 * that can be searched by name or by type, and lowers its entries to semantic types on request.
 * The build parses each source, lowers it to an item tree and lets a builder collect signatures as
 * text; it then checks symbol hashes, sorts by name and gives out type ids. Only after that do
 * members and functions receive the shared map of ids, which lowering their texts needs. The
 * embedded library is built once per process, and a failure is kept as a message.
 */
#include "server/analysis/std_library.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/core/fnv.hpp"
#include "common/core/lua_strings.hpp"
#include "common/core/stop.hpp"
#include "server/analysis/type_lowering.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

std::vector<std::string> generic_names(const std::vector<GenericParamData>& generics) {
  std::vector<std::string> names;
  for (const GenericParamData& generic : generics) {
    if (generic.name) names.push_back(*generic.name);
  }
  return names;
}

// Written types only: a parameter whose type is missing is left out.
std::vector<std::string> type_texts(const std::vector<TypeRef>& types) {
  std::vector<std::string> texts;
  for (const TypeRef& ty : types) {
    if (ty.syntax) texts.push_back(ty.syntax->text);
  }
  return texts;
}

// For a callable, an unwritten return type is already `()` by now, so nullopt is left for an arrow
// with no type after it.
std::optional<std::string> type_text(const TypeRef& ty) {
  if (!ty.syntax) return std::nullopt;
  return ty.syntax->text;
}

// `Option<T>` and `a:Bound` both name their owner by the first piece.
std::string owner_name(std::string_view self_text) {
  std::size_t start = 0;
  // Empty pieces are skipped: `Option<T>` ends at 6 and gives `Option`, while `<T>` first finds
  // its delimiter at 0, moves to 1 and gives `T`. An empty text, or one made of delimiters alone,
  // falls through and comes back as it is.
  while (start <= self_text.size()) {
    const std::size_t end = std::min(self_text.find_first_of("<:", start), self_text.size());
    if (end > start) return std::string(self_text.substr(start, end - start));
    start = end + 1;
  }
  return std::string(self_text);
}

void append_joined(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
}

void append_return(std::string& out, const std::optional<std::string>& ret) {
  if (ret) out += " -> " + *ret;
}

// Needs entries sorted by name. `upper_bound` lands one past the last equal name, so the step back
// gives the latest of several: for `B` in A, B, B, C it stops at C and returns the second B. An
// unknown name lands next to some other entry, which the final comparison rejects. The pointer
// reaches into the vector and lasts only as long as its elements stay put.
template <class Entry>
const Entry* last_named(const std::vector<Entry>& entries, std::string_view name) {
  const auto after = std::upper_bound(entries.begin(), entries.end(), name,
                                      [](std::string_view wanted, const Entry& entry) { return wanted < entry.name; });
  if (after == entries.begin()) return nullptr;
  const Entry& candidate = *std::prev(after);
  return candidate.name == name ? &candidate : nullptr;
}

// Resolves the library's own type names; no resolver without them, so the
// built-in types keep their meaning.
PathResolver type_resolver(const std::shared_ptr<const StdTypeDefs>& defs) {
  if (!defs || defs->empty()) return {};
  // The capture shares ownership, so the map stays alive for as long as a context holds this
  // resolver, even without the index.
  return [defs](std::string_view path) -> std::optional<DefId> {
    const auto found = defs->find(path);
    if (found == defs->end()) return std::nullopt;
    return found->second;
  };
}

// Counted down from the top, below the generic owner of the standard
// functions' parameters, so no generic parameter of a standard type is one
// of a standard function.
constexpr std::uint32_t LAST_STD_TYPE_DEF = STD_GENERIC_OWNER - 1;

// Must be stable: entries of one name stay in declaration order, and `last_named` relies on that
// to return the last one declared.
template <class Entry>
void sort_by_name(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// Gathers entries over all sources, in source order, until `StdLibraryIndex::build` moves the
// vectors out. Type ids and the shared id map are still unset here, since they depend on the
// complete list of names.
class IndexBuilder {
 public:
  std::vector<StdType> types;
  std::vector<StdMember> members;
  std::vector<StdFunction> functions;

  // Generic names are collected first, so an impl may stand before the type it belongs to. The map
  // lasts for one source: an impl whose type is declared in another source still adds its members,
  // but with no owner generics.
  void add_source(const std::string& path, const ItemTree& tree) {
    std::map<std::string, std::vector<std::string>, std::less<>> type_generics;
    for (const ItemTreeItem& item : tree.items()) {
      if (const AggregateSignature* aggregate = type_signature(item)) {
        type_generics[item.name()] = generic_names(aggregate->generics);
      }
    }
    for (const ItemTreeItem& item : tree.items()) {
      if (item.kind() != ItemKind::Struct && item.kind() != ItemKind::Enum) continue;
      const auto generics = type_generics.find(item.name());
      if (generics == type_generics.end()) continue;
      types.push_back(StdType{item.name(), generics->second, path, item.documentation(), item.name_range(), item.kind(),
                              std::nullopt});
    }
    for (const ItemTreeItem& item : tree.items()) {
      switch (item.kind()) {
        case ItemKind::ExternFunction:
          add_function(path, item);
          break;
        case ItemKind::Impl:
          add_impl(path, item, type_generics);
          break;
        case ItemKind::Enum:
          add_variants(path, item);
          break;
        case ItemKind::Struct:
          add_fields(path, item);
          break;
        // Other kinds add nothing; a free function gets into the index only when declared extern.
        default:
          break;
      }
    }
  }

 private:
  static const AggregateSignature* type_signature(const ItemTreeItem& item) {
    if (item.kind() != ItemKind::Struct && item.kind() != ItemKind::Enum) return nullptr;
    return std::get_if<AggregateSignature>(&item.signature().value);
  }

  void add_function(const std::string& path, const ItemTreeItem& item) {
    const auto* callable = std::get_if<CallableSignature>(&item.signature().value);
    if (!callable) return;
    StdFunction function{.name = item.name(),
                         .generics = generic_names(callable->generics),
                         .params = {},
                         .path = path,
                         .ret = type_text(callable->return_type),
                         .documentation = item.documentation(),
                         .name_range = item.name_range(),
                         .variadic = callable->variadic,
                         .type_defs = nullptr};
    for (const ParameterData& param : callable->params) {
      if (param.ty.syntax) function.params.push_back(StdParam{param.name, param.ty.syntax->text});
    }
    functions.push_back(std::move(function));
  }

  // Members of trait impls and plain impls are added alike, since `trait_ref` is not read. The
  // owner's parameter names come from the type's declaration but the member texts come from the
  // impl, so both have to spell them the same way for `instantiate_with_owner_args` to replace
  // them.
  void add_impl(const std::string& path, const ItemTreeItem& item,
                const std::map<std::string, std::vector<std::string>, std::less<>>& type_generics) {
    const auto* impl = std::get_if<ImplSignature>(&item.signature().value);
    if (!impl || !impl->self_ty.syntax) return;
    const std::string owner = owner_name(impl->self_ty.syntax->text);
    const auto generics = type_generics.find(owner);
    const std::vector<std::string> owner_generics =
        generics == type_generics.end() ? std::vector<std::string>{} : generics->second;
    for (const ItemTreeItem& child : item.children()) {
      const auto* callable = std::get_if<CallableSignature>(&child.signature().value);
      if (!callable) continue;
      std::vector<std::string> params;
      for (const ParameterData& param : callable->params) {
        if (param.ty.syntax) params.push_back(param.ty.syntax->text);
      }
      members.push_back(std_member(StdMemberParts{
          .owner = owner,
          .owner_generics = owner_generics,
          .name = child.name(),
          .generics = generic_names(callable->generics),
          .params = std::move(params),
          .path = path,
          .ret = type_text(callable->return_type),
          .documentation = child.documentation(),
          .name_range = child.name_range(),
          .kind = callable->receiver ? StdMemberKind::Method : StdMemberKind::AssociatedFunction,
          .receiver = callable->receiver,
          .shape = std::nullopt,
      }));
    }
  }

  // A field's type is stored in `ret`, the slot that holds a callable's return type, and readers
  // tell the two apart by `kind`.
  void add_fields(const std::string& path, const ItemTreeItem& item) {
    const AggregateSignature* aggregate = type_signature(item);
    if (!aggregate) return;
    const std::vector<std::string> owner_generics = generic_names(aggregate->generics);
    for (const ItemTreeItem& child : item.children()) {
      const auto* ty = std::get_if<TypeRef>(&child.signature().value);
      if (child.kind() != ItemKind::Field || !ty || !ty->syntax) continue;
      members.push_back(std_member(StdMemberParts{
          .owner = item.name(),
          .owner_generics = owner_generics,
          .name = child.name(),
          .generics = {},
          .params = {},
          .path = path,
          .ret = ty->syntax->text,
          .documentation = child.documentation(),
          .name_range = child.name_range(),
          .kind = StdMemberKind::Field,
          .receiver = std::nullopt,
          .shape = std::nullopt,
      }));
    }
  }

  // `ret` stays empty because a variant's result is the owner type itself, which is known only
  // once `instantiate_with_owner_args` is given one. `shape` is kept so that a unit variant can
  // become a value instead of a function.
  void add_variants(const std::string& path, const ItemTreeItem& item) {
    const AggregateSignature* aggregate = type_signature(item);
    if (!aggregate) return;
    const std::vector<std::string> owner_generics = generic_names(aggregate->generics);
    for (const ItemTreeItem& child : item.children()) {
      const auto* variant = std::get_if<VariantSignature>(&child.signature().value);
      if (!variant) continue;
      members.push_back(std_member(StdMemberParts{
          .owner = item.name(),
          .owner_generics = owner_generics,
          .name = child.name(),
          .generics = {},
          .params = type_texts(variant->fields),
          .path = path,
          .ret = std::nullopt,
          .documentation = child.documentation(),
          .name_range = child.name_range(),
          .kind = StdMemberKind::Variant,
          .receiver = std::nullopt,
          .shape = variant->shape,
      }));
    }
  }
};

}  // namespace

StdSymbolId std_symbol_id(std::string_view path, std::string_view owner, std::string_view member) {
  std::string text;
  text.reserve(path.size() + owner.size() + member.size() + 4);
  text.append(path).append("::").append(owner).append("::").append(member);
  return core::fnv1a64(text);
}

// Methods, associated functions and variants share one hash form, so two of them with equal path,
// owner and name get the same symbol, and `StdLibraryIndex::build` then refuses the library.
StdMember std_member(StdMemberParts parts) {
  // A field is hashed apart: a type may have a field and a method of one name.
  const StdSymbolId symbol = parts.kind == StdMemberKind::Field
                                 ? core::fnv1a64(parts.path + "::" + parts.owner + "." + parts.name)
                                 : std_symbol_id(parts.path, parts.owner, parts.name);
  // The symbol has to be computed before this point, because the moves below take the strings it
  // is made from. `type_defs` stays null until the build fills it, and until then library type
  // names are not resolved.
  return StdMember{
      .owner = std::move(parts.owner),
      .owner_generics = std::move(parts.owner_generics),
      .name = std::move(parts.name),
      .generics = std::move(parts.generics),
      .params = std::move(parts.params),
      .path = std::move(parts.path),
      .ret = std::move(parts.ret),
      .documentation = std::move(parts.documentation),
      .symbol = symbol,
      .name_range = parts.name_range,
      .kind = parts.kind,
      .receiver = parts.receiver,
      .shape = parts.shape,
      .type_defs = nullptr,
  };
}

// Parameters are shown as bare types, without the receiver or the member's generics. A variant
// takes the same path and, having no `ret`, prints like `fn Some(T)`.
std::string StdMember::signature() const {
  if (kind == StdMemberKind::Field) return name + ": " + ret.value_or("?");
  std::string out = "fn " + name + "(";
  append_joined(out, params);
  out += ")";
  append_return(out, ret);
  return out;
}

// Lowers the stored texts with the owner's parameters replaced. For an owner generic `T` and the
// argument `i64`, a method with parameter `T` and return type `Option<T>` becomes a function from
// `i64` to `Option<i64>`. Only variants read `owner`, and they give nothing without it.
std::optional<Ty> StdMember::instantiate_with_owner_args(const std::optional<Ty>& owner,
                                                         std::vector<Ty> owner_args) const {
  TypeLoweringContext context;
  context.path_resolver = type_resolver(type_defs);
  // Pairs by position and stops at the shorter list, so surplus arguments are ignored and generics
  // without an argument get no preset.
  for (std::size_t i = 0; i < owner_generics.size() && i < owner_args.size(); ++i) {
    context.preset_types.insert_or_assign(owner_generics[i], std::move(owner_args[i]));
  }
  // The member's own parameters are inferred at the call, not here.
  for (const std::string& generic : generics) context.preset_types.insert_or_assign(generic, Ty::unknown());

  std::vector<Ty> param_types;
  for (const std::string& param : params) param_types.push_back(context.lower_syntax(param));

  if (kind == StdMemberKind::Variant) {
    if (!owner) return std::nullopt;
    // A unit variant is already a value of the owner type; the other shapes are constructors and
    // become functions returning it.
    if (shape == VariantShape::Unit) return *owner;
    return Ty::function(CallableTy::make(std::move(param_types), *owner));
  }
  if (kind == StdMemberKind::Field) return ret ? context.lower_syntax(*ret) : Ty::unknown();
  Ty ret_type = ret ? context.lower_syntax(*ret) : Ty::unit();
  return Ty::function(CallableTy::make(std::move(param_types), std::move(ret_type)));
}

// Unlike a member's, these generics stay open: each gets an id from the shared owner and its
// position, so `<K, V>` become indices 0 and 1. `variadic` is not passed on to the result and has
// to be read from the function.
CallableTy StdFunction::callable() const {
  std::vector<GenericParamDecl> decls;
  for (std::uint32_t i = 0; i < generics.size(); ++i) {
    decls.push_back(GenericParamDecl{generics[i], GenericParamId{STD_GENERIC_OWNER, i}});
  }
  TypeLoweringContext context = TypeLoweringContext{}.with_generic_params(decls);
  context.path_resolver = type_resolver(type_defs);
  std::vector<Ty> param_types;
  for (const StdParam& param : params) param_types.push_back(context.lower_syntax(param.ty));
  Ty ret_type = ret ? context.lower_syntax(*ret) : Ty::unit();
  return CallableTy::make(std::move(param_types), std::move(ret_type));
}

std::string StdFunction::signature() const {
  std::string out = "fn " + name;
  if (!generics.empty()) {
    out += "<";
    append_joined(out, generics);
    out += ">";
  }
  out += "(";
  std::vector<std::string> shown;
  for (const StdParam& param : params) shown.push_back(param.name ? *param.name + ": " + param.ty : param.ty);
  if (variadic) shown.push_back("...");
  append_joined(out, shown);
  out += ")";
  append_return(out, ret);
  return out;
}

std::span<const std::string_view> lua_string_functions() { return core::kLuaStringFunctions; }

bool is_lua_string_function(std::string_view name) { return core::is_lua_string_function(name); }

bool renders_to_string(const Ty& ty) { return ty == Ty::i64() || ty == Ty::f64() || ty == Ty::boolean(); }

Ty lua_string_result(std::string_view name) {
  return core::lua_string_result_type<Ty>(name);
}

// `map` is listed for both owners, but the other names only for `Option`; `unwrap` on a `Result`
// gives false.
bool std_method_is_inline_only(std::string_view owner, std::string_view method) {
  static constexpr std::array<std::string_view, 6> kOptionMethods = {"map",       "unwrap",  "expect",
                                                                     "unwrap_or", "is_some", "is_none"};
  return (owner == "Option" && std::ranges::find(kOptionMethods, method) != kOptionMethods.end()) ||
         (owner == "Result" && method == "map");
}

// Both ends belong to the range: the build gives out ids from the top down to
// `FIRST_RESERVED_DEF_ID` itself.
bool is_std_type_def(DefId def) { return def.value >= FIRST_RESERVED_DEF_ID && def.value <= LAST_STD_TYPE_DEF; }

// Translates a type to the name its declarations use, so the strings here must equal the `owner`
// of the indexed members. The arguments must follow the order of the declared generics, because
// they are paired by position when a member is instantiated: for a `HashMap`, `inner()` comes
// first and `second()` next.
std::optional<StdOwner> std_owner(const Ty& ty) {
  switch (ty.kind()) {
    case TyKind::Named:
      // Only the index names a type with such an id, and by its own name.
      if (!is_std_type_def(ty.named().def)) return std::nullopt;
      return StdOwner{ty.named().name, ty.named().args};
    case TyKind::Primitive:
      if (ty.primitive_kind() != PrimitiveTy::String) return std::nullopt;
      return StdOwner{"String", {}};
    case TyKind::Vec:
      return StdOwner{"Vec", {ty.inner()}};
    case TyKind::HashMap:
      return StdOwner{"HashMap", {ty.inner(), ty.second()}};
    case TyKind::Option:
      return StdOwner{"Option", {ty.inner()}};
    case TyKind::Result:
      return StdOwner{"Result", {ty.inner(), ty.second()}};
    case TyKind::Iterator:
      return StdOwner{"Iter", {ty.inner()}};
    default:
      return std::nullopt;
  }
}

std::expected<StdLibraryIndex, std::string> StdLibraryIndex::build(const resources::StdLibrary& library) {
  IndexBuilder builder;
  for (const resources::StdSource& source : library.declarations) {
    const syntax::Parse parse = syntax::parse_source_file(*source.text);
    // Lowering does not fail on broken syntax, it just leaves parts out, so errors must be caught
    // here or declarations could drop out of the index unnoticed.
    if (!parse.errors.empty()) {
      return std::unexpected("standard declaration `" + source.path +
                             "` has syntax errors: " + syntax::debug_string(parse.errors));
    }
    builder.add_source(source.path, ItemTree::lower(parse.root));
  }

  StdLibraryIndex index;
  index.members_ = std::move(builder.members);
  // The symbol table stores positions in `members_`, so that vector must not be reordered after
  // this loop; unlike types and functions it stays in declaration order.
  for (std::size_t position = 0; position < index.members_.size(); ++position) {
    const StdMember& member = index.members_[position];
    const auto [entry, inserted] = index.symbols_.emplace(member.symbol, position);
    // `emplace` leaves an existing entry alone, so `entry` leads to the earlier member and the
    // message can name both. Declaring one member twice ends here as well.
    if (!inserted) {
      const StdMember& earlier = index.members_[entry->second];
      return std::unexpected("standard symbol hash collision between `" + earlier.owner + "::" + earlier.name +
                             "` and `" + member.owner + "::" + member.name + "`");
    }
  }
  index.types_ = std::move(builder.types);
  index.functions_ = std::move(builder.functions);
  sort_by_name(index.types_);
  sort_by_name(index.functions_);

  // In name order, so a type keeps its id while the library does; entries
  // of one name share it. Past the reserved range a type stays untyped.
  auto defs = std::make_shared<StdTypeDefs>();
  // With A, B, B and C, none of them built in, A gets this id, both B entries the next lower one
  // and C the one below that.
  std::uint32_t next = LAST_STD_TYPE_DEF;
  for (StdType& type : index.types_) {
    // Names of built-in types get no id, so they are absent from the map and the resolver does not
    // answer for them.
    if (core::builtin_type(type.name)) continue;
    auto found = defs->find(type.name);
    if (found == defs->end()) {
      if (next < FIRST_RESERVED_DEF_ID) continue;
      found = defs->emplace(type.name, DefId(next--)).first;
    }
    type.def = found->second;
  }
  index.type_defs_ = std::move(defs);
  // One map is shared by all members and functions, and it must be complete first. Because each
  // holds a reference, a copied member can still be lowered after the index is gone.
  for (StdMember& member : index.members_) member.type_defs = index.type_defs_;
  for (StdFunction& function : index.functions_) function.type_defs = index.type_defs_;
  return index;
}

const StdType* StdLibraryIndex::type_named(std::string_view name) const { return last_named(types_, name); }

std::optional<DefId> StdLibraryIndex::type_def(std::string_view name) const {
  if (!type_defs_) return std::nullopt;
  const auto found = type_defs_->find(name);
  if (found == type_defs_->end()) return std::nullopt;
  return found->second;
}

const StdFunction* StdLibraryIndex::function_named(std::string_view name) const {
  return last_named(functions_, name);
}

// Scans the members in declaration order, fields and variants included. The pointers reach into
// the index, so it must outlive them; a type without an owner gives an empty list.
std::vector<const StdMember*> StdLibraryIndex::members_for(const Ty& ty) const {
  std::vector<const StdMember*> found;
  const std::optional<StdOwner> owner = std_owner(ty);
  if (!owner) return found;
  for (const StdMember& member : members_) {
    if (member.owner == owner->name) found.push_back(&member);
  }
  return found;
}

const std::expected<std::shared_ptr<const StdLibraryIndex>, std::string>& standard_library() {
  // A function-local static: its initialisation runs once even when several
  // threads arrive first together.
  static const std::expected<std::shared_ptr<const StdLibraryIndex>, std::string> STANDARD_LIBRARY =
      []() -> std::expected<std::shared_ptr<const StdLibraryIndex>, std::string> {
    const auto& library = resources::embedded_std();
    // A failure is stored like a success, so later calls return the same message and do not try
    // again.
    if (!library) return std::unexpected(library.error().message);
    auto index = StdLibraryIndex::build(*library);
    if (!index) return std::unexpected(std::move(index.error()));
    return std::make_shared<const StdLibraryIndex>(std::move(*index));
  }();
  return STANDARD_LIBRARY;
}

std::shared_ptr<const StdLibraryIndex> valid_standard_library(
    const std::expected<std::shared_ptr<const StdLibraryIndex>, std::string>& stored) {
  // `internal_stop` must not return: the line below dereferences the stored value, which is
  // undefined when it holds an error.
  if (!stored) core::internal_stop("embedded standard library must be valid: " + stored.error());
  return *stored;
}

}  // namespace kez::analysis

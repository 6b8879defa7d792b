#pragma once
// Lua-safe names: how a Kez name becomes a Lua name that is always valid and
// never captures a name the generated code relies on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kez::backend_layout {

// A hash of `name` a word at a time, started from `seed`: the names of
// generated code are short, and the library's byte hash costs more than
// the lookups it serves.
std::size_t name_hash(std::string_view name, std::uint64_t seed = 0);

// Hashes a name given as a string or a view, so a name is looked up
// without building a string first.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return name_hash(name); }
};

// A set of Lua names. Names are only looked up and added, never walked
// into output, so the set's order cannot reach the generated code.
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// Lua names taken in each module's namespace, by module id.
using UsedNames = std::map<std::uint32_t, NameSet>;

// Whether a user name must be escaped although it is a Lua 5.4 identifier:
// the "__kez_" and "__t" prefixes and the fixed helpers "rt" and "tbcreate"
// of generated code, the Lua globals generated code calls by name ("error",
// "setmetatable", "_G", ...), which a user local would shadow, and `global`,
// a keyword of Lua 5.5.
bool is_reserved_name(std::string_view name);

// The name itself when it is a plain Lua identifier that generated code does
// not own; otherwise "__kez_user_" and two lower-case hex digits per byte.
std::string user_identifier(std::string_view name);
// Whether `user_identifier` gives the name back unchanged.
bool keeps_user_name(std::string_view name);

// The key of a field of a struct-like enum variant: as `user_identifier`,
// except that `tag`, which holds the variant's name, is escaped.
std::string variant_field_identifier(std::string_view name);

// A name not yet used in `module`, recorded as used. A clash falls back to
// "<name>__<identity>", then adds underscores until the name is free.
std::string allocate_name(UsedNames& used, std::uint32_t module, std::string_view name, std::uint32_t identity);
// The same within one module's names.
std::string allocate_name(NameSet& taken, std::string_view name, std::uint32_t identity);

// PascalCase of the part after the last ".", "Module" when nothing is left.
std::string module_table_identifier(std::string_view name);

// module_table_identifier of the last part, behind the untouched "a.b." prefix.
std::string module_class_name(std::string_view name);

// Every segment's table identifier, concatenated; "<alias>_<identity>" when
// the alias is taken. Recorded in `aliases`.
std::string module_dependency_alias(const std::vector<std::string>& path, std::uint32_t identity,
                                    NameSet& aliases);

}  // namespace kez::backend_layout

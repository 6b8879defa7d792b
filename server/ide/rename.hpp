#pragma once
// Rename: where a rename at the cursor would start, and the edits that give
// the local or definition there a new name in every file that uses it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/core.hpp"
#include "server/ide/host.hpp"
#include "server/ide/records.hpp"

namespace kez::ide {

// The name a rename would change, at its declaration.
struct RenameTarget {
  std::string name;
  core::TextRange range;
  FileId file;
  friend bool operator==(const RenameTarget&, const RenameTarget&) = default;
};

// None where there is nothing to rename, where the position or the
// declaration lies in a read-only file, on a method an operator calls, on
// a name Lua code knows the definition by (`lua_name_at`) or on an
// annotation (the run-time registry and the build's metadata name it by
// its text).
std::optional<RenameTarget> prepare_rename(const Analysis& analysis, const ProjectPosition& position);

// Why a rename at the position is refused whatever the new name: the
// definition there is known to Lua code by its name (`KeptByLua`). None
// otherwise, locals included.
std::optional<RenameError> lua_name_at(const Analysis& analysis, const ProjectPosition& position);

// The new name must be an ASCII identifier and no keyword, nor `Self` or
// `_` for a struct, enum or trait, nor a name a pattern would read the
// other way (a binding for a variant a pattern names alone, a variant for
// a local a pattern binds), and must not be taken where the renamed
// name reaches, in any module that uses it (`NameConflict`); nor may an
// item take the name of a standard item, built-in type or trait where a
// bare use of that name would come to mean the item; nor may a local or a
// top-level item be renamed where a `lua!` block writes its old name or
// the new one, which embedded Lua reads by text. Every reference, the
// declaration included, is replaced; a reference in a read-only file
// refuses the whole rename, and so does a method that an operator calls by
// its name.
std::expected<SourceChange, RenameError> rename(const Analysis& analysis, const ProjectPosition& position,
                                                std::string_view new_name);

}  // namespace kez::ide

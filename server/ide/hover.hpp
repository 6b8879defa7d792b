#pragma once
// What the thing at a position is: a one-line signature, where it lives and
// its documentation. Code that the project's configuration switches off
// answers that it is inactive; otherwise a fixed chain of finders is tried
// and the first that recognises the position answers. The text builders
// are shared with the type hints, whose tooltips read like hovers.
#include <optional>
#include <string>
#include <string_view>

#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/std_library.hpp"
#include "server/ide/host.hpp"
#include "server/ide/records.hpp"

namespace kez::ide {

std::optional<HoverResult> hover(const Analysis& analysis, const ProjectPosition& position);

// The signature line of a project definition: a variant's constructor
// shape, "impl T", else the completion signature or the bare name.
std::string item_hover_text(const analysis::Definition& definition, const analysis::DefMap& def_map,
                            const analysis::MemberIndex& members);
// Where a definition lives: a type's own qualified name, a field's or
// variant's owning type, a method's declaring type; none for the rest.
std::optional<std::string> definition_hover_context(const analysis::DefMap& def_map,
                                                    const analysis::MemberIndex& members,
                                                    const analysis::Definition& definition);
// "util::Point"; the bare name in the root module.
std::string qualified_definition_name(const analysis::DefMap& def_map, const analysis::Definition& definition);
// "std::collections::Vec" from the declaration file's path under the
// library root; "std::Vec" when the path names no module.
std::string standard_context(std::string_view path, std::string_view name);
// "std::io"; "std" for a function declared at the library's top level.
std::string standard_function_context(std::string_view path);
// "fn push(&mut self, i64) -> ()" of a member's type and receiver; a type
// that is not callable shows no parameters and the return type "?".
std::string method_hover_text(std::string_view name, const analysis::Ty& ty,
                              const std::optional<analysis::ReceiverKind>& receiver);
// "enum Option<T>", "struct String", "type X".
std::string builtin_type_hover_text(const analysis::StdType& type);

}  // namespace kez::ide

#pragma once
// Type hints after the local bindings whose type the user did not write.
// Each hint spells its type as label parts, so that an editor can give every
// named type in it a tooltip and a place to jump to.
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/ty.hpp"
#include "server/ide/host.hpp"
#include "server/ide/records.hpp"

namespace kez::ide {

// Hints of `let` bindings, `for` variables and pattern bindings of the
// file's bodies whose type is known; sorted by offset, label and parts,
// without repeats.
std::vector<TypeHint> inlay_hints(const Analysis& analysis, ProjectId project, FileId file);

// Sorts stably by file, offset, label and parts, and drops hints equal in
// every field to the one before.
void normalize_type_hints(std::vector<TypeHint>& hints);

// The parts of one type; their texts put together spell the type as its
// display form does. Standard types are looked up in the member index's
// standard library.
void push_type_hint_parts(const analysis::Ty& ty, const analysis::DefMap& map, const analysis::MemberIndex& members,
                          std::vector<TypeHintLabelPart>& parts);
// "<", the arguments separated by ", ", and ">".
void push_type_arguments(const std::vector<analysis::Ty>& args, const analysis::DefMap& map,
                         const analysis::MemberIndex& members, std::vector<TypeHintLabelPart>& parts);
// A part showing `text` for the standard type `standard_name`; a plain part
// when the library has no such type.
TypeHintLabelPart standard_type_hint_part(std::string text, std::string_view standard_name,
                                          const analysis::StdLibraryIndex& library);

}  // namespace kez::ide

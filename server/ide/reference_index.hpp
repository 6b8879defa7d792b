#pragma once
// What fills the database's reference-index slot: every place where a body
// of the project names one of the project's definitions, and every place
// where a type, a trait or a module of the project is named in type syntax
// (signatures, fields, impl headers, bounds, annotations), with the body it
// stands in and whether it reads, writes or calls it. References, rename,
// the call hierarchy, code lenses and the unused-function lint read it.
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/reference_index.hpp"

namespace kez::ide {

// Builds the index of the project whose map is `map`. `cancelled` is asked
// before every body owner and before every name reference; once it answers
// true the build stops and answers null.
std::shared_ptr<const analysis::ReferenceIndex> build_reference_index(
    const analysis::BaseDb& db, const std::shared_ptr<const analysis::DefMap>& map,
    const std::function<bool()>& cancelled);

// The parts of the index of `project`, whose current map is `map`: one per
// file with a body owner, in file order, each taken from the database's
// cache while its file's text and the map's shape are the ones it was made
// from, and built and cached otherwise. Their union is what the whole
// index holds, so a question about a few targets asks the parts instead of
// building the index again after every edit. Given `wanted`, only the
// parts of the files it takes: a question whose answers can only lie in
// some files leaves the bodies of the others unlowered and uninferred.
std::vector<std::shared_ptr<const analysis::ReferenceFilePart>> project_reference_parts(
    const analysis::BaseDb& db, analysis::ProjectId project, const std::shared_ptr<const analysis::DefMap>& map,
    const std::function<bool(analysis::FileId)>& wanted = {});

// The same, polling `cancel` with acquire loads; the form the database's
// slot calls.
std::shared_ptr<const analysis::ReferenceIndex> build_reference_index_cancellable(
    std::shared_ptr<const analysis::BaseDb> db, std::shared_ptr<const analysis::DefMap> map,
    const analysis::CancelFlag& cancel);

// The type or trait that the impl header's name at `offset` of `file`
// writes (an impl is named after it, so the name answers the impl itself);
// none when no impl header's name is there or the path resolves to nothing.
std::optional<analysis::Definition> impl_header_type(const analysis::BaseDb& db, const analysis::DefMap& map,
                                                     analysis::FileId file, std::uint32_t offset);

// Puts `build_reference_index_cancellable` into the database's slot. Every
// `AnalysisHost` does this when it is made.
void install_reference_index_builder();

}  // namespace kez::ide

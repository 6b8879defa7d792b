#pragma once
// The annotation metadata document (`kezc metadata`). The Lua side of
// annotations, the runtime registry and values as Lua, lives in
// compiler/codegen/annotation_registry.hpp and annotation_values.hpp.
#include <expected>
#include <optional>
#include <string>

#include "compiler/annotations/model.hpp"

namespace kez::annotations {

std::string parameter_type_name(const AnnotationParameterType& type, const QualifiedNames& names);

// The metadata document; `filter` accepts "app.Route" and "app::Route" alike.
std::expected<std::string, std::string> render_toml(const AnnotationIndex& index, const QualifiedNames& names,
                                                    const std::optional<std::string>& filter);

}  // namespace kez::annotations

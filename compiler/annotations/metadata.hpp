#pragma once
#include <expected>
#include <optional>
#include <string>

#include "compiler/annotations/model.hpp"

namespace kez::annotations {

std::string parameter_type_name(const AnnotationParameterType& type, const QualifiedNames& names);

// The metadata document; `filter` accepts "app.Route" and "app::Route" alike.
std::expected<std::string, std::string> render_toml(const AnnotationIndex& index, const QualifiedNames& names,
                                                    const std::optional<std::string>& filter);

// Lua text of one checked value, appended to `out`.
void render_annotation_value(const AnnotationValue& value, const QualifiedNames& names, std::string& out);

struct RuntimeAnnotationEntry {
  std::string annotation;
  std::string module;
  std::string kind;
  std::vector<std::string> path;
  std::vector<std::pair<std::string, AnnotationValue>> arguments;
  std::uint32_t order_key = 0;
};

// Text of the generated "kez_annotations.lua"; empty when there is no entry.
std::string registry_module_text(std::vector<RuntimeAnnotationEntry> entries, const QualifiedNames& names);

}  // namespace kez::annotations

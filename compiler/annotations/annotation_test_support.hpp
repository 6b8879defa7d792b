#pragma once
// The annotation fixture the metadata and the Lua value tests share: the
// qualified names of its definitions and short builders for argument values.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compiler/annotations/model.hpp"

namespace kez::annotations::testing {

// 1 and 2 are annotations, 3 an enum with 4 its variant, 5 a source-only
// annotation; any other index gets a placeholder.
inline std::string fixture_name(DefIndex id) {
  switch (id) {
    case 1: return "app::Route";
    case 2: return "app::Tag";
    case 3: return "Level";
    case 4: return "Level::High";
    case 5: return "app::Internal";
    default: return "def" + std::to_string(id);
  }
}

inline AnnotationValue str(std::string s) {
  AnnotationValue v;
  v.tag = AnnotationValue::Tag::String;
  v.text = std::move(s);
  return v;
}
inline AnnotationValue integer(std::int64_t i) {
  AnnotationValue v;
  v.tag = AnnotationValue::Tag::Int;
  v.integer = i;
  return v;
}
// `text` is the literal as written, e.g. "2.50".
inline AnnotationValue flt(std::string text) {
  AnnotationValue v;
  v.tag = AnnotationValue::Tag::Float;
  v.text = std::move(text);
  return v;
}
inline AnnotationValue boolean(bool b) {
  AnnotationValue v;
  v.tag = AnnotationValue::Tag::Bool;
  v.boolean = b;
  return v;
}
inline AnnotationValue variant(DefIndex d) {
  AnnotationValue v;
  v.tag = AnnotationValue::Tag::VariantRef;
  v.variant = d;
  return v;
}
inline AnnotationValue list(std::vector<AnnotationValue> items) {
  AnnotationValue v;
  v.tag = AnnotationValue::Tag::List;
  v.list = std::move(items);
  return v;
}

}  // namespace kez::annotations::testing

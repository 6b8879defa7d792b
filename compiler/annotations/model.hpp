/*
 * Plain records with no behaviour of their own beyond the ordering of a target. A definition
 * describes an annotation and its parameters; an instance is one use of it, tied to a target, with
 * named argument values. Types and values are tagged by hand, so readers must check `tag` before
 * trusting a member, because the unused ones just keep their defaults.
 */
#pragma once
// Checked annotation records: what the index holds and its consumers read.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kez::annotations {

using DefIndex = std::uint32_t;

enum class AnnotationTargetKind : std::uint8_t { Struct = 0, Enum = 1, Function = 2, Method = 3, Field = 4, Variant = 5, ExternFunction = 6 };
enum class AnnotationRetention : std::uint8_t { Source = 0, Build = 1, Runtime = 2 };

// A list type nests through `element`: a list of lists of Int is two List nodes ending in an Int
// node. Copies of a type share the const element.
struct AnnotationParameterType {
  enum class Tag : std::uint8_t { String = 0, Bool = 1, Int = 2, Float = 3, Enum = 4, List = 5 };
  Tag tag = Tag::String;
  DefIndex enum_def = 0;                                   // Enum only
  std::shared_ptr<const AnnotationParameterType> element;  // List only
};

struct AnnotationValue {
  enum class Tag : std::uint8_t { String = 0, Bool = 1, Int = 2, Float = 3, VariantRef = 4, List = 5 };
  Tag tag = Tag::String;
  // Float keeps its literal text so that the Lua output can reuse it without a round trip through
  // double.
  std::string text;  // String text, or Float literal text
  bool boolean = false;
  std::int64_t integer = 0;
  DefIndex variant = 0;
  std::vector<AnnotationValue> list;
};

struct AnnotationTarget {
  enum class Tag : std::uint8_t { Definition = 0, StructField = 1, VariantField = 2 };
  Tag tag = Tag::Definition;
  DefIndex def = 0;
  std::uint32_t field = 0;
  // Members compare in declaration order, tag first, which makes a target usable as a map key:
  // {Definition, 9, 0} sorts before {StructField, 2, 0}.
  auto operator<=>(const AnnotationTarget&) const = default;
};

struct AnnotationParameter {
  std::string name;
  AnnotationParameterType type;
};

struct AnnotationDefinition {
  DefIndex definition = 0;
  std::string name;
  std::vector<AnnotationParameter> parameters;
  std::set<AnnotationTargetKind> targets;
  AnnotationRetention retention = AnnotationRetention::Build;
  bool repeatable = false;
};

struct AnnotationInstance {
  DefIndex annotation = 0;
  AnnotationTarget target;
  std::vector<std::pair<std::string, AnnotationValue>> arguments;
  std::uint32_t source_order = 0;
};

struct AnnotationIndex {
  std::vector<AnnotationInstance> instances;
  std::map<DefIndex, AnnotationDefinition> definitions;
  std::map<DefIndex, std::vector<std::size_t>> by_definition;
  std::map<AnnotationTarget, std::vector<std::size_t>> by_target;
  // The qualified name of every target written with an annotation.
  std::map<AnnotationTarget, std::string> target_names;
};

// Qualified name of any definition ("app::web::Route", "Level::High").
using QualifiedNames = std::function<std::string(DefIndex)>;

}  // namespace kez::annotations

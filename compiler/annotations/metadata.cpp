/*
 * Turns an annotation index into a TOML text with a version, the definitions and the instances.
 * render_toml first builds a tree of TomlValue nodes, using the helpers for words, values and type
 * names, and then hands the whole tree to write_toml. Names of enums and variants come from the
 * caller's QualifiedNames, while definitions and targets already carry theirs in the index. An
 * optional filter limits both lists to one annotation.
 */
#include "compiler/annotations/metadata.hpp"

#include <algorithm>
#include <charconv>

#include "common/core/annotation_targets.hpp"
#include "common/core/stop.hpp"
#include "compiler/annotations/toml_writer.hpp"

namespace kez::annotations {
namespace {

const char* retention_word(AnnotationRetention r) {
  switch (r) {
    case AnnotationRetention::Source: return "source";
    case AnnotationRetention::Build: return "build";
    case AnnotationRetention::Runtime: return "runtime";
  }
  return "build";
}

// The enum value is the position in the word table, so the two must keep the same order. Only the
// pointer is passed on, so each word must end in a null character.
const char* target_word(AnnotationTargetKind k) {
  return core::kAnnotationTargetWords[static_cast<std::size_t>(k)].data();
}

TomlValue metadata_value(const AnnotationValue& v, const QualifiedNames& names) {
  switch (v.tag) {
    case AnnotationValue::Tag::String: return TomlValue::str(v.text);
    case AnnotationValue::Tag::Bool: return TomlValue::boolean_value(v.boolean);
    case AnnotationValue::Tag::Int: return TomlValue::integer_value(v.integer);
    case AnnotationValue::Tag::Float: {
      double d = 0;
      // from_chars does not accept digit separators, so they are dropped first: `1_000.5` is
      // parsed as `1000.5`.
      std::string digits;
      for (char c : v.text)
        if (c != '_') digits += c;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // Both tests are needed: ec catches text that is no number or does not fit a double, and p
      // catches trailing characters, since from_chars reads `1.5x` as 1.5 and stops at the x.
      if (ec != std::errc{} || p != digits.data() + digits.size())
        core::internal_stop("validated annotation float has an f64 representation");
      return TomlValue::float_value(d);
    }
    case AnnotationValue::Tag::VariantRef: return TomlValue::str(names(v.variant));
    case AnnotationValue::Tag::List: {
      TomlValue a = TomlValue::array();
      for (const auto& e : v.list) a.items.push_back(metadata_value(e, names));
      return a;
    }
  }
  return TomlValue::str("");
}

}  // namespace

std::string parameter_type_name(const AnnotationParameterType& type, const QualifiedNames& names) {
  // Iterative so deeply nested list types cannot exhaust the stack.
  std::string prefix, suffix;
  const AnnotationParameterType* t = &type;
  // For a list of lists of i64 two rounds give the prefix `Vec<Vec<` and the suffix `>>`, with
  // base `i64` between them. A list without an element type ends the loop too and reaches the List
  // case below.
  while (t->tag == AnnotationParameterType::Tag::List && t->element) {
    prefix += "Vec<";
    suffix += ">";
    t = t->element.get();
  }
  std::string base;
  switch (t->tag) {
    case AnnotationParameterType::Tag::String: base = "String"; break;
    case AnnotationParameterType::Tag::Bool: base = "bool"; break;
    case AnnotationParameterType::Tag::Int: base = "i64"; break;
    case AnnotationParameterType::Tag::Float: base = "f64"; break;
    case AnnotationParameterType::Tag::Enum: base = names(t->enum_def); break;
    case AnnotationParameterType::Tag::List: core::internal_stop("list parameter type has an element type");
  }
  return prefix + base + suffix;
}

std::expected<std::string, std::string> render_toml(const AnnotationIndex& index, const QualifiedNames& names,
                                                    const std::optional<std::string>& filter) {
  // The filter may use dots, so `app.Route` becomes `app::Route`. It must equal the full qualified
  // name: `Route` does not select `app::Route`. A filter that matches nothing gives two empty
  // arrays, not an error.
  std::optional<std::string> wanted;
  if (filter) {
    std::string f;
    for (char c : *filter) {
      if (c == '.') f += "::";
      else f += c;
    }
    wanted = f;
  }
  TomlValue root = TomlValue::table();
  root.keys.emplace_back("version", TomlValue::integer_value(1));
  TomlValue defs = TomlValue::array();
  for (const auto& [id, d] : index.definitions) {
    if (wanted && d.name != *wanted) continue;
    TomlValue t = TomlValue::table();
    t.keys.emplace_back("name", TomlValue::str(d.name));
    t.keys.emplace_back("retention", TomlValue::str(retention_word(d.retention)));
    t.keys.emplace_back("repeatable", TomlValue::boolean_value(d.repeatable));
    TomlValue targets = TomlValue::array();
    for (auto k : d.targets) targets.items.push_back(TomlValue::str(target_word(k)));
    t.keys.emplace_back("targets", std::move(targets));
    TomlValue params = TomlValue::array();
    for (const auto& p : d.parameters) {
      TomlValue pt = TomlValue::table();
      pt.keys.emplace_back("name", TomlValue::str(p.name));
      pt.keys.emplace_back("type", TomlValue::str(parameter_type_name(p.type, names)));
      params.items.push_back(std::move(pt));
    }
    t.keys.emplace_back("parameters", std::move(params));
    defs.items.push_back(std::move(t));
  }
  root.keys.emplace_back("definitions", std::move(defs));
  TomlValue insts = TomlValue::array();
  for (const auto& inst : index.instances) {
    auto def = index.definitions.find(inst.annotation);
    // An instance whose definition is not in the index is left out, as there is no name to write
    // or to filter by.
    if (def == index.definitions.end()) continue;
    if (wanted && def->second.name != *wanted) continue;
    TomlValue t = TomlValue::table();
    t.keys.emplace_back("annotation", TomlValue::str(def->second.name));
    auto tn = index.target_names.find(inst.target);
    t.keys.emplace_back("target", TomlValue::str(tn == index.target_names.end() ? "<unknown-target>" : tn->second));
    // This is the position in the full index, so a filtered document can start above 0 or have
    // gaps.
    t.keys.emplace_back("source_order", TomlValue::integer_value(inst.source_order));
    std::vector<const std::pair<std::string, AnnotationValue>*> args;
    for (const auto& a : inst.arguments) args.push_back(&a);
    // Arguments are stored in declaration order and written by name: n, w, lvl, grid, on becomes
    // grid, lvl, n, on, w. Sorting pointers leaves the index untouched and copies no values.
    std::stable_sort(args.begin(), args.end(), [](auto* a, auto* b) { return a->first < b->first; });
    TomlValue at = TomlValue::table();
    for (auto* a : args) at.keys.emplace_back(a->first, metadata_value(a->second, names));
    t.keys.emplace_back("arguments", std::move(at));
    insts.items.push_back(std::move(t));
  }
  root.keys.emplace_back("instances", std::move(insts));
  auto text = write_toml(root);
  if (!text) return std::unexpected("serializing annotation metadata: " + text.error());
  return *text;
}

}  // namespace kez::annotations

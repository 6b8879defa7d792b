#include "server/ide/annotation_diagnostics.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "common/core/annotation_targets.hpp"
#include "server/ide/annotation_schema.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/host.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
namespace ast = syntax::ast;

// One declaration carrying one annotation, ordered by where the
// declaration stands and then by the annotation.
struct UseKey {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  analysis::DefId annotation;
  friend auto operator<=>(const UseKey&, const UseKey&) = default;
};

struct UseCount {
  core::TextRange first_name_range;
  bool repeatable = false;
  std::uint32_t count = 0;
};

// A declaration's own faults, at the places kezc names them: its schema
// attributes at its name, its parameters at theirs.
struct SchemaProblem {
  std::string message;
  core::TextRange range;
};

// The identifiers of a path type and its type arguments; nothing for any
// other type.
struct WrittenPath {
  std::vector<std::string> segments;
  std::vector<SyntaxNode> arguments;
};

std::optional<WrittenPath> written_path(const SyntaxNode& type) {
  if (type.kind() != SyntaxKind::PathType) return std::nullopt;
  WrittenPath out;
  for (const syntax::SyntaxElement& element : type.children_with_tokens()) {
    if (const auto token = element.as_token()) {
      if (token->kind() == SyntaxKind::Ident) out.segments.emplace_back(token->text());
      continue;
    }
    const SyntaxNode node = *element.as_node();
    if (node.kind() != SyntaxKind::TypeArgs) continue;
    for (const SyntaxNode& argument : node.children()) {
      if (ast::Type::cast(argument)) out.arguments.push_back(argument);
    }
  }
  if (out.segments.empty()) return std::nullopt;
  return out;
}

// Whether kezc can carry a parameter of this type: a list (`Vec<T>` or
// `List<T>`, nested at any depth) of i64, f64, bool, String or an enum of
// the program. False for a type it refuses; nothing when the type names
// what does not resolve, which the name checks report instead.
std::optional<bool> parameter_type_supported(const SyntaxNode& type, const analysis::DefMap& def_map,
                                             analysis::ModuleId module, const analysis::StdLibraryIndex* library) {
  std::optional<SyntaxNode> at = type;
  // Iterative over the list nesting: a deep `Vec<Vec<...>>` needs no stack.
  while (at) {
    const std::optional<WrittenPath> path = written_path(*at);
    if (!path) return false;
    const bool single = path->segments.size() == 1;
    if (single && (path->segments.front() == "Vec" || path->segments.front() == "List") &&
        path->arguments.size() == 1) {
      at = path->arguments.front();
      continue;
    }
    if (!path->arguments.empty()) return false;
    if (single) {
      const std::string& name = path->segments.front();
      if (name == "i64" || name == "f64" || name == "bool" || name == "String") return true;
    }
    if (const analysis::Definition* def =
            def_map.resolve_path_in(module, path->segments, analysis::Namespace::Type, false)) {
      return def->kind == analysis::DefinitionKind::Enum;
    }
    if (!single || def_map.name_is_defined_lexically(module, path->segments.front())) return std::nullopt;
    const std::string& name = path->segments.front();
    const bool known = core::builtin_type(name).has_value() || (library != nullptr && library->type_named(name));
    return known ? std::optional<bool>(false) : std::nullopt;
  }
  return std::nullopt;
}

// kezc's reading of a declaration: its `targets` (required, once, bare
// target words), `retention` (one of three words) and `repeatable`, no
// other attribute, then parameters of distinct names and carriable types.
// The parameters are read only when the attributes are sound. `cfg` and
// `cfg_attr` were settled before kezc reads the schema.
std::vector<SchemaProblem> schema_problems(const ast::AnnotationDecl& decl, const analysis::DefMap& def_map,
                                           analysis::ModuleId module, const analysis::StdLibraryIndex* library) {
  std::vector<SchemaProblem> out;
  const auto name = decl.name();
  if (!name) return out;
  const core::TextRange at = name->text_range();
  bool targets = false;
  bool sound = true;
  auto problem = [&](std::string message) {
    out.push_back(SchemaProblem{std::move(message), at});
    sound = false;
  };
  for (const SyntaxNode& child : decl.syntax().children()) {
    const auto attribute = ast::Attribute::cast(child);
    if (!attribute) continue;
    const auto converted = attribute->to_core();
    // An attribute that does not lower is the parser's finding.
    if (!converted) return {};
    const core::Attribute& schema = *converted;
    if (schema.name == "cfg" || schema.name == "cfg_attr") continue;
    if (schema.name == "targets") {
      if (targets) {
        problem("duplicate `targets` schema attribute");
        continue;
      }
      targets = true;
      for (const core::MetaItem& arg : schema.args) {
        const auto* word = std::get_if<core::MetaItem::Word>(&arg.kind);
        if (word == nullptr) {
          problem("`targets` only accepts target names");
        } else if (std::ranges::find(core::kAnnotationTargetWords, word->name) == core::kAnnotationTargetWords.end()) {
          problem("unknown annotation target `" + word->name + "`");
        }
      }
    } else if (schema.name == "retention") {
      const auto* word = schema.args.size() == 1 ? std::get_if<core::MetaItem::Word>(&schema.args.front().kind)
                                                 : nullptr;
      if (word == nullptr) {
        problem("`retention` requires one of source, build, or runtime");
      } else if (word->name != "source" && word->name != "build" && word->name != "runtime") {
        problem("unknown annotation retention `" + word->name + "`");
      }
    } else if (schema.name != "repeatable" || !schema.args.empty()) {
      problem("unsupported annotation schema attribute `" + schema.name + "`");
    }
  }
  if (!targets) {
    out.push_back(SchemaProblem{"annotation declaration requires `#[targets(...)]`", at});
    return out;
  }
  if (!sound) return out;
  std::set<std::string> seen;
  for (const SyntaxNode& child : decl.params()) {
    const auto param = ast::ParamDecl::cast(child);
    if (!param) continue;
    const auto param_name = syntax::ast::token(child, SyntaxKind::Ident);
    const auto type = ast::child<ast::Type>(child);
    if (!param_name || !type) continue;
    const std::string written(param_name->text());
    if (!seen.insert(written).second) {
      out.push_back(SchemaProblem{"duplicate annotation parameter `" + written + "`", param_name->text_range()});
    }
    if (parameter_type_supported(type->syntax(), def_map, module, library) == false) {
      out.push_back(
          SchemaProblem{"unsupported type for annotation parameter `" + written + "`", param_name->text_range()});
    }
  }
  return out;
}

// Whether `node` and every item around it is active.
bool active(const SyntaxNode& node, const core::CfgOptions& cfg) {
  for (std::optional<SyntaxNode> at = node; at; at = at->parent()) {
    if (carries_attributes(at->kind()) && !syntax_attributes_active(*at, cfg)) return false;
  }
  return true;
}

class Checker {
 public:
  Checker(const Analysis& analysis, analysis::FileId file, const analysis::DefMap& def_map,
          analysis::ModuleId module, const core::CfgOptions& cfg)
      : analysis_(analysis), file_(file), def_map_(def_map), module_(module), cfg_(cfg) {}

  void check(const SyntaxNode& node);
  void check_declaration(const SyntaxNode& node) {
    if (!active(node, cfg_)) return;
    const auto decl = ast::AnnotationDecl::cast(node);
    for (SchemaProblem& problem : schema_problems(*decl, def_map_, module_, analysis_.db().standard_library().get())) {
      emit(std::move(problem.message), problem.range, core::DiagnosticCode::AnnotationInvalidSchema);
    }
  }
  void report_repetitions();
  std::vector<Diagnostic> take() && { return std::move(out_); }

 private:
  void emit(std::string message, core::TextRange range, core::DiagnosticCode code) {
    out_.push_back(Diagnostic{std::move(message), range, file_, code, DiagnosticClass::Semantic});
  }
  void check_arguments(const core::Attribute& attribute, const SyntaxNode& node, const ast::AnnotationDecl& decl,
                       core::TextRange name_range);

  const Analysis& analysis_;
  analysis::FileId file_;
  const analysis::DefMap& def_map_;
  analysis::ModuleId module_;
  const core::CfgOptions& cfg_;
  std::map<UseKey, UseCount> uses_;
  std::vector<Diagnostic> out_;
};

// The parameter names of the declaration, in byte order; a parameter
// without a name declares nothing.
std::set<std::string> declared_parameters(const ast::AnnotationDecl& decl) {
  std::set<std::string> out;
  for (const SyntaxNode& child : decl.params()) {
    auto param = ast::ParamDecl::cast(child);
    if (!param) continue;
    if (auto name = param->name_text()) out.insert(std::move(*name));
  }
  return out;
}

// Each parameter's type as written, spaces left out.
std::map<std::string, std::string> parameter_types(const ast::AnnotationDecl& decl) {
  std::map<std::string, std::string> out;
  for (const SyntaxNode& child : decl.params()) {
    auto param = ast::ParamDecl::cast(child);
    if (!param) continue;
    auto name = param->name_text();
    if (!name) continue;
    std::string type;
    for (char c : completion::parameter_type_text(child)) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') type += c;
    }
    out.emplace(std::move(*name), std::move(type));
  }
  return out;
}

bool is_plain_path(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    return c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Whether the value written for a parameter cannot be of its type: a list
// (`Vec<T>`, nested at any depth) of values each of the element type, a
// string, a bool, an integer for an i64, a float for an f64 (an integer is
// none), a path for an enum. A type the build does not take for a parameter
// is refused at the declaration, and which enum a path names is left to it.
bool is_wrong_type(std::string_view type, const core::MetaValue& value) {
  std::vector<std::pair<std::string_view, const core::MetaValue*>> pending{{type, &value}};
  while (!pending.empty()) {
    auto [t, v] = pending.back();
    pending.pop_back();
    std::string_view element;
    for (std::string_view list : {std::string_view("Vec<"), std::string_view("List<")}) {
      if (t.starts_with(list) && t.ends_with('>')) element = t.substr(list.size(), t.size() - list.size() - 1);
    }
    if (!element.empty()) {
      const auto* items = std::get_if<core::MetaValue::List>(&v->kind);
      if (items == nullptr) return true;
      for (const core::MetaValue& item : items->items) pending.emplace_back(element, &item);
      continue;
    }
    if (t == "String") {
      if (!std::holds_alternative<core::MetaValue::String>(v->kind)) return true;
    } else if (t == "bool") {
      if (!std::holds_alternative<core::MetaValue::Bool>(v->kind)) return true;
    } else if (t == "i64") {
      if (!std::holds_alternative<core::MetaValue::Int>(v->kind)) return true;
    } else if (t == "f64") {
      if (!std::holds_alternative<core::MetaValue::Float>(v->kind)) return true;
    } else if (is_plain_path(t)) {
      if (!std::holds_alternative<core::MetaValue::Path>(v->kind)) return true;
    }
  }
  return false;
}

bool is_repeatable(const ast::AnnotationDecl& decl) {
  for (const SyntaxNode& child : decl.syntax().children()) {
    auto attribute = ast::Attribute::cast(child);
    if (!attribute) continue;
    auto converted = attribute->to_core();
    if (converted && converted->name == "repeatable") return true;
  }
  return false;
}

// Where each argument written in the attribute's list stands: its first
// significant element. An argument that is nothing but trivia stands at the
// name.
std::vector<core::TextRange> argument_ranges(const SyntaxNode& attribute, core::TextRange name_range) {
  std::vector<core::TextRange> out;
  auto meta = ast::Attribute::cast(attribute)->meta_item();
  if (!meta) return out;
  for (const SyntaxNode& child : meta->syntax().children()) {
    if (child.kind() != SyntaxKind::MetaItem) continue;
    core::TextRange range = name_range;
    for (const syntax::SyntaxElement& element : child.children_with_tokens()) {
      if (element.is_token() && syntax::is_trivia(element.kind())) continue;
      range = element.text_range();
      break;
    }
    out.push_back(range);
  }
  return out;
}

void Checker::check(const SyntaxNode& node) {
  if (!attribute_target_is_active(node, cfg_)) return;
  // A declaration's own attributes are its schema, read above; kezc takes
  // none of them for a use.
  if (const auto parent = node.parent(); parent && parent->kind() == SyntaxKind::AnnotationDecl) return;
  const auto attribute = ast::Attribute::cast(node);
  auto converted = attribute->to_core();
  if (!converted) return;
  const std::string& name = converted->name;
  // Built-in and schema attributes: the compiler and the schema reader own
  // them, they are no uses of a project's annotation.
  if (completion::is_builtin_attribute(name)) return;
  const std::vector<syntax::SyntaxToken> name_tokens = attribute_name_tokens(node);
  if (name_tokens.empty()) return;
  const core::TextRange name_range = name_tokens.back().text_range();

  const std::vector<std::string> segments = completion::attribute_path_segments(name);
  const analysis::Definition* found = def_map_.resolve_path(module_, segments, analysis::ResolveMode::Outward);
  if (!found) {
    emit("unresolved annotation `" + name + "`", name_range, core::DiagnosticCode::AnnotationUnresolved);
    return;
  }
  if (found->kind != analysis::DefinitionKind::Annotation) {
    emit("`" + name + "` does not name an annotation", name_range, core::DiagnosticCode::AnnotationUnresolved);
    return;
  }

  // The declaration is read once: the targets come from it, and without
  // one the annotation allows no target at all.
  const std::optional<ast::AnnotationDecl> decl = completion::annotation_declaration(analysis_, *found);
  // kezc keeps no annotation whose declaration it refused: every use of
  // it names nothing.
  if (decl) {
    const analysis::ModuleId home = def_map_.module_for_file(found->name_range.file).value_or(module_);
    if (!schema_problems(*decl, def_map_, home, analysis_.db().standard_library().get()).empty()) {
      emit("`" + name + "` does not name an annotation", name_range, core::DiagnosticCode::AnnotationUnresolved);
      return;
    }
  }
  const std::optional<std::string_view> target = completion::annotation_target_kind(*attribute);
  if (!target || !decl || !completion::schema_targets(*decl).contains(std::string(*target))) {
    emit("annotation `" + name + "` cannot target this declaration", name_range,
         core::DiagnosticCode::AnnotationInvalidTarget);
    return;
  }

  check_arguments(*converted, node, *decl, name_range);

  const auto parent = node.parent();
  const core::TextRange where = parent ? parent->text_range() : name_range;
  auto [entry, fresh] = uses_.try_emplace(UseKey{where.start, where.end, found->id});
  if (fresh) {
    entry->second.first_name_range = name_range;
    entry->second.repeatable = is_repeatable(*decl);
  }
  ++entry->second.count;
}

void Checker::check_arguments(const core::Attribute& attribute, const SyntaxNode& node,
                              const ast::AnnotationDecl& decl, core::TextRange name_range) {
  const std::set<std::string> declared = declared_parameters(decl);
  const std::map<std::string, std::string> types = parameter_types(decl);
  const std::vector<core::TextRange> ranges = argument_ranges(node, name_range);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < attribute.args.size(); ++i) {
    const core::TextRange range = i < ranges.size() ? ranges[i] : name_range;
    const auto* named = std::get_if<core::MetaItem::NameValue>(&attribute.args[i].kind);
    if (!named) {
      emit("annotation `" + attribute.name + "` requires named arguments", range,
           core::DiagnosticCode::AnnotationInvalidArguments);
      continue;
    }
    if (!seen.insert(named->name).second) {
      emit("duplicate annotation argument `" + named->name + "`", range,
           core::DiagnosticCode::AnnotationInvalidArguments);
      continue;
    }
    if (!declared.contains(named->name)) {
      emit("unknown annotation argument `" + named->name + "`", range,
           core::DiagnosticCode::AnnotationInvalidArguments);
      continue;
    }
    if (auto type = types.find(named->name); type != types.end() && is_wrong_type(type->second, named->value)) {
      emit("annotation argument `" + named->name + "` has the wrong type", range,
           core::DiagnosticCode::AnnotationInvalidArguments);
    }
  }
  for (const std::string& param : declared) {
    if (seen.contains(param)) continue;
    emit("missing annotation argument `" + param + "`", name_range, core::DiagnosticCode::AnnotationInvalidArguments);
  }
}

void Checker::report_repetitions() {
  for (const auto& [key, use] : uses_) {
    if (use.count < 2 || use.repeatable) continue;
    emit("annotation is not repeatable", use.first_name_range, core::DiagnosticCode::AnnotationDuplicate);
  }
}

}  // namespace

std::vector<Diagnostic> annotation_diagnostics(const Analysis& analysis, analysis::FileId file,
                                               const analysis::DefMap& def_map, const core::CfgOptions& cfg) {
  const std::optional<analysis::ModuleId> module = def_map.module_for_file(file);
  if (!module) return {};
  // The parse refuses files the database does not hold.
  if (!analysis.db().file_text(file)) return {};
  const auto parse = analysis.db().parse(file);
  Checker checker(analysis, file, def_map, *module, cfg);
  for (const auto& event : parse->root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    if (event.element.kind() == SyntaxKind::AnnotationDecl) checker.check_declaration(event.element);
    if (event.element.kind() == SyntaxKind::Attribute) checker.check(event.element);
  }
  checker.report_repetitions();
  return std::move(checker).take();
}

}  // namespace kez::ide

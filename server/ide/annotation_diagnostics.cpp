#include "server/ide/annotation_diagnostics.hpp"

#include <algorithm>
#include <functional>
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

// A declaration an attribute stands on, as kezc reads a use there: its
// target word and the name kezc's messages give its kind, whether it is
// public, whether a runtime annotation can find it in the generated Lua,
// and where kezc reports what is wrong with the use.
struct UseSite {
  std::string_view word;     // "function"; empty for a declaration nothing may target
  std::string_view display;  // "Function"; "impl" for a declaration nothing may target
  bool is_public = false;
  bool stable_locator = true;
  // kezc's place: the declaration's name, or a struct's first field. None
  // when kezc gives the fault no line.
  std::optional<core::TextRange> reported_at;
};

bool is_public(const SyntaxNode& item) { return ast::token(item, SyntaxKind::KwPub).has_value(); }

std::optional<core::TextRange> name_range_of(const SyntaxNode& item) {
  const auto name = ast::token(item, SyntaxKind::Ident);
  if (!name) return std::nullopt;
  return name->text_range();
}

std::optional<SyntaxNode> ancestor(const SyntaxNode& node, SyntaxKind kind) {
  for (std::optional<SyntaxNode> at = node.parent(); at; at = at->parent()) {
    if (at->kind() == kind) return at;
  }
  return std::nullopt;
}

std::optional<UseSite> use_site(const SyntaxNode& attribute, const core::CfgOptions& cfg) {
  const std::optional<SyntaxNode> item = attribute.parent();
  if (!item) return std::nullopt;
  switch (item->kind()) {
    case SyntaxKind::FnDecl: {
      const auto owner = item->parent();
      if (owner && owner->kind() == SyntaxKind::ImplDecl) {
        return UseSite{"method", "Method", is_public(*item), true, name_range_of(*item)};
      }
      return UseSite{"function", "Function", is_public(*item), true, name_range_of(*item)};
    }
    case SyntaxKind::TraitMethodSig: {
      const auto trait = ancestor(*item, SyntaxKind::TraitDecl);
      return UseSite{"method", "Method", trait && is_public(*trait), false, name_range_of(*item)};
    }
    case SyntaxKind::StructDecl: {
      std::optional<core::TextRange> at = name_range_of(*item);
      // kezc reads the fields `cfg` keeps.
      if (const auto fields = ast::child<ast::FieldList>(*item)) {
        for (const SyntaxNode& field : fields->syntax().children()) {
          if (field.kind() != SyntaxKind::FieldDecl || !syntax_attributes_active(field, cfg)) continue;
          at = name_range_of(field);
          break;
        }
      }
      return UseSite{"struct", "Struct", is_public(*item), true, at};
    }
    case SyntaxKind::EnumDecl:
      return UseSite{"enum", "Enum", is_public(*item), true, name_range_of(*item)};
    case SyntaxKind::EnumVariant: {
      const auto enumeration = ancestor(*item, SyntaxKind::EnumDecl);
      return UseSite{"variant", "Variant", enumeration && is_public(*enumeration), true, name_range_of(*item)};
    }
    case SyntaxKind::FieldDecl: {
      // A field is as public as the struct or enum that holds it.
      std::optional<SyntaxNode> owner = ancestor(*item, SyntaxKind::StructDecl);
      if (!owner) owner = ancestor(*item, SyntaxKind::EnumDecl);
      return UseSite{"field", "Field", owner && is_public(*owner), true, name_range_of(*item)};
    }
    case SyntaxKind::ExternFnDecl:
      return UseSite{"extern_function", "ExternFunction", true, false, name_range_of(*item)};
    case SyntaxKind::ImplDecl: return UseSite{"", "impl", false, false, std::nullopt};
    case SyntaxKind::TraitDecl: return UseSite{"", "trait", false, false, std::nullopt};
    case SyntaxKind::ExternBlock: return UseSite{"", "extern block", false, false, std::nullopt};
    case SyntaxKind::UseDecl: return UseSite{"", "use", false, false, std::nullopt};
    default: return std::nullopt;
  }
}

bool is_runtime(const ast::AnnotationDecl& decl) {
  for (const SyntaxNode& child : decl.syntax().children()) {
    const auto attribute = ast::Attribute::cast(child);
    if (!attribute) continue;
    const auto converted = attribute->to_core();
    if (!converted || converted->name != "retention" || converted->args.size() != 1) continue;
    const auto* word = std::get_if<core::MetaItem::Word>(&converted->args.front().kind);
    return word != nullptr && word->name == "runtime";
  }
  return false;
}

class Checker {
 public:
  Checker(const Analysis& analysis, analysis::FileId file, const analysis::DefMap& def_map,
          analysis::ModuleId module, const core::CfgOptions& cfg, analysis::FileText text)
      : analysis_(analysis),
        file_(file),
        def_map_(def_map),
        module_(module),
        cfg_(cfg),
        text_(std::move(text)) {}

  void check(const SyntaxNode& node);
  void check_declaration(const SyntaxNode& node) {
    if (!active(node, cfg_)) return;
    const auto decl = ast::AnnotationDecl::cast(node);
    for (SchemaProblem& problem : schema_problems(*decl, def_map_, module_, analysis_.db().standard_library().get())) {
      emit(std::move(problem.message), problem.range, core::DiagnosticCode::AnnotationInvalidSchema);
    }
  }
  std::vector<Diagnostic> take() && { return std::move(out_); }

 private:
  void emit(std::string message, core::TextRange range, core::DiagnosticCode code) {
    out_.push_back(Diagnostic{std::move(message), range, file_, code, DiagnosticClass::Semantic});
  }
  // A fault of the use in hand: where it stands when that is on kezc's
  // line, else at kezc's place, so that the two name the same line.
  void emit_use(std::string message, core::TextRange range, core::DiagnosticCode code) {
    if (site_.reported_at && !same_line(range, *site_.reported_at)) range = *site_.reported_at;
    emit(std::move(message), range, code);
  }
  bool same_line(core::TextRange a, core::TextRange b) const {
    const std::uint32_t from = std::min(a.start, b.start);
    const std::uint32_t to = std::max(a.start, b.start);
    if (text_ == nullptr || to > text_->size()) return false;
    return std::string_view(*text_).substr(from, to - from).find('\n') == std::string_view::npos;
  }
  void check_arguments(const core::Attribute& attribute, const SyntaxNode& node, const ast::AnnotationDecl& decl,
                       core::TextRange name_range, const std::string& qualified, analysis::ModuleId home);

  const Analysis& analysis_;
  analysis::FileId file_;
  const analysis::DefMap& def_map_;
  analysis::ModuleId module_;
  const core::CfgOptions& cfg_;
  analysis::FileText text_;
  UseSite site_;
  std::set<UseKey> seen_;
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

// Whether `path` (a value written for a parameter of the enum type `type`)
// is not one of that enum's variants as kezc reads the two: true only when
// it can be sure. `true` for "wrong".
using EnumValueJudge = std::function<bool(std::string_view type, std::string_view path)>;

// Whether the value written for a parameter cannot be of its type: a list
// (`Vec<T>`, nested at any depth) of values each of the element type, a
// string, a bool, an integer for an i64, a float for an f64 (an integer is
// none), a path for an enum, which `wrong_variant` then judges. A type the
// build does not take for a parameter is refused at the declaration.
bool is_wrong_type(std::string_view type, const core::MetaValue& value, const EnumValueJudge& wrong_variant) {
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
      const auto* path = std::get_if<core::MetaValue::Path>(&v->kind);
      if (path == nullptr || wrong_variant(t, path->text)) return true;
    }
  }
  return false;
}

// What `name` names among the values of `module` as kezc looks a path's
// last segment up there: the module's own definitions and the unit
// variants of its enums, then the root's.
const analysis::Definition* own_value(const analysis::DefMap& def_map, analysis::ModuleId module,
                                      std::string_view name) {
  for (const analysis::ModuleId at : {module, def_map.root_module()}) {
    const analysis::Definition* found = def_map.resolve_qualified(at, name);
    if (found != nullptr && analysis::in_namespace(found->kind, analysis::Namespace::Value)) return found;
    if (const analysis::Definition* variant = def_map.unit_variant(at, name)) return variant;
  }
  return nullptr;
}

// The same among types, where a path's segments before its last may stop.
const analysis::Definition* own_type(const analysis::DefMap& def_map, analysis::ModuleId module,
                                     std::string_view name) {
  for (const analysis::ModuleId at : {module, def_map.root_module()}) {
    const analysis::Definition* found = def_map.resolve_qualified(at, name);
    if (found != nullptr && analysis::in_namespace(found->kind, analysis::Namespace::Type)) return found;
  }
  return nullptr;
}

std::optional<analysis::ModuleId> child_module(const analysis::DefMap& def_map, analysis::ModuleId module,
                                               std::string_view name) {
  const analysis::ModuleData* data = def_map.module(module);
  if (data == nullptr) return std::nullopt;
  const auto found = data->children.find(name);
  if (found == data->children.end()) return std::nullopt;
  return found->second;
}

}  // namespace

const analysis::Definition* annotation_argument_target(const analysis::DefMap& def_map, analysis::ModuleId module,
                                                       std::string_view written) {
  const std::vector<std::string> segments = completion::attribute_path_segments(written);
  if (segments.size() == 1) {
    // A bare name is the one place kezc asks the module's imports.
    if (const analysis::Definition* found =
            def_map.resolve_path_in(module, segments, analysis::Namespace::Value, false)) {
      return found;
    }
    return own_value(def_map, module, segments.front());
  }
  // The head: a child module of this module or of the root, else a type
  // the program declares there. An import of the name is not asked.
  std::optional<analysis::ModuleId> at_module = child_module(def_map, module, segments.front());
  if (!at_module) at_module = child_module(def_map, def_map.root_module(), segments.front());
  const analysis::Definition* at_type = at_module ? nullptr : own_type(def_map, module, segments.front());
  if (!at_module && at_type == nullptr) return nullptr;
  for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
    // Only the last segment may follow a type.
    if (!at_module) return nullptr;
    if (const auto child = child_module(def_map, *at_module, segments[i])) {
      at_module = child;
      continue;
    }
    at_type = own_type(def_map, *at_module, segments[i]);
    if (at_type == nullptr) return nullptr;
    at_module.reset();
  }
  if (at_module) return own_value(def_map, *at_module, segments.back());
  return def_map.resolve_member(at_type->id, segments.back());
}

namespace {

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
  // `cfg` and `cfg_attr` are settled before kezc reads a use; any other
  // name, a schema attribute's on no declaration of an annotation
  // included, must name an annotation.
  if (name == "cfg" || name == "cfg_attr") return;
  const std::vector<syntax::SyntaxToken> name_tokens = attribute_name_tokens(node);
  if (name_tokens.empty()) return;
  const core::TextRange name_range = name_tokens.back().text_range();
  std::optional<UseSite> site = use_site(node, cfg_);
  if (!site) return;
  site_ = *site;
  // An impl, a trait, an extern block or a `use` is no target, whatever
  // the attribute names.
  if (site_.word.empty()) {
    emit("annotation `" + name + "` cannot target " + std::string(site_.display), name_range,
         core::DiagnosticCode::AnnotationInvalidTarget);
    return;
  }

  const std::vector<std::string> segments = completion::attribute_path_segments(name);
  const analysis::Definition* found = def_map_.resolve_path(module_, segments, analysis::ResolveMode::Outward);
  if (!found || found->kind != analysis::DefinitionKind::Annotation) {
    emit_use("unresolved annotation `" + name + "`", name_range, core::DiagnosticCode::AnnotationUnresolved);
    return;
  }

  // The declaration is read once: the targets come from it, and without
  // one the annotation allows no target at all.
  const std::optional<ast::AnnotationDecl> decl = completion::annotation_declaration(analysis_, *found);
  const analysis::ModuleId home = def_map_.module_for_file(found->name_range.file).value_or(module_);
  // kezc keeps no annotation whose declaration it refused: every use of
  // it names nothing.
  if (decl && !schema_problems(*decl, def_map_, home, analysis_.db().standard_library().get()).empty()) {
    emit_use("`" + name + "` does not name an annotation", name_range, core::DiagnosticCode::AnnotationUnresolved);
    return;
  }
  // kezc names the annotation by its path from the root.
  const std::optional<std::string> module_path = def_map_.module_path(found->module);
  const std::string qualified = module_path ? *module_path + "::" + found->name : found->name;
  if (!decl || !completion::schema_targets(*decl).contains(std::string(site_.word))) {
    emit_use("annotation `" + qualified + "` cannot target " + std::string(site_.display), name_range,
             core::DiagnosticCode::AnnotationInvalidTarget);
    return;
  }
  if (is_runtime(*decl)) {
    if (!site_.is_public) {
      emit_use("runtime annotation `" + qualified + "` requires a public target", name_range,
               core::DiagnosticCode::AnnotationRuntimePrivate);
      return;
    }
    if (!site_.stable_locator) {
      emit_use("runtime annotation `" + qualified + "` has no stable Lua target locator", name_range,
               core::DiagnosticCode::AnnotationInvalidTarget);
      return;
    }
  }
  // The second use of one annotation on one declaration, and every later
  // one, is refused as such and its arguments are not read.
  const auto parent = node.parent();
  const core::TextRange where = parent ? parent->text_range() : name_range;
  if (!seen_.insert(UseKey{where.start, where.end, found->id}).second && !is_repeatable(*decl)) {
    emit_use("annotation `" + qualified + "` is not repeatable", name_range, core::DiagnosticCode::AnnotationDuplicate);
    return;
  }
  check_arguments(*converted, node, *decl, name_range, qualified, home);
}

void Checker::check_arguments(const core::Attribute& attribute, const SyntaxNode& node,
                              const ast::AnnotationDecl& decl, core::TextRange name_range,
                              const std::string& qualified, analysis::ModuleId home) {
  const std::set<std::string> declared = declared_parameters(decl);
  const std::map<std::string, std::string> types = parameter_types(decl);
  const std::vector<core::TextRange> ranges = argument_ranges(node, name_range);
  // An enum is read where the annotation is declared, a value where it is
  // used.
  const EnumValueJudge wrong_variant = [&](std::string_view type, std::string_view path) {
    const analysis::Definition* enumeration = def_map_.resolve_path_in(
        home, completion::attribute_path_segments(type), analysis::Namespace::Type, false);
    if (enumeration == nullptr || enumeration->kind != analysis::DefinitionKind::Enum) return false;
    const analysis::Definition* variant = annotation_argument_target(def_map_, module_, path);
    return variant == nullptr || variant->kind != analysis::DefinitionKind::Variant ||
           variant->owner != enumeration->id;
  };
  std::set<std::string> seen;
  for (std::size_t i = 0; i < attribute.args.size(); ++i) {
    const core::TextRange range = i < ranges.size() ? ranges[i] : name_range;
    const auto* named = std::get_if<core::MetaItem::NameValue>(&attribute.args[i].kind);
    if (!named) {
      emit_use("annotation `" + qualified + "` requires named arguments", range,
               core::DiagnosticCode::AnnotationInvalidArguments);
      continue;
    }
    if (!seen.insert(named->name).second) {
      emit_use("duplicate annotation argument `" + named->name + "`", range,
               core::DiagnosticCode::AnnotationInvalidArguments);
      continue;
    }
    if (!declared.contains(named->name)) {
      emit_use("unknown annotation argument `" + named->name + "`", range,
               core::DiagnosticCode::AnnotationInvalidArguments);
      continue;
    }
    if (auto type = types.find(named->name);
        type != types.end() && is_wrong_type(type->second, named->value, wrong_variant)) {
      emit_use("annotation argument `" + named->name + "` has the wrong type", range,
               core::DiagnosticCode::AnnotationInvalidArguments);
    }
  }
  for (const std::string& param : declared) {
    if (seen.contains(param)) continue;
    emit_use("missing annotation argument `" + param + "`", name_range,
             core::DiagnosticCode::AnnotationInvalidArguments);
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
  Checker checker(analysis, file, def_map, *module, cfg, analysis.db().file_text(file));
  for (const auto& event : parse->root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    if (event.element.kind() == SyntaxKind::AnnotationDecl) checker.check_declaration(event.element);
    if (event.element.kind() == SyntaxKind::Attribute) checker.check(event.element);
  }
  return std::move(checker).take();
}

}  // namespace kez::ide

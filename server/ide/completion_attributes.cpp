// Candidates inside `#[...]`: the names that may be written as an attribute
// where it stands, or, after the `(` of an annotation use, the parameters of
// that annotation not given yet. Every candidate here scores 0: inside an
// attribute nothing else competes with them.
#include <set>
#include <string>
#include <vector>

#include "server/ide/annotation_schema.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/completion.hpp"

namespace kez::ide::completion {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
namespace ast = syntax::ast;

constexpr std::array<std::string_view, 2> kBuiltinAttributes = {"cfg", "cfg_attr"};
constexpr std::array<std::string_view, 3> kSchemaAttributes = {"targets", "retention", "repeatable"};

// Whether the cursor stands after the `(` of the attribute's meta item, so
// that what is typed is an argument rather than the name.
bool in_arguments(const ast::Attribute& attribute, std::uint32_t cursor) {
  const auto meta = attribute.meta_item();
  if (!meta) return false;
  const auto open = ast::token(meta->syntax(), SyntaxKind::LParen);
  return open && open->text_range().end <= cursor;
}

void attribute_names(ScopeCompletions& state, const ast::Attribute& attribute) {
  const CompletionContext& context = state.context;
  const std::optional<std::string_view> target = annotation_target_kind(attribute);

  for (std::string_view name : kBuiltinAttributes) {
    if (!state.claim(name)) continue;
    state.items.push_back(CompletionItem::make(std::string(name), CompletionKind::Keyword)
                              .with_detail("built-in attribute `" + std::string(name) + "`"));
  }
  if (target == "annotation") {
    for (std::string_view name : kSchemaAttributes) {
      if (!state.claim(name)) continue;
      state.items.push_back(CompletionItem::make(std::string(name), CompletionKind::Keyword)
                                .with_detail("annotation schema attribute `" + std::string(name) + "`"));
    }
  }

  const analysis::DefMap& map = *context.def_map;
  const auto module = module_at_position(map, context.file, context.cursor);
  if (!module) return;
  for (const analysis::Definition& definition : map.definitions()) {
    if (definition.kind != analysis::DefinitionKind::Annotation) continue;
    const bool local = definition.module == *module;
    if (!local && definition.visibility != analysis::Visibility::Public) continue;
    // An annotation that declares no targets fits no item with a target word.
    if (target && !annotation_schema_targets(*context.analysis, definition).contains(std::string(*target))) continue;
    if (!state.claim(definition.name)) continue;
    CompletionItem item = CompletionItem::make(definition.name, CompletionKind::Annotation)
                              .with_detail(annotation_signature(*context.analysis, definition));
    item.documentation = definition.documentation;
    item.resolve_target = definition_resolve_target(definition);
    if (!local) {
      if (const std::optional<std::string> path = map.module_path(definition.module)) {
        item.import_text = "use " + *path + "::" + definition.name + ";";
      }
    }
    state.items.push_back(std::move(item));
  }
}

// The names of the `name = value` arguments already written; none when the
// attribute does not convert.
std::set<std::string> given_arguments(const ast::Attribute& attribute) {
  std::set<std::string> out;
  const auto converted = attribute.to_core();
  if (!converted) return out;
  for (const core::MetaItem& arg : converted->args) {
    if (const auto* named = std::get_if<core::MetaItem::NameValue>(&arg.kind)) out.insert(named->name);
  }
  return out;
}

void annotation_arguments(ScopeCompletions& state, const ast::Attribute& attribute) {
  const CompletionContext& context = state.context;
  std::string name;
  for (const syntax::SyntaxToken& token : attribute_name_tokens(attribute.syntax())) name += token.text();

  const analysis::DefMap& map = *context.def_map;
  const auto module = module_at_position(map, context.file, context.cursor);
  if (!module) return;
  const std::vector<std::string> segments = attribute_path_segments(name);
  const analysis::Definition* found = map.resolve_path(*module, segments, analysis::ResolveMode::Outward);
  if (!found || found->kind != analysis::DefinitionKind::Annotation) return;

  const std::set<std::string> given = given_arguments(attribute);
  const auto decl = annotation_declaration(*context.analysis, *found);
  if (!decl) return;
  for (const SyntaxNode& child : decl->params()) {
    const auto param = ast::ParamDecl::cast(child);
    if (!param) continue;
    const auto param_name = param->name_text();
    if (!param_name || given.contains(*param_name)) continue;
    if (!state.claim(*param_name)) continue;
    state.items.push_back(CompletionItem::make(*param_name, CompletionKind::Field)
                              .with_detail(*param_name + ": " + parameter_type_text(child))
                              .with_insert(CompletionInsert::snippet(*param_name + " = $0")));
  }
}

}  // namespace

void attribute_candidates(ScopeCompletions& state, const SyntaxNode& attribute) {
  const auto node = ast::Attribute::cast(attribute);
  if (!node || !state.context.def_map) return;
  if (in_arguments(*node, state.context.cursor)) {
    annotation_arguments(state, *node);
  } else {
    attribute_names(state, *node);
  }
}

}  // namespace kez::ide::completion

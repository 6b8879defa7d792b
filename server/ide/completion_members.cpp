// Member completion after `.` and `?.`, with the postfix snippets that
// rewrite the receiver, and path completion after `m::` and `Type::`.
#include <array>
#include <string>
#include <unordered_set>

#include "server/analysis/body_paths.hpp"
#include "server/analysis/method_visibility.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/type_lowering.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/join.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide::completion {

using analysis::Definition;
using analysis::MemberCandidate;
using analysis::MemberKind;
using analysis::Ty;
using syntax::SyntaxKind;
using syntax::SyntaxToken;

namespace {

bool is_dot(const SyntaxToken& token) {
  return token.kind() == SyntaxKind::Dot || token.kind() == SyntaxKind::QuestionDot;
}

bool is_segment(const SyntaxToken& token) {
  return token.kind() == SyntaxKind::Ident || token.kind() == SyntaxKind::KwSelf;
}

std::string_view receiver_word(analysis::ReceiverKind kind) {
  switch (kind) {
    case analysis::ReceiverKind::Value: return "self";
    case analysis::ReceiverKind::Ref: return "&self";
    case analysis::ReceiverKind::RefMut: return "&mut self";
  }
  return "self";
}

// The parameter texts of a callable member and the display form of its
// return type ("?" when the member's type is not callable).
struct CallableTexts {
  std::vector<std::string> params;
  std::string ret = "?";
};

CallableTexts callable_texts(const analysis::DefMap& map, const analysis::MemberResolution& member) {
  // Parameter names come from the declaration when the member is one of
  // the project's; standard members show their types alone.
  const analysis::CallableSignature* signature = nullptr;
  if (const analysis::DefId* def = member.origin.def()) {
    if (const Definition* definition = map.definition(*def)) {
      signature = std::get_if<analysis::CallableSignature>(&definition->signature().value);
    }
  }
  CallableTexts out;
  if (member.ty.is_callable()) {
    const analysis::CallableTy& callable = member.ty.callable();
    for (std::size_t i = 0; i < callable.params.size(); ++i) {
      const std::optional<std::string>* name =
          signature != nullptr && i < signature->params.size() ? &signature->params[i].name : nullptr;
      out.params.push_back(name != nullptr && *name ? **name + ": " + callable.params[i].to_string()
                                                    : callable.params[i].to_string());
    }
    out.ret = callable.ret.to_string();
  }
  return out;
}

CompletionItem member_item(const analysis::DefMap& map, const MemberCandidate& candidate) {
  const analysis::MemberResolution& member = candidate.resolution;
  CompletionItem item =
      CompletionItem::make(candidate.name, member_completion_kind(member.kind)).with_detail(member.ty.to_string());
  item.resolve_target = origin_resolve_target(map, member.origin);
  item.base_score = 90;
  if (member.kind != MemberKind::Method) return item;

  auto [params, ret] = callable_texts(map, member);
  if (member.receiver) {
    std::vector<std::string> shown{std::string(receiver_word(*member.receiver))};
    shown.insert(shown.end(), params.begin(), params.end());
    item.detail = "fn " + candidate.name + "(" + join(shown) + ") -> " + ret;
  }
  item.insert = CompletionInsert::callable(candidate.name, std::move(params));
  return item;
}

// Whether code in `from` may name `definition` through a path: kezc
// refuses a private item outside the module that declares it and the
// modules nested in it. Its extern functions are public whatever they say.
bool reachable_from(const analysis::DefMap& map, analysis::ModuleId from, const Definition& definition) {
  return definition.visibility == analysis::Visibility::Public ||
         definition.kind == analysis::DefinitionKind::ExternFunction ||
         analysis::module_within(map, from, definition.module);
}

// Whether kezc refuses a call of `member` from code in `from`.
bool hidden_method(const CompletionContext& context, std::optional<analysis::ModuleId> from,
                   const analysis::MemberResolution& member) {
  if (!from || (member.kind != MemberKind::Method && member.kind != MemberKind::AssociatedFunction)) return false;
  const analysis::DefId* def = member.origin.def();
  return def != nullptr && !analysis::method_callable_from(*context.def_map, *context.member_index, *from, *def);
}

// A String also answers the functions of Lua's string library that it does
// not declare itself, each called with the string as its first argument:
// `s.sub(2, 3)` is `string.sub(s, 2, 3)`. Their arguments are Lua's, so
// the call is left open for them.
void lua_string_items(std::unordered_set<std::string>& seen, std::vector<CompletionItem>& items) {
  for (const std::string_view name : analysis::lua_string_functions()) {
    if (!seen.emplace(name).second) continue;
    const analysis::Ty result = analysis::lua_string_result(name);
    CompletionItem item = CompletionItem::make(std::string(name), CompletionKind::Method)
                              .with_detail("fn " + std::string(name) + "(self, ...) -> " +
                                           (result.is(analysis::TyKind::Unknown) ? "?" : result.to_string()))
                              .with_documentation("Lua's `string." + std::string(name) + "`, with the string first.")
                              .with_insert(CompletionInsert::snippet(std::string(name) + "($0)"));
    item.base_score = 88;
    items.push_back(std::move(item));
  }
}

// The receiver expression of the access whose dot is `dot`: of the body's
// expressions that end where the last significant token before the dot
// ends, the shortest, the lowest id on a tie. What was typed after the dot
// plays no part, so `x.if` finds `x` as `x.` does, and neither does trivia
// between the receiver and the dot.
std::optional<core::TextRange> receiver_range(const CompletionContext& context, const SyntaxToken& dot) {
  const std::optional<SyntaxToken> before = previous_significant(dot);
  if (!before) return std::nullopt;
  const std::uint32_t end = before->text_range().end;
  const std::optional<BodyContext> body = find_containing_body_data(context.db(), *context.def_map, context.file,
                                                                    dot.text_range().start);
  if (!body) return std::nullopt;
  std::optional<core::TextRange> best;
  for (const analysis::SourceRange& range : body->source_map->expr_ranges) {
    if (range.file != context.file || range.end != end || range.start >= range.end) continue;
    if (!best || range.end - range.start < best->length()) best = core::TextRange(range.start, range.end);
  }
  if (!best || best->end > context.text->size()) return std::nullopt;
  return best;
}

struct Postfix {
  std::string_view label;
  std::string_view detail;
  std::string_view before;  // snippet text before the receiver
  std::string_view after;   // and after it
};

constexpr std::array<Postfix, 5> kPostfix = {{
    {".if", "if expr { … }", "if ", " { $0 }"},
    {".match", "match expr { … }", "match ", " { $0 }"},
    {".not", "!expr", "!", ""},
    {".ref", "&expr", "&", ""},
    {".while", "while expr { … }", "while ", " { $0 }"},
}};

// The snippets replace the receiver, its dot and the typed name, so `x.if`
// becomes `if x { $0 }`. An editor's main edit must stay on the cursor's
// line: a receiver on earlier lines is deleted by an edit of its own.
void add_postfix_snippets(const CompletionContext& context, const SyntaxToken& dot,
                          std::unordered_set<std::string>& seen, std::vector<CompletionItem>& items) {
  const std::optional<core::TextRange> receiver = receiver_range(context, dot);
  const std::string_view text = *context.text;
  std::string receiver_text = "_";
  std::optional<core::TextRange> replace;
  std::vector<TextEdit> removal;
  bool one_line = false;
  if (receiver) {
    receiver_text = std::string(text.substr(receiver->start, receiver->length()));
    const core::TextRange whole(receiver->start, context.cursor);
    one_line = text.substr(whole.start, whole.length()).find('\n') == std::string_view::npos;
    if (one_line) {
      replace = whole;
    } else {
      replace = context.prefix_range;
      removal.push_back(TextEdit{core::TextRange(receiver->start, context.prefix_range.start), ""});
    }
  }

  for (const Postfix& postfix : kPostfix) {
    if (!seen.emplace(postfix.label).second) continue;
    std::string snippet = std::string(postfix.before) + receiver_text + std::string(postfix.after);
    CompletionItem item = CompletionItem::make(std::string(postfix.label), CompletionKind::Keyword)
                              .with_detail(std::string(postfix.detail))
                              .with_insert(CompletionInsert::snippet(std::move(snippet)));
    item.base_score = 85;
    item.replace_range = replace;
    item.additional_edits = removal;
    // An editor filters by the text its edit replaces, which now begins
    // with the receiver.
    if (one_line) item.filter_text = receiver_text + std::string(postfix.label);
    items.push_back(std::move(item));
  }
}

// What `Type::` names: the variants of an enum and the associated
// functions of a struct or an enum (those without a receiver; a method
// taking `self` is not called through its type's path). `declared` is the
// type in its own generic parameters, so details read `fn(T) -> Color<T>`.
void type_members(const CompletionContext& context, const Ty& declared, std::vector<CompletionItem>& items) {
  std::unordered_set<std::string> seen;
  const std::optional<analysis::ModuleId> from = module_at_position(*context.def_map, context.file, context.offset);
  for (const MemberCandidate& candidate : context.member_index->associated_candidates(declared)) {
    const analysis::MemberResolution& member = candidate.resolution;
    if (member.kind != MemberKind::Variant && member.kind != MemberKind::AssociatedFunction) continue;
    if (hidden_method(context, from, member)) continue;
    // Named by its path, a trait impl's function keeps to its own `pub`.
    if (member.kind == MemberKind::AssociatedFunction && from && declared.is(analysis::TyKind::Named) &&
        analysis::private_path_method(*context.def_map, *context.member_index, *from, declared.named().def,
                                      candidate.name)) {
      continue;
    }
    if (!seen.insert(candidate.name).second) continue;
    CompletionItem item =
        CompletionItem::make(candidate.name, member_completion_kind(member.kind)).with_detail(member.ty.to_string());
    item.resolve_target = origin_resolve_target(*context.def_map, member.origin);
    item.base_score = 85;
    if (member.kind == MemberKind::AssociatedFunction) {
      auto [params, ret] = callable_texts(*context.def_map, member);
      item.detail = "fn " + candidate.name + "(" + join(params) + ") -> " + ret;
      item.insert = CompletionInsert::callable(candidate.name, std::move(params));
    }
    items.push_back(std::move(item));
  }
}

void definition_type_members(const CompletionContext& context, const Definition& type,
                             std::vector<CompletionItem>& items) {
  if (type.kind != analysis::DefinitionKind::Struct && type.kind != analysis::DefinitionKind::Enum) return;
  if (const std::optional<Ty> declared = context.member_index->type_template(type.id)) {
    type_members(context, *declared, items);
  }
}

// A standard type named by a path's only segment (`Option`, `Result`,
// `Vec`), in its own generic parameters. The program declares no such
// definition: the standard library is read through its index, so the
// type's members are found on this template as a program type's are.
std::optional<Ty> std_type_template(const CompletionContext& context, std::string_view name) {
  if (!context.member_index->std) return std::nullopt;
  const analysis::StdType* type = context.member_index->std->type_named(name);
  if (type == nullptr) return std::nullopt;
  std::vector<analysis::GenericParamDecl> params;
  for (std::uint32_t i = 0; i < type->generics.size(); ++i) {
    params.push_back(
        analysis::GenericParamDecl{type->generics[i], analysis::GenericParamId{analysis::STD_GENERIC_OWNER, i}});
  }
  std::string text = type->name;
  if (!type->generics.empty()) text += "<" + join(type->generics) + ">";
  Ty declared = analysis::TypeLoweringContext{}.with_generic_params(params).lower_syntax(text);
  if (declared.is(analysis::TyKind::Unknown)) return std::nullopt;
  return declared;
}

// A standard type's methods after its path: named so they are functions
// that take the receiver first (`let len = Vec::len;`), except those that
// exist only as the code each call becomes. A call through the path is
// refused, so the name alone is inserted.
void std_method_values(const CompletionContext& context, std::string_view type, const Ty& declared,
                       std::vector<CompletionItem>& items) {
  std::unordered_set<std::string> seen;
  for (const CompletionItem& item : items) seen.insert(item.label);
  for (const MemberCandidate& candidate : context.member_index->instance_candidates(declared)) {
    const analysis::MemberResolution& member = candidate.resolution;
    if (member.kind != MemberKind::Method || member.origin.symbol() == nullptr ||
        analysis::std_method_is_inline_only(type, candidate.name) || !seen.insert(candidate.name).second) {
      continue;
    }
    auto [params, ret] = callable_texts(*context.def_map, member);
    std::vector<std::string> shown;
    if (member.receiver) shown.emplace_back(receiver_word(*member.receiver));
    shown.insert(shown.end(), params.begin(), params.end());
    CompletionItem item = CompletionItem::make(candidate.name, CompletionKind::Method)
                              .with_detail("fn " + candidate.name + "(" + join(shown) + ") -> " + ret);
    item.base_score = 80;
    items.push_back(std::move(item));
  }
}

// The associated functions of a standard type that no built-in type
// stands for (`Annotations::find`), from their declarations' text.
void std_declared_functions(const CompletionContext& context, std::string_view type,
                            std::vector<CompletionItem>& items) {
  std::unordered_set<std::string> seen;
  for (const analysis::StdMember& member : context.member_index->std->members()) {
    if (member.owner != type || member.kind != analysis::StdMemberKind::AssociatedFunction ||
        !seen.insert(member.name).second) {
      continue;
    }
    CompletionItem item = CompletionItem::make(member.name, CompletionKind::Function).with_detail(member.signature());
    item.insert = CompletionInsert::callable(member.name, member.params);
    item.base_score = 85;
    items.push_back(std::move(item));
  }
}

std::vector<CompletionItem> finish_path_items(const CompletionContext& context, std::vector<CompletionItem>& items) {
  if (context.prefix_range.start != context.prefix_range.end) {
    for (CompletionItem& item : items) {
      if (!item.replace_range) item.replace_range = context.prefix_range;
    }
  }
  CompletionItem::normalize(items);
  return std::move(items);
}

}  // namespace

std::vector<CompletionItem> member_completions(const CompletionContext& context) {
  std::vector<CompletionItem> items;
  if (!context.token) return items;
  std::optional<SyntaxToken> dot = context.token;
  if (!is_dot(*dot)) dot = previous_significant(*dot);
  if (!dot || !is_dot(*dot)) return items;
  // The access is found from its dot: a keyword typed after it (`x.if`)
  // parses as an expression of its own, outside the access.
  const std::optional<Ty> receiver =
      infer_dot_receiver(*context.analysis, *context.def_map, context.file, dot->text_range().end);
  // A receiver of unknown type offers nothing, not even the snippets.
  if (!receiver || receiver->is(analysis::TyKind::Unknown)) return items;

  std::unordered_set<std::string> seen;
  const std::optional<analysis::ModuleId> from = module_at_position(*context.def_map, context.file, context.offset);
  for (const MemberCandidate& candidate : context.member_index->instance_candidates(*receiver)) {
    if (hidden_method(context, from, candidate.resolution)) continue;
    if (!seen.insert(candidate.name).second) continue;
    items.push_back(member_item(*context.def_map, candidate));
  }
  if (*receiver == Ty::string()) lua_string_items(seen, items);
  // kezc renders the scalars itself: no declaration lists their
  // `to_string`, which it types String (as inference does).
  if (analysis::renders_to_string(*receiver) && seen.emplace("to_string").second) {
    CompletionItem item = CompletionItem::make("to_string", CompletionKind::Method)
                              .with_detail("fn to_string(&self) -> String")
                              .with_insert(CompletionInsert::callable("to_string", {}));
    item.base_score = 90;
    items.push_back(std::move(item));
  }
  add_postfix_snippets(context, *dot, seen, items);
  CompletionItem::normalize(items);
  return items;
}

std::optional<SyntaxToken> path_anchor(const CompletionContext& context) {
  if (!context.token) return std::nullopt;
  std::optional<SyntaxToken> at = context.token;
  const auto opens_name = [](SyntaxKind kind) {
    return kind == SyntaxKind::ColonColon || kind == SyntaxKind::LBrace || kind == SyntaxKind::Comma;
  };
  if (!opens_name(at->kind())) at = previous_significant(*at);
  if (!at || !opens_name(at->kind())) return std::nullopt;
  if (at->kind() == SyntaxKind::ColonColon) return at;
  // In an import's braced list (`use m::{a, b}`) each name continues the
  // path written before the list's `{`.
  bool in_import = false;
  for (std::optional<syntax::SyntaxNode> node = at->parent(); node && !in_import; node = node->parent()) {
    in_import = node->kind() == SyntaxKind::UseDecl;
  }
  if (!in_import) return std::nullopt;
  std::size_t depth = 0;
  for (std::optional<SyntaxToken> token = at; token; token = previous_significant(*token)) {
    switch (token->kind()) {
      case SyntaxKind::RBrace:
        ++depth;
        break;
      case SyntaxKind::LBrace:
        if (depth == 0) {
          const std::optional<SyntaxToken> before = previous_significant(*token);
          if (before && before->kind() == SyntaxKind::ColonColon) return before;
          return std::nullopt;
        }
        --depth;
        break;
      case SyntaxKind::Semi:
      case SyntaxKind::KwUse:
        return std::nullopt;
      default:
        break;
    }
  }
  return std::nullopt;
}

namespace {

// Whether the path that `head` starts is read as kezc reads an import's
// path or a written type's, without the module's imports.
bool written_path(const SyntaxToken& head) {
  switch (head.parent().kind()) {
    case SyntaxKind::PathType:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::WhereClause:
    case SyntaxKind::GenericParam:
      return true;
    default:
      break;
  }
  for (std::optional<syntax::SyntaxNode> node = head.parent(); node; node = node->parent()) {
    if (node->kind() == SyntaxKind::UseDecl) return true;
  }
  return false;
}

}  // namespace

std::vector<CompletionItem> path_completions(const CompletionContext& context) {
  std::vector<CompletionItem> items;
  const std::optional<SyntaxToken> anchor = path_anchor(context);
  if (!anchor) return items;

  std::vector<std::string> segments;
  std::optional<SyntaxToken> segment = previous_significant(*anchor);
  if (!segment || !is_segment(*segment)) return items;
  while (true) {
    segments.emplace_back(segment->text());
    const std::optional<SyntaxToken> separator = previous_significant(*segment);
    if (!separator || separator->kind() != SyntaxKind::ColonColon) break;
    const std::optional<SyntaxToken> earlier = previous_significant(*separator);
    if (!earlier || !is_segment(*earlier)) break;
    segment = earlier;
  }
  std::reverse(segments.begin(), segments.end());
  // The loop ends on the first segment's token.
  const bool written = written_path(*segment);

  const analysis::DefMap& map = *context.def_map;
  std::optional<analysis::ModuleId> module = module_at_position(map, context.file, context.offset);
  if (!module) return items;
  const analysis::ModuleId from = *module;
  // Every segment before `::` leads, so each is read as kezc reads a
  // leading segment: a module before a type of its name, and never a
  // function or value (`fn util` beside `util.kez` leaves `util::` the
  // module). The first one in a body looks among the module's imports
  // before anything else; in an import or a written type it does not.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Definition* found = nullptr;
    if (i > 0) {
      found = analysis::module_head(map, *module, segments[i], false);
    } else if (written) {
      found = analysis::written_head(map, *module, segments[i], false);
    } else {
      found = analysis::path_head(map, *module, segments[i], false);
    }
    if (found == nullptr) {
      // Only a name the program leaves free of modules and types means the
      // standard type.
      const bool free = !map.name_is_defined_in(*module, segments[0], analysis::Namespace::Module) &&
                        !map.name_is_defined_in(*module, segments[0], analysis::Namespace::Type);
      if (segments.size() == 1 && free && context.member_index->std) {
        if (const std::optional<Ty> declared = std_type_template(context, segments[0])) {
          type_members(context, *declared, items);
          // A pattern matches variants; a method is no value to match.
          bool in_pattern = false;
          for (std::optional<syntax::SyntaxNode> node = anchor->parent(); node && !in_pattern; node = node->parent()) {
            in_pattern = node->kind() == SyntaxKind::Pattern;
          }
          if (!in_pattern) std_method_values(context, segments[0], *declared, items);
        } else {
          std_declared_functions(context, segments[0], items);
        }
      }
      return finish_path_items(context, items);
    }
    if (!found->target_module) {
      // A path may end in a type: `Color::` names its variants and
      // associated functions.
      if (i + 1 == segments.size()) definition_type_members(context, *found, items);
      return finish_path_items(context, items);
    }
    module = *found->target_module;
  }

  // The module's own definitions: what its scope can name, so neither the
  // file chunk nor the members of its types. An enum's variants are named
  // through the enum: kezc refuses `shapes::Circle` for `shapes::Shape::Circle`.
  std::unordered_set<std::string> seen;
  for (const Definition& definition : map.definitions()) {
    if (definition.module != *module || definition.owner || definition.kind == analysis::DefinitionKind::Chunk ||
        !reachable_from(map, from, definition)) {
      continue;
    }
    if (!seen.insert(definition.name).second) continue;
    CompletionItem item = CompletionItem::make(definition.name, definition_completion_kind(definition.kind));
    item.resolve_target = definition_resolve_target(definition);
    item.base_score = 80;
    item.detail = definition_signature(*context.member_index, definition);
    item.documentation = definition.documentation();
    items.push_back(std::move(item));
  }
  return finish_path_items(context, items);
}

}  // namespace kez::ide::completion

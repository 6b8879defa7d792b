/*
 * Builds the list of edits offered for a place in a document. answer_code_action turns the
 * request's positions into byte offsets and takes one analysis snapshot, which the builders then
 * share. Fixes start from the diagnostics sent along, match arms from a walk over the file's
 * analysed bodies, and the comma from the text alone. Syntax and types come from the snapshot
 * while offsets index the document's text, so the builders check offsets against that text before
 * cutting from it. A builder that cannot make a fitting edit returns nothing, and its action is
 * left out of the answer.
 */
#include "server/lsp/code_actions.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "common/text/white_space.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/member_index.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/rename.hpp"
#include "server/ide/semantics.hpp"
#include "server/lsp/server.hpp"
#include "server/syntax/syntax_kind.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::lsp {

namespace {

using analysis::DefId;
using analysis::ProjectId;

CodeAction action_with_edit(std::string title, std::string kind, const std::string& uri, TextEdit edit) {
  CodeAction action;
  action.title = std::move(title);
  action.kind = std::move(kind);
  WorkspaceEdit workspace_edit;
  workspace_edit.changes[uri] = {std::move(edit)};
  action.edit = std::move(workspace_edit);
  return action;
}

// For edits that answer one diagnostic: the action carries it and is marked as preferred. Match
// arms and the comma use action_with_edit directly and so have neither.
CodeAction quick_fix(std::string title, const std::string& uri, TextEdit edit, const Diagnostic& fixed) {
  CodeAction action = action_with_edit(std::move(title), "quickfix", uri, std::move(edit));
  action.diagnostics = std::vector<Diagnostic>{fixed};
  action.is_preferred = true;
  return action;
}

// A code may be missing, a number or a string. Only the exact string matches, so the number 300 is
// not "W0300".
bool has_code(const Diagnostic& diagnostic, std::string_view code) {
  if (!diagnostic.code) return false;
  const auto* text = std::get_if<std::string>(&*diagnostic.code);
  return text != nullptr && *text == code;
}

// The token of the analysed text that starts at `offset`, if any.
std::optional<syntax::SyntaxToken> token_starting_at(const ide::Analysis& snapshot, FileId file,
                                                     std::uint32_t offset) {
  // The parse result is dereferenced without a test, so a file the snapshot has no text for must
  // leave here.
  if (snapshot.db().file_text(file) == nullptr) return std::nullopt;
  // Between two tokens the offset touches both; the right one is the one that starts there.
  const std::optional<syntax::SyntaxToken> token =
      snapshot.db().parse(file)->root.token_at_offset(offset).right_biased();
  // An offset in the middle of a token finds that token too, but its start differs and the answer
  // is none.
  if (!token || token->text_range().start != offset) return std::nullopt;
  return token;
}

// An unused variable keeps quiet under a name that starts with "_". A
// shorthand field keeps its field name: `x` becomes `x: _x`.
std::optional<CodeAction> underscore_rename(const ide::Analysis& snapshot, FileId file, const IndexedText& indexed,
                                            const std::string& uri, const Diagnostic& diagnostic) {
  const std::string& text = *indexed.text;
  const std::uint32_t start = to_offset(indexed, diagnostic.range.start);
  const std::uint32_t end = to_offset(indexed, diagnostic.range.end);
  // Turns away empty and reversed ranges, and keeps the substr below inside the text.
  if (end <= start || end > text.size()) return std::nullopt;
  const std::string name = text.substr(start, end - start);
  std::string replacement = "_" + name;
  // A binding that is a shorthand field keeps the field's name.
  if (snapshot.db().file_text(file) != nullptr &&
      ide::is_field_shorthand(snapshot.db().parse(file)->root, core::TextRange(start, end))) {
    replacement = name + ": " + replacement;
  }
  // The range of the name as found: a stale diagnostic from past the end of
  // the text must not give an edit outside it.
  const Range renamed{to_position(indexed, start), to_position(indexed, end)};
  return quick_fix("Rename to `_" + name + "` (suppress warning)", uri, TextEdit{renamed, std::move(replacement)},
                   diagnostic);
}

// The language writes `mut` in two places only: `let mut name` and the
// receiver `&mut self`. Parameters, `for` bindings, closure parameters and
// pattern bindings cannot take it, and an edit putting it there would not
// parse.
bool takes_mut(const ide::Analysis& snapshot, FileId file, std::uint32_t name_start) {
  const std::optional<syntax::SyntaxToken> name = token_starting_at(snapshot, file, name_start);
  if (!name) return false;
  const std::optional<syntax::SyntaxToken> before = ide::previous_significant(*name);
  if (!before) return false;
  // With `let mut x` the token before the name is `mut`, not `let`, so no second `mut` is offered.
  // The `let` must also sit directly in a let statement; under another node it does not count.
  if (before->kind() == syntax::SyntaxKind::KwLet) return before->parent().kind() == syntax::SyntaxKind::LetStmt;
  // For `&self` the name token is `self` and `&` stands right before it. A receiver by value has
  // no `&` there and is refused.
  return name->kind() == syntax::SyntaxKind::KwSelf && before->kind() == syntax::SyntaxKind::Amp;
}

// An assignment to an immutable variable: "mut " goes before the name where
// the variable is declared, which may be far from the assignment.
std::optional<CodeAction> add_mut(const ide::Analysis& snapshot, const IndexedText& indexed, FileId file,
                                  ProjectId project, const std::string& uri, const Diagnostic& diagnostic) {
  // Only the start of the diagnostic is used; how far it reaches plays no part.
  const ide::ProjectPosition assigned{file, to_offset(indexed, diagnostic.range.start), project};
  // The rename lookup serves here to get from a use to the name's declaration.
  const auto declared = ide::prepare_rename(snapshot, assigned);
  // The edit is filed under this document's URI and its position comes from this document's index,
  // so a declaration in another file cannot be reached.
  if (!declared || declared->file != file) return std::nullopt;
  if (!takes_mut(snapshot, file, declared->range.start)) return std::nullopt;
  // An empty range makes the edit an insertion: `let total` becomes `let mut total`.
  const Position at = to_position(indexed, declared->range.start);
  return quick_fix("Add `mut` to variable", uri, TextEdit{Range{at, at}, "mut "}, diagnostic);
}

// ---- Fill match arms

std::string variant_pattern(const analysis::Definition& variant) {
  const auto& signature = std::get<analysis::VariantSignature>(variant.signature().value);
  switch (signature.shape) {
    case analysis::VariantShape::Unit:
      return variant.name;
    case analysis::VariantShape::Tuple: {
      std::string out = variant.name + "(";
      // One `_` for each field: two fields give `P(_, _)`, none gives `P()`.
      for (std::size_t i = 0; i < signature.fields.size(); ++i) out += i == 0 ? "_" : ", _";
      return out + ")";
    }
    case analysis::VariantShape::Record:
      return variant.name + " { .. }";
  }
  return variant.name;
}

// The path a pattern names, or null for kinds without one, such as a wildcard or a plain binding.
// The pointer leads into the pattern, so it is good only while the body lives.
const std::vector<analysis::NameRefId>* pattern_path(const analysis::Pat& pat) {
  if (const auto* path = pat.get<analysis::Pat::Path>()) return &path->segments;
  if (const auto* tuple = pat.get<analysis::Pat::TupleStruct>()) return &tuple->path;
  if (const auto* record = pat.get<analysis::Pat::Record>()) return &record->path;
  return nullptr;
}

// The definitions the arms already name, each found through the last
// segment of its pattern's path.
std::set<DefId> covered_variants(const analysis::Body& body, const analysis::BodySourceMap& source_map,
                                 const analysis::Expr::Match& match, const ide::Semantics& semantics) {
  std::set<DefId> covered;
  for (const analysis::MatchArm& arm : match.arms) {
    for (analysis::PatId pat : arm.pats) {
      const auto* path = pattern_path(body.pat(pat));
      if (path == nullptr || path->empty()) continue;
      const analysis::SourceRange segment = source_map.name_ref_range(path->back());
      // Variants are compared by definition and not by spelling, so `K::B` covers `C::B` when K is
      // another name for C.
      if (auto found = semantics.find_def_at(segment.file, segment.start)) covered.insert(found->id);
    }
  }
  return covered;
}

// What each new arm's pattern starts with: a variant is named through its
// enum, since a bare name in a pattern binds whatever it matches. The
// arms already written show how this file names the enum; without one,
// the enum's name where it is in scope, else its path from the root.
std::string variant_qualifier(const analysis::Body& body, const analysis::BodySourceMap& source_map,
                              const analysis::Expr::Match& match, const ide::Semantics& semantics,
                              const analysis::DefMap& map, const analysis::Definition& enumeration,
                              const analysis::SourceRange& at, std::string_view text) {
  for (const analysis::MatchArm& arm : match.arms) {
    for (analysis::PatId pat : arm.pats) {
      const auto* path = pattern_path(body.pat(pat));
      // A path of one segment has no qualifier to copy.
      if (path == nullptr || path->size() < 2) continue;
      const analysis::SourceRange first = source_map.name_ref_range(path->front());
      const analysis::SourceRange last = source_map.name_ref_range(path->back());
      // Both segments must lie in this file, in order and inside the text, because the piece
      // between them is cut out below.
      if (first.file != at.file || last.file != at.file || first.start >= last.start || last.start > text.size()) {
        continue;
      }
      const auto found = semantics.find_def_at(last.file, last.start);
      // The pattern may name something outside this enum, whose qualifier would be wrong for the
      // new arms.
      if (!found || found->owner != enumeration.id) continue;
      // Copies the text from the first segment up to the last one, separators included: `K::B`
      // gives `K::`.
      return std::string(text.substr(first.start, last.start - first.start));
    }
  }
  if (const auto module = ide::completion::module_at_position(map, at.file, at.start)) {
    const analysis::Definition* named = ide::completion::resolve_lexical_name(map, *module, enumeration.name);
    // The bare name is used only if it leads to this very enum from here; the same name may stand
    // for another definition in this module.
    if (named != nullptr && named->id == enumeration.id) return enumeration.name + "::";
  }
  const std::optional<std::string> module_path = map.module_path(enumeration.module);
  return (module_path ? *module_path + "::" : std::string()) + enumeration.name + "::";
}

// An unguarded `_` or plain binding catches every value the arms above it
// leave, so nothing is missing; new arms put above it would take values it
// handles.
bool has_catch_all(const analysis::Body& body, const analysis::Expr::Match& match) {
  for (const analysis::MatchArm& arm : match.arms) {
    // A guard can turn a value away, so a guarded `_` does not catch everything.
    if (arm.guard) continue;
    for (analysis::PatId pat : arm.pats) {
      const analysis::Pat& p = body.pat(pat);
      if (p.get<analysis::Pat::Wildcard>() != nullptr || p.get<analysis::Pat::Binding>() != nullptr) return true;
    }
  }
  return false;
}

// One match expression with the analysis results of the body it stands in. These are references to
// what the caller holds, so a site must not outlive that body's turn in the loop.
struct MatchSite {
  const analysis::Body& body;
  const analysis::BodySourceMap& source_map;
  const analysis::InferenceResult& inference;
  const analysis::Expr::Match& match;
  analysis::SourceRange range;
};

// What all matches of one request share. `members` may be null, and fill_match_arms then offers
// nothing.
struct ProjectView {
  const analysis::DefMap& map;
  const analysis::MemberIndex* members;
  const ide::Semantics& semantics;
};

// Offers one arm for each variant that no arm names yet, inserted right after the match's opening
// brace. It settles the enum from the scrutinee's type, collects the variants already covered, and
// writes the rest in the indentation of the line where the match starts.
std::optional<CodeAction> fill_match_arms(const MatchSite& site, const ProjectView& project,
                                          const IndexedText& indexed, const std::string& uri) {
  const std::string& text = *indexed.text;
  // The range comes from the analysis and the text from the document. Offsets used below lie
  // within this range, so the check keeps them inside the text.
  if (project.members == nullptr || site.range.end > text.size()) return std::nullopt;
  if (has_catch_all(site.body, site.match)) return std::nullopt;
  const analysis::Ty& scrutinee = site.inference.expr_type(site.match.scrutinee);
  if (!scrutinee.is(analysis::TyKind::Named)) return std::nullopt;
  const analysis::Definition* enumeration = project.map.definition(scrutinee.named().def);
  if (enumeration == nullptr || enumeration->kind != analysis::DefinitionKind::Enum) return std::nullopt;
  const std::optional<analysis::Ty> enum_ty = project.members->type_template(enumeration->id);
  if (!enum_ty) return std::nullopt;

  const std::set<DefId> covered = covered_variants(site.body, site.source_map, site.match, project.semantics);

  const std::size_t line_start = [&]() -> std::size_t {
    const std::size_t newline = std::string_view(text).substr(0, site.range.start).rfind('\n');
    return newline == std::string_view::npos ? 0 : newline + 1;
  }();
  // The indentation is that of the whole line and not the column of `match`: for `    let a =
  // match e {` it is four spaces. Tabs are copied as they stand.
  std::size_t indent_end = line_start;
  while (indent_end < text.size() && (text[indent_end] == ' ' || text[indent_end] == '\t')) ++indent_end;
  const std::string match_indent = text.substr(line_start, indent_end - line_start);
  const std::string arm_indent = match_indent + "    ";

  const std::string qualifier = variant_qualifier(site.body, site.source_map, site.match, project.semantics,
                                                  project.map, *enumeration, site.range, text);
  std::string arms;
  std::size_t count = 0;
  for (const analysis::MemberCandidate& candidate : project.members->associated_candidates(*enum_ty)) {
    const DefId* def = candidate.resolution.origin.def();
    if (def == nullptr || covered.contains(*def)) continue;
    const analysis::Definition* variant = project.map.definition(*def);
    // The candidates may hold other members of the type, so only definitions with a variant
    // signature become arms.
    if (variant == nullptr || !std::holds_alternative<analysis::VariantSignature>(variant->signature().value)) continue;
    // Line breaks go between the arms only; whether one follows the last arm is decided at the
    // insertion point.
    if (count++ > 0) arms += '\n';
    arms += arm_indent + qualifier + variant_pattern(*variant) + " => todo(),";
  }
  if (count == 0) return std::nullopt;

  const std::uint32_t scrutinee_end = site.source_map.expr_range(site.match.scrutinee).end;
  if (scrutinee_end > site.range.end) return std::nullopt;
  // The search starts behind the scrutinee, so a brace inside the scrutinee is not taken for the
  // one that opens the arms, and it stops at the end of the match.
  const std::size_t brace = std::string_view(text).substr(0, site.range.end).find('{', scrutinee_end);
  if (brace == std::string_view::npos) return std::nullopt;
  const std::uint32_t insert_at = static_cast<std::uint32_t>(brace + 1);
  std::string inserted = "\n" + arms;
  // A line break right after the brace already ends the last new arm. Otherwise one is added with
  // the match's indentation, so that the closing brace or first old arm after it starts on its own
  // line.
  if (insert_at >= text.size() || text[insert_at] != '\n') inserted += "\n" + match_indent;
  const Position at = to_position(indexed, insert_at);
  return action_with_edit("Fill match arms (" + std::to_string(count) + " missing)", "quickfix", uri,
                          TextEdit{Range{at, at}, std::move(inserted)});
}

// The requested range is taken as sent: an end before its start touches
// only what both ends touch.
struct Requested {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Tries every match in this file's bodies that the request touches. Nested matches are looked at
// one by one, so a single position can yield several actions.
void add_match_arm_actions(const ide::Analysis& snapshot, const std::shared_ptr<const analysis::DefMap>& map,
                           ProjectId project, FileId file, Requested requested, const IndexedText& indexed,
                           const std::string& uri, std::vector<CodeAction>& out) {
  const analysis::BaseDb& db = snapshot.db();
  const auto members = db.member_index_for_map(analysis::DefMapKey{analysis::kProjectMap, project.value}, map);
  const ide::Semantics semantics(db, map);
  const ProjectView view{*map, members.get(), semantics};
  for (const analysis::Definition& definition : map->definitions()) {
    // Skipped before lowering and inference, so that work is done only for bodies of the asked
    // file.
    if (!ide::owns_body(definition.kind) || definition.range.file != file) continue;
    const auto lowered = db.body_with_source_map(definition.id);
    const auto inference = db.infer(definition.id);
    if (!lowered || !lowered->body || !lowered->source_map || !inference) continue;
    const analysis::Body& body = *lowered->body;
    // The index of an expression is also its id, which the source map is asked with.
    for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
      const auto* match = body.exprs[i].get<analysis::Expr::Match>();
      if (match == nullptr) continue;
      const analysis::SourceRange range = lowered->source_map->expr_range(analysis::ExprId(i));
      // Both ends count as touching: for a match at 20 to 30, a cursor at 30 still gets the action
      // and one at 31 does not.
      if (range.file != file || requested.end < range.start || requested.start > range.end) continue;
      const MatchSite site{body, *lowered->source_map, *inference, *match, range};
      if (auto action = fill_match_arms(site, view, indexed, uri)) out.push_back(std::move(*action));
    }
  }
}

// ---- Trailing comma

std::optional<CodeAction> remove_trailing_comma(const IndexedText& indexed, std::uint32_t offset,
                                                const std::string& uri) {
  const std::string& text = *indexed.text;
  if (offset >= text.size() || text[offset] != ',') return std::nullopt;
  std::size_t next = offset + 1;
  while (next < text.size()) {
    // White space can take several bytes, as U+3000 does with three, so the scan goes by code
    // point. An invalid sequence ends it.
    const text::Decoded decoded = text::decode_utf8(text, next);
    if (!decoded.valid || !text::is_white_space(decoded.code_point)) break;
    next += decoded.length;
  }
  // What follows must be a closing bracket. In `g(1, 2)` the scan stops at `2`, so that comma
  // stays.
  if (next >= text.size() || (text[next] != ')' && text[next] != ']' && text[next] != '}')) return std::nullopt;
  const Position at = to_position(indexed, offset);
  // A comma is one character wide on its line, so the edit ends one further on. The white space
  // behind it is left alone.
  return action_with_edit("Remove trailing comma", "refactor.rewrite", uri,
                          TextEdit{Range{at, Position{at.line, at.character + 1}}, ""});
}

}  // namespace

void answer_code_action(Server& server, const RequestId& id, const CodeActionParams& params) {
  const auto file = server.file_id_for_uri(params.uri);
  const auto indexed = file ? server.source_line_index(*file) : std::nullopt;
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  const std::uint32_t start = to_offset(*indexed, params.range.start);
  const std::uint32_t end = to_offset(*indexed, params.range.end);
  // Stays empty for a document that belongs to no project. The underscore rename works without
  // one; the other actions need it.
  std::optional<ProjectId> project;
  if (auto it = server.file_projects().find(*file); it != server.file_projects().end()) project = it->second;
  // Taken once, so that all actions of the answer are worked out from the same state.
  const ide::Analysis snapshot = server.host().snapshot();

  std::vector<CodeAction> actions;
  for (const Diagnostic& diagnostic : params.diagnostics) {
    std::optional<CodeAction> fix;
    if (has_code(diagnostic, "W0300")) {
      fix = underscore_rename(snapshot, *file, *indexed, params.uri, diagnostic);
    } else if (has_code(diagnostic, "E0212") && project) {
      fix = add_mut(snapshot, *indexed, *file, *project, params.uri, diagnostic);
    }
    if (fix) actions.push_back(std::move(*fix));
  }

  const auto map = project ? snapshot.db().project_def_map(*project) : nullptr;
  if (map) {
    add_match_arm_actions(snapshot, map, *project, *file, Requested{start, end}, *indexed, params.uri, actions);
    // Looks only at the start of the requested range: a comma further inside a selection is not
    // offered.
    if (auto action = remove_trailing_comma(*indexed, start, params.uri)) actions.push_back(std::move(*action));
  }
  server.send_result(id, to_json(actions));
}

}  // namespace kez::lsp

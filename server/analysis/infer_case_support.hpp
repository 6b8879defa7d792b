/*
 * Turns the result of inferring one function body into plain strings, so that a test can compare
 * types, findings and call records with expected text. The table-driven path starts in
 * `check_body_cases`, which infers each source, takes the body of `f`, and compares
 * `binding_types_of` and `type_findings_of` with the case. Findings go through `render_finding`,
 * which relies on `source_at` to cut the source text a finding points to out of the file. Call
 * records take a separate path: `expect_call_infos` finds a call by its text with `call_at` and
 * renders its record with `call_info_text`. The helpers keep no state between calls and only read
 * the file and body given to them.
 */
#pragma once
// Small-body inference cases for the driver, call, method and pattern
// tests: each case is a source text whose function `f` is inferred, the
// types of its named bindings and root, and its findings rendered one per
// line.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "server/analysis/infer_test_support.hpp"

namespace kez::analysis::testing {

// `range` holds start and end offsets, with the end excluded, into the text of the file it names.
// Only spaces and newlines are trimmed from the two ends; a tab there stays, and so does spacing
// inside the text.
inline std::string source_at(const InferredFile& file, SourceRange range) {
  std::string text = file.text_of(range.file).substr(range.start, range.end - range.start);
  const auto first = text.find_first_not_of(" \n");
  // Text that is blank throughout is returned as it is: with `first` at `npos`, the `substr` below
  // would throw.
  if (first == std::string::npos) return text;
  // The +1 keeps the last character: for " x + 1\n", `first` is 1 and the last kept index is 5, so
  // 5 characters are taken, "x + 1".
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// The result brings its own leading " @", so callers append it directly. Places found through a
// pattern, binding or exit range write the " @" themselves.
inline std::string expr_at(const InferredFile& file, const InferredBody& b, ExprId id) {
  return " @" + source_at(file, b.lowered.source_map.expr_range(id));
}

inline std::string mutation_name(TableMutationKind kind) {
  switch (kind) {
    case TableMutationKind::ArrayRemove: return "array remove";
    case TableMutationKind::ArrayRemoveCurrent: return "array remove current";
    case TableMutationKind::ArrayResize: return "array resize";
    case TableMutationKind::HashAssign: return "hash assign";
    case TableMutationKind::HashInsert: return "hash insert";
  }
  // Reached only for a value outside the cases above. The switch has no `default`, so compilers
  // that check enum coverage can point out a kind added later.
  return "?";
}

// One line per finding: its kind, its types and the source it is shown at.
inline std::string render_finding(const InferredFile& file, const InferredBody& b, const InferenceDiagnostic& d) {
  using D = InferenceDiagnostic;
  // The kinds are tried one after another, and the first that `d` holds gives the line. Expected
  // strings in tests repeat these formats exactly, so changing a word or separator here changes
  // what the tests must say.
  if (const auto* x = d.get<D::ExprMismatch>()) {
    return "mismatch" + x->context.suffix() + ": " + x->expected.to_string() + " / " + x->found.to_string() +
           expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::PatMismatch>()) {
    return "pattern mismatch" + x->context.suffix() + ": " + x->expected.to_string() + " / " +
           x->found.to_string() + " @" + source_at(file, b.lowered.source_map.pat_range(x->pat));
  }
  if (const auto* x = d.get<D::ExpectedBool>()) return "expected bool: " + x->found.to_string() + expr_at(file, b, x->expr);
  if (const auto* x = d.get<D::ArgumentCount>()) {
    return "argument count " + std::to_string(x->expected) + "/" + std::to_string(x->found) + expr_at(file, b, x->call);
  }
  if (const auto* x = d.get<D::NotCallable>()) return "not callable: " + x->callee_ty.to_string() + expr_at(file, b, x->callee);
  if (const auto* x = d.get<D::NotIterable>()) {
    return "not iterable: " + x->iterable_ty.to_string() + expr_at(file, b, x->iterable);
  }
  if (const auto* x = d.get<D::UnknownMethod>()) {
    return "unknown method " + x->name + " on " + x->receiver_ty.to_string() + expr_at(file, b, x->call);
  }
  if (const auto* x = d.get<D::InvalidUnary>()) {
    return "invalid unary " + std::string(unary_op_text(x->op)) + ": " + x->operand_ty.to_string() +
           expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::InvalidBinary>()) {
    return "invalid binary " + std::string(binary_op_text(x->op)) + ": " + x->lhs_ty.to_string() + ", " +
           x->rhs_ty.to_string() + expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::InvalidTry>()) return "invalid try: " + x->operand_ty.to_string() + expr_at(file, b, x->operand);
  if (const auto* x = d.get<D::BreakWithValue>()) return "break with value" + expr_at(file, b, x->value);
  if (const auto* x = d.get<D::InvalidOptionalChain>()) {
    return "invalid optional chain: " + x->receiver_ty.to_string() + expr_at(file, b, x->receiver);
  }
  if (const auto* x = d.get<D::UnsatisfiedTraitBound>()) {
    const Definition* trait = file.map().definition(x->trait_id);
    return "unsatisfied bound " + x->ty.to_string() + ": " + (trait ? trait->name : std::string("?")) +
           expr_at(file, b, x->call);
  }
  if (const auto* x = d.get<D::UnsafeTableMutation>()) return mutation_name(x->kind) + expr_at(file, b, x->expr);
  if (const auto* x = d.get<D::ImmutableAssignment>()) return "immutable " + x->name + expr_at(file, b, x->target);
  if (const auto* x = d.get<D::ImmutableReceiver>()) {
    return "immutable receiver " + x->name + "." + x->method + expr_at(file, b, x->call);
  }
  if (const auto* x = d.get<D::MethodAsValue>()) return "method as value " + x->path + expr_at(file, b, x->expr);
  if (const auto* x = d.get<D::MethodPathCall>()) return "method path call " + x->path + expr_at(file, b, x->call);
  if (const auto* x = d.get<D::PrivateMethod>()) {
    return "private method " + x->name + " of " + x->owner + expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::TryReturnMismatch>()) {
    return std::string(x->closure ? "try return mismatch (closure): " : "try return mismatch: ") + x->operand_ty.to_string() + " / " + x->return_ty.to_string() +
           expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::PatternPayload>()) {
    // The expected count comes before the found one, and "unit" stands for an absent count: a
    // variant `Has` with 1 expected and 2 found starts as "pattern payload Has 1/2".
    return "pattern payload " + x->variant + " " + (x->expected ? std::to_string(*x->expected) : "unit") + "/" +
           std::to_string(x->found) + " @" + source_at(file, b.lowered.source_map.pat_range(x->pat));
  }
  if (const auto* x = d.get<D::LoopExitOutside>()) {
    // A jump is located by its index into `exit_ranges`, not by an expression id, so `expr_at`
    // cannot be used here.
    return std::string(x->is_continue ? "continue" : "break") +
           (x->kept_closure ? " in a closure of its own @" : " outside a loop @") +
           source_at(file, b.lowered.source_map.exit_ranges.at(x->exit));
  }
  if (const auto* x = d.get<D::AlternativeBinding>()) {
    // The two types are shown only when both are present; otherwise the line gives just the name
    // and the place.
    const std::string types = x->first && x->other ? " " + x->first->to_string() + "/" + x->other->to_string() : "";
    return "alternatives bind " + x->name + types + " @" +
           source_at(file, b.lowered.source_map.binding_range(x->binding));
  }
  if (const auto* x = d.get<D::IteratorArguments>()) {
    return std::string(x->adapter ? "adapter " : "consumer ") + x->name + " arguments" + expr_at(file, b, x->call);
  }
  if (const auto* x = d.get<D::NonExhaustiveMatch>()) return "non-exhaustive match" + expr_at(file, b, x->scrutinee);
  if (const auto* x = d.get<D::TypeAsValue>()) {
    return std::string(x->is_module ? "module " : x->is_enum ? "enum " : "struct ") + x->name + " as value" +
           expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::TraitMemberPath>()) return "trait member path " + x->path + expr_at(file, b, x->expr);
  if (const auto* x = d.get<D::MissingField>()) {
    return "missing field " + x->name + " of " + x->literal_ty.to_string() + expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::StandardBound>()) {
    return std::string(x->clone ? "not Clone: " : "not ToString: ") + x->ty.to_string() +
           (x->param.empty() ? "" : " for " + x->param + " of " + x->callee) + expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::Refusal>()) {
    // The most specific place wins: binding, then pattern, then expression. The order matters
    // because a refusal can carry both: `refuse_unknown_closure_params` passes the body's root as
    // the expression along with the parameter's binding, and testing the expression first would
    // show the whole body.
    const std::string at = x->binding ? " @" + source_at(file, b.lowered.source_map.binding_range(*x->binding))
                           : x->pat   ? " @" + source_at(file, b.lowered.source_map.pat_range(*x->pat))
                                      : expr_at(file, b, x->expr);
    return "refused: " + x->message + at;
  }
  if (const auto* x = d.get<D::FormatTemplate>()) {
    // The pair is printed as its two numbers joined by a plus, so (3, 2) becomes " [3+2]", placed
    // after the source text. Without a part nothing is added.
    const std::string part =
        x->part ? " [" + std::to_string(x->part->first) + "+" + std::to_string(x->part->second) + "]" : "";
    return "template: " + x->message + expr_at(file, b, x->expr) + part;
  }
  if (const auto* x = d.get<D::RepeatedMapKey>()) {
    return "repeated key " + x->written + expr_at(file, b, x->expr) + " first" + expr_at(file, b, x->first);
  }
  if (const auto* x = d.get<D::UnknownField>()) {
    return "unknown field " + x->name + " on " + x->receiver_ty.to_string() + expr_at(file, b, x->expr);
  }
  if (const auto* x = d.get<D::AssociatedCall>()) {
    return "associated call " + x->owner + "::" + x->name + expr_at(file, b, x->call);
  }
  if (const auto* x = d.get<D::PatternNamesNoVariant>()) {
    // `standard_variant` is tested before `record`, so a finding with both flags set reads "no
    // struct variant".
    return std::string(x->standard_variant ? "no struct variant " : x->record ? "no struct or variant " : "no variant ") +
           x->path + " @" + source_at(file, b.lowered.source_map.pat_range(x->pat));
  }
  if (const auto* x = d.get<D::UnresolvedName>()) {
    return "unresolved " + x->path +
           (x->pat ? " @" + source_at(file, b.lowered.source_map.pat_range(*x->pat)) : expr_at(file, b, x->expr));
  }
  if (const auto* x = d.get<D::UnknownMember>()) {
    return "no member " + x->owner + "::" + x->member +
           (x->pat ? " @" + source_at(file, b.lowered.source_map.pat_range(*x->pat)) : expr_at(file, b, x->expr));
  }
  // A kind without a branch above still yields a line with its tag number, so the finding keeps
  // its place in the list and shows up in a comparison.
  return "diagnostic " + std::to_string(d.tag());
}

// Every named binding with its type in arena order, then `=>` and the type
// of the body's root.
inline std::string binding_types_of(const InferredBody& b) {
  std::string out;
  const Body& body = b.lowered.body;
  // Binding ids are indexes into the arena, so counting up to its size visits them all. The order
  // is that of the arena, which expected strings must follow.
  for (std::uint32_t i = 0; i < body.bindings.size(); ++i) {
    const Binding& binding = body.binding(BindingId(i));
    // Bindings without a name are left out, so they cannot be checked through this string.
    if (!binding.name) continue;
    // The separator follows every binding, the last included: one binding `x` and a root that both
    // print as i64 give "x: i64, => i64". With no named binding the string starts at "=>".
    out += *binding.name + ": " + b.result.binding_type(BindingId(i)).to_string() + ", ";
  }
  return out + "=> " + b.result.expr_type(body.root).to_string();
}

// Renders the diagnostics in the order inference stored them, name findings included, unlike
// `type_findings_of`.
inline std::vector<std::string> findings_of(const InferredFile& file, const InferredBody& b) {
  std::vector<std::string> out;
  for (const InferenceDiagnostic& d : b.result.diagnostics) out.push_back(render_finding(file, b, d));
  return out;
}

// Covers just these two kinds. Related ones, such as `PatternNamesNoVariant`, do not count as name
// findings and so stay in what the case tables compare.
inline bool is_name_finding(const InferenceDiagnostic& d) {
  return d.get<InferenceDiagnostic::UnresolvedName>() != nullptr || d.get<InferenceDiagnostic::UnknownMember>() != nullptr;
}

// The findings of the typing rules alone: the case tables write their
// bodies with free names (`pairs`, `zz`) to get unknown types, which the
// name check rightly reports; names have cases of their own.
inline std::vector<std::string> type_findings_of(const InferredFile& file, const InferredBody& b) {
  std::vector<std::string> out;
  for (const InferenceDiagnostic& d : b.result.diagnostics) {
    if (!is_name_finding(d)) out.push_back(render_finding(file, b, d));
  }
  return out;
}

struct BodyCase {
  const char* name;
  const char* source;
  const char* types;  // of the body of `f`
  // Compared in full and in order; an empty list demands that no typing finding is reported.
  std::vector<std::string> findings;
};

inline void check_body_cases(const std::vector<BodyCase>& cases) {
  for (const BodyCase& c : cases) {
    // Adds the case's name to failure messages, as the whole table runs inside one test.
    SCOPED_TRACE(c.name);
    const InferredFile file(c.source);
    const InferredBody* b = file.body("f");
    // A fatal assertion returns from this function, so a source without a body for `f` also ends
    // the cases after it. The two expectations below let the loop go on.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(binding_types_of(*b), c.types);
    EXPECT_EQ(type_findings_of(file, *b), c.findings);
  }
}

// The first call or method-call expression whose source text is `text`.
inline std::optional<ExprId> call_at(const InferredFile& file, const InferredBody& b, std::string_view text) {
  const Body& body = b.lowered.body;
  // The search runs in arena order, so among calls with the same text the one with the lowest id
  // is returned.
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const Expr& e = body.exprs[i];
    if (!e.get<Expr::Call>() && !e.get<Expr::MethodCall>()) continue;
    // The source side is already trimmed, so `text` must have no spaces at its ends and must match
    // the inner spacing exactly.
    if (source_at(file, b.lowered.source_map.expr_range(ExprId(i))) == text) return ExprId(i);
  }
  return std::nullopt;
}

// "params -> ret [target]" of the call's record, or "none".
inline std::string call_info_text(const InferredBody& b, ExprId call) {
  const CallInfo* info = b.result.call_info(call);
  if (info == nullptr) return "none";
  std::string out = "(";
  for (std::size_t i = 0; i < info->params.size(); ++i) out += (i ? ", " : "") + info->params[i].to_string();
  // Indexed by the numeric value of `target.kind`, so the names must keep the order of that enum,
  // and a new kind needs an entry here.
  static const char* const targets[] = {"definition", "closure", "standard", "unknown"};
  return out + ") -> " + info->ret.to_string() + " [" + targets[info->target.kind] + "]";
}

// The call info of each call written as `call`, as `call_info_text` gives it.
struct CallInfoRow {
  const char* call;
  const char* info;
};
inline void expect_call_infos(const InferredFile& file, const InferredBody& b, std::initializer_list<CallInfoRow> rows) {
  for (const CallInfoRow& row : rows) {
    SCOPED_TRACE(row.call);
    const auto call = call_at(file, b, row.call);
    // Guards the dereference below. On failure the remaining rows are skipped, but the calling
    // test carries on after this function returns.
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call_info_text(b, *call), row.info);
  }
}

}  // namespace kez::analysis::testing

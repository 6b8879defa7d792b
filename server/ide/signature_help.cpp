#include "server/ide/signature_help.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "server/analysis/body.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/std_library.hpp"
#include "server/ide/completion.hpp"

namespace kez::ide {

namespace {

using analysis::Body;
using analysis::BodySourceMap;
using analysis::CallableSignature;
using analysis::Definition;
using analysis::Expr;
using analysis::ExprId;
using analysis::InferenceResult;
using analysis::Ty;

using ParameterNames = std::vector<std::optional<std::string>>;

bool holds(const analysis::SourceRange& range, FileId file, std::uint32_t offset) {
  return range.file == file && range.start <= offset && offset < range.end;
}

// A call whose argument list is still open where the user types: it has no
// `)` yet, so its range ends at its last argument or comma, and only white
// space lies between there and the cursor.
bool open_before(const analysis::SourceRange& range, FileId file, std::uint32_t offset, std::string_view text) {
  if (range.file != file || range.start >= range.end || range.end > offset || offset > text.size()) return false;
  if (text[range.end - 1] == ')') return false;
  return text.substr(range.end, offset - range.end).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The shortest call around the offset; on equal length the lowest id, which
// the ascending walk meets first.
std::optional<ExprId> innermost_call(const Body& body, const BodySourceMap& source_map, FileId file,
                                     std::uint32_t offset, std::string_view text) {
  std::optional<ExprId> best;
  std::uint32_t best_length = 0;
  const std::size_t count = std::min(body.exprs.size(), source_map.expr_ranges.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Expr& expr = body.exprs[i];
    if (!expr.get<Expr::Call>() && !expr.get<Expr::MethodCall>()) continue;
    const analysis::SourceRange& range = source_map.expr_ranges[i];
    if (!holds(range, file, offset) && !open_before(range, file, offset, text)) continue;
    const std::uint32_t length = range.end - range.start;
    if (!best || length < best_length) {
      best = ExprId(static_cast<std::uint32_t>(i));
      best_length = length;
    }
  }
  return best;
}

// The declared parameter names of a project callable; none for anything
// else, so that the types are shown alone.
ParameterNames callable_names(const Definition* definition) {
  if (definition == nullptr) return {};
  const auto* signature = std::get_if<CallableSignature>(&definition->signature().value);
  if (signature == nullptr) return {};
  ParameterNames names;
  names.reserve(signature->params.size());
  for (const analysis::ParameterData& param : signature->params) names.push_back(param.name);
  return names;
}

struct CallShape {
  Ty callable;
  ParameterNames names;
  std::span<const ExprId> args;
  // Takes more arguments than its parameters: shown as a last "..."
  // parameter, which every further argument is on.
  bool variadic = false;
};

bool is_variadic(const Definition* definition) {
  const auto* signature = definition ? std::get_if<CallableSignature>(&definition->signature().value) : nullptr;
  return signature != nullptr && signature->variadic;
}

std::optional<CallShape> method_call_shape(const Expr::MethodCall& call, const Body& body,
                                           const InferenceResult& inference, const ProjectQueryData& data) {
  const std::optional<std::string>& name = body.name_ref(call.method).name;
  if (!name) return std::nullopt;
  // Inference's own resolution carries the types this call gave the
  // method's generics; a call it could not type is looked up afresh.
  std::optional<analysis::MemberResolution> resolution;
  if (const analysis::MemberResolution* recorded = inference.member_resolution(call.method);
      recorded != nullptr && recorded->ty.is_callable()) {
    resolution = *recorded;
  } else {
    resolution = data.member_index->resolve_method(inference.expr_type(call.receiver), *name);
  }
  if (!resolution || !resolution->ty.is_callable()) return std::nullopt;
  // Standard-library methods are shown by their types only.
  const analysis::DefId* def = resolution->origin.def();
  ParameterNames names = def ? callable_names(data.def_map->definition(*def)) : ParameterNames{};
  return CallShape{std::move(resolution->ty), std::move(names), call.args};
}

std::optional<CallShape> call_shape(const Expr::Call& call, const Body& body, const InferenceResult& inference,
                                    const ProjectQueryData& data) {
  const Ty& callee = inference.expr_type(call.callee);
  if (!callee.is_callable()) return std::nullopt;
  // The names are those of the callable the callee's type comes from: a
  // function or associated function of the program, whatever path names
  // it. A local closure or a standard function has no names to show, even
  // where a function of the same name exists.
  ParameterNames names;
  bool variadic = false;
  if (callee.is(analysis::TyKind::Function) && callee.callable().origin) {
    const Definition* definition = data.def_map->definition(*callee.callable().origin);
    names = callable_names(definition);
    variadic = is_variadic(definition);
  } else if (callee.is(analysis::TyKind::Function) && data.member_index->std) {
    // A standard free function is typed without an origin; its one-name
    // path says which it is.
    const auto* path = body.expr(call.callee).get<Expr::Path>();
    if (path != nullptr && path->segments.size() == 1) {
      if (const std::optional<std::string>& name = body.name_ref(path->segments[0]).name) {
        const analysis::StdFunction* function = data.member_index->std->function_named(*name);
        variadic = function != nullptr && function->variadic;
      }
    }
  }
  return CallShape{callee, std::move(names), call.args, variadic};
}

// Arguments that end at or before the cursor are done with; the first one
// around the cursor is the one being written.
std::uint32_t active_parameter(std::span<const ExprId> args, const BodySourceMap& source_map, std::uint32_t offset,
                               std::size_t parameter_count) {
  std::uint32_t done = 0;
  for (ExprId arg : args) {
    if (arg.value >= source_map.expr_ranges.size()) continue;
    const analysis::SourceRange& range = source_map.expr_ranges[arg.value];
    if (range.end <= offset) {
      ++done;
      continue;
    }
    if (range.start > offset) continue;
    break;
  }
  if (parameter_count == 0) return 0;
  return std::min<std::uint32_t>(done, static_cast<std::uint32_t>(parameter_count - 1));
}

}  // namespace

std::optional<SignatureHelpResult> signature_help(const Analysis& analysis, const ProjectPosition& position) {
  const analysis::FileText text = analysis.db().file_text(position.file);
  if (!text) return std::nullopt;
  const auto offset = static_cast<std::uint32_t>(std::min<std::size_t>(position.offset, text->size()));
  const ProjectPosition clamped{position.file, offset, position.project};
  const std::optional<ProjectQueryData> data = semantic_query_data(analysis, clamped);
  if (!data) return std::nullopt;
  const std::optional<BodyContext> found =
      completion::find_containing_body_data(analysis.db(), *data->def_map, position.file, offset);
  if (!found || !found->inference) return std::nullopt;
  const Body& body = *found->body;
  const std::optional<ExprId> call = innermost_call(body, *found->source_map, position.file, offset, *text);
  if (!call) return std::nullopt;

  std::optional<CallShape> shape;
  if (const auto* method = body.expr(*call).get<Expr::MethodCall>()) {
    shape = method_call_shape(*method, body, *found->inference, *data);
  } else {
    shape = call_shape(*body.expr(*call).get<Expr::Call>(), body, *found->inference, *data);
  }
  if (!shape) return std::nullopt;

  const analysis::CallableTy& callable = shape->callable.callable();
  SignatureHelpResult result;
  result.parameters.reserve(callable.params.size());
  for (std::size_t i = 0; i < callable.params.size(); ++i) {
    std::string label;
    if (i < shape->names.size() && shape->names[i]) label = *shape->names[i] + ": ";
    label += callable.params[i].to_string();
    result.parameters.push_back(std::move(label));
  }
  if (shape->variadic) result.parameters.emplace_back("...");
  result.label = "fn(";
  for (std::size_t i = 0; i < result.parameters.size(); ++i) {
    if (i > 0) result.label += ", ";
    result.label += result.parameters[i];
  }
  result.label += ") -> " + callable.ret.to_string();
  result.active_parameter = active_parameter(shape->args, *found->source_map, offset, result.parameters.size());
  return result;
}

}  // namespace kez::ide

// Functions of "lua-result" extern blocks: Lua functions that answer a value
// and an error (nil on success) are presented to Kez as returning Result.
#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

namespace {

// The builtin Result as a parameter type is written `Result<..>`.
bool is_result_type(const ast::Type& type) {
  const auto* named = std::get_if<ast::Type::Named>(&type);
  return named != nullptr && named->name == "Result";
}

}  // namespace

// Emits a temporary holding the raw Lua function, then a wrapper that calls it and packs its two
// answers into a Result. For `read(path, mode)`, a plain `path` is handed on as it is, while a
// Result `mode` is split into two arguments.
void Codegen::bind_result_extern(const ast::ExternFn& decl, std::uint32_t def) {
  builder.push_anchor(decl.name_range);
  std::optional<Place> place;
  // The layout's own place wins; the extern's id is tried only when there is none, and with
  // neither the lowering stops.
  if (auto it = layout.definitions.find(def); it != layout.definitions.end()) place = it->second;
  if (!place && def < facts.names.definitions.size() && facts.names.definitions[def].extern_id) {
    place = target_place(TargetRef::extern_fn(hir::ExternId{*facts.names.definitions[def].extern_id}));
  }
  if (!place) core::internal_stop("resolved extern has a backend place");
  lua_ir::FunctionTarget function_target;
  // Only a root-module extern of a non-modular build becomes a `local function`; otherwise the
  // wrapper is assigned to the full path of its place.
  if (!modular && def < facts.names.definitions.size() && definition(def).module == 0) {
    function_target = lua_ir::FunctionTarget::local(place->text());
  } else {
    function_target = lua_ir::FunctionTarget::path(place->segments());
  }
  // The raw function has to be fetched before the wrapper is defined: the wrapper may take the
  // same global name, and a later lookup would then find the wrapper itself. The `assert` makes a
  // missing function fail when this line runs, not at the first call.
  const std::string raw = temporary();
  local(raw, Expr::call(Expr::name("assert"),
                        {Expr::index(Expr::name("_G"), Expr::string(lua_ir::lua_string(decl.name))),
                         Expr::string(lua_ir::lua_string("missing Lua extern `" + decl.name + "`"))}));
  std::vector<std::string> params;
  for (const auto& p : decl.params) params.push_back(layout.local_name(current_module, p.name));
  builder.begin_function(std::move(function_target), params);
  ExprList arguments;
  for (std::size_t i = 0; i < decl.params.size(); ++i) {
    if (!is_result_type(decl.params[i].ty)) {
      arguments.push_back(Expr::name(params[i]));
      continue;
    }
    // A Result argument reaches Lua in its own convention: value and error.
    const std::string ok = temporary();
    const std::string err = temporary();
    // Both names start as nil and one branch fills one of them, so Lua gets either `(value, nil)`
    // or `(nil, error)`.
    builder.local({ok, err}, {});
    const Expr param = Expr::name(params[i]);
    builder.begin_if(result_is_ok(param));
    builder.assign(Expr::name(ok), result_payload(param));
    builder.begin_else();
    builder.assign(Expr::name(err), result_payload(param));
    builder.end_block();
    arguments.push_back(Expr::name(ok));
    arguments.push_back(Expr::name(err));
  }
  const std::string value = temporary();
  const std::string failure = temporary();
  builder.local({value, failure}, {Expr::call(Expr::name(raw), std::move(arguments))});
  // The comparison is with nil and is not a truth test, so an error of `false` still counts as a
  // failure.
  builder.begin_if(Expr::binary(Expr::name(failure), lua_ir::BinaryOp::Ne, Expr::nil()));
  builder.statement({lua_ir::Statement::Return{{standard_call("std::result", "err", {Expr::name(failure)})}}});
  builder.end_block();
  builder.statement({lua_ir::Statement::Return{{standard_call("std::result", "ok", {Expr::name(value)})}}});
  builder.end_block();
  builder.pop_anchor();
}

}  // namespace kez::codegen

#pragma once
// Checked annotation values as Lua IR expressions, for the in-bundle registry.
#include "compiler/annotations/model.hpp"
#include "compiler/lua_ir/expr.hpp"

namespace kez::annotations {

lua_ir::Expr annotation_value_expr(const AnnotationValue& value, const QualifiedNames& names);
// One keyed field per argument, in the instance's argument order.
lua_ir::Expr annotation_arguments_expr(const AnnotationInstance& instance, const QualifiedNames& names);

}  // namespace kez::annotations
